// sdt_sequence's memory on a long sequence: the peak resident set of the coordinator and of
// each of its workers, and their sum against the file's size. The file is N lines of
// "GetStatus" (10 bytes a step; 10^6 steps make 10 MB), run on 4 simulated modules with a
// JUnit report; once every module has answered a few requests the run is stopped (SIGTERM),
// so the workers still report every line and the report holds them all.
// Usage: bench_sequence_memory [steps (1000000)] [modules (4)] [sdt_sequence to measure (the built one)]

#include "platform/serial/DeviceMap.h"
#include "tools/sdsim/SdSimulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

QByteArray readProc(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// VmHWM in KiB; -1 when the process is gone.
long peakKiB(qint64 pid)
{
    const QByteArray status = readProc(QStringLiteral("/proc/%1/status").arg(pid));
    const qsizetype at = status.indexOf("VmHWM:");
    if (at < 0)
        return -1;
    return status.mid(at + 6, status.indexOf('\n', at) - at - 6).trimmed().split(' ').value(0).toLong();
}

QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> out;
    for (const QString& e : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 child = e.toLongLong(&ok);
        if (!ok)
            continue;
        const QByteArray stat = readProc(QStringLiteral("/proc/%1/stat").arg(child));
        const QList<QByteArray> after = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (after.value(1).toLongLong() == pid)
            out << child;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long steps = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int modules = argc > 2 ? std::atoi(argv[2]) : 4;
    const QString program = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral(SDT_SEQUENCE_TOOL);
    QTemporaryDir home;
    const QString ports = home.filePath(QStringLiteral("sdtester/ports"));
    QDir().mkpath(ports);
    platform::serial::SetAliasDirectory(ports);
    std::vector<std::unique_ptr<sdsim::Simulator>> sims;
    QStringList args{QStringLiteral("--junit"), home.filePath(QStringLiteral("report.xml"))};
    QFile seq(home.filePath(QStringLiteral("long.seq")));
    seq.open(QIODevice::WriteOnly);
    for (long i = 0; i < steps; ++i)
        seq.write("GetStatus\n");
    seq.close();
    args << seq.fileName();
    for (int i = 0; i < modules; ++i) {
        sims.push_back(std::make_unique<sdsim::Simulator>());
        sims.back()->start();
        platform::serial::CreateAlias(101 + i, QString::fromStdString(sims.back()->devicePath()));
        args << QString::number(101 + i);
    }

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.setStandardOutputFile(QProcess::nullDevice());
    const auto t0 = std::chrono::steady_clock::now();
    tool.start(program, args);
    tool.waitForStarted();
    const qint64 coordinator = tool.processId();
    QMap<qint64, long> peaks; // the last figure seen of each process; VmHWM only grows
    bool stopped = false;
    std::vector<bool> answered(sims.size());
    while (tool.state() != QProcess::NotRunning) {
        for (qint64 pid : QList<qint64>{coordinator} + childrenOf(coordinator)) {
            const long kib = peakKiB(pid);
            if (kib >= 0)
                peaks[pid] = std::max(peaks.value(pid), kib);
        }
        bool answering = true;
        for (size_t i = 0; i < sims.size(); ++i) {
            const size_t seen = sims[i]->requests().size();
            answered[i] = answered[i] || seen >= 3;
            answering = answering && answered[i];
            if (seen > 1000)
                sims[i]->clearRequests(); // the simulators' own record is not the tool's memory
        }
        if (!stopped && answering && peaks.size() == modules + 1) {
            stopped = true;
            ::kill(pid_t(coordinator), SIGTERM);
        }
        tool.waitForFinished(5);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double fileMB = double(QFileInfo(seq.fileName()).size()) / 1e6;
    long sum = 0;
    std::printf("sdt_sequence memory, %ld steps (%.1f MB file), %d modules, %.1f s, exit %d, report %.1f MB\n", steps, fileMB,
                modules, seconds, tool.exitCode(), double(QFileInfo(home.filePath(QStringLiteral("report.xml"))).size()) / 1e6);
    for (auto it = peaks.begin(); it != peaks.end(); ++it) {
        std::printf("  %s %lld: peak RSS %.1f MB\n", it.key() == coordinator ? "coordinator" : "worker     ",
                    static_cast<long long>(it.key()), double(it.value()) * 1024 / 1e6);
        sum += it.value();
    }
    std::printf("  sum %.1f MB = %.1f x the file\n", double(sum) * 1024 / 1e6, double(sum) * 1024 / 1e6 / fileMB);
    for (auto& s : sims)
        s->stop();
    return 0;
}
