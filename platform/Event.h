#pragma once
// A manual-reset event: once set it stays set. Besides waiting on it directly, it gives a
// descriptor that becomes readable when it is set (on Windows: an event handle that is
// signalled), so a thread can wait on it together with a device.
// Platform files: Event_linux.cpp, Event_win.cpp.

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
    // Windows: the manual-reset event handle (a HANDLE), signalled while the event is set;
    // null elsewhere.
    void* NativeHandle() const { return handle_; }

private:
    std::atomic<bool> set_{false};
    int fd_ = -1;
    void* handle_ = nullptr;
};

} // namespace platform
