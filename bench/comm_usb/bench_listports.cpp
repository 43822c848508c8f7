// ListPorts for every kind on a machine with 32 ttyS entries (4 real UARTs, 28 phantoms),
// 8 USB serial devices, 6 aliases and 8 FTDI converters (the fake D2XX library). It runs
// on the GUI thread each time the settings dialog's port box gets the focus.
#include "FakeD2xx.h"
#include "comm/ComPortInfo.h"
#include "comm/D2xx.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>

namespace {

void writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
}

struct Machine {
    QTemporaryDir root;
    platform::serial::SystemRoots roots;

    Machine()
    {
        roots = {root.path() + "/sys/class/tty", root.path() + "/dev", root.path() + "/aliases"};
        QDir().mkpath(roots.devDir);
        QDir().mkpath(roots.aliasDir);
        const auto addTty = [&](const QString& name, const char* type) {
            const QString dir = roots.sysClassTty + "/" + name;
            QDir().mkpath(dir);
            writeFile(dir + "/device", "x");
            if (type)
                writeFile(dir + "/type", type);
            writeFile(roots.devDir + "/" + name, "");
        };
        for (int k = 0; k < 32; ++k)
            addTty(QStringLiteral("ttyS%1").arg(k), k < 4 ? "4" : "0");
        for (int k = 0; k < 8; ++k)
            addTty(QStringLiteral("ttyUSB%1").arg(k), nullptr);
        for (int k = 0; k < 64; ++k) // virtual consoles: no device
            QDir().mkpath(roots.sysClassTty + QStringLiteral("/tty%1").arg(k));
        for (int k = 0; k < 6; ++k)
            QFile::link(roots.devDir + QStringLiteral("/ttyUSB%1").arg(k), roots.aliasDir + QStringLiteral("/com%1").arg(10 + k));
    }
};

// range(0): the kinds listed, as the mask of TDostTypyPortu.
void BM_ListPorts(benchmark::State& state)
{
    Machine machine;
    void* handle = ::dlopen(FAKE_D2XX_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        state.SkipWithError("fake D2XX library not found");
        return;
    }
    auto* control = reinterpret_cast<fake_d2xx::Control* (*)()>(::dlsym(handle, "fake_d2xx_control"))();
    std::vector<fake_d2xx::DeviceInfo> devices(8);
    for (int k = 0; k < 8; ++k) {
        devices[size_t(k)].description = k < 2 ? std::string("Dual RS232 ") + char('A' + k) : "FT232R USB UART";
        devices[size_t(k)].serial = k < 2 ? std::string("FT12345") + char('A' + k) : "A1B2C3D" + std::to_string(k);
    }
    control->setDevices(devices);
    comm::d2xx::Load(QStringLiteral(FAKE_D2XX_PATH));

    const auto kinds = TComPort::TDostTypyPortu::fromMask(uint32_t(state.range(0)));
    TComPortsInfo list;
    for (auto _ : state) {
        ListPorts(list, kinds, false, machine.roots);
        benchmark::DoNotOptimize(list.data());
    }
    // all kinds: 1 NULL + 4 UARTs + 8 USB ttys + 6 aliases + 8 converters
    state.counters["entries"] = double(list.size());
    comm::d2xx::Release();
    control->reset();
    ::dlclose(handle);
}
BENCHMARK(BM_ListPorts)
    ->ArgName("kinds")
    ->Arg(0b111) // NULL, COM, USB
    ->Arg(0b001) // COM
    ->Arg(0b010) // USB
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
