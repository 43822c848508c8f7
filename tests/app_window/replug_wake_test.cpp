// The window's LED turns green as soon as the module is plugged back, with the window's own
// port settings; the reconnect period is made a minute long, so a green LED within the wait
// can only come from the system's notice of the new device.

#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "controls/Led.h"
#include "ShippedWindow.h"
#include "platform/serial/DeviceMap.h"

#include <QTest>

#include <gtest/gtest.h>

TEST_F(ShippedWindow, MainForm_ReplugTurnsTheLedGreenAtOnce)
{
    ASSERT_TRUE(form->cp->AutoReconnect());
    ASSERT_EQ(form->cp->EventSynchronize(),
              (TComPort::TCPEventSynchronize{TComPort::esOnPortOpen, TComPort::esOnPortClose}));
    form->cp->setAutoReconnectInt(60000);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->LedPort->Checked(); }, 10000));
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        sp.sim.unplug();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->LedPort->Checked(); }, 10000));
        EXPECT_FALSE(form->cp->Connected());
        ASSERT_TRUE(sp.replug());
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->LedPort->Checked(); }, 10000));
        EXPECT_TRUE(form->cp->Connected());
    }
    EXPECT_TRUE(sp.boxes.isEmpty());
}
