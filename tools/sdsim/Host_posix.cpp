// The simulator program on Linux: signals stop it and unplug it, and --com makes an alias
// in the tester's port folder.
#include "Host.h"

#include "platform/serial/DeviceMap.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace sdsim::host {

namespace {

// Handlers only set these flags, since little else is allowed inside a signal handler;
// sig_atomic_t makes each store indivisible and volatile makes the polling code reread it.
volatile std::sig_atomic_t gStop = 0;
volatile std::sig_atomic_t gUnplug = 0;
volatile std::sig_atomic_t gPlug = 0;
bool gStdinOpen = true;

void onSignal(int) { gStop = 1; }
void onUnplugSignal(int) { gUnplug = 1; }
void onPlugSignal(int) { gPlug = 1; }

// One command line typed on the terminal.
char typedCommand()
{
    if (!gStdinOpen)
        return 0;
    // The zero timeout makes this a check that returns at once, so the caller's loop is not held
    // up waiting for input.
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return 0;
    char line[64];
    const ssize_t n = ::read(STDIN_FILENO, line, sizeof line);
    if (n <= 0) {
        // At end of input poll() keeps reporting the descriptor as ready, so without this flag
        // every later call would read again for nothing.
        gStdinOpen = false; // end of input (run in the background): only the signals remain
        return 0;
    }
    // The first matching letter anywhere in the input decides: "unplug" gives 'u', "Plug" gives
    // 'p'. Setting bit 0x20 turns 'U' (0x55) into 'u' (0x75).
    for (ssize_t i = 0; i < n; ++i) {
        if (line[i] == 'u' || line[i] == 'U' || line[i] == 'p' || line[i] == 'P')
            return char(line[i] | 0x20);
    }
    return 0;
}

} // namespace

void Setup()
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    std::signal(SIGUSR1, onUnplugSignal);
    std::signal(SIGUSR2, onPlugSignal);
}

bool StopRequested() { return gStop != 0; }

char TakeCommand()
{
    char c = typedCommand();
    // A signal overrides a typed letter, and unplug wins when both signals are pending; both flags
    // are then cleared, so one call yields at most one command.
    if (gUnplug)
        c = 'u';
    else if (gPlug)
        c = 'p';
    gUnplug = 0;
    gPlug = 0;
    return c;
}

const char* ComUsage()
{
    return "make the module COM port N for the tester (an alias in the\n"
           "tester's port folder; removed again on exit)";
}

const char* UnplugUsage()
{
    return "While it runs, the module can be unplugged and plugged back: type u or p and\n"
           "Enter, or send SIGUSR1 (unplug) or SIGUSR2 (plug back). Plugging back opens a new\n"
           "pseudo-terminal; with --com the alias follows it.";
}

// Empty whatever the number, because here start() opens a pseudo-terminal of its own; the number
// matters only to Publish and Withdraw.
std::string LinePort(long) { return {}; }

bool Publish(long com, const std::string& devicePath, std::string& error)
{
    // Without a positive port number there is no alias to make, which counts as success.
    if (com <= 0)
        return true;
    if (platform::serial::CreateAlias(int(com), QString::fromStdString(devicePath))) {
        std::printf("COM%ld -> %s (alias in %s)\n", com, devicePath.c_str(),
                    qPrintable(platform::serial::AliasDirectory()));
        return true;
    }
    error = "cannot create the alias com" + std::to_string(com) + " in " +
            platform::serial::AliasDirectory().toStdString();
    return false;
}

void Withdraw(long com)
{
    if (com > 0)
        platform::serial::RemoveAlias(int(com));
}

} // namespace sdsim::host
