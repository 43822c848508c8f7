/*
 * Paints the port-kind icons and the button glyphs with small vector routines, each written in
 * units of a 16 × 16 grid. A routine gets a Siatka, which holds the painter and the number of
 * device pixels per grid unit, and draws its layers from back to front. Render sets this up over a
 * transparent square pixmap and runs one routine. PortIcon picks the routine from a table by index
 * and keeps the result in QPixmapCache, while Glyph renders six sizes into a new QIcon on each
 * call. QPixmap needs a running GUI application, so nothing here can be called before there is
 * one.
 */
#include "comm/dialog/PortIcons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmapCache>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

// The 16 × 16 design grid mapped onto device pixels. Straight edges are put on whole pixels
// and lines get whole-pixel widths, so a drawing stays sharp at 16, 24 or 32 pixels.
class Siatka {
public:
    // s is device pixels per grid unit, 1.5 for a 24-pixel picture. Only a reference to the
    // painter is kept, so the painter has to outlive the grid.
    Siatka(QPainter& p, qreal s) : p(p), s(s) { p.setRenderHint(QPainter::Antialiasing, true); }

    // Halves round away from zero: at 16 pixels 3.5 lands on 4, and at 24 pixels 3.5 × 1.5 = 5.25
    // lands on 5.
    qreal Snap(qreal v) const { return std::round(v * s); }
    QPointF P(qreal x, qreal y) const { return {x * s, y * s}; }
    qreal Width(qreal w) const { return std::max<qreal>(1, std::round(w * s)); }

    QRectF Box(qreal x, qreal y, qreal w, qreal h) const
    {
        // Both edges are snapped and the size is their difference, so boxes that share an edge on
        // the grid meet without a gap. The one-pixel minimum keeps thin bars: at 16 pixels a bar
        // from 11.5 to 12.1 snaps to 12 and 12, and still gets one pixel.
        const qreal l = Snap(x), t = Snap(y);
        return {l, t, std::max<qreal>(1, Snap(x + w) - l), std::max<qreal>(1, Snap(y + h) - t)};
    }

    void Fill(qreal x, qreal y, qreal w, qreal h, const QBrush& b) { p.fillRect(Box(x, y, w, h), b); }

    // A filled box whose outline lies inside it, on whole device pixels.
    void Panel(qreal x, qreal y, qreal w, qreal h, const QBrush& fill, const QColor& line, qreal radius = 0)
    {
        // A pen paints half its width on either side of the path, so the rectangle is drawn in by
        // half a line. A box from 1 to 16 with a one-pixel line becomes 1.5 to 15.5, and the line
        // fills whole pixels.
        const qreal lw = Width(1);
        const QRectF r = Box(x, y, w, h).adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2);
        p.setPen(QPen(line, lw));
        p.setBrush(fill);
        if (radius > 0)
            p.drawRoundedRect(r, radius * s, radius * s);
        else
            p.drawRect(r);
    }

    // A path given in grid units, in device pixels.
    QPainterPath Map(const QPainterPath& design) const { return QTransform::fromScale(s, s).map(design); }

    // The outline is centred on the path and the path is not snapped, so half the line lies
    // outside the shape. An invalid colour, QColor(), means no outline.
    void Shape(const QPainterPath& design, const QBrush& fill, const QColor& line, qreal lineWidth = 1)
    {
        p.setPen(line.isValid() ? QPen(line, Width(lineWidth), Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin)
                                : QPen(Qt::NoPen));
        p.setBrush(fill);
        p.drawPath(Map(design));
    }

    void Stroke(const QPainterPath& design, const QColor& c, qreal width, Qt::PenCapStyle cap = Qt::RoundCap)
    {
        // Unlike the outlines of Panel and Shape, this width is scaled without rounding: 1.1 units
        // at 24 pixels gives 1.65 pixels.
        p.setPen(QPen(c, width * s, Qt::SolidLine, cap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(Map(design));
    }

    QLinearGradient Down(qreal y0, qreal y1, const QColor& top, const QColor& bottom) const
    {
        // The end points are in device pixels because Shape maps the path but not the brush; a
        // gradient left in grid units would be squeezed into the top of a larger picture.
        QLinearGradient g(P(0, y0), P(0, y1));
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        return g;
    }

    QPainter& p;
    const qreal s;
};

QPainterPath Polygon(std::initializer_list<QPointF> pts)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(pts)));
    path.closeSubpath();
    return path;
}

// --- Port kinds -------------------------------------------------------------------------

// The face of a nine-pin D connector. `faded` draws it as a shadow of itself.
void Connector(Siatka& g, bool faded)
{
    const QColor shellTop = faded ? QColor(236, 236, 236) : QColor(238, 242, 246);
    const QColor shellBottom = faded ? QColor(196, 196, 196) : QColor(140, 152, 166);
    const QColor shellLine = faded ? QColor(150, 150, 150) : QColor(62, 74, 88);
    // The shift by half a unit puts the shell at 0.5 to 15.5, so its one-unit outline still fits
    // the 16 units of the picture at 16 pixels.
    g.Shape(Polygon({{1, 3.5}, {16, 3.5}, {14, 13.5}, {3, 13.5}}).translated(-0.5, 0),
            g.Down(3, 13, shellTop, shellBottom), shellLine);
    // The insulator with its two rows of contacts.
    const QColor insulator = faded ? QColor(178, 178, 178) : QColor(40, 52, 70);
    g.Shape(Polygon({{3, 5.5}, {14, 5.5}, {12.6, 11.5}, {4.4, 11.5}}).translated(-0.5, 0), insulator, QColor());
    const QColor pin = faded ? QColor(236, 236, 236) : QColor(255, 206, 84);
    // Five contacts start at x = 3.5, 5.5 and so on to 11.5; the four below run from 4.5 to 10.5
    // and so sit between them.
    for (int i = 0; i < 5; ++i)
        g.Fill(3.5 + 2 * i, 6.5, 1.2, 1.2, pin);
    for (int i = 0; i < 4; ++i)
        g.Fill(4.5 + 2 * i, 9.0, 1.2, 1.2, pin);
}

void Bluetooth(Siatka& g)
{
    QPainterPath badge;
    badge.addRoundedRect(QRectF(3.5, 0.5, 10, 15), 5, 5);
    g.Shape(badge, g.Down(0.5, 15.5, QColor(64, 146, 240), QColor(10, 74, 170)), QColor(8, 56, 132));
    QPainterPath rune;
    // One unbroken line draws the whole sign, so the order of the points matters. Its upright
    // stands at x = 8.5, the middle of the badge (3.5 + 10 / 2).
    rune.moveTo(5.6, 5.6);
    rune.lineTo(11.4, 10.5);
    rune.lineTo(8.5, 13);
    rune.lineTo(8.5, 3);
    rune.lineTo(11.4, 5.5);
    rune.lineTo(5.6, 10.4);
    g.Stroke(rune, Qt::white, 1.1);
}

void Modem(Siatka& g)
{
    // The handset resting on the box.
    QPainterPath cradle;
    cradle.moveTo(3.6, 5.2);
    cradle.cubicTo(5, 1.6, 11, 1.6, 12.4, 5.2);
    // The flat ends of the arc stop at y = 5.2, inside the two end pieces that are painted over
    // them next.
    g.Stroke(cradle, QColor(44, 48, 54), 2.4, Qt::FlatCap);
    QPainterPath ear, mouth;
    ear.addRoundedRect(QRectF(1.2, 4.2, 4, 2.6), 1, 1);
    mouth.addRoundedRect(QRectF(10.8, 4.2, 4, 2.6), 1, 1);
    g.Shape(ear, QColor(44, 48, 54), QColor());
    g.Shape(mouth, QColor(44, 48, 54), QColor());
    // The box with its lights.
    g.Panel(0.5, 7, 15, 7.5, g.Down(7, 14.5, QColor(244, 240, 228), QColor(186, 180, 162)), QColor(96, 92, 80), 1.5);
    g.Fill(1.5, 9, 13, 0.6, QColor(255, 255, 255, 150));
    g.Fill(3, 11, 1.5, 1.5, QColor(40, 200, 60));
    g.Fill(5.5, 11, 1.5, 1.5, QColor(40, 200, 60));
    g.Fill(8, 11, 1.5, 1.5, QColor(255, 170, 20));
    g.Fill(10.5, 11.5, 3, 0.6, QColor(96, 92, 80));
}

void NoPort(Siatka& g)
{
    Connector(g, true);
    QPainterPath cross;
    cross.moveTo(9, 8);
    cross.lineTo(15, 14);
    cross.moveTo(15, 8);
    cross.lineTo(9, 14);
    // The same cross is stroked twice, wide white first and narrower red on top, which leaves a
    // white rim of (3.6 − 2.0) / 2 = 0.8 units that sets it off from the connector.
    g.Stroke(cross, Qt::white, 3.6, Qt::RoundCap);
    g.Stroke(cross, QColor(214, 30, 36), 2.0, Qt::RoundCap);
}

void NullPort(Siatka& g)
{
    // An empty socket outline with the empty-set sign: nothing is behind this port.
    const qreal lw = g.Width(1);
    QPen pen(QColor(120, 128, 138), lw, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Dash lengths count in pen widths: with a two-pixel pen this gives four pixels drawn and two
    // left out. The flat cap keeps the dashes from growing into the gaps.
    pen.setDashPattern({2, 1});
    g.p.setPen(pen);
    g.p.setBrush(QColor(255, 255, 255, 200));
    g.p.drawRect(g.Box(1, 3, 15, 11).adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2));
    QPainterPath ring;
    ring.addEllipse(QPointF(8.5, 8.5), 2.8, 2.8);
    // The moveTo starts a separate subpath; without it the slash would be joined to the ring by a
    // stray line.
    ring.moveTo(5.4, 12.1);
    ring.lineTo(11.6, 4.9);
    g.Stroke(ring, QColor(60, 68, 80), 1.2, Qt::RoundCap);
}

void UsbPlug(Siatka& g)
{
    // Metal shell with its two windows, the moulded body, the cable.
    g.Panel(0, 4, 7.5, 8, g.Down(4, 12, QColor(246, 248, 250), QColor(150, 160, 172)), QColor(70, 80, 92));
    g.Fill(1.8, 6.2, 1.7, 1.6, QColor(70, 80, 92));
    g.Fill(4.3, 6.2, 1.7, 1.6, QColor(70, 80, 92));
    g.Fill(1.8, 9.3, 4.2, 0.8, QColor(255, 255, 255, 160));
    // The body starts at 7 while the shell ends at 7.5, and the cable overlaps the body in the
    // same way, so each later part covers the seam of the one before.
    g.Panel(7, 3, 6.5, 10, g.Down(3, 13, QColor(96, 108, 120), QColor(38, 44, 52)), QColor(24, 28, 34), 1.5);
    g.Fill(8.2, 4.2, 4, 0.8, QColor(255, 255, 255, 70));
    g.Panel(13, 6.5, 3, 3, g.Down(6.5, 9.5, QColor(70, 78, 88), QColor(30, 34, 40)), QColor(24, 28, 34));
}

void Usb(Siatka& g)
{
    UsbPlug(g);
    // A green light: the device is there and free.
    QPainterPath led;
    led.addEllipse(QPointF(10.25, 8), 1.3, 1.3);
    g.Shape(led, QColor(70, 220, 90), QColor(20, 110, 40), 0.8);
}

void UsbBusy(Siatka& g)
{
    UsbPlug(g);
    // A no-entry sign: another program holds the device.
    QPainterPath sign;
    sign.addEllipse(QPointF(11.5, 11.5), 4.2, 4.2);
    g.Shape(sign, g.Down(7.3, 15.7, QColor(244, 80, 70), QColor(190, 20, 24)), QColor(255, 255, 255), 1);
    g.Fill(9.2, 10.9, 4.6, 1.3, Qt::white);
}

// Gives Connector the one-argument signature that the icon table needs.
void Serial(Siatka& g) { Connector(g, false); }

using Rysunek = void (*)(Siatka&);
// In the order of TPortIkona.
constexpr Rysunek kPortIcons[PortIconCount] = {Bluetooth, Modem, NoPort, NullPort, Serial, Usb, UsbBusy};

// --- Button glyphs ----------------------------------------------------------------------

void Search(Siatka& g)
{
    QPainterPath handle;
    handle.moveTo(10.2, 10.2);
    handle.lineTo(14.4, 14.4);
    g.Stroke(handle, QColor(40, 44, 50), 3.2, Qt::RoundCap);
    g.Stroke(handle, QColor(120, 128, 140), 1.0, Qt::RoundCap);
    QPainterPath lens;
    lens.addEllipse(QPointF(6.5, 6.5), 4.6, 4.6);
    // The centre and the radius are converted to device pixels by hand, for the same reason as in
    // Down. The centre lies up and left of the middle of the lens, as if lit from there.
    QRadialGradient glass(g.P(5.2, 5.0), 5.5 * g.s);
    glass.setColorAt(0, QColor(250, 254, 255));
    glass.setColorAt(1, QColor(150, 200, 236));
    g.Shape(lens, glass, QColor(40, 60, 86), 1.4);
    QPainterPath shine;
    shine.arcMoveTo(QRectF(3.6, 3.6, 5.8, 5.8), 100);
    shine.arcTo(QRectF(3.6, 3.6, 5.8, 5.8), 100, 70);
    g.Stroke(shine, Qt::white, 1.1);
}

void Add(Siatka& g)
{
    QPainterPath plus;
    plus.setFillRule(Qt::WindingFill);
    plus.addRect(QRectF(1.5, 6.5, 14, 4));
    plus.addRect(QRectF(6.5, 1.5, 4, 14));
    // The bars overlap in the middle. The winding rule keeps that square filled, and simplified()
    // merges the two into one outline, so no border lines cross the plus.
    g.Shape(plus.simplified(), g.Down(1.5, 14.5, QColor(110, 214, 96), QColor(34, 150, 40)), QColor(20, 96, 28));
}

void Edit(Siatka& g)
{
    g.p.save();
    g.p.translate(g.P(8, 8));
    g.p.rotate(-45);
    // From here on the painter itself works in grid units, so the paths go to it directly; Shape
    // would scale them a second time. The pencil lies along the x axis with its tip at −7.5, and
    // the turn by −45 degrees points the tip to the lower left.
    g.p.scale(g.s, g.s);
    const QColor outline(70, 56, 30);
    // The width is a whole number of device pixels divided by the scale that the painter will
    // apply again: at 1.5, 0.9 × 1.5 rounds to 1, and 1 / 1.5 is drawn as exactly one pixel.
    const qreal lw = 1.0 / g.s * std::max<qreal>(1, std::round(0.9 * g.s));
    auto part = [&](const QPainterPath& path, const QBrush& fill) {
        g.p.setPen(QPen(outline, lw, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        g.p.setBrush(fill);
        g.p.drawPath(path);
    };
    QLinearGradient body(0, -2, 0, 2);
    body.setColorAt(0, QColor(255, 222, 90));
    body.setColorAt(1, QColor(226, 160, 20));
    part(Polygon({{-4, -2}, {4, -2}, {4, 2}, {-4, 2}}), body);
    part(Polygon({{-4, -2}, {-4, 2}, {-7.5, 0}}), QColor(246, 214, 168));
    part(Polygon({{-6.2, -0.75}, {-6.2, 0.75}, {-7.5, 0}}), QColor(50, 50, 56));
    QLinearGradient band(0, -2, 0, 2);
    band.setColorAt(0, QColor(236, 238, 242));
    band.setColorAt(1, QColor(150, 156, 166));
    part(Polygon({{4, -2}, {5.5, -2}, {5.5, 2}, {4, 2}}), band);
    QPainterPath rubber;
    rubber.addRoundedRect(QRectF(5.5, -2, 2, 4), 0.8, 0.8);
    part(rubber, QColor(240, 120, 130));
    g.p.restore();
}

void Delete(Siatka& g)
{
    QPainterPath lines;
    lines.moveTo(3.5, 3.5);
    lines.lineTo(12.5, 12.5);
    lines.moveTo(12.5, 3.5);
    lines.lineTo(3.5, 12.5);
    QPainterPathStroker st;
    st.setWidth(3.4);
    st.setCapStyle(Qt::SquareCap);
    // The strokes are turned into a filled area so that the cross can have a gradient and an
    // outline of its own, with the crossing merged.
    const QPainterPath cross = st.createStroke(lines).simplified();
    g.Shape(cross, g.Down(1.5, 14.5, QColor(250, 96, 84), QColor(196, 24, 24)), QColor(120, 10, 12));
}

QPixmap Render(Rysunek draw, qreal logicalSize, qreal dpr)
{
    const int px = std::max(1, int(std::lround(logicalSize * dpr)));
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        Siatka g(p, px / 16.0);
        draw(g);
    }
    // The ratio is set after the painter has ended. Set earlier, it would make the painter scale
    // the drawing once more, on top of the grid's own scale.
    pm.setDevicePixelRatio(dpr);
    return pm;
}

QIcon Glyph(Rysunek draw)
{
    QIcon icon;
    for (int size : {16, 20, 24, 32, 48, 64})
        icon.addPixmap(Render(draw, size, 1.0));
    return icon;
}

// Far beyond any form scale; a larger request is a fault, not a picture to allocate.
constexpr qreal kLargestIcon = 1024;

} // namespace

QPixmap PortIcon(int index, qreal scale, qreal devicePixelRatio)
{
    // The negated comparisons also turn away NaN, which fails every comparison. A scale of 32 at
    // ratio 2 gives 1024 pixels and passes; 33 gives 1056 and does not.
    if (index < 0 || index >= PortIconCount || !(scale > 0) || !(devicePixelRatio > 0)
        || 16 * scale * devicePixelRatio > kLargestIcon)
        return {};
    // Scale and ratio are separate in the key because the same pixels can differ in logical size:
    // scale 2 at ratio 1 and scale 1 at ratio 2 are both 32 pixels wide, but show at 32 and 16
    // logical pixels.
    const QString key = QStringLiteral("sdt-port-icon-%1-%2-%3").arg(index).arg(scale).arg(devicePixelRatio);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm))
        return pm;
    pm = Render(kPortIcons[index], 16 * scale, devicePixelRatio);
    QPixmapCache::insert(key, pm);
    return pm;
}

void DrawPortIcon(QPainter& painter, const QPoint& topLeft, int index, qreal scale)
{
    // An inactive painter has no device, and the ratio is then taken as 1.
    const QPixmap pm = PortIcon(index, scale, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    if (!pm.isNull())
        painter.drawPixmap(topLeft, pm);
}

QIcon GlyphSearch() { return Glyph(Search); }
QIcon GlyphAdd() { return Glyph(Add); }
QIcon GlyphEdit() { return Glyph(Edit); }
QIcon GlyphDelete() { return Glyph(Delete); }
