#pragma once
// Timing of the module exchange, shared by the link benchmarks: GetStatus exchanges through
// the tester's own link, and their p50/p99/mean.

#include "app/ModuleCommands.h"
#include "comm/TComPort.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

struct Stats {
    double p50, p99, mean;
};

inline Stats stats(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us)
        sum += v;
    return {us[us.size() / 2], us[size_t(double(us.size()) * 0.99)], sum / double(us.size())};
}

// Microseconds per GetStatus exchange through TModuleCommands; stops at the first exchange
// that does not bring the full reply.
inline std::vector<double> timedGetStatus(TComPort& port, int rounds)
{
    using Clock = std::chrono::steady_clock;
    TModuleCommands link(port, {});
    std::vector<double> us;
    us.reserve(size_t(rounds));
    for (int i = 0; i < rounds; ++i) {
        uint8_t* b = link.Buf();
        b[0] = 0x5A;
        b[1] = 0x04;
        b[2] = b[3] = 0;
        const auto t0 = Clock::now();
        const int n = link.Transaction(4, 3, false).Received;
        const auto t1 = Clock::now();
        if (n != 3) {
            std::fprintf(stderr, "exchange %d returned %d\n", i, n);
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    return us;
}

} // namespace bench
