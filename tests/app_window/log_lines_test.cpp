// The log's line store and what the view does with it: texts kept exactly, scrolling that stays
// where the user put it, selection with the mouse and the keyboard.

#include "app/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

QString wideLine(int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar(0x0104 + (i % 40)); // Polish and other letters above U+00FF
    return s;
}

} // namespace

// Every kind of text comes back exactly: one-byte and two-byte lines, bytes shown as
// characters (control characters and NUL among them), surrogates, and lines longer than the
// store's chunks, in any order.
TEST(LogLines, LogLines_EveryTextComesBackUnchanged)
{
    const QString cases[] = {
        QString(),
        QStringLiteral("Rx: 0xDA 0x00 0x07 0x03"),
        QStringLiteral("Odp: Błąd"),
        QString::fromLatin1("\x80\x9F\xA0\xFF bajty jako znaki"),
        QString(QStringLiteral("\t\x01 z zerem ")) + QChar(0) + QStringLiteral(" w środku"),
        QStringLiteral("emoji \U0001F600 i samotny ") + QChar(0xD800),
        QString(3 << 20, QLatin1Char('x')), // longer than a chunk
        wideLine(700000),                   // two bytes a character, longer than a chunk too
        QStringLiteral("po długich"),
    };
    TLogLines lines;
    // Repeated so that lines of both kinds meet the ends of chunks at many offsets.
    for (int round = 0; round < 200; ++round)
        for (const QString& c : cases)
            lines.Append(round % 2 ? c : c.left(round * 7));
    qsizetype i = 0;
    for (int round = 0; round < 200; ++round) {
        for (const QString& c : cases) {
            const QString want = round % 2 ? c : c.left(round * 7);
            ASSERT_EQ(lines.Line(i), want) << "line " << i;
            ASSERT_EQ(lines.Length(i), want.size());
            QByteArray utf8;
            lines.AppendUtf8(i, utf8);
            ASSERT_EQ(utf8, want.toUtf8()) << "line " << i;
            ++i;
        }
    }
    EXPECT_EQ(lines.Count(), i);
    lines.Clear();
    EXPECT_EQ(lines.Count(), 0);
}

// A plain frame line takes its characters and a little bookkeeping, not a document's blocks.
TEST(LogLines, LogLines_HoldLittleMoreThanTheirCharacters)
{
    TLogLines lines;
    const QString line = QStringLiteral("Rx: 0xDA 0x00 0x07 0x03 0x0D 0x08 0x07 0x0E 0x1E 0x05");
    for (int i = 0; i < 200000; ++i)
        lines.Append(line);
    const double perLine = double(lines.BytesHeld()) / lines.Count();
    EXPECT_LT(perLine, line.size() + 24.0);
}

// A snapshot reads the lines as they were when taken, while more come and after a clear: the
// search and the filter read one on their own thread.
TEST(LogLines, LogLines_SnapshotStaysAsItWas)
{
    TLogLines lines;
    for (int i = 0; i < 40000; ++i) // past a block of references and a chunk of text
        lines.Append(i % 3 ? QStringLiteral("linia %1").arg(i) : wideLine(30) + QString::number(i),
                     i % 7 ? TLogKind::Plain : TLogKind::Failure);
    const std::shared_ptr<const TLogLineSet> snap = lines.Snapshot();
    for (int i = 0; i < 40000; ++i)
        lines.Append(QStringLiteral("później %1").arg(i));
    lines.Clear();
    lines.Append(QStringLiteral("po wyczyszczeniu"));
    ASSERT_EQ(snap->Count(), 40000);
    for (int i : {0, 1, 16383, 16384, 39999}) {
        EXPECT_EQ(snap->Line(i), i % 3 ? QStringLiteral("linia %1").arg(i) : wideLine(30) + QString::number(i));
        EXPECT_EQ(snap->Kind(i), i % 7 ? TLogKind::Plain : TLogKind::Failure);
    }
    EXPECT_EQ(lines.Line(0), "po wyczyszczeniu");
}

namespace {

struct LogViewShown : ::testing::Test {
    std::unique_ptr<TLogView> log = std::make_unique<TLogView>();

    void SetUp() override
    {
        QFont f(QStringLiteral("DejaVu Sans Mono"));
        f.setStyleHint(QFont::Monospace);
        f.setPixelSize(11);
        log->setFont(f);
        log->resize(320, 160);
        log->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(log.get()));
    }
    void add(int n, const QString& prefix = QStringLiteral("linia "))
    {
        const int from = log->toPlainText().isEmpty() ? 0 : log->blockCount(); // an empty log holds one empty line
        for (int i = 0; i < n; ++i)
            log->AddLine(prefix + QString::number(from + i));
        log->Flush();
    }
    QScrollBar* bar() const { return log->verticalScrollBar(); }
    bool atEnd() const { return bar()->value() == bar()->maximum(); }
    QWidget* view() const { return log->viewport(); }
};

} // namespace

// The view follows the newest line until the user scrolls away from the end, whichever way
// (wheel, bar, keys, Home and End); then it stays put however many lines come, until the user is back at
// the end.
TEST_F(LogViewShown, LogView_ScrollLockHoldsWhereTheUserScrolled)
{
    const struct {
        const char* way;
        std::function<void(LogViewShown&)> up;
        std::function<void(LogViewShown&)> back;
    } ways[] = {
        {"wheel",
         [](LogViewShown& t) {
             QWheelEvent up(QPointF(50, 50), t.view()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120),
                            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(t.view(), &up);
         },
         [](LogViewShown& t) {
             for (int i = 0; i < 10000 && !t.atEnd(); ++i) {
                 QWheelEvent down(QPointF(50, 50), t.view()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                 QApplication::sendEvent(t.view(), &down);
             }
         }},
        {"bar",
         [](LogViewShown& t) { t.bar()->triggerAction(QAbstractSlider::SliderPageStepSub); },
         [](LogViewShown& t) { t.bar()->triggerAction(QAbstractSlider::SliderToMaximum); }},
        {"keys",
         [](LogViewShown& t) { QTest::keyClick(t.log.get(), Qt::Key_Home, Qt::ControlModifier); },
         [](LogViewShown& t) { QTest::keyClick(t.log.get(), Qt::Key_End, Qt::ControlModifier); }},
        // Home and End alone, as in other text views.
        {"Home and End",
         [](LogViewShown& t) {
             QTest::keyClick(t.log.get(), Qt::Key_Home);
             EXPECT_EQ(t.bar()->value(), 0);
         },
         [](LogViewShown& t) { QTest::keyClick(t.log.get(), Qt::Key_End); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        log->clear();
        add(200);
        EXPECT_TRUE(atEnd());
        EXPECT_TRUE(log->FollowsEnd());

        w.up(*this);
        const int held = bar()->value();
        EXPECT_LT(held, bar()->maximum());
        EXPECT_FALSE(log->FollowsEnd());
        add(300);
        QApplication::processEvents();
        EXPECT_EQ(bar()->value(), held); // the lines read stay in place
        EXPECT_FALSE(atEnd());

        w.back(*this);
        EXPECT_TRUE(atEnd());
        EXPECT_TRUE(log->FollowsEnd());
        add(50);
        QApplication::processEvents();
        EXPECT_TRUE(atEnd());
        EXPECT_EQ(log->Line(log->blockCount() - 1), QStringLiteral("linia 549"));
    }
}

// A taller view or a new font does not lose the end when following.
TEST_F(LogViewShown, LogView_ResizeAndFontKeepTheEndInView)
{
    add(300);
    log->resize(320, 400);
    QApplication::processEvents();
    EXPECT_TRUE(atEnd());
    QFont bigger = log->font();
    bigger.setPixelSize(22);
    log->setFont(bigger);
    QApplication::processEvents();
    EXPECT_TRUE(atEnd());
    // The newest line is in sight, whole.
    const QPoint last = log->PointOf({log->blockCount() - 1, 0});
    EXPECT_GT(last.y(), 0);
    EXPECT_LT(last.y() + QFontMetrics(bigger).height() / 2, log->viewport()->height() + 1);
}

// Dragging the mouse selects from the character pressed on to the character released on, in
// either direction; Shift with a click extends; a double click takes a word.
TEST_F(LogViewShown, LogView_MouseSelectsByLineAndCharacter)
{
    log->AddLine("--GetStatus()");
    log->AddLine("Tx: 0x5A 0x02 0x00 0x00");
    log->AddLine("Rx: 0xDA 0x00");
    log->AddLine("Odp: Błąd");
    log->Flush();
    using P = TLogView::Pos;
    const struct {
        P from, to;
        const char* want;
    } drags[] = {
        {{0, 2}, {0, 11}, "GetStatus"},
        {{1, 4}, {2, 8}, "0x5A 0x02 0x00 0x00\nRx: 0xDA"},
        {{2, 8}, {1, 4}, "0x5A 0x02 0x00 0x00\nRx: 0xDA"}, // upwards
        {{0, 0}, {3, 9}, "--GetStatus()\nTx: 0x5A 0x02 0x00 0x00\nRx: 0xDA 0x00\nOdp: Błąd"},
        {{3, 5}, {3, 9}, "Błąd"},
        {{2, 3}, {2, 3}, ""},
    };
    for (const auto& d : drags) {
        SCOPED_TRACE(d.want);
        QTest::mousePress(view(), Qt::LeftButton, {}, log->PointOf(d.from));
        QTest::mouseMove(view(), log->PointOf(d.to));
        QTest::mouseRelease(view(), Qt::LeftButton, {}, log->PointOf(d.to));
        EXPECT_EQ(log->selectedText(), QString::fromUtf8(d.want));
        EXPECT_EQ(log->hasSelection(), *d.want != 0);
    }

    // Past the end of a line or below the last line is the end of that line or of the log.
    QTest::mousePress(view(), Qt::LeftButton, {}, log->PointOf({2, 4}));
    QTest::mouseMove(view(), QPoint(view()->width() - 2, view()->height() - 2));
    QTest::mouseRelease(view(), Qt::LeftButton, {}, QPoint(view()->width() - 2, view()->height() - 2));
    EXPECT_EQ(log->selectedText(), QString::fromUtf8("0xDA 0x00\nOdp: Błąd"));

    QTest::mouseClick(view(), Qt::LeftButton, {}, log->PointOf({1, 0}));
    QTest::mouseClick(view(), Qt::LeftButton, Qt::ShiftModifier, log->PointOf({1, 8}));
    EXPECT_EQ(log->selectedText(), "Tx: 0x5A");

    QTest::mouseDClick(view(), Qt::LeftButton, {}, log->PointOf({1, 11}));
    EXPECT_EQ(log->selectedText(), "0x02");

    QTest::keyClick(log.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "0x02");
}

// Shift with the arrows, pages and Ctrl+Home/End moves the selection's end and brings it
// into view; Ctrl+A takes everything.
TEST_F(LogViewShown, LogView_KeysExtendTheSelection)
{
    add(100);
    const qsizetype start = log->verticalScrollBar()->value();
    QTest::mouseClick(view(), Qt::LeftButton, {}, log->PointOf({start, 0}));
    ASSERT_EQ(log->selectedText(), "");
    QTest::keyClick(log.get(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(log->selectedText(), QStringLiteral("linia %1\n").arg(start));
    QTest::keyClick(log.get(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(log->selectedText(), QStringLiteral("linia %1\nl").arg(start));
    QTest::keyClick(log.get(), Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(log->selectedText().startsWith("linia 0\nlinia 1\n"));
    EXPECT_EQ(log->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(log->FollowsEnd());
    QTest::keyClick(log.get(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(log->selectedText().endsWith("linia 99"));
    EXPECT_TRUE(atEnd());

    QTest::keyClick(log.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(log->selectedText(), log->toPlainText());
}

// A selection made while lines keep coming stays on the lines it was made on.
TEST_F(LogViewShown, LogView_SelectionStaysWhileLinesCome)
{
    add(50);
    log->selectAll();
    const QString before = log->selectedText();
    add(500);
    EXPECT_EQ(log->selectedText(), before);
    log->clear();
    EXPECT_FALSE(log->hasSelection());
}

// Lines drawn glyph by glyph look exactly as the font's own text drawing draws them: the same
// pixels, line by line, for plain, Latin-1 and two-byte lines and control characters.
TEST_F(LogViewShown, LogView_LinesLookAsTheFontDrawsThem)
{
    const QStringList texts = {
        QStringLiteral("Rx: 0xDA 0x00 0x07 0x03 0x0D 0x08 0x07 0x0E 0x1E 0x05"),
        QStringLiteral("--FileWrite(dane = Zażółć gęślą jaźń 123)"),
        QString::fromLatin1("Dane (ASCII): \xB1\xE6 \xA9 \xFF"),
        QStringLiteral("tab\tw środku") + QChar(1),
        QStringLiteral("MiWl0x AV.,Tyfi ffi --> <= !="),
    };
    for (const QString& t : texts)
        log->AddLine(t);
    // The fonts the window's log takes on Linux, and the tests' own.
    for (const char* family : {"Liberation Mono", "DejaVu Sans Mono"}) {
        SCOPED_TRACE(family);
        QFont font(QString::fromLatin1(family));
        font.setStyleHint(QFont::Monospace);
        font.setPixelSize(11);
        log->setFont(font);
        log->Flush();
        log->verticalScrollBar()->setValue(0);
        const QImage shown = view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int lineHeight = int(std::ceil(QFontMetricsF(log->font()).height()));
        const int margin = std::max(2, int(QFontMetricsF(log->font()).horizontalAdvance(QLatin1Char('M')) / 2));
        for (int row = 0; row < texts.size(); ++row) {
            SCOPED_TRACE(texts[row].toStdString());
            QString displayed = texts[row];
            for (QChar& c : displayed)
                if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                    c = QLatin1Char(' ');
            QImage want(shown.width(), lineHeight, QImage::Format_RGB32);
            want.fill(view()->palette().color(QPalette::Base));
            QPainter p(&want);
            p.setFont(log->font());
            p.setPen(view()->palette().color(QPalette::Text));
            p.drawText(QPointF(margin, std::ceil(QFontMetricsF(log->font()).ascent())), displayed);
            p.end();
            EXPECT_EQ(shown.copy(0, row * lineHeight, shown.width(), lineHeight), want);
        }
    }
}
