// The link when the module's device goes away or stops taking data: on Linux the simulator's
// own pseudo-terminal, which it closes or stops reading. (A module on a null-modem pair, as on
// Windows, takes neither the line nor its buffers with it.)
#include "app/ModuleCommands.h"
#include "SimPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// An open port whose closes are counted, and the module set to vanish at the next request.
struct Link_Unplug : ::testing::Test {
    SimPort sp;
    int closes = 0;
    QStringList log;
    TModuleCommands link{sp.port, [this](const QString& l) { log << l; }};

    void SetUp() override
    {
        ASSERT_TRUE(sp.open());
        sp.port.OnClose = [this](TComPort*) { ++closes; };
        sp.sim.setFault({sdsim::Fault::Unplug});
    }
};

} // namespace

TEST_F(Link_Unplug, ExchangeDuringUnplugEndsAndClosesThePort)
{
    link.GetStatus();
    EXPECT_EQ(log.last(), "Nieprawidłowa odpowiedź!!!");
    // The next exchange meets the lost device: it is reported and the port closed.
    link.GetStatus();
    EXPECT_FALSE(sp.port.Connected());
    EXPECT_EQ(closes, 1);
}

TEST(Link_StalledModule, WriteThatCannotFinishEndsWithinTheLimit)
{
    SimPort sp;
    // The module holds the line with XOFF: a line buffer larger than the frame would take a
    // whole FileWrite from a module that merely stops reading.
    sp.port.setFlowControl(TComPort::fcXonXoff);
    ASSERT_TRUE(sp.open()) << sp.port.LastErrTekst().toStdString();
    QStringList log;
    const QString data(10000, QLatin1Char('x'));
    TModuleCommands link(sp.port, [&](const QString& l) { log << l; }, nullptr,
                         TModuleCommands::Inputs{nullptr, [&] { return data; }, nullptr, nullptr});
    link.SetTimeLimits(300, 600);
    sp.sim.pauseReading(true); // the module no longer takes data
    sp.sim.inject({0x13});
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the XOFF reaches the line

    link.FileWrite();
    ASSERT_EQ(log.size(), 5);
    EXPECT_TRUE(log[1].startsWith("Tx: 0x5A 0x14 0x10 0x27 0x78")) << log[1].toStdString();
    EXPECT_TRUE(log[2].startsWith("Nie wysłano całej ramki w czasie 300 ms: wysłano ")) << log[2].toStdString();
    EXPECT_TRUE(log[2].endsWith(" z 10004 bajtów, reszta porzucona")) << log[2].toStdString();
    EXPECT_EQ(log[3], "Rx: ");
    EXPECT_EQ(log[4], "Nieprawidłowa odpowiedź!!!");
    EXPECT_TRUE(sp.port.Connected());
    EXPECT_TRUE(sp.boxes.isEmpty());

    // Once the module reads again, what it had taken is stale; the next command goes through.
    sp.sim.pauseReading(false);
    sp.sim.inject({0x11});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sp.port.PurgeIn();
    sp.sim.takeRequests();
    log.clear();
    link.GetStatus();
    ASSERT_GE(log.size(), 4) << log.join('|').toStdString();
    EXPECT_EQ(log[2], "Rx: 0xDA 0x00 0x01");
    EXPECT_EQ(log[3], "Odp: OK");
}

TEST_F(Link_Unplug, LostDeviceClosesThePortDuringTheWait)
{
    link.SetTimeLimits(400, 800);
    // The port's own close, synchronised to this thread, runs while the exchange waits.
    link.GetStatus();
    EXPECT_EQ(log, QStringList({"--GetStatus()", "Tx: 0x5A 0x04 0x00 0x00", "Rx: ", "Nieprawidłowa odpowiedź!!!"}));
    EXPECT_FALSE(sp.port.Connected());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(sp.boxes.isEmpty());
}

// A module lost during a long exchange ends it at once: the call returns long before its
// limit (ten minutes here, beyond the test's own time-out) and says the port closed.
TEST_F(Link_Unplug, LostDeviceEndsALongWaitAtOnce)
{
    link.SetTimeLimits(400, 600000);
    const TCommandResult r = link.Format();
    EXPECT_TRUE(r.PortClosed);
    EXPECT_FALSE(r.Complete);
    EXPECT_FALSE(sp.port.Connected());
    EXPECT_EQ(log.last(), "Nieprawidłowa odpowiedź!!!");
}
