// The simulated SD card module as a program: it opens its line (a pseudo-terminal on Linux,
// a COM port on Windows), prints where the tester finds it, and answers until stopped.

#include "Host.h"
#include "SdSimulator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void usage()
{
    std::fputs("usage: sdsim [options]\n", stdout);
    std::fputs(sdsim::host::ComUsage(), stdout);
    std::puts(
        "  --ready-file F   write the line's device path to file F once the module answers\n"
        "  --no-card        start without a card in the slot\n"
        "  --read-only      the card is write-protected\n"
        "  --eeprom BYTES   EEPROM size (default 4096)\n"
        "  --write-ms MS    write time reported by the speed test (default 10000)\n"
        "  --read-ms MS     read time reported by the speed test (default 4000)\n"
        "  --format-ms MS   how long a format takes (default 1500)\n"
        "  --verbose        print every request received\n");
    std::puts(sdsim::host::UnplugUsage());
}

bool number(const char* text, long& out)
{
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end && *end == '\0' && end != text;
}

// Where the tester finds the module, and the line behind it when that is another name.
std::string where(const sdsim::Simulator& sim)
{
    const std::string name = sim.devicePath();
    const std::string line = sim.linePath();
    return line.empty() || line == name ? name : name + " (now " + line + ")";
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

    sdsim::host::Setup();
    sdsim::Simulator sim(config);
    if (!sim.start(sdsim::host::LinePort(com))) {
        std::fprintf(stderr, "sdsim: %s\n", sim.error().c_str());
        return 1;
    }
    std::printf("SD module simulator on %s\n", where(sim).c_str());
    std::string error;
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
    std::fflush(stdout);

    while (!sdsim::host::StopRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const char command = sdsim::host::TakeCommand();
        if (command == 'u' && sim.running()) {
            sim.unplug();
            std::printf("unplugged\n");
        } else if (command == 'p' && !sim.running()) {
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
