// One port's run: open it, run the sequence, write its log, report to the coordinator.
#include "Tool.h"

#include "app/results/Recording.h"
#include "app/sequence/SequenceRunner.h"
#include "cli/SystemError.h"
#include "comm/TComPort.h"
#include "platform/MessageBox.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace tool {

namespace {

// Lock-free, so a signal handler may set it.
std::atomic<bool> gStop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Once a record cannot be written the coordinator is gone: the run goes on to its end
// without reports, so that its log is still written.
bool gReportsGone = false;

void tell(const QStringList& fields)
{
    if (gReportsGone)
        return;
    const QByteArray line = Record(fields);
    if (std::fwrite(line.constData(), 1, size_t(line.size()), stdout) != size_t(line.size()) || std::fflush(stdout) != 0)
        gReportsGone = true;
}

// What kind of fault a failed step shows, for the JUnit failure's type.
QString FailureType(const sequence::TStepReport& r, const TComPort& port)
{
    if (r.Step->Kind == sequence::TStepInfo::TKind::WaitModule || r.Result.PortClosed || !port.Connected() ||
        r.Reason.startsWith(QLatin1String("nie wysłano")))
        return QStringLiteral("lost-module");
    const QString value = r.Reason.section(QLatin1Char(':'), 0, 0);
    if (value == QLatin1String("status"))
        return QStringLiteral("status");
    if (value == QLatin1String("ms"))
        return QStringLiteral("time");
    return QStringLiteral("value");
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
    // Exactly `n` bytes; false when the input ends first. Read straight into `out`, which
    // a long sequence would otherwise have twice over while it arrives.
    bool Bytes(qint64 n, QByteArray& out)
    {
        const qint64 buffered = std::min<qint64>(n, FBuffer.size());
        out.resize(n);
        std::memcpy(out.data(), FBuffer.constData(), size_t(buffered));
        FBuffer.remove(0, buffered);
        FBuffer.squeeze();
        for (qint64 at = buffered; at < n;) {
            const qint64 got = ReadStdin(out.data() + at, n - at);
            if (got <= 0)
                return false;
            at += got;
        }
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

QByteArray WorkerInputHead(const QByteArray& sequence) { return QByteArray::number(sequence.size()) + '\n'; }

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
    // Before the input's and the port's threads start (see LoadDrivers).
    if (recording.Enabled)
        results::TResultStore::LoadDrivers();

#ifdef SIGPIPE
    // A coordinator that is gone closes the pipe of the records; the write then fails instead
    // of ending the worker before its log is written.
    std::signal(SIGPIPE, SIG_IGN);
#endif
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
    const bool parsed = sequence::Parse(text, program, parseError);
    if (!parsed) {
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

    // The log is complete or absent (see TReportFile).
    TReportFile log(logPath);
    if (!logPath.isEmpty() && !log.Open(error)) {
        tell({QStringLiteral("X"), QStringLiteral("nie można zapisać dziennika %1: %2").arg(logPath, error)});
        return 2;
    }
    const auto addLog = [&](const QString& line) {
        if (logPath.isEmpty())
            return;
        log.Device().write((QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz  ")) + line).toUtf8() + '\n');
    };
    tell({QStringLiteral("O")});

    TModuleCommands cmd(port, addLog);
    sequence::TSequenceRunner runner(program, cmd);
    runner.StopRequested = [] { return StopAsked(); };
    bool identified = false;
    QHash<const sequence::TStepInfo*, QString> failureTypes; // each failed line's first failure
    runner.OnStep = [&](const sequence::TStepReport& r) {
        if (!r.Passed) {
            addLog(QStringLiteral("Błąd: ") + sequence::FailureLine(r));
            if (!failureTypes.contains(r.Step))
                failureTypes.insert(r.Step, FailureType(r, port));
        }
        if (!identified && r.Step->Kind == sequence::TStepInfo::TKind::Command
            && r.Step->Command->Id == TCommand::GetProgVer) {
            identified = true;
            if (r.Result.Has(QStringLiteral("program_id")))
                tell({QStringLiteral("I"), r.Result.Value(QStringLiteral("program_id")).toString(),
                      r.Result.Value(QStringLiteral("version")).toString(), r.Result.Value(QStringLiteral("stamp")).toString()});
        }
        tell({QStringLiteral("P"), QString::number(r.Number), QString::number(r.Passed ? 0 : 1)});
    };
    // The record keeps the sequence's text (stored once per distinct text); after that the
    // program is all the run needs.
    const std::unique_ptr<results::TRunRecorder> recorder = recording.Start(text, port);
    text = QByteArray();
    if (recorder) {
        recorder->Attach(runner);
        tell({QStringLiteral("U"), recorder->RunId()});
    }
    const sequence::TRunReport report = runner.Run();
    if (recorder) {
        recorder->Finish(report);
        if (!recorder->Problem().isEmpty())
            std::fprintf(stderr, "sdt_sequence: %s\n", qPrintable(recorder->Problem()));
    }
    addLog(report.Verdict());
    port.Close(false);

    for (qsizetype i = 0; i < report.Lines.size(); ++i) {
        const sequence::TLineReport& l = report.Lines[i];
        tell({QStringLiteral("R"), QString::number(i), QString::number(l.Runs), QString::number(l.Failures),
              QString::number(l.TotalMs), l.Failures ? failureTypes.value(l.Step) : QString(), l.FirstFailure});
    }
    bool logSaved = true;
    if (!logPath.isEmpty() && !log.Commit(error)) {
        logSaved = false;
        std::fprintf(stderr, "sdt_sequence: %s: %s\n", qPrintable(logPath), qPrintable(error));
    }
    tell({QStringLiteral("E"), QString::number(report.Steps), QString::number(report.Failures),
          QString::number(report.Stopped ? 1 : 0), QString::number(report.SlowestStep), QString::number(report.SlowestMs),
          report.SlowestText, QString::number(report.ElapsedMs), report.FirstFailure, report.Verdict()});
    return report.Passed() && logSaved ? 0 : 1;
}

} // namespace tool
