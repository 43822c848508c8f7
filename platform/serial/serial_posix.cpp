// POSIX backend of SerialDevice: termios, poll and ioctl on a tty device.
#include "platform/serial/SerialDevice.h"
#include "platform/serial/posix_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace platform::serial {

namespace {

// The kernel's own termios layout (asm-generic, as on x86 and ARM), which carries any baud
// rate in c_ispeed/c_ospeed. The C library's struct termios is a different size, so the two
// are never mixed; only the flag values and c_cc indices, which are the same, are shared.
#if defined(__powerpc__) || defined(__mips__) || defined(__sparc__) || defined(__alpha__)
#error "the kernel termios2 layout differs on this architecture"
#endif
constexpr int kKernelNccs = 19;
struct KernelTermios2 {
    unsigned int c_iflag;
    unsigned int c_oflag;
    unsigned int c_cflag;
    unsigned int c_lflag;
    unsigned char c_line;
    unsigned char c_cc[kKernelNccs];
    unsigned int c_ispeed;
    unsigned int c_ospeed;
};
static_assert(sizeof(KernelTermios2) == 44, "kernel termios2 layout");

constexpr unsigned long kTcGets2 = _IOR('T', 0x2A, KernelTermios2);
constexpr unsigned long kTcSets2 = _IOW('T', 0x2B, KernelTermios2);
constexpr unsigned int kCBaud = 0010017;      // output speed field of c_cflag
constexpr unsigned int kCIBaud = 002003600000; // input speed field (0: same as output)
constexpr unsigned int kBOther = 0010000;     // speed given in c_ospeed

// Major numbers of pseudo-terminal slaves: Unix98 (/dev/pts/N) and the old BSD ones.
constexpr unsigned kUnix98PtySlaveMajorFirst = 136;
constexpr unsigned kUnix98PtySlaveMajorLast = 143;
constexpr unsigned kBsdPtySlaveMajor = 3;

// Which call failed decides what an error number means: ENXIO at open is "no such device",
// during I/O it is a device that has gone away.
enum class Phase { Open, Io, Settings, Lines };

Status StatusFromErrno(int err, Phase phase)
{
    switch (err) {
    case 0:
        return Status::Ok;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return Status::NotFound;
    case ENXIO:
    case ENODEV:
        return phase == Phase::Open ? Status::NotFound : Status::DeviceLost;
    case EIO:
    case EPIPE:
    case ESHUTDOWN:
        return Status::DeviceLost;
    case EBUSY:
    case EWOULDBLOCK:
        return Status::Busy;
    case EACCES:
    case EPERM:
    case EROFS:
        return Status::AccessDenied;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP:
        if (phase == Phase::Open)
            return Status::NotATty;
        return phase == Phase::Settings ? Status::InvalidSetting : Status::NotSupported;
    case EINVAL:
        if (phase == Phase::Lines)
            return Status::NotSupported;
        return phase == Phase::Settings ? Status::InvalidSetting : Status::Failed;
    case EBADF:
        return Status::NotOpen;
    case EISDIR:
        return Status::NotATty;
    default:
        return Status::Failed;
    }
}

// Modem lines have no wait that can be combined with poll (TIOCMIWAIT blocks on its own), so
// the watch looks at the driver's line-change counters this often while nothing else
// happens. Devices without counters (pseudo-terminals) are not looked at, so their watch
// sleeps until data, a hang-up or the stop descriptor.
constexpr int kLinePollMs = 50;

std::mutex& doublesMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, std::shared_ptr<DeviceDouble>>& doubles()
{
    static std::map<std::string, std::shared_ptr<DeviceDouble>> m;
    return m;
}

std::shared_ptr<DeviceDouble> findDouble(const std::string& path)
{
    std::lock_guard lock(doublesMutex());
    const auto it = doubles().find(path);
    return it == doubles().end() ? nullptr : it->second;
}

// USB-serial converters hold received bytes back for their latency timer (16 ms by default
// on FTDI chips) unless the driver is asked for low latency.
bool isUsbSerialPath(const std::string& path)
{
    std::string name = path;
    char resolved[4096];
    if (::realpath(path.c_str(), resolved))
        name = resolved;
    return name.rfind("/dev/ttyUSB", 0) == 0 || name.rfind("/dev/ttyACM", 0) == 0;
}

} // namespace

void RegisterDeviceDouble(const std::string& path, std::shared_ptr<DeviceDouble> device)
{
    std::lock_guard lock(doublesMutex());
    if (device)
        doubles()[path] = std::move(device);
    else
        doubles().erase(path);
}

const char* StatusName(Status status)
{
    switch (status) {
    case Status::Ok: return "Ok";
    case Status::NotFound: return "NotFound";
    case Status::NotATty: return "NotATty";
    case Status::Busy: return "Busy";
    case Status::AccessDenied: return "AccessDenied";
    case Status::InvalidSetting: return "InvalidSetting";
    case Status::NotSupported: return "NotSupported";
    case Status::DeviceLost: return "DeviceLost";
    case Status::NotOpen: return "NotOpen";
    case Status::Failed: return "Failed";
    }
    return "?";
}

struct SerialDevice::Impl {
    UniqueFd fd;
    std::string path;
    bool pty = false;
    bool haveSettings = false;
    Settings settings;
    Timeouts timeouts;
    // Written by whichever thread meets an error: the watching thread and the one reading
    // and writing may both meet a device that went away.
    std::atomic<int> lastErrno{0};
    std::shared_ptr<DeviceDouble> dbl;
    // The watch: an edge-triggered epoll set holding the device, so bytes are reported once
    // when they arrive, and the line-change counters last seen.
    UniqueFd watchFd;
    bool watchArmed = false;
    bool lineCounters = false;
    serial_icounter_struct counters {};

    // Each system call goes through one of these: on failure the error number is kept and
    // the result is false.
    bool check(int rc)
    {
        if (rc >= 0)
            return true;
        lastErrno = errno;
        return false;
    }
    bool Ioctl(unsigned long request, void* arg)
    {
        int rc;
        do
            rc = ::ioctl(fd.get(), request, arg);
        while (rc < 0 && errno == EINTR);
        return check(rc);
    }
    bool SetTermios2(const KernelTermios2& t) { return Ioctl(kTcSets2, const_cast<KernelTermios2*>(&t)); }
    bool GetTermios2(KernelTermios2& t) { return Ioctl(kTcGets2, &t); }
    bool ModemBits(unsigned long request, int bits) { return Ioctl(request, &bits); }
    bool Flush(int queue)
    {
        return check(::tcflush(fd.get(), queue));
    }
    // Gives the revents of the device's entry (and of the stop descriptor through stopEvents).
    bool Poll(short events, int timeoutMs, int stopFd, short& revents, short& stopEvents)
    {
        pollfd fds[2] = {{fd.get(), events, 0}, {stopFd, POLLIN, 0}};
        const nfds_t count = stopFd >= 0 ? 2 : 1;
        int rc;
        do
            rc = ::poll(fds, count, timeoutMs);
        while (rc < 0 && errno == EINTR);
        if (!check(rc))
            return false;
        revents = fds[0].revents;
        stopEvents = count == 2 ? fds[1].revents : 0;
        return true;
    }
    Status fail(Phase phase) const { return StatusFromErrno(lastErrno, phase); }
};

SerialDevice::SerialDevice() : d_(std::make_unique<Impl>()) {}
SerialDevice::~SerialDevice() { Close(); }
SerialDevice::SerialDevice(SerialDevice&&) noexcept = default;
SerialDevice& SerialDevice::operator=(SerialDevice&&) noexcept = default;

Status SerialDevice::Open(const std::string& path)
{
    Close();
    Impl& d = *d_;
    if (auto dbl = findDouble(path)) {
        d.dbl = std::move(dbl);
        d.path = path;
        d.haveSettings = false;
        d.timeouts = Timeouts{};
        return Status::Ok;
    }
    int raw;
    do
        raw = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (raw < 0 && errno == EINTR);
    if (!d.check(raw))
        return d.fail(Phase::Open);
    UniqueFd fd(raw);

    if (!::isatty(fd.get())) {
        d.lastErrno = errno;
        return Status::NotATty;
    }
    // TIOCEXCL keeps out other openers but not a privileged one (nor, for root, ourselves);
    // the advisory lock makes every second opener that goes through this class fail as well.
    if (!d.check(::flock(fd.get(), LOCK_EX | LOCK_NB)))
        return d.fail(Phase::Open);
    d.fd = std::move(fd);
    if (!d.Ioctl(TIOCEXCL, nullptr)) {
        const Status status = d.fail(Phase::Open);
        d.fd.reset();
        return status;
    }

    struct stat st {};
    d.pty = false;
    if (::fstat(d.fd.get(), &st) == 0 && S_ISCHR(st.st_mode)) {
        const unsigned maj = major(st.st_rdev);
        d.pty = (maj >= kUnix98PtySlaveMajorFirst && maj <= kUnix98PtySlaveMajorLast) || maj == kBsdPtySlaveMajor;
    }
    if (!d.pty && isUsbSerialPath(path)) {
        // Asked, not required: a driver that refuses keeps its own timing.
        serial_struct ss {};
        if (::ioctl(d.fd.get(), TIOCGSERIAL, &ss) == 0) {
            ss.flags |= ASYNC_LOW_LATENCY;
            (void)::ioctl(d.fd.get(), TIOCSSERIAL, &ss);
        }
    }
    d.path = path;
    d.haveSettings = false;
    d.timeouts = Timeouts{};
    return Status::Ok;
}

void SerialDevice::Close()
{
    if (!d_) // moved from
        return;
    Impl& d = *d_;
    d.watchFd.reset();
    d.watchArmed = false;
    d.lineCounters = false;
    if (d.dbl) {
        std::exchange(d.dbl, nullptr)->Closed();
        d.path.clear();
        return;
    }
    if (!d.fd.valid())
        return;
    // The exclusive flag belongs to the tty, not to our descriptor: clear it, or the device
    // stays barred while anyone else still holds it open.
    d.Ioctl(TIOCNXCL, nullptr);
    d.fd.reset();
    d.path.clear();
    d.pty = false;
    d.haveSettings = false;
}

bool SerialDevice::IsOpen() const { return d_ && (d_->fd.valid() || d_->dbl); }
const std::string& SerialDevice::Path() const { return d_->path; }
intptr_t SerialDevice::NativeHandle() const { return d_->dbl ? INT32_MAX : d_->fd.get(); }
bool SerialDevice::IsPseudoTerminal() const { return d_->pty; }
int SerialDevice::LastOsError() const { return d_->lastErrno; }

Status SerialDevice::ApplySettings(const Settings& s)
{
    if (d_->dbl)
        return d_->dbl->ApplySettings(s);
    Impl& d = *d_;
    if (!d.fd.valid())
        return Status::NotOpen;
    // termios reads a zero rate as "hang up", and the Windows driver refuses it as well.
    if (s.baudRate == 0 || s.byteSize < 5 || s.byteSize > 8 || static_cast<unsigned>(s.parity) > 4
        || static_cast<unsigned>(s.stopBits) > 2) {
        d.lastErrno = EINVAL;
        return Status::InvalidSetting;
    }

    KernelTermios2 t {};
    if (!d.GetTermios2(t))
        return d.fail(Phase::Settings);

    // Raw byte stream: no line editing, no echo, no signals, no character translation.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK
                   | IGNPAR | IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | kCBaud | kCIBaud);
    t.c_cflag |= CREAD | CLOCAL | HUPCL | kBOther;
    t.c_ispeed = s.baudRate;
    t.c_ospeed = s.baudRate;

    static constexpr unsigned kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[s.byteSize - 5];

    // The parity bit is generated whenever a parity is chosen; received parity is checked
    // only when asked for (the port component never asks).
    switch (s.parity) {
    case Parity::None: break;
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    case Parity::Mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    }
    if (s.parityCheck && s.parity != Parity::None)
        t.c_iflag |= INPCK;
    else
        t.c_iflag |= IGNPAR;

    // termios knows one or two stop bits only; 1.5 (meant for 5 data bits) becomes 2, the
    // nearest setting that still gives the receiver at least the time it expects.
    if (s.stopBits != StopBits::One)
        t.c_cflag |= CSTOPB;

    if (s.outxCtsFlow || s.rtsControl == RtsControl::Handshake)
        t.c_cflag |= CRTSCTS;
    if (s.outX)
        t.c_iflag |= IXON;
    if (s.inX)
        t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<unsigned char>(s.xonChar);
    t.c_cc[VSTOP] = static_cast<unsigned char>(s.xoffChar);
    // Reads return at once with whatever is buffered.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // XonLim/XoffLim have no termios counterpart: the line discipline picks its own thresholds.

    if (!d.SetTermios2(t)) {
        const Status status = d.fail(Phase::Settings);
        if (!d.pty || status != Status::InvalidSetting)
            return status;
        // A pseudo-terminal has no baud rate to speak of: keep its speed, take the framing.
        KernelTermios2 keep {};
        if (!d.GetTermios2(keep))
            return d.fail(Phase::Settings);
        t.c_cflag = (t.c_cflag & ~(kCBaud | kCIBaud)) | (keep.c_cflag & (kCBaud | kCIBaud));
        t.c_ispeed = keep.c_ispeed;
        t.c_ospeed = keep.c_ospeed;
        if (!d.SetTermios2(t))
            return d.fail(Phase::Settings);
    }

    // Modem lines. A device without them (a pseudo-terminal, some USB adapters) still takes the
    // settings, as the Windows driver does; a device that has gone away does not.
    auto line = [&](bool on, int bit) -> Status {
        if (d.ModemBits(on ? TIOCMBIS : TIOCMBIC, bit))
            return Status::Ok;
        const Status status = d.fail(Phase::Lines);
        return status == Status::NotSupported ? Status::Ok : status;
    };
    // DTR handshaking has no termios counterpart; the line is then simply held on.
    Status status = line(s.dtrControl != DtrControl::Disable, TIOCM_DTR);
    if (status != Status::Ok)
        return status;
    if (s.rtsControl != RtsControl::Handshake) {
        // RTS toggling around transmissions is not available either; RTS is then held on.
        status = line(s.rtsControl != RtsControl::Disable, TIOCM_RTS);
        if (status != Status::Ok)
            return status;
    }

    d.settings = s;
    d.haveSettings = true;
    return Status::Ok;
}

Status SerialDevice::GetSettings(Settings& s) const
{
    if (d_->dbl) { s = Settings{}; return Status::Ok; }
    Impl& d = *d_;
    if (!d.fd.valid())
        return Status::NotOpen;
    if (d.haveSettings) {
        s = d.settings;
        return Status::Ok;
    }
    KernelTermios2 t {};
    if (!d.GetTermios2(t))
        return d.fail(Phase::Settings);
    s = Settings{};
    s.baudRate = t.c_ospeed;
    switch (t.c_cflag & CSIZE) {
    case CS5: s.byteSize = 5; break;
    case CS6: s.byteSize = 6; break;
    case CS7: s.byteSize = 7; break;
    default: s.byteSize = 8; break;
    }
    if (t.c_cflag & PARENB) {
        const bool odd = t.c_cflag & PARODD;
        if (t.c_cflag & CMSPAR)
            s.parity = odd ? Parity::Mark : Parity::Space;
        else
            s.parity = odd ? Parity::Odd : Parity::Even;
    }
    s.parityCheck = t.c_iflag & INPCK;
    s.stopBits = (t.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
    const bool rtscts = t.c_cflag & CRTSCTS;
    s.outxCtsFlow = rtscts;
    s.outX = t.c_iflag & IXON;
    s.inX = t.c_iflag & IXOFF;
    s.xonChar = static_cast<char>(t.c_cc[VSTART]);
    s.xoffChar = static_cast<char>(t.c_cc[VSTOP]);
    int bits = 0;
    const bool haveLines = d.Ioctl(TIOCMGET, &bits);
    s.dtrControl = haveLines && (bits & TIOCM_DTR) ? DtrControl::Enable : DtrControl::Disable;
    if (rtscts)
        s.rtsControl = RtsControl::Handshake;
    else
        s.rtsControl = haveLines && (bits & TIOCM_RTS) ? RtsControl::Enable : RtsControl::Disable;
    return Status::Ok;
}

Status SerialDevice::SetTimeouts(const Timeouts& timeouts)
{
    if (d_->dbl) { d_->timeouts = timeouts; return Status::Ok; }
    if (!d_->fd.valid())
        return Status::NotOpen;
    d_->timeouts = timeouts;
    return Status::Ok;
}

Status SerialDevice::SetQueueSizes(int32_t inputBytes, int32_t outputBytes)
{
    if (d_->dbl) { return Status::Ok; }
    if (!d_->fd.valid())
        return Status::NotOpen;
    // The tty layer's buffers are fixed; only nonsense sizes are refused.
    if (inputBytes <= 0 || outputBytes <= 0) {
        d_->lastErrno = EINVAL;
        return Status::InvalidSetting;
    }
    return Status::Ok;
}

Status SerialDevice::Write(const void* data, size_t count, size_t& written)
{
    if (d_->dbl)
        return d_->dbl->Write(data, count, written);
    const uint64_t budgetMs = uint64_t(d_->timeouts.writeMultiplierMs) * count + d_->timeouts.writeConstantMs;
    return WriteFor(*d_, data, count, budgetMs, written);
}

Status SerialDevice::WriteWithin(const void* data, size_t count, int limitMs, size_t& written)
{
    if (d_->dbl)
        return d_->dbl->Write(data, count, written);
    // A limit of 0 would mean "no limit" below; the shortest real limit is one millisecond.
    return WriteFor(*d_, data, count, uint64_t(std::max(limitMs, 1)), written);
}

Status SerialDevice::WriteFor(Impl& d, const void* data, size_t count, uint64_t budgetMs, size_t& written)
{
    using Clock = std::chrono::steady_clock;
    written = 0;
    if (!d.fd.valid())
        return Status::NotOpen;
    const bool limited = budgetMs != 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    const auto* p = static_cast<const unsigned char*>(data);

    while (written < count) {
        const ssize_t n = ::write(d.fd.get(), p + written, count - written);
        if (n > 0) {
            written += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            d.lastErrno = errno;
            return d.fail(Phase::Io);
        }
        int waitMs = -1;
        if (limited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break; // out of time: what was sent is the result, as with a write time-out
            waitMs = left > 0x7fffffff ? 0x7fffffff : int(left);
        }
        short revents = 0;
        short unused = 0;
        if (!d.Poll(POLLOUT, waitMs, -1, revents, unused))
            return d.fail(Phase::Io);
        if (revents & POLLNVAL)
            return Status::NotOpen;
        if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLOUT))
            return Status::DeviceLost;
    }
    return Status::Ok;
}

Status SerialDevice::Read(void* data, size_t count, size_t& read)
{
    if (d_->dbl)
        return d_->dbl->Read(data, count, read);
    Impl& d = *d_;
    read = 0;
    if (!d.fd.valid())
        return Status::NotOpen;
    if (count == 0)
        return Status::Ok;
    ssize_t n;
    do
        n = ::read(d.fd.get(), data, count);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        read = size_t(n);
        return Status::Ok;
    }
    if (n < 0 && errno != EAGAIN) {
        d.lastErrno = errno;
        return d.fail(Phase::Io);
    }
    // Nothing buffered. A tty that was hung up (unplugged, its pseudo-terminal master closed)
    // also reads as empty; only poll tells the two apart.
    short revents = 0;
    short unused = 0;
    if (!d.Poll(POLLIN, 0, -1, revents, unused))
        return d.fail(Phase::Io);
    if (revents & (POLLHUP | POLLERR)) {
        d.lastErrno = EIO;
        return Status::DeviceLost;
    }
    return Status::Ok;
}

Status SerialDevice::InputQueue(int32_t& bytes)
{
    if (d_->dbl)
        return d_->dbl->InputQueue(bytes);
    Impl& d = *d_;
    bytes = 0;
    if (!d.fd.valid())
        return Status::NotOpen;
    int n = 0;
    if (!d.Ioctl(FIONREAD, &n))
        return d.fail(Phase::Io);
    bytes = n;
    return Status::Ok;
}

Status SerialDevice::OutputQueue(int32_t& bytes)
{
    if (d_->dbl) { bytes = 0; return Status::Ok; }
    Impl& d = *d_;
    bytes = 0;
    if (!d.fd.valid())
        return Status::NotOpen;
    int n = 0;
    if (!d.Ioctl(TIOCOUTQ, &n))
        return d.fail(Phase::Io);
    bytes = n;
    return Status::Ok;
}

Status SerialDevice::Purge(bool input, bool output)
{
    if (d_->dbl) { return Status::Ok; }
    Impl& d = *d_;
    if (!d.fd.valid())
        return Status::NotOpen;
    if (!input && !output)
        return Status::Ok;
    const int queue = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    if (!d.Flush(queue))
        return d.fail(Phase::Io);
    return Status::Ok;
}

Status SerialDevice::SetDtr(bool on)
{
    if (d_->dbl) { return Status::Ok; }
    Impl& d = *d_;
    if (!d.fd.valid())
        return Status::NotOpen;
    if (!d.ModemBits(on ? TIOCMBIS : TIOCMBIC, TIOCM_DTR))
        return d.fail(Phase::Lines);
    if (d.haveSettings)
        d.settings.dtrControl = on ? DtrControl::Enable : DtrControl::Disable;
    return Status::Ok;
}

Status SerialDevice::SetRts(bool on)
{
    if (d_->dbl) { return Status::Ok; }
    Impl& d = *d_;
    if (!d.fd.valid())
        return Status::NotOpen;
    if (!d.ModemBits(on ? TIOCMBIS : TIOCMBIC, TIOCM_RTS))
        return d.fail(Phase::Lines);
    return Status::Ok;
}

Status SerialDevice::GetModemStatus(ModemStatus& status)
{
    if (d_->dbl)
        return d_->dbl->GetModemStatus(status);
    Impl& d = *d_;
    status = ModemStatus{};
    if (!d.fd.valid())
        return Status::NotOpen;
    int bits = 0;
    if (!d.Ioctl(TIOCMGET, &bits))
        return d.fail(Phase::Lines);
    status.cts = bits & TIOCM_CTS;
    status.dsr = bits & TIOCM_DSR;
    status.ring = bits & TIOCM_RNG;
    status.dcd = bits & TIOCM_CAR;
    return Status::Ok;
}

Status SerialDevice::WaitEvent(int timeoutMs, int stopFd, WaitResult& result)
{
    if (d_->dbl) {
        // A test's stand-in has one wait: its watch, of which only the received bytes count.
        result = WaitResult{};
        WatchResult w;
        const Status st = d_->dbl->WatchEvents(timeoutMs, stopFd, w);
        result.readable = w.rxChar;
        result.stopped = w.stopped;
        result.timedOut = w.timedOut;
        return st;
    }
    Impl& d = *d_;
    result = WaitResult{};
    if (!d.fd.valid())
        return Status::NotOpen;
    short revents = 0;
    short stopEvents = 0;
    if (!d.Poll(POLLIN, timeoutMs < 0 ? -1 : timeoutMs, stopFd, revents, stopEvents))
        return d.fail(Phase::Io);
    result.stopped = stopEvents & (POLLIN | POLLHUP | POLLERR);
    if (revents & POLLNVAL)
        return Status::NotOpen;
    if (revents & (POLLHUP | POLLERR)) {
        d.lastErrno = EIO;
        return Status::DeviceLost;
    }
    result.readable = revents & POLLIN;
    result.timedOut = !result.readable && !result.stopped;
    return Status::Ok;
}

Status SerialDevice::WatchEvents(int timeoutMs, int stopFd, WatchResult& result)
{
    using Clock = std::chrono::steady_clock;
    Impl& d = *d_;
    result = WatchResult{};
    if (d.dbl)
        return d.dbl->WatchEvents(timeoutMs, stopFd, result);
    if (!d.fd.valid())
        return Status::NotOpen;
    if (!d.watchArmed) {
        UniqueFd ep(::epoll_create1(EPOLL_CLOEXEC));
        if (!d.check(ep.get()))
            return d.fail(Phase::Io);
        // Edge-triggered: one report per arrival of bytes, none for bytes still unread. Bytes
        // already waiting when the watch starts are reported once.
        epoll_event ev {};
        ev.events = EPOLLIN | EPOLLET;
        ev.data.fd = d.fd.get();
        if (!d.check(::epoll_ctl(ep.get(), EPOLL_CTL_ADD, d.fd.get(), &ev)))
            return d.fail(Phase::Io);
        d.watchFd = std::move(ep);
        d.lineCounters = !d.pty && d.Ioctl(TIOCGICOUNT, &d.counters);
        d.watchArmed = true;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        int slice = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            slice = int(std::clamp<long long>(left, 0, 0x7fffffff));
        }
        if (d.lineCounters)
            slice = slice < 0 ? kLinePollMs : std::min(slice, kLinePollMs);
        short watchEvents = 0;
        short stopEvents = 0;
        {
            pollfd fds[2] = {{d.watchFd.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
            const nfds_t count = stopFd >= 0 ? 2 : 1;
            int rc;
            do
                rc = ::poll(fds, count, slice);
            while (rc < 0 && errno == EINTR);
            if (!d.check(rc))
                return d.fail(Phase::Io);
            watchEvents = fds[0].revents;
            stopEvents = count == 2 ? fds[1].revents : 0;
        }
        result.stopped = stopEvents & (POLLIN | POLLHUP | POLLERR);
        if (watchEvents & POLLIN) {
            epoll_event ev {};
            int n;
            do
                n = ::epoll_wait(d.watchFd.get(), &ev, 1, 0);
            while (n < 0 && errno == EINTR);
            if (!d.check(n))
                return d.fail(Phase::Io);
            if (n > 0 && (ev.events & (EPOLLHUP | EPOLLERR))) {
                d.lastErrno = EIO;
                return Status::DeviceLost;
            }
            result.rxChar = n > 0 && (ev.events & EPOLLIN);
        }
        if (d.lineCounters) {
            serial_icounter_struct now {};
            if (!d.Ioctl(TIOCGICOUNT, &now)) {
                const Status status = d.fail(Phase::Io);
                if (status == Status::DeviceLost)
                    return status;
            } else {
                result.ctsChanged = now.cts != d.counters.cts;
                result.dsrChanged = now.dsr != d.counters.dsr;
                d.counters = now;
            }
        }
        if (result.rxChar || result.ctsChanged || result.dsrChanged || result.stopped)
            return Status::Ok;
        if (timeoutMs >= 0 && Clock::now() >= deadline) {
            result.timedOut = true;
            return Status::Ok;
        }
    }
}

} // namespace platform::serial
