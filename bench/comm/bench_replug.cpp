// How soon a replugged module is open again with the window's own port settings
// (reconnection every 2000 ms, OnOpen and OnClose on the GUI thread), and what the
// reconnect thread costs while something unrelated appears beside the port.

#include "ReplugModule.h"
#include "comm/TComPort.h"
#include "platform/serial/DeviceMap.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCom = 45;
constexpr int kOther = 46;
constexpr int kReconnectMs = 2000;

using bench::percentile;
using bench::waitFor;
using bench::waitForMore;

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number gives 0 from atoi and the floor raises it to 1, so "abc" or "-5"
    // runs one cycle; the default of 10 applies only without an argument.
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    bench::ReplugModule module(kCom);
    if (!module.start())
        return 1;

    TComPort port;
    port.setPortData(QStringLiteral("COM;%1").arg(kCom));
    port.setAutoReconnect(true);
    port.setAutoReconnectInt(kReconnectMs);
    port.setEventSynchronize({TComPort::esOnPortOpen, TComPort::esOnPortClose});
    port.setAutoRecEventOn(true);
    std::atomic<int> opens{0}, closes{0}, failedOpens{0};
    Clock::time_point openedAt;
    port.OnOpen = [&](TComPort*) {
        openedAt = Clock::now();
        ++opens;
    };
    port.OnClose = [&](TComPort*) { ++closes; };
    // Errors other than cpNiedostErr pass uncounted, and the bool stays as the caller set it.
    port.ComPortError = [&](TComPort*, TComPort::TCPError e, const QString&, bool&) {
        if (e == TComPort::cpNiedostErr)
            ++failedOpens;
    };
    port.Open();
    if (!port.Connected()) {
        std::fprintf(stderr, "cannot open: %s\n", qPrintable(port.LastErrTekst()));
        return 1;
    }

    std::vector<double> toOpen;
    for (int i = 0; i < cycles; ++i) {
        const int c = closes.load(), o = opens.load();
        module.unplug();
        if (!waitForMore(closes, c, "OnClose", i))
            return 1;
        // Taken before plug(), so the figure covers the module opening its new line as well as the
        // delivery of OnOpen on the GUI thread.
        const auto plugged = Clock::now();
        if (!module.plug() || !waitForMore(opens, o, "OnOpen", i))
            return 1;
        toOpen.push_back(std::chrono::duration<double, std::milli>(openedAt - plugged).count());
    }
    std::printf("replug -> OnOpen, AutoReconnectInt %d ms, OnOpen/OnClose on the GUI thread, %d cycles\n",
                kReconnectMs, cycles);
    std::printf("  min %.1f ms, p50 %.1f ms, p90 %.1f ms, max %.1f ms\n", percentile(toOpen, 0),
                percentile(toOpen, 0.5), percentile(toOpen, 0.9), percentile(toOpen, 1));

    // The module stays unplugged while 50 aliases of other ports come and go beside it: what
    // the reconnect thread tries meanwhile.
    const int c = closes.load();
    module.unplug();
    if (!waitFor([&] { return closes.load() > c; }, 10000))
        return 1;
    // Read once the close has been seen. Failed opens during the cycles are in the counter too, so
    // only the rise is printed: 12 before and 15 after give 3.
    const int failedBefore = failedOpens.load();
    const auto start = Clock::now();
    for (int i = 0; i < 50; ++i) {
        platform::serial::CreateAlias(kOther, module.aliasPath());
        // Never true, so each pass pauses for 20 ms. The 50 passes take about a second, half of
        // the 2000 ms interval, which leaves room for hardly more than one timed attempt; a larger
        // number of failed opens would point to the alias changes.
        waitFor([] { return false; }, 20);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("50 unrelated aliases in %.1f s while unplugged: %d failed opens\n", seconds,
                failedOpens.load() - failedBefore);

    // Switched off first, so that the reconnect thread does not try to open the port again while
    // it closes and the simulator stops.
    port.setAutoReconnect(false);
    port.Close(false);
    module.sim().stop();
    return 0;
}
