// The tester's window as the program starts it, with a long log already in it: for trying the
// log out with a million lines, by hand or from a driver that sends it mouse and keys (scroll,
// select, copy, save). It is a tool beside the tester; the tester itself has no such option.
//
// Usage: sdt_logfill [lines [ready-file]]
//   lines       how many lines to add (1000000 unless given), in runs of 1000 a pass of the
//               event loop, so the window stays usable while they come;
//   ready-file  written with the line count once they are all in.
// Every 2000 commands a failed step's line and a sequence's verdict stand in for a status line.
// It prints, every two seconds, the longest time the window did not answer events; a driver
// reads that to see whether what it did stalled the window.
//
// Settings are read and written beside the executable, as the tester's are; copy the tool to a
// folder of its own before running it.

#include "app/Application.h"
#include "app/MainForm.h"
#include "cli/CommandLine.h"
#include "cli/Version.h"
#include "controls/WrapButton.h"
#include "comm/D2xx.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // --help, --version and mistakes are answered before any display is looked for.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    cli::NameProgram(QStringLiteral("sdt_logfill"));
    cli::TCommandLine cl(cli::TLanguage::English, QStringLiteral("[lines [ready-file]]"),
                         QStringLiteral("The tester's window with a long log already in it."));
    cl.AddArgument(QStringLiteral("lines"), QStringLiteral("how many lines to add (1000000 unless given)"));
    cl.AddArgument(QStringLiteral("ready-file"), QStringLiteral("written with the line count once they are all in"));
    if (const std::optional<int> status = cl.Parse(arguments))
        return *status;
    const QStringList positional = cl.Positional();
    bool countOk = true;
    const long lines = positional.isEmpty() ? 1000000L : positional[0].toLong(&countOk);
    if (positional.size() > 2)
        return cl.UsageError(QStringLiteral("unexpected argument '%1'").arg(positional[2]));
    if (!countOk || lines < 0)
        return cl.UsageError(QStringLiteral("'%1' is not a line count").arg(positional[0]));
    const QString readyFile = positional.value(1);

    if (!sdtester::DisplayAvailable()) {
        std::fprintf(stderr, "sdt_logfill: no display found (DISPLAY is not set)\n");
        return 1;
    }
    const comm::d2xx::LibraryScope ftdiLibrary;
    QApplication app(argc, argv);
    sdtester::SetUpApplication(app);

    TMainForm form;
    platform::SetDefaultOwner(&form);
    sdtester::CloseOnTermination(&form);
    form.show();

    // The lines of one command, numbered so that a selection or a save can be checked.
    static const char* const kCommand[] = {
        "--GetStatus()",
        "Tx: 0x5A 0x02 0x00 0x00",
        "Rx: 0xDA 0x00 0x07 0x03 0x0D 0x08 0x07 0x0E 0x1E 0x05",
        "Odp: OK",
        "Status: karta włożona, plik zamknięty (linia %1)",
    };
    long added = 0;
    QElapsedTimer fillTime;
    fillTime.start();
    QTimer fill;
    QObject::connect(&fill, &QTimer::timeout, [&] {
        for (int i = 0; i < 1000 && added < lines; ++i, ++added) {
            // Now and then a command's last line is a failed step or a verdict, as a sequence
            // run leaves them, to see them stand out and to filter for them.
            const long command = added / 5;
            if (added % 5 == 4 && command % 2000 == 1999)
                form.AddLog(QStringLiteral("Błąd: krok 5 (linia 12, GetStatus  expect card == 1, file_open == 0): "
                                           "file_open: oczekiwano file_open == 0, otrzymano 1 (linia %1)")
                                .arg(added),
                            TLogKind::Failure);
            else if (added % 5 == 4 && command % 2000 == 0 && command > 0)
                form.AddLog(QStringLiteral("Sekwencja NIEZALICZONA (kroki: 2000, nieudane: 1); pierwszy błąd: krok 5 "
                                           "(linia 12, GetStatus): file_open: oczekiwano file_open == 0, otrzymano 1 (linia %1)")
                                .arg(added),
                            TLogKind::Failed);
            else if (added % 5 == 4 && command % 2000 == 1000)
                form.AddLog(QStringLiteral("Sekwencja zaliczona (kroki: 2000, nieudane: 0) (linia %1)").arg(added),
                            TLogKind::Passed);
            else {
                const QString text = QString::fromUtf8(kCommand[added % 5]);
                form.AddLog(added % 5 == 4 ? text.arg(added) : text);
            }
        }
        if (added < lines)
            return;
        fill.stop();
        std::fprintf(stderr, "sdt_logfill: %ld lines in %.2f s\n", added, fillTime.elapsed() / 1000.0);
        // Where a driver finds things on the screen.
        const auto where = [](const char* name, QWidget* w) {
            const QPoint at = w->mapToGlobal(QPoint(0, 0));
            std::fprintf(stderr, "sdt_logfill: %s %d %d %d %d\n", name, at.x(), at.y(), w->width(), w->height());
        };
        where("window", &form);
        where("log", form.mLog->viewport());
        where("logbar", form.mLog->verticalScrollBar());
        where("status", form.BitBtn[14]);
        if (!readyFile.isEmpty()) {
            QFile ready(readyFile);
            if (ready.open(QIODevice::WriteOnly))
                ready.write(QByteArray::number(static_cast<qlonglong>(added)) + '\n');
        }
    });
    fill.start(0);

    // How long the window went without answering, as the longest gap between ticks of a
    // 10 ms timer, over each two seconds.
    QElapsedTimer sinceTick, sinceReport;
    sinceTick.start();
    sinceReport.start();
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.restart());
        if (sinceReport.elapsed() >= 2000) {
            std::fprintf(stderr, "sdt_logfill: longest wait for the window %lld ms\n", static_cast<long long>(longest));
            longest = 0;
            sinceReport.restart();
        }
    });
    tick.start(10);

    const int result = QApplication::exec();
    return sdtester::FinishRun(&form, result);
}
