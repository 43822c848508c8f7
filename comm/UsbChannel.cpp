// The USB channel: an FTDI converter driven through the D2XX library. How a converter opens,
// is set up and is watched is all here.
#include "comm/UsbChannel.h"

#include "comm/FtdiKernel.h"
#include "comm/PortChannel.h"
#include "comm/UsbNotification.h"
#include "platform/CodePage.h"
#include "platform/Event.h"

#include <QMutex>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace comm::usb {

namespace {

constexpr int32_t kSlots = 64;

struct Table {
    QMutex mutex;
    std::array<bool, kSlots> used {};
};

Table& table()
{
    static Table t;
    return t;
}

} // namespace

int32_t Claim()
{
    Table& t = table();
    QMutexLocker lock(&t.mutex);
    for (int32_t i = 0; i < kSlots; ++i) {
        if (!t.used[size_t(i)]) {
            t.used[size_t(i)] = true;
            return i;
        }
    }
    return -1;
}

void Unclaim(int32_t handle)
{
    if (handle < 0 || handle >= kSlots)
        return;
    Table& t = table();
    QMutexLocker lock(&t.mutex);
    t.used[size_t(handle)] = false;
}

uint32_t GetLibraryVersion(uint32_t& version) { return d2xx::FT_GetLibraryVersion(&version); }

} // namespace comm::usb

namespace comm {

namespace {

using d2xx::FT_HANDLE;

// How long the watch waits before it asks the converter whether it is still there: an
// unplugged converter signals nothing.
constexpr int kPollMs = 250;

// The byte FT_SetBitMode takes for each mode, in the order of TFTDIBitMode.
uint8_t bitModeByte(TComPort::TFTDIBitMode mode)
{
    static constexpr uint8_t kBytes[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};
    const int i = int(mode);
    return i >= 0 && i < int(std::size(kBytes)) ? kBytes[i] : 0x00;
}

class UsbChannel final : public PortChannel {
public:
    ~UsbChannel() override
    {
        // The library may signal the notification until FT_Close returns, and the slot
        // number must not name another converter before then: both go after it.
        if (h_)
            d2xx::FT_Close(h_);
        note_.reset();
        usb::Unclaim(slot_);
    }

    bool Open(const QString& main, TComPort::TOpenError& why, QString& device) override
    {
        device = QStringLiteral("USB %1").arg(main);
        if (!d2xx::Loaded()) {
            why = TComPort::oeNoLibrary;
            return false;
        }
        const QByteArray serial = platform::ToAnsi(main);
        FT_HANDLE h = nullptr;
        const uint32_t st = d2xx::FT_OpenEx(serial.constData(), d2xx::FT_OPEN_BY_SERIAL_NUMBER, &h);
        if (st != usb::kOk) {
            if (st == d2xx::FT_DEVICE_NOT_FOUND)
                why = TComPort::oeNoDevice;
            else if (st == d2xx::FT_DEVICE_NOT_OPENED)
                why = usb::KernelDriverHolds(main) ? TComPort::oeDriverHeld : TComPort::oeBusy;
            else
                why = TComPort::oeOther;
            return false;
        }
        h_ = h;
        slot_ = usb::Claim();
        if (slot_ < 0) {
            why = TComPort::oeOther;
            return false; // the destructor closes it
        }
        note_ = usb::Notification::Create();
        if (!note_) {
            why = TComPort::oeOther;
            return false; // the destructor closes it
        }
        why = TComPort::oeNone;
        return true;
    }

    bool Setup(const ChannelSettings& c) override
    {
        // The converter knows 7 and 8 data bits: 5 and 6 are sent as 8; no 1.5 stop bits
        // either: sent as one.
        const uint8_t wordLength = c.dataBits == 7 ? d2xx::FT_BITS_7 : d2xx::FT_BITS_8;
        const uint8_t stopBits = c.stopBits == TComPort::sbTwoStopBits ? d2xx::FT_STOP_BITS_2 : d2xx::FT_STOP_BITS_1;
        const int parity = int(c.parity);
        const uint16_t flow = c.flow == TComPort::fcRtsCts ? d2xx::FT_FLOW_RTS_CTS
            : c.flow == TComPort::fcXonXoff                ? d2xx::FT_FLOW_XON_XOFF
                                                           : d2xx::FT_FLOW_NONE;
        uint32_t st = d2xx::SetupLine(h_, c.baudRate, wordLength, stopBits,
                                      uint8_t(parity >= 0 && parity <= 4 ? parity : 0), flow, c.dtr);
        if (st == usb::kOk)
            st = d2xx::FT_SetLatencyTimer(h_, c.usbLatencyMs);
        if (st == usb::kOk)
            st = d2xx::FT_SetTimeouts(h_, c.usbReadTimeoutMs, c.usbWriteTimeoutMs);
        if (st == usb::kOk)
            st = d2xx::FT_SetBitMode(h_, c.bitMask, bitModeByte(c.bitMode));
        if (st == usb::kOk && notifyStatus_ != usb::kOk) {
            // The watch compares the lines with these levels: the driver tells at most that
            // the modem status changed, not which line did.
            lines(ctsOld_, dsrOld_);
            // Asked for with the set-up, before the event thread starts, so the exchange's
            // wait is woken by data from the first exchange on; the event thread only looks
            // at whether it worked. The watch's mark is taken first, so a signal that comes
            // before the event thread watches still reaches it.
            watchSeen_ = note_->Mark();
            notifyStatus_ = d2xx::FT_SetEventNotification(h_, d2xx::FT_EVENT_RXCHAR | d2xx::FT_EVENT_MODEM_STATUS,
                                                          note_->LibraryEvent());
        }
        return st == usb::kOk;
    }

    uint32_t Handle() const override { return uint32_t(slot_); }
    bool HasHandle() const override { return slot_ >= 0; }

    bool Write(const void* buffer, int32_t count, int, int32_t& done) override
    {
        // The converter's own write time-out bounds every write.
        uint32_t written = 0;
        const bool ok = d2xx::FT_Write(h_, buffer, uint32_t(count), &written) == usb::kOk;
        done = ok ? int32_t(written) : 0;
        return ok;
    }

    bool Read(void* buffer, int32_t count, int32_t& done) override
    {
        uint32_t got = 0;
        const bool ok = d2xx::FT_Read(h_, buffer, uint32_t(count), &got) == usb::kOk;
        done = ok ? int32_t(std::min<uint32_t>(got, uint32_t(count))) : 0;
        return ok;
    }

    int32_t Queue(bool input) override
    {
        uint32_t rx = 0, tx = 0, ev = 0;
        if (d2xx::FT_GetStatus(h_, &rx, &tx, &ev) != usb::kOk)
            return 0;
        return int32_t(input ? rx : tx);
    }

    void Purge(bool input, bool output) override
    {
        d2xx::FT_Purge(h_, (input ? d2xx::FT_PURGE_RX : 0) | (output ? d2xx::FT_PURGE_TX : 0));
    }

    bool SetDtr(bool on) override { return (on ? d2xx::FT_SetDtr(h_) : d2xx::FT_ClrDtr(h_)) == usb::kOk; }
    bool SetRts(bool on) override { return (on ? d2xx::FT_SetRts(h_) : d2xx::FT_ClrRts(h_)) == usb::kOk; }

    bool Line(bool cts) override
    {
        bool ctsOn = false, dsrOn = false;
        lines(ctsOn, dsrOn);
        return cts ? ctsOn : dsrOn;
    }

    bool WaitForInput(int ms, bool& lost) override
    {
        lost = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Taken before the queue is asked: data that comes between the question and the wait
        // still ends the wait.
        uint64_t seen = note_->Mark();
        for (;;) {
            uint32_t rx = 0, tx = 0, ev = 0;
            if (d2xx::FT_GetStatus(h_, &rx, &tx, &ev) != usb::kOk) {
                lost = true;
                return false;
            }
            if (rx > 0)
                return true;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            if (notifyStatus_ != usb::kOk) {
                // Without a notification the queue is asked in short steps.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left.count(), 5)));
                continue;
            }
            // The converter is asked again now and then even without a signal: a library
            // need not signal when the converter goes away.
            note_->Wait(seen, int(std::min<int64_t>(left.count(), kPollMs)), nullptr);
        }
    }

    bool BeginWatch() override { return notifyStatus_ == usb::kOk; }

    WatchEvent Watch(const platform::Event& stop) override
    {
        WatchEvent e;
        for (;;) {
            const usb::Notification::Wake wake = note_->Wait(watchSeen_, kPollMs, &stop);
            // Asked on every wake, time-outs included: this is how an unplugged converter is
            // noticed within one wait.
            uint32_t rx = 0, tx = 0, events = 0;
            if (d2xx::FT_GetStatus(h_, &rx, &tx, &events) != usb::kOk) {
                e.lost = true;
                return e;
            }
            if (wake == usb::Notification::Wake::Stopped) {
                e.stopped = true;
                return e;
            }
            // The levels themselves tell which line changed, on every wake: the library's
            // modem-status bit is cleared by whoever asks the status first, the GUI thread's
            // InQue as well, and a signal the library gave may not have woken us.
            bool cts = ctsOld_, dsr = dsrOld_;
            if (lines(cts, dsr)) {
                if (cts != ctsOld_) {
                    e.mask |= kCts;
                    ctsOld_ = cts;
                }
                if (dsr != dsrOld_) {
                    e.mask |= kDsr;
                    dsrOld_ = dsr;
                }
            }
            if (wake == usb::Notification::Wake::TimedOut && e.mask == 0)
                continue;
            if (rx > 0)
                e.mask |= kRxChar;
            e.inQue = int32_t(rx);
            // Delivered even when nothing is in the mask: the handlers learn that the
            // converter spoke.
            e.deliver = true;
            return e;
        }
    }

    bool EEUserSize(uint32_t& size) override { return d2xx::FT_EE_UASize(h_, &size) == usb::kOk; }
    bool EEUserRead(uint8_t* data, uint32_t length, uint32_t& read) override
    {
        read = 0;
        return d2xx::FT_EE_UARead(h_, data, length, &read) == usb::kOk;
    }
    bool EEUserWrite(const uint8_t* data, uint32_t length) override
    {
        return d2xx::FT_EE_UAWrite(h_, data, length) == usb::kOk;
    }
    bool DriverVersion(uint32_t& version) override
    {
        return h_ && d2xx::FT_GetDriverVersion(h_, &version) == usb::kOk;
    }

private:
    // Both levels from one look at the modem status; false (levels untouched) when the
    // converter cannot tell.
    bool lines(bool& cts, bool& dsr)
    {
        uint32_t st = 0;
        if (d2xx::FT_GetModemStatus(h_, &st) != usb::kOk)
            return false;
        cts = (st & 0xFF & d2xx::FT_MODEM_CTS) != 0;
        dsr = (st & 0xFF & d2xx::FT_MODEM_DSR) != 0;
        return true;
    }

    FT_HANDLE h_ = nullptr;
    int32_t slot_ = -1;
    std::shared_ptr<usb::Notification> note_;
    uint32_t notifyStatus_ = d2xx::FT_OTHER_ERROR;
    bool ctsOld_ = false;
    bool dsrOld_ = false;
    uint64_t watchSeen_ = 0;
};

} // namespace

std::shared_ptr<PortChannel> MakeUsbChannel() { return std::make_shared<UsbChannel>(); }

} // namespace comm
