#pragma once
// Runs a sequence on one port through the module commands, so a sequence sends exactly the
// frames the window's buttons send and its exchanges are logged the same way. Run() returns
// when the sequence has ended or a stop was asked for; a stop takes effect after the
// exchange under way. Between exchanges (and during pauses and waits) the port's
// GUI-thread calls and the application's events are served.

#include "Sequence.h"
#include "app/ModuleCommands.h"

#include <functional>

namespace sequence {

struct TStepReport {
    int64_t Number = 0;  // counts every step run, repetitions included, from 1
    int Line = 0;
    const TStepInfo* Step = nullptr;
    bool Passed = false;
    QString Reason;      // why it failed
    uint32_t Ms = 0;     // round trip (commands) or time taken (pauses, waits)
    TCommandResult Result;
};

// The line a failed step is told by, in the log, the reports and the summary:
// "krok N (linia L, TEXT): REASON".
QString FailureLine(int64_t number, int line, const QString& text, const QString& reason);
QString FailureLine(const TStepReport& report);

// What became of one line of the sequence, over all its repetitions.
// One of these stands for every line of a run, so its members are ordered to leave no gaps.
struct TLineReport {
    int Line = 0;
    uint32_t SlowestMs = 0;
    const TStepInfo* Step = nullptr;
    int64_t Runs = 0;
    int64_t Failures = 0;
    uint64_t TotalMs = 0;
    QString FirstFailure; // FailureLine of its first failed run
};

struct TRunReport {
    int64_t Steps = 0;
    int64_t Failures = 0;
    bool Stopped = false;
    int64_t FirstFailedStep = 0;
    QString FirstFailure;
    int64_t SlowestStep = 0;
    uint32_t SlowestMs = 0;
    QString SlowestText;
    uint64_t ElapsedMs = 0;
    QList<TLineReport> Lines; // in the order of the file, one per step line
    bool Passed() const { return Failures == 0 && !Stopped; }
    // The log's closing line.
    QString Verdict() const;
};

class TSequenceRunner {
public:
    // `program` and `commands` must outlive the runner.
    TSequenceRunner(const TProgram& program, TModuleCommands& commands);

    std::function<void(int64_t number, int line, const TStepInfo& step)> OnStepStart;
    std::function<void(const TStepReport& report)> OnStep;
    std::function<bool()> StopRequested;

    TRunReport Run();

private:
    // Runs the steps from `begin` to `end` (indexes in the program's steps).
    void RunRange(uint32_t begin, uint32_t end);
    void RunStep(uint32_t index);
    void RunCommand(const TStepInfo& step, TStepReport& report);
    QString Check(const TStepInfo& step, const TCommandResult& r) const;
    bool WaitForModule(int64_t ms);
    // Serves the port and the application for up to `ms`, or until `done` (when given) is
    // true or a stop is asked for. Gives the last value of `done`.
    bool Serve(int64_t ms, const std::function<bool()>& done);
    bool Stopping();
    void Record(const TStepReport& report, uint32_t index);

    const TProgram& FProgram;
    TModuleCommands& FCmd;
    TRunReport FReport;
    int64_t FOnLostMs = -1; // -1: later steps fail at once
    bool FStopSeen = false;
    QHash<QString, TCommandResult> FLabels;
    QList<int32_t> FLineIndex; // by step index: its line report, -1 for a repeat or an on-lost

};

} // namespace sequence
