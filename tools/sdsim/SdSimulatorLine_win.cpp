// The module's line on Windows: one end of a null-modem pair of COM ports (a virtual pair
// such as com0com's, or two real ports and a cable); the tester opens the other end. The
// port is set up as the tester's defaults are (115200 baud, 8 data bits, no parity, one stop
// bit, no flow control). Reads return at once with what has arrived, so the module's thread
// looks at the line every few milliseconds and at its stop event between.
#include "SdSimulator.h"

#include <windows.h>

namespace sdsim {

namespace {

constexpr DWORD kIdleMs = 5;
constexpr DWORD kWriteLimitMs = 1000;

std::string systemMessage(DWORD code)
{
    char text[256] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                     text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s + " (" + std::to_string(code) + ")";
}

std::wstring deviceName(const std::string& port)
{
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, port.data(), int(port.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, port.data(), int(port.size()), wide.data(), n);
    // COM10 and above are reachable only in the device namespace; the lower ones are too.
    return wide.rfind(L"\\\\.\\", 0) == 0 ? wide : L"\\\\.\\" + wide;
}

} // namespace

struct Simulator::Line {
    Line() : stopEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Line()
    {
        if (port != INVALID_HANDLE_VALUE)
            ::CloseHandle(port);
        if (stopEvent)
            ::CloseHandle(stopEvent);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE stopEvent = nullptr;
};

std::shared_ptr<Simulator::Line> Simulator::makeLine() { return std::make_shared<Line>(); }

bool Simulator::openLine(const std::string& port)
{
    Line& l = *line_;
    if (!l.stopEvent) {
        error_ = "no event for the module's thread: " + systemMessage(::GetLastError());
        return false;
    }
    const std::wstring device = deviceName(port);
    if (port.empty() || device.empty()) {
        error_ = "no COM port named (one end of a null-modem pair, such as COM21)";
        return false;
    }
    l.port = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (l.port == INVALID_HANDLE_VALUE) {
        error_ = "cannot open " + port + ": " + systemMessage(::GetLastError());
        return false;
    }
    // Built from zero, as the tester builds its own: every flag not set here (parity
    // checking, hardware and XON/XOFF flow control, null stripping) is off.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 115200;
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD; // a read takes what is there and returns
    timeouts.WriteTotalTimeoutConstant = kWriteLimitMs;
    const bool ok = ::SetCommState(l.port, &dcb) != 0 && ::SetCommTimeouts(l.port, &timeouts) != 0;
    if (!ok) {
        error_ = "cannot set up " + port + ": " + systemMessage(::GetLastError());
        closeLine();
        return false;
    }
    ::PurgeComm(l.port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    path_ = port;
    ::ResetEvent(l.stopEvent);
    return true;
}

void Simulator::wakeLine()
{
    if (line_->stopEvent)
        ::SetEvent(line_->stopEvent);
}

bool Simulator::running() const
{
    std::lock_guard lock(mutex_);
    return line_->port != INVALID_HANDLE_VALUE;
}

std::string Simulator::linePath() const { return devicePath(); }

void Simulator::closeLine()
{
    if (line_->port != INVALID_HANDLE_VALUE)
        ::CloseHandle(line_->port);
    line_->port = INVALID_HANDLE_VALUE;
}

bool Simulator::writeAll(const uint8_t* data, size_t size)
{
    while (size > 0 && line_->port != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        const DWORD chunk = DWORD(size > 65536 ? 65536 : size);
        if (!::WriteFile(line_->port, data, chunk, &written, nullptr) || written == 0)
            return false; // the write limit ran out: nobody takes the bytes
        data += written;
        size -= written;
    }
    return size == 0;
}

void Simulator::run()
{
    uint8_t buf[4096];
    for (;;) {
        HANDLE port;
        HANDLE stopEvent;
        bool paused;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || line_->port == INVALID_HANDLE_VALUE)
                return;
            port = line_->port;
            stopEvent = line_->stopEvent;
            paused = readingPaused_;
        }
        // A module that stops reading leaves the tester's bytes in the line, which fills up.
        if (!paused) {
            DWORD n = 0;
            if (!::ReadFile(port, buf, sizeof buf, &n, nullptr)) {
                // The port is gone (a removed adapter): the module is unplugged, and can be
                // plugged back once the port is there again.
                std::lock_guard lock(mutex_);
                error_ = "reading failed: " + systemMessage(::GetLastError());
                closeLine();
                return;
            }
            if (n > 0) {
                handleInput(buf, size_t(n));
                continue;
            }
        }
        if (::WaitForSingleObject(stopEvent, paused ? 20 : kIdleMs) == WAIT_OBJECT_0)
            return;
    }
}

} // namespace sdsim
