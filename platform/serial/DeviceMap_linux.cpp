// Device map on a POSIX system with sysfs.
#include "platform/serial/DeviceMap.h"
#include "platform/ConfigHome.h"
#include "platform/serial/posix_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform::serial {

namespace {

struct Range {
    const char* prefix;
    int firstCom;
    int count;
};
constexpr Range kRanges[] = {
    {"ttyS", 1, 99},
    {"ttyUSB", 100, 50},
    {"ttyACM", 150, 50},
    {"rfcomm", 200, 30},
    {"ttyAMA", 230, 26},
};

constexpr int kPortUnknown = 0; // the UART type of a phantom port

struct State {
    QMutex mutex;
    QString aliasDir;
    QString sysClassTty;
    QString devDir;
};

State& state()
{
    static State s;
    return s;
}

QString defaultAliasDirectory() { return ConfigHome() + QStringLiteral("/sdtester/ports"); }

using Roots = SystemRoots;

Roots roots()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    Roots r;
    r.aliasDir = s.aliasDir.isEmpty() ? defaultAliasDirectory() : s.aliasDir;
    if (!s.sysClassTty.isEmpty())
        r.sysClassTty = s.sysClassTty;
    if (!s.devDir.isEmpty())
        r.devDir = s.devDir;
    return r;
}

QString aliasName(int n) { return QStringLiteral("com") + QString::number(n); }

// The path an alias points to, absolute; empty when there is no such link.
QString aliasTarget(const QString& aliasDir, int n)
{
    const QString link = aliasDir + QLatin1Char('/') + aliasName(n);
    const QByteArray encoded = QFile::encodeName(link);
    char buf[4096];
    const ssize_t len = ::readlink(encoded.constData(), buf, sizeof buf - 1);
    if (len <= 0)
        return QString();
    QString target = QFile::decodeName(QByteArray(buf, int(len)));
    if (QDir::isRelativePath(target))
        target = QDir::cleanPath(aliasDir + QLatin1Char('/') + target);
    return target;
}

// A ttyS entry stands for a real UART unless its type is unknown. The type comes from sysfs
// only: opening the device to ask it would raise DTR and RTS on many drivers and reset the
// board on the port, and the list is rebuilt each time the port box gets the focus. A port
// whose type sysfs does not tell is kept.
bool isPhantomSerial(const QString& sysEntry)
{
    const QByteArray typePath = QFile::encodeName(sysEntry + QStringLiteral("/type"));
    UniqueFd typeFd(::open(typePath.constData(), O_RDONLY | O_CLOEXEC));
    if (!typeFd.valid())
        return false;
    char text[32];
    const ssize_t n = ::read(typeFd.get(), text, sizeof text - 1);
    bool ok = false;
    const int type = n > 0 ? QByteArray(text, int(n)).trimmed().toInt(&ok) : 0;
    return ok && type == kPortUnknown;
}

// The name the machine gives the device a path leads to, for telling its kind: a path that
// resolves into the device folder is named as under /dev ("/dev/ttyUSB0" for a
// /dev/serial/by-id/... link); any other path is given resolved, or as it is when it does
// not resolve.
QString deviceNameOf(const QString& devDir, const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return path;
    const QString dir = QFileInfo(devDir).canonicalFilePath();
    if (!dir.isEmpty() && resolved.startsWith(dir + QLatin1Char('/')))
        return QStringLiteral("/dev") + resolved.mid(dir.size());
    return resolved;
}

bool presentInSysfs(const Roots& r, const QString& name)
{
    const QString entry = r.sysClassTty + QLatin1Char('/') + name;
    if (::access(QFile::encodeName(entry + QStringLiteral("/device")).constData(), F_OK) != 0)
        return false;
    if (name.startsWith(QLatin1String("ttyS")) && isPhantomSerial(entry))
        return false;
    return true;
}

// The names in a folder, without "." and "..", in no particular order.
QStringList directoryNames(const QString& path)
{
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.append(QFile::decodeName(e->d_name));
    }
    ::closedir(dir);
    return names;
}

} // namespace

QString AliasDirectory() { return roots().aliasDir; }

void SetAliasDirectory(const QString& path)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.aliasDir = path;
}

void SetSystemRoots(const QString& sysClassTty, const QString& devDirectory)
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.sysClassTty = sysClassTty;
    s.devDir = devDirectory;
}

int ComNumberForDevice(const QString& deviceName)
{
    for (const Range& r : kRanges) {
        const QLatin1String prefix(r.prefix);
        if (!deviceName.startsWith(prefix) || deviceName.size() == prefix.size())
            continue;
        const QStringView digits = QStringView(deviceName).mid(prefix.size());
        // Kernel names carry no sign and no leading zeros.
        if (digits.size() > 1 && digits.front() == QLatin1Char('0'))
            return -1;
        bool ok = true;
        for (QChar c : digits)
            ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!ok || digits.size() > 3)
            return -1;
        const int k = digits.toInt();
        return k < r.count ? r.firstCom + k : -1;
    }
    return -1;
}

QString DeviceForComNumber(int n)
{
    for (const Range& r : kRanges) {
        if (n >= r.firstCom && n < r.firstCom + r.count)
            return QLatin1String(r.prefix) + QString::number(n - r.firstCom);
    }
    return QString();
}

bool CreateAlias(int n, const QString& targetPath)
{
    if (n <= 0 || targetPath.isEmpty())
        return false;
    const QString dir = AliasDirectory();
    if (!QDir().mkpath(dir))
        return false;
    // A link under a temporary name renamed over the old one: a reader sees either the old
    // alias or the new one, never none.
    static QAtomicInt serial;
    const QString temp = dir + QStringLiteral("/.") + aliasName(n) + QStringLiteral(".tmp.")
        + QString::number(::getpid()) + QLatin1Char('.') + QString::number(serial.fetchAndAddRelaxed(1));
    const QByteArray tempName = QFile::encodeName(temp);
    ::unlink(tempName.constData());
    if (::symlink(QFile::encodeName(targetPath).constData(), tempName.constData()) != 0)
        return false;
    const QByteArray finalName = QFile::encodeName(dir + QLatin1Char('/') + aliasName(n));
    if (::rename(tempName.constData(), finalName.constData()) != 0) {
        ::unlink(tempName.constData());
        return false;
    }
    return true;
}

bool RemoveAlias(int n)
{
    if (n <= 0)
        return false;
    const QString link = AliasDirectory() + QLatin1Char('/') + aliasName(n);
    if (!QFileInfo(link).isSymLink())
        return false;
    return ::unlink(QFile::encodeName(link).constData()) == 0;
}

QString ResolveCom(int n)
{
    if (n <= 0)
        return QString();
    const Roots r = roots();
    const QString alias = aliasTarget(r.aliasDir, n);
    if (!alias.isEmpty())
        return alias;
    const QString name = DeviceForComNumber(n);
    if (name.isEmpty() || !presentInSysfs(r, name))
        return QString();
    return r.devDir + QLatin1Char('/') + name;
}

SystemRoots CurrentRoots() { return roots(); }

QList<ComPortEntry> Enumerate() { return Enumerate(roots()); }

QList<ComPortEntry> Enumerate(const SystemRoots& r)
{
    std::map<int, ComPortEntry> ports;

    // The names decide first, so the many virtual terminals cost no file access.
    for (const QString& name : directoryNames(r.sysClassTty)) {
        const int n = ComNumberForDevice(name);
        if (n > 0 && presentInSysfs(r, name))
            ports[n] = {QStringLiteral("/dev/") + name, QString(), r.devDir + QLatin1Char('/') + name,
                        QStringLiteral("/dev/") + name};
    }

    static const QRegularExpression aliasPattern(QStringLiteral("^com([1-9][0-9]{0,8})$"));
    for (const QString& name : directoryNames(r.aliasDir)) {
        const QRegularExpressionMatch m = aliasPattern.match(name);
        if (!m.hasMatch())
            continue;
        const int n = m.captured(1).toInt();
        const QString target = aliasTarget(r.aliasDir, n);
        if (target.isEmpty())
            continue;
        if (QFileInfo::exists(target))
            ports[n] = {r.aliasDir + QLatin1Char('/') + name, QString(), target, deviceNameOf(r.devDir, target)};
        else
            ports.erase(n); // the alias still claims the number
    }

    QList<ComPortEntry> result;
    result.reserve(qsizetype(ports.size()));
    for (auto& [n, entry] : ports) {
        entry.comName = QStringLiteral("COM") + QString::number(n);
        result.append(entry);
    }
    return result;
}

} // namespace platform::serial
