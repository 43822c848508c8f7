// Why an open failed, as the port tells the window: from the error the open of a COM port
// actually met.

#include "SimPort.h"
#include "platform/serial/DeviceMap.h"
#include "platform/serial/SerialDevice.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serial = platform::serial;

TEST(PortOpenError, PortOpenError_ComReasonFromWhatTheOpenMet)
{
    SimPort sp; // COM42 is the simulator's pseudo-terminal
    QTemporaryDir dir;
    const QString plainFile = dir.filePath(QStringLiteral("plain"));
    QFile(plainFile).open(QIODevice::WriteOnly);
    ASSERT_TRUE(serial::CreateAlias(45, dir.filePath(QStringLiteral("missing"))));
    ASSERT_TRUE(serial::CreateAlias(46, plainFile));
    serial::SerialDevice holder; // another program holds COM47
    // COM47 leads to the same device as COM42, so the holder is opened only for the row that wants
    // it busy; held from the start, it would spoil the first row.
    ASSERT_TRUE(serial::CreateAlias(47, QString::fromStdString(sp.sim.devicePath())));

    struct Case {
        const char* portData;
        bool holdIt;
        TComPort::TOpenError expected;
        QString device;
    };
    // The expected device is the alias target where an alias exists, even a dangling one (COM45),
    // and the plain port name where there is none (COM48).
    const Case cases[] = {
        {"COM;42", false, TComPort::oeNone, QString::fromStdString(sp.sim.devicePath())},
        {"COM;45", false, TComPort::oeNoDevice, dir.filePath(QStringLiteral("missing"))},
        {"COM;48", false, TComPort::oeNoDevice, QStringLiteral("COM48")}, // no device, no alias
        {"COM;47", true, TComPort::oeBusy, QString::fromStdString(sp.sim.devicePath())},
        {"COM;46", false, TComPort::oeOther, plainFile}, // not a terminal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.portData);
        if (c.holdIt) {
            ASSERT_EQ(holder.Open(sp.sim.devicePath()), serial::Status::Ok);
        }
        TComPort port;
        // With reconnection off, the error read below comes from this one Open() and not from a
        // later try on the reconnect thread.
        port.setAutoReconnect(false);
        port.setPortData(QString::fromLatin1(c.portData));
        port.Open();
        EXPECT_EQ(port.Connected(), c.expected == TComPort::oeNone);
        EXPECT_EQ(port.LastOpenError(), c.expected);
        EXPECT_EQ(port.LastOpenDevice(), c.device);
        holder.Close();
    }
}

namespace {

// In a child process: a terminal that only root may open, tried as the unprivileged user.
int openAsNobody()
{
    // Each exit code names the step that stopped the child: 10 to 15 the preparation, 16 a port
    // that opened after all, 17 a wrong reason or device.
    const passwd* nobody = getpwnam("nobody");
    if (!nobody)
        return 10;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 11;
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    if (::chmod(ptsname(master), 0600) != 0)
        return 12;
    QTemporaryDir dir;
    // QTemporaryDir makes its directory for the owner alone; the user nobody must be able to enter
    // it to follow the alias, or the open would fail for another reason.
    if (::chmod(QFile::encodeName(dir.path()).constData(), 0755) != 0)
        return 13;
    serial::SetAliasDirectory(dir.path());
    if (!serial::CreateAlias(49, slave))
        return 14;
    // The group goes first, since after setuid() the process no longer has the right to change it.
    // All steps that need root are done by now.
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
        return 15;
    TComPort port;
    port.setAutoReconnect(false);
    port.setPortData(QStringLiteral("COM;49"));
    port.Open();
    if (port.Connected())
        return 16;
    return port.LastOpenError() == TComPort::oeNoPermission && port.LastOpenDevice() == slave ? 0 : 17;
}

} // namespace

TEST(PortOpenErrorDeathTest, PortOpenError_ComWithoutPermission)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a terminal only root may open and to become the user nobody";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The user change cannot be undone, so it happens in a child process, and _exit() hands the
    // function's result over as the exit code.
    EXPECT_EXIT(_exit(openAsNobody()), ::testing::ExitedWithCode(0), "");
}
