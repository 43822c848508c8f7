#pragma once
// The notification object of one open FTDI converter: the library signals it on received
// data and on modem-status changes, and two threads wait on it, the port's event thread and
// the exchange's wait for a reply. The library may wake only one waiter, and need not say
// that it signalled; each wake is counted once as a possible signal and every waiter sees
// the count, then asks the converter what happened.
//
// Its form is the platform's (UsbNotification_posix.cpp, UsbNotification_win.cpp).

#include <cstdint>
#include <memory>

namespace platform {
class Event;
}

namespace comm::d2xx {
struct TFT_EventHandle;
}

namespace comm::usb {

class Notification {
public:
    // Null when the platform could not give what it needs (a thread on Linux).
    static std::shared_ptr<Notification> Create();
    virtual ~Notification() = default;

    // What FT_SetEventNotification is given.
    virtual d2xx::TFT_EventHandle* LibraryEvent() = 0;

    // The count of signals so far. A waiter takes it before it looks at the converter, so
    // a signal that comes between the look and the wait still ends the wait.
    virtual uint64_t Mark() = 0;

    enum class Wake { Signalled, TimedOut, Stopped };
    // Waits until a signal newer than `seen` came (and updates `seen`), at most timeoutMs.
    // With `stop` given, its being set ends the wait too (looked at every few
    // milliseconds: the library signals only its own condition variable).
    virtual Wake Wait(uint64_t& seen, int timeoutMs, const platform::Event* stop) = 0;
};

} // namespace comm::usb
