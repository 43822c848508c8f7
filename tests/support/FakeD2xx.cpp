// A stand-in for FTDI's D2XX library, built as a shared library the binding loads like the
// real one. Each converter is backed by the SD module simulator's engine, so the tester's
// commands run end to end over a "USB" port.
#include "FakeD2xx.h"

#include "tools/sdsim/SdSimulator.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#ifdef _WIN32
// extern "C" keeps the plain function name in the export table, which is what a program that looks
// entry points up by name needs.
#define FAKE_API extern "C" __declspec(dllexport)
#else
// Default visibility exports the marked function even when the rest of the library is built with
// hidden symbols.
#define FAKE_API extern "C" __attribute__((visibility("default")))
#endif
// Entry points an old or partial library lacks. On Linux the partial fake leaves them out
// through its symbol map; a Windows DLL exports what is marked, so its partial build leaves
// the mark off.
#ifdef FAKE_D2XX_PARTIAL
#define FAKE_API_OPTIONAL extern "C"
#else
#define FAKE_API_OPTIONAL FAKE_API
#endif

namespace {

using Status = uint32_t;
// kOk has to stay 0: the pattern "if (Status s = failing(...)) return s;" used below treats every
// non-zero value as a failure to hand back.
constexpr Status kOk = 0, kInvalidHandle = 1, kDeviceNotFound = 2, kDeviceNotOpened = 3, kIoError = 4,
                 kInvalidParameter = 6, kEepromWriteFailed = 12;
// These are bits, not plain codes. They are tested against the mask given to
// FT_SetEventNotification and combined in the events value of getStatus(), so received bytes
// together with a modem change give 1 | 2 = 3.
constexpr uint32_t kEventRxChar = 1, kEventModemStatus = 2;

// The event object the library signals: on Linux a condition variable with its mutex, on
// Windows an event handle (the pointer itself).
#ifdef _WIN32
struct EventHandle;
#else
// The caller allocates this object and passes its address, so the order and types of the fields
// must match the caller's own structure. signal() locks eMutex, may set iVar, and signals
// eCondVar.
struct EventHandle {
    pthread_cond_t eCondVar;
    pthread_mutex_t eMutex;
    int iVar;
};
#endif

// The leading part of a structure the caller owns. It is only reached through the caller's
// pointer, so the fields must keep this order and these widths, and sizeof ProgramData must not be
// used to copy or clear the caller's object.
struct ProgramData {
    uint32_t Signature1, Signature2, Version;
    uint16_t VendorId, ProductId;
    char *Manufacturer, *ManufacturerId, *Description, *SerialNumber;
    // the rest is not touched
};

// getDeviceInfoList() indexes an array of these in the caller's memory. The size must therefore
// match the caller's node exactly, or the second element would already land at the wrong offset.
struct InfoNode {
    uint32_t Flags, Type, ID, LocId;
    char SerialNumber[16];
    char Description[64];
    void* ftHandle;
};

// One converter, owned by devices_ through a unique_ptr, so its address stays the same while
// handles and the reply queue point to it. `open` means opened through this library; a converter
// held by another program is told by bit 0 of info.flags instead. The simulator lives as long as
// the Device, so its state survives unplugging and plugging back.
struct Device {
    fake_d2xx::DeviceInfo info;
    bool plugged = true;
    bool open = false;
    uint32_t modem = 0;
    std::vector<uint8_t> rx;      // what the tester reads next
    std::vector<uint8_t> pending; // written bytes not yet a whole request
    std::unique_ptr<sdsim::Simulator> module = std::make_unique<sdsim::Simulator>();
};

// What FT_OpenEx hands out. openEx() creates it, and close() or setDevices() deletes it. The event
// belongs to the caller and is only pointed to. A dead handle stays registered until it is closed,
// so that calls on it give kIoError and not kInvalidHandle.
struct Handle {
    Device* device;
    bool dead = false;        // the device was unplugged under it
    uint32_t readTimeoutMs = 0;
    uint32_t eventMask = 0;
    EventHandle* event = nullptr;
    bool modemChanged = false;
};

// Fills a fixed field of n bytes, n at least 1. Clearing the whole field first supplies the
// terminator, and at most n - 1 characters are copied: with n = 16, an 8-character serial is
// followed by 8 zeros, and a 20-character one is cut to 15.
void copyText(char* dst, size_t n, const std::string& src)
{
    std::memset(dst, 0, n);
    std::memcpy(dst, src.data(), std::min(n - 1, src.size()));
}

// The whole state of the library behind the entry points. Tests drive it through Control while the
// program under test calls in from its own threads, so the public methods lock for themselves, and
// the private helpers, apart from replyLoop() and signal(), expect mutex_ to be held already.
// Where locks are nested, the order is signalMutex_, then mutex_, then replyMutex_ or holdMutex_.
class Fake final : public fake_d2xx::Control {
public:
    Fake() { reset(); }
    ~Fake()
    {
        {
            // The flag changes under replyMutex_ so that the reply thread cannot test it, miss the
            // notification and then sleep on while join() waits for it.
            std::lock_guard lock(replyMutex_);
            replyEnd_ = true;
        }
        replyWake_.notify_all();
        // The thread exists only once setAsyncReplies(true) has been called.
        if (replier_.joinable())
            replier_.join();
    }

    // --- control ---

    void reset() override
    {
        std::vector<fake_d2xx::DeviceInfo> d(5);
        d[0].description = "FT232R USB UART";
        d[0].serial = fake_d2xx::kSerialSingle;
        d[0].comPort = 7;
        d[0].userArea = {'U', 'S', 'E', 'R', '4', '2'};
        d[1].description = "USB <-> Serial";
        d[1].serial = fake_d2xx::kSerialBusy;
        d[1].flags = 1;
        d[1].type = 0;
        d[2].description = "Dual RS232 A";
        d[2].serial = fake_d2xx::kSerialDualA;
        d[2].type = 6;
        d[2].pid = 0x6010;
        d[2].id = 0x04036010;
        // The second channel copies type, pid and id from the first; only its description and
        // serial differ.
        d[3] = d[2];
        d[3].description = "Dual RS232 B";
        d[3].serial = fake_d2xx::kSerialDualB;
        d[4].description = "USB Serial Converter";
        d[4].serial = fake_d2xx::kSerialOddType;
        d[4].type = 12;
        d[4].id = 0x04036015;
        // This comes before mutex_ is taken below, because setDevices() locks signalMutex_ and
        // then mutex_ itself, and a std::mutex cannot be locked twice by one thread.
        setDevices(d);
        std::lock_guard lock(mutex_);
        journal_.clear();
        failing_.clear();
        wakeOne_ = false;
        writesIVar_ = true;
        // This only switches the mode. A reply thread already started keeps waiting for work and
        // is used again when the mode is turned back on.
        asyncReplies_ = false;
        {
            // Emptying held_ and notifying lets every caller blocked in gate() go on. waiting_ is
            // left alone, since each of those callers takes its own count back as it leaves.
            std::lock_guard hold(holdMutex_);
            held_.clear();
        }
        holdChanged_.notify_all();
        driverVersion_ = 0x00020812;
        libraryVersion_ = 0x00030115;
        events_ = 0;
    }

    void setDevices(const std::vector<fake_d2xx::DeviceInfo>& infos) override
    {
        // Holding signalMutex_ keeps handles from being deleted between the moment their events
        // are collected and the moment they are signalled.
        std::lock_guard sig(signalMutex_);
        std::lock_guard lock(mutex_);
        // Handles go before the devices they point to. A handle the program still holds is unknown
        // from here on, so calls that look it up return kInvalidHandle; a Simulator pointer
        // obtained earlier from module() is dangling.
        for (Handle* h : handles_)
            delete h;
        handles_.clear();
        devices_.clear();
        for (const auto& s : infos) {
            auto d = std::make_unique<Device>();
            d->info = s;
            devices_.push_back(std::move(d));
        }
    }

    std::vector<std::string> journal() const override
    {
        std::lock_guard lock(mutex_);
        return journal_;
    }
    void clearJournal() override
    {
        std::lock_guard lock(mutex_);
        journal_.clear();
    }
    void failCall(const std::string& name, uint32_t status) override
    {
        std::lock_guard lock(mutex_);
        // Status 0 removes the entry, so failing_ holds nothing but real error codes.
        if (status == kOk)
            failing_.erase(name);
        else
            failing_[name] = status;
    }

    bool unplug(const std::string& serial) override { return setPlugged(serial, false); }
    bool plug(const std::string& serial) override { return setPlugged(serial, true); }

    void setModemStatus(const std::string& serial, uint32_t status) override
    {
        std::vector<EventHandle*> wake;
        // Taken before mutex_ and kept until signal() returns, so that no event in `wake` can be
        // unregistered by close() in between.
        std::lock_guard sig(signalMutex_);
        {
            std::lock_guard lock(mutex_);
            Device* d = find(serial);
            // Setting the value the lines already have is no change: no flag is raised and no
            // event is signalled.
            if (!d || d->modem == status)
                return;
            d->modem = status;
            for (Handle* h : handles_) {
                if (h->device == d && !h->dead) {
                    // The flag is set whether or not an event is registered, so a program that
                    // only polls FT_GetStatus sees the change too.
                    h->modemChanged = true;
                    if (h->event && (h->eventMask & kEventModemStatus))
                        wake.push_back(h->event);
                }
            }
        }
        signal(wake);
    }

    void inject(const std::string& serial, const std::vector<uint8_t>& bytes) override
    {
        std::vector<EventHandle*> wake;
        std::lock_guard sig(signalMutex_);
        {
            std::lock_guard lock(mutex_);
            Device* d = find(serial);
            if (!d)
                return;
            d->rx.insert(d->rx.end(), bytes.begin(), bytes.end());
            wake = rxWaiters(d);
        }
        // Wakes blocked read() calls, which wait on this condition variable and not on the
        // caller's event object. Both are needed, as a program may use either way to wait.
        dataArrived_.notify_all();
        signal(wake);
    }

    sdsim::Simulator* module(const std::string& serial) override
    {
        std::lock_guard lock(mutex_);
        Device* d = find(serial);
        // The pointer is used after mutex_ is released, so the caller must see to it that no write
        // or queued reply runs the engine meanwhile. It stays valid until the next setDevices() or
        // reset().
        return d ? d->module.get() : nullptr;
    }

    std::vector<uint8_t> userArea(const std::string& serial) const override
    {
        std::lock_guard lock(mutex_);
        for (const auto& d : devices_)
            if (d->info.serial == serial)
                return d->info.userArea;
        return {};
    }

    int openHandles() const override
    {
        std::lock_guard lock(mutex_);
        // Handles made dead by an unplug count as well until they are closed.
        return int(handles_.size());
    }

    int eventsSignalled() const override
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    void setVersions(uint32_t driver, uint32_t library) override
    {
        std::lock_guard lock(mutex_);
        driverVersion_ = driver;
        libraryVersion_ = library;
    }

    void holdCall(const std::string& name, bool hold) override
    {
        {
            std::lock_guard lock(holdMutex_);
            if (hold)
                held_.insert(name);
            else
                held_.erase(name);
        }
        holdChanged_.notify_all();
    }
    int heldCallers(const std::string& name) const override
    {
        std::lock_guard lock(holdMutex_);
        const auto it = waiting_.find(name);
        // gate() leaves an entry at 0 once its callers have gone, so both a missing entry and a
        // zero one mean that nobody waits.
        return it == waiting_.end() ? 0 : it->second;
    }
    void setWakeOne(bool one) override
    {
        std::lock_guard lock(mutex_);
        wakeOne_ = one;
    }
    void setWritesIVar(bool writes) override
    {
        std::lock_guard lock(mutex_);
        writesIVar_ = writes;
    }
    void setAsyncReplies(bool async) override
    {
        std::lock_guard lock(mutex_);
        asyncReplies_ = async;
        // One thread serves all devices and is started at most once. Turning the mode off does not
        // stop it, so writes queued before are still answered.
        if (async && !replier_.joinable())
            replier_ = std::thread([this] { replyLoop(); });
    }

    // Blocks while the entry point is held.
    void gate(const char* name)
    {
        // Runs before the entry point takes signalMutex_ or mutex_, so a blocked caller does not
        // stop the others: with FT_Close held, another thread can still read. The wait ends when
        // the name leaves held_, through holdCall(name, false) or reset().
        std::unique_lock lock(holdMutex_);
        if (!held_.count(name))
            return;
        // Counted under the same lock as the test of held_, so heldCallers() reports only callers
        // that are really blocked: two threads stopped in FT_Close give 2.
        ++waiting_[name];
        holdChanged_.notify_all();
        holdChanged_.wait(lock, [&] { return !held_.count(name); });
        --waiting_[name];
    }

    // --- entry points ---

    Status createDeviceInfoList(uint32_t* count)
    {
        std::lock_guard lock(mutex_);
        if (Status s = failing("FT_CreateDeviceInfoList"))
            return s;
        if (!count)
            return kInvalidParameter;
        *count = uint32_t(std::count_if(devices_.begin(), devices_.end(), [](auto& d) { return d->plugged; }));
        return kOk;
    }

    Status getDeviceInfoList(InfoNode* nodes, uint32_t* count)
    {
        std::lock_guard lock(mutex_);
        if (Status s = failing("FT_GetDeviceInfoList"))
            return s;
        if (!nodes || !count)
            return kInvalidParameter;
        uint32_t n = 0;
        for (const auto& d : devices_) {
            if (!d->plugged)
                continue;
            // On entry *count is the room in the caller's array, on return the number of nodes
            // filled. With five plugged devices, a count of 3 gives the first three and leaves 3,
            // and a count of 8 gives all five and returns 5.
            if (n == *count)
                break;
            InfoNode& node = nodes[n++];
            // Bit 0 reports a converter as open whether another program has it (info.flags) or
            // this library opened it.
            node.Flags = d->info.flags | (d->open ? 1u : 0u);
            node.Type = d->info.type;
            node.ID = d->info.id;
            node.LocId = d->info.locId;
            copyText(node.SerialNumber, sizeof node.SerialNumber, d->info.serial);
            copyText(node.Description, sizeof node.Description, d->info.description);
            node.ftHandle = nullptr;
        }
        *count = n;
        return kOk;
    }

    Status openEx(const char* arg, uint32_t flags, void** out)
    {
        std::lock_guard lock(mutex_);
        // Recorded before any check, so failed attempts appear in the journal too.
        note("FT_OpenEx " + std::string(arg ? arg : "(null)") + " " + std::to_string(flags));
        if (Status s = failing("FT_OpenEx"))
            return s;
        // Flag value 1 is the D2XX way of opening by serial number, the only one supported here;
        // it is why arg is looked up with find().
        if (!arg || !out || flags != 1)
            return kInvalidParameter;
        Device* d = find(arg);
        if (!d || !d->plugged)
            return kDeviceNotFound;
        // A converter has one live handle at a time, so a second open fails until the first is
        // closed or the converter is unplugged.
        if ((d->info.flags & 1) || d->open)
            return kDeviceNotOpened;
        d->open = true;
        // Leftovers of an earlier session are dropped: neither unread replies nor half a request
        // may reach the new one. The simulator itself keeps its state.
        d->rx.clear();
        d->pending.clear();
        auto* h = new Handle{d};
        handles_.insert(h);
        *out = h;
        return kOk;
    }

    Status close(void* handle)
    {
        // Waits for a signal in progress to end. Once this returns, the library no longer touches
        // the event registered with the handle, and the caller may destroy it.
        std::lock_guard sig(signalMutex_);
        std::lock_guard lock(mutex_);
        note("FT_Close");
        auto* h = static_cast<Handle*>(handle);
        if (!handles_.count(h))
            return kInvalidHandle;
        // A dead handle must not clear the flag. After an unplug and replug the same converter may
        // be open through a newer handle, and clearing it would allow a second open beside that
        // one.
        if (!h->dead)
            h->device->open = false;
        handles_.erase(h);
        delete h;
        return kOk;
    }

    Status write(void* handle, const void* buffer, uint32_t count, uint32_t* written)
    {
        std::vector<EventHandle*> wake;
        std::lock_guard sig(signalMutex_);
        {
            std::lock_guard lock(mutex_);
            Handle* h = live(handle);
            // A scripted failure wins over the handle and argument checks, and nothing is queued.
            if (Status s = failing("FT_Write"))
                return s;
            if (!h)
                return kInvalidHandle;
            if (!buffer || !written)
                return kInvalidParameter;
            if (h->dead)
                return kIoError;
            Device* d = h->device;
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            // All bytes are accepted at once, even part of a request. They wait in `pending` until
            // later writes complete the frame.
            d->pending.insert(d->pending.end(), bytes, bytes + count);
            *written = count;
            // Asynchronous mode only queues the device and returns; replyLoop() then produces the
            // reply and wakes the waiters. Otherwise the reply is already in rx when this call
            // returns.
            if (asyncReplies_) {
                {
                    std::lock_guard replyLock(replyMutex_);
                    replyDue_.push_back(d);
                }
                replyWake_.notify_all();
                return kOk;
            }
            if (serveRequests(d))
                wake = rxWaiters(d);
        }
        dataArrived_.notify_all();
        signal(wake);
        return kOk;
    }

    Status read(void* handle, void* buffer, uint32_t count, uint32_t* read)
    {
        std::unique_lock lock(mutex_);
        Handle* h = live(handle);
        if (Status s = failing("FT_Read"))
            return s;
        if (!h)
            return kInvalidHandle;
        if (!buffer || !read)
            return kInvalidParameter;
        // Like the driver: wait for the whole count, at most the read time-out.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(h->readTimeoutMs);
        // The wait releases mutex_, so close() or setDevices() may delete h meanwhile. live() must
        // be asked first: it only compares the address, and the rest of the condition is skipped
        // when the handle is gone. A time-out of 0 makes this a single check without waiting.
        dataArrived_.wait_until(lock, until, [&] { return !live(handle) || h->dead || h->device->rx.size() >= count; });
        if (!live(handle))
            return kInvalidHandle;
        if (h->dead)
            return kIoError;
        Device* d = h->device;
        // Running out of time is not an error. A request for 10 bytes with 4 in rx returns kOk
        // with *read = 4, and with an empty rx it returns kOk with 0, so the caller has to look at
        // *read.
        const uint32_t n = std::min<uint32_t>(count, uint32_t(d->rx.size()));
        std::memcpy(buffer, d->rx.data(), n);
        d->rx.erase(d->rx.begin(), d->rx.begin() + n);
        *read = n;
        return kOk;
    }

    Status getStatus(void* handle, uint32_t* rx, uint32_t* tx, uint32_t* events)
    {
        std::lock_guard lock(mutex_);
        Handle* h = live(handle);
        if (Status s = failing("FT_GetStatus"))
            return s;
        if (!h)
            return kInvalidHandle;
        if (!rx || !tx || !events)
            return kInvalidParameter;
        if (h->dead)
            return kIoError;
        *rx = uint32_t(h->device->rx.size());
        *tx = 0;
        *events = (h->device->rx.empty() ? 0 : kEventRxChar) | (h->modemChanged ? kEventModemStatus : 0);
        // A modem change is reported once: the next poll shows the bit again only after another
        // change. The received-bytes bit stays set as long as rx holds data.
        h->modemChanged = false;
        return kOk;
    }

    Status purge(void* handle, uint32_t mask)
    {
        std::lock_guard lock(mutex_);
        note("FT_Purge " + std::to_string(mask));
        return withLive(handle, "FT_Purge", [&](Handle& h) {
            // Bit 0 empties the receive side and also drops a request not yet answered, so no late
            // reply to it follows. Other bits are accepted without effect: mask 2 alone returns
            // kOk and clears nothing.
            if (mask & 1) {
                h.device->rx.clear();
                h.device->pending.clear();
            }
            return kOk;
        });
    }

    Status getModemStatus(void* handle, uint32_t* status)
    {
        std::lock_guard lock(mutex_);
        return withLive(handle, "FT_GetModemStatus", [&](Handle& h) {
            if (!status)
                return kInvalidParameter;
            *status = h.device->modem;
            return kOk;
        });
    }

    // A configuration call: recorded with its arguments, then checked against the handle.
    Status setting(void* handle, const std::string& call, const std::string& args,
                   const std::function<void(Handle&)>& apply = {})
    {
        std::lock_guard lock(mutex_);
        // The line is written before the handle is checked, so a call on a closed or dead handle
        // is recorded too. With arguments "100 200", FT_SetTimeouts gives "FT_SetTimeouts 100
        // 200"; without any, the name stands alone.
        note(args.empty() ? call : call + " " + args);
        return withLive(handle, call, [&](Handle& h) {
            if (apply)
                apply(h);
            return kOk;
        });
    }

    Status setEventNotification(void* handle, uint32_t mask, void* param)
    {
        std::lock_guard sig(signalMutex_);
        std::lock_guard lock(mutex_);
        note("FT_SetEventNotification " + std::to_string(mask));
        return withLive(handle, "FT_SetEventNotification", [&](Handle& h) {
            if (!param)
                return kInvalidParameter;
            // The new mask and event replace the old pair. The mask filters received bytes and
            // modem changes only; an unplug signals the event whatever the mask is.
            h.eventMask = mask;
            h.event = static_cast<EventHandle*>(param);
            return kOk;
        });
    }

    Status eeRead(void* handle, ProgramData* data)
    {
        std::lock_guard lock(mutex_);
        note("FT_EE_Read");
        return withLive(handle, "FT_EE_Read", [&](Handle& h) {
            // The caller prepares the structure: both signatures, a version of at most 5, and four
            // text buffers of its own.
            if (!data || data->Signature1 != 0 || data->Signature2 != 0xFFFFFFFFu || data->Version > 5
                || !data->Manufacturer || !data->ManufacturerId || !data->Description || !data->SerialNumber)
                return kInvalidParameter;
            const auto& s = h.device->info;
            data->VendorId = s.vid;
            data->ProductId = s.pid;
            // copyText() writes the full size given here, however short the text, so the caller's
            // buffers need at least 32, 16, 64 and 16 bytes in this order. The manufacturer id is
            // the first two characters of the name: "FTDI" gives "FT".
            copyText(data->Manufacturer, 32, s.manufacturer);
            copyText(data->ManufacturerId, 16, s.manufacturer.substr(0, 2));
            copyText(data->Description, 64, s.description);
            copyText(data->SerialNumber, 16, s.serial);
            return kOk;
        });
    }

    Status getComPortNumber(void* handle, int32_t* port)
    {
        std::lock_guard lock(mutex_);
        note("FT_GetComPortNumber");
        return withLive(handle, "FT_GetComPortNumber", [&](Handle& h) {
            if (!port)
                return kInvalidParameter;
            *port = h.device->info.comPort;
            return kOk;
        });
    }

    Status eeUaSize(void* handle, uint32_t* size)
    {
        std::lock_guard lock(mutex_);
        note("FT_EE_UASize");
        return withLive(handle, "FT_EE_UASize", [&](Handle& h) {
            if (!size)
                return kInvalidParameter;
            *size = uint32_t(h.device->info.userArea.size());
            return kOk;
        });
    }

    Status eeUaRead(void* handle, uint8_t* data, uint32_t length, uint32_t* read)
    {
        std::lock_guard lock(mutex_);
        note("FT_EE_UARead " + std::to_string(length));
        return withLive(handle, "FT_EE_UARead", [&](Handle& h) {
            if (!data || !read)
                return kInvalidParameter;
            // A read longer than the area gives what the area holds.
            const auto& area = h.device->info.userArea;
            const uint32_t n = std::min<uint32_t>(length, uint32_t(area.size()));
            std::memcpy(data, area.data(), n);
            *read = n;
            return kOk;
        });
    }

    Status eeUaWrite(void* handle, const uint8_t* data, uint32_t length)
    {
        std::lock_guard lock(mutex_);
        note("FT_EE_UAWrite " + std::to_string(length));
        return withLive(handle, "FT_EE_UAWrite", [&](Handle& h) {
            auto& area = h.device->info.userArea;
            if (!data)
                return kInvalidParameter;
            // The area has a fixed size. Into a 6-byte area holding "USER42", the two bytes "AB"
            // give "ABER42", while 7 bytes are refused as a whole and change nothing.
            if (length > area.size())
                return kEepromWriteFailed;
            std::copy(data, data + length, area.begin());
            return kOk;
        });
    }

    Status getDriverVersion(void* handle, uint32_t* version)
    {
        std::lock_guard lock(mutex_);
        return withLive(handle, "FT_GetDriverVersion", [&](Handle& h) {
            if (!version)
                return kInvalidParameter;
            *version = h.device->info.driverVersion ? h.device->info.driverVersion : driverVersion_;
            return kOk;
        });
    }

    Status getLibraryVersion(uint32_t* version)
    {
        std::lock_guard lock(mutex_);
        // There is no handle to check here, so the scripted failure is looked up directly instead
        // of through withLive().
        if (Status s = failing("FT_GetLibraryVersion"))
            return s;
        if (!version)
            return kInvalidParameter;
        *version = libraryVersion_;
        return kOk;
    }

private:
    // Finds unplugged converters as well, so callers that care must test `plugged` themselves. If
    // two share a serial, the first in the list is taken.
    Device* find(const std::string& serial)
    {
        for (auto& d : devices_)
            if (d->info.serial == serial)
                return d.get();
        return nullptr;
    }

    // Looks the pointer up by address without following it, so a closed or made-up handle gives
    // null and not a bad access. The result can be relied on only while mutex_ stays held.
    Handle* live(void* handle)
    {
        auto* h = static_cast<Handle*>(handle);
        return handles_.count(h) ? h : nullptr;
    }

    Status failing(const std::string& name) const
    {
        const auto it = failing_.find(name);
        return it == failing_.end() ? kOk : it->second;
    }

    // The common order of checks: scripted failure, unknown handle, unplugged converter, then the
    // call's own work. `f` runs with mutex_ held, so it must not call a public method that locks
    // it again.
    template <typename F>
    Status withLive(void* handle, const std::string& name, F&& f)
    {
        if (Status s = failing(name))
            return s;
        Handle* h = live(handle);
        if (!h)
            return kInvalidHandle;
        if (h->dead)
            return kIoError;
        return f(*h);
    }

    void note(std::string line) { journal_.push_back(std::move(line)); }

    // Answers every whole request frame among the written bytes; true when a reply came.
    bool serveRequests(Device* d)
    {
        bool replied = false;
        auto& p = d->pending;
        for (;;) {
            const auto start = std::find(p.begin(), p.end(), uint8_t(0x5A));
            // Bytes ahead of the start byte 0x5A are thrown away; if there is none, everything
            // pending goes.
            p.erase(p.begin(), start);
            if (p.size() < 4)
                break;
            // Bytes 2 and 3 hold the payload length, low byte first, on top of the 4-byte header.
            // A header ending in 03 00 needs 4 + 3 = 7 bytes; with only 5 there, the frame stays
            // in `pending` for the next write.
            const size_t total = 4 + size_t(p[2] | (p[3] << 8));
            if (p.size() < total)
                break;
            const sdsim::Bytes request(p.begin(), p.begin() + long(total));
            // The frame is removed before the search goes on, so several requests in one write are
            // answered in order, their replies one after another in rx.
            p.erase(p.begin(), p.begin() + long(total));
            const sdsim::Bytes reply = d->module->answer(request);
            d->rx.insert(d->rx.end(), reply.begin(), reply.end());
            replied = replied || !reply.empty();
        }
        return replied;
    }

    // Call with both signalMutex_ and mutex_ held, and keep signalMutex_ until signal() has used
    // the result: the pointers are not owned and are valid only as long as their handles cannot be
    // closed.
    std::vector<EventHandle*> rxWaiters(Device* d)
    {
        std::vector<EventHandle*> wake;
        for (Handle* h : handles_)
            if (h->device == d && !h->dead && h->event && (h->eventMask & kEventRxChar))
                wake.push_back(h->event);
        return wake;
    }

    bool setPlugged(const std::string& serial, bool plugged)
    {
        std::vector<EventHandle*> wake;
        std::lock_guard sig(signalMutex_);
        {
            std::lock_guard lock(mutex_);
            Device* d = find(serial);
            // False means that nothing changed: the serial is unknown or the converter is already
            // in the wanted state.
            if (!d || d->plugged == plugged)
                return false;
            d->plugged = plugged;
            if (!plugged) {
                for (Handle* h : handles_) {
                    if (h->device == d && !h->dead) {
                        h->dead = true;
                        // The mask is not consulted, so a thread waiting for any kind of event
                        // wakes up and meets kIoError on its next call.
                        if (h->event)
                            wake.push_back(h->event);
                    }
                }
                // Lets the converter be opened anew after it is plugged back, even if the dead
                // handle has not been closed yet.
                d->open = false;
                d->rx.clear();
                d->pending.clear();
            }
        }
        dataArrived_.notify_all();
        signal(wake);
        return true;
    }

    // The converter's side of the asynchronous replies: answers what was written, as soon
    // as it can, from its own thread.
    void replyLoop()
    {
        std::unique_lock lock(replyMutex_);
        for (;;) {
            replyWake_.wait(lock, [&] { return replyEnd_ || !replyDue_.empty(); });
            if (replyEnd_)
                return;
            std::vector<Device*> due;
            // Takes the whole batch and lets go of replyMutex_ before the other locks are taken.
            // write() locks replyMutex_ while holding signalMutex_ and mutex_, so taking them here
            // in the opposite order could deadlock.
            due.swap(replyDue_);
            lock.unlock();
            for (Device* d : due) {
                std::vector<EventHandle*> wake;
                std::lock_guard sig(signalMutex_);
                {
                    std::lock_guard state(mutex_);
                    // The device list may have been replaced since the write was queued, so the
                    // pointer is only compared until it is found in devices_. A device queued
                    // twice is harmless: the first pass answers every whole frame, and the second
                    // finds none and signals nothing.
                    const bool known = std::any_of(devices_.begin(), devices_.end(), [d](auto& x) { return x.get() == d; });
                    if (known && serveRequests(d))
                        wake = rxWaiters(d);
                }
                dataArrived_.notify_all();
                signal(wake);
            }
            lock.lock();
        }
    }

    // Called with signalMutex_ held and mutex_ free: a waiter holding its event mutex may
    // be calling into the library at this moment.
    void signal(const std::vector<EventHandle*>& wake)
    {
        bool one = false;
        bool writesIVar = true;
        {
            // The two options are copied under a short lock, so that mutex_ is free again while
            // the event mutexes are taken below.
            std::lock_guard lock(mutex_);
            one = wakeOne_;
            writesIVar = writesIVar_;
        }
        for (EventHandle* e : wake) {
#ifdef _WIN32
            // SetEvent on the handle, as FTDI's library does; an auto-reset event wakes one
            // waiter whichever way the fake is set.
            (void)one;
            (void)writesIVar;
            ::SetEvent(reinterpret_cast<HANDLE>(e));
#else
            pthread_mutex_lock(&e->eMutex);
            // Written while eMutex is held, so a waiter that tests iVar under that mutex cannot
            // miss the change between its test and its wait.
            if (writesIVar)
                e->iVar = 1;
            if (one)
                pthread_cond_signal(&e->eCondVar);
            else
                pthread_cond_broadcast(&e->eCondVar);
            pthread_mutex_unlock(&e->eMutex);
#endif
        }
        if (!wake.empty()) {
            std::lock_guard lock(mutex_);
            // Counts event objects, not calls: signalling two handles adds 2. It happens after the
            // signals, so a thread just woken may still read the old number.
            events_ += int(wake.size());
        }
    }

    // signalMutex_ keeps an event object registered with a handle alive while it is being
    // signalled: closing the handle or replacing its event waits for the signal to end.
    std::mutex signalMutex_;
    // Guards the devices, handles, journal, scripted failures, options, versions and event count.
    // dataArrived_ waits on it.
    mutable std::mutex mutex_;
    std::condition_variable dataArrived_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::set<Handle*> handles_;
    std::vector<std::string> journal_;
    std::map<std::string, Status> failing_;
    bool wakeOne_ = false;
    bool writesIVar_ = true;
    bool asyncReplies_ = false;
    // Kept apart from mutex_ so that holding and releasing entry points works independently of
    // calls in progress.
    mutable std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    std::set<std::string> held_;
    std::map<std::string, int> waiting_;
    std::mutex replyMutex_;
    std::condition_variable replyWake_;
    // Plain pointers that may outlive their devices; replyLoop() checks them against devices_
    // before use.
    std::vector<Device*> replyDue_;
    bool replyEnd_ = false;
    std::thread replier_;
    uint32_t driverVersion_ = 0;
    uint32_t libraryVersion_ = 0;
    int events_ = 0;
};

Fake& fake()
{
    // Built on the first call from either side, so tests and entry points share one instance. Its
    // destructor ends the reply thread.
    static Fake f;
    return f;
}

std::string u(uint32_t v) { return std::to_string(v); }

} // namespace

// The instance stays owned by the library; the caller only borrows the pointer.
FAKE_API fake_d2xx::Control* fake_d2xx_control() { return &fake(); }

FAKE_API Status FT_CreateDeviceInfoList(uint32_t* count) { return fake().createDeviceInfoList(count); }
FAKE_API_OPTIONAL Status FT_GetDeviceInfoList(InfoNode* nodes, uint32_t* count) { return fake().getDeviceInfoList(nodes, count); }
FAKE_API Status FT_OpenEx(void* arg, uint32_t flags, void** handle)
{
    fake().gate("FT_OpenEx");
    return fake().openEx(static_cast<const char*>(arg), flags, handle);
}
FAKE_API Status FT_Close(void* h)
{
    // While held here the handle is still open and usable by other threads, and "FT_Close" is not
    // yet in the journal.
    fake().gate("FT_Close");
    return fake().close(h);
}
FAKE_API Status FT_Write(void* h, void* buffer, uint32_t count, uint32_t* written)
{
    return fake().write(h, buffer, count, written);
}
FAKE_API Status FT_Read(void* h, void* buffer, uint32_t count, uint32_t* read) { return fake().read(h, buffer, count, read); }
FAKE_API Status FT_GetStatus(void* h, uint32_t* rx, uint32_t* tx, uint32_t* events)
{
    return fake().getStatus(h, rx, tx, events);
}
FAKE_API Status FT_Purge(void* h, uint32_t mask) { return fake().purge(h, mask); }
FAKE_API Status FT_GetModemStatus(void* h, uint32_t* status) { return fake().getModemStatus(h, status); }
FAKE_API Status FT_SetDtr(void* h) { return fake().setting(h, "FT_SetDtr", ""); }
FAKE_API Status FT_ClrDtr(void* h) { return fake().setting(h, "FT_ClrDtr", ""); }
FAKE_API Status FT_SetRts(void* h) { return fake().setting(h, "FT_SetRts", ""); }
FAKE_API Status FT_ClrRts(void* h) { return fake().setting(h, "FT_ClrRts", ""); }
FAKE_API Status FT_SetBaudRate(void* h, uint32_t rate) { return fake().setting(h, "FT_SetBaudRate", u(rate)); }
FAKE_API Status FT_SetDataCharacteristics(void* h, uint8_t bits, uint8_t stop, uint8_t parity)
{
    return fake().setting(h, "FT_SetDataCharacteristics", u(bits) + " " + u(stop) + " " + u(parity));
}
FAKE_API Status FT_SetFlowControl(void* h, uint16_t flow, uint8_t xon, uint8_t xoff)
{
    return fake().setting(h, "FT_SetFlowControl", u(flow) + " " + u(xon) + " " + u(xoff));
}
FAKE_API_OPTIONAL Status FT_SetLatencyTimer(void* h, uint8_t ms)
{
    fake().gate("FT_SetLatencyTimer");
    return fake().setting(h, "FT_SetLatencyTimer", u(ms));
}
FAKE_API Status FT_SetTimeouts(void* h, uint32_t readMs, uint32_t writeMs)
{
    // Only the read time-out has an effect; the write time-out is just recorded. A read already
    // waiting keeps the deadline it worked out at its start.
    return fake().setting(h, "FT_SetTimeouts", u(readMs) + " " + u(writeMs),
                          [readMs](Handle& handle) { handle.readTimeoutMs = readMs; });
}
FAKE_API Status FT_SetBitMode(void* h, uint8_t mask, uint8_t mode)
{
    return fake().setting(h, "FT_SetBitMode", u(mask) + " " + u(mode));
}
FAKE_API Status FT_SetEventNotification(void* h, uint32_t mask, void* param)
{
    return fake().setEventNotification(h, mask, param);
}
FAKE_API Status FT_EE_Read(void* h, ProgramData* data) { return fake().eeRead(h, data); }
FAKE_API Status FT_GetComPortNumber(void* h, int32_t* port) { return fake().getComPortNumber(h, port); }
FAKE_API_OPTIONAL Status FT_EE_UASize(void* h, uint32_t* size) { return fake().eeUaSize(h, size); }
FAKE_API Status FT_EE_UARead(void* h, uint8_t* data, uint32_t length, uint32_t* read)
{
    return fake().eeUaRead(h, data, length, read);
}
FAKE_API Status FT_EE_UAWrite(void* h, uint8_t* data, uint32_t length) { return fake().eeUaWrite(h, data, length); }
FAKE_API Status FT_GetDriverVersion(void* h, uint32_t* version)
{
    fake().gate("FT_GetDriverVersion");
    return fake().getDriverVersion(h, version);
}
FAKE_API Status FT_GetLibraryVersion(uint32_t* version) { return fake().getLibraryVersion(version); }
