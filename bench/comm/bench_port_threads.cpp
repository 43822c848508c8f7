// The port's threads against the simulated module: how fast an unplugged module is noticed
// and a replugged one reopened, that nothing is left behind, and what an idle open port and
// a waiting exchange cost in processor time.

#include "ProcessCounts.h"
#include "ReplugModule.h"
#include "app/ModuleCommands.h"
#include "comm/TComPort.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCom = 44;
constexpr int kCycles = 100;
constexpr int kReconnectMs = 100;

// User plus system time of the whole process, all its threads included, so only the difference of
// two readings tells what one phase cost. For example, 2 s and 500000 us give 2.5.
double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

using bench::percentile;
using bench::waitFor;
using bench::waitForMore;

} // namespace

int main()
{
    bench::ReplugModule module(kCom);
    if (!module.start())
        return 1;

    TComPort port;
    port.setPortData(QStringLiteral("COM;%1").arg(kCom));
    port.setAutoReconnectInt(kReconnectMs);
    std::atomic<int> opens{0}, closes{0};
    // Plain time points beside atomic counters: each handler stores its time before raising its
    // counter, and the loop reads the time only after the counter has risen. With the two lines of
    // a handler swapped, the loop could read the time of an earlier cycle.
    Clock::time_point openedAt, closedAt;
    port.OnOpen = [&](TComPort*) {
        openedAt = Clock::now();
        ++opens;
    };
    port.OnClose = [&](TComPort*) {
        closedAt = Clock::now();
        ++closes;
    };
    port.Open();
    if (!port.Connected()) {
        std::fprintf(stderr, "cannot open: %s\n", qPrintable(port.LastErrTekst()));
        return 1;
    }
    // The condition is never true, so this is a full 200 ms pause that lets the opened port settle
    // before descriptors and threads are counted.
    waitFor([] { return false; }, 200);
    const int fdsBefore = openDescriptors();
    const int threadsBefore = threadCount();

    std::vector<double> toClose, toOpen;
    for (int i = 0; i < kCycles; ++i) {
        // Read before the unplug, so that a close or open that follows at once still counts as
        // new: with c = 4, the fifth close ends the wait.
        const int c = closes.load(), o = opens.load();
        const auto unplugged = Clock::now();
        module.unplug();
        if (!waitForMore(closes, c, "OnClose", i))
            return 1;
        toClose.push_back(std::chrono::duration<double, std::milli>(closedAt - unplugged).count());
        const auto plugged = Clock::now();
        if (!module.plug() || !waitForMore(opens, o, "OnOpen", i))
            return 1;
        toOpen.push_back(std::chrono::duration<double, std::milli>(openedAt - plugged).count());
    }
    // The second counts are taken like the first, with the port open and after the same pause, so
    // a rise points to something the cycles left behind.
    waitFor([] { return false; }, 200);
    std::printf("unplug/replug, %d cycles, AutoReconnectInt %d ms\n", kCycles, kReconnectMs);
    std::printf("  unplug -> OnClose: p50 %.2f ms, p99 %.2f ms\n", percentile(toClose, 0.5), percentile(toClose, 0.99));
    std::printf("  replug -> OnOpen:  p50 %.2f ms, p99 %.2f ms\n", percentile(toOpen, 0.5), percentile(toOpen, 0.99));
    std::printf("  descriptors before %d, after %d; threads before %d, after %d\n", fdsBefore, openDescriptors(),
                threadsBefore, threadCount());

    // An open port with nothing happening; nothing needs the GUI thread meanwhile.
    double cpu = cpuSeconds();
    auto wall = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::printf("idle open port: %.1f s, CPU %.3f s\n",
                std::chrono::duration<double>(Clock::now() - wall).count(), cpuSeconds() - cpu);

    // An exchange whose reply never comes.
    TModuleCommands link(port, [](const QString&) {});
    link.SetTimeLimits(10000, 10000);
    module.sim().setFault({sdsim::Fault::NoReply});
    // Both clocks are read afresh, which keeps the idle phase out of this figure.
    cpu = cpuSeconds();
    wall = Clock::now();
    link.GetStatus();
    std::printf("exchange without reply: %.1f s, CPU %.3f s\n",
                std::chrono::duration<double>(Clock::now() - wall).count(), cpuSeconds() - cpu);
    // Reconnection goes off before the port closes and the simulator stops, so that neither is
    // answered with an attempt to reopen.
    port.setAutoReconnect(false);
    port.Close(false);
    module.sim().stop();
    return 0;
}
