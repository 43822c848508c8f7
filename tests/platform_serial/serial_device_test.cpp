/*
 * Drives a serial device over a pseudo-terminal: the test works at the master end while the device
 * holds the slave open. The fixture opens and configures the device before each of its tests; the
 * plain tests open devices themselves, because opening is what they check. Bytes arrive shortly
 * after they are sent, so tests wait for them before checking counts or contents. Closing the
 * master acts as unplugging. Calls return a status and fill output arguments, some of which are
 * preset to values that the call must overwrite.
 */
#include "platform/serial/SerialDevice.h"

#include "PtyPair.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace platform::serial;
using testsupport::Eventually;
using testsupport::PtyPair;

namespace {

class SerialDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        ASSERT_EQ(dev.Open(pty.slavePath().toStdString()), Status::Ok);
        Settings s;
        s.baudRate = 115200;
        ASSERT_EQ(dev.ApplySettings(s), Status::Ok);
    }

    // Asks for the number of unread bytes. The preset -1 can never equal an expected count, so a
    // failed query does not pass for an empty queue.
    int32_t inQueue()
    {
        int32_t n = -1;
        EXPECT_EQ(dev.InputQueue(n), Status::Ok);
        return n;
    }

    // Declared before the device, so it is destroyed after it: the slave is closed while the
    // master is still open.
    PtyPair pty;
    SerialDevice dev;
};

} // namespace

TEST(SerialDevice_Open, FailuresAreTold)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SerialDevice dev;
    EXPECT_EQ(dev.Open((dir.path() + "/none").toStdString()), Status::NotFound);
    EXPECT_FALSE(dev.IsOpen());

    const std::string file = (dir.path() + "/plain").toStdString();
    { FILE* f = fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); fclose(f); }
    // A plain file can be opened but is no terminal, so the device has to give it up again and
    // stay closed.
    EXPECT_EQ(dev.Open(file), Status::NotATty);
    EXPECT_FALSE(dev.IsOpen());
    EXPECT_EQ(dev.NativeHandle(), -1);

    // Operations on a closed device fail without touching anything.
    size_t n = 99;
    char b = 0;
    EXPECT_EQ(dev.Write("x", 1, n), Status::NotOpen);
    // The count is cleared on failure too; a caller that ignored the status would otherwise see
    // the old 99.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(dev.Read(&b, 1, n), Status::NotOpen);
    EXPECT_EQ(dev.ApplySettings(Settings{}), Status::NotOpen);
}

TEST(SerialDevice_Open, IsExclusiveUntilClosed)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const std::string path = pty.slavePath().toStdString();
    SerialDevice first;
    ASSERT_EQ(first.Open(path), Status::Ok);
    EXPECT_TRUE(first.IsPseudoTerminal());
    EXPECT_EQ(first.Path(), path);

    SerialDevice second;
    // The refusal holds within one process as well, and the failed attempt must not disturb the
    // first owner.
    EXPECT_EQ(second.Open(path), Status::Busy);
    EXPECT_FALSE(second.IsOpen());

    first.Close();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(second.Open(path), Status::Ok);

    // Moving the device moves the ownership of the descriptor with it.
    SerialDevice moved(std::move(second));
    EXPECT_TRUE(moved.IsOpen());
    // The path is still busy because the moved-to object now holds it.
    EXPECT_EQ(first.Open(path), Status::Busy);
}

TEST_F(SerialDeviceTest, SettingsReachTheDriver)
{
    struct Case {
        uint8_t byteSize;
        Parity parity;
        StopBits stop;
        bool cts;
        bool xon;
        // Expected termios parity bits. Mark and Space are Odd and Even with CMSPAR added.
        tcflag_t parityFlags;
        bool cstopb;
    };
    // The rows vary size, parity, stop bits and flow control together, so each field is seen to
    // reach its own flag. One and a half stop bits expect CSTOPB, as termios has a single bit for
    // anything longer than one.
    const Case cases[] = {
        {8, Parity::None, StopBits::One, false, false, 0, false},
        {7, Parity::Odd, StopBits::Two, true, false, PARENB | PARODD, true},
        {6, Parity::Even, StopBits::One, false, true, PARENB, false},
        {5, Parity::Mark, StopBits::OneAndHalf, false, false, PARENB | PARODD | CMSPAR, true},
        {8, Parity::Space, StopBits::One, false, false, PARENB | CMSPAR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.parity));
        Settings s;
        s.baudRate = 19200;
        s.byteSize = c.byteSize;
        s.parity = c.parity;
        s.stopBits = c.stop;
        s.outxCtsFlow = c.cts;
        // CTS flow control and the RTS handshake go together, since CRTSCTS switches both
        // directions at once.
        s.rtsControl = c.cts ? RtsControl::Handshake : RtsControl::Disable;
        s.outX = s.inX = c.xon;
        ASSERT_EQ(dev.ApplySettings(s), Status::Ok);

        // Read straight from the descriptor, so the check does not depend on the device's own
        // GetSettings.
        termios t {};
        ASSERT_EQ(tcgetattr(int(dev.NativeHandle()), &t), 0);
        // A pseudo-terminal forces CS8 and no PARENB whatever it is given; the rest it keeps.
        ASSERT_TRUE(dev.IsPseudoTerminal());
        // PARENB is masked out on both sides, because the pseudo-terminal drops it.
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityFlags & (PARODD | CMSPAR));
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.cts);
        EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) != 0, c.xon);
        // Parity is generated but never checked.
        EXPECT_EQ(t.c_iflag & INPCK, 0u);
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);

        Settings back;
        ASSERT_EQ(dev.GetSettings(back), Status::Ok);
        // The driver holds CS8 here, so sizes 7, 6 and 5 can only come back if the device
        // remembers what was applied.
        EXPECT_EQ(back.byteSize, c.byteSize);
    }
}

TEST_F(SerialDeviceTest, RejectsSettingsNoDriverTakes)
{
    Settings s;
    s.baudRate = 0;
    EXPECT_EQ(dev.ApplySettings(s), Status::InvalidSetting);
    // Each wrong value is put right before the next is tried, so only one field at a time can
    // cause the refusal.
    s.baudRate = 9600;
    s.byteSize = 9;
    EXPECT_EQ(dev.ApplySettings(s), Status::InvalidSetting);
    s.byteSize = 4;
    EXPECT_EQ(dev.ApplySettings(s), Status::InvalidSetting);
    s.byteSize = 8;
    s.parity = static_cast<Parity>(5);
    EXPECT_EQ(dev.ApplySettings(s), Status::InvalidSetting);
}

TEST_F(SerialDeviceTest, AnyBaudRateIsAccepted)
{
    // 250000 and 31250 have no Bxxx constant in termios, so they must be set as custom speeds; the
    // others are standard rates on Linux.
    for (uint32_t rate : {250000u, 31250u, 110u, 921600u, 3000000u}) {
        Settings s;
        s.baudRate = rate;
        EXPECT_EQ(dev.ApplySettings(s), Status::Ok) << rate;
    }
}

TEST_F(SerialDeviceTest, BytesTravelBothWays)
{
    // The length is given because the data holds NUL bytes; without it the array would end after
    // two bytes.
    const QByteArray out("\x5A\x01\x00\x00\x00\xff\x11\x13\r\n", 10);
    size_t written = 0;
    ASSERT_EQ(dev.Write(out.constData(), size_t(out.size()), written), Status::Ok);
    EXPECT_EQ(written, size_t(out.size()));
    // Raw mode: no byte is translated or swallowed (XON/XOFF included, flow control is off).
    EXPECT_EQ(pty.Receive(out.size()), out);

    // Holds bytes that a cooked terminal would act on: 0x03 interrupts, 0x0d may turn into 0x0a,
    // and 0x7f erases.
    const QByteArray in("\xDA\x00\x03\x0d\x0a\x7f", 6);
    ASSERT_TRUE(pty.Send(in));
    // Waits for all six bytes, as an earlier read could return fewer and make the counts below
    // uncertain.
    ASSERT_TRUE(Eventually([&] { return inQueue() == in.size(); }));
    char buf[64] = {};
    size_t got = 0;
    // The buffer is smaller than what is waiting: 4 of 6 bytes are taken and 2 stay queued for the
    // next read.
    ASSERT_EQ(dev.Read(buf, 4, got), Status::Ok);
    EXPECT_EQ(QByteArray(buf, int(got)), in.left(4));
    EXPECT_EQ(inQueue(), 2);
    ASSERT_EQ(dev.Read(buf, sizeof buf, got), Status::Ok);
    EXPECT_EQ(QByteArray(buf, int(got)), in.mid(4));

    // Nothing buffered: a read returns at once with nothing.
    ASSERT_EQ(dev.Read(buf, sizeof buf, got), Status::Ok);
    EXPECT_EQ(got, 0u);
    int32_t outq = -1;
    EXPECT_EQ(dev.OutputQueue(outq), Status::Ok);
    // Only the sign is checked, as the preset -1 shows whether the call filled it in.
    EXPECT_GE(outq, 0);
}

TEST_F(SerialDeviceTest, PurgeEmptiesTheInput)
{
    ASSERT_TRUE(pty.Send("abcdef"));
    // The bytes must have arrived before the purge, or they could come in after it and spoil the
    // count.
    ASSERT_TRUE(Eventually([&] { return inQueue() == 6; }));
    EXPECT_EQ(dev.Purge(true, false), Status::Ok);
    EXPECT_EQ(inQueue(), 0);
    char buf[8];
    size_t got = 99;
    EXPECT_EQ(dev.Read(buf, sizeof buf, got), Status::Ok);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(dev.Purge(true, true), Status::Ok);
}

TEST_F(SerialDeviceTest, WriteStopsAtItsTimeLimit)
{
    // Nobody reads the master: the pseudo-terminal's buffers fill and the rest stays unsent.
    ASSERT_EQ(dev.SetTimeouts({0, 30}), Status::Ok);
    // 4 MiB is far more than a pseudo-terminal buffers, so the write cannot finish.
    const std::vector<char> big(4 * 1024 * 1024, 'x');
    size_t written = 0;
    // Running out of time is not an error: the status is Ok and only the count shows that the
    // write was partial. Callers have to compare it with the size they asked for.
    EXPECT_EQ(dev.Write(big.data(), big.size(), written), Status::Ok);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
}

TEST_F(SerialDeviceTest, WaitEventSeesDataStopAndTimeout)
{
    WaitResult r;
    // A time limit of 0 only looks and returns at once; -1 as the second argument means that there
    // is no stop descriptor.
    ASSERT_EQ(dev.WaitEvent(0, -1, r), Status::Ok);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.readable);

    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    // The byte is in the pipe before the wait starts, so the stop descriptor is readable from the
    // outset.
    ASSERT_EQ(::write(stop[1], "s", 1), 1);
    // A limit of -1 waits without end, so only the stop descriptor can finish this call.
    ASSERT_EQ(dev.WaitEvent(-1, stop[0], r), Status::Ok);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.timedOut);
    ::close(stop[0]);
    ::close(stop[1]);

    ASSERT_TRUE(pty.Send("z"));
    ASSERT_EQ(dev.WaitEvent(2000, -1, r), Status::Ok);
    EXPECT_TRUE(r.readable);
}

TEST_F(SerialDeviceTest, UnpluggedDeviceIsLost)
{
    pty.CloseMaster();
    char buf[4];
    size_t n = 99;
    EXPECT_EQ(dev.Write("abc", 3, n), Status::DeviceLost);
    EXPECT_EQ(dev.Read(buf, sizeof buf, n), Status::DeviceLost);
    // Nothing was read, so the count is 0 and not a leftover value.
    EXPECT_EQ(n, 0u);
    WaitResult r;
    // Neither a limit nor a stop descriptor is given: the hang-up itself has to end the wait.
    EXPECT_EQ(dev.WaitEvent(-1, -1, r), Status::DeviceLost);
    int32_t q = 0;
    EXPECT_EQ(dev.InputQueue(q), Status::DeviceLost);
    Settings s;
    EXPECT_EQ(dev.ApplySettings(s), Status::DeviceLost);
}

TEST_F(SerialDeviceTest, PseudoTerminalHasNoModemLines)
{
    // The line operations themselves say so; the settings, which set DTR and RTS too, do not
    // fail over it.
    EXPECT_EQ(dev.SetDtr(true), Status::NotSupported);
    EXPECT_EQ(dev.SetRts(false), Status::NotSupported);
    ModemStatus m;
    // Preset to true, so the check below proves that an unsupported query clears the old state.
    m.cts = true;
    EXPECT_EQ(dev.GetModemStatus(m), Status::NotSupported);
    EXPECT_FALSE(m.cts);
    Settings s;
    s.dtrControl = DtrControl::Enable;
    s.rtsControl = RtsControl::Enable;
    EXPECT_EQ(dev.ApplySettings(s), Status::Ok);
}

TEST_F(SerialDeviceTest, WatchReportsEachArrivalOnce)
{
    WatchResult r;
    ASSERT_EQ(dev.WatchEvents(0, -1, r), Status::Ok);
    EXPECT_TRUE(r.timedOut);

    ASSERT_TRUE(pty.Send("ab"));
    ASSERT_EQ(dev.WatchEvents(2000, -1, r), Status::Ok);
    EXPECT_TRUE(r.rxChar);
    // The bytes stay unread: the watch does not report them again.
    ASSERT_EQ(dev.WatchEvents(150, -1, r), Status::Ok);
    EXPECT_FALSE(r.rxChar);
    EXPECT_TRUE(r.timedOut);
    // Watching does not consume anything; both bytes are still there to be read.
    EXPECT_EQ(inQueue(), 2);

    ASSERT_TRUE(pty.Send("c"));
    ASSERT_EQ(dev.WatchEvents(2000, -1, r), Status::Ok);
    // The new byte is reported although two older ones are still unread, so the watch has to go by
    // arrivals and not by whether the input is readable.
    EXPECT_TRUE(r.rxChar);
    EXPECT_EQ(inQueue(), 3);
    // A pseudo-terminal has no modem lines to report.
    EXPECT_FALSE(r.ctsChanged);
    EXPECT_FALSE(r.dsrChanged);
}

TEST_F(SerialDeviceTest, WatchEndsOnStopAndOnHangUp)
{
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::write(stop[1], "s", 1), 1);
    WatchResult r;
    // No data is pending and there is no time limit, so the stop descriptor alone ends the watch.
    ASSERT_EQ(dev.WatchEvents(-1, stop[0], r), Status::Ok);
    EXPECT_TRUE(r.stopped);
    ::close(stop[0]);
    ::close(stop[1]);

    pty.CloseMaster();
    // The hang-up must end an endless watch as an error, or a thread waiting here would never
    // learn that the device is gone.
    EXPECT_EQ(dev.WatchEvents(-1, -1, r), Status::DeviceLost);
}

TEST_F(SerialDeviceTest, WriteWithinGivesUpAtItsLimit)
{
    // Nobody reads the master: the line fills and the write stops at its own limit, however
    // long the write time-outs would allow.
    ASSERT_EQ(dev.SetTimeouts({100, 150}), Status::Ok);
    std::vector<char> big(1 << 20, 'x');
    size_t written = 0;
    // The third argument is this call's own limit of 50 ms. As with Write, reaching it gives Ok
    // with a partial count, here more than 0 but less than the 1 MiB offered.
    EXPECT_EQ(dev.WriteWithin(big.data(), big.size(), 50, written), Status::Ok);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
}
