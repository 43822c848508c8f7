#pragma once
// Waits on the calling thread without serving GUI-thread calls: for a state another thread
// reaches while this one must not let anything else run.
#include <chrono>
#include <functional>
#include <thread>

inline bool spinFor(const std::function<bool()>& done, int ms = 10000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
