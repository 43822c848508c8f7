#pragma once
// FTDI converters for the rest of the system: the handle numbers the port publishes (its
// ComHandle) and the library version for the settings dialog. The port's own USB channel,
// which opens, drives and watches a converter, is in UsbChannel.cpp (MakeUsbChannel in
// PortChannel.h).
//
// The library's handle is pointer-sized; the port publishes a small 32-bit number for an open
// converter, a slot in a table here. -1 is no handle. The number only tells one open
// converter from another: nothing is reached through it. Whatever is asked of a converter
// (its driver version too) goes through the port, which keeps the converter open for the
// length of the call, so a close on another thread never lets a call reach a converter the
// port no longer holds. A slot is given back only after FT_Close.
// Each call returns the D2XX status (0 = success; anything else is a failure whose value
// callers ignore).
#include "comm/D2xx.h"

#include <cstdint>

namespace comm::usb {

constexpr uint32_t kOk = 0;

uint32_t GetLibraryVersion(uint32_t& version);

// The table itself, for the port's channel: a slot for an open converter (-1 when the table
// is full), and giving the slot back after FT_Close.
int32_t Claim();
void Unclaim(int32_t handle);

} // namespace comm::usb
