// Round-trip time of GetStatus exchanges against the simulated module over a
// pseudo-terminal: through the tester's link (port component, purge, tight poll) and
// through a minimal raw poll/read loop on the same device, in the same run.

#include "app/ModuleCommands.h"
#include "comm/TComPort.h"
#include "platform/serial/DeviceMap.h"
#include "tools/sdsim/SdSimulator.h"

#include "LinkTiming.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using bench::Stats;
using bench::stats;

// Times each exchange on its own and returns the times in microseconds. A failed write, a poll
// that times out or a short reply ends the loop early, so failure shows only as a vector with
// fewer than rounds entries, or an empty one when the device can't be opened. main relies on that
// when it compares sizes.
std::vector<double> viaRawLoop(const std::string& path, int rounds)
{
    std::vector<double> us;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return us;
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode matters because the exchange is binary: in the default mode the terminal would hold
    // input back until a line end, echo it and translate some byte values.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const uint8_t request[4] = {0x5A, 0x04, 0, 0};
    for (int i = 0; i < rounds; ++i) {
        uint8_t reply[16];
        size_t got = 0;
        const auto t0 = Clock::now();
        if (::write(fd, request, 4) != 4)
            break;
        // The three reply bytes may arrive in pieces, for example one and then two, so they are
        // gathered at reply + got. The 1000 ms limit applies to each piece, not to the whole
        // reply.
        while (got < 3) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                break;
            const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
            if (n > 0)
                got += size_t(n);
        }
        const auto t1 = Clock::now();
        // Leaving the inner loop on a timeout lands here with got below 3, which ends the run
        // instead of recording a false time.
        if (got != 3)
            break;
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    ::close(fd);
    return us;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that isn't a number reads as 0 and is raised to 10.
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    QTemporaryDir aliases;
    platform::serial::SetAliasDirectory(aliases.path());
    sdsim::Simulator sim;
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", sim.error().c_str());
        return 1;
    }
    platform::serial::CreateAlias(42, QString::fromStdString(sim.devicePath()));

    // The raw loop first, while no port component holds the device.
    viaRawLoop(sim.devicePath(), 50); // warm-up
    const auto raw = viaRawLoop(sim.devicePath(), rounds);

    TComPort port;
    port.setAutoReconnect(false);
    port.setPortData(QStringLiteral("COM;42"));
    port.Open();
    if (!port.Connected()) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(port.LastErrTekst()));
        return 1;
    }
    bench::timedGetStatus(port, 50); // warm-up
    const auto link = bench::timedGetStatus(port, rounds);
    port.Close(false);

    // Both runs must be complete, otherwise the percentiles would compare different numbers of
    // exchanges.
    if (raw.size() != size_t(rounds) || link.size() != size_t(rounds)) {
        std::fprintf(stderr, "incomplete run: raw %zu, link %zu of %d\n", raw.size(), link.size(), rounds);
        return 1;
    }
    const Stats r = stats(raw), l = stats(link);
    std::printf("GetStatus round trip over a pseudo-terminal, %d exchanges each\n", rounds);
    std::printf("  %-22s p50 %8.1f us  p99 %8.1f us  mean %8.1f us\n", "Transaction (link):", l.p50, l.p99, l.mean);
    std::printf("  %-22s p50 %8.1f us  p99 %8.1f us  mean %8.1f us\n", "raw poll/read loop:", r.p50, r.p99, r.mean);
    std::printf("  ratio link/raw:        p50 %8.2f     p99 %8.2f\n", l.p50 / r.p50, l.p99 / r.p99);
    return 0;
}
