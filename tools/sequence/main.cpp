// Runs a test sequence on one or more modules from a terminal or a CI job: one worker
// process per port (the same program, started with --worker), all at the same time, each
// writing its own log; this process shows their progress, then writes the summary and the
// JUnit and HTML reports. With --each-plug it is a test station: it keeps running, each worker
// runs the sequence every time its module is plugged in, and every run gets its line and its
// reports.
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

#include <algorithm>
#include <cstdio>
#include <functional>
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
    cl.AddOption(QCommandLineOption(QStringLiteral("each-plug"),
                                    QStringLiteral("stanowisko testowe: działa, aż się je zatrzyma, i uruchamia\n"
                                                   "sekwencję za każdym podłączeniem modułu do portu; wiersz\n"
                                                   "z werdyktem i identyfikacją modułu po każdym przebiegu;\n"
                                                   "moduł odłączony w trakcie kończy przebieg jako niezaliczony")));
    option("log", "PLIK",
           "wymiana z modułem, tak jak pokazuje ją dziennik testera, każdy\n"
           "wiersz ze swoim czasem; przy kilku portach osobny plik dla\n"
           "każdego, z nazwą portu przed rozszerzeniem (run.COM5.log)");
    option("junit", "PLIK", "raport JUnit XML: zestaw testów na moduł, przypadek testowy\nna wiersz sekwencji");
    option("html", "PLIK",
           "raport HTML przebiegów wszystkich portów, odczytany po nich\n"
           "z magazynu wyników (nie z --no-results)");
    option("results", "URL",
           "gdzie zapisać przebieg każdego portu: plik SQLite (domyślnie\n"
           "$XDG_DATA_HOME/sdtester/results.sqlite) albo\npostgresql://użytkownik@host:port/baza");
    cl.AddOption(QCommandLineOption(QStringLiteral("no-results"), QStringLiteral("nie zapisuje wyników")));
    option("unit", "NAZWA", "nazwa badanego egzemplarza modułu, zapisana z wynikiem");
    cl.AddParagraph(QStringLiteral("Z --each-plug każdy przebieg ma własny dziennik i raport: nazwa portu\n"
                                   "i numer przebiegu przed rozszerzeniem (run.COM5.000001.log,\n"
                                   "report.COM5.000001.xml). Numer idzie dalej po plikach, które już są,\n"
                                   "także po ponownym uruchomieniu, więc żaden plik nie zostaje nadpisany."));
    cl.AddArgument(QStringLiteral("SEKWENCJA"), QStringLiteral("plik sekwencji testowej; „-” czyta ją ze standardowego wejścia"));
    cl.AddArgument(QStringLiteral("PORT"), QStringLiteral("port tak, jak zapisują go ustawienia testera (COM;5,\n"
                                                          "USB;<numer seryjny>;<opis>), nazwa portu COM (COM5, com5)\n"
                                                          "albo sam jego numer (5)"));
    cl.AddParagraph(QStringLiteral("Kod wyjścia:\n"
                                   "  0  wszystkie kroki zaliczone\n"
                                   "  1  krok nieudany albo przebieg przerwany (Ctrl+C, Ctrl+Break, SIGTERM,\n"
                                   "     SIGHUP, zamknięcie konsoli: po trwającej wymianie)\n"
                                   "  2  przebiegu nie dało się rozpocząć\n"
                                   "Z --each-plug: 0 po zatrzymaniu, gdy każdy przebieg był zaliczony, 1 gdy\n"
                                   "któryś nie był, 2 gdy stanowiska nie dało się uruchomić. Ctrl+C (SIGTERM,\n"
                                   "SIGHUP) pozwala dokończyć trwające przebiegi; drugie przerywa je po\n"
                                   "trwającej wymianie."));
}

QString logPathFor(const QString& path, const QString& port, bool several)
{
    return !several || path.isEmpty() ? path : tool::PortFilePath(path, port);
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
    tool::TModuleOutcome Outcome; // under --each-plug, of the run under way or the last one
    std::unique_ptr<QProcess> Process;
    QByteArray Pending;
    bool Done = false;
    int ExitCode = 0;
    // Under --each-plug:
    bool Watching = false;  // it waits for modules
    bool Plugged = false;   // the module of its last run is still in
    QString PortState;      // why the port is closed, while it waits for a module
    bool InRun = false;
    QDateTime RunStart;
    QString JUnitPath;      // the port's report, numbered for each run
    tool::TPortRuns Runs;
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

// A port's line under --each-plug: the run under way, or what it waits for.
QString stationLine(const TWorker& w, int64_t total)
{
    const tool::TModuleOutcome& m = w.Outcome;
    if (w.InRun)
        return QStringLiteral("%1 #%2 krok %3/%4  nieudane %5  w toku")
            .arg(m.Port, -12)
            .arg(m.Run, 6, 10, QLatin1Char('0'))
            .arg(m.Step)
            .arg(total)
            .arg(m.Failures);
    const QString state = w.Done      ? QStringLiteral("zakończono")
                          : !w.Watching ? QStringLiteral("otwieranie")
                          : w.Plugged   ? QStringLiteral("czeka na odłączenie modułu")
                                        : QStringLiteral("czeka na moduł: ") + w.PortState;
    return QStringLiteral("%1 przebiegi %2, zaliczone %3, niezaliczone %4  %5")
        .arg(m.Port, -12)
        .arg(w.Runs.Runs)
        .arg(w.Runs.Passed)
        .arg(w.Runs.Failed)
        .arg(state);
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
    const bool station = cl.IsSet(QStringLiteral("each-plug"));
    if (cl.IsSet(QStringLiteral("no-reconnect"))) {
        // A station sees a module come by the port's reconnection.
        if (station)
            return cl.UsageError(QStringLiteral("opcji „--no-reconnect” nie można użyć z „--each-plug”"));
        framing << QStringLiteral("--no-reconnect");
    }
    results::TRecordingOptions recording;
    recording.Enabled = !cl.IsSet(QStringLiteral("no-results"));
    recording.Url = cl.Value(QStringLiteral("results"));
    recording.Unit = cl.Value(QStringLiteral("unit"));
    if (cl.IsSet(QStringLiteral("results")) && recording.Url.isEmpty())
        return cl.UsageError(QStringLiteral("opcja „--results” wymaga adresu magazynu wyników"));
    const QString junit = cl.Value(QStringLiteral("junit"));
    const QString logPath = cl.Value(QStringLiteral("log"));
    const QString html = cl.Value(QStringLiteral("html"));
    for (const char* name : {"junit", "log", "html"})
        if (cl.IsSet(QString::fromLatin1(name)) && cl.Value(QString::fromLatin1(name)).isEmpty())
            return cl.UsageError(QStringLiteral("opcja „--%1” wymaga nazwy pliku").arg(QString::fromLatin1(name)));
    // The HTML report is read back from the store, so it needs the runs recorded.
    if (!html.isEmpty() && !recording.Enabled)
        return cl.UsageError(QStringLiteral("opcja „--html” wymaga zapisu wyników: raport powstaje z magazynu wyników, "
                                            "a „--no-results” nic nie zapisuje"));
    // A station's runs never end as one: their report is sdt_results report --html.
    if (!html.isEmpty() && station)
        return cl.UsageError(QStringLiteral("opcji „--html” nie można użyć z „--each-plug”; raport przebiegów stanowiska "
                                            "daje „sdt_results report --html PLIK”"));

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
    if (station) {
        // Each run's own files, where the next run of each port will put them; a folder
        // named for a report is a mistake, not a place for files named after it.
        for (const QString& path : {logPath, junit})
            if (!path.isEmpty() && QFileInfo(path).isDir()) {
                cli::PrintError(QStringLiteral("nie można zapisać %1: %2")
                                    .arg(path, cli::PolishSystemError(QStringLiteral("file to open is a directory"))));
                return 2;
            }
        for (const auto& w : workers) {
            QStringList paths;
            for (const QString& path : {logPath, junit})
                if (!path.isEmpty())
                    paths << tool::PortFilePath(path, w->Outcome.Port);
            const int64_t next = tool::NextRunNumber(paths);
            for (const QString& path : paths)
                outputs << tool::NumberedPath(path, next);
            if (!junit.isEmpty())
                w->JUnitPath = tool::PortFilePath(junit, w->Outcome.Port);
            w->Runs.Port = w->Outcome.Port;
        }
    } else if (!junit.isEmpty()) {
        outputs << junit;
    }
    if (!html.isEmpty())
        outputs << html;
    for (const auto& w : workers)
        if (!logPath.isEmpty() && !station)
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
                QString line = station ? stationLine(*w, total) : progressLine(*w, total);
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
                if (station ? w->InRun : !w->Done)
                    cli::Print(stderr, (station ? stationLine(*w, total) : progressLine(*w, total)) + QLatin1Char('\n'));
        }
    };
    // Lines that stay (a finished run, an error) go above the progress lines, which are then
    // drawn again under them.
    const auto aboveProgress = [&](const std::function<void()>& print) {
        if (terminal.CanRedraw && drawn) {
            std::fprintf(stderr, "\x1b[%dA\r\x1b[J", int(workers.size()));
            std::fflush(stderr);
            drawn = false;
        }
        print();
        std::fflush(stdout);
        if (terminal.CanRedraw)
            draw();
    };

    // A finished run of --each-plug: its line, its report and its count.
    bool reportsLost = false;
    const auto finishRun = [&](TWorker& w) {
        tool::TModuleOutcome& m = w.Outcome;
        w.InRun = false;
        const bool passed = tool::RunPassed(m);
        ++w.Runs.Runs;
        ++(passed ? w.Runs.Passed : w.Runs.Failed);
        if (!m.LogSaved)
            reportsLost = true;
        // The run's files are whole before its line is out, so whoever reads the line finds them.
        if (!w.JUnitPath.isEmpty()) {
            const QString path = tool::NumberedPath(w.JUnitPath, m.Run);
            run.Start = w.RunStart;
            run.ElapsedMs = m.ElapsedMs;
            QString error;
            if (!tool::WriteJUnit(path, run, {m}, error, tool::TReportFile::TMode::NewFile)) {
                reportsLost = true;
                aboveProgress([&] { cli::PrintError(QStringLiteral("%1: %2").arg(path, cli::PolishSystemError(error))); });
            }
        }
        const QString line = tool::RunLine(m, run.Steps, QDateTime::currentDateTime());
        aboveProgress([&] { cli::Print(stdout, line + QLatin1Char('\n')); });
    };
    // One record of a worker; under --each-plug a run's first record begins a new outcome.
    const auto take = [&](TWorker& w, const QByteArray& line) {
        const QStringList fields = tool::Fields(line);
        const QString kind = fields.value(0);
        if (station && kind == QLatin1String("W")) {
            w.Watching = true;
            w.Plugged = fields.value(1) == QLatin1String("1");
            w.PortState = fields.value(2);
            return;
        }
        if (station && kind == QLatin1String("O")) {
            tool::TModuleOutcome fresh;
            fresh.Port = w.Outcome.Port;
            fresh.PortData = w.Outcome.PortData;
            w.Outcome = std::move(fresh);
            w.InRun = true;
            w.RunStart = QDateTime::currentDateTime();
        }
        tool::TakeRecord(w.Outcome, fields, run.Lines.Size());
        if (station && kind == QLatin1String("E") && w.InRun)
            finishRun(w);
    };

    int running = 0;
    run.Start = QDateTime::currentDateTime();
    QElapsedTimer clock;
    clock.start();
    for (const auto& w : workers) {
        QStringList wargs{QStringLiteral("--worker")};
        const QString path = station && !logPath.isEmpty() ? tool::PortFilePath(logPath, w->Outcome.Port)
                                                            : logPathFor(logPath, w->Outcome.Port, workers.size() > 1);
        if (!path.isEmpty())
            wargs << QStringLiteral("--log") << path;
        if (station) {
            wargs << QStringLiteral("--each-plug");
            if (!w->JUnitPath.isEmpty())
                wargs << QStringLiteral("--junit") << w->JUnitPath;
        }
        wargs << recording.Args(fromStdin ? QString() : seqPath) << framing << w->Outcome.PortData;
        w->Process = std::make_unique<QProcess>();
        w->Process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        TWorker* raw = w.get();
        QObject::connect(w->Process.get(), &QProcess::readyReadStandardOutput, [raw, &take] {
            raw->Pending += raw->Process->readAllStandardOutput();
            qsizetype nl, from = 0;
            while ((nl = raw->Pending.indexOf('\n', from)) >= 0) {
                take(*raw, raw->Pending.mid(from, nl - from));
                from = nl + 1;
            }
            raw->Pending.remove(0, from);
        });
        QObject::connect(w->Process.get(), &QProcess::finished,
                         [raw, &running, &app, &terminal, &take, &finishRun, station](int code, QProcess::ExitStatus how) {
            raw->Pending += raw->Process->readAllStandardOutput();
            for (const QByteArray& line : raw->Pending.split('\n'))
                if (!line.isEmpty())
                    take(*raw, line);
            raw->Pending.clear();
            raw->Done = true;
            raw->ExitCode = how == QProcess::NormalExit ? code : 1;
            if (how != QProcess::NormalExit && raw->Outcome.StartError.isEmpty())
                raw->Outcome.StartError = QStringLiteral("proces roboczy zakończył się nieoczekiwanie");
            if (station) {
                // A run the worker left unfinished is a failed run, reported as such.
                if (raw->InRun) {
                    if (raw->Outcome.StartError.isEmpty())
                        raw->Outcome.StartError = QStringLiteral("proces roboczy nie zgłosił końca przebiegu");
                    finishRun(*raw);
                }
                if (!raw->Watching && raw->Runs.Runs == 0)
                    raw->Runs.Note = QStringLiteral("nie uruchomiono: ") + raw->Outcome.StartError;
                else if (how != QProcess::NormalExit)
                    raw->Runs.Note = QStringLiteral("(proces roboczy zakończył się nieoczekiwanie)");
            } else if (!terminal.CanRedraw) {
                cli::Print(stderr, finishedLine(*raw) + QLatin1Char('\n'));
            }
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
    int forwarded = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // A stop reaches every worker, which ends after its exchange under way (under
        // --each-plug: the first after its run under way). It goes by the worker's input, the
        // same on every system (a Windows console program has no signal to send it alone).
        const int asked = std::min(tool::StopsAsked(), station ? 2 : 1);
        if (station && forwarded == 0 && asked > 0)
            aboveProgress([] {
                cli::PrintError(QStringLiteral("kończenie po trwających przebiegach; ponowne Ctrl+C przerywa je"));
            });
        for (; forwarded < asked; ++forwarded)
            for (const auto& w : workers)
                if (!w->Done)
                    w->Process->write(QByteArray(tool::kStopWord) + '\n');
        draw();
    });
    tick.start(100);
    if (running > 0)
        app.exec();
    tick.stop();
    run.ElapsedMs = uint64_t(clock.elapsed());
    if (terminal.CanRedraw)
        draw();

    if (station) {
        QList<tool::TPortRuns> ports;
        int status = reportsLost ? 1 : 0;
        for (const auto& w : workers) {
            ports << w->Runs;
            if (!w->Watching && w->Runs.Runs == 0) {
                status = 2;
                cli::PrintError(QStringLiteral("%1: %2").arg(w->Outcome.Port, w->Outcome.StartError));
            } else if (status == 0 && (w->Runs.Failed > 0 || w->ExitCode != 0)) {
                status = 1;
            }
        }
        cli::Print(stdout, tool::RunsTable(ports));
        return status;
    }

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
    if (!html.isEmpty()) {
        QString error;
        if (!tool::WriteHtmlReport(html, recording.Url, outcomes, error)) {
            cli::PrintError(error);
            status = std::max(status, 1);
        }
    }
    return status;
}
