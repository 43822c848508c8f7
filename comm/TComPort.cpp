#include "comm/TComPort.h"

#include "comm/ComPortInfo.h"
#include "platform/EConvertError.h"
#include "comm/TComReOpenThread.h"
#include "comm/TComThread.h"
#include "comm/UsbChannel.h"
#include "platform/CodePage.h"
#include "platform/GuiThread.h"
#include "platform/MessageBox.h"
#include "platform/serial/DeviceMap.h"

#include <QMutexLocker>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace {

namespace serial = platform::serial;

const char* const kKindNames[] = {"COM", "USB", "NULL"};

bool isBlank(QChar c) { return c.unicode() <= 0x20; }

QString trimLeft(const QString& s)
{
    qsizetype i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    return s.mid(i);
}

QString trimBoth(const QString& s)
{
    const QString left = trimLeft(s);
    qsizetype n = left.size();
    while (n > 0 && isBlank(left[n - 1]))
        --n;
    return left.left(n);
}

// A decimal integer, or `fallback` when the text is not one.
int32_t toIntDef(const QString& s, int32_t fallback)
{
    bool ok = false;
    const int v = s.toInt(&ok, 10);
    return ok ? v : fallback;
}

QString errorMessage(TComPort::TCPError code)
{
    switch (code) {
    case TComPort::cpNiedostErr: return QStringLiteral("Port %s is unavailable");
    case TComPort::cpUstPortErr: return QStringLiteral("Port %s: settings error");
    case TComPort::cpZapisErr: return QStringLiteral("Port %s: write error");
    case TComPort::cpOdczytErr: return QStringLiteral("Port %s: read error");
    case TComPort::cpPortErr: return QStringLiteral("Port %s: device error");
    }
    return QString();
}

} // namespace

// --- PortData ---

TComPort::TPortDataParts TComPort::ParsePortData(const QString& PortData)
{
    TPortDataParts parts;
    parts.Main = QStringLiteral("0");
    const QString trimmed = trimBoth(PortData);
    const qsizetype p = trimmed.indexOf(QLatin1Char(';'));
    if (p < 0)
        return parts;
    const QString kind = trimmed.left(p);
    int typ = -1;
    for (int i = 0; i < 3; ++i) {
        if (kind.compare(QLatin1String(kKindNames[i]), Qt::CaseInsensitive) == 0) {
            typ = i;
            break;
        }
    }
    if (typ < 0)
        return parts;
    // Everything after the first ";", blanks at the end included. Leading blanks are skipped
    // before counting, so " COM;5" names port 5 like "COM;5" does.
    const QString rest = trimLeft(PortData).mid(p + 1);
    parts.Typ = static_cast<TTypPortu>(typ);
    switch (parts.Typ) {
    case tpCOM:
        parts.Main = QString::number(toIntDef(rest, 0));
        break;
    case tpUSB: {
        const qsizetype q = rest.indexOf(QLatin1Char(';'));
        if (q >= 0) {
            parts.Main = rest.left(q);
            parts.Opis = rest.mid(q + 1);
        } else {
            parts.Main = rest;
        }
        break;
    }
    case tpNULL:
        parts.Main.clear();
        break;
    }
    return parts;
}

QString TComPort::BuildPortData(TTypPortu Typ, const QString& Main, const QString& Opis)
{
    const QString kind = QLatin1String(TypPortuName(Typ));
    switch (Typ) {
    case tpCOM: return kind + QLatin1Char(';') + Main;
    case tpUSB: return kind + QLatin1Char(';') + Main + QLatin1Char(';') + Opis;
    case tpNULL: break;
    }
    return kind + QLatin1Char(';');
}

const char* TComPort::TypPortuName(TTypPortu Typ)
{
    const int i = static_cast<int>(Typ);
    return i >= 0 && i < 3 ? kKindNames[i] : kKindNames[0];
}

QString TComPort::ComString() const { return ComStringOf(FPortData); }

QString TComPort::ComStringOf(const QString& portData)
{
    const TPortDataParts parts = ParsePortData(portData);
    switch (parts.Typ) {
    case tpCOM: return QStringLiteral("COM") + parts.Main;
    case tpUSB: return QStringLiteral("USB") + QStringLiteral(" [%1]").arg(parts.Opis);
    case tpNULL: break;
    }
    return QStringLiteral("NULL");
}

TComPort::TTypPortu TComPort::PodajTypBiezPortu() const { return FTypBiez; }

void TComPort::SetPortBiez(const QString& portData)
{
    FPortBiez = portData;
    FTypBiez = ParsePortData(portData).Typ;
}

// --- life cycle ---

TComPort::TComPort(QObject* owner) : QObject(owner)
{
    platform::RegisterSetType<TTypPortu>();
    platform::RegisterSetType<TDostepnaOpcja>();
    platform::RegisterSetType<TCPEventSynchronizeItem>();
    const TDostepneOpcje all = TDostepneOpcje{oPort, oSzybkosc, oBityDanych, oBityStopu, oParzystosc,
                                              oKontrolaPrzeplywu, oSterowanieDTR, oPortSearch};
    FWidoczneOpcje = all;
    FDostepneOpcje = all;
    FDostTypyPortu = TDostTypyPortu{tpCOM, tpUSB, tpNULL};
    FEventSynchronize = TCPEventSynchronize{esOnPortOpen, esOnPortClose};
    FPortData = BuildPortData(tpCOM, QStringLiteral("1"));
    SetPortBiez(FPortData);
}

TComPort::~TComPort()
{
    FAutoReconnect = false;
    DoClose(false, false, false);
    EndReconnect();
    // A thread that let go of the port's reference (the event thread closing a lost
    // device) may still be running; it ends before the port goes.
    EndAllThreads();
    *FAlive = false;
}

void TComPort::Loaded()
{
    FLoading = false;
    setBaudRate(FBaudRate);
}

// --- setters with rules ---

void TComPort::setPortData(const QString& v)
{
    // The reconnect thread reads it when it opens the port.
    std::lock_guard lock(FStateMutex);
    // Stored as a short single-byte text, as it is persisted.
    FPortData = platform::FromAnsi(platform::ToAnsi(v).left(255));
}

void TComPort::setBaudRate(quint32 v)
{
    if (FLoading || !FBaudRateStrict) {
        FBaudRate = v;
        return;
    }
    const auto listed = [v](const TListaInt& list) {
        for (int32_t r : list) {
            if (r >= 0 && quint32(r) == v)
                return true;
        }
        return false;
    };
    if ((FShowUserBaudRate && listed(PodajUserBaudRates())) || (FShowStdBaudRate && listed(StdBaudRates())))
        FBaudRate = v;
}

void TComPort::setBaudRateStrict(bool v)
{
    FBaudRateStrict = v;
    setBaudRate(FBaudRate);
}

void TComPort::setDataBits(quint8 v)
{
    if (v == FDataBits)
        return;
    FDataBits = v > 8 ? 8 : (v < 5 ? 5 : v);
}

QString TComPort::LastErrTekst() const
{
    QMutexLocker lock(&FErrMutex);
    return FLastErrTekst;
}

void TComPort::setLastErrTekst(const QString& v)
{
    QMutexLocker lock(&FErrMutex);
    FLastErrTekst = v;
}

// --- open and close ---

void TComPort::Open() { DoOpen(false); }

void TComPort::Close(bool RozpocznijAutoReconnect) { DoClose(true, RozpocznijAutoReconnect, true); }

bool TComPort::ValidHandle() const
{
    switch (PodajTypBiezPortu()) {
    case tpCOM: return FDevice.IsOpen();
    case tpUSB: return FUsbHandle != -1;
    case tpNULL: break;
    }
    return true;
}

uint32_t TComPort::GetComHandle() const
{
    switch (PodajTypBiezPortu()) {
    case tpCOM: return uint32_t(int32_t(FDevice.NativeHandle()));
    case tpUSB: return uint32_t(FUsbHandle);
    case tpNULL: break;
    }
    return 0xFFFFFFFFu;
}

void TComPort::DoOpen(bool FromReconnect)
{
    {
        std::lock_guard lock(FStateMutex);
        if (Connected())
            return;
        DoClose(true, false, true);
        SetPortBiez(FPortData);
        OpenHandle(FromReconnect);
        if (!ValidHandle()) {
            DoClose(true, true, true);
            return;
        }
        if (!UstawParametryPortu()) {
            CloseDeviceHandle(); // a settings failure starts no reconnection
            return;
        }
        StopReconnect();
        FConnected = true;
        StartEventThread();
    }
    // After a reopen by the reconnect thread, that thread raises OnOpen itself.
    if (!FromReconnect && OnOpen)
        OnOpen(this);
}

void TComPort::OpenHandle(bool FromReconnect)
{
    const TPortDataParts parts = ParsePortData(FPortBiez);
    switch (parts.Typ) {
    case tpCOM: {
        // A device that was just closed (or just plugged in) may need a moment before it
        // can be opened again.
        std::this_thread::sleep_for(std::chrono::milliseconds(75));
        const QString path = serial::ResolveCom(toIntDef(parts.Main, 0));
        if (!path.isEmpty())
            FDevice.Open(path.toStdString());
        break;
    }
    case tpUSB:
        if (comm::usb::Open(parts.Main, FUsbHandle) != comm::usb::kOk)
            FUsbHandle = -1;
        break;
    case tpNULL:
        FUsbHandle = -1;
        break;
    }
    if (ValidHandle())
        setLastErrTekst(QString());
    else
        RaiseError(cpNiedostErr, FromReconnect);
}

void TComPort::CloseDeviceHandle()
{
    if (!ValidHandle())
        return;
    switch (PodajTypBiezPortu()) {
    case tpCOM: FDevice.Close(); break;
    case tpUSB: comm::usb::Close(FUsbHandle); break;
    case tpNULL: break;
    }
    FUsbHandle = -1;
}

void TComPort::DoClose(bool CopyPortData, bool RozpocznijReconnect, bool FireOnClose)
{
    bool closed = false;
    TPortThread* thread = nullptr;
    {
        std::lock_guard lock(FStateMutex);
        closed = FConnected.exchange(false);
        if (closed) {
            std::lock_guard records(TPortThread::RecordsMutex());
            thread = std::exchange(EventThread, nullptr);
        }
    }
    if (closed) {
        // Waited for without the state lock: the thread may be finishing a call that opens
        // or closes (its handlers run without that lock too).
        EndThread(thread);
        {
            std::lock_guard lock(FStateMutex);
            CloseDeviceHandle();
        }
        if (FireOnClose && OnClose) {
            const auto alive = FAlive;
            OnClose(this);
            if (!*alive)
                return; // the handler destroyed the port
        }
    }
    std::lock_guard lock(FStateMutex);
    if (RozpocznijReconnect)
        StartReconnect();
    if (CopyPortData)
        SetPortBiez(FPortData);
}

void TComPort::CloseLostDevice()
{
    {
        std::lock_guard lock(FStateMutex);
        if (!Connected())
            return; // closed meanwhile by the application: no reconnection of its own
    }
    DoClose(false, true, true);
}

// --- threads ---

void TComPort::StartEventThread()
{
    auto* thread = new TComThread(this);
    {
        std::lock_guard lock(TPortThread::RecordsMutex());
        EventThread = thread;
        FThreads.push_back(thread);
    }
    thread->Start();
}

void TComPort::StopEventThread()
{
    TPortThread* thread = nullptr;
    {
        std::lock_guard lock(TPortThread::RecordsMutex());
        thread = std::exchange(EventThread, nullptr);
    }
    EndThread(thread);
}

void TComPort::StartReconnect()
{
    if (!FAutoReconnect || Connected())
        return;
    TComReOpenThread* thread = nullptr;
    {
        std::lock_guard lock(TPortThread::RecordsMutex());
        if (FComReOpenThread) {
            if (!FComReOpenThread->Terminated())
                return;
            // Told to stop but not gone yet: it frees itself, and a new one takes over.
            FComReOpenThread = nullptr;
        }
        thread = new TComReOpenThread(this);
        FComReOpenThread = thread;
        FThreads.push_back(thread);
    }
    thread->Start();
}

void TComPort::StopReconnect()
{
    std::lock_guard lock(TPortThread::RecordsMutex());
    if (FComReOpenThread)
        FComReOpenThread->Terminate();
}

void TComPort::EndReconnect()
{
    TPortThread* thread = nullptr;
    {
        std::lock_guard lock(TPortThread::RecordsMutex());
        thread = std::exchange(FComReOpenThread, nullptr);
    }
    EndThread(thread);
}

void TComPort::EndThread(TPortThread* thread)
{
    if (!thread)
        return;
    std::unique_lock lock(TPortThread::RecordsMutex());
    const auto it = std::find(FThreads.begin(), FThreads.end(), thread);
    if (it == FThreads.end())
        return; // it already let go of the port and frees itself
    FThreads.erase(it);
    if (thread->FId == std::this_thread::get_id() || platform::IsServingCallFrom(thread->FId)) {
        // Ended from one of its own handlers: it cannot be waited for here. It is cut off from
        // the port and frees itself once the handler returns.
        thread->Owner = nullptr;
        lock.unlock();
        thread->StopEvent.Set();
        return;
    }
    thread->FJoinerWaits = true;
    lock.unlock();
    thread->StopEvent.Set();
    platform::WaitServingGuiCalls([thread] { return thread->FFinished.load(); });
    thread->FThread.join();
    delete thread;
}

void TComPort::EndAllThreads()
{
    for (;;) {
        TPortThread* thread = nullptr;
        {
            std::lock_guard lock(TPortThread::RecordsMutex());
            if (FThreads.empty())
                return;
            thread = FThreads.front();
            if (EventThread == thread)
                EventThread = nullptr;
            if (FComReOpenThread == thread)
                FComReOpenThread = nullptr;
        }
        EndThread(thread);
    }
}

void TComPort::ForgetThread(TPortThread* thread)
{
    FThreads.erase(std::remove(FThreads.begin(), FThreads.end(), thread), FThreads.end());
    if (EventThread == thread)
        EventThread = nullptr;
    if (FComReOpenThread == thread)
        FComReOpenThread = nullptr;
}

void TComPort::ReleaseEventThread(TComThread* thread)
{
    if (EventThread == thread)
        EventThread = nullptr;
}

// --- settings ---

bool TComPort::UstawParametryPortu()
{
    if (!ValidHandle())
        return false;
    switch (PodajTypBiezPortu()) {
    case tpCOM: return SetupCOM();
    case tpUSB: return SetupUSB();
    case tpNULL: break;
    }
    return true;
}

bool TComPort::SetupCOM()
{
    setLastErrTekst(QString());
    // Built from scratch, not from the driver's current state.
    serial::Settings s;
    s.baudRate = FBaudRate;
    s.binary = true;
    s.parityCheck = false;
    s.outxCtsFlow = FFlowControl == fcRtsCts;
    s.dtrControl = FEnableDTR ? serial::DtrControl::Enable : serial::DtrControl::Disable;
    s.outX = s.inX = FFlowControl == fcXonXoff;
    s.rtsControl = FFlowControl == fcRtsCts ? serial::RtsControl::Handshake : serial::RtsControl::Disable;
    s.xonLim = uint16_t(FWriteBufSize / 4);
    s.xoffLim = 1;
    s.byteSize = FDataBits;
    s.parity = static_cast<serial::Parity>(FParity);
    s.stopBits = static_cast<serial::StopBits>(FStopBits);
    s.xonChar = 0x11;
    s.xoffChar = 0x13;

    // Reads return at once with what is buffered; a write may take 100 ms a byte plus 150 ms.
    const bool ok = FDevice.ApplySettings(s) == serial::Status::Ok
        && FDevice.SetTimeouts({100, 150}) == serial::Status::Ok
        && FDevice.SetQueueSizes(FReadBufSize, FWriteBufSize) == serial::Status::Ok;
    if (!ok)
        RaiseError(cpUstPortErr, false);
    return ok;
}

bool TComPort::SetupUSB()
{
    setLastErrTekst(QString());
    const bool ok = comm::usb::Setup(FUsbHandle, *this) == comm::usb::kOk;
    if (!ok)
        RaiseError(cpUstPortErr, false);
    return ok;
}

// --- errors ---

void TComPort::RaiseError(TCPError Code, bool FromReconnect)
{
    const QString text = errorMessage(Code).replace(QLatin1String("%s"), ComString());
    bool show = FErrMessageOn;
    setLastErrTekst(text);
    if (ComPortError && (!FromReconnect || FAutoRecEventOn))
        ComPortError(this, Code, text, show);
    if (show && !FromReconnect) {
        platform::MessageBoxRequest box;
        box.owner = nullptr;
        box.text = text;
        box.icon = platform::MsgIcon::Error;
        // A settings failure during a reopen is met on the reconnect thread; windows belong
        // to the GUI thread, so the box is shown there while this thread waits.
        platform::RunOnGuiThread([&box] { platform::ShowMessageBox(box); });
    }
}

// --- transfers ---

int32_t TComPort::ComTransfer(bool IsWrite, void* Buffer, int32_t Count, int LimitMs)
{
    size_t done = 0;
    const serial::Status status = !IsWrite ? FDevice.Read(Buffer, size_t(Count), done)
        : LimitMs >= 0                     ? FDevice.WriteWithin(Buffer, size_t(Count), LimitMs, done)
                                           : FDevice.Write(Buffer, size_t(Count), done);
    if (status == serial::Status::Ok)
        return int32_t(done);
    // The error is reported first; the port is closed whatever the handler does.
    try {
        RaiseError(IsWrite ? cpZapisErr : cpOdczytErr, false);
    } catch (...) {
        DoClose(false, true, true);
        throw;
    }
    DoClose(false, true, true);
    return IsWrite ? int32_t(done) : 0;
}

int32_t TComPort::Write(const void* Buffer, int32_t Count)
{
    if (!Connected())
        return 0;
    setLastErrTekst(QString());
    if (Count <= 0 || Buffer == nullptr)
        return 0;
    switch (PodajTypBiezPortu()) {
    case tpCOM:
        return ComTransfer(true, const_cast<void*>(Buffer), Count);
    case tpUSB: {
        uint32_t written = 0;
        if (comm::usb::Write(FUsbHandle, Buffer, uint32_t(Count), written) != comm::usb::kOk) {
            RaiseError(cpZapisErr, false);
            return 0;
        }
        return int32_t(written);
    }
    case tpNULL: break;
    }
    return Count;
}

int32_t TComPort::WriteWithin(const void* Buffer, int32_t Count, uint32_t LimitMs)
{
    if (!Connected())
        return 0;
    if (PodajTypBiezPortu() != tpCOM)
        return Write(Buffer, Count); // the converter's own write time-out bounds it
    setLastErrTekst(QString());
    if (Count <= 0 || Buffer == nullptr)
        return 0;
    return ComTransfer(true, const_cast<void*>(Buffer), Count, int(std::min<uint32_t>(LimitMs, 0x7fffffff)));
}

int32_t TComPort::Write(uint8_t Bajt) { return Write(&Bajt, 1); }

int32_t TComPort::Write(QByteArray Data)
{
    if (Data.isEmpty())
        return 0;
    return Write(Data.constData(), int32_t(Data.size()));
}

int32_t TComPort::Read(void* Buffer, int32_t Count)
{
    if (!Connected())
        return 0;
    setLastErrTekst(QString());
    if (Count <= 0 || Buffer == nullptr)
        return 0;
    switch (PodajTypBiezPortu()) {
    case tpCOM:
        return ComTransfer(false, Buffer, Count);
    case tpUSB: {
        uint32_t got = 0;
        if (comm::usb::Read(FUsbHandle, Buffer, uint32_t(Count), got) != comm::usb::kOk) {
            RaiseError(cpOdczytErr, false);
            return 0;
        }
        return int32_t(got);
    }
    case tpNULL: break;
    }
    return 0;
}

int32_t TComPort::InQue() { return QueueCount(true); }

int32_t TComPort::OutQue() { return QueueCount(false); }

bool TComPort::WaitForInput(int Ms)
{
    if (Ms <= 0)
        return InQue() > 0;
    if (Connected()) {
        switch (PodajTypBiezPortu()) {
        case tpCOM: {
            serial::WaitResult r;
            const serial::Status status = FDevice.WaitEvent(Ms, -1, r);
            if (status == serial::Status::Ok)
                return r.readable;
            // A lost device: the event thread is closing the port; give it a moment.
            Ms = std::min(Ms, 10);
            break;
        }
        case tpUSB: {
            // The notification event wakes this wait when data comes; the event thread takes
            // the signal itself, so the queue is asked again after every wake, and a wake
            // missed just before the wait costs at most one short slice.
            constexpr int kSliceMs = 20;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
            for (;;) {
                uint32_t rx = 0, tx = 0, ev = 0;
                if (comm::usb::GetStatus(FUsbHandle, rx, tx, ev) != comm::usb::kOk) {
                    // A lost converter: the event thread is closing the port.
                    Ms = std::min(Ms, 10);
                    break;
                }
                if (rx > 0)
                    return true;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return false;
                const int slice = int(std::min<int64_t>(left.count(), kSliceMs));
                if (!comm::usb::WaitForSignal(FUsbHandle, slice))
                    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
            }
            break;
        }
        case tpNULL:
            break;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
    return InQue() > 0;
}

int32_t TComPort::QueueCount(bool Input)
{
    if (!Connected())
        return 0;
    switch (PodajTypBiezPortu()) {
    case tpCOM: {
        int32_t n = 0;
        const serial::Status st = Input ? FDevice.InputQueue(n) : FDevice.OutputQueue(n);
        return st == serial::Status::Ok ? n : 0;
    }
    case tpUSB: {
        uint32_t rx = 0, tx = 0, ev = 0;
        if (comm::usb::GetStatus(FUsbHandle, rx, tx, ev) != comm::usb::kOk)
            return 0;
        return int32_t(Input ? rx : tx);
    }
    case tpNULL: break;
    }
    return 0;
}

namespace {
constexpr uint32_t kPurgeRx = 1;
constexpr uint32_t kPurgeTx = 2;
}

void TComPort::PurgeIn() { Purge(true, false); }

void TComPort::PurgeOut() { Purge(false, true); }

void TComPort::PurgeAll() { Purge(true, true); }

void TComPort::Purge(bool Input, bool Output)
{
    if (!Connected())
        return;
    switch (PodajTypBiezPortu()) {
    case tpCOM: FDevice.Purge(Input, Output); break;
    case tpUSB: comm::usb::Purge(FUsbHandle, (Input ? kPurgeRx : 0) | (Output ? kPurgeTx : 0)); break;
    case tpNULL: break;
    }
}

// --- modem lines ---

bool TComPort::UstawStanDTR(bool NowyStan)
{
    switch (PodajTypBiezPortu()) {
    case tpCOM: {
        serial::Settings s;
        if (!ValidHandle() || FDevice.GetSettings(s) != serial::Status::Ok)
            return false;
        if (NowyStan && s.dtrControl == serial::DtrControl::Disable)
            s.dtrControl = serial::DtrControl::Enable;
        else if (!NowyStan && s.dtrControl == serial::DtrControl::Enable)
            s.dtrControl = serial::DtrControl::Disable;
        return FDevice.ApplySettings(s) == serial::Status::Ok;
    }
    case tpUSB:
        return ValidHandle() && comm::usb::SetDtr(FUsbHandle, NowyStan) == comm::usb::kOk;
    case tpNULL: break;
    }
    return true;
}

bool TComPort::UstawStanRTS(bool NowyStan)
{
    switch (PodajTypBiezPortu()) {
    case tpCOM: {
        serial::Settings s;
        if (!ValidHandle() || FDevice.GetSettings(s) != serial::Status::Ok)
            return false;
        if (NowyStan) {
            // CTS output flow plus RTS handshaking (from "held off", or toggling from "held on").
            s.outxCtsFlow = true;
            if (s.rtsControl == serial::RtsControl::Disable)
                s.rtsControl = serial::RtsControl::Handshake;
            else if (s.rtsControl == serial::RtsControl::Enable)
                s.rtsControl = serial::RtsControl::Toggle;
        } else {
            // No flow control of any kind and RTS without handshaking.
            s.outxCtsFlow = false;
            s.outX = s.inX = false;
            if (s.rtsControl == serial::RtsControl::Handshake)
                s.rtsControl = serial::RtsControl::Disable;
            else if (s.rtsControl == serial::RtsControl::Toggle)
                s.rtsControl = serial::RtsControl::Enable;
        }
        return FDevice.ApplySettings(s) == serial::Status::Ok;
    }
    case tpUSB:
        return ValidHandle() && comm::usb::SetRts(FUsbHandle, NowyStan) == comm::usb::kOk;
    case tpNULL: break;
    }
    return true;
}

namespace {
constexpr uint32_t kModemCts = 0x10;
constexpr uint32_t kModemDsr = 0x20;
}

bool TComPort::LiniaCTS() { return ModemLine(true); }

bool TComPort::LiniaDSR() { return ModemLine(false); }

bool TComPort::ModemLine(bool Cts)
{
    if (!ValidHandle())
        return false;
    switch (PodajTypBiezPortu()) {
    case tpCOM: {
        serial::ModemStatus m;
        return FDevice.GetModemStatus(m) == serial::Status::Ok && (Cts ? m.cts : m.dsr);
    }
    case tpUSB: {
        uint32_t st = 0;
        return comm::usb::GetModemStatus(FUsbHandle, st) == comm::usb::kOk
            && (st & 0xFF & (Cts ? kModemCts : kModemDsr));
    }
    case tpNULL: break;
    }
    return false;
}

// --- FTDI EEPROM user area ---

int32_t TComPort::USB_EEUser_Size()
{
    uint32_t size = 0;
    if (PodajTypBiezPortu() != tpUSB || comm::usb::EEUserSize(FUsbHandle, size) != comm::usb::kOk)
        return 0;
    return size > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(size);
}

bool TComPort::USB_EEUser_Read(void* Data, int32_t ReadCount, int32_t* pBytesRead)
{
    if (pBytesRead)
        *pBytesRead = 0;
    if (PodajTypBiezPortu() != tpUSB || Data == nullptr || ReadCount < 0)
        return false;
    uint32_t read = 0;
    if (comm::usb::EEUserRead(FUsbHandle, static_cast<uint8_t*>(Data), uint32_t(ReadCount), read) != comm::usb::kOk)
        return false;
    // Never more than was asked for, whatever the driver says.
    const int32_t got = read > uint32_t(ReadCount) ? ReadCount : int32_t(read);
    if (pBytesRead)
        *pBytesRead = got;
    return got == ReadCount;
}

bool TComPort::USB_EEUser_Write(const void* Data, int32_t WriteCount)
{
    return PodajTypBiezPortu() == tpUSB && Data != nullptr && WriteCount >= 0
        && comm::usb::EEUserWrite(FUsbHandle, static_cast<const uint8_t*>(Data), uint32_t(WriteCount))
        == comm::usb::kOk;
}

// --- settings dialog ---

TComPort::TKonfigurujDialog& TComPort::KonfigurujDialog()
{
    static TKonfigurujDialog dialog;
    return dialog;
}

bool TComPort::Konfiguruj(bool AutoCloseOpen)
{
    if (AutoCloseOpen)
        Close(false);
    bool serwis = false;
    bool result = false;
    // Without the dialog library nothing can be chosen: the answer is "not confirmed".
    if (const TKonfigurujDialog& dialog = KonfigurujDialog()) {
        for (;;) {
            const TKonfigPokaz shown = dialog(this, serwis);
            FPolozenieKonf232X = shown.Polozenie.x();
            FPolozenieKonf232Y = shown.Polozenie.y();
            if (shown.Wynik == TKonfigWynik::Ok) {
                result = true;
                break;
            }
            if (shown.Wynik != TKonfigWynik::Retry)
                break;
            serwis = !serwis;
        }
    }
    if (AutoCloseOpen)
        Open();
    return result;
}

// --- copying ---

void TComPort::AssignTo(QObject* Dest) const
{
    auto* d = qobject_cast<TComPort*>(Dest);
    if (!d)
        throw EConvertError(QStringLiteral("Niezgodność typów przy kopiowaniu właściwości !"));
    d->setBaudRate(FBaudRate);
    d->setPortData(FPortData);
    d->setParity(FParity);
    d->setStopBits(FStopBits);
    d->setFlowControl(FFlowControl);
    d->setDataBits(FDataBits);
    d->setEnableDTR(FEnableDTR);
    d->setWidoczneOpcje(FWidoczneOpcje);
    d->setDostepneOpcje(FDostepneOpcje);
    d->setDostTypyPortu(FDostTypyPortu);
    d->setWriteBufSize(FWriteBufSize);
    d->setReadBufSize(FReadBufSize);
}

// --- settings text and baud-rate lists ---

const TListaInt& TComPort::StdBaudRates()
{
    static const TListaInt rates = {110,   300,   600,   1200,  2400,   4800,   9600,   14400, 19200,
                                    28800, 38400, 56000, 57600, 115200, 230400, 460800, 921600};
    return rates;
}

QStringList TComPort::SplitText(const QString& Text, const QString& Separator)
{
    QStringList pieces;
    if (Text.isEmpty())
        return pieces;
    if (Separator.isEmpty())
        return {Text};
    QString rest = Text;
    qsizetype at;
    while ((at = rest.indexOf(Separator)) >= 0) {
        pieces.append(rest.left(at));
        rest.remove(0, at + Separator.size());
    }
    pieces.append(rest);
    return pieces;
}

TListaInt TComPort::PodajUserBaudRates() const
{
    TListaInt rates;
    for (const QString& piece : SplitText(FUserBaudRates, QStringLiteral(","))) {
        const int32_t v = toIntDef(trimBoth(piece), -1);
        if (v >= 0)
            rates.append(v);
    }
    return rates;
}

QString TComPort::FormatujUstawienia(bool UkryjNiedostepneOpcje, bool UkryjNiewidoczneOpcje) const
{
    TDostepneOpcje items = TDostepneOpcje::fromMask(0xFF);
    if (UkryjNiedostepneOpcje)
        items = items * FDostepneOpcje;
    if (UkryjNiewidoczneOpcje)
        items = items * FWidoczneOpcje;

    QString text;
    if (items.contains(oPort))
        text = ComString();
    const auto add = [&](TDostepnaOpcja item, const QString& itemText) {
        if (items.contains(item))
            text += QStringLiteral(" / ") + itemText;
    };
    static const char* const stopTexts[] = {"1", "1.5", "2"};
    static const char* const parityTexts[] = {"Brak", "Odd", "Even", "Mark", "Space"};
    static const char* const flowTexts[] = {"Brak", "RTS-CTS", "XOn-XOff"};
    add(oSzybkosc, QString::number(FBaudRate));
    add(oBityDanych, QString::number(FDataBits));
    // A value written through reflection may lie outside its enumeration.
    const auto pick = [](const char* const* texts, int count, int i) {
        return QLatin1String(i >= 0 && i < count ? texts[i] : "?");
    };
    add(oBityStopu, pick(stopTexts, 3, FStopBits));
    add(oParzystosc, pick(parityTexts, 5, FParity));
    add(oKontrolaPrzeplywu, pick(flowTexts, 3, FFlowControl));
    add(oSterowanieDTR, FEnableDTR ? QStringLiteral("On") : QStringLiteral("Off"));

    text = trimBoth(text);
    if (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}
