#include "comm/TComThread.h"

#include "comm/TComPort.h"
#include "comm/UsbChannel.h"
#include "platform/GuiThread.h"

namespace serial = platform::serial;

TComThread::TComThread(TComPort* owner) : TPortThread(owner), FTyp(owner->PodajTypBiezPortu()) {}

void TComThread::Execute()
{
    FRozpRec = false;
    switch (FTyp) {
    case TComPort::tpCOM: WatchCOM(); break;
    case TComPort::tpUSB: WatchUSB(); break;
    case TComPort::tpNULL: WatchNULL(); break;
    }
    if (FRozpRec)
        CloseFromThread();
}

void TComThread::WatchCOM()
{
    serial::SerialDevice& device = Owner->FDevice;
    for (;;) {
        serial::WatchResult r;
        const serial::Status status = device.WatchEvents(-1, StopEvent.Descriptor(), r);
        if (r.stopped || StopEvent.IsSet())
            return;
        if (status != serial::Status::Ok) {
            // Whatever stops the watch (hang-up, EIO, ENXIO, ENODEV, a failing call) means
            // the device can no longer be used.
            FRozpRec = true;
            return;
        }
        Mask = 0;
        if (r.rxChar)
            Mask |= kRxChar;
        if (r.ctsChanged)
            Mask |= kCts;
        if (r.dsrChanged)
            Mask |= kDsr;
        if (Mask == 0)
            continue;
        int32_t waiting = 0;
        device.InputQueue(waiting);
        FInQue = waiting;
        if (!Deliver())
            return;
    }
}

void TComThread::WatchUSB()
{
    const int32_t handle = Owner->FUsbHandle;
    // The driver tells only that the modem status changed; the levels seen last tell which.
    FCTSOld = Owner->LiniaCTS();
    FDSROld = Owner->LiniaDSR();
    if (comm::usb::EnableNotification(handle) != comm::usb::kOk) {
        FRozpRec = true;
        return;
    }
    for (;;) {
        const comm::usb::Wake wake = comm::usb::WaitNotification(handle, kUsbPollMs, StopEvent);
        // Asked on every wake, time-outs included: an unplugged converter signals nothing,
        // and this is how it is noticed within one wait.
        uint32_t rx = 0, tx = 0, events = 0;
        if (comm::usb::GetStatus(handle, rx, tx, events) != comm::usb::kOk) {
            FRozpRec = true;
            return;
        }
        switch (wake) {
        case comm::usb::Wake::Stopped: return;
        case comm::usb::Wake::TimedOut: continue;
        case comm::usb::Wake::Notified: break;
        case comm::usb::Wake::NoEvent: return;
        }
        Mask = 0;
        if (rx > 0)
            Mask |= kRxChar;
        if (events & comm::d2xx::FT_EVENT_MODEM_STATUS) {
            const bool cts = Owner->LiniaCTS();
            if (cts != FCTSOld) {
                Mask |= kCts;
                FCTSOld = cts;
            }
            const bool dsr = Owner->LiniaDSR();
            if (dsr != FDSROld) {
                Mask |= kDsr;
                FDSROld = dsr;
            }
        }
        FInQue = int32_t(rx);
        // Delivered even when nothing is in Mask: the handlers learn that the converter spoke.
        if (!Deliver())
            return;
    }
}

void TComThread::WatchNULL()
{
    // Nothing ever arrives; the thread only waits to be stopped.
    StopEvent.WaitFor(-1);
}

bool TComThread::Deliver()
{
    try {
        if (Owner->EventSynchronize().contains(TComPort::esOnData))
            platform::RunOnGuiThread([this] { DeliverEvents(); });
        else
            DeliverEvents();
    } catch (...) {
        // A handler's exception ends the watch without reconnection; the port stays open.
        return false;
    }
    return Owner != nullptr && !StopEvent.IsSet();
}

void TComThread::DeliverEvents()
{
    // A handler may end the port (Owner becomes null) or close it; each step looks again.
    if (Owner && (Mask & kRxChar) && Owner->OnRxChar)
        Owner->OnRxChar(Owner, FInQue);
    if (Owner && (Mask & kCts) && Owner->OnCTSChange && !StopEvent.IsSet())
        Owner->OnCTSChange(Owner, Owner->LiniaCTS());
    if (Owner && (Mask & kDsr) && Owner->OnDSRChange && !StopEvent.IsSet())
        Owner->OnDSRChange(Owner, Owner->LiniaDSR());
}

void TComThread::CloseFromThread()
{
    {
        std::lock_guard lock(RecordsMutex());
        // The port is ending this thread itself right now; its close is already under way.
        if (FJoinerWaits || !Owner)
            return;
        Owner->ReleaseEventThread(this);
    }
    const auto close = [this] {
        if (Owner)
            Owner->CloseLostDevice();
    };
    try {
        if (Owner->EventSynchronize().contains(TComPort::esOnPortClose))
            platform::RunOnGuiThread(close);
        else
            close();
    } catch (...) {
        // An OnClose handler's exception stays with this thread.
    }
}
