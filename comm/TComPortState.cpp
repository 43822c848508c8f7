// The port's state transitions: open, close, a lost device, reconnection and the end of
// the port. See TComPortPriv.h for the rules they keep.
#include "comm/TComPortPriv.h"

#include "comm/ReconnectWake.h"
#include "comm/TComReOpenThread.h"
#include "comm/TComThread.h"
#include "platform/GuiThread.h"
#include "platform/MessageBox.h"

#include <algorithm>
#include <utility>

namespace {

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

void TComPortPriv::SetPortBiez(const QString& data)
{
    portBiez = data;
    const TComPort::TTypPortu kind = TComPort::ParsePortData(data).Typ;
    if (!idle || kind != typBiez.load())
        idle = comm::MakeChannel(kind);
    typBiez = kind;
}

TComPort* TComPortPriv::Port() const
{
    std::lock_guard lock(m);
    return port;
}

std::shared_ptr<comm::PortChannel> TComPortPriv::Transfer() const
{
    std::lock_guard lock(m);
    return connected ? channel : nullptr;
}

std::shared_ptr<comm::PortChannel> TComPortPriv::Current() const
{
    std::lock_guard lock(m);
    return channel ? channel : idle;
}

// --- open ---

bool TComPortPriv::Open(bool fromReconnect)
{
    const std::shared_ptr<TComPortPriv> self = shared_from_this();
    std::unique_lock lock(m);
    // An open under way on another thread is let finish first; it waits for nobody.
    changed.wait(lock, [this] { return !opening; });
    if (connected || !port || (fromReconnect && (!reconnectWanted || reconnectSuspended)))
        return false;
    opening = true;
    SetPortBiez(portData);
    const TComPort::TPortDataParts parts = TComPort::ParsePortData(portBiez);
    const uint64_t closesBefore = closes;
    // Taken now: the GUI thread may change them while this open goes on without the lock.
    const comm::ChannelSettings snapshot = settings;
    lock.unlock();

    // The device is opened and set up without the lock: a close meanwhile makes this open
    // void, and the new channel is closed again.
    std::shared_ptr<comm::PortChannel> ch = comm::MakeChannel(parts.Typ);
    TComPort::TOpenError why = TComPort::oeNone;
    QString device;
    const bool opened = ch->Open(parts.Main, why, device);
    const bool set = opened && ch->Setup(snapshot);

    lock.lock();
    opening = false;
    lastOpenError = why;
    lastOpenDevice = device;
    const bool current = closesBefore == closes && port && !(fromReconnect && (!reconnectWanted || reconnectSuspended));
    const bool commit = set && current;
    if (commit) {
        channel = ch;
        connected = true;
        lastErrTekst.clear();
        // The open that succeeded ends reconnection, also when it is the reconnect thread's.
        reconnectWanted = false;
        if (reconnectThread)
            reconnectThread->Poke();
        eventThread = std::make_shared<TComThread>(self, ch);
        threads.push_back(eventThread);
        eventThread->Start();
    }
    changed.notify_all();
    lock.unlock();

    if (!commit)
        ch.reset(); // closes the device: FT_Close, the descriptor
    if (!current)
        return false;
    if (!opened) {
        // Reported, then reconnection (no OnClose: the port was not open). The watch for the
        // device begins before the report, so nothing that appears after it is missed.
        std::unique_ptr<comm::ReconnectWake> wake = fromReconnect ? nullptr : WakeForReconnect();
        if (RaiseError(TComPort::cpNiedostErr, fromReconnect))
            StartReconnect(std::move(wake));
        return false;
    }
    if (!set) {
        // A settings failure starts no reconnection; the device is closed already, so a
        // handler that tries again finds it free.
        RaiseError(TComPort::cpUstPortErr, false);
        return false;
    }
    // After a reopen by the reconnect thread, that thread raises OnOpen itself.
    if (!fromReconnect)
        RaiseNotify(&TComPort::OnOpen);
    return true;
}

// --- close ---

bool TComPortPriv::Close(bool copyPortData, bool startReconnect, bool fireOnClose, const comm::PortChannel* only)
{
    const std::shared_ptr<TComPortPriv> self = shared_from_this();
    std::shared_ptr<comm::PortChannel> ch;
    std::shared_ptr<TComThread> ev;
    bool was = false;
    {
        std::lock_guard lock(m);
        if (!only || channel.get() == only) {
            ++closes;
            was = connected.exchange(false);
            ch = std::move(channel);
            ev = std::move(eventThread);
        }
    }
    // The event thread is waited for without the lock: it may be finishing a call that
    // opens or closes (its handlers run without the lock too).
    if (ev)
        EndThread(ev);
    ch.reset();
    std::unique_ptr<comm::ReconnectWake> wake = startReconnect ? WakeForReconnect() : nullptr;
    if (was && fireOnClose && !RaiseNotify(&TComPort::OnClose))
        return false;
    if (startReconnect)
        StartReconnect(std::move(wake));
    if (copyPortData) {
        std::lock_guard lock(m);
        if (!connected && !opening)
            SetPortBiez(portData);
    }
    return Port() != nullptr;
}

void TComPortPriv::CloseLost(const TComThread* thread)
{
    const std::shared_ptr<TComPortPriv> self = shared_from_this();
    std::shared_ptr<comm::PortChannel> ch;
    std::shared_ptr<TComThread> ev;
    {
        std::lock_guard lock(m);
        // Closed (and maybe reopened) meanwhile by someone else: nothing of this thread's
        // is left to close, and no reconnection of its own.
        if (eventThread.get() != thread || !port)
            return;
        ++closes;
        connected = false;
        ch = std::move(channel);
        ev = std::move(eventThread); // ends on its own once this returns
    }
    ch.reset();
    std::unique_ptr<comm::ReconnectWake> wake = WakeForReconnect();
    if (!RaiseNotify(&TComPort::OnClose))
        return;
    StartReconnect(std::move(wake));
}

void TComPortPriv::TransferFailed(const std::shared_ptr<comm::PortChannel>& ch, bool isWrite)
{
    const std::shared_ptr<TComPortPriv> self = shared_from_this();
    // The error is reported first; then the port is closed whatever the handler does.
    try {
        RaiseError(isWrite ? TComPort::cpZapisErr : TComPort::cpOdczytErr, false);
    } catch (...) {
        if (ch->FailureClosesPort() && Port())
            Close(false, true, true, ch.get());
        throw;
    }
    if (ch->FailureClosesPort() && Port())
        Close(false, true, true, ch.get());
}

void TComPortPriv::Destroy()
{
    autoReconnect = false;
    {
        // From here on no handler runs and no open takes effect.
        std::lock_guard lock(m);
        port = nullptr;
    }
    // First the reconnect thread, so no reopen can finish while the port is being closed.
    EndReconnect(true);
    Close(false, false, false);
    std::vector<std::shared_ptr<TPortThread>> left;
    {
        std::lock_guard lock(m);
        left = threads;
    }
    // A thread that let go of the port's records (the event thread closing a lost device)
    // may still be running; it ends before the port goes, unless this very call runs inside
    // one of its calls.
    for (const auto& t : left)
        EndThread(t);
}

// --- reconnection ---

std::unique_ptr<comm::ReconnectWake> TComPortPriv::WakeForReconnect()
{
    if (!autoReconnect)
        return nullptr;
    {
        std::lock_guard lock(m);
        if (!port || reconnectThread)
            return nullptr;
    }
    const std::shared_ptr<TComPortPriv> self = shared_from_this();
    return comm::ReconnectWake::Start([self] {
        std::lock_guard lock(self->m);
        return self->portData;
    });
}

void TComPortPriv::StartReconnect(std::unique_ptr<comm::ReconnectWake> wake)
{
    if (!autoReconnect)
        return;
    std::lock_guard lock(m);
    if (connected || !port)
        return;
    if (reconnectSuspended) {
        // A device lost while the settings dialog is up is reconnected once it is closed.
        reconnectResumes = true;
        return;
    }
    reconnectWanted = true;
    // One that lives goes on, even one already told to end: never two.
    if (reconnectThread)
        return;
    reconnectThread = std::make_shared<TComReOpenThread>(shared_from_this(), std::move(wake));
    threads.push_back(reconnectThread);
    reconnectThread->Start();
}

void TComPortPriv::EndReconnect(bool suspend)
{
    std::shared_ptr<TComReOpenThread> t;
    {
        std::lock_guard lock(m);
        if (suspend) {
            reconnectResumes = reconnectResumes || reconnectWanted;
            reconnectSuspended = true;
        }
        reconnectWanted = false;
        t = std::move(reconnectThread);
        changed.notify_all();
    }
    if (t)
        EndThread(t);
}

void TComPortPriv::ResumeReconnect()
{
    bool again = false;
    {
        std::lock_guard lock(m);
        reconnectSuspended = false;
        again = std::exchange(reconnectResumes, false) && !connected;
    }
    if (again)
        StartReconnect();
}

// --- threads ---

void TComPortPriv::Forget(TPortThread* thread)
{
    threads.erase(std::remove_if(threads.begin(), threads.end(), [thread](const auto& t) { return t.get() == thread; }),
                  threads.end());
    if (eventThread.get() == thread)
        eventThread.reset();
    if (reconnectThread.get() == thread)
        reconnectThread.reset();
}

void TComPortPriv::EndThread(const std::shared_ptr<TPortThread>& thread)
{
    {
        std::lock_guard lock(m);
        if (std::find(threads.begin(), threads.end(), thread) == threads.end())
            return; // it let itself go already, or was joined
        const std::thread::id id = thread->FId;
        // Set under the lock, so a thread about to wait on `changed` cannot miss it.
        thread->StopEvent.Set();
        changed.notify_all();
        if (id == std::this_thread::get_id() || platform::IsServingCallFrom(id))
            return; // ended from one of its own calls: it lets itself go once that returns
        thread->FJoinerWaits = true;
    }
    // It stays in the records while it runs: a destroy served during this wait (or made on
    // another thread meanwhile) finds it there and waits for it as well.
    platform::WaitServingGuiCalls([&thread] { return thread->Finished(); });
    {
        std::lock_guard lock(m);
        const auto it = std::find(threads.begin(), threads.end(), thread);
        if (it == threads.end())
            return; // a wait served inside this one has joined it
        threads.erase(it);
    }
    thread->FThread.join();
}

// --- raising ---

bool TComPortPriv::RaiseError(TComPort::TCPError code, bool fromReconnect)
{
    TComPort* p = Port();
    if (!p)
        return false;
    const QString text = errorMessage(code).replace(QLatin1String("%s"), p->ComString());
    bool show = false;
    bool report = false;
    {
        std::lock_guard lock(m);
        lastErrTekst = text;
        show = errMessageOn;
        report = !fromReconnect || autoRecEventOn;
    }
    if (report && p->ComPortError) {
        // Copied: the handler may destroy the port that holds it.
        const TComPort::TComPortError handler = p->ComPortError;
        handler(p, code, text, show);
    }
    if (show && !fromReconnect) {
        platform::MessageBoxRequest box;
        box.owner = nullptr;
        box.text = text;
        box.icon = platform::MsgIcon::Error;
        // A settings failure during a reopen is met on the reconnect thread; windows belong
        // to the GUI thread, so the box is shown there while this thread waits.
        platform::RunOnGuiThread([&box] { platform::ShowMessageBox(box); });
    }
    return Port() != nullptr;
}

bool TComPortPriv::RaiseNotify(TComPort::TNotifyEvent TComPort::*event)
{
    TComPort* p = Port();
    if (!p)
        return false;
    if (const TComPort::TNotifyEvent handler = p->*event)
        handler(p);
    return Port() != nullptr;
}
