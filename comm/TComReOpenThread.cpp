#include "comm/TComReOpenThread.h"

#include "comm/ReconnectWake.h"
#include "comm/TComPortPriv.h"
#include "platform/GuiThread.h"

#include <chrono>

TComReOpenThread::TComReOpenThread(std::shared_ptr<TComPortPriv> port, std::unique_ptr<comm::ReconnectWake> wake)
    : TPortThread(std::move(port)), FWake(std::move(wake))
{
}

TComReOpenThread::~TComReOpenThread() = default;

void TComReOpenThread::Poke()
{
    if (FWake)
        FWake->Poke();
}

void TComReOpenThread::Execute()
{
    bool own = false;
    {
        std::lock_guard lock(P->m);
        own = !FWake;
    }
    if (own) {
        std::unique_ptr<comm::ReconnectWake> wake = comm::ReconnectWake::Start([p = P] {
            std::lock_guard lock(p->m);
            return p->portData;
        });
        std::lock_guard lock(P->m);
        FWake = std::move(wake);
    }
    while (WaitForAttempt()) {
        FZrobOnOpen = false;
        try {
            FZrobOnOpen = P->Open(true);
        } catch (...) {
            // An error handler's exception spoils this attempt only.
        }
        if (FZrobOnOpen)
            CallOnOpen();
    }
    std::unique_ptr<comm::ReconnectWake> wake;
    {
        std::lock_guard lock(P->m);
        wake = std::move(FWake);
    }
}

bool TComReOpenThread::WaitForAttempt()
{
    using Clock = std::chrono::steady_clock;
    // The period is read for every wait, so a change takes effect from the next one; the
    // first attempt comes one whole period after the start, or at the first notice.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max<int32_t>(P->autoReconnectInt.load(), 0));
    for (;;) {
        {
            std::unique_lock lock(P->m);
            const auto ends = [this] {
                return !P->reconnectWanted || StopEvent.IsSet() || P->reconnectThread.get() != this || !P->port;
            };
            if (!FWake)
                P->changed.wait_until(lock, deadline, ends);
            // Decided under the lock: either this thread goes on, or it leaves the records
            // and a later wish starts a new one.
            if (ends()) {
                if (P->reconnectThread.get() == this)
                    P->reconnectThread.reset();
                return false;
            }
            if (!FWake || Clock::now() >= deadline)
                return true;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Poked or stopped: the state is looked at again above; timed out: the period is over.
        if (FWake->Wait(int(std::min<long long>(left, 0x7fffffff)), StopEvent) == comm::ReconnectWake::Woken::Appeared)
            return true;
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
