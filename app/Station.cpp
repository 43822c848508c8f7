#include "Station.h"

#include "MainForm.h"
#include "StationPanel.h"

#include "comm/TComPort.h"
#include "controls/CategoryPanel.h"
#include "platform/MessageBox.h"

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

const QString TStation::kUnplugged = QStringLiteral("moduł odłączony");

namespace {

const QString kEnter = QStringLiteral("Tryb stanowiska\u2026");
const QString kLeave = QStringLiteral("Zakończ tryb stanowiska");

} // namespace

TStation::TStation(TMainForm& form)
    : QObject(nullptr)
    , FForm(form)
{
}

TStation::~TStation() = default;

bool TStation::Start(const QString& path)
{
    if (FActive || FForm.SequenceRunning())
        return false;
    QByteArray text;
    sequence::TProgram program;
    QString reason;
    if (!TMainForm::LoadSequence(path, text, program, reason)) {
        const QString line = QStringLiteral("Tryb stanowiska nie włączony. ") + reason;
        FForm.AddLog(line, TLogKind::Failed);
        platform::ShowMessageBox({&FForm, line, QStringLiteral("Tryb stanowiska"), platform::MsgIcon::Warning});
        return false;
    }
    FPath = path;
    FText = std::move(text);
    FProgram = std::move(program);
    FRuns = FPassed = FFailed = 0;
    FActive = true;
    FLeaveAfterRun = false;
    ShowPanel(true);
    FForm.AddLog(QStringLiteral("Tryb stanowiska: %1").arg(path));
    // A module already in place is taken as just plugged in: the operator chose the mode with it there.
    FServed = FPlugs;
    if (FForm.cp->Connected()) {
        ++FPlugs;
        Schedule();
    }
    return true;
}

void TStation::Leave()
{
    if (!FActive)
        return;
    if (FRunning) {
        // The run notices between exchanges; the mode ends when it has.
        FLeaveAfterRun = true;
        FForm.miStanowisko->setEnabled(false);
        return;
    }
    FActive = false;
    FLeaveAfterRun = false;
    ShowPanel(false);
    FForm.AddLog(QStringLiteral("Tryb stanowiska zakończony."));
}

void TStation::ShowPanel(bool on)
{
    if (on) {
        FPanel = new TStationPanel(FForm.Panel2);
        static_cast<QVBoxLayout*>(FForm.Panel2->layout())->insertWidget(0, FPanel);
        FPanel->show();
        FPanel->ShowWaiting(QFileInfo(FPath).fileName());
        FPanel->SetCounters(0, 0, 0);
        FPanel->SetIdentity({}, {}, {}, {});
        FPanel->OnUnitEntered = [this] { FPanel->UnitField()->selectAll(); };
        // The buttons are no use while the station owns the port; the panel takes their room.
        FColumnWasVisible = FForm.CategoryPanelGroup1->isVisibleTo(&FForm);
        FForm.CategoryPanelGroup1->setVisible(false);
        FForm.miSekwencja->setEnabled(false);
        FForm.miStanowisko->setText(kLeave);
        FForm.miStanowisko->setChecked(true);
        FPanel->UnitField()->setFocus();
    } else {
        delete FPanel;
        FPanel = nullptr;
        FForm.CategoryPanelGroup1->setVisible(FColumnWasVisible);
        FForm.miSekwencja->setEnabled(true);
        FForm.miStanowisko->setText(kEnter);
        FForm.miStanowisko->setChecked(false);
        FForm.miStanowisko->setEnabled(true);
    }
}

void TStation::PortOpened()
{
    if (!FActive)
        return;
    ++FPlugs;
    Schedule();
}

void TStation::PortClosed()
{
    if (!FActive)
        return;
    // A run the unplug ends keeps its verdict (the unplug came during it, not after it).
    if (FRunning) {
        FUnplugged = true;
    } else {
        FPanel->ShowWaiting(QFileInfo(FPath).fileName());
        FPanel->SetIdentity({}, {}, {}, {}); // that module has gone
    }
}

void TStation::Schedule()
{
    if (FScheduled || FRunning)
        return;
    FScheduled = true;
    // Never from inside the port's notice: the run serves the event loop itself.
    QTimer::singleShot(0, this, [this] { RunOnce(); });
}

void TStation::Note(const std::optional<QString>& problem)
{
    if (problem && FPanel)
        FPanel->SetStoreNote(*problem);
}

void TStation::RunOnce()
{
    FScheduled = false;
    if (!FActive || FRunning || FLeaveAfterRun || FPlugs == FServed)
        return;
    FServed = FPlugs;
    if (!FForm.cp->Connected())
        return; // gone again before its run could start
    FRunning = true;
    FUnplugged = false;

    const QString unit = FPanel->Unit();
    const TComPort::TPortDataParts port = TComPort::ParsePortData(FForm.cp->PortData());
    const QString serial = port.Typ == TComPort::tpUSB ? port.Main : QString();
    FPanel->SetIdentity({}, {}, {}, serial);
    FPanel->SetStoreNote({});
    const int64_t total = sequence::StepCount(FProgram);
    FPanel->ShowRunning(0, total);
    if (OnRunStarted)
        Note(OnRunStarted(FPath, FText, unit));

    bool identified = false;
    TMainForm::TRunHooks hooks;
    hooks.ShowProgress = false;
    hooks.Passage = {FPanel};
    hooks.StopRequested = [this] { return FUnplugged || FLeaveAfterRun; };
    hooks.OnStepStart = [this](int64_t number, int64_t steps) { FPanel->ShowRunning(number, steps); };
    hooks.OnStep = [&](const sequence::TStepReport& r) {
        // The identity the run's first GetProgVer read; no frame of its own.
        if (!identified && r.Result.Command == QLatin1String("GetProgVer") && r.Result.Complete) {
            identified = true;
            FPanel->SetIdentity(r.Result.Value(QStringLiteral("program_id")).toString(),
                                r.Result.Value(QStringLiteral("version")).toString(),
                                r.Result.Value(QStringLiteral("stamp")).toString(), serial);
        }
        if (OnStep)
            Note(OnStep(r));
    };
    const sequence::TRunReport report = FForm.RunProgram(FProgram, FPath, hooks);

    const bool passed = report.Passed() && !FUnplugged;
    QString reason;
    if (FUnplugged)
        reason = kUnplugged;
    else if (report.Failures)
        reason = report.FirstFailure;
    else if (report.Stopped)
        reason = QStringLiteral("przebieg przerwany");
    ++FRuns;
    ++(passed ? FPassed : FFailed);
    FPanel->ShowVerdict(passed, reason);
    FPanel->SetCounters(FRuns, FPassed, FFailed);
    FForm.AddLog(passed ? QStringLiteral("Stanowisko: ZALICZONY")
                        : QStringLiteral("Stanowisko: NIEZALICZONY (%1)").arg(reason),
                 passed ? TLogKind::Passed : TLogKind::Failed);
    if (OnRunEnded)
        Note(OnRunEnded(report, passed, reason));
    // A name typed during the run is the next module's: only the one this run took is cleared.
    if (FPanel->Unit() == unit)
        FPanel->UnitField()->clear();
    FRunning = false;
    FUnplugged = false;
    FForm.miSekwencja->setEnabled(false);

    if (FLeaveAfterRun) {
        Leave();
        return;
    }
    // A plug that came while the run was ending.
    if (FPlugs != FServed)
        Schedule();
}
