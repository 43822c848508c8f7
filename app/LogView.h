#pragma once
// The log of every exchange: a read-only list of lines that follows its newest line unless the
// user has scrolled up to read, with a context menu to copy, select, save and clear it, to
// prefix new lines with the time and to append every new line to a file as it is written, and
// a search line (Ctrl+F) that finds a text and filters the lines shown.
//
// The lines live in the log's store (app/log), and the view paints a set of them: the whole log
// or the part a filter lets through. It paints only the lines in sight, all of one height, so
// appending costs the same at the first line and the millionth.

#include "app/log/LogFilter.h"
#include "app/log/LogLines.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRawFont>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QAccessibleEvent;
class QPainter;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class TLogWorker;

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

    // Appends one line and, unless the user has scrolled up, brings it into view. A text with
    // line breaks in it ('\n', '\r', "\r\n", U+2029) makes one log line per piece.
    //
    // The line is in the log at once (and in the continuous file, when one is open); the view
    // catches up when the window paints or the event loop runs, since updating the view for
    // every single line made a long session crawl.
    //
    // The kind marks a failed step's line and a sequence's verdict, which stand out in colour.
    void AddLine(const QString& line, TLogKind kind = TLogKind::Plain);
    // Brings the view up to date with the lines added since the last time, now.
    void Flush();

    // The log's text: its lines joined by '\n'. An empty log holds one empty line, as an
    // empty editor does, and a line added to it takes that line's place.
    QString toPlainText() const;
    int blockCount() const { return static_cast<int>(FLines.Count()); }
    QString Line(qsizetype i) const { return FLines.Line(i); }
    const TLogLines& Lines() const { return FLines; }
    void clear();

    // The lines the view shows: the whole log, or the part of it the filter lets through.
    // Positions, the selection and the text accessibility tools read are those of this set.
    const TLogLineSet& Shown() const { return *FSet; }
    qsizetype ShownCount() const;
    bool Filtered() const { return FFiltered && FSet == FFiltered.get(); }

    // Search and filter, as the search line (Ctrl+F) sets them. The search runs on another
    // thread: the first match comes first and is brought into view, then the count of all;
    // every match in sight is highlighted. The filter runs there too and then shows only the
    // lines with its text, or only failures and verdicts, or both. A new text cancels the
    // search or filter under way.
    void OpenSearch();
    void CloseSearch();
    bool SearchOpen() const;
    void SetSearchText(const QString& text);
    void SetFilter(const QString& text, bool failuresAndVerdicts);
    void FindNext();
    void FindPrevious();
    // The match the search stands on (line -1: none yet), and whether the count is known.
    Pos CurrentMatch() const { return FCurrent; }
    bool SearchFinished() const { return FMatchesReady; }
    bool FilterFinished() const { return FFilterGeneration == FFilterShown; }
    // What the search line says: the match's number and the count, or that there is none.
    QString SearchStatus() const;
    QLineEdit* SearchEdit() const { return FSearchEdit; }
    QLineEdit* FilterEdit() const { return FFilterEdit; }
    QCheckBox* MarkedOnlyBox() const { return FMarkedOnly; }

    // Selection, by line and character.
    bool hasSelection() const { return FAnchor != FCursor; }
    QString selectedText() const;
    void selectAll();
    void copy();

    // The log read as one text (its lines joined by '\n'), for accessibility tools: its length,
    // the offset of a position in it and the position at an offset; the caret and the
    // selection as offsets.
    qsizetype TextLength() const { return ShownCount() ? FSet->TextLength() : 0; }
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
    static const QString kSearch;

    // Where a point of the viewport falls (both clamped to the lines shown).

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
    bool viewportEvent(QEvent* event) override;

signals:
    // The search has counted its matches; the filter's lines are shown.
    void SearchDone();
    void FilterDone();
    // A job on another thread has left a result for this one.
    void ResultPosted();

private:
    void Post(std::function<void()> result); // from a job's thread
    void TakePosted();
    void BuildSearchBar();
    void PlaceSearchBar();
    void StartSearch();
    void SearchFirstFound(quint64 generation, qsizetype line);
    void SearchCounted(quint64 generation, std::shared_ptr<TLogMatches> matches);
    void FilterFound(quint64 generation, std::shared_ptr<std::vector<uint32_t>> rows, qsizetype scanned);
    void ShowSet(const TLogLineSet* set);
    void CatchUpShown();
    void StepMatch(int direction);
    void SetCurrent(Pos match);
    void UpdateSearchStatus();
    void StoreCleared();
    qsizetype MatchNumber() const;
    TLogWorker& SearchWorker();
    TLogWorker& FilterWorker();
    qsizetype PosLines() const { return std::max<qsizetype>(1, ShownCount()); }
    qsizetype LineLength(qsizetype i) const { return ShownCount() ? FSet->Length(i) : 0; }
    QString LineText(qsizetype i) const { return ShownCount() ? FSet->Line(i) : QString(); }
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
    void DrawLine(QPainter& p, QPointF at, const QString& displayed, const TLogChars& chars) const;
    QString Displayed(qsizetype line) const;
    int VisibleLines() const;

    TLogLines FLines;
    const TLogLineSet* FSet = &FLines; // what is shown
    std::unique_ptr<TLogFilteredLines> FFiltered;
    bool FEmpty = true;          // the one line of an empty log, which the next line replaces
    bool FSlotUnwritten = false; // that empty line became a line of its own but is not in the file yet
    qsizetype FShown = 0;        // lines the view had been brought up to date with
    qsizetype FLongest = 0;      // characters of the longest line, for the horizontal range
    int FLineHeight = 1;
    int FAscent = 0;
    double FCharWidth = 1;
    int FMargin = 4;
    // The glyph of each one-byte character (0: none, or not of the common advance) in a font of
    // one advance for all of them: such a line is drawn glyph by glyph at fixed steps, which
    // is what shaping would give, without the shaping that cost most of an appended line.
    QRawFont FRawFont;
    std::array<quint32, 256> FGlyphOf{};
    double FGlyphAdvance = 0;
    mutable QList<quint32> FRunGlyphs;
    mutable QList<QPointF> FRunPositions;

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

    // The search line and the state of the search and the filter. A generation tells the
    // result of a job from that of one cancelled since.
    QWidget* FSearchBar = nullptr;
    int FBarHeight = 0;
    QLineEdit* FSearchEdit = nullptr;
    QLabel* FSearchCount = nullptr;
    QLineEdit* FFilterEdit = nullptr;
    QCheckBox* FMarkedOnly = nullptr;
    QLabel* FFilterCount = nullptr;
    TLogFinder FFinder;
    TLogMatches FMatches;
    bool FMatchesReady = false;
    bool FFirstSearched = false;
    int FPendingSteps = 0;     // next/previous asked for before the count was known
    Pos FCurrent{-1, 0};
    quint64 FSearchGeneration = 0;
    quint64 FFilterGeneration = 0;
    quint64 FFilterShown = 0;  // the generation whose lines are shown
    TLogFilter FFilterWanted;
    std::mutex FPostedMutex;
    std::vector<std::function<void()>> FPosted;
    // Last, so they stop (and their jobs let go of the log) before anything else goes.
    std::unique_ptr<TLogWorker> FSearchWorker;
    std::unique_ptr<TLogWorker> FFilterWorker;
};
