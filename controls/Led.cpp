/*
 * Keeps an LED's state and paints it from that state. Setters and blink steps choose a colour and
 * hand it to Rysuj, which stores it and schedules a repaint; paintEvent then draws shadow, body
 * and highlight in that order. FStanMig holds the blink phase, true for the first colour. The
 * timer calls KrokMigania, which flips the phase and steps the slave directly, so a whole chain
 * moves on one tick.
 */
#include "controls/Led.h"

#include "controls/Colors.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSet>

#include <cmath>

using namespace controls;

namespace {

// The shapes are given as (left, top, right, bottom) with right and bottom outside the
// figure, so a one-pixel outline covers exactly left..right-1 by top..bottom-1.
QRect Obszar(int l, int t, int r, int b)
{
    // Qt's one-pixel outline reaches one pixel past the rectangle's size, hence the extra -1: (5,
    // 5, 20, 20) gives a size of 14 and covers pixels 5 to 19.
    return QRect(l, t, r - l - 1, b - t - 1);
}

// Angle in Qt's units (1/16 degree, counter-clockwise from 3 o'clock) of the ray from
// the centre of the bounds through point p.
int KatPromienia(const QRectF& bounds, QPointF p)
{
    const QPointF c = bounds.center();
    // The y difference is negated because widget y grows downwards while the angle grows
    // counter-clockwise. A point straight above the centre gives 90 degrees, returned as 1440.
    double deg = std::atan2(-(p.y() - c.y()), p.x() - c.x()) * 180.0 / M_PI;
    if (deg < 0)
        deg += 360.0;
    return int(std::lround(deg * 16.0));
}

// Span from the start ray to the end ray, counter-clockwise, as the arc and chord of a
// classic canvas run.
int RozpietoscKata(int start, int end)
{
    int span = end - start;
    // Equal rays give a full turn, not an empty arc. From 2880 to 1440 the difference is -1440, so
    // the span becomes 4320.
    while (span <= 0)
        span += 360 * 16;
    return span;
}

} // namespace

TLed::TLed(QWidget* parent)
    : QWidget(parent)
    , FKolorObwodu(clBlack)
    , FColorOn1(clLime)
    , FColorOn2(clGreen)
    , FColorOff1(clRed)
    , FColorOff2(clMaroon)
    , FColorDisabled(clGray)
    , FKolorLuku(clSilver)
    , FKolorCieniaJ(clWhite)
    , FKolorCieniaC(clBlack)
    , FKolor(clRed)
    , FKolorStary(ColorFromBGR(65280))
    , FKolorRysowany(clRed)
{
    FTimer.setInterval(500);
    connect(&FTimer, &QTimer::timeout, this, &TLed::KrokMigania);
    resize(25, 25);
}

TLed::~TLed()
{
    FTimer.stop();
    OdlaczSlave();
    if (TLed* parentLed = FLedParent.data()) {
        // Only the link that still points here is ours to clear.
        if (parentLed->FLedSlave.data() == this)
            parentLed->FLedSlave = nullptr;
        FLedParent = nullptr;
    }
}

bool TLed::TenSamLed(const TLed* other) const
{
    if (other == this)
        return true;
    // LEDs created at run time may have no name; an empty name identifies nothing.
    return other && !objectName().isEmpty() && other->objectName() == objectName();
}

void TLed::OdlaczSlave()
{
    if (TLed* old = FLedSlave.data()) {
        // Another LED may have taken this slave over since, as setLedSLAVE overwrites the back
        // link; that newer link must stay.
        if (old->FLedParent.data() == this)
            old->FLedParent = nullptr;
    }
    FLedSlave = nullptr;
}

void TLed::setLedSLAVE(TLed* s)
{
    if (!s || TenSamLed(s)) {
        OdlaczSlave();
        return;
    }
    // Refuse a link that would make the chain starting at s lead back here.
    QSet<const TLed*> seen;
    // The set of visited LEDs ends the walk even if the chain loops without passing through this
    // one. With A leading to B, giving B the slave A finds B on the second step, and B's links
    // stay as they were.
    for (const TLed* l = s; l && !seen.contains(l); l = l->FLedSlave.data()) {
        if (TenSamLed(l))
            return;
        seen.insert(l);
    }
    OdlaczSlave();
    FLedSlave = s;
    s->FLedParent = this;
    // From here on the master steps it, so its own timer must not run as well.
    s->FTimer.stop();
    s->FMigaj = false;
}

void TLed::setKsztalt(TKsztalt v)
{
    FKsztalt = v;
    FKolor = KolorStaly();
    // A shape changed to a circle must be squared now, as no resize event comes with the change.
    TrzymajKwadrat();
    Odswiez();
    Rysuj(FKolor);
}

void TLed::setGrObwodu(int v)
{
    FGrObwodu = v;
    Rysuj(KolorStaly());
    Odswiez();
    Paint();
}

void TLed::setGrCienia(int v)
{
    FGrCienia = v;
    Rysuj(KolorStaly());
    Odswiez();
    Paint();
}

void TLed::setKolorObwodu(const QColor& v)
{
    FKolorObwodu = v;
    Rysuj(KolorStaly());
    Paint();
}

void TLed::setCzas(int v)
{
    FTimer.setInterval(v);
    FCzas = v;
}

void TLed::setGranicaX(int v)
{
    FGranicaX = v;
    Odswiez();
    Paint();
}

void TLed::setGranicaY(int v)
{
    FGranicaY = v;
    Odswiez();
    Paint();
}

void TLed::setWysokoscZProst(int v)
{
    FWysokoscZProst = v;
    Odswiez();
    Paint();
}

void TLed::setSzerokoscZProst(int v)
{
    FSzerokoscZProst = v;
    Odswiez();
    Paint();
}

void TLed::setChecked(bool v)
{
    if (v == FChecked)
        return;
    // The handlers run before FChecked changes, so Checked() read inside one still gives the old
    // state.
    if (v) {
        if (OnChangeOn)
            OnChangeOn(this);
    } else {
        if (OnChangeOff)
            OnChangeOff(this);
    }
    FChecked = v;
    // While blinking the next blink step shows the new state.
    if (FMigaj)
        return;
    FKolorStary = FKolor;
    FKolor = KolorStaly();
    Rysuj(FKolor);
}

void TLed::setMigaj(bool v)
{
    if (v) {
        if (FMigaj)
            return;
        // Blinking begins in the first phase, so the first tick shows the second colour. An idle
        // slave is put into the same phase, as KrokMigania only steps slaves that agree with their
        // master.
        FStanMig = true;
        if (TLed* s = FLedSlave.data(); s && !s->FTimer.isActive()) {
            s->FTimer.stop();
            s->FStanMig = true;
            s->setMigaj(false);
        }
        // A slave blinks only when its master steps it.
        if (!FLedParent) {
            FTimer.setInterval(FCzas);
            FTimer.start();
            FMigaj = true;
        }
        return;
    }
    // With no timer running there is no tick to restore the steady colour, so it is done here and
    // passed down to a slave left in the other phase.
    if (!FTimer.isActive()) {
        FStanMig = true;
        Rysuj(KolorStaly());
        Paint();
        if (TLed* s = FLedSlave.data(); s && s->FStanMig != FStanMig)
            s->setMigaj(false);
    }
    // A running timer is stopped by its next tick.
    FMigaj = false;
}

void TLed::setRysujLuk(bool v)
{
    FRysujLuk = v;
    Odswiez();
    Paint();
}

void TLed::setRysujCien(bool v)
{
    FRysujCien = v;
    Odswiez();
    Paint();
}

void TLed::setColorOn1(const QColor& v)
{
    FKolorStary = FColorOn1;
    FColorOn1 = v;
    Paint();
}

void TLed::setColorOn2(const QColor& v)
{
    FKolorStary = FColorOn2;
    FColorOn2 = v;
    // Paint shows the first-phase colour, so the new second colour is seen only from the next
    // blink step that uses it.
    Paint();
}

void TLed::setColorOff1(const QColor& v)
{
    FKolorStary = FColorOff1;
    FColorOff1 = v;
    Paint();
}

void TLed::setColorOff2(const QColor& v)
{
    FKolorStary = FColorOff2;
    FColorOff2 = v;
    Paint();
}

void TLed::setColorDisabled(const QColor& v)
{
    FColorDisabled = v;
    Paint();
}

void TLed::setKolorLuku(const QColor& v)
{
    FKolorLuku = v;
    Odswiez();
    Paint();
}

void TLed::setKolorCieniaJ(const QColor& v)
{
    FKolorCieniaJ = v;
    Odswiez();
    Paint();
}

void TLed::setKolorCieniaC(const QColor& v)
{
    FKolorCieniaC = v;
    Odswiez();
    Paint();
}

void TLed::MignijRaz()
{
    const bool byloMigaj = FMigaj;
    // The flag is raised for this one step, to keep KrokMigania out of its stopping branch. When
    // it was off before, the tick after Czas milliseconds finds it off again, stops the timer and
    // restores the steady colour.
    FMigaj = true;
    KrokMigania();
    FMigaj = byloMigaj;
    FTimer.setInterval(FCzas);
    FTimer.start();
}

void TLed::Paint()
{
    FKolor = isEnabled() ? KolorStaly() : FColorDisabled;
    Rysuj(FKolor);
}

void TLed::KrokMigania()
{
    TLed* s = FLedSlave.data();
    // Blinking was switched off while the timer ran, so this tick ends it. A slave stepped by its
    // master has FMigaj false too, but with its timer stopped it goes on to the step below.
    if (!FMigaj && FTimer.isActive()) {
        FStanMig = true;
        FTimer.stop();
        Rysuj(KolorStaly());
        Paint();
        if (s && s->FStanMig != FStanMig)
            s->setMigaj(false);
        return;
    }
    const QColor& kolor1 = FChecked ? FColorOn1 : FColorOff1;
    const QColor& kolor2 = FChecked ? FColorOn2 : FColorOff2;
    if (FStanMig) {
        Rysuj(kolor2);
        FStanMig = false;
        // Only a slave still in the old phase is stepped, which brings one that had drifted back
        // into line. It uses its own colours and Checked state, and the handler below runs after
        // the slaves have moved.
        if (s && s->FStanMig)
            s->KrokMigania();
        if (OnMigniecie2)
            OnMigniecie2(this);
    } else {
        Rysuj(kolor1);
        FStanMig = true;
        if (s && !s->FStanMig)
            s->KrokMigania();
        if (OnMigniecie1)
            OnMigniecie1(this);
    }
}

void TLed::Rysuj(const QColor& c)
{
    const QColor kolor = isEnabled() ? c : FColorDisabled;
    FKolorStary = kolor;
    FKolorRysowany = kolor;
    update();
}

void TLed::TrzymajKwadrat()
{
    // The resize below leads back here through resizeEvent; FWKwadracie stops that nested call.
    if (FKsztalt != ksKolo || FWKwadracie)
        return;
    const int w = width();
    const int h = height();
    if (w == h)
        return;
    FWKwadracie = true;
    // The longer side wins, so 25 by 40 becomes 40 by 40.
    if (h < w)
        resize(w, w);
    else
        resize(h, h);
    FWKwadracie = false;
}

void TLed::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    TrzymajKwadrat();
}

void TLed::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Disabling swaps in ColorDisabled at once; enabling brings back the steady colour.
    if (event->type() == QEvent::EnabledChange)
        Paint();
}

void TLed::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The body is painted over the middle of the shadow and leaves just its rim visible, so this
    // order matters.
    if (FRysujCien)
        RysujCien(p);
    RysujKorpus(p, isEnabled() ? FKolorRysowany : FColorDisabled);
    if (FRysujLuk)
        RysujLukP(p);
}

void TLed::RysujCien(QPainter& p) const
{
    const int W = width(), H = height(), GX = FGranicaX, GY = FGranicaY;
    auto figura = [&](int l, int t, int r, int b) {
        const QRect rect = Obszar(l, t, r, b);
        switch (FKsztalt) {
        case ksKolo:
        case ksOwal:
            p.drawEllipse(rect);
            break;
        case ksProstokat:
            p.drawRect(rect);
            break;
        case ksZProstokat:
            // The stored values are the full width and height of the corner ellipse, while Qt
            // wants radii: 8 gives 4.
            p.drawRoundedRect(rect, FSzerokoscZProst / 2.0, FWysokoscZProst / 2.0);
            break;
        }
    };
    auto pioro = [&](const QColor& c) {
        p.setPen(QPen(c, FGrObwodu, Qt::SolidLine));
        p.setBrush(QBrush(c, Qt::SolidPattern));
    };

    // The light figure sticks out at the top left and the dark one at the bottom right. For a 25
    // by 25 rectangle with default margins the body covers 5 to 19, leaving light in column 4 and
    // dark in column 20.
    pioro(FKolorCieniaJ);
    if (FKsztalt == ksProstokat) {
        figura(GX - 1, GY - 1, W - GX + 1, H - GY + 1);
    } else if (FKsztalt == ksZProstokat) {
        figura(GX - 1, GY - 1, W - GX + 1, H - GY + 1);
        figura(GX, GY - 1, W - GX, H - GY - 1);
        figura(GX - 1, GY, W - GX - 1, H - GY);
    } else {
        // Three copies, shifted diagonally, up and left, close the gaps a single shifted curve
        // would leave along the rim.
        figura(GX - 1, GY - 1, W - GX - 1, H - GY - 1);
        figura(GX, GY - 1, W - GX, H - GY - 1);
        figura(GX - 1, GY, W - GX - 1, H - GY);
    }
    pioro(FKolorCieniaC);
    if (FKsztalt == ksProstokat) {
        figura(GX + 1, GY + 1, W - GX + 1, H - GY + 1);
    } else {
        figura(GX + 1, GY + 1, W - GX + 1, H - GY + 1);
        figura(GX, GY + 1, W - GX, H - GY + 1);
        figura(GX + 1, GY, W - GX + 1, H - GY);
    }
}

void TLed::RysujKorpus(QPainter& p, const QColor& c) const
{
    const int W = width(), H = height(), GX = FGranicaX, GY = FGranicaY;
    p.setBrush(QBrush(c, Qt::SolidPattern));
    p.setPen(QPen(FKolorObwodu, FGrObwodu, Qt::SolidLine));
    const QRect rect = Obszar(GX, GY, W - GX, H - GY);
    switch (FKsztalt) {
    case ksKolo:
    case ksOwal:
        p.drawEllipse(rect);
        break;
    case ksProstokat:
        p.drawRect(rect);
        break;
    case ksZProstokat:
        p.drawRoundedRect(rect, FSzerokoscZProst / 2.0, FWysokoscZProst / 2.0);
        break;
    }
}

void TLed::RysujLukP(QPainter& p) const
{
    const int W = width(), H = height();
    p.setBrush(QBrush(FKolorLuku, Qt::SolidPattern));
    // A width of 0, the default, is Qt's cosmetic pen and still draws a one-pixel line.
    p.setPen(QPen(FKolorLuku, FGrCienia, Qt::SolidLine));
    if (FKsztalt == ksProstokat || FKsztalt == ksZProstokat) {
        // On rectangles the highlight is a corner of two lines; at 25 by 25 they run from 8 to 16.
        p.drawLine(W / 3, H / 3, (W / 3) * 2, H / 3);
        p.drawLine(W / 3, H / 3, W / 3, (H / 3) * 2);
        return;
    }
    const int L = W / 5, T = H / 5, R = W - W / 5, B = H - H / 5;
    const QRect elipsa = Obszar(L + 2, T + 2, R + 2, B + 2);
    // The rays are measured from the centre of the canvas figure, whose right and
    // bottom edges lie outside it.
    const QRectF granice(L + 2, T + 2, R - L, B - T);

    // At 25 by 25 the centre is 14.5 and the points are (13, 6) and (6, 13), so the arc runs from
    // about 100 to 170 degrees, along the upper left.
    const int lukStart = KatPromienia(granice, QPointF(W / 2 + 1, H / 5 + 1));
    const int lukKoniec = KatPromienia(granice, QPointF(W / 5 + 1, H / 2 + 1));
    p.drawArc(elipsa, lukStart, RozpietoscKata(lukStart, lukKoniec));

    // The chord lies within the arc's range, from about 115 to 155 degrees at 25 by 25. Unlike the
    // arc it is filled with the brush, which makes the bright spot.
    const int cieciwaStart = KatPromienia(granice, QPointF((W / 2 - W / 3) / 2 + W / 3, H / 5));
    const int cieciwaKoniec = KatPromienia(granice, QPointF(W / 5, (H / 2 - H / 3) / 2 + H / 3));
    p.drawChord(elipsa, cieciwaStart, RozpietoscKata(cieciwaStart, cieciwaKoniec));
}
