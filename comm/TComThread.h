#pragma once
// The port's event thread: runs exactly while the port is open, waits for the channel's
// events and reports received data and CTS/DSR changes through OnRxChar, OnCTSChange and
// OnDSRChange. A device that goes away ends it; the port is then closed (OnClose) and handed
// to the reconnect thread.

#include "comm/TComPort.h"
#include "comm/TPortThread.h"

#include <cstdint>

class TComThread : public TPortThread {
public:
    explicit TComThread(TComPort* owner);

    // Event bits of Mask.
    static constexpr uint32_t kRxChar = 0x01;
    static constexpr uint32_t kCts = 0x08;
    static constexpr uint32_t kDsr = 0x10;
    // How long the USB loop waits before it asks the converter whether it is still there.
    static constexpr int kUsbPollMs = 250;

protected:
    void Execute() override;

private:
    void WatchCOM();
    void WatchUSB();
    void WatchNULL();
    // Delivers Mask through the port's events, on the GUI thread when esOnData asks for it.
    // False when the thread is to end: a handler threw, the port was ended or it is stopping.
    bool Deliver();
    void DeliverEvents();
    // After a device error: the thread lets go of the port's reference to it and closes the
    // port (OnClose, reconnection), on the GUI thread when esOnPortClose asks for it.
    void CloseFromThread();

    // The kind of the channel opened with this thread, taken when the open creates it: a
    // later open (by the reconnect thread) may already be setting up the next channel.
    const TComPort::TTypPortu FTyp;
    uint32_t Mask = 0;
    bool FRozpRec = false;
    bool FCTSOld = false; // USB only: the converter reports that a line changed, not which
    bool FDSROld = false;
    int32_t FInQue = 0;
};
