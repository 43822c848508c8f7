#pragma once
// The request/reply link to the SD card module: one frame buffer shared by request
// and reply, one exchange at a time, every frame logged in hexadecimal.
//
// The main window owns one of these (through TModuleCommands) together with its port
// and log; tests drive it with a port and a log sink of their own.

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

class QWidget;
class TComPort;

class TModuleLink {
public:
    static constexpr int kBufSize = 10240;
    static constexpr uint32_t kLimitMs = 1000;
    static constexpr uint32_t kLongLimitMs = 120000;
    static constexpr int kMaxHexBytes = 100;

    using LogSink = std::function<void(const QString& line)>;

    // `port` must outlive the link. `owner` is the window error boxes belong to
    // (nullptr: the application's main window).
    TModuleLink(TComPort& port, LogSink log, QWidget* owner = nullptr);
    virtual ~TModuleLink() = default;

    // Sends the first `countToSend` bytes of FBuf, receives the reply into FBuf and
    // returns the number of bytes received. The whole exchange, write included, ends within
    // its time limit. While it waits, the window is repainted and the port's events run, but
    // clicks and keys are dropped; a call made meanwhile returns 0 at once.
    int Transaction(int countToSend, int countExpected, bool longOperation);

    // The first `count` bytes of FBuf (at most 100) as "0xNN" groups.
    QString BufToHex(int count) const;
    static QString StatusText(uint8_t code);
    void AddLog(const QString& line);

    // The two time limits of an exchange; tests shorten them to keep waits brief.
    void SetTimeLimits(uint32_t ordinaryMs, uint32_t longMs)
    {
        FLimitMs = ordinaryMs;
        FLongLimitMs = longMs;
    }

    uint8_t* Buf() { return FBuf.data(); }
    const uint8_t* Buf() const { return FBuf.data(); }
    TComPort& Port() { return cp; }

protected:
    std::array<uint8_t, kBufSize> FBuf{};
    TComPort& cp;

private:
    class TBusy;
    // Runs what is due on the GUI thread: the port's calls, painting.
    void ServeWindow();

    LogSink FLog;
    bool FBusy = false;
    uint32_t FLimitMs = kLimitMs;
    uint32_t FLongLimitMs = kLongLimitMs;
    QWidget* FOwner;
};
