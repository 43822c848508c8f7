#pragma once
// Port discovery: the channels a TComPort can open on this machine (the NULL placeholder,
// the COM ports of the device map and the FTDI converters the D2XX library sees), their
// texts, and the way a PortData is found again in such a list.
#include "comm/TComPort.h"
#include "platform/serial/DeviceMap.h"

#include <QList>
#include <QString>

#include <cstdint>

// Hardware class of a COM port.
enum TCPPortTyp { ptInny, ptSerial, ptUSB, ptBT, ptModem };

// FTDI chip types, in the order and with the values of the driver's type codes 0..8.
enum TComPortInfoUSB_DeviceType {
    udtBM,
    udtAM,
    udt100AX,
    udtUnknown,
    udt2232C,
    udt232R,
    udt2232H,
    udt4232H,
    udt232H
};
extern const char* const kComPortInfoUSB_DeviceTypeNames[9];

// One channel found by discovery. Texts are single-byte texts of at most 255 characters.
// Only the fields of the entry's own kind mean anything; a new entry has every field zero
// or empty.
struct TComPortInfo {
    uint8_t Numer = 0;                         // COM: the port number; USB: position in the driver's list
    TComPort::TTypPortu Typ = TComPort::tpCOM;
    // COM
    TCPPortTyp ComTyp = ptInny;
    QString ComNazwaReg;                       // the name the system announced the port under
    // USB
    QString USNazwa;                           // device description
    QString USSerNr;                           // serial number
    bool USZajety = false;                     // open in another program
    TComPortInfoUSB_DeviceType USDevType = udtBM;
    bool USDaneDodOK = false;                  // USMan, USVID and USPID were read
    QString USMan;
    uint16_t USVID = 0;
    uint16_t USPID = 0;
    uint8_t USPortCOM = 0;                     // COM number the driver gave the device; 0: not read
    bool US_MultiConverter = false;            // one channel of a multi-channel converter
    QString US_MultiNazwa;                     // the converter's description without the channel letter
    QString US_MultiSerial;                    // the converter's serial number without the channel letter
    uint8_t US_MultiNr = 0;                    // channel: 0 for A, 1 for B, ...
    uint8_t US_MultiIle = 0;                   // channels found for this converter
};

// The class of a COM port from the name it was announced under: the first matching row of the
// classification table (Windows registry names and the device paths of this system).
TCPPortTyp ClassifyComName(const QString& valueName);

// Fills List with the channels of the given kinds: NULL, then the COM ports by number, then
// the FTDI devices in the driver's order. With Details every FTDI device is opened for its
// EEPROM data and COM number (slow). Nothing is ever reported: what cannot be listed is left
// out. The second form looks for COM ports under the given roots.
void ListPorts(TComPortsInfo& List, TComPort::TDostTypyPortu Kinds, bool Details);
void ListPorts(TComPortsInfo& List, TComPort::TDostTypyPortu Kinds, bool Details,
               const platform::serial::SystemRoots& Roots);

// The parts of ListPorts, for the dialog and for tests.
// COM entries of device-map entries, in their order; a port number that is not above 0 or
// does not fit the entry's one-byte number is left out.
void AppendComPorts(TComPortsInfo& List, const QList<platform::serial::ComPortEntry>& Entries);
// FTDI entries of the driver's device list.
void AppendUsbDevices(TComPortsInfo& List, bool Details);
// COM entries ordered by number, equal numbers keeping their order; other entries stay where they are.
void SortComPorts(TComPortsInfo& List);
void MarkMultiConverters(TComPortsInfo& List);

QString PortInfoText(const TComPortInfo& Info, bool Detail);
QString PortDataFromInfo(const TComPortInfo& Info);
bool SamePort(const TComPortInfo& A, const TComPortInfo& B);
// The index of the first entry that PortData names, or -1. A converter is found by its serial
// number alone, so a changed description still finds it.
int FindPortData(const TComPortsInfo& List, const QString& PortData);
