/*
 * Drives a LED widget through its setters and checks it in two ways: by rendering it into an image
 * and reading pixels, and by logging its events as strings in one shared list. Most blink tests
 * call KrokMigania directly instead of running an event loop, so colours and event order do not
 * depend on elapsed time; one test alone lets the real timer deliver the tick. The link tests
 * build chains of LEDs and check both ends of each link after refusal, replacement and
 * destruction. The shape tests compare pixels with the margins, for which the LED has to be inside
 * a shown window.
 */
#include "controls/Colors.h"
#include "controls/Led.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace controls;

namespace {

// Differs from every LED colour checked here, black included, so a pixel that still has this value
// was not painted.
const QRgb kTloTestu = qRgb(1, 2, 3);

QImage Renderuj(QWidget& w)
{
    // RGB32 pixels read back fully opaque, as qRgb() values are, so they can be compared directly.
    QImage img(w.size(), QImage::Format_RGB32);
    img.fill(kTloTestu);
    // Empty render flags leave out Qt's default of drawing the widget's background, which would
    // cover the fill and hide which pixels the LED itself painted.
    w.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    return img;
}

// Renders anew on each call and keeps the blink phase: the second colour stays readable this way,
// while a direct call of Paint() brings back the first. At the default size of 25 by 25 the pixel
// read is (12, 12).
QRgb Srodek(TLed& led)
{
    return Renderuj(led).pixel(led.width() / 2, led.height() / 2);
}

// Records the events a LED raises, in order.
struct Dziennik {
    // Several LEDs may write here, so the order between a master and its slave can be checked too.
    std::vector<std::string> wpisy;
    // Replaces the four handlers of the LED. They copy the name but refer to this journal by
    // address, so events may be raised only while it exists.
    void Podlacz(TLed& led, const std::string& nazwa)
    {
        led.OnChangeOn = [this, nazwa, &led](QObject* s) {
            EXPECT_EQ(s, &led);
            wpisy.push_back(nazwa + ".on");
        };
        led.OnChangeOff = [this, nazwa](QObject*) { wpisy.push_back(nazwa + ".off"); };
        led.OnMigniecie1 = [this, nazwa](QObject*) { wpisy.push_back(nazwa + ".m1"); };
        led.OnMigniecie2 = [this, nazwa](QObject*) { wpisy.push_back(nazwa + ".m2"); };
    }
};

} // namespace

TEST(Led_Properties, DefaultsAndEnumerationByName)
{
    TLed led;
    EXPECT_EQ(led.size(), QSize(25, 25));
    EXPECT_EQ(led.Ksztalt(), TLed::ksKolo);
    EXPECT_EQ(led.GrObwodu(), 1);
    EXPECT_EQ(led.GrCienia(), 0);
    EXPECT_EQ(led.Czas(), 500);
    EXPECT_EQ(led.GranicaX(), 5);
    EXPECT_EQ(led.GranicaY(), 5);
    EXPECT_EQ(led.WysokoscZProst(), 8);
    EXPECT_EQ(led.SzerokoscZProst(), 8);
    EXPECT_FALSE(led.Checked());
    EXPECT_FALSE(led.Migaj());
    // True is the resting value: it stands for the first colour and turns false while the second
    // one is shown.
    EXPECT_TRUE(led.StanMig());
    EXPECT_TRUE(led.RysujLuk());
    EXPECT_TRUE(led.RysujCien());
    EXPECT_EQ(led.KolorObwodu(), clBlack);
    EXPECT_EQ(led.ColorOn1(), QColor(0x00, 0xFF, 0x00));
    EXPECT_EQ(led.ColorOn2(), QColor(0x00, 0x80, 0x00));
    EXPECT_EQ(led.ColorOff1(), QColor(0xFF, 0x00, 0x00));
    EXPECT_EQ(led.ColorOff2(), QColor(0x80, 0x00, 0x00));
    EXPECT_EQ(led.ColorDisabled(), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(led.KolorLuku(), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(led.KolorCieniaJ(), clWhite);
    EXPECT_EQ(led.KolorCieniaC(), clBlack);
    EXPECT_EQ(led.LedSLAVE(), nullptr);
    EXPECT_FALSE(led.TimerAktywny());

    // Shapes are reflected by name, in the published order.
    const QMetaObject* mo = led.metaObject();
    // Looked up by its string name, so renaming the property breaks this test even if the getter
    // still compiles.
    const QMetaProperty ksztalt = mo->property(mo->indexOfProperty("Ksztalt"));
    ASSERT_TRUE(ksztalt.isEnumType());
    const QMetaEnum e = ksztalt.enumerator();
    EXPECT_STREQ(e.valueToKey(0), "ksKolo");
    EXPECT_STREQ(e.valueToKey(1), "ksProstokat");
    EXPECT_STREQ(e.valueToKey(2), "ksOwal");
    EXPECT_STREQ(e.valueToKey(3), "ksZProstokat");
    ASSERT_TRUE(led.setProperty("Ksztalt", QVariant::fromValue(TLed::ksOwal)));
    EXPECT_EQ(led.Ksztalt(), TLed::ksOwal);
    EXPECT_EQ(led.property("ColorOn1").value<QColor>(), clLime);
    EXPECT_FALSE(mo->property(mo->indexOfProperty("StanMig")).isWritable());
}

TEST(Led_Colors, NumbersAreBlueGreenRed)
{
    EXPECT_EQ(ColorFromBGR(255), clRed);
    EXPECT_EQ(ColorFromBGR(65280), clLime);
    // The lowest byte is red: 255 is red, 65280 (0xFF00) green and 0xFF0000 blue. These fixed
    // values are needed because the round trip below would also pass if both functions swapped red
    // and blue.
    EXPECT_EQ(ColorFromBGR(0xFF0000), clBlue);
    EXPECT_EQ(ColorToBGR(clMaroon), 0x80u);
    EXPECT_EQ(ColorToBGR(ColorFromBGR(0x123456)), 0x123456u);
}

TEST(Led_Checked, ChangeRaisesEventBeforeStoringAndSameValueRaisesNothing)
{
    TLed led;
    Dziennik d;
    d.Podlacz(led, "L");
    // Starts as true, so finding false later proves that the handler ran and read the old state.
    bool stanWZdarzeniu = true;
    // Takes the place of the handler set by Podlacz, so it has to log the entry itself.
    led.OnChangeOn = [&](QObject*) {
        stanWZdarzeniu = led.Checked();
        d.wpisy.push_back("L.on");
    };

    led.setChecked(false);
    EXPECT_TRUE(d.wpisy.empty());
    EXPECT_EQ(Srodek(led), clRed.rgb());

    led.setChecked(true);
    EXPECT_FALSE(stanWZdarzeniu) << "the event comes before the new state is stored";
    EXPECT_EQ(Srodek(led), clLime.rgb());
    led.setChecked(true);
    led.setChecked(false);
    EXPECT_EQ(d.wpisy, (std::vector<std::string>{"L.on", "L.off"}));
    EXPECT_EQ(Srodek(led), clRed.rgb());
}

TEST(Led_Blink, MignijRazShowsSecondColourThenFirstAndStops)
{
    TLed led;
    led.setChecked(true);
    led.setCzas(120);
    Dziennik d;
    d.Podlacz(led, "L");

    // The second colour appears at once, without waiting for a tick. Migaj stays false, which is
    // why the next tick ends the blink instead of continuing it.
    led.MignijRaz();
    EXPECT_EQ(Srodek(led), clGreen.rgb());
    EXPECT_TRUE(led.TimerAktywny());
    EXPECT_FALSE(led.Migaj());
    EXPECT_FALSE(led.StanMig());

    led.KrokMigania(); // the timer's tick
    EXPECT_EQ(Srodek(led), clLime.rgb());
    EXPECT_FALSE(led.TimerAktywny());
    EXPECT_TRUE(led.StanMig());
    // Going back to the first colour at the end of a single blink raises no OnMigniecie1.
    EXPECT_EQ(d.wpisy, (std::vector<std::string>{"L.m2"}));
}

TEST(Led_Blink, StepsAlternateAndStopOnTheTickAfterMigajOff)
{
    TLed led;
    Dziennik d;
    d.Podlacz(led, "L");
    led.setCzas(300);

    led.setMigaj(true);
    EXPECT_TRUE(led.Migaj());
    EXPECT_TRUE(led.TimerAktywny());

    led.KrokMigania();
    EXPECT_EQ(Srodek(led), clMaroon.rgb());
    led.KrokMigania();
    EXPECT_EQ(Srodek(led), clRed.rgb());
    led.KrokMigania();
    EXPECT_EQ(Srodek(led), clMaroon.rgb());

    // A state change while blinking shows on the next step, in the new state's colours.
    led.setChecked(true);
    // The new state is stored and its event raised, but the picture keeps the old state's second
    // colour until a step repaints it.
    EXPECT_EQ(Srodek(led), clMaroon.rgb());
    led.KrokMigania();
    EXPECT_EQ(Srodek(led), clLime.rgb());
    led.KrokMigania();
    EXPECT_EQ(Srodek(led), clGreen.rgb());

    // Paint always shows the first-phase colour.
    led.Paint();
    EXPECT_EQ(Srodek(led), clLime.rgb());

    // The last step left the LED in its second colour. The closing tick must therefore restore the
    // first phase as well as stop the timer.
    led.setMigaj(false);
    EXPECT_FALSE(led.Migaj());
    EXPECT_TRUE(led.TimerAktywny()) << "a running timer ends on its next tick";
    led.KrokMigania();
    EXPECT_FALSE(led.TimerAktywny());
    EXPECT_TRUE(led.StanMig());
    EXPECT_EQ(Srodek(led), clLime.rgb());
    // Five blinking steps give five entries, with the state change between the third and the
    // fourth. Neither Paint() nor the closing tick adds one.
    EXPECT_EQ(d.wpisy, (std::vector<std::string>{"L.m2", "L.m1", "L.m2", "L.on", "L.m1", "L.m2"}));
}

TEST(Led_Blink, TimerTicksRunTheStep)
{
    TLed led;
    led.setCzas(1);
    int kroki = 0;
    // Only the wiring is checked: the tick must reach the step. The loop ends on the
    // first step; the long guard only keeps a broken build from hanging.
    QEventLoop petla;
    // The first step after the start is the one to the second colour, so this handler needs only a
    // single tick. If the guard ended the loop instead, the count would stay 0.
    led.OnMigniecie2 = [&](QObject*) {
        ++kroki;
        petla.quit();
    };
    led.setMigaj(true);
    // The loop is the context object of this timer, so Qt drops the pending call when the loop is
    // destroyed.
    QTimer::singleShot(10000, &petla, &QEventLoop::quit);
    petla.exec();
    EXPECT_EQ(kroki, 1);
    led.setMigaj(false);
}

TEST(Led_Slave, SlaveFollowsItsMasterAndCannotBlinkAlone)
{
    TLed master, slave;
    master.setObjectName("LedA");
    slave.setObjectName("LedB");
    // The slave is on and the master off, so green and lime can come only from the slave, maroon
    // and red only from the master.
    slave.setChecked(true);
    master.setLedSLAVE(&slave);
    EXPECT_EQ(master.LedSLAVE(), &slave);
    EXPECT_EQ(slave.LedParent(), &master);

    // Ignored because the LED has a master; its own timer must not start, or it would step out of
    // time with the chain.
    slave.setMigaj(true);
    EXPECT_FALSE(slave.Migaj());
    EXPECT_FALSE(slave.TimerAktywny());

    Dziennik d;
    d.Podlacz(master, "A");
    d.Podlacz(slave, "B");
    master.setMigaj(true);
    master.KrokMigania();
    // Each uses its own state and colours.
    EXPECT_EQ(Srodek(master), clMaroon.rgb());
    EXPECT_EQ(Srodek(slave), clGreen.rgb());
    EXPECT_FALSE(slave.StanMig());
    master.KrokMigania();
    EXPECT_EQ(Srodek(master), clRed.rgb());
    EXPECT_EQ(Srodek(slave), clLime.rgb());
    EXPECT_FALSE(slave.TimerAktywny());
    // In each step the slave's event comes before the master's.
    EXPECT_EQ(d.wpisy, (std::vector<std::string>{"B.m2", "A.m2", "B.m1", "A.m1"}));

    // Ending the master's blink in its second phase brings the slave back too.
    master.KrokMigania();
    master.setMigaj(false);
    master.KrokMigania();
    EXPECT_TRUE(master.StanMig());
    EXPECT_TRUE(slave.StanMig());
    EXPECT_EQ(Srodek(slave), clLime.rgb());
}

TEST(Led_Slave, LinkThatWouldCloseALoopIsRefused)
{
    TLed a, b, c;
    a.setObjectName("LedA");
    b.setObjectName("LedB");
    c.setObjectName("LedC");
    a.setLedSLAVE(&b);
    b.setLedSLAVE(&c);

    // The chain is already a, b, c, so this link would close it and a step passed down the chain
    // would have no end.
    c.setLedSLAVE(&a);
    EXPECT_EQ(c.LedSLAVE(), nullptr);
    EXPECT_EQ(a.LedParent(), nullptr);

    // The chain is compared by name: another LED called "LedC" is the same LED.
    TLed kopia;
    kopia.setObjectName("LedC");
    kopia.setLedSLAVE(&a);
    EXPECT_EQ(kopia.LedSLAVE(), nullptr);

    // A link to itself, or to a LED of the same name, clears the link.
    TLed d;
    d.setObjectName("LedD");
    c.setLedSLAVE(&d);
    EXPECT_EQ(c.LedSLAVE(), &d);
    // Unlike a refused loop, which leaves the old link alone, this removes it, and d must lose its
    // parent too.
    c.setLedSLAVE(&c);
    EXPECT_EQ(c.LedSLAVE(), nullptr);
    EXPECT_EQ(d.LedParent(), nullptr);

    // An existing loop-free link stays when a refused one is tried.
    b.setLedSLAVE(&a);
    EXPECT_EQ(b.LedSLAVE(), &c);
}

TEST(Led_Slave, UnnamedLedsCanBeChained)
{
    TLed a, b;
    // Neither LED has a name. Comparing names alone would take them for the same LED and refuse
    // even this valid link, while the loop below must still be caught.
    a.setLedSLAVE(&b);
    EXPECT_EQ(a.LedSLAVE(), &b);
    b.setLedSLAVE(&a);
    EXPECT_EQ(b.LedSLAVE(), nullptr);
}

TEST(Led_Slave, DestroyedLedUnhooksFromBothSides)
{
    auto master = std::make_unique<TLed>();
    auto slave = std::make_unique<TLed>();
    auto next = std::make_unique<TLed>();
    master->setLedSLAVE(slave.get());
    slave->setLedSLAVE(next.get());

    // The middle of the chain goes away. Both neighbours hold a pointer to it, and either one
    // would dangle if it were not cleared.
    slave.reset();
    EXPECT_EQ(master->LedSLAVE(), nullptr);
    EXPECT_EQ(next->LedParent(), nullptr);
    next->setMigaj(true);
    EXPECT_TRUE(next->Migaj()) << "a LED without a master blinks on its own";
    next->setMigaj(false);

    auto s2 = std::make_unique<TLed>();
    master->setLedSLAVE(s2.get());
    master.reset();
    EXPECT_EQ(s2->LedParent(), nullptr);
}

TEST(Led_Slave, ReplacedSlaveIsReleased)
{
    TLed master, first, second;
    master.setLedSLAVE(&first);
    master.setLedSLAVE(&second);
    EXPECT_EQ(first.LedParent(), nullptr);
    // A parent left over from the old link would make this call do nothing.
    first.setMigaj(true);
    EXPECT_TRUE(first.Migaj());
    first.setMigaj(false);
}

TEST(Led_Shape, CircleKeepsSquareOtherShapesDoNot)
{
    QWidget okno;
    okno.resize(100, 100);
    TLed kolo(&okno);
    TLed owal(&okno);
    owal.setKsztalt(TLed::ksOwal);
    // Qt sends resize events at once only to visible widgets, so the window is shown before the
    // sizes are checked.
    okno.show();

    kolo.resize(30, 20);
    // The longer side wins, whichever it is: 30 by 20 becomes 30 by 30, and 20 by 35 becomes 35 by
    // 35.
    EXPECT_EQ(kolo.size(), QSize(30, 30));
    kolo.resize(20, 35);
    EXPECT_EQ(kolo.size(), QSize(35, 35));
    owal.resize(30, 20);
    EXPECT_EQ(owal.size(), QSize(30, 20));

    // Changing the shape squares the LED immediately, without another resize.
    owal.setKsztalt(TLed::ksKolo);
    EXPECT_EQ(owal.size(), QSize(30, 30));
}

class Led_ShapeDraw : public ::testing::TestWithParam<TLed::TKsztalt> {};

TEST_P(Led_ShapeDraw, BodyLiesInsideTheMargins)
{
    QWidget okno;
    okno.resize(60, 60);
    TLed led(&okno);
    okno.show();
    led.setKsztalt(GetParam());
    // The circle turns this into 40 by 40, so the checks below use the actual width and height.
    led.resize(40, 30);
    led.setGranicaX(6);
    led.setGranicaY(4);
    led.setChecked(true);
    const QImage img = Renderuj(led);
    const int W = led.width(), H = led.height();
    EXPECT_EQ(H, GetParam() == TLed::ksKolo ? 40 : 30) << "only the circle squares itself";

    int ciala = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const QRgb p = img.pixel(x, y);
            if (p == clLime.rgb()) {
                ++ciala;
                EXPECT_TRUE(x >= 6 && x < W - 6 && y >= 4 && y < H - 4) << x << "," << y;
            }
            // The shadow reaches one pixel beyond the body; nothing is drawn further out.
            if (x < 5 || x > W - 6 || y < 3 || y > H - 4) {
                EXPECT_EQ(p, kTloTestu) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(img.pixel(W / 2, H / 2), clLime.rgb());
    // Guards against a body that is missing or far too small. At 40 by 30 the margins leave 28 by
    // 22, or 616 pixels, so more than 308 must be lime. A full ellipse covers about 78 percent of
    // its box, which leaves room for outline and highlight.
    EXPECT_GT(ciala, (W - 12) * (H - 8) / 2);

    // The shadow: light above and left of the body, dark below and right.
    EXPECT_EQ(img.pixel(W / 2, 3), clWhite.rgb());
    // Column 5 is just outside the left margin of 6, as row 3 is above the top margin of 4. On the
    // other side the dark edge lies at column 34 for a width of 40.
    EXPECT_EQ(img.pixel(5, H / 2), clWhite.rgb());
    EXPECT_EQ(img.pixel(W / 2, H - 4), clBlack.rgb());
    EXPECT_EQ(img.pixel(W - 6, H / 2), clBlack.rgb());
}

TEST_P(Led_ShapeDraw, DisabledLedIsFilledWithColorDisabled)
{
    QWidget okno;
    TLed led(&okno);
    led.setKsztalt(GetParam());
    led.setChecked(true);
    led.setColorDisabled(clBlue);
    // Without the highlight no other colour covers part of the fill being counted.
    led.setRysujLuk(false);
    led.setEnabled(false);
    EXPECT_EQ(led.KolorWidoczny(), clBlue);

    const QImage img = Renderuj(led);
    int niebieskie = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            EXPECT_NE(img.pixel(x, y), clLime.rgb());
            niebieskie += img.pixel(x, y) == clBlue.rgb();
        }
    // At 25 by 25 with margins of 5 the body is at most 15 by 15, or 225 pixels; the limit leaves
    // room for round shapes and the outline.
    EXPECT_GT(niebieskie, 100);

    // Whatever the state, and also when the parent is what is disabled.
    led.setEnabled(true);
    // Enabled again first, so that the LED's disabled state below comes from its parent alone.
    EXPECT_EQ(Srodek(led), clLime.rgb());
    okno.setEnabled(false);
    led.setChecked(false);
    EXPECT_EQ(Srodek(led), clBlue.rgb());
}

INSTANTIATE_TEST_SUITE_P(AllShapes, Led_ShapeDraw,
                         ::testing::Values(TLed::ksKolo, TLed::ksProstokat, TLed::ksOwal,
                                           TLed::ksZProstokat));

TEST(Led_Shape, HighlightAndOutlineUseTheirColours)
{
    TLed prost;
    prost.setKsztalt(TLed::ksProstokat);
    prost.resize(30, 30);
    prost.setRysujCien(false);
    prost.setKolorLuku(clYellow);
    prost.setKolorObwodu(clNavy);
    const QImage img = Renderuj(prost);
    // Lines from (W/3, H/3) along x and along y.
    EXPECT_EQ(img.pixel(10, 10), clYellow.rgb());
    EXPECT_EQ(img.pixel(15, 10), clYellow.rgb());
    EXPECT_EQ(img.pixel(10, 15), clYellow.rgb());
    // The centre lies between the two highlight lines and shows the body, red because the LED is
    // off.
    EXPECT_EQ(img.pixel(15, 15), clRed.rgb());
    EXPECT_EQ(img.pixel(5, 15), clNavy.rgb());
    // With a width of 30 and margins of 5 the body spans columns 5 to 24, and the outline takes
    // the first and the last of them.
    EXPECT_EQ(img.pixel(24, 15), clNavy.rgb());

    TLed kolo;
    kolo.setRysujCien(false);
    kolo.setKolorLuku(clYellow);
    const QImage k = Renderuj(kolo);
    int zolte = 0, zolteGoraLewo = 0;
    for (int y = 0; y < k.height(); ++y)
        for (int x = 0; x < k.width(); ++x)
            if (k.pixel(x, y) == clYellow.rgb()) {
                ++zolte;
                zolteGoraLewo += (x < 14 && y < 14);
            }
    // Without this the next check would also pass with no highlight at all, as 0 equals 0.
    EXPECT_GT(zolte, 5);
    EXPECT_EQ(zolte, zolteGoraLewo) << "the highlight sits in the upper left";

    kolo.setRysujLuk(false);
    const QImage bez = Renderuj(kolo);
    for (int y = 0; y < bez.height(); ++y)
        for (int x = 0; x < bez.width(); ++x)
            EXPECT_NE(bez.pixel(x, y), clYellow.rgb());
}
