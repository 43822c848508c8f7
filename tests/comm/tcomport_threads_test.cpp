// The port's event and reconnect threads on pseudo-terminals with the simulated module, and
// on a scripted device where a pseudo-terminal cannot show it (modem lines).

#include "ProcessCounts.h"
#include "SimPort.h"
#include "platform/GuiThread.h"
#include "platform/serial/SerialDevice.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

namespace serial = platform::serial;

// Waits on the GUI thread (the main thread here), serving the port's synchronised calls.
bool waitFor(const std::function<bool()>& done, int ms = 10000) { return platform::WaitServingGuiCalls(done, ms); }

// Lets the threads run for a while, serving their calls, to show that something does NOT
// happen in that time.
void serveFor(int ms)
{
    platform::WaitServingGuiCalls([] { return false; }, ms);
}

// What the port's events reported, from whichever thread raised them.
struct EventLog {
    std::mutex m;
    std::vector<std::string> events;
    std::vector<int32_t> rxCounts;
    std::vector<std::thread::id> threads;
    int opens = 0;
    int closes = 0;

    void add(const std::string& e)
    {
        std::lock_guard lock(m);
        events.push_back(e);
        threads.push_back(std::this_thread::get_id());
    }
    void attach(TComPort& port)
    {
        port.OnOpen = [this](TComPort*) {
            add("open");
            std::lock_guard lock(m);
            ++opens;
        };
        port.OnClose = [this](TComPort*) {
            add("close");
            std::lock_guard lock(m);
            ++closes;
        };
        port.OnRxChar = [this](TComPort*, int32_t n) {
            add("rx");
            std::lock_guard lock(m);
            rxCounts.push_back(n);
        };
    }
    int count(const std::string& e)
    {
        std::lock_guard lock(m);
        return int(std::count(events.begin(), events.end(), e));
    }
    int openCount()
    {
        std::lock_guard lock(m);
        return opens;
    }
    int closeCount()
    {
        std::lock_guard lock(m);
        return closes;
    }
    std::thread::id threadOf(const std::string& e)
    {
        std::lock_guard lock(m);
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i] == e)
                return threads[i];
        }
        return {};
    }
};

struct Threads : ::testing::Test {
    EventLog log; // outlives the port, whose closing still reports
    SimPort sp;
    const std::thread::id gui = std::this_thread::get_id();

    void SetUp() override { log.attach(sp.port); }
};

} // namespace

TEST_F(Threads, PortThreads_RxCharOnEventThreadOncePerArrival)
{
    ASSERT_TRUE(sp.open());
    sp.sim.inject({1, 2, 3});
    ASSERT_TRUE(waitFor([&] { return log.count("rx") == 1; }));
    EXPECT_NE(log.threadOf("rx"), gui);
    // The tester reads by polling: bytes left unread are not reported again and again.
    serveFor(300);
    EXPECT_EQ(log.count("rx"), 1);
    sp.sim.inject({4, 5});
    ASSERT_TRUE(waitFor([&] { return log.count("rx") == 2; }));
    std::lock_guard lock(log.m);
    EXPECT_EQ(log.rxCounts, (std::vector<int32_t>{3, 5}));
}

TEST_F(Threads, PortThreads_RxCharOnGuiThreadWithEsOnData)
{
    sp.port.setEventSynchronize({TComPort::esOnPortOpen, TComPort::esOnPortClose, TComPort::esOnData});
    ASSERT_TRUE(sp.open());
    sp.sim.inject({9});
    ASSERT_TRUE(waitFor([&] { return log.count("rx") == 1; }));
    EXPECT_EQ(log.threadOf("rx"), gui);
    std::lock_guard lock(log.m);
    EXPECT_EQ(log.rxCounts, (std::vector<int32_t>{1}));
}

TEST_F(Threads, PortThreads_ApplicationCloseRaisesOnCloseOnce)
{
    struct Case {
        bool reconnect;
        bool reopened;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.reconnect);
        sp.port.setAutoReconnect(true);
        sp.port.setAutoReconnectInt(50);
        ASSERT_TRUE(sp.open());
        const int opens = log.openCount();
        const int closes = log.closeCount();
        sp.port.Close(c.reconnect);
        EXPECT_FALSE(sp.port.Connected());
        EXPECT_EQ(log.closeCount(), closes + 1);
        // Only Close(True) hands the port to the reconnect thread, which reopens it.
        const bool reopened = waitFor([&] { return sp.port.Connected(); }, c.reopened ? 10000 : 400);
        EXPECT_EQ(reopened, c.reopened);
        if (reopened) {
            EXPECT_TRUE(waitFor([&] { return log.openCount() == opens + 1; }));
            EXPECT_EQ(log.threadOf("open"), gui);
        }
        EXPECT_EQ(log.closeCount(), closes + 1);
        sp.port.setAutoReconnect(false);
        sp.port.Close(false);
    }
}

TEST_F(Threads, PortThreads_LostDeviceClosesThePortAndReconnects)
{
    sp.port.setAutoReconnect(true);
    sp.port.setAutoReconnectInt(100);
    ASSERT_TRUE(sp.open());
    ASSERT_EQ(log.openCount(), 1);

    sp.sim.unplug();
    // Noticed by the port itself, with no transfer.
    ASSERT_TRUE(waitFor([&] { return log.closeCount() == 1; }));
    EXPECT_FALSE(sp.port.Connected());
    EXPECT_EQ(log.threadOf("close"), gui);

    // The new pseudo-terminal may get the number the lost one had; that one was closed at
    // once, so the reopen is not refused.
    ASSERT_TRUE(sp.replug());
    ASSERT_TRUE(waitFor([&] { return log.openCount() == 2; }));
    EXPECT_TRUE(sp.port.Connected());
    {
        std::lock_guard lock(log.m);
        EXPECT_EQ(log.threads.back(), gui);
        EXPECT_EQ(log.events, (std::vector<std::string>{"open", "close", "open"}));
    }
    serveFor(300); // one reopen raises one OnOpen
    EXPECT_EQ(log.openCount(), 2);

    // And the port works again.
    const uint8_t frame[] = {0x5A, 0x04, 0x00, 0x00};
    EXPECT_EQ(sp.port.Write(frame, 4), 4);
    EXPECT_TRUE(waitFor([&] { return sp.port.InQue() >= 3; }));
}

TEST_F(Threads, PortThreads_LostDeviceWithoutAutoReconnectStaysClosed)
{
    ASSERT_TRUE(sp.open());
    sp.sim.unplug();
    ASSERT_TRUE(waitFor([&] { return log.closeCount() == 1; }));
    ASSERT_TRUE(sp.replug());
    serveFor(500);
    EXPECT_FALSE(sp.port.Connected());
    EXPECT_EQ(log.openCount(), 1);
}

TEST_F(Threads, PortThreads_ReconnectPeriodIsReadForEveryWait)
{
    sp.sim.stop();
    std::atomic<int> attempts{0};
    sp.port.setAutoRecEventOn(true);
    sp.port.ComPortError = [&](TComPort*, TComPort::TCPError e, const QString&, bool& show) {
        if (e == TComPort::cpNiedostErr)
            ++attempts;
        EXPECT_TRUE(show == false);
    };
    sp.port.setAutoReconnect(true);
    sp.port.setAutoReconnectInt(50);
    sp.port.Open(); // fails once on the GUI thread, then the reconnect thread retries
    ASSERT_TRUE(waitFor([&] { return attempts.load() >= 3; }));
    sp.port.setAutoReconnectInt(60000);
    serveFor(300); // the wait under way ends with the old period at most once more
    const int settled = attempts.load();
    serveFor(500);
    EXPECT_EQ(attempts.load(), settled);
    EXPECT_TRUE(sp.boxes.isEmpty()); // reconnect failures are reported quietly
}

TEST_F(Threads, PortThreads_DestroyingThePortEndsItsThreads)
{
    const int threadsBefore = threadCount();
    const int fdsBefore = openDescriptors();
    {
        SimPort other;
        other.sim.stop();
        other.port.setAutoReconnect(true);
        other.port.setAutoReconnectInt(60000);
        other.port.Open(); // the reconnect thread now waits a minute
        EXPECT_GT(threadCount(), threadsBefore);
    } // destroyed while its reconnect thread waits
    EXPECT_EQ(threadCount(), threadsBefore);
    {
        SimPort other;
        ASSERT_TRUE(other.open()); // an event thread
        other.sim.unplug();        // and one ending on a lost device, all while being destroyed
    }
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_EQ(openDescriptors(), fdsBefore);
}

TEST_F(Threads, PortThreads_HandlerExceptionEndsOnlyTheWatch)
{
    for (bool onGui : {false, true}) {
        SCOPED_TRACE(onGui);
        if (onGui)
            sp.port.setEventSynchronize({TComPort::esOnPortOpen, TComPort::esOnPortClose, TComPort::esOnData});
        std::atomic<int> calls{0};
        sp.port.OnRxChar = [&](TComPort*, int32_t) {
            ++calls;
            throw std::runtime_error("handler fault");
        };
        ASSERT_TRUE(sp.open());
        sp.sim.inject({1});
        ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
        serveFor(100);
        sp.sim.inject({2});
        serveFor(300);
        // The watch ended; the process and the port go on.
        EXPECT_EQ(calls.load(), 1);
        EXPECT_TRUE(sp.port.Connected());
        sp.port.Close(false);
        EXPECT_EQ(log.closeCount(), onGui ? 2 : 1);
    }
}

TEST_F(Threads, PortThreads_PortEndedFromItsOwnHandlers)
{
    // Closing from OnRxChar on either thread, destroying from OnClose after a lost device and
    // from OnOpen after a reopen: none of these may hang or touch a freed port.
    const int threadsBefore = threadCount();
    for (bool onGui : {false, true}) {
        SCOPED_TRACE(onGui);
        if (onGui)
            sp.port.setEventSynchronize({TComPort::esOnPortOpen, TComPort::esOnPortClose, TComPort::esOnData});
        std::atomic<bool> closedInHandler{false};
        sp.port.OnRxChar = [&](TComPort* p, int32_t) {
            p->Close(false);
            closedInHandler = true;
        };
        ASSERT_TRUE(sp.open());
        sp.sim.inject({1});
        ASSERT_TRUE(waitFor([&] { return closedInHandler.load(); }));
        EXPECT_TRUE(waitFor([&] { return !sp.port.Connected(); }));
    }
    {
        SimPort other;
        auto* port = new TComPort;
        port->setPortData(other.port.PortData());
        std::atomic<bool> deleted{false};
        port->OnClose = [&](TComPort* p) {
            deleted = true; // first: the handler itself goes with the port
            delete p;
        };
        port->Open();
        ASSERT_TRUE(port->Connected());
        other.sim.unplug();
        ASSERT_TRUE(waitFor([&] { return deleted.load(); }));
    }
    {
        SimPort other;
        other.sim.stop();
        auto* port = new TComPort;
        port->setPortData(other.port.PortData());
        port->setAutoReconnectInt(50);
        std::atomic<bool> deleted{false};
        port->OnOpen = [&](TComPort* p) {
            deleted = true; // first: the handler itself goes with the port
            delete p;
        };
        port->Open(); // unavailable: the reconnect thread takes over
        ASSERT_TRUE(other.replug());
        ASSERT_TRUE(waitFor([&] { return deleted.load(); }));
    }
    EXPECT_TRUE(waitFor([&] { return threadCount() == threadsBefore; }));
}

TEST_F(Threads, PortThreads_CloseRacingALostDeviceEndsEachThreadOnce)
{
    sp.sim.stop();
    const int threadsBefore = threadCount();
    const int fdsBefore = openDescriptors();
    {
        TComPort port;
        port.setPortData(sp.port.PortData());
        port.setAutoReconnectInt(20);
        for (int i = 0; i < 20; ++i) {
            if (!port.Connected()) {
                ASSERT_TRUE(sp.replug());
                port.Open();
            }
            ASSERT_TRUE(port.Connected());
            sp.sim.unplug();
            if (i % 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(i));
            port.Close(i % 3 == 0); // against the event thread ending on its own
            if (i % 4 == 0)
                serveFor(i); // now and then let the lost device's close run as well
        }
    } // destroyed with whatever threads are still running
    // A thread that freed itself may still be on its way out of the system.
    EXPECT_TRUE(waitFor([&] { return threadCount() == threadsBefore; }, 2000)) << threadCount();
    EXPECT_EQ(openDescriptors(), fdsBefore);
}

namespace {

// A device whose watch reports what the test scripts: rx, CTS and DSR changes.
class ScriptedDevice : public serial::DeviceDouble {
public:
    void push(serial::WatchResult r, serial::ModemStatus lines, int32_t waiting)
    {
        std::lock_guard lock(m_);
        script_.push_back({r, lines, waiting});
        cv_.notify_all();
    }
    serial::Status WatchEvents(int timeoutMs, int stopFd, serial::WatchResult& result) override
    {
        std::unique_lock lock(m_);
        for (;;) {
            if (!script_.empty()) {
                const Step s = script_.front();
                script_.pop_front();
                result = s.r;
                lines_ = s.lines;
                waiting_ = s.waiting;
                return serial::Status::Ok;
            }
            lock.unlock();
            pollfd p{stopFd, POLLIN, 0};
            const int rc = ::poll(&p, stopFd >= 0 ? 1 : 0, std::min(timeoutMs < 0 ? 20 : timeoutMs, 20));
            lock.lock();
            if (rc > 0) {
                result = serial::WatchResult{};
                result.stopped = true;
                return serial::Status::Ok;
            }
        }
    }
    serial::Status InputQueue(int32_t& bytes) override
    {
        std::lock_guard lock(m_);
        bytes = waiting_;
        return serial::Status::Ok;
    }
    serial::Status GetModemStatus(serial::ModemStatus& status) override
    {
        std::lock_guard lock(m_);
        status = lines_;
        return serial::Status::Ok;
    }

private:
    struct Step {
        serial::WatchResult r;
        serial::ModemStatus lines;
        int32_t waiting;
    };
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Step> script_;
    serial::ModemStatus lines_;
    int32_t waiting_ = 0;
};

} // namespace

TEST(PortThreadsScripted, PortThreads_LineChangesFollowReceivedData)
{
    QTemporaryDir dir;
    const QString previous = serial::AliasDirectory();
    serial::SetAliasDirectory(dir.path());
    // The alias must name an existing file; the double is registered under its path.
    const QString path = dir.filePath(QStringLiteral("scripted"));
    QFile(path).open(QIODevice::WriteOnly);
    ASSERT_TRUE(serial::CreateAlias(43, path));
    const std::string resolved = serial::ResolveCom(43).toStdString();
    auto device = std::make_shared<ScriptedDevice>();
    serial::RegisterDeviceDouble(resolved, device);

    std::mutex m;
    std::vector<std::string> seen;
    {
        TComPort port;
        port.setAutoReconnect(false);
        port.setPortData(QStringLiteral("COM;43"));
        port.OnRxChar = [&](TComPort*, int32_t n) {
            std::lock_guard lock(m);
            seen.push_back("rx " + std::to_string(n));
        };
        port.OnCTSChange = [&](TComPort*, bool on) {
            std::lock_guard lock(m);
            seen.push_back(std::string("cts ") + (on ? "1" : "0"));
        };
        port.OnDSRChange = [&](TComPort*, bool on) {
            std::lock_guard lock(m);
            seen.push_back(std::string("dsr ") + (on ? "1" : "0"));
        };
        port.Open();
        ASSERT_TRUE(port.Connected()) << port.LastErrTekst().toStdString();

        serial::WatchResult all;
        all.rxChar = all.ctsChanged = all.dsrChanged = true;
        device->push(all, {true, false, false, false}, 7);
        serial::WatchResult dsrOnly;
        dsrOnly.dsrChanged = true;
        device->push(dsrOnly, {true, true, false, false}, 7);
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard lock(m);
            return seen.size() >= 4;
        }));
        port.Close(false);
    }
    serial::RegisterDeviceDouble(resolved, nullptr);
    serial::SetAliasDirectory(previous);
    // In one event: data first, then CTS, then DSR; each line's level as read at delivery.
    EXPECT_EQ(seen, (std::vector<std::string>{"rx 7", "cts 1", "dsr 0", "dsr 1"}));
}

TEST_F(Threads, PortThreads_SettingsErrorOfAReopenIsShownOnTheGuiThread)
{
    sp.sim.stop();
    std::atomic<bool> shown{false};
    std::thread::id shownOn;
    const auto previous = platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
        if (r.text != QStringLiteral("Port COM42: settings error"))
            return; // the first open's own "unavailable" box
        shownOn = std::this_thread::get_id();
        shown = true;
    });
    sp.port.setErrMessageOn(true);
    sp.port.setBaudRate(0); // taken by no driver
    sp.port.setAutoReconnect(true);
    sp.port.setAutoReconnectInt(50);
    sp.port.Open(); // the device is missing: the reconnect thread takes over
    ASSERT_TRUE(sp.replug());
    EXPECT_TRUE(waitFor([&] { return shown.load(); }));
    EXPECT_EQ(shownOn, gui);
    EXPECT_FALSE(sp.port.Connected());
    sp.port.setAutoReconnect(false);
    sp.port.Close(false);
    platform::SetMessageBoxHandler(previous);
}
