#pragma once
// The request/reply link to the SD card module: one frame buffer shared by request
// and reply, one exchange at a time, every frame logged in hexadecimal.
//
// The main window owns one of these (through TModuleCommands) together with its port
// and log; tests drive it with a port and a log sink of their own.

#include <QObject>
#include <QPointer>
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

    // What the last exchange wrote (bytes), and whether it found the port closed.
    int LastSent() const { return FLastSent; }
    bool LastClosed() const { return FLastClosed; }
    // Milliseconds from the start of the last exchange's write to the end of its wait for the
    // reply (the lines logged and shown before the write not counted); 0 when nothing was sent.
    uint32_t LastRoundTripMs() const { return FLastRoundTripMs; }

    // Whether an exchange on a closed port shows the error box (it does by default). An
    // unattended run turns it off and reads LastClosed instead.
    void SetClosedPortBox(bool show) { FClosedPortBox = show; }

    // A widget (with its children) whose clicks and keys still reach it during an exchange:
    // a stop button that only raises a flag. nullptr: none.
    void SetInputPassage(QObject* widget) { FPassage = widget; }

    // Whether the port is open and, when it is not, why, in the words the window uses.
    static QString PortStateText(const TComPort& port);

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
    bool FClosedPortBox = true;
    bool FLastClosed = false;
    int FLastSent = 0;
    uint32_t FLastRoundTripMs = 0;
    QPointer<QObject> FPassage;
    uint32_t FLimitMs = kLimitMs;
    uint32_t FLongLimitMs = kLongLimitMs;
    QWidget* FOwner;
};
