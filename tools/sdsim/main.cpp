// The simulated SD card module as a program: it opens a pseudo-terminal, prints its
// path, optionally makes it COM port N for the tester, and answers until stopped.

#include "SdSimulator.h"
#include "platform/serial/DeviceMap.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <poll.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gStop = 0;
volatile std::sig_atomic_t gUnplug = 0;
volatile std::sig_atomic_t gPlug = 0;
void onSignal(int) { gStop = 1; }
void onUnplugSignal(int) { gUnplug = 1; }
void onPlugSignal(int) { gPlug = 1; }

// One command line typed on the terminal: "u" unplugs, "p" plugs back. Gives 0 when
// nothing (more) can be read.
char typedCommand(bool& stdinOpen)
{
    if (!stdinOpen)
        return 0;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return 0;
    char line[64];
    const ssize_t n = ::read(STDIN_FILENO, line, sizeof line);
    if (n <= 0) {
        stdinOpen = false; // end of input (run in the background): only the signals remain
        return 0;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (line[i] == 'u' || line[i] == 'U' || line[i] == 'p' || line[i] == 'P')
            return char(line[i] | 0x20);
    }
    return 0;
}

void usage()
{
    std::puts(
        "usage: sdsim [options]\n"
        "  --com N          make the module COM port N for the tester (an alias in the\n"
        "                   tester's port folder; removed again on exit)\n"
        "  --ready-file F   write the device path to file F once the module answers\n"
        "  --no-card        start without a card in the slot\n"
        "  --read-only      the card is write-protected\n"
        "  --eeprom BYTES   EEPROM size (default 4096)\n"
        "  --write-ms MS    write time reported by the speed test (default 10000)\n"
        "  --read-ms MS     read time reported by the speed test (default 4000)\n"
        "  --format-ms MS   how long a format takes (default 1500)\n"
        "  --verbose        print every request received\n"
        "\n"
        "While it runs, the module can be unplugged and plugged back: type u or p and\n"
        "Enter, or send SIGUSR1 (unplug) or SIGUSR2 (plug back). Plugging back opens a new\n"
        "pseudo-terminal; with --com the alias follows it.");
}

bool number(const char* text, long& out)
{
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end && *end == '\0' && end != text;
}

} // namespace

int main(int argc, char** argv)
{
    sdsim::ModuleConfig config;
    config.formatDelayMs = 1500;
    long com = -1;
    bool verbose = false;
    std::string readyFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long v = 0;
        const bool hasValue = i + 1 < argc;
        if (a == "--com" && hasValue && number(argv[++i], v) && v > 0 && v < 256) {
            com = v;
        } else if (a == "--ready-file" && hasValue) {
            readyFile = argv[++i];
        } else if (a == "--no-card") {
            config.card = sdsim::CardState::Absent;
        } else if (a == "--read-only") {
            config.card = sdsim::CardState::ReadOnly;
        } else if (a == "--eeprom" && hasValue && number(argv[++i], v) && v >= 0 && v <= 65535) {
            config.eepromSize = uint16_t(v);
        } else if (a == "--write-ms" && hasValue && number(argv[++i], v) && v >= 0) {
            config.speedWriteMs = uint32_t(v);
        } else if (a == "--read-ms" && hasValue && number(argv[++i], v) && v >= 0) {
            config.speedReadMs = uint32_t(v);
        } else if (a == "--format-ms" && hasValue && number(argv[++i], v) && v >= 0) {
            config.formatDelayMs = int(v);
        } else if (a == "--verbose") {
            verbose = true;
        } else {
            usage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    std::signal(SIGUSR1, onUnplugSignal);
    std::signal(SIGUSR2, onPlugSignal);
    bool stdinOpen = true;

    sdsim::Simulator sim(config);
    if (!sim.start()) {
        std::fprintf(stderr, "sdsim: %s\n", sim.error().c_str());
        return 1;
    }
    std::printf("SD module simulator on %s\n", sim.devicePath().c_str());
    if (com > 0) {
        if (!platform::serial::CreateAlias(int(com), QString::fromStdString(sim.devicePath()))) {
            std::fprintf(stderr, "sdsim: cannot create the alias com%ld in %s\n", com,
                         qPrintable(platform::serial::AliasDirectory()));
            return 1;
        }
        std::printf("COM%ld -> %s (alias in %s)\n", com, sim.devicePath().c_str(),
                    qPrintable(platform::serial::AliasDirectory()));
    }
    if (!readyFile.empty()) {
        if (FILE* f = std::fopen(readyFile.c_str(), "w")) {
            std::fprintf(f, "%s\n", sim.devicePath().c_str());
            std::fclose(f);
        }
    }
    std::fflush(stdout);

    while (!gStop) {
        usleep(100 * 1000);
        const char typed = typedCommand(stdinOpen);
        if ((gUnplug || typed == 'u') && sim.running()) {
            sim.unplug();
            std::printf("unplugged\n");
        } else if ((gPlug || typed == 'p') && !sim.running()) {
            if (!sim.plug()) {
                std::fprintf(stderr, "sdsim: %s\n", sim.error().c_str());
            } else {
                std::printf("plugged back on %s\n", sim.devicePath().c_str());
                if (com > 0 && !platform::serial::CreateAlias(int(com), QString::fromStdString(sim.devicePath())))
                    std::fprintf(stderr, "sdsim: cannot move the alias com%ld\n", com);
            }
        }
        gUnplug = 0;
        gPlug = 0;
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
    if (com > 0)
        platform::serial::RemoveAlias(int(com));
    return 0;
}
