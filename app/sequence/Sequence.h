#pragma once
// A test sequence: the module commands to run, one per line, with what their replies must
// show. The reader takes the whole text and either gives the whole program or refuses it
// with the first mistake (line, column, what is wrong); nothing of a refused text is run.
//
// The syntax is documented in the README ("Test sequences").

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace sequence {

enum class TOp { Eq, Ge, Le };

// A value a step expects. `Value` names what is compared: "status", "ms" or one of the
// decoded values of the command ("free", "data", ...).
struct TExpect {
    enum class TOperand { Number, Text, Status, AnyStatus, LabelData, LabelValue };
    QString Value;
    TOp Op = TOp::Eq;
    TOperand Kind = TOperand::Number;
    double Number = 0;      // Number; Status: the status byte
    QByteArray Text;        // Text: in the module's code page
    QString Label;          // LabelData, LabelValue
    QString LabelValue;     // LabelValue: the value of the labelled step
    QString Source;         // as written, for messages
    int Line = 0, Column = 0;
};

struct TStep {
    enum class TKind { Command, Repeat, Pause, WaitModule, OnLost };
    TKind Kind = TKind::Command;
    int Line = 0;
    QString Text; // the line as written, without its comment

    // Command
    QString Command;     // as in the log: "FileOpen", "SetLed_R", ...
    QString TextArg;     // file name, data, LED pattern
    uint8_t Code = 0;    // FileOpen mode code, SPI action
    QString ModeName;    // FileOpen mode name, SPI action name as the window logs them
    QString Label;       // "as NAME"
    QList<TExpect> Expects;

    // Repeat
    int Count = 0;
    QList<TStep> Body;

    // Pause, WaitModule, OnLost (wait): milliseconds; OnLost fail: -1
    int64_t Ms = 0;
};

struct TProgram {
    QList<TStep> Steps;
};

struct TParseError {
    int Line = 0, Column = 0;
    QString What;
    QString Text() const; // "linia L, kolumna C: what"
};

// Reads a sequence from its UTF-8 bytes. False with `error` set when the text is refused.
bool Parse(const QByteArray& utf8, TProgram& program, TParseError& error);

// How many steps the sequence runs, repetitions counted out (what progress counts against);
// "on-lost" settings are no steps. Capped at 2^60, so a deep nest of repeats cannot overflow.
int64_t StepCount(const QList<TStep>& steps);

// The named status values a sequence may expect, and their codes.
int StatusCode(const QString& name); // -1 for an unknown name
QString StatusName(int code);        // "OK", ..., or "0x1F"

// The decoded values a command gives; empty for an unknown command.
QList<QString> ValueNames(const QString& command);
bool IsTextValue(const QString& value); // compared as text, not as a number

} // namespace sequence
