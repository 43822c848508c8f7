#pragma once
// The FTDI channel of TComPort, as the port component needs it. Each call returns the
// D2XX status (0 = success; anything else is a failure whose value callers ignore).
// Until the D2XX binding is in, no converter can be opened and every call fails with
// the binding's own "other error".
#include <QString>

#include <cstdint>

class TComPort;

namespace comm::usb {

constexpr uint32_t kOk = 0;
constexpr uint32_t kOtherError = 18;

// Opens the converter with this serial number; the handle is -1 on failure.
uint32_t Open(const QString& serialNumber, int32_t& handle);
uint32_t Close(int32_t handle);
// Applies the port's line and FTDI settings.
uint32_t Setup(int32_t handle, const TComPort& port);
uint32_t Write(int32_t handle, const void* buffer, uint32_t count, uint32_t& written);
uint32_t Read(int32_t handle, void* buffer, uint32_t count, uint32_t& read);
uint32_t GetStatus(int32_t handle, uint32_t& rxBytes, uint32_t& txBytes, uint32_t& eventStatus);
// mask: 1 receive, 2 transmit, 3 both
uint32_t Purge(int32_t handle, uint32_t mask);
uint32_t SetDtr(int32_t handle, bool on);
uint32_t SetRts(int32_t handle, bool on);
uint32_t GetModemStatus(int32_t handle, uint32_t& status);

} // namespace comm::usb
