#pragma once
// FTDI converters for the rest of the system: the handle numbers the port publishes (its
// ComHandle) and the few calls made on them outside the port (the settings dialog's version
// texts). The port's own USB channel, which opens, drives and watches a converter, is in
// UsbChannel.cpp (MakeUsbChannel in PortChannel.h).
//
// The library's handle is pointer-sized; the port publishes a small 32-bit number for an open
// converter, a slot in a table here. -1 is no handle. A slot is given back only after
// FT_Close, so a number never names two converters while the library still works on one.
// Each call returns the D2XX status (0 = success; anything else is a failure whose value
// callers ignore).
#include "comm/D2xx.h"

#include <cstdint>

namespace comm::usb {

constexpr uint32_t kOk = 0;

uint32_t GetDriverVersion(int32_t handle, uint32_t& version);
uint32_t GetLibraryVersion(uint32_t& version);

// The table itself, for the port's channel: a slot for an open library handle (-1 when the
// table is full), the handle of a slot, and giving the slot back after FT_Close.
int32_t Claim(d2xx::FT_HANDLE h);
d2xx::FT_HANDLE Lookup(int32_t handle);
void Unclaim(int32_t handle);

} // namespace comm::usb
