// The NULL channel: opens without hardware, takes every write, never delivers data.
#include "comm/PortChannel.h"

#include "platform/Event.h"

#include <chrono>
#include <thread>

namespace comm {

namespace {

// Claims a usable handle while Handle() keeps the base class value 0xFFFFFFFF; the EEPROM calls
// also stay with the base class and fail.
class NullChannel final : public PortChannel {
public:
    bool Open(const QString&, TComPort::TOpenError& why, QString& device) override
    {
        why = TComPort::oeNone;
        device = QStringLiteral("NULL");
        return true;
    }
    bool Setup(const ChannelSettings&) override { return true; }
    bool HasHandle() const override { return true; }
    bool Write(const void*, int32_t count, int, int32_t& done) override
    {
        // The whole count is reported as sent, since a smaller one would look like a partial
        // write.
        done = count;
        return true;
    }
    bool Read(void*, int32_t, int32_t& done) override
    {
        done = 0;
        return true;
    }
    int32_t Queue(bool) override { return 0; }
    void Purge(bool, bool) override {}
    bool SetDtr(bool) override { return true; }
    bool SetRts(bool) override { return true; }
    bool Line(bool) override { return false; }
    bool WaitForInput(int ms, bool& lost) override
    {
        lost = false;
        // Lets the full time pass, so a caller that polls in a loop does not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return false;
    }
    WatchEvent Watch(const platform::Event& stop) override
    {
        // Nothing ever arrives; the thread only waits to be stopped.
        stop.WaitFor(-1);
        WatchEvent e;
        // With deliver and mask left at their defaults, the event carries only the stop.
        e.stopped = true;
        return e;
    }
};

} // namespace

std::shared_ptr<PortChannel> MakeNullChannel() { return std::make_shared<NullChannel>(); }

std::shared_ptr<PortChannel> MakeChannel(TComPort::TTypPortu kind)
{
    using Factory = std::shared_ptr<PortChannel> (*)();
    // In the order of TTypPortu.
    static constexpr Factory kFactories[] = {MakeComChannel, MakeUsbChannel, MakeNullChannel};
    const int i = int(kind);
    // A kind outside 0 to 2 falls back to the COM factory; 7, for example, picks index 0.
    return kFactories[i >= 0 && i < 3 ? i : 0]();
}

} // namespace comm
