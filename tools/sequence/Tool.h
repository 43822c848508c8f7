#pragma once
// Pieces of the sequence program shared by the coordinating process and its workers.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class TComPort;

namespace tool {

// Line settings given on the command line; empty members keep the port's own.
struct TFraming {
    QStringList Args; // as given, handed on to the workers
    bool Reconnect = true;
};

// Applies the framing options to a port; false with `error` for a bad value.
bool ApplyFraming(const QStringList& args, TComPort& port, QString& error);
// A port as the settings keep it ("COM;5", "USB;<serial>;<description>") from any form a user
// sees or types: that, "COM5", "com5", "COM; 05" or a COM number. Empty on a bad text.
QString PortDataOf(const QString& text);
// What tells two ports of PortDataOf apart: the COM number, or the converter's serial number.
QString PortKeyOf(const QString& portData);

// One worker's outcome, as it reports it to the coordinator.
struct TLineOutcome {
    int Line = 0;
    QString Text;
    int Runs = 0, Failures = 0;
    uint32_t SlowestMs = 0;
    uint64_t TotalMs = 0;
    QString FirstFailure;
};

struct TModuleOutcome {
    QString Port;          // short name (COM42)
    QString PortData;
    bool Started = false;  // the port opened and the run began
    bool Ended = false;    // the worker reported its end
    QString StartError;    // why it did not start
    int Step = 0, Steps = 0, Failures = 0;
    bool Stopped = false;
    int SlowestStep = 0;
    uint32_t SlowestMs = 0;
    QString SlowestText;
    uint64_t ElapsedMs = 0;
    QString FirstFailure;
    QString Verdict;
    QList<TLineOutcome> Lines;
};

// Worker protocol: one record per line, fields separated by tabs, with \t, \n and \\ escaped.
QByteArray Record(const QStringList& fields);
QStringList Fields(const QByteArray& line);

// Runs one port. Its standard input brings the sequence as WorkerInput frames it, then stays
// open: a "stop" line from the coordinator, or the input's end (the coordinator is gone),
// ends the run after the exchange under way. Gives the exit status.
int RunWorker(const QStringList& args);
QByteArray WorkerInput(const QByteArray& sequence);
// The line the coordinator writes to a worker to end its run.
inline constexpr char kStopWord[] = "stop";

// Writes the JUnit report atomically; false with `error`.
bool WriteJUnit(const QString& path, const QList<TModuleOutcome>& modules, QString& error);
QString SummaryTable(const QList<TModuleOutcome>& modules);

// The run was asked to end: SIGINT, SIGTERM or SIGHUP, on Windows Ctrl+C, Ctrl+Break or the console
// closing; in a worker also its coordinator. The handlers only raise the flag, which the
// main thread polls.
void InstallStopSignals();
void AskStop();
bool StopAsked();

// Blocking read of standard input: the bytes read, 0 at its end, -1 on an error.
qint64 ReadStdin(char* into, qint64 size);
// A worker's records go out byte for byte (no line-end translation), whatever the system.
void UseBinaryStdout();
// What standard error is: a terminal at all, and one that takes the progress lines' cursor
// movements (not a dumb one).
struct TTerminal {
    bool IsTerminal = false;
    bool CanRedraw = false;
};
TTerminal StderrTerminal();
// The width of the terminal standard error is on, in characters; 0 when unknown.
int StderrColumns();

} // namespace tool
