// The window on its default port (the simulated module on COM1) with its shipped settings,
// left idle for a minute while busy loops load every processor: the port stays open all
// along (its LED never turns red, no close, no reopen) and the next command is answered.
// Under Wine the watch on a pseudo-terminal ends many times a second, and under load Wine
// sometimes sets a wait's event before it writes the result; neither is a lost device.
#include "WineSim.h"

#include "app/LogView.h"
#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "controls/Led.h"
#include "controls/WrapButton.h"
#include "platform/GuiThread.h"
#include "platform/MessageBox.h"
#include "storage/TQvDataStorageXml.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Linux shell loops that keep the processors busy, started through Wine and ended with the
// test (or, if it dies, by wine-run.sh, which ends what is left in $WINEPREFIX/load*).
class BusyLoops {
public:
    explicit BusyLoops(int count)
    {
        const QString prefix = qEnvironmentVariable("WINEPREFIX");
        for (int i = 0; i < count; ++i) {
            const QString dir = prefix + QStringLiteral("/load%1").arg(i);
            if (WineSim::spawn(QStringLiteral("mkdir -p '%1' && echo $$ > '%1/pid' && while :; do :; done").arg(dir)))
                dirs_ << dir;
        }
    }
    ~BusyLoops()
    {
        for (const QString& dir : std::as_const(dirs_))
            WineSim::shell(QStringLiteral("kill $(cat '%1/pid')").arg(dir));
    }
    // Whether every loop wrote its process id, that is, runs.
    bool running() const
    {
        return WineSim::waitFor(
            [&] {
                for (const QString& dir : dirs_) {
                    if (!QFile::exists(QStringLiteral("Z:") + dir + QStringLiteral("/pid")))
                        return false;
                }
                return true;
            },
            10000);
    }
    int count() const { return int(dirs_.size()); }

private:
    QStringList dirs_;
};

TEST(WindowsIdleUnderLoad, Windows_TheWindowsPortStaysOpenForAMinuteOfIdleUnderLoad)
{
    WineSim sim(1);
    ASSERT_TRUE(sim.started()) << sim.error().toStdString();
    const QString file = QCoreApplication::applicationDirPath() + "/windows_load_tests.xml";
    QFile::remove(file);
    GWspolnyXML->Resetuj(QString());
    QStringList boxes;
    const auto previousBox =
        platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) { boxes << r.text; });
    {
        TMainForm form;
        platform::SetDefaultOwner(&form);
        ASSERT_EQ(form.cp->PortData(), "COM;1");
        ASSERT_TRUE(form.cp->AutoReconnect());
        int opens = 0;
        int closes = 0;
        const TComPort::TNotifyEvent onOpen = form.cp->OnOpen;
        const TComPort::TNotifyEvent onClose = form.cp->OnClose;
        form.cp->OnOpen = [&](TComPort* p) {
            ++opens;
            if (onOpen)
                onOpen(p);
        };
        form.cp->OnClose = [&](TComPort* p) {
            ++closes;
            if (onClose)
                onClose(p);
        };
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.LedPort->Checked(); }, 5000))
            << form.cp->LastErrTekst().toStdString();
        ASSERT_EQ(opens, 1);

        // Two loops a processor: the machine is busier than it has processors for.
        const BusyLoops load(int(std::max(1u, std::thread::hardware_concurrency())) * 2);
        ASSERT_TRUE(load.running()) << load.count();

        // The minute of idle is what is tested. The LED goes red only by the port's close
        // notice, which is counted as it comes; the wait ends early at the first one.
        QElapsedTimer idle;
        idle.start();
        while (closes == 0 && idle.elapsed() < 60000) {
            platform::WaitServingGuiCalls([&] { return closes > 0; }, 500);
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(form.LedPort->Checked());
        EXPECT_EQ(closes, 0);
        EXPECT_EQ(opens, 1);
        EXPECT_TRUE(form.cp->Connected());

        QTest::mouseClick(form.BitBtn[14], Qt::LeftButton); // "Podaj status"
        const QStringList lines = form.mLog->toPlainText().split('\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(lines.contains("Odp: OK")) << lines.join('\n').toStdString();
        form.cp->setAutoReconnect(false);
        form.cp->Close(false);
        platform::SetDefaultOwner(nullptr);
    }
    platform::SetMessageBoxHandler(previousBox);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    QFile::remove(file);
    GWspolnyXML->Resetuj(QString());
}

} // namespace
