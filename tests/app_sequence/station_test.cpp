// The station mode in the window with its shipped settings, against the simulated module
// plugged in and pulled out. A run is started from the event loop and serves it while it goes,
// so a test acts during a run from the station's own step notices, and waits for the station's
// counters, never for time.

#include "QtPrint.h"
#include "ShippedWindow.h"
#include "app/Station.h"
#include "app/results/ResultStore.h"
#include "app/StationPanel.h"
#include "controls/CategoryPanel.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int kWaitMs = 20000;

struct StationWindow : ShippedWindow {
    void SetUp() override
    {
        ShippedWindow::SetUp();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); }, kWaitMs));
        form->Commands().SetTimeLimits(300, 3000);
        if (StandsInForTheStore())
            listen();
    }
    // The test's stand-in takes the station's records, or the window's own recording does.
    virtual bool StandsInForTheStore() const { return true; }
    QString write(const QByteArray& text, const QString& name = QStringLiteral("s.seq"))
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }
    TStation& station() { return form->Station(); }
    TStationPanel* panel() { return station().Panel(); }
    QString identity() { return panel()->findChild<QLabel*>("StationIdentity")->text(); }

    // What the results store would see.
    void listen()
    {
        station().OnRunStarted = [this](const QString& path, const QByteArray& text, const QString& unit) {
            started << unit;
            EXPECT_EQ(path, expectedPath);
            EXPECT_FALSE(text.isEmpty());
            return std::optional<QString>();
        };
        station().OnStep = [this](const sequence::TStepReport& r) {
            ++steps;
            if (onStep)
                onStep(r);
            return std::optional<QString>();
        };
        station().OnRunEnded = [this](const sequence::TRunReport& r, bool passed, const QString& reason) {
            ended.append({passed, reason});

            reports.append(r);
            return storeProblem;
        };
    }
    bool waitRuns(int64_t n)
    {
        return QTest::qWaitFor([&] { return station().Runs() >= n && !station().Running(); }, kWaitMs);
    }
    void unplug()
    {
        sp.sim.unplug();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->cp->Connected(); }, kWaitMs));
    }

    QTemporaryDir dir;
    QString expectedPath;
    QStringList started;
    QList<std::pair<bool, QString>> ended;
    QList<sequence::TRunReport> reports;
    int steps = 0;
    std::function<void(const sequence::TStepReport&)> onStep;
    std::optional<QString> storeProblem;
};

const QByteArray kCheck = "GetProgVer expect program_id >= 1\nGetStatus expect card == 1\nDiskFree\n";

// The module in place when the mode starts is run at once; its identity comes from the run's
// own GetProgVer; the unplug shows the prompt again and the next plug is a new run. Leaving
// gives the window back as it was.
TEST_F(StationWindow, Station_PlugRunVerdictUnplug)
{
    const QList<QAction*> actions = form->pmOkno->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[2], form->miStanowisko);
    EXPECT_EQ(form->miStanowisko->text(), QString::fromUtf8("Tryb stanowiska…"));
    ASSERT_TRUE(form->CategoryPanelGroup1->isVisible());

    expectedPath = write(kCheck);
    sp.sim.clearRequests();
    ASSERT_TRUE(station().Start(expectedPath));
    EXPECT_FALSE(form->CategoryPanelGroup1->isVisible());
    EXPECT_TRUE(form->miStanowisko->isChecked());
    EXPECT_EQ(form->miStanowisko->text(), QString::fromUtf8("Zakończ tryb stanowiska"));
    EXPECT_FALSE(form->miSekwencja->isEnabled());
    ASSERT_TRUE(panel());
    EXPECT_TRUE(panel()->isVisible());

    ASSERT_TRUE(waitRuns(1));
    EXPECT_LT(panel()->geometry().bottom(), form->mLog->geometry().top());
    EXPECT_EQ(panel()->State(), TStationPanel::TState::Passed);
    EXPECT_EQ(panel()->VerdictText(), "ZALICZONY");
    EXPECT_EQ(sp.sim.requests().size(), 3u); // no frame of the station's own
    const QStringList log = logLines();
    const QString stampLine = *std::find_if(log.begin(), log.end(), [](const QString& l) { return l.startsWith("Data asm:"); });
    const QString stamp = stampLine.mid(QStringLiteral("Data asm:").size()).trimmed();
    EXPECT_EQ(identity(), QStringLiteral("program: 7   wersja: 3   znacznik: ") + stamp);
    EXPECT_EQ(panel()->CountersText(), "Przebiegi: 1   zaliczone: 1   niezaliczone: 0");
    EXPECT_EQ(log.last(), "Stanowisko: ZALICZONY");

    unplug();
    EXPECT_EQ(panel()->VerdictText(), QString::fromUtf8("PODŁĄCZ MODUŁ"));
    EXPECT_EQ(identity(), "");
    EXPECT_EQ(station().Runs(), 1);
    ASSERT_TRUE(sp.replug());
    ASSERT_TRUE(waitRuns(2));
    EXPECT_EQ(sp.sim.requests().size(), 6u);
    EXPECT_EQ(panel()->CountersText(), "Przebiegi: 2   zaliczone: 2   niezaliczone: 0");

    form->miStanowisko->trigger();
    EXPECT_FALSE(station().Active());
    EXPECT_EQ(panel(), nullptr);
    EXPECT_EQ(form->findChild<TStationPanel*>(), nullptr);
    EXPECT_TRUE(form->CategoryPanelGroup1->isVisible());
    EXPECT_TRUE(form->miSekwencja->isEnabled());
    EXPECT_FALSE(form->miStanowisko->isChecked());
    EXPECT_EQ(form->miStanowisko->text(), QString::fromUtf8("Tryb stanowiska…"));
    // Out of the mode, a plug runs nothing.
    unplug();
    ASSERT_TRUE(sp.replug());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(sp.sim.requests().size(), 6u);
    EXPECT_EQ(started.size(), 2);
    EXPECT_TRUE(sp.boxes.isEmpty());
}

// Ten modules one after another, each with its name typed as a scanner does (text and Enter),
// the seventh answering every request with an error status.
TEST_F(StationWindow, Station_TenModulesInARowOneFailing)
{
    expectedPath = write(kCheck);
    unplug();
    ASSERT_TRUE(station().Start(expectedPath));
    EXPECT_EQ(panel()->VerdictText(), QString::fromUtf8("PODŁĄCZ MODUŁ"));
    QStringList units;
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE(i);
        const QString unit = QStringLiteral("SN-%1").arg(i, 3, 10, QLatin1Char('0'));
        units << unit;
        QTest::keyClicks(panel()->UnitField(), unit);
        QTest::keyClick(panel()->UnitField(), Qt::Key_Return);
        if (i == 7)
            sp.sim.setFault({sdsim::Fault::ErrorStatus});
        ASSERT_TRUE(sp.replug());
        ASSERT_TRUE(waitRuns(i));
        EXPECT_EQ(panel()->VerdictText(), i == 7 ? "NIEZALICZONY" : "ZALICZONY");
        EXPECT_TRUE(panel()->UnitField()->text().isEmpty());
        sp.sim.clearFault();
        unplug();
    }
    EXPECT_EQ(started, units);
    ASSERT_EQ(ended.size(), 10);
    EXPECT_FALSE(ended[6].first);
    EXPECT_TRUE(ended[6].second.startsWith("krok 1 (linia 1, GetProgVer expect program_id >= 1)"))
        << ended[6].second.toStdString();
    EXPECT_EQ(panel()->CountersText(), "Przebiegi: 10   zaliczone: 9   niezaliczone: 1");
    EXPECT_TRUE(logLines().contains(QStringLiteral("Stanowisko: NIEZALICZONY (%1)").arg(ended[6].second)));
}

// Pulled out during a long run: the run ends after the exchange under way as failed, without
// the remaining steps failing one by one; the next plug is a new run.
TEST_F(StationWindow, Station_UnplugMidRunFailsPromptly)
{
    expectedPath = write("repeat 100000\n  GetStatus\nend\n");
    onStep = [this](const sequence::TStepReport& r) {
        if (r.Number == 5 && station().Runs() == 0)
            sp.sim.unplug();
    };
    ASSERT_TRUE(station().Start(expectedPath));
    ASSERT_TRUE(waitRuns(1));
    EXPECT_EQ(panel()->VerdictText(), "NIEZALICZONY");
    EXPECT_EQ(panel()->DetailText(), QString::fromUtf8("moduł odłączony"));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].Stopped);
    EXPECT_LE(reports[0].Failures, 1);
    EXPECT_LE(reports[0].Steps, 6);
    EXPECT_EQ(ended[0], std::make_pair(false, QString::fromUtf8("moduł odłączony")));
    EXPECT_FALSE(form->SequenceRunning());
    EXPECT_TRUE(logLines().contains(QString::fromUtf8("Stanowisko: NIEZALICZONY (moduł odłączony)")));

    onStep = [this](const sequence::TStepReport& r) {
        if (r.Number == 3)
            station().Leave(); // asked during a run: the mode ends when the run has
    };
    ASSERT_TRUE(sp.replug());
    ASSERT_TRUE(waitRuns(2));
    EXPECT_FALSE(ended[1].first);
    EXPECT_LE(reports[1].Steps, 4);
    EXPECT_FALSE(station().Active());
    EXPECT_TRUE(form->CategoryPanelGroup1->isVisible());
    EXPECT_TRUE(form->CategoryPanelGroup1->isEnabled());
}

// Ten quick plugs: each run is cut by an unplug at its second step, and the module is back as
// soon as the window has seen it go. The run is held at that step until the window has seen
// the module come back too, so every plug comes while a run is ending. Each plug gives exactly
// one run, each run ends once, and the last, left alone, passes.
TEST_F(StationWindow, Station_RapidPlugsStartOneRunEach)
{
    expectedPath = write("repeat 20\n  GetStatus\nend\n");
    int cuts = 10;
    bool pulled = false;
    onStep = [&](const sequence::TStepReport& r) {
        if (r.Number == 2 && cuts > 0) {
            --cuts;
            pulled = true;
            sp.sim.unplug();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !pulled && form->cp->Connected(); }, kWaitMs));
            EXPECT_TRUE(station().Running());
        }
    };
    const auto closed = form->cp->OnClose;
    form->cp->OnClose = [&, closed](TComPort* s) {
        closed(s);
        if (std::exchange(pulled, false)) {
            EXPECT_TRUE(sp.replug());
        }
    };
    ASSERT_TRUE(station().Start(expectedPath));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cuts == 0 && !station().Running() && station().Passed() == 1; }, 60000))
        << station().Runs();
    QCoreApplication::processEvents();
    EXPECT_FALSE(station().Running());
    EXPECT_FALSE(form->SequenceRunning());
    EXPECT_EQ(station().Runs(), 11);
    EXPECT_EQ(station().Failed(), 10);
    EXPECT_EQ(started.size(), 11);
    ASSERT_EQ(ended.size(), 11);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ended[i], std::make_pair(false, QString::fromUtf8("moduł odłączony"))) << i;
    EXPECT_TRUE(ended[10].first);
    EXPECT_EQ(panel()->VerdictText(), "ZALICZONY");
}

// A file missing or refused when the mode starts: the mode stays off and the reason is shown
// in a box and the log; nothing is sent.
TEST_F(StationWindow, Station_RefusedFileLeavesTheModeOff)
{
    const struct {
        const char* name;
        QString path;
        QString reason;
    } cases[] = {
        {"missing", dir.filePath("none.seq"), "Sekwencja none.seq: nie można odczytać pliku"},
        {"refused", write("GetStatus\nrepeat 2\n  FileClose\n"),
         QString::fromUtf8("Sekwencja s.seq odrzucona: linia 2, kolumna 1: „repeat” bez „end”")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sp.boxes.clear();
        sp.sim.clearRequests();
        EXPECT_FALSE(station().Start(c.path));
        EXPECT_FALSE(station().Active());
        EXPECT_EQ(form->findChild<TStationPanel*>(), nullptr);
        EXPECT_FALSE(form->miStanowisko->isChecked());
        ASSERT_EQ(sp.boxes.size(), 1);
        EXPECT_TRUE(sp.boxes[0].contains(c.reason)) << sp.boxes[0].toStdString();
        EXPECT_TRUE(logLines().last().contains(c.reason)) << logLines().last().toStdString();
        QCoreApplication::processEvents();
        EXPECT_TRUE(sp.sim.requests().empty());
    }
}

// The store's problem is shown under the verdict, and the run still goes.
TEST_F(StationWindow, Station_StoreProblemShownRunGoesOn)
{
    expectedPath = write(kCheck);
    storeProblem = QString::fromUtf8("Nie można zapisać wyniku w bazie");
    ASSERT_TRUE(station().Start(expectedPath));
    ASSERT_TRUE(waitRuns(1));
    EXPECT_EQ(panel()->VerdictText(), "ZALICZONY");
    const QLabel* note = panel()->findChild<QLabel*>("StationStore");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), *storeProblem);
}

// The mode is kept in the settings: the next start resumes it with the same sequence and runs
// the module in place; with the file gone, it says so and stays off.
TEST_F(StationWindow, Station_ModeKeptInTheSettings)
{
    expectedPath = write(kCheck);
    ASSERT_TRUE(station().Start(expectedPath));
    ASSERT_TRUE(waitRuns(1));
    const auto restart = [&] {
        ASSERT_TRUE(form->close());
        form.reset();
        form = std::make_unique<TMainForm>();
        form->cp->setPortData(QStringLiteral("COM;%1").arg(SimPort::kCom));
        listen();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    };
    restart();
    ASSERT_TRUE(station().Active());
    EXPECT_EQ(station().SequencePath(), expectedPath);
    EXPECT_TRUE(form->miStanowisko->isChecked());
    ASSERT_TRUE(waitRuns(1));
    EXPECT_EQ(panel()->VerdictText(), "ZALICZONY");

    ASSERT_TRUE(QFile::remove(expectedPath));
    sp.boxes.clear();
    restart();
    EXPECT_FALSE(station().Active());
    EXPECT_EQ(form->findChild<TStationPanel*>(), nullptr);
    ASSERT_EQ(sp.boxes.size(), 1);
    EXPECT_TRUE(sp.boxes[0].contains("nie można odczytać pliku")) << sp.boxes[0].toStdString();

    // Left off, it stays off.
    restart();
    EXPECT_FALSE(station().Active());
    EXPECT_EQ(sp.boxes.size(), 1);
}

} // namespace

// The window's own recording of station runs, not the test's stand-in: every run is in the
// results store with the unit's name and its verdict, a module taken out as failed.
struct RecordedStation : StationWindow {
    bool StandsInForTheStore() const override { return false; }
};

// The record of a station run, found by the unit's name.
results::TRunRecord RecordOf(const QString& unit)
{
    QString error;
    auto store = results::TResultStore::Open(QString(), error);
    EXPECT_TRUE(store) << error.toStdString();
    results::TRunFilter filter;
    filter.Unit = unit;
    QList<results::TRunRecord> runs;
    if (store) {
        EXPECT_TRUE(store->ListRuns(filter, runs)) << store->LastError().toStdString();
    }
    EXPECT_EQ(runs.size(), 1);
    return runs.value(0);
}

TEST_F(RecordedStation, Station_APassedRunIsRecordedWithTheUnit)
{
    const QString unit = QStringLiteral("ST-%1-passed").arg(QCoreApplication::applicationPid());
    unplug();
    ASSERT_TRUE(station().Start(write(kCheck)));
    QTest::keyClicks(panel()->UnitField(), unit);
    ASSERT_TRUE(sp.replug());
    ASSERT_TRUE(waitRuns(1));
    const results::TRunRecord run = RecordOf(unit);
    EXPECT_EQ(run.ShownVerdict(), results::TVerdict::Passed);
    EXPECT_TRUE(run.HasIdentity);
    EXPECT_EQ(run.Steps, 3);
}

TEST_F(RecordedStation, Station_AModuleTakenOutIsRecordedAsFailed)
{
    const QString unit = QStringLiteral("ST-%1-out").arg(QCoreApplication::applicationPid());
    unplug();
    ASSERT_TRUE(station().Start(write("repeat 100000\n  GetStatus\nend\n")));
    QTest::keyClicks(panel()->UnitField(), unit);
    // The run serves the event loop as it goes: the module is pulled out from its fifth step,
    // the window's own recording still listening.
    int seen = 0;
    station().OnStep = [this, &seen, record = station().OnStep](const sequence::TStepReport& r) {
        if (++seen == 5)
            sp.sim.unplug();
        return record(r);
    };
    ASSERT_TRUE(sp.replug());
    ASSERT_TRUE(waitRuns(1));
    const results::TRunRecord run = RecordOf(unit);
    EXPECT_EQ(run.ShownVerdict(), results::TVerdict::Failed);
    EXPECT_EQ(run.Reason, QStringLiteral("moduł odłączony"));
    EXPECT_GE(run.Steps, 5);
    EXPECT_LT(run.Steps, 100000);
}
