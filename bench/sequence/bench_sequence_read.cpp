// Reading sequence files, measured:
//  1. memory: peak and retained resident set of reading a file of N steps (10^6 by default,
//     about 10 bytes a line, so about 10 MB), as a multiple of the file's size; then the same
//     for a file in which no two lines are alike;
//  2. running: what the runner adds over a run of N "pause 0 ms" lines (its line reports);
//  3. time: one line of about L characters (200000 by default) and many tokens, so a cost that
//     grows with the square of a line's length shows.
// Usage: bench_sequence_read [steps (1000000)] [line length (200000)]
// Each part runs in a process of its own, so memory one part gave back does not hide what the
// next one takes.

#include "app/sequence/SequenceRunner.h"
#include "comm/TComPort.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long statusKiB(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field) && line.size() > qsizetype(qstrlen(field)) && line[qstrlen(field)] == ':')
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Lets the peak start again from the present resident set.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

QByteArray manySteps(int steps)
{
    // Ordinary lines of a long soak, with a repeat block and a few expectations among them.
    static const char* const kLines[] = {
        "GetStatus\n", "DiskFree\n", "pause 0 ms\n", "FileSize\n", "EE_Read\n", "SetLed_R \"AA\"\n",
        "GetStatus\n", "EE_GetSize\n", "DiskFree\n", "GetStatus\n",
    };
    QByteArray text;
    text.reserve(qsizetype(steps) * 11);
    text += "GetStatus as first expect card == 1\n";
    for (int i = 1; i < steps; ++i) {
        if (i % 1000 == 1 && i + 3 < steps) {
            text += "repeat 2\n  DiskFree expect free >= @first.card\nend\n";
            i += 1;
            continue;
        }
        text += kLines[i % 10];
    }
    return text;
}

// The worst case for lines shared: no two alike.
QByteArray distinctSteps(int steps)
{
    QByteArray text;
    text.reserve(qsizetype(steps) * 17);
    for (int i = 0; i < steps; ++i)
        text += "pause " + QByteArray::number(i) + " ms\n";
    return text;
}

void memory(const char* what, int steps, const QByteArray& made)
{
    QByteArray text = made;
    const long before = statusKiB("VmRSS");
    resetPeak();
    const auto t0 = std::chrono::steady_clock::now();
    sequence::TProgram program;
    sequence::TParseError error;
    const bool ok = sequence::Parse(text, program, error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long peak = statusKiB("VmHWM");
    const long after = statusKiB("VmRSS");
    const double size = double(text.size());
    std::printf("%s: read %d steps, %.1f MB, in %.2f s (%s): peak %+.1f MB (%.2fx the file), kept %+.1f MB (%.2fx), "
                "%lld steps counted\n",
                what, steps, size / 1e6, seconds, ok ? "read" : qPrintable(error.Text()), (peak - before) * 1024.0 / 1e6,
                (peak - before) * 1024.0 / size, (after - before) * 1024.0 / 1e6, (after - before) * 1024.0 / size,
                static_cast<long long>(sequence::StepCount(program)));
}

void running(int steps)
{
    QByteArray text;
    for (int i = 0; i < steps; ++i)
        text += "pause 0 ms\n";
    sequence::TProgram program;
    sequence::TParseError error;
    if (!sequence::Parse(text, program, error)) {
        std::printf("running: %s\n", qPrintable(error.Text()));
        return;
    }
    text = QByteArray();
    TComPort port; // never opened: pauses send nothing
    TModuleCommands cmd(port, [](const QString&) {});
    const long before = statusKiB("VmRSS");
    resetPeak();
    sequence::TSequenceRunner runner(program, cmd);
    const sequence::TRunReport report = runner.Run();
    const long peak = statusKiB("VmHWM");
    std::printf("running %lld steps of %d lines (%s): peak %+.1f MB, %.1f bytes a line\n",
                static_cast<long long>(report.Steps), steps, report.Passed() ? "passed" : "failed",
                (peak - before) * 1024.0 / 1e6, (peak - before) * 1024.0 / steps);
}

void longLine(int length)
{
    // One command with many expectations: the reader's cost per token shows.
    QByteArray text = "GetStatus expect card == 1";
    while (text.size() < length)
        text += ", card == 1";
    text += "\n";
    const auto t0 = std::chrono::steady_clock::now();
    sequence::TProgram program;
    sequence::TParseError error;
    const bool ok = sequence::Parse(text, program, error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("one line of %d characters: %.3f s (%s)\n", length, seconds, ok ? "read" : qPrintable(error.Text()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int steps = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int length = argc > 2 ? std::atoi(argv[2]) : 200000;
    const QByteArray part = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    if (part == "ordinary")
        memory("ordinary lines", steps, manySteps(steps));
    else if (part == "distinct")
        memory("no two lines alike", steps, distinctSteps(steps));
    else if (part == "running")
        running(steps);
    else if (part == "line")
        longLine(length);
    if (!part.isEmpty())
        return 0;
    for (const char* p : {"ordinary", "distinct", "running", "line"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::number(steps), QString::number(length), QString::fromLatin1(p)});
        child.waitForFinished(-1);
    }
    return 0;
}
