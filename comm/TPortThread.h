#pragma once
// What the port's two background threads share: starting, stopping, and the rule that
// decides who ends a thread.
//
// A thread is ended exactly once. The port that ends a thread (TComPortPriv::EndThread)
// marks, under the state lock, that it waits for it; it then waits, serving GUI-thread calls
// meanwhile, and the waiter that then takes it out of the records joins it. Until then it
// stays in the records, so a second waiter (a destroy served inside the first one's wait)
// waits for it too. A thread nobody waits for when it ends (it ended on its own, or the
// port was ended from inside a call the thread is blocked in) lets itself go. Both sides
// decide under the one lock, so they never both do.
// The thread object is shared, so whichever side lets go last frees it.

#include "platform/Event.h"

#include <atomic>
#include <memory>
#include <thread>

class TComPortPriv;

class TPortThread : public std::enable_shared_from_this<TPortThread> {
public:
    virtual ~TPortThread();
    TPortThread(const TPortThread&) = delete;
    TPortThread& operator=(const TPortThread&) = delete;

    // Starts the thread; called once, under the port's state lock, with the thread in the
    // port's records.
    void Start();
    bool Finished() const { return FFinished.load(); }

    platform::Event StopEvent;

protected:
    explicit TPortThread(std::shared_ptr<TComPortPriv> port);
    virtual void Execute() = 0;

    const std::shared_ptr<TComPortPriv> P;

private:
    friend class TComPortPriv;
    void Run();

    std::thread FThread;
    std::atomic<std::thread::id> FId;
    bool FJoinerWaits = false; // under P->m: the port waits to join it
    std::atomic<bool> FFinished{false};
};
