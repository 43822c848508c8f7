#pragma once
// Pieces of the sequence program shared by the coordinating process and its workers.

#include "cli/ReportFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class TComPort;
namespace sequence {
struct TProgram;
}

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

// A report's path for one port of several: the port's name before the extension
// ("run.log" on COM5 -> "run.COM5.log"), the name as a file name may hold it.
QString PortFilePath(const QString& path, const QString& port);
// The report of one run of --each-plug: its number before the extension, six digits or more
// so that the files of a port sort in the order of their runs ("run.COM5.log", run 12 ->
// "run.COM5.000012.log").
QString NumberedPath(const QString& path, int64_t run);
// The number after that of every run whose file of `paths` (as NumberedPath names them) is
// there, so a restarted station goes on where its files end; 1 when there is none.
int64_t NextRunNumber(const QStringList& paths);

// The step lines of a sequence as the reports name them, in the order of the file (a
// repeated block's lines once each). Kept in one piece of text, since a long sequence has a
// million of them and the coordinator holds them for the whole run.
class TSequenceLines {
public:
    void Add(int line, const QString& text, bool testCase);
    qsizetype Size() const { return qsizetype(FLine.size()); }
    int Line(qsizetype i) const { return FLine[size_t(i)]; }
    QString Text(qsizetype i) const;
    QByteArrayView Utf8(qsizetype i) const; // valid while the lines are
    // A check that can fail; a pause is none.
    bool IsCase(qsizetype i) const { return FCase[size_t(i)] != 0; }
    qsizetype Cases() const { return FCases; }

private:
    QByteArray FTexts; // UTF-8, one after another
    std::vector<uint32_t> FEnd;
    std::vector<int> FLine;
    std::vector<uint8_t> FCase;
    qsizetype FCases = 0;
};

// What the reports tell of the run as a whole.
struct TRunInfo {
    QString SequenceFile;   // as given on the command line
    QString SequenceName;   // the file's name without its extension
    QString SequenceSha256; // of the file's bytes, hexadecimal
    QString RunId;          // the results store's id of the run; empty without a store
    QString Unit;           // the unit's name the user gave; may be empty
    QDateTime Start;
    uint64_t ElapsedMs = 0;
    int64_t Steps = 0;      // steps the sequence runs, repetitions counted out
    TSequenceLines Lines;
};

// Describes the sequence read from `bytes`; `program` is what the reader made of them.
TRunInfo DescribeSequence(const QString& file, const QByteArray& bytes, const sequence::TProgram& program);

// What a worker reported of one line, over all its repetitions.
struct TLineCounts {
    int64_t Runs = 0, Failures = 0;
    uint64_t TotalMs = 0;
};

// One worker's line counts, in the order of the file, packed: the coordinator holds them for
// every line of every port until the report is written, and most are small numbers.
class TLineCountsList {
public:
    // Lines come in the order of the file; one that is not set has no counts.
    void Append(qsizetype index, const TLineCounts& counts);
    bool Empty() const { return FLast < 0; }

    // Reads the counts back, for lines asked in the order of the file.
    class TReader {
    public:
        explicit TReader(const TLineCountsList& list)
            : FList(list)
        {
        }
        TLineCounts At(qsizetype index);

    private:
        bool Next();
        const TLineCountsList& FList;
        qsizetype FAt = 0;      // bytes read
        qsizetype FIndex = -1;  // the line of FCounts
        TLineCounts FCounts;
    };

private:
    QByteArray FBytes;
    qsizetype FLast = -1;
};
struct TLineFailure {
    QString Text; // the first failure: "krok N (linia L, ...): reason"
    QString Type; // status, value, time or lost-module
};

struct TModuleOutcome {
    QString Port;          // short name, unique among the run's ports (COM42, USB-FT12AB)
    QString RunId;         // the results store's id of this port's run; empty without a store
    QString PortData;
    int64_t Run = 0;       // the run's number under --each-plug, else 0
    bool Started = false;  // the port opened and the run began
    bool Ended = false;    // the worker reported its end
    QString StartError;    // why it did not start
    int64_t Step = 0, Steps = 0, Failures = 0;
    bool Stopped = false;
    bool Unplugged = false; // the module went away during the run (--each-plug), which ended it
    bool LogSaved = true;
    int64_t SlowestStep = 0;
    uint32_t SlowestMs = 0;
    QString SlowestText;
    uint64_t ElapsedMs = 0;
    QString FirstFailure;
    QString Verdict;
    // The module's identity from the first GetProgVer of the run; empty without one.
    QString ProgramId, Version, Stamp;
    // Per line of TRunInfo::Lines once the worker reported them (after its run), else empty.
    TLineCountsList Lines;
    QHash<qsizetype, TLineFailure> LineFailures; // by line index, failed lines only
};

// Takes one record of a worker into its outcome; `lines` is how many step lines the
// sequence has (records for others are dropped).
void TakeRecord(TModuleOutcome& outcome, const QStringList& fields, qsizetype lines);

// One run of --each-plug as its outcome tells it: passed only when it ended by itself with
// every step passed.
bool RunPassed(const TModuleOutcome& m);
// The line a finished run of --each-plug prints: when, the port and run, the verdict, the
// module's identity and the first failure; `steps` is how many the sequence has.
QString RunLine(const TModuleOutcome& m, int64_t steps, const QDateTime& at);

// What --each-plug counts of one port, for the table at its end.
struct TPortRuns {
    QString Port;
    int64_t Runs = 0, Passed = 0, Failed = 0;
    QString Note; // why the port's watch ended early, if it did
};
QString RunsTable(const QList<TPortRuns>& ports);

// A name for every port of a run, by port data: "COM5", a converter by its serial number
// ("USB-FT12AB"). Unique among them, also as a part of a file name on a system that ignores
// case, since each port's log file carries it.
QStringList PortNames(const QStringList& portData);

// Where a report goes: written whole over a regular file, directly into a pipe or a device.
using TReportFile = cli::TReportFile;

// Worker protocol: one record per line, fields separated by tabs, with \t, \n and \\ escaped.
// The first field names the record:
//   W plugged state          --each-plug: waiting for a module to be plugged in (plugged 0) or
//                            taken out after its run (1); state is the port's, in words
//   O [run]                  the port is open, the run begins (its number under --each-plug)
//   X reason                 the run could not start
//   I program_id version stamp   the module's identity (the run's first GetProgVer)
//   P number failed          a step ended (failed 0 or 1)
//   R index runs failures total_ms type first_failure   one step line, after the run
//   E steps failures stopped slowest_step slowest_ms slowest_text elapsed_ms first_failure verdict
//     unplugged log_saved
QByteArray Record(const QStringList& fields);
QStringList Fields(const QByteArray& line);

// Runs one port. Its standard input brings the sequence, framed as its length on a line
// (WorkerInputHead) and then its bytes, and then stays open: a "stop" line from the
// coordinator, or the input's end (the coordinator is gone), ends the run after the exchange
// under way. A worker whose coordinator is gone still writes its log. Gives the exit status.
// With --each-plug it runs the sequence each time the port opens, until asked to stop: the
// first stop lets the run under way finish, a second one (or the input's end) ends it after
// its exchange under way.
int RunWorker(const QStringList& args);
QByteArray WorkerInputHead(const QByteArray& sequence);
// The line the coordinator writes to a worker to end its run.
inline constexpr char kStopWord[] = "stop";

// Writes the JUnit report, whole or not at all (see TReportFile); false with `error`.
bool WriteJUnit(const QString& path, const TRunInfo& run, const QList<TModuleOutcome>& modules, QString& error,
                TReportFile::TMode mode = TReportFile::TMode::Replace);
QString SummaryTable(const QList<TModuleOutcome>& modules);
// Writes the HTML report of the runs `modules` recorded (by their run ids), read back from the
// store at `storeUrl`, whole or not at all (see TReportFile); false with `error` in Polish, also
// when a run is not in the store.
bool WriteHtmlReport(const QString& path, const QString& storeUrl, const QList<TModuleOutcome>& modules, QString& error);

// The run was asked to end: SIGINT, SIGTERM or SIGHUP, on Windows Ctrl+C, Ctrl+Break or the console
// closing; in a worker also its coordinator. The handlers only count the requests, which the
// main thread polls. Under --each-plug the first lets the runs under way finish and the
// second ends them too.
void InstallStopSignals();
void AskStop();
// How many times a stop was asked for: in a worker, by its signals or by its coordinator,
// whichever asked more (one Ctrl+C reaches both a worker and its coordinator, which passes it
// on: that is one request, not two).
int StopsAsked();
inline bool StopAsked() { return StopsAsked() > 0; }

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
