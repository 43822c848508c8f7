// The COM channel on Windows: \\.\COMn opened for overlapped I/O and driven through the
// Win32 communications API. The event thread waits in WaitCommEvent.
#include "comm/PortChannel.h"

#include "comm/ComWatch_win.h"
#include "platform/Event.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace comm {

namespace {

constexpr DWORD kWatchMask = EV_RXCHAR | EV_CTS | EV_DSR; // 0x19
constexpr DWORD kTransferSliceMs = 250;
// How long a cancelled transfer is given to come back from the driver.
constexpr DWORD kCancelWaitMs = 1000;
// While nothing tells the channel that bytes arrived, a wait for input looks again this often.
constexpr DWORD kInputSliceMs = 10;

// Flag bits of the device control block's flags word.
constexpr DWORD kDtrEnableBit = 0x10;   // low bit of fDtrControl
constexpr DWORD kRtsOnBits = 0x2004;    // fOutxCtsFlow and the upper bit of fRtsControl
constexpr DWORD kRtsOffBits = 0x2304;   // the same, fOutX and fInX

TComPort::TOpenError openError(DWORD err)
{
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_INVALID_NAME:
        return TComPort::oeNoDevice;
    // A COM port is opened for exclusive use: held by another program it reports
    // "access denied" (or a sharing violation), not a lack of rights.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return TComPort::oeBusy;
    default:
        break;
    }
    return TComPort::oeOther;
}

// The flags word of a device control block, the DWORD that follows BaudRate.
DWORD& flagsWord(DCB& dcb)
{
    static_assert(offsetof(DCB, BaudRate) + sizeof(DWORD) + sizeof(DWORD) <= offsetof(DCB, wReserved));
    return *reinterpret_cast<DWORD*>(reinterpret_cast<char*>(&dcb) + offsetof(DCB, BaudRate) + sizeof(DWORD));
}

class ComChannel final : public PortChannel {
public:
    ComChannel()
        : input_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), due_(::CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
    }

    ~ComChannel() override
    {
        // A wait still pending is ended before its block goes: the driver writes the event
        // mask and the result into it when the wait ends, whenever that is.
        const bool watched = watch_->ov.hEvent != nullptr;
        if (watched)
            cancelWatch();
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
        const bool pending = watched && !HasOverlappedIoCompleted(&watch_->ov)
            && ::WaitForSingleObject(watch_->ov.hEvent, kCancelWaitMs) != WAIT_OBJECT_0;
        if (pending) {
            // The driver never gave it back: the block stays with it rather than being freed
            // under it.
            watch_.release();
        } else if (watch_->ov.hEvent) {
            ::CloseHandle(watch_->ov.hEvent);
        }
        if (input_)
            ::CloseHandle(input_);
        if (due_)
            ::CloseHandle(due_);
    }

    bool Open(const QString& main, TComPort::TOpenError& why, QString& device) override
    {
        // A port that was just closed (or just plugged in) may need a moment before it can
        // be opened again.
        ::Sleep(75);
        bool ok = false;
        const int number = main.toInt(&ok, 10);
        device = QStringLiteral("COM%1").arg(ok ? number : 0);
        const QString path = QStringLiteral("\\\\.\\") + device;
        handle_ = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            why = openError(::GetLastError());
            return false;
        }
        why = TComPort::oeNone;
        return true;
    }

    bool Setup(const ChannelSettings& c) override
    {
        // Built from scratch, not from the driver's current state.
        DCB dcb {};
        dcb.DCBlength = sizeof dcb;
        dcb.BaudRate = c.baudRate;
        dcb.fBinary = 1;
        dcb.fParity = 0;
        dcb.fOutxCtsFlow = c.flow == TComPort::fcRtsCts ? 1 : 0;
        dcb.fDtrControl = c.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        dcb.fOutX = dcb.fInX = c.flow == TComPort::fcXonXoff ? 1 : 0;
        dcb.fRtsControl = c.flow == TComPort::fcRtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
        dcb.XonLim = WORD(c.writeBufSize / 4);
        dcb.XoffLim = 1;
        dcb.ByteSize = c.dataBits;
        dcb.Parity = BYTE(c.parity);
        dcb.StopBits = BYTE(c.stopBits);
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        if (!::SetCommState(handle_, &dcb))
            return false;
        COMMTIMEOUTS t {};
        if (!::GetCommTimeouts(handle_, &t))
            return false;
        // Reads return at once with what is buffered; a write may take 100 ms a byte plus 150 ms.
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = 0;
        t.WriteTotalTimeoutMultiplier = 100;
        t.WriteTotalTimeoutConstant = 150;
        return ::SetCommTimeouts(handle_, &t)
            && ::SetupComm(handle_, DWORD(std::max(c.readBufSize, 0)), DWORD(std::max(c.writeBufSize, 0)));
    }

    uint32_t Handle() const override { return uint32_t(reinterpret_cast<uintptr_t>(handle_)); }
    bool HasHandle() const override { return handle_ != INVALID_HANDLE_VALUE; }

    bool Write(const void* buffer, int32_t count, int limitMs, int32_t& done) override
    {
        bytesDue(); // a request goes out: its answer is due
        return transfer(true, const_cast<void*>(buffer), count, limitMs, done);
    }

    bool Read(void* buffer, int32_t count, int32_t& done) override
    {
        const bool ok = transfer(false, buffer, count, -1, done);
        if (!ok)
            done = 0;
        return ok;
    }

    bool FailureClosesPort() const override { return true; }

    int32_t Queue(bool input) override
    {
        DWORD errors = 0;
        COMSTAT stat {};
        if (!::ClearCommError(handle_, &errors, &stat))
            return 0;
        return int32_t(std::min<DWORD>(input ? stat.cbInQue : stat.cbOutQue, 0x7fffffff));
    }

    void Purge(bool input, bool output) override
    {
        DWORD flags = 0;
        if (input)
            flags |= PURGE_RXCLEAR | PURGE_RXABORT;
        if (output)
            flags |= PURGE_TXCLEAR | PURGE_TXABORT;
        if (flags)
            ::PurgeComm(handle_, flags);
    }

    bool SetDtr(bool on) override { return on ? changeFlags(kDtrEnableBit, 0) : changeFlags(0, kDtrEnableBit); }

    bool SetRts(bool on) override { return on ? changeFlags(kRtsOnBits, 0) : changeFlags(0, kRtsOffBits); }

    bool Line(bool cts) override
    {
        DWORD status = 0;
        if (!::GetCommModemStatus(handle_, &status))
            return false;
        return (status & (cts ? MS_CTS_ON : MS_DSR_ON)) != 0;
    }

    bool WaitForInput(int ms, bool& lost) override
    {
        lost = false;
        bytesDue();
        const ULONGLONG start = ::GetTickCount64();
        for (;;) {
            // Reset before looking, so bytes that arrive after the look still end the wait.
            if (input_)
                ::ResetEvent(input_);
            DWORD errors = 0;
            COMSTAT stat {};
            if (!::ClearCommError(handle_, &errors, &stat)) {
                lost = true;
                return false;
            }
            if (stat.cbInQue > 0)
                return true;
            const ULONGLONG elapsed = ::GetTickCount64() - start;
            if (elapsed >= ULONGLONG(std::max(ms, 0)))
                return false;
            const DWORD slice = DWORD(std::min<ULONGLONG>(ULONGLONG(ms) - elapsed, kInputSliceMs));
            if (input_)
                ::WaitForSingleObject(input_, slice);
            else
                ::Sleep(slice);
        }
    }

    bool BeginWatch() override
    {
        watchMask_ = kWatchMask;
        if (!::SetCommMask(handle_, watchMask_))
            return false;
        if (!watch_->ov.hEvent)
            watch_->ov.hEvent = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
        return watch_->ov.hEvent != nullptr;
    }

    WatchEvent Watch(const platform::Event& stop) override
    {
        WatchEvent e;
        const HANDLE waits[2] = {static_cast<HANDLE>(stop.NativeHandle()), watch_->ov.hEvent};
        if (!waits[0] || !waits[1]) {
            e.lost = true;
            return e;
        }
        const HANDLE pauseWaits[2] = {waits[0], due_};
        WatchPause pause;
        DWORD pauseMs = 0;
        DWORD inQue = 0; // bytes waiting when the last wait ended
        ULONGLONG refusedSince = 0;
        for (;;) {
            if (pauseMs > 0) {
                const DWORD r = ::WaitForMultipleObjects(due_ ? 2 : 1, pauseWaits, FALSE, pauseMs);
                if (r == WAIT_OBJECT_0 || stop.IsSet()) {
                    e.stopped = true;
                    return e;
                }
                if (r == WAIT_OBJECT_0 + 1)
                    pause.Reset();
                // No wait was pending to see bytes come during the pause: the queue tells.
                DWORD queued = 0;
                if (!status(queued)) {
                    e.lost = true;
                    return e;
                }
                if (queued > inQue && (watchMask_ & EV_RXCHAR))
                    return received(e, EV_RXCHAR, pause);
                inQue = queued;
            }
            pauseMs = 0;
            // The mask is written when the wait ends, so it lives with the overlapped block.
            watch_->mask = 0;
            const ULONGLONG started = ::GetTickCount64();
            bool signalled = false;
            bool ok = ::WaitCommEvent(handle_, &watch_->mask, &watch_->ov) != FALSE;
            DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
            if (!ok && err == ERROR_NOT_SUPPORTED && watchMask_ != EV_RXCHAR) {
                // A port without modem lines its driver could watch (a virtual port, a
                // pseudo-terminal under Wine) is watched for received bytes alone.
                watchMask_ = EV_RXCHAR;
                if (::SetCommMask(handle_, watchMask_))
                    continue;
            }
            if (!ok && err == ERROR_INVALID_PARAMETER) {
                // Refused, as when another wait is still pending on the port: nothing was
                // started, so the block's event tells nothing (it may be set and stay set,
                // or never be set). Setting the mask again ends the other wait, which the
                // driver completes a moment later; the watch tries again for a bounded
                // time, and a port that refuses it all along counts as lost.
                const ULONGLONG now = ::GetTickCount64();
                if (refusedSince == 0) {
                    refusedSince = now;
                    ::SetCommMask(handle_, watchMask_);
                }
                if (now - refusedSince < kCancelWaitMs) {
                    if (::WaitForSingleObject(waits[0], kInputSliceMs) == WAIT_OBJECT_0) {
                        e.stopped = true;
                        return e;
                    }
                    continue;
                }
                e.lost = true;
                return e;
            }
            refusedSince = 0;
            WatchStep step = JudgeWatchEnd(false, ok, err, ok || err == ERROR_IO_PENDING || status(inQue));
            if (step == WatchStep::Wait) {
                const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                if (w == WAIT_OBJECT_0 || stop.IsSet()) {
                    cancelWatch();
                    e.stopped = true;
                    return e;
                }
                if (w != WAIT_OBJECT_0 + 1) {
                    // The wait itself failed: this thread cannot watch the port any more.
                    cancelWatch();
                    e.lost = true;
                    return e;
                }
                signalled = true;
                DWORD lookMs = 1;
                for (;;) {
                    DWORD unused = 0;
                    ok = ::GetOverlappedResult(handle_, &watch_->ov, &unused, FALSE) != FALSE;
                    err = ok ? ERROR_SUCCESS : ::GetLastError();
                    step = JudgeWatchEnd(signalled, ok, err, ok || status(inQue));
                    if (step != WatchStep::LookAgain)
                        break;
                    // The event came before the result was written: the result is looked at
                    // again, for as long as the port answers, in pauses that grow a little.
                    if (::WaitForSingleObject(waits[0], lookMs) == WAIT_OBJECT_0) {
                        cancelWatch();
                        e.stopped = true;
                        return e;
                    }
                    lookMs = std::min<DWORD>(lookMs * 2, WatchPause::kMostMs);
                }
            }
            if (step == WatchStep::Lost) {
                // The device was removed or its driver gave up. The port cannot be used any
                // more, so it is closed and reconnected rather than left open without anyone
                // watching it.
                e.lost = true;
                return e;
            }
            const DWORD mask = step == WatchStep::Deliver ? watch_->mask & watchMask_ : 0;
            if (mask != 0)
                return received(e, mask, pause);
            // Ended with nothing to report (a purge before an exchange, Wine's own end of a
            // wait on a pseudo-terminal): waited for again, after a pause when this keeps
            // happening.
            pauseMs = pause.AfterEmptyWait(::GetTickCount64() - started);
        }
    }

private:
    // One overlapped transfer and the bytes it moves. On the heap, and the bytes with it: a
    // transfer the driver does not give back after a cancel keeps both (see finishCancelled),
    // so a late completion never touches the caller's buffer, which is gone by then.
    struct Transfer {
        OVERLAPPED ov {};
        std::vector<char> data;
        ~Transfer()
        {
            if (ov.hEvent)
                ::CloseHandle(ov.hEvent);
        }
    };

    // One overlapped transfer, waited for in slices of 250 ms. A write given a limit of its
    // own is cancelled after it, keeping what was sent by then.
    bool transfer(bool write, void* buffer, int32_t count, int limitMs, int32_t& done)
    {
        done = 0;
        if (count <= 0)
            return count == 0;
        if (!buffer)
            return false;
        auto t = std::make_unique<Transfer>();
        t->ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!t->ov.hEvent)
            return false;
        t->data.resize(size_t(count));
        if (write)
            std::memcpy(t->data.data(), buffer, size_t(count));
        const BOOL started = write ? ::WriteFile(handle_, t->data.data(), DWORD(count), nullptr, &t->ov)
                                   : ::ReadFile(handle_, t->data.data(), DWORD(count), nullptr, &t->ov);
        // Refused at once (a device that went away, for one): nothing is pending, and the
        // block may never be completed or its event set, so it is not waited for.
        if (!started && ::GetLastError() != ERROR_IO_PENDING)
            return false;
        const ULONGLONG start = ::GetTickCount64();
        bool ok = false;
        bool released = true;
        DWORD moved = 0;
        for (;;) {
            DWORD slice = kTransferSliceMs;
            if (limitMs >= 0) {
                const ULONGLONG elapsed = ::GetTickCount64() - start;
                if (elapsed >= ULONGLONG(limitMs)) {
                    // Out of time: what was sent so far counts, the rest is dropped.
                    released = finishCancelled(&t->ov, moved);
                    ok = released;
                    break;
                }
                slice = DWORD(std::min<ULONGLONG>(slice, ULONGLONG(limitMs) - elapsed));
            }
            const DWORD w = ::WaitForSingleObject(t->ov.hEvent, slice);
            if (w == WAIT_OBJECT_0) {
                ok = ::GetOverlappedResult(handle_, &t->ov, &moved, FALSE);
                break;
            }
            if (w != WAIT_TIMEOUT) {
                released = finishCancelled(&t->ov, moved);
                ok = false;
                break;
            }
            if (::GetOverlappedResult(handle_, &t->ov, &moved, FALSE)) {
                ok = true;
                break;
            }
            const DWORD err = ::GetLastError();
            if (err != ERROR_IO_PENDING && err != ERROR_IO_INCOMPLETE) {
                ok = false;
                break;
            }
        }
        moved = std::min<DWORD>(moved, DWORD(count));
        if (!write && released)
            std::memcpy(buffer, t->data.data(), moved);
        if (!released)
            t.release(); // stays with the driver, bytes and all
        done = int32_t(moved);
        return ok;
    }

    // Cancels a pending transfer and waits a bounded time for the driver to give it back.
    // False when it did not: the block, its event and its bytes then stay with the driver
    // rather than being freed under it, and the transfer counts as failed.
    bool finishCancelled(OVERLAPPED* ov, DWORD& moved)
    {
        ::CancelIoEx(handle_, ov);
        if (::WaitForSingleObject(ov->hEvent, kCancelWaitMs) != WAIT_OBJECT_0)
            return false;
        ::GetOverlappedResult(handle_, ov, &moved, FALSE);
        return true;
    }

    // Reads the device control block (into a zeroed one), sets and clears bits of its flags
    // word and applies it again.
    bool changeFlags(DWORD set, DWORD clear)
    {
        DCB dcb {};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(handle_, &dcb))
            return false;
        flagsWord(dcb) = (flagsWord(dcb) & ~clear) | set;
        return ::SetCommState(handle_, &dcb);
    }

    // Whether the driver still answers for the port, and the bytes waiting if it does.
    bool status(DWORD& inQue)
    {
        DWORD errors = 0;
        COMSTAT stat {};
        if (!::ClearCommError(handle_, &errors, &stat))
            return false;
        inQue = stat.cbInQue;
        return true;
    }

    // An event the handlers are to hear of; a wait for input ends on received bytes.
    WatchEvent& received(WatchEvent& e, DWORD mask, WatchPause& pause)
    {
        pause.Reset();
        e.mask = mask;
        if ((e.mask & EV_RXCHAR) && input_)
            ::SetEvent(input_);
        e.inQue = Queue(true);
        e.deliver = true;
        return e;
    }

    // Bytes are due (a request was written, someone waits for input): a watch pausing between
    // waits that keep ending at once goes back to waiting straight away.
    void bytesDue()
    {
        if (due_)
            ::SetEvent(due_);
    }

    // Ends a WaitCommEvent still pending, so the driver is done with the overlapped block.
    void cancelWatch()
    {
        if (!HasOverlappedIoCompleted(&watch_->ov)) {
            ::CancelIoEx(handle_, &watch_->ov);
            // Bounded: closing the port ends whatever the driver still holds.
            ::WaitForSingleObject(watch_->ov.hEvent, kCancelWaitMs);
        }
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    // The event thread's pending WaitCommEvent: its overlapped block and the mask it fills.
    struct WatchBlock {
        OVERLAPPED ov {};
        DWORD mask = 0;
    };
    std::unique_ptr<WatchBlock> watch_ = std::make_unique<WatchBlock>();
    DWORD watchMask_ = kWatchMask;
    // Set by the watch when bytes arrive; a wait for input sleeps on it.
    HANDLE input_ = nullptr;
    // Set when bytes are due; ends the watch's pause between waits (auto-reset).
    HANDLE due_ = nullptr;
};

} // namespace

std::shared_ptr<PortChannel> MakeComChannel() { return std::make_shared<ComChannel>(); }

} // namespace comm
