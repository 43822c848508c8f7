#include "ModuleLink.h"

#include "comm/D2xx.h"
#include "comm/TComPort.h"
#include "platform/GuiThread.h"
#include "platform/MessageBox.h"
#include "platform/Ticks.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// While it waits, the exchange looks after the window (and the port's GUI-thread calls) at
// least this often.
constexpr uint32_t kServeSliceMs = 20;

bool IsInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// Input that reaches the application during an exchange: what the passage says of it is
// done, and with no passage it is all dropped, not kept for later: one exchange at a time,
// and nothing the user did meanwhile runs after it.
class TInputGate : public QObject {
public:
    explicit TInputGate(TModuleLink::InputPassage passage) : FPassage(std::move(passage)) {}

    bool eventFilter(QObject* target, QEvent* event) override
    {
        // Every event of the application passes here while the exchange serves the window;
        // only input is looked at further.
        if (!IsInput(event->type()))
            return false;
        switch (FPassage ? FPassage(target, *event) : TModuleLink::TInput::Drop) {
        case TModuleLink::TInput::Deliver:
            return false;
        case TModuleLink::TInput::Hold:
            FHeld.push_back({target, std::unique_ptr<QEvent>(event->clone())});
            return true;
        case TModuleLink::TInput::Drop:
            break;
        }
        return true;
    }

    // Posts the input held, in the order it came, to those of its targets still there.
    void PostHeld()
    {
        for (THeld& h : FHeld)
            if (h.Target)
                QCoreApplication::postEvent(h.Target, h.Event.release());
        FHeld.clear();
    }

private:
    struct THeld {
        QPointer<QObject> Target;
        std::unique_ptr<QEvent> Event;
    };

    const TModuleLink::InputPassage FPassage; // its own copy: the link's may be replaced meanwhile
    std::vector<THeld> FHeld;
};

// The reason an open failed, in words, for a port's short name and the device tried.
QString OpenErrorText(TComPort::TOpenError why, const QString& port, const QString& device)
{
    const QString head = QStringLiteral("Port %1 jest zamknięty").arg(port);
    switch (why) {
    case TComPort::oeNoDevice:
        return QStringLiteral("%1: nie ma takiego urządzenia (%2).").arg(head, device);
    case TComPort::oeNoPermission:
        return QStringLiteral("%1: brak uprawnień do %2. W Debianie porty szeregowe otwierają członkowie grupy "
                              "dialout (sudo usermod -aG dialout $USER, potem ponowne zalogowanie); właściciela "
                              "i prawa urządzenia pokaże: ls -l %2")
            .arg(head, device);
    case TComPort::oeBusy:
        return QStringLiteral("%1: %2 jest używany przez inny program.").arg(head, device);
    case TComPort::oeDriverHeld:
        return QStringLiteral("%1: konwerter FTDI (%2) jest zajęty przez sterownik jądra ftdi_sio. Odłącz go "
                              "poleceniem: sudo rmmod ftdi_sio usbserial")
            .arg(head, device);
    case TComPort::oeNoLibrary:
        return QStringLiteral("%1: nie można załadować biblioteki sterownika FTDI D2XX (%2).")
            .arg(head, comm::d2xx::LibraryFileName());
    case TComPort::oeOther:
        return QStringLiteral("%1: nie udało się otworzyć %2.").arg(head, device);
    default:
        break;
    }
    return head + QLatin1Char('.');
}

} // namespace

// The window while an exchange runs: a busy cursor, user input dropped but for the passage,
// everything else (painting, the port's events) served.
class TModuleLink::TBusy {
public:
    TBusy(bool& flag, InputPassage passage)
        : FFlag(flag)
        , FGate(std::move(passage))
    {
        FFlag = true;
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
            FCursor = true;
        }
        if (QCoreApplication* app = QCoreApplication::instance())
            app->installEventFilter(&FGate);
    }
    ~TBusy()
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeEventFilter(&FGate);
        if (FCursor)
            QGuiApplication::restoreOverrideCursor();
        FFlag = false;
        FGate.PostHeld();
    }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    bool& FFlag;
    bool FCursor = false;
    TInputGate FGate;
};

TModuleLink::TModuleLink(TComPort& port, LogSink log, QWidget* owner)
    : cp(port)
    , FLog(std::move(log))
    , FOwner(owner)
{
}

TModuleLink::TOutcome TModuleLink::Transaction(int countToSend, int countExpected, bool longOperation)
{
    TOutcome outcome;
    if (FBusy) {
        // One exchange at a time, even if something calls in while one waits.
        outcome.Refused = true;
        return outcome;
    }
    if (longOperation)
        AddLog(QStringLiteral("UWAGA! Ta operacja może chwilkę potrwać!!!"));
    if (!cp.Connected()) {
        outcome.PortClosed = true;
        if (FClosedPortBox)
            ShowError(QStringLiteral("Port zamknięty!"), FOwner, QStringLiteral("Błąd"));
        return outcome;
    }
    TBusy busy(FBusy, FPassage);
    countToSend = std::clamp(countToSend, 0, kBufSize);
    cp.PurgeAll();
    AddLog(QStringLiteral("Tx: %1").arg(BufToHex(countToSend)));
    ServeWindow(); // the lines logged so far are shown before the wait

    // The limit covers the whole exchange, the write included: a module that stops taking
    // data must not hold the window for the port's own write allowance.
    const uint32_t start = platform::TickCount();
    const uint32_t limit = longOperation ? FLongLimitMs : FLimitMs;
    const int sent = cp.WriteWithin(FBuf.data(), countToSend, limit);
    outcome.Sent = std::max(sent, 0);
    if (sent < countToSend && cp.Connected()) {
        cp.PurgeOut();
        AddLog(QStringLiteral("Nie wysłano całej ramki w czasie %1 ms: wysłano %2 z %3 bajtów, reszta porzucona")
                   .arg(limit)
                   .arg(sent)
                   .arg(countToSend));
    }

    int received = 0;
    while (received < countExpected) {
        const uint32_t elapsed = platform::TicksSince(start);
        if (elapsed >= limit)
            break;
        int waiting = cp.InQue();
        if (received + waiting > kBufSize)
            waiting = kBufSize - received;
        if (waiting > 0) {
            cp.Read(FBuf.data() + received, waiting);
            received += waiting;
        }
        if (received >= 2 && FBuf[0] == 0xDA && FBuf[1] != 0)
            break; // an error reply is complete after two bytes
        if (received >= kBufSize)
            break;
        if (waiting <= 0) {
            // Sleep on the device until bytes come or the slice ends; the port may be closed
            // by one of its events meanwhile, after which nothing more arrives.
            cp.WaitForInput(int(std::min(limit - elapsed, kServeSliceMs)));
            ServeWindow();
            // A module that is gone sends nothing more: the exchange ends now, not at its
            // limit (two minutes for a format).
            if (!cp.Connected()) {
                outcome.PortClosed = true;
                break;
            }
        }
    }
    outcome.RoundTripMs = platform::TicksSince(start);
    outcome.Received = received;
    AddLog(QStringLiteral("Rx: %1").arg(BufToHex(received)));
    return outcome;
}

void TModuleLink::ServeWindow()
{
    platform::ServeGuiCalls();
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QString TModuleLink::PortStateText(const TComPort& port)
{
    if (port.Connected())
        return QStringLiteral("Port %1 jest otwarty.").arg(port.ComString());
    return OpenErrorText(port.LastOpenError(), port.ComString(), port.LastOpenDevice());
}

QString TModuleLink::BufToHex(int count) const
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const int n = std::clamp(count, 0, kMaxHexBytes);
    QString text;
    text.reserve(n * 5);
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            text += QLatin1Char(' ');
        text += QLatin1String("0x");
        text += QLatin1Char(kDigits[FBuf[i] >> 4]);
        text += QLatin1Char(kDigits[FBuf[i] & 0x0F]);
    }
    return text;
}

QString TModuleLink::StatusText(uint8_t code)
{
    switch (code) {
    case 0: return QStringLiteral("Odp: OK");
    case 1: return QStringLiteral("Odp: Nieprawidłowe parametry");
    case 2: return QStringLiteral("Odp: Błąd");
    case 3: return QStringLiteral("Odp: Nie ma karty");
    case 4: return QStringLiteral("Odp: Plik nie otwarty");
    default: return QStringLiteral("Odp: ") + QString::number(code, 16).rightJustified(2, QLatin1Char('0')).toUpper();
    }
}

void TModuleLink::AddLog(const QString& line)
{
    if (FLog)
        FLog(line);
}
