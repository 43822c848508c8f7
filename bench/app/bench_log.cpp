// Appending log lines to the main window's log, scrolled to the end after every line as a
// command does: time per line and the process's peak memory, at 1 000, 10 000 and 100 000
// lines. The window is given a chance to repaint every `batch` lines (1000 by default; 5 is
// about one command's worth of lines).
// Usage: bench_log [lines [batch]]; without arguments each size runs in a process of its own
// so that every peak is its own. Without a display it runs on the offscreen platform.

#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "storage/TQvDataStorageXml.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
long peakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int runChild(const char* self, int lines, int batch)
{
    const std::string l = std::to_string(lines), b = std::to_string(batch);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(self, self, l.c_str(), b.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        int rc = 0;
        for (int batch : {1000, 5})
            for (int lines : {1000, 10000, 100000})
                rc |= runChild(argv[0], lines, batch);
        return rc;
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int lines = std::max(1, std::atoi(argv[1]));
    const int batch = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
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
        if (i % batch == batch - 1)
            QApplication::processEvents(); // the window repaints between commands
    }
    QApplication::processEvents();
    const auto t1 = std::chrono::steady_clock::now();
    const double total = std::chrono::duration<double>(t1 - t0).count();
    const long after = peakKiB();
    std::printf("AddLog, repaint every %4d lines: %6d lines in %6.3f s, %6.1f us per line; log holds %d lines; "
                "peak memory %.1f MiB before, %.1f MiB after, %.0f bytes per line\n",
                batch, lines, total, total * 1e6 / lines, form.mLog->blockCount(), double(before) / 1024,
                double(after) / 1024, double(after - before) * 1024 / lines);
    return 0;
}
