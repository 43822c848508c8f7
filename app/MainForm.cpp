#include "MainForm.h"

#include "HistoryWindow.h"
#include "Station.h"

#include "app/results/RunRecorder.h"
#include "app/sequence/SequenceRunner.h"

#include "comm/TComPort.h"
#include "comm/dialog/TCommFrm.h"
#include "controls/CategoryPanel.h"
#include "controls/Led.h"
#include "controls/QvLabel.h"
#include "controls/WrapButton.h"
#include "platform/MessageBox.h"
#include "storage/FormScale.h"
#include "storage/TQvDataStorageXml.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <functional>

const QString TMainForm::kTitle = QStringLiteral("Tester modułu SD");

namespace {

// Tahoma 8 pt and Courier New 8 pt, or the closest faces the machine has.
QFont uiFont()
{
    // Sized in pixels, since the controls stand at fixed pixel positions and their captions must
    // fit them: 8 pt at 96 dpi is 8 * 96 / 72 = 10.67, rounded to 11.
    QFont f;
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(11);
    return f;
}

QFont logFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
    // With none of the named families installed, the hint steers the font matching to another
    // fixed-pitch face, so columns in the log still line up.
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(11);
    return f;
}

// Keeps a child's right edge at a fixed distance from its parent's right edge.
class RightAnchor : public QObject {
public:
    // The child must already have a parent, because the filter is installed on it here. The anchor
    // belongs to the child and goes with it, so callers keep no pointer.
    RightAnchor(QWidget* child, int margin)
        : QObject(child)
        , FChild(child)
        , FMargin(margin)
    {
        child->parentWidget()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The width is worked out from the child's present x, so a moved child keeps its margin.
        // With x = 168 and a margin of 10, a parent 818 wide gives 640 and one 1000 wide gives
        // 822; a parent narrower than 178 gives 0 instead of a negative width.
        if (event->type() == QEvent::Resize && watched == FChild->parentWidget())
            FChild->resize(std::max(0, FChild->parentWidget()->width() - FChild->x() - FMargin), FChild->height());
        // The event is only observed: returning true would keep the resize from the parent itself.
        return false;
    }

private:
    QWidget* FChild;
    int FMargin;
};

// Refreshes a control's tooltip just before it is shown, so it tells the port's state at
// that moment, also while reconnection attempts go on in the background.
class TooltipRefresh : public QObject {
public:
    // The parent just owns the object. The caller installs it on each widget it should serve, so
    // one instance can cover several.
    TooltipRefresh(QObject* parent, std::function<void()> refresh)
        : QObject(parent)
        , FRefresh(std::move(refresh))
    {
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // A filter runs before the widget's own handler, which then shows whatever text the
        // callback has just set.
        if (event->type() == QEvent::ToolTip)
            FRefresh();
        return false;
    }

private:
    std::function<void()> FRefresh;
};

} // namespace

TMainForm::TMainForm(QWidget* parent)
    : TFormOf<QMainWindow>(parent)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(kTitle);
    setFont(uiFont());

    // "Zmień" reaches the settings dialog through the port's Konfiguruj.
    InstallKonfigurujDialog();
    cp = new TComPort(this);
    cp->setObjectName(QStringLiteral("cp"));
    InsertComponent(cp);
    // Design-time settings of the window's port that differ from the component's own.
    cp->setShowUserBaudRate(true);
    cp->setUserBaudRateEditable(true);
    cp->OnOpen = [this](TComPort* s) { cpOpen(s); };
    cp->OnClose = [this](TComPort* s) { cpClose(s); };

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    BuildTopStrip(central);
    column->addWidget(Panel1);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    column->addLayout(row, 1);
    BuildCommandColumn();
    BuildLogArea();
    row->addWidget(CategoryPanelGroup1);
    row->addWidget(Panel2, 1);
    setCentralWidget(central);
    resize(818, 491);
    FStation = std::make_unique<TStation>(*this);
    // Each station run is recorded with the unit's name; what the store could not take is
    // said on the panel, and the run goes on.
    FStation->OnRunStarted = [this](const QString& path, const QByteArray& text, const QString& unit) -> std::optional<QString> {
        FStationRecorder = std::make_unique<results::TRunRecorder>(
            FMagazynWynikow, results::TRunRecorder::NewRun(path, text, &FCmd->Port(), unit), true);
        return std::nullopt;
    };
    FStation->OnStep = [this](const sequence::TStepReport& r) -> std::optional<QString> {
        if (FStationRecorder)
            FStationRecorder->Step(r);
        return std::nullopt;
    };
    FStation->OnRunEnded = [this](const sequence::TRunReport& report, bool passed,
                                  const QString& reason) -> std::optional<QString> {
        if (!FStationRecorder)
            return std::nullopt;
        if (passed)
            FStationRecorder->Finish(results::TVerdict::Passed);
        else if (report.Stopped && !report.Failures && reason != TStation::kUnplugged)
            FStationRecorder->Finish(results::TVerdict::Stopped, reason);
        else
            FStationRecorder->Finish(results::TVerdict::Failed, reason);
        const QString problem = FStationRecorder->Problem();
        FStationRecorder.reset();
        if (problem.isEmpty())
            return std::nullopt;
        AddLog(QStringLiteral("Wyniki: %1").arg(problem));
        return QStringLiteral("Wynik nie został zapisany w magazynie: ") + problem;
    };
    BuildStorage();

    FCmd = std::make_unique<TModuleCommands>(
        *cp, [this](const QString& line) { AddLog(line); }, this,
        TModuleCommands::Inputs{[this] { return VEXA_NazwaPliku->text(); }, [this] { return VEXA_Dane->text(); },
                                [this] { return VEXA_EE_Dane->text(); }, [this] { return VEXA_LedyBuf->text(); }});
    FormCreate();
}

TMainForm::~TMainForm()
{
    // The port goes first, while the LED its events would touch still exists; it
    // closes without raising OnClose.
    delete cp;
    cp = nullptr;
    FStation.reset();
}

// Panel1 has no layout: its children sit at fixed coordinates, and lPort alone follows the width,
// through its RightAnchor.
void TMainForm::BuildTopStrip(QWidget* central)
{
    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(41);

    Label1 = new QLabel(QStringLiteral("Port:"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 8, 41, 25);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    LedPort = new TLed(Panel1);
    LedPort->setObjectName(QStringLiteral("LedPort"));
    LedPort->setGeometry(48, 8, 25, 25);

    bbPort = new QPushButton(QStringLiteral("Zmień"), Panel1);
    bbPort->setObjectName(QStringLiteral("bbPort"));
    bbPort->setGeometry(80, 8, 75, 25);
    connect(bbPort, &QPushButton::clicked, this, [this] { bbPortClick(); });

    lPort = new QLabel(QStringLiteral("Port:"), Panel1);
    lPort->setObjectName(QStringLiteral("lPort"));
    lPort->setGeometry(168, 8, 640, 25);
    lPort->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lPort->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The margin comes from the design width: 818 - 168 - 640 leaves 10 pixels to the right of the
    // caption. Changing the label's x or width above means changing these numbers too.
    new RightAnchor(lPort, 818 - 168 - 640);
    // One filter serves both the LED and the caption, since UpdatePortTooltips sets the same text
    // on the two of them.
    auto* refresh = new TooltipRefresh(Panel1, [this] { UpdatePortTooltips(); });
    LedPort->installEventFilter(refresh);
    lPort->installEventFilter(refresh);
}

// Numbers count from 1 and select the slot number - 1, so BitBtn must already be large enough and
// a repeated number would overwrite the earlier pointer. The button's parent is the panel's
// content widget, where BuildStorage looks for it.
TWrapButton* TMainForm::AddButton(TCategoryPanel* panel, int number, int x, int y, const QString& caption,
                                  void (TMainForm::*handler)())
{
    auto* b = new TWrapButton(caption, panel->Content());
    b->setObjectName(QStringLiteral("BitBtn%1").arg(number));
    b->setGeometry(x, y, 73, 49);
    // The lambda drops the checked flag that clicked() carries and calls the handler through its
    // member pointer, which lets one helper wire up every command button.
    connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    BitBtn[number - 1] = b;
    return b;
}

// Like the edits and buttons, the label becomes a direct child of the panel's content widget, a
// condition for being registered in BuildStorage. Callers that need wrapping or top alignment
// change it on the returned label.
QLabel* TMainForm::AddLabel(TCategoryPanel* panel, const QString& name, int x, int y, const QString& caption, int w,
                            int h)
{
    auto* l = new QLabel(caption, panel->Content());
    l->setObjectName(name);
    l->setGeometry(x, y, w, h);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

QLineEdit* TMainForm::AddEdit(TCategoryPanel* panel, const QString& name, int x, int y, const QString& text, int w,
                              int h)
{
    auto* e = new QLineEdit(text, panel->Content());
    e->setObjectName(name);
    e->setGeometry(x, y, w, h);
    return e;
}

void TMainForm::BuildCommandColumn()
{
    CategoryPanelGroup1 = new TCategoryPanelGroup;
    CategoryPanelGroup1->setObjectName(QStringLiteral("CategoryPanelGroup1"));
    CategoryPanelGroup1->setFixedWidth(249);
    CategoryPanelGroup1->setGradientBaseColor(QColor(0xC0, 0xC0, 0xC0));
    CategoryPanelGroup1->setGradientColor(QColor(0x80, 0x80, 0x80));
    QFont header = font();
    header.setBold(true);
    CategoryPanelGroup1->setHeaderFont(header);
    // AddButton writes by index and does not grow the list, so the slots come first. The calls
    // below use each number from 1 to 20 once, in order of position rather than of number.
    BitBtn.resize(20);

    // The object names made here, CategoryPanel1 to CategoryPanel6, are the ones the storage's
    // property list uses for the Collapsed states. Panels start collapsed, and a stored state read
    // later can open them.
    const auto panel = [this](int n, const QString& caption, int height) {
        TCategoryPanel* p = CategoryPanelGroup1->AddPanel(caption, height);
        p->setObjectName(QStringLiteral("CategoryPanel%1").arg(n));
        p->setCollapsed(true);
        return p;
    };
    CategoryPanel1 = panel(1, QStringLiteral("Różne"), 89);
    CategoryPanel2 = panel(2, QStringLiteral("Karta"), 88);
    CategoryPanel3 = panel(3, QStringLiteral("Plik"), 240);
    CategoryPanel4 = panel(4, QStringLiteral("EEPROM"), 112);
    CategoryPanel5 = panel(5, QStringLiteral("Ledy"), TCategoryPanel::kDefaultHeight);
    CategoryPanel6 = panel(6, QStringLiteral("SPI"), 91);

    AddButton(CategoryPanel1, 14, 8, 8, QStringLiteral("Czytaj wersję programu w module"), &TMainForm::BitBtn14Click);
    AddButton(CategoryPanel1, 15, 152, 8, QStringLiteral("Podaj status"), &TMainForm::BitBtn15Click);

    AddButton(CategoryPanel2, 12, 8, 8, QStringLiteral("Formatuj"), &TMainForm::BitBtn12Click);
    AddButton(CategoryPanel2, 13, 80, 8, QStringLiteral("Testuj szybkość karty"), &TMainForm::BitBtn13Click)
        ->setVisible(false); // the speed test is not offered in the window
    AddButton(CategoryPanel2, 8, 152, 8, QStringLiteral("Ile zostało miejsca na karcie"), &TMainForm::BitBtn8Click);

    AddLabel(CategoryPanel3, QStringLiteral("Label2"), 8, 8, QStringLiteral("Nazwa pliku:"));
    VEXA_NazwaPliku = AddEdit(CategoryPanel3, QStringLiteral("VEXA_NazwaPliku"), 88, 8, TModuleCommands::kDefaultNazwaPliku);
    AddButton(CategoryPanel3, 1, 8, 32, QStringLiteral("Open (read)"), &TMainForm::BitBtn1Click);
    AddButton(CategoryPanel3, 2, 80, 32, QStringLiteral("Open (write)"), &TMainForm::BitBtn2Click);
    AddButton(CategoryPanel3, 3, 152, 32, QStringLiteral("Open (append)"), &TMainForm::BitBtn3Click);
    AddLabel(CategoryPanel3, QStringLiteral("Label3"), 8, 88, QStringLiteral("Dane:"));
    VEXA_Dane = AddEdit(CategoryPanel3, QStringLiteral("VEXA_Dane"), 88, 88, TModuleCommands::kDefaultDane);
    AddButton(CategoryPanel3, 4, 8, 112, QStringLiteral("Zapisz do pliku"), &TMainForm::BitBtn4Click);
    AddButton(CategoryPanel3, 5, 80, 112, QStringLiteral("Czytaj 100 bajtów"), &TMainForm::BitBtn5Click);
    AddButton(CategoryPanel3, 6, 152, 112, QStringLiteral("Zamknij plik"), &TMainForm::BitBtn6Click);
    AddButton(CategoryPanel3, 7, 8, 160, QStringLiteral("Wielkość pliku"), &TMainForm::BitBtn7Click);

    AddLabel(CategoryPanel4, QStringLiteral("Label5"), 8, 8, QStringLiteral("Dane:"));
    VEXA_EE_Dane = AddEdit(CategoryPanel4, QStringLiteral("VEXA_EE_Dane"), 88, 8, TModuleCommands::kDefaultEE_Dane);
    AddButton(CategoryPanel4, 9, 8, 32, QStringLiteral("Podaj rozmiar"), &TMainForm::BitBtn9Click);
    AddButton(CategoryPanel4, 10, 80, 32, QStringLiteral("Czytaj 20 bajtów od adresu 0"), &TMainForm::BitBtn10Click);
    AddButton(CategoryPanel4, 11, 152, 32, QStringLiteral("Zapisz dane pod adresem 0"), &TMainForm::BitBtn11Click);

    QLabel* label8 = AddLabel(CategoryPanel5, QStringLiteral("Label8"), 8, 8,
                              QStringLiteral("Ledy: (tylko jeśli w konfiguracji LEDY_AUTO_x=0)"), 217, 33);
    // Starts from the window's font, so the label keeps its family and pixel size and differs in
    // weight alone.
    QFont bold = font();
    bold.setBold(true);
    label8->setFont(bold);
    label8->setWordWrap(true);
    label8->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QLabel* label9 = AddLabel(CategoryPanel5, QStringLiteral("Label9"), 8, 40,
                              QStringLiteral("Bufor świecenia: (10 bajtów w HEX, każdy bit od najmłodszego =25ms); "
                                             "lub 2 znaki do wypełnienia bufora"),
                              209, 49);
    label9->setWordWrap(true);
    label9->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    VEXA_LedyBuf = AddEdit(CategoryPanel5, QStringLiteral("VEXA_LedyBuf"), 8, 88, TModuleCommands::kDefaultLedyBuf, 169);
    // Connected after the edit has received its default text, so nothing calls the handler while
    // Label10, made on the next line, does not exist. FormCreate makes the first count instead.
    connect(VEXA_LedyBuf, &QLineEdit::textChanged, this, [this] { VEXA_LedyBufChange(); });
    Label10 = AddLabel(CategoryPanel5, QStringLiteral("Label10"), 184, 88, QString(), 41);
    AddButton(CategoryPanel5, 16, 8, 112, QStringLiteral("Świeć zielonym"), &TMainForm::BitBtn16Click);
    AddButton(CategoryPanel5, 17, 80, 112, QStringLiteral("Świeć czerwonym"), &TMainForm::BitBtn17Click);

    AddButton(CategoryPanel6, 18, 8, 8, QStringLiteral("Uruchom"), &TMainForm::BitBtn18Click);
    AddButton(CategoryPanel6, 20, 80, 8, QStringLiteral("Zatrzymaj"), &TMainForm::BitBtn20Click);
    AddButton(CategoryPanel6, 19, 152, 8, QStringLiteral("Podaj status"), &TMainForm::BitBtn19Click);
}

void TMainForm::BuildLogArea()
{
    Panel2 = new QWidget;
    Panel2->setObjectName(QStringLiteral("Panel2"));
    // The one-pixel margin leaves a thin border of Panel2 around the header and the log.
    auto* layout = new QVBoxLayout(Panel2);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    QvLabel1 = new TQvLabel(Panel2);
    QvLabel1->setObjectName(QStringLiteral("QvLabel1"));
    QvLabel1->setFixedHeight(21);
    QvLabel1->setText(QStringLiteral("Transmisja"));
    QFont header = font();
    header.setBold(true);
    QvLabel1->setFont(header);
    // With plain letters (tgBrak) the label paints them in the font colour; KolorLiter1
    // stays black for a letter gradient.
    QPalette letters = QvLabel1->palette();
    letters.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x80));
    QvLabel1->setPalette(letters);
    QvLabel1->setTypGradientuTla(TQvLabel::tgPionowy);
    QvLabel1->setKolorTla1(QColor(0x80, 0x80, 0x80));
    // The gradient ends in the window's own button colour, so the header's lower edge blends into
    // the surface around it under any palette.
    QvLabel1->setKolorTla2(palette().color(QPalette::Button));
    QvLabel1->setTypGradientuLiter(TQvLabel::tgBrak);
    layout->addWidget(QvLabel1);

    mLog = new TLogView(Panel2);
    mLog->setObjectName(QStringLiteral("mLog"));
    mLog->setFont(logFont());
    layout->addWidget(mLog, 1);
}

void TMainForm::FormCreate()
{
    // Shows the port's initial settings; the caption is written again once stored ones have been
    // read.
    RefreshPortCaption();
    mLog->clear();
    VEXA_LedyBufChange();
}

void TMainForm::BuildStorage()
{
    // The window's components as the store and the zoom see them: every control the window
    // made, wherever it sits (a category panel's buttons are the window's, not the panel's).
    for (QWidget* w : {Panel1, static_cast<QWidget*>(Label1), static_cast<QWidget*>(LedPort),
                       static_cast<QWidget*>(bbPort), static_cast<QWidget*>(lPort),
                       static_cast<QWidget*>(CategoryPanelGroup1)})
        InsertComponent(w);
    for (TCategoryPanel* p : CategoryPanelGroup1->Panels()) {
        InsertComponent(p);
        for (QWidget* w : p->Content()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            InsertComponent(w);
    }
    for (QWidget* w : {Panel2, static_cast<QWidget*>(QvLabel1), static_cast<QWidget*>(mLog)})
        InsertComponent(w);

    // Heights and fonts that these controls keep for themselves follow the zoom too.
    RegisterScaledProperty("TCategoryPanel", "ExpandedHeight", true);
    RegisterScaledProperty("TCategoryPanelGroup", "HeaderFont");
    RegisterScaledProperty("TCategoryPanelGroup", "HeaderHeight");

    QvDataStorageXml1 = new TQvDataStorageXml(this);
    QvDataStorageXml1->setObjectName(QStringLiteral("QvDataStorageXml1"));
    QvDataStorageXml1->SetAktywny(true);
    QvDataStorageXml1->SetAutoSekcja(true);
    QvDataStorageXml1->SetSekcja(QStringLiteral("MainForm"));
    QvDataStorageXml1->SetMainDataStorage(true);
    QvDataStorageXml1->SetTylkoPierwszeShow(true);
    QvDataStorageXml1->SetPrzesunOknoJesliZaEkranem(true);
    QvDataStorageXml1->SetZachowajPozFormy(true);
    QvDataStorageXml1->SetZachowajSizeFormy(true);
    QvDataStorageXml1->SetZachowajSkaleFormy(true);
    QvDataStorageXml1->SetDoAlwaysOnZmianaSkali(true);
    QvDataStorageXml1->SetWlasciwosci({
        QStringLiteral("CategoryPanel1.Collapsed"), QStringLiteral("CategoryPanel2.Collapsed"),
        QStringLiteral("CategoryPanel3.Collapsed"), QStringLiteral("CategoryPanel4.Collapsed"),
        QStringLiteral("CategoryPanel5.Collapsed"), QStringLiteral("CategoryPanel6.Collapsed"),
        QStringLiteral("cp.BaudRate"), QStringLiteral("cp.DataBits"), QStringLiteral("cp.EnableDTR"),
        QStringLiteral("cp.FlowControl"), QStringLiteral("cp.Parity"), QStringLiteral("cp.PolozenieKonf232X"),
        QStringLiteral("cp.PolozenieKonf232Y"), QStringLiteral("cp.PortData"), QStringLiteral("cp.StopBits"),
        QStringLiteral("cp.UserBaudRates"),
    });
    // The log's timestamps choice is one of the window's variables, kept as one byte.
    QvDataStorageXml1->DodajZmienna(QStringLiteral("ZnacznikiCzasu"), &FZnacznikiCzasu, 1, tiRawData);
    // So is continuous saving of the log: whether it is on, and its file (kept when off too,
    // so the next time offers it).
    QvDataStorageXml1->DodajZmienna(QStringLiteral("ZapisNaBiezaco"), &FZapisNaBiezaco, 1, tiRawData);
    QvDataStorageXml1->DodajZmienna(QStringLiteral("PlikZapisuNaBiezaco"), &FPlikZapisuNaBiezaco, 0, tiString);
    QvDataStorageXml1->DodajZmienna(QStringLiteral("MagazynWynikow"), &FMagazynWynikow, 0, tiString);
    // And the station mode with its sequence (kept when off too, so the next time offers it).
    QvDataStorageXml1->DodajZmienna(QStringLiteral("TrybStanowiska"), &FTrybStanowiska, 1, tiRawData);
    QvDataStorageXml1->DodajZmienna(QStringLiteral("SekwencjaStanowiska"), &FSekwencjaStanowiska, 0, tiString);
    QvDataStorageXml1->BeforeZapiszWsz = [this](TQvStorage*) {
        FZnacznikiCzasu = mLog->Timestamps() ? 1 : 0;
        FZapisNaBiezaco = mLog->ContinuousSaving() ? 1 : 0;
        FPlikZapisuNaBiezaco = mLog->ContinuousFile();
        FTrybStanowiska = FStation->Active() ? 1 : 0;
        if (FStation->Active())
            FSekwencjaStanowiska = FStation->SequencePath();
    };
    QvDataStorageXml1->AfterCzytajWsz = [this](TQvStorage*) {
        mLog->setTimestamps(FZnacznikiCzasu != 0);
        // Before the port opens, so the lines of the start are in the file too.
        mLog->setContinuousFile(FPlikZapisuNaBiezaco);
        if (FZapisNaBiezaco != 0 && !mLog->ContinuousSaving())
            mLog->StartContinuousSave(FPlikZapisuNaBiezaco);
        // Before the port opens too, so the module already plugged in is the first run.
        if (FTrybStanowiska != 0 && !FStation->Active())
            FStation->Start(FSekwencjaStanowiska);
        QvDataStorageXml1AfterCzytajWsz();
    };

    // Nothing else in the window leads to the zoom, so the top strip offers it.
    pmOkno = new QMenu(this);
    pmOkno->setObjectName(QStringLiteral("pmOkno"));
    QAction* zoom = pmOkno->addAction(QStringLiteral("Skalowanie formy..."));
    zoom->setObjectName(QStringLiteral("miSkalaFormy"));
    connect(zoom, &QAction::triggered, this, [this] { QvDataStorageXml1->SkalaFormy_Edytuj(); });
    miSekwencja = pmOkno->addAction(QStringLiteral("Sekwencja testowa\u2026"));
    miSekwencja->setObjectName(QStringLiteral("miSekwencja"));
    connect(miSekwencja, &QAction::triggered, this, [this] { miSekwencjaClick(); });
    miStanowisko = pmOkno->addAction(QStringLiteral("Tryb stanowiska\u2026"));
    miStanowisko->setObjectName(QStringLiteral("miStanowisko"));
    miStanowisko->setCheckable(true);
    connect(miStanowisko, &QAction::triggered, this, [this] { miStanowiskoClick(); });
    miHistoria = pmOkno->addAction(QStringLiteral("Historia wyników\u2026"));
    miHistoria->setObjectName(QStringLiteral("miHistoria"));
    connect(miHistoria, &QAction::triggered, this, [this] { ShowHistory(); });
    QAction* about = pmOkno->addAction(QStringLiteral("O programie\u2026"));
    about->setObjectName(QStringLiteral("miOProgramie"));
    connect(about, &QAction::triggered, this, [this] {
        platform::ShowMessageBox({this,
                                  QStringLiteral("%1\nWersja %2\nQt %3")
                                      .arg(kTitle, QCoreApplication::applicationVersion(), QString::fromLatin1(qVersion())),
                                  QStringLiteral("O programie"), platform::MsgIcon::Information});
    });
    Panel1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Panel1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmOkno->popup(Panel1->mapToGlobal(at)); });
}

namespace {

// Runs a call once the window has been painted for the first time (or after a while, should a
// minimised window never be painted).
class AfterFirstPaint : public QObject {
public:
    // Two triggers lead to Run, the first update request and a one-second timer, and whichever
    // comes first wins. Both use this object as their context, so deleting it cancels the timer
    // and a call already queued.
    AfterFirstPaint(QWidget* window, std::function<void()> call)
        : QObject(window)
        , FCall(std::move(call))
    {
        window->installEventFilter(this);
        QTimer::singleShot(1000, this, [this] { Run(); });
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The update request paints the window; the call goes behind it in the queue.
        if (event->type() == QEvent::UpdateRequest)
            QMetaObject::invokeMethod(this, [this] { Run(); }, Qt::QueuedConnection);
        // The update request has to go on to the window, or the paint being waited for would not
        // happen.
        return false;
    }

private:
    void Run()
    {
        // An empty FCall means the call has been made. Several update requests can each queue a
        // Run before the first one executes, and the timer may still fire after it.
        if (!FCall)
            return;
        // The call is moved to a local variable, so it outlives this object should the call run an
        // event loop that carries out the deletion. FCall is then cleared explicitly, because a
        // moved-from std::function need not be empty.
        const auto call = std::move(FCall);
        FCall = nullptr;
        // Deletion is deferred since this method is still running on the object.
        deleteLater();
        call();
    }
    std::function<void()> FCall;
};

} // namespace

void TMainForm::QvDataStorageXml1AfterCzytajWsz()
{
    // The caption comes first, so the settings just read are on show while the opening is still
    // waiting.
    RefreshPortCaption();
    // Opening waits for the device to settle; the window is painted first so it appears at
    // once. A window not shown yet opens the port at once.
    delete FOpenAfterPaint;
    // Dropping a waiting opening takes its timer and queued call along, so a second read of the
    // settings before the paint leads to one opening, not two.
    FOpenAfterPaint = nullptr;
    if (!isVisible()) {
        OpenAsked();
        return;
    }
    // The lambda clears the pointer before it opens the port: by then the helper has arranged its
    // own deletion, and a later read of the settings must not delete it again.
    FOpenAfterPaint = new AfterFirstPaint(this, [this] {
        FOpenAfterPaint = nullptr;
        OpenAsked();
    });
}

void TMainForm::bbPortClick()
{
    // When the dialog returns false, the caption and the port are left as they are. Otherwise the
    // port is opened directly, as the window is already painted.
    if (cp->Konfiguruj(true)) {
        RefreshPortCaption();
        OpenAsked();
    }
}

// For openings asked for by the settings or the user. A failure goes into the log from here and
// not from cpOpen or cpClose, which update just the LED and the tooltips.
void TMainForm::OpenAsked()
{
    cp->Open();
    // Refreshed here as well as in the events, so the reason for a failed attempt is shown even
    // when no event is raised.
    UpdatePortTooltips();
    // A port that is closed with no error recorded adds no line.
    if (!cp->Connected() && cp->LastOpenError() != TComPort::oeNone)
        AddLog(PortStateText());
}

void TMainForm::cpOpen(TComPort*)
{
    LedPort->setChecked(cp->Connected());
    UpdatePortTooltips();
    FStation->PortOpened();
}

void TMainForm::cpClose(TComPort*)
{
    if (LedPort) {
        LedPort->setChecked(cp->Connected());
        UpdatePortTooltips();
    }
    if (FStation)
        FStation->PortClosed();
}

QString TMainForm::PortStateText() const
{
    return TModuleLink::PortStateText(*cp);
}

void TMainForm::UpdatePortTooltips()
{
    const QString text = PortStateText();
    LedPort->setToolTip(text);
    lPort->setToolTip(text);
}

void TMainForm::VEXA_LedyBufChange()
{
    // Two hex digits make one byte, and the division rounds down: 20 characters show "10b", 5 show
    // "2b" and an empty field "0b". The length alone counts; the characters are not checked to be
    // hex digits.
    Label10->setText(QStringLiteral("%1b").arg(VEXA_LedyBuf->text().size() / 2));
}

void TMainForm::RefreshPortCaption()
{
    // The tooltips name the port as well, so they are renewed together with the caption; otherwise
    // they could still speak of the previous port.
    lPort->setText(cp->FormatujUstawienia(false, false));
    UpdatePortTooltips();
}

void TMainForm::AddLog(const QString& line, TLogKind kind) { mLog->AddLine(line, kind); }

namespace {

// The small window of a sequence run: where it stands, the step under way, and a stop that
// takes effect after the exchange under way.
class TSequenceProgress : public QDialog {
public:
    TSequenceProgress(QWidget* owner, const QString& name, int64_t total)
        : QDialog(owner)
        , FTotal(total)
    {
        setObjectName(QStringLiteral("SequenceProgress"));
        setWindowTitle(QStringLiteral("Sekwencja testowa"));
        auto* layout = new QVBoxLayout(this);
        // The file's name and the step's text come from outside: shown as they are, never
        // read as markup.
        auto* file = new QLabel(this);
        file->setTextFormat(Qt::PlainText);
        file->setText(name);
        FState = new QLabel(this);
        FState->setObjectName(QStringLiteral("lStan"));
        FStep = new QLabel(this);
        FStep->setObjectName(QStringLiteral("lKrok"));
        FStep->setTextFormat(Qt::PlainText);
        // A step's line can be very long; the window keeps its width and shows its start.
        FStepWidth = FStep->fontMetrics().averageCharWidth() * 48;
        FStep->setFixedWidth(FStepWidth);
        Stop = new QPushButton(QStringLiteral("Zatrzymaj"), this);
        Stop->setObjectName(QStringLiteral("bbStop"));
        layout->addWidget(file);
        layout->addWidget(FState);
        layout->addWidget(FStep);
        layout->addWidget(Stop);
        connect(Stop, &QPushButton::clicked, this, [this] {
            Stopping = true;
            Stop->setEnabled(false);
            ShowState();
        });
        ShowState();
    }
    // The step under way: its number (repetitions counted) and its text.
    void Begin(int64_t number, const QString& text)
    {
        FNumber = number;
        ShowState();
        // Only the start of a long line can be seen, so only that is measured.
        FStep->setText(FStep->fontMetrics().elidedText(text.left(256), Qt::ElideRight, FStepWidth));
    }
    void Failed()
    {
        ++FFailures;
        ShowState();
    }
    void reject() override { Stop->click(); } // Esc and the close box stop the run

    bool Stopping = false;
    QPushButton* Stop = nullptr;

private:
    void ShowState()
    {
        QString text = QStringLiteral("Krok %1 z %2, nieudane: %3").arg(FNumber).arg(FTotal).arg(FFailures);
        if (Stopping)
            text += QStringLiteral(" (zatrzymywanie\u2026)");
        FState->setText(text);
    }

    int64_t FTotal;
    int64_t FNumber = 0;
    int64_t FFailures = 0;
    int FStepWidth = 0;
    QLabel* FState = nullptr;
    QLabel* FStep = nullptr;
};

// What input reaches the window during a run's exchanges: the progress window's, the log's and
// the top strip's with its menu ("Zmień" there is disabled during a run); the rest stays out
// of reach. A window is let through when it is, or holds, one of those widgets, since the
// window passes the input on to the widget under the pointer or with the focus, which then
// decides. A command chosen there (in a popup menu, by a shortcut) is held until the exchange
// has ended.
class TRunInput {
public:
    TRunInput(std::initializer_list<QWidget*> widgets)
    {
        for (QWidget* w : widgets)
            FWidgets.append(w);
    }
    void Add(QWidget* w) { FWidgets.append(w); }

    TModuleLink::TInput operator()(QObject* target, const QEvent& input) const
    {
        using TInput = TModuleLink::TInput;
        if (const auto* window = qobject_cast<const QWindow*>(target))
            return LeadsToPassage(window) ? TInput::Deliver : TInput::Drop;
        if (!InPassage(target))
            return TInput::Drop;
        if (input.type() == QEvent::Shortcut)
            return TInput::Hold;
        const auto* w = qobject_cast<const QWidget*>(target);
        return w && w->window()->windowType() == Qt::Popup ? TInput::Hold : TInput::Deliver;
    }

private:
    bool InPassage(const QObject* target) const
    {
        for (const QObject* o = target; o; o = o->parent()) {
            for (const QPointer<QWidget>& w : FWidgets)
                if (o == w)
                    return true;
            // The results history reads the store, never the port: it answers at any time.
            if (qobject_cast<const THistoryWindow*>(o))
                return true;
        }
        return false;
    }

    bool LeadsToPassage(const QWindow* window) const
    {
        const QWidgetList tops = QApplication::topLevelWidgets();
        const auto top =
            std::find_if(tops.begin(), tops.end(), [window](const QWidget* w) { return w->windowHandle() == window; });
        if (top == tops.end())
            return false;
        if (InPassage(*top))
            return true;
        return std::any_of(FWidgets.begin(), FWidgets.end(),
                           [top](const QPointer<QWidget>& w) { return w && w->window() == *top; });
    }

    QList<QPointer<QWidget>> FWidgets;
};

} // namespace

THistoryWindow* TMainForm::ShowHistory()
{
    // One window over the store; asked again, it comes to the front with the runs read anew.
    if (FHistory) {
        FHistory->Reload();
    } else {
        FHistory = new THistoryWindow(FMagazynWynikow, this);
        FHistory->setAttribute(Qt::WA_DeleteOnClose);
    }
    FHistory->show();
    FHistory->raise();
    FHistory->activateWindow();
    return FHistory;
}

void TMainForm::miSekwencjaClick()
{
    if (SequenceRunning() || FStation->Active())
        return;
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Sekwencja testowa"), QString(),
                                                      QStringLiteral("Sekwencje testowe (*.seq);;Pliki tekstowe (*.txt);;Wszystkie pliki (*)"));
    if (!path.isEmpty())
        RunSequence(path);
}

void TMainForm::miStanowiskoClick()
{
    if (FStation->Active()) {
        FStation->Leave();
        return;
    }
    // The action checks itself when triggered; it shows the mode, not the click.
    miStanowisko->setChecked(false);
    if (SequenceRunning())
        return;
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Tryb stanowiska"), FSekwencjaStanowiska,
                                                      QStringLiteral("Sekwencje testowe (*.seq);;Pliki tekstowe (*.txt);;Wszystkie pliki (*)"));
    if (!path.isEmpty())
        FStation->Start(path);
}

bool TMainForm::LoadSequence(const QString& path, QByteArray& text, sequence::TProgram& program, QString& reason)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("Sekwencja %1: nie można odczytać pliku (%2).").arg(name, file.errorString());
        return false;
    }
    text = file.read(sequence::kMaxFileBytes + 1);
    sequence::TParseError error;
    program = {};
    if (!sequence::Parse(text, program, error)) {
        // Refused whole: nothing of it is sent.
        reason = QStringLiteral("Sekwencja %1 odrzucona: %2").arg(name, error.Text());
        return false;
    }
    return true;
}

bool TMainForm::RunSequence(const QString& path)
{
    if (SequenceRunning() || FStation->Active())
        return false;
    QByteArray text;
    sequence::TProgram program;
    QString reason;
    if (!LoadSequence(path, text, program, reason)) {
        AddLog(reason);
        return false;
    }
    miStanowisko->setEnabled(false);
    TRunHooks hooks;
    hooks.RecordText = &text;
    RunProgram(program, path, hooks);
    miStanowisko->setEnabled(true);
    return true;
}

sequence::TRunReport TMainForm::RunProgram(const sequence::TProgram& program, const QString& path,
                                           const TRunHooks& hooks)
{
    const int64_t total = sequence::StepCount(program);
    // The run is under way for as long as its progress window exists.
    TSequenceProgress* progress = nullptr;
    if (hooks.ShowProgress) {
        progress = new TSequenceProgress(this, QFileInfo(path).fileName(), total);
        FSequenceProgress = progress;
    }
    FSequenceRunning = true;
    miSekwencja->setEnabled(false);
    // The buttons and the port stay out of reach while the run owns the exchanges; the
    // layout is left as it is.
    CategoryPanelGroup1->setEnabled(false);
    bbPort->setEnabled(false);
    if (progress)
        progress->show();
    TRunInput passage{mLog, Panel1, pmOkno};
    if (progress)
        passage.Add(progress);
    for (QWidget* w : hooks.Passage)
        passage.Add(w);
    FCmd->SetInputPassage(passage);
    // Closing the window asks the run to stop; the window closes once it has.
    bool closeAfter = false;
    const TCloseQueryEvent closeQuery = OnCloseQuery;
    OnCloseQuery = [&](QObject*, bool& canClose) {
        canClose = false;
        closeAfter = true;
        if (progress)
            progress->Stopping = true;
    };

    AddLog(QStringLiteral("Sekwencja testowa: %1").arg(path));
    sequence::TSequenceRunner runner(program, *FCmd);
    runner.StopRequested = [&] {
        return closeAfter || (progress && progress->Stopping) || (hooks.StopRequested && hooks.StopRequested());
    };
    runner.OnStepStart = [&](int64_t number, int, const sequence::TStepInfo& step) {
        if (progress)
            progress->Begin(number, step.Text);
        if (hooks.OnStepStart)
            hooks.OnStepStart(number, total);
        // Between two exchanges, as in a pause, the window takes its input: what the last
        // exchange held back, and whatever came since.
        QCoreApplication::processEvents();
    };
    runner.OnStep = [&](const sequence::TStepReport& r) {
        if (!r.Passed) {
            AddLog(QStringLiteral("Błąd: ") + sequence::FailureLine(r), TLogKind::Failure);
            if (progress)
                progress->Failed();
        }
        if (hooks.OnStep)
            hooks.OnStep(r);
    };
    // A run from the menu is recorded here; a station's runs through the station. A store
    // that cannot take a record does not stop the run.
    std::optional<results::TRunRecorder> recorder;
    if (hooks.RecordText) {
        recorder.emplace(FMagazynWynikow, results::TRunRecorder::NewRun(path, *hooks.RecordText, &FCmd->Port(), {}), true);
        recorder->Attach(runner);
    }
    const sequence::TRunReport report = runner.Run();
    if (recorder) {
        recorder->Finish(report);
        if (!recorder->Problem().isEmpty())
            AddLog(QStringLiteral("Wyniki: %1").arg(recorder->Problem()));
    }
    AddLog(report.Verdict(), report.Failures || report.Stopped ? TLogKind::Failed : TLogKind::Passed);

    OnCloseQuery = closeQuery;
    FCmd->SetInputPassage({});
    CategoryPanelGroup1->setEnabled(true);
    bbPort->setEnabled(true);
    miSekwencja->setEnabled(true);
    FSequenceProgress = nullptr;
    FSequenceRunning = false;
    delete progress;
    if (closeAfter)
        QTimer::singleShot(0, this, [this] { close(); });
    return report;
}
