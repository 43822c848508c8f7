// Station mode: the time from a module plugged in to the first frame of its sequence reaching
// the module, in the window with its shipped port settings (reconnection on, open and close
// synchronised), over many plugs. The module notes the moment the request arrives, on its own
// thread; the plug is timed just before the simulator opens its new line.
//
// Usage: bench_station [plugs]   (default 60). Without a display it runs on the offscreen platform.

#include "ReplugModule.h"

#include "app/MainForm.h"
#include "app/Station.h"
#include "comm/TComPort.h"
#include "storage/TQvDataStorageXml.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCom = 61;

// The station's runs go from the event loop, so the whole loop is served while waiting.
bool waitFor(const std::function<bool()>& done, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int plugs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    QLocale::setDefault(QLocale::c());

    QTemporaryDir dir;
    GWspolnyXML->Resetuj(dir.filePath(QStringLiteral("sdtester.xml")));
    bench::ReplugModule module(kCom);
    if (!module.start())
        return 1;
    const QString path = dir.filePath(QStringLiteral("station.seq"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("GetProgVer\nGetStatus\n");
    }

    std::atomic<int64_t> firstFrameNs{0};
    module.sim().setResponder([&](const sdsim::Bytes&) -> std::optional<sdsim::Bytes> {
        int64_t none = 0;
        firstFrameNs.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
        return std::nullopt;
    });

    auto form = std::make_unique<TMainForm>();
    form->cp->setPortData(QStringLiteral("COM;%1").arg(kCom));
    form->show();
    if (!waitFor([&] { return form->cp->Connected(); }, 10000)) {
        std::fprintf(stderr, "the port did not open\n");
        return 1;
    }
    TStation& station = form->Station();
    if (!station.Start(path))
        return 1;
    if (!waitFor([&] { return station.Runs() == 1 && !station.Running(); }, 10000))
        return 1;

    std::vector<double> ms;
    for (int i = 0; i < plugs; ++i) {
        module.unplug();
        if (!waitFor([&] { return !form->cp->Connected(); }, 10000)) {
            std::fprintf(stderr, "plug %d: the unplug was not seen\n", i);
            return 1;
        }
        firstFrameNs = 0;
        const int64_t runs = station.Runs();
        const auto t0 = Clock::now();
        if (!module.plug())
            return 1;
        if (!waitFor([&] { return station.Runs() > runs && !station.Running(); }, 10000)) {
            std::fprintf(stderr, "plug %d: no run\n", i);
            return 1;
        }
        const int64_t at = firstFrameNs.load();
        if (at == 0) {
            std::fprintf(stderr, "plug %d: no frame\n", i);
            return 1;
        }
        ms.push_back(double(at - t0.time_since_epoch().count()) / 1e6);
    }
    std::printf("plug -> first frame of the sequence, %d plugs: median %.1f ms, p90 %.1f ms, max %.1f ms\n",
                plugs, bench::percentile(ms, 0.5), bench::percentile(ms, 0.9), bench::percentile(ms, 1.0));
    form.reset();
    GWspolnyXML->Resetuj(QString());
    return 0;
}
