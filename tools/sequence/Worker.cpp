// One port's run: open it, run the sequence, write its log, report to the coordinator.
#include "Tool.h"

#include "app/results/Recording.h"
#include "app/sequence/SequenceRunner.h"
#include "comm/TComPort.h"
#include "platform/MessageBox.h"

#include <QDateTime>
#include <QSaveFile>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace tool {

namespace {

// Lock-free, so a signal handler may set it.
std::atomic<bool> gStop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void tell(const QStringList& fields)
{
    const QByteArray line = Record(fields);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Standard input, read in pieces: the sequence's frame first, then the coordinator's lines.
class TInput {
public:
    // One line without its end; false at the input's end (a last unended line is dropped).
    bool Line(QByteArray& line)
    {
        qsizetype nl;
        while ((nl = FBuffer.indexOf('\n')) < 0)
            if (!More())
                return false;
        line = FBuffer.left(nl);
        FBuffer.remove(0, nl + 1);
        return true;
    }
    // Exactly `n` bytes; false when the input ends first.
    bool Bytes(qint64 n, QByteArray& out)
    {
        while (FBuffer.size() < n)
            if (!More())
                return false;
        out = FBuffer.left(n);
        FBuffer.remove(0, n);
        return true;
    }

private:
    bool More()
    {
        char chunk[4096];
        const qint64 n = ReadStdin(chunk, sizeof chunk);
        if (n <= 0)
            return false;
        FBuffer.append(chunk, n);
        return true;
    }
    QByteArray FBuffer;
};

// The sequence's frame: its length in bytes on a line, then the text.
bool readSequence(TInput& in, QByteArray& text)
{
    QByteArray header;
    bool ok = false;
    const qint64 size = in.Line(header) ? header.trimmed().toLongLong(&ok) : -1;
    return ok && size >= 0 && in.Bytes(size, text);
}

} // namespace

void AskStop() { gStop.store(true); }

bool StopAsked() { return gStop.load(); }

QByteArray WorkerInput(const QByteArray& sequence) { return QByteArray::number(sequence.size()) + '\n' + sequence; }

QByteArray Record(const QStringList& fields)
{
    QStringList escaped;
    for (QString f : fields) {
        f.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        f.replace(QLatin1Char('\t'), QLatin1String("\\t"));
        f.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        f.replace(QLatin1Char('\r'), QLatin1String("\\r"));
        escaped << f;
    }
    return escaped.join(QLatin1Char('\t')).toUtf8() + '\n';
}

QStringList Fields(const QByteArray& line)
{
    QStringList out;
    for (const QString& raw : QString::fromUtf8(line).split(QLatin1Char('\t'))) {
        QString f;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] != QLatin1Char('\\') || i + 1 >= raw.size()) {
                f += raw[i];
                continue;
            }
            const QChar k = raw[++i];
            f += k == QLatin1Char('t') ? QChar('\t') : k == QLatin1Char('n') ? QChar('\n') : k == QLatin1Char('r') ? QChar('\r') : k;
        }
        out << f;
    }
    return out;
}

int RunWorker(const QStringList& argsIn)
{
    QStringList args = argsIn;
    QString logPath;
    const qsizetype logAt = args.indexOf(QStringLiteral("--log"));
    if (logAt >= 0 && logAt + 1 < args.size()) {
        logPath = args[logAt + 1];
        args.remove(logAt, 2);
    }
    results::TRecordingOptions recording;
    QString recordingError;
    recording.Take(args, recordingError);
    const QString portData = args.isEmpty() ? QString() : args.takeLast();

    UseBinaryStdout();
    // No box may ever wait for a click here: whatever the port would show goes to stderr.
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
        std::fprintf(stderr, "%s\n", (r.caption + QStringLiteral(": ") + r.text).toLocal8Bit().constData());
    });

    auto input = std::make_shared<TInput>();
    QByteArray text;
    if (!readSequence(*input, text)) {
        tell({QStringLiteral("X"), QStringLiteral("nie otrzymano sekwencji od procesu nadrzędnego")});
        return 2;
    }
    // Blocked in its read until a line comes, so it is left to end with the process.
    std::thread([input] {
        QByteArray line;
        while (input->Line(line))
            if (line.trimmed() == kStopWord)
                break;
        AskStop();
    }).detach();
    sequence::TProgram program;
    sequence::TParseError parseError;
    if (!sequence::Parse(text, program, parseError)) {
        tell({QStringLiteral("X"), parseError.Text()});
        return 2;
    }

    TComPort port;
    port.setPortData(portData);
    QString error;
    if (!ApplyFraming(args, port, error)) {
        tell({QStringLiteral("X"), error});
        return 2;
    }
    port.Open();
    if (!port.Connected()) {
        const QString problem = recording.RecordError(text, port, TModuleLink::PortStateText(port));
        if (!problem.isEmpty())
            std::fprintf(stderr, "sdt_sequence: %s\n", qPrintable(problem));
        tell({QStringLiteral("X"), TModuleLink::PortStateText(port)});
        return 2;
    }

    // The log is complete or absent: it is written beside its place and renamed at the end.
    QSaveFile log(logPath);
    if (!logPath.isEmpty() && !log.open(QIODevice::WriteOnly)) {
        tell({QStringLiteral("X"), QStringLiteral("nie można zapisać dziennika %1: %2").arg(logPath, log.errorString())});
        return 2;
    }
    const auto addLog = [&](const QString& line) {
        if (logPath.isEmpty())
            return;
        log.write((QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz  ")) + line).toUtf8() + '\n');
    };
    tell({QStringLiteral("O"), port.ComString()});

    TModuleCommands cmd(port, addLog);
    sequence::TSequenceRunner runner(program, cmd);
    runner.StopRequested = [] { return StopAsked(); };
    runner.OnStep = [&](const sequence::TStepReport& r) {
        if (!r.Passed)
            addLog(QStringLiteral("Błąd: krok %1 (linia %2, %3): %4").arg(r.Number).arg(r.Step->Line).arg(r.Step->Text, r.Reason));
        tell({QStringLiteral("P"), QString::number(r.Number), QString::number(r.Passed ? 0 : 1)});
    };
    const std::unique_ptr<results::TRunRecorder> recorder = recording.Start(text, port);
    if (recorder)
        recorder->Attach(runner);
    const sequence::TRunReport report = runner.Run();
    if (recorder) {
        recorder->Finish(report);
        if (!recorder->Problem().isEmpty())
            std::fprintf(stderr, "sdt_sequence: %s\n", qPrintable(recorder->Problem()));
    }
    addLog(report.Verdict());
    port.Close(false);

    for (const sequence::TLineReport& l : report.Lines)
        tell({QStringLiteral("R"), QString::number(l.Step->Line), l.Step->Text, QString::number(l.Runs),
              QString::number(l.Failures), QString::number(l.SlowestMs), QString::number(l.TotalMs), l.FirstFailure});
    bool logSaved = true;
    if (!logPath.isEmpty() && !log.commit()) {
        logSaved = false;
        std::fprintf(stderr, "sdt_sequence: %s: %s\n", qPrintable(logPath), qPrintable(log.errorString()));
    }
    tell({QStringLiteral("E"), QString::number(report.Steps), QString::number(report.Failures),
          QString::number(report.Stopped ? 1 : 0), QString::number(report.SlowestStep), QString::number(report.SlowestMs),
          report.SlowestText, QString::number(report.ElapsedMs), report.FirstFailure, report.Verdict()});
    return report.Passed() && logSaved ? 0 : 1;
}

} // namespace tool
