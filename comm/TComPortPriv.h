#pragma once
// The private part of TComPort: the open channel, the port's state and its two background
// threads.
//
// One owner of the port's state. Opening, closing, a lost device and a reopen are
// transitions made here, in one order, under one lock `m` that guards bookkeeping only:
// the channel held, Connected, the thread records, the reconnection wish and the settings
// the background threads read. Nothing slow and nothing that waits for another thread runs
// under it: the device is opened and set up with the lock released (an `opening` mark keeps
// a second open out meanwhile), errors met are raised after unlocking, handlers and message
// boxes run without it, and a thread is waited for only with it released.
//
// The part is shared: the port's threads hold it too, so a thread outlives the port safely
// when the port is destroyed from one of that thread's own handlers; `port` is then null and
// the thread raises nothing more.

#include "comm/PortChannel.h"
#include "comm/TComPort.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace comm {
class ReconnectWake;
}

class TPortThread;
class TComThread;
class TComReOpenThread;

class TComPortPriv : public std::enable_shared_from_this<TComPortPriv> {
public:
    explicit TComPortPriv(TComPort* owner) : port(owner) {}

    // --- transitions ---

    // Opens the channel PortData names unless the port is open; true when this call opened
    // it. From the reconnect thread it raises unavailability quietly and only while
    // reconnection is still wanted.
    bool Open(bool fromReconnect);
    // Closes the open channel, if any: `only` (when given) must still be the open one.
    // Then starts reconnection when asked and copies PortData when asked. False when a
    // handler destroyed the port.
    bool Close(bool copyPortData, bool startReconnect, bool fireOnClose, const comm::PortChannel* only = nullptr);
    // The event thread's closing step after a device error, unless the port was closed
    // (or reopened) meanwhile.
    void CloseLost(const TComThread* thread);
    // The port is going: no handler starts from now on. Ends reconnection, closes without
    // OnClose and waits until every thread of the port has ended, also one another caller
    // is already ending, so no handler is still running when the port is freed. Only a
    // thread blocked in the call that ended the port (its own handler, or a call of it served
    // on the GUI thread) is not waited for; it lets itself go once that call returns.
    void Destroy();

    // Reconnection is wanted: a reconnect thread is started unless one lives, with `wake`
    // when given (a watch begun before the loss was reported). While reconnection is
    // suspended the wish is kept for ResumeReconnect.
    void StartReconnect(std::unique_ptr<comm::ReconnectWake> wake = nullptr);
    // The watch for the port's device, begun before a close or a failed open is reported so
    // that what appears after the report is noticed; null when no new thread would get it.
    std::unique_ptr<comm::ReconnectWake> WakeForReconnect();
    // Ends the reconnect thread and waits for it; while `suspended`, none starts.
    void EndReconnect(bool suspend);
    void ResumeReconnect();

    // The open channel for a transfer, or null when not connected.
    std::shared_ptr<comm::PortChannel> Transfer() const;
    // The channel for the line and EEPROM calls, which do not ask Connected: the open one,
    // or a closed one of the kind last opened.
    std::shared_ptr<comm::PortChannel> Current() const;
    // After a failed transfer on `ch`: the error is raised, and on a kind whose failures
    // close the port, `ch` is closed and reconnection started.
    void TransferFailed(const std::shared_ptr<comm::PortChannel>& ch, bool isWrite);

    // Raises an error through ComPortError and, when asked, a message box on the GUI thread.
    // Never called with `m` held. False when the handler destroyed the port.
    bool RaiseError(TComPort::TCPError code, bool fromReconnect);
    // Raises OnOpen or OnClose; false when the handler destroyed the port.
    bool RaiseNotify(TComPort::TNotifyEvent TComPort::*event);
    TComPort* Port() const;

    void SetPortBiez(const QString& portData); // under m

    // --- threads ---
    // Stops `thread` and waits until it has ended, serving GUI-thread calls meanwhile; it
    // stays in `threads` until then, so a destroy served during the wait waits for it too.
    // Returns at once for a thread blocked in the calling call.
    void EndThread(const std::shared_ptr<TPortThread>& thread);
    void Forget(TPortThread* thread); // under m

    mutable std::mutex m;
    std::condition_variable changed; // an open ended; reconnection is no longer wanted

    TComPort* port;                         // null once the port is destroyed
    std::shared_ptr<comm::PortChannel> channel; // the open channel
    std::shared_ptr<comm::PortChannel> idle;    // a closed one of the kind of FPortBiez
    std::atomic<bool> connected{false};
    QString portData;                       // the published PortData
    QString portBiez;                       // PortData as the port was last opened
    std::atomic<TComPort::TTypPortu> typBiez{TComPort::tpCOM};
    bool opening = false;
    uint64_t closes = 0;                    // every close counts; an open begun before one is void

    std::atomic<bool> autoReconnect{true};
    std::atomic<int32_t> autoReconnectInt{2000};
    bool reconnectWanted = false;
    bool reconnectSuspended = false;
    bool reconnectResumes = false;          // reconnection was wanted when it was suspended

    std::shared_ptr<TComThread> eventThread;
    std::shared_ptr<TComReOpenThread> reconnectThread;
    std::vector<std::shared_ptr<TPortThread>> threads; // living threads, until joined or let go

    // The settings the background threads read, copied under m when an open begins.
    comm::ChannelSettings settings;
    bool errMessageOn = false;
    bool autoRecEventOn = false;
    TComPort::TCPEventSynchronize eventSynchronize{TComPort::esOnPortOpen, TComPort::esOnPortClose};

    QString lastErrTekst;
    TComPort::TOpenError lastOpenError = TComPort::oeNone;
    QString lastOpenDevice;
};
