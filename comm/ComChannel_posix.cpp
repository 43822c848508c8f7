// The COM channel on Linux: a tty device found through the device map, driven through
// platform/serial. How a COM port opens, is set up and is watched is all here.
#include "comm/PortChannel.h"

#include "platform/Event.h"
#include "platform/serial/DeviceMap.h"
#include "platform/serial/SerialDevice.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace comm {

namespace {

namespace serial = platform::serial;

// Unlike the Windows channel, a refusal for lack of rights stays apart from a port in use. A
// status without a case of its own becomes oeOther.
TComPort::TOpenError openError(serial::Status status)
{
    switch (status) {
    case serial::Status::Ok: return TComPort::oeNone;
    case serial::Status::NotFound: return TComPort::oeNoDevice;
    case serial::Status::AccessDenied: return TComPort::oeNoPermission;
    case serial::Status::Busy: return TComPort::oeBusy;
    default: break;
    }
    return TComPort::oeOther;
}

class ComChannel final : public PortChannel {
public:
    bool Open(const QString& main, TComPort::TOpenError& why, QString& device) override
    {
        // A device that was just closed (or just plugged in) may need a moment before it can
        // be opened again.
        std::this_thread::sleep_for(std::chrono::milliseconds(75));
        bool ok = false;
        // Text that is not a decimal number leaves ok false and counts as port 0.
        const int number = main.toInt(&ok, 10);
        const QString path = serial::ResolveCom(ok ? number : 0);
        // The name is filled in before the open is tried, so the caller has one to show on failure
        // too: "7" without a mapped device gives "COM7".
        device = path.isEmpty() ? QStringLiteral("COM%1").arg(ok ? number : 0) : path;
        if (path.isEmpty()) {
            why = TComPort::oeNoDevice;
            return false;
        }
        why = openError(device_.Open(path.toStdString()));
        return why == TComPort::oeNone;
    }

    // The three steps at the end run in order and stop at the first one refused, so a false result
    // can leave the earlier ones applied.
    bool Setup(const ChannelSettings& c) override
    {
        // Built from scratch, not from the driver's current state.
        serial::Settings s;
        s.baudRate = c.baudRate;
        s.binary = true;
        s.parityCheck = false;
        s.outxCtsFlow = c.flow == TComPort::fcRtsCts;
        s.dtrControl = c.dtr ? serial::DtrControl::Enable : serial::DtrControl::Disable;
        s.outX = s.inX = c.flow == TComPort::fcXonXoff;
        s.rtsControl = c.flow == TComPort::fcRtsCts ? serial::RtsControl::Handshake : serial::RtsControl::Disable;
        // A quarter of the write buffer, rounded down: 4096 gives 1024. The value fits 16 bits for
        // buffers up to 262143 bytes.
        s.xonLim = uint16_t(c.writeBufSize / 4);
        s.xoffLim = 1;
        s.byteSize = c.dataBits;
        // Both casts rely on the two enumerations numbering their values alike; a change of order
        // on either side would silently select another mode.
        s.parity = static_cast<serial::Parity>(c.parity);
        s.stopBits = static_cast<serial::StopBits>(c.stopBits);
        s.xonChar = 0x11;
        s.xoffChar = 0x13;
        // Reads return at once with what is buffered; a write may take 100 ms a byte plus 150 ms.
        return device_.ApplySettings(s) == serial::Status::Ok
            && device_.SetTimeouts({100, 150}) == serial::Status::Ok
            && device_.SetQueueSizes(c.readBufSize, c.writeBufSize) == serial::Status::Ok;
    }

    uint32_t Handle() const override { return uint32_t(int32_t(device_.NativeHandle())); }
    bool HasHandle() const override { return device_.IsOpen(); }

    // A negative limitMs leaves the write to the timeouts made in Setup, so 10 bytes may take 1150
    // ms; zero or more sets a limit for this call alone. The count in done is passed on even when
    // the write fails.
    bool Write(const void* buffer, int32_t count, int limitMs, int32_t& done) override
    {
        size_t n = 0;
        const serial::Status st = limitMs >= 0 ? device_.WriteWithin(buffer, size_t(count), limitMs, n)
                                               : device_.Write(buffer, size_t(count), n);
        done = int32_t(n);
        return st == serial::Status::Ok;
    }

    // In contrast to Write, a failed read reports 0 bytes whatever the device counted.
    bool Read(void* buffer, int32_t count, int32_t& done) override
    {
        size_t n = 0;
        const serial::Status st = device_.Read(buffer, size_t(count), n);
        done = st == serial::Status::Ok ? int32_t(n) : 0;
        return st == serial::Status::Ok;
    }

    bool FailureClosesPort() const override { return true; }

    // A failed query gives 0, which the caller cannot tell from an empty queue.
    int32_t Queue(bool input) override
    {
        int32_t n = 0;
        const serial::Status st = input ? device_.InputQueue(n) : device_.OutputQueue(n);
        return st == serial::Status::Ok ? n : 0;
    }

    void Purge(bool input, bool output) override { device_.Purge(input, output); }

    // Works on the settings read back from the device, so the rest of them is kept. A DTR mode
    // other than Enable or Disable is left as it is.
    bool SetDtr(bool on) override
    {
        serial::Settings s;
        if (device_.GetSettings(s) != serial::Status::Ok)
            return false;
        if (on && s.dtrControl == serial::DtrControl::Disable)
            s.dtrControl = serial::DtrControl::Enable;
        else if (!on && s.dtrControl == serial::DtrControl::Enable)
            s.dtrControl = serial::DtrControl::Disable;
        return device_.ApplySettings(s) == serial::Status::Ok;
    }

    // Switching on and off moves RTS within a pair, Disable with Handshake or Enable with Toggle,
    // so on followed by off restores the RTS mode. XON/XOFF is not restored: off clears it, and on
    // does not bring it back.
    bool SetRts(bool on) override
    {
        serial::Settings s;
        if (device_.GetSettings(s) != serial::Status::Ok)
            return false;
        if (on) {
            // CTS output flow plus RTS handshaking (from "held off", or toggling from "held on").
            s.outxCtsFlow = true;
            if (s.rtsControl == serial::RtsControl::Disable)
                s.rtsControl = serial::RtsControl::Handshake;
            else if (s.rtsControl == serial::RtsControl::Enable)
                s.rtsControl = serial::RtsControl::Toggle;
        } else {
            // No flow control of any kind and RTS without handshaking.
            s.outxCtsFlow = false;
            s.outX = s.inX = false;
            if (s.rtsControl == serial::RtsControl::Handshake)
                s.rtsControl = serial::RtsControl::Disable;
            else if (s.rtsControl == serial::RtsControl::Toggle)
                s.rtsControl = serial::RtsControl::Enable;
        }
        return device_.ApplySettings(s) == serial::Status::Ok;
    }

    // A failed status query reads the same as a line that is off.
    bool Line(bool cts) override
    {
        serial::ModemStatus m;
        return device_.GetModemStatus(m) == serial::Status::Ok && (cts ? m.cts : m.dsr);
    }

    // False with lost unset means that no input came in time; false with lost set means that the
    // wait itself failed.
    bool WaitForInput(int ms, bool& lost) override
    {
        serial::WaitResult r;
        const serial::Status st = device_.WaitEvent(ms, -1, r);
        lost = st != serial::Status::Ok;
        return !lost && r.readable;
    }

    // Returns only for a stop, a lost device or an event worth delivering; other wake-ups go round
    // the loop again.
    WatchEvent Watch(const platform::Event& stop) override
    {
        WatchEvent e;
        for (;;) {
            serial::WatchResult r;
            const serial::Status st = device_.WatchEvents(-1, stop.Descriptor(), r);
            // Tested before the status, so a stop that coincides with a failing device is reported
            // as a stop and not as a loss.
            if (r.stopped || stop.IsSet()) {
                e.stopped = true;
                return e;
            }
            if (st != serial::Status::Ok) {
                // Whatever stops the watch (hang-up, EIO, ENXIO, ENODEV, a failing call)
                // means the device can no longer be used.
                e.lost = true;
                return e;
            }
            // Several causes can share one event: received bytes together with a CTS change give
            // 0x01 | 0x08 = 0x09.
            e.mask = (r.rxChar ? kRxChar : 0) | (r.ctsChanged ? kCts : 0) | (r.dsrChanged ? kDsr : 0);
            if (e.mask == 0)
                continue;
            // The status of this query is not checked: the event is delivered even if the count
            // cannot be read.
            int32_t waiting = 0;
            device_.InputQueue(waiting);
            e.inQue = waiting;
            e.deliver = true;
            return e;
        }
    }

private:
    // The channel's only state. SetDtr and SetRts ask it for the current settings, so no second
    // copy has to be kept in step.
    serial::SerialDevice device_;
};

} // namespace

// The Windows file defines the same function, so a build links just one of the two. The channel
// comes back unopened; Open has to succeed before Setup.
std::shared_ptr<PortChannel> MakeComChannel() { return std::make_shared<ComChannel>(); }

} // namespace comm
