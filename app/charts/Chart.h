#pragma once
// Charts of measured values: a value over runs (each point coloured by its run's verdict,
// with the expectation's limits as lines) and a histogram of round-trip times.
//
// A chart is laid out once into plain shapes in the pixel space of a picture of a given size;
// each target only draws those shapes: a QPainter (the window, a PNG) or SVG text (the export
// and the HTML report). So the screen, the PNG and the SVG always show the same picture.
//
// Points that fall on the same pixel with the same mark are drawn once, so a chart of a
// hundred thousand runs costs about as much as the pixels it covers.

#include <QByteArray>
#include <QList>
#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>

class QPainter;
class QImage;

namespace charts {

enum class TMark { Passed, Failed, Other };

struct TPoint {
    double X = 0;
    double Y = 0;
    TMark Mark = TMark::Passed;
};

// A value over runs. With `XIsTime`, X holds UTC milliseconds since the epoch and the axis
// reads as local dates and times; otherwise X is a plain number (the run's number).
struct TScatter {
    QString Title;
    QString XTitle;
    QString YTitle;
    bool XIsTime = false;
    QList<TPoint> Points;
    QList<double> Limits; // horizontal lines: the limits the step's expectations set
};

struct THistogram {
    QString Title;
    QString XTitle;
    QList<double> Values;
    int Bins = 0; // 0: chosen from the number of values
};

// The bins of a histogram: the lower edge of the first, their common width and the counts.
// Every finite value lands in exactly one bin; the largest value lands in the last one.
struct TBins {
    double Low = 0;
    double Width = 1;
    QList<int64_t> Counts;
};
TBins Bin(const QList<double>& values, int bins);

// Round, readable tick values covering [low, high]: steps of 1, 2 or 5 times a power of ten,
// about `wanted` of them.
QList<double> Ticks(double low, double high, int wanted);

// The shapes of a laid-out chart. Colours are 0xRRGGBB.
struct TText {
    QPointF At;          // the baseline's anchor
    QString Text;
    enum class TAlign { Left, Centre, Right } Align = TAlign::Left;
    bool Vertical = false; // read bottom to top, turned about `At`
    double Size = 11;
    bool Bold = false;
    uint32_t Colour = 0x202020;
};
struct TLine {
    QLineF Line;
    uint32_t Colour = 0x202020;
    double Width = 1;
    bool Dashed = false;
};
struct TBox {
    QRectF Rect;
    uint32_t Fill = 0xffffff;
    uint32_t Stroke = 0x202020; // equal to Fill: no outline
};
struct TDot {
    QPointF At;
    TMark Mark = TMark::Passed;
};
struct TShapes {
    QSizeF Size;
    QList<TBox> Boxes;   // drawn first
    QList<TLine> Lines;
    QList<TDot> Dots;
    QList<TText> Texts;  // drawn last
    double DotRadius = 3;
    QRectF Plot;         // the plotting area, for hit tests of a view
};

uint32_t ColourOf(TMark mark);

TShapes Layout(const TScatter& chart, QSizeF size);
TShapes Layout(const THistogram& chart, QSizeF size);

// Draws the shapes with the painter's origin at the picture's top left corner.
void Paint(QPainter& painter, const TShapes& shapes);
// The picture on a white ground, for saving as PNG.
QImage Render(const TShapes& shapes);
// A standalone <svg> element (UTF-8), with no script and nothing loaded from elsewhere, fit
// for an SVG file and for inline use in an HTML page.
QByteArray Svg(const TShapes& shapes);

} // namespace charts
