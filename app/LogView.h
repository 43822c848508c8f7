#pragma once
// The log of every exchange: a read-only list of lines that follows its newest line unless the
// user has scrolled up to read, with a context menu to copy, select, save and clear it, to
// prefix new lines with the time and to append every new line to a file as it is written.
//
// A session of days holds millions of lines, so the lines live in a compact store (one or two
// bytes a character, a few bytes of bookkeeping a line) and the view paints only the lines in
// sight, all of one height; appending costs the same at the first line and the millionth.

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAccessibleEvent;
class QMenu;

// The lines of the log, in order. A line whose characters all fit in one byte (nearly every
// line: hexadecimal frames, command names) takes one byte a character, any other two; no
// character is ever changed on the way in or out.
class TLogLines {
public:
    qsizetype Count() const { return static_cast<qsizetype>(FRefs.size()); }
    void Append(QStringView line);
    void Clear();
    QString Line(qsizetype i) const;
    qsizetype Length(qsizetype i) const;
    // The line as UTF-8, appended to out.
    void AppendUtf8(qsizetype i, QByteArray& out) const;
    // Bytes held by the texts and the bookkeeping.
    qsizetype BytesHeld() const;

    // The lines read as one text, joined by '\n' (as a screen reader reads them): its length,
    // where line i starts in it, and the line an offset falls in.
    qsizetype TextLength() const { return FRefs.empty() ? 0 : FChars - 1; }
    qsizetype Start(qsizetype i) const;
    qsizetype LineAt(qsizetype offset) const;

private:
    struct Ref {
        uint32_t chunk;
        uint32_t offset;
        uint32_t size; // characters, and the flags below
    };
    static constexpr uint32_t kWide = 0x80000000u;  // two bytes a character
    static constexpr uint32_t kAscii = 0x40000000u; // one byte a character, all below 0x80: UTF-8 as it stands
    static constexpr uint32_t kSizeMask = 0x0FFFFFFFu;
    static constexpr qsizetype kMarkEvery = 256;
    static constexpr qsizetype kChunk = 1 << 20;
    char* Reserve(qsizetype bytes, uint32_t& chunk, uint32_t& offset);

    // Chunks of a fixed capacity that never move once filled, so a long log is never copied
    // to grow; a line longer than a chunk gets a chunk of its own.
    std::vector<std::unique_ptr<char[]>> FChunks;
    std::vector<qsizetype> FChunkCapacity;
    qsizetype FUsed = 0; // bytes used in the last chunk
    std::deque<Ref> FRefs;
    // Characters (line breaks included) before every kMarkEvery-th line, so an offset is found
    // without adding up the whole log.
    std::vector<qsizetype> FMarks;
    qsizetype FChars = 0;
};

class TLogView : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(bool Timestamps READ Timestamps WRITE setTimestamps)
    Q_PROPERTY(QString SaveFolder READ SaveFolder WRITE setSaveFolder)
public:
    explicit TLogView(QWidget* parent = nullptr);
    ~TLogView() override;

    // A place in the log: line and character.
    struct Pos {
        qsizetype line = 0;
        qsizetype col = 0;
        bool operator==(const Pos&) const = default;
        auto operator<=>(const Pos&) const = default;
    };
    // Where a point of the viewport falls (both clamped to the log).

    // Appends one line and, unless the user has scrolled up, brings it into view. A text with
    // line breaks in it ('\n', '\r', "\r\n", U+2029) makes one log line per piece.
    //
    // The line is in the log at once (and in the continuous file, when one is open); the view
    // catches up when the window paints or the event loop runs, since updating the view for
    // every single line made a long session crawl.
    void AddLine(const QString& line);
    // Brings the view up to date with the lines added since the last time, now.
    void Flush();

    // The log's text: its lines joined by '\n'. An empty log holds one empty line, as an
    // empty editor does, and a line added to it takes that line's place.
    QString toPlainText() const;
    int blockCount() const { return static_cast<int>(FLines.Count()); }
    QString Line(qsizetype i) const { return FLines.Line(i); }
    const TLogLines& Lines() const { return FLines; }
    void clear();

    // Selection, by line and character.
    bool hasSelection() const { return FAnchor != FCursor; }
    QString selectedText() const;
    void selectAll();
    void copy();

    // The log read as one text (its lines joined by '\n'), for accessibility tools: its length,
    // the offset of a position in it and the position at an offset; the caret and the
    // selection as offsets.
    qsizetype TextLength() const { return FEmpty ? 0 : FLines.TextLength(); }
    qsizetype OffsetOf(Pos pos) const;
    Pos PosOfOffset(qsizetype offset) const;
    qsizetype CaretOffset() const { return OffsetOf(FCursor); }
    std::pair<qsizetype, qsizetype> SelectionOffsets() const;
    void SelectOffsets(qsizetype anchor, qsizetype caret);
    // Accessibility tools are told of new lines, the caret and the selection only while one
    // listens, and Qt lets no one listen in the process without a desktop bus; a listener set
    // here hears the very events the tools get, whether a tool listens or not (null: none).
    using AccessibilityListener = void (*)(QAccessibleEvent* event);
    static void SetAccessibilityListener(AccessibilityListener listener);
    // The text from one offset to another (clamped to the text).
    QString TextBetween(qsizetype from, qsizetype to) const;
    // The box of the character at a position, in the viewport.
    QRect CharacterRect(Pos pos) const;
    // Scrolls so that the position is in sight.
    void ShowPos(Pos pos);

    // Whether the view follows the newest line: true unless the user has scrolled away from
    // the end; scrolling back to the end turns it on again.
    bool FollowsEnd() const { return FFollow; }

    // When on, each new line starts with the local time to the millisecond ("HH:mm:ss.zzz ").
    bool Timestamps() const { return FTimestamps; }
    void setTimestamps(bool on) { FTimestamps = on; }

    // The folder the save dialog opens in; the last folder saved to.
    QString SaveFolder() const { return FSaveFolder; }
    void setSaveFolder(const QString& folder) { FSaveFolder = folder; }

    // What ends each line in the files the log writes: CRLF on Windows, where older editors
    // show LF-only text as one line, LF elsewhere.
    static QByteArray NativeLineEnd();
    QByteArray LineEnd() const { return FLineEnd; }
    void setLineEnd(const QByteArray& end) { FLineEnd = end; }

    // Writes the log's text to a file as UTF-8, one line per log line; false with the reason
    // in error when it could not be written (the old file is then left as it was).
    bool SaveToFile(const QString& path, QString* error = nullptr);

    // Continuous saving: from the start on, every new line is appended to the file (UTF-8,
    // with the line end above) before it is shown, so a crash loses no line already seen.
    // A file that cannot be opened or written stops it with one log line saying why.
    bool StartContinuousSave(const QString& path);
    void StopContinuousSave();
    bool ContinuousSaving() const { return FContinuous.isOpen(); }
    // The file continuous saving writes to, or wrote to last; it is offered the next time.
    QString ContinuousFile() const { return FContinuousPath; }
    void setContinuousFile(const QString& path) { FContinuousPath = path; }

    // Ask for the file to save to, and for the file to save to continuously: file dialogs,
    // replaceable by tests. An empty answer means the user cancelled.
    std::function<QString(QWidget* parent, const QString& suggested)> AskSaveFileName;
    std::function<QString(QWidget* parent, const QString& suggested)> AskContinuousFileName;

    // The context menu, built afresh each time it is shown; the caller owns it.
    QMenu* CreateContextMenu();

    // Menu texts.
    static const QString kCopy;
    static const QString kSelectAll;
    static const QString kSave;
    static const QString kContinuous;
    static const QString kClear;
    static const QString kTimestamps;

    Pos PosAt(const QPoint& viewportPoint) const;
    // The point of the viewport just before that character, halfway down its line.
    QPoint PointOf(Pos pos) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void NotifyAccessibility();
    void NotifyCaret();
    static bool AccessibilityListening();
    static void Tell(QAccessibleEvent* event);
    void WriteContinuous(qsizetype line);
    void FailContinuous(const QString& reason);
    void CheckContinuousFile();
    void SaveWithDialog();
    void ContinuousWithDialog();
    void ScheduleFlush();
    void UpdateMetrics();
    void UpdateScrollBars();
    void ScrollToEnd();
    void MoveCursor(Pos to, bool extend);
    void EnsureVisible(qsizetype line);
    double XOf(const QString& displayed, qsizetype col) const;
    QString Displayed(qsizetype line) const;
    int VisibleLines() const;

    TLogLines FLines;
    bool FEmpty = true;          // the one line of an empty log, which the next line replaces
    bool FSlotUnwritten = false; // that empty line became a line of its own but is not in the file yet
    qsizetype FShown = 0;        // lines the view had been brought up to date with
    qsizetype FLongest = 0;      // characters of the longest line, for the horizontal range
    int FLineHeight = 1;
    int FAscent = 0;
    double FCharWidth = 1;
    int FMargin = 4;

    Pos FAnchor, FCursor;
    bool FDragging = false;
    QBasicTimer FDragScroll;     // scrolls while a drag is held beyond the top or bottom
    QPoint FDragPoint;

    bool FFollow = true;
    bool FAdjusting = false;     // the view moves itself: not a user scroll
    bool FViewPending = false;   // lines came since the view was last brought up to date
    bool FFlushQueued = false;
    bool FTimestamps = false;
    QString FSaveFolder;
    QByteArray FLineEnd;
    QFile FContinuous;
    bool FContinuousPipe = false;
    QString FContinuousPath;
    QByteArray FContinuousBuf;
    QString FContinuousNotice;   // why continuous saving stopped, logged once the line is in
    bool FInAddLine = false;
    QPointer<QWidget> FWatchedWindow;

    // What accessibility tools were last told the log holds; lines added since go to them as
    // one insertion, at most every kAccessibleEveryMs.
    static constexpr int kAccessibleEveryMs = 100;
    qsizetype FToldLines = 0;
    qsizetype FToldLength = 0;
    QBasicTimer FTellLater;
    QElapsedTimer FSinceTold;
};
