// The files the log writes: a save of the whole log and continuous saving of every new line,
// with the line ends of the platform, and continuous saving kept across a restart.

#include "app/LogView.h"
#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "controls/WrapButton.h"
#include "platform/MessageBox.h"
#include "storage/TQvDataStorageXml.h"
#include "xml/qvXML.h"
#include "LogFixture.h"
#include "ShippedWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<nie ma pliku>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

struct LogFiles : LogFixture {
    QTemporaryDir dir;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        LogFixture::SetUp();
    }
    void choose(const QString& text)
    {
        std::unique_ptr<QMenu> menu(log->CreateContextMenu());
        QAction* a = item(*menu, text);
        ASSERT_NE(a, nullptr) << text.toStdString();
        a->trigger();
    }
    QStringList notices() const
    {
        QStringList found;
        for (qsizetype i = 0; i < log->blockCount(); ++i)
            if (log->Line(i).contains(QStringLiteral("na bieżąco do pliku")))
                found << log->Line(i);
        return found;
    }
};

const QStringList kLines = {
    QStringLiteral("--GetStatus()"),
    QStringLiteral("Tx: 0x5A 0x02 0x00 0x00"),
    QStringLiteral("Odp: Błąd"),
    QString(),
    QString::fromLatin1("Dane (ASCII): \xB1\xE6"),
};

} // namespace

// A save writes every line with the line end asked for (CRLF for Windows, LF elsewhere) and
// UTF-8 texts; an empty log gives an empty file.
TEST_F(LogFiles, LogSave_WritesTheLineEndAskedFor)
{
    for (const QByteArray& end : {QByteArray("\n"), QByteArray("\r\n")}) {
        SCOPED_TRACE(end.size());
        log->clear();
        log->setLineEnd(end);
        const QString path = dir.filePath("zapis.txt");
        ASSERT_TRUE(log->SaveToFile(path));
        EXPECT_EQ(readAll(path), QByteArray());
        QByteArray want;
        for (const QString& l : kLines) {
            log->AddLine(l);
            want += l.toUtf8() + end;
        }
        ASSERT_TRUE(log->SaveToFile(path));
        EXPECT_EQ(readAll(path), want);
    }
#ifdef Q_OS_WIN
    EXPECT_EQ(TLogView().LineEnd(), QByteArray("\r\n"));
#else
    EXPECT_EQ(TLogView().LineEnd(), QByteArray("\n"));
#endif
}

// Each line is in the file the moment it is added, before any paint or event loop pass, after
// what the file held already; a stop leaves later lines out.
TEST_F(LogFiles, LogContinuous_EveryLineIsInTheFileAsItIsAdded)
{
    const struct {
        QByteArray end;
        bool stamps;
    } cases[] = {{"\n", false}, {"\r\n", false}, {"\n", true}, {"\r\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end.size() * 10 + c.stamps);
        log = std::make_unique<TLogView>();
        log->setLineEnd(c.end);
        log->setTimestamps(c.stamps);
        log->AddLine("przed zapisem");
        const QString path = dir.filePath("biezacy.txt");
        writeFile(path, "stara treść" + c.end);
        ASSERT_TRUE(log->StartContinuousSave(path));
        EXPECT_TRUE(log->ContinuousSaving());
        QByteArray want = "stara treść" + c.end;
        for (const QString& l : kLines + QStringList{QStringLiteral("dwie\nlinie")}) {
            const qsizetype before = log->blockCount();
            log->AddLine(l);
            for (qsizetype i = before; i < log->blockCount(); ++i)
                want += log->Line(i).toUtf8() + c.end; // the stamped text when stamps are on
            ASSERT_EQ(readAll(path), want);
        }
        if (c.stamps) {
            EXPECT_TRUE(log->Line(2).endsWith(" Tx: 0x5A 0x02 0x00 0x00"));
        }

        choose(TLogView::kContinuous); // on: the choice stops it
        EXPECT_FALSE(log->ContinuousSaving());
        log->AddLine("po zatrzymaniu");
        QApplication::processEvents();
        EXPECT_EQ(readAll(path), want);
        EXPECT_TRUE(notices().isEmpty());
        EXPECT_TRUE(boxes.isEmpty());
    }
}

// A pipe with a reader gets every line as it is added (a settings file may name one, such as a
// FIFO a monitor reads). When the reader goes, saving stops with one line and the window lives on.
TEST_F(LogFiles, LogContinuous_PipeWithAReaderGetsEveryLine)
{
    const QString path = dir.filePath("potok");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const auto drain = [&] {
        QByteArray got;
        char buf[4096];
        for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
            got.append(buf, n);
        return got;
    };
    log->setLineEnd("\n");
    ASSERT_TRUE(log->StartContinuousSave(path)) << notices().join('|').toStdString();
    QByteArray want;
    for (const QString& l : kLines) {
        log->AddLine(l);
        want += l.toUtf8() + '\n';
    }
    EXPECT_EQ(drain(), want);
    EXPECT_TRUE(log->ContinuousSaving());

    ::close(reader);
    log->AddLine("nikt już nie czyta");
    log->AddLine("dalej");
    EXPECT_FALSE(log->ContinuousSaving());
    const QStringList said = notices();
    ASSERT_EQ(said.size(), 1) << said.join('|').toStdString();
    EXPECT_TRUE(said[0].contains("przerwany")) << said[0].toStdString();
    EXPECT_EQ(log->Line(log->blockCount() - 1), "dalej");
}

// The menu asks for the file only when saving is off, shows whether it is on, and offers the
// last file again.
TEST_F(LogFiles, LogContinuous_MenuAsksForTheFileAndOffersItAgain)
{
    QStringList asked;
    QString answer;
    log->AskContinuousFileName = [&](QWidget*, const QString& suggested) {
        asked << suggested;
        return answer;
    };
    choose(TLogView::kContinuous); // cancelled
    EXPECT_FALSE(log->ContinuousSaving());
    ASSERT_EQ(asked.size(), 1);

    answer = dir.filePath("z_menu.txt");
    choose(TLogView::kContinuous);
    EXPECT_TRUE(log->ContinuousSaving());
    EXPECT_EQ(log->ContinuousFile(), answer);
    {
        std::unique_ptr<QMenu> menu(log->CreateContextMenu());
        EXPECT_TRUE(item(*menu, TLogView::kContinuous)->isChecked());
    }
    log->AddLine("w pliku");
    choose(TLogView::kContinuous); // stops, no question
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(log->ContinuousSaving());
    {
        std::unique_ptr<QMenu> menu(log->CreateContextMenu());
        EXPECT_FALSE(item(*menu, TLogView::kContinuous)->isChecked());
    }
    choose(TLogView::kContinuous);
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[2], answer);
    log->AddLine("znowu");
    EXPECT_EQ(readAll(answer), QByteArray("w pliku\nznowu\n").replace("\n", log->LineEnd()));
}

// A file that cannot be written, at the start or later, ends continuous saving with one log
// line saying why; no box, no line lost from the log, no second notice however many lines come.
TEST_F(LogFiles, LogContinuous_UnwritableFileStopsWithOneLine)
{
    const QString sub = dir.filePath("folder");
    const struct {
        const char* name;
        QString path;
        std::function<bool()> prepare; // false: not possible here
        std::function<void()> breakIt;  // after the start
        const char* reason;
    } cases[] = {
        {"disk full", QStringLiteral("/dev/full"), [] { return QFile::exists("/dev/full"); }, [] {}, "przerwany"},
        {"no folder", dir.filePath("brak/log.txt"), [] { return true; }, [] {}, "Nie można zapisywać"},
        {"no permission", dir.filePath("tylko_do_odczytu.txt"),
         [&] {
             writeFile(dir.filePath("tylko_do_odczytu.txt"), "");
             QFile::setPermissions(dir.filePath("tylko_do_odczytu.txt"), QFile::ReadOwner);
             return ::geteuid() != 0; // root may write anywhere
         },
         [] {}, "Nie można zapisywać"},
        {"file removed", dir.filePath("usuniety.txt"), [] { return true; },
         [&] { QFile::remove(dir.filePath("usuniety.txt")); }, "plik został usunięty"},
        {"folder removed", sub + "/log.txt", [&] { return QDir().mkpath(sub); },
         [&] { QDir(sub).removeRecursively(); }, "plik został usunięty"},
        // A settings file may name a pipe: nobody reads it, and the window must not wait for
        // a reader.
        {"pipe nobody reads", dir.filePath("potok"),
         [&] { return ::mkfifo(QFile::encodeName(dir.filePath("potok")).constData(), 0600) == 0; }, [] {},
         "Nie można zapisywać"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.prepare()) {
            std::printf("[ SKIPPED  ] %s\n", c.name);
            continue;
        }
        log = std::make_unique<TLogView>();
        log->AddLine("--GetStatus()");
        log->StartContinuousSave(c.path);
        c.breakIt();
        for (int i = 0; i < 20; ++i) {
            log->AddLine(QStringLiteral("linia %1").arg(i));
            QApplication::processEvents();
        }
        EXPECT_FALSE(log->ContinuousSaving());
        const QStringList said = notices();
        ASSERT_EQ(said.size(), 1) << said.join('|').toStdString();
        EXPECT_TRUE(said[0].contains(QString::fromUtf8(c.reason))) << said[0].toStdString();
        EXPECT_TRUE(said[0].contains(QDir::toNativeSeparators(c.path))) << said[0].toStdString();
        EXPECT_EQ(log->blockCount(), 22);
        EXPECT_TRUE(log->toPlainText().contains("linia 19"));
        EXPECT_TRUE(boxes.isEmpty());
        EXPECT_EQ(log->ContinuousFile(), c.path); // kept, so the user can see and fix it
    }
    QFile::setPermissions(dir.filePath("tylko_do_odczytu.txt"), QFile::ReadOwner | QFile::WriteOwner);
}

// The choice and the file survive a restart, with the timestamps choice: the next run goes
// on appending to the same file from its first line. A file that can no longer be written
// says so once in the log and the window starts as usual.
TEST(LogSettings, LogContinuous_ChoiceAndFileSurviveARestart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settings = dir.filePath("sdtester.xml");
    const QString path = dir.filePath("dziennik.txt");
    QLocale::setDefault(QLocale::c());
    QStringList boxes;
    const platform::MessageBoxHandler previousBox = platform::SetMessageBoxHandler(
        [&](const platform::MessageBoxRequest& r) { boxes << r.text; });
    const auto run = [&](const std::function<void(TMainForm&)>& during) {
        GWspolnyXML->Resetuj(settings);
        TMainForm form;
        form.cp->setAutoReconnect(false);
        form.cp->setPortData("NULL;"); // no hardware in the test
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
        QApplication::processEvents();
        during(form);
        EXPECT_TRUE(form.close());
        EXPECT_TRUE(GWspolnyXML->ZapiszNaKoniec());
    };
    run([&](TMainForm& form) {
        EXPECT_FALSE(form.mLog->ContinuousSaving()); // off on a first run
        ASSERT_TRUE(form.mLog->StartContinuousSave(path));
        form.AddLog("pierwsze uruchomienie");
    });
    run([&](TMainForm& form) {
        EXPECT_TRUE(form.mLog->ContinuousSaving());
        EXPECT_EQ(form.mLog->ContinuousFile(), path);
        form.AddLog("drugie uruchomienie");
        form.mLog->StopContinuousSave();
    });
    run([&](TMainForm& form) {
        EXPECT_FALSE(form.mLog->ContinuousSaving());
        EXPECT_EQ(form.mLog->ContinuousFile(), path); // offered again
        form.AddLog("trzecie, bez zapisu");
    });
    EXPECT_EQ(readAll(path), QByteArray("pierwsze uruchomienie\ndrugie uruchomienie\n").replace("\n", TLogView::NativeLineEnd()));

    // The settings as another program or an old copy left them: on, with a file in a folder
    // that is gone.
    TqvXML doc;
    ASSERT_TRUE(doc.LoadFromFile(settings));
    TqvXMLNode* on = doc.NodeByPath("MainForm\\UserData\\ZapisNaBiezaco");
    TqvXMLNode* file = doc.NodeByPath("MainForm\\UserData\\PlikZapisuNaBiezaco");
    ASSERT_NE(on, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(on->Value(), "00");
    EXPECT_EQ(file->Value(), path);
    on->SetValue("01");
    file->SetValue(dir.filePath("brak/dziennik.txt"));
    ASSERT_TRUE(doc.SaveToFile(settings));
    run([&](TMainForm& form) {
        EXPECT_FALSE(form.mLog->ContinuousSaving());
        const QStringList lines = form.mLog->toPlainText().split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << lines.join('|').toStdString();
        EXPECT_TRUE(lines[0].startsWith("Nie można zapisywać dziennika na bieżąco do pliku")) << lines[0].toStdString();
        EXPECT_TRUE(form.cp->Connected()); // the start went on
    });
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
    GWspolnyXML->Resetuj(QString());
    platform::SetMessageBoxHandler(previousBox);
}

// In the shipped window on the module: the lines of a command are in the file as the log
// shows them.
TEST_F(ShippedWindow, LogContinuous_CommandLinesReachTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("dziennik.txt");
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); }, 5000));
    ASSERT_TRUE(form->mLog->StartContinuousSave(path));
    const qsizetype before = logLines().size();
    QTest::mouseClick(form->BitBtn[14], Qt::LeftButton); // "Podaj status"
    QTest::mouseClick(form->BitBtn[13], Qt::LeftButton); // "Czytaj wersję programu w module"
    const QStringList added = logLines().mid(before);
    ASSERT_GE(added.size(), 8);
    EXPECT_EQ(added.first(), "--GetStatus()");
    const QString file = QString::fromUtf8(readAll(path));
    EXPECT_EQ(file, added.join(QString::fromLatin1(TLogView::NativeLineEnd())) + QString::fromLatin1(TLogView::NativeLineEnd()));
    EXPECT_TRUE(sp.boxes.isEmpty());
}
