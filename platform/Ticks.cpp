/*
 * Derives a millisecond count from the monotonic clock, unaffected by system time changes.
 */
#include "Ticks.h"

#include <chrono>

namespace platform {

uint32_t TickCount()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Keeps the low 32 bits: 4294967301 becomes 5.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

} // namespace platform
