/*
 * Turns measured values into boxes, lines, dots and texts placed in the pixels of a picture of a
 * given size. Both layouts follow one order: frame, data range, value ticks and the width of their
 * labels, because that width sets the plot's left margin; only then can values be mapped to
 * pixels. Histogram values are first counted into bins, while scatter points are thinned to one
 * dot per small cell and mark. Values that are not finite are passed over, and a chart without
 * data still gets its axes and a "Brak danych" text.
 */
#include "Chart.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace charts {

namespace {

constexpr uint32_t kAxis = 0x505050;
constexpr uint32_t kGrid = 0xe4e4e4;
constexpr uint32_t kLimit = 0xd07000;
constexpr uint32_t kBar = 0x4a78c0;
constexpr double kFont = 11;

// A rough width of a text in the chart's font, enough to leave room for the axis labels; the
// same for every target, so the layout does not depend on the fonts a machine has.
double TextWidth(const QString& text, double size)
{
    return 0.58 * size * text.size();
}

// Built once on first use and fixed to Polish, so labels have a decimal comma whatever the
// system's locale is, and no thousands separators.
const QLocale& Polish()
{
    static const QLocale locale = [] {
        QLocale l(QLocale::Polish, QLocale::Poland);
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        return l;
    }();
    return locale;
}

// A tick's label: as few digits as the step needs, large values with a unit prefix.
QString NumberLabel(double value, double step)
{
    double scale = 1;
    QString suffix;
    const double a = std::fabs(step);
    // The prefix follows the step, not the value, so all labels of an axis share one unit. The
    // thresholds allow one decimal: a step of 1e5 is read as 0,1 M, while 5e4 gives 50 k.
    if (a >= 1e8) {
        scale = 1e9;
        suffix = QStringLiteral(" G");
    } else if (a >= 1e5) {
        scale = 1e6;
        suffix = QStringLiteral(" M");
    } else if (a >= 1e3) {
        scale = 1e3;
        suffix = QStringLiteral(" k");
    }
    const double s = step / scale;
    int decimals = 0;
    // A scaled step of 0.05 gives ceil(1.301) = 2 decimals. The 1e-9 keeps an exact power such as
    // 0.1 from being rounded up to one digit more, and six decimals are the limit.
    if (s > 0 && s < 1)
        decimals = std::min(6, static_cast<int>(std::ceil(-std::log10(s) - 1e-9)));
    double v = value / scale;
    if (std::fabs(v) < s * 1e-6)
        v = 0; // no "-0"
    return Polish().toString(v, 'f', decimals) + suffix;
}

// Time ticks: a step from a fixed list of round durations, then every multiple of it.
struct TTimeTicks {
    QList<double> Values;
    QString Format;
};
TTimeTicks TimeTicks(double low, double high, int wanted)
{
    static const double kSteps[] = {1e3, 5e3, 15e3, 60e3, 300e3, 900e3, 3600e3, 3 * 3600e3,
                                    6 * 3600e3, 12 * 3600e3, 86400e3, 2 * 86400e3, 7 * 86400e3,
                                    14 * 86400e3, 30 * 86400e3, 91 * 86400e3, 365 * 86400e3};
    const double span = std::max(high - low, 1.0);
    // The smallest step that needs no more than `wanted` intervals wins: one hour with 6 wanted
    // skips 5 minutes (12 intervals) and takes 15 minutes (4). A span too long for the whole list
    // keeps the last entry, 365 days.
    double step = kSteps[std::size(kSteps) - 1];
    for (double s : kSteps)
        if (span / s <= wanted) {
            step = s;
            break;
        }
    TTimeTicks out;
    // Whole days and longer start at local midnight, shorter steps at a multiple of the step.
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(low));
    double start;
    if (step >= 86400e3)
        start = static_cast<double>(first.date().startOfDay().toMSecsSinceEpoch());
    else {
        // Shifting by the local offset before rounding aligns ticks to the local clock. At UTC+2 a
        // 3-hour step falls on 00:00, 03:00 and so on, where plain UTC multiples would read 02:00,
        // 05:00.
        const double offset = first.offsetFromUtc() * 1000.0;
        start = std::floor((low + offset) / step) * step - offset;
    }
    // The start may lie before `low`, so earlier values are stepped over, not added. The size
    // limit bounds the list when even the longest step is too short for the span.
    for (double t = start; t <= high + 1e-6 && out.Values.size() < 4 * wanted + 2; t += step)
        if (t >= low - 1e-6)
            out.Values.append(t);
    // Seconds depend on the step, the other formats on the span: the date appears once the axis
    // covers a day or more, the year from 365 days on.
    if (step < 60e3)
        out.Format = QStringLiteral("HH:mm:ss");
    else if (span < 86400e3)
        out.Format = QStringLiteral("HH:mm");
    else if (span < 2 * 86400e3)
        out.Format = QStringLiteral("dd.MM HH:mm");
    else if (span < 365 * 86400e3)
        out.Format = QStringLiteral("dd.MM");
    else
        out.Format = QStringLiteral("dd.MM.yyyy");
    return out;
}

struct TRange {
    double Low = std::numeric_limits<double>::infinity();
    double High = -std::numeric_limits<double>::infinity();
    void Add(double v)
    {
        // An infinity would stretch the range without end and leave no usable scale, so it is
        // dropped along with NaN.
        if (!std::isfinite(v))
            return;
        Low = std::min(Low, v);
        High = std::max(High, v);
    }
    bool Empty() const { return Low > High; }
    // A range of one value is widened so it has a middle to draw at.
    void Widen()
    {
        // Afterwards High is above Low, which the pixel mapping needs as it divides by the
        // difference. No values give 0 to 1, a lone 0 gives -1 to 1, and a lone 50 gives 45 to 55.
        if (Empty()) {
            Low = 0;
            High = 1;
        } else if (Low == High) {
            const double d = Low == 0 ? 1 : std::fabs(Low) * 0.1;
            Low -= d;
            High += d;
        }
    }
};

// Reads s.Size, so the size must be set first. The white ground has to be the first box, as boxes
// added later are drawn over it.
void Frame(TShapes& s, const QString& title)
{
    s.Boxes.append({QRectF(QPointF(0, 0), s.Size), 0xffffff, 0xffffff});
    if (!title.isEmpty())
        s.Texts.append({QPointF(s.Size.width() / 2, 18), title, TText::TAlign::Centre, false, 13, true,
                        0x202020});
}

// The plot area inside the margins the axis labels need.
QRectF PlotArea(QSizeF size, double leftLabels, bool hasTitle)
{
    const double left = 14 + leftLabels + 10;
    const double top = hasTitle ? 32 : 12;
    const double right = 16;
    // The bottom margin holds two rows of text: tick labels 16 below the plot and the axis title 8
    // above the picture's edge.
    const double bottom = 44;
    // The floor of 10 pixels keeps width and height positive in very small pictures, where the
    // margins alone would use up the space.
    return QRectF(left, top, std::max(10.0, size.width() - left - right),
                  std::max(10.0, size.height() - top - bottom));
}

void NoData(TShapes& s)
{
    s.Texts.append({s.Plot.center(), QStringLiteral("Brak danych"), TText::TAlign::Centre, false, 13,
                    false, 0x808080});
}

} // namespace

uint32_t ColourOf(TMark mark)
{
    switch (mark) {
    case TMark::Passed:
        return 0x2e9d3a;
    case TMark::Failed:
        return 0xd42a20;
    case TMark::Other:
        break;
    }
    // Reached by Other and by a value outside the enum, so the function returns a colour on every
    // path.
    return 0x9a9a9a;
}

QList<double> Ticks(double low, double high, int wanted)
{
    QList<double> out;
    // Written as a negated test so that NaN is refused too. An empty list means the range cannot
    // be marked.
    if (!(std::isfinite(low) && std::isfinite(high)) || high < low || wanted < 1)
        return out;
    if (high == low)
        return {low};
    // For 0 to 10 with 6 wanted, raw is 1.67 and the magnitude 1, so the first multiple that is
    // large enough is 2, giving 0, 2, 4, 6, 8, 10. The small factor in the comparison stops
    // rounding noise from pushing an exact fit to the next multiple.
    const double raw = (high - low) / wanted;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude * 10;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * magnitude * 1.0000001) {
            step = m * magnitude;
            break;
        }
    // The first tick is the first multiple of the step at or above `low`, so ticks stay inside the
    // range. The tolerances keep a tick that rounding puts just beside either end, and a near-zero
    // sum becomes a plain 0.
    const double first = std::ceil(low / step - 1e-9) * step;
    for (double t = first; t <= high + step * 1e-9; t += step)
        out.append(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return out;
}

TBins Bin(const QList<double>& values, int bins)
{
    TRange range;
    int64_t finite = 0;
    for (double v : values)
        if (std::isfinite(v)) {
            range.Add(v);
            ++finite;
        }
    TBins out;
    if (finite == 0)
        return out;
    // 100 finite values give 10 bins; beyond 1600 the number stays at 40.
    if (bins <= 0) // about the square root of the count, within reason
        bins = std::clamp(static_cast<int>(std::ceil(std::sqrt(static_cast<double>(finite)))), 1, 40);
    // Equal values have no spread to divide, so the requested number of bins is ignored and one
    // bin takes them all. Its width is made positive so that its edges can still be labelled.
    if (range.Low == range.High) {
        out.Low = range.Low;
        out.Width = range.Low == 0 ? 1 : std::fabs(range.Low) * 0.1;
        out.Counts = {finite};
        return out;
    }
    out.Low = range.Low;
    out.Width = (range.High - range.Low) / bins;
    out.Counts.fill(0, bins);
    for (double v : values) {
        if (!std::isfinite(v))
            continue;
        // The largest value falls just past the end: for 1 to 5 in 4 bins, (5 - 1) / 1 gives index
        // 4, which the clamp moves into the last bin, 3.
        int i = static_cast<int>((v - out.Low) / out.Width);
        out.Counts[std::clamp(i, 0, bins - 1)]++;
    }
    return out;
}

TShapes Layout(const TScatter& chart, QSizeF size)
{
    TShapes s;
    s.Size = size;
    Frame(s, chart.Title);

    TRange xr, yr;
    for (const TPoint& p : chart.Points)
        if (std::isfinite(p.X) && std::isfinite(p.Y)) {
            xr.Add(p.X);
            yr.Add(p.Y);
        }
    // Taken before the limits join the range: a chart with limits but no points must still count
    // as empty, yet be scaled so that its limit lines are seen.
    const bool empty = xr.Empty();
    for (double l : chart.Limits)
        yr.Add(l);
    xr.Widen();
    yr.Widen();
    // The number of value ticks is fixed, because the plot's size is not known yet: it depends on
    // the labels made from these ticks.
    const QList<double> yTicks = Ticks(yr.Low, yr.High, 6);
    const double yStep = yTicks.size() > 1 ? yTicks[1] - yTicks[0] : (yr.High - yr.Low);
    // Room for the longest label on the left.
    double labelWidth = 0;
    QList<QString> yLabels;
    for (double t : yTicks) {
        yLabels.append(NumberLabel(t, yStep));
        labelWidth = std::max(labelWidth, TextWidth(yLabels.last(), kFont));
    }
    s.Plot = PlotArea(size, labelWidth + (chart.YTitle.isEmpty() ? 0 : 16), !chart.Title.isEmpty());
    const QRectF& p = s.Plot;
    // A little air inside the plot, so points on the edge are whole.
    const double xPad = (xr.High - xr.Low) * 0.02, yPad = (yr.High - yr.Low) * 0.04;
    const double x0 = xr.Low - xPad, x1 = xr.High + xPad, y0 = yr.Low - yPad, y1 = yr.High + yPad;
    auto X = [&](double v) { return p.left() + (v - x0) / (x1 - x0) * p.width(); };
    // Pixel y grows downwards, so the value is subtracted from the bottom edge.
    auto Y = [&](double v) { return p.bottom() - (v - y0) / (y1 - y0) * p.height(); };

    for (int i = 0; i < yTicks.size(); ++i) {
        const double y = Y(yTicks[i]);
        s.Lines.append({QLineF(p.left(), y, p.right(), y), kGrid, 1, false});
        s.Texts.append({QPointF(p.left() - 6, y + 4), yLabels[i], TText::TAlign::Right, false, kFont,
                        false, kAxis});
    }
    if (chart.XIsTime) {
        // One tick per 90 pixels or so leaves room for labels such as "dd.MM HH:mm"; the shorter
        // number labels below get 70.
        const TTimeTicks t = TimeTicks(xr.Low, xr.High, std::max(2, static_cast<int>(p.width() / 90)));
        for (double v : t.Values) {
            const double x = X(v);
            s.Lines.append({QLineF(x, p.top(), x, p.bottom()), kGrid, 1, false});
            s.Texts.append({QPointF(x, p.bottom() + 16),
                            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(v)).toString(t.Format),
                            TText::TAlign::Centre, false, kFont, false, kAxis});
        }
    } else {
        QList<double> xTicks = Ticks(xr.Low, xr.High, std::max(2, static_cast<int>(p.width() / 70)));
        // Counts (run numbers, measurements) have no fractions to mark.
        const bool whole = std::all_of(chart.Points.begin(), chart.Points.end(),
                                       [](const TPoint& pt) { return pt.X == std::floor(pt.X); });
        // A lone run number 5 is widened to 4.5 to 5.5 and gets fractional ticks; only the one at
        // 5 stays. The rounding tolerance is needed because ticks are summed up step by step.
        if (whole)
            xTicks.removeIf([](double t) { return std::fabs(t - std::round(t)) > 1e-9; });
        const double xStep = xTicks.size() > 1 ? xTicks[1] - xTicks[0] : 1;
        for (double v : xTicks) {
            const double x = X(v);
            s.Lines.append({QLineF(x, p.top(), x, p.bottom()), kGrid, 1, false});
            s.Texts.append({QPointF(x, p.bottom() + 16), NumberLabel(v, xStep), TText::TAlign::Centre, false,
                            kFont, false, kAxis});
        }
    }
    for (double l : chart.Limits) {
        if (!std::isfinite(l))
            continue;
        // Finite limits were added to the range above, so the line lies inside the plot.
        const double y = Y(l);
        s.Lines.append({QLineF(p.left(), y, p.right(), y), kLimit, 1.5, true});
        s.Texts.append({QPointF(p.right() - 4, y - 4), Polish().toString(l, 'g', 6), TText::TAlign::Right, false,
                        kFont - 1, false, kLimit});
    }
    s.Lines.append({QLineF(p.bottomLeft(), p.bottomRight()), kAxis, 1, false});
    s.Lines.append({QLineF(p.bottomLeft(), p.topLeft()), kAxis, 1, false});
    if (!chart.XTitle.isEmpty())
        s.Texts.append({QPointF(p.center().x(), size.height() - 8), chart.XTitle, TText::TAlign::Centre, false,
                        kFont, false, kAxis});
    if (!chart.YTitle.isEmpty())
        s.Texts.append({QPointF(16, p.center().y()), chart.YTitle, TText::TAlign::Centre, true, kFont, false,
                        kAxis});

    if (empty) {
        NoData(s);
        return s;
    }
    // One dot per cell of two pixels and mark (dots are wider than that, so nothing shows
    // through the gaps); failures are drawn last, so a red point is never hidden under green.
    QSet<uint64_t> seen;
    // The reserve is only a starting size, capped at 262144 entries so that a huge list does not
    // claim memory for dots that will be merged.
    seen.reserve(std::min<qsizetype>(chart.Points.size(), 1 << 18));
    QList<TDot> byMark[3];
    for (const TPoint& pt : chart.Points) {
        if (!(std::isfinite(pt.X) && std::isfinite(pt.Y)))
            continue;
        // Snapping to even pixels makes near neighbours equal: 101.3 and 102.4 both become 102.
        // The dot is drawn at the snapped place, not at the exact one.
        const double x = std::round(X(pt.X) / 2) * 2, y = std::round(Y(pt.Y) / 2) * 2;
        const int m = static_cast<int>(pt.Mark);
        // The mark takes the two lowest bits, y the next 32 and x the rest, so the parts do not
        // overlap. With the mark in the key, a passed and a failed point in one cell are both
        // kept.
        const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 34)
                             | (static_cast<uint64_t>(static_cast<uint32_t>(y)) << 2) | static_cast<uint64_t>(m);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        byMark[m].append({QPointF(x, y), pt.Mark});
    }
    // The mark's enum value is the index into byMark, so a new mark needs a larger array and a
    // place in this order.
    for (TMark m : {TMark::Other, TMark::Passed, TMark::Failed})
        s.Dots += byMark[static_cast<int>(m)];
    return s;
}

TShapes Layout(const THistogram& chart, QSizeF size)
{
    TShapes s;
    s.Size = size;
    Frame(s, chart.Title);
    const TBins bins = Bin(chart.Values, chart.Bins);
    int64_t top = 0;
    for (int64_t c : bins.Counts)
        top = std::max(top, c);
    // The axis reaches at least 1, so it can be drawn even when there are no values.
    const QList<double> yTicks = Ticks(0, std::max<double>(top, 1), 5);
    QList<double> counts;
    // With a highest count of 2 the step is 0.5, and of 0, 0.5, 1, 1.5, 2 only 0, 1 and 2 are
    // kept.
    for (double t : yTicks)
        if (t == std::floor(t)) // counts are whole numbers
            counts.append(t);
    double labelWidth = 0;
    for (double t : counts)
        labelWidth = std::max(labelWidth, TextWidth(NumberLabel(t, 1), kFont));
    s.Plot = PlotArea(size, labelWidth + 16, !chart.Title.isEmpty());
    const QRectF& p = s.Plot;
    // Leaves 5 % of air above the tallest bar: for a count of 12 with ticks 0, 5, 10 the scale
    // ends at 12.6.
    const double yMax = std::max<double>(top, counts.isEmpty() ? 1 : counts.last()) * 1.05;
    auto Y = [&](double v) { return p.bottom() - v / yMax * p.height(); };
    for (double t : counts) {
        s.Lines.append({QLineF(p.left(), Y(t), p.right(), Y(t)), kGrid, 1, false});
        s.Texts.append({QPointF(p.left() - 6, Y(t) + 4), NumberLabel(t, 1), TText::TAlign::Right, false, kFont,
                        false, kAxis});
    }
    if (!bins.Counts.isEmpty()) {
        const int n = bins.Counts.size();
        const double w = p.width() / n;
        for (int i = 0; i < n; ++i) {
            const double h = p.bottom() - Y(static_cast<double>(bins.Counts[i]));
            // Half a pixel is left free on each side, so neighbouring bars stay apart; empty bins
            // get no box.
            if (h > 0)
                s.Boxes.append({QRectF(p.left() + i * w + 0.5, p.bottom() - h, std::max(1.0, w - 1), h), kBar, kBar});
        }
        // Edges labelled where there is room for them.
        const int every = std::max(1, static_cast<int>(std::ceil(n * 60.0 / p.width())));
        // Labels are kept about 60 pixels apart: 40 bins on 600 pixels label every fourth edge.
        // The loop includes n because n bins have n + 1 edges.
        for (int i = 0; i <= n; i += every) {
            const double edge = bins.Low + i * bins.Width;
            s.Texts.append({QPointF(p.left() + i * w, p.bottom() + 16), NumberLabel(edge, bins.Width),
                            TText::TAlign::Centre, false, kFont, false, kAxis});
        }
    }
    s.Lines.append({QLineF(p.bottomLeft(), p.bottomRight()), kAxis, 1, false});
    s.Lines.append({QLineF(p.bottomLeft(), p.topLeft()), kAxis, 1, false});
    if (!chart.XTitle.isEmpty())
        s.Texts.append({QPointF(p.center().x(), size.height() - 8), chart.XTitle, TText::TAlign::Centre, false,
                        kFont, false, kAxis});
    s.Texts.append({QPointF(16, p.center().y()), QStringLiteral("liczba"), TText::TAlign::Centre, true, kFont,
                    false, kAxis});
    // Bin gives no counts only when there was no finite value, so this text stands for an empty
    // list and for one with nothing usable.
    if (bins.Counts.isEmpty())
        NoData(s);
    return s;
}

} // namespace charts
