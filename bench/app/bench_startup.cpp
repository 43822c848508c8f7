// Start-up of the tester: from starting the program to its window's first paint reaching the
// screen (Qt's painting log reports the flush of the window), against the simulated module
// as COM1; then the program is ended with SIGTERM. Ten runs: the median, the spread, the
// peak memory of each run and its exit status.
//
// Usage: bench_startup [tester [sdsim]]; by default the programs of this build. Uses the
// display of the environment (run it under xvfb-run), or the offscreen platform without one.
// Settings and port aliases go to a temporary folder, nothing of the user's is touched.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// User and system time of a running process, from /proc (clock-tick resolution).
double cpuMsOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    size_t pos = close + 2;
    while (pos < text.size()) {
        const size_t space = text.find(' ', pos);
        fields.push_back(text.substr(pos, space - pos));
        if (space == std::string::npos)
            break;
        pos = space + 1;
    }
    if (fields.size() < 13)
        return -1;
    // Fields after the name: state is the first; utime and stime are the 12th and 13th.
    return (std::stod(fields[11]) + std::stod(fields[12])) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

struct Run {
    double ms = -1;
    double cpuMs = -1; // the program's own processor time up to the first paint
    long peakKiB = 0;
    int status = -1;
};

Run startOnce(const std::string& tester)
{
    Run run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        setenv("QT_LOGGING_RULES", "qt.widgets.painting.info=true", 1);
        execl(tester.c_str(), tester.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string pending;
    char buf[4096];
    bool painted = false;
    ssize_t n;
    while (!painted && (n = read(out[0], buf, sizeof buf)) > 0) {
        pending.append(buf, size_t(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.find("Flushing QRegion") != std::string::npos && line.find("MainForm") != std::string::npos) {
                run.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                run.cpuMs = cpuMsOf(pid);
                painted = true;
                break;
            }
        }
    }
    // Let it open the port and settle, then end it the way a desktop logout does.
    usleep(300 * 1000);
    kill(pid, SIGTERM);
    while (read(out[0], buf, sizeof buf) > 0) {
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.peakKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string tester = argc > 1 ? argv[1] : SDT_TESTER;
    const std::string sdsim = argc > 2 ? argv[2] : SDT_SDSIM;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    char dir[] = "/tmp/sdt-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    setenv("XDG_CONFIG_HOME", dir, 1);
    const std::string ready = std::string(dir) + "/ready";
    const pid_t sim = fork();
    if (sim == 0) {
        execl(sdsim.c_str(), sdsim.c_str(), "--com", "1", "--ready-file", ready.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 50 && access(ready.c_str(), F_OK) != 0; ++i)
        usleep(100 * 1000);

    startOnce(tester); // warms the file cache; not counted
    std::vector<Run> runs;
    for (int i = 0; i < 10; ++i)
        runs.push_back(startOnce(tester));

    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    std::system((std::string("rm -rf ") + dir).c_str());

    std::vector<double> ms;
    std::vector<long> peak;
    int failures = 0;
    std::vector<double> cpu;
    std::printf("%s\n  start to first paint (ms), its processor time (ms), peak memory (MiB), exit status after SIGTERM:\n",
                tester.c_str());
    for (const Run& r : runs) {
        std::printf("  %7.1f  %6.0f  %6.1f  %d\n", r.ms, r.cpuMs, double(r.peakKiB) / 1024, r.status);
        if (r.ms >= 0) {
            ms.push_back(r.ms);
            cpu.push_back(r.cpuMs);
        }
        peak.push_back(r.peakKiB);
        failures += r.ms < 0 || r.status != 0;
    }
    if (ms.empty())
        return 1;
    std::sort(ms.begin(), ms.end());
    std::sort(peak.begin(), peak.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("  median %.1f ms (min %.1f, max %.1f), processor time %.0f ms; median peak memory %.1f MiB; "
                "%d run(s) failed\n",
                ms[ms.size() / 2], ms.front(), ms.back(), cpu[cpu.size() / 2], double(peak[peak.size() / 2]) / 1024,
                failures);
    return failures ? 1 : 0;
}
