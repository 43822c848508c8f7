// The terminal program, run as CI runs it, on simulated modules reached through COM aliases
// in a settings folder of the test's own.
#ifdef SDT_SEQUENCE_TOOL
#include "JUnitReport.h"
#include "QtPrint.h"
#include "SpinWait.h"
#include "platform/serial/DeviceMap.h"
#include "tools/sdsim/SdSimulator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <condition_variable>
#include <mutex>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
// The program is started with QProcess while the simulators' threads run in this process;
// the child only execs it, which ThreadSanitizer refuses to follow without this.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

namespace {

constexpr int kFirstCom = 71;

struct Bench {
    explicit Bench(int modules)
    {
        QDir().mkpath(ports());
        previousDir = platform::serial::AliasDirectory();
        platform::serial::SetAliasDirectory(ports());
        for (int i = 0; i < modules; ++i) {
            sims.push_back(std::make_unique<sdsim::Simulator>());
            EXPECT_TRUE(sims.back()->start()) << sims.back()->error();
            EXPECT_TRUE(platform::serial::CreateAlias(kFirstCom + i, QString::fromStdString(sims.back()->devicePath())));
        }
    }
    ~Bench()
    {
        for (auto& s : sims)
            s->stop();
        platform::serial::SetAliasDirectory(previousDir);
    }
    QString ports() const { return home.filePath("sdtester/ports"); }
    QString file(const QString& name) const { return home.filePath(name); }
    QString write(const QString& name, const QByteArray& text) const
    {
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }
    void start(const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.path());
        for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
            env.insert(it.key(), it.value());
        env.insert("XDG_DATA_HOME", home.filePath("data")); // the run records
        tool.setProcessEnvironment(env);
        tool.start(SDT_SEQUENCE_TOOL, args);
        ASSERT_TRUE(tool.waitForStarted());
    }
    // The run ends by itself; the limit only keeps a broken build from holding CI.
    int finish()
    {
        EXPECT_TRUE(tool.waitForFinished(300000));
        out += QString::fromUtf8(tool.readAllStandardOutput());
        err += QString::fromUtf8(tool.readAllStandardError());
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    }
    // Takes in what the program prints until `done` holds (false if it ends first); the
    // limit, as above, is for a broken build only.
    bool waitFor(const std::function<bool()>& done)
    {
        QElapsedTimer limit;
        limit.start();
        while (!done()) {
            if (tool.state() != QProcess::Running || limit.elapsed() > 120000)
                return false;
            tool.waitForReadyRead(100);
            out += QString::fromUtf8(tool.readAllStandardOutput());
            err += QString::fromUtf8(tool.readAllStandardError());
        }
        return true;
    }
    // The lines printed on standard output so far, whole ones only.
    QStringList outLines() const { return out.left(out.lastIndexOf('\n') + 1).split('\n', Qt::SkipEmptyParts); }

    QTemporaryDir home;
    QString previousDir;
    std::vector<std::unique_ptr<sdsim::Simulator>> sims;
    QMap<QString, QString> extraEnv;
    QProcess tool;
    QString out, err;
};

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The processes whose parent is `pid` (the workers of a coordinator).
QList<pid_t> childrenOf(qint64 pid)
{
    QList<pid_t> out;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t child = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so count from its end.
        const QString stat = readAll(QString("/proc/%1/stat").arg(child));
        const QStringList after = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (after.value(1).toLongLong() == pid)
            out << child;
    }
    return out;
}

// Gone, or ended and waiting to be reaped.
bool ended(pid_t pid)
{
    const QString stat = readAll(QString("/proc/%1/stat").arg(pid));
    return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
}

// A pipe in the bench's folder with a reader already there, as a shell's `cmd > pipe` would
// have it; reads what was written once its writers are gone.
struct Fifo {
    explicit Fifo(const QString& path)
        : path(path)
    {
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(fd, 0);
    }
    ~Fifo() { ::close(fd); }
    QString drain() const
    {
        QByteArray got;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
            got.append(chunk, n);
        return QString::fromUtf8(got);
    }
    bool stillAFifo() const
    {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
    }
    QString path;
    int fd = -1;
};

// The README's example on four modules at once: all pass, each with its log and its suite.
TEST(SequenceTool, ExampleOnFourModules)
{
    Bench b(4);
    b.start({"--junit", b.file("report.xml"), "--log", b.file("run.log"), SDT_EXAMPLES_DIR "/module_check.seq",
             QString::number(kFirstCom), QString("COM;%1").arg(kFirstCom + 1), QString::number(kFirstCom + 2),
             QString::number(kFirstCom + 3)});
    ASSERT_EQ(b.finish(), 0) << b.out.toStdString() << b.err.toStdString();
    QMap<QString, int> want;
    for (int i = 0; i < 4; ++i) {
        const QString port = QString("COM%1").arg(kFirstCom + i);
        want[port] = 0;
        const QStringList log = readAll(b.file(QString("run.%1.log").arg(port))).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(log.isEmpty()) << port.toStdString();
        const QRegularExpression stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  )");
        EXPECT_TRUE(std::all_of(log.begin(), log.end(), [&](const QString& l) { return stamped.match(l).hasMatch(); }));
        EXPECT_TRUE(log.first().endsWith("  --GetProgVer()"));
        EXPECT_TRUE(log.last().contains("Sekwencja zaliczona (kroki: 18, nieudane: 0")) << log.last().toStdString();
        EXPECT_TRUE(b.out.contains(QRegularExpression(port + R"(\s+18\s+0\s)"))) << b.out.toStdString();
    }
    EXPECT_EQ(suiteFailures(b.file("report.xml")), want);
}

struct CliCase {
    const char* name;
    const char* sequence;
    QStringList extraArgs; // after the file; empty: COM 71
    int exitCode;
    const char* outHas;
    const char* errHas;
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

const CliCase kCli[] = {
    {"WrongExpectationNamesStepExpectedAndGot", "GetStatus\nDiskFree expect free <= 10\nGetStatus\n", {}, 1,
     "COM71: krok 2 (linia 2, DiskFree expect free <= 10): free: oczekiwano <= 10, otrzymano 1966080000", nullptr},
    // The place as compilers give it, so editors and CI logs lead to it.
    {"BadFile", "GetStatus\nGetStatu\n", {}, 2, nullptr, "/s.seq:2:1: nieznane polecenie „GetStatu”\n"},
    {"EmptySequence", "# nic\non-lost fail\n", {}, 2, nullptr, "/s.seq: sekwencja nie ma żadnego kroku do sprawdzenia\n"},
    {"PortThatWillNotOpen", "GetStatus\n", {"79"}, 2, "  nie uruchomiono: Port COM79",
     "COM79: Port COM79 jest zamknięty: nie ma takiego urządzenia (COM79)."},
    {"BadPortText", "GetStatus\n", {"COM;abc"}, 2, nullptr, "nieprawidłowy port „COM;abc”"},
    {"BadFraming", "GetStatus\n", {"--parity", "sometimes", "71"}, 2, nullptr, "--parity: nieprawidłowa wartość"},
    {"FramingAccepted", "GetStatus\n", {"--baud", "57600", "--parity", "none", "--stop-bits", "1", "71"}, 0, nullptr, nullptr},
    {"OnlyPauses", "pause 1 ms\non-lost fail\n", {}, 2, nullptr, "sekwencja nie ma żadnego kroku do sprawdzenia"},
    {"OptionEqualsValueAndEndOfOptions", "GetStatus\n", {"--baud=57600", "--", "71"}, 0,
     "Moduł     Kroki  Nieudane  Najwolniejszy krok\nCOM71         1         0  #1 ", nullptr},
    {"MissingFileInPolish", "", {"71"}, 2, nullptr, "/nie-ma.seq: nie ma takiego pliku ani katalogu\n"},
    // A station sees its modules come through the port's reconnection.
    {"EachPlugWithoutReconnection", "GetStatus\n", {"--each-plug", "--no-reconnect", "71"}, 2, nullptr,
     "opcji „--no-reconnect” nie można użyć z „--each-plug”"},
    // The runs' files would go beside the folder, named after it.
    {"EachPlugLogIntoAFolder", "GetStatus\n", {"--each-plug", "--log", "/", "71"}, 2, nullptr, "nie można zapisać /: to jest katalog"},
};

class SequenceToolCli : public ::testing::TestWithParam<CliCase> {};

TEST_P(SequenceToolCli, ExitStatusAndReason)
{
    const CliCase& c = GetParam();
    Bench b(1);
    QStringList args{*c.sequence ? b.write("s.seq", c.sequence) : b.file("nie-ma.seq")};
    args += c.extraArgs.isEmpty() ? QStringList{QString::number(kFirstCom)} : c.extraArgs;
    b.start(args);
    EXPECT_EQ(b.finish(), c.exitCode) << b.out.toStdString() << b.err.toStdString();
    if (c.outHas) {
        EXPECT_TRUE(b.out.contains(QString::fromUtf8(c.outHas))) << b.out.toStdString();
    }
    if (c.errHas) {
        EXPECT_TRUE(b.err.contains(QString::fromUtf8(c.errHas))) << b.err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SequenceToolCli, ::testing::ValuesIn(kCli),
                         [](const auto& info) { return std::string(info.param.name); });

// One of two modules disappears while answering its fifth request: that step and every
// later one fail on that module only.
TEST(SequenceTool, UnplugMidRunFailsExactlyTheLaterSteps)
{
    std::atomic<int> seen{0}; // outlives the simulators, whose threads count with it
    Bench b(2);
    sdsim::Simulator& lost = *b.sims[1];
    lost.setResponder([&](const sdsim::Bytes&) -> std::optional<sdsim::Bytes> {
        if (++seen == 5)
            lost.setFault({sdsim::Fault::Unplug});
        return std::nullopt;
    });
    b.start({"--junit", b.file("report.xml"), "--no-reconnect", b.write("s.seq", "repeat 12\n  GetStatus\nend\n"),
             QString::number(kFirstCom), QString::number(kFirstCom + 1)});
    EXPECT_EQ(b.finish(), 1) << b.out.toStdString() << b.err.toStdString();
    EXPECT_TRUE(b.out.contains(QRegularExpression(R"(COM71\s+12\s+0\s)"))) << b.out.toStdString();
    EXPECT_TRUE(b.out.contains(QRegularExpression(R"(COM72\s+12\s+8\s)"))) << b.out.toStdString();
    EXPECT_TRUE(b.out.contains("COM72: krok 5 (linia 2, GetStatus)")) << b.out.toStdString();
    EXPECT_EQ(suiteFailures(b.file("report.xml")), (QMap<QString, int>{{"COM71", 0}, {"COM72", 1}}));
    const JUnitReport r = readJUnit(b.file("report.xml"));
    ASSERT_EQ(r.suites.size(), 2);
    ASSERT_EQ(r.suites[1].cases.size(), 1);
    EXPECT_EQ(r.suites[1].cases[0].outcomeAttrs.value("type"), "lost-module");
}

// A stop ends the run after the exchange under way; the reports are whole. A closed terminal
// (SIGHUP) stops it as SIGTERM does.
TEST(SequenceTool, TerminateWritesCompleteReports)
{
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Bench b(1);
        b.start({"--junit", b.file("report.xml"), "--log", b.file("run.log"),
                 b.write("s.seq", "repeat 100000\n  GetStatus\nend\nDiskFree\n"), QString::number(kFirstCom)});
        ASSERT_TRUE(spinFor([&] { return b.sims[0]->requests().size() >= 3; }, 60000));
        ASSERT_EQ(::kill(pid_t(b.tool.processId()), sig), 0);
        EXPECT_EQ(b.finish(), 1) << b.err.toStdString();
        EXPECT_TRUE(b.out.contains("(przerwano)")) << b.out.toStdString();
        // Not green: the run has an error, and the line it never reached is skipped.
        const JUnitReport r = readJUnit(b.file("report.xml"));
        ASSERT_EQ(r.suites.size(), 1);
        const JUnitSuite& s = r.suites[0];
        EXPECT_EQ(s.attrs.value("failures"), "0");
        EXPECT_EQ(s.attrs.value("errors"), "1");
        EXPECT_EQ(s.attrs.value("skipped"), "1");
        EXPECT_EQ(s.attrs.value("tests"), "3");
        ASSERT_EQ(s.cases.size(), 3);
        EXPECT_EQ(s.cases[0].outcome, "error");
        EXPECT_EQ(s.cases[0].outcomeAttrs.value("type"), "stopped");
        EXPECT_TRUE(s.cases[0].outcomeText.contains("przerwany")) << s.cases[0].outcomeText.toStdString();
        EXPECT_EQ(s.cases[1].attrs.value("name"), "GetStatus");
        EXPECT_EQ(s.cases[1].outcome, "");
        EXPECT_EQ(s.cases[2].attrs.value("name"), "DiskFree");
        EXPECT_EQ(s.cases[2].outcome, "skipped");
        EXPECT_FALSE(s.cases[2].outcomeText.isEmpty());
        const QStringList log = readAll(b.file("run.log")).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().contains("Sekwencja przerwana")) << log.last().toStdString();
        EXPECT_TRUE(QDir(b.home.path()).entryList({"*.xml.*", "*.log.*", "*~"}, QDir::Files).isEmpty())
            << "temporary files left behind";
    }
}

// A process's state letter from /proc ('Z' ended, not yet reaped); 0 once it is gone.
char processState(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() ? text[close + 2] : 0;
}

// Workers never outlive their coordinator, even one killed with no chance to tell them.
TEST(SequenceTool, WorkersEndWithTheirCoordinator)
{
    Bench b(2);
    b.start({b.write("s.seq", "repeat 100000\n  GetStatus\nend\n"), QString::number(kFirstCom), QString::number(kFirstCom + 1)});
    ASSERT_TRUE(spinFor([&] { return b.sims[0]->requests().size() >= 3 && b.sims[1]->requests().size() >= 3; }, 60000));
    QFile children(QString("/proc/%1/task/%1/children").arg(b.tool.processId()));
    ASSERT_TRUE(children.open(QIODevice::ReadOnly));
    const QList<QByteArray> workers = children.readAll().simplified().split(' ');
    ASSERT_EQ(workers.size(), 2);
    ASSERT_EQ(::kill(pid_t(b.tool.processId()), SIGKILL), 0);
    b.finish();
    for (const QByteArray& w : workers)
        EXPECT_TRUE(spinFor([&] { const char s = processState(w.toLongLong()); return s == 0 || s == 'Z'; }, 60000)) << w.toStdString();
}

// "-" is standard input; the summary speaks Polish like the rest.
TEST(SequenceTool, ReadsTheSequenceFromStandardInput)
{
    Bench b(1);
    b.start({"--junit=" + b.file("report.xml"), "-", QString::number(kFirstCom)});
    b.tool.write("GetStatus\nDiskFree expect free >= 1\n");
    b.tool.closeWriteChannel();
    ASSERT_EQ(b.finish(), 0) << b.err.toStdString();
    EXPECT_TRUE(b.out.contains(QRegularExpression(R"(^Moduł\s+Kroki\s+Nieudane\s+Najwolniejszy krok\nCOM71\s+2\s+0\s)")))
        << b.out.toStdString();
    EXPECT_EQ(suiteFailures(b.file("report.xml")), (QMap<QString, int>{{"COM71", 0}}));
    EXPECT_EQ(b.sims[0]->requests().size(), 2u);
}

// After "--" a word that starts with a dash is a file, as QCommandLineParser gives it.
TEST(SequenceTool, DoubleDashEndsTheOptions)
{
    Bench b(1);
    b.write("-s.seq", "GetStatus\n");
    b.tool.setWorkingDirectory(b.home.path());
    b.start({"--junit=report.xml", "--", "-s.seq", QString::number(kFirstCom)});
    EXPECT_EQ(b.finish(), 0) << b.err.toStdString();
    EXPECT_EQ(suiteFailures(b.file("report.xml")), (QMap<QString, int>{{"COM71", 0}}));
}

// Every form in which a user sees a port is taken: the summary's, the settings' and a number.
TEST(SequenceTool, EveryPortFormAUserSees)
{
    Bench b(4);
    b.start({b.write("s.seq", "GetStatus\n"), QString("COM%1").arg(kFirstCom), QString("com%1").arg(kFirstCom + 1),
             QString("COM; 0%1").arg(kFirstCom + 2), QString::number(kFirstCom + 3)});
    ASSERT_EQ(b.finish(), 0) << b.out.toStdString() << b.err.toStdString();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(b.out.contains(QRegularExpression(QString(R"(\nCOM%1\s+1\s+0\s)").arg(kFirstCom + i)))) << b.out.toStdString();
        EXPECT_EQ(b.sims[i]->requests().size(), 1u) << i;
    }
}

// One port named twice, in whatever form, is refused before any module is reached.
TEST(SequenceTool, PortNamedTwiceInAnyForm)
{
    const QStringList pairs[] = {
        {"7", "COM;07"}, {"7", "COM; 7"}, {"com;7", "COM7"}, {"USB;A1;FT232R", "usb;A1;inny opis"},
    };
    for (const QStringList& ports : pairs) {
        SCOPED_TRACE(ports.join(' ').toStdString());
        Bench b(0);
        b.start(QStringList{b.write("s.seq", "GetStatus\n")} + ports);
        EXPECT_EQ(b.finish(), 2);
        EXPECT_TRUE(b.err.contains("podano dwa razy")) << b.err.toStdString();
        EXPECT_FALSE(b.out.contains("Moduł")) << b.out.toStdString();
    }
}

// A report that cannot be written stops the run before any frame is sent.
TEST(SequenceTool, BadReportPathStopsBeforeAnyFrame)
{
    const struct {
        const char* option;
        const char* path; // under the test's folder
        const char* reason;
    } cases[] = {
        {"--junit", "nie-ma/report.xml", "nie ma takiego pliku ani katalogu"},
        {"--log", "nie-ma/run.log", "nie ma takiego pliku ani katalogu"},
        {"--junit", "sdtester", "to jest katalog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Bench b(1);
        const QString path = b.file(c.path);
        b.start({c.option, path, b.write("s.seq", "GetStatus\n"), QString::number(kFirstCom)});
        EXPECT_EQ(b.finish(), 2) << b.out.toStdString();
        EXPECT_TRUE(b.err.contains(QString("nie można zapisać %1: %2").arg(path, QString::fromUtf8(c.reason))))
            << b.err.toStdString();
        EXPECT_TRUE(b.sims[0]->requests().empty());
    }
}

// A pseudo-terminal of the test's own as the program's standard error.
struct Terminal {
    explicit Terminal(int columns)
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        path = QString::fromLocal8Bit(::ptsname(master));
        // Held open here too, so the output stays readable after the program has ended.
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        struct winsize size {};
        size.ws_col = (unsigned short)columns;
        size.ws_row = 24;
        EXPECT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~Terminal()
    {
        ::close(slave);
        ::close(master);
    }
    void drain()
    {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            text.append(buf, n);
    }
    int master = -1, slave = -1;
    QString path;
    QByteArray text;
};

// On a terminal that cannot move the cursor, plain lines; on one that can, the redrawn lines
// fit its width, so moving up over them lands where they began.
TEST(SequenceTool, ProgressOnATerminal)
{
    const struct {
        const char* term;
        int columns;
        bool redraws;
    } cases[] = {{"dumb", 80, false}, {"xterm", 30, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        Bench b(1);
        Terminal t(c.columns);
        b.extraEnv["TERM"] = c.term;
        b.tool.setStandardErrorFile(t.path);
        b.start({b.write("s.seq", "repeat 3\n  GetStatus\nend\n"), QString::number(kFirstCom)});
        while (!b.tool.waitForFinished(100))
            t.drain();
        t.drain();
        ASSERT_EQ(b.tool.exitCode(), 0) << t.text.toStdString();
        EXPECT_EQ(t.text.contains('\x1b'), c.redraws) << t.text.toStdString();
        const QString shown = QString::fromUtf8(t.text);
        if (!c.redraws) {
            EXPECT_TRUE(shown.contains("COM71: zakończono, kroki 3, nieudane 0\r\n")) << t.text.toStdString();
            continue;
        }
        EXPECT_TRUE(shown.contains("COM71        krok 3/3")) << t.text.toStdString();
        for (QString line : shown.split(QRegularExpression("\r\n|\r|\n"))) {
            line.remove(QRegularExpression("\x1b\\[[0-9;]*[A-Za-z]"));
            EXPECT_LE(line.size(), c.columns - 1) << line.toStdString();
        }
    }
}

// When the output is not a terminal, each module's line comes as it finishes, so a CI log
// shows progress: the first module's line is there while the second module is still away.
TEST(SequenceTool, ProgressWhenNotATerminalIsALinePerModuleAsItFinishes)
{
    Bench b(2);
    sdsim::Simulator& late = *b.sims[1];
    std::atomic<bool> unplugged{false};
    late.setResponder([&](const sdsim::Bytes&) -> std::optional<sdsim::Bytes> {
        if (!unplugged.exchange(true))
            late.setFault({sdsim::Fault::Unplug});
        return std::nullopt;
    });
    b.start({b.write("s.seq", "GetStatus expect status ANY\nwait-module 120 s\n"), QString::number(kFirstCom),
             QString::number(kFirstCom + 1)});
    // The second module is gone, and stays so until plugged back below.
    ASSERT_TRUE(spinFor([&] { return unplugged && !late.running(); }, 60000));
    b.tool.setReadChannel(QProcess::StandardError);
    while (!b.err.contains("COM71: zakończono") && b.tool.state() == QProcess::Running) {
        b.tool.waitForReadyRead(1000);
        b.err += QString::fromUtf8(b.tool.readAllStandardError());
    }
    EXPECT_TRUE(b.err.contains("COM71: zakończono, kroki 2, nieudane 0\n")) << b.err.toStdString();
    EXPECT_FALSE(b.err.contains("COM72:")) << b.err.toStdString();
    EXPECT_FALSE(b.err.contains('\x1b'));
    ASSERT_TRUE(late.plug()) << late.error();
    // Back again, the second module passes its wait and ends after the first.
    EXPECT_EQ(b.finish(), 0) << b.err.toStdString();
    EXPECT_TRUE(b.err.contains(QRegularExpression("COM71: zakończono[^\n]*\n(.*\n)*COM72: zakończono, kroki 2, nieudane 0\n")))
        << b.err.toStdString();
}

// A sequence runs on FTDI converters through the D2XX library (the project's fake here, found
// under the library's own name the way FTDI's is).
TEST(SequenceTool, RunsOnFtdiConverters)
{
    Bench b(0);
    b.extraEnv["LD_LIBRARY_PATH"] = QString::fromUtf8(FAKE_D2XX_NAMED_DIR);
    b.start({b.write("s.seq", "GetStatus expect card == 1\nDiskFree\n"), "USB;A1B2C3D4;FT232R USB UART",
             "USB;FT12345A;Dual RS232 A"});
    ASSERT_EQ(b.finish(), 0) << b.out.toStdString() << b.err.toStdString();
    // Converters are named by their serial numbers.
    EXPECT_TRUE(b.out.contains(QRegularExpression(R"(\nUSB-A1B2C3D4\s+2\s+0\s)"))) << b.out.toStdString();
    EXPECT_TRUE(b.out.contains(QRegularExpression(R"(\nUSB-FT12345A\s+2\s+0\s)"))) << b.out.toStdString();
}

// What Jenkins, GitLab and the usual parsers read: the run's time and place, the sequence
// and the module, a case per check named by its text and placed by its line, and failures
// by kind.
TEST(SequenceTool, JUnitReadsWellOnCiServers)
{
    Bench b(1);
    const QByteArray text = "GetProgVer\n"
                            "pause 1 ms\n"
                            "GetStatus expect card == 7\n"
                            "GetStatus expect status BAD_PARAMS\n"
                            "GetStatus expect ms >= 100000\n"
                            "repeat 2\n"
                            "  GetStatus\n"
                            "end\n"
                            "GetStatus\n"
                            "wait-module 1 s\n";
    const QString seq = b.write("s.seq", text);
    b.start({"--junit", b.file("report.xml"), seq, QString::number(kFirstCom)});
    ASSERT_EQ(b.finish(), 1) << b.out.toStdString() << b.err.toStdString();
    const JUnitReport r = readJUnit(b.file("report.xml"));
    const QRegularExpression seconds(R"(^\d+\.\d{3}$)");
    EXPECT_EQ(r.attrs.value("tests"), "7");
    EXPECT_EQ(r.attrs.value("failures"), "3");
    EXPECT_EQ(r.attrs.value("errors"), "0");
    EXPECT_EQ(r.attrs.value("skipped"), "0");
    EXPECT_TRUE(seconds.match(r.attrs.value("time")).hasMatch()) << r.attrs.value("time").toStdString();
    ASSERT_EQ(r.suites.size(), 1);
    const JUnitSuite& s = r.suites[0];
    EXPECT_EQ(s.attrs.value("name"), "s.COM71");
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$)").match(s.attrs.value("timestamp")).hasMatch())
        << s.attrs.value("timestamp").toStdString();
    EXPECT_EQ(s.attrs.value("hostname"), QSysInfo::machineHostName());
    // The run's id in the results store, the same the store lists.
    QMap<QString, QString> properties = s.properties;
    EXPECT_TRUE(QRegularExpression(R"(^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$)")
                    .match(properties.take("run_id"))
                    .hasMatch());
    EXPECT_EQ(properties, (QMap<QString, QString>{
                                {"sequence", "s"},
                                {"sequence_sha256", QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()},
                                {"port", QString("COM;%1").arg(kFirstCom)},
                                {"program_id", "7"},
                                {"version", "3"},
                                {"stamp", "2024.05.17 09:41:27"},
                            }));
    const struct {
        const char* name;
        int line;
        const char* failure; // its type; empty: passed (steps count the pause, step 2)
    } want[] = {
        {"GetProgVer", 1, ""},
        {"GetStatus expect card == 7", 3, "value"},
        {"GetStatus expect status BAD_PARAMS", 4, "status"},
        {"GetStatus expect ms >= 100000", 5, "time"},
        {"GetStatus", 7, ""},
        {"GetStatus (2)", 9, ""},
        {"wait-module 1 s", 10, ""},
    };
    ASSERT_EQ(s.cases.size(), int(std::size(want)));
    for (int i = 0; i < s.cases.size(); ++i) {
        const JUnitCase& c = s.cases[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(c.attrs.value("name"), want[i].name);
        EXPECT_EQ(c.attrs.value("classname"), "s.COM71");
        EXPECT_EQ(c.attrs.value("file"), seq);
        EXPECT_EQ(c.attrs.value("line"), QString::number(want[i].line));
        EXPECT_TRUE(seconds.match(c.attrs.value("time")).hasMatch());
        EXPECT_EQ(c.outcome, *want[i].failure ? "failure" : "");
        EXPECT_EQ(c.outcomeAttrs.value("type"), want[i].failure);
        if (*want[i].failure) {
            EXPECT_TRUE(c.outcomeAttrs.value("message").startsWith(QString("krok %1 (linia %2").arg(i + 2).arg(want[i].line)))
                << c.outcomeAttrs.value("message").toStdString();
            EXPECT_TRUE(c.outcomeText.contains(c.outcomeAttrs.value("message")));
        }
    }
}

// The log and the report go into the pipes they are given; the pipes stay pipes.
TEST(SequenceTool, ReportsIntoPipesKeepThePipes)
{
    Bench b(1);
    const Fifo log(b.file("log.pipe")), junit(b.file("junit.pipe"));
    b.start({"--junit", junit.path, "--log", log.path, b.write("s.seq", "GetStatus\n"), QString::number(kFirstCom)});
    ASSERT_EQ(b.finish(), 0) << b.out.toStdString() << b.err.toStdString();
    const QString logText = log.drain(), junitText = junit.drain();
    EXPECT_TRUE(logText.contains("--GetStatus()")) << logText.toStdString();
    EXPECT_TRUE(logText.contains("Sekwencja zaliczona")) << logText.toStdString();
    EXPECT_TRUE(junitText.contains("<testcase classname=\"s.COM71\" name=\"GetStatus\"")) << junitText.toStdString();
    EXPECT_TRUE(log.stillAFifo());
    EXPECT_TRUE(junit.stillAFifo());
}

// The coordinator dies at once: each worker, with its records going nowhere, still ends its
// run and writes its log.
TEST(SequenceTool, CoordinatorKilledWorkersStillWriteTheirLogs)
{
    Bench b(2);
    b.start({"--log", b.file("run.log"), b.write("s.seq", "repeat 100000\n  GetStatus\nend\n"), QString::number(kFirstCom),
             QString::number(kFirstCom + 1)});
    ASSERT_TRUE(spinFor([&] { return b.sims[0]->requests().size() >= 3 && b.sims[1]->requests().size() >= 3; }, 60000));
    const QList<pid_t> workers = childrenOf(b.tool.processId());
    ASSERT_EQ(workers.size(), 2);
    ::kill(pid_t(b.tool.processId()), SIGKILL);
    b.finish();
    for (pid_t w : workers)
        EXPECT_TRUE(spinFor([&] { return ended(w); }, 60000)) << "worker " << w << " still runs";
    for (int i = 0; i < 2; ++i) {
        const QStringList lines = readAll(b.file(QString("run.COM%1.log").arg(kFirstCom + i))).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty()) << "no log for COM" << kFirstCom + i;
        EXPECT_TRUE(lines.last().contains("Sekwencja przerwana")) << lines.last().toStdString();
    }
}

// A worker killed mid-run: its counts so far stay, and its suite agrees with its cases.
TEST(SequenceTool, WorkerKilledKeepsItsCounts)
{
    Bench b(1);
    b.start({"--junit", b.file("report.xml"), b.write("s.seq", "repeat 100000\n  GetStatus\nend\nDiskFree\n"),
             QString::number(kFirstCom)});
    ASSERT_TRUE(spinFor([&] { return b.sims[0]->requests().size() >= 5; }, 60000));
    const QList<pid_t> workers = childrenOf(b.tool.processId());
    ASSERT_EQ(workers.size(), 1);
    ::kill(workers[0], SIGKILL);
    EXPECT_EQ(b.finish(), 1) << b.out.toStdString() << b.err.toStdString();
    const QRegularExpressionMatch row = QRegularExpression(R"(COM71\s+(\d+)\s+0\s)").match(b.out);
    ASSERT_TRUE(row.hasMatch()) << b.out.toStdString();
    EXPECT_GE(row.captured(1).toLongLong(), 4) << b.out.toStdString();
    const JUnitReport r = readJUnit(b.file("report.xml"));
    ASSERT_EQ(r.suites.size(), 1);
    const JUnitSuite& s = r.suites[0];
    const auto count = [&](const char* outcome) {
        return QString::number(std::count_if(s.cases.begin(), s.cases.end(), [&](const JUnitCase& c) { return c.outcome == outcome; }));
    };
    EXPECT_EQ(s.attrs.value("tests"), QString::number(s.cases.size()));
    EXPECT_EQ(s.attrs.value("errors"), count("error"));
    EXPECT_EQ(s.attrs.value("skipped"), count("skipped"));
    EXPECT_EQ(s.attrs.value("failures"), count("failure"));
    EXPECT_EQ(count("error"), "1");
    EXPECT_EQ(r.attrs.value("tests"), s.attrs.value("tests"));
}


// --- The station: --each-plug ---

// "2027-01-04 16:10:19  COM71 #000002  ": a run line's beginning.
QString runLineHead(int com, int run)
{
    return QString(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  COM%1 #%2  )").arg(com).arg(run, 6, 10, QChar('0'));
}

const char kIdentity[] = "ID programu: 7, wersja: 3, data asm: 2024.05.17 09:41:27";

// Three modules plugged in and taken out in turn, twice each; the second answers its second
// run's GetStatus with an error. Every run has its line, its own log and its own report, and
// the table at the end counts them per port.
TEST(SequenceStation, ThreeModulesPluggedInTurn)
{
    std::atomic<bool> failGetStatus{false}; // outlives the simulators, whose threads read it
    Bench b(3);
    for (auto& sim : b.sims)
        sim->unplug();
    b.sims[1]->setResponder([&](const sdsim::Bytes& request) -> std::optional<sdsim::Bytes> {
        if (request.size() > 1 && request[1] == sdsim::cGetStatus && failGetStatus.exchange(false))
            return sdsim::Bytes{0xDA, sdsim::sError};
        return std::nullopt;
    });
    b.start({"--each-plug", "--junit", b.file("report.xml"), "--log", b.file("run.log"), b.write("s.seq", "GetProgVer\nGetStatus\n"),
             QString::number(kFirstCom), QString::number(kFirstCom + 1), QString::number(kFirstCom + 2)});
    int seen = 0;
    for (int run = 1; run <= 2; ++run) {
        for (int i = 0; i < 3; ++i) {
            const int com = kFirstCom + i;
            const bool fails = run == 2 && i == 1;
            SCOPED_TRACE(QString("COM%1 run %2").arg(com).arg(run).toStdString());
            failGetStatus = fails;
            ASSERT_TRUE(b.sims[i]->plug()) << b.sims[i]->error();
            ASSERT_TRUE(b.waitFor([&] { return b.outLines().size() > seen; })) << b.out.toStdString() << b.err.toStdString();
            const QString line = b.outLines()[seen++];
            const QString want = runLineHead(com, run) + (fails ? "NIEZALICZONY" : "ZALICZONY   ") + "  " +
                                 QRegularExpression::escape(kIdentity) +
                                 (fails ? QRegularExpression::escape("  krok 2 (linia 2, GetStatus): status: oczekiwano OK, otrzymano ")
                                        : QString("$"));
            EXPECT_TRUE(QRegularExpression(want).match(line).hasMatch()) << line.toStdString();
            // The run's files are whole before its line is printed.
            const QString name = QString("COM%1.%2").arg(com).arg(run, 6, 10, QChar('0'));
            EXPECT_EQ(suiteFailures(b.file("report." + name + ".xml")), (QMap<QString, int>{{QString("COM%1").arg(com), fails ? 1 : 0}}));
            const QStringList log = readAll(b.file("run." + name + ".log")).split('\n', Qt::SkipEmptyParts);
            ASSERT_FALSE(log.isEmpty());
            EXPECT_TRUE(log.last().contains(fails ? "Sekwencja NIEZALICZONA (kroki: 2, nieudane: 1" : "Sekwencja zaliczona (kroki: 2, nieudane: 0"))
                << log.last().toStdString();
            b.sims[i]->unplug();
        }
    }
    // Each module ran the sequence once a plug: two requests a run.
    for (auto& sim : b.sims)
        EXPECT_EQ(sim->requests().size(), 4u);
    ASSERT_EQ(::kill(pid_t(b.tool.processId()), SIGTERM), 0);
    EXPECT_EQ(b.finish(), 1) << b.out.toStdString() << b.err.toStdString();
    EXPECT_EQ(b.outLines().size(), 6 + 4) << b.out.toStdString(); // six runs, the table
    EXPECT_TRUE(b.out.endsWith("Moduł   Przebiegi  Zaliczone  Niezaliczone\n"
                               "COM71           2          2             0\n"
                               "COM72           2          1             1\n"
                               "COM73           2          2             0\n"))
        << b.out.toStdString();
    const JUnitReport r = readJUnit(b.file("report.COM72.000002.xml"));
    ASSERT_EQ(r.suites.size(), 1);
    EXPECT_EQ(r.suites[0].properties.value("run"), "2");
    EXPECT_EQ(r.suites[0].properties.value("port"), QString("COM;%1").arg(kFirstCom + 1));
}

// Run numbers go on after the files already there, the other report's too, so a station
// started again overwrites nothing; the files of a port sort in the order of its runs.
TEST(SequenceStation, RunFilesGoOnAfterThoseAlreadyThere)
{
    Bench b(1);
    b.write("report.COM71.000007.xml", "older report\n");
    b.write("run.COM71.000003.log", "older log\n");
    b.write("run.COM72.000011.log", "another port's\n");
    b.start({"--each-plug", "--junit", b.file("report.xml"), "--log", b.file("run.log"), b.write("s.seq", "GetStatus\n"),
             QString::number(kFirstCom)});
    ASSERT_TRUE(b.waitFor([&] { return b.outLines().size() >= 1; })) << b.err.toStdString();
    ASSERT_EQ(::kill(pid_t(b.tool.processId()), SIGTERM), 0);
    EXPECT_EQ(b.finish(), 0) << b.out.toStdString() << b.err.toStdString();
    EXPECT_TRUE(QRegularExpression(runLineHead(kFirstCom, 8) + "ZALICZONY").match(b.outLines().value(0)).hasMatch()) << b.out.toStdString();
    EXPECT_EQ(readAll(b.file("report.COM71.000007.xml")), "older report\n");
    EXPECT_EQ(readAll(b.file("run.COM71.000003.log")), "older log\n");
    EXPECT_EQ(QDir(b.home.path()).entryList({"report.*", "run.*"}, QDir::Files, QDir::Name),
              (QStringList{"report.COM71.000007.xml", "report.COM71.000008.xml", "run.COM71.000003.log", "run.COM71.000008.log",
                           "run.COM72.000011.log"}));
}

// A module taken out mid-run: that run fails at once as unplugged, without a failure for each
// step it did not reach, and the next plug starts a new run.
TEST(SequenceStation, UnplugMidRunEndsThatRun)
{
    std::atomic<int> seen{0};
    Bench b(1);
    sdsim::Simulator& sim = *b.sims[0];
    sim.setResponder([&](const sdsim::Bytes&) -> std::optional<sdsim::Bytes> {
        if (++seen == 5) {
            sdsim::Fault once{sdsim::Fault::Unplug};
            once.count = 1;
            sim.setFault(once);
        }
        return std::nullopt;
    });
    b.start({"--each-plug", "--junit", b.file("report.xml"), "--log", b.file("run.log"),
             b.write("s.seq", "repeat 20\n  GetStatus\nend\nDiskFree\n"), QString::number(kFirstCom)});
    ASSERT_TRUE(b.waitFor([&] { return b.outLines().size() >= 1; })) << b.err.toStdString();
    EXPECT_TRUE(QRegularExpression(runLineHead(kFirstCom, 1) +
                                   QRegularExpression::escape("NIEZALICZONY  moduł odłączony po 5 z 21 kroków; krok 5 (linia 2, GetStatus): "))
                    .match(b.outLines()[0])
                    .hasMatch())
        << b.outLines()[0].toStdString();
    // Nothing went to the module after it was gone.
    EXPECT_EQ(sim.requests().size(), 5u);
    {
        const JUnitReport r = readJUnit(b.file("report.COM71.000001.xml"));
        ASSERT_EQ(r.suites.size(), 1);
        const JUnitSuite& s = r.suites[0];
        EXPECT_EQ(s.attrs.value("errors"), "1");
        EXPECT_EQ(s.attrs.value("failures"), "1");
        EXPECT_EQ(s.attrs.value("skipped"), "1");
        ASSERT_EQ(s.cases.size(), 3);
        EXPECT_EQ(s.cases[0].outcomeAttrs.value("type"), "lost-module");
        EXPECT_EQ(s.cases[0].outcomeAttrs.value("message"), "moduł odłączony po 5 z 21 kroków");
        EXPECT_EQ(s.cases[1].outcomeAttrs.value("type"), "lost-module");
        EXPECT_EQ(s.cases[2].outcome, "skipped");
        const QStringList log = readAll(b.file("run.COM71.000001.log")).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().endsWith("Sekwencja NIEZALICZONA (kroki: 5, nieudane: 1): moduł odłączony")) << log.last().toStdString();
    }
    ASSERT_TRUE(sim.plug()) << sim.error();
    ASSERT_TRUE(b.waitFor([&] { return b.outLines().size() >= 2; })) << b.err.toStdString();
    EXPECT_TRUE(QRegularExpression(runLineHead(kFirstCom, 2) + "ZALICZONY   $").match(b.outLines()[1]).hasMatch())
        << b.outLines()[1].toStdString();
    EXPECT_EQ(sim.requests().size(), 5u + 21u);
    ASSERT_EQ(::kill(pid_t(b.tool.processId()), SIGTERM), 0);
    EXPECT_EQ(b.finish(), 1) << b.err.toStdString();
    EXPECT_TRUE(b.out.contains(QRegularExpression(R"(\nCOM71\s+2\s+1\s+1\n)"))) << b.out.toStdString();
}

// Plugged and unplugged faster than the port can follow: each run that began is reported
// once, numbered in turn, with its report, and nothing runs after the stop.
TEST(SequenceStation, QuickPlugCyclesLeaveNothingRunning)
{
    Bench b(1);
    sdsim::Simulator& sim = *b.sims[0];
    b.start({"--each-plug", "--junit", b.file("report.xml"), b.write("s.seq", "repeat 3\n  GetStatus\nend\n"), QString::number(kFirstCom)});
    ASSERT_TRUE(b.waitFor([&] { return b.outLines().size() >= 1; })) << b.err.toStdString();
    const QList<pid_t> workers = childrenOf(b.tool.processId());
    ASSERT_EQ(workers.size(), 1);
    for (int i = 0; i < 10; ++i) {
        sim.unplug();
        ASSERT_TRUE(sim.plug()) << sim.error();
    }
    ASSERT_EQ(::kill(pid_t(b.tool.processId()), SIGTERM), 0);
    const int status = b.finish();
    EXPECT_TRUE(spinFor([&] { return ended(workers[0]); }, 60000));
    const QStringList lines = b.outLines();
    ASSERT_GE(lines.size(), 3);
    const QStringList runs = lines.mid(0, lines.size() - 2); // less the table
    int failed = 0;
    for (int i = 0; i < runs.size(); ++i) {
        const QRegularExpressionMatch m = QRegularExpression(runLineHead(kFirstCom, i + 1) + "(ZALICZONY|NIEZALICZONY)").match(runs[i]);
        ASSERT_TRUE(m.hasMatch()) << runs[i].toStdString() << "\n" << b.out.toStdString();
        failed += m.captured(1) == "NIEZALICZONY";
        EXPECT_EQ(readJUnit(b.file(QString("report.COM71.%1.xml").arg(i + 1, 6, 10, QChar('0')))).suites.size(), 1);
    }
    EXPECT_EQ(QDir(b.home.path()).entryList({"report.*"}, QDir::Files).size(), runs.size());
    EXPECT_TRUE(QRegularExpression(QString(R"(^COM71\s+%1\s+%2\s+%3$)").arg(runs.size()).arg(runs.size() - failed).arg(failed))
                    .match(lines.last())
                    .hasMatch())
        << b.out.toStdString();
    EXPECT_EQ(status, failed ? 1 : 0) << b.out.toStdString();
}

// A stop lets the run under way finish and be reported; a second one ends it after its
// exchange under way. A stop sent to every process at once (Ctrl+C in a terminal reaches the
// workers as well) is one stop.
TEST(SequenceStation, StopFinishesTheRunUnderWay)
{
    const struct {
        const char* name;
        bool everyProcess;
        std::vector<int> stops;
        const char* rest; // after the held Format
        int status;
        const char* verdict, *logEnd;
    } cases[] = {
        {"one stop", false, {SIGTERM}, "repeat 200\n  GetStatus\nend\n", 0, "ZALICZONY", "Sekwencja zaliczona (kroki: 202, nieudane: 0"},
        {"one stop to every process", true, {SIGINT}, "repeat 200\n  GetStatus\nend\n", 0, "ZALICZONY",
         "Sekwencja zaliczona (kroki: 202, nieudane: 0"},
        {"two stops", false, {SIGINT, SIGTERM}, "repeat 100000\n  GetStatus\nend\n", 1, "PRZERWANY", "Sekwencja przerwana"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These outlive the simulator.
        std::atomic<bool> held{false};
        std::mutex gate;
        std::condition_variable opened;
        bool release = false;
        const auto letGo = [&] {
            std::lock_guard<std::mutex> lock(gate);
            release = true;
            opened.notify_all();
        };
        Bench b(1);
        // The module holds its answer to Format (a long operation the tester waits minutes
        // for) until the stops are in.
        b.sims[0]->setResponder([&](const sdsim::Bytes& request) -> std::optional<sdsim::Bytes> {
            if (request.size() > 1 && request[1] == sdsim::cFormat) {
                held = true;
                std::unique_lock<std::mutex> lock(gate);
                opened.wait(lock, [&] { return release; });
            }
            return std::nullopt;
        });
        struct Release {
            std::function<void()> letGo;
            ~Release() { letGo(); }
        } releaseAtEnd{letGo};
        b.start({"--each-plug", "--junit", b.file("report.xml"), "--log", b.file("run.log"),
                 b.write("s.seq", QByteArray("GetStatus\nFormat\n") + c.rest), QString::number(kFirstCom)});
        ASSERT_TRUE(spinFor([&] { return held.load(); }, 60000));
        QList<pid_t> to{pid_t(b.tool.processId())};
        if (c.everyProcess)
            to += childrenOf(b.tool.processId());
        for (const int sig : c.stops) {
            for (const pid_t pid : to)
                ASSERT_EQ(::kill(pid, sig), 0);
            ASSERT_TRUE(b.waitFor([&] { return b.err.contains("kończenie po trwających przebiegach"); })) << b.err.toStdString();
        }
        letGo();
        EXPECT_EQ(b.finish(), c.status) << b.out.toStdString() << b.err.toStdString();
        ASSERT_FALSE(b.outLines().isEmpty());
        EXPECT_TRUE(QRegularExpression(runLineHead(kFirstCom, 1) + c.verdict).match(b.outLines()[0]).hasMatch()) << b.out.toStdString();
        const JUnitReport r = readJUnit(b.file("report.COM71.000001.xml"));
        ASSERT_EQ(r.suites.size(), 1);
        EXPECT_EQ(r.suites[0].attrs.value("errors"), c.status ? "1" : "0");
        const QStringList log = readAll(b.file("run.COM71.000001.log")).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().contains(c.logEnd)) << log.last().toStdString();
        EXPECT_TRUE(QDir(b.home.path()).entryList({"*.xml.*", "*.log.*"}, QDir::Files).isEmpty()) << "temporary files left behind";
    }
}

} // namespace
#endif
