// How soon a replugged module is open again with the window's own port settings
// (reconnection every 2000 ms, OnOpen and OnClose on the GUI thread), and what the
// reconnect thread costs while something unrelated appears beside the port.

#include "platform/GuiThread.h"
#include "platform/MessageBox.h"
#include "platform/serial/DeviceMap.h"
#include "comm/TComPort.h"
#include "tools/sdsim/SdSimulator.h"

#include <QTemporaryDir>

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

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

bool waitFor(const std::function<bool()>& done, int ms) { return platform::WaitServingGuiCalls(done, ms); }

} // namespace

int main(int argc, char** argv)
{
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) {});
    QTemporaryDir aliases;
    platform::serial::SetAliasDirectory(aliases.path());
    sdsim::Simulator sim;
    if (!sim.start() || !platform::serial::CreateAlias(kCom, QString::fromStdString(sim.devicePath()))) {
        std::fprintf(stderr, "no simulator: %s\n", sim.error().c_str());
        return 1;
    }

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
        sim.unplug();
        if (!waitFor([&] { return closes.load() > c; }, 10000)) {
            std::fprintf(stderr, "cycle %d: no OnClose\n", i);
            return 1;
        }
        const auto plugged = Clock::now();
        if (!sim.plug() || !platform::serial::CreateAlias(kCom, QString::fromStdString(sim.devicePath())))
            return 1;
        if (!waitFor([&] { return opens.load() > o; }, 10000)) {
            std::fprintf(stderr, "cycle %d: no OnOpen\n", i);
            return 1;
        }
        toOpen.push_back(std::chrono::duration<double, std::milli>(openedAt - plugged).count());
    }
    std::printf("replug -> OnOpen, AutoReconnectInt %d ms, OnOpen/OnClose on the GUI thread, %d cycles\n",
                kReconnectMs, cycles);
    std::printf("  min %.1f ms, p50 %.1f ms, p90 %.1f ms, max %.1f ms\n", percentile(toOpen, 0),
                percentile(toOpen, 0.5), percentile(toOpen, 0.9), percentile(toOpen, 1));

    // The module stays unplugged while 50 aliases of other ports come and go beside it: what
    // the reconnect thread tries meanwhile.
    const int c = closes.load();
    sim.unplug();
    if (!waitFor([&] { return closes.load() > c; }, 10000))
        return 1;
    const int failedBefore = failedOpens.load();
    const auto start = Clock::now();
    for (int i = 0; i < 50; ++i) {
        platform::serial::CreateAlias(kOther, aliases.path());
        waitFor([] { return false; }, 20);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("50 unrelated aliases in %.1f s while unplugged: %d failed opens\n", seconds,
                failedOpens.load() - failedBefore);

    port.setAutoReconnect(false);
    port.Close(false);
    sim.stop();
    return 0;
}
