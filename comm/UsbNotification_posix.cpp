#include "comm/UsbNotification.h"

#include "comm/D2xxEvent_posix.h"
#include "platform/Event.h"

#include <pthread.h>

#include <algorithm>
#include <ctime>

namespace comm::usb {

namespace {

timespec monotonicIn(int ms)
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += long(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

bool before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// How often a wait with a stop event looks at it.
constexpr int kStopSliceMs = 10;

class PosixNotification final : public Notification {
public:
    PosixNotification()
    {
        // The clock is ours to pick: the library only locks, sets iVar and signals.
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&event_.eCondVar, &attr);
        pthread_condattr_destroy(&attr);
        pthread_mutex_init(&event_.eMutex, nullptr);
        event_.iVar = 0;
    }
    ~PosixNotification() override
    {
        pthread_cond_destroy(&event_.eCondVar);
        pthread_mutex_destroy(&event_.eMutex);
    }

    d2xx::TFT_EventHandle* LibraryEvent() override { return &event_; }

    uint64_t Mark() override
    {
        // A signal the library left and nobody took yet stays newer than the mark.
        pthread_mutex_lock(&event_.eMutex);
        const uint64_t n = signals_;
        pthread_mutex_unlock(&event_.eMutex);
        return n;
    }

    Wake Wait(uint64_t& seen, int timeoutMs, const platform::Event* stop) override
    {
        const timespec deadline = monotonicIn(std::max(timeoutMs, 0));
        Wake result = Wake::TimedOut;
        // No library call is made while the mutex is held: the library takes it to signal.
        pthread_mutex_lock(&event_.eMutex);
        for (;;) {
            if (stop && stop->IsSet()) {
                result = Wake::Stopped;
                break;
            }
            takeSignal();
            if (signals_ != seen) {
                seen = signals_;
                result = Wake::Signalled;
                break;
            }
            timespec until = deadline;
            if (stop) {
                const timespec slice = monotonicIn(kStopSliceMs);
                if (before(slice, until))
                    until = slice;
            }
            if (pthread_cond_timedwait(&event_.eCondVar, &event_.eMutex, &until) != 0 && until.tv_sec == deadline.tv_sec
                && until.tv_nsec == deadline.tv_nsec)
                break;
        }
        pthread_mutex_unlock(&event_.eMutex);
        return result;
    }

private:
    // Under the mutex: a signal of the library becomes one more in the count, and every other
    // waiter is woken to see it (the library may have woken only this one).
    void takeSignal()
    {
        if (event_.iVar == 0)
            return;
        event_.iVar = 0;
        ++signals_;
        pthread_cond_broadcast(&event_.eCondVar);
    }

    d2xx::TFT_EventHandle event_ {};
    uint64_t signals_ = 0;
};

} // namespace

std::shared_ptr<Notification> Notification::Create() { return std::make_shared<PosixNotification>(); }

} // namespace comm::usb
