#pragma once
// The FTDI channel of TComPort, as the port component needs it. Each call returns the
// D2XX status (0 = success; anything else is a failure whose value callers ignore).
//
// The port component keeps a small 32-bit number for an open converter (its ComHandle);
// the library's own handle is pointer-sized and stays in a table here. -1 is no handle.
// Every call may come from any thread; opening and closing happen on one thread at a time
// for the same port.
#include "comm/D2xx.h"

#include <QString>

#include <cstdint>

class TComPort;

namespace platform {
class Event;
}

namespace comm::usb {

constexpr uint32_t kOk = 0;
constexpr uint32_t kOtherError = 18;

// Opens the converter with this serial number; the handle is -1 on failure.
uint32_t Open(const QString& serialNumber, int32_t& handle);
uint32_t Close(int32_t handle);
// Applies the port's line and FTDI settings: line (baud rate, framing, flow control, DTR),
// latency timer, time-outs, bit mode, in this order; stops at the first failure.
uint32_t Setup(int32_t handle, const TComPort& port);
uint32_t Write(int32_t handle, const void* buffer, uint32_t count, uint32_t& written);
uint32_t Read(int32_t handle, void* buffer, uint32_t count, uint32_t& read);
uint32_t GetStatus(int32_t handle, uint32_t& rxBytes, uint32_t& txBytes, uint32_t& eventStatus);
// mask: 1 receive, 2 transmit, 3 both
uint32_t Purge(int32_t handle, uint32_t mask);
uint32_t SetDtr(int32_t handle, bool on);
uint32_t SetRts(int32_t handle, bool on);
uint32_t GetModemStatus(int32_t handle, uint32_t& status);
// Data and modem-status events (mask FT_EVENT_RXCHAR | FT_EVENT_MODEM_STATUS) signal `event`.
uint32_t SetEventNotification(int32_t handle, uint32_t mask, d2xx::TFT_EventHandle* event);

// Each open converter has one notification event. It lives from Open until after FT_Close
// (and as long as a waiter still holds it), so the library never signals a freed object.
// The event is auto-reset: a wait that sees it signalled takes the signal.
enum class Wake { Notified, TimedOut, Stopped, NoEvent };
// Asks the library to signal the converter's event on data and on modem-status changes,
// with the event cleared first. The library's status.
uint32_t EnableNotification(int32_t handle);
// Waits for the converter's event at most `timeoutMs`, ending early when `stop` is set (the
// stop wins when both are). The stop is looked at every few milliseconds: the library
// signals only its own condition variable, so the stop cannot wake that wait itself.
Wake WaitNotification(int32_t handle, int timeoutMs, const platform::Event& stop);
// Waits at most `timeoutMs` for the library to signal the event, without taking the signal
// (the event thread takes it). Returns early on any signal; callers look at the queue again.
// False when the converter has no event.
bool WaitForSignal(int32_t handle, int timeoutMs);

// The EEPROM user area.
uint32_t EEUserSize(int32_t handle, uint32_t& size);
uint32_t EEUserRead(int32_t handle, uint8_t* data, uint32_t length, uint32_t& read);
uint32_t EEUserWrite(int32_t handle, const uint8_t* data, uint32_t length);

uint32_t GetDriverVersion(int32_t handle, uint32_t& version);
uint32_t GetLibraryVersion(uint32_t& version);

// The values SetupUSB passes for the port's settings.
struct LineSettings {
    uint32_t baudRate;
    uint8_t wordLength;
    uint8_t stopBits;
    uint8_t parity;
    uint16_t flow;
    bool dtr;
    uint8_t latencyMs;
    uint32_t readTimeoutMs;
    uint32_t writeTimeoutMs;
    uint8_t bitMask;
    uint8_t bitMode;
};
LineSettings MapSettings(const TComPort& port);

} // namespace comm::usb
