// The module's line on Linux: a pseudo-terminal of its own. The tester opens the slave side;
// the module reads and writes the master side.
#include "SdSimulator.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace sdsim {

struct Simulator::Line {
    int master = -1;
    int slaveKeep = -1; // keeps the slave configured between the tester's opens
    int wakePipe[2] = {-1, -1};
};

std::shared_ptr<Simulator::Line> Simulator::makeLine() { return std::make_shared<Line>(); }

bool Simulator::openLine(const std::string& port)
{
    if (!port.empty()) {
        error_ = "the module opens a pseudo-terminal of its own here; no port is named";
        return false;
    }
    Line& l = *line_;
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
    path_ = name;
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

void Simulator::closeLine()
{
    // The run loop ends once the master is gone; the wake pipe goes with it.
    Line& l = *line_;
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
