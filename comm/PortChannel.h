#pragma once
// One kind of channel of the port component: the NULL placeholder, a COM port or an FTDI
// converter. TComPort holds the open one in its private part and never asks which kind it
// is; every per-kind difference lives in the channel's own file (NullChannel.cpp,
// ComChannel_posix.cpp or ComChannel_win.cpp, UsbChannel.cpp). Channels reach the operating system only through
// platform/ and the D2XX binding.
//
// A channel is opened once and closed by its destructor. It is shared: the port holds it
// while open, and every transfer and the event thread hold it while they use it, so a close
// made by another thread never pulls the device away under a transfer (the descriptor or
// the library handle is released by whoever lets go last).

#include "comm/TComPort.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace platform {
class Event;
}

namespace comm {

// The port's settings as a channel applies them, copied when an open begins.
struct ChannelSettings {
    uint32_t baudRate = 115200;
    uint8_t dataBits = 8;
    TComPort::TParity parity = TComPort::prNone;
    TComPort::TStopBits stopBits = TComPort::sbOneStopBit;
    TComPort::TFlowControl flow = TComPort::fcNone;
    bool dtr = false;
    int32_t readBufSize = 2048;
    int32_t writeBufSize = 2048;
    uint8_t usbLatencyMs = 1;
    uint32_t usbReadTimeoutMs = 1;
    uint32_t usbWriteTimeoutMs = 1000;
    uint8_t bitMask = 0;
    TComPort::TFTDIBitMode bitMode = TComPort::fbmNormal;
};

// The event bits of a watch, as the event thread delivers them (the Win32 EV_RXCHAR, EV_CTS
// and EV_DSR bits).
constexpr uint32_t kRxChar = 0x01;
constexpr uint32_t kCts = 0x08;
constexpr uint32_t kDsr = 0x10;

// What one wait of the event thread saw.
struct WatchEvent {
    bool stopped = false;  // the stop event was set
    bool lost = false;     // the device went away (or the watch cannot go on)
    bool deliver = false;  // the handlers are to hear of it (even with no bit in mask)
    uint32_t mask = 0;     // kRxChar data, kCts / kDsr the line changed
    int32_t inQue = 0;     // bytes waiting when the event was taken
};

class PortChannel {
public:
    virtual ~PortChannel() = default;
    PortChannel() = default;
    PortChannel(const PortChannel&) = delete;
    PortChannel& operator=(const PortChannel&) = delete;

    // Opens the device named by the main part of PortData (the COM number, the converter's
    // serial number). On failure `why` tells what the open met and `device` names what was
    // tried, for the user.
    virtual bool Open(const QString& main, TComPort::TOpenError& why, QString& device) = 0;
    virtual bool Setup(const ChannelSettings& settings) = 0;
    // The raw handle as the port publishes it; 0xFFFFFFFF when there is none.
    virtual uint32_t Handle() const { return 0xFFFFFFFFu; }
    // Whether the channel can be driven: an open device (the NULL kind needs none).
    virtual bool HasHandle() const = 0;

    // Transfers: false on a driver failure, with the count moved so far in `done`.
    // limitMs < 0: the channel's own write time-outs bound the write.
    virtual bool Write(const void* buffer, int32_t count, int limitMs, int32_t& done) = 0;
    virtual bool Read(void* buffer, int32_t count, int32_t& done) = 0;
    // A transfer failure closes the port (and reconnection follows) on this kind.
    virtual bool FailureClosesPort() const { return false; }
    virtual int32_t Queue(bool input) = 0;
    virtual void Purge(bool input, bool output) = 0;
    virtual bool SetDtr(bool on) = 0;
    virtual bool SetRts(bool on) = 0;
    virtual bool Line(bool cts) = 0;

    // Up to `ms` for input to be waiting; true when some is. A channel that cannot tell
    // (or a lost device) lets the time pass; `lost` says the device has gone.
    virtual bool WaitForInput(int ms, bool& lost) = 0;

    // The event thread: prepares the watch (false: the device is already unusable), then
    // takes one event per call until `stop` is set.
    virtual bool BeginWatch() { return true; }
    virtual WatchEvent Watch(const platform::Event& stop) = 0;

    // The EEPROM user area (FTDI converters only).
    virtual bool EEUserSize(uint32_t& size) { (void)size; return false; }
    virtual bool EEUserRead(uint8_t* data, uint32_t length, uint32_t& read) { (void)data; (void)length; read = 0; return false; }
    virtual bool EEUserWrite(const uint8_t* data, uint32_t length) { (void)data; (void)length; return false; }
    // The driver version of the open converter (FTDI converters only); false when there is
    // no converter or it does not answer.
    virtual bool DriverVersion(uint32_t& version) { (void)version; return false; }
};

// A closed channel of the kind.
std::shared_ptr<PortChannel> MakeChannel(TComPort::TTypPortu kind);
std::shared_ptr<PortChannel> MakeNullChannel();
std::shared_ptr<PortChannel> MakeComChannel();
std::shared_ptr<PortChannel> MakeUsbChannel();

} // namespace comm
