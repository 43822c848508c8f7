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

class QEvent;
class QObject;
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

    // What one exchange came to.
    struct TOutcome {
        int Received = 0;         // bytes of the reply, in FBuf
        int Sent = 0;             // bytes written
        bool PortClosed = false;  // the port was closed: nothing was sent
        bool Refused = false;     // another exchange was under way: nothing was done
        // Milliseconds from the start of the write to the end of the wait for the reply (the
        // lines logged and shown before the write not counted); 0 when nothing was sent.
        uint32_t RoundTripMs = 0;
    };

    // Sends the first `countToSend` bytes of FBuf and receives the reply into FBuf. The whole
    // exchange, write included, ends within its time limit. While it waits, the window is
    // repainted and the port's events run; input reaches only the input passage (see there),
    // everything else the user does meanwhile is dropped. A call made meanwhile is refused at
    // once and leaves the exchange under way alone.
    TOutcome Transaction(int countToSend, int countExpected, bool longOperation);

    // Whether an exchange is under way (its wait serves the event loop, so code run from there
    // can ask).
    bool Busy() const { return FBusy; }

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

    // Whether an exchange on a closed port shows the error box (it does by default). An
    // unattended run turns it off and reads PortClosed instead.
    void SetClosedPortBox(bool show) { FClosedPortBox = show; }

    // What becomes of a piece of input (a click, a key, the wheel, ...) that comes during an
    // exchange, which serves the event loop while it waits. Held input is posted again once
    // the exchange has ended, in the order it came, for the next turn of the event loop: for
    // a choice that may open a dialog, whose event loop would keep the exchange past its time
    // limit.
    enum class TInput { Drop, Deliver, Hold };
    // Says it for the input's target and the input; the target is the window first, then the
    // widget the window passes the input on to. Empty (the default): all input is dropped.
    using InputPassage = std::function<TInput(QObject* target, const QEvent& input)>;
    void SetInputPassage(InputPassage passage) { FPassage = std::move(passage); }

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
    InputPassage FPassage;
    uint32_t FLimitMs = kLimitMs;
    uint32_t FLongLimitMs = kLongLimitMs;
    QWidget* FOwner;
};
