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
    // The line goes into the document at once; scrolling to it waits until the window paints
    // or the event loop runs, since scrolling for every single line made a long session crawl.
    void AddLine(const QString& line);
    // Scrolls to the newest line now, when lines came since the last scroll.
    void Flush();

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

    bool FScrollPending = false; // lines came since the last scroll to the end
    bool FFlushQueued = false;
    bool FTimestamps = false;
    QString FSaveFolder;
    QPointer<QWidget> FWatchedWindow;
};
