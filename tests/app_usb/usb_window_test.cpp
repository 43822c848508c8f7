// The window's port LED with a fake FTDI converter as its port.

#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "controls/Led.h"
#include "FakeD2xxLib.h"
#include "QtPrint.h"

#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

TEST(UsbWindow, MainForm_LedFollowsConverterUnplugAndReplug)
{
    QLocale::setDefault(QLocale::c());
    // Declared before the window so that it outlives it: the window's port still needs the library
    // when it closes.
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    {
        TMainForm form;
        // The window's own reconnection settings: on, every 2000 ms.
        ASSERT_TRUE(form.cp->AutoReconnect());
        form.cp->setPortData(QStringLiteral("USB;%1;FT232R USB UART").arg(QLatin1String(fake_d2xx::kSerialSingle)));
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.cp->Connected(); }));
        EXPECT_TRUE(form.LedPort->Checked());

        ASSERT_TRUE(fake->unplug(fake_d2xx::kSerialSingle));
        // The LED must follow the loss without any command being sent.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form.LedPort->Checked(); }, 5000));
        EXPECT_FALSE(form.cp->Connected());
        // A handle left open would mean the port had only marked itself closed; the reopening
        // below starts from none.
        EXPECT_EQ(fake->openHandles(), 0);

        ASSERT_TRUE(fake->plug(fake_d2xx::kSerialSingle));
        // With an attempt every 2000 ms, the 10 s limit leaves room for several tries.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.LedPort->Checked(); }, 10000));
        EXPECT_TRUE(form.cp->Connected());

        // The reopened converter carries the module's commands again.
        form.Commands().SetTimeLimits(1000, 1000);
        form.BitBtn15Click();
        const QStringList lines = form.mLog->toPlainText().split('\n', Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 4);
        // The window's log holds this command alone, so its status text is the fourth line, after
        // the command, Tx and Rx.
        EXPECT_EQ(lines[3], "Odp: OK");
    }
    QLocale::setDefault(QLocale::system());
}
