#include "app/Application.h"
#include "app/MainForm.h"
#include "platform/MessageBox.h"
#include "storage/TQvDataStorageXml.h"
#include "xml/qvXML.h"
#include "FileDialogList.h"
#include "QtPrint.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

TEST(Application, ErrorBoxIsTitledExactlyBlad)
{
    sdtester::SetUpApplication(*qApp);
    platform::MessageBoxRequest seen;
    const auto previous = platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) { seen = r; });
    ShowError(QStringLiteral("Port zamknięty!"));
    platform::SetMessageBoxHandler(previous);

    const std::unique_ptr<QMessageBox> box = platform::CreateMessageBox(seen);
    EXPECT_EQ(box->windowTitle(), "Błąd");
    EXPECT_EQ(box->text(), "Port zamknięty!");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    // Qt appends a display name to every window title it hands to the window system when the
    // program sets one; the program sets none, so the box's title is shown as it is.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    EXPECT_FALSE(QGuiApplication::applicationDisplayName().contains(TMainForm::kTitle));
}

TEST(Application, QtOwnTextsArePolish)
{
    sdtester::SetUpApplication(*qApp);
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "Anuluj");
}

// Under an English locale (the tests' own, C.UTF-8) a file dialog lists dates and sizes in
// Polish, while the default locale, whose numbers the log and the settings file use, stays
// the user's.
TEST(Application, FileDialogsShowPolishDatesWithoutChangingTheNumberFormat)
{
    sdtester::SetUpApplication(*qApp);
    const FileDialogRow row = FileDialogRowOfAFile();
    EXPECT_EQ(row.date, "15.03.2024 09:05");
    EXPECT_EQ(row.size, "1,50 KiB");
    EXPECT_EQ(QLocale(), QLocale::system());
    EXPECT_EQ(QLocale().decimalPoint(), ".");
    // Qt's own dialogs on Linux, whatever the desktop, so they speak Polish.
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
}

namespace {

// Records the close events the window receives through its normal close path.
class CloseRecorder : public QObject {
public:
    int closes = 0;
    QWidget* dialog = nullptr;
    bool dialogOpenAtClose = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            ++closes;
            dialogOpenAtClose = dialog && dialog->isVisible();
        }
        return false;
    }
};

} // namespace

TEST(Application, TerminationSignalClosesTheWindowNormally)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        QWidget window;
        CloseRecorder recorder;
        window.installEventFilter(&recorder);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        sdtester::CloseOnTermination(&window);
        // A dialog of the window is open: it is closed first, as the user would close it.
        QDialog dialog(&window);
        recorder.dialog = &dialog;
        dialog.open();
        ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
        ASSERT_EQ(std::raise(sig), 0); // the process lives on: the signal only asks for a close
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }));
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(recorder.dialogOpenAtClose);
        EXPECT_EQ(recorder.closes, 1);
    }
}

// A final save that fails is shown to the user in an error box over the window, and the exit
// status says so; a save that succeeds leaves the loop's status.
TEST(Application, FailedFinalSaveIsShownAndEndsWithAFailureStatus)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath("plik"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the settings folder should be
    blocker.close();
    QWidget window;
    std::vector<platform::MessageBoxRequest> boxes;
    const auto previous = platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) { boxes.push_back(r); });
    const struct { QString file; int loop; int status; } cases[] = {
        {dir.filePath("plik/sdtester.xml"), 0, sdtester::kExitSettingsNotSaved},
        {dir.filePath("plik/sdtester.xml"), 5, 5},
        {dir.filePath("dobry/sdtester.xml"), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        boxes.clear();
        GWspolnyXML->Resetuj(c.file);
        GWspolnyXML->xml()->NodeByName("MainForm", true);
        EXPECT_EQ(sdtester::FinishRun(&window, c.loop), c.status);
        if (c.status == 0) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(QFile::exists(c.file));
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].owner, &window);
        EXPECT_TRUE(boxes[0].text.startsWith("Nie udało się zapisać ustawień do pliku")) << boxes[0].text.toStdString();
        EXPECT_TRUE(boxes[0].text.contains(c.file)) << boxes[0].text.toStdString();
    }
    platform::SetMessageBoxHandler(previous);
    GWspolnyXML->Resetuj(QString());
}
