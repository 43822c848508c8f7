#include "platform/GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A waiting GUI thread looks at its condition at least this often, so a condition that
// changes without WakeGuiWaiters is still seen.
constexpr auto kRecheck = std::chrono::milliseconds(10);

struct Job {
    const std::function<void()>* call = nullptr;
    std::thread::id caller;
    bool done = false;
    std::exception_ptr error;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> pending;
    std::vector<std::thread::id> serving; // callers whose calls are running, innermost last
    unsigned long generation = 0;
};

Queue& queue()
{
    static Queue q;
    return q;
}

// Static initialisation runs on the main thread.
const std::thread::id gMainThread = std::this_thread::get_id();

// Runs the first queued call, if any. Called with the lock held; gives it back held.
bool serveOne(std::unique_lock<std::mutex>& lock)
{
    Queue& q = queue();
    if (q.pending.empty())
        return false;
    std::shared_ptr<Job> job = q.pending.front();
    q.pending.pop_front();
    q.serving.push_back(job->caller);
    lock.unlock();
    try {
        (*job->call)();
    } catch (...) {
        job->error = std::current_exception();
    }
    lock.lock();
    q.serving.erase(std::find(q.serving.rbegin(), q.serving.rend(), job->caller).base() - 1);
    job->done = true;
    ++q.generation;
    q.changed.notify_all();
    return true;
}

} // namespace

bool IsGuiThread()
{
    if (const QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == gMainThread;
}

void RunOnGuiThread(const std::function<void()>& call)
{
    if (IsGuiThread()) {
        call();
        return;
    }
    Queue& q = queue();
    auto job = std::make_shared<Job>();
    job->call = &call;
    job->caller = std::this_thread::get_id();
    std::unique_lock lock(q.mutex);
    q.pending.push_back(job);
    ++q.generation;
    q.changed.notify_all();
    lock.unlock();
    // The event loop serves the call when nothing else on the GUI thread does sooner.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { ServeGuiCalls(); }, Qt::QueuedConnection);
    lock.lock();
    q.changed.wait(lock, [&] { return job->done; });
    lock.unlock();
    if (job->error)
        std::rethrow_exception(job->error);
}

void ServeGuiCalls()
{
    if (!IsGuiThread())
        return;
    std::unique_lock lock(queue().mutex);
    while (serveOne(lock)) {
    }
}

bool WaitServingGuiCalls(const std::function<bool()>& done, int timeoutMs)
{
    Queue& q = queue();
    const bool gui = IsGuiThread();
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock lock(q.mutex);
    for (;;) {
        if (gui) {
            while (serveOne(lock)) {
            }
        }
        const unsigned long seen = q.generation;
        // The condition may look at state guarded by locks of its own: test it unlocked.
        lock.unlock();
        const bool finished = done();
        lock.lock();
        if (finished)
            return true;
        auto until = Clock::now() + kRecheck;
        if (timeoutMs >= 0) {
            if (Clock::now() >= deadline)
                return false;
            until = std::min(until, deadline);
        }
        q.changed.wait_until(lock, until, [&] { return q.generation != seen || (gui && !q.pending.empty()); });
    }
}

void WakeGuiWaiters()
{
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    ++q.generation;
    q.changed.notify_all();
}

bool IsServingCallFrom(std::thread::id id)
{
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    return std::find(q.serving.begin(), q.serving.end(), id) != q.serving.end();
}

} // namespace platform
