#pragma once
#include "platform/SetType.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class TComPortPriv;

struct TComPortInfo;
using TComPortsInfo = QList<TComPortInfo>;
using TListaInt = QList<int32_t>;

// One serial channel: a COM port (a tty device found through the device map), an FTDI
// converter driven through the D2XX library, or the NULL placeholder that opens without
// hardware, takes every write and never delivers data. PortData names the channel; the line
// settings are published properties. Errors are reported through ComPortError (and a
// message box when ErrMessageOn or the handler asks for one), never by exceptions; the text
// of the last one stays in LastErrTekst.
//
// All operations are meant for the GUI thread. While the port is open an event thread
// watches it; while a lost or unavailable port waits, a reconnect thread reopens it. The
// open channel, the port's state, those threads and the settings they read live in a private
// part (TComPortPriv.h), which makes open, close, a lost device and a reopen one ordered
// sequence. No handler, event or message box is raised while the port holds a lock of its
// own. A handler may close or destroy the port from any event, on any thread: the destroy
// waits until the port's other threads have left their handlers (the handler that destroys
// it must not use the port afterwards).
class TComPort : public QObject {
    Q_OBJECT
public:
    enum TTypPortu { tpCOM, tpUSB, tpNULL };
    Q_ENUM(TTypPortu)
    enum TParity { prNone, prOdd, prEven, prMark, prSpace };
    Q_ENUM(TParity)
    enum TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
    Q_ENUM(TStopBits)
    enum TFlowControl { fcNone, fcRtsCts, fcXonXoff };
    Q_ENUM(TFlowControl)
    enum TDostepnaOpcja {
        oPort,
        oSzybkosc,
        oBityDanych,
        oBityStopu,
        oParzystosc,
        oKontrolaPrzeplywu,
        oSterowanieDTR,
        oPortSearch
    };
    Q_ENUM(TDostepnaOpcja)
    enum TCPEventSynchronizeItem { esOnPortOpen, esOnPortClose, esOnData };
    Q_ENUM(TCPEventSynchronizeItem)
    enum TCPError { cpNiedostErr, cpUstPortErr, cpZapisErr, cpOdczytErr, cpPortErr };
    Q_ENUM(TCPError)
    // Why the last open failed, from what the open met: the device is not there, access is
    // refused, another program holds it, the kernel's driver holds the converter, the D2XX
    // library is missing, or something else.
    enum TOpenError { oeNone, oeNoDevice, oeNoPermission, oeBusy, oeDriverHeld, oeNoLibrary, oeOther };
    Q_ENUM(TOpenError)
    enum TFTDIBitMode {
        fbmNormal,
        fbmAsyncBitBang,
        fbmMPSSE,
        fbmSyncBitBang,
        fbmMCUHost,
        fbmFastSerial,
        fbmCBusBitBang,
        fbmSyncFifo
    };
    Q_ENUM(TFTDIBitMode)

    using TDostTypyPortu = platform::TSet<TTypPortu>;
    using TDostepneOpcje = platform::TSet<TDostepnaOpcja>;
    using TCPEventSynchronize = platform::TSet<TCPEventSynchronizeItem>;

    using TNotifyEvent = std::function<void(TComPort* Sender)>;
    using TRxCharEvent = std::function<void(TComPort* Sender, int32_t InQue)>;
    using TComPortError =
        std::function<void(TComPort* Sender, TComPort::TCPError Error, const QString& Tekst, bool& WyswietlMsg)>;
    using TOnCTSChange = std::function<void(TComPort* Sender, bool State)>;
    using TOnDSRChange = std::function<void(TComPort* Sender, bool State)>;
    using TOnPortFilter = std::function<void(TComPort* Sender, const TComPortInfo& PortInfo, bool& ok)>;
    using TComPortOnPortSearch =
        std::function<void(TComPort* Sender, TComPortsInfo& cpiList, TComPortInfo& cpiWybr)>;

    Q_PROPERTY(TDostepneOpcje WidoczneOpcje READ WidoczneOpcje WRITE setWidoczneOpcje)
    Q_PROPERTY(TDostepneOpcje DostepneOpcje READ DostepneOpcje WRITE setDostepneOpcje)
    Q_PROPERTY(TDostTypyPortu DostTypyPortu READ DostTypyPortu WRITE setDostTypyPortu)
    Q_PROPERTY(qint32 PolozenieKonf232X READ PolozenieKonf232X WRITE setPolozenieKonf232X)
    Q_PROPERTY(qint32 PolozenieKonf232Y READ PolozenieKonf232Y WRITE setPolozenieKonf232Y)
    Q_PROPERTY(quint32 BaudRate READ BaudRate WRITE setBaudRate)
    Q_PROPERTY(QString PortData READ PortData WRITE setPortData)
    Q_PROPERTY(TParity Parity READ Parity WRITE setParity)
    Q_PROPERTY(TStopBits StopBits READ StopBits WRITE setStopBits)
    Q_PROPERTY(TFlowControl FlowControl READ FlowControl WRITE setFlowControl)
    Q_PROPERTY(quint8 DataBits READ DataBits WRITE setDataBits)
    Q_PROPERTY(bool EnableDTR READ EnableDTR WRITE setEnableDTR)
    Q_PROPERTY(bool ErrMessageOn READ ErrMessageOn WRITE setErrMessageOn)
    Q_PROPERTY(bool SerwisDziala READ SerwisDziala WRITE setSerwisDziala)
    Q_PROPERTY(qint32 WriteBufSize READ WriteBufSize WRITE setWriteBufSize)
    Q_PROPERTY(qint32 ReadBufSize READ ReadBufSize WRITE setReadBufSize)
    Q_PROPERTY(bool AutoReconnect READ AutoReconnect WRITE setAutoReconnect)
    Q_PROPERTY(qint32 AutoReconnectInt READ AutoReconnectInt WRITE setAutoReconnectInt)
    Q_PROPERTY(bool AutoRecEventOn READ AutoRecEventOn WRITE setAutoRecEventOn)
    Q_PROPERTY(bool PokazNazwyComReg READ PokazNazwyComReg WRITE setPokazNazwyComReg)
    Q_PROPERTY(bool ResetujFTDI READ ResetujFTDI WRITE setResetujFTDI)
    Q_PROPERTY(QString UserBaudRates READ UserBaudRates WRITE setUserBaudRates)
    Q_PROPERTY(bool ShowStdBaudRate READ ShowStdBaudRate WRITE setShowStdBaudRate)
    Q_PROPERTY(bool ShowUserBaudRate READ ShowUserBaudRate WRITE setShowUserBaudRate)
    Q_PROPERTY(bool UserBaudRateEditable READ UserBaudRateEditable WRITE setUserBaudRateEditable)
    Q_PROPERTY(bool UserBaudRateWyrozniaj READ UserBaudRateWyrozniaj WRITE setUserBaudRateWyrozniaj)
    Q_PROPERTY(bool BaudRateStrict READ BaudRateStrict WRITE setBaudRateStrict)
    Q_PROPERTY(qint32 Wersja READ Wersja)
    Q_PROPERTY(TCPEventSynchronize EventSynchronize READ EventSynchronize WRITE setEventSynchronize)
    Q_PROPERTY(quint8 USBLatencyTimer READ USBLatencyTimer WRITE setUSBLatencyTimer)
    Q_PROPERTY(quint32 USBReadTimeOut READ USBReadTimeOut WRITE setUSBReadTimeOut)
    Q_PROPERTY(quint32 USBWriteTimeOut READ USBWriteTimeOut WRITE setUSBWriteTimeOut)
    Q_PROPERTY(TFTDIBitMode FTDIBitMode READ FTDIBitMode WRITE setFTDIBitMode)
    Q_PROPERTY(quint8 FTDIBitMask READ FTDIBitMask WRITE setFTDIBitMask)

public:
    explicit TComPort(QObject* owner = nullptr);
    ~TComPort() override;

    // The parts of a PortData text.
    struct TPortDataParts {
        TTypPortu Typ = tpCOM;
        QString Main;   // COM: the port number; USB: the serial number; NULL: empty
        QString Opis;   // USB: the device description
    };
    static TPortDataParts ParsePortData(const QString& PortData);
    static QString BuildPortData(TTypPortu Typ, const QString& Main, const QString& Opis = QString());
    static const char* TypPortuName(TTypPortu Typ);

    // The component's name (its object name).
    QString Name() const { return objectName(); }

    // --- published properties ---
    TDostepneOpcje WidoczneOpcje() const { return FWidoczneOpcje; }
    void setWidoczneOpcje(TDostepneOpcje v) { FWidoczneOpcje = v; }
    TDostepneOpcje DostepneOpcje() const { return FDostepneOpcje; }
    void setDostepneOpcje(TDostepneOpcje v) { FDostepneOpcje = v; }
    TDostTypyPortu DostTypyPortu() const { return FDostTypyPortu; }
    void setDostTypyPortu(TDostTypyPortu v) { FDostTypyPortu = v; }
    qint32 PolozenieKonf232X() const { return FPolozenieKonf232X; }
    void setPolozenieKonf232X(qint32 v) { FPolozenieKonf232X = v; }
    qint32 PolozenieKonf232Y() const { return FPolozenieKonf232Y; }
    void setPolozenieKonf232Y(qint32 v) { FPolozenieKonf232Y = v; }
    quint32 BaudRate() const;
    void setBaudRate(quint32 v);
    QString PortData() const;
    void setPortData(const QString& v);
    TParity Parity() const;
    void setParity(TParity v);
    TStopBits StopBits() const;
    void setStopBits(TStopBits v);
    TFlowControl FlowControl() const;
    void setFlowControl(TFlowControl v);
    quint8 DataBits() const;
    void setDataBits(quint8 v);
    bool EnableDTR() const;
    void setEnableDTR(bool v);
    bool ErrMessageOn() const;
    void setErrMessageOn(bool v);
    bool SerwisDziala() const { return FSerwisDziala; }
    void setSerwisDziala(bool v) { FSerwisDziala = v; }
    qint32 WriteBufSize() const;
    void setWriteBufSize(qint32 v);
    qint32 ReadBufSize() const;
    void setReadBufSize(qint32 v);
    bool AutoReconnect() const;
    void setAutoReconnect(bool v);
    qint32 AutoReconnectInt() const;
    void setAutoReconnectInt(qint32 v);
    bool AutoRecEventOn() const;
    void setAutoRecEventOn(bool v);
    bool PokazNazwyComReg() const { return FPokazNazwyComReg; }
    void setPokazNazwyComReg(bool v) { FPokazNazwyComReg = v; }
    bool ResetujFTDI() const { return FResetujFTDI; }
    void setResetujFTDI(bool v) { FResetujFTDI = v; }
    QString UserBaudRates() const { return FUserBaudRates; }
    void setUserBaudRates(const QString& v) { FUserBaudRates = v; }
    bool ShowStdBaudRate() const { return FShowStdBaudRate; }
    void setShowStdBaudRate(bool v) { FShowStdBaudRate = v; }
    bool ShowUserBaudRate() const { return FShowUserBaudRate; }
    void setShowUserBaudRate(bool v) { FShowUserBaudRate = v; }
    bool UserBaudRateEditable() const { return FUserBaudRateEditable; }
    void setUserBaudRateEditable(bool v) { FUserBaudRateEditable = v; }
    bool UserBaudRateWyrozniaj() const { return FUserBaudRateWyrozniaj; }
    void setUserBaudRateWyrozniaj(bool v) { FUserBaudRateWyrozniaj = v; }
    bool BaudRateStrict() const { return FBaudRateStrict; }
    void setBaudRateStrict(bool v);
    qint32 Wersja() const { return 17; }
    TCPEventSynchronize EventSynchronize() const;
    void setEventSynchronize(TCPEventSynchronize v);
    quint8 USBLatencyTimer() const;
    void setUSBLatencyTimer(quint8 v);
    quint32 USBReadTimeOut() const;
    void setUSBReadTimeOut(quint32 v);
    quint32 USBWriteTimeOut() const;
    void setUSBWriteTimeOut(quint32 v);
    TFTDIBitMode FTDIBitMode() const;
    void setFTDIBitMode(TFTDIBitMode v);
    quint8 FTDIBitMask() const;
    void setFTDIBitMask(quint8 v);

    // --- events ---
    TRxCharEvent OnRxChar;
    TComPortError ComPortError;
    TNotifyEvent OnOpen;
    TNotifyEvent OnClose;
    TComPortOnPortSearch OnPortSearch;
    TOnPortFilter OnPortFilter;
    TOnCTSChange OnCTSChange;
    TOnDSRChange OnDSRChange;

    // --- public, not published ---
    bool Connected() const;
    QString LastErrTekst() const;
    void setLastErrTekst(const QString& v);
    bool LiniaCTS();
    bool LiniaDSR();

    // Streaming: between BeginLoading and Loaded the baud rate is taken without the strict
    // check; Loaded passes it through the check once more.
    void BeginLoading() { FLoading = true; }
    void Loaded();

    void Open();
    void Close(bool RozpocznijAutoReconnect = false);
    bool ValidHandle() const;
    bool UstawParametryPortu();
    // The raw handle: the file descriptor of a COM port, a USB port's converter-table slot;
    // 0xFFFFFFFF when there is none.
    uint32_t GetComHandle() const;

    int32_t Write(const void* Buffer, int32_t Count);
    // Write bounded by LimitMs instead of the port's write allowance: what is not sent by
    // then is left unsent, and the count sent is the result.
    int32_t WriteWithin(const void* Buffer, int32_t Count, uint32_t LimitMs);
    int32_t Write(uint8_t Bajt);
    int32_t Write(QByteArray Data);
    int32_t Read(void* Buffer, int32_t Count);
    int32_t InQue();
    int32_t OutQue();
    // Waits up to Ms milliseconds for input to be waiting, without using the processor; True
    // when some is. A closed port (or one without a wait of its own) just lets the time pass.
    bool WaitForInput(int Ms);
    void PurgeIn();
    void PurgeOut();
    void PurgeAll();
    bool UstawStanDTR(bool NowyStan);
    bool UstawStanRTS(bool NowyStan);
    // The EEPROM user area of an FTDI converter. They do not ask Connected: without an open
    // device the library reports the handle as invalid.
    int32_t USB_EEUser_Size();
    bool USB_EEUser_Read(void* Data, int32_t ReadCount, int32_t* pBytesRead = nullptr);
    bool USB_EEUser_Write(const void* Data, int32_t WriteCount);
    // The driver version of the FTDI converter the port has open, asked while the port keeps
    // it open: a close on another thread meanwhile lets the converter go only afterwards.
    // False when no converter is open or its driver does not answer.
    bool USB_DriverVersion(uint32_t& Version) const;
    TTypPortu PodajTypBiezPortu() const;
    // Why the last open failed (oeNone after a successful one) and the device it tried
    // (a device path, "COM7" when no device is known for the number, "USB <serial>").
    TOpenError LastOpenError() const;
    QString LastOpenDevice() const;
    QString ComString() const;
    // The short name of any PortData text (COM7, USB [description], NULL).
    static QString ComStringOf(const QString& portData);

    // Runs the settings dialog; True when the user confirmed it.
    bool Konfiguruj(bool AutoCloseOpen);

    // One showing of the settings dialog, supplied by the dialog library so this one does
    // not depend on it: create the dialog, fill it from the port (in service mode when
    // asked), caption it "RS232C", show it modally, on OK write the choice back into the
    // port; report how it was closed and where it stood.
    enum class TKonfigWynik { Ok, Retry, Anuluj };
    struct TKonfigPokaz {
        TKonfigWynik Wynik = TKonfigWynik::Anuluj;
        QPoint Polozenie;
    };
    using TKonfigurujDialog = std::function<TKonfigPokaz(TComPort* Port, bool Serwis)>;
    static TKonfigurujDialog& KonfigurujDialog();

    // Copies the line settings to another port; EConvertError when Dest is not a TComPort.
    void AssignTo(QObject* Dest) const;

    // Settings text and baud-rate lists.
    QString FormatujUstawienia(bool UkryjNiedostepneOpcje, bool UkryjNiewidoczneOpcje) const;
    QString FormatujUstawieniaDostepne() const { return FormatujUstawienia(true, true); }
    TListaInt PodajUserBaudRates() const;
    static QStringList SplitText(const QString& Text, const QString& Separator);
    static const TListaInt& StdBaudRates();

private:
    int32_t Transfer(bool IsWrite, void* Buffer, int32_t Count, int LimitMs);
    int32_t QueueCount(bool Input);
    void Purge(bool Input, bool Output);

    TDostepneOpcje FWidoczneOpcje;
    TDostepneOpcje FDostepneOpcje;
    TDostTypyPortu FDostTypyPortu;
    qint32 FPolozenieKonf232X = -1;
    qint32 FPolozenieKonf232Y = -1;
    bool FSerwisDziala = true;
    bool FPokazNazwyComReg = false;
    bool FResetujFTDI = true;
    QString FUserBaudRates;
    bool FShowStdBaudRate = true;
    bool FShowUserBaudRate = false;
    bool FUserBaudRateEditable = false;
    bool FUserBaudRateWyrozniaj = true;
    bool FBaudRateStrict = false;

    bool FLoading = false;
    // The channel, the port's state and its threads, and the settings those threads read
    // (the framing, the error and event settings).
    const std::shared_ptr<TComPortPriv> d;
};
