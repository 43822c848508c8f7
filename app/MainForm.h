#pragma once
// The tester's main window: the port strip at the top, the command column on the left
// and the log of every exchange on the right.

#include "LogView.h"
#include "ModuleCommands.h"
#include "app/sequence/SequenceRunner.h"
#include "platform/Form.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class QLabel;
class QLineEdit;
class QAction;
class QMenu;
class QPushButton;
class QWidget;
class TCategoryPanel;
class TCategoryPanelGroup;
class TComPort;
class THistoryWindow;
namespace results {
class TRunRecorder;
}
class TLed;
class TQvDataStorageXml;
class TQvLabel;
class TStation;
class TWrapButton;

class TMainForm : public TFormOf<QMainWindow> {
    Q_OBJECT
public:
    static const QString kTitle;

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Handlers, named as the controls they serve.
    void FormCreate();
    void QvDataStorageXml1AfterCzytajWsz();
    void bbPortClick();
    void cpOpen(TComPort* sender);
    void cpClose(TComPort* sender);
    void VEXA_LedyBufChange();
    void RefreshPortCaption();
    void AddLog(const QString& line, TLogKind kind = TLogKind::Plain);

    // Whether the port is open and, when it is not, why: the text of the LED's and the
    // caption's tooltips.
    QString PortStateText() const;

    void BitBtn1Click() { FCmd->Run(TCommand::FileOpen, "read"); }
    void BitBtn2Click() { FCmd->Run(TCommand::FileOpen, "write"); }
    void BitBtn3Click() { FCmd->Run(TCommand::FileOpen, "append"); }
    void BitBtn4Click() { FCmd->Run(TCommand::FileWrite); }
    void BitBtn5Click() { FCmd->Run(TCommand::FileRead); }
    void BitBtn6Click() { FCmd->Run(TCommand::FileClose); }
    void BitBtn7Click() { FCmd->Run(TCommand::FileSize); }
    void BitBtn8Click() { FCmd->Run(TCommand::DiskFree); }
    void BitBtn9Click() { FCmd->Run(TCommand::EE_GetSize); }
    void BitBtn10Click() { FCmd->Run(TCommand::EE_Read); }
    void BitBtn11Click() { FCmd->Run(TCommand::EE_Write); }
    void BitBtn12Click() { FCmd->Run(TCommand::Format); }
    void BitBtn13Click() { FCmd->Run(TCommand::TestSpeed); }
    void BitBtn14Click() { FCmd->Run(TCommand::GetProgVer); }
    void BitBtn15Click() { FCmd->Run(TCommand::GetStatus); }
    void BitBtn16Click() { FCmd->Run(TCommand::SetLed_G); }
    void BitBtn17Click() { FCmd->Run(TCommand::SetLed_R); }
    void BitBtn18Click() { FCmd->Run(TCommand::SPI, "start"); }
    void BitBtn19Click() { FCmd->Run(TCommand::SPI, "status"); }
    void BitBtn20Click() { FCmd->Run(TCommand::SPI, "stop"); }

    // "Sekwencja testowa…": a sequence file chosen by the user, run on the window's port.
    void miSekwencjaClick();
    // "Historia wyników…": the window over the results store (one at a time).
    THistoryWindow* ShowHistory();
    // Runs the sequence in `path`, its exchanges in the log, a small progress window with a
    // stop button meanwhile and a verdict line at the end. False when it could not start.
    bool RunSequence(const QString& path);
    bool SequenceRunning() const { return FSequenceRunning; }
    // The progress window of the run under way (nullptr between runs).
    QWidget* SequenceProgress() const { return FSequenceProgress; }

    // Reads and checks a sequence file. False with `reason` set to the log's line about it
    // when the file cannot be read or is refused; nothing of it is run then.
    static bool LoadSequence(const QString& path, QByteArray& text, sequence::TProgram& program, QString& reason);

    // How a sequence run goes in the window: what it shows meanwhile and who listens.
    struct TRunHooks {
        bool ShowProgress = true;        // the small progress window with its stop button
        QList<QWidget*> Passage;         // more widgets that take input during exchanges
        std::function<bool()> StopRequested;
        std::function<void(int64_t number, int64_t total)> OnStepStart;
        std::function<void(const sequence::TStepReport& report)> OnStep;
        const QByteArray* RecordText = nullptr; // the sequence's text: the run is recorded
    };
    // Runs a program read by LoadSequence from `path` on the window's port: its exchanges,
    // failures and verdict in the log, the buttons and the port out of reach meanwhile.
    sequence::TRunReport RunProgram(const sequence::TProgram& program, const QString& path, const TRunHooks& hooks);

    // "Tryb stanowiska…": a sequence run each time a module is plugged in.
    void miStanowiskoClick();
    TStation& Station() { return *FStation; }

    // The module commands with the window's port, buffer and log.
    TModuleCommands& Commands() { return *FCmd; }

    // Components and controls, by their names.
    TComPort* cp = nullptr;
    TQvDataStorageXml* QvDataStorageXml1 = nullptr;
    QMenu* pmOkno = nullptr; // the top strip's context menu: the zoom dialog, test sequences, the version
    QAction* miSekwencja = nullptr;
    QAction* miHistoria = nullptr; // "Historia wyników…": the recorded runs, their values as charts
    QAction* miStanowisko = nullptr;
    QWidget* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    TLed* LedPort = nullptr;
    QPushButton* bbPort = nullptr;
    QLabel* lPort = nullptr;
    TCategoryPanelGroup* CategoryPanelGroup1 = nullptr;
    TCategoryPanel* CategoryPanel1 = nullptr;
    TCategoryPanel* CategoryPanel2 = nullptr;
    TCategoryPanel* CategoryPanel3 = nullptr;
    TCategoryPanel* CategoryPanel4 = nullptr;
    TCategoryPanel* CategoryPanel5 = nullptr;
    TCategoryPanel* CategoryPanel6 = nullptr;
    QLineEdit* VEXA_NazwaPliku = nullptr;
    QLineEdit* VEXA_Dane = nullptr;
    QLineEdit* VEXA_EE_Dane = nullptr;
    QLineEdit* VEXA_LedyBuf = nullptr;
    QLabel* Label10 = nullptr;
    QWidget* Panel2 = nullptr;
    TQvLabel* QvLabel1 = nullptr;
    TLogView* mLog = nullptr;
    QList<TWrapButton*> BitBtn; // BitBtn[0] is BitBtn1

private:
    void BuildTopStrip(QWidget* central);
    void BuildCommandColumn();
    void BuildLogArea();
    void BuildStorage();
    void UpdatePortTooltips();
    // An open the user asked for (start-up, "Zmień"): when it fails, one log line says why.
    void OpenAsked();
    TWrapButton* AddButton(TCategoryPanel* panel, int number, int x, int y, const QString& caption,
                           void (TMainForm::*handler)());
    QLabel* AddLabel(TCategoryPanel* panel, const QString& name, int x, int y, const QString& caption,
                     int w = 65, int h = 21);
    QLineEdit* AddEdit(TCategoryPanel* panel, const QString& name, int x, int y, const QString& text,
                       int w = 137, int h = 21);

    std::unique_ptr<TModuleCommands> FCmd;
    QObject* FOpenAfterPaint = nullptr;
    uint8_t FZnacznikiCzasu = 0; // the log's timestamps, as the settings store keeps them
    uint8_t FZapisNaBiezaco = 0;  // the log's continuous saving, on or off
    QString FPlikZapisuNaBiezaco; // and its file
    QPointer<THistoryWindow> FHistory;
    QString FMagazynWynikow;      // where sequence runs are recorded; empty: the default SQLite file
    QWidget* FSequenceProgress = nullptr;
    bool FSequenceRunning = false;
    std::unique_ptr<TStation> FStation;
    std::unique_ptr<results::TRunRecorder> FStationRecorder; // the record of the station's run under way
    uint8_t FTrybStanowiska = 0;  // the station mode, on or off
    QString FSekwencjaStanowiska; // and its sequence (kept when off too)
};
