#include "platform/ConfigHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <string>

namespace platform {

namespace {

// The folder of the running program, taken from the system rather than from the
// application object (which may not exist yet).
QString programFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0)
            return QString();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768)
            return QString();
        path.resize(path.size() * 2);
    }
    return QFileInfo(QString::fromStdWString(path)).absolutePath();
}

// Whether a file can be made in the folder: tried for real, as the folder's access rights
// (not only its read-only flag) decide. The probe file goes away when its handle is closed.
bool canCreateFilesIn(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString probe = QDir::toNativeSeparators(folder)
        + QStringLiteral("\\.sdtester-probe-%1.tmp").arg(::GetCurrentProcessId());
    const HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(probe.utf16()), GENERIC_WRITE, 0, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(h);
    return true;
}

} // namespace

QString ConfigHome()
{
    QString appData = qEnvironmentVariable("APPDATA");
    if (appData.isEmpty() || QDir::isRelativePath(appData))
        appData = QDir::homePath() + QStringLiteral("/AppData/Roaming");
    return QDir::fromNativeSeparators(appData);
}

QString SettingsFolderFor(const QString& programFolder)
{
    return canCreateFilesIn(programFolder) ? QDir::fromNativeSeparators(programFolder)
                                           : ConfigHome() + QStringLiteral("/sdtester");
}

QString SettingsFolder()
{
    // Decided once per run, so the file read at the start is the one written at the end.
    static const QString folder = SettingsFolderFor(programFolder());
    return folder;
}

} // namespace platform
