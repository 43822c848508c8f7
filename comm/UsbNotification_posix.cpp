// On Linux FT_SetEventNotification is given a condition variable with its mutex. The
// programmer's guide's example only waits on the condition variable under the mutex; it does
// not say that the library writes iVar, nor whom of several waiters it wakes. So one thread
// of ours is the only waiter on the library's condition variable and counts every wake as a
// possible signal; the port's waiters wait on that count, under a mutex and condition
// variable of our own.
//
// The listener holds the library's mutex at all times except inside its wait, so a library
// that takes the mutex to signal (as the guide's example suggests) always finds it waiting:
// no signal is lost between two of its wakes. A spurious wake only makes the waiters ask
// the converter once more.
#include "comm/UsbNotification.h"

#include "comm/D2xxEvent_posix.h"
#include "platform/Event.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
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
        pthread_cond_init(&event_.eCondVar, nullptr);
        pthread_mutex_init(&event_.eMutex, nullptr);
        event_.iVar = 0;
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&counted_, &attr);
        pthread_condattr_destroy(&attr);
        pthread_mutex_init(&mutex_, nullptr);
    }

    ~PosixNotification() override
    {
        if (listening_) {
            pthread_mutex_lock(&event_.eMutex);
            quit_ = true;
            pthread_cond_broadcast(&event_.eCondVar);
            pthread_mutex_unlock(&event_.eMutex);
            pthread_join(listener_, nullptr);
        }
        pthread_cond_destroy(&counted_);
        pthread_mutex_destroy(&mutex_);
        pthread_cond_destroy(&event_.eCondVar);
        pthread_mutex_destroy(&event_.eMutex);
    }

    // Starts the listener and returns once it waits on the library's condition variable:
    // from then on no signal is missed. False when no thread could be had.
    bool Start()
    {
        if (pthread_create(&listener_, nullptr, &PosixNotification::listen, this) != 0)
            return false;
        listening_ = true;
        pthread_mutex_lock(&mutex_);
        while (!ready_)
            pthread_cond_wait(&counted_, &mutex_);
        pthread_mutex_unlock(&mutex_);
        return true;
    }

    d2xx::TFT_EventHandle* LibraryEvent() override { return &event_; }

    uint64_t Mark() override
    {
        pthread_mutex_lock(&mutex_);
        const uint64_t n = signals_;
        pthread_mutex_unlock(&mutex_);
        return n;
    }

    Wake Wait(uint64_t& seen, int timeoutMs, const platform::Event* stop) override
    {
        const timespec deadline = monotonicIn(std::max(timeoutMs, 0));
        Wake result = Wake::TimedOut;
        bool timedOut = false;
        pthread_mutex_lock(&mutex_);
        for (;;) {
            if (stop && stop->IsSet()) {
                result = Wake::Stopped;
                break;
            }
            if (signals_ != seen) {
                seen = signals_;
                result = Wake::Signalled;
                break;
            }
            if (timedOut)
                break;
            timespec until = deadline;
            if (stop) {
                const timespec slice = monotonicIn(kStopSliceMs);
                if (before(slice, until))
                    until = slice;
            }
            // One more look at the count and the stop event after the time is up.
            if (pthread_cond_timedwait(&counted_, &mutex_, &until) == ETIMEDOUT && !before(monotonicIn(0), deadline))
                timedOut = true;
        }
        pthread_mutex_unlock(&mutex_);
        return result;
    }

private:
    static void* listen(void* self)
    {
        static_cast<PosixNotification*>(self)->listenLoop();
        return nullptr;
    }

    void listenLoop()
    {
        pthread_mutex_lock(&event_.eMutex);
        pthread_mutex_lock(&mutex_);
        ready_ = true;
        pthread_cond_broadcast(&counted_);
        pthread_mutex_unlock(&mutex_);
        while (!quit_) {
            pthread_cond_wait(&event_.eCondVar, &event_.eMutex);
            if (quit_)
                break;
            // Whatever the library did with iVar, this wake is counted; a library that sets
            // it finds it clear for its next signal.
            event_.iVar = 0;
            pthread_mutex_lock(&mutex_);
            ++signals_;
            pthread_cond_broadcast(&counted_);
            pthread_mutex_unlock(&mutex_);
        }
        pthread_mutex_unlock(&event_.eMutex);
    }

    d2xx::TFT_EventHandle event_ {};
    bool quit_ = false; // under event_.eMutex

    pthread_mutex_t mutex_;
    pthread_cond_t counted_;
    uint64_t signals_ = 0; // under mutex_
    bool ready_ = false;   // under mutex_

    pthread_t listener_ {};
    bool listening_ = false;
};

} // namespace

std::shared_ptr<Notification> Notification::Create()
{
    auto note = std::make_shared<PosixNotification>();
    if (!note->Start())
        return nullptr;
    return note;
}

} // namespace comm::usb
