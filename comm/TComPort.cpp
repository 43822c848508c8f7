/*
 * Gives the rest of the program one serial-port object whose target is chosen by a short text,
 * "COM;5", "USB;..." or "NULL;", and passes the actual work to a shared private part and the
 * channel that part holds. Settings are plain values kept under the private part's lock; changing
 * one does not touch an open device until UstawParametryPortu copies them out and applies them.
 * Transfers take a shared hold on the channel first, so a close from another thread cannot pull
 * the device away mid-call. Where an error handler or dialog may destroy the port, the private
 * part is held in a local and the object's own members are left alone afterwards.
 */
#include "comm/TComPort.h"

#include "comm/ComPortInfo.h"
#include "comm/TComPortPriv.h"
#include "platform/EConvertError.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace {

// Indexed by the numeric value of TTypPortu: ParsePortData casts the index found here to the type
// and TypPortuName goes the other way, so the order must match the enumeration.
const char* const kKindNames[] = {"COM", "USB", "NULL"};

// Counts every control character as blank along with the space, so tabs, line ends and NUL are
// trimmed too; a non-breaking space (0xA0) is not.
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
    // A number outside the 32-bit range also clears ok, so "3000000000" gives the fallback, not a
    // wrapped value.
    const int v = s.toInt(&ok, 10);
    return ok ? v : fallback;
}

} // namespace

// --- PortData ---

TComPort::TPortDataParts TComPort::ParsePortData(const QString& PortData)
{
    // A text with no semicolon or with an unknown kind returns these initial values, with "0" as
    // the main part, so a caller gets no error and has to treat number 0 as no port.
    TPortDataParts parts;
    parts.Main = QStringLiteral("0");
    const QString trimmed = trimBoth(PortData);
    const qsizetype p = trimmed.indexOf(QLatin1Char(';'));
    if (p < 0)
        return parts;
    // Only the outer blanks are gone, so " usb;X" is recognised (case is ignored) but "COM ;5" is
    // not, because its kind is "COM" plus a space.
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
        // Going through a number normalises the text: "COM;007" gives "7" and "COM;abc" gives "0".
        // Negative numbers pass, so users of the number must check its range themselves.
        parts.Main = QString::number(toIntDef(rest, 0));
        break;
    case tpUSB: {
        // Only the first semicolon of the rest divides it: "USB;A1;x;y" gives Main "A1" and Opis
        // "x;y". Without one the whole rest is Main and Opis keeps its initial value.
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

// The reverse of ParsePortData. Main is not checked: for tpUSB a semicolon inside it would be read
// back as the start of Opis. The semicolon after the kind is written even when nothing follows,
// since the parser recognises a kind only in front of one.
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

// A value outside the enumeration yields "COM" rather than reading past the table.
const char* TComPort::TypPortuName(TTypPortu Typ)
{
    const int i = static_cast<int>(Typ);
    return i >= 0 && i < 3 ? kKindNames[i] : kKindNames[0];
}

QString TComPort::ComString() const { return ComStringOf(PortData()); }

// Makes the text shown to the user: "COM;5" becomes "COM5" and "USB;A1;Meter" becomes "USB
// [Meter]". For a converter Main is not shown, so two with the same Opis look alike.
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

// Answers from the private part's current type, not from the stored text; setPortData changes only
// the text, so the two can differ.
TComPort::TTypPortu TComPort::PodajTypBiezPortu() const { return d->typBiez; }

// --- life cycle ---

TComPort::TComPort(QObject* owner) : QObject(owner), d(std::make_shared<TComPortPriv>(this))
{
    platform::RegisterSetType<TTypPortu>();
    platform::RegisterSetType<TDostepnaOpcja>();
    platform::RegisterSetType<TCPEventSynchronizeItem>();
    const TDostepneOpcje all = TDostepneOpcje{oPort, oSzybkosc, oBityDanych, oBityStopu, oParzystosc,
                                              oKontrolaPrzeplywu, oSterowanieDTR, oPortSearch};
    // A new port starts with every option visible and available and all three port types allowed;
    // its owner narrows these sets afterwards.
    FWidoczneOpcje = all;
    FDostepneOpcje = all;
    FDostTypyPortu = TDostTypyPortu{tpCOM, tpUSB, tpNULL};
    std::lock_guard lock(d->m);
    d->portData = BuildPortData(tpCOM, QStringLiteral("1"));
    d->SetPortBiez(d->portData);
}

// The private part may outlive this object, because running calls keep their own shared pointer to
// it; Destroy is therefore called explicitly instead of relying on the last pointer going away.
TComPort::~TComPort() { d->Destroy(); }

void TComPort::Loaded()
{
    // Until this is cleared setBaudRate stores any rate unchecked, so the rate can be set before
    // the list settings it would be checked against.
    FLoading = false;
    setBaudRate(BaudRate());
}

// --- setters with rules ---

QString TComPort::PortData() const
{
    std::lock_guard lock(d->m);
    return d->portData;
}

// Replaces the stored text only. A channel that is already open keeps running on its device.
void TComPort::setPortData(const QString& v)
{
    // Stored as a short single-byte text, as it is persisted.
    const QString stored = platform::FromAnsi(platform::ToAnsi(v).left(255));
    // The reconnect thread reads it when it opens the port.
    std::lock_guard lock(d->m);
    d->portData = stored;
}

// The settings the port's threads read are kept in the private part, under its lock.
#define SDT_LOCKED_GETTER(Type, Getter, Field)                                             \
    Type TComPort::Getter() const                                                          \
    {                                                                                      \
        std::lock_guard lock(d->m);                                                        \
        return d->Field;                                                                   \
    }
// The generated setters store the value as given, with no range check, and do not reach the
// device. Properties that need a rule have a handwritten setter below and use only the getter
// macro.
#define SDT_LOCKED_PROPERTY(Type, Getter, Setter, Field)                                   \
    SDT_LOCKED_GETTER(Type, Getter, Field)                                                 \
    void TComPort::Setter(Type v)                                                          \
    {                                                                                      \
        std::lock_guard lock(d->m);                                                        \
        d->Field = v;                                                                      \
    }

SDT_LOCKED_GETTER(quint32, BaudRate, settings.baudRate)
SDT_LOCKED_GETTER(quint8, DataBits, settings.dataBits)
SDT_LOCKED_PROPERTY(TComPort::TParity, Parity, setParity, settings.parity)
SDT_LOCKED_PROPERTY(TComPort::TStopBits, StopBits, setStopBits, settings.stopBits)
SDT_LOCKED_PROPERTY(TComPort::TFlowControl, FlowControl, setFlowControl, settings.flow)
SDT_LOCKED_PROPERTY(bool, EnableDTR, setEnableDTR, settings.dtr)
SDT_LOCKED_PROPERTY(qint32, ReadBufSize, setReadBufSize, settings.readBufSize)
SDT_LOCKED_PROPERTY(qint32, WriteBufSize, setWriteBufSize, settings.writeBufSize)
SDT_LOCKED_PROPERTY(quint8, USBLatencyTimer, setUSBLatencyTimer, settings.usbLatencyMs)
SDT_LOCKED_PROPERTY(quint32, USBReadTimeOut, setUSBReadTimeOut, settings.usbReadTimeoutMs)
SDT_LOCKED_PROPERTY(quint32, USBWriteTimeOut, setUSBWriteTimeOut, settings.usbWriteTimeoutMs)
SDT_LOCKED_PROPERTY(TComPort::TFTDIBitMode, FTDIBitMode, setFTDIBitMode, settings.bitMode)
SDT_LOCKED_PROPERTY(quint8, FTDIBitMask, setFTDIBitMask, settings.bitMask)
SDT_LOCKED_PROPERTY(bool, ErrMessageOn, setErrMessageOn, errMessageOn)
SDT_LOCKED_PROPERTY(bool, AutoRecEventOn, setAutoRecEventOn, autoRecEventOn)
SDT_LOCKED_PROPERTY(TComPort::TCPEventSynchronize, EventSynchronize, setEventSynchronize, eventSynchronize)
#undef SDT_LOCKED_PROPERTY
#undef SDT_LOCKED_GETTER

bool TComPort::AutoReconnect() const { return d->autoReconnect; }
void TComPort::setAutoReconnect(bool v) { d->autoReconnect = v; }
qint32 TComPort::AutoReconnectInt() const { return d->autoReconnectInt; }

void TComPort::setAutoReconnectInt(qint32 v) { d->autoReconnectInt = v; }

// In strict mode a rate is taken only if a list that is switched on contains it; otherwise the old
// rate stays, without an error. With only the standard list on, 9600 is stored and 9601 is
// ignored; with both lists off every rate is refused.
void TComPort::setBaudRate(quint32 v)
{
    const auto store = [this, v] {
        std::lock_guard lock(d->m);
        d->settings.baudRate = v;
    };
    if (FLoading || !FBaudRateStrict) {
        store();
        return;
    }
    const auto listed = [v](const TListaInt& list) {
        for (int32_t r : list) {
            // The sign is tested before the cast, since -1 would otherwise turn into 4294967295
            // and match that rate.
            if (r >= 0 && quint32(r) == v)
                return true;
        }
        return false;
    };
    if ((FShowUserBaudRate && listed(PodajUserBaudRates())) || (FShowStdBaudRate && listed(StdBaudRates())))
        store();
}

void TComPort::setBaudRateStrict(bool v)
{
    FBaudRateStrict = v;
    setBaudRate(BaudRate());
}

void TComPort::setDataBits(quint8 v)
{
    std::lock_guard lock(d->m);
    if (v == d->settings.dataBits)
        return;
    // Out-of-range values are pulled to the nearest limit instead of being refused: 4 becomes 5
    // and 9 becomes 8.
    d->settings.dataBits = v > 8 ? 8 : (v < 5 ? 5 : v);
}

QString TComPort::LastErrTekst() const
{
    std::lock_guard lock(d->m);
    return d->lastErrTekst;
}

void TComPort::setLastErrTekst(const QString& v)
{
    std::lock_guard lock(d->m);
    d->lastErrTekst = v;
}

TComPort::TOpenError TComPort::LastOpenError() const
{
    std::lock_guard lock(d->m);
    return d->lastOpenError;
}

QString TComPort::LastOpenDevice() const
{
    std::lock_guard lock(d->m);
    return d->lastOpenDevice;
}

bool TComPort::Connected() const { return d->connected; }

// --- open and close ---

void TComPort::Open() { d->Open(false); }

void TComPort::Close(bool RozpocznijAutoReconnect) { d->Close(true, RozpocznijAutoReconnect, true); }

// The result of Current() is used without a null test here and in the calls below, so it has to be
// a channel even while the port is closed. Transfer() is different: it may return null and its
// callers check.
bool TComPort::ValidHandle() const { return d->Current()->HasHandle(); }

// The channel is held only for this call, so the number returned can go stale as soon as another
// thread closes the port.
uint32_t TComPort::GetComHandle() const { return d->Current()->Handle(); }

bool TComPort::UstawParametryPortu()
{
    // The error handler may destroy the port; the private part outlives it here.
    const std::shared_ptr<TComPortPriv> keep = d;
    const std::shared_ptr<comm::PortChannel> ch = keep->Current();
    if (!ch->HasHandle())
        return false;
    comm::ChannelSettings settings;
    {
        // The lock covers only the copy. Setup and the error handler run without it, so a slow
        // device does not block the getters, and the handler can call them itself.
        std::lock_guard lock(keep->m);
        keep->lastErrTekst.clear();
        settings = keep->settings;
    }
    if (ch->Setup(settings))
        return true;
    keep->RaiseError(cpUstPortErr, false);
    return false;
}

// --- transfers ---

int32_t TComPort::Write(const void* Buffer, int32_t Count) { return Transfer(true, const_cast<void*>(Buffer), Count, -1); }

// The limit is capped because a larger one would turn negative as an int, and -1 is what the plain
// Write passes for no limit of its own. 4294967295 becomes 2147483647 ms.
int32_t TComPort::WriteWithin(const void* Buffer, int32_t Count, uint32_t LimitMs)
{
    return Transfer(true, const_cast<void*>(Buffer), Count, int(std::min<uint32_t>(LimitMs, 0x7fffffff)));
}

int32_t TComPort::Write(uint8_t Bajt) { return Write(&Bajt, 1); }

int32_t TComPort::Write(QByteArray Data)
{
    // Returns before Transfer, so the last error text is left as it was, whereas a zero Count
    // given to the pointer version clears it on an open channel.
    if (Data.isEmpty())
        return 0;
    return Write(Data.constData(), int32_t(Data.size()));
}

// The -1 only fills the parameter; Transfer does not pass a limit on to the channel's Read.
int32_t TComPort::Read(void* Buffer, int32_t Count) { return Transfer(false, Buffer, Count, -1); }

int32_t TComPort::Transfer(bool IsWrite, void* Buffer, int32_t Count, int LimitMs)
{
    // The channel is held for the whole transfer: a close by another thread meanwhile
    // leaves the device open until the transfer is over.
    const std::shared_ptr<comm::PortChannel> ch = d->Transfer();
    // Without a channel the result is 0 and no error is raised; the earlier error text stays too.
    if (!ch)
        return 0;
    setLastErrTekst(QString());
    if (Count <= 0 || Buffer == nullptr)
        return 0;
    int32_t done = 0;
    const bool ok = IsWrite ? ch->Write(Buffer, Count, LimitMs, done) : ch->Read(Buffer, Count, done);
    if (ok)
        return done;
    // Whatever the handler does (even destroying the port), `this` is not used after it.
    const std::shared_ptr<TComPortPriv> keep = d;
    keep->TransferFailed(ch, IsWrite);
    // After a failure a write still reports what the channel counted as done, so 40 of 100 bytes
    // gives 40 and the caller can tell how far it got. A failed read reports 0 whatever arrived.
    return IsWrite ? done : 0;
}

int32_t TComPort::InQue() { return QueueCount(true); }

int32_t TComPort::OutQue() { return QueueCount(false); }

int32_t TComPort::QueueCount(bool Input)
{
    const std::shared_ptr<comm::PortChannel> ch = d->Transfer();
    // A port without a channel looks the same as an empty queue.
    return ch ? ch->Queue(Input) : 0;
}

// Zero or a negative time only looks at the queue. Otherwise the channel does the waiting and its
// answer is final, unless there is no channel or it reports the device lost.
bool TComPort::WaitForInput(int Ms)
{
    if (Ms <= 0)
        return InQue() > 0;
    if (const std::shared_ptr<comm::PortChannel> ch = d->Transfer()) {
        bool lost = false;
        const bool got = ch->WaitForInput(Ms, lost);
        if (!lost)
            return got;
        // A lost device: the event thread is closing the port; give it a moment.
        Ms = std::min(Ms, 10);
    }
    // Sleeping keeps a caller that polls in a loop from spinning on a closed port. With 500 ms
    // asked, no channel means the full 500 and a lost device at most 10. The queue is then looked
    // up afresh, so a channel opened meanwhile counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
    return InQue() > 0;
}

void TComPort::PurgeIn() { Purge(true, false); }

void TComPort::PurgeOut() { Purge(false, true); }

void TComPort::PurgeAll() { Purge(true, true); }

void TComPort::Purge(bool Input, bool Output)
{
    if (const std::shared_ptr<comm::PortChannel> ch = d->Transfer())
        ch->Purge(Input, Output);
}

// --- modem lines ---

bool TComPort::UstawStanDTR(bool NowyStan) { return d->Current()->SetDtr(NowyStan); }

bool TComPort::UstawStanRTS(bool NowyStan) { return d->Current()->SetRts(NowyStan); }

// The argument picks the line: true asks for CTS, false for DSR.
bool TComPort::LiniaCTS() { return d->Current()->Line(true); }

bool TComPort::LiniaDSR() { return d->Current()->Line(false); }

// --- FTDI EEPROM user area ---

int32_t TComPort::USB_EEUser_Size()
{
    uint32_t size = 0;
    if (!d->Current()->EEUserSize(size))
        return 0;
    // Capped so that a huge size does not come out negative. A result of 0 can also mean that the
    // channel could not answer.
    return size > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(size);
}

bool TComPort::USB_EEUser_Read(void* Data, int32_t ReadCount, int32_t* pBytesRead)
{
    // Cleared before any check, so the caller finds 0 and not an old count on every early return.
    if (pBytesRead)
        *pBytesRead = 0;
    if (Data == nullptr || ReadCount < 0)
        return false;
    uint32_t read = 0;
    if (!d->Current()->EEUserRead(static_cast<uint8_t*>(Data), uint32_t(ReadCount), read))
        return false;
    // Never more than was asked for, whatever the driver says.
    const int32_t got = read > uint32_t(ReadCount) ? ReadCount : int32_t(read);
    if (pBytesRead)
        *pBytesRead = got;
    // A short read counts as failure but still reports its length: 48 of 64 bytes returns false
    // with 48 in pBytesRead.
    return got == ReadCount;
}

bool TComPort::USB_EEUser_Write(const void* Data, int32_t WriteCount)
{
    // The count is tested before the cast, as -1 would become 4294967295 bytes. A count of 0 with
    // a non-null pointer does go to the channel.
    return Data != nullptr && WriteCount >= 0
        && d->Current()->EEUserWrite(static_cast<const uint8_t*>(Data), uint32_t(WriteCount));
}

bool TComPort::USB_DriverVersion(uint32_t& Version) const
{
    // The channel is held for the call, so its converter stays open until the answer is in.
    const std::shared_ptr<comm::PortChannel> ch = d->Current();
    return ch->DriverVersion(Version);
}

// --- settings dialog ---

TComPort::TKonfigurujDialog& TComPort::KonfigurujDialog()
{
    // One slot for the whole process, shared by all ports. It is returned by reference so that the
    // dialog can be installed from outside; while it is empty Konfiguruj answers false.
    static TKonfigurujDialog dialog;
    return dialog;
}

// Returns true only when the dialog ended with Ok. With AutoCloseOpen the port is closed first,
// and a close that fails ends the call before the dialog is shown.
bool TComPort::Konfiguruj(bool AutoCloseOpen)
{
    // A handler may destroy the port; the private part tells, and `this` is left alone then.
    const std::shared_ptr<TComPortPriv> keep = d;
    // No reopen of the old choice while the user picks a new one: reconnection ends for the
    // dialog's time, and what is confirmed is what is opened afterwards. It comes back
    // however the dialog ends, an exception out of it included.
    struct Suspension {
        // A plain reference, valid because keep is declared earlier and so is destroyed after the
        // suspension, even if the port itself is gone.
        TComPortPriv& d;
        bool suspended = true;
        void Resume()
        {
            // The exchange lets the resume happen once, though both the explicit call further down
            // and the destructor come through here.
            if (std::exchange(suspended, false))
                d.ResumeReconnect();
        }
        ~Suspension() { Resume(); }
    } suspension{*keep};
    // Comes after the suspension object exists, so that each way out from here on, the refused
    // close included, resumes reconnection.
    keep->EndReconnect(true);
    if (AutoCloseOpen && !keep->Close(true, false, true))
        return false;
    bool serwis = false;
    bool result = false;
    // Without the dialog library nothing can be chosen: the answer is "not confirmed".
    if (const TKonfigurujDialog dialog = KonfigurujDialog()) {
        // Retry shows the dialog again with serwis flipped, so repeated retries alternate between
        // its two modes. Ok confirms, and any other result leaves without confirming.
        for (;;) {
            const TKonfigPokaz shown = dialog(this, serwis);
            // Has to come before the position is stored, because those fields belong to the object
            // that may just have been destroyed.
            if (!keep->Port())
                return false;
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
    // Resumed by hand because the destructor would do so only after Open; this way reconnection is
    // allowed again by the time the port opens.
    suspension.Resume();
    // Done after a cancelled dialog as well, since the port was closed above in either case.
    if (AutoCloseOpen)
        keep->Open(false);
    return result;
}

// --- copying ---

void TComPort::AssignTo(QObject* Dest) const
{
    // The cast also gives null for a null Dest, so that throws like an object of another class.
    auto* dest = qobject_cast<TComPort*>(Dest);
    if (!dest)
        throw EConvertError(QStringLiteral("Niezgodność typów przy kopiowaniu właściwości !"));
    // The values pass through the target's own setters: a strict target whose lists lack this rate
    // keeps its old one. Each getter releases this port's lock before the setter takes the
    // target's, so two ports copied into each other cannot deadlock, but the copy is not a single
    // snapshot. USB timings, bit mode, reconnection and event settings are not copied.
    dest->setBaudRate(BaudRate());
    dest->setPortData(PortData());
    dest->setParity(Parity());
    dest->setStopBits(StopBits());
    dest->setFlowControl(FlowControl());
    dest->setDataBits(DataBits());
    dest->setEnableDTR(EnableDTR());
    dest->setWidoczneOpcje(FWidoczneOpcje);
    dest->setDostepneOpcje(FDostepneOpcje);
    dest->setDostTypyPortu(FDostTypyPortu);
    dest->setWriteBufSize(WriteBufSize());
    dest->setReadBufSize(ReadBufSize());
}

// --- settings text and baud-rate lists ---

const TListaInt& TComPort::StdBaudRates()
{
    static const TListaInt rates = {110,   300,   600,   1200,  2400,   4800,   9600,   14400, 19200,
                                    28800, 38400, 56000, 57600, 115200, 230400, 460800, 921600};
    return rates;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and "a," gives "a" and "". An empty text
// gives no piece at all.
QStringList TComPort::SplitText(const QString& Text, const QString& Separator)
{
    QStringList pieces;
    if (Text.isEmpty())
        return pieces;
    // An empty separator would be found at position 0 every time and remove nothing, so the loop
    // below would never end.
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
        // The fallback -1 makes bad pieces fall under the same test as negative numbers: "9600, x,
        // -5, 19200" yields 9600 and 19200. Zero and duplicates are kept.
        const int32_t v = toIntDef(trimBoth(piece), -1);
        if (v >= 0)
            rates.append(v);
    }
    return rates;
}

QString TComPort::FormatujUstawienia(bool UkryjNiedostepneOpcje, bool UkryjNiewidoczneOpcje) const
{
    // Starts from the full set and intersects it with the available or visible options as asked.
    // The port search option has no text of its own below.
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
    // These tables are indexed by the enumeration values, so their order must follow the
    // enumerations. A full result looks like "COM5 / 9600 / 8 / 1 / Brak / Brak / Off".
    static const char* const stopTexts[] = {"1", "1.5", "2"};
    static const char* const parityTexts[] = {"Brak", "Odd", "Even", "Mark", "Space"};
    static const char* const flowTexts[] = {"Brak", "RTS-CTS", "XOn-XOff"};
    add(oSzybkosc, QString::number(BaudRate()));
    add(oBityDanych, QString::number(DataBits()));
    // A value written through reflection may lie outside its enumeration.
    const auto pick = [](const char* const* texts, int count, int i) {
        return QLatin1String(i >= 0 && i < count ? texts[i] : "?");
    };
    add(oBityStopu, pick(stopTexts, 3, StopBits()));
    add(oParzystosc, pick(parityTexts, 5, Parity()));
    add(oKontrolaPrzeplywu, pick(flowTexts, 3, FlowControl()));
    add(oSterowanieDTR, EnableDTR() ? QStringLiteral("On") : QStringLiteral("Off"));

    // Each item brings its separator in front, so with the port hidden the text begins with " / ";
    // trimming first puts the slash at the start, where the next test finds it.
    text = trimBoth(text);
    if (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}
