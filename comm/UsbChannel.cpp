#include "comm/UsbChannel.h"

// No D2XX library is bound yet: nothing opens, so the other calls are never reached with a
// real handle; they fail the same way the binding does when an entry point is missing.
namespace comm::usb {

uint32_t Open(const QString&, int32_t& handle)
{
    handle = -1;
    return kOtherError;
}
uint32_t Close(int32_t) { return kOtherError; }
uint32_t Setup(int32_t, const TComPort&) { return kOtherError; }
uint32_t Write(int32_t, const void*, uint32_t, uint32_t& written)
{
    written = 0;
    return kOtherError;
}
uint32_t Read(int32_t, void*, uint32_t, uint32_t& read)
{
    read = 0;
    return kOtherError;
}
uint32_t GetStatus(int32_t, uint32_t& rxBytes, uint32_t& txBytes, uint32_t& eventStatus)
{
    rxBytes = txBytes = eventStatus = 0;
    return kOtherError;
}
uint32_t Purge(int32_t, uint32_t) { return kOtherError; }
uint32_t SetDtr(int32_t, bool) { return kOtherError; }
uint32_t SetRts(int32_t, bool) { return kOtherError; }
uint32_t GetModemStatus(int32_t, uint32_t& status)
{
    status = 0;
    return kOtherError;
}

} // namespace comm::usb
