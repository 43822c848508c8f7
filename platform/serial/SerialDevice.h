#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::serial {

// Outcome of every device operation. Each backend maps its OS error codes to these in
// exactly one place; callers never look at raw error numbers (LastOsError is for logs).
enum class Status {
    Ok,
    NotFound,       // no such device
    NotATty,        // the path exists but is not a terminal device
    Busy,           // open elsewhere (exclusive use)
    AccessDenied,
    InvalidSetting, // the driver (or our own check) rejected a setting
    NotSupported,   // the device has no such function (e.g. modem lines of a pseudo-terminal)
    DeviceLost,     // the device went away (unplugged, other end of a pseudo-terminal closed)
    NotOpen,
    Failed          // anything else
};

const char* StatusName(Status status);

enum class DtrControl : uint8_t { Disable = 0, Enable = 1, Handshake = 2 };
enum class RtsControl : uint8_t { Disable = 0, Enable = 1, Handshake = 2, Toggle = 3 };
enum class Parity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class StopBits : uint8_t { One = 0, OneAndHalf = 1, Two = 2 };

// The line settings, field for field the Windows device control block the port component
// fills in, so the component builds one block whatever the backend.
struct Settings {
    uint32_t baudRate = 9600;
    bool binary = true;
    bool parityCheck = false;     // check received parity (the parity bit is generated regardless)
    bool outxCtsFlow = false;     // transmit only while CTS is on
    DtrControl dtrControl = DtrControl::Disable;
    bool outX = false;            // honour XOFF from the peer
    bool inX = false;             // send XOFF/XON when our input fills/drains
    RtsControl rtsControl = RtsControl::Disable;
    uint16_t xonLim = 0;
    uint16_t xoffLim = 0;
    uint8_t byteSize = 8;         // 5..8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    char xonChar = 0x11;
    char xoffChar = 0x13;
};

// Reads never wait: they return what is buffered. A write may take at most
// writeMultiplierMs per byte plus writeConstantMs; what is not sent by then is left unsent
// and the write still succeeds with the shorter count, as the Windows driver reports it.
struct Timeouts {
    uint32_t writeMultiplierMs = 0;
    uint32_t writeConstantMs = 0;
};

struct ModemStatus {
    bool cts = false;
    bool dsr = false;
    bool ring = false;
    bool dcd = false;
};

// What WaitEvent saw. More than one may be set.
struct WaitResult {
    bool readable = false; // bytes are waiting
    bool stopped = false;  // the stop descriptor became readable
    bool timedOut = false;
};

// What WatchEvents saw since the previous call. More than one may be set.
struct WatchResult {
    bool rxChar = false;  // new bytes arrived (bytes already seen by an earlier call do not count)
    bool ctsChanged = false;
    bool dsrChanged = false;
    bool stopped = false; // the stop descriptor became readable
    bool timedOut = false;
};

class DeviceDouble;

// One open serial device. Not copyable; closing happens on destruction at the latest.
// Not thread-safe by itself except that WaitEvent may run on one thread while another
// thread reads or writes.
class SerialDevice {
public:
    SerialDevice();
    ~SerialDevice();
    SerialDevice(SerialDevice&&) noexcept;
    SerialDevice& operator=(SerialDevice&&) noexcept;
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens the device for exclusive use: a second open of the same device, by this process
    // or another, fails with Busy. A path that is not a terminal gives NotATty.
    Status Open(const std::string& path);
    void Close();
    bool IsOpen() const;
    const std::string& Path() const;
    // The OS handle (a file descriptor here), -1 when closed.
    intptr_t NativeHandle() const;
    // A pseudo-terminal accepts the settings but has no modem lines and no real baud rate.
    bool IsPseudoTerminal() const;

    Status ApplySettings(const Settings& settings);
    // The settings last applied, or those read back from the driver when none were applied.
    Status GetSettings(Settings& settings) const;
    Status SetTimeouts(const Timeouts& timeouts);
    // The driver's queue sizes. Advisory: a backend whose driver has fixed queues accepts any
    // positive size.
    Status SetQueueSizes(int32_t inputBytes, int32_t outputBytes);

    Status Write(const void* data, size_t count, size_t& written);
    Status Read(void* data, size_t count, size_t& read);
    Status InputQueue(int32_t& bytes);
    Status OutputQueue(int32_t& bytes);
    Status Purge(bool input, bool output);

    Status SetDtr(bool on);
    Status SetRts(bool on);
    Status GetModemStatus(ModemStatus& status);

    // Waits up to timeoutMs (negative: no limit) until input is waiting or stopFd (when not
    // -1) becomes readable. A device that went away gives DeviceLost.
    Status WaitEvent(int timeoutMs, int stopFd, WaitResult& result);

    // Waits up to timeoutMs (negative: no limit) for something new: bytes arriving, a change
    // of the CTS or DSR line, or stopFd (when not -1) becoming readable. Unlike WaitEvent it
    // does not return again for bytes that were reported once and still wait unread. Meant
    // for one watching thread; it may run while another thread reads, writes or waits.
    // A device that went away gives DeviceLost.
    Status WatchEvents(int timeoutMs, int stopFd, WatchResult& result);

    // Write with a limit of its own instead of the write time-outs: gives up after limitMs
    // with what was sent by then (Ok, `written` short).
    Status WriteWithin(const void* data, size_t count, int limitMs, size_t& written);

    // The OS error number of the last failed call, for diagnostics.
    int LastOsError() const;

    struct Impl;

private:
    static Status WriteFor(Impl& d, const void* data, size_t count, uint64_t budgetMs, size_t& written);
    std::unique_ptr<Impl> d_;
};

// A device of a test's own making that is opened by its path like a tty, for what a
// pseudo-terminal cannot show (the modem input lines and their changes). Each call of an
// open SerialDevice goes to it; the defaults behave like an idle line.
class DeviceDouble {
public:
    virtual ~DeviceDouble() = default;
    virtual Status ApplySettings(const Settings&) { return Status::Ok; }
    virtual Status Write(const void*, size_t count, size_t& written)
    {
        written = count;
        return Status::Ok;
    }
    virtual Status Read(void*, size_t, size_t& read)
    {
        read = 0;
        return Status::Ok;
    }
    virtual Status InputQueue(int32_t& bytes)
    {
        bytes = 0;
        return Status::Ok;
    }
    virtual Status GetModemStatus(ModemStatus& status)
    {
        status = ModemStatus{};
        return Status::Ok;
    }
    virtual Status WatchEvents(int timeoutMs, int stopFd, WatchResult& result) = 0;
    // The SerialDevice that opened it was closed.
    virtual void Closed() {}
};

// Makes Open(path) open `device` instead of a file; an empty pointer removes the entry.
void RegisterDeviceDouble(const std::string& path, std::shared_ptr<DeviceDouble> device);

} // namespace platform::serial
