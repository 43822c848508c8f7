// The simulator program on Windows: Ctrl+C or closing the console stops it, typed lines
// unplug it, and --com names the COM port it answers on.
#include "Host.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace sdsim::host {

namespace {

std::atomic<bool> gStop{false};
std::atomic<char> gTyped{0};

BOOL WINAPI onConsoleEvent(DWORD)
{
    gStop = true;
    return TRUE;
}

} // namespace

void Setup()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    // Typed lines are read by a thread of their own; it ends with the input.
    std::thread([] {
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            for (const char* c = line; *c; ++c) {
                if (*c == 'u' || *c == 'U' || *c == 'p' || *c == 'P') {
                    gTyped = char(*c | 0x20);
                    break;
                }
            }
        }
    }).detach();
}

bool StopRequested() { return gStop; }

char TakeCommand() { return gTyped.exchange(0); }

const char* ComUsage()
{
    return "answer on COM port N: one end of a null-modem pair (such as\n"
           "com0com's); the tester opens the other end (required)";
}

const char* UnplugUsage()
{
    return "While it runs, the module can be unplugged and plugged back: type u or p and\n"
           "Enter. Unplugged, it closes its port and answers nothing.";
}

std::string LinePort(long com) { return com > 0 ? "COM" + std::to_string(com) : std::string(); }

bool Publish(long, const std::string&, std::string&) { return true; }

void Withdraw(long) {}

} // namespace sdsim::host
