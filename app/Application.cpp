#include "Application.h"

#include "cli/Version.h"
#include "platform/MessageBox.h"
#include "storage/TQvDataStorageXml.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

namespace sdtester {
namespace {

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
    cli::NameProgram(QStringLiteral("sdtester"));
    // Lets the desktop match the window to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("sdtester"));
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Polish, QLocale::Poland), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    else
        delete translator; // without the translations package Qt's own texts stay English
}

void RequestClose(QWidget* window) { closeWindow(window, 0); }

int FinishRun(QWidget* window, int loopResult)
{
    if (GWspolnyXML->ZapiszNaKoniec())
        return loopResult;
    ShowError(GWspolnyXML->BladZapisu(), window);
    return loopResult != 0 ? loopResult : kExitSettingsNotSaved;
}

} // namespace sdtester
