#include "Application.h"

#include "platform/MessageBox.h"
#include "storage/TQvDataStorageXml.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace sdtester {
namespace {

int gSignalPipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe, read on the GUI thread.
void onTerminate(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

// The normal close path: an open dialog or message box is closed first, as Escape would close
// it, and once its loop has unwound the window is closed (a window that refuses to close stays
// open, as it would for the user). With the last window closed the program ends with status 0.
void closeWindow(QPointer<QWidget> window, int attempt)
{
    if (!window)
        return;
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window && attempt < 20) {
        modal->close();
        QTimer::singleShot(0, window, [window, attempt] { closeWindow(window, attempt + 1); });
        return;
    }
    window->close();
}

} // namespace

void SetUpApplication(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("sdtester"));
    // Lets the desktop match the window to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("sdtester"));
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Polish, QLocale::Poland), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    else
        delete translator; // without the translations package Qt's own texts stay English
}

void CloseOnTermination(QWidget* window)
{
    // The pipe and the handlers are set up once; each window given gets its own notifier,
    // which goes with the window.
    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gSignalPipe[0] = gSignalPipe[1] = -1;
        return;
    }
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char buf[16];
        while (::read(gSignalPipe[0], buf, sizeof buf) > 0) {
        }
        closeWindow(window, 0);
    });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Ctrl+C in the terminal and a closed terminal or session end the program as a logout
    // does: through the window's own close, so the settings are kept.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

int FinishRun(QWidget* window, int loopResult)
{
    if (GWspolnyXML->ZapiszNaKoniec())
        return loopResult;
    ShowError(GWspolnyXML->BladZapisu(), window);
    return loopResult != 0 ? loopResult : kExitSettingsNotSaved;
}

} // namespace sdtester
