// The tester as it starts on Windows: the window on its default port COM1 (here the
// simulated module), one command, closed as the user closes it, its settings written beside
// the program.
#include "WineSim.h"

#include "app/Application.h"
#include "app/LogView.h"
#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "controls/WrapButton.h"
#include "platform/MessageBox.h"
#include "storage/TQvDataStorageXml.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(WindowsTester, Windows_StartsOnCom1RunsACommandAndKeepsItsSettingsBesideTheProgram)
{
    WineSim sim(1);
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    const QString file = QCoreApplication::applicationDirPath() + "/windows_tests.xml";
    QFile::remove(file);
    GWspolnyXML->Resetuj(QString());
    ASSERT_EQ(GWspolnyXML->NazwaPliku(), file);
    QStringList boxes;
    const auto previousBox =
        platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) { boxes << r.text; });
    {
        TMainForm form;
        platform::SetDefaultOwner(&form);
        sdtester::CloseOnTermination(&form);
        EXPECT_EQ(form.cp->PortData(), "COM;1");
        EXPECT_TRUE(form.cp->AutoReconnect());
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.cp->Connected(); }, 5000)) << form.cp->LastErrTekst().toStdString();

        QTest::mouseClick(form.BitBtn[14], Qt::LeftButton); // "Podaj status"
        const QStringList lines = form.mLog->toPlainText().split('\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(lines.contains("Tx: 0x5A 0x04 0x00 0x00")) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains("Odp: OK")) << lines.join('\n').toStdString();
        EXPECT_TRUE(WineSim::waitFor([&] { return sim.log().contains("request: 5A 04 00 00"); }, 2000))
            << sim.log().toStdString();

        sdtester::RequestClose(&form);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 3000));
        EXPECT_EQ(sdtester::FinishRun(&form, 0), 0);
        platform::SetDefaultOwner(nullptr);
    }
    platform::SetMessageBoxHandler(previousBox);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();

    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << file.toStdString();
    const QByteArray bytes = saved.readAll();
    saved.close();
    // UTF-16 text, as on every platform.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    EXPECT_TRUE(text.contains("<MainForm>")) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains("COM;1")) << text.left(400).toStdString();
    QFile::remove(file);
    GWspolnyXML->Resetuj(QString());
}

TEST(WindowsTester, Windows_StartsWithoutTheVariablesOfALinuxDesktop)
{
    // A Windows desktop has no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM; Wine passes the
    // first on from Linux, so they are taken away here.
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
    EXPECT_TRUE(sdtester::DisplayAvailable());
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}

} // namespace
