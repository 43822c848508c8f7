#pragma once
// Whether the operating system's own driver holds an FTDI converter, so the D2XX library
// cannot open it. Platform files: FtdiKernel_linux.cpp, FtdiKernel_win.cpp.
#include <QString>

namespace comm::usb {

// True when the kernel's ftdi_sio driver is bound to the converter with this serial
// number. `sysRoot` is "/sys" except in tests, which give a recorded tree.
bool KernelDriverHolds(const QString& serialNumber, const QString& sysRoot);
// The same under the root in force for the process ("/sys" unless a test set another).
bool KernelDriverHolds(const QString& serialNumber);
void SetKernelSysRoot(const QString& sysRoot);

} // namespace comm::usb
