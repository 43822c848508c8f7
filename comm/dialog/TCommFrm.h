#pragma once
// The modal dialog in which the user chooses, for one TComPort, the port and its framing:
// port, baud rate, data bits, stop bits, parity, flow control and DTR.
//
// The application never creates it itself: TComPort::Konfiguruj does (through the hook that
// InstallKonfigurujDialog sets), fills it with Ustaw, shows it and on OK takes the choice back
// with Podaj. The port box lists the channels discovery finds, anew each time the box gets
// the focus; its item strings are codes (";" for the port being edited, ":" for the others,
// then an index into FComPortsInfo), and a stored port that is not found stays selectable as
// an extra first item. The baud box keeps its own sorted list of rates in which the user may
// add, edit and delete rates of their own; the standard rates are protected.
//
// Typing the service code (a value of the settings file) and then F4 or S closes the dialog
// with the Retry result; the caller then shows a new one in (or out of) service mode, in
// which every row is usable, all three kinds of channel are listed with their details and a
// popup menu shows the driver versions.

#include "comm/ComPortInfo.h"
#include "comm/TComPort.h"
#include "comm/dialog/TQvComboBox.h"
#include "comm/dialog/TQvKody.h"
#include "platform/Form.h"

#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>

class QGroupBox;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QToolButton;
class TQvDataStorageXml;

class TCommFrm : public TDialogForm {
    Q_OBJECT
public:
    struct TBaudRatePoz {
        quint32 wart = 0; // bits per second
        bool std = false; // one of the standard rates
        bool wybr = false; // the rate the port has now
    };
    using TBaudRateItems = QVector<TBaudRatePoz>;
    // The result of the service switch (QDialog's own are Rejected 0 and Accepted 1).
    static constexpr int mrRetry = 4;

    explicit TCommFrm(QWidget* parent = nullptr);
    ~TCommFrm() override;

    void Ustaw(TComPort* CP, bool Serwis);
    void Podaj();

    bool Serwis() const { return FSerwis; }
    const TBaudRateItems& BRItems() const { return FBRItems; }
    const TComPortsInfo& ComPortsInfo() const { return FComPortsInfo; }
    // The text an item of the port box shows, and the icon it is drawn with (-1: none).
    QString ItemText(const QString& text) const;
    int ItemIcon(const QString& text) const;
    // The text a baud entry shows.
    QString BaudText(int index) const;

    // The input box that asks for a baud rate: true when the user confirmed, with the typed
    // text in value. Replaceable, so that nothing modal blocks a test.
    using TInputBox =
        std::function<bool(QWidget* parent, const QString& title, const QString& prompt, QString& value)>;
    static TInputBox& InputBox();

    // The service code: the settings file's global value "KodSerwisowy", upper-cased;
    // "ZUGA" when the value is absent or empty.
    static QString KodSerwisowy();

    // The form's own key-down handler; the key-sequence catcher passes every key on to it.
    TQvKody::TOnKeyDown OnKeyDown;

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    TQvComboBox* BxPort;
    TOwnerDrawComboBox* BxBaud;
    TOwnerDrawComboBox* BxBits;
    TOwnerDrawComboBox* BxStop;
    TOwnerDrawComboBox* BxParity;
    TOwnerDrawComboBox* BxFlow;
    TOwnerDrawComboBox* BxDTR;
    QToolButton* bbPortSearch;
    QToolButton* bbBRDod;
    QToolButton* bbBREdytuj;
    QToolButton* bbBRUsun;
    QPushButton* bOK;
    QPushButton* bAnuluj;
    TQvKody* QvKody1;
    QMenu* pm;
    QAction* lib1;
    QAction* drv1;
    QAction* N1;
    QAction* Wersja1;
    TQvDataStorageXml* QvDS;

    void bbPortSearchClick();
    void bbBRDodClick();
    void bbBREdytujClick();
    void bbBRUsunClick();

private:
    void FormShow();
    void bOKClick();
    void bAnulujClick();
    void BxPortEnter();
    void BxPortChange();
    void BxPortDropDown();
    void BxPortDrawItem(QPainter& c, int Index, const QRect& Rect, TOwnerDrawComboBox::TOwnerDrawState State);
    void BxBaudChange();
    void BxBaudDrawItem(QPainter& c, int Index, const QRect& Rect, TOwnerDrawComboBox::TOwnerDrawState State);
    void CBDrawItem(TOwnerDrawComboBox* Control, QPainter& c, int Index, const QRect& Rect,
                    TOwnerDrawComboBox::TOwnerDrawState State);
    void QvDSAfterCzytajWsz();
    void QvKody1EnterPass(const QString& pass);

    void FillPortList(bool initial);
    int FindPort(const QString& portData) const;
    static int ItemNumber(const QString& text);
    bool NamesFoundPort(const QString& text) const;
    bool SelectedPortData(QString& portData) const;
    bool PortUsable() const;
    void UpdateOK();
    void FillBaudList(bool select);
    int InsertBaudRate(quint32 rate, bool std);
    void DeleteBaudRate(int index);
    void RebuildBaudItems();
    void UpdateBaudButtons();
    static bool IsStdBaudRate(quint32 rate);
    bool AskBaudRate(qint64& rate);
    void FillChoice(TOwnerDrawComboBox* combo, const QStringList& texts, int current);
    void LayoutRows();
    // Centres the dialog over the main window with the size it has now.
    void Wysrodkuj();
    bool OptionSet(TComPort::TDostepneOpcje set, TComPort::TDostepnaOpcja o) const;

    QString FBiezPort;
    bool FSerwis = false;
    TBaudRateItems FBRItems;
    TComPortsInfo FComPortsInfo;
    QPointer<TComPort> FComPortOwner;
    bool FWysrodkuj = false; // no stored position: centred over the main window
};

// Makes TComPort::Konfiguruj show this dialog.
void InstallKonfigurujDialog();
