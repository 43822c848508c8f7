// Why the port is closed: the LED's and the caption's tooltips, and one log line when an open
// the user asked for fails. Reconnection attempts in the background add no lines.

#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "controls/Led.h"
#include "QtPrint.h"
#include "ShippedWindow.h"
#include "SimPort.h"
#include "storage/TQvDataStorageXml.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct ReasonWindow : ShippedWindow {
    // Starts the window as the program does: the port opens after the first paint.
    void start(const QString& portData)
    {
        form->cp->setPortData(portData);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // The tooltip as a person hovering over the control would get it.
    QString hover(QWidget* w) const
    {
        QHelpEvent e(QEvent::ToolTip, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(w, &e);
        return w->toolTip();
    }
};

} // namespace

TEST_F(ReasonWindow, MainForm_MissingDeviceSaidOnceAndNotRepeatedByReconnection)
{
    ASSERT_TRUE(form->cp->AutoReconnect()); // the window's own settings
    start(QStringLiteral("COM;97"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logLines().isEmpty(); }, 5000));
    const QString reason = QStringLiteral("Port COM97 jest zamknięty: nie ma takiego urządzenia (COM97).");
    EXPECT_EQ(logLines(), QStringList{reason});
    EXPECT_EQ(hover(form->LedPort), reason);
    EXPECT_EQ(hover(form->lPort), reason);
    // Two reconnection attempts later (every 2000 ms) the log still holds that one line.
    QTest::qWait(4500);
    EXPECT_EQ(logLines(), QStringList{reason});
    EXPECT_FALSE(form->LedPort->Checked());
}

TEST_F(ReasonWindow, MainForm_PortHeldByAnotherProgramThenFreed)
{
    const std::string path = sp.sim.devicePath();
    const int other = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    start(QStringLiteral("COM;%1").arg(SimPort::kCom));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logLines().isEmpty(); }, 5000));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Port COM42 jest zamknięty: "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" jest używany przez inny program."))) << lines[0].toStdString();
    EXPECT_EQ(hover(form->LedPort), lines[0]);

    // The other program ends: reconnection opens the port and the tooltip says so.
    ::close(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); }, 6000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->LedPort->Checked(); }, 2000));
    EXPECT_EQ(hover(form->LedPort), QStringLiteral("Port COM42 jest otwarty."));
    EXPECT_EQ(logLines().size(), 1);
}

TEST_F(ReasonWindow, MainForm_UnpluggedPortTellsWhyWithoutLogLines)
{
    start(QStringLiteral("COM;%1").arg(SimPort::kCom));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); }, 5000));
    EXPECT_TRUE(logLines().isEmpty());

    sp.sim.unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->LedPort->Checked(); }, 5000));
    // The first reconnection attempt meets the missing device; hovering tells it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return hover(form->LedPort).contains(QStringLiteral("nie ma takiego urządzenia")); }, 5000))
        << hover(form->LedPort).toStdString();
    EXPECT_TRUE(logLines().isEmpty());

    ASSERT_TRUE(sp.replug());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->LedPort->Checked(); }, 10000));
    EXPECT_EQ(hover(form->lPort), QStringLiteral("Port COM42 jest otwarty."));
    EXPECT_TRUE(logLines().isEmpty());
}
