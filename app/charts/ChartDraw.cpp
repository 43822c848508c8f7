// The two targets of a laid-out chart: a QPainter and SVG text.
#include "Chart.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace charts {

namespace {

// The top byte of rgb is ignored and the colour is opaque, so 0x00RRGGBB values can be given as
// they are.
QColor Colour(uint32_t rgb)
{
    return QColor::fromRgb(static_cast<QRgb>(rgb));
}

// Numbers in SVG text: a dot for the decimal point whatever the locale, no exponent.
QByteArray Num(double v)
{
    // SVG has no number for infinity or NaN, so either is written as 0.
    if (!std::isfinite(v))
        v = 0;
    // Two decimals are always written, so there is a dot for the trimming to stop at: 100 becomes
    // 100.00, then 100 and not 1; 2.5 becomes 2.50, then 2.5.
    QByteArray s = QByteArray::number(std::round(v * 100) / 100, 'f', 2);
    while (s.endsWith('0'))
        s.chop(1);
    if (s.endsWith('.'))
        s.chop(1);
    // A small negative such as -0.001 rounds to negative zero, whose sign is dropped here.
    return s == "-0" ? QByteArray("0") : s;
}

QByteArray Hex(uint32_t rgb)
{
    // Padded to six digits, since 0x0000ff would otherwise come out as #ff, which is not a colour.
    return '#' + QByteArray::number(rgb & 0xffffff, 16).rightJustified(6, '0');
}

// Text content and attribute values: the five characters XML gives meaning to.
QByteArray Escaped(const QString& text)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    // Going byte by byte does not break UTF-8: every byte of a multi-byte character is 0x80 or
    // more, so none equals a character tested here. The cast to unsigned below keeps such bytes,
    // negative where char is signed, from passing for control characters.
    for (char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Control characters have no place in XML 1.0 text.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
                out += ' ';
            else
                out += c;
        }
    }
    return out;
}

} // namespace

// Draws boxes, then lines, dots and texts, each kind over the ones before; Svg writes in the same
// order, so a change of order belongs in both. The painter gets its state back at the end.
void Paint(QPainter& painter, const TShapes& shapes)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const TBox& b : shapes.Boxes) {
        painter.setPen(b.Stroke == b.Fill ? QPen(Qt::NoPen) : QPen(Colour(b.Stroke), 1));
        painter.setBrush(Colour(b.Fill));
        painter.drawRect(b.Rect);
    }
    painter.setBrush(Qt::NoBrush);
    for (const TLine& l : shapes.Lines) {
        QPen pen(Colour(l.Colour), l.Width);
        if (l.Dashed)
            pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        painter.drawLine(l.Line);
    }
    // Each dot is a stamp of one small picture per mark, all of them in one call: a chart of
    // tens of thousands of dots costs milliseconds.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Radius 2.5 gives ceil(5) + 2 = 7: the dot and a pixel on each side for its smoothed edge,
    // which the stamp would otherwise cut.
    const int side = static_cast<int>(std::ceil(2 * shapes.DotRadius)) + 2;
    // Takes one run of equal marks per turn; only the inner loop moves i on. Dots need not be
    // sorted by mark, but each change of mark costs another stamp and another call.
    for (qsizetype i = 0; i < shapes.Dots.size();) {
        const TMark mark = shapes.Dots[i].Mark;
        QPixmap stamp(QSize(side, side) * ratio);
        stamp.setDevicePixelRatio(ratio);
        stamp.fill(Qt::transparent);
        {
            QPainter p(&stamp);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(Qt::NoPen);
            p.setBrush(Colour(ColourOf(mark)));
            p.drawEllipse(QPointF(side / 2.0, side / 2.0), shapes.DotRadius, shapes.DotRadius);
        }
        // A fragment's source rectangle is in the stamp's real pixels and its position is its
        // centre. At ratio 2 a side of 7 is 14 pixels, and the scale of 1/2 brings it back to 7.
        QList<QPainter::PixmapFragment> fragments;
        for (; i < shapes.Dots.size() && shapes.Dots[i].Mark == mark; ++i)
            fragments.append(QPainter::PixmapFragment::create(shapes.Dots[i].At,
                                                              QRectF(0, 0, side * ratio, side * ratio), 1.0 / ratio,
                                                              1.0 / ratio));
        painter.drawPixmapFragments(fragments.constData(), static_cast<int>(fragments.size()), stamp);
    }
    for (const TText& t : shapes.Texts) {
        QFont font = painter.font();
        font.setPixelSize(static_cast<int>(std::lround(t.Size)));
        font.setBold(t.Bold);
        painter.setFont(font);
        painter.setPen(Colour(t.Colour));
        const double width = QFontMetricsF(font).horizontalAdvance(t.Text);
        double dx = 0;
        if (t.Align == TText::TAlign::Centre)
            dx = -width / 2;
        else if (t.Align == TText::TAlign::Right)
            dx = -width;
        // Moving the origin to At and then turning makes dx run along the upward text: centred
        // text 40 wide starts 20 below At and ends 20 above it.
        if (t.Vertical) {
            painter.save();
            painter.translate(t.At);
            painter.rotate(-90);
            painter.drawText(QPointF(dx, 0), t.Text);
            painter.restore();
        } else {
            painter.drawText(QPointF(t.At.x() + dx, t.At.y()), t.Text);
        }
    }
    painter.restore();
}

QImage Render(const TShapes& shapes)
{
    QImage image(shapes.Size.toSize(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    Paint(painter, shapes);
    painter.end();
    return image;
}

QByteArray Svg(const TShapes& shapes)
{
    QByteArray out;
    out.reserve(4096 + shapes.Dots.size() * 48);
    const QByteArray w = Num(shapes.Size.width()), h = Num(shapes.Size.height());
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w
           + ' ' + h + "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\">\n";
    for (const TBox& b : shapes.Boxes) {
        out += "<rect x=\"" + Num(b.Rect.x()) + "\" y=\"" + Num(b.Rect.y()) + "\" width=\"" + Num(b.Rect.width())
               + "\" height=\"" + Num(b.Rect.height()) + "\" fill=\"" + Hex(b.Fill) + '"';
        // Without the attribute SVG draws no outline, which matches the missing pen in Paint.
        if (b.Stroke != b.Fill)
            out += " stroke=\"" + Hex(b.Stroke) + '"';
        out += "/>\n";
    }
    for (const TLine& l : shapes.Lines) {
        out += "<line x1=\"" + Num(l.Line.x1()) + "\" y1=\"" + Num(l.Line.y1()) + "\" x2=\"" + Num(l.Line.x2())
               + "\" y2=\"" + Num(l.Line.y2()) + "\" stroke=\"" + Hex(l.Colour) + "\" stroke-width=\""
               + Num(l.Width) + '"';
        if (l.Dashed)
            out += " stroke-dasharray=\"6 4\"";
        out += "/>\n";
    }
    // The dots of one mark in a group that gives their colour, so each dot is short.
    for (qsizetype i = 0; i < shapes.Dots.size();) {
        const TMark mark = shapes.Dots[i].Mark;
        // Indexed by the mark's value, so the names must follow the order of TMark, starting at 0.
        static const char* const kClass[] = {"passed", "failed", "other"};
        out += "<g class=\"points " + QByteArray(kClass[static_cast<int>(mark)]) + "\" fill=\""
               + Hex(ColourOf(mark)) + "\">\n";
        const QByteArray r = Num(shapes.DotRadius);
        for (; i < shapes.Dots.size() && shapes.Dots[i].Mark == mark; ++i)
            out += "<circle cx=\"" + Num(shapes.Dots[i].At.x()) + "\" cy=\"" + Num(shapes.Dots[i].At.y()) + "\" r=\""
                   + r + "\"/>\n";
        out += "</g>\n";
    }
    for (const TText& t : shapes.Texts) {
        out += "<text x=\"" + Num(t.At.x()) + "\" y=\"" + Num(t.At.y()) + "\" font-size=\"" + Num(t.Size)
               + "\" fill=\"" + Hex(t.Colour) + '"';
        // The viewer measures the text with its own font, so the anchor is named instead of
        // shifting x as Paint does; left is SVG's default.
        if (t.Align == TText::TAlign::Centre)
            out += " text-anchor=\"middle\"";
        else if (t.Align == TText::TAlign::Right)
            out += " text-anchor=\"end\"";
        if (t.Bold)
            out += " font-weight=\"bold\"";
        if (t.Vertical)
            out += " transform=\"rotate(-90 " + Num(t.At.x()) + ' ' + Num(t.At.y()) + ")\"";
        out += '>' + Escaped(t.Text) + "</text>\n";
    }
    out += "</svg>\n";
    return out;
}

} // namespace charts
