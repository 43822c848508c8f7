/*
 * Moves a form's settings between the live form and a store that virtual calls open, address and
 * close. The constructor puts its own handlers in front of the form's OnShow and OnCloseQuery; the
 * first leads to CzytajWszystko(), the second to ZapiszWszystko(). Both passes refresh the file
 * name and the section, open the store, and select a group with WybierzTyp() before touching a
 * value in it. A read applies the zoom, then size and place, then the listed properties and last
 * the registered variables. Numbers read for the placement are clamped before they reach the
 * window.
 */
#include "TQvStorage.h"

#include "FormScale.h"
#include "PropertyPath.h"
#include "TSkalaFormyEditForm.h"
#include "platform/EConvertError.h"
#include "platform/Form.h"
#include "platform/MessageBox.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <QWidget>

#include <cmath>
#include <cstdio>

namespace {

// Accepts both letter cases and gives -1 for any other character, which CzytajZmienneZ() uses to
// spot a damaged pair.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

bool isForm(const TForm* f) { return f != nullptr; }

} // namespace

TQvStorage::TQvStorage(QObject* AOwner)
    : QObject(AOwner)
    , FOwner(AOwner)
{
    // Set before the form is looked up, so that a store without a form has a section too. The
    // owner may still be unnamed at this point, which is why each pass calls OdswiezSekcje()
    // again.
    FSekcja = FOwner ? FOwner->objectName() : QString();
    TForm* form = OwnerForm();
    if (!isForm(form))
        return;
    form->InsertComponent(this);
    // The form's own handlers are chained; handlers installed later by another store chain
    // to ours in the same way.
    FSaveFormShow = form->OnShow;
    FSaveFormCloseQuery = form->OnCloseQuery;
    // The form, or another handler that saved these lambdas, can hold them longer than the store
    // lives. The QPointer turns null when the store is destroyed, and the call then does nothing
    // instead of using a dead object.
    QPointer<TQvStorage> self(this);
    form->OnShow = [self](QObject* Sender) {
        if (self)
            self->DoFormShow(Sender);
    };
    form->OnCloseQuery = [self](QObject* Sender, bool& CanClose) {
        if (self)
            self->DoFormCloseQuery(Sender, CanClose);
    };
    // Tells the destructor that there is something to undo; it stays false when the owner is no
    // form.
    FHooked = true;
}

TQvStorage::~TQvStorage()
{
    TForm* form = OwnerForm();
    if (form && FHooked) {
        // Puts back the handlers found at construction, so the form no longer refers to this
        // store.
        form->OnShow = FSaveFormShow;
        form->OnCloseQuery = FSaveFormCloseQuery;
        form->RemoveComponent(this);
    }
    FSaveFormShow = nullptr;
    FSaveFormCloseQuery = nullptr;
}

TForm* TQvStorage::OwnerForm() const { return TForm::FormOf(FOwner); }

void TQvStorage::SetAutoSekcja(bool v)
{
    // Turning the automatic name on replaces the section at once; turning it off keeps the current
    // name until SetSekcja() gives another.
    FAutoSekcja = v;
    if (v)
        FSekcja = FOwner ? FOwner->objectName() : QString();
}

void TQvStorage::SetSekcja(const QString& v)
{
    // While the automatic name is on, v is ignored and the owner's name is taken again. A caller
    // who wants a section of its own must first call SetAutoSekcja(false).
    if (FAutoSekcja)
        FSekcja = FOwner ? FOwner->objectName() : QString();
    else
        FSekcja = v;
}

void TQvStorage::OdswiezSekcje()
{
    if (FAutoSekcja)
        FSekcja = FOwner ? FOwner->objectName() : QString();
}

quint16 TQvStorage::SkalaFormy() const { return GSkalaFormy->Skala(); }

void TQvStorage::SetSkalaFormy(quint16 v)
{
    // A store that is not the main one drops the call silently, so callers need not check first.
    if (!FMainDataStorage)
        return;
    GSkalaFormy->SetSkala(v);
}

int TQvStorage::PixelsPerInchEkranu() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the density counts as 96, the same value FPixelsPerInch starts
    // with, so that the density factor is then 1 by default.
    return screen ? int(std::lround(screen->logicalDotsPerInch())) : 96;
}

// Gives the zoom as a factor. With a scale of 150, a screen of 120 and FPixelsPerInch at 96 the
// result is 1.5, or 1.5 * 120 / 96 = 1.875 when the screen counts. The division is sound because
// SetPixelsPerInch() replaces zero and negative values by 96.
double TQvStorage::SkalaFormyMn(bool UwzglednijDPIEkranu) const
{
    double m = SkalaFormy() / 100.0;
    if (UwzglednijDPIEkranu)
        m = m * PixelsPerInchEkranu() / FPixelsPerInch;
    return m;
}

// At 50 percent a Wart of 5 gives 2.5 and so 2, while 7 gives 3.5 and so 4.
int TQvStorage::SkalaFormy_Skaluj(int Wart, bool UwzglednijDPIEkranu) const
{
    // Halves go to the even neighbour (the default rounding mode).
    return int(std::nearbyint(Wart * SkalaFormyMn(UwzglednijDPIEkranu)));
}

// The dialog changes the zoom while it is open, so the result only tells whether OK ended it;
// there is nothing left to apply here.
bool TQvStorage::SkalaFormy_Edytuj()
{
    TSkalaFormyEditForm dialog(platform::DefaultOwner());
    dialog.Ustaw(this);
    return dialog.exec() == QDialog::Accepted;
}

void TQvStorage::ZglosZmianeSkali()
{
    if (AfterZmianaSkali)
        AfterZmianaSkali(this);
}

void TQvStorage::DodajZmienna(const TUserItemStore& item)
{
    // An item without a name or a target is dropped without notice. Size matters only for raw
    // data, so a negative one is let through for a string.
    if (item.Nazwa.isEmpty() || !item.Data || (item.Typ != tiString && item.Size < 0))
        return;
    // Names are the keys in the store, so the first registration wins and a later one under the
    // same name is ignored, even if it points to another variable.
    for (const TUserItemStore& have : FItemsUserStore)
        if (have.Nazwa == item.Nazwa)
            return;
    FItemsUserStore.push_back(item);
}

void TQvStorage::DodajZmienna(const QString& Nazwa, void* Data, int32_t Size, TUserItemType Typ)
{
    DodajZmienna(TUserItemStore{Nazwa, Data, Size, Typ});
}

void TQvStorage::DoFormShow(QObject* Sender)
{
    if (Aktywny() && (!FTylkoPierwszeShow || !FByloShow)) {
        // Set before the read, so that a pass which fails on a value still counts as the first
        // show and is not repeated at the next one.
        FByloShow = true;
        try {
            CzytajWszystko(kWszystko);
        } catch (const EConvertError& e) {
            // A show must not end in an exception inside the window system's event
            // handling; the pass stops where the value did not convert.
            std::fprintf(stderr, "sdtester: settings of %s not fully read: %s\n", qPrintable(FSekcja),
                         qPrintable(e.Message()));
        }
    }
    // Runs after the read, so the form's own handler already sees the restored values; it runs
    // after a failed or skipped read as well.
    if (FSaveFormShow)
        FSaveFormShow(Sender);
}

void TQvStorage::DoFormCloseQuery(QObject* Sender, bool& CanClose)
{
    // The earlier handler is asked first because it may refuse the close, and then nothing is
    // written.
    if (FSaveFormCloseQuery)
        FSaveFormCloseQuery(Sender, CanClose);
    if (CanClose && Aktywny())
        ZapiszWszystko(kWszystko);
}

void TQvStorage::CzytajWszystko(TSaveReadItemSet ARead)
{
    if (BeforeCzytajWsz)
        BeforeCzytajWsz(this);
    OdswiezNazwePliku();
    OdswiezSekcje();
    void* h = nullptr;
    // The Before and After events and the scale notice below run even when the store cannot be
    // opened; only the values are skipped.
    if (Otworz(FNazwaPliku, h, false)) {
        // Closes the store on every way out of this block. UstawWlasciwoscZTekstu() may throw when
        // a text does not convert, and the handle would otherwise stay open while DoFormShow()
        // catches the error.
        struct Closer {
            TQvStorage* s;
            void* h;
            ~Closer() { s->Zamknij(h, false); }
        } closer{this, h};
        if (ARead & sriKomponenty) {
            CzytajPozycjeFormy(h);
            if (WybierzTyp(h, tzKomponenty)) {
                for (const QString& line : std::as_const(FWlasciwosci)) {
                    QString text;
                    // A line with no stored value leaves the property as the form set it, and so
                    // does one whose component or property is not found.
                    if (!CzytajWartosc(h, line, text))
                        continue;
                    QString comp, prop;
                    PodzielNazwe(line, comp, prop);
                    QObject* c = ZnajdzKomponent(FOwner, comp);
                    if (!c)
                        continue;
                    const QMetaProperty p = ZnajdzWlasciwosc(c, prop);
                    if (p.isValid())
                        UstawWlasciwoscZTekstu(c, p, text);
                }
            }
        }
        if (ARead & sriZmienne)
            CzytajZmienneZ(h);
    }
    // With the zoom not restored, no rescaling in this pass raises the event, so it is raised here
    // for handlers that rely on getting it after each read.
    if (!FZachowajSkaleFormy && FDoAlwaysOnZmianaSkali)
        ZglosZmianeSkali();
    if (AfterCzytajWsz)
        AfterCzytajWsz(this);
}

void TQvStorage::ZapiszWszystko(TSaveReadItemSet ASave)
{
    if (BeforeZapiszWsz)
        BeforeZapiszWsz(this);
    OdswiezNazwePliku();
    OdswiezSekcje();
    void* h = nullptr;
    if (Otworz(FNazwaPliku, h, true)) {
        if (ASave & sriZmienne)
            ZapiszZmienneDo(h);
        if (ASave & sriKomponenty) {
            // One flag is enough to write all six placement values; which of them are used is
            // decided on reading.
            if (FZachowajPozFormy || FZachowajSizeFormy || FZachowajSkaleFormy)
                ZapiszPozycjeFormy(h);
            if (WybierzTyp(h, tzKomponenty)) {
                for (const QString& line : std::as_const(FWlasciwosci)) {
                    QString comp, prop;
                    PodzielNazwe(line, comp, prop);
                    QObject* c = ZnajdzKomponent(FOwner, comp);
                    if (!c)
                        continue;
                    const QMetaProperty p = ZnajdzWlasciwosc(c, prop);
                    if (!p.isValid())
                        continue;
                    bool storable = false;
                    const QString text = WlasciwoscJakoTekst(c, p, storable);
                    // Only values that WlasciwoscJakoTekst() reports as expressible in text are
                    // written; the others leave no entry.
                    if (storable)
                        ZapiszWartosc(h, c->objectName() + u'.' + QString::fromLatin1(p.name()), text);
                }
            }
        }
        Zamknij(h, true);
    }
    if (AfterZapiszWsz)
        AfterZapiszWsz(this);
}

void TQvStorage::ZapiszPozycjeFormy(void* h)
{
    TForm* form = OwnerForm();
    if (!form || !WybierzTyp(h, tzFormPoz))
        return;
    const QRect r = form->NormalRect();
    ZapiszWartosc(h, QStringLiteral("Width"), QString::number(r.width()));
    ZapiszWartosc(h, QStringLiteral("Height"), QString::number(r.height()));
    ZapiszWartosc(h, QStringLiteral("Top"), QString::number(r.top()));
    ZapiszWartosc(h, QStringLiteral("Left"), QString::number(r.left()));
    ZapiszWartosc(h, QStringLiteral("State"), QString::number(int(form->WindowState())));
    ZapiszWartosc(h, QStringLiteral("SkalaFormy"), QString::number(SkalaFormy()));
}

void TQvStorage::CzytajPozycjeFormy(void* h)
{
    TForm* form = OwnerForm();
    if (!(FZachowajPozFormy || FZachowajSizeFormy || FZachowajSkaleFormy) || !form)
        return;
    if (!WybierzTyp(h, tzFormPoz))
        return;
    // Gives the stored number, or the current one when the entry is missing or is not wholly a
    // number, as "12x". Parsing in 64 bits lets 3000000000 through to the clamp instead of
    // failing.
    const auto number = [this, h](const char* name, int current) {
        QString text;
        if (!CzytajWartosc(h, QLatin1String(name), text))
            return qint64(current);
        bool ok = false;
        const qint64 v = text.toLongLong(&ok, 10);
        return ok ? v : qint64(current);
    };
    QWidget* w = form->Widget();
    // The zoom comes before size and place, so that the stored pixels have the last word over what
    // rescaling did to the window.
    if (FZachowajSkaleFormy) {
        if (FMainDataStorage)
            SetSkalaFormy(quint16(std::clamp<qint64>(number("SkalaFormy", SkalaFormy()), SkalaFormy_Min(), SkalaFormy_Max())));
        else
            GSkalaFormy->SkalujOkno(form);
    }
    // A sizeable form gets its stored size back even with FZachowajSizeFormy off.
    if (FZachowajSizeFormy || form->Sizeable()) {
        w->resize(SaneWindowExtent(number("Width", w->width())), w->height());
        w->resize(w->width(), SaneWindowExtent(number("Height", w->height())));
    }
    if (FZachowajPozFormy) {
        w->move(w->x(), SaneWindowCoord(number("Top", w->y())));
        w->move(SaneWindowCoord(number("Left", w->x())), w->y());
        if (FPrzesunOknoJesliZaEkranem)
            FitOnScreen(w);
        const qint64 state = number("State", int(form->WindowState()));
        // A number outside the known states is ignored, so it never becomes an enum value.
        if (state >= TForm::wsNormal && state <= TForm::wsMaximized)
            form->SetWindowState(TForm::TWindowState(state));
    }
}

void TQvStorage::ZapiszZmienneDo(void* h)
{
    if (!WybierzTyp(h, tzUserData))
        return;
    for (const TUserItemStore& item : FItemsUserStore) {
        QString text;
        if (item.Typ == tiString) {
            text = *static_cast<const QString*>(item.Data);
        } else {
            const auto* bytes = static_cast<const unsigned char*>(item.Data);
            text.reserve(item.Size * 2);
            // Each byte becomes two upper-case digits in memory order: 0x0A 0xFF gives "0AFF". The
            // text thus depends on the machine's byte order and on the variable's layout.
            for (int32_t i = 0; i < item.Size; ++i)
                text += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
        }
        ZapiszWartosc(h, item.Nazwa, text);
    }
    PoZmiennych(h, true);
}

void TQvStorage::CzytajZmienneZ(void* h)
{
    if (!WybierzTyp(h, tzUserData))
        return;
    for (const TUserItemStore& item : FItemsUserStore) {
        QString text;
        if (!CzytajWartosc(h, item.Nazwa, text))
            continue;
        if (item.Typ == tiString) {
            *static_cast<QString*>(item.Data) = text;
            continue;
        }
        if (2 * qint64(text.size()) < item.Size)
            continue;
        auto* bytes = static_cast<unsigned char*>(item.Data);
        // Bounded by Size and by the text, so neither is overrun; a single digit left at the end
        // is not used.
        for (int32_t i = 0; i < item.Size && 2 * qint64(i) + 1 < text.size(); ++i) {
            const int hi = hexDigit(text[2 * i]);
            const int lo = hexDigit(text[2 * i + 1]);
            // "0a" gives 10, while a pair with a bad digit, as "1G", gives 0 and the reading goes
            // on with the next pair.
            bytes[i] = (hi < 0 || lo < 0) ? 0 : static_cast<unsigned char>(hi * 16 + lo);
        }
    }
    PoZmiennych(h, false);
}

bool FitOnScreen(QWidget* form)
{
    if (!form)
        return false;
    QRect desktop;
    for (const QScreen* s : QGuiApplication::screens())
        desktop = desktop.united(s->geometry());
    // The frame is measured, title bar included, because move() places the frame of a window as
    // well.
    const QRect f = form->frameGeometry();
    // In 64 bits: a window placed far out must not make the sums wrap round.
    qint64 top = f.top();
    qint64 left = f.left();
    bool moved = false;
    // QRect's bottom and right are the last pixel inside; the desktop ends one past them.
    const qint64 desktopBottom = qint64(desktop.top()) + desktop.height();
    const qint64 desktopRight = qint64(desktop.left()) + desktop.width();
    // Each axis is judged alone. With a desktop from 0 to 1080, a window 300 high moves from top
    // -300 or 1080 but stays at -299 or 1079, where one row of pixels still shows.
    if (top + f.height() <= desktop.top() || top >= desktopBottom) {
        top = 0;
        moved = true;
    }
    if (left + f.width() <= desktop.left() || left >= desktopRight) {
        left = 0;
        moved = true;
    }
    if (moved) {
        form->move(form->x(), int(top));
        form->move(int(left), form->y());
    }
    return moved;
}

// X11 keeps window coordinates and sizes in 16 bits.
int SaneWindowCoord(qint64 v) { return int(std::clamp<qint64>(v, -32768, 32767)); }

// The lower bound is 1, not 0, so that a stored zero or negative size still gives a window; 40000
// becomes 32767.
int SaneWindowExtent(qint64 v) { return int(std::clamp<qint64>(v, 1, 32767)); }
