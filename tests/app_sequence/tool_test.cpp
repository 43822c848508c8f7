// The terminal program, run as CI runs it, on simulated modules reached through COM aliases
// in a settings folder of the test's own.
#ifdef SDT_SEQUENCE_TOOL
#include "JUnitReport.h"
#include "QtPrint.h"
#include "SpinWait.h"
#include "platform/serial/DeviceMap.h"
#include "tools/sdsim/SdSimulator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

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
        env.insert("XDG_DATA_HOME", home.filePath("data")); // the run records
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
}

// A stop ends the run after the exchange under way; the reports are whole.
TEST(SequenceTool, TerminateWritesCompleteReports)
{
    Bench b(1);
    b.start({"--junit", b.file("report.xml"), "--log", b.file("run.log"),
             b.write("s.seq", "repeat 100000\n  GetStatus\nend\n"), QString::number(kFirstCom)});
    ASSERT_TRUE(spinFor([&] { return b.sims[0]->requests().size() >= 3; }, 60000));
    b.tool.terminate();
    EXPECT_EQ(b.finish(), 1) << b.err.toStdString();
    EXPECT_TRUE(b.out.contains("(stopped)")) << b.out.toStdString();
    EXPECT_EQ(suiteFailures(b.file("report.xml")), (QMap<QString, int>{{"COM71", 0}}));
    const QStringList log = readAll(b.file("run.log")).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().contains("Sekwencja przerwana")) << log.last().toStdString();
    EXPECT_TRUE(QDir(b.home.path()).entryList({"*.xml.*", "*.log.*", "*~"}, QDir::Files).isEmpty())
        << "temporary files left behind";
}

} // namespace
#endif
