// The terminal side of the sequence program on POSIX systems.
#include "Tool.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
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
    // A closed terminal or session ends the run as Ctrl+C does, with its reports.
    sigaction(SIGHUP, &sa, nullptr);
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

TTerminal StderrTerminal()
{
    TTerminal t;
    t.IsTerminal = ::isatty(STDERR_FILENO) != 0;
    const char* term = std::getenv("TERM");
    t.CanRedraw = t.IsTerminal && term && *term && std::strcmp(term, "dumb") != 0;
    return t;
}

int StderrColumns()
{
    struct winsize size {};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? int(size.ws_col) : 0;
}

} // namespace tool
