#include "LogView.h"

#include "platform/MessageBox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBoundaryFinder>
#include <QTime>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// ---------------------------------------------------------------------------------------------
// TLogLines

char* TLogLines::Reserve(qsizetype bytes, uint32_t& chunk, uint32_t& offset)
{
    if (FChunks.empty() || FUsed + bytes > FChunkCapacity.back()) {
        const qsizetype capacity = std::max(kChunk, bytes);
        FChunks.push_back(std::make_unique_for_overwrite<char[]>(static_cast<size_t>(capacity)));
        FChunkCapacity.push_back(capacity);
        FUsed = 0;
    }
    chunk = static_cast<uint32_t>(FChunks.size() - 1);
    offset = static_cast<uint32_t>(FUsed);
    FUsed += bytes;
    return FChunks.back().get() + offset;
}

void TLogLines::Append(QStringView line)
{
    // A line longer than the size field holds would be cut, and no log line comes near it.
    const qsizetype n = std::min<qsizetype>(line.size(), kSizeMask);
    const QChar* chars = line.data();
    char16_t widest = 0;
    for (qsizetype i = 0; i < n && widest < 0x100; ++i)
        widest = std::max(widest, chars[i].unicode());
    Ref ref{};
    if (widest < 0x100) {
        char* out = Reserve(n, ref.chunk, ref.offset);
        for (qsizetype i = 0; i < n; ++i)
            out[i] = static_cast<char>(chars[i].unicode());
        ref.size = static_cast<uint32_t>(n) | (widest < 0x80 ? kAscii : 0);
    } else {
        // Two-byte characters start at an even offset.
        if (FUsed & 1)
            ++FUsed;
        char* out = Reserve(n * 2, ref.chunk, ref.offset);
        std::memcpy(out, chars, static_cast<size_t>(n) * 2);
        ref.size = static_cast<uint32_t>(n) | kWide;
    }
    if (FRefs.size() % kMarkEvery == 0)
        FMarks.push_back(FChars);
    FRefs.push_back(ref);
    FChars += n + 1;
}

void TLogLines::Clear()
{
    FRefs.clear();
    FChunks.clear();
    FChunkCapacity.clear();
    FMarks.clear();
    FUsed = 0;
    FChars = 0;
}

qsizetype TLogLines::Length(qsizetype i) const { return FRefs[static_cast<size_t>(i)].size & kSizeMask; }

qsizetype TLogLines::Start(qsizetype i) const
{
    i = std::clamp<qsizetype>(i, 0, Count());
    if (i == Count())
        return FChars;
    const qsizetype mark = i / kMarkEvery;
    qsizetype offset = FMarks[static_cast<size_t>(mark)];
    for (qsizetype k = mark * kMarkEvery; k < i; ++k)
        offset += Length(k) + 1;
    return offset;
}

qsizetype TLogLines::LineAt(qsizetype offset) const
{
    if (FRefs.empty())
        return 0;
    const auto mark = std::upper_bound(FMarks.begin(), FMarks.end(), offset) - FMarks.begin() - 1;
    qsizetype line = std::max<qsizetype>(0, mark) * kMarkEvery;
    qsizetype start = FMarks[static_cast<size_t>(std::max<qsizetype>(0, mark))];
    while (line + 1 < Count() && start + Length(line) + 1 <= offset) {
        start += Length(line) + 1;
        ++line;
    }
    return line;
}

QString TLogLines::Line(qsizetype i) const
{
    const Ref& r = FRefs[static_cast<size_t>(i)];
    const char* p = FChunks[r.chunk].get() + r.offset;
    const qsizetype n = r.size & kSizeMask;
    if (r.size & kWide)
        return QString(reinterpret_cast<const QChar*>(p), n);
    return QString::fromLatin1(p, n);
}

void TLogLines::AppendUtf8(qsizetype i, QByteArray& out) const
{
    const Ref& r = FRefs[static_cast<size_t>(i)];
    const char* p = FChunks[r.chunk].get() + r.offset;
    const qsizetype n = r.size & kSizeMask;
    if (r.size & kWide) {
        out += QStringView(reinterpret_cast<const QChar*>(p), n).toUtf8();
        return;
    }
    // Most lines are plain ASCII, which is UTF-8 as it stands; the store knows which.
    if (r.size & kAscii) {
        out.append(p, n);
        return;
    }
    for (qsizetype k = 0; k < n; ++k) {
        const auto c = static_cast<unsigned char>(p[k]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

qsizetype TLogLines::BytesHeld() const
{
    qsizetype bytes = static_cast<qsizetype>(FRefs.size() * sizeof(Ref) + FMarks.size() * sizeof(qsizetype));
    for (qsizetype c : FChunkCapacity)
        bytes += c;
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// TLogView

namespace {

// A scroll bar that repaints only when what it shows changes, and then at most every few
// hundredths of a second unless the user is dragging it. A log that grows by a command's lines
// moves the bar's range with every command, while its handle moves by a pixel now and then;
// painting the bar each time cost more than all the rest of the window.
class TLogScrollBar : public QScrollBar {
public:
    explicit TLogScrollBar(Qt::Orientation o)
        : QScrollBar(o)
    {
    }

protected:
    static constexpr int kPaintEveryMs = 40;

    void sliderChange(SliderChange change) override
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QRect handle = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
        const int ends = (value() <= minimum() ? 1 : 0) | (value() >= maximum() ? 2 : 0) | (minimum() == maximum() ? 4 : 0);
        if (handle == FHandle && ends == FEnds && change != SliderOrientationChange)
            return;
        FHandle = handle;
        FEnds = ends;
        const qint64 since = FSincePaint.isValid() ? FSincePaint.elapsed() : kPaintEveryMs;
        if (isSliderDown() || since >= kPaintEveryMs) {
            FLater.stop();
            QScrollBar::sliderChange(change);
        } else if (!FLater.isActive()) {
            FLater.start(static_cast<int>(kPaintEveryMs - since), this);
        }
    }
    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() != FLater.timerId()) {
            QScrollBar::timerEvent(event);
            return;
        }
        FLater.stop();
        update();
    }
    void paintEvent(QPaintEvent* event) override
    {
        FSincePaint.start();
        QScrollBar::paintEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        FHandle = QRect();
        QScrollBar::resizeEvent(event);
    }

private:
    QRect FHandle;
    int FEnds = -1;
    QElapsedTimer FSincePaint;
    QBasicTimer FLater;
};


// What accessibility tools see of the log: a read-only text of many lines, read through the
// text interface a piece at a time, since a long log is far too big to hand over whole.
class TLogAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TLogAccessible(TLogView* view)
        : QAccessibleWidget(view, QAccessible::EditableText)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.editable = false;
        s.multiLine = true;
        s.selectableText = true;
        s.focusable = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return view()->toPlainText();
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            text = QStringLiteral("Dziennik");
        return text;
    }

    // Selection and caret.
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index != 0 || !view()->hasSelection())
            return;
        const auto [a, b] = view()->SelectionOffsets();
        *start = clampInt(a);
        *end = clampInt(b);
    }
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            view()->SelectOffsets(view()->CaretOffset(), view()->CaretOffset());
    }
    void setSelection(int index, int start, int end) override
    {
        if (index == 0)
            view()->SelectOffsets(start, end);
    }
    int cursorPosition() const override { return clampInt(view()->CaretOffset()); }
    void setCursorPosition(int position) override { view()->SelectOffsets(position, position); }

    // Text.
    QString text(int start, int end) const override
    {
        return view()->TextBetween(start, end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        auto [a, b] = segment(offset, type);
        if (a <= 0 || type == QAccessible::NoBoundary)
            return none(offset, start, end);
        std::tie(a, b) = segment(a - 1, type);
        return piece(a, b, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        auto [a, b] = segment(offset, type);
        if (b >= view()->TextLength() || type == QAccessible::NoBoundary)
            return none(offset, start, end);
        std::tie(a, b) = segment(b, type);
        return piece(a, b, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        const auto [a, b] = segment(offset, type);
        return piece(a, b, start, end);
    }
    int characterCount() const override { return clampInt(view()->TextLength()); }

    QRect characterRect(int offset) const override
    {
        const TLogView::Pos pos = view()->PosOfOffset(offset);
        const QRect r = view()->CharacterRect(pos);
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(local))
            return -1;
        return clampInt(view()->OffsetOf(view()->PosAt(local)));
    }
    void scrollToSubstring(int start, int end) override
    {
        view()->ShowPos(view()->PosOfOffset(end));
        view()->ShowPos(view()->PosOfOffset(start));
    }
    QString attributes(int offset, int* start, int* end) const override
    {
        // One font and one colour for the whole text as far as a reader is concerned.
        *start = 0;
        *end = characterCount();
        Q_UNUSED(offset);
        return QString();
    }

private:
    TLogView* view() const { return static_cast<TLogView*>(widget()); }
    static int clampInt(qsizetype v) { return static_cast<int>(std::clamp<qsizetype>(v, 0, INT_MAX)); }

    QString piece(qsizetype a, qsizetype b, int* start, int* end) const
    {
        *start = clampInt(a);
        *end = clampInt(b);
        return view()->TextBetween(a, b);
    }
    static QString none(int offset, int* start, int* end)
    {
        *start = *end = offset;
        return QString();
    }

    // The piece of text around an offset that the boundary type marks out: a character, a
    // word or the run of blanks between words, a line with its line break.
    std::pair<qsizetype, qsizetype> segment(qsizetype offset, QAccessible::TextBoundaryType type) const
    {
        const qsizetype length = view()->TextLength();
        offset = std::clamp<qsizetype>(offset, 0, length);
        if (type == QAccessible::NoBoundary)
            return {0, length};
        if (type == QAccessible::CharBoundary)
            return {offset, std::min(offset + 1, length)};
        const TLogView::Pos pos = view()->PosOfOffset(offset);
        const qsizetype lineStart = offset - pos.col;
        const QString line = view()->Line(pos.line);
        const qsizetype lineEnd = lineStart + line.size();
        const bool last = lineEnd >= length;
        if (type != QAccessible::WordBoundary) // sentences and paragraphs are lines in a log
            return {lineStart, last ? lineEnd : lineEnd + 1};
        if (pos.col >= line.size())
            return {lineEnd, last ? lineEnd : lineEnd + 1}; // the line break
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, line);
        finder.setPosition(pos.col);
        qsizetype a = finder.isAtBoundary() ? pos.col : finder.toPreviousBoundary();
        finder.setPosition(pos.col);
        qsizetype b = finder.toNextBoundary();
        if (a < 0)
            a = 0;
        if (b < 0)
            b = line.size();
        return {lineStart + a, lineStart + b};
    }
};

QAccessibleInterface* logAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(TLogView::staticMetaObject.className()) && object && object->isWidgetType())
        if (auto* view = qobject_cast<TLogView*>(object))
            return new TLogAccessible(view);
    return nullptr;
}

} // namespace

const QString TLogView::kCopy = QStringLiteral("Kopiuj");
const QString TLogView::kSelectAll = QStringLiteral("Zaznacz wszystko");
const QString TLogView::kSave = QStringLiteral("Zapisz do pliku…");
const QString TLogView::kContinuous = QStringLiteral("Zapisuj na bieżąco do pliku…");
const QString TLogView::kClear = QStringLiteral("Wyczyść");
const QString TLogView::kTimestamps = QStringLiteral("Znaczniki czasu");

QByteArray TLogView::NativeLineEnd()
{
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

TLogView::TLogView(QWidget* parent)
    : QAbstractScrollArea(parent)
    , FLineEnd(NativeLineEnd())
{
    static const bool accessible = [] {
        QAccessible::installFactory(logAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    setVerticalScrollBar(new TLogScrollBar(Qt::Vertical));
    setHorizontalScrollBar(new TLogScrollBar(Qt::Horizontal));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    FLines.Append(QStringView());
    FSaveFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (FSaveFolder.isEmpty())
        FSaveFolder = QDir::homePath();
    AskSaveFileName = [](QWidget* parent, const QString& suggested) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Zapisz dziennik"), suggested,
                                            QStringLiteral("Pliki tekstowe (*.txt);;Wszystkie pliki (*)"));
    };
    // New lines go to the end of the file chosen, so choosing an existing file is no overwrite.
    AskContinuousFileName = [](QWidget* parent, const QString& suggested) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Zapisuj dziennik na bieżąco"), suggested,
                                            QStringLiteral("Pliki tekstowe (*.txt);;Wszystkie pliki (*)"), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    // Any move of the bar that the view did not make itself is the user's: away from the end
    // it stops the following, back at the end it resumes it.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!FAdjusting)
            FFollow = value >= verticalScrollBar()->maximum();
    });
    UpdateMetrics();
}

TLogView::~TLogView() = default;

void TLogView::AddLine(const QString& line)
{
    const QString text =
        FTimestamps ? QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + line : line;
    // The breaks an editor would make of the text: "\r\n" is one break, a lone '\r' another.
    const bool replace = FEmpty;
    bool first = true;
    const auto store = [&](QStringView piece) {
        if (first && replace) {
            // The one empty line of an empty log gives way to the first line.
            FLines.Clear();
            FLongest = 0;
            FShown = 0;
            FAnchor = FCursor = Pos{};
            FLines.Append(piece);
            if (!piece.isEmpty())
                WriteContinuous(FLines.Count() - 1);
            FSlotUnwritten = piece.isEmpty();
        } else {
            if (FSlotUnwritten) {
                WriteContinuous(FLines.Count() - 1);
                FSlotUnwritten = false;
            }
            FLines.Append(piece);
            WriteContinuous(FLines.Count() - 1);
        }
        first = false;
        FLongest = std::max(FLongest, piece.size());
    };
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    qsizetype start = 0;
    FInAddLine = true;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator) {
            store(QStringView(p + start, i - start));
            if (c == u'\r' && i + 1 < n && p[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    store(QStringView(p + start, n - start));
    FInAddLine = false;
    FEmpty = FLines.Count() == 1 && FLines.Length(0) == 0;
    FViewPending = true;
    ScheduleFlush();
    if (!FContinuousNotice.isEmpty()) {
        const QString notice = std::exchange(FContinuousNotice, QString());
        AddLine(notice);
    }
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
    CheckContinuousFile();
    if (!FViewPending)
        return;
    FViewPending = false;
    NotifyAccessibility();
    const qsizetype shown = FShown;
    FShown = FLines.Count();
    UpdateScrollBars();
    if (FFollow)
        ScrollToEnd();
    // The lines that came and are in sight; the scroll has already moved what was there.
    const qsizetype top = verticalScrollBar()->value();
    const qsizetype fromRow = std::max<qsizetype>(0, shown - top);
    if (fromRow <= VisibleLines())
        viewport()->update(0, static_cast<int>(fromRow) * FLineHeight, viewport()->width(),
                           viewport()->height() - static_cast<int>(fromRow) * FLineHeight);
}

void TLogView::ScrollToEnd()
{
    QScrollBar* bar = verticalScrollBar();
    FAdjusting = true;
    bar->setValue(bar->maximum());
    FAdjusting = false;
    FFollow = true;
}

int TLogView::VisibleLines() const { return std::max(1, viewport()->height() / FLineHeight); }

void TLogView::UpdateMetrics()
{
    const QFontMetricsF fm(font());
    FLineHeight = std::max(1, static_cast<int>(std::ceil(fm.height())));
    FAscent = static_cast<int>(std::ceil(fm.ascent()));
    FCharWidth = std::max(1.0, fm.horizontalAdvance(QLatin1Char('M')));
    FMargin = std::max(2, static_cast<int>(FCharWidth / 2));
}

void TLogView::UpdateScrollBars()
{
    const int visible = VisibleLines();
    const qsizetype count = FEmpty ? 0 : FLines.Count();
    FAdjusting = true;
    QScrollBar* v = verticalScrollBar();
    const int last = static_cast<int>(std::clamp<qsizetype>(count - visible, 0, INT_MAX));
    if (last >= v->value() && v->minimum() == 0) {
        // The scroll area answers a new range by laying itself out and repainting whole, bars
        // and all, which for a log growing by a command's lines was most of the time spent;
        // its bars are always shown, so there is nothing to lay out. A range that leaves the
        // value where it is needs no one told.
        const QSignalBlocker quiet(v);
        v->setRange(0, last);
    } else {
        v->setRange(0, last);
    }
    v->setPageStep(visible);
    v->setSingleStep(1);
    QScrollBar* h = horizontalScrollBar();
    const double width = static_cast<double>(FLongest) * FCharWidth + 2 * FMargin;
    h->setRange(0, std::max(0, static_cast<int>(std::ceil(width)) - viewport()->width()));
    h->setPageStep(std::max(1, viewport()->width()));
    h->setSingleStep(std::max(1, static_cast<int>(FCharWidth)));
    FAdjusting = false;
}

void TLogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    if (FFollow)
        ScrollToEnd();
}

void TLogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateMetrics();
        UpdateScrollBars();
        if (FFollow)
            ScrollToEnd();
        viewport()->update();
    }
}

void TLogView::scrollContentsBy(int dx, int dy)
{
    // The vertical bar counts lines, the horizontal one pixels; what stays in sight is moved,
    // only what comes into sight is painted.
    const qsizetype pixels = static_cast<qsizetype>(dy) * FLineHeight;
    if (std::abs(pixels) >= viewport()->height())
        viewport()->update();
    else
        viewport()->scroll(dx, static_cast<int>(pixels));
}

QString TLogView::Displayed(qsizetype line) const
{
    // Control characters have no glyph of their own; a blank keeps the columns in place. The
    // line itself keeps them (copy and save give the text as it came).
    QString text = FLines.Line(line);
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    return text;
}

double TLogView::XOf(const QString& displayed, qsizetype col) const
{
    if (col <= 0)
        return 0;
    return QFontMetricsF(font()).horizontalAdvance(displayed.left(col));
}

void TLogView::paintEvent(QPaintEvent* event)
{
    // Lines that came since the view was brought up to date are drawn where they fall; the
    // scroll to them waits for the flush, which is not done here: scrolling while painting
    // would only ask for another paint.
    QPainter p(viewport());
    p.setFont(font());
    const QPalette& pal = palette();
    const QRect area = event->rect();
    const qsizetype top = verticalScrollBar()->value();
    const int x0 = FMargin - horizontalScrollBar()->value();
    const qsizetype count = FEmpty ? 0 : FLines.Count();
    const Pos from = std::min(FAnchor, FCursor), to = std::max(FAnchor, FCursor);
    const bool selection = hasSelection();
    const int firstRow = std::max(0, area.top() / FLineHeight);
    const int lastRow = area.bottom() / FLineHeight;
    for (int row = firstRow; row <= lastRow; ++row) {
        const qsizetype i = top + row;
        if (i >= count)
            break;
        const int y = row * FLineHeight;
        const QString text = Displayed(i);
        p.setPen(pal.color(QPalette::Text));
        p.drawText(QPointF(x0, y + FAscent), text);
        if (selection && i >= from.line && i <= to.line) {
            const qsizetype c0 = i == from.line ? from.col : 0;
            const qsizetype c1 = i == to.line ? to.col : text.size();
            const double left = x0 + XOf(text, c0);
            // A selection that goes on past the line's end shows its line break as a blank.
            const double right = x0 + XOf(text, c1) + (i < to.line ? FCharWidth / 2 : 0);
            if (right > left) {
                const QRectF band(left, y, right - left, FLineHeight);
                p.save();
                p.setClipRect(band);
                p.fillRect(band, pal.color(QPalette::Highlight));
                p.setPen(pal.color(QPalette::HighlightedText));
                p.drawText(QPointF(x0, y + FAscent), text);
                p.restore();
            }
        }
    }
}

TLogView::Pos TLogView::PosAt(const QPoint& point) const
{
    const qsizetype count = FEmpty ? 1 : FLines.Count();
    const qsizetype row = point.y() < 0 ? -1 - (-point.y() - 1) / FLineHeight : point.y() / FLineHeight;
    Pos pos;
    pos.line = std::clamp<qsizetype>(verticalScrollBar()->value() + row, 0, count - 1);
    const QString text = Displayed(pos.line);
    const double x = point.x() - FMargin + horizontalScrollBar()->value();
    // The advance grows with every character, so the boundary nearest x is found by halving.
    qsizetype lo = 0, hi = text.size();
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (XOf(text, mid) <= x)
            lo = mid;
        else
            hi = mid - 1;
    }
    if (lo < text.size() && x - XOf(text, lo) > (XOf(text, lo + 1) - XOf(text, lo)) / 2)
        ++lo;
    pos.col = lo;
    return pos;
}

QPoint TLogView::PointOf(Pos pos) const
{
    const qsizetype row = pos.line - verticalScrollBar()->value();
    const double x = FMargin - horizontalScrollBar()->value() + XOf(Displayed(pos.line), pos.col);
    return QPoint(static_cast<int>(std::ceil(x)), static_cast<int>(row * FLineHeight + FLineHeight / 2));
}

void TLogView::MoveCursor(Pos to, bool extend)
{
    const qsizetype count = FEmpty ? 1 : FLines.Count();
    to.line = std::clamp<qsizetype>(to.line, 0, count - 1);
    to.col = std::clamp<qsizetype>(to.col, 0, FLines.Length(to.line));
    FCursor = to;
    if (!extend)
        FAnchor = to;
    viewport()->update();
    NotifyCaret();
}

void TLogView::EnsureVisible(qsizetype line)
{
    QScrollBar* bar = verticalScrollBar();
    const int visible = VisibleLines();
    if (line < bar->value())
        bar->setValue(static_cast<int>(line));
    else if (line >= bar->value() + visible)
        bar->setValue(static_cast<int>(line - visible + 1));
}

void TLogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // Where the press falls on what is painted now, so no flush first.
    MoveCursor(PosAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    FDragging = true;
    FDragPoint = event->position().toPoint();
}

void TLogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!FDragging || !(event->buttons() & Qt::LeftButton))
        return;
    FDragPoint = event->position().toPoint();
    MoveCursor(PosAt(FDragPoint), true);
    const bool outside = FDragPoint.y() < 0 || FDragPoint.y() >= viewport()->height();
    if (outside && !FDragScroll.isActive())
        FDragScroll.start(50, this);
    else if (!outside)
        FDragScroll.stop();
}

void TLogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        FDragging = false;
        FDragScroll.stop();
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void TLogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A word: the run of non-blank characters under the pointer.
    const Pos at = PosAt(event->position().toPoint());
    const QString text = FLines.Line(at.line);
    qsizetype a = at.col, b = at.col;
    while (a > 0 && !text[a - 1].isSpace())
        --a;
    while (b < text.size() && !text[b].isSpace())
        ++b;
    FAnchor = Pos{at.line, a};
    FCursor = Pos{at.line, b};
    viewport()->update();
    NotifyCaret();
}

void TLogView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == FTellLater.timerId()) {
        FTellLater.stop();
        NotifyAccessibility();
        return;
    }
    if (event->timerId() != FDragScroll.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    if (FDragPoint.y() < 0)
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (FDragPoint.y() >= viewport()->height())
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    MoveCursor(PosAt(FDragPoint), true);
}

void TLogView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const qsizetype last = (FEmpty ? 1 : FLines.Count()) - 1;
    const int page = VisibleLines();
    Pos to = FCursor;
    bool select = true;
    if (event->matches(QKeySequence::SelectNextLine))
        ++to.line;
    else if (event->matches(QKeySequence::SelectPreviousLine))
        --to.line;
    else if (event->matches(QKeySequence::SelectNextPage))
        to.line += page;
    else if (event->matches(QKeySequence::SelectPreviousPage))
        to.line -= page;
    else if (event->matches(QKeySequence::SelectNextChar))
        ++to.col;
    else if (event->matches(QKeySequence::SelectPreviousChar))
        --to.col;
    else if (event->matches(QKeySequence::SelectStartOfLine))
        to.col = 0;
    else if (event->matches(QKeySequence::SelectEndOfLine))
        to.col = FLines.Length(to.line);
    else if (event->matches(QKeySequence::SelectStartOfDocument))
        to = Pos{0, 0};
    else if (event->matches(QKeySequence::SelectEndOfDocument))
        to = Pos{last, FLines.Length(last)};
    else
        select = false;
    if (select) {
        to.line = std::clamp<qsizetype>(to.line, 0, last);
        MoveCursor(to, true);
        EnsureVisible(FCursor.line);
        return;
    }
    // Home and End go to the top and the end of the log as in other read-only text views, the
    // same as Ctrl+Home and Ctrl+End.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool plain = mods == Qt::NoModifier;
    QScrollBar* bar = verticalScrollBar();
    if (event->matches(QKeySequence::MoveToStartOfDocument) || (plain && event->key() == Qt::Key_Home)) {
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        return;
    }
    if (event->matches(QKeySequence::MoveToEndOfDocument) || (plain && event->key() == Qt::Key_End)) {
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        return;
    }
    // Arrows and pages scroll the view, as the scroll area does.
    QAbstractScrollArea::keyPressEvent(event);
}

QString TLogView::toPlainText() const
{
    if (FEmpty)
        return QString();
    qsizetype size = FLines.Count() - 1;
    for (qsizetype i = 0; i < FLines.Count(); ++i)
        size += FLines.Length(i);
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < FLines.Count(); ++i) {
        if (i)
            text += QLatin1Char('\n');
        text += FLines.Line(i);
    }
    return text;
}

QString TLogView::selectedText() const
{
    if (!hasSelection())
        return QString();
    const Pos from = std::min(FAnchor, FCursor), to = std::max(FAnchor, FCursor);
    QString text;
    for (qsizetype i = from.line; i <= to.line; ++i) {
        const QString line = FLines.Line(i);
        const qsizetype c0 = i == from.line ? from.col : 0;
        const qsizetype c1 = i == to.line ? to.col : line.size();
        text += QStringView(line).mid(c0, c1 - c0);
        if (i < to.line)
            text += QLatin1Char('\n');
    }
    return text;
}

void TLogView::selectAll()
{
    const qsizetype last = (FEmpty ? 1 : FLines.Count()) - 1;
    FAnchor = Pos{0, 0};
    FCursor = Pos{last, FLines.Length(last)};
    viewport()->update();
    NotifyCaret();
}

void TLogView::copy()
{
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

void TLogView::clear()
{
    // A tool is told what goes: the text it was told of (it is rebuilt only for a listener).
    if (FToldLength > 0 && AccessibilityListening()) {
        QAccessibleTextRemoveEvent event(this, 0, TextBetween(0, FToldLength));
        Tell(&event);
    }
    FToldLines = FToldLength = 0;
    FTellLater.stop();
    FLines.Clear();
    FLines.Append(QStringView());
    FEmpty = true;
    FSlotUnwritten = false;
    FLongest = 0;
    FShown = 0;
    FAnchor = FCursor = Pos{};
    FViewPending = false;
    UpdateScrollBars();
    FFollow = true;
    viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// The log as one text

qsizetype TLogView::OffsetOf(Pos pos) const
{
    if (FEmpty)
        return 0;
    const qsizetype line = std::clamp<qsizetype>(pos.line, 0, FLines.Count() - 1);
    return FLines.Start(line) + std::clamp<qsizetype>(pos.col, 0, FLines.Length(line));
}

TLogView::Pos TLogView::PosOfOffset(qsizetype offset) const
{
    if (FEmpty)
        return Pos{};
    offset = std::clamp<qsizetype>(offset, 0, TextLength());
    const qsizetype line = FLines.LineAt(offset);
    return Pos{line, offset - FLines.Start(line)};
}

std::pair<qsizetype, qsizetype> TLogView::SelectionOffsets() const
{
    return {OffsetOf(std::min(FAnchor, FCursor)), OffsetOf(std::max(FAnchor, FCursor))};
}

void TLogView::SelectOffsets(qsizetype anchor, qsizetype caret)
{
    FAnchor = PosOfOffset(anchor);
    MoveCursor(PosOfOffset(caret), true);
}

QString TLogView::TextBetween(qsizetype from, qsizetype to) const
{
    from = std::clamp<qsizetype>(from, 0, TextLength());
    to = std::clamp<qsizetype>(to, from, TextLength());
    if (from == to)
        return QString();
    const Pos a = PosOfOffset(from), b = PosOfOffset(to);
    QString text;
    text.reserve(to - from);
    for (qsizetype i = a.line; i <= b.line; ++i) {
        const QString line = FLines.Line(i);
        const qsizetype c0 = i == a.line ? a.col : 0;
        const qsizetype c1 = i == b.line ? b.col : line.size();
        text += QStringView(line).mid(c0, c1 - c0);
        if (i < b.line)
            text += QLatin1Char('\n');
    }
    return text;
}

QRect TLogView::CharacterRect(Pos pos) const
{
    const QString text = Displayed(pos.line);
    const qsizetype col = std::clamp<qsizetype>(pos.col, 0, text.size());
    const double x0 = FMargin - horizontalScrollBar()->value();
    const double left = x0 + XOf(text, col);
    const double right = col < text.size() ? x0 + XOf(text, col + 1) : left + FCharWidth / 2;
    const qsizetype row = pos.line - verticalScrollBar()->value();
    return QRect(static_cast<int>(std::floor(left)), static_cast<int>(row * FLineHeight),
                 std::max(1, static_cast<int>(std::ceil(right - left))), FLineHeight);
}

void TLogView::ShowPos(Pos pos)
{
    EnsureVisible(pos.line);
    const QRect r = CharacterRect(pos);
    QScrollBar* h = horizontalScrollBar();
    if (r.left() < 0)
        h->setValue(h->value() + r.left() - FMargin);
    else if (r.right() >= viewport()->width())
        h->setValue(h->value() + r.right() - viewport()->width() + FMargin);
}

namespace {
TLogView::AccessibilityListener gAccessibilityListener = nullptr;
} // namespace

void TLogView::SetAccessibilityListener(AccessibilityListener listener) { gAccessibilityListener = listener; }

bool TLogView::AccessibilityListening() { return gAccessibilityListener || QAccessible::isActive(); }

void TLogView::Tell(QAccessibleEvent* event)
{
    if (gAccessibilityListener)
        gAccessibilityListener(event);
    QAccessible::updateAccessibility(event);
}

void TLogView::NotifyAccessibility()
{
    // Only a listening tool pays for the text; the others keep what was told in step, so one
    // that starts listening later is not handed the whole log at once.
    const qsizetype lines = FEmpty ? 0 : FLines.Count();
    if (!AccessibilityListening()) {
        FToldLines = lines;
        FToldLength = TextLength();
        return;
    }
    if (lines == FToldLines)
        return;
    const qsizetype since = FSinceTold.isValid() ? FSinceTold.elapsed() : kAccessibleEveryMs;
    if (since < kAccessibleEveryMs) {
        if (!FTellLater.isActive())
            FTellLater.start(static_cast<int>(kAccessibleEveryMs - since), this);
        return;
    }
    FTellLater.stop();
    FSinceTold.start();
    const qsizetype at = FToldLength;
    QString added = TextBetween(FToldLines == 0 ? 0 : FLines.Start(FToldLines) - 1, TextLength());
    FToldLines = lines;
    FToldLength = TextLength();
    QAccessibleTextInsertEvent event(this, static_cast<int>(std::min<qsizetype>(at, INT_MAX)), added);
    Tell(&event);
}

void TLogView::NotifyCaret()
{
    if (!AccessibilityListening())
        return;
    if (hasSelection()) {
        const auto [a, b] = SelectionOffsets();
        QAccessibleTextSelectionEvent selection(this, static_cast<int>(std::min<qsizetype>(a, INT_MAX)),
                                                static_cast<int>(std::min<qsizetype>(b, INT_MAX)));
        selection.setCursorPosition(static_cast<int>(std::min<qsizetype>(CaretOffset(), INT_MAX)));
        Tell(&selection);
    } else {
        QAccessibleTextCursorEvent caret(this, static_cast<int>(std::min<qsizetype>(CaretOffset(), INT_MAX)));
        Tell(&caret);
    }
}

bool TLogView::SaveToFile(const QString& path, QString* error)
{
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok && !FEmpty) {
        // Written in slices, so a long log needs no second copy of itself in memory.
        constexpr qsizetype kSlice = 1 << 20;
        QByteArray slice;
        slice.reserve(kSlice + 4096);
        for (qsizetype i = 0; i < FLines.Count() && ok; ++i) {
            FLines.AppendUtf8(i, slice);
            slice += FLineEnd;
            if (slice.size() >= kSlice || i + 1 == FLines.Count()) {
                ok = file.write(slice) == slice.size();
                slice.clear();
            }
        }
    }
    ok = ok && file.commit();
    if (!ok && error)
        *error = file.errorString();
    return ok;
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

namespace {

// Opens the continuous file for appending. On Linux the name may lead to a pipe (a settings file
// can name anything): it is opened without blocking, so a pipe nobody reads fails at once instead
// of freezing the window, and a reader that stops reading fails the write.
bool openForAppending(QFile& file, const QString& path, QString& reason, bool& pipe)
{
    pipe = false;
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = errno == ENXIO ? QStringLiteral("to potok, z którego nikt nie czyta") : qt_error_string(errno);
        return false;
    }
    struct stat st {};
    pipe = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
    // The descriptor appends already. Told to append as well, the file would seek to the end,
    // which a pipe refuses.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        reason = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
#else
    file.setFileName(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return true;
    reason = file.errorString();
    return false;
#endif
}

// While alive, a write to a pipe whose reader has gone fails with an error instead of ending
// the program with SIGPIPE: the signal is held back on this thread and the one the write
// raised is taken away before it is let through again.
class NoBrokenPipeSignal {
public:
    explicit NoBrokenPipeSignal(bool pipe)
    {
#ifdef Q_OS_UNIX
        if (!pipe)
            return;
        sigemptyset(&FSet);
        sigaddset(&FSet, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        FWasPending = sigismember(&pending, SIGPIPE) == 1;
        FActive = pthread_sigmask(SIG_BLOCK, &FSet, &FOld) == 0;
#else
        Q_UNUSED(pipe);
#endif
    }
    ~NoBrokenPipeSignal()
    {
#ifdef Q_OS_UNIX
        if (!FActive)
            return;
        sigset_t pending;
        sigpending(&pending);
        if (!FWasPending && sigismember(&pending, SIGPIPE) == 1) {
            const timespec none{};
            while (sigtimedwait(&FSet, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
#endif
    }
    NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
    NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;

private:
#ifdef Q_OS_UNIX
    sigset_t FSet{}, FOld{};
    bool FWasPending = false;
    bool FActive = false;
#endif
};

} // namespace

bool TLogView::StartContinuousSave(const QString& path)
{
    StopContinuousSave();
    FContinuousPath = path;
    // Unbuffered: each line goes to the system as it is added, so a killed program has
    // already handed over every line it showed.
    QString reason = QStringLiteral("nie podano pliku");
    if (path.isEmpty() || !openForAppending(FContinuous, path, reason, FContinuousPipe)) {
        AddLine(QStringLiteral("Nie można zapisywać dziennika na bieżąco do pliku %1: %2")
                    .arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    return true;
}

void TLogView::StopContinuousSave()
{
    if (FContinuous.isOpen())
        FContinuous.close();
}

void TLogView::WriteContinuous(qsizetype line)
{
    if (!FContinuous.isOpen())
        return;
    // The file gets the bytes the store already holds for the line, not a second encoding.
    FContinuousBuf.clear();
    FLines.AppendUtf8(line, FContinuousBuf);
    FContinuousBuf += FLineEnd;
    bool written;
    {
        const NoBrokenPipeSignal quiet(FContinuousPipe);
        written = FContinuous.write(FContinuousBuf) == FContinuousBuf.size();
    }
    if (!written)
        FailContinuous(FContinuous.errorString());
}

void TLogView::CheckContinuousFile()
{
    // A file removed while open takes every later line with it when it is closed; the check
    // is made once for a run of lines, not for each.
    if (FContinuous.isOpen() && !QFileInfo::exists(FContinuousPath))
        FailContinuous(QStringLiteral("plik został usunięty"));
}

void TLogView::FailContinuous(const QString& reason)
{
    FContinuous.close();
    const QString notice = QStringLiteral("Zapis dziennika na bieżąco do pliku %1 przerwany: %2")
                               .arg(QDir::toNativeSeparators(FContinuousPath), reason);
    // Inside AddLine the notice follows the line that could not be written.
    if (FInAddLine)
        FContinuousNotice = notice;
    else
        AddLine(notice);
}

void TLogView::ContinuousWithDialog()
{
    if (ContinuousSaving()) {
        StopContinuousSave();
        return;
    }
    if (!AskContinuousFileName)
        return;
    const QString suggested = FContinuousPath.isEmpty() ? QDir(FSaveFolder).filePath(QStringLiteral("dziennik.txt"))
                                                        : FContinuousPath;
    const QString path = AskContinuousFileName(this, suggested);
    if (path.isEmpty())
        return;
    StartContinuousSave(path);
}

QMenu* TLogView::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    QAction* copyAction = menu->addAction(kCopy, this, &TLogView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu->addAction(kSelectAll, this, &TLogView::selectAll)->setShortcut(QKeySequence::SelectAll);
    menu->addSeparator();
    menu->addAction(kSave, this, &TLogView::SaveWithDialog);
    QAction* continuous = menu->addAction(kContinuous, this, &TLogView::ContinuousWithDialog);
    continuous->setCheckable(true);
    continuous->setChecked(ContinuousSaving());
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
    QAbstractScrollArea::showEvent(event);
    // The view is brought up to date before the window paints.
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
    return QAbstractScrollArea::eventFilter(watched, event);
}
