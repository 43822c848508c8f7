// The fake library models what the port's event thread relies on: the notification event
// and a converter that is unplugged and plugged back.
#include "comm/UsbChannel.h"
#include "comm/D2xxEvent_posix.h"
#include "FakeD2xxLib.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

namespace {

// The receiving side of a notification: a flag, iVar, guarded by a mutex and announced by a
// condition variable. The library is given the address of h, so the object must stay in place and
// outlive the registration.
struct Event {
    comm::d2xx::TFT_EventHandle h {};
    Event()
    {
        pthread_cond_init(&h.eCondVar, nullptr);
        pthread_mutex_init(&h.eMutex, nullptr);
    }
    ~Event()
    {
        pthread_cond_destroy(&h.eCondVar);
        pthread_mutex_destroy(&h.eMutex);
    }
    // Waits (at most a few seconds, so a broken fake cannot hang the tests) until signalled.
    bool wait()
    {
        // pthread_cond_timedwait takes an absolute time, and a condition variable with default
        // attributes measures it by CLOCK_REALTIME.
        timespec until {};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 5;
        pthread_mutex_lock(&h.eMutex);
        int rc = 0;
        // The flag is tested under the mutex before sleeping, so a signal sent before the wait
        // began is not lost, and a spurious wake-up just loops. A time-out makes rc non-zero and
        // ends the loop.
        while (h.iVar == 0 && rc == 0)
            rc = pthread_cond_timedwait(&h.eCondVar, &h.eMutex, &until);
        const bool signalled = h.iVar != 0;
        // Takes the signal, so the next wait needs a new one.
        h.iVar = 0;
        pthread_mutex_unlock(&h.eMutex);
        return signalled;
    }
};

} // namespace

TEST(FakeD2xx, NotificationEventIsSignalledOnDataLinesAndUnplugging)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    int32_t handle = -1;
    ASSERT_EQ(comm::usb::Open(QString::fromLatin1(fake_d2xx::kSerialSingle), handle), comm::usb::kOk);
    Event ev;
    // 3 asks for both kinds of event: 1 for received data and 2 for modem lines.
    ASSERT_EQ(comm::usb::SetEventNotification(handle, 3, &ev.h), comm::usb::kOk);

    const std::function<void()> causes[] = {
        [&] { fake->inject(fake_d2xx::kSerialSingle, {0x42}); },
        [&] { fake->setModemStatus(fake_d2xx::kSerialSingle, 0x10); },
        [&] {
            const uint8_t request[] = {0x5A, 0x04, 0x00, 0x00}; // the module's reply arrives
            uint32_t written = 0;
            comm::usb::Write(handle, request, 4, written);
        },
        [&] { fake->unplug(fake_d2xx::kSerialSingle); },
    };
    // The write counts as 1 because its reply is received data. The last value is not compared, as
    // the status call fails once the converter is unplugged.
    uint32_t expectedEvents[] = {1, 2, 1, 0};
    for (size_t i = 0; i < std::size(causes); ++i) {
        SCOPED_TRACE(i);
        bool woken = false;
        // The cause may come before or after the thread starts waiting; the flag covers both
        // orders.
        std::thread waiter([&] { woken = ev.wait(); });
        causes[i]();
        waiter.join();
        EXPECT_TRUE(woken);
        uint32_t rx = 0, tx = 0, events = 0;
        const uint32_t st = comm::usb::GetStatus(handle, rx, tx, events);
        if (i + 1 < std::size(causes)) {
            EXPECT_EQ(st, comm::usb::kOk);
            EXPECT_EQ(events & expectedEvents[i], expectedEvents[i]);
            // Empties the receive queue before the next cause. The read asks for rx bytes, so no
            // cause may deliver more than the 64 that fit here.
            uint8_t buf[64];
            uint32_t got = 0;
            comm::usb::Read(handle, buf, rx, got);
        } else {
            EXPECT_NE(st, comm::usb::kOk); // unplugged: the status poll fails
        }
    }
    // Exactly one signal for each cause; a second one would leave the flag set and let the next
    // wait pass too early.
    EXPECT_EQ(fake->eventsSignalled(), 4);
    EXPECT_EQ(comm::usb::Close(handle), comm::usb::kOk);
}

TEST(FakeD2xx, UnpluggedConverterLeavesTheListAndComesBackUnderItsSerialNumber)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    int32_t handle = -1;
    ASSERT_EQ(comm::usb::Open(QString::fromLatin1(fake_d2xx::kSerialDualA), handle), comm::usb::kOk);
    ASSERT_TRUE(fake->unplug(fake_d2xx::kSerialDualA));

    comm::d2xx::TFT_DeviceInfoList list;
    ASSERT_EQ(comm::d2xx::GetDeviceList(list), comm::d2xx::FT_OK);
    EXPECT_EQ(list.size(), 4u);
    uint32_t rx, tx, ev, written;
    EXPECT_NE(comm::usb::GetStatus(handle, rx, tx, ev), comm::usb::kOk);
    const uint8_t byte = 0;
    EXPECT_NE(comm::usb::Write(handle, &byte, 1, written), comm::usb::kOk);
    // A failed open must leave the caller's handle at -1.
    int32_t other = -1;
    EXPECT_NE(comm::usb::Open(QString::fromLatin1(fake_d2xx::kSerialDualA), other), comm::usb::kOk);
    EXPECT_EQ(other, -1);

    ASSERT_TRUE(fake->plug(fake_d2xx::kSerialDualA));
    ASSERT_EQ(comm::d2xx::GetDeviceList(list), comm::d2xx::FT_OK);
    EXPECT_EQ(list.size(), 5u);
    EXPECT_NE(comm::usb::GetStatus(handle, rx, tx, ev), comm::usb::kOk); // the old handle stays dead
    ASSERT_EQ(comm::usb::Open(QString::fromLatin1(fake_d2xx::kSerialDualA), other), comm::usb::kOk);
    EXPECT_EQ(comm::usb::GetStatus(other, rx, tx, ev), comm::usb::kOk);
    // The dead handle still has to be closed: it counts as open in the fake until then, and the
    // final check expects none left.
    EXPECT_EQ(comm::usb::Close(handle), comm::usb::kOk);
    EXPECT_EQ(comm::usb::Close(other), comm::usb::kOk);
    EXPECT_EQ(fake->openHandles(), 0);
}
