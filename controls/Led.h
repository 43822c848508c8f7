#pragma once
#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QPainter;

// A painted two-colour LED: on and off state, four shapes, a shadow and a highlight,
// blinking on its own timer. LEDs can be chained through LedSLAVE so that the slaves
// blink in step with the first LED of the chain (the master); only a master runs a timer.
//
// A circle keeps itself square on every resize it is told of; a hidden widget is told
// of a resize only when it is shown or rendered, so its size squares up then.
//
// The links are weak: a LED owns neither its slave nor its master, and a LED that is
// destroyed unhooks itself from both, so neither side is ever left pointing at it.
class TLed : public QWidget {
    Q_OBJECT
public:
    enum TKsztalt { ksKolo, ksProstokat, ksOwal, ksZProstokat };
    Q_ENUM(TKsztalt)

    // Event handler with the sender first; an empty function means "not assigned".
    using TNotifyEvent = std::function<void(QObject* Sender)>;

    Q_PROPERTY(TLed* LedSLAVE READ LedSLAVE WRITE setLedSLAVE)
    Q_PROPERTY(TKsztalt Ksztalt READ Ksztalt WRITE setKsztalt)
    Q_PROPERTY(int GrObwodu READ GrObwodu WRITE setGrObwodu)
    Q_PROPERTY(int GrCienia READ GrCienia WRITE setGrCienia)
    Q_PROPERTY(int Czas READ Czas WRITE setCzas)
    Q_PROPERTY(int GranicaX READ GranicaX WRITE setGranicaX)
    Q_PROPERTY(int GranicaY READ GranicaY WRITE setGranicaY)
    Q_PROPERTY(int WysokoscZProst READ WysokoscZProst WRITE setWysokoscZProst)
    Q_PROPERTY(int SzerokoscZProst READ SzerokoscZProst WRITE setSzerokoscZProst)
    Q_PROPERTY(bool Checked READ Checked WRITE setChecked)
    Q_PROPERTY(bool Migaj READ Migaj WRITE setMigaj)
    Q_PROPERTY(bool StanMig READ StanMig)
    Q_PROPERTY(bool RysujLuk READ RysujLuk WRITE setRysujLuk)
    Q_PROPERTY(bool RysujCien READ RysujCien WRITE setRysujCien)
    Q_PROPERTY(QColor KolorObwodu READ KolorObwodu WRITE setKolorObwodu)
    Q_PROPERTY(QColor ColorOn1 READ ColorOn1 WRITE setColorOn1)
    Q_PROPERTY(QColor ColorOn2 READ ColorOn2 WRITE setColorOn2)
    Q_PROPERTY(QColor ColorOff1 READ ColorOff1 WRITE setColorOff1)
    Q_PROPERTY(QColor ColorOff2 READ ColorOff2 WRITE setColorOff2)
    Q_PROPERTY(QColor ColorDisabled READ ColorDisabled WRITE setColorDisabled)
    Q_PROPERTY(QColor KolorLuku READ KolorLuku WRITE setKolorLuku)
    Q_PROPERTY(QColor KolorCieniaJ READ KolorCieniaJ WRITE setKolorCieniaJ)
    Q_PROPERTY(QColor KolorCieniaC READ KolorCieniaC WRITE setKolorCieniaC)
    Q_PROPERTY(bool Enabled READ isEnabled WRITE setEnabled)
    Q_PROPERTY(bool Visible READ Visible WRITE setVisible)
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE setShowHint)

    explicit TLed(QWidget* parent = nullptr);

    // The control's own visibility flag, whatever its parent's state.
    bool Visible() const { return !isHidden(); }
    ~TLed() override;

    TLed* LedSLAVE() const { return FLedSlave.data(); }
    void setLedSLAVE(TLed* s);
    // The LED whose LedSLAVE points here, if any.
    TLed* LedParent() const { return FLedParent.data(); }

    TKsztalt Ksztalt() const { return FKsztalt; }
    void setKsztalt(TKsztalt v);
    int GrObwodu() const { return FGrObwodu; }
    void setGrObwodu(int v);
    int GrCienia() const { return FGrCienia; }
    void setGrCienia(int v);
    int Czas() const { return FCzas; }
    void setCzas(int v);
    int GranicaX() const { return FGranicaX; }
    void setGranicaX(int v);
    int GranicaY() const { return FGranicaY; }
    void setGranicaY(int v);
    int WysokoscZProst() const { return FWysokoscZProst; }
    void setWysokoscZProst(int v);
    int SzerokoscZProst() const { return FSzerokoscZProst; }
    void setSzerokoscZProst(int v);
    bool Checked() const { return FChecked; }
    void setChecked(bool v);
    bool Migaj() const { return FMigaj; }
    void setMigaj(bool v);
    bool StanMig() const { return FStanMig; }
    bool RysujLuk() const { return FRysujLuk; }
    void setRysujLuk(bool v);
    bool RysujCien() const { return FRysujCien; }
    void setRysujCien(bool v);
    QColor KolorObwodu() const { return FKolorObwodu; }
    void setKolorObwodu(const QColor& v);
    QColor ColorOn1() const { return FColorOn1; }
    void setColorOn1(const QColor& v);
    QColor ColorOn2() const { return FColorOn2; }
    void setColorOn2(const QColor& v);
    QColor ColorOff1() const { return FColorOff1; }
    void setColorOff1(const QColor& v);
    QColor ColorOff2() const { return FColorOff2; }
    void setColorOff2(const QColor& v);
    QColor ColorDisabled() const { return FColorDisabled; }
    void setColorDisabled(const QColor& v);
    QColor KolorLuku() const { return FKolorLuku; }
    void setKolorLuku(const QColor& v);
    QColor KolorCieniaJ() const { return FKolorCieniaJ; }
    void setKolorCieniaJ(const QColor& v);
    QColor KolorCieniaC() const { return FKolorCieniaC; }
    void setKolorCieniaC(const QColor& v);
    bool ShowHint() const { return FShowHint; }
    void setShowHint(bool v) { FShowHint = v; }

    TNotifyEvent OnChangeOn;
    TNotifyEvent OnChangeOff;
    TNotifyEvent OnMigniecie1;
    TNotifyEvent OnMigniecie2;

    // Blink once: the second colour now, the first again after Czas milliseconds.
    void MignijRaz();
    // Redraws in the steady (first-phase) colour, or ColorDisabled while disabled.
    void Paint();
    // One blink step; the blink timer calls it on every tick.
    void KrokMigania();

    // The current fill colour and the colour the LED shows now (after the disabled
    // substitution), for callers that need to know without looking at pixels.
    QColor Kolor() const { return FKolor; }
    QColor KolorWidoczny() const { return FKolorRysowany; }
    // True while the blink timer runs.
    bool TimerAktywny() const { return FTimer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QColor KolorStaly() const { return FChecked ? FColorOn1 : FColorOff1; }
    // Sets the colour the LED shows and schedules the redraw.
    void Rysuj(const QColor& c);
    void Odswiez() { update(); }
    void TrzymajKwadrat();
    void RysujCien(QPainter& p) const;
    void RysujKorpus(QPainter& p, const QColor& c) const;
    void RysujLukP(QPainter& p) const;
    // Same LED for the chain rules: the same object, or the same non-empty name.
    bool TenSamLed(const TLed* other) const;
    void OdlaczSlave();

    QTimer FTimer;
    QPointer<TLed> FLedSlave;
    QPointer<TLed> FLedParent;
    TKsztalt FKsztalt = ksKolo;
    int FGrObwodu = 1;
    int FGrCienia = 0;
    int FCzas = 500;
    int FGranicaX = 5;
    int FGranicaY = 5;
    int FWysokoscZProst = 8;
    int FSzerokoscZProst = 8;
    bool FChecked = false;
    bool FMigaj = false;
    bool FStanMig = true;
    bool FRysujLuk = true;
    bool FRysujCien = true;
    bool FShowHint = false;
    QColor FKolorObwodu;
    QColor FColorOn1, FColorOn2, FColorOff1, FColorOff2;
    QColor FColorDisabled;
    QColor FKolorLuku;
    QColor FKolorCieniaJ, FKolorCieniaC;
    QColor FKolor;
    QColor FKolorStary;
    QColor FKolorRysowany;
    bool FWKwadracie = false;
};

using TKsztalt = TLed::TKsztalt;
