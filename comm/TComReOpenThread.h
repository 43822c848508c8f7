#pragma once
// The port's reconnect thread: while a lost or unavailable port waits, it tries to open it
// once every AutoReconnectInt milliseconds until an open succeeds (its own or the user's) or
// reconnection is no longer wanted, and at once when the system tells that the port's device
// or alias has appeared (ReconnectWake.h). A port has at most one: a wish to reconnect while
// one lives, even one already told to end, keeps that one going.

#include "comm/TPortThread.h"

#include <memory>

namespace comm {
class ReconnectWake;
}

class TComReOpenThread : public TPortThread {
public:
    // `wake`: the watch for the device, when the port began it already; else the thread
    // begins its own.
    TComReOpenThread(std::shared_ptr<TComPortPriv> port, std::unique_ptr<comm::ReconnectWake> wake);
    ~TComReOpenThread() override;

    // Under the port's lock: the port's state changed, the thread looks again.
    void Poke();

protected:
    void Execute() override;

private:
    // Until the next attempt is due; false when the thread is to end (it has then left the
    // port's records).
    bool WaitForAttempt();
    // OnOpen after a reopen, on the GUI thread when esOnPortOpen asks for it.
    void CallOnOpen();

    bool FZrobOnOpen = false;
    std::unique_ptr<comm::ReconnectWake> FWake; // set and cleared under the port's lock
};
