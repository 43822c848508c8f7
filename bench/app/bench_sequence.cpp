// Test sequences, measured:
//  1. runner overhead: N GetStatus steps through the sequence runner against the same
//     command called in a bare loop, on the same pseudo-terminal, in the same run;
//  2. several modules at once: sdt_sequence on 8 simulated modules against 1;
//  3. memory over a long run: resident set growth per step.
// Usage: bench_sequence [steps for 1 (10000)] [steps for 3 (100000)]

#include "app/sequence/SequenceRunner.h"
#include "comm/TComPort.h"
#include "platform/MessageBox.h"
#include "platform/serial/DeviceMap.h"
#include "tools/sdsim/SdSimulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Resident memory comes from the second field of statm, which counts pages, so it is scaled by the
// page size in KiB: with 4096-byte pages, 2500 pages give 10000 KiB. The result is -1 when the
// file can't be opened or has fewer than two fields.
long rssKiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// A parse error goes to stderr and is not signalled to the caller, which gets the program as Parse
// left it.
sequence::TProgram program(const QByteArray& text)
{
    sequence::TProgram p;
    sequence::TParseError e;
    if (!sequence::Parse(text, p, e))
        std::fprintf(stderr, "bench: %s\n", qPrintable(e.Text()));
    return p;
}

// One simulated module with a port open on it for the lifetime of the object. The order matters:
// the simulator starts first, its device path then gets the COM alias, and only after that is the
// port opened by that number. Whether the opening worked is left to the caller to check through
// Connected().
struct Module {
    explicit Module(int com)
    {
        sim.start();
        platform::serial::CreateAlias(com, QString::fromStdString(sim.devicePath()));
        port.setAutoReconnect(false);
        port.setPortData(QStringLiteral("COM;%1").arg(com));
        port.Open();
    }
    ~Module()
    {
        port.Close(false);
        sim.stop();
    }
    // Declared before the port, so the port is destroyed first, while the simulator object still
    // exists.
    sdsim::Simulator sim;
    TComPort port;
};

void runnerOverhead(int steps)
{
    Module m(81);
    if (!m.port.Connected()) {
        std::printf("runner overhead: the port did not open\n");
        return;
    }
    // Both sides log through the same callback, which only counts, so the cost of printing stays
    // out of the comparison.
    long lines = 0;
    TModuleCommands cmd(m.port, [&](const QString&) { ++lines; });
    const sequence::TProgram p = program(QStringLiteral("repeat %1\n  GetStatus\nend\n").arg(steps).toUtf8());
    // Alternating rounds, so neither side gets the warm cache or the quiet machine alone.
    std::vector<double> bare, runner;
    for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        int ok = 0;
        for (int i = 0; i < steps; ++i)
            ok += cmd.GetStatus().Complete ? 1 : 0;
        bare.push_back(secondsSince(t0));
        t0 = Clock::now();
        // Building the runner is part of its time; parsing the program was done once, before the
        // rounds.
        sequence::TSequenceRunner r(p, cmd);
        const sequence::TRunReport report = r.Run();
        runner.push_back(secondsSince(t0));
        if (ok != steps || !report.Passed())
            std::printf("  round %d: bare %d/%d complete, runner %s\n", round, ok, steps, qPrintable(report.Verdict()));
    }
    // Other load on the machine can only lengthen a round, so the shortest of the three is closest
    // to the true cost.
    const double b = *std::min_element(bare.begin(), bare.end());
    const double s = *std::min_element(runner.begin(), runner.end());
    std::printf("runner overhead, %d GetStatus steps (best of 3): bare loop %.3f s (%.1f us/step), runner %.3f s "
                "(%.1f us/step), ratio %.3f\n",
                steps, b, b * 1e6 / steps, s, s * 1e6 / steps, s / b);
}

// Runs the tool on consecutive COM numbers, so firstCom 91 with 8 modules passes 91 to 98. The
// time includes starting and ending the process.
double toolRun(const QString& home, const QString& file, int modules, int firstCom, int* exitCode)
{
    QStringList args{file};
    for (int i = 0; i < modules; ++i)
        args << QString::number(firstCom + i);
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child looks for its configuration below this directory, which is where main put the
    // aliases.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    tool.setProcessEnvironment(env);
    const auto t0 = Clock::now();
    tool.start(QStringLiteral(SDT_SEQUENCE_TOOL), args);
    // -1 removes the default limit of 30 seconds, which a long run could exceed.
    tool.waitForFinished(-1);
    *exitCode = tool.exitCode();
    return secondsSince(t0);
}

void severalAtOnce(const QString& home)
{
    std::vector<std::unique_ptr<sdsim::Simulator>> sims;
    for (int i = 0; i < 8; ++i) {
        sims.push_back(std::make_unique<sdsim::Simulator>());
        sims.back()->start();
        platform::serial::CreateAlias(91 + i, QString::fromStdString(sims.back()->devicePath()));
    }
    QFile busy(home + QStringLiteral("/busy.seq"));
    busy.open(QIODevice::WriteOnly);
    busy.write("repeat 2000\n  GetStatus\nend\n");
    // Closing flushes the text to disk before another process reads it.
    busy.close();
    const QStringList files{QStringLiteral(SDT_EXAMPLES_DIR "/module_check.seq"), busy.fileName()};
    for (const QString& f : files) {
        int e1 = 0, e8 = 0;
        const double one = toolRun(home, f, 1, 91, &e1);
        const double eight = toolRun(home, f, 8, 91, &e8);
        // A ratio near 1 means eight modules took no longer than one; 8 would mean they ran as if
        // one after another.
        std::printf("modules at once, %s: 1 module %.3f s (exit %d), 8 modules %.3f s (exit %d), ratio %.3f\n",
                    qPrintable(QFileInfo(f).fileName()), one, e1, eight, e8, eight / one);
    }
    for (auto& s : sims)
        s->stop();
}

void memoryFlat(int steps)
{
    Module m(82);
    if (!m.port.Connected()) {
        std::printf("memory: the port did not open\n");
        return;
    }
    long lines = 0;
    TModuleCommands cmd(m.port, [&](const QString&) { ++lines; });
    const sequence::TProgram p =
        program(QStringLiteral("repeat %1\n  GetStatus expect card == 1, ms <= 1000\nend\n").arg(steps).toUtf8());
    sequence::TSequenceRunner r(p, cmd);
    // The first reading waits for start-up allocations to settle: 100000 steps give step 1000,
    // 5000 steps give step 500.
    const int warm = std::min(1000, steps / 10);
    long rssWarm = 0, rssEnd = 0;
    r.OnStep = [&](const sequence::TStepReport& s) {
        // The simulator keeps every request it received; that record is not the runner's.
        if (s.Number % 1000 == 0)
            m.sim.clearRequests();
        if (s.Number == warm)
            rssWarm = rssKiB();
    };
    const auto t0 = Clock::now();
    const sequence::TRunReport report = r.Run();
    rssEnd = rssKiB();
    // Growth counts only the steps after the first reading: 990 KiB more over 99000 steps is 10.24
    // bytes a step. The lower bound of 1 keeps the divisor positive when a run ends early.
    std::printf("memory, %lld steps in %.1f s (%s): RSS %ld KiB after %d steps, %ld KiB at the end, growth %.3f bytes/step\n",
                static_cast<long long>(report.Steps), secondsSince(t0), report.Passed() ? "passed" : "failed", rssWarm, warm, rssEnd,
                double(rssEnd - rssWarm) * 1024.0 / double(std::max<int64_t>(1, report.Steps - warm)));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) { std::fprintf(stderr, "box: %s\n", qPrintable(r.text)); });
    const int steps = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int longSteps = argc > 2 ? std::atoi(argv[2]) : 100000;
    QTemporaryDir home;
    // The path has to match what the tool derives from XDG_CONFIG_HOME, and it must be set before
    // the first CreateAlias call. The temporary directory lives until main returns, so it outlasts
    // all three measurements.
    const QString ports = home.filePath(QStringLiteral("sdtester/ports"));
    QDir().mkpath(ports);
    platform::serial::SetAliasDirectory(ports);

    runnerOverhead(steps);
    severalAtOnce(home.path());
    memoryFlat(longSteps);
    return 0;
}
