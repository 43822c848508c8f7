#pragma once
// FTDI's D2XX driver library, loaded at run time when it is installed.
//
// The declarations below are ours, written from the vendor's programmer's guide (the library
// ships no ABI we could link against here, and may be absent). On Linux the library is
// libftd2xx.so and uses the C calling convention; types the guide calls DWORD/ULONG are
// 32-bit, a handle is pointer-sized.
//
// Every wrapper returns the library's status; 0 (FT_OK) is success. A wrapper whose entry
// point is missing (no library, an old library, or after Release) or that is given a null
// pointer where the library would write returns FT_OTHER_ERROR (18) without calling anything.
// Callers treat every non-zero status alike.
//
// The entry points are resolved once, on the GUI thread, before any port exists, and cleared
// once at the end after the last port is gone; every thread may call the wrappers between.
#include <QString>

#include <cstdint>
#include <vector>

namespace comm::d2xx {

using FT_HANDLE = void*;
using FT_STATUS = uint32_t;

constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr FT_STATUS FT_INSUFFICIENT_RESOURCES = 5;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
constexpr FT_STATUS FT_INVALID_BAUD_RATE = 7;
constexpr FT_STATUS FT_EEPROM_READ_FAILED = 11;
constexpr FT_STATUS FT_EEPROM_WRITE_FAILED = 12;
constexpr FT_STATUS FT_EEPROM_NOT_PRESENT = 14;
constexpr FT_STATUS FT_INVALID_ARGS = 16;
constexpr FT_STATUS FT_NOT_SUPPORTED = 17;
constexpr FT_STATUS FT_OTHER_ERROR = 18;

constexpr uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr uint32_t FT_OPEN_BY_DESCRIPTION = 2;

constexpr uint32_t FT_EVENT_RXCHAR = 1;
constexpr uint32_t FT_EVENT_MODEM_STATUS = 2;

constexpr uint32_t FT_PURGE_RX = 1;
constexpr uint32_t FT_PURGE_TX = 2;

constexpr uint8_t FT_BITS_8 = 8;
constexpr uint8_t FT_BITS_7 = 7;
constexpr uint8_t FT_STOP_BITS_1 = 0;
constexpr uint8_t FT_STOP_BITS_2 = 2;
constexpr uint16_t FT_FLOW_NONE = 0x0000;
constexpr uint16_t FT_FLOW_RTS_CTS = 0x0100;
constexpr uint16_t FT_FLOW_XON_XOFF = 0x0400;

constexpr uint32_t FT_FLAGS_OPENED = 1;

// Modem status bits of FT_GetModemStatus (low byte).
constexpr uint32_t FT_MODEM_CTS = 0x10;
constexpr uint32_t FT_MODEM_DSR = 0x20;

// Device type codes of the device list; 3 is "unknown", newer chips have codes above 8.
constexpr uint32_t FT_DEVICE_BM = 0;
constexpr uint32_t FT_DEVICE_232R = 5;
constexpr uint32_t FT_DEVICE_2232H = 6;

// One entry of the driver's device list (FT_DEVICE_LIST_INFO_NODE). 100 bytes on 32-bit
// Windows; the handle makes it larger on 64-bit systems.
struct TFT_Device_Info_Node {
    uint32_t Flags;       // bit 0: open in some process
    uint32_t Type;        // device type code
    uint32_t ID;          // vendor id << 16 | product id
    uint32_t LocId;
    char SerialNumber[16];
    char Description[64];
    FT_HANDLE ftHandle;
};
using TFT_DeviceInfoList = std::vector<TFT_Device_Info_Node>;

// The EEPROM program data (FT_PROGRAM_DATA) up to structure version 5. The library fills the
// fields of the version the caller asks for, and copies the texts into buffers the caller
// provides (32, 16, 64 and 16 bytes).
struct TFT_Program_Data {
    uint32_t Signature1;   // 0x00000000
    uint32_t Signature2;   // 0xFFFFFFFF
    uint32_t Version;      // 5
    uint16_t VendorId;
    uint16_t ProductId;
    char* Manufacturer;
    char* ManufacturerId;
    char* Description;
    char* SerialNumber;
    uint16_t MaxPower;
    uint16_t PnP;
    uint16_t SelfPowered;
    uint16_t RemoteWakeup;
    // version 1 (FT232B)
    uint8_t Rev4, IsoIn, IsoOut, PullDownEnable, SerNumEnable, USBVersionEnable;
    uint16_t USBVersion;
    // version 2 (FT2232)
    uint8_t Rev5, IsoInA, IsoInB, IsoOutA, IsoOutB, PullDownEnable5, SerNumEnable5, USBVersionEnable5;
    uint16_t USBVersion5;
    uint8_t AIsHighCurrent, BIsHighCurrent, IFAIsFifo, IFAIsFifoTar, IFAIsFastSer, AIsVCP, IFBIsFifo,
        IFBIsFifoTar, IFBIsFastSer, BIsVCP;
    // version 3 (FT232R)
    uint8_t UseExtOsc, HighDriveIOs, EndpointSize, PullDownEnableR, SerNumEnableR, InvertTXD, InvertRXD,
        InvertRTS, InvertCTS, InvertDTR, InvertDSR, InvertDCD, InvertRI, Cbus0, Cbus1, Cbus2, Cbus3, Cbus4,
        RIsD2XX;
    // version 4 (FT2232H)
    uint8_t PullDownEnable7, SerNumEnable7, ALSlowSlew, ALSchmittInput, ALDriveCurrent, AHSlowSlew,
        AHSchmittInput, AHDriveCurrent, BLSlowSlew, BLSchmittInput, BLDriveCurrent, BHSlowSlew, BHSchmittInput,
        BHDriveCurrent, IFAIsFifo7, IFAIsFifoTar7, IFAIsFastSer7, AIsVCP7, IFBIsFifo7, IFBIsFifoTar7,
        IFBIsFastSer7, BIsVCP7, PowerSaveEnable;
    // version 5 (FT4232H)
    uint8_t PullDownEnable8, SerNumEnable8, ASlowSlew, ASchmittInput, ADriveCurrent, BSlowSlew, BSchmittInput,
        BDriveCurrent, CSlowSlew, CSchmittInput, CDriveCurrent, DSlowSlew, DSchmittInput, DDriveCurrent,
        ARIIsTXDEN, BRIIsTXDEN, CRIIsTXDEN, DRIIsTXDEN, AIsVCP8, BIsVCP8, CIsVCP8, DIsVCP8;
    // Room for what a later library might write beyond the version it was asked for.
    uint8_t Spare[64];
};

// The object FT_SetEventNotification signals. Its form is the platform's: D2xxEvent_posix.h
// on Linux.
struct TFT_EventHandle;

// --- the library ---

// Loads the library once and resolves its entry points. Empty: the system's library by its
// usual name, found the way shared libraries are found; otherwise that name or path.
// Nothing is reported when it is missing. True when the library is loaded (also when it
// already was).
bool Load(const QString& nameOrPath = QString());
// Releases the library; every entry point counts as missing from then on. Call only when
// no port of the D2XX kind is open any more.
void Release();
bool Loaded();
// The file the system's library is on this platform, as messages name it to the user.
QString LibraryFileName();

// Loads the library for the life of the process's main scope and releases it after
// everything created after it is gone.
class LibraryScope {
public:
    explicit LibraryScope(const QString& nameOrPath = QString()) { Load(nameOrPath); }
    ~LibraryScope() { Release(); }
    LibraryScope(const LibraryScope&) = delete;
    LibraryScope& operator=(const LibraryScope&) = delete;
};

// --- the entry points the system calls ---

FT_STATUS FT_OpenEx(const char* serialNumber, uint32_t flags, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* read);
FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, uint32_t count, uint32_t* written);
FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask);
FT_STATUS FT_GetStatus(FT_HANDLE handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* eventStatus);
FT_STATUS FT_GetModemStatus(FT_HANDLE handle, uint32_t* status);
FT_STATUS FT_SetDtr(FT_HANDLE handle);
FT_STATUS FT_ClrDtr(FT_HANDLE handle);
FT_STATUS FT_SetRts(FT_HANDLE handle);
FT_STATUS FT_ClrRts(FT_HANDLE handle);
FT_STATUS FT_SetEventNotification(FT_HANDLE handle, uint32_t mask, TFT_EventHandle* event);
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, uint32_t baudRate);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity);
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms);
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, uint32_t readMs, uint32_t writeMs);
FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode);
FT_STATUS FT_CreateDeviceInfoList(uint32_t* count);
FT_STATUS FT_GetDeviceInfoList(TFT_Device_Info_Node* nodes, uint32_t* count);
FT_STATUS FT_EE_Read(FT_HANDLE handle, TFT_Program_Data* data);
FT_STATUS FT_GetComPortNumber(FT_HANDLE handle, int32_t* comPort);
FT_STATUS FT_EE_UASize(FT_HANDLE handle, uint32_t* size);
FT_STATUS FT_EE_UARead(FT_HANDLE handle, uint8_t* data, uint32_t length, uint32_t* read);
FT_STATUS FT_EE_UAWrite(FT_HANDLE handle, const uint8_t* data, uint32_t length);
FT_STATUS FT_GetDriverVersion(FT_HANDLE handle, uint32_t* version);
FT_STATUS FT_GetLibraryVersion(uint32_t* version);

// --- calls made of several ---

// The driver's device list: the count from FT_CreateDeviceInfoList, then the nodes.
FT_STATUS GetDeviceList(TFT_DeviceInfoList& list);

// Baud rate, framing and flow control in this order, then DTR; the first failure is returned.
FT_STATUS SetupLine(FT_HANDLE handle, uint32_t baudRate, uint8_t wordLength, uint8_t stopBits, uint8_t parity,
                    uint16_t flow, bool dtr);

// What the device's EEPROM says of it; the outputs are empty / 0 unless the status is 0.
struct ProgramData {
    QString Manufacturer;
    QString Description;
    QString SerialNumber;
    uint16_t VendorId = 0;
    uint16_t ProductId = 0;
};
FT_STATUS ReadProgramData(FT_HANDLE handle, ProgramData& out);

// A driver or library version as text: 0x00020812 gives "2.08.18".
QString FormatFTVersion(uint32_t version);

} // namespace comm::d2xx
