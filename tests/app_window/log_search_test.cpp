// Finding things in the log: the text finder, the filtered set of lines, the job thread, and
// the search line of the view (Ctrl+F, next and previous, the count, every match highlighted,
// the filter), with lines that stand out by kind and a cut line shown whole in a tooltip.

#include "app/LogView.h"
#include "app/log/LogFilter.h"
#include "app/log/LogWorker.h"
#include "ShippedWindow.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

TLogChars charsOf(const TLogLines& lines, qsizetype i) { return lines.Chars(i); }

} // namespace

// The text is found whatever its letter case, in lines of one-byte and of two-byte characters,
// and counted without overlaps; a text that no one-byte line can hold is not found in one.
TEST(LogFinder, LogFinder_FindsTheTextWhateverItsCase)
{
    const struct {
        const char* line;
        const char* text;
        qsizetype at;
        qsizetype count;
    } cases[] = {
        {"Tx: 0x5A 0x02", "0x5a", 4, 1},
        {"Tx: 0x5A 0x02", "TX:", 0, 1},
        {"Odp: Błąd zapisu", "BŁĄD", 5, 1},           // two-byte line
        {"Dane (ASCII): \xc3\x84rger", "\xc3\xa4rger", 14, 1}, // Ä in a one-byte line
        {"Dane: zero", "ą", -1, 0},                   // no one-byte line holds ą
        {"aaaa", "aa", 0, 2},
        {"krok 1 krok 2 krok 3", "krok", 0, 3},
        {"krótka", "krótka linia", -1, 0},
        {"", "x", -1, 0},
    };
    TLogLines lines;
    for (const auto& c : cases)
        lines.Append(QString::fromUtf8(c.line));
    for (qsizetype i = 0; i < lines.Count(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.line);
        const TLogFinder finder(QString::fromUtf8(c.text));
        EXPECT_EQ(finder.IndexIn(charsOf(lines, i)), c.at);
        EXPECT_EQ(finder.CountIn(charsOf(lines, i)), c.count);
    }
    EXPECT_TRUE(TLogFinder(QString()).IsEmpty());
}

// A filtered set is a set of lines like the whole: its lines, kinds, offsets and the whole
// log's line each one is; it takes in matching lines as they come, and a snapshot of it stays
// as it was.
TEST(LogFilteredLines, LogFilteredLines_AreASetLikeTheWhole)
{
    TLogLines all;
    for (int i = 0; i < 1000; ++i)
        all.Append(QStringLiteral("linia %1").arg(i), i % 100 == 7 ? TLogKind::Failure : TLogKind::Plain);
    all.Append(QStringLiteral("Sekwencja NIEZALICZONA"), TLogKind::Failed);

    TLogFilter byText{TLogFinder(QStringLiteral("linia 9")), false};
    std::vector<uint32_t> rows;
    std::atomic<bool> no{false};
    ASSERT_TRUE(FilterLines(all, byText, 0, 500, rows, no)); // half on "another thread"
    TLogFilteredLines filtered(all, byText, std::move(rows), 500);
    // "linia 9", "linia 90".."99", "linia 900".."999"
    ASSERT_EQ(filtered.Count(), 1 + 10 + 100);
    EXPECT_EQ(filtered.Line(0), "linia 9");
    EXPECT_EQ(filtered.SourceLine(1), 90);
    EXPECT_EQ(filtered.Line(filtered.Count() - 1), "linia 999");
    EXPECT_EQ(filtered.RowAtOrAfter(91), 2);
    EXPECT_EQ(filtered.RowAtOrAfter(100), 11); // past 99, the next one kept is 900
    // Offsets are those of the filtered text.
    QString text;
    for (qsizetype i = 0; i < filtered.Count(); ++i)
        text += (i ? "\n" : "") + filtered.Line(i);
    EXPECT_EQ(filtered.TextLength(), text.size());
    EXPECT_EQ(filtered.Start(11), text.indexOf("linia 900"));
    EXPECT_EQ(filtered.LineAt(text.indexOf("linia 950") + 3), filtered.RowAtOrAfter(950));

    const std::shared_ptr<const TLogLineSet> before = filtered.Snapshot();
    all.Append(QStringLiteral("linia 9999"));
    all.Append(QStringLiteral("inna"));
    EXPECT_EQ(filtered.CatchUp(), 1);
    EXPECT_EQ(filtered.Line(filtered.Count() - 1), "linia 9999");
    EXPECT_EQ(before->Count(), 111);
    EXPECT_EQ(before->Line(110), "linia 999");

    // Only failures and verdicts.
    TLogFilter marked{TLogFinder(), true};
    rows.clear();
    ASSERT_TRUE(FilterLines(all, marked, 0, all.Count(), rows, no));
    TLogFilteredLines kinds(all, marked, std::move(rows), all.Count());
    ASSERT_EQ(kinds.Count(), 11);
    EXPECT_EQ(kinds.Kind(0), TLogKind::Failure);
    EXPECT_EQ(kinds.Line(10), "Sekwencja NIEZALICZONA");
    EXPECT_EQ(kinds.Kind(10), TLogKind::Failed);
}

// A new job cancels the one under way, which returns early; the new one runs.
TEST(LogWorker, LogWorker_NewJobCancelsTheRunningOne)
{
    std::mutex m;
    std::condition_variable cv;
    bool started = false, firstSawCancel = false, secondRan = false;
    {
        TLogWorker worker;
        worker.Run([&](const std::atomic<bool>& cancelled) {
            {
                std::lock_guard lock(m);
                started = true;
            }
            cv.notify_all();
            while (!cancelled.load())
                std::this_thread::yield();
            std::lock_guard lock(m);
            firstSawCancel = true;
        });
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return started; });
        }
        worker.Run([&](const std::atomic<bool>&) {
            std::lock_guard lock(m);
            secondRan = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return secondRan; });
    }
    EXPECT_TRUE(firstSawCancel);
    EXPECT_TRUE(secondRan);
}

namespace {

struct LogSearch : ::testing::Test {
    std::unique_ptr<TLogView> log = std::make_unique<TLogView>();

    void SetUp() override
    {
        QFont f(QStringLiteral("DejaVu Sans Mono"));
        f.setStyleHint(QFont::Monospace);
        f.setPixelSize(11);
        log->setFont(f);
        log->resize(420, 260);
        log->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(log.get()));
    }
    // Lines numbered 0..n-1; every tenth holds "ERR" twice, lower and upper case.
    void fill(int n)
    {
        for (int i = 0; i < n; ++i)
            log->AddLine(i % 10 == 3 ? QStringLiteral("linia %1 err ERR").arg(i) : QStringLiteral("linia %1 ok").arg(i));
        log->Flush();
    }
    void waitSearch()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return log->SearchFinished(); }));
    }
    void waitFilter()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return log->FilterFinished(); }));
    }
    QString status() const { return log->findChild<QLabel*>("logSearchCount")->text(); }
    QString currentLine() const { return log->Shown().Line(log->CurrentMatch().line); }
    bool inSight(qsizetype line) const
    {
        const int top = log->verticalScrollBar()->value();
        return line >= top && line < top + log->viewport()->height() / QFontMetrics(log->font()).height();
    }
};

} // namespace

// Ctrl+F opens the search line; typing finds the match nearest below the view and counts
// all; F3 and Enter go on, Shift+F3 and Shift+Enter go back, round the ends; the match found
// is brought into sight.
TEST_F(LogSearch, LogSearch_FindsCountsAndSteps)
{
    fill(2000);
    log->verticalScrollBar()->setValue(500); // reading from line 500
    log->setFocus();
    QTest::keyClick(log.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(log->SearchOpen());
    ASSERT_NE(log->SearchEdit(), nullptr);
    EXPECT_TRUE(log->SearchEdit()->hasFocus());
    QTest::keyClicks(log->SearchEdit(), "err");
    waitSearch();
    EXPECT_EQ(status(), "101 z 400"); // line 503 holds the 101st and 102nd of 400
    EXPECT_EQ(currentLine(), "linia 503 err ERR");
    EXPECT_EQ(log->CurrentMatch().col, 10);
    EXPECT_TRUE(inSight(503));

    QTest::keyClick(log->SearchEdit(), Qt::Key_Return);
    EXPECT_EQ(log->CurrentMatch(), (TLogView::Pos{503, 14})); // the second one in the line
    EXPECT_EQ(status(), "102 z 400");
    QTest::keyClick(log->SearchEdit(), Qt::Key_F3);
    EXPECT_EQ(currentLine(), "linia 513 err ERR");
    QTest::keyClick(log->SearchEdit(), Qt::Key_F3, Qt::ShiftModifier);
    QTest::keyClick(log->SearchEdit(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(log->CurrentMatch(), (TLogView::Pos{503, 10}));

    // Round the ends.
    log->verticalScrollBar()->setValue(0);
    QTest::keyClick(log->SearchEdit(), Qt::Key_Backspace);
    QTest::keyClicks(log->SearchEdit(), "r");
    waitSearch();
    EXPECT_EQ(currentLine(), "linia 3 err ERR");
    QTest::keyClick(log->SearchEdit(), Qt::Key_F3, Qt::ShiftModifier);
    QTest::keyClick(log->SearchEdit(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(log->CurrentMatch(), (TLogView::Pos{1993, 11}));
    EXPECT_EQ(status(), "399 z 400");
    EXPECT_TRUE(inSight(1993));
    QTest::keyClick(log->SearchEdit(), Qt::Key_F3);
    QTest::keyClick(log->SearchEdit(), Qt::Key_F3);
    EXPECT_EQ(status(), "1 z 400");

    // Lines that come later are counted too; a text found nowhere says so.
    log->AddLine("nowa linia z ERR");
    log->Flush();
    EXPECT_EQ(status(), "1 z 401");
    log->SetSearchText("brak-takiego");
    waitSearch();
    EXPECT_EQ(status(), "Brak wyników");
    EXPECT_EQ(log->CurrentMatch().line, -1);
    QTest::keyClick(log->SearchEdit(), Qt::Key_F3); // nothing to go to, nothing breaks
    QTest::keyClick(log->SearchEdit(), Qt::Key_Escape);
    EXPECT_FALSE(log->SearchOpen());
    EXPECT_TRUE(log->hasFocus());
}

// Every match in sight is painted on the match colour, the current one on its own; no other
// line is.
TEST_F(LogSearch, LogSearch_HighlightsEveryMatchInSight)
{
    fill(30);
    log->verticalScrollBar()->setValue(0);
    log->OpenSearch();
    log->SetSearchText("err");
    waitSearch();
    const QImage image = log->viewport()->grab().toImage();
    const int lineHeight = QFontMetrics(log->font()).height();
    const auto count = [&](int row, QRgb colour) {
        int n = 0;
        for (int y = row * lineHeight; y < (row + 1) * lineHeight && y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixel(x, y) == colour;
        return n;
    };
    const QRgb match = qRgb(0xFF, 0xE5, 0x66), current = qRgb(0xFF, 0x96, 0x32);
    const int top = log->verticalScrollBar()->value();
    for (int row = 0; row < log->viewport()->height() / lineHeight; ++row) {
        const int line = top + row;
        SCOPED_TRACE(line);
        if (line % 10 == 3) {
            EXPECT_GT(count(row, match), 0);
            EXPECT_EQ(count(row, current) > 0, line == log->CurrentMatch().line);
        } else {
            EXPECT_EQ(count(row, match), 0);
            EXPECT_EQ(count(row, current), 0);
        }
    }
}

// The filter shows only the lines with its text, or only failures and verdicts; lines that come
// go through it too; the search works within it; cleared, the whole log is back.
TEST_F(LogSearch, LogFilter_ShowsOnlyTheLinesItLetsThrough)
{
    fill(1000);
    log->AddLine("Błąd: krok 3 (linia 3, GetStatus): status: oczekiwano 0", TLogKind::Failure);
    log->AddLine("Sekwencja NIEZALICZONA (kroki: 3, nieudane: 1)", TLogKind::Failed);
    log->Flush();
    log->OpenSearch();
    QTest::keyClicks(log->FilterEdit(), "err");
    waitFilter();
    ASSERT_TRUE(log->Filtered());
    EXPECT_EQ(log->ShownCount(), 100);
    EXPECT_EQ(log->Shown().Line(0), "linia 3 err ERR");
    EXPECT_EQ(log->Shown().SourceLine(1), 13);
    EXPECT_EQ(log->findChild<QLabel*>("logFilterCount")->text(), "Pokazano linii: 100 z 1002");
    log->selectAll();
    EXPECT_TRUE(log->selectedText().startsWith("linia 3 err ERR\nlinia 13 err ERR\n"));
    // What a screen reader reads is what is shown.
    QAccessibleTextInterface* read = QAccessible::queryAccessibleInterface(log.get())->textInterface();
    EXPECT_EQ(read->text(0, read->characterCount()), log->selectedText());
    int from = -1, to = -1;
    EXPECT_EQ(read->textAtOffset(20, QAccessible::LineBoundary, &from, &to), "linia 13 err ERR\n");
    EXPECT_EQ(read->textAtOffset(22, QAccessible::WordBoundary, &from, &to), "13");

    log->AddLine("linia nowa ERR");
    log->AddLine("linia nowa bez");
    log->Flush();
    EXPECT_EQ(log->ShownCount(), 101);
    EXPECT_EQ(log->Shown().Line(100), "linia nowa ERR");
    EXPECT_EQ(log->blockCount(), 1004); // the log itself keeps every line
    EXPECT_EQ(log->findChild<QLabel*>("logFilterCount")->text(), "Pokazano linii: 101 z 1004");

    // The search counts within what is shown.
    log->SetSearchText("linia 1");
    waitSearch();
    // 13, 103..193; none below the view, which is at the end, so round from the top.
    EXPECT_EQ(status(), "1 z 11");
    log->SetSearchText("");

    // Failures and verdicts alone, then with a text as well.
    QTest::keyClick(log->FilterEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(log->FilterEdit(), Qt::Key_Delete);
    log->MarkedOnlyBox()->setChecked(true);
    waitFilter();
    ASSERT_EQ(log->ShownCount(), 2);
    EXPECT_EQ(log->Shown().Kind(0), TLogKind::Failure);
    EXPECT_EQ(log->Shown().Kind(1), TLogKind::Failed);
    QTest::keyClicks(log->FilterEdit(), "sekwencja");
    waitFilter();
    ASSERT_EQ(log->ShownCount(), 1);
    EXPECT_TRUE(log->Shown().Line(0).startsWith("Sekwencja NIEZALICZONA"));

    // Closing the search line shows the whole log again.
    log->CloseSearch();
    waitFilter();
    EXPECT_FALSE(log->Filtered());
    EXPECT_EQ(log->ShownCount(), 1004);
}

// Each keystroke starts a new filter and search; only the last text's lines and count are ever
// shown, however the earlier ones were cut short; a clear under way leaves nothing stale.
TEST_F(LogSearch, LogFilter_EachKeystrokeReplacesTheJobUnderWay)
{
    fill(200000);
    log->OpenSearch();
    QSignalSpy filtered(log.get(), &TLogView::FilterDone);
    QTest::keyClicks(log->FilterEdit(), "linia 1999");
    QTest::keyClicks(log->SearchEdit(), "99 o");
    waitFilter();
    waitSearch();
    // "linia 1999", "linia 19990".."19999", "linia 199900".."199999".
    EXPECT_EQ(log->ShownCount(), 111);
    // "linia 1999 ok", "linia 19999 ok" and "linia 199999 ok"; the view follows the end, where
    // the last one is.
    EXPECT_EQ(status(), "3 z 3");
    EXPECT_GE(filtered.count(), 1);
    for (qsizetype i = 0; i < log->ShownCount(); ++i)
        EXPECT_TRUE(log->Shown().Line(i).startsWith("linia 1999")) << log->Shown().Line(i).toStdString();

    log->FilterEdit()->setText("linia");
    log->clear(); // while the filter of 200 000 lines may still run
    waitFilter();
    EXPECT_EQ(log->ShownCount(), 0);
    log->AddLine("linia po wyczyszczeniu");
    log->AddLine("inna");
    log->Flush();
    ASSERT_EQ(log->ShownCount(), 1);
    EXPECT_EQ(log->Shown().Line(0), "linia po wyczyszczeniu");
}

// A failed step's line and a verdict stand out in colour; a line cut at the right edge shows
// whole in a tooltip, a line that fits shows none.
TEST_F(LogSearch, LogKinds_StandOutAndCutLinesShowWhole)
{
    log->AddLine("--GetStatus()");
    log->AddLine("Błąd: krok 1 (linia 1, GetStatus): status: oczekiwano status == 0, otrzymano 3; "
                 "to jest długi tekst, który nie mieści się w szerokości dziennika",
                 TLogKind::Failure);
    log->AddLine("Sekwencja zaliczona (kroki: 1, nieudane: 0)", TLogKind::Passed);
    log->AddLine("Sekwencja NIEZALICZONA (kroki: 1, nieudane: 1)", TLogKind::Failed);
    log->Flush();
    log->verticalScrollBar()->setValue(0);
    const QImage image = log->viewport()->grab().toImage();
    const int lineHeight = QFontMetrics(log->font()).height();
    // The colour in the margin left of each row, where no text is drawn.
    const auto back = [&](int row) { return QColor(image.pixel(0, row * lineHeight + lineHeight / 2)); };
    const QColor plain = back(0);
    EXPECT_NE(back(1), plain);
    EXPECT_NE(back(2), plain);
    EXPECT_NE(back(3), plain);
    EXPECT_NE(back(2), back(3)); // passed and failed apart
    EXPECT_GT(back(3).red(), back(3).green());
    EXPECT_GT(back(2).green(), back(2).red());

    // A tooltip hides a moment after it is told to, so the line that fits is asked first.
    const auto tip = [&](int row) {
        const QPoint at(40, row * lineHeight + lineHeight / 2);
        QHelpEvent help(QEvent::ToolTip, at, log->viewport()->mapToGlobal(at));
        QApplication::sendEvent(log->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tip(0), "");
    EXPECT_TRUE(tip(1).contains("nie mieści się w szerokości dziennika")) << tip(1).toStdString();
    QToolTip::hideText();
}

// In the window, a sequence's failed step and its verdict are added with their kinds.
TEST_F(ShippedWindow, LogKinds_SequenceFailureAndVerdictAreMarked)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); }));
    QTemporaryDir dir;
    QFile f(dir.filePath("s.seq"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("GetStatus  expect card == 7\nGetStatus\n");
    f.close();
    ASSERT_TRUE(form->RunSequence(f.fileName()));
    const TLogLines& lines = form->mLog->Lines();
    ASSERT_GT(lines.Count(), 2);
    EXPECT_EQ(lines.Kind(lines.Count() - 1), TLogKind::Failed);
    EXPECT_TRUE(lines.Line(lines.Count() - 1).startsWith("Sekwencja NIEZALICZONA"));
    qsizetype failures = 0;
    for (qsizetype i = 0; i < lines.Count(); ++i) {
        if (lines.Kind(i) == TLogKind::Failure) {
            ++failures;
            EXPECT_TRUE(lines.Line(i).startsWith("Błąd: krok 1")) << lines.Line(i).toStdString();
        } else if (i + 1 < lines.Count()) {
            EXPECT_EQ(lines.Kind(i), TLogKind::Plain) << lines.Line(i).toStdString();
        }
    }
    EXPECT_EQ(failures, 1);

    ASSERT_TRUE(form->RunSequence([&] {
        QFile g(dir.filePath("t.seq"));
        EXPECT_TRUE(g.open(QIODevice::WriteOnly));
        g.write("GetStatus\n");
        return g.fileName();
    }()));
    EXPECT_EQ(lines.Kind(lines.Count() - 1), TLogKind::Passed);
}
