// The Windows COM channel's own edges, below the port component: transfers the driver
// refuses at once, a watch the driver refuses, against the simulated module on a COM port
// of the Wine prefix; and how the watch judges the end of a wait and paces waits that keep
// ending at once.
#include "WineSim.h"

#include "comm/ComWatch_win.h"
#include "comm/PortChannel.h"
#include "platform/Event.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

namespace comm {
// Failures name the step.
void PrintTo(WatchStep step, std::ostream* os)
{
    static const char* const kNames[] = {"Wait", "Deliver", "LookAgain", "Restart", "Lost"};
    *os << kNames[int(step)];
}
} // namespace comm

namespace {

using comm::WatchStep;

// Only evidence closes the port: an error that means removal, or a status query that fails.
// An event whose result is not written yet (Wine under load) is looked at again.
TEST(ComWatch, Windows_AWaitEndIsJudgedLostOnlyOnEvidence)
{
    const struct {
        const char* what;
        bool signalled;
        bool resultOk;
        DWORD error;
        bool statusOk;
        WatchStep step;
    } rows[] = {
        {"the wait ended at once", false, true, ERROR_SUCCESS, true, WatchStep::Deliver},
        {"the wait is pending", false, false, ERROR_IO_PENDING, false, WatchStep::Wait},
        {"the wait refused: device removed", false, false, ERROR_DEVICE_REMOVED, true, WatchStep::Lost},
        {"the wait refused, the port answers", false, false, ERROR_OPERATION_ABORTED, true, WatchStep::Restart},
        {"the wait refused, the port does not answer", false, false, ERROR_ACCESS_DENIED, false, WatchStep::Lost},
        {"event and result", true, true, ERROR_SUCCESS, false, WatchStep::Deliver},
        {"event before its result, the port answers", true, false, ERROR_IO_INCOMPLETE, true, WatchStep::LookAgain},
        {"event before its result, the port does not answer", true, false, ERROR_IO_INCOMPLETE, false,
         WatchStep::Lost},
        {"cancelled (a purge, Wine's end of a wait)", true, false, ERROR_OPERATION_ABORTED, true, WatchStep::Restart},
        {"cancelled, the port does not answer (unplugged under Wine)", true, false, ERROR_OPERATION_ABORTED, false,
         WatchStep::Lost},
        {"device not ready", true, false, ERROR_NOT_READY, true, WatchStep::Lost},
        {"driver failure", true, false, ERROR_GEN_FAILURE, true, WatchStep::Lost},
        {"device not connected", true, false, ERROR_DEVICE_NOT_CONNECTED, true, WatchStep::Lost},
        {"another error, the port answers", true, false, ERROR_INVALID_PARAMETER, true, WatchStep::Restart},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(comm::JudgeWatchEnd(r.signalled, r.resultOk, r.error, r.statusOk), r.step);
    }
}

// One empty end goes straight on (a purge before every exchange ends a wait); when they keep
// coming the pause grows to a bound; a wait that ran long or a reset starts over.
TEST(ComWatch, Windows_WaitsThatKeepEndingAtOnceArePacedUpToABound)
{
    comm::WatchPause pause;
    std::vector<DWORD> pauses;
    for (int i = 0; i < 8; ++i)
        pauses.push_back(pause.AfterEmptyWait(2));
    EXPECT_EQ(pauses, (std::vector<DWORD>{0, 2, 4, 8, 16, 25, 25, 25}));
    pause.Reset();
    EXPECT_EQ(pause.AfterEmptyWait(2), 0u);
    EXPECT_EQ(pause.AfterEmptyWait(2), 2u);
    EXPECT_EQ(pause.AfterEmptyWait(comm::WatchPause::kAtOnceMs), 0u);
    EXPECT_EQ(pause.AfterEmptyWait(2), 0u);
}

constexpr int kCom = 43;

struct ComChannel : ::testing::Test {
    WineSim sim{kCom};
    std::shared_ptr<comm::PortChannel> channel = comm::MakeComChannel();

    void SetUp() override
    {
        ASSERT_TRUE(sim.started()) << sim.error().toStdString();
        TComPort::TOpenError why = TComPort::oeNone;
        QString device;
        ASSERT_TRUE(channel->Open(QString::number(kCom), why, device)) << device.toStdString();
        ASSERT_TRUE(channel->Setup(comm::ChannelSettings{}));
    }
    HANDLE handle() const { return reinterpret_cast<HANDLE>(uintptr_t(channel->Handle())); }
};

// GetStatus: 5A 04 00 00, answered by DA 00 <status>.
const char kGetStatus[] = {0x5A, 0x04, 0x00, 0x00};

// A transfer the driver refuses at once (the module's device went away under an open port)
// fails at once; it must not be waited for as if it were pending.
TEST_F(ComChannel, Windows_ATransferRefusedAtOnceFails)
{
    ASSERT_TRUE(sim.unplug());
    const struct {
        const char* what;
        bool write;
        int limitMs;
    } rows[] = {{"write, bounded by the port's time-outs", true, -1}, {"write with a limit", true, 1000},
                {"read", false, -1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        struct Outcome {
            std::atomic<bool> finished{false};
            bool ok = true;
            int32_t done = -1;
            char buffer[16] = {};
        };
        // Shared with the transfer's thread, which may outlive a failed check.
        auto o = std::make_shared<Outcome>();
        std::thread([o, r, ch = channel] {
            o->ok = r.write ? ch->Write(kGetStatus, sizeof kGetStatus, r.limitMs, o->done)
                            : ch->Read(o->buffer, sizeof o->buffer, o->done);
            o->finished = true;
        }).detach();
        ASSERT_TRUE(WineSim::waitFor([&] { return o->finished.load(); }, 10000)) << "the transfer never ended";
        EXPECT_FALSE(o->ok);
        EXPECT_EQ(o->done, 0);
    }
}

// Runs one wait of the event thread while the module is asked for something, so that its
// answer ends the wait.
comm::WatchEvent watchWhileAsking(comm::PortChannel& channel, bool& ended)
{
    platform::Event stop;
    std::atomic<bool> finished{false};
    comm::WatchEvent seen;
    std::thread watch([&] {
        seen = channel.Watch(stop);
        finished = true;
    });
    ended = WineSim::waitFor(
        [&] {
            int32_t done = 0;
            channel.Write(kGetStatus, sizeof kGetStatus, 1000, done);
            return finished.load();
        },
        10000);
    stop.Set();
    watch.join();
    return seen;
}

// The driver refuses a wait while another one is pending on the port. The watch goes on
// (setting the mask again ends the other wait) and reports the bytes that arrive next.
TEST_F(ComChannel, Windows_AWatchRefusedWhileAnotherWaitIsPendingGoesOn)
{
    ASSERT_TRUE(channel->BeginWatch());
    // A first wait settles the mask the port can be watched with (a pseudo-terminal has no
    // modem lines to watch).
    bool ended = false;
    comm::WatchEvent seen = watchWhileAsking(*channel, ended);
    ASSERT_TRUE(ended && seen.deliver) << "lost " << seen.lost;
    channel->Purge(true, true);

    OVERLAPPED other {};
    other.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD otherMask = 0;
    ASSERT_FALSE(::WaitCommEvent(handle(), &otherMask, &other));
    ASSERT_EQ(::GetLastError(), DWORD(ERROR_IO_PENDING));

    seen = watchWhileAsking(*channel, ended);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(seen.lost);
    EXPECT_FALSE(seen.stopped);
    EXPECT_TRUE(seen.deliver);
    EXPECT_NE(seen.mask & EV_RXCHAR, 0u);
    EXPECT_GT(seen.inQue, 0);
    // The other wait was ended, so its block can go.
    EXPECT_EQ(::WaitForSingleObject(other.hEvent, 5000), WAIT_OBJECT_0);
    ::CloseHandle(other.hEvent);
}

} // namespace
