// The port against handlers that destroy it from places not covered elsewhere, the settings
// dialog ending in unusual ways, and settings changed while the reconnect thread opens.
// Some of these show only under the sanitizers (a freed port used, a race on a setting).

#include "ProcessCounts.h"
#include "SimPort.h"
#include "SpinWait.h"
#include "platform/GuiThread.h"
#include "platform/serial/DeviceMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 10000) { return platform::WaitServingGuiCalls(done, ms); }

// The main window's port: reconnection on, OnOpen and OnClose on the GUI thread.
void shipped(TComPort& port, int periodMs = 50)
{
    port.setAutoReconnect(true);
    port.setAutoReconnectInt(periodMs);
    port.setEventSynchronize({TComPort::esOnPortOpen, TComPort::esOnPortClose});
}

// A port of the test's own on sp's module, which the test deletes: with the window's settings
// or without reconnection.
TComPort* newPortOn(const SimPort& sp, bool reconnect)
{
    auto* port = new TComPort;
    if (reconnect)
        shipped(*port);
    else
        port->setAutoReconnect(false);
    port->setPortData(sp.port.PortData());
    return port;
}

// Replaces the settings dialog for one test.
struct DialogStandIn {
    explicit DialogStandIn(TComPort::TKonfigurujDialog dialog) : previous(TComPort::KonfigurujDialog())
    {
        TComPort::KonfigurujDialog() = std::move(dialog);
    }
    ~DialogStandIn() { TComPort::KonfigurujDialog() = previous; }
    TComPort::TKonfigurujDialog previous;
};

} // namespace

TEST(PortReview, PortReview_SettingsErrorHandlerMayDestroyThePort)
{
    // UstawParametryPortu on an open port whose settings the driver refuses; the handler
    // deletes the port. Nothing of it may be used afterwards (AddressSanitizer sees it).
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect);
        SimPort sp;
        TComPort* port = newPortOn(sp, reconnect);
        port->Open();
        ASSERT_TRUE(port->Connected());
        int errors = 0;
        port->ComPortError = [&](TComPort* p, TComPort::TCPError e, const QString&, bool&) {
            ++errors;
            EXPECT_EQ(e, TComPort::cpUstPortErr);
            delete p;
        };
        port->setBaudRate(0); // taken by no driver
        EXPECT_FALSE(port->UstawParametryPortu());
        EXPECT_EQ(errors, 1);
    }
}

TEST(PortReview, PortReview_DestroyServedInsideCloseWaitsForTheEventThread)
{
    // The GUI thread closes the port while OnRxChar runs on the event thread; during the
    // close's wait it serves another thread's call that deletes the port. The delete must
    // wait until OnRxChar is over, as a delete from anywhere else does.
    const int threadsBefore = threadCount();
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect);
        SimPort sp;
        TComPort* port = newPortOn(sp, reconnect);
        std::atomic<bool> inRx{false}, deleting{false}, rxDone{false};
        port->OnRxChar = [&](TComPort* p, int32_t) {
            if (inRx.exchange(true))
                return;
            spinFor([&] { return deleting.load(); });
            EXPECT_FALSE(p->Connected()); // the port is still there to be asked
            rxDone = true;
        };
        port->Open();
        ASSERT_TRUE(port->Connected());
        sp.sim.inject({1});
        ASSERT_TRUE(spinFor([&] { return inRx.load(); }));
        bool rxDoneWhenDeleted = false;
        std::thread other([&] {
            platform::RunOnGuiThread([&] {
                deleting = true;
                delete port;
                rxDoneWhenDeleted = rxDone;
            });
        });
        port->Close(false); // serves the other thread's call while it waits
        other.join();
        EXPECT_TRUE(rxDoneWhenDeleted);
    }
    EXPECT_TRUE(waitFor([&] { return threadCount() == threadsBefore; })) << threadCount();
}

TEST(PortReview, PortReview_DeviceLostDuringKonfigurujIsReconnectedAfterIt)
{
    // Konfiguruj(false) leaves the port open while the dialog is up; the module is unplugged
    // and plugged back meanwhile. Once the dialog is closed, whichever way, reconnection
    // brings the port back.
    for (const TComPort::TKonfigWynik answer : {TComPort::TKonfigWynik::Anuluj, TComPort::TKonfigWynik::Ok}) {
        SCOPED_TRACE(int(answer));
        SimPort sp;
        shipped(sp.port);
        std::atomic<int> closes{0};
        sp.port.OnClose = [&](TComPort*) { ++closes; };
        ASSERT_TRUE(sp.open());
        bool closedInDialog = false;
        const DialogStandIn dialog([&](TComPort*, bool) {
            sp.sim.unplug();
            closedInDialog = waitFor([&] { return closes.load() == 1; });
            EXPECT_TRUE(sp.replug());
            return TComPort::TKonfigPokaz{answer, QPoint(1, 2)};
        });
        EXPECT_EQ(sp.port.Konfiguruj(false), answer == TComPort::TKonfigWynik::Ok);
        EXPECT_TRUE(closedInDialog);
        EXPECT_TRUE(waitFor([&] { return sp.port.Connected(); }));
        sp.port.setAutoReconnect(false);
    }
}

TEST(PortReview, PortReview_ExceptionOutOfTheDialogLeavesReconnectionRunning)
{
    // The module is away and reconnection waits for it when the dialog is opened; the
    // dialog throws. The exception reaches the caller, and reconnection goes on.
    for (const bool autoCloseOpen : {false, true}) {
        SCOPED_TRACE(autoCloseOpen);
        SimPort sp;
        sp.sim.unplug();
        shipped(sp.port);
        sp.port.Open();
        ASSERT_FALSE(sp.port.Connected());
        {
            const DialogStandIn dialog([](TComPort*, bool) -> TComPort::TKonfigPokaz {
                throw std::runtime_error("dialog failed");
            });
            EXPECT_THROW(sp.port.Konfiguruj(autoCloseOpen), std::runtime_error);
        }
        ASSERT_TRUE(sp.replug());
        EXPECT_TRUE(waitFor([&] { return sp.port.Connected(); }));
        sp.port.setAutoReconnect(false);
    }
}

TEST(PortReview, PortReview_SettingsChangedWhileTheReconnectThreadOpens)
{
    // The GUI thread changes the framing and the error settings while the reconnect thread
    // reads them for its attempts (ThreadSanitizer sees an unguarded read); the port then
    // opens with what was set last.
    SimPort sp;
    sp.sim.unplug();
    shipped(sp.port, 1);
    sp.port.setAutoRecEventOn(true);
    std::atomic<int> failed{0};
    sp.port.ComPortError = [&](TComPort*, TComPort::TCPError e, const QString&, bool&) {
        if (e == TComPort::cpNiedostErr && !platform::IsGuiThread())
            ++failed;
    };
    sp.port.Open();
    ASSERT_FALSE(sp.port.Connected());
    int i = 0;
    ASSERT_TRUE(spinFor([&] {
        ++i;
        sp.port.setBaudRate(i % 2 ? 9600 : 19200);
        sp.port.setDataBits(i % 2 ? 7 : 8);
        sp.port.setParity(i % 2 ? TComPort::prEven : TComPort::prNone);
        sp.port.setStopBits(i % 2 ? TComPort::sbTwoStopBits : TComPort::sbOneStopBit);
        sp.port.setFlowControl(i % 2 ? TComPort::fcXonXoff : TComPort::fcNone);
        sp.port.setEnableDTR(i % 2);
        sp.port.setReadBufSize(i % 2 ? 4096 : 2048);
        sp.port.setWriteBufSize(i % 2 ? 4096 : 2048);
        sp.port.setErrMessageOn(false);
        sp.port.setAutoRecEventOn(true);
        return failed.load() >= 3;
    }));
    sp.port.setBaudRate(57600);
    ASSERT_TRUE(sp.replug());
    EXPECT_TRUE(waitFor([&] { return sp.port.Connected(); }));
    EXPECT_EQ(sp.port.BaudRate(), 57600u);
    EXPECT_TRUE(sp.boxes.isEmpty());
    sp.port.setAutoReconnect(false);
}
