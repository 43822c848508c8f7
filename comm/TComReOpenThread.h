#pragma once
// The port's reconnect thread: while a lost or unavailable port waits, it tries to open it
// once every AutoReconnectInt milliseconds until an open succeeds (its own or the user's) or
// it is told to stop.

#include "comm/TPortThread.h"

class TComReOpenThread : public TPortThread {
public:
    explicit TComReOpenThread(TComPort* owner);

protected:
    void Execute() override;

private:
    void TryReopen();
    // OnOpen after a reopen, on the GUI thread when esOnPortOpen asks for it.
    void CallOnOpen();

    bool FZrobOnOpen = false;
};
