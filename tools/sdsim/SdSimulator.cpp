/*
 * Emulates a card module on a serial line. start() opens the line and launches a thread;
 * handleInput() cuts the incoming bytes into request frames, answer() works out each reply from
 * files, EEPROM and LED patterns held in memory, and sendReply() spoils the reply if a fault is
 * set and writes it. Two locks divide the shared data: mutex_ covers the line, the fault, the
 * responder and the request record, while stateMutex_ covers the module state that answer()
 * changes. Neither is recursive, so helpers that expect a lock to be held do not take it
 * themselves.
 */
#include "SdSimulator.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>

namespace sdsim {
namespace {

constexpr uint8_t kRequestStart = 0x5A;
constexpr uint8_t kReplyStart = 0xDA;
constexpr size_t kMaxFileName = 64;

// Low byte first: 2C 01 reads as 0x012C, 300. The caller must have checked that both bytes are
// there.
uint16_t le16(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t le32(const Bytes& b, size_t at)
{
    // Each byte is widened before the shift, since a plain uint8_t becomes a signed int and a top
    // byte of 0x80 or more would not fit after shifting by 24.
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// There is no length field in a reply; commands that return data append it after these two bytes.
Bytes reply(uint8_t status) { return Bytes{kReplyStart, status}; }

void sleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// The EEPROM takes its size here once and reads FF in every cell until written; changing
// eepromSize through config() later does not resize it.
Simulator::Simulator(ModuleConfig config)
    : config_(config)
    , line_(makeLine())
    , eeprom_(config.eepromSize, 0xFF)
{
}

Simulator::~Simulator() { stop(); }

bool Simulator::start(const std::string& port)
{
    // Ends any earlier run first, because assigning to a std::thread that is still joinable
    // terminates the program. It must come before the lock, as stop() takes mutex_ itself.
    stop();
    std::lock_guard lock(mutex_);
    error_.clear();
    // Remembered before the line is opened, so plug() can try the same port again even after a
    // failure.
    port_ = port;
    if (!openLine(port))
        return false;
    // Both resets must precede the new thread: it would otherwise see the old stop flag, or join
    // half a frame from the previous line to new input.
    stopping_ = false;
    pending_.clear();
    thread_ = std::thread(&Simulator::run, this);
    return true;
}

void Simulator::stop()
{
    {
        // The flag and the wake-up go under the lock, but the join must not: the thread takes
        // mutex_ to record requests and send replies, so waiting for it with the lock held could
        // deadlock. The line is closed only after the join, when the thread can no longer use it.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wakeLine();
    }
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    closeLine();
}

std::string Simulator::devicePath() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

std::string Simulator::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

// Only the line goes away; files, EEPROM and even an open file stay as they were for plug().
void Simulator::unplug() { stop(); }

bool Simulator::plug() { return start(port_); }

void Simulator::pauseReading(bool paused)
{
    std::lock_guard lock(mutex_);
    readingPaused_ = paused;
}

void Simulator::setFault(const Fault& fault)
{
    std::lock_guard lock(mutex_);
    fault_ = fault;
}

void Simulator::clearFault()
{
    std::lock_guard lock(mutex_);
    fault_ = Fault{};
}

void Simulator::setResponder(Responder responder)
{
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void Simulator::inject(const Bytes& bytes)
{
    std::lock_guard lock(mutex_);
    writeAll(bytes.data(), bytes.size());
}

std::vector<Bytes> Simulator::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<Bytes> Simulator::takeRequests()
{
    std::lock_guard lock(mutex_);
    // Copying and emptying happen under one lock, so a request arriving between separate
    // requests() and clearRequests() calls cannot be lost.
    return std::exchange(requests_, {});
}

void Simulator::clearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::optional<std::string> Simulator::openFile() const
{
    std::lock_guard lock(stateMutex_);
    if (openMode_ == 0)
        return std::nullopt;
    return openName_;
}

void Simulator::handleInput(const uint8_t* data, size_t size)
{
    // A frame broken off for longer than the module's frame gap is dropped, as the module
    // itself does, so a request cut short never swallows the next one.
    const auto now = std::chrono::steady_clock::now();
    // The gap is measured from the last input, not from the start of the frame, so a long frame
    // arriving in steady pieces is kept.
    if (now - lastInput_ > std::chrono::milliseconds(kFrameGapMs))
        pending_.clear();
    lastInput_ = now;
    pending_.insert(pending_.end(), data, data + size);
    // One chunk may hold several frames or only part of one; the loop answers each whole frame and
    // leaves the rest in pending_ for the next call.
    for (;;) {
        // A module resynchronises on the start byte: anything before it is line noise.
        auto start = std::find(pending_.begin(), pending_.end(), kRequestStart);
        pending_.erase(pending_.begin(), start);
        if (pending_.size() < 4)
            return;
        // The length counts only the data after the 4-byte header: 5A 10 03 00 announces 3 more
        // bytes, 7 in total.
        const size_t total = 4 + le16(pending_, 2);
        if (pending_.size() < total)
            return;
        Bytes request(pending_.begin(), pending_.begin() + long(total));
        pending_.erase(pending_.begin(), pending_.begin() + long(total));
        {
            // Recorded before the reply is made, so requests whose reply a fault swallows are
            // listed too.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        Responder responder;
        {
            std::lock_guard lock(mutex_);
            // Called through a copy, outside the lock, so a responder may itself call setFault()
            // or inject() without deadlock.
            responder = responder_;
        }
        std::optional<Bytes> custom;
        if (responder)
            custom = responder(request);
        // A responder's bytes, even an empty set, replace answer() altogether, so the module state
        // does not change for that request.
        sendReply(custom ? *custom : answer(request));
    }
}

void Simulator::sendReply(Bytes out)
{
    Fault fault;
    {
        std::lock_guard lock(mutex_);
        fault = fault_;
        // The local copy still spoils this reply while the stored count runs down: with count 2
        // this reply and the next are spoiled, then the fault clears itself. A count of 0 never
        // runs down.
        if (fault_.kind != Fault::None && fault_.count > 0 && --fault_.count == 0)
            fault_ = Fault{};
    }
    switch (fault.kind) {
    case Fault::None:
        break;
    case Fault::NoReply:
        return;
    case Fault::ErrorStatus:
        out = reply(fault.status);
        break;
    case Fault::Short:
        // Cutting more than there is leaves an empty reply instead of wrapping: 2 bytes less 5
        // gives 0.
        out.resize(out.size() > size_t(fault.bytes) ? out.size() - size_t(fault.bytes) : 0);
        break;
    case Fault::Long:
        out.insert(out.end(), size_t(std::max(fault.bytes, 0)), 0xEE);
        break;
    case Fault::Noise: {
        // The fixed seed gives the same noise in every run, so a failing test can be repeated.
        std::mt19937 rng(12345);
        Bytes noise(size_t(std::max(fault.bytes, 0)));
        for (auto& b : noise)
            b = uint8_t(rng());
        out.insert(out.begin(), noise.begin(), noise.end());
        break;
    }
    case Fault::Split: {
        // An odd byte goes into the second piece: 7 bytes are sent as 3 and 4. The lock is
        // released during the pause so other calls are not held up.
        const size_t half = out.size() / 2;
        {
            std::lock_guard lock(mutex_);
            writeAll(out.data(), half);
        }
        sleepMs(fault.delayMs);
        std::lock_guard lock(mutex_);
        writeAll(out.data() + half, out.size() - half);
        return;
    }
    case Fault::Slow:
        for (size_t i = 0; i < out.size(); ++i) {
            if (i > 0)
                sleepMs(fault.delayMs);
            std::lock_guard lock(mutex_);
            writeAll(&out[i], 1);
        }
        return;
    case Fault::Unplug: {
        // This runs on the simulator's own thread, which cannot join itself, so stop() is not
        // usable here. The finished thread is joined by the next stop() or start().
        std::lock_guard lock(mutex_);
        stopping_ = true;
        closeLine();
        return;
    }
    }
    std::lock_guard lock(mutex_);
    writeAll(out.data(), out.size());
}

// Takes no lock, because answer() calls it with stateMutex_ already held.
uint64_t Simulator::usedBytes() const
{
    uint64_t used = 0;
    for (const auto& [name, data] : files_)
        used += data.size();
    return used;
}

Bytes Simulator::ledPattern(bool red) const
{
    std::lock_guard lock(stateMutex_);
    return red ? ledRed_ : ledGreen_;
}

bool Simulator::spiRunning() const
{
    std::lock_guard lock(stateMutex_);
    return spiRunning_;
}

Bytes Simulator::answer(const Bytes& request)
{
    // The module's state changes here, on the simulator's thread, while a test may look at
    // it from its own.
    std::lock_guard lock(stateMutex_);
    if (request.size() < 4 || request[0] != kRequestStart)
        return reply(sBadParams);
    const uint8_t code = request[1];
    const Bytes data(request.begin() + 4, request.end());
    const bool cardPresent = config_.card != CardState::Absent;
    // A usable card can be read; only a Ready one can also be written.
    const bool cardUsable = config_.card == CardState::Ready || config_.card == CardState::ReadOnly;
    const bool cardWritable = config_.card == CardState::Ready;

    switch (code) {
    case cGetProgVer: {
        if (!data.empty())
            return reply(sBadParams);
        Bytes r = reply(sOk);
        r.push_back(config_.programId);
        r.push_back(config_.programVersion);
        r.insert(r.end(), std::begin(config_.stamp), std::end(config_.stamp));
        return r;
    }
    case cDiskFree: {
        if (!cardPresent)
            return reply(sNoCard);
        if (!cardUsable)
            return reply(sError);
        const uint64_t used = usedBytes();
        // Tests can put more into files() than the card holds; the unsigned subtraction would then
        // wrap to a huge number.
        const uint64_t free = config_.cardCapacity > used ? config_.cardCapacity - used : 0;
        Bytes r = reply(sOk);
        // Five bytes, lowest first: an empty card of 1966080000 bytes (0x75300000) reports 00 00
        // 30 75 00.
        for (int i = 0; i < 5; ++i)
            r.push_back(uint8_t(free >> (8 * i)));
        return r;
    }
    case cFormat: {
        if (data != Bytes{'F', 'O', 'R', 'M', 'A', 'T'})
            return reply(sBadParams);
        if (!cardPresent)
            return reply(sNoCard);
        // An unsupported card is accepted here and becomes Ready; only a missing or read-only one
        // is refused.
        if (config_.card == CardState::ReadOnly)
            return reply(sError);
        // stateMutex_ stays held during the delay, so openFile(), ledPattern() and spiRunning()
        // wait until the format is over.
        sleepMs(config_.formatDelayMs);
        files_.clear();
        openMode_ = 0;
        openName_.clear();
        config_.card = CardState::Ready;
        return reply(sOk);
    }
    case cGetStatus: {
        // The low four bits give the card state, bit 7 an open file and bit 6 that it is open for
        // reading: a Ready card gives 01, C1 while reading and 81 while writing or appending.
        uint8_t s = uint8_t(config_.card) & 0x0F;
        if (openMode_ != 0) {
            s |= 0x80;
            if (openMode_ == cFileOpenRead)
                s |= 0x40;
        }
        Bytes r = reply(sOk);
        r.push_back(s);
        return r;
    }
    case cSetLedR:
    case cSetLedG:
        if (data.size() != 10 && data.size() != 1)
            return reply(sBadParams);
        (code == cSetLedR ? ledRed_ : ledGreen_) = data;
        return reply(sOk);
    case cSpi: {
        // 00 changes nothing and only asks for the current state, which all three values return.
        if (data.size() != 1 || (data[0] != 0xF1 && data[0] != 0xF0 && data[0] != 0x00))
            return reply(sBadParams);
        if (data[0] == 0xF1)
            spiRunning_ = true;
        else if (data[0] == 0xF0)
            spiRunning_ = false;
        Bytes r = reply(sOk);
        r.push_back(spiRunning_ ? 0xF1 : 0xF0);
        return r;
    }
    case cFileOpenRead:
    case cFileOpenWrite:
    case cFileOpenAppend: {
        if (data.empty() || data.size() > kMaxFileName)
            return reply(sBadParams);
        if (!cardPresent)
            return reply(sNoCard);
        // One file can be open at a time; a second open fails until the first is closed.
        if (!cardUsable || openMode_ != 0)
            return reply(sError);
        const std::string name(data.begin(), data.end());
        if (code == cFileOpenRead) {
            if (!files_.count(name))
                return reply(sError);
        } else {
            if (!cardWritable)
                return reply(sError);
            if (code == cFileOpenWrite)
                files_[name].clear();
            else
                files_[name]; // append creates a missing file
        }
        openName_ = name;
        openMode_ = code;
        readPos_ = 0;
        return reply(sOk);
    }
    case cFileClose:
        if (!data.empty())
            return reply(sBadParams);
        if (openMode_ == 0)
            return reply(sFileNotOpen);
        openMode_ = 0;
        openName_.clear();
        return reply(sOk);
    case cFileWrite: {
        if (openMode_ == 0)
            return reply(sFileNotOpen);
        if (openMode_ == cFileOpenRead)
            return reply(sError);
        // A block that does not fit is refused whole, leaving the file unchanged.
        if (usedBytes() + data.size() > config_.cardCapacity)
            return reply(sError);
        Bytes& f = files_[openName_];
        // Adding at the end serves both write modes, since opening for write has already emptied
        // the file.
        f.insert(f.end(), data.begin(), data.end());
        return reply(sOk);
    }
    case cFileRead: {
        if (data.size() != 4)
            return reply(sBadParams);
        if (openMode_ == 0)
            return reply(sFileNotOpen);
        if (openMode_ != cFileOpenRead)
            return reply(sError);
        const Bytes& f = files_[openName_];
        const uint32_t asked = le32(data, 0);
        const size_t left = f.size() > readPos_ ? f.size() - readPos_ : 0;
        // The cap keeps the reply, with its 2 status and 4 length bytes, within 10240 bytes. A
        // 15000-byte file asked for 20000 at a time comes as 10234, 4766 and then 0, which is how
        // the end shows: status OK with no data.
        const size_t n = std::min<size_t>({asked, left, 10240 - 6});
        Bytes r = reply(sOk);
        put32(r, uint32_t(n));
        r.insert(r.end(), f.begin() + long(readPos_), f.begin() + long(readPos_ + n));
        readPos_ += n;
        return r;
    }
    case cFileSize: {
        if (openMode_ == 0)
            return reply(sFileNotOpen);
        Bytes r = reply(sOk);
        put32(r, uint32_t(files_[openName_].size()));
        return r;
    }
    case cEeGetSize: {
        Bytes r = reply(sOk);
        r.push_back(uint8_t(eeprom_.size()));
        r.push_back(uint8_t(eeprom_.size() >> 8));
        return r;
    }
    case cEeWrite: {
        if (data.size() < 2)
            return reply(sBadParams);
        const size_t addr = le16(data, 0);
        const size_t n = data.size() - 2;
        // The sum is made in size_t, so it cannot wrap at 16 bits. With 4096 bytes, one byte at
        // 4095 fits and two are refused before anything is written.
        if (addr + n > eeprom_.size())
            return reply(sBadParams);
        std::copy(data.begin() + 2, data.end(), eeprom_.begin() + long(addr));
        return reply(sOk);
    }
    case cEeRead: {
        if (data.size() != 4)
            return reply(sBadParams);
        const size_t addr = le16(data, 0);
        const size_t n = le16(data, 2);
        if (addr + n > eeprom_.size())
            return reply(sBadParams);
        Bytes r = reply(sOk);
        r.insert(r.end(), eeprom_.begin() + long(addr), eeprom_.begin() + long(addr + n));
        return r;
    }
    case cTestSpeed: {
        if (!data.empty())
            return reply(sBadParams);
        if (!cardPresent)
            return reply(sNoCard);
        if (!cardWritable)
            return reply(sError);
        sleepMs(config_.speedDelayMs);
        Bytes r = reply(sOk);
        put32(r, config_.speedWriteMs);
        put32(r, config_.speedReadMs);
        return r;
    }
    default:
        // Unknown codes are answered too, so the sender gets an error rather than silence.
        return reply(sBadParams);
    }
}

} // namespace sdsim
