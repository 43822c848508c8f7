#pragma once
// A stand-in for the SD card module on a serial line. It answers the module's request
// frames (0x5A, code, 16-bit length, data) with reply frames (0xDA, status, payload) over
// a virtual card, and can be told to misbehave so the tester's handling of broken links can
// be exercised. Tests run it in-process; tools/sdsim/main.cpp runs it as a stand-alone demo
// module.
//
// The line is the platform's (SdSimulatorLine_posix.cpp, SdSimulatorLine_win.cpp): on Linux
// a pseudo-terminal of its own, on Windows one end of a null-modem pair of COM ports, the
// tester opening the other end. What the module answers is the same everywhere.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sdsim {

using Bytes = std::vector<uint8_t>;

// Command codes of the module.
enum Code : uint8_t {
    cGetProgVer = 0x01,
    cDiskFree = 0x02,
    cFormat = 0x03,
    cGetStatus = 0x04,
    cSetLedR = 0x05,
    cSetLedG = 0x06,
    cSpi = 0x07,
    cFileOpenRead = 0x10,
    cFileOpenWrite = 0x11,
    cFileOpenAppend = 0x12,
    cFileClose = 0x13,
    cFileWrite = 0x14,
    cFileRead = 0x16,
    cFileSize = 0x17,
    cEeGetSize = 0x30,
    cEeWrite = 0x31,
    cEeRead = 0x32,
    cTestSpeed = 0xFF,
};

// Status codes of a reply.
enum Status : uint8_t { sOk = 0, sBadParams = 1, sError = 2, sNoCard = 3, sFileNotOpen = 4 };

// How the next replies are spoiled. A fault stays in force until cleared, or for
// `count` replies when count > 0.
struct Fault {
    enum Kind {
        None,
        NoReply,     // the request is swallowed
        ErrorStatus, // a two-byte reply DA <status> instead of the real one
        Short,       // the last `bytes` bytes of the reply are left out
        Long,        // `bytes` extra bytes (0xEE) follow the reply
        Split,       // the reply is sent in two pieces, `delayMs` apart
        Slow,        // every byte is sent alone, `delayMs` apart
        Noise,       // `bytes` random bytes are sent before the reply
        Unplug,      // the device disappears instead of replying
    };
    Kind kind = None;
    int bytes = 1;
    int delayMs = 20;
    uint8_t status = sError;
    int count = 0;
};

// What a card looks like to the module.
enum class CardState { Absent = 0, Ready = 1, Unsupported = 2, ReadOnly = 3 };

struct ModuleConfig {
    uint8_t programId = 7;
    uint8_t programVersion = 3;
    // Date and time of the module's program: year - 2000, month, day, hour, minute, second.
    uint8_t stamp[6] = {24, 5, 17, 9, 41, 27};
    uint64_t cardCapacity = 1966080000ull; // bytes, at most 40 bits are reported
    CardState card = CardState::Ready;
    uint16_t eepromSize = 4096;
    uint32_t speedWriteMs = 10000; // reported by the speed test
    uint32_t speedReadMs = 4000;
    int formatDelayMs = 0;         // how long a format keeps the module busy
    int speedDelayMs = 0;          // how long the speed test keeps the module busy
};

class Simulator {
public:
    explicit Simulator(ModuleConfig config = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts answering. On Linux `port` stays empty: the module opens a new
    // pseudo-terminal. On Windows it names the COM port to answer on ("COM21"). False
    // (with error()) when the line could not be had.
    bool start(const std::string& port = {});
    void stop();
    bool running() const;

    // What the tester opens. On Linux a symbolic link of the module's own that leads to the
    // slave side of the pseudo-terminal while plugged in and to nothing while unplugged; it
    // keeps its name across plugs and is removed with the module. On Windows the port the
    // module answers on (the tester opens its partner).
    std::string devicePath() const;
    // The line itself: on Linux the pseudo-terminal's slave (/dev/pts/N, new at every plug,
    // empty while unplugged), as the tester's open descriptor shows it; on Windows as
    // devicePath().
    std::string linePath() const;
    std::string error() const;

    // Unplugging closes the line. On Linux the tester's reads and waits then report a lost
    // device and opening devicePath() finds no device; plugging back opens a fresh
    // pseudo-terminal, which devicePath() then leads to. On Windows the module merely goes
    // silent until plugged back on the same port.
    void unplug();
    bool plug();

    // A module that stops taking data: nothing is read from the line until resumed (the
    // line's buffers fill and the tester's writes stall).
    void pauseReading(bool paused);

    void setFault(const Fault& fault);
    void clearFault();

    // A test's own answer for some requests: when the responder gives bytes, they are
    // sent (faults still apply) instead of the module's answer.
    using Responder = std::function<std::optional<Bytes>(const Bytes& request)>;
    void setResponder(Responder responder);

    // Bytes sent unasked (noise on the line), at once.
    void inject(const Bytes& bytes);

    // Every request frame received so far, whole, in order.
    std::vector<Bytes> requests() const;
    void clearRequests();
    // The requests received so far, leaving the record empty.
    std::vector<Bytes> takeRequests();

    // The virtual module, for tests to prepare or inspect. Lock-free access is fine
    // while no request is in flight.
    ModuleConfig& config() { return config_; }
    std::map<std::string, Bytes>& files() { return files_; }
    Bytes& eeprom() { return eeprom_; }
    Bytes ledPattern(bool red) const;
    bool spiRunning() const;
    std::optional<std::string> openFile() const;

    // Answers one whole request frame as the module would, without faults. Public so
    // the module's behaviour can be tested without a line.
    Bytes answer(const Bytes& request);

private:
    // The platform's line (SdSimulatorLine_*.cpp). Its fields are guarded by mutex_.
    struct Line;
    static std::shared_ptr<Line> makeLine();
    void run();
    bool writeAll(const uint8_t* data, size_t size); // mutex_ held
    void wakeLine();                                  // mutex_ held: run() returns
    void closeLine();                                 // mutex_ held
    bool openLine(const std::string& port);           // mutex_ held; false with error_

    void handleInput(const uint8_t* data, size_t size);
    void sendReply(Bytes reply);
    uint64_t usedBytes() const;

    ModuleConfig config_;
    mutable std::mutex mutex_;
    mutable std::mutex stateMutex_; // the module's state, as answer() changes it
    std::shared_ptr<Line> line_;
    std::string port_; // what start() was given, for plug()
    std::thread thread_;
    bool stopping_ = false;
    bool readingPaused_ = false;
    static constexpr int kFrameGapMs = 100;
    std::chrono::steady_clock::time_point lastInput_{};
    std::string path_;
    std::string error_;

    Fault fault_;
    Responder responder_;
    Bytes pending_;
    std::vector<Bytes> requests_;

    std::map<std::string, Bytes> files_;
    std::string openName_;
    uint8_t openMode_ = 0;
    size_t readPos_ = 0;
    Bytes eeprom_;
    Bytes ledRed_, ledGreen_;
    bool spiRunning_ = false;
};

} // namespace sdsim
