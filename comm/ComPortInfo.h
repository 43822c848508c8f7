#pragma once
#include "comm/TComPort.h"

#include <QList>
#include <QString>

#include <cstdint>

// One channel found by port discovery. Only the fields the port component and its events
// need so far; discovery fills in the rest of the record.
struct TComPortInfo {
    uint8_t Numer = 0;                         // COM: port number; USB: position in the driver's list
    TComPort::TTypPortu Typ = TComPort::tpCOM;
    QString ComNazwaReg;                       // COM: the name the system announced the port under
    QString USNazwa;                           // USB: device description
    QString USSerNr;                           // USB: serial number
};
