#include "QtPrint.h"
#include "ShippedWindow.h"
#include "controls/CategoryPanel.h"

#include <QAction>

#include <atomic>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Skalowanie formy...");
    EXPECT_EQ(actions[1]->text(), QString::fromUtf8("Sekwencja testowa…"));
    EXPECT_EQ(actions[2]->text(), QString::fromUtf8("O programie…"));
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

// The stop button works while exchanges run and takes effect after the one under way; the
// window answers meanwhile.
TEST_F(SequenceWindow, StopButtonEndsTheRun)
{
    QTimer watch;
    bool clicked = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* progress = form->SequenceProgress();
        if (!clicked && progress && sp.sim.requests().size() >= 3) {
            clicked = true;
            QTest::mouseClick(progress->findChild<QPushButton*>("bbStop"), Qt::LeftButton);
        }
    });
    watch.start(0);
    ASSERT_TRUE(form->RunSequence(write("repeat 100000\n  GetStatus\nend\n")));
    watch.stop();
    EXPECT_TRUE(clicked);
    const QStringList log = logLines();
    EXPECT_TRUE(log.last().startsWith("Sekwencja przerwana")) << log.last().toStdString();
    // Every exchange begun was finished: the line before the verdict ends a GetStatus.
    EXPECT_EQ(log[log.size() - 2], "Status pliku: zamknięty");
    EXPECT_LT(sp.sim.requests().size(), 100000u);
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
