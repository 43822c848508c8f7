/*
 * Walks sysfs to tell whether ftdi_sio holds the converter with a given serial number. The
 * one-argument form copies the process-wide root under its mutex and hands it to the two-argument
 * form, which touches no shared state. A missing driver folder gives false.
 */
#include "comm/FtdiKernel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace comm::usb {

namespace {

struct Root {
    QMutex mutex;
    QString path = QStringLiteral("/sys");
};

Root& root()
{
    static Root r;
    return r;
}

} // namespace

void SetKernelSysRoot(const QString& sysRoot)
{
    QMutexLocker lock(&root().mutex);
    root().path = sysRoot;
}

bool KernelDriverHolds(const QString& serialNumber)
{
    QString path;
    {
        QMutexLocker lock(&root().mutex);
        path = root().path;
    }
    return KernelDriverHolds(serialNumber, path);
}

bool KernelDriverHolds(const QString& serialNumber, const QString& sysRoot)
{
    // The driver's folder lists the USB interfaces bound to it ("1-1.2:1.0"); the device
    // above each interface has the serial number the library opens by.
    const QDir driver(sysRoot + QStringLiteral("/bus/usb/drivers/ftdi_sio"));
    const QStringList entries = driver.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& entry : entries) {
        if (!entry.contains(QLatin1Char(':')))
            continue;
        const QString iface = QFileInfo(driver.filePath(entry)).canonicalFilePath();
        // Empty when the link's target has vanished, as when the converter is unplugged during the
        // scan.
        if (iface.isEmpty())
            continue;
        // For the interface folder .../1-1.2/1-1.2:1.0 this opens .../1-1.2/serial.
        QFile serial(QFileInfo(iface).path() + QStringLiteral("/serial"));
        if (!serial.open(QIODevice::ReadOnly))
            continue;
        if (QString::fromLatin1(serial.read(64)).trimmed() == serialNumber)
            return true;
    }
    return false;
}

} // namespace comm::usb
