// On Windows FT_SetEventNotification is given an event handle, which the library sets. It is
// an auto-reset event, so one waiter takes each signal; the taker counts it, and every other
// waiter looks at the count at least every few milliseconds.
#include "comm/UsbNotification.h"

#include "platform/Event.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

namespace comm::usb {

namespace {

constexpr DWORD kSliceMs = 10;

class WinNotification final : public Notification {
public:
    WinNotification() : event_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~WinNotification() override
    {
        if (event_)
            ::CloseHandle(event_);
    }

    d2xx::TFT_EventHandle* LibraryEvent() override { return reinterpret_cast<d2xx::TFT_EventHandle*>(event_); }

    uint64_t Mark() override
    {
        // A signal the library left and nobody took yet stays newer than the mark.
        std::lock_guard lock(mutex_);
        return signals_;
    }

    Wake Wait(uint64_t& seen, int timeoutMs, const platform::Event* stop) override
    {
        const ULONGLONG start = ::GetTickCount64();
        const ULONGLONG limit = ULONGLONG(std::max(timeoutMs, 0));
        for (;;) {
            if (stop && stop->IsSet())
                return Wake::Stopped;
            {
                std::lock_guard lock(mutex_);
                if (signals_ != seen) {
                    seen = signals_;
                    return Wake::Signalled;
                }
            }
            const ULONGLONG elapsed = ::GetTickCount64() - start;
            if (elapsed >= limit)
                return Wake::TimedOut;
            const DWORD slice = DWORD(std::min<ULONGLONG>(limit - elapsed, kSliceMs));
            if (!event_) {
                ::Sleep(slice);
                continue;
            }
            HANDLE waits[2] = {event_, stop ? static_cast<HANDLE>(stop->NativeHandle()) : nullptr};
            const DWORD count = waits[1] ? 2 : 1;
            if (::WaitForMultipleObjects(count, waits, FALSE, slice) == WAIT_OBJECT_0) {
                std::lock_guard lock(mutex_);
                ++signals_;
            }
        }
    }

private:
    HANDLE event_ = nullptr;
    std::mutex mutex_;
    uint64_t signals_ = 0;
};

} // namespace

std::shared_ptr<Notification> Notification::Create() { return std::make_shared<WinNotification>(); }

} // namespace comm::usb
