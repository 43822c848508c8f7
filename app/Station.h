#pragma once
// The station mode of the window: one sequence, run each time a module is plugged in (the
// window's port going from closed to open), with the verdict panel over the log.
//
// Runs are started from the event loop, never from inside the port's notice, and only one is
// under way at a time. An unplug during a run asks the runner to stop, so the run ends after
// the exchange under way as failed ("moduł odłączony"). A plug that comes while a run is
// ending is remembered: once the run has ended, exactly one new run starts if the module is
// then there. Each plug starts at most one run.

#include "app/sequence/SequenceRunner.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class TMainForm;
class TStationPanel;

class TStation : public QObject {
    Q_OBJECT
public:
    explicit TStation(TMainForm& form);
    ~TStation() override;

    // Turns the mode on with the sequence in `path`. A file that cannot be read or is refused
    // leaves the mode off, the reason shown in a box and a log line; false then.
    bool Start(const QString& path);
    // Leaves the mode: the panel goes and the window is as it was. A run under way is asked to
    // stop and the mode ends once it has.
    void Leave();

    bool Active() const { return FActive; }
    bool Running() const { return FRunning; }
    QString SequencePath() const { return FPath; }
    TStationPanel* Panel() const { return FPanel; }

    int64_t Runs() const { return FRuns; }
    int64_t Passed() const { return FPassed; }
    int64_t Failed() const { return FFailed; }

    // The window's port notices.
    void PortOpened();
    void PortClosed();

    // Where the results store listens. Each may give a problem text, which the panel shows
    // under the verdict; the run goes on whatever they say.
    std::function<std::optional<QString>(const QString& sequencePath, const QByteArray& text, const QString& unit)>
        OnRunStarted;
    std::function<std::optional<QString>(const sequence::TStepReport& report)> OnStep;
    // `reason`: why the run failed in words ("moduł odłączony", or the first failed step's
    // line); empty for a passed run.
    std::function<std::optional<QString>(const sequence::TRunReport& report, bool passed, const QString& reason)>
        OnRunEnded;

    // The text of the reason an unplugged run ends with.
    static const QString kUnplugged;

private:
    void Schedule();
    void RunOnce();
    void Note(const std::optional<QString>& problem);
    void ShowPanel(bool on);

    TMainForm& FForm;
    TStationPanel* FPanel = nullptr;
    bool FActive = false;
    bool FLeaveAfterRun = false;
    bool FRunning = false;
    bool FScheduled = false;
    bool FUnplugged = false;  // during the run under way
    // Plugs seen, and the plug the last run served: a run starts only for a plug not yet served.
    uint64_t FPlugs = 0;
    uint64_t FServed = 0;
    QString FPath;
    QByteArray FText;
    sequence::TProgram FProgram;
    int64_t FRuns = 0, FPassed = 0, FFailed = 0;
    bool FColumnWasVisible = true;
};
