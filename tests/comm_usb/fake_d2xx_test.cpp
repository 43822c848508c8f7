// The fake library models what the port's event thread relies on: the notification event
// and a converter that is unplugged and plugged back. Seen through the port's USB channel.
#include "comm/PortChannel.h"
#include "FakeD2xxLib.h"
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

std::shared_ptr<comm::PortChannel> openChannel(const char* serial, TComPort::TOpenError& why)
{
    auto ch = comm::MakeUsbChannel();
    QString device;
    if (!ch->Open(QString::fromLatin1(serial), why, device))
        return nullptr;
    return ch;
}

// One event of the watch; a watch that sees nothing within a few seconds is stopped, so a
// broken fake or channel fails the test instead of hanging it.
comm::WatchEvent watchOnce(comm::PortChannel& ch)
{
    platform::Event stop;
    auto done = std::async(std::launch::async, [&] { return ch.Watch(stop); });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        stop.Set();
    return done.get();
}

} // namespace

TEST(FakeD2xx, NotificationEventIsSignalledOnDataLinesAndUnplugging)
{
    for (const bool writesIVar : {true, false}) {
        SCOPED_TRACE(writesIVar ? "library writes iVar" : "library leaves iVar");
        FakeD2xxLib fake;
        ASSERT_TRUE(fake.valid());
        fake->setWritesIVar(writesIVar);
        TComPort::TOpenError why = TComPort::oeNone;
        auto ch = openChannel(fake_d2xx::kSerialSingle, why);
        ASSERT_TRUE(ch);
        ASSERT_TRUE(ch->Setup(comm::ChannelSettings{})); // asks for the notification
        ASSERT_TRUE(ch->BeginWatch());

        const std::function<void()> causes[] = {
            [&] { fake->inject(fake_d2xx::kSerialSingle, {0x42}); },
            [&] { fake->setModemStatus(fake_d2xx::kSerialSingle, 0x10); },
            [&] {
                const uint8_t request[] = {0x5A, 0x04, 0x00, 0x00}; // the module's reply arrives
                int32_t written = 0;
                ch->Write(request, 4, -1, written);
            },
            [&] { fake->unplug(fake_d2xx::kSerialSingle); },
        };
        const uint32_t expectedMask[] = {0x01, 0x08, 0x01, 0};
        for (size_t i = 0; i < std::size(causes); ++i) {
            SCOPED_TRACE(i);
            causes[i]();
            const comm::WatchEvent e = watchOnce(*ch);
            EXPECT_FALSE(e.stopped);
            if (i + 1 < std::size(causes)) {
                EXPECT_FALSE(e.lost);
                EXPECT_TRUE(e.deliver);
                EXPECT_EQ(e.mask & expectedMask[i], expectedMask[i]);
                uint8_t buf[64];
                int32_t got = 0;
                EXPECT_TRUE(ch->Read(buf, e.inQue, got));
                EXPECT_EQ(got, e.inQue);
            } else {
                EXPECT_TRUE(e.lost); // unplugged: the status poll fails
            }
        }
        EXPECT_EQ(fake->eventsSignalled(), 4);
        ch.reset();
        EXPECT_EQ(fake->openHandles(), 0);
    }
}

TEST(FakeD2xx, UnpluggedConverterLeavesTheListAndComesBackUnderItsSerialNumber)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    TComPort::TOpenError why = TComPort::oeNone;
    auto first = openChannel(fake_d2xx::kSerialDualA, why);
    ASSERT_TRUE(first);
    ASSERT_TRUE(fake->unplug(fake_d2xx::kSerialDualA));

    comm::d2xx::TFT_DeviceInfoList list;
    ASSERT_EQ(comm::d2xx::GetDeviceList(list), comm::d2xx::FT_OK);
    EXPECT_EQ(list.size(), 4u);
    bool lost = false;
    EXPECT_FALSE(first->WaitForInput(0, lost));
    EXPECT_TRUE(lost);
    const uint8_t byte = 0;
    int32_t written = -1;
    EXPECT_FALSE(first->Write(&byte, 1, -1, written));
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(openChannel(fake_d2xx::kSerialDualA, why));
    EXPECT_EQ(why, TComPort::oeNoDevice);

    ASSERT_TRUE(fake->plug(fake_d2xx::kSerialDualA));
    ASSERT_EQ(comm::d2xx::GetDeviceList(list), comm::d2xx::FT_OK);
    EXPECT_EQ(list.size(), 5u);
    lost = false;
    EXPECT_FALSE(first->WaitForInput(0, lost)); // the old handle stays dead
    EXPECT_TRUE(lost);
    auto second = openChannel(fake_d2xx::kSerialDualA, why);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->WaitForInput(0, lost));
    EXPECT_FALSE(lost);
    first.reset();
    second.reset();
    EXPECT_EQ(fake->openHandles(), 0);
}
