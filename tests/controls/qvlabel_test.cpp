/*
 * Checks gradient fills, quarter and half turns and text drawing on QImages, and then the label
 * widget that combines them. The free functions run first on small images whose pixels can be
 * worked out by hand, the rotations on a picture with no two equal pixels. The Label tests set
 * properties and read the finished picture from Obraz(), in one test against pictures built with
 * those same free functions. Where letters are drawn, the tests count pixels or bound their
 * positions instead of fixing shapes, because glyphs depend on the fonts installed.
 */
#include "controls/Colors.h"
#include "controls/QvLabel.h"

#include <QMetaEnum>
#include <QMetaProperty>
#include <gtest/gtest.h>

using namespace controls;

namespace {

// Drops the alpha byte, so that pictures can be compared by colour alone. Both sides of a
// comparison need the mask, because qRgb() and QColor::rgb() put 255 into alpha.
QRgb Rgb(const QImage& img, int x, int y)
{
    return img.pixel(x, y) & 0x00FFFFFF;
}

// A 40 x 20 picture in which every pixel differs from every other.
QImage Wzor(QImage::Format format = QImage::Format_RGB32)
{
    // Red encodes x and green encodes y, which is what makes the pixels unique. The products have
    // to stay within a byte: 39 * 6 = 234 and 19 * 12 = 228 fit, while a picture wider than 43
    // pixels would run past 255.
    QImage img(40, 20, format);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgba(x * 6, y * 12, (x + y) % 7 * 30, 255));
    return img;
}

} // namespace

TEST(Gradient, BlackToWhiteOverFourRowsStopsShortOfWhite)
{
    QImage img(3, 4, QImage::Format_RGB32);
    DZ_GradientPionowy(img, clBlack, clWhite);
    // Row y gets 255 * y / 4: 63.75 becomes 64, 127.5 goes to the even 128 and 191.25 becomes 191.
    // The divisor is the number of rows, not one less, so the end colour itself is not reached.
    const int expected[] = {0, 64, 128, 191};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Rgb(img, x, y), qRgb(expected[y], expected[y], expected[y]) & 0x00FFFFFF)
                << x << "," << y;

    // Pixels are stored blue, green, red.
    QImage bgr(1, 1, QImage::Format_RGB32);
    // Equal end colours take the arithmetic out of the picture and leave the byte order alone. An
    // RGB32 pixel is a 32-bit word 0xffRRGGBB, so blue comes first in memory on a little-endian
    // machine.
    DZ_GradientPionowy(bgr, QColor(10, 20, 30), QColor(10, 20, 30));
    const uchar* bytes = bgr.constScanLine(0);
    EXPECT_EQ(bytes[0], 30);
    EXPECT_EQ(bytes[1], 20);
    EXPECT_EQ(bytes[2], 10);
}

TEST(Gradient, RedToBlackHorizontalHasNoGreenOrBlue)
{
    QImage img(37, 5, QImage::Format_ARGB32);
    // Red is the lowest byte of a BGR number, so 255 means pure red.
    DZ_GradientPoziomy(img, ColorFromBGR(255), clBlack);
    EXPECT_EQ(img.format(), QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            EXPECT_EQ(qGreen(p), 0);
            EXPECT_EQ(qBlue(p), 0);
            EXPECT_EQ(qAlpha(p), 255);
            EXPECT_EQ(p, img.pixel(x, 0)) << "every row is the same";
        }
    EXPECT_EQ(qRed(img.pixel(0, 0)), 255);
    EXPECT_GT(qRed(img.pixel(36, 0)), 0) << "the last column stops one step short";
    // The step is 255 / 37, about 6.9 levels a column, so rounding cannot make two neighbours
    // equal. Column 36 ends at 255 - 248 = 7.
    for (int x = 1; x < img.width(); ++x)
        EXPECT_LT(qRed(img.pixel(x, 0)), qRed(img.pixel(x - 1, 0)));
}

// One channel running from a to b over n pixels, read at pixel i; expected is a plus the rounded
// (b - a) * i / n. For {200, 100, 3, 2} that is -100 * 2 / 3 = -66.67, rounded to -67, which gives
// 133.
struct KrokGradientu {
    int a, b, n, i, expected;
};

class Gradient_Rounding : public ::testing::TestWithParam<KrokGradientu> {};

// Halves go to the even neighbour, both upwards and downwards.
TEST_P(Gradient_Rounding, ChannelOfOneStep)
{
    // Each case runs in both directions, on red in a column and on green in a row, so the two
    // functions have to round alike.
    const KrokGradientu k = GetParam();
    QImage pion(1, k.n, QImage::Format_RGB32);
    DZ_GradientPionowy(pion, QColor(k.a, 0, 0), QColor(k.b, 0, 0));
    EXPECT_EQ(qRed(pion.pixel(0, k.i)), k.expected);
    QImage poz(k.n, 1, QImage::Format_RGB32);
    DZ_GradientPoziomy(poz, QColor(0, k.a, 0), QColor(0, k.b, 0));
    EXPECT_EQ(qGreen(poz.pixel(k.i, 0)), k.expected);
}

// The halves tell rounding modes apart: rounding away from zero would give 1 in the first case, 3
// in the third and 7 in the fourth. Truncating would give 1 in the second.
INSTANTIATE_TEST_SUITE_P(Cases, Gradient_Rounding,
                         ::testing::Values(KrokGradientu{0, 1, 2, 1, 0},     // 0.5 -> 0
                                           KrokGradientu{0, 3, 2, 1, 2},     // 1.5 -> 2
                                           KrokGradientu{0, 5, 2, 1, 2},     // 2.5 -> 2
                                           KrokGradientu{10, 5, 2, 1, 8},    // -2.5 -> -2
                                           KrokGradientu{10, 7, 2, 1, 8},    // -1.5 -> -2
                                           KrokGradientu{200, 100, 3, 2, 133}, // -66.67 -> -67
                                           KrokGradientu{255, 0, 4, 3, 64}));  // -191.25

TEST(Rotation, Ob90TurnsClockwise)
{
    // The sides differ, so a result whose width and height were not swapped fails at once. The
    // destination starts as a null image, which means its size and format come from the call.
    const QImage src = Wzor();
    QImage dst;
    DZ_ObrocBMP(src, dst, TQvLabel::ob90);
    ASSERT_EQ(dst.size(), QSize(20, 40));
    EXPECT_EQ(dst.format(), src.format());
    // Corners: top-left goes to top-right, top-right to bottom-right.
    EXPECT_EQ(dst.pixel(19, 0), src.pixel(0, 0));
    EXPECT_EQ(dst.pixel(19, 39), src.pixel(39, 0));
    EXPECT_EQ(dst.pixel(0, 39), src.pixel(39, 19));
    EXPECT_EQ(dst.pixel(0, 0), src.pixel(0, 19));
    // Source row y becomes column 19 - y and source column x becomes row x; pixel (5, 3), for
    // example, goes to (16, 5).
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(dst.pixel(20 - 1 - y, x), src.pixel(x, y)) << x << "," << y;
}

// A quarter turn of the 40 x 20 picture swaps the sides, a half turn keeps them.
struct PrzypadekObrotu {
    TDZ_BMPObrot obrot;
    QSize rozmiar;
};

class Rotation_Mapping : public ::testing::TestWithParam<PrzypadekObrotu> {};

TEST_P(Rotation_Mapping, EveryPixelLandsWhereItShould)
{
    const PrzypadekObrotu c = GetParam();
    const QImage src = Wzor(QImage::Format_ARGB32);
    QImage dst;
    DZ_ObrocBMP(src, dst, c.obrot);
    ASSERT_EQ(dst.size(), c.rozmiar);
    EXPECT_EQ(dst.format(), QImage::Format_ARGB32);
    const int w = 40, h = 20;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The last arm stands for ob270, so a further rotation value among the cases would
            // need an arm of its own. For the source corner (39, 0) the three arms give (19, 39),
            // (0, 19) and (0, 0).
            QPoint p = c.obrot == TQvLabel::ob90    ? QPoint(h - 1 - y, x)
                     : c.obrot == TQvLabel::ob180   ? QPoint(w - 1 - x, h - 1 - y)
                                                    : QPoint(y, w - 1 - x);
            ASSERT_EQ(dst.pixel(p), src.pixel(x, y)) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, Rotation_Mapping,
                         ::testing::Values(PrzypadekObrotu{TQvLabel::ob90, QSize(20, 40)},
                                           PrzypadekObrotu{TQvLabel::ob180, QSize(40, 20)},
                                           PrzypadekObrotu{TQvLabel::ob270, QSize(20, 40)}));

TEST(Rotation, Ob0LeavesTheDestinationAlone)
{
    // The destination differs from the source in size and colour, so a copy would show in the
    // checks. A caller passing ob0 has to go on with the source picture itself.
    QImage dst(3, 3, QImage::Format_RGB32);
    dst.fill(clYellow);
    DZ_ObrocBMP(Wzor(), dst, TQvLabel::ob0);
    EXPECT_EQ(dst.size(), QSize(3, 3));
    EXPECT_EQ(Rgb(dst, 1, 1), clYellow.rgb() & 0x00FFFFFF);
}

TEST(KeyedText, TargetKeepsLetterPixelsAndGetsSurroundKeyElsewhere)
{
    QImage target(60, 20, QImage::Format_RGB32);
    // The picture must not contain the surround key, or untouched and keyed pixels could not be
    // told apart. From blue to yellow, red and green rise together, so clGreen does not lie on the
    // way.
    DZ_GradientPoziomy(target, clBlue, clYellow);
    const QImage przed = target;
    QFont f;
    f.setPixelSize(14);
    // The letter key clMaroon may not be left over: such a pixel matches neither the old picture
    // nor clGreen and ends in the failure branch.
    DZ_RysujTekstKluczowany(target, f, QRect(0, 0, 60, 20), "Wxyz", false, clMaroon, clGreen, 2,
                            1);
    int litery = 0, otoczenie = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) {
            const QRgb p = Rgb(target, x, y);
            if (p == Rgb(przed, x, y))
                ++litery;
            else if (p == (clGreen.rgb() & 0x00FFFFFF))
                ++otoczenie;
            else
                ADD_FAILURE() << "pixel " << x << "," << y << " is neither letter nor key";
        }
    // Loose bounds, for any usable font: over half of the 1200 pixels are surround, and a picture
    // without text does not pass.
    EXPECT_GT(litery, 20);
    EXPECT_GT(otoczenie, 600);
    // The text starts at the offset: nothing of it left of x = 2.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(Rgb(target, x, y), clGreen.rgb() & 0x00FFFFFF);
}

TEST(GradientText, LettersCarryTheirOwnGradientOnTheBackgroundGradient)
{
    QImage target(80, 24, QImage::Format_RGB32);
    // White occurs in neither gradient, so a pixel that was not painted fails below. The gradients
    // cannot be confused either: the background has no red, the letters have full red.
    target.fill(clWhite);
    QImage tlo(80, 24, QImage::Format_RGB32);
    DZ_GradientPionowy(tlo, clBlue, clAqua);
    QImage litery(80, 24, QImage::Format_RGB32);
    DZ_GradientPoziomy(litery, clRed, clYellow);
    QFont f;
    f.setPixelSize(18);
    // With -1 for both positions the text comes out centred; the last check covers this
    // horizontally.
    DZ_RysujTekstGradient(target, f, "MWM", QRect(0, 0, 80, 24), -1, -1, clRed, clYellow, clBlue,
                          clAqua, clMaroon, clGreen, TQvLabel::tgPionowy, TQvLabel::tgPoziomy,
                          false, false);
    int literyN = 0;
    int minX = 80, maxX = -1;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 80; ++x) {
            const QRgb p = Rgb(target, x, y);
            if (p == Rgb(litery, x, y)) {
                ++literyN;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            } else {
                EXPECT_EQ(p, Rgb(tlo, x, y)) << x << "," << y;
            }
        }
    // This count also guards the centring check: with no letter found, minX stays 80 and maxX -1,
    // and 80 - (79 + 1) = 0 would pass.
    EXPECT_GT(literyN, 30);
    // Centred: about as much room on the left as on the right.
    EXPECT_LT(std::abs(minX - (79 - maxX)), 8);
}

TEST(Label, DefaultsAndEnumerationsByName)
{
    TQvLabel l;
    EXPECT_EQ(l.size(), QSize(40, 20));
    EXPECT_EQ(l.KolorLiter1(), clBlack);
    EXPECT_EQ(l.KolorLiter2(), clWhite);
    EXPECT_EQ(l.KolorTla1(), clRed);
    EXPECT_EQ(l.KolorTla2(), clLime);
    EXPECT_EQ(l.KolorTransparentL(), clMaroon);
    EXPECT_EQ(l.KolorTransparentT(), clGreen);
    EXPECT_EQ(l.PrzesTekstuX(), 1);
    EXPECT_EQ(l.PrzesTekstuY(), 1);
    EXPECT_EQ(l.Alignment(), TQvLabel::taLeftJustify);
    EXPECT_EQ(l.Layout(), TQvLabel::tlTop);
    EXPECT_FALSE(l.Transparent());

    const QMetaObject* mo = l.metaObject();
    auto nazwa = [&](const char* prop) {
        // An unknown name gives index -1 and an invalid property, which the isEnumType check
        // reports by name.
        const QMetaProperty p = mo->property(mo->indexOfProperty(prop));
        EXPECT_TRUE(p.isEnumType()) << prop;
        return QString::fromLatin1(p.enumerator().valueToKey(p.read(&l).toInt()));
    };
    EXPECT_EQ(nazwa("TypGradientuTla"), "tgPoziomy");
    EXPECT_EQ(nazwa("TypGradientuLiter"), "tgBrak");
    EXPECT_EQ(nazwa("Obrot"), "ob0");
    // setProperty returns true only for a declared property that accepts the value; for an unknown
    // name it would add a dynamic property and return false.
    ASSERT_TRUE(l.setProperty("Obrot", QVariant::fromValue(TQvLabel::ob270)));
    EXPECT_EQ(l.Obrot(), TQvLabel::ob270);
    ASSERT_TRUE(l.setProperty("Caption", QString("Transmisja")));
    EXPECT_EQ(l.text(), "Transmisja");
}

TEST(Label, PlainTextInFontColourOnFirstBackgroundColour)
{
    TQvLabel l;
    l.resize(60, 20);
    l.setText("Hej");
    QFont f = l.font();
    f.setPixelSize(16);
    f.setBold(true);
    l.setFont(f);
    // Without gradients the background is KolorTla1 alone and the letters take the palette's
    // WindowText colour.
    l.setTypGradientuTla(TQvLabel::tgBrak);
    l.setKolorTla1(clBlue);
    QPalette pal = l.palette();
    pal.setColor(QPalette::WindowText, clRed);
    l.setPalette(pal);

    const QImage img = l.Obraz();
    ASSERT_EQ(img.size(), QSize(60, 20));
    int czerwone = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            // Smoothed glyph edges mix the two colours, never anything else.
            EXPECT_EQ(qGreen(p), 0);
            // Blending red over blue moves the same amount from one channel to the other, so a
            // half covered pixel has about 128 red and 127 blue.
            EXPECT_EQ(qRed(p) + qBlue(p), 255) << x << "," << y;
            EXPECT_EQ(qAlpha(p), 255);
            czerwone += qRed(p) > 200;
        }
    EXPECT_GT(czerwone, 10);
    EXPECT_EQ(img.pixel(59, 19), clBlue.rgb());

    // What the widget paints is that picture.
    QImage ekran(l.size(), QImage::Format_ARGB32);
    // Starting fully transparent makes unpainted pixels differ from the picture. The empty render
    // flags leave out the window background, so only the label's own painting counts.
    ekran.fill(0);
    l.render(&ekran, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(ekran, img);
}

TEST(Label, Ob90PaintsTheTurnedPictureIntoTheControlArea)
{
    // Without text the picture is the background alone: a vertical gradient on the
    // 20 x 40 working picture turns into a horizontal one, KolorTla1 on the right.
    TQvLabel l;
    l.setText(QString());
    l.setTypGradientuTla(TQvLabel::tgPionowy);
    l.setKolorTla1(clBlack);
    l.setKolorTla2(clWhite);
    l.setObrot(TQvLabel::ob90);
    const QImage img = l.Obraz();
    ASSERT_EQ(img.size(), QSize(40, 20));
    QImage pracowny(20, 40, QImage::Format_RGB32);
    DZ_GradientPionowy(pracowny, clBlack, clWhite);
    // This reads the turn backwards: label pixel (x, y) comes from working pixel (y, 39 - x).
    // Column 39 therefore shows row 0, the start colour.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(Rgb(img, x, y), Rgb(pracowny, y, 39 - x)) << x << "," << y;
    EXPECT_EQ(Rgb(img, 39, 0), 0u);

    // With text: the same as the upright picture of a 20 x 40 label, turned.
    TQvLabel obrocony, prosty;
    // Both labels need identical settings here, since the pictures are compared whole; only the
    // size and the rotation may differ.
    for (TQvLabel* x : {&obrocony, &prosty}) {
        x->setText("Ab");
        x->setTypGradientuLiter(TQvLabel::tgPionowy);
        x->setKolorLiter1(clYellow);
        x->setKolorLiter2(clAqua);
    }
    obrocony.resize(40, 20);
    obrocony.setObrot(TQvLabel::ob90);
    prosty.resize(20, 40);
    QImage oczekiwany;
    DZ_ObrocBMP(prosty.Obraz(), oczekiwany, TQvLabel::ob90);
    EXPECT_EQ(obrocony.Obraz(), oczekiwany);
}

TEST(Label, TransparentLabelShowsOnlyItsLetters)
{
    TQvLabel l;
    l.resize(60, 20);
    l.setTypGradientuTla(TQvLabel::tgBrak);
    l.setTransparent(true);
    l.setText(QString());
    QImage img = l.Obraz();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ASSERT_EQ(qAlpha(img.pixel(x, y)), 0);

    l.setText("Hej");
    img = l.Obraz();
    int widoczne = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) != 0) {
                ++widoczne;
                // Letters on a transparent label are opaque and not smoothed: a blended edge would
                // have another colour or a partial alpha.
                EXPECT_EQ(img.pixel(x, y), l.palette().color(QPalette::WindowText).rgb());
            }
    EXPECT_GT(widoczne, 10);
}

struct Polozenie {
    TQvLabel::TAlignment poziom;
    TQvLabel::TTextLayout pion;
    int minX, maxX, minY, maxY; // where the letters must lie in a 100 x 40 label
};

class Label_Placement : public ::testing::TestWithParam<Polozenie> {};

TEST_P(Label_Placement, TextIsPlacedByAlignmentLayoutAndOffsets)
{
    const Polozenie c = GetParam();
    TQvLabel l;
    l.resize(100, 40);
    QFont f = l.font();
    f.setPixelSize(12);
    l.setFont(f);
    l.setText("ii");
    l.setTypGradientuTla(TQvLabel::tgBrak);
    // Transparency lets alpha alone separate the letters from the background in the loop below.
    l.setTransparent(true);
    l.setPrzesTekstuX(3);
    l.setPrzesTekstuY(2);
    l.setAlignment(c.poziom);
    l.setLayout(c.pion);
    const QImage img = l.Obraz();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) != 0) {
                ++n;
                EXPECT_TRUE(x >= c.minX && x <= c.maxX && y >= c.minY && y <= c.maxY)
                    << x << "," << y;
            }
    // Without this a label that drew no text would satisfy the bounds.
    EXPECT_GT(n, 4);
}

// The bounds follow from the offsets 3 and 2, which count inwards from the edge the text is
// aligned to: on the right 100 - 1 - 3 = 96, at the bottom 40 - 1 - 2 = 37. The centred window
// lies around (50, 20).
INSTANTIATE_TEST_SUITE_P(
    Cases, Label_Placement,
    ::testing::Values(Polozenie{TQvLabel::taLeftJustify, TQvLabel::tlTop, 3, 30, 2, 20},
                      Polozenie{TQvLabel::taRightJustify, TQvLabel::tlBottom, 70, 96, 20, 37},
                      Polozenie{TQvLabel::taCenter, TQvLabel::tlCenter, 35, 65, 8, 32}));
