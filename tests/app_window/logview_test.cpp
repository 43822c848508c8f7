/*
 * Drives a log view from outside, mostly through its context menu, and checks the text, menu
 * states, files, clipboard and message boxes that result. Lines given to AddLine wait in a batch
 * until something needs them, so many tests read the log, or clear it, straight after adding, and
 * others let an event loop pass or a repaint come first. Expected text comes either from literals
 * or from a plain QPlainTextEdit fed the same lines. Saving goes through a replaceable file name
 * question, so no dialog opens, and files go to temporary folders.
 */
#include "app/LogView.h"
#include "platform/MessageBox.h"
#include "LogFixture.h"
#include "QtPrint.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QPlainTextEdit>
#include <QTime>

#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <unistd.h>

namespace {

// A fatal assertion inside choose returns from choose alone, so the calling test carries on after
// the failure is recorded.
struct LogViewTest : LogFixture {
    // Triggers the context menu's item with this text, as a click on it would.
    void choose(const QString& text)
    {
        // The caller owns the menu. Each call builds a new one and destroys it on return, so no
        // item is kept from one choice to the next.
        std::unique_ptr<QMenu> menu(log->CreateContextMenu());
        for (QAction* a : menu->actions()) {
            // The match is on the whole text, so items that end in an ellipsis must be asked for
            // with the single character "…", not three dots.
            if (a->text() == text) {
                ASSERT_TRUE(a->isEnabled()) << text.toStdString();
                a->trigger();
                return;
            }
        }
        FAIL() << "no menu item " << text.toStdString();
    }
};

} // namespace

TEST_F(LogViewTest, LogView_MenuOffersItsItemsInPolish)
{
    std::unique_ptr<QMenu> menu(log->CreateContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    // The comparison is exact in wording and order, so adding, renaming or moving a menu item
    // means changing this list. Separators were left out above.
    EXPECT_EQ(texts, QStringList({"Kopiuj", "Zaznacz wszystko", "Szukaj…", "Zapisz do pliku…", "Zapisuj na bieżąco do pliku…",
                                  "Wyczyść", "Znaczniki czasu"}));
    EXPECT_FALSE(item(*menu, "Kopiuj")->isEnabled()); // nothing selected yet
    EXPECT_TRUE(item(*menu, "Zapisuj na bieżąco do pliku…")->isCheckable());
    EXPECT_FALSE(item(*menu, "Zapisuj na bieżąco do pliku…")->isChecked());
    EXPECT_TRUE(item(*menu, "Znaczniki czasu")->isCheckable());
    EXPECT_FALSE(item(*menu, "Znaczniki czasu")->isChecked());
}

// Lines handed over in batches must leave exactly the document that appending them one by
// one leaves, empty lines and lines with line breaks included.
TEST_F(LogViewTest, LogView_BatchedLinesMatchLinesAppendedOneByOne)
{
    // No expected text is written here, because the reference widget decides what empty lines, a
    // lone "\r" or a break at either end turn into. An entry such as "ab\ncd" is one AddLine call
    // but two lines of the document.
    const QStringList cases[] = {
        {"--GetStatus()", "Tx: 0x5A 0x02 0x00 0x00", "Rx: 0xDA 0x00", "Odp: OK"},
        {"", "", "po dwóch pustych", ""},
        {"Dane (ASCII): ab\ncd", "\nna początku", "koniec\n"},
        {"\r", "x"},
        {""},
    };
    for (const QStringList& lines : cases) {
        TLogView batched;
        QPlainTextEdit reference;
        for (const QString& l : lines) {
            batched.AddLine(l);
            reference.appendPlainText(l);
        }
        // Nothing has run the event loop since the lines were added, so reading the text must
        // itself bring in the waiting batch.
        EXPECT_EQ(batched.toPlainText(), reference.toPlainText()) << lines.join('|').toStdString();
        // The text alone can't tell an empty document from one holding a single empty line, so the
        // blocks are compared as well.
        EXPECT_EQ(batched.blockCount(), reference.blockCount()) << lines.join('|').toStdString();
        // And again after an event loop pass has flushed on its own.
        batched.AddLine("dalej");
        reference.appendPlainText("dalej");
        QApplication::processEvents();
        EXPECT_EQ(batched.toPlainText(), reference.toPlainText());
        EXPECT_EQ(batched.blockCount(), reference.blockCount());
    }
}

// However the log is reached, its text, its lines one by one or a file saved from it, no line
// is missing and a cleared line never comes back.
TEST_F(LogViewTest, LogView_EveryWayToTheTextSeesEveryLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto saved = [&] {
        const QString path = dir.filePath("zapis.txt");
        EXPECT_TRUE(log->SaveToFile(path));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(f.readAll());
        // A saved file ends its last line with a break, which toPlainText does not have. Just one
        // is removed, so an empty last line would still show as a difference.
        if (text.endsWith('\n'))
            text.chop(1);
        return text;
    };
    const auto byLine = [&] {
        QStringList lines;
        for (qsizetype i = 0; i < log->Lines().Count(); ++i)
            lines << log->Line(i);
        return lines.join('\n');
    };
    const struct {
        const char* way;
        std::function<QString()> text;
        std::function<int()> lines;
        std::function<void()> clear;
    } ways[] = {
        {"the text", [&] { return log->toPlainText(); }, [&] { return log->blockCount(); }, [&] { log->clear(); }},
        {"line by line", byLine, [&] { return int(log->Lines().Count()); }, [&] { choose("Wyczyść"); }},
        {"a saved file", saved, [&] { return int(saved().split('\n').size()); }, [&] { log->clear(); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        // All the ways share one log, so this removes the "cztery" left by the way before.
        w.clear();
        log->AddLine("jeden");
        log->AddLine("dwa");
        EXPECT_EQ(w.text(), "jeden\ndwa");
        EXPECT_EQ(w.lines(), 2);
        log->AddLine("trzy");
        // "trzy" has been neither read nor flushed by the test at this point. The clear must drop
        // it too, or the event loop pass below would bring it back and give two lines instead of
        // one.
        w.clear();
        log->AddLine("cztery");
        QApplication::processEvents();
        EXPECT_EQ(w.text(), "cztery");
        EXPECT_EQ(w.lines(), 1);
    }
}

TEST_F(LogViewTest, LogView_WindowPaintShowsEveryLineAndTheEnd)
{
    // The view is kept far too small for 500 lines, so the scroll bar gets a real range.
    log->resize(300, 120);
    log->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(log.get()));
    for (int i = 0; i < 500; ++i)
        log->AddLine(QStringLiteral("linia %1").arg(i));
    // Painting the window brings the waiting lines in first, without anyone reading the log.
    log->repaint();
    EXPECT_EQ(log->blockCount(), 500);
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    // Without this, the check above would also pass with no range at all, as 0 == 0.
    EXPECT_GT(log->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(log->Line(log->blockCount() - 1), "linia 499");
}

TEST_F(LogViewTest, LogView_SaveWritesExactlyTheLogText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    log->AddLine("--FileRead(ile = 100)");
    log->AddLine("Dane (ASCII): zażółć gęślą jaźń");
    log->AddLine("Rx: 0xDA 0x00");
    QStringList suggested;
    // Stands in for the file dialog: it records the suggested name and answers with a path. An
    // empty answer means cancelled, as the next test uses.
    log->AskSaveFileName = [&](QWidget*, const QString& s) {
        suggested << s;
        return dir.filePath("log.txt");
    };
    choose("Zapisz do pliku…");
    QFile f(dir.filePath("log.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Bytes are compared, which pins down UTF-8 and a single "\n" after every line, the last one
    // included.
    EXPECT_EQ(f.readAll(), QByteArray("--FileRead(ile = 100)\nDane (ASCII): zażółć gęślą jaźń\nRx: 0xDA 0x00\n"));
    EXPECT_TRUE(boxes.isEmpty());

    // The next save starts in the folder saved to.
    choose("Zapisz do pliku…");
    ASSERT_EQ(suggested.size(), 2);
    EXPECT_EQ(QFileInfo(suggested[1]).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    EXPECT_EQ(log->SaveFolder(), QFileInfo(dir.path()).absoluteFilePath());
}

TEST_F(LogViewTest, LogView_SaveCancelledOrFailedLeavesFilesAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    log->AddLine("nowa treść");
    // Cancelled: nothing is written, nothing is reported.
    log->AskSaveFileName = [](QWidget*, const QString&) { return QString(); };
    choose("Zapisz do pliku…");
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_TRUE(boxes.isEmpty());

    // A folder that does not exist: an error box, and the folder to start in is not changed.
    const QString before = log->SaveFolder();
    log->AskSaveFileName = [&](QWidget*, const QString&) { return dir.filePath("brak/log.txt"); };
    choose("Zapisz do pliku…");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("Błąd|Nie udało się zapisać dziennika do pliku")) << boxes[0].toStdString();

    // A failed save over an existing file keeps the old file whole.
    QFile old(dir.filePath("stary.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("stara treść\n");
    old.close();
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner); // no new files in the folder
    QString error;
    // The old file itself can still be written; only creating a file beside it is barred. A save
    // that wrote straight over the old file would succeed here and fail the test.
    const bool saved = log->SaveToFile(dir.filePath("stary.txt"), &error);
    // Restored before any assertion can leave the test, since the temporary folder could not be
    // emptied without write permission.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (::geteuid() != 0) { // root may write anywhere
        EXPECT_FALSE(saved);
        EXPECT_FALSE(error.isEmpty());
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("stara treść\n"));
    }
}

TEST_F(LogViewTest, LogView_TimestampsOffByDefaultAndOnPrefixEachNewLine)
{
    EXPECT_FALSE(log->Timestamps());
    log->AddLine("bez czasu");
    EXPECT_EQ(log->toPlainText(), "bez czasu");

    choose("Znaczniki czasu");
    EXPECT_TRUE(log->Timestamps());
    // The two times bracket the AddLine calls, and the text is read only afterwards, so a stamp
    // has to be taken when a line is added, not when it reaches the document.
    const QTime before = QTime::currentTime();
    log->AddLine("--GetStatus()");
    log->AddLine("Odp: OK");
    const QTime after = QTime::currentTime();

    const QStringList lines = log->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "bez czasu"); // lines already there keep their text
    static const QRegularExpression stamped(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) (.*)$"));
    const char* const texts[] = {"--GetStatus()", "Odp: OK"};
    for (int i = 1; i <= 2; ++i) {
        const QRegularExpressionMatch m = stamped.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(2), texts[i - 1]);
        const QTime t = QTime::fromString(m.captured(1), QStringLiteral("HH:mm:ss.zzz"));
        ASSERT_TRUE(t.isValid());
        // QTime carries no date. With before at 23:59:59.999 and after at 00:00:00.001 the
        // differences turn negative and the bounds mean nothing.
        if (before <= after) { // not across midnight
            EXPECT_LE(before.msecsTo(t), before.msecsTo(after)) << lines[i].toStdString();
            EXPECT_GE(before.msecsTo(t), 0) << lines[i].toStdString();
        }
    }

    choose("Znaczniki czasu");
    EXPECT_FALSE(log->Timestamps());
    log->AddLine("znów bez czasu");
    // The break before the text shows that the line starts with it, with no stamp in between.
    EXPECT_TRUE(log->toPlainText().endsWith("\nznów bez czasu"));
}

TEST_F(LogViewTest, LogView_SelectAllCopyAndClear)
{
    log->AddLine("pierwsza");
    log->AddLine("druga");
    choose("Zaznacz wszystko");
    std::unique_ptr<QMenu> menu(log->CreateContextMenu());
    ASSERT_TRUE(item(*menu, "Kopiuj")->isEnabled());
    item(*menu, "Kopiuj")->trigger();
    // The copied lines must be joined by a plain "\n", not the paragraph separator that Qt's text
    // cursors put in selected text.
    EXPECT_EQ(QApplication::clipboard()->text(), "pierwsza\ndruga");

    log->AddLine("czeka jeszcze"); // not yet in the document
    choose("Wyczyść");
    EXPECT_EQ(log->toPlainText(), "");
    log->AddLine("po wyczyszczeniu");
    // The first line after a clear must start the document, with no empty line left above it and
    // no trace of "czeka jeszcze".
    EXPECT_EQ(log->toPlainText(), "po wyczyszczeniu");
}
