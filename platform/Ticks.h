#pragma once
#include <cstdint>

namespace platform {

// Milliseconds of a steady clock as an unsigned 32-bit counter that wraps after about
// 49.7 days. Elapsed times are computed as the unsigned difference of two readings,
// which stays correct across one wrap.
uint32_t TickCount();

inline uint32_t TicksSince(uint32_t start) { return TickCount() - start; }

} // namespace platform
