#include "Application.h"

#include "cli/Version.h"
#include "platform/MessageBox.h"
#include "storage/TQvDataStorageXml.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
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

const QLocale& polish()
{
    static const QLocale locale(QLocale::Polish, QLocale::Poland);
    return locale;
}

// The file list of a file dialog with its dates and sizes as a Polish user reads them. Qt's
// file model formats both in the system's locale whatever language the dialog speaks, and
// the default locale is not made Polish instead: the log's numbers and the settings file
// follow the user's own.
class PolishFileColumns final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case kSizeColumn:
            if (!files->isDir(source))
                return polish().formattedDataSize(files->size(source));
            break;
        case kDateColumn:
            return polish().toString(files->lastModified(source), QLocale::ShortFormat);
        default:
            break;
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    // The columns of Qt's file model: name, size, type, date modified.
    static constexpr int kSizeColumn = 1;
    static constexpr int kDateColumn = 3;
};

// Gives every file dialog the Polish file list before it is first shown. (A dialog that is
// the system's own has no list of Qt's, and takes no proxy.)
class FileDialogLocalizer final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish) {
            if (auto* dialog = qobject_cast<QFileDialog*>(watched); dialog && !dialog->proxyModel())
                dialog->setProxyModel(new PolishFileColumns(dialog));
        }
        return false;
    }
};

// Qt's Polish texts: beside the program (the Windows zip's translations folder), else where
// this Qt keeps its translations (Debian's qt6-translations-l10n).
void loadQtTexts(QApplication& app)
{
    const QStringList folders{QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString& folder : folders) {
        auto* translator = new QTranslator(&app);
        if (translator->load(polish(), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QApplication::installTranslator(translator);
            return;
        }
        delete translator;
    }
    // Without the translations Qt's own texts stay English.
}

} // namespace

void SetUpApplication(QApplication& app)
{
    cli::NameProgram(QStringLiteral("sdtester"));
    // Lets the desktop match the window to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("sdtester"));
    // Once per application, however often it is asked for.
    static const char* const kDone = "sdtester_set_up";
    if (app.property(kDone).toBool())
        return;
    app.setProperty(kDone, true);
    loadQtTexts(app);
    app.installEventFilter(new FileDialogLocalizer(&app));
    SetUpDialogs();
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
