// One port's run: open it, run the sequence, write its log, report to the coordinator.
#include "Tool.h"

#include "app/results/Recording.h"
#include "app/sequence/SequenceRunner.h"
#include "cli/SystemError.h"
#include "comm/TComPort.h"
#include "platform/GuiThread.h"
#include "platform/MessageBox.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace tool {

namespace {

// Lock-free, so a signal handler may count on them: the requests of this process's own
// signals, and those its coordinator passed on.
std::atomic<int> gAsked{0};
std::atomic<int> gOrdered{0};
static_assert(std::atomic<int>::is_always_lock_free);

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

void AskStop() { gAsked.fetch_add(1); }

int StopsAsked() { return std::max(gAsked.load(), gOrdered.load()); }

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

namespace {

QString takeOption(QStringList& args, const QString& name)
{
    const qsizetype at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.size())
        return QString();
    const QString value = args[at + 1];
    args.remove(at, 2);
    return value;
}

// The closings and openings of the port, counted by its events, which come on whatever thread
// the port raises them. Read together, so a plug never looks newer than the unplug before it.
class TPlugs {
public:
    struct TCounts {
        uint64_t Opens = 0, Closes = 0;
    };
    void Watch(TComPort& port)
    {
        port.OnOpen = [this](TComPort*) { Count(&TCounts::Opens); };
        port.OnClose = [this](TComPort*) { Count(&TCounts::Closes); };
    }
    TCounts Now() const
    {
        std::lock_guard lock(FMutex);
        return FCounts;
    }

private:
    void Count(uint64_t TCounts::*which)
    {
        {
            std::lock_guard lock(FMutex);
            ++(FCounts.*which);
        }
        platform::WakeGuiWaiters();
    }
    mutable std::mutex FMutex;
    TCounts FCounts;
};

// Why a waiting port is closed, from what its last open met. The port's own text of it is
// not read while it waits: its reconnection rewrites that text on a thread of its own.
QString closedReason(TComPort::TOpenError why)
{
    switch (why) {
    case TComPort::oeNoDevice: return QStringLiteral("nie ma urządzenia");
    case TComPort::oeNoPermission: return QStringLiteral("brak uprawnień do urządzenia");
    case TComPort::oeBusy: return QStringLiteral("urządzenie jest używane przez inny program");
    case TComPort::oeDriverHeld: return QStringLiteral("konwerter jest zajęty przez sterownik jądra ftdi_sio");
    case TComPort::oeNoLibrary: return QStringLiteral("brak biblioteki sterownika FTDI D2XX");
    case TComPort::oeOther: return QStringLiteral("nie udało się otworzyć urządzenia");
    default: return QStringLiteral("port zamknięty");
    }
}

// Serves the port and the application until `done`.
void serveUntil(const std::function<bool()>& done)
{
    while (!done()) {
        platform::WaitServingGuiCalls(done, 100);
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// One run of the sequence on the open port, from its first record to its last: the single run
// and every run of --each-plug go through here, so a run's start, each of its steps and its
// end are all seen in this one place, marked below, which is where a record of the run is
// kept as it goes. `log` is the run's log, or null for none; `lost` tells that the module
// went away, which ends the run (null: it never does). True when the run passed and its log,
// if any, was written whole.
// How runs are recorded: the options, and the sequence's text every record keeps.
struct TRecording {
    results::TRecordingOptions Options;
    QByteArray Text;
};

bool runOnce(const sequence::TProgram& program, TComPort& port, TReportFile* log, bool logOpened, int64_t number,
             const std::function<bool()>& stopNow, const std::function<bool()>& lost, const TRecording& recording)
{
    // The run begins (`number` is 0 outside --each-plug).
    tell(number > 0 ? QStringList{QStringLiteral("O"), QString::number(number)} : QStringList{QStringLiteral("O")});
    const auto addLog = [&](const QString& line) {
        if (!log)
            return;
        log->Device().write((QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz  ")) + line).toUtf8() + '\n');
    };
    TModuleCommands cmd(port, addLog);
    sequence::TSequenceRunner runner(program, cmd);
    bool unplugged = false;
    runner.StopRequested = [&] {
        // Once gone the module is gone for this run, even if it is back before the next step.
        if (!unplugged && lost && lost())
            unplugged = true;
        return unplugged || stopNow();
    };
    bool identified = false;
    QHash<const sequence::TStepInfo*, QString> failureTypes; // each failed line's first failure
    // Each step as it ends, with its result and round trip.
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
    const std::unique_ptr<results::TRunRecorder> recorder = recording.Options.Start(recording.Text, port);
    if (recorder) {
        recorder->Attach(runner);
        tell({QStringLiteral("U"), recorder->RunId()});
    }
    sequence::TRunReport report = runner.Run();
    // Taken out during the last step: that step failed for it, with no step after it to see.
    if (!unplugged && report.Failures > 0 && lost && lost())
        unplugged = true;

    // The run's end. A module taken out has failed, whatever its steps did before; the
    // runner saw only a stop.
    QString verdict;
    if (unplugged) {
        report.Stopped = false;
        verdict = QStringLiteral("Sekwencja NIEZALICZONA (kroki: ") + QString::number(report.Steps) +
                  QStringLiteral(", nieudane: ") + QString::number(report.Failures) + QStringLiteral("): moduł odłączony");
        if (report.FirstFailure.isEmpty())
            report.FirstFailure = QStringLiteral("moduł odłączony");
    } else {
        verdict = report.Verdict();
    }
    if (recorder) {
        if (unplugged)
            recorder->Finish(results::TVerdict::Failed, QStringLiteral("moduł odłączony"));
        else
            recorder->Finish(report);
        if (!recorder->Problem().isEmpty())
            std::fprintf(stderr, "sdt_sequence: %s\n", qPrintable(recorder->Problem()));
    }
    addLog(verdict);
    for (qsizetype i = 0; i < report.Lines.size(); ++i) {
        const sequence::TLineReport& l = report.Lines[i];
        tell({QStringLiteral("R"), QString::number(i), QString::number(l.Runs), QString::number(l.Failures),
              QString::number(l.TotalMs), l.Failures ? failureTypes.value(l.Step) : QString(), l.FirstFailure});
    }
    bool logSaved = logOpened;
    QString error;
    if (log && !log->Commit(error)) {
        logSaved = false;
        std::fprintf(stderr, "sdt_sequence: %s: %s\n", qPrintable(log->Path()), qPrintable(error));
    }
    tell({QStringLiteral("E"), QString::number(report.Steps), QString::number(report.Failures),
          QString::number(report.Stopped ? 1 : 0), QString::number(report.SlowestStep), QString::number(report.SlowestMs),
          report.SlowestText, QString::number(report.ElapsedMs), report.FirstFailure, verdict,
          QString::number(unplugged ? 1 : 0), QString::number(logSaved ? 1 : 0)});
    return report.Passed() && !unplugged && logSaved;
}

// The station: the sequence runs each time the port opens (the module plugged in, reopened by
// the port's reconnection), until a stop; a module taken out ends its run. Runs are numbered
// after the files of `numbered` already there; each run's log is `logPath` numbered.
int watchPort(const sequence::TProgram& program, TComPort& port, const QString& logPath, const QStringList& numbered,
              const TRecording& recording)
{
    TPlugs plugs;
    plugs.Watch(port);
    // Between runs the port reopens what it loses, and waits for what is not there yet.
    port.setAutoReconnect(true);
    port.Open();
    int status = 0;
    uint64_t started = 0; // the openings that began a run
    int64_t last = 0;
    // A run is due when the port has opened since the last one began and is open still.
    const auto due = [&] { return plugs.Now().Opens > started && port.Connected(); };
    while (true) {
        if (!due() && !StopAsked()) {
            // Told while it waits, and again when the module it waits on comes or goes.
            const bool plugged = port.Connected();
            tell({QStringLiteral("W"), QString::number(plugged ? 1 : 0), plugged ? QString() : closedReason(port.LastOpenError())});
            serveUntil([&] { return StopAsked() || port.Connected() != plugged || due(); });
            if (!StopAsked() && !due())
                continue;
        }
        if (StopAsked())
            break;
        const TPlugs::TCounts at = plugs.Now();
        started = at.Opens;
        const int64_t number = std::max(last + 1, NextRunNumber(numbered));
        last = number;
        std::unique_ptr<TReportFile> log;
        bool logOpened = true;
        if (!logPath.isEmpty()) {
            const QString path = NumberedPath(logPath, number);
            log = std::make_unique<TReportFile>(path, TReportFile::TMode::NewFile);
            QString error;
            if (!log->Open(error)) {
                // The module is tested all the same; the run's line says its log is missing.
                std::fprintf(stderr, "sdt_sequence: %s: %s\n", qPrintable(path), qPrintable(error));
                log.reset();
                logOpened = false;
            }
        }
        // Reopened only between runs: a module taken out ends its run anyway, and nothing
        // changes the port under the run that reads its state.
        port.setAutoReconnect(false);
        const bool passed = runOnce(
            program, port, log.get(), logOpened, number, [] { return StopsAsked() >= 2; },
            [&] { return plugs.Now().Closes != at.Closes || !port.Connected(); }, recording);
        if (!passed)
            status = 1;
        port.setAutoReconnect(true);
        if (!port.Connected())
            port.Open(); // not there: the port's reconnection waits for it from here
    }
    port.Close(false);
    return status;
}

} // namespace

int RunWorker(const QStringList& argsIn)
{
    QStringList args = argsIn;
    const QString logPath = takeOption(args, QStringLiteral("--log"));
    // Under --each-plug, the coordinator's report of each run, so runs are numbered after it too.
    const QString junitPath = takeOption(args, QStringLiteral("--junit"));
    const bool eachPlug = args.removeAll(QStringLiteral("--each-plug")) > 0;
    TRecording recording;
    QString recordingError;
    recording.Options.Take(args, recordingError);
    const QString portData = args.isEmpty() ? QString() : args.takeLast();
    // Before the input's and the port's threads start (see LoadDrivers).
    if (recording.Options.Enabled)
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
    // Blocked in its read until a line comes, so it is left to end with the process. Each
    // "stop" is one request; the input's end (the coordinator gone) is the last word.
    std::thread([input] {
        QByteArray line;
        while (input->Line(line))
            if (line.trimmed() == kStopWord)
                gOrdered.fetch_add(1);
        gOrdered.store(std::max(gOrdered.load(), 2));
    }).detach();
    sequence::TProgram program;
    sequence::TParseError parseError;
    const bool parsed = sequence::Parse(text, program, parseError);
    // Besides the program, the text is kept only for the records of the runs.
    if (recording.Options.Enabled)
        recording.Text = text;
    text = QByteArray();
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
    if (eachPlug) {
        QStringList numbered;
        for (const QString& path : {logPath, junitPath})
            if (!path.isEmpty())
                numbered << path;
        return watchPort(program, port, logPath, numbered, recording);
    }

    port.Open();
    if (!port.Connected()) {
        const QString problem = recording.Options.RecordError(recording.Text, port, TModuleLink::PortStateText(port));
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
    const bool passed = runOnce(program, port, logPath.isEmpty() ? nullptr : &log, true, 0, [] { return StopAsked(); }, {},
                                recording);
    port.Close(false);
    return passed ? 0 : 1;
}

} // namespace tool
