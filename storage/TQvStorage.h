#pragma once
// The settings store of a form. Dropped on a form, it remembers between runs the form's
// place, size, window state and the zoom, the properties of the form's components named in
// Wlasciwosci ("cp.BaudRate"), and variables that code registers. It hooks the form's show
// and close-query events: it reads when the form is first shown and writes whenever the form
// agrees to close, chaining to the handlers the form had (a second store chains to the first).
//
// This class decides what is kept, under which names and when; where values go is up to a
// descendant, through the seven storage operations (Otworz ... PoZmiennych), every value
// travelling as a name and a text.
//
// The store belongs to its form: it is in the form's component list and the form frees it.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class QWidget;
class TForm;

enum TUserItemType { tiString, tiRawData };

// A registered variable: for tiString, Data points to a QString; for tiRawData to Size bytes.
// The store keeps only the pointer, so the variable must outlive the store's passes.
struct TUserItemStore {
    QString Nazwa;
    void* Data = nullptr;
    int32_t Size = 0;
    TUserItemType Typ = tiString;
};
using TItemsUserStore = std::vector<TUserItemStore>;

enum TTypDanychZap { tzUserData, tzKomponenty, tzFormPoz };

class TQvStorage : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Aktywny READ Aktywny WRITE SetAktywny)
    Q_PROPERTY(bool AutoSekcja READ AutoSekcja WRITE SetAutoSekcja)
    Q_PROPERTY(bool PrzesunOknoJesliZaEkranem READ PrzesunOknoJesliZaEkranem WRITE SetPrzesunOknoJesliZaEkranem)
    Q_PROPERTY(QString Sekcja READ Sekcja WRITE SetSekcja)
    Q_PROPERTY(QStringList Wlasciwosci READ Wlasciwosci WRITE SetWlasciwosci)
    Q_PROPERTY(bool TylkoPierwszeShow READ TylkoPierwszeShow WRITE SetTylkoPierwszeShow)
    Q_PROPERTY(bool ZachowajPozFormy READ ZachowajPozFormy WRITE SetZachowajPozFormy)
    Q_PROPERTY(bool ZachowajSizeFormy READ ZachowajSizeFormy WRITE SetZachowajSizeFormy)
    Q_PROPERTY(bool ZachowajSkaleFormy READ ZachowajSkaleFormy WRITE SetZachowajSkaleFormy)
    Q_PROPERTY(bool MainDataStorage READ MainDataStorage WRITE SetMainDataStorage)
    Q_PROPERTY(qint32 PixelsPerInch READ PixelsPerInch WRITE SetPixelsPerInch)
    Q_PROPERTY(bool DoAlwaysOnZmianaSkali READ DoAlwaysOnZmianaSkali WRITE SetDoAlwaysOnZmianaSkali)

public:
    enum TSaveReadItem { sriKomponenty = 1, sriZmienne = 2 };
    using TSaveReadItemSet = unsigned;
    static constexpr TSaveReadItemSet kWszystko = sriKomponenty | sriZmienne;

    using TOnDataSaveWszProc = std::function<void(TQvStorage* Sender)>;
    using TNotifyEvent = std::function<void(QObject* Sender)>;

    // The owner is the form the store serves; it may be null (then nothing is hooked and
    // the form placement is neither read nor written).
    explicit TQvStorage(QObject* AOwner);
    ~TQvStorage() override;

    QObject* Owner() const { return FOwner; }
    TForm* OwnerForm() const;

    virtual bool Aktywny() const { return FAktywny; }
    virtual void SetAktywny(bool v) { FAktywny = v; }
    bool AutoSekcja() const { return FAutoSekcja; }
    void SetAutoSekcja(bool v);
    bool PrzesunOknoJesliZaEkranem() const { return FPrzesunOknoJesliZaEkranem; }
    void SetPrzesunOknoJesliZaEkranem(bool v) { FPrzesunOknoJesliZaEkranem = v; }
    QString Sekcja() const { return FSekcja; }
    void SetSekcja(const QString& v);
    const QStringList& Wlasciwosci() const { return FWlasciwosci; }
    void SetWlasciwosci(const QStringList& v) { FWlasciwosci = v; }
    bool TylkoPierwszeShow() const { return FTylkoPierwszeShow; }
    void SetTylkoPierwszeShow(bool v) { FTylkoPierwszeShow = v; }
    bool ZachowajPozFormy() const { return FZachowajPozFormy; }
    void SetZachowajPozFormy(bool v) { FZachowajPozFormy = v; }
    bool ZachowajSizeFormy() const { return FZachowajSizeFormy; }
    void SetZachowajSizeFormy(bool v) { FZachowajSizeFormy = v; }
    bool ZachowajSkaleFormy() const { return FZachowajSkaleFormy; }
    void SetZachowajSkaleFormy(bool v) { FZachowajSkaleFormy = v; }
    bool MainDataStorage() const { return FMainDataStorage; }
    void SetMainDataStorage(bool v) { FMainDataStorage = v; }
    qint32 PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(qint32 v) { FPixelsPerInch = v <= 0 ? 96 : v; }
    bool DoAlwaysOnZmianaSkali() const { return FDoAlwaysOnZmianaSkali; }
    void SetDoAlwaysOnZmianaSkali(bool v) { FDoAlwaysOnZmianaSkali = v; }

    // The global form scale in percent; only the main store may change it.
    virtual quint16 SkalaFormy() const;
    virtual void SetSkalaFormy(quint16 v);

    TOnDataSaveWszProc BeforeCzytajWsz;
    TOnDataSaveWszProc BeforeZapiszWsz;
    TOnDataSaveWszProc AfterCzytajWsz;
    TOnDataSaveWszProc AfterZapiszWsz;
    TNotifyEvent AfterZmianaSkali;

    void CzytajWszystko(TSaveReadItemSet ARead);
    virtual void ZapiszWszystko(TSaveReadItemSet ASave);
    void CzytajKomponenty() { CzytajWszystko(sriKomponenty); }
    void ZapiszKomponenty() { ZapiszWszystko(sriKomponenty); }
    void CzytajZmienne() { CzytajWszystko(sriZmienne); }
    void ZapiszZmienne() { ZapiszWszystko(sriZmienne); }

    void DodajZmienna(const TUserItemStore& UserItemStore);
    void DodajZmienna(const QString& Nazwa, void* Data, int32_t Size, TUserItemType Typ);
    void WyczyscListeZmiennych() { FItemsUserStore.clear(); }
    const TItemsUserStore& Zmienne() const { return FItemsUserStore; }

    static quint16 SkalaFormy_Min() { return 50; }
    static quint16 SkalaFormy_Max() { return 400; }
    // Opens the zoom dialog for this store; true when it was confirmed.
    bool SkalaFormy_Edytuj();
    int SkalaFormy_Skaluj(int Wart, bool UwzglednijDPIEkranu) const;
    double SkalaFormyMn(bool UwzglednijDPIEkranu) const;
    // The pixel density of the screen (of the primary one).
    virtual int PixelsPerInchEkranu() const;

    // Raises AfterZmianaSkali; the global scale calls it after rescaling the form.
    void ZglosZmianeSkali();

protected:
    virtual void OdswiezNazwePliku() = 0;
    virtual bool Otworz(const QString& NazwaPliku, void*& Uchwyt, bool Zapis) = 0;
    virtual bool WybierzTyp(void* Uchwyt, TTypDanychZap Typ) = 0;
    virtual void ZapiszWartosc(void* Uchwyt, const QString& Nazwa, const QString& Tekst) = 0;
    virtual bool CzytajWartosc(void* Uchwyt, const QString& Nazwa, QString& Tekst) = 0;
    virtual void Zamknij(void* Uchwyt, bool Zapis) = 0;
    virtual void PoZmiennych(void* Uchwyt, bool Zapis) = 0;

    QString FNazwaPliku;

private:
    void DoFormShow(QObject* Sender);
    void DoFormCloseQuery(QObject* Sender, bool& CanClose);
    void OdswiezSekcje();
    void CzytajPozycjeFormy(void* h);
    void ZapiszPozycjeFormy(void* h);
    void CzytajZmienneZ(void* h);
    void ZapiszZmienneDo(void* h);

    QObject* FOwner;
    QStringList FWlasciwosci;
    QString FSekcja;
    bool FAutoNazwaPliku = true;
    bool FAutoSekcja = true;
    bool FZachowajPozFormy = true;
    bool FZachowajSizeFormy = true;
    bool FZachowajSkaleFormy = true;
    bool FPrzesunOknoJesliZaEkranem = false;
    TItemsUserStore FItemsUserStore;
    std::function<void(QObject*)> FSaveFormShow;
    std::function<void(QObject*, bool&)> FSaveFormCloseQuery;
    bool FHooked = false;
    bool FTylkoPierwszeShow = true;
    bool FByloShow = false;
    bool FMainDataStorage = false;
    qint32 FPixelsPerInch = 96;
    bool FDoAlwaysOnZmianaSkali = true;
    bool FAktywny = true;
};

// Moves a window that lies wholly outside the desktop (all screens together) back to top
// or left 0; a window that is partly visible stays. True when it moved the window.
bool FitOnScreen(QWidget* form);

// A window position or size that comes from outside (the settings file, a stored dialog
// position) is brought into the range a window system holds before it is used, so that
// no sum such as top + height can overflow.
int SaneWindowCoord(qint64 v);
int SaneWindowExtent(qint64 v);
