#include "storage/FormScale.h"

#include "storage/TQvDataStorageXml.h"
#include "storage/TSkalaFormyEditForm.h"
#include "platform/Form.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

// Sizes and rectangles in words in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << 'x' << s.height(); }
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}
QT_END_NAMESPACE

namespace {

// A small window: a placed label with a font of its own and a button in a layout.
class Okno : public TFormOf<QWidget> {
public:
    explicit Okno(const QString& name)
    {
        setObjectName(name);
        QFont f = font();
        f.setPixelSize(12);
        setFont(f);
        auto* box = new QWidget(this);
        box->setObjectName("Box");
        box->setGeometry(10, 20, 200, 100);
        label = new QLabel("x", box);
        label->setObjectName("Etykieta");
        // Odd sizes make the rounding visible: at 150 % the width 101 gives 151.5 and the height
        // 21 gives 31.5, expected as 152 and 32.
        label->setGeometry(8, 8, 101, 21);
        // An explicit font does not follow the window's, so it has to be scaled by itself: 13
        // pixels here against 12 for the window.
        QFont lf = label->font();
        lf.setPixelSize(13);
        label->setFont(lf);
        auto* layout = new QVBoxLayout;
        layout->setContentsMargins(4, 4, 4, 4);
        auto* holder = new QWidget(this);
        holder->setObjectName("Holder");
        holder->setGeometry(0, 130, 300, 60);
        holder->setLayout(layout);
        button = new QPushButton("b", holder);
        button->setObjectName("Przycisk");
        // This pins both the minimum and the maximum height to 25, so the button can reach 38
        // pixels at 150 % only if these limits are scaled too.
        button->setFixedHeight(25);
        layout->addWidget(button);
        resize(300, 200);
        store = new TQvDataStorageXml(this);
        store->SetZachowajSkaleFormy(false);
        store->SetAktywny(false);
        store->AfterZmianaSkali = [this](QObject*) { ++zmiany; };
        // The casts give the braced list one element type; with mixed pointer types the loop would
        // not compile.
        for (QObject* c : {static_cast<QObject*>(box), static_cast<QObject*>(label), static_cast<QObject*>(holder),
                           static_cast<QObject*>(button)})
            InsertComponent(c);
    }
    QLabel* label;
    QPushButton* button;
    TQvDataStorageXml* store;
    // Counts the passes that reached this window, which tells a repeated pass from none even when
    // no size changes.
    int zmiany = 0;
};

struct FormScale : ::testing::Test {
    QTemporaryDir dir; // stores that read find no settings of the user's
    void SetUp() override { GWspolnyXML->Resetuj(dir.filePath("sdtester.xml")); }
    void TearDown() override
    {
        // The windows of a test are gone by now, but the scale outlives them and would be the next
        // test's starting point.
        GSkalaFormy->SetSkala(100);
        GWspolnyXML->Resetuj(QString());
    }
};

} // namespace

TEST_F(FormScale, FormScale_ClampsTo50To400)
{
    // 65535 is the largest value the quint16 argument can carry; 0 and 30 are raised to 50, 1000
    // and 65535 lowered to 400.
    const struct { int set; int got; } cases[] = {{30, 50}, {1000, 400}, {50, 50}, {400, 400}, {125, 125}, {0, 50},
                                                  {65535, 400}};
    for (const auto& c : cases) {
        GSkalaFormy->SetSkala(quint16(c.set));
        EXPECT_EQ(GSkalaFormy->Skala(), c.got) << c.set;
    }
}

TEST_F(FormScale, FormScale_RescalesEveryFormAndRaisesItsStoresEvents)
{
    Okno a("A");
    Okno b("B");
    GSkalaFormy->SetSkala(150);
    for (Okno* f : {&a, &b}) {
        EXPECT_EQ(f->size(), QSize(450, 300));
        EXPECT_EQ(f->label->geometry(), QRect(12, 12, 152, 32));
        EXPECT_EQ(f->label->font().pixelSize(), 20); // 19.5
        EXPECT_EQ(f->font().pixelSize(), 18);
        EXPECT_EQ(f->button->height(), 38);
        EXPECT_EQ(f->findChild<QWidget*>("Holder")->layout()->contentsMargins(), QMargins(6, 6, 6, 6));
        EXPECT_EQ(f->zmiany, 1);
    }
    GSkalaFormy->SetSkala(150); // the same value: a pass all the same
    EXPECT_EQ(a.zmiany, 2);
    EXPECT_EQ(b.zmiany, 2);
    // The second pass does not compound: 300 x 200 at 150 % stays 450 x 300 instead of growing to
    // 675 x 450.
    EXPECT_EQ(a.size(), QSize(450, 300));

    // The stores: only the main one changes the scale.
    a.store->SetSkalaFormy(200);
    EXPECT_EQ(GSkalaFormy->Skala(), 150);
    a.store->SetMainDataStorage(true);
    a.store->SetSkalaFormy(200);
    EXPECT_EQ(GSkalaFormy->Skala(), 200);
    // The main store of one window rescales the other window as well. The width is 101 doubled;
    // working from the rounded 152 would give 152 * 200 / 150, or 203.
    EXPECT_EQ(b.label->geometry(), QRect(16, 16, 202, 42));
}

TEST_F(FormScale, FormScale_UserResizedWindowKeepsItsProportion)
{
    Okno a("A");
    GSkalaFormy->SetSkala(100);
    // A size set by hand becomes the new base: 500 x 250 doubles to 1000 x 500 and comes back as
    // itself, not as the designed 300 x 200.
    a.resize(500, 250);
    GSkalaFormy->SetSkala(200);
    EXPECT_EQ(a.size(), QSize(1000, 500));
    GSkalaFormy->SetSkala(100);
    EXPECT_EQ(a.size(), QSize(500, 250));
}

// A desktop caps a window larger than the screen at the screen, at once or a little later;
// that smaller size is the desktop's, not the user's, and the way back starts from the design.
TEST_F(FormScale, FormScale_WindowCappedByTheDesktopReturnsToItsSize)
{
    struct Case {
        const char* what;
        QSize userSize; // set at 100 % before zooming in; empty: as designed
        int zoom;
        QSize zoomed;   // what the zoom asks for
        QSize capped;   // what the desktop leaves of it (within the 800 x 800 of the screen)
        QSize at150;    // the next zoom, from the capped window
        QSize back;     // at 100 % again
    };
    const Case cases[] = {
        {"both extents capped", {300, 250}, 400, {1200, 1000}, {800, 800}, {450, 375}, {300, 250}},
        {"only the height capped", {250, 280}, 300, {750, 840}, {750, 800}, {375, 420}, {250, 280}},
        {"only the width capped", {360, 100}, 300, {1080, 300}, {800, 300}, {540, 150}, {360, 100}},
        {"capped as designed", {}, 400, {1200, 800}, {800, 800}, {450, 300}, {300, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Okno a("A");
        ASSERT_EQ(a.screen()->availableGeometry().size(), QSize(800, 800)); // offscreen's screen
        GSkalaFormy->SetSkala(100);
        if (!c.userSize.isEmpty())
            a.resize(c.userSize);
        GSkalaFormy->SetSkala(quint16(c.zoom));
        EXPECT_EQ(a.size(), c.zoomed);
        a.resize(c.capped);
        GSkalaFormy->SetSkala(150);
        EXPECT_EQ(a.size(), c.at150);
        EXPECT_EQ(a.label->geometry(), QRect(12, 12, 152, 32)); // the contents never followed the cap
        GSkalaFormy->SetSkala(100);
        EXPECT_EQ(a.size(), c.back);
    }

    // A window made smaller than a zoom that did fit on the screen is the user's doing.
    Okno b("B");
    GSkalaFormy->SetSkala(200);
    ASSERT_EQ(b.size(), QSize(600, 400));
    b.resize(500, 300);
    GSkalaFormy->SetSkala(100);
    EXPECT_EQ(b.size(), QSize(250, 150));
}

TEST_F(FormScale, FormScale_NewFormIsBroughtToTheCurrentScale)
{
    GSkalaFormy->SetSkala(200);
    Okno late("Late");
    // Building a window under a scale of 200 does not scale it; that takes a call of SkalujOkno or
    // a store that reads.
    EXPECT_EQ(late.label->width(), 101);
    GSkalaFormy->SkalujOkno(&late);
    EXPECT_EQ(late.label->width(), 202);
    EXPECT_EQ(late.zmiany, 1);
    GSkalaFormy->SkalujOkno(&late); // already there: stays
    EXPECT_EQ(late.label->width(), 202);

    // A store that is not the main one scales its own form when it reads.
    Okno other("Other");
    other.store->SetZachowajSkaleFormy(true);
    other.store->CzytajKomponenty();
    EXPECT_EQ(other.label->width(), 202);
    EXPECT_EQ(other.zmiany, 1);
}

TEST_F(FormScale, FormScale_DialogPresetsEscapeAndCloseBox)
{
    Okno main("Glowne");
    main.store->SetMainDataStorage(true);
    main.store->SetSkalaFormy(125);
    ASSERT_EQ(GSkalaFormy->Skala(), 125);

    TSkalaFormyEditForm dialog;
    const QSize designed = dialog.size();
    EXPECT_EQ(designed, QSize(273, 189));
    EXPECT_EQ(dialog.windowTitle(), "Skalowanie formy");
    dialog.Ustaw(main.store);
    // The track bar counts in tens of percent, so 125 shows as 12 and the label as 120%, while the
    // scale itself is still 125.
    EXPECT_EQ(dialog.tbSkala->value(), 12);
    EXPECT_EQ(dialog.tbSkala->minimum(), 5);
    EXPECT_EQ(dialog.tbSkala->maximum(), 40);
    EXPECT_EQ(dialog.lSkala->text(), "120%");
    // The one change counted is the step to 125 above. If moving the track bar in Ustaw applied
    // its value, the scale would drop to 120.
    EXPECT_EQ(main.zmiany, 1); // setting up the dialog applies nothing
    dialog.show();
    QTest::mouseClick(dialog.bb200, Qt::LeftButton);
    EXPECT_EQ(GSkalaFormy->Skala(), 200);
    EXPECT_EQ(main.label->width(), 202);
    EXPECT_EQ(dialog.lSkala->text(), "200%");
    EXPECT_EQ(dialog.size(), designed); // the dialog is never scaled
    EXPECT_EQ(dialog.bbOK->geometry(), QRect(122, 164, 75, 25));
    // Escape brings back the exact scale found by Ustaw, 125 and not the 120 on the track bar, so
    // the label is 101 * 1.25 = 126.25, rounded to 126.
    QTest::keyClick(dialog.tbSkala, Qt::Key_Escape);
    EXPECT_EQ(GSkalaFormy->Skala(), 125);
    EXPECT_EQ(main.label->width(), 126);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    // The close box keeps the scale last applied.
    dialog.Ustaw(main.store);
    dialog.show();
    QTest::mouseClick(dialog.bb50, Qt::LeftButton);
    EXPECT_EQ(GSkalaFormy->Skala(), 50);
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(GSkalaFormy->Skala(), 50);

    // Enter confirms; the track bar moves in tenths.
    dialog.Ustaw(main.store);
    dialog.show();
    dialog.tbSkala->setValue(17);
    EXPECT_EQ(GSkalaFormy->Skala(), 170);
    // Return on a focused preset accepts the dialog without pressing the preset, so the scale
    // stays at 170 instead of going to 100.
    QTest::keyClick(dialog.bb100, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(GSkalaFormy->Skala(), 170);
}

// The zoom dialog opens with the main window as its parent; rescaling the main window leaves
// the dialog's own contents as designed.
TEST_F(FormScale, FormScale_DialogOfTheMainWindowIsNeverScaled)
{
    Okno main("Glowne");
    main.store->SetMainDataStorage(true);
    main.show();
    TSkalaFormyEditForm dialog(&main);
    dialog.Ustaw(main.store);
    dialog.show();
    // Taken after show(), when the layouts have settled, so that later differences come from the
    // zoom.
    const QList<QWidget*> parts = dialog.findChildren<QWidget*>();
    std::vector<std::pair<QRect, int>> designed;
    for (QWidget* w : parts)
        designed.emplace_back(w->geometry(), QFontInfo(w->font()).pixelSize());
    for (QPushButton* preset : {dialog.bb200, dialog.bb50, dialog.bb100}) {
        QTest::mouseClick(preset, Qt::LeftButton);
        // The expected percentage is the button's own caption without its last character.
        EXPECT_EQ(GSkalaFormy->Skala(), preset->text().chopped(1).toInt());
        EXPECT_EQ(dialog.size(), QSize(273, 189));
        EXPECT_EQ(dialog.bbOK->geometry(), QRect(122, 164, 75, 25));
        EXPECT_EQ(dialog.bbAnuluj->geometry(), QRect(198, 164, 75, 25));
        for (int i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i]->geometry(), designed[size_t(i)].first) << parts[i]->objectName().toStdString();
            // QFontInfo gives the pixel size in use, also for a font set in points, where
            // QFont::pixelSize() returns -1.
            EXPECT_EQ(QFontInfo(parts[i]->font()).pixelSize(), designed[size_t(i)].second)
                << parts[i]->objectName().toStdString();
        }
    }
    dialog.close();
}

TEST_F(FormScale, FormScale_EditOpensTheDialogModally)
{
    Okno main("Glowne");
    main.store->SetMainDataStorage(true);
    bool sawDialog = false;
    // SkalaFormy_Edytuj blocks until the dialog closes, so the clicks are queued first and run
    // inside the dialog's event loop. A failed assertion leaves just the lambda, hence the check
    // of sawDialog afterwards.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TSkalaFormyEditForm*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        sawDialog = true;
        QTest::mouseClick(d->bb200, Qt::LeftButton);
        QTest::mouseClick(d->bbOK, Qt::LeftButton);
    });
    EXPECT_TRUE(main.store->SkalaFormy_Edytuj());
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(GSkalaFormy->Skala(), 200);
}
