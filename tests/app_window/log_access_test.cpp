// What accessibility tools see of the log: a read-only text of many lines read through the text
// interface, the caret and selection as offsets, and an insertion for the lines that come.

#include "app/LogView.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Told {
    QAccessible::Event type;
    int position;
    QString text;
};

std::vector<Told>* gTold = nullptr;
QObject* gWatched = nullptr;

void catchUpdate(QAccessibleEvent* event)
{
    if (!gTold || event->object() != gWatched)
        return;
    if (event->type() == QAccessible::TextInserted) {
        const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        gTold->push_back({e->type(), e->changePosition(), e->textInserted()});
    } else if (event->type() == QAccessible::TextRemoved) {
        const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        gTold->push_back({e->type(), e->changePosition(), e->textRemoved()});
    }
}

struct LogAccess : ::testing::Test {
    std::unique_ptr<TLogView> log = std::make_unique<TLogView>();
    std::vector<Told> told;

    void SetUp() override
    {
        log->resize(320, 160);
        log->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(log.get()));
        gTold = &told;
        gWatched = log.get();
        // Qt hands events to an update handler only while a tool listens, and none can here
        // without a desktop bus; the view's own listener hears what the tools would.
        TLogView::SetAccessibilityListener(catchUpdate);
    }
    void TearDown() override
    {
        TLogView::SetAccessibilityListener(nullptr);
        gTold = nullptr;
        gWatched = nullptr;
    }
    QAccessibleInterface* iface() const { return QAccessible::queryAccessibleInterface(log.get()); }
    QAccessibleTextInterface* text() const { return iface() ? iface()->textInterface() : nullptr; }
    // The text a tool would hold, having been told of every change from the start.
    QString rebuilt() const
    {
        QString t;
        for (const Told& e : told) {
            if (e.type == QAccessible::TextInserted)
                t.insert(e.position, e.text);
            else
                t.remove(e.position, e.text.size());
        }
        return t;
    }
};

} // namespace

// A text role, read-only and multi-line, named, with the text interface behind it.
TEST_F(LogAccess, LogAccess_IsAReadOnlyTextWithATextInterface)
{
    QAccessibleInterface* a = iface();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_TRUE(a->state().readOnly);
    EXPECT_TRUE(a->state().multiLine);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
    ASSERT_NE(text(), nullptr);
    EXPECT_EQ(text()->characterCount(), 0); // an empty log
    int s = -1, e = -1;
    EXPECT_EQ(text()->textAtOffset(0, QAccessible::LineBoundary, &s, &e), "");
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 0);
}

// The text, its length and the pieces at, before and after an offset are those of the log's
// text, by character, word and line, deep into a long log as well as at its ends.
TEST_F(LogAccess, LogAccess_PiecesAtAnOffsetAreThoseOfTheText)
{
    for (int i = 0; i < 1000; ++i)
        log->AddLine(QStringLiteral("linia %1 Tx: 0x5A").arg(i));
    log->AddLine(QStringLiteral("Odp: zażółć gęślą"));
    const QString all = log->toPlainText();
    QAccessibleTextInterface* t = text();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->characterCount(), all.size());
    EXPECT_EQ(t->text(0, t->characterCount()), all);
    EXPECT_EQ(iface()->text(QAccessible::Value), all);

    const int l700 = int(all.indexOf("linia 700 "));
    const int last = int(all.indexOf("Odp:"));
    const struct {
        const char* name;
        int offset;
        QAccessible::TextBoundaryType type;
        QString at, before, after;
    } cases[] = {
        {"line deep in", l700 + 3, QAccessible::LineBoundary, "linia 700 Tx: 0x5A\n", "linia 699 Tx: 0x5A\n",
         "linia 701 Tx: 0x5A\n"},
        {"first line", 0, QAccessible::LineBoundary, "linia 0 Tx: 0x5A\n", "", "linia 1 Tx: 0x5A\n"},
        {"last line", last + 5, QAccessible::LineBoundary, "Odp: zażółć gęślą", "linia 999 Tx: 0x5A\n", ""},
        {"word", l700 + 6, QAccessible::WordBoundary, "700", " ", " "},
        {"word with Polish letters", last + 6, QAccessible::WordBoundary, "zażółć", " ", " "},
        {"character", l700 + 1, QAccessible::CharBoundary, "i", "l", "n"},
        {"last character", int(all.size()) - 1, QAccessible::CharBoundary, "ą", "l", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int s = -1, e = -1;
        const QString at = t->textAtOffset(c.offset, c.type, &s, &e);
        EXPECT_EQ(at, c.at);
        EXPECT_EQ(all.mid(s, e - s), at); // the offsets given are those of the piece
        EXPECT_LE(s, c.offset);
        EXPECT_GT(e, c.offset);
        const QString before = t->textBeforeOffset(c.offset, c.type, &s, &e);
        EXPECT_EQ(before, c.before);
        EXPECT_EQ(all.mid(s, e - s), before);
        const QString after = t->textAfterOffset(c.offset, c.type, &s, &e);
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(all.mid(s, e - s), after);
    }
}

// The caret and the selection read as offsets, and a tool that sets them moves the view's own.
TEST_F(LogAccess, LogAccess_CaretAndSelectionAreOffsets)
{
    for (const char* l : {"--GetStatus()", "Tx: 0x5A 0x02", "Odp: OK"})
        log->AddLine(QString::fromUtf8(l));
    log->Flush();
    QAccessibleTextInterface* t = text();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->selectionCount(), 0);

    log->selectAll();
    int s = -1, e = -1;
    ASSERT_EQ(t->selectionCount(), 1);
    t->selection(0, &s, &e);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, t->characterCount());

    const QString all = log->toPlainText();
    const int word = int(all.indexOf("0x5A"));
    t->setSelection(0, word, word + 6); // within a line, then across a line break
    EXPECT_EQ(log->selectedText(), "0x5A 0");
    t->setSelection(0, word + 3, int(all.indexOf("OK")));
    EXPECT_EQ(log->selectedText(), "A 0x02\nOdp: ");
    EXPECT_EQ(t->cursorPosition(), all.indexOf("OK"));

    t->setCursorPosition(14);
    EXPECT_FALSE(log->hasSelection());
    EXPECT_EQ(t->cursorPosition(), 14);

    // A click puts the caret where it falls.
    QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, log->PointOf({2, 3}));
    EXPECT_EQ(t->cursorPosition(), 14 + 14 + 3);
    // And the point of a character's box is that character.
    const QRect box = t->characterRect(14 + 14 + 3);
    EXPECT_EQ(t->offsetAtPoint(box.center()), 14 + 14 + 3);
}

// Lines that come are told as insertions, the lines of one pass in one; a tool that applies
// them holds the log's text, through a clear as well.
TEST_F(LogAccess, LogAccess_ToldOfTheLinesAsTheyCome)
{
    for (int i = 0; i < 50; ++i)
        log->AddLine(QStringLiteral("linia %1").arg(i));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }));
    ASSERT_EQ(told.size(), 1u); // fifty lines, one insertion
    EXPECT_EQ(told[0].position, 0);
    EXPECT_EQ(rebuilt(), log->toPlainText());

    // Passes that follow closely are gathered, and nothing is lost on the way.
    for (int pass = 0; pass < 20; ++pass) {
        for (int i = 0; i < 5; ++i)
            log->AddLine(QStringLiteral("pass %1 linia %2").arg(pass).arg(i));
        QApplication::processEvents();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return rebuilt() == log->toPlainText(); }));
    for (const Told& e : told)
        EXPECT_TRUE(e.text.isEmpty() || e.text.startsWith('\n') || e.position == 0) << e.text.toStdString();

    log->clear();
    EXPECT_EQ(rebuilt(), "");
    log->AddLine("po wyczyszczeniu");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rebuilt() == "po wyczyszczeniu"; }));
    EXPECT_EQ(told.back().position, 0);
}
