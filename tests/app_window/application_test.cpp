#include "app/Application.h"
#include "app/MainForm.h"
#include "platform/MessageBox.h"
#include "QtPrint.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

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
    ASSERT_EQ(std::raise(SIGTERM), 0); // the process lives on: the signal only asks for a close
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(recorder.dialogOpenAtClose);
    EXPECT_EQ(recorder.closes, 1);
}
