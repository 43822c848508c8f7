/*
 * Pairs an atomic flag, which alone says whether the event is set, with an eventfd that wakes
 * sleeping threads. Set raises the flag before it writes to the descriptor, so a thread woken by
 * the descriptor finds the flag already up. WaitFor loops on the flag and uses the descriptor just
 * to sleep between looks.
 */
#include "platform/Event.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

Event::Event() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Event::~Event()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void Event::Set()
{
    if (set_.exchange(true))
        return;
    if (fd_ >= 0) {
        // Never read back: the counter stays non-zero, so the descriptor stays readable.
        const uint64_t one = 1;
        ssize_t rc;
        do
            rc = ::write(fd_, &one, sizeof one);
        while (rc < 0 && errno == EINTR);
    }
}

bool Event::WaitFor(int timeoutMs) const
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    while (!set_.load()) {
        int slice = -1;
        if (timeoutMs >= 0) {
            // Rounded up: with 0.4 ms left the slice is 1 ms, where truncation would give 0 and
            // end the wait early.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            slice = int(std::min<long long>(left, 0x7fffffff));
        }
        if (fd_ < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice < 0 || slice > 10 ? 10 : slice));
            continue;
        }
        pollfd p{fd_, POLLIN, 0};
        const int rc = ::poll(&p, 1, slice);
        if (rc < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace platform
