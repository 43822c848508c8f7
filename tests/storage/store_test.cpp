/*
 * Exercises TQvStorage through a subclass that keeps stored text in memory maps and logs each
 * operation on the medium, so a test can compare the exact order of calls. The fixture attaches
 * such a store to a form, and the handlers of both append to one event list, which shows how store
 * and form interleave. Tests start passes directly or through show() and close(), then check the
 * log, the events, the maps and the state of the form. Log and events pile up during a test, so
 * tests with several steps clear them in between.
 */
#include "storage/TQvStorage.h"

#include "platform/EConvertError.h"
#include "comm/TComPort.h"
#include "platform/Form.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMap>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Indexed by the TTypDanychZap value passed to WybierzTyp, so the order of the names has to follow
// the numbering of that enum.
const char* const kGroup[] = {"UserData", "Comp", "FormPos"};

// A store whose medium is a map per group, recording every operation it is asked for.
class MemStore : public TQvStorage {
public:
    using TQvStorage::TQvStorage;

    // Public so that a test can plant text before a read pass and inspect it after a write pass.
    QMap<QString, QString> values[3];
    QStringList log;
    // The result of Otworz; false plays a medium that cannot be opened.
    bool otworzWynik = true;

protected:
    // The name set here comes back as the argument of Otworz, hence "Otworz pamiec R" in the
    // expected logs.
    void OdswiezNazwePliku() override
    {
        FNazwaPliku = QStringLiteral("pamiec");
        log << "OdswiezNazwePliku";
    }
    // The handle is the address of current, so the later calls reach the chosen group through h.
    // The attempt is logged even when the result is going to be false.
    bool Otworz(const QString& nazwa, void*& h, bool zapis) override
    {
        log << QStringLiteral("Otworz %1 %2").arg(nazwa, zapis ? "W" : "R");
        h = &current;
        return otworzWynik;
    }
    // Stores the group number behind the handle; reads and writes that follow go to the group
    // selected last.
    bool WybierzTyp(void* h, TTypDanychZap typ) override
    {
        *static_cast<int*>(h) = typ;
        log << QStringLiteral("WybierzTyp %1").arg(kGroup[typ]);
        return true;
    }
    void ZapiszWartosc(void* h, const QString& nazwa, const QString& tekst) override
    {
        values[*static_cast<int*>(h)][nazwa] = tekst;
        log << QStringLiteral("Zapisz %1=%2").arg(nazwa, tekst);
    }
    // A missing name gives false and leaves tekst untouched, which differs from a stored empty
    // text. The log entry comes before the lookup, so the log also shows questions that found
    // nothing.
    bool CzytajWartosc(void* h, const QString& nazwa, QString& tekst) override
    {
        log << QStringLiteral("Czytaj %1").arg(nazwa);
        const auto& m = values[*static_cast<int*>(h)];
        if (!m.contains(nazwa))
            return false;
        tekst = m[nazwa];
        return true;
    }
    void Zamknij(void*, bool zapis) override { log << QStringLiteral("Zamknij %1").arg(zapis ? "W" : "R"); }
    void PoZmiennych(void*, bool zapis) override { log << QStringLiteral("PoZmiennych %1").arg(zapis ? "W" : "R"); }

private:
    int current = 0;
};

// A component with a floating-point property, needed to provoke a failing text-to-number
// conversion. The start value 1.5 shows whether a failed read left the property alone.
class Miernik : public QObject {
    Q_OBJECT
    Q_PROPERTY(double Wsp MEMBER Wsp)
public:
    using QObject::QObject;
    double Wsp = 1.5;
};

// A form with fixed geometry and one named component. The numbers return in the expected logs
// (Width=300, Height=200, Top=50, Left=40), and "cp" is the first part of the property paths the
// tests pass to SetWlasciwosci.
class Okno : public TFormOf<QWidget> {
public:
    Okno()
    {
        setObjectName("Okno");
        resize(300, 200);
        move(40, 50);
        cp = new TComPort(this);
        cp->setObjectName("cp");
        InsertComponent(cp);
    }
    TComPort* cp;
};

// Starts with the same size as Okno, but the size test expects it to ignore a stored size until
// ZachowajSizeFormy is set.
class Dialog : public TDialogForm {
public:
    Dialog()
    {
        setObjectName("Dialog");
        resize(300, 200);
    }
};

struct Store : ::testing::Test {
    Okno form;
    MemStore* store = nullptr;
    QStringList events;
    bool allowClose = true;

    void SetUp() override
    {
        // The sender is checked too: a wrong one adds "form OnShow?", which matches no expected
        // list.
        form.OnShow = [this](QObject* s) { events << (s == &form ? "form OnShow" : "form OnShow?"); };
        form.OnCloseQuery = [this](QObject*, bool& canClose) {
            events << "form OnCloseQuery";
            canClose = allowClose;
        };
        // The form already has its own handlers at this point, so the tests can see whether the
        // store still passes calls on to them.
        store = new MemStore(&form);
        // The default is true. With it off, a read pass does not ask for SkalaFormy, while a write
        // pass still stores it, as the two order tests show.
        store->SetZachowajSkaleFormy(false);
        store->BeforeCzytajWsz = [this](TQvStorage* s) { events << (s == store ? "BeforeCzytajWsz" : "?"); };
        store->AfterCzytajWsz = [this](TQvStorage*) { events << "AfterCzytajWsz"; };
        store->BeforeZapiszWsz = [this](TQvStorage*) { events << "BeforeZapiszWsz"; };
        store->AfterZapiszWsz = [this](TQvStorage*) { events << "AfterZapiszWsz"; };
        store->AfterZmianaSkali = [this](QObject*) { events << "AfterZmianaSkali"; };
    }
    // events is declared after form and so is destroyed before it; the form is hidden while
    // everything its handlers touch still exists.
    void TearDown() override { form.hide(); }

    QMap<QString, QString>& formPos() { return store->values[tzFormPoz]; }
};

} // namespace

TEST_F(Store, Store_DefaultsAndSection)
{
    MemStore fresh(&form);
    EXPECT_TRUE(fresh.Aktywny());
    EXPECT_TRUE(fresh.AutoSekcja());
    EXPECT_EQ(fresh.Sekcja(), "Okno");
    EXPECT_FALSE(fresh.PrzesunOknoJesliZaEkranem());
    EXPECT_TRUE(fresh.TylkoPierwszeShow());
    EXPECT_TRUE(fresh.ZachowajPozFormy() && fresh.ZachowajSizeFormy() && fresh.ZachowajSkaleFormy());
    EXPECT_FALSE(fresh.MainDataStorage());
    EXPECT_EQ(fresh.PixelsPerInch(), 96);
    EXPECT_TRUE(fresh.DoAlwaysOnZmianaSkali());
    fresh.SetSekcja("Inna"); // ignored while the section follows the owner
    EXPECT_EQ(fresh.Sekcja(), "Okno");
    fresh.SetAutoSekcja(false);
    fresh.SetSekcja("Inna");
    EXPECT_EQ(fresh.Sekcja(), "Inna");
    // Zero is refused and the earlier value stays.
    fresh.SetPixelsPerInch(0);
    EXPECT_EQ(fresh.PixelsPerInch(), 96);
    // Turning the automatic section back on picks up the owner's present name, neither "Inna" nor
    // the name it had when the store was made.
    form.setObjectName("Przemianowane");
    fresh.SetAutoSekcja(true);
    EXPECT_EQ(fresh.Sekcja(), "Przemianowane");
}

// A read goes placement, component properties, user variables. "nikt.Nic" names no component and
// "cp" names no property, yet both are looked up in the medium; the "x" found for "cp" has no
// effect and does not stop the pass.
TEST_F(Store, Store_ReadPassOrder)
{
    QString s;
    store->DodajZmienna("s", &s, 0, tiString);
    store->SetWlasciwosci({"cp.BaudRate", "nikt.Nic", "cp"});
    store->values[tzKomponenty]["cp.BaudRate"] = "9600";
    store->values[tzKomponenty]["cp"] = "x";
    store->values[tzUserData]["s"] = "tekst";
    store->CzytajWszystko(TQvStorage::kWszystko);
    const QStringList expected = {
        "OdswiezNazwePliku", "Otworz pamiec R", "WybierzTyp FormPos", "Czytaj Width", "Czytaj Height", "Czytaj Top",
        "Czytaj Left", "Czytaj State", "WybierzTyp Comp", "Czytaj cp.BaudRate", "Czytaj nikt.Nic", "Czytaj cp",
        "WybierzTyp UserData", "Czytaj s", "PoZmiennych R", "Zamknij R",
    };
    EXPECT_EQ(store->log, expected);
    EXPECT_EQ(events, QStringList({"BeforeCzytajWsz", "AfterZmianaSkali", "AfterCzytajWsz"}));
    EXPECT_EQ(form.cp->BaudRate(), 9600u);
    EXPECT_EQ(s, "tekst");
}

// A write runs in another order than a read: variables first, with PoZmiennych right after them
// and not just before Zamknij. Names are stored in their declared spelling, so "CP.baudrate"
// becomes "cp.BaudRate", and paths that resolve to nothing are left out.
TEST_F(Store, Store_WritePassOrderAndDeclaredNames)
{
    QString s = "abc";
    store->DodajZmienna("s", &s, 0, tiString);
    store->SetWlasciwosci({"CP.baudrate", "cp.Brak", "nikt.Nic"});
    form.cp->setBaudRate(57600);
    store->ZapiszWszystko(TQvStorage::kWszystko);
    const QStringList expected = {
        "OdswiezNazwePliku", "Otworz pamiec W", "WybierzTyp UserData", "Zapisz s=abc", "PoZmiennych W",
        "WybierzTyp FormPos", "Zapisz Width=300", "Zapisz Height=200", "Zapisz Top=50", "Zapisz Left=40",
        "Zapisz State=0", "Zapisz SkalaFormy=100", "WybierzTyp Comp", "Zapisz cp.BaudRate=57600", "Zamknij W",
    };
    EXPECT_EQ(store->log, expected);
    EXPECT_EQ(events, QStringList({"BeforeZapiszWsz", "AfterZapiszWsz"}));
}

// No variable is registered here, yet the group is still selected and PoZmiennych still called.
TEST_F(Store, Store_PassesCoverOnlyWhatIsAsked)
{
    store->SetWlasciwosci({"cp.BaudRate"});
    store->CzytajZmienne();
    EXPECT_EQ(store->log, QStringList({"OdswiezNazwePliku", "Otworz pamiec R", "WybierzTyp UserData", "PoZmiennych R",
                                       "Zamknij R"}));
    // Placement and properties are untouched, but the scale event still comes.
    EXPECT_EQ(events, QStringList({"BeforeCzytajWsz", "AfterZmianaSkali", "AfterCzytajWsz"}));

    store->log.clear();
    // With the scale flag already cleared in SetUp, this leaves no keep flag set. The baud rate
    // was not touched by the read, so the port's initial 115200 is written.
    store->SetZachowajPozFormy(false);
    store->SetZachowajSizeFormy(false);
    store->ZapiszKomponenty(); // no keep flag: no placement
    EXPECT_EQ(store->log, QStringList({"OdswiezNazwePliku", "Otworz pamiec W", "WybierzTyp Comp",
                                       "Zapisz cp.BaudRate=115200", "Zamknij W"}));
}

// When Otworz fails, nothing more is asked of the medium, not even Zamknij, but the closing events
// are raised as after a normal pass.
TEST_F(Store, Store_AfterReadRaisedAlsoWhenTheMediumIsNotThere)
{
    store->otworzWynik = false;
    store->CzytajKomponenty();
    EXPECT_EQ(store->log, QStringList({"OdswiezNazwePliku", "Otworz pamiec R"}));
    EXPECT_EQ(events, QStringList({"BeforeCzytajWsz", "AfterZmianaSkali", "AfterCzytajWsz"}));
    events.clear();
    // A variables-only pass restores no placement, so with DoAlwaysOnZmianaSkali off there is no
    // scale event, even with scale keeping switched on again.
    store->SetZachowajSkaleFormy(true);
    store->otworzWynik = true;
    store->SetDoAlwaysOnZmianaSkali(false);
    store->CzytajZmienne();
    EXPECT_EQ(events, QStringList({"BeforeCzytajWsz", "AfterCzytajWsz"}));
}

// TylkoPierwszeShow is true by default: the second show skips the read and goes straight to the
// form's handler.
TEST_F(Store, Store_ShowReadsOnceThenChainsToTheFormsHandler)
{
    form.show();
    form.hide();
    form.show();
    EXPECT_EQ(events, QStringList({"BeforeCzytajWsz", "AfterZmianaSkali", "AfterCzytajWsz", "form OnShow",
                                   "form OnShow"}));
    events.clear();
    // Takes effect although the first read has already happened: the next show reads again.
    store->SetTylkoPierwszeShow(false);
    form.hide();
    form.show();
    EXPECT_EQ(events, QStringList({"BeforeCzytajWsz", "AfterZmianaSkali", "AfterCzytajWsz", "form OnShow"}));
    events.clear();
    store->SetAktywny(false); // inactive: no read, the form's handler still runs
    form.hide();
    form.show();
    EXPECT_EQ(events, QStringList({"form OnShow"}));
}

// On closing, the form's handler is asked before the store writes, so a refusal leaves the medium
// unopened. The second attempt adds one more question and then the write events.
TEST_F(Store, Store_CloseQueryRefusedWritesNothing)
{
    form.show();
    events.clear();
    store->log.clear();
    allowClose = false;
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(events, QStringList({"form OnCloseQuery"}));
    EXPECT_TRUE(store->log.isEmpty());

    allowClose = true;
    EXPECT_TRUE(form.close());
    EXPECT_EQ(events, QStringList({"form OnCloseQuery", "form OnCloseQuery", "BeforeZapiszWsz", "AfterZapiszWsz"}));
    EXPECT_TRUE(store->log.contains("Zamknij W"));
}

// Each store acts before passing a show on, but after the rest of the chain has answered a close.
// The store added last therefore reads first and writes last: second, first, form on show; form,
// first, second on close.
TEST_F(Store, Store_SecondStoreChainsToTheFirstAndBothLetGo)
{
    auto* second = new MemStore(&form);
    second->SetZachowajSkaleFormy(false);
    second->AfterCzytajWsz = [this](TQvStorage*) { events << "second AfterCzytajWsz"; };
    second->AfterZapiszWsz = [this](TQvStorage*) { events << "second AfterZapiszWsz"; };
    form.show();
    EXPECT_EQ(events, QStringList({"second AfterCzytajWsz", "BeforeCzytajWsz", "AfterZmianaSkali",
                                   "AfterCzytajWsz", "form OnShow"}));
    events.clear();
    form.close();
    EXPECT_EQ(events, QStringList({"form OnCloseQuery", "BeforeZapiszWsz", "AfterZapiszWsz",
                                   "second AfterZapiszWsz"}));
    // The stores go in reverse order of creation, and the form must be left with its own two
    // handlers.
    delete second;
    delete store;
    store = nullptr;
    events.clear();
    form.show();
    bool canClose = true;
    // Called directly, because what matters is which handler is now in the slot, not whether the
    // window closes.
    form.OnCloseQuery(&form, canClose);
    EXPECT_EQ(events, QStringList({"form OnShow", "form OnCloseQuery"}));
    EXPECT_EQ(form.Components().size(), 1); // only the port is left
}

// Properties are applied in list order, so the failure in the middle splits them: the baud rate
// before it is already set, the data bits after it are not reached. The medium is closed all the
// same, but neither the scale event nor AfterCzytajWsz follows.
TEST_F(Store, Store_ConversionErrorEndsThePass)
{
    auto* m = new Miernik(&form);
    m->setObjectName("m");
    form.InsertComponent(m);
    store->SetWlasciwosci({"cp.BaudRate", "m.Wsp", "cp.DataBits"});
    store->values[tzKomponenty]["cp.BaudRate"] = "4800";
    store->values[tzKomponenty]["m.Wsp"] = "x";
    store->values[tzKomponenty]["cp.DataBits"] = "7";
    EXPECT_THROW(store->CzytajKomponenty(), EConvertError);
    EXPECT_EQ(form.cp->BaudRate(), 4800u);
    EXPECT_EQ(form.cp->DataBits(), 8); // after the bad value: not read
    EXPECT_EQ(m->Wsp, 1.5);
    EXPECT_EQ(store->log.last(), "Zamknij R");
    EXPECT_EQ(events, QStringList({"BeforeCzytajWsz"}));

    // Through the show hook the error stays inside the store and the form's handler runs.
    events.clear();
    form.show();
    EXPECT_EQ(events, QStringList({"BeforeCzytajWsz", "form OnShow"}));
    // With the bad text replaced, the same list runs to its end and the data bits arrive as well.
    store->values[tzKomponenty]["m.Wsp"] = "2.5";
    store->CzytajKomponenty();
    EXPECT_EQ(m->Wsp, 2.5);
    EXPECT_EQ(form.cp->DataBits(), 7);
}

// Of the eight calls three leave an entry: "x", "t" and "pusty". A size of 0 is accepted for raw
// data, while a negative size, a null pointer, an empty name and a repeated name are dropped
// silently.
TEST_F(Store, Store_RegisteredVariablesRawDataAndDuplicates)
{
    uint8_t raw[4] = {1, 2, 3, 4};
    uint8_t other[4] = {9, 9, 9, 9};
    uint8_t none[1] = {7};
    QString text = "pierwszy";
    QString second = "drugi";
    store->DodajZmienna("x", raw, 4, tiRawData);
    store->DodajZmienna("x", other, 4, tiRawData); // the first registration stays
    store->DodajZmienna("t", &text, 0, tiString);
    store->DodajZmienna("t", &second, 0, tiString);
    store->DodajZmienna("pusty", none, 0, tiRawData);
    store->DodajZmienna("", raw, 4, tiRawData);      // no name
    store->DodajZmienna("null", nullptr, 4, tiRawData);
    store->DodajZmienna("ujemny", raw, -1, tiRawData);
    ASSERT_EQ(store->Zmienne().size(), 3u);
    // Changed after registration and before the write: the stored text shows the new byte, so the
    // store reads the variable through its pointer at write time.
    raw[0] = 0xAB;
    store->ZapiszZmienne();
    EXPECT_EQ(store->values[tzUserData]["x"], "AB020304");
    EXPECT_EQ(store->values[tzUserData]["t"], "pierwszy");
    // Presence is checked first, since operator[] on a QMap inserts a missing key and the
    // comparison with "" would then pass anyway.
    EXPECT_TRUE(store->values[tzUserData].contains("pusty"));
    EXPECT_EQ(store->values[tzUserData]["pusty"], "");

    // Raw data is stored as two hex digits a byte, in either case when read. "zz0Fxx" is three
    // pairs, giving 0, 0x0F and 0, and the fourth byte keeps its 4.
    const struct { const char* stored; uint8_t expected[4]; } cases[] = {
        {"0A1b", {0x0A, 0x1B, 3, 4}},    // 2 x 4 >= 4: two bytes, the rest kept
        {"0A", {0x0A, 2, 3, 4}},          // 2 x 2 >= 4: one byte
        {"A", {1, 2, 3, 4}},              // 2 x 1 < 4: nothing
        {"zz0Fxx", {0, 0x0F, 0, 4}},      // pairs that are no digits give 0
        {"0102030405060708", {1, 2, 3, 4}},
        {"FFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        // Refilled for each case, so a byte the read did not touch shows its number from here.
        raw[0] = 1, raw[1] = 2, raw[2] = 3, raw[3] = 4;
        store->values[tzUserData]["x"] = QString::fromLatin1(c.stored);
        store->CzytajZmienne();
        EXPECT_EQ(std::vector<uint8_t>(raw, raw + 4), std::vector<uint8_t>(c.expected, c.expected + 4)) << c.stored;
    }
    // The value goes to the variable registered first under "t"; second keeps its text.
    store->values[tzUserData]["t"] = "nowy";
    store->CzytajZmienne();
    EXPECT_EQ(text, "nowy");
    EXPECT_EQ(second, "drugi");
    store->WyczyscListeZmiennych();
    EXPECT_TRUE(store->Zmienne().empty());
}

// A maximized form must store the rectangle it would return to, not the one that fills the screen,
// with the state kept apart as 2.
TEST_F(Store, Store_MaximizedWritesItsRestoredRectangleAndComesBackMaximized)
{
    form.show();
    // Window systems may apply moves and state changes late, so the test waits for exposure and
    // lets events run before it relies on geometry.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.move(60, 70);
    form.resize(320, 240);
    QApplication::processEvents();
    form.showMaximized();
    QApplication::processEvents();
    ASSERT_EQ(form.WindowState(), TForm::wsMaximized);
    store->ZapiszKomponenty();
    EXPECT_EQ(formPos()["Width"], "320");
    EXPECT_EQ(formPos()["Height"], "240");
    EXPECT_EQ(formPos()["Top"], "70");
    EXPECT_EQ(formPos()["Left"], "60");
    EXPECT_EQ(formPos()["State"], "2");

    Okno again;
    MemStore reader(&again);
    reader.SetZachowajSkaleFormy(false);
    // The reader has maps of its own, so the placement is carried over by hand.
    reader.values[tzFormPoz] = formPos();
    reader.CzytajKomponenty();
    // The state is set before the form was ever shown, and must survive show(); the stored
    // rectangle waits behind it and appears only after showNormal().
    EXPECT_EQ(again.WindowState(), TForm::wsMaximized);
    again.show();
    QApplication::processEvents();
    EXPECT_EQ(again.WindowState(), TForm::wsMaximized);
    EXPECT_EQ(again.NormalRect(), QRect(60, 70, 320, 240));
    again.showNormal();
    QApplication::processEvents();
    EXPECT_EQ(again.size(), QSize(320, 240));
    EXPECT_EQ(again.pos(), QPoint(60, 70));
}

TEST_F(Store, Store_WindowOffTheDesktopComesBackWhenAsked)
{
    QRect desktop;
    for (const QScreen* s : QGuiApplication::screens())
        desktop = desktop.united(s->geometry());
    // Ten pixels under the lowest edge of all screens together, so no part of the window is
    // visible there.
    const int below = desktop.top() + desktop.height() + 10;
    // Each direction is corrected on its own: a window below the desktop gets top 0 but keeps left
    // 30. At -500 and -1000 a 300 x 200 window ends at -300 and -700, outside both ways, and goes
    // to 0, 0. Five visible pixels are enough to leave it alone.
    const struct { bool przesun; int top; int left; int expectTop; int expectLeft; } cases[] = {
        {true, below, 30, 0, 30},
        {false, below, 30, below, 30},
        {true, -500, -1000, 0, 0},
        {true, desktop.top() + desktop.height() - 5, 30, desktop.top() + desktop.height() - 5, 30}, // partly visible
    };
    for (const auto& c : cases) {
        store->SetPrzesunOknoJesliZaEkranem(c.przesun);
        formPos()["Top"] = QString::number(c.top);
        formPos()["Left"] = QString::number(c.left);
        store->CzytajKomponenty();
        EXPECT_EQ(form.pos(), QPoint(c.expectLeft, c.expectTop)) << c.top << " " << c.przesun;
    }
}

// Values far outside any screen are brought into range before they are used: the window
// ends up on the desktop, and no sum of a position and a size overflows on the way.
TEST_F(Store, Store_AbsurdGeometryIsBroughtIntoRange)
{
    QRect desktop;
    for (const QScreen* s : QGuiApplication::screens())
        desktop = desktop.united(s->geometry());
    // The third row has 2147483647 as top and as height, whose sum does not fit an int. In the
    // last row 99999999999 does not fit one even by itself.
    const struct { const char* width; const char* height; const char* top; const char* left; } cases[] = {
        {"300", "200", "2147483000", "2147483000"},
        {"300", "200", "-2147483648", "-2147483000"},
        {"2147483647", "2147483647", "2147483647", "-5"},
        {"-2147483648", "-2147483648", "40", "50"},
        {"99999999999", "300", "99999999999", "-99999999999"},
    };
    store->SetZachowajSizeFormy(true);
    store->SetPrzesunOknoJesliZaEkranem(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " " + c.height + " " + c.top + " " + c.left);
        // Each case starts from the same placement, so a value that is not taken over cannot leave
        // the previous case's result behind.
        form.resize(300, 200);
        form.move(40, 50);
        formPos()["Width"] = c.width;
        formPos()["Height"] = c.height;
        formPos()["Top"] = c.top;
        formPos()["Left"] = c.left;
        store->CzytajKomponenty();
        const QRect g = form.frameGeometry();
        EXPECT_TRUE(g.intersects(desktop)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
        for (int v : {g.x(), g.y()}) {
            EXPECT_GE(v, -32768);
            EXPECT_LE(v, 32767);
        }
        // frameGeometry() includes the window's decoration, hence the 100 pixels of allowance
        // above the limit.
        EXPECT_LE(g.width(), 32767 + 100);
        EXPECT_LE(g.height(), 32767 + 100);
    }
}

// With size keeping off, the sizeable form still takes the stored width, while the dialog takes
// only the position. Bad fields are skipped one at a time: "abc" leaves the height at 200 and the
// other values still apply.
TEST_F(Store, Store_SizeRestoredForASizeableFormOnly)
{
    store->SetZachowajSizeFormy(false);
    formPos()["Width"] = "410";
    formPos()["Height"] = "abc"; // not a number: stays
    formPos()["Top"] = "15";
    formPos()["Left"] = "25";
    formPos()["State"] = "7"; // no such state: stays normal
    store->CzytajKomponenty();
    EXPECT_EQ(form.size(), QSize(410, 200));
    EXPECT_EQ(form.pos(), QPoint(25, 15));
    EXPECT_EQ(form.WindowState(), TForm::wsNormal);

    Dialog dialog;
    MemStore ds(&dialog);
    ds.SetZachowajSkaleFormy(false);
    ds.SetZachowajSizeFormy(false);
    ds.values[tzFormPoz] = formPos();
    ds.CzytajKomponenty();
    EXPECT_EQ(dialog.size(), QSize(300, 200));
    EXPECT_EQ(dialog.pos(), QPoint(25, 15));
    // The same stored data now changes the width to 410; only the flag differs.
    ds.SetZachowajSizeFormy(true);
    ds.CzytajKomponenty();
    EXPECT_EQ(dialog.size(), QSize(410, 200));
}

// The factor is the screen's density over the store's PixelsPerInch: 120 / 96 = 1.25, and 120 /
// 120 = 1 once the property is set to 120. With false as argument it is 1 in both uses here.
// Overriding the density makes the results independent of the real screen.
TEST(StoreScreen, Store_ScaleFactorWithTheScreensDensity)
{
    class At120 : public MemStore {
    public:
        using MemStore::MemStore;
        int PixelsPerInchEkranu() const override { return 120; }
    };
    Okno form;
    At120 s(&form);
    EXPECT_DOUBLE_EQ(s.SkalaFormyMn(true), 1.25);
    EXPECT_DOUBLE_EQ(s.SkalaFormyMn(false), 1.0);
    EXPECT_EQ(s.SkalaFormy_Skaluj(18, true), 22); // 22.5 goes to the even neighbour
    EXPECT_EQ(s.SkalaFormy_Skaluj(18, false), 18);
    EXPECT_EQ(s.SkalaFormy_Skaluj(14, true), 18); // 17.5 goes to 18
    s.SetPixelsPerInch(120);
    EXPECT_DOUBLE_EQ(s.SkalaFormyMn(true), 1.0);
}

#include "store_test.moc"
