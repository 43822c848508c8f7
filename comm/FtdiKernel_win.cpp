// On Windows FTDI's own driver package serves both the COM port of a converter and the
// D2XX library, so no operating-system driver keeps the library from a converter.
#include "comm/FtdiKernel.h"

namespace comm::usb {

bool KernelDriverHolds(const QString&, const QString&) { return false; }
bool KernelDriverHolds(const QString&) { return false; }
void SetKernelSysRoot(const QString&) {}

} // namespace comm::usb
