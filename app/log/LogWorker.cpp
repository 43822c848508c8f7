/*
 * Runs one job at a time on its own thread. Run cancels the job in hand and replaces one still
 * waiting, so at most one waits; FMutex guards the pending job, the quit flag and the running
 * job's cancel flag.
 */
#include "LogWorker.h"

#include <utility>

// The thread may enter Loop at once, so the members Loop uses must be initialised before FThread.
TLogWorker::TLogWorker()
    : FThread([this] { Loop(); })
{
}

TLogWorker::~TLogWorker()
{
    {
        std::lock_guard lock(FMutex);
        FQuit = true;
        FPending = nullptr;
        if (FRunningCancel)
            FRunningCancel->store(true);
    }
    FWake.notify_one();
    FThread.join();
}

void TLogWorker::Run(Job job)
{
    {
        std::lock_guard lock(FMutex);
        if (FRunningCancel)
            FRunningCancel->store(true);
        FPending = std::move(job);
    }
    FWake.notify_one();
}

void TLogWorker::Cancel()
{
    std::lock_guard lock(FMutex);
    if (FRunningCancel)
        FRunningCancel->store(true);
    FPending = nullptr;
}

void TLogWorker::Loop()
{
    std::unique_lock lock(FMutex);
    for (;;) {
        FWake.wait(lock, [this] { return FQuit || FPending; });
        if (FQuit)
            return;
        Job job = std::exchange(FPending, nullptr);
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        FRunningCancel = cancel;
        // Unlocked while the job runs, so Run, Cancel and the destructor can reach its cancel
        // flag; a job that ignores the flag holds up the destructor's join.
        lock.unlock();
        job(*cancel);
        job = nullptr; // what it holds (a snapshot of the log) goes now, not at the next job
        lock.lock();
        FRunningCancel.reset();
    }
}
