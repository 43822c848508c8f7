#pragma once
// The log of every exchange: a read-only list of lines that follows its newest line, with a
// context menu to copy, select, save and clear it and to prefix new lines with the time.

#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QMenu;

class TLogView : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(bool Timestamps READ Timestamps WRITE setTimestamps)
    Q_PROPERTY(QString SaveFolder READ SaveFolder WRITE setSaveFolder)
public:
    explicit TLogView(QWidget* parent = nullptr);

    // Appends one line and brings the end of the log into view.
    //
    // Lines are handed to the document in batches: laying out and scrolling for every single
    // line made a long session crawl, while a batch lays out only what is painted. A batch
    // goes in before the window paints and whenever the log is read below.
    void AddLine(const QString& line);
    // Hands the waiting lines to the document now.
    void Flush();

    // The log's text and line count, the waiting lines included. (They hide the editor's own
    // functions of the same names, so callers holding a TLogView never see a stale log.)
    QString toPlainText();
    int blockCount();
    void clear();

    // When on, each new line starts with the local time to the millisecond ("HH:mm:ss.zzz ").
    bool Timestamps() const { return FTimestamps; }
    void setTimestamps(bool on) { FTimestamps = on; }

    // The folder the save dialog opens in; the last folder saved to.
    QString SaveFolder() const { return FSaveFolder; }
    void setSaveFolder(const QString& folder) { FSaveFolder = folder; }

    // Writes the log's text to a file as UTF-8, one line per log line; false with the reason
    // in error when it could not be written (the old file is then left as it was).
    bool SaveToFile(const QString& path, QString* error = nullptr);

    // Asks for the file to save to: the file dialog, replaceable by tests. An empty answer
    // means the user cancelled.
    std::function<QString(QWidget* parent, const QString& suggested)> AskSaveFileName;

    // The context menu, built afresh each time it is shown; the caller owns it.
    QMenu* CreateContextMenu();

    // Menu texts.
    static const QString kCopy;
    static const QString kSelectAll;
    static const QString kSave;
    static const QString kClear;
    static const QString kTimestamps;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void SaveWithDialog();
    void ScheduleFlush();

    QStringList FPending; // lines not yet in the document
    bool FFlushQueued = false;
    bool FTimestamps = false;
    QString FSaveFolder;
    QPointer<QWidget> FWatchedWindow;
};
