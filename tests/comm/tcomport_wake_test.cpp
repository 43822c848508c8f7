// Reconnection woken by the system: a module plugged back, or an alias made, is opened at
// once, long before the reconnect period is over; something that cannot be the port's
// device costs nothing, and a notice of its alias that leads nowhere costs one failed open.
// The period is a minute here, so an open within the tests' wait can only be the wake's.

#include "SimPort.h"
#include "platform/GuiThread.h"
#include "platform/serial/DeviceMap.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

namespace serial = platform::serial;

constexpr int kMinute = 60000;

bool waitFor(const std::function<bool()>& done, int ms = 10000) { return platform::WaitServingGuiCalls(done, ms); }

struct Counts {
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> failedReopens{0};

    void attach(TComPort& port)
    {
        port.OnOpen = [this](TComPort*) { ++opens; };
        port.OnClose = [this](TComPort*) { ++closes; };
        port.setAutoRecEventOn(true);
        port.ComPortError = [this](TComPort*, TComPort::TCPError e, const QString&, bool&) {
            if (e == TComPort::cpNiedostErr && !platform::IsGuiThread())
                ++failedReopens;
        };
    }
};

TComPort::TCPEventSynchronize synchronised(bool onGui)
{
    return onGui ? TComPort::TCPEventSynchronize{TComPort::esOnPortOpen, TComPort::esOnPortClose}
                 : TComPort::TCPEventSynchronize{};
}

} // namespace

TEST(PortWake, PortWake_ReplugIsOpenedBeforeThePeriodEnds)
{
    // Lost while open, or away when opened; OnOpen and OnClose on the GUI thread (as the
    // window has them) or on the port's threads.
    for (const bool lostWhileOpen : {true, false}) {
        for (const bool onGui : {true, false}) {
            SCOPED_TRACE(testing::Message() << "lostWhileOpen " << lostWhileOpen << ", onGui " << onGui);
            SimPort sp;
            Counts n;
            n.attach(sp.port);
            sp.port.setAutoReconnect(true);
            sp.port.setAutoReconnectInt(kMinute);
            sp.port.setEventSynchronize(synchronised(onGui));
            if (lostWhileOpen) {
                ASSERT_TRUE(sp.open());
                n.opens = 0;
                sp.sim.unplug();
                ASSERT_TRUE(waitFor([&] { return n.closes.load() == 1; }));
            } else {
                sp.sim.unplug();
                sp.port.Open();
                ASSERT_FALSE(sp.port.Connected());
            }
            ASSERT_TRUE(sp.replug());
            EXPECT_TRUE(waitFor([&] { return n.opens.load() == 1; }));
            EXPECT_TRUE(sp.port.Connected());
            EXPECT_EQ(n.failedReopens.load(), 0);
            sp.port.setAutoReconnect(false);
        }
    }
}

TEST(PortWake, PortWake_AliasMadeLaterIsOpened)
{
    // The port has no alias yet when it is found unavailable; the alias (and in one case the
    // alias folder itself) is made afterwards.
    for (const bool folderExists : {true, false}) {
        SCOPED_TRACE(folderExists);
        SimPort sp;
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("later/ports"));
        if (folderExists) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        serial::SetAliasDirectory(folder);
        Counts n;
        n.attach(sp.port);
        sp.port.setAutoReconnect(true);
        sp.port.setAutoReconnectInt(kMinute);
        sp.port.Open();
        ASSERT_FALSE(sp.port.Connected());
        ASSERT_TRUE(serial::CreateAlias(SimPort::kCom, QString::fromStdString(sp.sim.devicePath())));
        EXPECT_TRUE(waitFor([&] { return n.opens.load() == 1; }));
        EXPECT_TRUE(sp.port.Connected());
        sp.port.setAutoReconnect(false);
        sp.port.Close(false);
        serial::SetAliasDirectory(sp.aliases.path());
    }
}

TEST(PortWake, PortWake_EachNoticeCostsOneAttemptAtMost)
{
    // While the module is away its alias is pointed five times at nothing, with an alias of
    // another port made beside each: five failed attempts, then the real replug opens the
    // port. Any attempt more (a loop, or the other port's alias counted) shows in the count,
    // which is complete once the port is open, as the reconnect thread then ends.
    SimPort sp;
    Counts n;
    n.attach(sp.port);
    sp.port.setAutoReconnect(true);
    sp.port.setAutoReconnectInt(kMinute);
    ASSERT_TRUE(sp.open());
    sp.sim.unplug();
    ASSERT_TRUE(waitFor([&] { return n.closes.load() == 1; }));
    const QString nowhere = sp.aliases.filePath(QStringLiteral("nowhere"));
    constexpr int kNotices = 5;
    for (int i = 1; i <= kNotices; ++i) {
        ASSERT_TRUE(serial::CreateAlias(SimPort::kCom + 1, nowhere));
        ASSERT_TRUE(serial::CreateAlias(SimPort::kCom, nowhere));
        ASSERT_TRUE(waitFor([&] { return n.failedReopens.load() >= i; })) << i;
    }
    ASSERT_TRUE(sp.replug());
    ASSERT_TRUE(serial::CreateAlias(SimPort::kCom, QString::fromStdString(sp.sim.devicePath())));
    ASSERT_TRUE(waitFor([&] { return sp.port.Connected(); }));
    EXPECT_EQ(n.failedReopens.load(), kNotices);
    sp.port.setAutoReconnect(false);
}
