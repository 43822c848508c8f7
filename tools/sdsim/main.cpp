// The simulated SD card module as a program: it opens its line (a pseudo-terminal on Linux,
// a COM port on Windows), prints where the tester finds it, and answers until stopped.

#include "Host.h"
#include "SdSimulator.h"

#include "cli/CommandLine.h"
#include "cli/Version.h"

#include <QCoreApplication>

#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Turns the command line into a ModuleConfig, starts one simulator from it, then polls every 100
// ms until the host asks it to stop. The option names declared here are looked up again by main,
// so a name must be the same in both places. The line has to be open before its path can be
// printed, published or written to the ready file. From then on the loop applies the unplug and
// plug commands and empties the simulator's record of requests. On the way out the simulator stops
// before its published name is withdrawn.
void describeOptions(cli::TCommandLine& cl)
{
    const auto option = [&](const char* name, const char* value, const char* text) {
        cl.AddOption(QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(text), QString::fromLatin1(value)));
    };
    const auto flag = [&](const char* name, const char* text) {
        cl.AddOption(QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(text)));
    };
    option("com", "N", sdsim::host::ComUsage());
    option("ready-file", "FILE", "write the line's device path to FILE once the module answers");
    flag("no-card", "start without a card in the slot");
    flag("read-only", "the card is write-protected");
    option("eeprom", "BYTES", "EEPROM size (default 4096)");
    option("write-ms", "MS", "write time reported by the speed test (default 10000)");
    option("read-ms", "MS", "read time reported by the speed test (default 4000)");
    option("format-ms", "MS", "how long a format takes (default 1500)");
    flag("verbose", "print every request received");
    cl.AddParagraph(QString::fromUtf8(sdsim::host::UnplugUsage()));
}

// A whole decimal number within [low, high].
bool number(const QString& text, qint64 low, qint64 high, qint64& out)
{
    // out is written even when the answer is false: 0 for text that does not parse, the parsed
    // value when it is out of range. "70000" against a limit of 65535 leaves 70000 in out, so use
    // it only after true.
    bool ok = false;
    out = text.toLongLong(&ok);
    return ok && out >= low && out <= high;
}

// Where the tester finds the module, and the line behind it when that is another name.
std::string where(const sdsim::Simulator& sim)
{
    const std::string name = sim.devicePath();
    // On Linux this is the slave's /dev/pts/N while devicePath() is the link to it, so both are
    // shown. On Windows linePath() returns devicePath() itself and one name is enough.
    const std::string line = sim.linePath();
    return line.empty() || line == name ? name : name + " (now " + line + ")";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cli::NameProgram(QStringLiteral("sdsim"));
    cli::TCommandLine cl(cli::TLanguage::English, QStringLiteral("[options]"),
                         QStringLiteral("The simulated SD card module: it opens its line, prints where the tester finds it\n"
                                        "and answers the tester's commands until stopped."));
    describeOptions(cl);
    // A status in the optional ends the program here, before any line is opened.
    if (const std::optional<int> status = cl.Parse(app.arguments()))
        return *status;
    if (!cl.Positional().isEmpty())
        return cl.UsageError(QStringLiteral("unexpected argument '%1'").arg(cl.Positional().first()));

    sdsim::ModuleConfig config;
    config.formatDelayMs = 1500;
    // -1 stands for "no --com given". The accepted range starts at 1, so no typed number can be
    // mistaken for it.
    long com = -1;
    const bool verbose = cl.IsSet(QStringLiteral("verbose"));
    const std::string readyFile = cl.Value(QStringLiteral("ready-file")).toLocal8Bit().toStdString();
    if (cl.IsSet(QStringLiteral("no-card")))
        config.card = sdsim::CardState::Absent;
    // Tested after no-card, so read-only wins when both are given.
    if (cl.IsSet(QStringLiteral("read-only")))
        config.card = sdsim::CardState::ReadOnly;
    // One row per numeric option. The range is checked before set runs, which is what makes the
    // narrowing casts in the setters fit: 65535 is the largest uint16_t, and 65536 would wrap to
    // 0.
    struct TNumber {
        const char* name;
        qint64 low, high;
        std::function<void(qint64)> set;
    };
    const TNumber numbers[] = {
        {"com", 1, 255, [&](qint64 v) { com = v; }},
        {"eeprom", 0, 65535, [&](qint64 v) { config.eepromSize = uint16_t(v); }},
        {"write-ms", 0, UINT32_MAX, [&](qint64 v) { config.speedWriteMs = uint32_t(v); }},
        {"read-ms", 0, UINT32_MAX, [&](qint64 v) { config.speedReadMs = uint32_t(v); }},
        {"format-ms", 0, INT_MAX, [&](qint64 v) { config.formatDelayMs = int(v); }},
    };
    for (const TNumber& n : numbers) {
        const QString name = QString::fromLatin1(n.name);
        // An option not given leaves the value config already has, such as the 1500 ms format
        // delay set above.
        if (!cl.IsSet(name))
            continue;
        qint64 v = 0;
        if (!number(cl.Value(name), n.low, n.high, v))
            return cl.UsageError(QStringLiteral("--%1: '%2' is not a number from %3 to %4")
                                     .arg(name, cl.Value(name))
                                     .arg(n.low)
                                     .arg(n.high));
        n.set(v);
    }

    sdsim::host::Setup();
    sdsim::Simulator sim(config);
    // The Linux openLine refuses any named port and the Windows one refuses an empty name, so what
    // LinePort makes of com has to suit the platform.
    if (!sim.start(sdsim::host::LinePort(com))) {
        std::fprintf(stderr, "sdsim: %s\n", sim.error().c_str());
        return 1;
    }
    std::printf("SD module simulator on %s\n", where(sim).c_str());
    std::string error;
    // A failure here ends the program. After a replug in the loop below the same failure is only
    // printed and the module stays plugged in.
    if (!sdsim::host::Publish(com, sim.devicePath(), error)) {
        std::fprintf(stderr, "sdsim: %s\n", error.c_str());
        return 1;
    }
    if (!readyFile.empty()) {
        if (FILE* f = std::fopen(readyFile.c_str(), "w")) {
            // The device itself, as the tester's open descriptor names it.
            std::fprintf(f, "%s\n", sim.linePath().c_str());
            std::fclose(f);
        }
    }
    // Into a pipe or a file stdout is block buffered, and without this the path would sit in the
    // buffer while the loop runs.
    std::fflush(stdout);

    while (!sdsim::host::StopRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const char command = sdsim::host::TakeCommand();
        // Each command counts only in the state it changes: a second 'u' does nothing. On Windows
        // a failed read closes the line by itself, and 'p' is accepted then too.
        if (command == 'u' && sim.running()) {
            sim.unplug();
            std::printf("unplugged\n");
        } else if (command == 'p' && !sim.running()) {
            // A failed plug leaves the loop running, so 'p' can be tried again.
            if (!sim.plug()) {
                std::fprintf(stderr, "sdsim: %s\n", sim.error().c_str());
            } else {
                std::printf("plugged back on %s\n", where(sim).c_str());
                if (!sdsim::host::Publish(com, sim.devicePath(), error))
                    std::fprintf(stderr, "sdsim: %s\n", error.c_str());
            }
        }
        std::fflush(stdout);
        // The record of requests is only for --verbose; it is emptied so a long demo
        // does not grow.
        const auto requests = sim.takeRequests();
        if (verbose) {
            for (const auto& request : requests) {
                std::printf("request:");
                for (uint8_t b : request)
                    std::printf(" %02X", b);
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    }
    sim.stop();
    sdsim::host::Withdraw(com);
    return 0;
}
