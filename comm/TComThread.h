#pragma once
// The port's event thread: runs exactly while the port is open, waits for the channel's
// events and reports received data and CTS/DSR changes through OnRxChar, OnCTSChange and
// OnDSRChange. A device that goes away ends it; the port is then closed (OnClose) and handed
// to the reconnect thread.

#include "comm/TPortThread.h"

#include <cstdint>
#include <memory>

namespace comm {
class PortChannel;
}

class TComThread : public TPortThread {
public:
    TComThread(std::shared_ptr<TComPortPriv> port, std::shared_ptr<comm::PortChannel> channel);

protected:
    void Execute() override;

private:
    // Delivers Mask through the port's events, on the GUI thread when esOnData asks for it.
    // False when the thread is to end: a handler threw, the port was ended or it is stopping.
    bool Deliver();
    void DeliverEvents();
    // After a device error: closes the port (OnClose, reconnection), on the GUI thread when
    // esOnPortClose asks for it.
    void CloseFromThread();

    // The channel this thread watches; a later open watches its own.
    std::shared_ptr<comm::PortChannel> FChannel;
    uint32_t Mask = 0; // the event bits of PortChannel.h
    bool FRozpRec = false;
    int32_t FInQue = 0;
};
