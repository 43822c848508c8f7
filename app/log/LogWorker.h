#pragma once
// A thread of its own for the log's long jobs (a search, a filter over a million lines), so the
// window answers while they run. It runs one job at a time: a new job cancels the one under way
// (a new keystroke makes the old search pointless) and takes the place of one still waiting.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TLogWorker {
public:
    // A job looks at its flag now and then and returns early once it is set.
    using Job = std::function<void(const std::atomic<bool>& cancelled)>;

    TLogWorker();
    // Cancels what runs and waits for it to return.
    ~TLogWorker();
    TLogWorker(const TLogWorker&) = delete;
    TLogWorker& operator=(const TLogWorker&) = delete;

    void Run(Job job);
    void Cancel();

private:
    void Loop();

    std::mutex FMutex;
    std::condition_variable FWake;
    Job FPending;
    std::shared_ptr<std::atomic<bool>> FRunningCancel;
    bool FQuit = false;
    std::thread FThread;
};
