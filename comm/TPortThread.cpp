#include "comm/TPortThread.h"

#include "comm/TComPort.h"
#include "platform/GuiThread.h"

TPortThread::TPortThread(TComPort* owner) : Owner(owner) {}

TPortThread::~TPortThread() = default;

std::mutex& TPortThread::RecordsMutex()
{
    static std::mutex m;
    return m;
}

void TPortThread::Terminate()
{
    FTerminated = true;
    StopEvent.Set();
}

void TPortThread::Start()
{
    std::lock_guard lock(RecordsMutex());
    FThread = std::thread([this] { Run(); });
    FId = FThread.get_id();
}

void TPortThread::Run()
{
    {
        // Start returns the id only after the thread exists; wait for it to be recorded.
        std::lock_guard lock(RecordsMutex());
    }
    try {
        Execute();
    } catch (...) {
        // Execute keeps handlers' exceptions in; anything else must not end the process.
    }
    std::unique_lock lock(RecordsMutex());
    if (FJoinerWaits) {
        FFinished = true;
        lock.unlock();
        platform::WakeGuiWaiters();
        return;
    }
    if (Owner)
        Owner->ForgetThread(this);
    lock.unlock();
    FThread.detach();
    delete this;
}
