// The COM channel on Windows (CreateFileW, the device control block, overlapped transfers,
// WaitCommEvent) against the simulated module, through a COM port of the Wine prefix, with
// the window's own port settings: reconnection on, opening and closing reported on the GUI
// thread.
#include "EveryCommand.h"
#include "WineSim.h"

#include "app/ModuleCommands.h"
#include "comm/TComPort.h"
#include "platform/GuiThread.h"
#include "platform/MessageBox.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr int kCom = 42;

// Waits while the GUI thread's queued calls (opening and closing events) are served.
bool serveUntil(const std::function<bool()>& done, int ms)
{
    return WineSim::waitFor(
        [&] {
            platform::ServeGuiCalls();
            QCoreApplication::processEvents();
            return done();
        },
        ms);
}

struct ComPort : ::testing::Test {
    WineSim sim{kCom, QStringLiteral("--format-ms 100")};
    TComPort port;
    QStringList events;
    QStringList boxes;
    platform::MessageBoxHandler previousBox;

    void SetUp() override
    {
        ASSERT_TRUE(sim.started()) << sim.error().toStdString();
        previousBox = platform::SetMessageBoxHandler(
            [this](const platform::MessageBoxRequest& r) { boxes << r.text; });
        // The window's settings: reconnection every 2 s, opening and closing on the GUI thread.
        ASSERT_TRUE(port.AutoReconnect());
        ASSERT_TRUE(port.EventSynchronize().contains(TComPort::esOnPortOpen));
        ASSERT_TRUE(port.EventSynchronize().contains(TComPort::esOnPortClose));
        port.setPortData(QStringLiteral("COM;%1").arg(kCom));
        port.OnOpen = [this](TComPort*) { events << "open"; };
        port.OnClose = [this](TComPort*) { events << "close"; };
    }
    void TearDown() override
    {
        port.setAutoReconnect(false);
        port.Close(false);
        platform::SetMessageBoxHandler(previousBox);
    }
};

TEST_F(ComPort, Windows_OpensSetsUpAndClosesThePort)
{
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrTekst().toStdString();
    EXPECT_NE(port.GetComHandle(), 0xFFFFFFFFu);
    EXPECT_EQ(port.LastErrTekst(), QString());
    EXPECT_EQ(events, QStringList{"open"});
    port.Close(false);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(events, (QStringList{"open", "close"}));
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(ComPort, Windows_EveryFramingIsAcceptedAndCarriesAnExchange)
{
    struct Framing {
        quint32 baud;
        quint8 bits;
        TComPort::TParity parity;
        TComPort::TStopBits stop;
        TComPort::TFlowControl flow;
    };
    const Framing framings[] = {
        {115200, 8, TComPort::prNone, TComPort::sbOneStopBit, TComPort::fcNone},
        {9600, 8, TComPort::prEven, TComPort::sbTwoStopBits, TComPort::fcNone},
        {57600, 8, TComPort::prOdd, TComPort::sbOneStopBit, TComPort::fcRtsCts},
        {19200, 8, TComPort::prNone, TComPort::sbOneStopBit, TComPort::fcXonXoff},
    };
    for (const Framing& f : framings) {
        SCOPED_TRACE(f.baud);
        port.setBaudRate(f.baud);
        port.setDataBits(f.bits);
        port.setParity(f.parity);
        port.setStopBits(f.stop);
        port.setFlowControl(f.flow);
        port.Open();
        ASSERT_TRUE(port.Connected()) << port.LastErrTekst().toStdString();
        QStringList log;
        TModuleCommands commands(port, [&](const QString& line) { log << line; });
        commands.GetStatus();
        EXPECT_TRUE(log.contains("Odp: OK")) << log.join('\n').toStdString();
        port.Close(false);
    }
}

TEST_F(ComPort, Windows_EveryCommandIsExchangedAndDecoded)
{
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrTekst().toStdString();
    ExchangeEveryCommand(port);
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

TEST_F(ComPort, Windows_AModuleThatDoesNotAnswerTimesOutAndTheNextExchangeWorks)
{
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrTekst().toStdString();
    QStringList log;
    TModuleCommands commands(port, [&](const QString& line) { log << line; });
    ASSERT_TRUE(sim.freeze());
    commands.GetStatus();
    ASSERT_TRUE(sim.thaw());
    EXPECT_TRUE(log.contains("Rx: ")) << log.join('\n').toStdString(); // nothing came in time
    EXPECT_FALSE(log.contains("Odp: OK"));
    EXPECT_TRUE(port.Connected()); // a silent module is no lost device
    // The late reply of the frozen request is dropped by the next exchange's purge.
    QThread::msleep(300);
    log.clear();
    commands.GetStatus();
    EXPECT_TRUE(log.contains("Odp: OK")) << log.join('\n').toStdString();
}

TEST_F(ComPort, Windows_ArrivingBytesAreReportedByTheEventThread)
{
    std::atomic<int> calls{0};
    std::atomic<int> lastInQue{0};
    std::atomic<bool> onGuiThread{false};
    port.OnRxChar = [&](TComPort*, int32_t inQue) {
        lastInQue = inQue;
        onGuiThread = onGuiThread || QThread::currentThread() == QCoreApplication::instance()->thread();
        ++calls;
    };
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrTekst().toStdString();
    const uint8_t getStatus[] = {0x5A, 0x04, 0x00, 0x00};
    ASSERT_EQ(port.Write(getStatus, 4), 4);
    ASSERT_TRUE(serveUntil([&] { return calls > 0 && port.InQue() >= 3; }, 5000)) << calls;
    EXPECT_GT(lastInQue.load(), 0);
    // Without esOnData the data events run on the event thread, not on the GUI thread.
    EXPECT_FALSE(onGuiThread.load());
    uint8_t reply[16] = {};
    EXPECT_EQ(port.Read(reply, 3), 3);
    EXPECT_EQ(reply[0], 0xDA);
    EXPECT_EQ(reply[1], 0x00);
}

TEST_F(ComPort, Windows_UnplugClosesThePortAndReplugReopensIt)
{
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrTekst().toStdString();
    QStringList log;
    TModuleCommands commands(port, [&](const QString& line) { log << line; });

    ASSERT_TRUE(sim.unplug());
    // The event thread or the next exchange finds the device gone: the port closes, once.
    commands.GetStatus();
    ASSERT_TRUE(serveUntil([&] { return !port.Connected(); }, 5000));
    EXPECT_EQ(events, (QStringList{"open", "close"}));
    // Reconnection tries every 2 s and fails quietly while the module is away.
    serveUntil([] { return false; }, 2500);
    EXPECT_FALSE(port.Connected());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();

    ASSERT_TRUE(sim.plug());
    ASSERT_TRUE(serveUntil([&] { return port.Connected(); }, 6000)) << port.LastErrTekst().toStdString();
    EXPECT_TRUE(serveUntil([&] { return events.size() == 3; }, 2000));
    EXPECT_EQ(events, (QStringList{"open", "close", "open"}));
    log.clear();
    commands.GetStatus();
    EXPECT_TRUE(log.contains("Odp: OK")) << log.join('\n').toStdString();
}

} // namespace
