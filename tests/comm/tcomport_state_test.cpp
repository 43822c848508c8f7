// The port's state under the window's own thread settings (reconnection on, open and close
// synchronised) and against handlers that close or destroy it: no hang, no second
// reconnect thread, no transfer on a closed device, and the dialog's choice is what opens.

#include "ProcessCounts.h"
#include "SimPort.h"
#include "SpinWait.h"
#include "platform/GuiThread.h"
#include "platform/serial/SerialDevice.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

namespace serial = platform::serial;

bool waitFor(const std::function<bool()>& done, int ms = 10000) { return platform::WaitServingGuiCalls(done, ms); }

void serveFor(int ms)
{
    platform::WaitServingGuiCalls([] { return false; }, ms);
}

// The main window's port: reconnection on, OnOpen and OnClose on the GUI thread.
void shipped(TComPort& port, int periodMs = 50)
{
    port.setAutoReconnect(true);
    port.setAutoReconnectInt(periodMs);
    port.setEventSynchronize({TComPort::esOnPortOpen, TComPort::esOnPortClose});
}

// An error box asked for on the reconnect thread while the GUI thread sets PortData. The
// reconnect thread must not hold anything the GUI thread then wants; run in a child
// process with an alarm, so a hang is a failure and not a stuck test run.
int settingsErrorOfAReopenWhileTheGuiSetsPortData()
{
    alarm(20);
    SimPort sp;
    sp.sim.stop();
    shipped(sp.port, 30);
    sp.port.setErrMessageOn(true);
    sp.port.setBaudRate(0); // taken by no driver
    std::atomic<bool> inHandler{false};
    sp.port.ComPortError = [&](TComPort*, TComPort::TCPError e, const QString&, bool&) {
        if (e == TComPort::cpUstPortErr && !platform::IsGuiThread())
            inHandler = true;
    };
    sp.port.Open(); // unavailable: the reconnect thread takes over
    if (!sp.replug() || !spinFor([&] { return inHandler.load(); }))
        return 2;
    // The reconnect thread is about to ask the GUI thread for the box. The GUI thread's own
    // open, which the new PortData asks for, may find the device still held by that thread and
    // show its own box first; the one waited for is the reconnect thread's.
    sp.port.setPortData(sp.port.PortData());
    if (!waitFor([&] { return sp.boxes.contains(QStringLiteral("|Port COM42: settings error")); }))
        return 3;
    sp.port.setAutoReconnect(false);
    sp.port.Close(false);
    return 0;
}

} // namespace

TEST(PortStateDeathTest, PortState_ErrorBoxOfAReopenDoesNotBlockTheGuiThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(settingsErrorOfAReopenWhileTheGuiSetsPortData()), ::testing::ExitedWithCode(0), "");
}

TEST(PortState, PortState_KonfigurujOpensWhatTheUserConfirmed)
{
    // The port was lost and reconnection runs when the dialog opens; the module comes back
    // while the dialog is up. The port stays closed in the dialog, and afterwards the
    // confirmed choice (or, cancelled, the old one) is what is open.
    struct Case {
        TComPort::TKonfigWynik answer;
        TComPort::TTypPortu openAfter;
    };
    for (const Case c : {Case{TComPort::TKonfigWynik::Ok, TComPort::tpNULL},
                         Case{TComPort::TKonfigWynik::Anuluj, TComPort::tpCOM}}) {
        SCOPED_TRACE(int(c.answer));
        SimPort sp;
        shipped(sp.port);
        std::atomic<int> closes{0};
        sp.port.OnClose = [&](TComPort*) { ++closes; };
        ASSERT_TRUE(sp.open());
        sp.sim.unplug();
        ASSERT_TRUE(waitFor([&] { return closes.load() == 1; }));

        bool connectedInDialog = true;
        const TComPort::TKonfigurujDialog previous = TComPort::KonfigurujDialog();
        TComPort::KonfigurujDialog() = [&](TComPort* p, bool) {
            EXPECT_TRUE(sp.replug());
            serveFor(400); // the dialog's own event loop, several reconnect periods long
            connectedInDialog = p->Connected();
            if (c.answer == TComPort::TKonfigWynik::Ok)
                p->setPortData(QStringLiteral("NULL;")); // what the dialog's Podaj writes
            return TComPort::TKonfigPokaz{c.answer, QPoint(10, 20)};
        };
        EXPECT_EQ(sp.port.Konfiguruj(true), c.answer == TComPort::TKonfigWynik::Ok);
        TComPort::KonfigurujDialog() = previous;

        EXPECT_FALSE(connectedInDialog);
        EXPECT_TRUE(sp.port.Connected());
        EXPECT_EQ(sp.port.PodajTypBiezPortu(), c.openAfter);
        sp.port.Open(); // the window's second Open does nothing now
        serveFor(200);
        EXPECT_EQ(sp.port.PodajTypBiezPortu(), c.openAfter);
        sp.port.setAutoReconnect(false);
    }
}

TEST(PortState, PortState_NoSecondReconnectThreadWhileTheFirstLives)
{
    SimPort sp;
    sp.sim.stop();
    shipped(sp.port, 30);
    // OnOpen on the reconnect thread, held there: the thread has opened the port and been
    // told to end, but still lives when the port is closed with reconnection again.
    sp.port.setEventSynchronize({TComPort::esOnPortClose});
    std::atomic<bool> inOnOpen{false};
    std::atomic<bool> release{false};
    sp.port.OnOpen = [&](TComPort*) {
        if (platform::IsGuiThread())
            return;
        inOnOpen = true;
        spinFor([&] { return release.load(); });
    };
    sp.port.Open();
    ASSERT_TRUE(sp.replug());
    ASSERT_TRUE(spinFor([&] { return inOnOpen.load(); }));
    const int during = threadCount(); // the simulator's, the reconnect and the event thread
    sp.port.Close(true);
    EXPECT_EQ(threadCount(), during - 1); // the event thread ended, no second reconnect thread
    release = true;
    EXPECT_TRUE(waitFor([&] { return sp.port.Connected(); }));
    sp.port.setAutoReconnect(false);
    sp.port.Close(false);
    EXPECT_TRUE(waitFor([&] { return threadCount() == during - 2; }, 2000));
}

namespace {

// A device whose watch reports it lost when told, and whose read waits until the port has
// reported the close: it notes whether it was closed while a read was still in it.
class LosingDevice : public serial::DeviceDouble {
public:
    serial::Status WatchEvents(int timeoutMs, int stopFd, serial::WatchResult& result) override
    {
        result = serial::WatchResult{};
        for (;;) {
            if (lose)
                return serial::Status::DeviceLost;
            pollfd p{stopFd, POLLIN, 0};
            if (::poll(&p, stopFd >= 0 ? 1 : 0, 5) > 0) {
                result.stopped = true;
                return serial::Status::Ok;
            }
            (void)timeoutMs;
        }
    }
    serial::Status Read(void*, size_t, size_t& read) override
    {
        read = 0;
        reading = true;
        lose = true;
        spinFor([&] { return closeReported.load(); }, 5000);
        reading = false;
        return serial::Status::Ok;
    }
    void Closed() override
    {
        if (reading)
            closedWhileReading = true;
    }

    std::atomic<bool> lose{false};
    std::atomic<bool> reading{false};
    std::atomic<bool> closeReported{false};
    std::atomic<bool> closedWhileReading{false};
};

} // namespace

TEST(PortState, PortState_LostDeviceIsNotClosedUnderARead)
{
    // With the close on the event thread (esOnPortClose cleared), the GUI thread may be in a
    // read of the device the event thread closes: the device goes only after the read.
    QTemporaryDir dir;
    const QString previous = serial::AliasDirectory();
    serial::SetAliasDirectory(dir.path());
    const QString path = dir.filePath(QStringLiteral("losing"));
    QFile(path).open(QIODevice::WriteOnly);
    ASSERT_TRUE(serial::CreateAlias(44, path));
    const std::string resolved = serial::ResolveCom(44).toStdString();
    auto device = std::make_shared<LosingDevice>();
    serial::RegisterDeviceDouble(resolved, device);
    {
        TComPort port;
        shipped(port, 60000);
        port.setEventSynchronize({TComPort::esOnPortOpen});
        port.setPortData(QStringLiteral("COM;44"));
        port.OnClose = [&](TComPort*) { device->closeReported = true; };
        port.Open();
        ASSERT_TRUE(port.Connected());
        uint8_t byte = 0;
        port.Read(&byte, 1);
        EXPECT_TRUE(device->closeReported.load());
        EXPECT_FALSE(device->closedWhileReading.load());
        EXPECT_TRUE(waitFor([&] { return !port.Connected(); }));
    }
    serial::RegisterDeviceDouble(resolved, nullptr);
    serial::SetAliasDirectory(previous);
}

TEST(PortState, PortState_ErrorHandlerMayDestroyThePort)
{
    // The handler deletes the port from every place an error is raised; nothing of the port
    // may be used afterwards (AddressSanitizer sees it), and nothing is left behind.
    enum Where { OpenFails, SettingsFail, WriteFails, ReopenFails };
    const int threadsBefore = threadCount();
    const int fdsBefore = openDescriptors();
    for (const Where where : {OpenFails, SettingsFail, WriteFails, ReopenFails}) {
        SCOPED_TRACE(int(where));
        SimPort sp;
        auto* port = new TComPort;
        shipped(*port);
        port->setAutoRecEventOn(true);
        port->setPortData(sp.port.PortData());
        std::atomic<bool> deleted{false};
        port->ComPortError = [&, where](TComPort* p, TComPort::TCPError, const QString&, bool&) {
            if (where == ReopenFails && platform::IsGuiThread())
                return; // the first open's error: the reconnect thread's come next
            deleted = true; // first: the handler itself goes with the port
            delete p;
        };
        switch (where) {
        case OpenFails:
            sp.sim.stop();
            port->Open();
            break;
        case SettingsFail:
            port->setBaudRate(0);
            port->Open();
            break;
        case WriteFails: {
            port->Open();
            ASSERT_TRUE(port->Connected());
            sp.sim.unplug();
            const uint8_t frame[] = {0x5A, 0x04, 0x00, 0x00};
            // Until the write fails (the event thread may notice the loss first and close).
            for (int i = 0; i < 200 && !deleted && port->Connected(); ++i)
                port->Write(frame, 4);
            if (!deleted) {
                delete port; // the close came first; the error path was not met this time
                deleted = true;
            }
            break;
        }
        case ReopenFails:
            sp.sim.stop();
            port->Open(); // the reconnect thread tries again and reports each failure
            break;
        }
        ASSERT_TRUE(waitFor([&] { return deleted.load(); }));
    }
    EXPECT_TRUE(waitFor([&] { return threadCount() == threadsBefore; }, 2000)) << threadCount();
    EXPECT_EQ(openDescriptors(), fdsBefore);
}
