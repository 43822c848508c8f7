// Every reply the module could send, fed to every command's decoding through the port
// component: a scripted device stands behind COM port 41 and answers each request frame
// with the fuzzer's bytes.

#include "app/ModuleCommands.h"
#include "comm/TComPort.h"
#include "platform/MessageBox.h"
#include "platform/serial/DeviceMap.h"
#include "platform/serial/SerialDevice.h"

#include <QFile>
#include <QTemporaryDir>

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

namespace serial = platform::serial;

// Answers every write with the reply set for the current input.
class ReplyDevice : public serial::DeviceDouble {
public:
    void setReply(const uint8_t* data, size_t size)
    {
        std::lock_guard lock(m_);
        reply_.assign(data, data + size);
    }
    serial::Status Write(const void*, size_t count, size_t& written) override
    {
        std::lock_guard lock(m_);
        pending_ = reply_;
        at_ = 0;
        written = count;
        return serial::Status::Ok;
    }
    serial::Status Read(void* data, size_t count, size_t& read) override
    {
        std::lock_guard lock(m_);
        read = std::min(count, pending_.size() - at_);
        std::memcpy(data, pending_.data() + at_, read);
        at_ += read;
        return serial::Status::Ok;
    }
    serial::Status InputQueue(int32_t& bytes) override
    {
        std::lock_guard lock(m_);
        bytes = int32_t(pending_.size() - at_);
        return serial::Status::Ok;
    }
    serial::Status WatchEvents(int timeoutMs, int stopFd, serial::WatchResult& result) override
    {
        result = serial::WatchResult{};
        if (stopFd < 0) { // the exchange's wait: everything there is, is there already
            result.timedOut = true;
            return serial::Status::Ok;
        }
        pollfd p{stopFd, POLLIN, 0};
        ::poll(&p, 1, timeoutMs);
        result.stopped = p.revents != 0;
        result.timedOut = !result.stopped;
        return serial::Status::Ok;
    }

private:
    std::mutex m_;
    std::vector<uint8_t> reply_, pending_;
    size_t at_ = 0;
};

struct Bench {
    QTemporaryDir aliases;
    std::shared_ptr<ReplyDevice> device = std::make_shared<ReplyDevice>();
    TComPort port;
    std::unique_ptr<TModuleCommands> commands;

    Bench()
    {
        platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) {});
        serial::SetAliasDirectory(aliases.path());
        const QString path = aliases.filePath(QStringLiteral("reply-device"));
        QFile(path).open(QIODevice::WriteOnly);
        serial::CreateAlias(41, path);
        serial::RegisterDeviceDouble(serial::ResolveCom(41).toStdString(), device);
        port.setAutoReconnect(false);
        port.setPortData(QStringLiteral("COM;41"));
        port.Open();
        if (!port.Connected())
            std::abort();
        commands = std::make_unique<TModuleCommands>(port, [](const QString&) {});
        // Everything is in the device at once; a short reply needs no long wait to be short.
        commands->SetTimeLimits(2, 2);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Bench bench;
    bench.device->setReply(data, size);
    TModuleCommands& c = *bench.commands;
    c.GetProgVer();
    c.DiskFree();
    c.Format();
    c.GetStatus();
    c.SetLed(false);
    c.SetLed(true);
    c.SPI(0xF1, QStringLiteral("uruchom"));
    c.SPI(0x00, QStringLiteral("sprawdź status"));
    c.FileOpen(0x10, QStringLiteral("read"));
    c.FileClose();
    c.FileWrite();
    c.FileRead();
    c.FileSize();
    c.EE_GetSize();
    c.EE_Read();
    c.EE_Write();
    c.TestSpeed();
    return 0;
}
