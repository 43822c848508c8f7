// Two converters and the port's state over the fake D2XX library: a slow FT_Close, a reopen
// made from a handler during a close, the port destroyed during a reopen, and a library
// that wakes one waiter of the notification.

#include "FakeD2xxLib.h"
#include "ProcessCounts.h"
#include "SpinWait.h"
#include "comm/D2xxEvent_posix.h"
#include "comm/TComPort.h"
#include "comm/UsbNotification.h"
#include "platform/GuiThread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 10000) { return platform::WaitServingGuiCalls(done, ms); }

QString usb(const char* serial) { return QStringLiteral("USB;%1;x").arg(QLatin1String(serial)); }

// The converters whose notification the library has been given so far.
int notificationsAsked(fake_d2xx::Control& fake)
{
    const auto j = fake.journal();
    return int(std::count(j.begin(), j.end(), "FT_SetEventNotification 3"));
}

std::unique_ptr<TComPort> makePort(const char* serial)
{
    auto port = std::make_unique<TComPort>();
    port->setAutoReconnect(true);
    port->setAutoReconnectInt(50);
    port->setPortData(usb(serial));
    return port;
}

} // namespace

TEST(UsbState, UsbState_SlowCloseOfOneConverterLeavesTheOtherWatched)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    auto a = makePort(fake_d2xx::kSerialDualA);
    a->setAutoReconnect(false);
    a->setEventSynchronize({TComPort::esOnPortOpen}); // A closes on its own event thread
    std::atomic<int> aClosed{0};
    a->OnClose = [&](TComPort*) { ++aClosed; };
    a->Open();
    ASSERT_TRUE(a->Connected());

    fake->holdCall("FT_Close", true);
    ASSERT_TRUE(fake->unplug(fake_d2xx::kSerialDualA));
    ASSERT_TRUE(spinFor([&] { return fake->heldCallers("FT_Close") == 1; }));
    // A's FT_Close has not returned yet: B opens meanwhile.
    auto b = makePort(fake_d2xx::kSerialDualB);
    std::atomic<int> bClosed{0};
    b->OnClose = [&](TComPort*) { ++bClosed; };
    b->Open();
    ASSERT_TRUE(b->Connected());
    ASSERT_TRUE(spinFor([&] { return notificationsAsked(*fake) == 2; })); // A's and B's
    fake->holdCall("FT_Close", false);
    ASSERT_TRUE(waitFor([&] { return aClosed.load() == 1; }));
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(b->Connected());
    EXPECT_EQ(bClosed.load(), 0);

    // B's notification is its own: an unplug of B is still noticed.
    ASSERT_TRUE(fake->unplug(fake_d2xx::kSerialDualB));
    EXPECT_TRUE(waitFor([&] { return bClosed.load() == 1; }));
    b->setAutoReconnect(false);
    b.reset();
    a.reset();
    EXPECT_EQ(fake->openHandles(), 0);
}

TEST(UsbState, UsbState_ReopenFromAHandlerDuringACloseKeepsTheNewChannel)
{
    // A data handler, still running while Close waits for the event thread, opens another
    // converter once the port reads as closed. The close must close only what it closed,
    // and leak nothing.
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    auto port = makePort(fake_d2xx::kSerialDualA);
    std::atomic<bool> inHandler{false};
    std::atomic<int> rx{0};
    port->OnRxChar = [&](TComPort* p, int32_t) {
        if (++rx != 1)
            return;
        inHandler = true;
        spinFor([&] { return !p->Connected(); });
        p->setPortData(usb(fake_d2xx::kSerialDualB));
        p->Open();
    };
    port->Open();
    ASSERT_TRUE(port->Connected());
    ASSERT_TRUE(spinFor([&] { return notificationsAsked(*fake) == 1; }));
    fake->inject(fake_d2xx::kSerialDualA, {1});
    ASSERT_TRUE(spinFor([&] { return inHandler.load(); }));
    port->Close();
    ASSERT_EQ(rx.load(), 1);
    // What the port says is what the library holds.
    EXPECT_TRUE(port->Connected());
    EXPECT_EQ(fake->openHandles(), 1);
    EXPECT_NE(port->GetComHandle(), 0xFFFFFFFFu);
    const uint8_t frame[] = {0x5A, 0x04, 0x00, 0x00};
    EXPECT_EQ(port->Write(frame, 4), 4);
    EXPECT_TRUE(port->WaitForInput(5000));
    port->setAutoReconnect(false);
    port.reset();
    EXPECT_EQ(fake->openHandles(), 0);
}

namespace {

// In a child process with an alarm, so a hang is a failure and not a stuck test run.
int destroyDuringAReopen()
{
    alarm(20);
    FakeD2xxLib fake;
    if (!fake.valid() || !fake->unplug(fake_d2xx::kSerialSingle))
        return 2;
    auto port = makePort(fake_d2xx::kSerialSingle);
    std::atomic<bool> destroying{false};
    std::atomic<int> opensWhileDestroying{0};
    port->OnOpen = [&](TComPort*) {
        if (destroying)
            ++opensWhileDestroying;
    };
    port->Open(); // unavailable: the reconnect thread takes over
    fake->holdCall("FT_SetLatencyTimer", true);
    if (!fake->plug(fake_d2xx::kSerialSingle) || !spinFor([&] { return fake->heldCallers("FT_SetLatencyTimer") == 1; }))
        return 3;
    // The reopen is in the middle of its set-up. Let it go on once the destruction waits
    // (serving the GUI thread's calls) for what is still running.
    std::thread releaser([&] {
        platform::RunOnGuiThread([] {});
        fake->holdCall("FT_SetLatencyTimer", false);
    });
    destroying = true;
    port.reset();
    releaser.join();
    if (opensWhileDestroying.load() != 0)
        return 4;
    return fake->openHandles() == 0 ? 0 : 5;
}

} // namespace

TEST(UsbStateDeathTest, UsbState_PortDestroyedDuringAReopenRaisesNothingAndClosesIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(destroyDuringAReopen()), ::testing::ExitedWithCode(0), "");
}

TEST(UsbState, UsbState_OneLibraryWakeReachesEveryWaiter)
{
    // The library signals the way one that wakes a single waiter does, or every waiter, and
    // may leave iVar as it was: the event thread and the exchange both wait on the
    // converter's notification and both must see the signal as one.
    struct Case {
        const char* name;
        bool writesIVar;
        bool wakeOne;
    };
    const Case cases[] = {
        {"iVar, one waiter", true, true},
        {"iVar, every waiter", true, false},
        {"no iVar, one waiter", false, true},
        {"no iVar, every waiter", false, false},
    };
    using Wake = comm::usb::Notification::Wake;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto note = comm::usb::Notification::Create();
        uint64_t seenA = note->Mark();
        uint64_t seenB = note->Mark();
        Wake a = Wake::TimedOut;
        Wake b = Wake::TimedOut;
        std::thread ta([&] { a = note->Wait(seenA, 10000, nullptr); });
        std::thread tb([&] { b = note->Wait(seenB, 10000, nullptr); });
        comm::d2xx::TFT_EventHandle* e = note->LibraryEvent();
        pthread_mutex_lock(&e->eMutex);
        if (c.writesIVar)
            e->iVar = 1;
        if (c.wakeOne)
            pthread_cond_signal(&e->eCondVar);
        else
            pthread_cond_broadcast(&e->eCondVar);
        pthread_mutex_unlock(&e->eMutex);
        ta.join();
        tb.join();
        EXPECT_EQ(a, Wake::Signalled);
        EXPECT_EQ(b, Wake::Signalled);
    }
}

TEST(UsbState, UsbState_LibrarySignalEndsAWaitOnTheNotification)
{
    // What ends the exchange's wait for a reply (and the event thread's): the library's
    // signal on the converter's data, whether or not the library writes iVar. A signal
    // given after the mark but before the wait began ends it too.
    struct Case {
        const char* name;
        bool writesIVar;
        bool wakeOne;
        bool signalBeforeTheWait;
    };
    const Case cases[] = {
        {"iVar", true, false, false},
        {"iVar, signalled first", true, false, true},
        {"no iVar", false, false, false},
        {"no iVar, one waiter", false, true, false},
        {"no iVar, signalled first", false, false, true},
    };
    using Wake = comm::usb::Notification::Wake;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeD2xxLib fake;
        ASSERT_TRUE(fake.valid());
        fake->setWritesIVar(c.writesIVar);
        fake->setWakeOne(c.wakeOne);
        comm::d2xx::FT_HANDLE h = nullptr;
        ASSERT_EQ(comm::d2xx::FT_OpenEx(fake_d2xx::kSerialSingle, comm::d2xx::FT_OPEN_BY_SERIAL_NUMBER, &h), 0u);
        {
            const auto note = comm::usb::Notification::Create();
            ASSERT_EQ(comm::d2xx::FT_SetEventNotification(h, 3, note->LibraryEvent()), 0u);
            uint64_t seen = note->Mark();
            Wake wake = Wake::TimedOut;
            if (c.signalBeforeTheWait)
                fake->inject(fake_d2xx::kSerialSingle, {0x42});
            std::thread waiter([&] { wake = note->Wait(seen, 10000, nullptr); });
            if (!c.signalBeforeTheWait)
                fake->inject(fake_d2xx::kSerialSingle, {0x42});
            waiter.join();
            EXPECT_EQ(wake, Wake::Signalled);
            EXPECT_EQ(fake->eventsSignalled(), 1);
            // Until FT_Close the library may still signal it.
            EXPECT_EQ(comm::d2xx::FT_Close(h), 0u);
        }
    }
}

TEST(UsbState, UsbState_ExchangeWaitIsWokenBesideTheEventThread)
{
    // Over the port: replies come from the converter's own thread and the library wakes
    // one waiter, with or without writing iVar; every wait for a reply ends with the reply
    // there (never by running out).
    for (const bool writesIVar : {true, false}) {
        SCOPED_TRACE(writesIVar ? "library writes iVar" : "library leaves iVar");
        FakeD2xxLib fake;
        ASSERT_TRUE(fake.valid());
        fake->setWakeOne(true);
        fake->setWritesIVar(writesIVar);
        fake->setAsyncReplies(true);
        auto port = makePort(fake_d2xx::kSerialSingle);
        port->OnRxChar = [](TComPort*, int32_t) {}; // the event thread delivers on every signal
        port->Open();
        ASSERT_TRUE(port->Connected());
        const uint8_t frame[] = {0x5A, 0x04, 0x00, 0x00};
        for (int i = 0; i < 50; ++i) {
            SCOPED_TRACE(i);
            port->PurgeAll();
            ASSERT_EQ(port->Write(frame, 4), 4);
            ASSERT_TRUE(port->WaitForInput(10000));
            uint8_t reply[64];
            EXPECT_GT(port->Read(reply, sizeof reply), 0);
        }
        port->setAutoReconnect(false);
        port.reset();
        EXPECT_EQ(fake->openHandles(), 0);
    }
}
