#pragma once
// The port's reconnect thread: while a lost or unavailable port waits, it tries to open it
// once every AutoReconnectInt milliseconds until an open succeeds (its own or the user's) or
// reconnection is no longer wanted. A port has at most one: a wish to reconnect while one
// lives, even one already told to end, keeps that one going.

#include "comm/TPortThread.h"

class TComReOpenThread : public TPortThread {
public:
    explicit TComReOpenThread(std::shared_ptr<TComPortPriv> port);

protected:
    void Execute() override;

private:
    // OnOpen after a reopen, on the GUI thread when esOnPortOpen asks for it.
    void CallOnOpen();

    bool FZrobOnOpen = false;
};
