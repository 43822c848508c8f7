// The terminal side of the sequence program on POSIX systems.
#include "Tool.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace tool {

namespace {

extern "C" void onStopSignal(int) { AskStop(); }

} // namespace

void InstallStopSignals()
{
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

qint64 ReadStdin(char* into, qint64 size)
{
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, into, size_t(size));
        // A stop signal may land on the reading thread; the read goes on.
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

void UseBinaryStdout() {}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

} // namespace tool
