// The Windows device map: COM ports are what the system lists under
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, each value naming the driver's device
// (\Device\Serial0, \Device\VCP0, ...) and holding the port name (COM3). A port opens as
// \\.\COMn. There is no alias folder: the system's own names are used.
#include "platform/serial/DeviceMap.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace platform::serial {

namespace {

constexpr wchar_t kSerialCommKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The longest value name the registry allows, and more than a port name ever needs.
constexpr DWORD kMaxValueName = 16384;
constexpr DWORD kMaxData = 4096;

// Registry text as written: up to the first NUL, and never past the bytes actually read
// (a value need not be terminated).
QString registryText(const std::vector<wchar_t>& buffer, DWORD bytes)
{
    const size_t chars = std::min<size_t>(bytes / sizeof(wchar_t), buffer.size());
    size_t n = 0;
    while (n < chars && buffer[n] != L'\0')
        ++n;
    return QString::fromWCharArray(buffer.data(), qsizetype(n));
}

} // namespace

QString AliasDirectory() { return QString(); }
void SetAliasDirectory(const QString&) {}
bool CreateAlias(int, const QString&) { return false; }
bool RemoveAlias(int) { return false; }

QString ResolveCom(int n)
{
    return n > 0 ? QStringLiteral("\\\\.\\COM%1").arg(n) : QString();
}

SystemRoots CurrentRoots() { return SystemRoots{}; }
void SetSystemRoots(const QString&, const QString&) {}

QList<ComPortEntry> Enumerate() { return Enumerate(CurrentRoots()); }

QList<ComPortEntry> Enumerate(const SystemRoots&)
{
    QList<ComPortEntry> entries;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return entries; // no serial ports known to the system
    std::vector<wchar_t> name(kMaxValueName + 1);
    std::vector<wchar_t> data(kMaxData / sizeof(wchar_t) + 1);
    for (DWORD index = 0;; ++index) {
        DWORD nameChars = kMaxValueName;
        DWORD type = 0;
        DWORD dataBytes = kMaxData;
        const LONG rc = ::RegEnumValueW(key, index, name.data(), &nameChars, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data.data()), &dataBytes);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS) {
            // A value too long for the buffers is no port name; the others are still listed.
            if (rc == ERROR_MORE_DATA)
                continue;
            break;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            continue;
        ComPortEntry e;
        e.valueName = QString::fromWCharArray(name.data(), qsizetype(std::min<DWORD>(nameChars, kMaxValueName)));
        e.comName = registryText(data, dataBytes);
        e.path = QStringLiteral("\\\\.\\") + e.comName;
        e.device = e.valueName;
        entries.append(e);
    }
    ::RegCloseKey(key);
    return entries;
}

int ComNumberForDevice(const QString& deviceName)
{
    // "COM7" gives 7; the system's port names are the only device names here.
    if (!deviceName.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return -1;
    bool ok = false;
    const int n = deviceName.mid(3).toInt(&ok);
    return ok && n > 0 ? n : -1;
}

QString DeviceForComNumber(int n) { return n > 0 ? QStringLiteral("COM%1").arg(n) : QString(); }

} // namespace platform::serial
