#include "comm/TComReOpenThread.h"

#include "comm/TComPortPriv.h"
#include "platform/GuiThread.h"

#include <chrono>

TComReOpenThread::TComReOpenThread(std::shared_ptr<TComPortPriv> port) : TPortThread(std::move(port)) {}

void TComReOpenThread::Execute()
{
    for (;;) {
        {
            std::unique_lock lock(P->m);
            // The period is read for every wait, so a change takes effect from the next one;
            // the first attempt comes one whole period after the start.
            const auto period = std::chrono::milliseconds(std::max<int32_t>(P->autoReconnectInt.load(), 0));
            P->changed.wait_for(lock, period, [this] { return !P->reconnectWanted || StopEvent.IsSet(); });
            // Decided under the lock: either this thread goes on, or it leaves the records
            // and a later wish starts a new one.
            if (!P->reconnectWanted || StopEvent.IsSet() || P->reconnectThread.get() != this || !P->port) {
                if (P->reconnectThread.get() == this)
                    P->reconnectThread.reset();
                return;
            }
        }
        FZrobOnOpen = false;
        try {
            FZrobOnOpen = P->Open(true);
        } catch (...) {
            // An error handler's exception spoils this attempt only.
        }
        if (FZrobOnOpen)
            CallOnOpen();
    }
}

void TComReOpenThread::CallOnOpen()
{
    const TComPort* port = P->Port();
    if (!port)
        return;
    const auto call = [this] { P->RaiseNotify(&TComPort::OnOpen); };
    try {
        if (port->EventSynchronize().contains(TComPort::esOnPortOpen))
            platform::RunOnGuiThread(call);
        else
            call();
    } catch (...) {
        // An OnOpen handler's exception must not end the process.
    }
}
