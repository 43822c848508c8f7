#include "LogView.h"

#include "platform/MessageBox.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>

const QString TLogView::kCopy = QStringLiteral("Kopiuj");
const QString TLogView::kSelectAll = QStringLiteral("Zaznacz wszystko");
const QString TLogView::kSave = QStringLiteral("Zapisz do pliku…");
const QString TLogView::kClear = QStringLiteral("Wyczyść");
const QString TLogView::kTimestamps = QStringLiteral("Znaczniki czasu");

TLogView::TLogView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Nobody can undo a read-only log; the history would only grow with every line.
    document()->setUndoRedoEnabled(false);
    FSaveFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (FSaveFolder.isEmpty())
        FSaveFolder = QDir::homePath();
    AskSaveFileName = [](QWidget* parent, const QString& suggested) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Zapisz dziennik"), suggested,
                                            QStringLiteral("Pliki tekstowe (*.txt);;Wszystkie pliki (*)"));
    };
}

void TLogView::AddLine(const QString& line)
{
    const QString text =
        FTimestamps ? QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + line : line;
    // Into the document at once, so the log reads whole whichever way it is reached (the
    // editor's own toPlainText, the document). Each line goes to a block of its own, except
    // that a line added to an empty log takes the log's one empty block, as appending a single
    // line does. Not '\n': a line ending in '\r' would make "\r\n", one break instead of two.
    QTextDocument* doc = document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(doc->isEmpty() ? text : QString(QChar::ParagraphSeparator) + text);
    FScrollPending = true;
    ScheduleFlush();
}

void TLogView::ScheduleFlush()
{
    if (FFlushQueued)
        return;
    FFlushQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FFlushQueued = false;
            Flush();
        },
        Qt::QueuedConnection);
}

void TLogView::Flush()
{
    if (!FScrollPending)
        return;
    FScrollPending = false;
    // The log always follows the newest exchange.
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

bool TLogView::SaveToFile(const QString& path, QString* error)
{
    QString text = toPlainText();
    if (!text.isEmpty())
        text += QLatin1Char('\n');
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void TLogView::SaveWithDialog()
{
    if (!AskSaveFileName)
        return;
    const QString path = AskSaveFileName(this, QDir(FSaveFolder).filePath(QStringLiteral("dziennik.txt")));
    if (path.isEmpty())
        return;
    FSaveFolder = QFileInfo(path).absolutePath();
    QString error;
    if (!SaveToFile(path, &error))
        ShowError(QStringLiteral("Nie udało się zapisać dziennika do pliku %1:\n%2").arg(QDir::toNativeSeparators(path), error),
                  window());
}

QMenu* TLogView::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    QAction* copyAction = menu->addAction(kCopy, this, &QPlainTextEdit::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(textCursor().hasSelection());
    menu->addAction(kSelectAll, this, &QPlainTextEdit::selectAll)->setShortcut(QKeySequence::SelectAll);
    menu->addSeparator();
    menu->addAction(kSave, this, &TLogView::SaveWithDialog);
    menu->addAction(kClear, this, &QPlainTextEdit::clear);
    menu->addSeparator();
    QAction* stamps = menu->addAction(kTimestamps);
    stamps->setCheckable(true);
    stamps->setChecked(FTimestamps);
    connect(stamps, &QAction::toggled, this, &TLogView::setTimestamps);
    return menu;
}

void TLogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = CreateContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TLogView::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    // The scroll to the newest line is done before the window paints.
    QWidget* top = window();
    if (top != FWatchedWindow) {
        if (FWatchedWindow)
            FWatchedWindow->removeEventFilter(this);
        FWatchedWindow = top;
        top->installEventFilter(this);
    }
}

bool TLogView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FWatchedWindow && event->type() == QEvent::UpdateRequest)
        Flush();
    return QPlainTextEdit::eventFilter(watched, event);
}
