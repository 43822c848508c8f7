#pragma once
// A manual-reset event: once set it stays set. Besides waiting on it directly, it gives a
// descriptor that becomes readable when it is set, so a thread can wait on it together
// with a device.

#include <atomic>

namespace platform {

class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    bool IsSet() const { return set_.load(); }
    // True when the event was set within `timeoutMs` (negative: no limit).
    bool WaitFor(int timeoutMs) const;
    // Readable while the event is set; -1 when none could be had (then only WaitFor works,
    // polling in short steps).
    int Descriptor() const { return fd_; }

private:
    std::atomic<bool> set_{false};
    int fd_ = -1;
};

} // namespace platform
