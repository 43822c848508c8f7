#pragma once
// The module's commands: each builds its request in the frame buffer, runs one
// exchange and gives back what it sent, received and decoded. The log lines are rendered
// from that result (HeadLines before the exchange, OutcomeLines after it), so a caller that
// reads the result and the log see the same thing.

#include "ModuleLink.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QStringList>
#include <QVariant>

// One decoded value of a reply, by name ("free", "card", "data", ...).
struct TCommandValue {
    QString Name;
    QVariant Value;
};

// What one command did.
struct TCommandResult {
    TCommandResult() = default;
    explicit TCommandResult(QString command, QList<QPair<QString, QString>> arguments = {})
        : Command(std::move(command))
        , Arguments(std::move(arguments))
    {
    }

    QString Command;                            // as in the log: "GetStatus", "SetLed_R", ...
    QList<QPair<QString, QString>> Arguments;   // as on the command line: ("plik", "test.txt")
    QStringList Notes;                          // lines logged after the command line, before the exchange
    QString Refused;                            // why nothing was sent (text too long), else empty
    bool PortClosed = false;                    // the port was closed when the exchange began
    QByteArray Sent;                            // the request frame as written
    QByteArray Received;                        // every byte that arrived
    uint32_t RoundTripMs = 0;                   // from the write to the end of the wait for the reply
    int ReplyLength = 0;                        // the length of a full reply
    bool Complete = false;                      // the reply was decoded as a success
    int Status = -1;                            // the status byte, -1 when fewer than 2 bytes came
    QList<TCommandValue> Values;

    bool Has(const QString& name) const;
    QVariant Value(const QString& name) const;
    void Set(const QString& name, const QVariant& value);
};

// The module's commands, described once: what the window's buttons, the sequence reader and
// runner, the results store and the README's table know of them comes from here.
enum class TCommand {
    GetProgVer, DiskFree, Format, GetStatus, SetLed_R, SetLed_G, SPI, FileOpen, FileClose, FileWrite, FileRead,
    FileSize, EE_GetSize, EE_Read, EE_Write, TestSpeed
};

// A decoded value of a reply. Bytes are compared as texts are, byte for byte.
struct TValueDef {
    enum class TKind { Number, Text, Bytes };
    const char* Name;
    TKind Kind;
};

// One word a command takes: a mode of FileOpen, an action of SPI.
struct TCommandChoice {
    const char* Word;    // as a sequence writes it: "read", "start"
    uint8_t Code;        // FileOpen: the request code of the mode; SPI: the action byte
    const char* LogName; // as the log names it: "read", "uruchom"
};

struct TCommandDef {
    // What a caller gives besides the name: nothing, a text, a text and a choice, a choice.
    enum class TArgs { None, Text, TextAndChoice, Choice };
    TCommand Id;
    const char* Name;        // as in the log and in sequences
    uint8_t Code;            // the request code (FileOpen: see its choices)
    TArgs Args;
    const char* ArgName;     // what the text is ("file name", "data", "LED pattern"), for the README
    int ReplyLength;         // a full reply, start and status bytes included
    bool LongLimit;          // the exchange has the long time limit
    QList<TValueDef> Values;
    QList<TCommandChoice> Choices;

    const TCommandChoice* Choice(const QString& word) const;
    const TValueDef* Value(const QString& name) const;
    uint32_t LimitMs() const;
};

// Every command, in the order of the README's table.
const QList<TCommandDef>& CommandDefs();
const TCommandDef& CommandDef(TCommand id);
const TCommandDef* FindCommandDef(const QString& name); // nullptr for an unknown name

class TModuleCommands : public TModuleLink {
public:
    // Where the request texts come from (the window's edit boxes). Unset sources give
    // the window's initial texts.
    struct Inputs {
        std::function<QString()> NazwaPliku; // file name
        std::function<QString()> Dane;       // data for the file
        std::function<QString()> EE_Dane;    // data for the EEPROM
        std::function<QString()> LedyBuf;    // LED pattern
    };

    static const QString kDefaultNazwaPliku;
    static const QString kDefaultDane;
    static const QString kDefaultEE_Dane;
    static const QString kDefaultLedyBuf;
    static constexpr int kReadCount = 100;
    static constexpr int kEeReadCount = 20;
    static constexpr int kSpeedTestMB = 50;

    TModuleCommands(TComPort& port, LogSink log, QWidget* owner = nullptr, Inputs inputs = {});

    // Without a text argument a command takes its text from Inputs, as the buttons do.
    TCommandResult GetProgVer();
    TCommandResult DiskFree();
    TCommandResult Format();
    TCommandResult GetStatus();
    TCommandResult SetLed(bool red);
    TCommandResult SetLed(bool red, const QString& pattern);
    TCommandResult SPI(uint8_t action, const QString& actionName);
    TCommandResult FileOpen(uint8_t modeCode, const QString& modeName);
    TCommandResult FileOpen(uint8_t modeCode, const QString& modeName, const QString& fileName);
    TCommandResult FileClose();
    TCommandResult FileWrite();
    TCommandResult FileWrite(const QString& data);
    TCommandResult FileRead();
    TCommandResult FileSize();
    TCommandResult EE_GetSize();
    TCommandResult EE_Read();
    TCommandResult EE_Write();
    TCommandResult EE_Write(const QString& data);
    TCommandResult TestSpeed();

    // Runs a command by its description. `choice` names one of its choices (nullptr for a
    // command without them); `text` is its text (nullptr: from Inputs, as the buttons do).
    TCommandResult Run(TCommand id, const TCommandChoice* choice = nullptr, const QString* text = nullptr);
    // The same with the choice by its word ("read", "start"), as the buttons call it.
    TCommandResult Run(TCommand id, const char* choiceWord);

    // The log lines of a result: those logged before the exchange (the command line and its
    // notes) and those after it (the outcome in words). The exchange's own lines (Tx, Rx) come
    // from the link between the two.
    static QStringList HeadLines(const TCommandResult& result);
    static QStringList OutcomeLines(const TCommandResult& result);

    // Helpers; the locale is the user's unless one is given.
    static QString FormatByteSize(int64_t bytes, const QLocale& locale = QLocale());
    static QString PadText(const QString& text, QChar padChar, int minLength, bool atStart);
    // "yyyy.mm.dd hh:nn:ss" with the locale's time separator, or the invalid-date text.
    static QString FormatStamp(int year, int month, int day, int hour, int minute, int second,
                               const QLocale& locale = QLocale());
    static QString LocaleTimeSeparator(const QLocale& locale);
    // Bytes shown as text: each byte is the character of the same code; control
    // characters appear as \xNN and a backslash as \\ so the line stays one readable line.
    static QString BytesAsText(const uint8_t* data, int count);
    // A text with its control characters (C0, DEL, C1) as \xNN, so it stays one line.
    static QString Printable(const QString& text);
    // The LED pattern as sent: 10 bytes, or 1 for a two-character text. `badAt` gets the
    // index of the first character that is no hexadecimal digit, or -1.
    static QByteArray LedPattern(const QString& text, int* badAt = nullptr);
    // The card state texts of GetStatus, by the low four bits of the status byte.
    static QString CardStateText(int state);
    static QString FileStateText(uint8_t statusByte);
    static QString SpiStateText(int state);

private:
    void PutHeader(uint8_t code, int dataLength);
    // Logs the head lines of `r`.
    void Begin(const TCommandResult& r);
    // Runs the exchange for the frame in FBuf and records it in `r`.
    void Exchange(TCommandResult& r, int countToSend, const TCommandDef& def);
    // Logs the outcome lines of `r` and hands it back.
    TCommandResult Finish(TCommandResult& r);
    // Checks the text fits the frame (else records the refusal), then sends it after `prefix`.
    bool SendText(TCommandResult& r, uint8_t code, const QByteArray& prefix, const QByteArray& text,
                  const TCommandDef& def);
    QString Input(const std::function<QString()>& source, const QString& fallback) const;

    Inputs FInputs;
};
