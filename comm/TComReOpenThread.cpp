#include "comm/TComReOpenThread.h"

#include "comm/TComPort.h"
#include "platform/GuiThread.h"

TComReOpenThread::TComReOpenThread(TComPort* owner) : TPortThread(owner) {}

void TComReOpenThread::Execute()
{
    // The period is read for every wait, so a change takes effect from the next one; the
    // first attempt comes one whole period after the start.
    while (Owner && !StopEvent.WaitFor(Owner->AutoReconnectInt()) && !Terminated()) {
        FZrobOnOpen = false;
        try {
            TryReopen();
        } catch (...) {
            // An error handler's exception spoils this attempt only.
        }
        if (FZrobOnOpen)
            CallOnOpen();
    }
}

void TComReOpenThread::TryReopen()
{
    if (!Owner->Connected()) {
        Owner->DoOpen(true);
        FZrobOnOpen = Owner->Connected();
    }
}

void TComReOpenThread::CallOnOpen()
{
    const auto call = [this] {
        if (Owner && Owner->OnOpen)
            Owner->OnOpen(Owner);
    };
    try {
        if (Owner->EventSynchronize().contains(TComPort::esOnPortOpen))
            platform::RunOnGuiThread(call);
        else
            call();
    } catch (...) {
        // An OnOpen handler's exception must not end the process.
    }
}
