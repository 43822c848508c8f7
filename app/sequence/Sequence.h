#pragma once
// A test sequence: the module commands to run, one per line, with what their replies must
// show. The reader takes the whole text and either gives the whole program or refuses it
// with the first mistake (line, column, what is wrong); nothing of a refused text is run.
//
// The syntax is documented in the README ("Test sequences"); the commands, their arguments
// and their values are those of the commands' own description (CommandDefs).
//
// A long soak is mostly the same few lines again and again, so a step is small: its line
// and what it asks, and lines written alike share one TStepInfo.

#include "app/ModuleCommands.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <deque>

namespace sequence {

// The largest file the reader takes: 32 MiB. That is some three million ordinary steps,
// far beyond any hand-written sequence, while the window and each worker of sdt_sequence
// still hold a file that size in tens of megabytes.
inline constexpr qsizetype kMaxFileBytes = qsizetype(32) << 20;

enum class TOp { Eq, Ge, Le };

// A value a step expects. `Value` names what is compared: "status", "ms" or one of the
// decoded values of the command ("free", "data", ...).
struct TExpect {
    enum class TOperand { Number, Text, Status, AnyStatus, LabelData, LabelValue };
    QString Value;
    TOp Op = TOp::Eq;
    TOperand Kind = TOperand::Number;
    TValueDef::TKind ValueKind = TValueDef::TKind::Number; // of `Value`; status and ms are numbers
    double Number = 0;      // Number; Status: the status byte
    QByteArray Text;        // Text: in the module's code page
    QString Label;          // LabelData, LabelValue
    QString LabelValue;     // LabelValue: the value of the labelled step
    QString Source;         // as written ("free <= 10"), for messages
    int Column = 0;
};

// What a line asks.
struct TStepInfo {
    enum class TKind : uint8_t { Command, Repeat, Pause, WaitModule, OnLost };
    TKind Kind = TKind::Command;
    QString Text; // the line as written, without its comment; blanks outside texts made single

    // Command
    const TCommandDef* Command = nullptr;
    const TCommandChoice* Choice = nullptr; // FileOpen's mode, SPI's action
    QString TextArg;                        // file name, data, LED pattern
    QString Label;                          // "as NAME"
    QList<TExpect> Expects;

    // Pause, WaitModule, OnLost (wait): milliseconds; OnLost fail: -1
    int64_t Ms = 0;

    // Repeat: how many times, and where its body ends (the index in TProgram::Steps one past
    // its last step; the body starts right after the repeat).
    int Count = 0;
    uint32_t BodyEnd = 0;
};

// One line that is a step, in the order of the file.
struct TStep {
    int Line = 0;
    uint32_t Info = 0; // in TProgram::Infos
};

struct TProgram {
    QList<TStep> Steps;
    std::deque<TStepInfo> Infos; // lines written alike share one; grown without copying

    const TStepInfo& Info(const TStep& step) const { return Infos[step.Info]; }
};

struct TParseError {
    int Line = 0, Column = 0; // 0 when the mistake is the file as a whole (its size)
    QString What;
    QString Text() const; // "linia L, kolumna C: what"
};

// Reads a sequence from its UTF-8 bytes. False with `error` set when the text is refused.
bool Parse(const QByteArray& utf8, TProgram& program, TParseError& error);

// How many steps the sequence runs, repetitions counted out (what progress counts against);
// "on-lost" settings are no steps. Capped at kMaxStepCount, so a deep nest of repeats
// cannot overflow.
inline constexpr int64_t kMaxStepCount = int64_t(1) << 60;
int64_t StepCount(const TProgram& program);
// The count as progress shows it: the number, or "ponad 10^18" at the cap.
QString StepCountText(int64_t count);

// The named status values a sequence may expect, and their codes.
int StatusCode(const QString& name); // -1 for an unknown name
QString StatusName(int code);        // "OK", ..., or "0x1F"

// The README's table of the commands a sequence can use, made from their description.
QString CommandTable();

} // namespace sequence
