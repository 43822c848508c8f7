// The reconnect thread's wait on Linux: inotify on the folders a port's device can appear in.
//
// A COM port is its alias (com<N> in the alias folder), the device that alias leads to (a
// /dev/serial/by-id link, a link some other program keeps) or the kernel's device of its
// number (/dev/ttyUSB0 for COM100). A new entry of one of those names, renamed into place or
// given new attributes (udev sets the group after the node is made), starts an attempt;
// anything else appearing in the same folders does not.
//
// /dev/pts is not watched. A pseudo-terminal that comes back (the simulated module plugged
// back) gets its alias made anew, which is noticed in the alias folder; a pseudo-terminal
// appearing under the old number without that is another program's, which took the number
// freed, and must not be opened at once. A converter driven through the D2XX library
// has no name of its own here, so every device node or by-id link appearing counts for it.
// A folder that is missing (by-id before the first converter, an alias folder not made yet)
// is watched through its nearest existing parent and armed once it appears.

#include "comm/ReconnectWake.h"

#include "platform/Event.h"
#include "platform/serial/DeviceMap.h"
#include "platform/serial/posix_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace comm {

namespace {

namespace serial = platform::serial;
using serial::UniqueFd;

constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

// What appearing would make the port openable.
struct Interest {
    QStringList folders;     // where to look
    QStringList paths;       // entries that count
    QStringList anyIn;       // folders where every entry counts (a converter)
};

Interest interestOf(const QString& portData)
{
    Interest in;
    const serial::SystemRoots roots = serial::CurrentRoots();
    const QString dev = QDir::cleanPath(roots.devDir);
    const QString byId = dev + QStringLiteral("/serial/by-id");
    const TComPort::TPortDataParts parts = TComPort::ParsePortData(portData);
    if (parts.Typ == TComPort::tpUSB) {
        in.folders = in.anyIn = {dev, byId};
        return in;
    }
    if (parts.Typ != TComPort::tpCOM)
        return in; // the placeholder opens without a device
    bool ok = false;
    const int n = parts.Main.toInt(&ok, 10);
    if (!ok || n <= 0)
        return in;
    in.folders = {dev, byId};
    const QString pts = dev + QStringLiteral("/pts");
    const auto add = [&in, &pts](const QString& path) {
        const QString clean = QDir::cleanPath(path);
        const QString folder = QFileInfo(clean).path();
        if (folder == pts)
            return;
        in.paths << clean;
        if (!in.folders.contains(folder))
            in.folders << folder;
    };
    add(serial::AliasDirectory() + QStringLiteral("/com") + QString::number(n));
    const QString target = serial::ResolveCom(n);
    if (!target.isEmpty())
        add(target);
    const QString kernelName = serial::DeviceForComNumber(n);
    if (!kernelName.isEmpty())
        add(dev + QLatin1Char('/') + kernelName);
    return in;
}

// The nearest folder on the way to `path` that exists ("/" at the latest).
QString existingAncestor(QString path)
{
    while (!path.isEmpty() && path != QLatin1String("/") && !QFileInfo(path).isDir())
        path = QFileInfo(path).path();
    return path.isEmpty() ? QStringLiteral("/") : path;
}

class InotifyWake final : public ReconnectWake {
public:
    InotifyWake(PortDataFn portData, UniqueFd inotify, UniqueFd poke)
        : portData_(std::move(portData)), inotify_(std::move(inotify)), poke_(std::move(poke))
    {
        Arm(interestOf(portData_()));
    }

    Woken Wait(int ms, const platform::Event& stop) override
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
        for (;;) {
            if (stop.IsSet())
                return Woken::Stopped;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return Woken::TimedOut;
            pollfd fds[3] = {{inotify_.get(), POLLIN, 0}, {poke_.get(), POLLIN, 0}, {stop.Descriptor(), POLLIN, 0}};
            const bool stopFd = stop.Descriptor() >= 0;
            // Without a descriptor for the stop event it is looked at in short steps.
            const int slice = int(std::min<long long>(left, stopFd ? 0x7fffffff : 10));
            const int r = ::poll(fds, stopFd ? 3 : 2, slice);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                // Nothing to wait on: the period alone, without turning into a loop.
                return stop.WaitFor(int(left)) ? Woken::Stopped : Woken::TimedOut;
            }
            if (stopFd && fds[2].revents)
                return Woken::Stopped;
            if (fds[1].revents) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(poke_.get(), &count, sizeof count);
                return Woken::Poked;
            }
            if (fds[0].revents & POLLIN) {
                if (Take())
                    return Woken::Appeared;
            } else if (fds[0].revents) {
                return stop.WaitFor(int(left)) ? Woken::Stopped : Woken::TimedOut;
            }
        }
    }

    void Poke() override
    {
        const uint64_t one = 1;
        ssize_t rc;
        do
            rc = ::write(poke_.get(), &one, sizeof one);
        while (rc < 0 && errno == EINTR);
    }

private:
    // Reads every queued notice; true when one of them (or a folder armed just now, which
    // may hold the device already) can be the port's device.
    bool Take()
    {
        const Interest in = interestOf(portData_());
        bool appeared = false;
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) {
                    appeared = true; // notices were lost; one of them may have been it
                    continue;
                }
                const auto w = watches_.find(e->wd);
                if (w == watches_.end())
                    continue;
                if (e->mask & IN_IGNORED) {
                    armed_.erase(w->second);
                    watches_.erase(w);
                    continue;
                }
                if (e->len == 0)
                    continue;
                const QString path = w->second + QLatin1Char('/') + QFile::decodeName(e->name);
                if (in.paths.contains(path) || in.anyIn.contains(w->second))
                    appeared = true;
            }
        }
        return Arm(in) || appeared;
    }

    // Watches the folders of `in`; true when one that was missing is watched from now on.
    bool Arm(const Interest& in)
    {
        bool armedNew = false;
        for (const QString& folder : in.folders) {
            if (armed_.count(folder))
                continue;
            for (;;) {
                const bool exists = QFileInfo(folder).isDir();
                const QString watched = exists ? folder : existingAncestor(folder);
                const int wd = ::inotify_add_watch(inotify_.get(), QFile::encodeName(watched).constData(), kMask);
                if (wd < 0)
                    break;
                watches_[wd] = watched;
                if (exists) {
                    armedNew = armedNew || armedOnce_;
                    armed_.insert(folder);
                    break;
                }
                // A folder on the way made after the look but before the watch took hold sends
                // no notice to it: look again, so its contents are not missed.
                if (existingAncestor(folder) == watched)
                    break;
            }
        }
        armedOnce_ = true;
        return armedNew;
    }

    PortDataFn portData_;
    UniqueFd inotify_;
    UniqueFd poke_;
    std::map<int, QString> watches_; // watch descriptor -> folder
    std::set<QString> armed_;        // folders of interest watched themselves
    bool armedOnce_ = false;
};

} // namespace

std::unique_ptr<ReconnectWake> ReconnectWake::Start(PortDataFn portData)
{
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    UniqueFd poke(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    // Out of inotify instances (a per-user limit) or descriptors: the period alone serves.
    if (!inotify.valid() || !poke.valid())
        return nullptr;
    return std::make_unique<InotifyWake>(std::move(portData), std::move(inotify), std::move(poke));
}

} // namespace comm
