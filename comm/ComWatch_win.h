#pragma once
// The event thread's watch on a COM port: how the end of one WaitCommEvent is judged, and the
// pause before the next wait when the waits keep ending at once with nothing to report. Kept
// apart from the channel, free of any device, so both are tested as tables.
//
// A port is taken as lost only on evidence: an error that means the device is gone, or a
// status query (ClearCommError) that fails. A wait that ended early, was cancelled or whose
// result is not written yet is no such evidence. Under Wine every wait on a pseudo-terminal
// ends as cancelled within a few milliseconds, and under load Wine may set the wait's event
// before it writes the result: looked at then, the result still reads "incomplete".

#include <windows.h>

#include <algorithm>

namespace comm {

enum class WatchStep {
    Wait,      // the wait is pending: wait for its event
    Deliver,   // the wait ended with its event mask written
    LookAgain, // the event is set but the result is not written yet: look at it again
    Restart,   // ended without an event on a port that still answers: wait again
    Lost,      // the device is gone
};

// Errors of a wait or its result that mean the device itself went away or its driver gave up.
inline bool MeansDeviceGone(DWORD error)
{
    switch (error) {
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
        return true;
    default:
        return false;
    }
}

// One end of a wait. `signalled`: the wait's event fired and its result was looked at with
// GetOverlappedResult (`resultOk`, or else its `error`); otherwise WaitCommEvent itself
// returned (`resultOk`: it ended at once, or else its `error`). `statusOk`: the port's status
// query succeeded just now; it is not looked at when the wait went well or is pending.
inline WatchStep JudgeWatchEnd(bool signalled, bool resultOk, DWORD error, bool statusOk)
{
    if (resultOk)
        return WatchStep::Deliver;
    if (!signalled && error == ERROR_IO_PENDING)
        return WatchStep::Wait;
    if (MeansDeviceGone(error) || !statusOk)
        return WatchStep::Lost;
    if (signalled && (error == ERROR_IO_INCOMPLETE || error == ERROR_IO_PENDING))
        return WatchStep::LookAgain;
    // Cancelled (a purge, a new mask, Wine's own end of a wait), or anything else on a port
    // that still answers.
    return WatchStep::Restart;
}

// The pause before the next wait. The first wait that ends at once with nothing to report
// (as a purge before an exchange ends one) is followed by a new wait straight away; when they
// keep ending so, the pause doubles from kFirstMs up to kMostMs. A wait that ran longer, an
// event, or a sign that bytes are due (a request written, someone waiting for input) starts
// over without a pause.
class WatchPause {
public:
    static constexpr DWORD kFirstMs = 2;
    static constexpr DWORD kMostMs = 25;
    // A wait that ended sooner than this ended "at once".
    static constexpr ULONGLONG kAtOnceMs = 50;

    // After a wait that ran `ranMs` and ended with nothing to report: the pause before the next.
    DWORD AfterEmptyWait(ULONGLONG ranMs)
    {
        if (ranMs >= kAtOnceMs) {
            pause_ = 0;
            return 0;
        }
        const DWORD now = pause_;
        pause_ = pause_ == 0 ? kFirstMs : std::min(pause_ * 2, kMostMs);
        return now;
    }
    void Reset() { pause_ = 0; }

private:
    DWORD pause_ = 0; // the pause the next empty wait gets
};

} // namespace comm
