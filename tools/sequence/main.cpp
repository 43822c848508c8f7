// Runs a test sequence on one or more modules from a terminal or a CI job: one worker
// process per port (the same program, started with --worker), all at the same time, each
// writing its own log; this process shows their progress, then writes the summary and the
// JUnit report.
#include "Tool.h"

#include "app/results/Recording.h"
#include "app/sequence/Sequence.h"
#include "cli/CommandLine.h"
#include "cli/SystemError.h"
#include "cli/Version.h"
#include "comm/D2xx.h"
#include "comm/TComPort.h"
#include "platform/StartUp.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

const char* const kFraming[] = {"baud", "data-bits", "parity", "stop-bits", "flow"};

void describeOptions(cli::TCommandLine& cl)
{
    const auto option = [&](const char* name, const char* value, const char* text) {
        cl.AddOption(QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(text), QString::fromUtf8(value)));
    };
    option("baud", "N", "szybkość linii w bodach; bez opcji linii port ma swoje\nustawienia domyślne (115200 8N1)");
    option("data-bits", "N", "bity danych, od 5 do 8");
    option("parity", "P", "parzystość: none, odd, even, mark albo space");
    option("stop-bits", "S", "bity stopu: 1, 1.5 albo 2");
    option("flow", "F", "sterowanie przepływem: none, rtscts albo xonxoff");
    cl.AddOption(QCommandLineOption(QStringLiteral("no-reconnect"),
                                    QStringLiteral("nie otwiera ponownie portu, którego moduł odłączono")));
    option("log", "PLIK",
           "wymiana z modułem, tak jak pokazuje ją dziennik testera, każdy\n"
           "wiersz ze swoim czasem; przy kilku portach osobny plik dla\n"
           "każdego, z nazwą portu przed rozszerzeniem (run.COM5.log)");
    option("junit", "PLIK", "raport JUnit XML: zestaw testów na moduł, przypadek testowy\nna wiersz sekwencji");
    option("results", "URL",
           "gdzie zapisać przebieg każdego portu: plik SQLite (domyślnie\n"
           "$XDG_DATA_HOME/sdtester/results.sqlite) albo\npostgresql://użytkownik@host:port/baza");
    cl.AddOption(QCommandLineOption(QStringLiteral("no-results"), QStringLiteral("nie zapisuje wyników")));
    option("unit", "NAZWA", "nazwa badanego egzemplarza modułu, zapisana z wynikiem");
    cl.AddArgument(QStringLiteral("SEKWENCJA"), QStringLiteral("plik sekwencji testowej; „-” czyta ją ze standardowego wejścia"));
    cl.AddArgument(QStringLiteral("PORT"), QStringLiteral("port tak, jak zapisują go ustawienia testera (COM;5,\n"
                                                          "USB;<numer seryjny>;<opis>), nazwa portu COM (COM5, com5)\n"
                                                          "albo sam jego numer (5)"));
    cl.AddParagraph(QStringLiteral("Kod wyjścia:\n"
                                   "  0  wszystkie kroki zaliczone\n"
                                   "  1  krok nieudany albo przebieg przerwany (Ctrl+C, Ctrl+Break, SIGTERM,\n"
                                   "     SIGHUP, zamknięcie konsoli: po trwającej wymianie)\n"
                                   "  2  przebiegu nie dało się rozpocząć"));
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

// Whether a report can be written at `path` as it will be at the end (a file beside its place,
// then renamed over it; a pipe or a device directly), so a bad path stops the run before any
// frame is sent.
bool canWrite(const QString& path, QString& error)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        error = cli::PolishSystemError(QStringLiteral("file to open is a directory"));
        return false;
    }
    if (info.exists() && !info.isFile()) {
        if (!info.isWritable()) {
            error = cli::PolishSystemError(QStringLiteral("Permission denied"));
            return false;
        }
        return true;
    }
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly)) {
        error = cli::PolishSystemError(probe.errorString());
        return false;
    }
    probe.cancelWriting();
    return true;
}

struct TWorker {
    tool::TModuleOutcome Outcome;
    std::unique_ptr<QProcess> Process;
    QByteArray Pending;
    bool Done = false;
    int ExitCode = 0;
};

QString stateOf(const TWorker& w)
{
    const tool::TModuleOutcome& m = w.Outcome;
    return !w.Done     ? (m.Started ? QStringLiteral("w toku") : QStringLiteral("otwieranie"))
           : !m.Started ? QStringLiteral("nie uruchomiono")
           : m.Stopped  ? QStringLiteral("przerwano")
                        : QStringLiteral("zakończono");
}

QString progressLine(const TWorker& w, int64_t total)
{
    const tool::TModuleOutcome& m = w.Outcome;
    return QStringLiteral("%1 krok %2/%3  nieudane %4  %5")
        .arg(m.Port, -12)
        .arg(m.Step)
        .arg(total)
        .arg(m.Failures)
        .arg(stateOf(w));
}

// A module's line once it has finished, for output that cannot be redrawn (a CI log).
QString finishedLine(const TWorker& w)
{
    const tool::TModuleOutcome& m = w.Outcome;
    if (!m.Started)
        return QStringLiteral("%1: nie uruchomiono: %2").arg(m.Port, m.StartError);
    return QStringLiteral("%1: %2, kroki %3, nieudane %4").arg(m.Port, stateOf(w)).arg(m.Steps).arg(m.Failures);
}

} // namespace

int main(int argc, char** argv)
{
    // FTDI's library, when installed, is there before any port and released after the last.
    platform::PrepareProcess();
    const comm::d2xx::LibraryScope ftdiLibrary;
    QCoreApplication app(argc, argv);
    cli::NameProgram(QStringLiteral("sdt_sequence"));
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("--worker")) {
        tool::InstallStopSignals();
        return tool::RunWorker(arguments.mid(2));
    }

    cli::TCommandLine cl(cli::TLanguage::Polish, QStringLiteral("[opcje] SEKWENCJA PORT [PORT...]"),
                         QStringLiteral("Uruchamia sekwencję testową z pliku SEKWENCJA na każdym porcie PORT jednocześnie."));
    describeOptions(cl);
    if (const std::optional<int> status = cl.Parse(arguments))
        return *status;
    QStringList positional = cl.Positional();
    if (positional.isEmpty())
        return cl.UsageError(QStringLiteral("brak pliku sekwencji i portu"));
    if (positional.size() < 2)
        return cl.UsageError(QStringLiteral("brak portu"));
    QStringList framing;
    for (const char* name : kFraming) {
        const QString n = QString::fromLatin1(name);
        if (cl.IsSet(n))
            framing << QStringLiteral("--") + n << cl.Value(n);
    }
    if (cl.IsSet(QStringLiteral("no-reconnect")))
        framing << QStringLiteral("--no-reconnect");
    results::TRecordingOptions recording;
    recording.Enabled = !cl.IsSet(QStringLiteral("no-results"));
    recording.Url = cl.Value(QStringLiteral("results"));
    recording.Unit = cl.Value(QStringLiteral("unit"));
    if (cl.IsSet(QStringLiteral("results")) && recording.Url.isEmpty())
        return cl.UsageError(QStringLiteral("opcja „--results” wymaga adresu magazynu wyników"));
    const QString junit = cl.Value(QStringLiteral("junit"));
    const QString logPath = cl.Value(QStringLiteral("log"));
    for (const char* name : {"junit", "log"})
        if (cl.IsSet(QString::fromLatin1(name)) && cl.Value(QString::fromLatin1(name)).isEmpty())
            return cl.UsageError(QStringLiteral("opcja „--%1” wymaga nazwy pliku").arg(QString::fromLatin1(name)));

    const QString seqPath = positional.takeFirst();
    const bool fromStdin = seqPath == QLatin1String("-");
    const QString seqName = fromStdin ? QStringLiteral("<stdin>") : seqPath;
    QFile file;
    const bool opened = fromStdin ? file.open(stdin, QIODevice::ReadOnly)
                                  : (file.setFileName(seqPath), file.open(QIODevice::ReadOnly));
    if (!opened) {
        cli::PrintError(QStringLiteral("%1: %2").arg(seqName, cli::PolishSystemError(file.errorString())));
        return 2;
    }
    // One byte past the largest file the reader takes is enough to refuse a larger one.
    QByteArray text = file.read(sequence::kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        cli::PrintError(QStringLiteral("%1: %2").arg(seqName, cli::PolishSystemError(file.errorString())));
        return 2;
    }
    tool::TRunInfo run;
    {
        // The workers read the program themselves; this process keeps only its lines.
        sequence::TProgram program;
        sequence::TParseError parseError;
        if (!sequence::Parse(text, program, parseError)) {
            // The place as compilers give it, so editors and CI logs lead to it.
            cli::PrintError(parseError.Line > 0
                                ? QStringLiteral("%1:%2:%3: %4").arg(seqName).arg(parseError.Line).arg(parseError.Column).arg(parseError.What)
                                : QStringLiteral("%1: %2").arg(seqName, parseError.What));
            return 2;
        }
        run = tool::DescribeSequence(fromStdin ? QString() : seqPath, text, program);
    }
    if (run.Lines.Cases() == 0) {
        cli::PrintError(QStringLiteral("%1: sekwencja nie ma żadnego kroku do sprawdzenia").arg(seqName));
        return 2;
    }
    run.Unit = recording.Unit;
    const int64_t total = run.Steps;
    {
        TComPort probe;
        QString error;
        if (!tool::ApplyFraming(framing, probe, error)) {
            cli::PrintError(error);
            return 2;
        }
    }
    // A store that cannot take the records stops the run before any frame is sent.
    if (QString recordingError; !recording.CheckStore(recordingError)) {
        cli::PrintError(recordingError);
        return 2;
    }
    QList<std::shared_ptr<TWorker>> workers;
    QStringList seen;
    for (const QString& p : positional) {
        const QString data = tool::PortDataOf(p);
        if (data.isEmpty()) {
            cli::PrintError(QStringLiteral("nieprawidłowy port „%1” (COM;5, COM5, 5 albo USB;<numer seryjny>;<opis>)").arg(p));
            return 2;
        }
        const QString key = tool::PortKeyOf(data);
        if (seen.contains(key)) {
            cli::PrintError(QStringLiteral("port %1 podano dwa razy").arg(TComPort::ComStringOf(data)));
            return 2;
        }
        seen << key;
        auto w = std::make_shared<TWorker>();
        w->Outcome.PortData = data;
        workers << w;
    }
    QStringList datas;
    for (const auto& w : workers)
        datas << w->Outcome.PortData;
    const QStringList portNames = tool::PortNames(datas);
    for (qsizetype i = 0; i < workers.size(); ++i)
        workers[i]->Outcome.Port = portNames[i];
    // Both reports are checked before any module is reached: a bad path is a run that could
    // not start, not one found out at the end.
    QStringList outputs;
    if (!junit.isEmpty())
        outputs << junit;
    for (const auto& w : workers)
        if (!logPath.isEmpty())
            outputs << logPathFor(logPath, w->Outcome.Port, workers.size() > 1);
    for (const QString& path : outputs) {
        QString error;
        if (!canWrite(path, error)) {
            cli::PrintError(QStringLiteral("nie można zapisać %1: %2").arg(path, error));
            return 2;
        }
    }

    tool::InstallStopSignals();
    const tool::TTerminal terminal = tool::StderrTerminal();
    bool drawn = false;
    QElapsedTimer sincePlain;
    sincePlain.start();
    const auto draw = [&] {
        if (terminal.CanRedraw) {
            if (drawn)
                std::fprintf(stderr, "\x1b[%dA", int(workers.size()));
            // A line as wide as the terminal would wrap, and moving up would then miss it.
            const int width = tool::StderrColumns();
            for (const auto& w : workers) {
                QString line = progressLine(*w, total);
                if (width > 1 && line.size() > width - 1)
                    line.truncate(width - 1);
                std::fprintf(stderr, "\r\x1b[K%s\n", line.toLocal8Bit().constData());
            }
            std::fflush(stderr);
            drawn = true;
        } else if (terminal.IsTerminal && sincePlain.elapsed() >= 10000) {
            // A terminal that cannot move the cursor still shows now and then how far it is.
            sincePlain.restart();
            for (const auto& w : workers)
                if (!w->Done)
                    cli::Print(stderr, progressLine(*w, total) + QLatin1Char('\n'));
        }
    };

    int running = 0;
    const qsizetype lineCount = run.Lines.Size();
    run.Start = QDateTime::currentDateTime();
    QElapsedTimer clock;
    clock.start();
    for (const auto& w : workers) {
        QStringList wargs{QStringLiteral("--worker")};
        const QString path = logPathFor(logPath, w->Outcome.Port, workers.size() > 1);
        if (!path.isEmpty())
            wargs << QStringLiteral("--log") << path;
        wargs << recording.Args(fromStdin ? QString() : seqPath) << framing << w->Outcome.PortData;
        w->Process = std::make_unique<QProcess>();
        w->Process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        TWorker* raw = w.get();
        QObject::connect(w->Process.get(), &QProcess::readyReadStandardOutput, [raw, lineCount] {
            raw->Pending += raw->Process->readAllStandardOutput();
            qsizetype nl, from = 0;
            while ((nl = raw->Pending.indexOf('\n', from)) >= 0) {
                tool::TakeRecord(raw->Outcome, tool::Fields(raw->Pending.mid(from, nl - from)), lineCount);
                from = nl + 1;
            }
            raw->Pending.remove(0, from);
        });
        QObject::connect(w->Process.get(), &QProcess::finished, [raw, &running, &app, &terminal, lineCount](int code, QProcess::ExitStatus how) {
            raw->Pending += raw->Process->readAllStandardOutput();
            for (const QByteArray& line : raw->Pending.split('\n'))
                if (!line.isEmpty())
                    tool::TakeRecord(raw->Outcome, tool::Fields(line), lineCount);
            raw->Pending.clear();
            raw->Done = true;
            raw->ExitCode = how == QProcess::NormalExit ? code : 1;
            if (how != QProcess::NormalExit && raw->Outcome.StartError.isEmpty())
                raw->Outcome.StartError = QStringLiteral("proces roboczy zakończył się nieoczekiwanie");
            if (!terminal.CanRedraw)
                cli::Print(stderr, finishedLine(*raw) + QLatin1Char('\n'));
            if (--running == 0)
                app.quit();
        });
        w->Process->start(app.applicationFilePath(), wargs);
        if (!w->Process->waitForStarted()) {
            cli::PrintError(QStringLiteral("nie można uruchomić procesu dla %1: %2")
                                .arg(w->Outcome.Port, cli::PolishSystemError(w->Process->errorString())));
            w->Done = true;
            w->ExitCode = 2;
            w->Outcome.StartError = cli::PolishSystemError(w->Process->errorString());
            continue;
        }
        ++running;
        // Every worker's buffer shares the one text.
        w->Process->write(tool::WorkerInputHead(text));
        w->Process->write(text);
    }
    text = QByteArray();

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
    run.ElapsedMs = uint64_t(clock.elapsed());
    if (terminal.CanRedraw)
        draw();

    QList<tool::TModuleOutcome> outcomes;
    int status = 0;
    for (const auto& w : workers) {
        tool::TModuleOutcome& m = w->Outcome;
        if (m.Started && !m.Ended && m.StartError.isEmpty())
            m.StartError = QStringLiteral("proces roboczy nie zgłosił końca przebiegu");
        if (!m.Started) {
            status = 2;
            cli::PrintError(QStringLiteral("%1: %2").arg(m.Port, m.StartError));
        } else if (status == 0 && (!m.Ended || m.Failures || m.Stopped || w->ExitCode != 0)) {
            status = 1;
        }
        if (m.Ended && !m.FirstFailure.isEmpty())
            cli::Print(stdout, QStringLiteral("%1: %2\n").arg(m.Port, m.FirstFailure));
        outcomes << m;
    }
    cli::Print(stdout, tool::SummaryTable(outcomes));
    if (!junit.isEmpty()) {
        QString error;
        if (!tool::WriteJUnit(junit, run, outcomes, error)) {
            cli::PrintError(QStringLiteral("%1: %2").arg(junit, cli::PolishSystemError(error)));
            status = std::max(status, 1);
        }
    }
    return status;
}
