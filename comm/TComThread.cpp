#include "comm/TComThread.h"

#include "comm/PortChannel.h"
#include "comm/TComPortPriv.h"
#include "platform/GuiThread.h"

TComThread::TComThread(std::shared_ptr<TComPortPriv> port, std::shared_ptr<comm::PortChannel> channel)
    : TPortThread(std::move(port)), FChannel(std::move(channel))
{
}

void TComThread::Execute()
{
    FRozpRec = !FChannel->BeginWatch();
    while (!FRozpRec) {
        const comm::WatchEvent e = FChannel->Watch(StopEvent);
        if (e.stopped)
            break;
        if (e.lost) {
            FRozpRec = true;
            break;
        }
        if (!e.deliver)
            continue;
        Mask = e.mask;
        FInQue = e.inQue;
        if (!Deliver())
            break;
    }
    // Let go before the port closes: the device is released by whoever holds it last, and
    // OnClose comes after that.
    FChannel.reset();
    if (FRozpRec && !StopEvent.IsSet())
        CloseFromThread();
}

bool TComThread::Deliver()
{
    try {
        const TComPort* port = P->Port();
        if (!port)
            return false;
        if (port->EventSynchronize().contains(TComPort::esOnData))
            platform::RunOnGuiThread([this] { DeliverEvents(); });
        else
            DeliverEvents();
    } catch (...) {
        // A handler's exception ends the watch without reconnection; the port stays open.
        return false;
    }
    return P->Port() != nullptr && !StopEvent.IsSet();
}

void TComThread::DeliverEvents()
{
    // A handler may end the port or close it; each step looks again. Each handler is copied
    // before it runs, as it may destroy the port that holds it.
    TComPort* port = P->Port();
    if (port && (Mask & comm::kRxChar) && port->OnRxChar) {
        const TComPort::TRxCharEvent handler = port->OnRxChar;
        handler(port, FInQue);
    }
    port = P->Port();
    if (port && (Mask & comm::kCts) && port->OnCTSChange && !StopEvent.IsSet()) {
        const TComPort::TOnCTSChange handler = port->OnCTSChange;
        handler(port, port->LiniaCTS());
    }
    port = P->Port();
    if (port && (Mask & comm::kDsr) && port->OnDSRChange && !StopEvent.IsSet()) {
        const TComPort::TOnDSRChange handler = port->OnDSRChange;
        handler(port, port->LiniaDSR());
    }
}

void TComThread::CloseFromThread()
{
    const TComPort* port = P->Port();
    if (!port)
        return;
    const auto close = [this] { P->CloseLost(this); };
    try {
        if (port->EventSynchronize().contains(TComPort::esOnPortClose))
            platform::RunOnGuiThread(close);
        else
            close();
    } catch (...) {
        // An OnClose handler's exception stays with this thread.
    }
}
