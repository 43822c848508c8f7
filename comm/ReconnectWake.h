#pragma once
// The reconnect thread's wait between two attempts, told early by the system when the port's
// device (or its alias) may have appeared, so a replugged module is opened at once instead
// of at the end of the period. Linux watches the device folders and the alias folder with
// inotify (ReconnectWake_linux.cpp); Windows listens for the device-change notice
// (ReconnectWake_win.cpp). The period stays the upper bound either way.
//
// A notice only starts an attempt; whether the device is really there is what the open
// finds. Notices that come while an attempt is under way give one more attempt after it,
// never a loop of them.

#include "comm/TComPort.h"

#include <QString>

#include <functional>
#include <memory>

namespace platform {
class Event;
}

namespace comm {

class ReconnectWake {
public:
    // The PortData the next attempt opens; it may change between attempts.
    using PortDataFn = std::function<QString()>;

    // Made, waited on and destroyed by the reconnect thread itself. Null when the system
    // gives no such notice here; the thread then waits for the period alone.
    static std::unique_ptr<ReconnectWake> Start(PortDataFn portData);
    virtual ~ReconnectWake() = default;

    enum class Woken { Appeared, Poked, Stopped, TimedOut };
    // Waits up to `ms` for a notice of the port's device, for `stop`, or for a Poke.
    virtual Woken Wait(int ms, const platform::Event& stop) = 0;
    // From any thread: the thread's own wait returns (Poked) to look at its state again.
    virtual void Poke() = 0;

protected:
    ReconnectWake() = default;
};

} // namespace comm
