// Appending log lines to the main window's log, scrolled to the end after every line
// as a command does: time per line and the process's peak memory.
// Run with QT_QPA_PLATFORM=offscreen where there is no display.

#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "storage/TQvDataStorageXml.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {
long peakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100000;
    TMainForm form;
    form.cp->setAutoReconnect(false);
    form.QvDataStorageXml1->AfterCzytajWsz = nullptr; // no port for this measurement
    form.show();
    QApplication::processEvents();
    const long before = peakKiB();

    const QString line = QStringLiteral("Rx: 0xDA 0x00 0x07 0x03 0x0D 0x08 0x07 0x0E 0x1E 0x05");
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; ++i) {
        form.AddLog(line);
        if (i % 1000 == 999)
            QApplication::processEvents(); // the window repaints between commands
    }
    QApplication::processEvents();
    const auto t1 = std::chrono::steady_clock::now();
    const double total = std::chrono::duration<double>(t1 - t0).count();
    std::printf("AddLog: %d lines in %.2f s, %.1f us per line; log holds %d blocks\n", lines, total,
                total * 1e6 / lines, form.mLog->blockCount());
    std::printf("peak memory: %.1f MiB before, %.1f MiB after\n", double(before) / 1024, double(peakKiB()) / 1024);
    return 0;
}
