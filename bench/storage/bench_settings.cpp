// Start-up of the tester with and without a settings file: from the start of the process to
// the first paint of the main window, and the final save of the settings file at exit.
// The settings file is the one the tester itself writes at the end of a run.
//
//   bench_settings [runs]
// Without a display the windows are drawn offscreen.
// It starts itself as a child for every measurement, so each one is a fresh process.

#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "platform/serial/DeviceMap.h"
#include "storage/TQvDataStorageXml.h"
#include "xml/qvXML.h"
#include "FormSections.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Child: start the window on the given settings file, report the first paint, then close it,
// save and report the time of the save.
int child(const char* settings, const char* aliases)
{
    int argc = 1;
    char name[] = "sdtester";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    platform::serial::SetAliasDirectory(QString::fromLocal8Bit(aliases));
    GWspolnyXML->Resetuj(QString::fromLocal8Bit(settings));
    TMainForm form;
    form.cp->setAutoReconnect(false);

    struct PaintWatch : QObject {
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && !painted) {
                painted = true;
                std::printf("painted\n");
                std::fflush(stdout);
                QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
            }
            return false;
        }
        bool painted = false;
    } watch;
    form.installEventFilter(&watch);
    form.show();
    QApplication::exec();

    form.close();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = GWspolnyXML->ZapiszNaKoniec();
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("save %lld %d\n", (long long)std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count(),
                ok ? 1 : 0);
    form.cp->Close(false);
    return 0;
}

struct Run {
    double startMs = 0;
    double saveUs = 0;
};

Run once(const QString& self, const QString& settings, const QString& aliases, bool keepFile)
{
    if (!keepFile)
        QFile::remove(settings);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(self, {QStringLiteral("--child"), settings, aliases});
    Run r;
    QByteArray out;
    while (!out.contains("painted\n") && p.waitForReadyRead(10000))
        out += p.readAll();
    r.startMs = t.nsecsElapsed() / 1e6;
    p.waitForFinished(10000);
    out += p.readAll();
    const int at = out.indexOf("save ");
    if (at >= 0)
        r.saveUs = std::atof(out.constData() + at + 5);
    return r;
}

// The tester's own file grown by sections of other forms, as a program with many windows
// would leave it.
void makeLarger(const QString& from, const QString& to, int forms)
{
    TqvXML doc;
    doc.LoadFromFile(from);
    AppendFormSections(doc, forms);
    doc.SaveToFile(to);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return child(argv[2], argv[3]);

    // The children need a screen; without a display they draw offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("sdtester.xml"));
    const QString aliases = dir.filePath(QStringLiteral("ports"));
    const QString self = QCoreApplication::applicationFilePath();

    const QString larger = dir.filePath(QStringLiteral("larger.xml"));
    once(self, settings, aliases, false); // warm the caches; leaves the tester's own file
    makeLarger(settings, larger, 40);
    std::vector<double> none, withFile, withLarger, saveFirst, saveAgain, saveLarger;
    for (int i = 0; i < runs; ++i) {
        const Run a = once(self, settings, aliases, false);
        none.push_back(a.startMs);
        saveFirst.push_back(a.saveUs);
        const Run b = once(self, settings, aliases, true);
        withFile.push_back(b.startMs);
        saveAgain.push_back(b.saveUs);
        const Run c = once(self, larger, aliases, true);
        withLarger.push_back(c.startMs);
        saveLarger.push_back(c.saveUs);
    }
    const long long small = QFile(settings).size(), large = QFile(larger).size();
    std::printf("start to first paint, no settings file:        median %.1f ms (%d runs)\n", median(none), runs);
    std::printf("start to first paint, its own file (%lld B):  median %.1f ms\n", small, median(withFile));
    std::printf("start to first paint, larger file (%lld B):  median %.1f ms\n", large, median(withLarger));
    std::printf("final save, creating the file:                 median %.0f us\n", median(saveFirst));
    std::printf("final save, replacing its own file:            median %.0f us\n", median(saveAgain));
    std::printf("final save, replacing the larger file:         median %.0f us\n", median(saveLarger));
    return 0;
}
