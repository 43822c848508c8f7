// Round-trip time of GetStatus exchanges through the tester's link: over the simulated
// module on a pseudo-terminal (a COM port) and over a fake FTDI converter (the fake D2XX
// library with the module's engine behind it), in the same run.
#include "FakeD2xx.h"
#include "app/ModuleCommands.h"
#include "comm/D2xx.h"
#include "comm/TComPort.h"
#include "platform/serial/DeviceMap.h"
#include "tools/sdsim/SdSimulator.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <dlfcn.h>
#include "LinkTiming.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using bench::Stats;
using bench::stats;

std::vector<double> run(const QString& portData, int rounds)
{
    TComPort port;
    port.setAutoReconnect(false);
    port.setPortData(portData);
    port.Open();
    if (!port.Connected()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(portData), qPrintable(port.LastErrTekst()));
        return {};
    }
    bench::timedGetStatus(port, 50); // warm-up
    auto us = bench::timedGetStatus(port, rounds);
    port.Close(false);
    return us;
}

// Microseconds from a byte's arrival at the converter to the end of the exchange's wait for
// it (WaitForInput), the byte arriving a little after the wait began.
std::vector<double> pickUp(fake_d2xx::Control& control, const QString& portData, int rounds)
{
    using Clock = std::chrono::steady_clock;
    TComPort port;
    port.setAutoReconnect(false);
    port.setPortData(portData);
    port.Open();
    if (!port.Connected())
        return {};
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i) {
        Clock::time_point sent;
        std::thread converter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            sent = Clock::now();
            control.inject(fake_d2xx::kSerialSingle, {0x42});
        });
        const bool got = port.WaitForInput(1000);
        const auto done = Clock::now();
        converter.join();
        if (!got)
            break;
        us.push_back(std::chrono::duration<double, std::micro>(done - sent).count());
        port.PurgeIn();
    }
    port.Close(false);
    return us;
}

double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Idle {
    double openCpu = -1;  // process CPU seconds while the port sits open
    double waitCpu = -1;  // process CPU seconds of an exchange wait that gets no reply
};

// An open converter with nothing arriving: the event thread's watch, then the exchange's
// wait for a reply that never comes.
Idle idle(const QString& portData, int openSeconds, int waitSeconds)
{
    Idle r;
    TComPort port;
    port.setAutoReconnect(false);
    port.setPortData(portData);
    port.Open();
    if (!port.Connected())
        return r;
    double c0 = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(openSeconds));
    r.openCpu = cpuSeconds() - c0;
    c0 = cpuSeconds();
    port.WaitForInput(waitSeconds * 1000);
    r.waitCpu = cpuSeconds() - c0;
    port.Close(false);
    return r;
}

void print(const char* what, const std::vector<double>& us)
{
    const Stats s = stats(us);
    const double max = *std::max_element(us.begin(), us.end());
    std::printf("  %-30s p50 %8.1f us  p99 %8.1f us  mean %8.1f us  max %8.1f us\n", what, s.p50, s.p99, s.mean,
                max);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;

    QTemporaryDir aliases;
    platform::serial::SetAliasDirectory(aliases.path());
    sdsim::Simulator sim;
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", sim.error().c_str());
        return 1;
    }
    platform::serial::CreateAlias(42, QString::fromStdString(sim.devicePath()));
    const auto pty = run(QStringLiteral("COM;42"), rounds);
    sim.stop();

    void* fake = ::dlopen(FAKE_D2XX_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!fake || !comm::d2xx::Load(QStringLiteral(FAKE_D2XX_PATH))) {
        std::fprintf(stderr, "fake D2XX library: %s\n", ::dlerror());
        return 1;
    }
    const QString usbPort = QStringLiteral("USB;%1;FT232R USB UART").arg(QLatin1String(fake_d2xx::kSerialSingle));
    const auto usb = run(usbPort, rounds);
    // The reply comes from the converter's side while the exchange waits for it, and the
    // event thread waits on the same converter: once with a library that wakes every waiter
    // of the notification, once with one that wakes a single waiter; then both again with a
    // library that never writes the event's iVar.
    using ControlFn = fake_d2xx::Control* (*)();
    fake_d2xx::Control* control = reinterpret_cast<ControlFn>(::dlsym(fake, "fake_d2xx_control"))();
    control->setAsyncReplies(true);
    const auto usbAsync = run(usbPort, rounds);
    control->setWakeOne(true);
    const auto usbAsyncOne = run(usbPort, rounds);
    // A library that only signals the condition variable and never writes iVar.
    control->setWakeOne(false);
    control->setWritesIVar(false);
    const auto usbNoIVar = run(usbPort, rounds);
    control->setWakeOne(true);
    const auto usbNoIVarOne = run(usbPort, rounds);
    control->reset();
    const int waits = std::max(10, rounds / 5);
    const auto waitIVar = pickUp(*control, usbPort, waits);
    control->setWritesIVar(false);
    const auto waitNoIVar = pickUp(*control, usbPort, waits);
    control->reset();
    const int idleSeconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;
    const Idle quiet = idleSeconds > 0 ? idle(usbPort, idleSeconds, 2) : Idle{};
    comm::d2xx::Release();
    ::dlclose(fake);

    if (waitIVar.size() != size_t(waits) || waitNoIVar.size() != size_t(waits)) {
        std::fprintf(stderr, "incomplete run: waits %zu, %zu of %d\n", waitIVar.size(), waitNoIVar.size(), waits);
        return 1;
    }
    for (const auto* r : {&pty, &usb, &usbAsync, &usbAsyncOne, &usbNoIVar, &usbNoIVarOne}) {
        if (r->size() != size_t(rounds)) {
            std::fprintf(stderr, "incomplete run: pty %zu, usb %zu, %zu, %zu, %zu, %zu of %d\n", pty.size(),
                         usb.size(), usbAsync.size(), usbAsyncOne.size(), usbNoIVar.size(), usbNoIVarOne.size(),
                         rounds);
            return 1;
        }
    }
    std::printf("GetStatus exchanges through the link, %d each\n", rounds);
    print("pseudo-terminal (COM):", pty);
    print("fake FTDI converter (USB):", usb);
    print("USB, reply from converter:", usbAsync);
    print("USB, ... one waiter woken:", usbAsyncOne);
    print("USB, library leaves iVar:", usbNoIVar);
    print("USB, ... one waiter woken:", usbNoIVarOne);
    std::printf("A byte's arrival to the end of WaitForInput, %d each\n", waits);
    print("library writes iVar:", waitIVar);
    print("library leaves iVar:", waitNoIVar);
    if (idleSeconds > 0) {
        std::printf("Idle open USB port, %d s: %.3f s CPU (%.2f %%)\n", idleSeconds, quiet.openCpu,
                    100.0 * quiet.openCpu / idleSeconds);
        std::printf("USB exchange wait without a reply, 2 s: %.3f s CPU (%.2f %%)\n", quiet.waitCpu,
                    100.0 * quiet.waitCpu / 2);
    }
    return 0;
}
