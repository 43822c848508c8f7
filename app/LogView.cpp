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
    if (FTimestamps)
        FPending.append(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + line);
    else
        FPending.append(line);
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
    if (FPending.isEmpty())
        return;
    // Each line goes to a block of its own, except that a line added to an empty log takes
    // the log's one empty block, as appending a single line does.
    QTextDocument* doc = document();
    bool empty = doc->isEmpty();
    QString text;
    for (const QString& line : std::as_const(FPending)) {
        if (empty) {
            text = line;
            empty = line.isEmpty();
        } else {
            // Not '\n': a line ending in '\r' would make "\r\n", one break instead of two.
            text += QChar::ParagraphSeparator;
            text += line;
        }
    }
    FPending.clear();

    // With updates off the viewport is repainted once afterwards instead of being scrolled
    // pixel by pixel.
    viewport()->setUpdatesEnabled(false);
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    // The log always follows the newest exchange.
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    viewport()->setUpdatesEnabled(true);
}

QString TLogView::toPlainText()
{
    Flush();
    return QPlainTextEdit::toPlainText();
}

int TLogView::blockCount()
{
    Flush();
    return QPlainTextEdit::blockCount();
}

void TLogView::clear()
{
    FPending.clear();
    QPlainTextEdit::clear();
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
    Flush(); // selecting and copying work on the whole log
    auto* menu = new QMenu(this);
    QAction* copyAction = menu->addAction(kCopy, this, &QPlainTextEdit::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(textCursor().hasSelection());
    menu->addAction(kSelectAll, this, &QPlainTextEdit::selectAll)->setShortcut(QKeySequence::SelectAll);
    menu->addSeparator();
    menu->addAction(kSave, this, &TLogView::SaveWithDialog);
    menu->addAction(kClear, this, &TLogView::clear);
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
    // Waiting lines must be in the document before the window paints.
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
