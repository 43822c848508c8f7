// Runs a test sequence on one or more modules from a terminal or a CI job: one worker
// process per port (the same program, started with --worker), all at the same time, each
// writing its own log; this process shows their progress, then writes the summary and the
// JUnit report.
#include "Tool.h"

#include "app/results/Recording.h"
#include "app/sequence/Sequence.h"
#include "comm/TComPort.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

void usage(FILE* to)
{
    std::fputs("usage: sdt_sequence [options] SEQUENCE PORT [PORT...]\n"
               "Runs the test sequence in file SEQUENCE on every PORT at the same time.\n"
               "  PORT               as the tester's settings keep it (COM;5, USB;<serial>;<description>)\n"
               "                     or a COM number (5)\n"
               "  --baud N           line settings; without them the port's defaults (115200 8N1)\n"
               "  --data-bits 5..8\n"
               "  --parity none|odd|even|mark|space\n"
               "  --stop-bits 1|1.5|2\n"
               "  --flow none|rtscts|xonxoff\n"
               "  --no-reconnect     do not reopen a port whose module was unplugged\n"
               "  --log FILE         the exchanges, as the tester's log shows them, each line with its\n"
               "                     time; with several ports one file each, the port's name before\n"
               "                     the extension (run.COM5.log)\n"
               "  --junit FILE       a JUnit XML report, one test case per line of the sequence\n"
               "  --results URL      where each port's run is recorded: a SQLite file (default\n"
               "                     $XDG_DATA_HOME/sdtester/results.sqlite) or postgresql://user@host:port/db\n"
               "  --no-results       record nothing\n"
               "  --unit NAME        the name of the unit under test, kept with the record\n"
               "Exit status: 0 every step passed, 1 a step failed or the run was stopped (Ctrl+C,\n"
               "Ctrl+Break, SIGTERM, closing the console: after the exchange under way), 2 the run\n"
               "could not start.\n",
               to);
}

QString logPathFor(const QString& path, const QString& port, bool several)
{
    if (!several || path.isEmpty())
        return path;
    QString name = port;
    for (QChar& c : name)
        if (!c.isLetterOrNumber())
            c = QLatin1Char('_');
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.') + name + suffix;
}

void fail(const QString& text) { std::fprintf(stderr, "sdt_sequence: %s\n", text.toLocal8Bit().constData()); }

struct TWorker {
    tool::TModuleOutcome Outcome;
    std::unique_ptr<QProcess> Process;
    QByteArray Pending;
    bool Done = false;
    int ExitCode = 0;
};

void handleRecord(TWorker& w, const QStringList& f)
{
    tool::TModuleOutcome& m = w.Outcome;
    const QString kind = f.value(0);
    if (kind == QLatin1String("O")) {
        m.Started = true;
        m.Port = f.value(1, m.Port);
    } else if (kind == QLatin1String("X")) {
        m.StartError = f.value(1);
    } else if (kind == QLatin1String("P")) {
        m.Step = f.value(1).toInt();
        m.Failures += f.value(2).toInt();
    } else if (kind == QLatin1String("R")) {
        tool::TLineOutcome l;
        l.Line = f.value(1).toInt();
        l.Text = f.value(2);
        l.Runs = f.value(3).toInt();
        l.Failures = f.value(4).toInt();
        l.SlowestMs = f.value(5).toUInt();
        l.TotalMs = f.value(6).toULongLong();
        l.FirstFailure = f.value(7);
        m.Lines << l;
    } else if (kind == QLatin1String("E")) {
        m.Ended = true;
        m.Steps = f.value(1).toInt();
        m.Failures = f.value(2).toInt();
        m.Stopped = f.value(3) == QLatin1String("1");
        m.SlowestStep = f.value(4).toInt();
        m.SlowestMs = f.value(5).toUInt();
        m.SlowestText = f.value(6);
        m.ElapsedMs = f.value(7).toULongLong();
        m.FirstFailure = f.value(8);
        m.Verdict = f.value(9);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--worker")) {
        tool::InstallStopSignals();
        return tool::RunWorker(args.mid(1));
    }

    results::TRecordingOptions recording;
    QString recordingError;
    if (!recording.Take(args, recordingError)) {
        fail(recordingError);
        return 2;
    }
    QString junit, logPath;
    QStringList framing, positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            usage(stdout);
            return 0;
        }
        if (a == QLatin1String("--no-reconnect")) {
            framing << a;
        } else if (a == QLatin1String("--junit") || a == QLatin1String("--log")) {
            if (i + 1 >= args.size()) {
                usage(stderr);
                return 2;
            }
            (a == QLatin1String("--junit") ? junit : logPath) = args[++i];
        } else if (a.startsWith(QLatin1String("--"))) {
            if (i + 1 >= args.size()) {
                usage(stderr);
                return 2;
            }
            framing << a << args[++i];
        } else {
            positional << a;
        }
    }
    if (positional.size() < 2) {
        usage(stderr);
        return 2;
    }

    const QString seqPath = positional.takeFirst();
    QFile file(seqPath);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("%1: %2").arg(seqPath, file.errorString()));
        return 2;
    }
    const QByteArray text = file.readAll();
    sequence::TProgram program;
    sequence::TParseError parseError;
    if (!sequence::Parse(text, program, parseError)) {
        fail(QStringLiteral("%1: %2").arg(seqPath, parseError.Text()));
        return 2;
    }
    {
        TComPort probe;
        QString error;
        if (!tool::ApplyFraming(framing, probe, error)) {
            fail(error);
            return 2;
        }
    }
    // A store that cannot take the records stops the run before any frame is sent.
    if (!recording.CheckStore(recordingError)) {
        fail(recordingError);
        return 2;
    }
    QList<std::shared_ptr<TWorker>> workers;
    QStringList seen;
    for (const QString& p : positional) {
        const QString data = tool::PortDataOf(p);
        if (data.isEmpty()) {
            fail(QStringLiteral("nieprawidłowy port „%1” (COM;5, USB;<numer seryjny>;... albo numer COM)").arg(p));
            return 2;
        }
        if (seen.contains(data)) {
            fail(QStringLiteral("port %1 podano dwa razy").arg(p));
            return 2;
        }
        seen << data;
        auto w = std::make_shared<TWorker>();
        w->Outcome.PortData = data;
        w->Outcome.Port = TComPort::ComStringOf(data);
        workers << w;
    }

    tool::InstallStopSignals();
    const int64_t total = sequence::StepCount(program.Steps);
    const bool tty = tool::StderrIsTerminal();
    bool drawn = false;
    const auto draw = [&] {
        if (!tty)
            return;
        if (drawn)
            std::fprintf(stderr, "\x1b[%dA", int(workers.size()));
        for (const auto& w : workers) {
            const tool::TModuleOutcome& m = w->Outcome;
            const char* state = !w->Done ? (m.Started ? "running" : "opening")
                                : !m.Started ? "not started"
                                : m.Stopped ? "stopped"
                                            : "done";
            std::fprintf(stderr, "\r\x1b[K%-12s step %d/%lld  failed %d  %s\n", m.Port.toLocal8Bit().constData(), m.Step,
                         static_cast<long long>(total), m.Failures, state);
        }
        std::fflush(stderr);
        drawn = true;
    };

    int running = 0;
    for (const auto& w : workers) {
        QStringList wargs{QStringLiteral("--worker")};
        const QString path = logPathFor(logPath, w->Outcome.Port, workers.size() > 1);
        if (!path.isEmpty())
            wargs << QStringLiteral("--log") << path;
        wargs << recording.Args(seqPath) << framing << w->Outcome.PortData;
        w->Process = std::make_unique<QProcess>();
        w->Process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        TWorker* raw = w.get();
        QObject::connect(w->Process.get(), &QProcess::readyReadStandardOutput, [raw, &draw] {
            raw->Pending += raw->Process->readAllStandardOutput();
            qsizetype nl;
            while ((nl = raw->Pending.indexOf('\n')) >= 0) {
                handleRecord(*raw, tool::Fields(raw->Pending.left(nl)));
                raw->Pending.remove(0, nl + 1);
            }
        });
        QObject::connect(w->Process.get(), &QProcess::finished, [raw, &running, &app](int code, QProcess::ExitStatus how) {
            raw->Pending += raw->Process->readAllStandardOutput();
            for (const QByteArray& line : raw->Pending.split('\n'))
                if (!line.isEmpty())
                    handleRecord(*raw, tool::Fields(line));
            raw->Pending.clear();
            raw->Done = true;
            raw->ExitCode = how == QProcess::NormalExit ? code : 1;
            if (how != QProcess::NormalExit && raw->Outcome.StartError.isEmpty())
                raw->Outcome.StartError = QStringLiteral("proces roboczy zakończył się nieoczekiwanie");
            if (--running == 0)
                app.quit();
        });
        w->Process->start(app.applicationFilePath(), wargs);
        if (!w->Process->waitForStarted()) {
            fail(QStringLiteral("nie można uruchomić procesu dla %1: %2").arg(w->Outcome.Port, w->Process->errorString()));
            w->Done = true;
            w->ExitCode = 2;
            w->Outcome.StartError = w->Process->errorString();
            continue;
        }
        ++running;
        w->Process->write(tool::WorkerInput(text));
    }

    QTimer tick;
    bool forwarded = false;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // A stop reaches every worker, which ends after its exchange under way. It goes by
        // the worker's input, the same on every system (a Windows console program has no
        // signal to send it alone).
        if (tool::StopAsked() && !forwarded) {
            forwarded = true;
            for (const auto& w : workers)
                if (!w->Done)
                    w->Process->write(QByteArray(tool::kStopWord) + '\n');
        }
        draw();
    });
    tick.start(100);
    if (running > 0)
        app.exec();
    tick.stop();
    draw();

    QList<tool::TModuleOutcome> outcomes;
    int status = 0;
    for (const auto& w : workers) {
        tool::TModuleOutcome& m = w->Outcome;
        if (m.Started && !m.Ended && m.StartError.isEmpty())
            m.StartError = QStringLiteral("proces roboczy nie zgłosił końca przebiegu");
        if (!m.Started) {
            status = 2;
            fail(QStringLiteral("%1: %2").arg(m.Port, m.StartError));
        } else if (status == 0 && (!m.Ended || m.Failures || m.Stopped || w->ExitCode != 0)) {
            status = 1;
        }
        if (m.Ended && !m.FirstFailure.isEmpty())
            std::printf("%s: %s\n", m.Port.toLocal8Bit().constData(), m.FirstFailure.toLocal8Bit().constData());
        outcomes << m;
    }
    std::fputs(tool::SummaryTable(outcomes).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    if (!junit.isEmpty()) {
        QString error;
        if (!tool::WriteJUnit(junit, outcomes, error)) {
            fail(QStringLiteral("%1: %2").arg(junit, error));
            status = std::max(status, 1);
        }
    }
    return status;
}
