#include "comm/UsbChannel.h"

#include "comm/TComPort.h"
#include "platform/CodePage.h"

#include "platform/Event.h"

#include <QMutex>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <memory>

namespace comm::usb {

namespace {

using d2xx::FT_HANDLE;

// Open converters. A slot is claimed under the mutex and read without it, so the event
// thread can use a handle while the GUI thread opens another port.
constexpr int32_t kSlots = 64;

// The Linux form of the object FT_SetEventNotification signals. Its clock is ours to pick:
// the library only locks, sets iVar and broadcasts.
class Notification {
public:
    Notification()
    {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&event.eCondVar, &attr);
        pthread_condattr_destroy(&attr);
        pthread_mutex_init(&event.eMutex, nullptr);
        event.iVar = 0;
    }
    ~Notification()
    {
        pthread_cond_destroy(&event.eCondVar);
        pthread_mutex_destroy(&event.eMutex);
    }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    d2xx::TFT_EventHandle event {};
};

struct Table {
    QMutex mutex;
    std::array<std::atomic<FT_HANDLE>, kSlots> handles {};
    std::array<bool, kSlots> used {};
    std::array<std::shared_ptr<Notification>, kSlots> events {}; // under the mutex
};

Table& table()
{
    static Table t;
    return t;
}

// nullptr for a number that names no open converter; the library then reports an invalid
// handle itself, as it would for a closed one.
FT_HANDLE lookup(int32_t handle)
{
    if (handle < 0 || handle >= kSlots)
        return nullptr;
    return table().handles[size_t(handle)].load(std::memory_order_acquire);
}

int32_t claim(FT_HANDLE h)
{
    Table& t = table();
    QMutexLocker lock(&t.mutex);
    for (int32_t i = 0; i < kSlots; ++i) {
        if (!t.used[size_t(i)]) {
            t.used[size_t(i)] = true;
            t.handles[size_t(i)].store(h, std::memory_order_release);
            t.events[size_t(i)] = std::make_shared<Notification>();
            return i;
        }
    }
    return -1;
}

void unclaim(int32_t handle)
{
    Table& t = table();
    QMutexLocker lock(&t.mutex);
    t.handles[size_t(handle)].store(nullptr, std::memory_order_release);
    t.used[size_t(handle)] = false;
}

// The event outlives FT_Close: the library may be signalling it until that call returns.
void dropEvent(int32_t handle)
{
    std::shared_ptr<Notification> last;
    Table& t = table();
    QMutexLocker lock(&t.mutex);
    last = std::move(t.events[size_t(handle)]);
}

std::shared_ptr<Notification> eventOf(int32_t handle)
{
    if (handle < 0 || handle >= kSlots)
        return nullptr;
    Table& t = table();
    QMutexLocker lock(&t.mutex);
    return t.events[size_t(handle)];
}

timespec monotonicIn(int ms)
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += long(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

bool reached(const timespec& deadline)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

timespec earlier(const timespec& a, const timespec& b)
{
    return (a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec)) ? a : b;
}

// How often a notification wait looks at the stop event.
constexpr int kStopSliceMs = 10;

// The byte FT_SetBitMode takes for each mode.
uint8_t bitModeByte(TComPort::TFTDIBitMode mode)
{
    switch (mode) {
    case TComPort::fbmNormal: return 0x00;
    case TComPort::fbmAsyncBitBang: return 0x01;
    case TComPort::fbmMPSSE: return 0x02;
    case TComPort::fbmSyncBitBang: return 0x04;
    case TComPort::fbmMCUHost: return 0x08;
    case TComPort::fbmFastSerial: return 0x10;
    case TComPort::fbmCBusBitBang: return 0x20;
    case TComPort::fbmSyncFifo: return 0x40;
    }
    return 0x00;
}

} // namespace

uint32_t Open(const QString& serialNumber, int32_t& handle)
{
    handle = -1;
    const QByteArray serial = platform::ToAnsi(serialNumber);
    FT_HANDLE h = nullptr;
    const uint32_t st = d2xx::FT_OpenEx(serial.constData(), d2xx::FT_OPEN_BY_SERIAL_NUMBER, &h);
    if (st != kOk)
        return st;
    handle = claim(h);
    if (handle < 0) {
        d2xx::FT_Close(h);
        return d2xx::FT_INSUFFICIENT_RESOURCES;
    }
    return kOk;
}

uint32_t Close(int32_t handle)
{
    const FT_HANDLE h = lookup(handle);
    if (!h)
        return d2xx::FT_INVALID_HANDLE;
    unclaim(handle);
    const uint32_t st = d2xx::FT_Close(h);
    dropEvent(handle);
    return st;
}

LineSettings MapSettings(const TComPort& port)
{
    LineSettings s {};
    s.baudRate = port.BaudRate();
    // The converter knows 7 and 8 data bits: 5 and 6 are sent as 8.
    s.wordLength = port.DataBits() == 7 ? d2xx::FT_BITS_7 : d2xx::FT_BITS_8;
    // No 1.5 stop bits either: sent as one.
    s.stopBits = port.StopBits() == TComPort::sbTwoStopBits ? d2xx::FT_STOP_BITS_2 : d2xx::FT_STOP_BITS_1;
    const int parity = int(port.Parity());
    s.parity = uint8_t(parity >= 0 && parity <= 4 ? parity : 0);
    switch (port.FlowControl()) {
    case TComPort::fcRtsCts: s.flow = d2xx::FT_FLOW_RTS_CTS; break;
    case TComPort::fcXonXoff: s.flow = d2xx::FT_FLOW_XON_XOFF; break;
    default: s.flow = d2xx::FT_FLOW_NONE; break;
    }
    s.dtr = port.EnableDTR();
    s.latencyMs = port.USBLatencyTimer();
    s.readTimeoutMs = port.USBReadTimeOut();
    s.writeTimeoutMs = port.USBWriteTimeOut();
    s.bitMask = port.FTDIBitMask();
    s.bitMode = bitModeByte(port.FTDIBitMode());
    return s;
}

uint32_t Setup(int32_t handle, const TComPort& port)
{
    const FT_HANDLE h = lookup(handle);
    const LineSettings s = MapSettings(port);
    uint32_t st = d2xx::SetupLine(h, s.baudRate, s.wordLength, s.stopBits, s.parity, s.flow, s.dtr);
    if (st == kOk)
        st = d2xx::FT_SetLatencyTimer(h, s.latencyMs);
    if (st == kOk)
        st = d2xx::FT_SetTimeouts(h, s.readTimeoutMs, s.writeTimeoutMs);
    if (st == kOk)
        st = d2xx::FT_SetBitMode(h, s.bitMask, s.bitMode);
    return st;
}

uint32_t Write(int32_t handle, const void* buffer, uint32_t count, uint32_t& written)
{
    written = 0;
    return d2xx::FT_Write(lookup(handle), buffer, count, &written);
}

uint32_t Read(int32_t handle, void* buffer, uint32_t count, uint32_t& read)
{
    read = 0;
    return d2xx::FT_Read(lookup(handle), buffer, count, &read);
}

uint32_t GetStatus(int32_t handle, uint32_t& rxBytes, uint32_t& txBytes, uint32_t& eventStatus)
{
    return d2xx::FT_GetStatus(lookup(handle), &rxBytes, &txBytes, &eventStatus);
}

uint32_t Purge(int32_t handle, uint32_t mask) { return d2xx::FT_Purge(lookup(handle), mask); }

uint32_t SetDtr(int32_t handle, bool on)
{
    const FT_HANDLE h = lookup(handle);
    return on ? d2xx::FT_SetDtr(h) : d2xx::FT_ClrDtr(h);
}

uint32_t SetRts(int32_t handle, bool on)
{
    const FT_HANDLE h = lookup(handle);
    return on ? d2xx::FT_SetRts(h) : d2xx::FT_ClrRts(h);
}

uint32_t GetModemStatus(int32_t handle, uint32_t& status)
{
    return d2xx::FT_GetModemStatus(lookup(handle), &status);
}

uint32_t SetEventNotification(int32_t handle, uint32_t mask, d2xx::TFT_EventHandle* event)
{
    return d2xx::FT_SetEventNotification(lookup(handle), mask, event);
}

uint32_t EnableNotification(int32_t handle)
{
    const std::shared_ptr<Notification> n = eventOf(handle);
    if (!n)
        return d2xx::FT_INVALID_HANDLE;
    pthread_mutex_lock(&n->event.eMutex);
    n->event.iVar = 0;
    pthread_mutex_unlock(&n->event.eMutex);
    return d2xx::FT_SetEventNotification(lookup(handle), d2xx::FT_EVENT_RXCHAR | d2xx::FT_EVENT_MODEM_STATUS,
                                         &n->event);
}

Wake WaitNotification(int32_t handle, int timeoutMs, const platform::Event& stop)
{
    const std::shared_ptr<Notification> n = eventOf(handle);
    if (!n)
        return Wake::NoEvent;
    const timespec deadline = monotonicIn(std::max(timeoutMs, 0));
    Wake result = Wake::TimedOut;
    // No library call is made while the event's mutex is held: the library takes it to signal.
    pthread_mutex_lock(&n->event.eMutex);
    for (;;) {
        if (stop.IsSet()) {
            result = Wake::Stopped;
            break;
        }
        if (n->event.iVar != 0) {
            n->event.iVar = 0;
            result = Wake::Notified;
            break;
        }
        if (reached(deadline))
            break;
        const timespec slice = earlier(deadline, monotonicIn(kStopSliceMs));
        pthread_cond_timedwait(&n->event.eCondVar, &n->event.eMutex, &slice);
    }
    pthread_mutex_unlock(&n->event.eMutex);
    return result;
}

bool WaitForSignal(int32_t handle, int timeoutMs)
{
    const std::shared_ptr<Notification> n = eventOf(handle);
    if (!n)
        return false;
    const timespec deadline = monotonicIn(std::max(timeoutMs, 0));
    pthread_mutex_lock(&n->event.eMutex);
    pthread_cond_timedwait(&n->event.eCondVar, &n->event.eMutex, &deadline);
    pthread_mutex_unlock(&n->event.eMutex);
    return true;
}

uint32_t EEUserSize(int32_t handle, uint32_t& size) { return d2xx::FT_EE_UASize(lookup(handle), &size); }

uint32_t EEUserRead(int32_t handle, uint8_t* data, uint32_t length, uint32_t& read)
{
    read = 0;
    return d2xx::FT_EE_UARead(lookup(handle), data, length, &read);
}

uint32_t EEUserWrite(int32_t handle, const uint8_t* data, uint32_t length)
{
    return d2xx::FT_EE_UAWrite(lookup(handle), data, length);
}

uint32_t GetDriverVersion(int32_t handle, uint32_t& version)
{
    return d2xx::FT_GetDriverVersion(lookup(handle), &version);
}

uint32_t GetLibraryVersion(uint32_t& version) { return d2xx::FT_GetLibraryVersion(&version); }

} // namespace comm::usb
