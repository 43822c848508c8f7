#include "QtPrint.h"
#include "ShippedWindow.h"
#include "app/HistoryWindow.h"
#include "controls/CategoryPanel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <atomic>
#include <functional>

#include <gtest/gtest.h>

namespace {

struct SequenceWindow : ShippedWindow {
    void SetUp() override
    {
        ShippedWindow::SetUp();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); }));
        form->Commands().SetTimeLimits(300, 3000);
        sp.sim.clearRequests();
    }
    QString write(const QByteArray& text)
    {
        QFile f(dir.filePath("s.seq"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }
    QList<QRect> layout() const
    {
        QList<QRect> r;
        for (QWidget* w : form->findChildren<QWidget*>())
            if (w->isVisible())
                r << w->geometry();
        return r;
    }
    QTemporaryDir dir;
    std::atomic<int> seen{0};
};

TEST_F(SequenceWindow, MenuOffersTheSequenceBesideTheZoom)
{
    const QList<QAction*> actions = form->pmOkno->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), "Skalowanie formy...");
    EXPECT_EQ(actions[1]->text(), QString::fromUtf8("Sekwencja testowa…"));
    EXPECT_EQ(actions[2]->text(), QString::fromUtf8("Tryb stanowiska…"));
    EXPECT_EQ(actions[3]->text(), QString::fromUtf8("Historia wyników…"));
    EXPECT_EQ(actions[4]->text(), QString::fromUtf8("O programie…"));
}

// The README's example, run from the window: its exchanges in the log, a verdict at the end,
// the buttons back and the layout as it was.
TEST_F(SequenceWindow, ExamplePassesWithExchangesInTheLog)
{
    const QList<QRect> before = layout();
    ASSERT_TRUE(form->RunSequence(SDT_EXAMPLES_DIR "/module_check.seq"));
    const QStringList log = logLines();
    EXPECT_TRUE(log.last().startsWith("Sekwencja zaliczona (kroki: 18, nieudane: 0")) << log.last().toStdString();
    EXPECT_TRUE(log.contains("--FileWrite(dane = Zażółć gęślą jaźń 123)"));
    EXPECT_TRUE(log.contains("--TestSpeed()"));
    EXPECT_TRUE(log.contains("Szybkość zapisu:  5.000MB/s"));
    EXPECT_EQ(sp.sim.requests().size(), 18u);
    EXPECT_FALSE(form->SequenceRunning());
    EXPECT_EQ(form->SequenceProgress(), nullptr);
    EXPECT_TRUE(form->CategoryPanelGroup1->isEnabled());
    EXPECT_EQ(layout(), before);
    EXPECT_TRUE(sp.boxes.isEmpty());
}

TEST_F(SequenceWindow, FaultyFileIsRefusedWithNothingSent)
{
    EXPECT_FALSE(form->RunSequence(write("GetStatus\nrepeat 2\n  FileClose\n")));
    EXPECT_EQ(logLines().last(), "Sekwencja s.seq odrzucona: linia 2, kolumna 1: „repeat” bez „end”");
    EXPECT_TRUE(sp.sim.requests().empty());
}

// Input as the window system hands it over: to the window, which passes it on to the widget
// under the pointer or with the focus.
void clickThrough(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(w->window()->windowHandle(), button, {}, w->mapTo(w->window(), at));
}

void wheelThrough(QWidget* w, QPoint at, int notches)
{
    QWindow* window = w->window()->windowHandle();
    const QPoint in = w->mapTo(w->window(), at);
    QWheelEvent wheel(in, window->mapToGlobal(in), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &wheel);
}

// A run driven from the event loop as it turns during the sequence. Each stage is tried, while
// an exchange is under way (unless `anyTime`), until it says it is done. A stage still undone
// 300 requests after the previous one, or a run going on 300 requests after the last stage,
// is the fault under test: the run is then ended by a click delivered straight to the stop
// button, so that a failing test still ends, and `stuck` names where it stood.
struct DrivenRun {
    using Stage = std::function<bool(QWidget* progress)>;
    QList<std::pair<QString, Stage>> stages;
    bool anyTime = false;
    QString stuck;

    void add(const QString& name, Stage stage) { stages.append({name, std::move(stage)}); }

    bool run(SequenceWindow& t, const QString& path)
    {
        qsizetype done = 0;
        size_t since = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* progress = t.form->SequenceProgress();
            if (!progress || !stuck.isEmpty())
                return;
            const size_t requests = t.sp.sim.requests().size();
            const bool now = anyTime || t.form->Commands().Busy();
            if (done < stages.size() && now && stages[done].second(progress)) {
                ++done;
                since = requests;
            } else if (requests > since + 300) {
                stuck = done < stages.size() ? stages[done].first : QStringLiteral("the run went on");
                QTest::mouseClick(progress->findChild<QPushButton*>("bbStop"), Qt::LeftButton);
            }
        });
        watch.start(0);
        return t.form->RunSequence(path);
    }
};

QPushButton* stopOf(QWidget* progress) { return progress->findChild<QPushButton*>("bbStop"); }

bool clickStop(QWidget* progress)
{
    clickThrough(stopOf(progress), stopOf(progress)->rect().center());
    return true;
}

// "Zatrzymaj" ends a run of back-to-back exchanges after the one under way, whichever way it
// is pressed: a click, a press held over several exchanges, Space, Escape.
TEST_F(SequenceWindow, StopEndsBackToBackExchanges)
{
    const QString path = write("repeat 100000\n  GetStatus\nend\n");
    const auto press = [](QWidget* p, bool down) {
        QPushButton* stop = stopOf(p);
        const QPoint at = stop->mapTo(p, stop->rect().center());
        if (down)
            QTest::mousePress(p->windowHandle(), Qt::LeftButton, {}, at);
        else
            QTest::mouseRelease(p->windowHandle(), Qt::LeftButton, {}, at);
        return true;
    };
    const struct {
        const char* name;
        std::function<void(DrivenRun&)> stop;
    } cases[] = {
        {"click", [](DrivenRun& r) { r.add("click", clickStop); }},
        {"held press",
         [&](DrivenRun& r) {
             r.add("press", [&](QWidget* p) { return press(p, true); });
             r.add("hold", [&](QWidget* p) { return stopOf(p)->isDown() && sp.sim.requests().size() >= 12; });
             r.add("release", [&](QWidget* p) { return press(p, false); });
         }},
        {"Space",
         [](DrivenRun& r) {
             // Space needs the button's focus, which the user gives it by activating the window.
             r.add("focus", [](QWidget* p) {
                 if (!stopOf(p)->hasFocus())
                     p->activateWindow();
                 return stopOf(p)->hasFocus();
             });
             r.add("Space", [](QWidget* p) {
                 QTest::keyClick(p->windowHandle(), Qt::Key_Space);
                 return true;
             });
         }},
        {"Escape",
         [](DrivenRun& r) {
             r.add("Escape", [](QWidget* p) {
                 QTest::keyClick(p->windowHandle(), Qt::Key_Escape);
                 return true;
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sp.sim.clearRequests();
        size_t atStop = 0;
        DrivenRun run;
        run.add("exchanges", [&](QWidget*) { return sp.sim.requests().size() >= 3; });
        c.stop(run);
        // The input that stops the run notes how many requests had come by then.
        run.stages.last().second = [&, stop = run.stages.last().second](QWidget* p) {
            atStop = sp.sim.requests().size();
            return stop(p);
        };
        ASSERT_TRUE(run.run(*this, path));
        EXPECT_EQ(run.stuck, QString());
        const QStringList log = logLines();
        EXPECT_TRUE(log.last().startsWith("Sekwencja przerwana")) << log.last().toStdString();
        // Every exchange begun was finished, and none was begun after the stop but the one
        // whose frame was not yet written when it came.
        EXPECT_EQ(log[log.size() - 2], "Status pliku: zamknięty");
        EXPECT_LE(sp.sim.requests().size(), atStop + 1);
        EXPECT_EQ(form->SequenceProgress(), nullptr);
    }
}

// Reading back while the run goes on: the wheel and the scroll bar move the view away from the
// end, a drag selects, Ctrl+C copies the selection.
TEST_F(SequenceWindow, LogAnswersViewingInputDuringRun)
{
    for (int i = 0; i < 300; ++i)
        form->AddLog(QStringLiteral("wiersz %1").arg(i));
    form->mLog->Flush();
    QScrollBar* bar = form->mLog->verticalScrollBar();
    QWidget* view = form->mLog->viewport();
    const auto movesUp = [bar](const std::function<void()>& input) {
        const int before = bar->value();
        input();
        return bar->value() < before;
    };
    DrivenRun run;
    run.add("exchanges", [&](QWidget*) { return sp.sim.requests().size() >= 3; });
    run.add("wheel", [&](QWidget*) {
        return movesUp([&] { wheelThrough(view, view->rect().center(), 5); }) && !form->mLog->FollowsEnd();
    });
    run.add("scroll bar", [&](QWidget*) {
        // The groove just below the top arrow pages up.
        return movesUp([&] { clickThrough(bar, QPoint(bar->width() / 2, bar->width() + 2)); });
    });
    run.add("drag", [&](QWidget*) {
        QWindow* w = form->windowHandle();
        const QPoint from = view->mapTo(form.get(), QPoint(5, 5));
        const QPoint to = view->mapTo(form.get(), QPoint(60, 5 + 3 * form->mLog->fontMetrics().height()));
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        QTest::mouseMove(w, to);
        QTest::mouseRelease(w, Qt::LeftButton, {}, to);
        return form->mLog->hasSelection();
    });
    run.add("copy", [&](QWidget*) {
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(form->windowHandle(), Qt::Key_C, Qt::ControlModifier);
        const QString copied = QGuiApplication::clipboard()->text();
        return !copied.isEmpty() && copied == form->mLog->selectedText();
    });
    run.add("stop", clickStop);
    ASSERT_TRUE(run.run(*this, write("repeat 100000\n  GetStatus\nend\n")));
    EXPECT_EQ(run.stuck, QString());
    EXPECT_FALSE(form->mLog->FollowsEnd());
}

// The log's context menu opens during a run, and what is chosen in it runs once no exchange
// is under way: a file dialog opened inside one would hold it past its time limit.
TEST_F(SequenceWindow, LogMenuWorksDuringRunAndItsChoiceWaitsForTheExchange)
{
    QPointer<QMenu> menu;
    int asked = 0;
    bool askedInExchange = false;
    form->mLog->AskSaveFileName = [&](QWidget*, const QString&) {
        ++asked;
        askedInExchange = form->Commands().Busy();
        return QString(); // cancelled
    };
    QWidget* view = form->mLog->viewport();
    DrivenRun run;
    run.add("exchanges", [&](QWidget*) { return sp.sim.requests().size() >= 3; });
    run.add("right click", [&](QWidget*) {
        clickThrough(view, view->rect().center(), Qt::RightButton);
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->parent() == form->mLog;
    });
    run.add("choose", [&](QWidget*) {
        for (QAction* a : menu->actions())
            if (a->text() == TLogView::kSave)
                clickThrough(menu, menu->actionGeometry(a).center());
        return true;
    });
    run.add("asked", [&](QWidget*) { return asked > 0; });
    run.add("stop", clickStop);
    ASSERT_TRUE(run.run(*this, write("repeat 100000\n  GetStatus\nend\n")));
    EXPECT_EQ(run.stuck, QString());
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(askedInExchange);
    const QString verdict = logLines().last();
    EXPECT_TRUE(verdict.startsWith("Sekwencja przerwana (kroki: ")) << verdict.toStdString();
    EXPECT_TRUE(verdict.contains(", nieudane: 0")) << verdict.toStdString();
    EXPECT_TRUE(menu.isNull() || !menu->isVisible());
}

// The top strip's menu opens during a run, without the sequence item, and closes again.
TEST_F(SequenceWindow, TopStripMenuWorksDuringRun)
{
    bool offered = true;
    DrivenRun run;
    run.add("exchanges", [&](QWidget*) { return sp.sim.requests().size() >= 3; });
    run.add("right click", [&](QWidget*) {
        clickThrough(form->Panel1, QPoint(500, 37), Qt::RightButton);
        offered = form->miSekwencja->isEnabled();
        return QApplication::activePopupWidget() == form->pmOkno;
    });
    run.add("Escape", [&](QWidget*) {
        QTest::keyClick(form->pmOkno->windowHandle(), Qt::Key_Escape);
        return true;
    });
    run.add("closed", [&](QWidget*) { return !form->pmOkno->isVisible(); });
    run.add("stop", clickStop);
    ASSERT_TRUE(run.run(*this, write("repeat 100000\n  GetStatus\nend\n")));
    EXPECT_EQ(run.stuck, QString());
    EXPECT_FALSE(offered);
    EXPECT_TRUE(form->miSekwencja->isEnabled());
}

// During a pause the progress window counts the pause as the step under way and names it.
TEST_F(SequenceWindow, ProgressNamesTheStepUnderWay)
{
    QString state, step;
    DrivenRun run;
    run.anyTime = true; // the pause is no exchange
    run.add("pause", [&](QWidget* p) {
        if (logLines().count("Status pliku: zamknięty") < 2)
            return false;
        const auto text = [p](const char* name) {
            const QLabel* l = p->findChild<QLabel*>(name);
            return l ? l->text() : QStringLiteral("(no label %1)").arg(name);
        };
        state = text("lStan");
        step = text("lKrok");
        return clickStop(p);
    });
    ASSERT_TRUE(run.run(*this, write("GetStatus\nGetStatus\npause 60 s\nGetStatus\n")));
    EXPECT_EQ(run.stuck, QString());
    EXPECT_EQ(state, "Krok 3 z 4, nieudane: 0");
    EXPECT_EQ(step, "pause 60 s");
    EXPECT_EQ(sp.sim.requests().size(), 2u);
}

// Unplugged mid-run: the step under way and the later ones fail, each said in the log, and no
// box asks for a click.
TEST_F(SequenceWindow, UnplugFailsTheLaterStepsWithoutBoxes)
{
    sp.sim.setResponder([this](const sdsim::Bytes&) -> std::optional<sdsim::Bytes> {
        if (++seen == 2)
            sp.sim.setFault({sdsim::Fault::Unplug});
        return std::nullopt;
    });
    const bool ran = form->RunSequence(write("GetStatus\nGetStatus\npause 0 ms\nwait-module 0 s\nGetStatus\n"));
    sp.sim.stop(); // its thread is done with the responder
    ASSERT_TRUE(ran);
    const QStringList log = logLines();
    EXPECT_TRUE(log.last().startsWith("Sekwencja NIEZALICZONA (kroki: 5, nieudane: ")) << log.last().toStdString();
    EXPECT_TRUE(log.last().contains("pierwszy błąd: krok 2 (linia 2, GetStatus)")) << log.last().toStdString();
    EXPECT_TRUE(sp.boxes.isEmpty()) << sp.boxes.join(';').toStdString();
}

} // namespace

// A run made in the window is in "Historia wyników…", found by its sequence, with its verdict.
TEST_F(SequenceWindow, HistoryShowsTheRunJustMade)
{
    const QByteArray text = "# " + dir.path().toUtf8() + "\nGetStatus\nDiskFree expect free >= 1\n";
    ASSERT_TRUE(form->RunSequence(write(text)));
    THistoryWindow* history = form->ShowHistory();
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history->Loading(); }, 20000));
    history->SequenceField()->setText(results::Sha256Hex(text));
    history->Reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history->Loading(); }, 20000)) << history->StatusText().toStdString();
    ASSERT_EQ(history->Model()->rowCount(), 1) << history->StatusText().toStdString();
    const results::TRunRecord& run = history->Model()->Runs()[0];
    EXPECT_EQ(run.ShownVerdict(), results::TVerdict::Passed);
    EXPECT_EQ(run.Steps, 2);
    EXPECT_EQ(run.SequenceName, "s.seq");
    // Asked again, the same window comes back.
    EXPECT_EQ(form->ShowHistory(), history);
}
