#include "comm/TPortThread.h"

#include "comm/TComPortPriv.h"
#include "platform/GuiThread.h"

TPortThread::TPortThread(std::shared_ptr<TComPortPriv> port) : P(std::move(port)) {}

TPortThread::~TPortThread() = default;

void TPortThread::Start()
{
    // The thread keeps itself alive until it has decided who ends it.
    std::shared_ptr<TPortThread> self = shared_from_this();
    FThread = std::thread([self] { self->Run(); });
    FId = FThread.get_id();
}

void TPortThread::Run()
{
    {
        // Start records the thread under the lock; its id is known once that is done.
        std::lock_guard lock(P->m);
    }
    try {
        Execute();
    } catch (...) {
        // Execute keeps handlers' exceptions in; anything else must not end the process.
    }
    std::unique_lock lock(P->m);
    if (FJoinerWaits) {
        FFinished = true;
        lock.unlock();
        platform::WakeGuiWaiters();
        return;
    }
    P->Forget(this);
    FThread.detach();
    FFinished = true;
}
