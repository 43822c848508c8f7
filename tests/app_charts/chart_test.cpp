/*
 * Checks how chart data becomes a picture. Layout turns a scatter or histogram and a size into
 * shapes, which Svg writes as text and Render paints as an image; Ticks and Bin are the arithmetic
 * for axis marks and histogram counts. The tests look at the shapes directly, parse the SVG back
 * into counts and texts, or sample pixels at the positions the layout gave.
 */
#include "app/charts/Chart.h"

#include <QDateTime>
#include <QImage>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace charts;

namespace {

// What is read back from an SVG; Error stays empty unless the parser failed.
struct TSvgCount {
    int Circles = 0;
    int Texts = 0;
    QStringList TextValues;
    int DashedLines = 0;
    QString Error;
};

TSvgCount ReadSvg(const QByteArray& svg)
{
    TSvgCount c;
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"circle")
            ++c.Circles;
        else if (xml.name() == u"line" && xml.attributes().hasAttribute(QStringLiteral("stroke-dasharray")))
            ++c.DashedLines;
        else if (xml.name() == u"text") {
            ++c.Texts;
            // Reads to the closing tag with entities decoded, so the values compare as plain text.
            c.TextValues.append(xml.readElementText());
        }
    }
    // Malformed input also ends the loop above, so the error has to be asked for here.
    if (xml.hasError())
        c.Error = xml.errorString();
    return c;
}

// Allows each channel to differ by less than 40, and ignores alpha, so a plain 0xRRGGBB value
// matches an opaque pixel.
bool Near(QRgb pixel, uint32_t rgb)
{
    const QColor a = QColor::fromRgb(pixel), b = QColor::fromRgb(static_cast<QRgb>(rgb));
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40
           && std::abs(a.blue() - b.blue()) < 40;
}

} // namespace

TEST(Chart_Ticks, RoundStepsCoverTheRange)
{
    struct Case {
        double Low, High;
        int Wanted;
        QList<double> Expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Wanted is a target, not a limit: 0 to 10 with 5 wanted steps by 2 and gives six ticks. Ticks
    // are multiples of the step inside the range, so -3 to 7 starts at -2. Equal ends give that
    // one value; a NaN or reversed range gives none.
    const Case cases[] = {
        {0, 10, 5, {0, 2, 4, 6, 8, 10}},
        {0.13, 0.87, 4, {0.2, 0.4, 0.6, 0.8}},
        {-3, 7, 5, {-2, 0, 2, 4, 6}},
        {12, 1000, 2, {500, 1000}},
        {5, 5, 4, {5}},
        {nan, 1, 4, {}},
        {3, 1, 4, {}},
    };
    for (const Case& c : cases) {
        const QList<double> t = Ticks(c.Low, c.High, c.Wanted);
        ASSERT_EQ(t.size(), c.Expected.size()) << c.Low << ".." << c.High;
        for (int i = 0; i < t.size(); ++i)
            EXPECT_NEAR(t[i], c.Expected[i], 1e-9) << c.Low << ".." << c.High << " #" << i;
    }
}

TEST(Chart_Bins, EveryFiniteValueInOneBinTheLargestInTheLast)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The width is (10 - 1) / 3 = 3, so 1, 2, 2 and 3 share the first bin. The value 10 lies on
    // the upper edge, where plain division gives index 3, one past the end; it belongs in the last
    // bin. NaN is not counted.
    const TBins b = Bin({1, 2, 2, 3, 10, nan}, 3);
    EXPECT_DOUBLE_EQ(b.Low, 1);
    EXPECT_DOUBLE_EQ(b.Width, 3);
    EXPECT_EQ(b.Counts, (QList<int64_t>{4, 0, 1}));

    // A bin count of 0 leaves the choice to Bin; equal values have no spread to divide and end up
    // in one bin.
    const TBins same = Bin({7, 7, 7}, 0);
    EXPECT_EQ(same.Counts, QList<int64_t>{3});
    EXPECT_TRUE(Bin({}, 5).Counts.isEmpty());
    EXPECT_TRUE(Bin({nan}, 5).Counts.isEmpty());

    // Chosen from the count: about its square root.
    QList<double> many;
    for (int i = 0; i < 400; ++i)
        many.append(i);
    const TBins auto20 = Bin(many, 0);
    EXPECT_EQ(auto20.Counts.size(), 20);
    // The sum shows that no value was lost, including 399 on the upper edge.
    int64_t sum = 0;
    for (int64_t c : auto20.Counts)
        sum += c;
    EXPECT_EQ(sum, 400);
}

TEST(Chart_Scatter, PointsOnOnePixelAreDrawnOnceAndFailuresLast)
{
    TScatter chart;
    chart.YTitle = QStringLiteral("read_mbps");
    // Odd indexes give a failed point at (1, 5) and even ones a passed point at (2, 6), so 100000
    // points fall on two places.
    for (int i = 0; i < 100000; ++i)
        chart.Points.append({i % 2 ? 1.0 : 2.0, i % 2 ? 5.0 : 6.0, i % 2 ? TMark::Failed : TMark::Passed});
    // Added after the failures, yet it must be laid out before them so that failed dots are
    // painted on top.
    chart.Points.append({1.5, 5.5, TMark::Other});
    const TShapes s = Layout(chart, QSizeF(640, 400));
    ASSERT_EQ(s.Dots.size(), 3);
    EXPECT_EQ(s.Dots.last().Mark, TMark::Failed);
    for (const TDot& d : s.Dots)
        EXPECT_TRUE(s.Plot.contains(d.At)) << d.At.x() << "," << d.At.y();
    // Larger y is higher on the picture.
    EXPECT_LT(s.Dots[1].At.y(), s.Dots[2].At.y());
}

TEST(Chart_Scatter, LimitsAreDashedLinesAndWidenTheRange)
{
    TScatter chart;
    chart.Points = {{1, 10, TMark::Passed}, {2, 12, TMark::Passed}};
    // The points span only 10 to 12, so both limits would fall outside a range taken from the
    // points alone.
    chart.Limits = {20, 5};
    const TShapes s = Layout(chart, QSizeF(500, 300));
    QList<double> dashedY;
    for (const TLine& l : s.Lines)
        if (l.Dashed)
            dashedY.append(l.Line.y1());
    ASSERT_EQ(dashedY.size(), 2);
    // Both limits inside the plot, 20 above the points and 5 below them.
    for (double y : dashedY) {
        EXPECT_GE(y, s.Plot.top());
        EXPECT_LE(y, s.Plot.bottom());
    }
    for (const TDot& d : s.Dots) {
        // Picture y grows downwards, and the lines keep the order of Limits: index 0 is the limit
        // 20 at the top, index 1 the limit 5 below.
        EXPECT_GT(d.At.y(), dashedY[0]);
        EXPECT_LT(d.At.y(), dashedY[1]);
    }
}

TEST(Chart_Scatter, TimeAxisReadsAsDates)
{
    TScatter chart;
    chart.XIsTime = true;
    const qint64 start = QDateTime(QDate(2026, 12, 1), QTime(9, 0)).toMSecsSinceEpoch();
    // One point a day, 86400000 ms apart, from 1 to 20 December; the label looked for is
    // day.month.
    for (int day = 0; day < 20; ++day)
        chart.Points.append({static_cast<double>(start + day * 86400000LL), 1.0 + day, TMark::Passed});
    const TSvgCount svg = ReadSvg(Svg(Layout(chart, QSizeF(800, 300))));
    EXPECT_TRUE(svg.TextValues.contains(QStringLiteral("08.12"))) << svg.TextValues.join(u' ').toStdString();
}

TEST(Chart_Svg, WellFormedWithOneCircleADotAndTextsEscaped)
{
    TScatter chart;
    // The control character \x01 is not allowed in XML even when escaped; the title is expected
    // back with a space in its place.
    chart.Title = QStringLiteral("Odczyt <MB/s> & \"czas\"\x01");
    chart.Points = {{1, 1.5, TMark::Passed}, {2, 2.5, TMark::Failed}, {3, 0.5, TMark::Other}};
    chart.Limits = {1};
    const QByteArray text = Svg(Layout(chart, QSizeF(400, 250)));
    const TSvgCount svg = ReadSvg(text);
    EXPECT_TRUE(svg.Error.isEmpty()) << svg.Error.toStdString();
    EXPECT_EQ(svg.Circles, 3);
    EXPECT_EQ(svg.DashedLines, 1);
    EXPECT_TRUE(svg.TextValues.contains(QStringLiteral("Odczyt <MB/s> & \"czas\" ")));
    EXPECT_FALSE(text.contains("<script"));
    EXPECT_FALSE(text.contains("href"));
    // Tick labels are Polish; the SVG's own numbers are not.
    EXPECT_TRUE(svg.TextValues.contains(QStringLiteral("1,5")) || svg.TextValues.contains(QStringLiteral("2,5")))
        << svg.TextValues.join(u' ').toStdString();
    EXPECT_FALSE(QString::fromUtf8(text).contains(QRegularExpression(QStringLiteral("c[xy]=\"[0-9]+,"))));
}

TEST(Chart_Empty, SaysSoInsteadOfAxesOfNothing)
{
    const TSvgCount scatter = ReadSvg(Svg(Layout(TScatter{}, QSizeF(300, 200))));
    EXPECT_TRUE(scatter.TextValues.contains(QStringLiteral("Brak danych")));
    EXPECT_EQ(scatter.Circles, 0);
    const TSvgCount histogram = ReadSvg(Svg(Layout(THistogram{}, QSizeF(300, 200))));
    EXPECT_TRUE(histogram.TextValues.contains(QStringLiteral("Brak danych")));
}

TEST(Chart_Render, DotsAndBarsArePaintedInTheirColours)
{
    TScatter chart;
    chart.Points = {{1, 1, TMark::Passed}, {2, 2, TMark::Failed}};
    const TShapes s = Layout(chart, QSizeF(300, 200));
    const QImage image = Render(s);
    // The image has the layout's size, so shape positions can be used directly as pixel
    // coordinates.
    ASSERT_EQ(image.size(), QSize(300, 200));
    ASSERT_EQ(s.Dots.size(), 2);
    EXPECT_TRUE(Near(image.pixel(s.Dots[0].At.toPoint()), ColourOf(TMark::Passed)));
    EXPECT_TRUE(Near(image.pixel(s.Dots[1].At.toPoint()), ColourOf(TMark::Failed)));

    THistogram h;
    h.Values = {1, 1, 1, 2};
    // Two bins over 1 to 2 hold three values and one, so neither is empty and two bars are
    // expected.
    h.Bins = 2;
    const TShapes hs = Layout(h, QSizeF(300, 200));
    const QImage hi = Render(hs);
    int bars = 0;
    for (const TBox& b : hs.Boxes)
        if (b.Rect.height() > 0 && b.Rect.width() < 300) {
            ++bars;
            EXPECT_FALSE(Near(hi.pixel(b.Rect.center().toPoint()), 0xffffff));
        }
    EXPECT_EQ(bars, 2);
}
