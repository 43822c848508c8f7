/*
 * Keeps an atomic flag beside a manual-reset event handle; Set raises the flag first, so a waiter
 * released by the handle reads it as true.
 */
#include "platform/Event.h"

#include <windows.h>

namespace platform {

Event::Event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Event::~Event()
{
    if (handle_)
        ::CloseHandle(static_cast<HANDLE>(handle_));
}

void Event::Set()
{
    if (set_.exchange(true))
        return;
    if (handle_)
        ::SetEvent(static_cast<HANDLE>(handle_));
}

bool Event::WaitFor(int timeoutMs) const
{
    if (set_.load())
        return true;
    if (!handle_) {
        // No handle could be had: look at the flag in short steps.
        const ULONGLONG start = ::GetTickCount64();
        while (!set_.load()) {
            if (timeoutMs >= 0 && ::GetTickCount64() - start >= ULONGLONG(timeoutMs))
                return false;
            ::Sleep(10);
        }
        return true;
    }
    ::WaitForSingleObject(static_cast<HANDLE>(handle_), timeoutMs < 0 ? INFINITE : DWORD(timeoutMs));
    // The flag is the answer, not the wait's result, so a Set that lands just as the time runs out
    // still counts.
    return set_.load();
}

} // namespace platform
