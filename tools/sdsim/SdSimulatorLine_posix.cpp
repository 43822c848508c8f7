// The module's line on Linux: a pseudo-terminal of its own. The tester opens the slave side;
// the module reads and writes the master side.
//
// The tester is given a symbolic link, not the slave's /dev/pts/N: once the module is
// unplugged and the tester has let go, the kernel hands that number to the next program that
// asks for a pseudo-terminal, and a tester still reconnecting to /dev/pts/N would open a
// stranger's terminal (or hold it, so the stranger finds it busy). The link leads to the
// line while it is plugged in and to a name that never exists while it is not, and it is
// turned away before the line closes.
#include "SdSimulator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace sdsim {

namespace {

constexpr const char* kLinkName = "line";
constexpr const char* kUnpluggedName = "unplugged"; // never created

} // namespace

struct Simulator::Line {
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line()
    {
        if (!folder.empty()) {
            ::unlink((folder + '/' + kLinkName).c_str());
            ::rmdir(folder.c_str());
        }
    }

    // The link's folder, made at the first start and kept for the module's lifetime.
    bool makeFolder(std::string& error)
    {
        if (!folder.empty())
            return true;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sdsim-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            error = "no folder for the module's link: " + std::string(std::strerror(errno));
            return false;
        }
        folder = pattern;
        return true;
    }
    std::string link() const { return folder.empty() ? std::string() : folder + '/' + kLinkName; }

    // Replaces the link in one step: whoever opens it meets the old target or the new one.
    bool pointLinkAt(const std::string& target)
    {
        if (folder.empty())
            return false;
        const std::string temp = folder + "/.line.tmp";
        ::unlink(temp.c_str());
        if (::symlink(target.c_str(), temp.c_str()) != 0)
            return false;
        if (::rename(temp.c_str(), link().c_str()) != 0) {
            ::unlink(temp.c_str());
            return false;
        }
        return true;
    }

    int master = -1;
    int slaveKeep = -1; // keeps the slave configured between the tester's opens
    int wakePipe[2] = {-1, -1};
    std::string folder;
    std::string slave; // /dev/pts/N while plugged in
};

std::shared_ptr<Simulator::Line> Simulator::makeLine() { return std::make_shared<Line>(); }

bool Simulator::openLine(const std::string& port)
{
    if (!port.empty()) {
        error_ = "the module opens a pseudo-terminal of its own here; no port is named";
        return false;
    }
    Line& l = *line_;
    if (!l.makeFolder(error_))
        return false;
    l.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (l.master < 0 || grantpt(l.master) != 0 || unlockpt(l.master) != 0) {
        error_ = std::string("no pseudo-terminal: ") + std::strerror(errno);
        if (l.master >= 0)
            ::close(l.master);
        l.master = -1;
        return false;
    }
    char name[128] = {};
    if (ptsname_r(l.master, name, sizeof name) != 0) {
        error_ = std::string("ptsname: ") + std::strerror(errno);
        ::close(l.master);
        l.master = -1;
        return false;
    }
    l.slave = name;
    // Hold the slave open in raw mode: the line then never echoes the module's own
    // replies, and the master keeps working while the tester closes and reopens it.
    l.slaveKeep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (l.slaveKeep >= 0) {
        termios t{};
        if (tcgetattr(l.slaveKeep, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(l.slaveKeep, TCSANOW, &t);
        }
    }
    fcntl(l.master, F_SETFL, fcntl(l.master, F_GETFL) | O_NONBLOCK);
    if (pipe2(l.wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        closeLine();
        return false;
    }
    if (!l.pointLinkAt(l.slave)) {
        error_ = "cannot point " + l.link() + " at " + l.slave + ": " + std::strerror(errno);
        closeLine();
        return false;
    }
    path_ = l.link();
    return true;
}

void Simulator::wakeLine()
{
    if (line_->wakePipe[1] >= 0) {
        const char c = 'x';
        [[maybe_unused]] auto n = ::write(line_->wakePipe[1], &c, 1);
    }
}

bool Simulator::running() const
{
    std::lock_guard lock(mutex_);
    return line_->master >= 0;
}

std::string Simulator::linePath() const
{
    std::lock_guard lock(mutex_);
    return line_->slave;
}

void Simulator::closeLine()
{
    // The run loop ends once the master is gone; the wake pipe goes with it.
    Line& l = *line_;
    // First away from the slave, so that nobody reaches its number through the link once
    // the number is free. Should the link stay (the folder removed under it), it is
    // removed instead: the device must be gone either way.
    if (!l.folder.empty() && !l.pointLinkAt(l.folder + '/' + kUnpluggedName))
        ::unlink(l.link().c_str());
    l.slave.clear();
    for (int* fd : {&l.slaveKeep, &l.master, &l.wakePipe[0], &l.wakePipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool Simulator::writeAll(const uint8_t* data, size_t size)
{
    const int master = line_->master;
    while (size > 0 && line_->master >= 0) {
        const ssize_t n = ::write(master, data, size);
        if (n > 0) {
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{master, POLLOUT, 0};
            ::poll(&p, 1, 50);
            continue;
        }
        return false;
    }
    return size == 0;
}

void Simulator::run()
{
    uint8_t buf[4096];
    for (;;) {
        int master, wake;
        bool paused;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || line_->master < 0)
                return;
            master = line_->master;
            wake = line_->wakePipe[0];
            paused = readingPaused_;
        }
        // A module that stops reading leaves the tester's bytes in the line, which fills up.
        pollfd fds[2] = {{master, short(paused ? 0 : POLLIN), 0}, {wake, POLLIN, 0}};
        const int r = ::poll(fds, 2, paused ? 20 : 200);
        if (r < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        {
            std::lock_guard lock(mutex_);
            if (readingPaused_)
                continue; // paused while it waited: the bytes stay in the line
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                handleInput(buf, size_t(n));
        }
    }
}

} // namespace sdsim
