#include "LogView.h"

#include "log/LogWorker.h"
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
#include <QGlyphRun>
#include <QPainter>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBoundaryFinder>
#include <QTime>
#include <QToolButton>
#include <QToolTip>
#include <QShortcut>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QGridLayout>
#include <QHelpEvent>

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
        if (length == 0)
            return {0, 0};
        const TLogView::Pos pos = view()->PosOfOffset(offset);
        const qsizetype lineStart = offset - pos.col;
        const QString line = view()->Shown().Line(pos.line);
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
const QString TLogView::kSearch = QStringLiteral("Szukaj…");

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
    connect(this, &TLogView::ResultPosted, this, &TLogView::TakePosted, Qt::QueuedConnection);
    // Ctrl+F, F3 and Shift+F3 from the log and from its search line.
    connect(new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut),
            &QShortcut::activated, this, &TLogView::OpenSearch);
    connect(new QShortcut(QKeySequence::FindNext, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut),
            &QShortcut::activated, this, &TLogView::FindNext);
    connect(new QShortcut(QKeySequence::FindPrevious, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut),
            &QShortcut::activated, this, &TLogView::FindPrevious);
    UpdateMetrics();
}

TLogView::~TLogView()
{
    // The jobs stop before the lines they may still be reading a snapshot of are gone.
    FSearchWorker.reset();
    FFilterWorker.reset();
}

void TLogView::AddLine(const QString& line, TLogKind kind)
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
            StoreCleared();
            FLines.Append(piece, kind);
            if (!piece.isEmpty())
                WriteContinuous(FLines.Count() - 1);
            FSlotUnwritten = piece.isEmpty();
        } else {
            if (FSlotUnwritten) {
                WriteContinuous(FLines.Count() - 1);
                FSlotUnwritten = false;
            }
            FLines.Append(piece, kind);
            WriteContinuous(FLines.Count() - 1);
        }
        first = false;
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
    const qsizetype shown = FShown;
    CatchUpShown();
    NotifyAccessibility();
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

    FGlyphOf.fill(0);
    FGlyphAdvance = 0;
    FRawFont = QRawFont::fromFont(font());
    if (!FRawFont.isValid())
        return;
    QString all(256, QLatin1Char(' '));
    for (int c = 0; c < 256; ++c)
        all[c] = QChar(c);
    const QList<quint32> glyphs = FRawFont.glyphIndexesForString(all);
    const QList<QPointF> advances = FRawFont.advancesForGlyphIndexes(glyphs);
    if (glyphs.size() != 256 || advances.size() != 256)
        return;
    const double advance = advances[int('M')].x();
    // Only where the glyphs laid out one after another land where the font's own layout puts
    // them: a font of one advance, with no kerning between letters.
    const double sample = fm.horizontalAdvance(QStringLiteral("MiWl0x AV.,Tyfi"));
    if (advance <= 0 || std::abs(sample - 15 * advance) > 0.01)
        return;
    for (int c = 0x20; c < 256; ++c)
        if (c != 0x7F && !(c >= 0x80 && c < 0xA0) && glyphs[c] && std::abs(advances[c].x() - advance) < 1e-6)
            FGlyphOf[static_cast<size_t>(c)] = glyphs[c];
    FGlyphAdvance = advance;
}

void TLogView::DrawLine(QPainter& p, QPointF at, const QString& displayed, const TLogChars& chars) const
{
    if (FGlyphAdvance > 0 && !chars.wide && chars.size == displayed.size()) {
        FRunGlyphs.resize(chars.size);
        FRunPositions.resize(chars.size);
        const unsigned char* c = chars.Narrow();
        bool all = true;
        for (qsizetype i = 0; i < chars.size && all; ++i) {
            // Control characters show as blanks, as Displayed() makes them.
            const unsigned char shown = c[i] < 0x20 || c[i] == 0x7F ? ' ' : c[i];
            FRunGlyphs[i] = FGlyphOf[shown];
            FRunPositions[i] = QPointF(static_cast<double>(i) * FGlyphAdvance, 0);
            all = FRunGlyphs[i] != 0;
        }
        if (all) {
            QGlyphRun run;
            run.setRawFont(FRawFont);
            run.setGlyphIndexes(FRunGlyphs);
            run.setPositions(FRunPositions);
            p.drawGlyphRun(at, run);
            return;
        }
    }
    p.drawText(at, displayed);
}

void TLogView::UpdateScrollBars()
{
    const int visible = VisibleLines();
    const qsizetype count = ShownCount();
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
    if (SearchOpen()) {
        const QRect area = viewport()->geometry();
        const int height = FSearchBar->sizeHint().height();
        FSearchBar->setGeometry(area.x(), area.y() - height, area.width(), height);
    }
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
    QString text = LineText(line);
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

namespace {

struct KindColours {
    QColor back, ink;
};

// Strong enough to find in a long log at a glance, in a light or a dark palette: a failed step
// on a pale red band, a verdict white on green or red.
KindColours coloursOf(TLogKind kind)
{
    switch (kind) {
    case TLogKind::Failure:
        return {QColor(0xFF, 0xD6, 0xD6), QColor(0x9A, 0x00, 0x00)};
    case TLogKind::Passed:
        return {QColor(0x1B, 0x7A, 0x2E), Qt::white};
    case TLogKind::Failed:
        return {QColor(0xC6, 0x28, 0x28), Qt::white};
    case TLogKind::Plain:
        break;
    }
    return {QColor(), QColor()};
}

const QColor kMatch(0xFF, 0xE5, 0x66);
const QColor kCurrentMatch(0xFF, 0x96, 0x32);

} // namespace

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
    const qsizetype count = ShownCount();
    const Pos from = std::min(FAnchor, FCursor), to = std::max(FAnchor, FCursor);
    const bool selection = hasSelection();
    const int firstRow = std::max(0, area.top() / FLineHeight);
    const int lastRow = area.bottom() / FLineHeight;
    const int width = viewport()->width();
    std::vector<QRectF> matches;
    for (int row = firstRow; row <= lastRow; ++row) {
        const qsizetype i = top + row;
        if (i >= count)
            break;
        const int y = row * FLineHeight;
        const QString text = Displayed(i);
        const TLogChars chars = FSet->Chars(i);
        // A failed step and a verdict stand out across the whole width of the log.
        const TLogKind kind = FSet->Kind(i);
        QColor ink = pal.color(QPalette::Text);
        if (kind != TLogKind::Plain) {
            const KindColours c = coloursOf(kind);
            p.fillRect(QRect(0, y, width, FLineHeight), c.back);
            ink = c.ink;
        }
        // Every match in sight on a light band of its own, the current one in a stronger
        // colour, with dark text over it whatever the line's own colour is.
        matches.clear();
        if (!FFinder.IsEmpty()) {
            for (qsizetype at = FFinder.IndexIn(chars); at >= 0; at = FFinder.IndexIn(chars, at + FFinder.Size())) {
                const double left = x0 + XOf(text, at);
                if (left > width)
                    break;
                const QRectF band(left, y, x0 + XOf(text, at + FFinder.Size()) - left, FLineHeight);
                p.fillRect(band, FCurrent == Pos{i, at} ? kCurrentMatch : kMatch);
                matches.push_back(band);
            }
        }
        p.setPen(ink);
        DrawLine(p, QPointF(x0, y + FAscent), text, chars);
        for (const QRectF& band : matches) {
            p.save();
            p.setClipRect(band);
            p.setPen(Qt::black);
            DrawLine(p, QPointF(x0, y + FAscent), text, chars);
            p.restore();
        }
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
                DrawLine(p, QPointF(x0, y + FAscent), text, chars);
                p.restore();
            }
        }
    }
}

TLogView::Pos TLogView::PosAt(const QPoint& point) const
{
    const qsizetype count = PosLines();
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
    to.line = std::clamp<qsizetype>(to.line, 0, PosLines() - 1);
    to.col = std::clamp<qsizetype>(to.col, 0, LineLength(to.line));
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
    const QString text = LineText(at.line);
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
    if (event->key() == Qt::Key_Escape && SearchOpen()) {
        CloseSearch();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const qsizetype last = PosLines() - 1;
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
        to.col = LineLength(to.line);
    else if (event->matches(QKeySequence::SelectStartOfDocument))
        to = Pos{0, 0};
    else if (event->matches(QKeySequence::SelectEndOfDocument))
        to = Pos{last, LineLength(last)};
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
        const QString line = LineText(i);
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
    const qsizetype last = PosLines() - 1;
    FAnchor = Pos{0, 0};
    FCursor = Pos{last, LineLength(last)};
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
    StoreCleared();
    FLines.Append(QStringView());
    FEmpty = true;
    FSlotUnwritten = false;
    FViewPending = false;
    CatchUpShown();
    UpdateScrollBars();
    FFollow = true;
    viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// The log as one text

qsizetype TLogView::OffsetOf(Pos pos) const
{
    if (!ShownCount())
        return 0;
    const qsizetype line = std::clamp<qsizetype>(pos.line, 0, ShownCount() - 1);
    return FSet->Start(line) + std::clamp<qsizetype>(pos.col, 0, FSet->Length(line));
}

TLogView::Pos TLogView::PosOfOffset(qsizetype offset) const
{
    if (!ShownCount())
        return Pos{};
    offset = std::clamp<qsizetype>(offset, 0, TextLength());
    const qsizetype line = FSet->LineAt(offset);
    return Pos{line, offset - FSet->Start(line)};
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
        const QString line = FSet->Line(i);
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
    const qsizetype lines = ShownCount();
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
    QString added = TextBetween(FToldLines == 0 ? 0 : FSet->Start(FToldLines) - 1, TextLength());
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

// ---------------------------------------------------------------------------------------------
// The lines shown, search and filter

qsizetype TLogView::ShownCount() const
{
    if (FSet == &FLines)
        return FEmpty ? 0 : FLines.Count();
    return FSet->Count();
}

void TLogView::Post(std::function<void()> result)
{
    // Under a lock of our own, so the hand-over is plain to see (and to check) whatever the
    // event loop does inside; the signal only wakes the window's thread.
    {
        std::lock_guard lock(FPostedMutex);
        FPosted.push_back(std::move(result));
    }
    emit ResultPosted();
}

void TLogView::TakePosted()
{
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard lock(FPostedMutex);
        taken.swap(FPosted);
    }
    for (const auto& result : taken)
        result();
}

TLogWorker& TLogView::SearchWorker()
{
    if (!FSearchWorker)
        FSearchWorker = std::make_unique<TLogWorker>();
    return *FSearchWorker;
}

TLogWorker& TLogView::FilterWorker()
{
    if (!FFilterWorker)
        FFilterWorker = std::make_unique<TLogWorker>();
    return *FFilterWorker;
}

void TLogView::CatchUpShown()
{
    if (FFiltered)
        FFiltered->CatchUp();
    const qsizetype count = ShownCount();
    for (qsizetype i = FShown; i < count; ++i)
        FLongest = std::max(FLongest, FSet->Length(i));
    FShown = count;
    // The lines that came since the search counted are counted here, a few at a time.
    bool counted = false;
    if (FMatchesReady && !FFinder.IsEmpty() && FMatches.scanned < FSet->Count()) {
        const uint64_t before = FMatches.total;
        for (qsizetype i = FMatches.scanned; i < FSet->Count(); ++i)
            if (const qsizetype n = FFinder.CountIn(FSet->Chars(i)))
                FMatches.Add(i, n);
        FMatches.scanned = FSet->Count();
        counted = FMatches.total != before;
    }
    // A filter's line count says how many of the log's lines it shows, and the log grows.
    if (counted || (Filtered() && SearchOpen()))
        UpdateSearchStatus();
}

void TLogView::StoreCleared()
{
    // The lines are gone already: nothing here reads a line before the state that points at
    // them has been reset.
    FLongest = 0;
    FShown = 0;
    FAnchor = FCursor = Pos{};
    if (!FFinder.IsEmpty()) {
        // The search under way counts lines that are gone; its count starts again from none.
        if (FSearchWorker)
            FSearchWorker->Cancel();
        ++FSearchGeneration;
        FMatches = TLogMatches();
        FMatchesReady = true;
        FPendingSteps = 0;
        FCurrent = Pos{-1, 0};
    }
    if (FFilterGeneration != FFilterShown) {
        // Likewise the filter under way; over no lines it has nothing to do.
        FilterWorker().Cancel();
        auto next = std::make_unique<TLogFilteredLines>(FLines, FFilterWanted, std::vector<uint32_t>(), 0);
        FSet = next.get();
        FFiltered = std::move(next);
        FFilterShown = FFilterGeneration;
        QMetaObject::invokeMethod(this, &TLogView::FilterDone, Qt::QueuedConnection);
    } else if (FFiltered) {
        FFiltered->Clear();
    }
    UpdateSearchStatus();
}

void TLogView::ShowSet(const TLogLineSet* set)
{
    // The user's place is kept: the first line in sight, or the next one the new set holds.
    const qsizetype top = verticalScrollBar()->value();
    const qsizetype topSource = ShownCount() ? FSet->SourceLine(std::min(top, ShownCount() - 1)) : 0;
    if (FToldLength > 0 && AccessibilityListening()) {
        QAccessibleTextRemoveEvent event(this, 0, TextBetween(0, FToldLength));
        Tell(&event);
    }
    FToldLines = FToldLength = 0;
    FSet = set;
    FShown = 0;
    FLongest = 0;
    FAnchor = FCursor = Pos{};
    FMatchesReady = false; // of the old set; the caller searches again
    CatchUpShown();
    UpdateScrollBars();
    if (FFollow) {
        ScrollToEnd();
    } else {
        const qsizetype want = set == &FLines ? topSource : static_cast<const TLogFilteredLines*>(set)->RowAtOrAfter(topSource);
        FAdjusting = true;
        verticalScrollBar()->setValue(static_cast<int>(std::min<qsizetype>(want, INT_MAX)));
        FAdjusting = false;
    }
    viewport()->update();
    NotifyAccessibility();
}

bool TLogView::SearchOpen() const { return FSearchBar && FSearchBar->isVisible(); }

void TLogView::BuildSearchBar()
{
    FSearchBar = new QWidget(this);
    FSearchBar->setObjectName(QStringLiteral("logSearchBar"));
    // The window's own font, not the log's fixed-width one.
    FSearchBar->setFont(QApplication::font(FSearchBar));
    FSearchBar->setAutoFillBackground(true);
    auto* grid = new QGridLayout(FSearchBar);
    grid->setContentsMargins(4, 3, 4, 3);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(3);

    FSearchEdit = new QLineEdit(FSearchBar);
    FSearchEdit->setObjectName(QStringLiteral("logSearch"));
    FSearchEdit->setPlaceholderText(QStringLiteral("Szukaj w dzienniku"));
    FSearchEdit->setClearButtonEnabled(true);
    FSearchEdit->installEventFilter(this);
    auto* previous = new QToolButton(FSearchBar);
    previous->setObjectName(QStringLiteral("logSearchPrevious"));
    previous->setArrowType(Qt::UpArrow);
    previous->setToolTip(QStringLiteral("Poprzednie wystąpienie (Shift+F3)"));
    previous->setAccessibleName(QStringLiteral("Poprzednie wystąpienie"));
    auto* next = new QToolButton(FSearchBar);
    next->setObjectName(QStringLiteral("logSearchNext"));
    next->setArrowType(Qt::DownArrow);
    next->setToolTip(QStringLiteral("Następne wystąpienie (F3, Enter)"));
    next->setAccessibleName(QStringLiteral("Następne wystąpienie"));
    FSearchCount = new QLabel(FSearchBar);
    FSearchCount->setObjectName(QStringLiteral("logSearchCount"));
    FSearchCount->setMinimumWidth(FSearchCount->fontMetrics().horizontalAdvance(QStringLiteral("00000 z 000000")));
    auto* close = new QToolButton(FSearchBar);
    close->setObjectName(QStringLiteral("logSearchClose"));
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    close->setToolTip(QStringLiteral("Zamknij wyszukiwanie i filtr (Esc)"));
    close->setAccessibleName(QStringLiteral("Zamknij wyszukiwanie"));

    FFilterEdit = new QLineEdit(FSearchBar);
    FFilterEdit->setObjectName(QStringLiteral("logFilter"));
    FFilterEdit->setPlaceholderText(QStringLiteral("Filtr: pokaż tylko linie z tym tekstem"));
    FFilterEdit->setClearButtonEnabled(true);
    FMarkedOnly = new QCheckBox(QStringLiteral("Tylko błędy i werdykty"), FSearchBar);
    FMarkedOnly->setObjectName(QStringLiteral("logFilterMarked"));
    FFilterCount = new QLabel(FSearchBar);
    FFilterCount->setObjectName(QStringLiteral("logFilterCount"));

    auto* searchLabel = new QLabel(QStringLiteral("Szukaj:"), FSearchBar);
    searchLabel->setBuddy(FSearchEdit);
    auto* filterLabel = new QLabel(QStringLiteral("Filtr:"), FSearchBar);
    filterLabel->setBuddy(FFilterEdit);
    grid->addWidget(searchLabel, 0, 0);
    grid->addWidget(FSearchEdit, 0, 1);
    grid->addWidget(previous, 0, 2);
    grid->addWidget(next, 0, 3);
    grid->addWidget(FSearchCount, 0, 4);
    grid->addWidget(close, 0, 5);
    grid->addWidget(filterLabel, 1, 0);
    grid->addWidget(FFilterEdit, 1, 1);
    grid->addWidget(FMarkedOnly, 1, 2, 1, 3);
    grid->addWidget(FFilterCount, 2, 1, 1, 4);
    grid->setColumnStretch(1, 1);
    FFilterCount->hide();

    connect(FSearchEdit, &QLineEdit::textChanged, this, &TLogView::SetSearchText);
    connect(FSearchEdit, &QLineEdit::returnPressed, this, &TLogView::FindNext);
    connect(previous, &QToolButton::clicked, this, &TLogView::FindPrevious);
    connect(next, &QToolButton::clicked, this, &TLogView::FindNext);
    connect(close, &QToolButton::clicked, this, &TLogView::CloseSearch);
    connect(FFilterEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { SetFilter(text, FMarkedOnly->isChecked()); });
    connect(FMarkedOnly, &QCheckBox::toggled, this, [this](bool on) { SetFilter(FFilterEdit->text(), on); });
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), FSearchBar, nullptr, nullptr, Qt::WidgetWithChildrenShortcut),
            &QShortcut::activated, this, &TLogView::CloseSearch);
    FSearchBar->hide();
}

void TLogView::PlaceSearchBar()
{
    // The margins are set only when the bar's height changes (its filter count line comes and
    // goes): setting them lays the whole view out again, and the count changes with lines.
    const int height = SearchOpen() ? FSearchBar->sizeHint().height() : 0;
    if (height != FBarHeight) {
        FBarHeight = height;
        setViewportMargins(0, height, 0, 0);
    }
    if (!height)
        return;
    const QRect area = viewport()->geometry();
    FSearchBar->setGeometry(area.x(), area.y() - height, area.width(), height);
}

void TLogView::OpenSearch()
{
    if (!FSearchBar)
        BuildSearchBar();
    // A word selected on one line is what the user wants to find, most likely.
    if (hasSelection() && FAnchor.line == FCursor.line) {
        const QString selected = selectedText();
        if (!selected.isEmpty() && selected.size() <= 200)
            FSearchEdit->setText(selected);
    }
    FSearchBar->show();
    PlaceSearchBar();
    FSearchEdit->setFocus(Qt::ShortcutFocusReason);
    FSearchEdit->selectAll();
}

void TLogView::CloseSearch()
{
    if (!FSearchBar)
        return;
    FSearchEdit->clear();
    FFilterEdit->clear();
    FMarkedOnly->setChecked(false);
    FSearchBar->hide();
    PlaceSearchBar();
    setFocus(Qt::OtherFocusReason);
}

void TLogView::SetSearchText(const QString& text)
{
    if (text == FFinder.Text())
        return;
    FFinder = TLogFinder(text);
    StartSearch();
}

void TLogView::StartSearch()
{
    ++FSearchGeneration;
    FMatches = TLogMatches();
    FMatchesReady = false;
    FPendingSteps = 0;
    FCurrent = Pos{-1, 0};
    viewport()->update();
    if (FFinder.IsEmpty()) {
        if (FSearchWorker)
            FSearchWorker->Cancel();
        UpdateSearchStatus();
        return;
    }
    UpdateSearchStatus();
    // From the first line in sight down, and round from the top: the match nearest to what the
    // user reads comes first; then every match is counted.
    const std::shared_ptr<const TLogLineSet> lines = FSet->Snapshot();
    const qsizetype start = std::min<qsizetype>(verticalScrollBar()->value(), lines->Count());
    const quint64 generation = FSearchGeneration;
    SearchWorker().Run([this, lines, finder = FFinder, start, generation](const std::atomic<bool>& cancelled) {
        const qsizetype n = lines->Count();
        qsizetype first = FindFirst(*lines, finder, start, n, cancelled);
        if (first == -1)
            first = FindFirst(*lines, finder, 0, start, cancelled);
        if (first == -2)
            return;
        Post([this, generation, first] { SearchFirstFound(generation, first); });
        auto matches = std::make_shared<TLogMatches>();
        if (!FindMatches(*lines, finder, 0, n, *matches, cancelled))
            return;
        Post([this, generation, matches] { SearchCounted(generation, matches); });
    });
}

void TLogView::SearchFirstFound(quint64 generation, qsizetype line)
{
    if (generation != FSearchGeneration || line < 0 || FCurrent.line >= 0 || line >= FSet->Count())
        return;
    SetCurrent(Pos{line, FFinder.IndexIn(FSet->Chars(line))});
}

void TLogView::SearchCounted(quint64 generation, std::shared_ptr<TLogMatches> matches)
{
    if (generation != FSearchGeneration)
        return;
    FMatches = std::move(*matches);
    FMatchesReady = true;
    CatchUpShown();
    for (; FPendingSteps > 0; --FPendingSteps)
        StepMatch(1);
    for (; FPendingSteps < 0; ++FPendingSteps)
        StepMatch(-1);
    UpdateSearchStatus();
    emit SearchDone();
}

void TLogView::FindNext() { StepMatch(1); }
void TLogView::FindPrevious() { StepMatch(-1); }

void TLogView::StepMatch(int direction)
{
    if (FFinder.IsEmpty())
        return;
    if (!FMatchesReady) {
        FPendingSteps += direction;
        return;
    }
    if (FMatches.total == 0)
        return;
    const qsizetype m = FFinder.Size();
    const auto firstIn = [&](qsizetype line) { return Pos{line, FFinder.IndexIn(FSet->Chars(line))}; };
    const auto lastIn = [&](qsizetype line, qsizetype before) {
        const TLogChars chars = FSet->Chars(line);
        qsizetype last = -1;
        for (qsizetype at = FFinder.IndexIn(chars); at >= 0 && at < before; at = FFinder.IndexIn(chars, at + m))
            last = at;
        return last;
    };
    const qsizetype lines = static_cast<qsizetype>(FMatches.lines.size());
    if (FCurrent.line < 0) {
        // None chosen yet: the first from the top of the view.
        qsizetype k = FMatches.IndexAtOrAfter(verticalScrollBar()->value());
        if (k == lines)
            k = 0;
        SetCurrent(firstIn(FMatches.lines[static_cast<size_t>(k)]));
        return;
    }
    if (direction > 0) {
        const qsizetype at = FFinder.IndexIn(FSet->Chars(FCurrent.line), FCurrent.col + m);
        if (at >= 0) {
            SetCurrent(Pos{FCurrent.line, at});
            return;
        }
        qsizetype k = FMatches.IndexAtOrAfter(FCurrent.line + 1);
        if (k == lines)
            k = 0; // round to the top
        SetCurrent(firstIn(FMatches.lines[static_cast<size_t>(k)]));
    } else {
        const qsizetype at = lastIn(FCurrent.line, FCurrent.col);
        if (at >= 0) {
            SetCurrent(Pos{FCurrent.line, at});
            return;
        }
        qsizetype k = FMatches.IndexAtOrAfter(FCurrent.line) - 1;
        if (k < 0)
            k = lines - 1; // round to the end
        const qsizetype line = FMatches.lines[static_cast<size_t>(k)];
        SetCurrent(Pos{line, lastIn(line, LineLength(line) + 1)});
    }
}

void TLogView::SetCurrent(Pos match)
{
    FCurrent = match;
    if (match.line >= 0 && match.col >= 0) {
        // A match out of sight comes up a third of the way down, with lines around it to read.
        QScrollBar* bar = verticalScrollBar();
        if (match.line < bar->value() || match.line >= bar->value() + VisibleLines())
            bar->setValue(static_cast<int>(std::max<qsizetype>(0, match.line - VisibleLines() / 3)));
        ShowPos(Pos{match.line, match.col + FFinder.Size()});
        ShowPos(match);
    }
    viewport()->update();
    UpdateSearchStatus();
}

qsizetype TLogView::MatchNumber() const
{
    if (!FMatchesReady || FCurrent.line < 0)
        return 0;
    const qsizetype k = FMatches.IndexAtOrAfter(FCurrent.line);
    if (k >= static_cast<qsizetype>(FMatches.lines.size()) || FMatches.lines[static_cast<size_t>(k)] != FCurrent.line)
        return 0;
    const TLogChars chars = FSet->Chars(FCurrent.line);
    qsizetype within = 0;
    for (qsizetype at = FFinder.IndexIn(chars); at >= 0 && at <= FCurrent.col; at = FFinder.IndexIn(chars, at + FFinder.Size()))
        ++within;
    return static_cast<qsizetype>(FMatches.before[static_cast<size_t>(k)]) + within;
}

QString TLogView::SearchStatus() const
{
    if (FFinder.IsEmpty())
        return QString();
    if (!FMatchesReady)
        return QStringLiteral("Szukam…");
    if (FMatches.total == 0)
        return QStringLiteral("Brak wyników");
    return QStringLiteral("%1 z %2").arg(MatchNumber()).arg(FMatches.total);
}

void TLogView::UpdateSearchStatus()
{
    if (!FSearchCount)
        return;
    FSearchCount->setText(SearchStatus());
    QString filter;
    if (FFilterGeneration != FFilterShown)
        filter = QStringLiteral("Filtruję…");
    else if (Filtered())
        filter = QStringLiteral("Pokazano linii: %1 z %2").arg(ShownCount()).arg(FEmpty ? 0 : FLines.Count());
    FFilterCount->setText(filter);
    FFilterCount->setVisible(!filter.isEmpty());
    if (SearchOpen())
        PlaceSearchBar();
}

void TLogView::SetFilter(const QString& text, bool failuresAndVerdicts)
{
    TLogFilter filter{TLogFinder(text), failuresAndVerdicts};
    if (filter.text.Text() == FFilterWanted.text.Text() && filter.marked == FFilterWanted.marked)
        return;
    ++FFilterGeneration;
    FFilterWanted = filter;
    if (filter.IsEmpty()) {
        if (FFilterWorker)
            FFilterWorker->Cancel();
        FFilterShown = FFilterGeneration;
        if (FSet != &FLines) {
            ShowSet(&FLines);
            FFiltered.reset();
            StartSearch();
        }
        UpdateSearchStatus();
        emit FilterDone();
        return;
    }
    UpdateSearchStatus();
    const std::shared_ptr<const TLogLineSet> lines = FLines.Snapshot();
    const quint64 generation = FFilterGeneration;
    FilterWorker().Run([this, lines, filter, generation](const std::atomic<bool>& cancelled) {
        auto rows = std::make_shared<std::vector<uint32_t>>();
        const qsizetype n = lines->Count();
        if (!FilterLines(*lines, filter, 0, n, *rows, cancelled))
            return;
        Post([this, generation, rows, n] { FilterFound(generation, rows, n); });
    });
}

void TLogView::FilterFound(quint64 generation, std::shared_ptr<std::vector<uint32_t>> rows, qsizetype scanned)
{
    if (generation != FFilterGeneration)
        return;
    auto next = std::make_unique<TLogFilteredLines>(FLines, FFilterWanted, std::move(*rows), scanned);
    ShowSet(next.get());
    FFiltered = std::move(next); // the old filtered set goes only now that it is not shown
    FFilterShown = generation;
    StartSearch();
    UpdateSearchStatus();
    emit FilterDone();
}

bool TLogView::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    // A line cut at the log's edge shows whole in a tooltip.
    const auto* help = static_cast<QHelpEvent*>(event);
    const int row = help->pos().y() / FLineHeight;
    const qsizetype i = verticalScrollBar()->value() + row;
    if (help->pos().y() >= 0 && i < ShownCount()) {
        const QString text = Displayed(i);
        const double left = FMargin - horizontalScrollBar()->value();
        const double right = left + XOf(text, text.size());
        if (left < 0 || right > viewport()->width()) {
            // As plain text whatever it holds, in the log's font, in rows of a width one reads
            // at a glance, and not endless for a line of megabytes.
            constexpr qsizetype kRow = 100, kMost = 4000;
            QStringList rows;
            for (qsizetype at = 0; at < std::min(text.size(), kMost); at += kRow)
                rows << text.mid(at, std::min(kRow, kMost - at)).toHtmlEscaped();
            if (text.size() > kMost)
                rows.last() += QStringLiteral("…");
            QToolTip::showText(help->globalPos(),
                               QStringLiteral("<p style='white-space:pre; font-family:\"%1\"'>%2</p>")
                                   .arg(font().family().toHtmlEscaped(), rows.join(QStringLiteral("<br>"))),
                               viewport(), QRect(0, row * FLineHeight, viewport()->width(), FLineHeight));
            return true;
        }
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}

QMenu* TLogView::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    QAction* copyAction = menu->addAction(kCopy, this, &TLogView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu->addAction(kSelectAll, this, &TLogView::selectAll)->setShortcut(QKeySequence::SelectAll);
    menu->addAction(kSearch, this, &TLogView::OpenSearch)->setShortcut(QKeySequence::Find);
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
    // Shift+Enter in the search line goes back, as Enter goes on.
    if (watched == FSearchEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ShiftModifier)) {
            FindPrevious();
            return true;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}
