#pragma once
// The control side of the fake D2XX library (libfake_d2xx.so), for tests.
//
// The fake exports the D2XX entry points the tester uses, with the same calling interface,
// and one more function, fake_d2xx_control(), through which a test sets up its devices and
// looks at what the binding did. Each converter answers like the SD module: the bytes
// written to it go to a module simulator's engine and its replies are what the next reads
// return.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sdsim {
class Simulator;
}

namespace fake_d2xx {

struct DeviceInfo {
    std::string description;
    std::string serial;
    uint32_t flags = 0;            // bit 0: open in another program (FT_OpenEx fails)
    uint32_t type = 5;             // device type code (5: 232R)
    uint32_t id = 0x04036001;
    uint32_t locId = 0;
    std::string manufacturer = "FTDI";
    uint16_t vid = 0x0403;
    uint16_t pid = 0x6001;
    int32_t comPort = -1;          // FT_GetComPortNumber; -1: none
    std::vector<uint8_t> userArea; // EEPROM user area
    uint32_t driverVersion = 0;    // FT_GetDriverVersion on it; 0: the common one (setVersions)
};

class Control {
public:
    // The default devices, no journal, no failing calls, modem lines low, versions
    // driver 2.08.18 and library 3.01.21.
    virtual void reset() = 0;
    virtual void setDevices(const std::vector<DeviceInfo>& devices) = 0;

    // Calls made so far, one line each ("FT_SetBaudRate 115200"); reads, writes and status
    // polls are not recorded.
    virtual std::vector<std::string> journal() const = 0;
    virtual void clearJournal() = 0;
    // From now on the named entry point returns `status` without doing anything (0: works
    // again).
    virtual void failCall(const std::string& name, uint32_t status) = 0;

    // The converter disappears: handles on it fail with an I/O error from now on and it
    // leaves the device list; plugging it back lists it again (old handles stay dead).
    virtual bool unplug(const std::string& serial) = 0;
    virtual bool plug(const std::string& serial) = 0;
    // CTS 0x10, DSR 0x20; a change signals the notification event.
    virtual void setModemStatus(const std::string& serial, uint32_t status) = 0;
    // Bytes arriving unasked.
    virtual void inject(const std::string& serial, const std::vector<uint8_t>& bytes) = 0;
    // The module behind the converter, to prepare or inspect while no request is in flight.
    virtual sdsim::Simulator* module(const std::string& serial) = 0;
    virtual std::vector<uint8_t> userArea(const std::string& serial) const = 0;
    virtual int openHandles() const = 0;
    // How often the notification event of open handles was signalled.
    virtual int eventsSignalled() const = 0;
    virtual void setVersions(uint32_t driver, uint32_t library) = 0;

    // A held entry point blocks every caller at its start (before it does anything) until
    // it is let go again; heldCallers tells how many wait there now. Entry points that can
    // be held: FT_OpenEx, FT_Close, FT_SetLatencyTimer, FT_GetDriverVersion.
    virtual void holdCall(const std::string& name, bool hold) = 0;
    virtual int heldCallers(const std::string& name) const = 0;
    // Notification events are signalled the way a library that wakes one waiter does
    // (pthread_cond_signal instead of a broadcast).
    virtual void setWakeOne(bool one) = 0;
    // Whether a signal also writes the event's iVar (as this fake does by default). Off: the
    // condition variable alone is signalled, under its mutex, and iVar is left as it is,
    // the way a library that never writes iVar does.
    virtual void setWritesIVar(bool writes) = 0;
    // Replies of the module come from a thread of the fake, as from a real converter,
    // instead of being there when FT_Write returns.
    virtual void setAsyncReplies(bool async) = 0;

protected:
    ~Control() = default;
};

// Two converters, "USB Serial Free" (FTFREE01) and "USB Serial Busy" (FTBUSY01), the second
// open in another program.
inline std::vector<DeviceInfo> FreeAndBusyDevices()
{
    DeviceInfo freeDev, busy;
    freeDev.description = "USB Serial Free";
    freeDev.serial = "FTFREE01";
    busy.description = "USB Serial Busy";
    busy.serial = "FTBUSY01";
    busy.flags = 1;
    return {freeDev, busy};
}

// A converter of its own driver version; the rest as a DeviceInfo has it.
inline DeviceInfo ConverterWithDriver(std::string description, std::string serial, uint32_t driverVersion)
{
    DeviceInfo d;
    d.description = std::move(description);
    d.serial = std::move(serial);
    d.driverVersion = driverVersion;
    return d;
}

// Devices of the default list.
inline const char* const kSerialSingle = "A1B2C3D4"; // "FT232R USB UART", 6-byte user area
inline const char* const kSerialBusy = "BUSY0001";
inline const char* const kSerialDualA = "FT12345A";   // "Dual RS232 A"
inline const char* const kSerialDualB = "FT12345B";   // "Dual RS232 B"
inline const char* const kSerialOddType = "NEW00001"; // type code 12

} // namespace fake_d2xx

extern "C" fake_d2xx::Control* fake_d2xx_control();
