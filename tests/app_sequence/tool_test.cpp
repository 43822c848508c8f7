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
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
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
        tool.setProcessEnvironment(env);
        tool.start(SDT_SEQUENCE_TOOL, args);
        ASSERT_TRUE(tool.waitForStarted());
    }
    // The run ends by itself; the limit only keeps a broken build from holding CI.
    int finish()
    {
        EXPECT_TRUE(tool.waitForFinished(300000));
        out = QString::fromUtf8(tool.readAllStandardOutput());
        err = QString::fromUtf8(tool.readAllStandardError());
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    }

    QTemporaryDir home;
    QString previousDir;
    std::vector<std::unique_ptr<sdsim::Simulator>> sims;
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
    {"BadFile", "GetStatus\nGetStatu\n", {}, 2, nullptr, "linia 2, kolumna 1: nieznane polecenie „GetStatu”"},
    {"PortThatWillNotOpen", "GetStatus\n", {"79"}, 2, nullptr,
     "COM79: Port COM79 jest zamknięty: nie ma takiego urządzenia (COM79)."},
    {"BadPortText", "GetStatus\n", {"COM;abc"}, 2, nullptr, "nieprawidłowy port „COM;abc”"},
    {"BadFraming", "GetStatus\n", {"--parity", "sometimes", "71"}, 2, nullptr, "--parity: nieprawidłowa wartość"},
    {"FramingAccepted", "GetStatus\n", {"--baud", "57600", "--parity", "none", "--stop-bits", "1", "71"}, 0, nullptr, nullptr},
    {"EmptySequence", "# nothing to do\n\n", {}, 2, nullptr, "sekwencja nie ma żadnego kroku do sprawdzenia"},
    {"OnlyPauses", "pause 1 ms\non-lost fail\n", {}, 2, nullptr, "sekwencja nie ma żadnego kroku do sprawdzenia"},
};

class SequenceToolCli : public ::testing::TestWithParam<CliCase> {};

TEST_P(SequenceToolCli, ExitStatusAndReason)
{
    const CliCase& c = GetParam();
    Bench b(1);
    QStringList args{b.write("s.seq", c.sequence)};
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

// A stop ends the run after the exchange under way; the reports are whole.
TEST(SequenceTool, TerminateWritesCompleteReports)
{
    Bench b(1);
    b.start({"--junit", b.file("report.xml"), "--log", b.file("run.log"),
             b.write("s.seq", "repeat 100000\n  GetStatus\nend\nDiskFree\n"), QString::number(kFirstCom)});
    ASSERT_TRUE(spinFor([&] { return b.sims[0]->requests().size() >= 3; }, 60000));
    b.tool.terminate();
    EXPECT_EQ(b.finish(), 1) << b.err.toStdString();
    EXPECT_TRUE(b.out.contains("(stopped)")) << b.out.toStdString();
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
    EXPECT_EQ(s.properties, (QMap<QString, QString>{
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

} // namespace
#endif
