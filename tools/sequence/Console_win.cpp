// The console side of the sequence program on Windows.
#include "Tool.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace tool {

namespace {

// Windows calls this on a thread of its own, so it only raises the flag the main thread
// polls, as a POSIX signal handler does.
BOOL WINAPI onConsoleEvent(DWORD type)
{
    AskStop();
    switch (type) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends as soon as this returns: it waits here, for as long as Windows
        // allows, so the main thread can end the exchange under way and write the reports.
        // Returning from main ends the process, this thread with it.
        ::Sleep(INFINITE);
        return TRUE;
    default: // Ctrl+C, Ctrl+Break
        return TRUE;
    }
}

} // namespace

void InstallStopSignals() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

qint64 ReadStdin(char* into, qint64 size)
{
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE)
        return -1;
    DWORD got = 0;
    if (!::ReadFile(in, into, DWORD(std::min<qint64>(size, 1 << 20)), &got, nullptr))
        // The writer closed its end: the end of the input, not a fault.
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return qint64(got);
}

// The C runtime would write each '\n' as "\r\n", which would end up in the record's last field.
void UseBinaryStdout() { (void)::_setmode(::_fileno(stdout), _O_BINARY); }

TTerminal StderrTerminal()
{
    // The progress lines move the cursor with VT sequences; a console that cannot take them
    // gets plain lines, as a pipe or a file does.
    TTerminal t;
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == nullptr || err == INVALID_HANDLE_VALUE || !::GetConsoleMode(err, &mode))
        return t;
    t.IsTerminal = true;
    t.CanRedraw = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) || ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return t;
}

int StderrColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
        return 0;
    return int(info.srWindow.Right - info.srWindow.Left + 1);
}

} // namespace tool
