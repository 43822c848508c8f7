// The window while the port comes and goes, and while an exchange waits.

#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "controls/Led.h"
#include "controls/WrapButton.h"
#include "QtPrint.h"
#include "ShippedWindow.h"
#include "SimPort.h"
#include "storage/TQvDataStorageXml.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

using PortWindow = ShippedWindow;

} // namespace

TEST_F(PortWindow, MainForm_LedFollowsUnplugAndReplugWithoutCommands)
{
    // The window's own reconnection settings: on, every 2000 ms.
    ASSERT_TRUE(form->cp->AutoReconnect());
    ASSERT_EQ(form->cp->AutoReconnectInt(), 2000);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); })); // opened after the first paint
    EXPECT_TRUE(form->LedPort->Checked());

    sp.sim.unplug();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->LedPort->Checked(); }, 5000));
    EXPECT_FALSE(form->cp->Connected());

    ASSERT_TRUE(sp.replug());
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->LedPort->Checked(); }, 10000));
    EXPECT_TRUE(form->cp->Connected());

    form->Commands().SetTimeLimits(1000, 1000);
    form->BitBtn15Click();
    const QStringList lines = logLines();
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[3], "Odp: OK");
}

TEST_F(PortWindow, MainForm_SlowExchangeRepaintsAndDropsClicks)
{
    form->cp->setAutoReconnect(false);
    form->Commands().SetTimeLimits(4000, 4000);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); })); // opened after the first paint
    QTest::qWait(50);
    sp.sim.setResponder([](const sdsim::Bytes&) -> std::optional<sdsim::Bytes> {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return std::nullopt; // then the module's own answer
    });

    PaintCounter counter;
    form->mLog->viewport()->installEventFilter(&counter);
    QStringList seen;
    int paintsDuring = -1;
    bool busyCursor = false;
    QTimer::singleShot(700, [&] {
        seen = logLines();
        paintsDuring = counter.paints;
        busyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor;
        QTest::mouseClick(form->BitBtn[13], Qt::LeftButton); // "Czytaj wersję programu w module"
        QTest::keyClick(form->BitBtn[13], Qt::Key_Space);
    });
    QTest::mouseClick(form->BitBtn[14], Qt::LeftButton); // "Podaj status"

    EXPECT_EQ(seen, QStringList({"--GetStatus()", "Tx: 0x5A 0x04 0x00 0x00"}));
    EXPECT_GT(paintsDuring, 0);
    EXPECT_TRUE(busyCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QTest::qWait(100);
    // Only the first command went out; the click and the key during the wait were dropped.
    EXPECT_EQ(sp.sim.takeRequests().size(), 1u);
    const QStringList lines = logLines();
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[3], "Odp: OK");
    EXPECT_EQ(lines.filter("--").size(), 1);
}
