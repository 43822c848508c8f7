#pragma once
// Calls that must run on the GUI thread, made from background threads, and waits on the
// GUI thread that keep serving those calls.
//
// A background thread hands a call over with RunOnGuiThread and blocks until the GUI thread
// has run it. The GUI thread runs such calls from its event loop (when an application object
// exists) and from every WaitServingGuiCalls, so a thread that the GUI thread waits for can
// still finish a call it is blocked in. Without an application object (command-line tools,
// tests of the port alone) the GUI thread is the process's main thread, and calls are
// served only by WaitServingGuiCalls and ServeGuiCalls.

#include <functional>
#include <thread>

namespace platform {

// True on the GUI thread: the application's thread, or the main thread when there is no
// application object.
bool IsGuiThread();

// Runs `call` on the GUI thread and returns when it has run. On the GUI thread it runs at
// once. An exception thrown by `call` is thrown again to the caller.
void RunOnGuiThread(const std::function<void()>& call);

// On the GUI thread: runs the calls queued so far. Anywhere else it does nothing.
void ServeGuiCalls();

// On the GUI thread: waits until `done` is true, running queued calls meanwhile; a negative
// timeout waits without limit. Gives the last value of `done`. `done` is tested after each
// served call, after each WakeGuiWaiters and at least every few milliseconds.
// On another thread it simply waits.
bool WaitServingGuiCalls(const std::function<bool()>& done, int timeoutMs = -1);

// Tells waiting GUI-thread waits to look at their condition again.
void WakeGuiWaiters();

// True while a call handed over by thread `id` is running on the GUI thread (that thread is
// blocked until it returns, so waiting for it there would never end).
bool IsServingCallFrom(std::thread::id id);

} // namespace platform
