/*
 * Shows a modal dialog in which the user picks a port, a baud rate and line settings, and writes
 * them back to a TComPort. A caller builds the form, lets Ustaw fill it from the port, runs it and
 * calls Podaj once it is accepted. Port items hold a mark and an index into FComPortsInfo and baud
 * items are blank rows matched by position to FBRItems, so each list and its box must change
 * together. The fill routines block the boxes' signals, which is why button states are refreshed
 * by explicit UpdateOK and UpdateBaudButtons calls. Hidden options close up the layout before the
 * first show, and the stored zoom is applied after that.
 */
#include "comm/dialog/TCommFrm.h"

#include "comm/D2xx.h"
#include "comm/UsbChannel.h"
#include "comm/dialog/PortIcons.h"
#include "platform/MessageBox.h"
#include "storage/TQvDataStorageXml.h"
#include "xml/qvXML.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <algorithm>
#include <cstdint>

namespace {

// Used when the shared XML has no code or a blank one. KodSerwisowy returns it without
// upper-casing, and the typed text is upper-cased before the comparison, so this must be written
// in capitals.
const QString kDomyslnyKodSerwisowy = QStringLiteral("ZUGA");

// ptInny has no picture and gives −1. BxPortDrawItem then skips the icon but keeps the text at the
// same indent, so the rows stay aligned.
int ComIcon(TCPPortTyp typ)
{
    switch (typ) {
    case ptBT: return piBluetooth;
    case ptModem: return piModem;
    case ptSerial: return piSzeregowy;
    case ptUSB: return piUsb;
    case ptInny: break;
    }
    return -1;
}

// The parent owns the button. StrongFocus lets a click take the focus as well as Tab, so the box
// that had it gets its focus-out before the button's action runs.
QToolButton* GlyphButton(QWidget* parent, const char* name, const QIcon& icon, const QString& tip)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(icon);
    b->setIconSize(QSize(16, 16));
    b->setToolTip(tip);
    b->setAutoRaise(false);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

} // namespace

// Returns a reference to one shared function object, so assigning to it replaces the prompt for
// all callers, AskBaudRate among them. A replacement has to keep the contract: true on acceptance,
// with value changed only then.
TCommFrm::TInputBox& TCommFrm::InputBox()
{
    static TInputBox box = [](QWidget* parent, const QString& title, const QString& prompt, QString& value) {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, value, &ok);
        if (ok)
            value = text;
        return ok;
    };
    return box;
}

// Looks for KodSerwisowy under the global node; a missing document, a missing node and a value of
// blanks alike lead to the default. GWspolnyXML itself must exist before the call, as it is used
// without a check.
QString TCommFrm::KodSerwisowy()
{
    TqvXML* doc = GWspolnyXML->xml();
    TqvXMLNode* global = doc ? doc->NodeByName(QStringLiteral("global")) : nullptr;
    TqvXMLNode* n = global ? global->NodeByName(QStringLiteral("KodSerwisowy")) : nullptr;
    const QString kod = n ? n->Value().trimmed().toUpper() : QString();
    return kod.isEmpty() ? kDomyslnyKodSerwisowy : kod;
}

// Builds the form at 100 % coordinates with empty boxes; Ustaw supplies the contents and the final
// visibility. The order matters in places: the boxes exist before the row table that places them,
// and the handlers are attached once the widgets they use are there.
TCommFrm::TCommFrm(QWidget* parent)
    : TDialogForm(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                              | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("CommFrm"));
    SetSizeable(false);
    // The classic dialog face; Qt picks the closest one the system has.
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    setFont(f);
    // Fixed only once the common scale has been applied (QvDSAfterCzytajWsz): the scaler
    // resizes the window itself.
    resize(425, 261);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(0, 0, 417, 227);
    InsertComponent(GroupBox1);

    // One line of the dialog. label points at the form's member, so the loop can store the label
    // it creates there, while the boxes are made beforehand because the port box has a class of
    // its own.
    struct RowDef {
        QLabel** label;
        const char* labelName;
        const char* caption;
        TOwnerDrawComboBox* combo;
        const char* comboName;
        int top;
        int width;
    };
    BxPort = new TQvComboBox(GroupBox1);
    // BxPortDropDown works out how far the dropped list reaches beyond the box, from the texts the
    // box holds at that moment.
    BxPort->setMoveAuto(false);
    BxPort->setMoveLeft(0);
    BxPort->setMoveRight(0);
    BxBaud = new TOwnerDrawComboBox(GroupBox1);
    BxBits = new TOwnerDrawComboBox(GroupBox1);
    BxStop = new TOwnerDrawComboBox(GroupBox1);
    BxParity = new TOwnerDrawComboBox(GroupBox1);
    BxFlow = new TOwnerDrawComboBox(GroupBox1);
    BxDTR = new TOwnerDrawComboBox(GroupBox1);
    // Listed from top to bottom as shown on the form; the label numbers do not follow that order,
    // with Label4 above Label3. The widths of the port and baud boxes are provisional, since Ustaw
    // sets them again according to the buttons beside them.
    const RowDef rows[] = {
        {&Label1, "Label1", "Port:", BxPort, "BxPort", 15, 183},
        {&Label2, "Label2", "Baud rate:", BxBaud, "BxBaud", 45, 151},
        {&Label4, "Label4", "Data bits:", BxBits, "BxBits", 75, 271},
        {&Label3, "Label3", "Stop bits:", BxStop, "BxStop", 104, 271},
        {&Label5, "Label5", "Parity:", BxParity, "BxParity", 134, 271},
        {&Label6, "Label6", "Flow control:", BxFlow, "BxFlow", 163, 271},
        {&Label7, "Label7", "Enable DTR:", BxDTR, "BxDTR", 192, 271},
    };
    for (const RowDef& r : rows) {
        auto* l = new QLabel(QString::fromLatin1(r.caption), GroupBox1);
        l->setObjectName(QString::fromLatin1(r.labelName));
        l->setGeometry(10, r.top, 127, 24);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        *r.label = l;
        r.combo->setObjectName(QString::fromLatin1(r.comboName));
        r.combo->setGeometry(138, r.top, r.width, 24);
        r.combo->setItemHeight(18);
        InsertComponent(l);
        InsertComponent(r.combo);
    }
    // Tab order follows the rows, as the labels read.
    Label1->setBuddy(BxPort);

    bbPortSearch = GlyphButton(GroupBox1, "bbPortSearch", GlyphSearch(), QStringLiteral("Szukaj portu"));
    bbPortSearch->setGeometry(384, 15, 24, 24);
    bbBRDod = GlyphButton(GroupBox1, "bbBRDod", GlyphAdd(), QStringLiteral("Dodaj szybkość"));
    bbBRDod->setGeometry(336, 45, 24, 24);
    bbBREdytuj = GlyphButton(GroupBox1, "bbBREdytuj", GlyphEdit(), QStringLiteral("Zmień szybkość"));
    bbBREdytuj->setGeometry(360, 45, 24, 24);
    bbBRUsun = GlyphButton(GroupBox1, "bbBRUsun", GlyphDelete(), QStringLiteral("Usuń szybkość"));
    bbBRUsun->setGeometry(384, 45, 24, 24);
    for (QWidget* w : {bbPortSearch, bbBRDod, bbBREdytuj, bbBRUsun})
        InsertComponent(w);

    bOK = new QPushButton(QStringLiteral("OK"), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    bOK->setGeometry(198, 230, 112, 31);
    bOK->setDefault(true);
    bOK->setAutoDefault(true);
    bAnuluj = new QPushButton(QStringLiteral("Cancel"), this);
    bAnuluj->setObjectName(QStringLiteral("bAnuluj"));
    bAnuluj->setGeometry(313, 230, 112, 31);
    // Without this Cancel would become the default button while it has the focus; this way OK
    // keeps that role.
    bAnuluj->setAutoDefault(false);
    InsertComponent(bOK);
    InsertComponent(bAnuluj);

    // Every call puts its second widget directly after its first, so the chain has to be built
    // from front to back. Calls in another order would pull links apart that were already made.
    setTabOrder(BxPort, bbPortSearch);
    setTabOrder(bbPortSearch, BxBaud);
    setTabOrder(BxBaud, bbBRDod);
    setTabOrder(bbBRDod, bbBREdytuj);
    setTabOrder(bbBREdytuj, bbBRUsun);
    setTabOrder(bbBRUsun, BxBits);
    setTabOrder(BxBits, BxStop);
    setTabOrder(BxStop, BxParity);
    setTabOrder(BxParity, BxFlow);
    setTabOrder(BxFlow, BxDTR);
    setTabOrder(BxDTR, bOK);
    setTabOrder(bOK, bAnuluj);

    // The form's own key-down handler is in place before the catcher hooks the form.
    if (TKeyPreview* preview = TKeyPreview::Of(this))
        preview->OnKeyDown = [this](QObject* Sender, uint16_t& Key, Qt::KeyboardModifiers Shift) {
            // OnKeyDown is looked up at each key press, so a handler assigned after construction
            // still takes effect.
            if (OnKeyDown)
                OnKeyDown(Sender, Key, Shift);
        };
    QvKody1 = new TQvKody(this);
    QvKody1->setObjectName(QStringLiteral("QvKody1"));
    QvKody1->setKodKlawiszaStop(115);
    // The collected text comes here for checking; a match with the service code ends the dialog
    // with mrRetry.
    QvKody1->OnEnterPass = [this](QObject*, const QString& pass) { QvKody1EnterPass(pass); };

    pm = new QMenu(this);
    pm->setObjectName(QStringLiteral("pm"));
    // This entry, drv1 and Wersja1 are read-outs: Ustaw puts the version texts into them in
    // service mode.
    lib1 = pm->addAction(QStringLiteral("lib:"));
    lib1->setObjectName(QStringLiteral("lib1"));
    drv1 = pm->addAction(QStringLiteral("drv:"));
    drv1->setObjectName(QStringLiteral("drv1"));
    N1 = pm->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    Wersja1 = pm->addAction(QStringLiteral("Wersja"));
    Wersja1->setObjectName(QStringLiteral("Wersja1"));
    // Qt emits customContextMenuRequested just under the CustomContextMenu policy, so the
    // connection below stays silent until Ustaw switches the policy for service mode.
    setContextMenuPolicy(Qt::NoContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) {
                // A popup is a window of its own, which the zoom does not reach.
                pm->setFont(font());
                pm->popup(mapToGlobal(at));
            });

    // The form's show handler first, so the store chains to it when it hooks the form.
    OnShow = [this](QObject*) { FormShow(); };
    QvDS = new TQvDataStorageXml(this);
    QvDS->setObjectName(QStringLiteral("QvDS"));
    QvDS->SetAktywny(false);
    QvDS->SetAutoSekcja(false);
    QvDS->SetSekcja(QStringLiteral("CommFrm"));
    QvDS->SetTylkoPierwszeShow(true);
    QvDS->SetPrzesunOknoJesliZaEkranem(true);
    QvDS->SetZachowajPozFormy(false);
    QvDS->SetZachowajSizeFormy(false);
    // Of the form's geometry only the zoom is kept in this store. The position comes from the port
    // component in Ustaw and goes back to it through the dialog's result, and the size follows
    // from the visible rows and the zoom.
    QvDS->SetZachowajSkaleFormy(true);
    QvDS->SetMainDataStorage(false);
    QvDS->AfterCzytajWsz = [this](QObject*) { QvDSAfterCzytajWsz(); };
    InsertComponent(QvDS);

    connect(bOK, &QPushButton::clicked, this, [this] { bOKClick(); });
    connect(bAnuluj, &QPushButton::clicked, this, [this] { bAnulujClick(); });
    connect(bbPortSearch, &QToolButton::clicked, this, [this] { bbPortSearchClick(); });
    connect(bbBRDod, &QToolButton::clicked, this, [this] { bbBRDodClick(); });
    connect(bbBREdytuj, &QToolButton::clicked, this, [this] { bbBREdytujClick(); });
    connect(bbBRUsun, &QToolButton::clicked, this, [this] { bbBRUsunClick(); });
    BxPort->OnEnter = [this](QObject*) { BxPortEnter(); };
    BxPort->OnDropDown = [this](QObject*) { BxPortDropDown(); };
    // The fill routines hold a QSignalBlocker, so this and the baud connection react to the user's
    // choices and to the unblocked setCurrentIndex calls in the button handlers, not to a list
    // being rebuilt.
    connect(BxPort, &QComboBox::currentIndexChanged, this, [this] { BxPortChange(); });
    connect(BxBaud, &QComboBox::currentIndexChanged, this, [this] { BxBaudChange(); });
    BxPort->OnDrawItem = [this](TOwnerDrawComboBox*, QPainter& c, int i, const QRect& r,
                                TOwnerDrawComboBox::TOwnerDrawState s) { BxPortDrawItem(c, i, r, s); };
    BxBaud->OnDrawItem = [this](TOwnerDrawComboBox*, QPainter& c, int i, const QRect& r,
                                TOwnerDrawComboBox::TOwnerDrawState s) { BxBaudDrawItem(c, i, r, s); };
    for (TOwnerDrawComboBox* b : {BxBits, BxStop, BxParity, BxFlow, BxDTR})
        b->OnDrawItem = [this](TOwnerDrawComboBox* cb, QPainter& c, int i, const QRect& r,
                               TOwnerDrawComboBox::TOwnerDrawState s) { CBDrawItem(cb, c, i, r, s); };
}

TCommFrm::~TCommFrm() = default;

// Service mode overrides the port's option set, so hidden or locked options become available
// there. Ustaw uses this both for enabling and for showing.
bool TCommFrm::OptionSet(TComPort::TDostepneOpcje set, TComPort::TDostepnaOpcja o) const
{
    return FSerwis || set.contains(o);
}

// Loads the port's settings and shapes the form around them. The pointer is kept for later calls,
// so CP must outlive the dialog's use; with null the form stays unfilled and Podaj does nothing.
// Meant to run once per form, before it is shown: LayoutRows moves the rows up from where they
// are, so a second run would move them again.
void TCommFrm::Ustaw(TComPort* CP, bool Serwis)
{
    FSerwis = Serwis;
    FComPortOwner = CP;
    if (!CP)
        return;
    // The reference for the whole session: it decides which item is bold, whether an extra item is
    // needed and which busy device may still be confirmed. It has to be set before FillPortList
    // reads it.
    FBiezPort = CP->PortData().left(255);
    FillPortList(true);

    const TComPort::TDostepneOpcje dost = CP->DostepneOpcje();
    BxPort->setEnabled(OptionSet(dost, TComPort::oPort));
    BxBaud->setEnabled(OptionSet(dost, TComPort::oSzybkosc));
    BxBits->setEnabled(OptionSet(dost, TComPort::oBityDanych));
    BxStop->setEnabled(OptionSet(dost, TComPort::oBityStopu));
    BxParity->setEnabled(OptionSet(dost, TComPort::oParzystosc));
    BxFlow->setEnabled(OptionSet(dost, TComPort::oKontrolaPrzeplywu));
    BxDTR->setEnabled(OptionSet(dost, TComPort::oSterowanieDTR));
    // Even service mode cannot enable the search without a handler to do it.
    bbPortSearch->setEnabled(OptionSet(dost, TComPort::oPortSearch) && bool(CP->OnPortSearch));
    for (TOwnerDrawComboBox* b : {static_cast<TOwnerDrawComboBox*>(BxPort), BxBaud, BxBits, BxStop, BxParity,
                                  BxFlow, BxDTR}) {
        // The boxes paint their field and rows with their own palette's Base colour, so a locked
        // box is greyed by changing that colour. This must come after the setEnabled calls, whose
        // outcome it reads.
        QPalette p = b->palette();
        p.setColor(QPalette::Base, b->isEnabled() ? QApplication::palette().color(QPalette::Base)
                                                  : QApplication::palette().color(QPalette::Button));
        b->setPalette(p);
    }

    FillBaudList(true);
    // The item index is the stored value itself, and Podaj casts it back to TStopBits, so the
    // texts must stay in the order of that enum. The parity and flow control rows work the same
    // way.
    FillChoice(BxStop, {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")}, CP->StopBits());
    // Five data bits are item 0, so 8 bits give 8 − 5 = 3, the fourth text; Podaj adds the 5
    // again.
    FillChoice(BxBits, {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")},
               CP->DataBits() - 5);
    FillChoice(BxParity,
               {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even"), QStringLiteral("Mark"),
                QStringLiteral("Space")},
               CP->Parity());
    FillChoice(BxFlow, {QStringLiteral("None"), QStringLiteral("RTS-CTS"), QStringLiteral("XOn - XOff")},
               CP->FlowControl());
    FillChoice(BxDTR, {QStringLiteral("Off"), QStringLiteral("On")}, CP->EnableDTR() ? 1 : 0);

    // setVisible on a child of a hidden window records the wish; isVisibleTo tells it back.
    const TComPort::TDostepneOpcje wid = CP->WidoczneOpcje();
    BxPort->setVisible(OptionSet(wid, TComPort::oPort));
    BxBaud->setVisible(OptionSet(wid, TComPort::oSzybkosc));
    BxBits->setVisible(OptionSet(wid, TComPort::oBityDanych));
    BxStop->setVisible(OptionSet(wid, TComPort::oBityStopu));
    BxParity->setVisible(OptionSet(wid, TComPort::oParzystosc));
    BxFlow->setVisible(OptionSet(wid, TComPort::oKontrolaPrzeplywu));
    BxDTR->setVisible(OptionSet(wid, TComPort::oSterowanieDTR));
    bbPortSearch->setVisible(OptionSet(wid, TComPort::oPortSearch) && !BxPort->isHidden()
                             && bool(CP->OnPortSearch));
    // Adding, editing and deleting make sense just where own rates are both shown and editable.
    // Unlike the rows, these buttons are not forced on by service mode.
    const bool brButtons = !BxBaud->isHidden() && CP->ShowUserBaudRate() && CP->UserBaudRateEditable();
    bbBRDod->setVisible(brButtons);
    bbBREdytuj->setVisible(brButtons);
    bbBRUsun->setVisible(brButtons);

    // The box ends 8 pixels before the button: 384 − 8 − 138 gives a width of 238. Without the
    // button it takes the full row width of 271, like the rows below. The baud box follows the
    // same rule with bbBRDod: 336 − 8 − 138 = 190.
    if (!bbPortSearch->isHidden())
        BxPort->resize(bbPortSearch->x() - 8 - BxPort->x(), BxPort->height());
    else
        BxPort->resize(BxDTR->width(), BxPort->height());
    if (!bbBRDod->isHidden())
        BxBaud->resize(bbBRDod->x() - 8 - BxBaud->x(), BxBaud->height());
    else
        BxBaud->resize(BxDTR->width(), BxBaud->height());

    // Needs the final visibility set above, since the rows that are hidden now decide how far the
    // others move up.
    LayoutRows();

    // Both texts start as n/a and are replaced when a version could be read. The variable v is
    // shared, so the driver's number is formatted before the library call overwrites it.
    if (FSerwis) {
        QString drv = QStringLiteral("n/a");
        QString lib = QStringLiteral("n/a");
        uint32_t v = 0;
        if (CP->PodajTypBiezPortu() == TComPort::tpUSB) {
            // Asked through the port, which keeps its converter open for the question; a
            // closed port has no driver to ask.
            if (CP->USB_DriverVersion(v))
                drv = comm::d2xx::FormatFTVersion(v);
        } else {
            drv = QStringLiteral("Port nie jest USB");
        }
        if (comm::usb::GetLibraryVersion(v) == 0)
            lib = comm::d2xx::FormatFTVersion(v);
        drv1->setText(QStringLiteral("drv: %1").arg(drv));
        lib1->setText(QStringLiteral("lib: %1").arg(lib));
        Wersja1->setText(QStringLiteral("Wersja ComPort: %1").arg(CP->Wersja()));
        setContextMenuPolicy(Qt::CustomContextMenu);
    } else {
        setContextMenuPolicy(Qt::NoContextMenu);
    }

    // The port list was filled with its signals blocked, so nothing has judged the chosen port
    // yet.
    UpdateOK();

    // Both coordinates negative mean that no position is stored: −1, −1 centres the dialog, while
    // −5, 200 is used as a position, as on a screen to the left of the main one. The flag is kept
    // because FormShow has to centre again after the zoom.
    FWysrodkuj = CP->PolozenieKonf232X() < 0 && CP->PolozenieKonf232Y() < 0;
    if (FWysrodkuj) {
        Wysrodkuj();
    } else {
        move(SaneWindowCoord(CP->PolozenieKonf232X()), SaneWindowCoord(CP->PolozenieKonf232Y()));
    }
}

// Writes the choices back to the port; a box without a selection leaves its setting as it was.
// Hidden and disabled rows are written too, with the values Ustaw put there.
void TCommFrm::Podaj()
{
    TComPort* CP = FComPortOwner;
    if (!CP)
        return;
    QString pd;
    if (BxPort->currentIndex() >= 0) {
        // The result is not needed here: for the extra item it is false, yet pd then holds the
        // stored port's data, which is the right value to write.
        SelectedPortData(pd);
        CP->setPortData(pd);
    }
    const int b = BxBaud->currentIndex();
    if (b >= 0 && b < FBRItems.size())
        CP->setBaudRate(FBRItems[b].wart);
    if (BxStop->currentIndex() >= 0)
        CP->setStopBits(static_cast<TComPort::TStopBits>(BxStop->currentIndex()));
    if (BxBits->currentIndex() >= 0)
        CP->setDataBits(static_cast<quint8>(BxBits->currentIndex() + 5));
    if (BxParity->currentIndex() >= 0)
        CP->setParity(static_cast<TComPort::TParity>(BxParity->currentIndex()));
    if (BxFlow->currentIndex() >= 0)
        CP->setFlowControl(static_cast<TComPort::TFlowControl>(BxFlow->currentIndex()));
    if (BxDTR->currentIndex() >= 0)
        CP->setEnableDTR(BxDTR->currentIndex() == 1);
    // Own rates are collected from the list, in rising order: 9600 (standard), 12345 and 250000
    // (own) give "12345,250000". An own rate equal to a listed standard one was merged into it and
    // is left out.
    if (CP->UserBaudRateEditable()) {
        QStringList own;
        for (const TBaudRatePoz& e : FBRItems)
            if (!e.std)
                own << QString::number(e.wart);
        CP->setUserBaudRates(own.join(QLatin1Char(',')));
    }
}

// Centres over the default owner, else the parent's window or the active one, else the free area
// of the screen. Over a main window of 1000 × 800 at 0, 0 the centre is 499, 399, so a form of 425
// × 261 goes to 499 − 212 = 287 and 399 − 130 = 269.
void TCommFrm::Wysrodkuj()
{
    QWidget* main = platform::DefaultOwner();
    if (!main)
        main = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
    QRect over = main ? main->frameGeometry() : QRect();
    if (!over.isValid() && screen())
        over = screen()->availableGeometry();
    move(over.center().x() - width() / 2, over.center().y() - height() / 2);
}

void TCommFrm::FormShow()
{
    FitOnScreen(this);
    QvDS->CzytajKomponenty();
    // The zoom has just given the dialog its size; a centred dialog is centred with it.
    if (FWysrodkuj)
        Wysrodkuj();
}

void TCommFrm::bOKClick()
{
    // Checked here as well, so a direct call cannot accept a port that UpdateOK has refused.
    if (bOK->isEnabled())
        done(QDialog::Accepted);
}

void TCommFrm::bAnulujClick() { done(QDialog::Rejected); }

// --- the port list ---

void TCommFrm::FillPortList(bool initial)
{
    TComPort* CP = FComPortOwner;
    if (!CP)
        return;
    // The choice is taken while the items still index the list they were made from; read
    // after the list is refilled, the same item number would name another port.
    QString sel;
    const bool selOK = BxPort->currentIndex() >= 0;
    SelectedPortData(sel); // the extra item gives the stored port itself
    FComPortsInfo.clear();
    const TComPort::TDostTypyPortu kinds =
        FSerwis ? TComPort::TDostTypyPortu{TComPort::tpCOM, TComPort::tpUSB, TComPort::tpNULL} : CP->DostTypyPortu();
    ListPorts(FComPortsInfo, kinds, false);
    // A port stays unless the handler clears ok. This has to happen before the items are made,
    // because they store positions in the filtered list.
    if (CP->OnPortFilter) {
        TComPortsInfo kept;
        for (const TComPortInfo& info : std::as_const(FComPortsInfo)) {
            bool ok = true;
            CP->OnPortFilter(CP, info, ok);
            if (ok)
                kept << info;
        }
        FComPortsInfo = kept;
    }

    // Clearing and adding would otherwise fire BxPortChange on a half-built list. The callers run
    // UpdateOK themselves afterwards.
    const QSignalBlocker blocker(BxPort);
    BxPort->setUpdatesEnabled(false);
    BxPort->clear();
    const int cur = FindPort(FBiezPort);
    const bool extra = cur < 0;
    // The stored port was not found, so it gets an item of its own at the top, holding its name
    // instead of an index. Every found port then sits one place lower in the box than in
    // FComPortsInfo.
    if (extra)
        BxPort->addItem(QLatin1Char(';') + TComPort::ComStringOf(FBiezPort));
    // The first character marks the stored port with a semicolon and the others with a colon; the
    // rest is the index. With three ports and the stored one second, the items are ":0", ";1" and
    // ":2".
    for (int i = 0; i < FComPortsInfo.size(); ++i)
        BxPort->addItem((i == cur ? QLatin1Char(';') : QLatin1Char(':')) + QString::number(i));
    int index;
    // The first fill selects the stored port, or the extra item at 0 that represents it. A refill
    // looks up the user's earlier pick by its data: found at 2 with an extra item on top, it is
    // item 3. A pick that has vanished falls back to item 0.
    if (initial) {
        index = cur >= 0 ? cur : 0;
    } else {
        const int found = selOK ? FindPort(sel) : -1;
        index = found < 0 ? 0 : found + (extra ? 1 : 0);
    }
    BxPort->setCurrentIndex(index < BxPort->count() ? index : -1);
    BxPort->setUpdatesEnabled(true);
    BxPort->update();
}

int TCommFrm::FindPort(const QString& portData) const { return FindPortData(FComPortsInfo, portData); }

// Skips the mark and reads the rest as a number: ":12" gives 12. The extra item's port name, such
// as ";COM7", is not a number and gives −1.
int TCommFrm::ItemNumber(const QString& text)
{
    if (text.isEmpty())
        return -1;
    bool ok = false;
    const int n = text.mid(1).toInt(&ok);
    return ok ? n : -1;
}

// The check to make before indexing FComPortsInfo with an item's number; it fails for the extra
// item and for a number beyond the list.
bool TCommFrm::NamesFoundPort(const QString& text) const
{
    const int n = ItemNumber(text);
    return n >= 0 && n < FComPortsInfo.size();
}

// Text that names no found port comes back unchanged, with its leading semicolon, so the callers
// that draw or measure it strip the mark themselves.
QString TCommFrm::ItemText(const QString& text) const
{
    if (!NamesFoundPort(text))
        return text;
    const bool detail = FSerwis || (FComPortOwner && FComPortOwner->PokazNazwyComReg());
    return PortInfoText(FComPortsInfo[ItemNumber(text)], detail);
}

int TCommFrm::ItemIcon(const QString& text) const
{
    if (!NamesFoundPort(text))
        return piBrakPortu;
    const TComPortInfo& e = FComPortsInfo[ItemNumber(text)];
    switch (e.Typ) {
    case TComPort::tpUSB: return e.USZajety ? piUsbZajety : piUsb;
    case TComPort::tpNULL: return piNull;
    case TComPort::tpCOM: break;
    }
    return ComIcon(e.ComTyp);
}

// Has three outcomes: with nothing selected it returns false and leaves portData alone; for the
// extra item it returns false but sets the stored port's data; for a found port it sets that
// port's data and returns true.
bool TCommFrm::SelectedPortData(QString& portData) const
{
    const int i = BxPort->currentIndex();
    if (i < 0)
        return false;
    portData = FBiezPort;
    const QString t = BxPort->itemText(i);
    if (!NamesFoundPort(t))
        return false;
    portData = PortDataFromInfo(FComPortsInfo[ItemNumber(t)]);
    return true;
}

// Refuses one case: a found USB device that is marked busy and is not the stored port. No
// selection, the extra item and the other kinds of port all pass.
bool TCommFrm::PortUsable() const
{
    const int i = BxPort->currentIndex();
    if (i < 0)
        return true;
    const QString t = BxPort->itemText(i);
    if (!NamesFoundPort(t))
        return true;
    const int n = ItemNumber(t);
    const TComPortInfo& e = FComPortsInfo[n];
    if (n == FindPort(FBiezPort) || e.Typ != TComPort::tpUSB)
        return true;
    return !e.USZajety;
}

void TCommFrm::UpdateOK()
{
    // When the port row is not among the visible options, the user could not choose another port,
    // so a busy one must not block OK.
    const bool portShown = FComPortOwner && FComPortOwner->WidoczneOpcje().contains(TComPort::oPort);
    bOK->setEnabled(PortUsable() || !portShown);
}

// Lists the ports afresh when the box gets the focus, so devices plugged in meanwhile appear, and
// keeps the user's pick where it still exists.
void TCommFrm::BxPortEnter() { FillPortList(false); UpdateOK(); }

void TCommFrm::BxPortChange() { UpdateOK(); }

// Runs before the list is placed and widens it to the right to fit the longest text. Measuring in
// bold covers the stored port's item, which is drawn bold. In a box 238 wide, a text of 260 needs
// 260 + 48 = 308, so the list reaches 70 pixels further; short texts bring this back to 0.
void TCommFrm::BxPortDropDown()
{
    QFont bold = BxPort->font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    int wanted = BxPort->width();
    for (int i = 0; i < BxPort->count(); ++i) {
        QString s = ItemText(BxPort->itemText(i));
        if (!NamesFoundPort(BxPort->itemText(i)) && s.startsWith(QLatin1Char(';')))
            s.remove(0, 1);
        wanted = std::max(wanted, fm.horizontalAdvance(s) + 48);
    }
    BxPort->setMoveLeft(0);
    BxPort->setMoveRight(std::max(0, wanted - BxPort->width()));
}

void TCommFrm::BxPortDrawItem(QPainter& c, int Index, const QRect& Rect, TOwnerDrawComboBox::TOwnerDrawState State)
{
    const bool selected = State.contains(TOwnerDrawComboBox::odSelected);
    // PaintItem has already set the pen to suit the item, highlighted or not; it is kept so that
    // the text and the focus dots can use it.
    const QPen textPen = c.pen();
    // Filled with Base and not with the prepared brush, which for a selected item has the
    // highlight colour: here the highlight covers the text alone and leaves the icon on the plain
    // background.
    c.fillRect(Rect, BxPort->palette().color(QPalette::Base));
    const QString t = BxPort->itemText(Index);
    QString s = ItemText(t);
    QFont font = BxPort->font();
    font.setBold(t.startsWith(QLatin1Char(';')));
    c.setFont(font);
    const int icon = ItemIcon(t);
    if (!NamesFoundPort(t) && s.startsWith(QLatin1Char(';')))
        s.remove(0, 1);
    // The icon and the text follow the zoom through the item height (18 at 100 %).
    const qreal scale = std::max(1.0, Rect.height() / 18.0);
    // A row 27 high gives a scale of 1.5: the icon is 24 pixels, starts (27 − 24) / 2 = 1 pixel
    // down, and the text area starts at 33. A row lower than 18 keeps the 100 % sizes.
    const int iconSize = qRound(16 * scale);
    if (icon >= 0)
        DrawPortIcon(c, QPoint(Rect.left() + 2, Rect.top() + (Rect.height() - iconSize) / 2), icon, scale);
    const int textLeft = Rect.left() + qRound(22 * scale);
    // The width comes from the painter's metrics, so the bold font has to be set by now, or a bold
    // text would be cut off.
    const QRect tr(textLeft, Rect.top(), c.fontMetrics().horizontalAdvance(s) + 4, Rect.height());
    if (selected)
        c.fillRect(tr, BxPort->palette().color(QPalette::Highlight));
    c.setPen(textPen);
    c.save();
    // setClipRect replaces the clip set by PaintItem, so the row's own limits are brought in again
    // by the intersection.
    c.setClipRect(tr.intersected(Rect));
    c.drawText(tr.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, s);
    c.restore();
    font.setBold(false);
    c.setFont(font);
    if (selected && State.contains(TOwnerDrawComboBox::odFocused)) {
        QPen dots(textPen.color(), 1, Qt::DotLine);
        c.setPen(dots);
        c.setBrush(Qt::NoBrush);
        // An outline drawn with a 1-pixel pen extends one pixel past the rectangle's width and
        // height; the −1 keeps the dots inside the highlight.
        c.drawRect(tr.adjusted(0, 0, -1, -1));
        c.setPen(textPen);
    }
}

void TCommFrm::bbPortSearchClick()
{
    TComPort* CP = FComPortOwner;
    if (!CP || !CP->OnPortSearch)
        return;
    const int i = BxPort->currentIndex();
    if (i < 0 || !NamesFoundPort(BxPort->itemText(i)))
        return;
    // Goes in as the present choice and is read back as the handler's pick. A pick that matches no
    // item leaves the selection as it was.
    TComPortInfo wybr = FComPortsInfo[ItemNumber(BxPort->itemText(i))];
    CP->OnPortSearch(CP, FComPortsInfo, wybr);
    for (int k = 0; k < BxPort->count(); ++k) {
        const QString t = BxPort->itemText(k);
        if (NamesFoundPort(t) && SamePort(FComPortsInfo[ItemNumber(t)], wybr)) {
            // Signals are not blocked here, so a change of item passes through BxPortChange and OK
            // is judged for the new port.
            BxPort->setCurrentIndex(k);
            break;
        }
    }
    BxPort->update();
}

// --- the baud list ---

bool TCommFrm::IsStdBaudRate(quint32 rate)
{
    for (int32_t r : TComPort::StdBaudRates())
        if (static_cast<quint32>(r) == rate)
            return true;
    return false;
}

// Keeps FBRItems rising and free of duplicates, and returns the rate's position. Into 9600, 19200
// the rate 14400 goes at 1; adding 9600 returns 0 and leaves the existing entry with its own std
// flag.
int TCommFrm::InsertBaudRate(quint32 rate, bool std)
{
    int i = 0;
    for (; i < FBRItems.size(); ++i) {
        if (FBRItems[i].wart == rate)
            return i;
        if (FBRItems[i].wart > rate)
            break;
    }
    TBaudRatePoz e;
    e.wart = rate;
    e.std = std;
    FBRItems.insert(i, e);
    return i;
}

// The box still has its old number of items after this, so RebuildBaudItems has to follow.
void TCommFrm::DeleteBaudRate(int index)
{
    if (index >= 0 && index < FBRItems.size())
        FBRItems.remove(index);
}

void TCommFrm::RebuildBaudItems()
{
    // The items carry no text; BaudText supplies it by position when a row is drawn. QComboBox
    // makes the first added item current by itself, so callers select the wanted row afterwards.
    const QSignalBlocker blocker(BxBaud);
    BxBaud->clear();
    for (int i = 0; i < FBRItems.size(); ++i)
        BxBaud->addItem(QString());
}

void TCommFrm::FillBaudList(bool select)
{
    TComPort* CP = FComPortOwner;
    FBRItems.clear();
    // Standard rates go in first, so an own rate with the same value is absorbed by the standard
    // entry and cannot be edited or deleted.
    if (CP->ShowStdBaudRate())
        for (int32_t r : TComPort::StdBaudRates())
            InsertBaudRate(static_cast<quint32>(r), true);
    if (CP->ShowUserBaudRate())
        for (int32_t r : CP->PodajUserBaudRates())
            InsertBaudRate(static_cast<quint32>(r), false);
    const quint32 cur = static_cast<quint32>(CP->BaudRate());
    // Inserted last, so the port's present rate is listed even when neither group is shown, and
    // the position i stays valid for the two uses below. The wybr flag makes this row bold.
    const int i = InsertBaudRate(cur, IsStdBaudRate(cur));
    FBRItems[i].wybr = true;
    RebuildBaudItems();
    if (select && i < BxBaud->count()) {
        const QSignalBlocker blocker(BxBaud);
        BxBaud->setCurrentIndex(i);
    }
    UpdateBaudButtons();
}

void TCommFrm::UpdateBaudButtons()
{
    if (bbBRDod->isHidden())
        return;
    const int i = BxBaud->currentIndex();
    if (i < 0 || i >= FBRItems.size())
        return;
    bbBRDod->setEnabled(true);
    // Standard rates can be neither edited nor deleted, and deleting also needs a second entry to
    // fall back on, the same conditions the click handlers check.
    bbBREdytuj->setEnabled(!FBRItems[i].std);
    bbBRUsun->setEnabled(!FBRItems[i].std && FBRItems.size() > 1);
}

void TCommFrm::BxBaudChange() { UpdateBaudButtons(); }

// A negative rate on entry opens the prompt empty; otherwise the rate is offered for editing. The
// caller's value changes only when true is returned.
bool TCommFrm::AskBaudRate(qint64& rate)
{
    QString value = rate < 0 ? QString() : QString::number(rate);
    if (!InputBox()(this, QStringLiteral("Baud rate"), QStringLiteral("[bps]"), value))
        return false;
    bool ok = false;
    const qint64 v = value.trimmed().toLongLong(&ok);
    // No port runs at zero or a negative rate, and the port keeps its own rates as signed
    // 32-bit numbers: such input is ignored like text that is not a number.
    if (!ok || v <= 0 || v > 0x7FFFFFFFll)
        return false;
    rate = v;
    return true;
}

void TCommFrm::bbBRDodClick()
{
    qint64 rate = -1;
    if (!AskBaudRate(rate))
        return;
    // A rate already in the list is not added twice; its existing row is selected.
    const int i = InsertBaudRate(static_cast<quint32>(rate), false);
    RebuildBaudItems();
    BxBaud->setCurrentIndex(i);
    // After a rebuild row 0 is already current, so selecting row 0 sends no signal and
    // BxBaudChange does not run; the explicit call covers that case.
    UpdateBaudButtons();
}

void TCommFrm::bbBREdytujClick()
{
    const int i = BxBaud->currentIndex();
    if (i < 0 || i >= FBRItems.size() || FBRItems[i].std)
        return;
    qint64 rate = FBRItems[i].wart;
    if (!AskBaudRate(rate))
        return;
    // Removed and inserted anew, as the new value may belong elsewhere: in 9600, 12000, 19200,
    // changing 12000 to 20000 moves it from position 1 to 2. If the new rate is already listed,
    // the two become one entry.
    DeleteBaudRate(i);
    const int k = InsertBaudRate(static_cast<quint32>(rate), false);
    RebuildBaudItems();
    BxBaud->setCurrentIndex(k);
    UpdateBaudButtons();
}

void TCommFrm::bbBRUsunClick()
{
    const int i = BxBaud->currentIndex();
    // The last entry stays: the dialog must always offer a rate to confirm.
    if (i < 0 || i >= FBRItems.size() || FBRItems[i].std || FBRItems.size() <= 1)
        return;
    DeleteBaudRate(i);
    RebuildBaudItems();
    BxBaud->setCurrentIndex(0);
    UpdateBaudButtons();
}

// With marking switched on, an own rate is shown in angle brackets, such as "<12345 bps>"; a
// standard one stays plain.
QString TCommFrm::BaudText(int index) const
{
    if (index < 0 || index >= FBRItems.size())
        return QString();
    const TBaudRatePoz& e = FBRItems[index];
    QString s = QStringLiteral("%1 bps").arg(e.wart);
    if (!e.std && FComPortOwner && FComPortOwner->UserBaudRateWyrozniaj())
        s = QLatin1Char('<') + s + QLatin1Char('>');
    return s;
}

void TCommFrm::BxBaudDrawItem(QPainter& c, int Index, const QRect& Rect, TOwnerDrawComboBox::TOwnerDrawState)
{
    if (Index < 0 || Index >= FBRItems.size())
        return;
    c.fillRect(Rect, c.brush());
    QFont font = BxBaud->font();
    // Bold marks the rate the port had when the list was filled, not the row the user has picked
    // since.
    font.setBold(FBRItems[Index].wybr);
    c.setFont(font);
    c.save();
    c.setClipRect(Rect);
    c.drawText(Rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, BaudText(Index));
    c.restore();
    font.setBold(false);
    c.setFont(font);
}

// --- the choice rows ---

void TCommFrm::FillChoice(TOwnerDrawComboBox* combo, const QStringList& texts, int current)
{
    const QSignalBlocker blocker(combo);
    combo->setUpdatesEnabled(false);
    combo->clear();
    // A star in front marks the value the port has now, and CBDrawItem turns it into bold type.
    // Data bits with current 3 become "5", "6", "7" and "*8". A current value outside the list
    // stars nothing.
    for (int i = 0; i < texts.size(); ++i)
        combo->addItem(i == current ? QLatin1Char('*') + texts[i] : texts[i]);
    if (current >= 0 && current < combo->count())
        combo->setCurrentIndex(current);
    combo->setUpdatesEnabled(true);
}

void TCommFrm::CBDrawItem(TOwnerDrawComboBox* Control, QPainter& c, int Index, const QRect& Rect,
                          TOwnerDrawComboBox::TOwnerDrawState)
{
    QString s = Control->itemText(Index);
    QFont font = Control->font();
    // The star is a mark for drawing, so it is taken off before the text is shown. It stays with
    // the port's original value when the user picks another row.
    if (s.startsWith(QLatin1Char('*'))) {
        s.remove(0, 1);
        font.setBold(true);
    }
    c.fillRect(Rect, c.brush());
    c.setFont(font);
    c.save();
    c.setClipRect(Rect);
    c.drawText(Rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, s);
    c.restore();
    font.setBold(false);
    c.setFont(font);
}

// Closes the gap of every hidden row by moving the rows below it, the group box's lower edge, the
// two buttons and the form's height up by one pitch. With two rows hidden, the form shrinks from
// 261 to 261 − 2 × 30 = 201.
void TCommFrm::LayoutRows()
{
    // Taken before anything moves: hiding the port row shifts the baud box, and the difference
    // read later would be wrong.
    const int pitch = BxBaud->y() - BxPort->y();
    struct Row {
        QLabel* label;
        TOwnerDrawComboBox* combo;
    };
    // Must be in screen order, since the inner loop treats the entries after a hidden one as the
    // rows below it.
    const Row rows[] = {{Label1, BxPort}, {Label2, BxBaud},   {Label4, BxBits}, {Label3, BxStop},
                        {Label5, BxParity}, {Label6, BxFlow}, {Label7, BxDTR}};
    const int n = int(std::size(rows));
    for (int i = 0; i < n; ++i) {
        rows[i].label->setVisible(!rows[i].combo->isHidden());
        if (!rows[i].combo->isHidden())
            continue;
        for (int k = i + 1; k < n; ++k) {
            rows[k].combo->move(rows[k].combo->x(), rows[k].combo->y() - pitch);
            rows[k].label->move(rows[k].label->x(), rows[k].label->y() - pitch);
        }
        GroupBox1->resize(GroupBox1->width(), GroupBox1->height() - pitch);
        bOK->move(bOK->x(), bOK->y() - pitch);
        bAnuluj->move(bAnuluj->x(), bAnuluj->y() - pitch);
        resize(width(), height() - pitch);
    }
    // The baud buttons are not in the table, so they are brought level with their box here. The
    // search button needs no such step, as its row is the first and does not move.
    for (QToolButton* b : {bbBRDod, bbBREdytuj, bbBRUsun})
        b->move(b->x(), BxBaud->y());
}

// --- scale and service switch ---

void TCommFrm::QvDSAfterCzytajWsz()
{
    // The zoom resizes the widgets, but the item height is a property of the boxes and has to be
    // scaled separately. It is scaled from its present value, so a second run would enlarge it
    // again, unlike the icon size below, which starts from 16.
    for (QObject* o : GroupBox1->children()) {
        auto* cb = qobject_cast<TOwnerDrawComboBox*>(o);
        if (cb && cb != BxPort)
            cb->setItemHeight(QvDS->SkalaFormy_Skaluj(cb->ItemHeight(), false));
    }
    BxPort->setItemHeight(QvDS->SkalaFormy_Skaluj(BxPort->ItemHeight(), false));
    // The glyphs grow with their buttons (the icons hold every size from 16 to 64).
    for (QToolButton* b : {bbPortSearch, bbBRDod, bbBREdytuj, bbBRUsun}) {
        const int side = QvDS->SkalaFormy_Skaluj(16, false);
        b->setIconSize(QSize(side, side));
    }
    // Comes last, because from here on the form refuses to be resized, by the scaler or by
    // LayoutRows.
    setFixedSize(size());
}

void TCommFrm::QvKody1EnterPass(const QString& pass)
{
    // The typed text is upper-cased to match KodSerwisowy, so letter case does not matter. A match
    // ends the dialog with mrRetry, and its edits are not written back; the caller learns of it as
    // Retry.
    if (FComPortOwner && FComPortOwner->SerwisDziala() && QLocale().toUpper(pass) == KodSerwisowy())
        done(mrRetry);
}

// --- the port component's dialog ---

void InstallKonfigurujDialog()
{
    // Runs the dialog for one port as a modal form that lives for this call. Ustaw has to come
    // before exec, because it sets the contents, layout and position that the show handler builds
    // on.
    TComPort::KonfigurujDialog() = [](TComPort* Port, bool Serwis) {
        TComPort::TKonfigPokaz shown;
        TCommFrm frm(platform::DefaultOwner());
        frm.Ustaw(Port, Serwis);
        frm.setWindowTitle(QStringLiteral("RS232C"));
        const int r = frm.exec();
        // Cancel and closing the window both end as Anuluj; the port is changed for Ok alone.
        shown.Wynik = r == QDialog::Accepted ? TComPort::TKonfigWynik::Ok
                      : r == TCommFrm::mrRetry ? TComPort::TKonfigWynik::Retry
                                             : TComPort::TKonfigWynik::Anuluj;
        if (shown.Wynik == TComPort::TKonfigWynik::Ok)
            frm.Podaj();
        // Read whatever the result, so a cancelled dialog also reports where the user left it.
        shown.Polozenie = frm.pos();
        return shown;
    };
}
