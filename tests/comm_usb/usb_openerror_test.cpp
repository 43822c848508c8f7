// Why an open of an FTDI converter failed, from the library's status and from whether the
// kernel's own driver holds the converter.

#include "FakeD2xxLib.h"
#include "comm/FtdiKernel.h"
#include "comm/TComPort.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A recorded sysfs tree: the kernel's ftdi_sio bound to the interface of a USB device with
// this serial number.
void bindKernelDriver(const QString& root, const QString& serial)
{
    const QString device = root + QStringLiteral("/devices/usb1/1-1");
    QDir().mkpath(device + QStringLiteral("/1-1:1.0"));
    QFile f(device + QStringLiteral("/serial"));
    f.open(QIODevice::WriteOnly);
    f.write(serial.toLatin1() + "\n");
    const QString driver = root + QStringLiteral("/bus/usb/drivers/ftdi_sio");
    QDir().mkpath(driver);
    QFile::link(device + QStringLiteral("/1-1:1.0"), driver + QStringLiteral("/1-1:1.0"));
}

} // namespace

TEST(UsbOpenError, UsbOpenError_ReasonFromTheLibraryAndTheKernel)
{
    QTemporaryDir sys;
    bindKernelDriver(sys.path(), QStringLiteral("HELD0001"));
    comm::usb::SetKernelSysRoot(sys.path());

    struct Case {
        const char* serial;
        bool library;
        const char* failOpenEx; // the library's answer forced, or none
        TComPort::TOpenError expected;
    };
    const Case cases[] = {
        {fake_d2xx::kSerialSingle, true, nullptr, TComPort::oeNone},
        {"NOSUCH01", true, nullptr, TComPort::oeNoDevice},
        {fake_d2xx::kSerialBusy, true, nullptr, TComPort::oeBusy},  // open in another program
        {"HELD0001", true, "3", TComPort::oeDriverHeld},             // FT_DEVICE_NOT_OPENED, ftdi_sio bound
        {fake_d2xx::kSerialSingle, true, "4", TComPort::oeOther},    // FT_IO_ERROR
        {fake_d2xx::kSerialSingle, false, nullptr, TComPort::oeNoLibrary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        FakeD2xxLib fake(FAKE_D2XX_PATH, c.library);
        ASSERT_TRUE(fake.valid());
        if (c.failOpenEx)
            fake->failCall("FT_OpenEx", uint32_t(std::atoi(c.failOpenEx)));
        TComPort port;
        port.setAutoReconnect(false);
        port.setPortData(QStringLiteral("USB;%1;x").arg(QLatin1String(c.serial)));
        port.Open();
        EXPECT_EQ(port.Connected(), c.expected == TComPort::oeNone);
        EXPECT_EQ(port.LastOpenError(), c.expected);
        EXPECT_EQ(port.LastOpenDevice(), QStringLiteral("USB %1").arg(QLatin1String(c.serial)));
    }
    comm::usb::SetKernelSysRoot(QStringLiteral("/sys"));
}

TEST(UsbOpenError, UsbOpenError_KernelDriverFoundBySerialNumber)
{
    QTemporaryDir sys;
    bindKernelDriver(sys.path(), QStringLiteral("HELD0001"));
    EXPECT_TRUE(comm::usb::KernelDriverHolds(QStringLiteral("HELD0001"), sys.path()));
    EXPECT_FALSE(comm::usb::KernelDriverHolds(QStringLiteral("OTHER001"), sys.path()));
    EXPECT_FALSE(comm::usb::KernelDriverHolds(QStringLiteral("HELD0001"), sys.path() + QStringLiteral("/none")));
}
