/*
 * Builds a label's picture pixel by pixel in 32-bit off-screen images and hands the result to the
 * widget's painter. The colour, gradient, offset and turn setters store a value and request a
 * repaint; nothing is cached, so paintEvent has Obraz compose the picture again from the current
 * fields, text, font, palette and alignment. Obraz places the text on an unturned image, lets
 * DZ_RysujTekstGradient paint background and letters, then turns the result and last of all makes
 * the key colour transparent. Between these steps transparency travels as key colours, not alpha,
 * so the order of filling, drawing and keying matters.
 */
#include "controls/QvLabel.h"

#include "controls/Colors.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>
#include <vector>

using namespace controls;

namespace {

constexpr QRgb kMaskaRGB = 0x00FFFFFF;

bool Jest32Bit(const QImage& img)
{
    return img.format() == QImage::Format_RGB32 || img.format() == QImage::Format_ARGB32;
}

// The pixel loops below cast scan lines to QRgb, which needs four bytes per pixel, so images of
// other formats must pass through here first. The caller's own image is replaced.
void Na32Bit(QImage& img)
{
    if (!Jest32Bit(img))
        img = img.convertToFormat(QImage::Format_RGB32);
}

bool TenSamKolor(QRgb a, QRgb b)
{
    return (a & kMaskaRGB) == (b & kMaskaRGB);
}

// One channel of one step of the gradient. The difference is signed and the step is
// rounded half to even, as the original bitmaps were made; the sum wraps at 256.
int KanalGradientu(int a, int b, int n, int i)
{
    // With a = 0, b = 255 and n = 10, step 1 is 25.5 and rounds to 26, while step 3 is 76.5 and
    // rounds to 76. n must not be 0; the gradient functions return early on empty images.
    const double krok = std::nearbyint(double(b - a) / double(n) * double(i));
    return (a + int(krok)) & 0xFF;
}

QRgb KolorGradientu(QRgb a, QRgb b, int n, int i)
{
    return qRgb(KanalGradientu(qRed(a), qRed(b), n, i),
                KanalGradientu(qGreen(a), qGreen(b), n, i),
                KanalGradientu(qBlue(a), qBlue(b), n, i));
}

int FlagiTekstu(bool wordWrap)
{
    // Left and top placement, tabs expanded, optional word breaks: the classic
    // DrawText flags 64 and 80.
    return Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs | (wordWrap ? Qt::TextWordWrap : 0);
}

// Key colours must come out of text drawing exactly, so keyed text is never smoothed.
QFont CzcionkaBezWygladzania(const QFont& font)
{
    QFont f(font);
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

// Puts src onto dst with its top-left at pos; with a key, pixels of the key colour
// are left out, as a transparent bitmap with a fixed transparent colour is drawn.
void NalozObraz(QImage& dst, const QImage& src, QPoint pos, const QColor* klucz)
{
    const QRgb k = klucz ? klucz->rgb() : 0;
    // Clipping to dst keeps both row pointers in range, also for a negative pos: a 40 pixel wide
    // src at x = -5 fills columns 0 to 34 from its own columns 5 to 39. Without overlap the loops
    // do not run.
    const QRect cel = QRect(pos, src.size()).intersected(dst.rect());
    for (int y = cel.top(); y <= cel.bottom(); ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(src.constScanLine(y - pos.y()));
        QRgb* d = reinterpret_cast<QRgb*>(dst.scanLine(y));
        for (int x = cel.left(); x <= cel.right(); ++x) {
            const QRgb p = s[x - pos.x()];
            if (klucz && TenSamKolor(p, k))
                continue;
            d[x] = p | 0xFF000000u;
        }
    }
}

} // namespace

void DZ_GradientPoziomy(QImage& bmp, const QColor& a, const QColor& b)
{
    Na32Bit(bmp);
    const int w = bmp.width();
    const int h = bmp.height();
    if (w <= 0 || h <= 0)
        return;
    // A horizontal gradient has identical rows, so one is computed and copied to the rest. From 0
    // to 255 over four columns a channel gets 0, 64, 128 and 191.
    std::vector<QRgb> wiersz(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        wiersz[size_t(x)] = KolorGradientu(a.rgb(), b.rgb(), w, x);
    for (int y = 0; y < h; ++y) {
        QRgb* d = reinterpret_cast<QRgb*>(bmp.scanLine(y));
        std::copy(wiersz.begin(), wiersz.end(), d);
    }
}

void DZ_GradientPionowy(QImage& bmp, const QColor& a, const QColor& b)
{
    Na32Bit(bmp);
    const int w = bmp.width();
    const int h = bmp.height();
    if (w <= 0 || h <= 0)
        return;
    for (int y = 0; y < h; ++y) {
        const QRgb kolor = KolorGradientu(a.rgb(), b.rgb(), h, y);
        QRgb* d = reinterpret_cast<QRgb*>(bmp.scanLine(y));
        std::fill(d, d + w, kolor);
    }
}

void DZ_ObrocBMP(const QImage& src, QImage& dst, TDZ_BMPObrot obrot)
{
    if (obrot == TQvLabel::ob0)
        return;
    const QImage::Format format = src.format();
    // s holds its own reference to the pixels and dst is assigned only at the end, so src and dst
    // may be the same image.
    const QImage s = Jest32Bit(src) ? src : src.convertToFormat(QImage::Format_ARGB32);
    const int w = s.width();
    const int h = s.height();
    QImage d = (obrot == TQvLabel::ob180) ? QImage(w, h, s.format()) : QImage(h, w, s.format());
    for (int y = 0; y < h; ++y) {
        const QRgb* wiersz = reinterpret_cast<const QRgb*>(s.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            QPoint cel;
            switch (obrot) {
            case TQvLabel::ob90:
                // For a 3 x 2 image the top-left pixel (0, 0) goes to (1, 0), the top-right corner
                // of the 2 x 3 result.
                cel = QPoint(h - 1 - y, x);
                break;
            case TQvLabel::ob180:
                cel = QPoint(w - 1 - x, h - 1 - y);
                break;
            default:
                cel = QPoint(y, w - 1 - x);
                break;
            }
            reinterpret_cast<QRgb*>(d.scanLine(cel.y()))[cel.x()] = wiersz[x];
        }
    }
    dst = (d.format() == format) ? d : d.convertToFormat(format);
}

void DZ_RysujTekstKluczowany(QImage& target, const QFont& font, const QRect& rect,
                             const QString& text, bool wordWrap, const QColor& kluczLiter,
                             const QColor& kluczOtoczenia, int x, int y)
{
    Na32Bit(target);
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    QImage tmp(rect.size(), QImage::Format_RGB32);
    tmp.fill(kluczOtoczenia);
    {
        QPainter p(&tmp);
        // A smoothed edge would be a blend matching neither key, and NalozObraz would copy it to
        // target as a stray colour.
        p.setFont(CzcionkaBezWygladzania(font));
        p.setPen(kluczLiter);
        p.setClipRect(QRect(QPoint(0, 0), QPoint(rect.right(), rect.bottom())));
        const QRect obszar(QPoint(rect.left() + x, rect.top() + y),
                           QPoint(rect.right(), rect.bottom()));
        p.drawText(obszar, FlagiTekstu(wordWrap), text);
    }
    // Leaving out the letter key is what cuts the letters out. The two keys must differ, or every
    // pixel is left out and target stays as it was.
    NalozObraz(target, tmp, rect.topLeft(), &kluczLiter);
}

void DZ_RysujTekstGradient(QImage& target, const QFont& font, const QString& text,
                           const QRect& rect, int x, int y, const QColor& liter1,
                           const QColor& liter2, const QColor& tlo1, const QColor& tlo2,
                           const QColor& kluczL, const QColor& kluczT,
                           TDZ_TypGradientu gradientTla, TDZ_TypGradientu gradientLiter,
                           bool transparent, bool wordWrap)
{
    Na32Bit(target);
    const int w = rect.width();
    const int h = rect.height();
    if (w <= 0 || h <= 0)
        return;
    const QFontMetrics fm(font);
    // Only the pair means centring; -1 in just one of them is an ordinary coordinate. Other
    // positions arrive in target's coordinates and are made relative to rect, because the drawing
    // below happens on images whose origin is rect's corner.
    if (x == -1 && y == -1) {
        x = (w - fm.horizontalAdvance(text)) / 2;
        y = (h - fm.height()) / 2;
    } else {
        x -= rect.left();
        y -= rect.top();
    }

    // The new image has undefined content, so each case of the switch has to fill it completely.
    QImage tlo(w, h, QImage::Format_RGB32);
    // A canvas keys a transparent bitmap on its brush colour: the plain background's
    // colour, or the default white brush once a gradient has been drawn.
    QColor kluczTla = clWhite;
    switch (gradientTla) {
    case TQvLabel::tgPoziomy:
        DZ_GradientPoziomy(tlo, tlo1, tlo2);
        break;
    case TQvLabel::tgPionowy:
        DZ_GradientPionowy(tlo, tlo1, tlo2);
        break;
    case TQvLabel::tgBrak:
        tlo.fill(tlo1);
        kluczTla = tlo1;
        break;
    }

    if (gradientLiter != TQvLabel::tgBrak) {
        QImage litery(w, h, QImage::Format_RGB32);
        if (gradientLiter == TQvLabel::tgPoziomy)
            DZ_GradientPoziomy(litery, liter1, liter2);
        else
            DZ_GradientPionowy(litery, liter1, liter2);
        // litery holds the letter gradient over its whole area; this call covers everything but
        // the letters with kluczT, leaving gradient colour only inside them.
        DZ_RysujTekstKluczowany(litery, font, QRect(0, 0, w, h), text, wordWrap, kluczL, kluczT,
                                x, y);
        // Only the letters reach the background: the surroundings carry the surround
        // key, and a gradient pixel that happens to equal the letter key is see-through
        // in the copy the original made, so it is left out too.
        const QRgb kl = kluczL.rgb();
        const QRgb kt = kluczT.rgb();
        for (int yy = 0; yy < h; ++yy) {
            const QRgb* s = reinterpret_cast<const QRgb*>(litery.constScanLine(yy));
            QRgb* d = reinterpret_cast<QRgb*>(tlo.scanLine(yy));
            for (int xx = 0; xx < w; ++xx) {
                if (!TenSamKolor(s[xx], kl) && !TenSamKolor(s[xx], kt))
                    d[xx] = s[xx] | 0xFF000000u;
            }
        }
    } else {
        QPainter p(&tlo);
        // A keyed background must not get blended edge pixels around the letters.
        p.setFont(transparent ? CzcionkaBezWygladzania(font) : font);
        p.setPen(liter1);
        p.setBrush(Qt::NoBrush);
        p.setClipRect(QRect(0, 0, w, h));
        // The text starts exactly at (x, y) and wraps at the right edge: with w = 100 and x = 10
        // the rectangle spans columns 10 to 99. A negative x, from centring text wider than rect,
        // cuts off both ends.
        p.drawText(QRect(QPoint(x, y), QPoint(w - 1, h - 1)), FlagiTekstu(wordWrap), text);
    }

    // The key is compared with the finished picture, so letter pixels of that colour are left out
    // along with the background.
    NalozObraz(target, tlo, rect.topLeft(), transparent ? &kluczTla : nullptr);
}

TQvLabel::TQvLabel(QWidget* parent)
    : QLabel(parent)
    , FKolorLiter1(clBlack)
    , FKolorLiter2(clWhite)
    , FKolorTla1(ColorFromBGR(255))
    , FKolorTla2(ColorFromBGR(65280))
    , FKolorTransparentL(clMaroon)
    , FKolorTransparentT(clGreen)
{
    QLabel::setAlignment(Qt::AlignLeft | Qt::AlignTop);
    resize(40, 20);
}

// Used only while the letters have a gradient; otherwise Obraz takes the palette's WindowText
// colour.
void TQvLabel::setKolorLiter1(const QColor& v)
{
    FKolorLiter1 = v;
    update();
}

void TQvLabel::setKolorLiter2(const QColor& v)
{
    FKolorLiter2 = v;
    update();
}

void TQvLabel::setKolorTla1(const QColor& v)
{
    FKolorTla1 = v;
    update();
}

void TQvLabel::setKolorTla2(const QColor& v)
{
    FKolorTla2 = v;
    update();
}

void TQvLabel::setKolorTransparentL(const QColor& v)
{
    FKolorTransparentL = v;
    update();
}

void TQvLabel::setKolorTransparentT(const QColor& v)
{
    FKolorTransparentT = v;
    update();
}

void TQvLabel::setTypGradientuTla(TDZ_TypGradientu v)
{
    FTypGradientuTla = v;
    update();
}

void TQvLabel::setTypGradientuLiter(TDZ_TypGradientu v)
{
    FTypGradientuLiter = v;
    update();
}

// Counts from the left edge, or from the right edge when right-justified; centred text ignores it.
void TQvLabel::setPrzesTekstuX(int v)
{
    FPrzesTekstuX = v;
    update();
}

void TQvLabel::setPrzesTekstuY(int v)
{
    FPrzesTekstuY = v;
    update();
}

void TQvLabel::setObrot(TDZ_BMPObrot v)
{
    FObrot = v;
    update();
}

void TQvLabel::setTransparent(bool v)
{
    FTransparent = v;
    update();
}

TQvLabel::TAlignment TQvLabel::Alignment() const
{
    const Qt::Alignment a = alignment();
    if (a & Qt::AlignRight)
        return taRightJustify;
    if (a & Qt::AlignHCenter)
        return taCenter;
    return taLeftJustify;
}

void TQvLabel::setAlignment(TAlignment v)
{
    const Qt::Alignment poziom = v == taRightJustify ? Qt::AlignRight
                               : v == taCenter       ? Qt::AlignHCenter
                                                     : Qt::AlignLeft;
    // Horizontal and vertical placement share one QLabel value, so the vertical bits are carried
    // over; otherwise setting Alignment would reset Layout. setLayout does the reverse.
    QLabel::setAlignment(poziom | (alignment() & Qt::AlignVertical_Mask));
}

TQvLabel::TTextLayout TQvLabel::Layout() const
{
    const Qt::Alignment a = alignment();
    if (a & Qt::AlignBottom)
        return tlBottom;
    if (a & Qt::AlignVCenter)
        return tlCenter;
    return tlTop;
}

void TQvLabel::setLayout(TTextLayout v)
{
    const Qt::Alignment pion = v == tlBottom ? Qt::AlignBottom
                             : v == tlCenter ? Qt::AlignVCenter
                                             : Qt::AlignTop;
    QLabel::setAlignment(pion | (alignment() & Qt::AlignHorizontal_Mask));
}

QImage TQvLabel::Obraz() const
{
    // A quarter turn swaps the sides, so the picture is composed with them exchanged: a 40 x 20
    // label is drawn as 20 x 40 and turned back to 40 x 20.
    const bool obrocony = FObrot == ob90 || FObrot == ob270;
    const int w = obrocony ? height() : width();
    const int h = obrocony ? width() : height();
    if (w <= 0 || h <= 0)
        return QImage();

    QImage bmp(w, h, QImage::Format_RGB32);
    // Pixels that DZ_RysujTekstGradient leaves out keep this colour, which is how the last loop
    // finds them.
    bmp.fill(FKolorTransparentT);

    const QFontMetrics fm(font());
    const QString tekst = text();
    const int tw = fm.horizontalAdvance(tekst);
    const int th = fm.height();
    int x = FPrzesTekstuX;
    switch (Alignment()) {
    case taLeftJustify:
        x = FPrzesTekstuX;
        break;
    case taRightJustify:
        // With w = 100, tw = 60 and an offset of 1, x is 39 here, 20 when centred and 1 when
        // left-justified.
        x = w - tw - FPrzesTekstuX;
        break;
    case taCenter:
        x = (w - tw) / 2;
        break;
    }
    int y = FPrzesTekstuY;
    switch (Layout()) {
    case tlTop:
        y = FPrzesTekstuY;
        break;
    case tlCenter:
        y = (h - th) / 2;
        break;
    case tlBottom:
        y = h - th - FPrzesTekstuY;
        break;
    }
    const QColor liter1 =
        FTypGradientuLiter != tgBrak ? FKolorLiter1 : palette().color(QPalette::WindowText);

    DZ_RysujTekstGradient(bmp, font(), tekst, QRect(0, 0, w, h), x, y, liter1, FKolorLiter2,
                          FKolorTla1, FKolorTla2, FKolorTransparentL, FKolorTransparentT,
                          FTypGradientuTla, FTypGradientuLiter, FTransparent, wordWrap());

    // Starts as a copy because DZ_ObrocBMP does not touch its output for ob0.
    QImage gotowy = bmp;
    if (FObrot != ob0)
        DZ_ObrocBMP(bmp, gotowy, FObrot);

    // Format_RGB32 has no alpha, so the conversion makes each pixel opaque before the key is
    // cleared.
    QImage wynik = gotowy.convertToFormat(QImage::Format_ARGB32);
    if (FTransparent) {
        const QRgb klucz = FKolorTransparentT.rgb();
        for (int yy = 0; yy < wynik.height(); ++yy) {
            QRgb* d = reinterpret_cast<QRgb*>(wynik.scanLine(yy));
            for (int xx = 0; xx < wynik.width(); ++xx) {
                // Any pixel of the key colour becomes transparent, letters and gradient included,
                // so the key should be a colour the picture does not otherwise use.
                if (TenSamKolor(d[xx], klucz))
                    d[xx] = 0;
            }
        }
    }
    return wynik;
}

void TQvLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // QLabel's own painting is not called, so a frame or pixmap set on the label does not appear.
    p.drawImage(0, 0, Obraz());
}

// EnabledChange counts because the palette lookup in Obraz depends on the enabled state.
void TQvLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // The picture depends on the font and the palette as well as on the own properties.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::EnabledChange)
        update();
}
