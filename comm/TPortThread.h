#pragma once
// What the port's two background threads share: starting, stopping, and the rule that
// decides who frees a thread.
//
// A thread is freed exactly once. The port that ends a thread (TComPort::EndThread) takes it
// out of the port's records and waits for it, serving GUI-thread calls meanwhile, then joins
// and frees it. A thread that nobody waits for when it ends (it released itself, or it was
// let go because the port was ended from inside a call the thread is blocked in) frees
// itself. Both sides decide under one lock, so the two can never both free it.

#include "platform/Event.h"

#include <atomic>
#include <mutex>
#include <thread>

class TComPort;

class TPortThread {
public:
    TPortThread(const TPortThread&) = delete;
    TPortThread& operator=(const TPortThread&) = delete;

    // Marks the thread terminated and sets its stop event; does not wait.
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }

protected:
    explicit TPortThread(TComPort* owner);
    virtual ~TPortThread();

    // Starts the thread; called once, by the port, with the thread in its records.
    void Start();
    virtual void Execute() = 0;

    // The port served. Set to null (while the thread is blocked in a call that ended the
    // port) when the port can no longer be used; a thread checks it after every handler.
    TComPort* Owner;
    platform::Event StopEvent;

    // The lock over the port's thread records and over who frees a thread.
    static std::mutex& RecordsMutex();
    // Under RecordsMutex: the port is ending this thread and waits for it.
    bool FJoinerWaits = false;

private:
    friend class TComPort;
    void Run();

    std::thread FThread;
    std::thread::id FId;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
};
