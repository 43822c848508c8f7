// The event thread and the exchange's wait of a port on a fake FTDI converter.

#include "FakeD2xxLib.h"
#include "SpinWait.h"
#include "comm/TComPort.h"
#include "platform/GuiThread.h"
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kCts = 0x10;
constexpr uint32_t kDsr = 0x20;
constexpr uint32_t kRi = 0x40;

bool waitFor(const std::function<bool()>& done, int ms = 10000) { return platform::WaitServingGuiCalls(done, ms); }

// Lets the threads run, serving their calls, to show that something does NOT happen.
void serveFor(int ms)
{
    platform::WaitServingGuiCalls([] { return false; }, ms);
}

struct EventLog {
    std::mutex m;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    std::vector<int32_t> rxCounts;

    void add(const std::string& e)
    {
        std::lock_guard lock(m);
        events.push_back(e);
        threads.push_back(std::this_thread::get_id());
    }
    void attach(TComPort& port)
    {
        port.OnOpen = [this](TComPort*) { add("open"); };
        port.OnClose = [this](TComPort*) { add("close"); };
        port.OnRxChar = [this](TComPort*, int32_t n) {
            add("rx");
            std::lock_guard lock(m);
            rxCounts.push_back(n);
        };
        port.OnCTSChange = [this](TComPort*, bool on) { add(on ? "cts1" : "cts0"); };
        port.OnDSRChange = [this](TComPort*, bool on) { add(on ? "dsr1" : "dsr0"); };
    }
    int count(const std::string& e)
    {
        std::lock_guard lock(m);
        return int(std::count(events.begin(), events.end(), e));
    }
    size_t size()
    {
        std::lock_guard lock(m);
        return events.size();
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(m);
        return events;
    }
    std::thread::id threadOf(const std::string& e)
    {
        std::lock_guard lock(m);
        const auto it = std::find(events.begin(), events.end(), e);
        return it == events.end() ? std::thread::id{} : threads[size_t(it - events.begin())];
    }
};

struct UsbThread : ::testing::Test {
    FakeD2xxLib fake;
    EventLog log; // outlives the port, whose closing still reports
    std::vector<QString> boxes;
    platform::MessageBoxHandler previousBox;
    std::unique_ptr<TComPort> port;
    const std::thread::id gui = std::this_thread::get_id();

    void SetUp() override
    {
        ASSERT_TRUE(fake.valid());
        previousBox = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) { boxes.push_back(r.text); });
        port = std::make_unique<TComPort>();
        port->setAutoReconnect(false);
        port->setPortData(QStringLiteral("USB;%1;FT232R USB UART").arg(QLatin1String(fake_d2xx::kSerialSingle)));
        log.attach(*port);
    }
    void TearDown() override
    {
        port.reset();
        platform::SetMessageBoxHandler(previousBox);
    }
    // A fresh port on a fresh fake, for one case of a table.
    void restart(bool writesIVar, bool shipped)
    {
        port.reset();
        fake->reset();
        fake->setWritesIVar(writesIVar);
        {
            std::lock_guard lock(log.m);
            log.events.clear();
            log.threads.clear();
            log.rxCounts.clear();
        }
        port = std::make_unique<TComPort>();
        port->setPortData(QStringLiteral("USB;%1;FT232R USB UART").arg(QLatin1String(fake_d2xx::kSerialSingle)));
        // The window's own port: reconnection on, open and close on the GUI thread.
        port->setAutoReconnect(shipped);
        if (shipped)
            port->setEventSynchronize({TComPort::esOnPortOpen, TComPort::esOnPortClose});
        log.attach(*port);
    }
    // Open, and wait until the event thread watches the converter's notification.
    bool open()
    {
        fake->clearJournal();
        port->Open();
        if (!port->Connected())
            return false;
        return waitFor([&] {
            const auto j = fake->journal();
            return std::find(j.begin(), j.end(), "FT_SetEventNotification 3") != j.end();
        });
    }
};

// The libraries and port settings the event thread is tried with.
struct Kind {
    const char* name;
    bool writesIVar; // the library writes the event's iVar when it signals
    bool shipped;    // the window's own port settings
};
const Kind kKinds[] = {
    {"library writes iVar", true, false},
    {"library leaves iVar", false, false},
    {"library writes iVar, window's settings", true, true},
    {"library leaves iVar, window's settings", false, true},
};

} // namespace

TEST_F(UsbThread, UsbThread_UnplugClosesThePortAndReplugReopensIt)
{
    port->setAutoReconnect(true);
    port->setAutoReconnectInt(100);
    ASSERT_TRUE(open());
    ASSERT_EQ(log.count("open"), 1);

    // Nothing flows: the converter's absence is noticed by the watch itself.
    ASSERT_TRUE(fake->unplug(fake_d2xx::kSerialSingle));
    ASSERT_TRUE(waitFor([&] { return log.count("close") == 1; }));
    EXPECT_FALSE(port->Connected());
    EXPECT_EQ(log.threadOf("close"), gui);
    EXPECT_EQ(fake->openHandles(), 0); // the dead handle went back to the library
    serveFor(300);                     // attempts while unplugged fail quietly
    EXPECT_EQ(log.count("open"), 1);
    EXPECT_TRUE(boxes.empty());

    ASSERT_TRUE(fake->plug(fake_d2xx::kSerialSingle));
    ASSERT_TRUE(waitFor([&] { return log.count("open") == 2; }));
    EXPECT_TRUE(port->Connected());
    serveFor(300); // one reopen, one OnOpen
    const auto events = log.all();
    EXPECT_EQ(events, (std::vector<std::string>{"open", "close", "open"}));
    {
        std::lock_guard lock(log.m);
        EXPECT_EQ(log.threads.back(), gui);
    }
    // And the reopened port talks to the module again.
    const uint8_t frame[] = {0x5A, 0x04, 0x00, 0x00};
    EXPECT_EQ(port->Write(frame, 4), 4);
    EXPECT_TRUE(port->WaitForInput(2000));
    EXPECT_GT(port->InQue(), 0);
}

TEST_F(UsbThread, UsbThread_LostConverterWithoutAutoReconnectStaysClosed)
{
    struct Case {
        const char* name;
        bool failRegistration; // the notification cannot be set up: lost as well
    };
    for (const Case c : {Case{"unplugged", false}, Case{"no notification", true}}) {
        SCOPED_TRACE(c.name);
        fake->reset();
        log.events.clear();
        log.threads.clear();
        if (c.failRegistration)
            fake->failCall("FT_SetEventNotification", 4);
        port->Open();
        ASSERT_TRUE(c.failRegistration || port->Connected());
        if (!c.failRegistration) {
            ASSERT_TRUE(fake->unplug(fake_d2xx::kSerialSingle));
        }
        ASSERT_TRUE(waitFor([&] { return log.count("close") == 1; }));
        fake->failCall("FT_SetEventNotification", 0);
        fake->plug(fake_d2xx::kSerialSingle);
        serveFor(300);
        EXPECT_FALSE(port->Connected());
        EXPECT_EQ(log.all(), (std::vector<std::string>{"open", "close"}));
        EXPECT_EQ(fake->openHandles(), 0);
    }
}

TEST_F(UsbThread, UsbThread_RxCharGivesTheCountWaiting)
{
    for (const bool onGui : {false, true}) {
        SCOPED_TRACE(onGui);
        log.events.clear();
        log.threads.clear();
        log.rxCounts.clear();
        if (onGui)
            port->setEventSynchronize({TComPort::esOnPortOpen, TComPort::esOnPortClose, TComPort::esOnData});
        ASSERT_TRUE(open());
        fake->inject(fake_d2xx::kSerialSingle, {1, 2, 3});
        ASSERT_TRUE(waitFor([&] { return log.count("rx") == 1; }));
        EXPECT_EQ(log.threadOf("rx") == gui, onGui);
        // Unread bytes are not reported again until more arrive.
        serveFor(300);
        EXPECT_EQ(log.count("rx"), 1);
        fake->inject(fake_d2xx::kSerialSingle, {4, 5});
        ASSERT_TRUE(waitFor([&] { return log.count("rx") == 2; }));
        {
            std::lock_guard lock(log.m);
            EXPECT_EQ(log.rxCounts, (std::vector<int32_t>{3, 5}));
        }
        port->Close();
    }
}

TEST_F(UsbThread, UsbThread_LineChangesWithTheirLevelsInOrder)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        restart(k.writesIVar, k.shipped);
        ASSERT_TRUE(open());
        fake->setModemStatus(fake_d2xx::kSerialSingle, kCts);
        ASSERT_TRUE(waitFor([&] { return log.size() == 2; })); // open, cts1
        fake->setModemStatus(fake_d2xx::kSerialSingle, kCts | kDsr);
        ASSERT_TRUE(waitFor([&] { return log.size() == 3; }));
        // Both lines drop in one change: CTS is reported before DSR.
        fake->setModemStatus(fake_d2xx::kSerialSingle, 0);
        ASSERT_TRUE(waitFor([&] { return log.size() == 5; }));
        serveFor(300);
        EXPECT_EQ(log.all(), (std::vector<std::string>{"open", "cts1", "dsr1", "cts0", "dsr0"}));
        port->Close();
    }
}

TEST_F(UsbThread, UsbThread_NotificationWithoutDataOrLineChangeRaisesNothing)
{
    ASSERT_TRUE(open());
    const int signalled = fake->eventsSignalled();
    // Only the ring line moves: the converter reports a modem change, CTS and DSR stay.
    fake->setModemStatus(fake_d2xx::kSerialSingle, kRi);
    serveFor(300);
    EXPECT_EQ(fake->eventsSignalled(), signalled + 1);
    EXPECT_EQ(log.all(), (std::vector<std::string>{"open"}));
    EXPECT_TRUE(port->Connected());
    // The levels it remembered are still right: the next change is reported once.
    fake->setModemStatus(fake_d2xx::kSerialSingle, kRi | kCts);
    ASSERT_TRUE(waitFor([&] { return log.size() == 2; }));
    serveFor(100);
    EXPECT_EQ(log.all(), (std::vector<std::string>{"open", "cts1"}));
}

TEST_F(UsbThread, UsbThread_ApplicationCloseRaisesOnCloseOnce)
{
    struct Case {
        bool reconnect;
        bool reopened;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.reconnect);
        port->setAutoReconnect(true);
        port->setAutoReconnectInt(50);
        ASSERT_TRUE(open());
        const int opens = log.count("open");
        const int closes = log.count("close");
        port->Close(c.reconnect);
        EXPECT_FALSE(port->Connected());
        EXPECT_EQ(log.count("close"), closes + 1);
        // Only Close(True) hands the port to the reconnect thread, which reopens it.
        const bool reopened = waitFor([&] { return port->Connected(); }, c.reopened ? 10000 : 400);
        EXPECT_EQ(reopened, c.reopened);
        if (reopened) {
            EXPECT_TRUE(waitFor([&] { return log.count("open") == opens + 1; }));
            EXPECT_EQ(log.threadOf("open"), gui);
        }
        EXPECT_EQ(log.count("close"), closes + 1);
        port->setAutoReconnect(false);
        port->Close(false);
        EXPECT_EQ(fake->openHandles(), 0);
    }
}

TEST_F(UsbThread, UsbThread_ExchangeWaitEndsOnDataOrWhenTimeIsUp)
{
    ASSERT_TRUE(open());
    // Nothing comes.
    EXPECT_FALSE(port->WaitForInput(150));
    // Bytes arriving during the wait end it.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fake->inject(fake_d2xx::kSerialSingle, {7});
    });
    EXPECT_TRUE(port->WaitForInput(10000));
    late.join();
    EXPECT_EQ(port->InQue(), 1);
    // Bytes already waiting: no wait at all.
    EXPECT_TRUE(port->WaitForInput(10000));
    port->PurgeIn();
    // A lost converter does not hang the wait.
    ASSERT_TRUE(fake->unplug(fake_d2xx::kSerialSingle));
    EXPECT_FALSE(port->WaitForInput(10000));
}

TEST_F(UsbThread, UsbThread_EveryArrivalRaisesOnRxChar)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        restart(k.writesIVar, k.shipped);
        ASSERT_TRUE(open());
        for (int i = 1; i <= 16; ++i) {
            SCOPED_TRACE(i);
            fake->inject(fake_d2xx::kSerialSingle, {uint8_t(i)});
            ASSERT_TRUE(waitFor([&] { return log.count("rx") == i; }));
            uint8_t b = 0;
            ASSERT_EQ(port->Read(&b, 1), 1);
            EXPECT_EQ(b, uint8_t(i));
        }
        std::lock_guard lock(log.m);
        EXPECT_EQ(log.rxCounts, std::vector<int32_t>(16, 1));
    }
}

TEST_F(UsbThread, UsbThread_LineChangeSeenWhileTheGuiThreadAsksTheQueue)
{
    // The GUI thread's question for the queue (InQue, as the exchange polls it) comes
    // between the library's notice of a CTS change and the event thread's look: the change
    // is still reported, once, and before the data that came after it.
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        restart(k.writesIVar, k.shipped);
        std::atomic<bool> inHandler{false};
        std::atomic<bool> release{false};
        port->OnRxChar = [&](TComPort* p, int32_t n) {
            uint8_t b[16] = {};
            const int32_t got = p->Read(b, std::min<int32_t>(n, 16));
            for (int32_t i = 0; i < got; ++i)
                log.add("rx" + std::to_string(b[i]));
            if (!inHandler.exchange(true))
                spinFor([&] { return release.load(); });
        };
        ASSERT_TRUE(open());
        fake->inject(fake_d2xx::kSerialSingle, {1});
        ASSERT_TRUE(waitFor([&] { return inHandler.load(); }));
        // The event thread is busy in the handler.
        fake->setModemStatus(fake_d2xx::kSerialSingle, kCts);
        EXPECT_EQ(port->InQue(), 0);
        release = true;
        fake->inject(fake_d2xx::kSerialSingle, {2});
        ASSERT_TRUE(waitFor([&] { return log.count("rx2") == 1; }));
        // One more delivery, so the one that brought rx2 has ended.
        fake->inject(fake_d2xx::kSerialSingle, {3});
        ASSERT_TRUE(waitFor([&] { return log.count("rx3") == 1; }));
        const auto events = log.all();
        EXPECT_EQ(std::count(events.begin(), events.end(), "cts1"), 1);
        const auto cts = std::find(events.begin(), events.end(), "cts1");
        const auto rx3 = std::find(events.begin(), events.end(), "rx3");
        EXPECT_LT(cts, rx3);
        EXPECT_EQ(std::count(events.begin(), events.end(), "rx1"), 1);
        EXPECT_TRUE(port->LiniaCTS());
        port->Close();
    }
}
