/*
 * Binds FTDI's D2XX library at run time, so the program starts and runs even where it is not
 * installed. Load opens the library and fills one process-wide table of function pointers; a
 * wrapper fetches its pointer from that table, checks it together with any pointer arguments it
 * depends on, and passes the call on. The mutex covers loading, releasing and Loaded, while the
 * wrappers read the table through atomics without locking, so Release must come after the last
 * wrapper call has returned. GetDeviceList, SetupLine and ReadProgramData are built from these
 * wrappers and return the first status that is not FT_OK.
 */
#include "comm/D2xx.h"

#include "platform/CodePage.h"

#include <QLibrary>
#include <QMutex>

#include <atomic>
#include <cstring>
#include <memory>

namespace comm::d2xx {

namespace {

// Every name the binding looks up. Only some are called; the rest are resolved so a later
// feature finds them in the same table.
#define SDT_D2XX_ENTRY_POINTS(X)                                                                                \
    X(FT_ListDevices) X(FT_Open) X(FT_OpenEx) X(FT_Close) X(FT_Read) X(FT_Write) X(FT_ResetDevice)             \
    X(FT_SetBaudRate) X(FT_SetDivisor) X(FT_SetDataCharacteristics) X(FT_SetFlowControl) X(FT_SetDtr)          \
    X(FT_ClrDtr) X(FT_SetRts) X(FT_ClrRts) X(FT_GetModemStatus) X(FT_SetChars) X(FT_Purge) X(FT_SetTimeouts)   \
    X(FT_GetQueueStatus) X(FT_SetBreakOn) X(FT_SetBreakOff) X(FT_GetStatus) X(FT_SetEventNotification)         \
    X(FT_GetDeviceInfo) X(FT_SetResetPipeRetryCount) X(FT_StopInTask) X(FT_RestartInTask) X(FT_ResetPort)      \
    X(FT_CyclePort) X(FT_CreateDeviceInfoList) X(FT_GetDeviceInfoList) X(FT_GetDeviceInfoDetail)               \
    X(FT_GetDriverVersion) X(FT_GetLibraryVersion) X(FT_SetDeadmanTimeout) X(FT_Rescan) X(FT_Reload)           \
    X(FT_GetComPortNumber) X(FT_EE_Read) X(FT_EE_Program) X(FT_ReadEE) X(FT_WriteEE) X(FT_EraseEE)             \
    X(FT_EE_UARead) X(FT_EE_UAWrite) X(FT_EE_UASize) X(FT_GetLatencyTimer) X(FT_SetLatencyTimer)               \
    X(FT_GetBitMode) X(FT_SetBitMode) X(FT_SetUSBParameters)

// The e prefix keeps the enumerators apart from the wrapper functions of the same names in the
// enclosing namespace.
#define SDT_D2XX_ENUM(name) e##name,
// Enum, name table and pointer table share one index because the first two expand from the same
// list: eFT_Close is 3, kNames[3] is "FT_Close" and entries[3] holds its address. kEntryPointCount
// comes last and so equals the number of names.
enum EntryPoint { SDT_D2XX_ENTRY_POINTS(SDT_D2XX_ENUM) kEntryPointCount };
#undef SDT_D2XX_ENUM

#define SDT_D2XX_NAME(name) #name,
const char* const kNames[kEntryPointCount] = {SDT_D2XX_ENTRY_POINTS(SDT_D2XX_NAME)};
#undef SDT_D2XX_NAME

// The library's own types as its functions take them.
using HANDLE = void*;
using DWORD = uint32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using USHORT = uint16_t;
using UCHAR = uint8_t;

using PFN_OpenEx = FT_STATUS (*)(void*, DWORD, HANDLE*);
using PFN_Close = FT_STATUS (*)(HANDLE);
using PFN_ReadWrite = FT_STATUS (*)(HANDLE, void*, DWORD, DWORD*);
using PFN_Handle = FT_STATUS (*)(HANDLE);
using PFN_HandleUlong = FT_STATUS (*)(HANDLE, ULONG);
using PFN_HandleUlongOut = FT_STATUS (*)(HANDLE, ULONG*);
using PFN_GetStatus = FT_STATUS (*)(HANDLE, DWORD*, DWORD*, DWORD*);
using PFN_SetEventNotification = FT_STATUS (*)(HANDLE, DWORD, void*);
using PFN_SetDataCharacteristics = FT_STATUS (*)(HANDLE, UCHAR, UCHAR, UCHAR);
using PFN_SetFlowControl = FT_STATUS (*)(HANDLE, USHORT, UCHAR, UCHAR);
using PFN_SetLatencyTimer = FT_STATUS (*)(HANDLE, UCHAR);
using PFN_SetTimeouts = FT_STATUS (*)(HANDLE, ULONG, ULONG);
using PFN_SetBitMode = FT_STATUS (*)(HANDLE, UCHAR, UCHAR);
using PFN_CreateDeviceInfoList = FT_STATUS (*)(DWORD*);
using PFN_GetDeviceInfoList = FT_STATUS (*)(TFT_Device_Info_Node*, DWORD*);
using PFN_EE_Read = FT_STATUS (*)(HANDLE, TFT_Program_Data*);
using PFN_GetComPortNumber = FT_STATUS (*)(HANDLE, LONG*);
using PFN_EE_UARead = FT_STATUS (*)(HANDLE, UCHAR*, DWORD, DWORD*);
using PFN_EE_UAWrite = FT_STATUS (*)(HANDLE, UCHAR*, DWORD);
using PFN_GetLibraryVersion = FT_STATUS (*)(DWORD*);

// The one state of the binding. library is set only after the whole table has been filled, so a
// non-null library means that loading finished, not that every entry point was found.
struct Library {
    QMutex mutex; // Load and Release only
    std::unique_ptr<QLibrary> library;
    // Null marks an entry point as missing, which is the state before Load, after Release, and for
    // a name an older library does not export.
    std::atomic<QFunctionPointer> entries[kEntryPointCount] = {};
};

// Built on first use, so it is ready even when a static object elsewhere calls in before this
// file's own statics would have been set up.
Library& lib()
{
    static Library l;
    return l;
}

// Fetches a pointer and casts it to the caller's type. Nothing checks that Fn fits e, so the two
// must be paired by hand at each use; a wrong pair compiles and calls the function with the wrong
// signature. The acquire load pairs with the release stores in Load and Release.
template <typename Fn>
Fn entry(EntryPoint e)
{
    return reinterpret_cast<Fn>(lib().entries[e].load(std::memory_order_acquire));
}

QString defaultLibraryName()
{
    // QLibrary adds the platform's prefix and suffix: libftd2xx.so here, ftd2xx.dll on Windows.
    return QStringLiteral("ftd2xx");
}

} // namespace

// Fixed by platform and not read from the loaded library, so it names the usual file even when
// Load was given another name or path.
QString LibraryFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("ftd2xx.dll");
#else
    return QStringLiteral("libftd2xx.so");
#endif
}

bool Load(const QString& nameOrPath)
{
    Library& l = lib();
    QMutexLocker lock(&l.mutex);
    // A second call keeps the library already in place and ignores its argument; Release must come
    // first to switch to another one.
    if (l.library)
        return true;
    try {
        auto library = std::make_unique<QLibrary>(nameOrPath.isEmpty() ? defaultLibraryName() : nameOrPath);
        // A failed load leaves the table untouched, hence all null, and a later call may try
        // again.
        if (!library->load())
            return false;
        // A name that does not resolve is stored as null and does not fail the load; only the
        // wrapper for it then returns FT_OTHER_ERROR.
        for (int i = 0; i < kEntryPointCount; ++i)
            l.entries[i].store(library->resolve(kNames[i]), std::memory_order_release);
        l.library = std::move(library);
    } catch (...) {
        // An exception may come after part of the table was filled. Clearing it all keeps the rule
        // that without a library no entry point is set.
        for (auto& entryPoint : l.entries)
            entryPoint.store(nullptr, std::memory_order_release);
        return false;
    }
    return true;
}

void Release()
{
    Library& l = lib();
    QMutexLocker lock(&l.mutex);
    // The table is cleared before the unload, so a wrapper called from here on finds null instead
    // of an address in unmapped code. A call that already fetched its pointer is not waited for.
    for (auto& entryPoint : l.entries)
        entryPoint.store(nullptr, std::memory_order_release);
    if (l.library) {
        // Destroying a QLibrary does not unload it, so the explicit unload is needed before the
        // reset.
        l.library->unload();
        l.library.reset();
    }
}

bool Loaded()
{
    Library& l = lib();
    QMutexLocker lock(&l.mutex);
    return l.library != nullptr;
}

// --- single calls ---

FT_STATUS FT_OpenEx(const char* serialNumber, uint32_t flags, FT_HANDLE* handle)
{
    const auto fn = entry<PFN_OpenEx>(eFT_OpenEx);
    if (!fn || !serialNumber || !handle)
        return FT_OTHER_ERROR;
    *handle = nullptr;
    // The flags decide what the string is matched against, the serial number or the description.
    // The cast only drops const, because the library's signature takes a plain void pointer.
    return fn(const_cast<char*>(serialNumber), flags, handle);
}

FT_STATUS FT_Close(FT_HANDLE handle)
{
    const auto fn = entry<PFN_Close>(eFT_Close);
    return fn ? fn(handle) : FT_OTHER_ERROR;
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* read)
{
    const auto fn = entry<PFN_ReadWrite>(eFT_Read);
    // The count is zeroed before the call, so a failure that writes nothing reads as 0 bytes.
    // FT_OK alone does not mean the buffer is full, since a time-out can end the read early;
    // callers must go by *read.
    if (!fn || !buffer || !read)
        return FT_OTHER_ERROR;
    *read = 0;
    return fn(handle, buffer, count, read);
}

FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, uint32_t count, uint32_t* written)
{
    const auto fn = entry<PFN_ReadWrite>(eFT_Write);
    if (!fn || !buffer || !written)
        return FT_OTHER_ERROR;
    *written = 0;
    return fn(handle, const_cast<void*>(buffer), count, written);
}

// The mask combines FT_PURGE_RX and FT_PURGE_TX; both together give 1 | 2 = 3.
FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask)
{
    const auto fn = entry<PFN_HandleUlong>(eFT_Purge);
    return fn ? fn(handle, mask) : FT_OTHER_ERROR;
}

FT_STATUS FT_GetStatus(FT_HANDLE handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* eventStatus)
{
    const auto fn = entry<PFN_GetStatus>(eFT_GetStatus);
    if (!fn || !rxBytes || !txBytes || !eventStatus)
        return FT_OTHER_ERROR;
    *rxBytes = *txBytes = *eventStatus = 0;
    return fn(handle, rxBytes, txBytes, eventStatus);
}

FT_STATUS FT_GetModemStatus(FT_HANDLE handle, uint32_t* status)
{
    const auto fn = entry<PFN_HandleUlongOut>(eFT_GetModemStatus);
    if (!fn || !status)
        return FT_OTHER_ERROR;
    *status = 0;
    return fn(handle, status);
}

namespace {
// Shared body of the four line-control wrappers below, whose library functions take nothing but
// the handle.
FT_STATUS callHandle(EntryPoint e, FT_HANDLE handle)
{
    const auto fn = entry<PFN_Handle>(e);
    return fn ? fn(handle) : FT_OTHER_ERROR;
}
} // namespace

FT_STATUS FT_SetDtr(FT_HANDLE handle) { return callHandle(eFT_SetDtr, handle); }
FT_STATUS FT_ClrDtr(FT_HANDLE handle) { return callHandle(eFT_ClrDtr, handle); }
FT_STATUS FT_SetRts(FT_HANDLE handle) { return callHandle(eFT_SetRts, handle); }
FT_STATUS FT_ClrRts(FT_HANDLE handle) { return callHandle(eFT_ClrRts, handle); }

FT_STATUS FT_SetEventNotification(FT_HANDLE handle, uint32_t mask, TFT_EventHandle* event)
{
    const auto fn = entry<PFN_SetEventNotification>(eFT_SetEventNotification);
    if (!fn || !event)
        return FT_OTHER_ERROR;
    // The library signals this object after the call has returned, so the caller must keep it
    // alive for as long as the notification is in force.
    return fn(handle, mask, event);
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, uint32_t baudRate)
{
    const auto fn = entry<PFN_HandleUlong>(eFT_SetBaudRate);
    return fn ? fn(handle, baudRate) : FT_OTHER_ERROR;
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity)
{
    const auto fn = entry<PFN_SetDataCharacteristics>(eFT_SetDataCharacteristics);
    return fn ? fn(handle, wordLength, stopBits, parity) : FT_OTHER_ERROR;
}

FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff)
{
    const auto fn = entry<PFN_SetFlowControl>(eFT_SetFlowControl);
    return fn ? fn(handle, flow, xon, xoff) : FT_OTHER_ERROR;
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms)
{
    const auto fn = entry<PFN_SetLatencyTimer>(eFT_SetLatencyTimer);
    return fn ? fn(handle, ms) : FT_OTHER_ERROR;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, uint32_t readMs, uint32_t writeMs)
{
    const auto fn = entry<PFN_SetTimeouts>(eFT_SetTimeouts);
    return fn ? fn(handle, readMs, writeMs) : FT_OTHER_ERROR;
}

FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode)
{
    const auto fn = entry<PFN_SetBitMode>(eFT_SetBitMode);
    return fn ? fn(handle, mask, mode) : FT_OTHER_ERROR;
}

FT_STATUS FT_CreateDeviceInfoList(uint32_t* count)
{
    const auto fn = entry<PFN_CreateDeviceInfoList>(eFT_CreateDeviceInfoList);
    if (!fn || !count)
        return FT_OTHER_ERROR;
    *count = 0;
    return fn(count);
}

FT_STATUS FT_GetDeviceInfoList(TFT_Device_Info_Node* nodes, uint32_t* count)
{
    const auto fn = entry<PFN_GetDeviceInfoList>(eFT_GetDeviceInfoList);
    if (!fn || !nodes || !count)
        return FT_OTHER_ERROR;
    // Unlike the other wrappers with an output count, this one does not reset *count, so the
    // caller's value stands if the library leaves it alone. The library gets no separate array
    // size; the caller must have sized nodes beforehand, as GetDeviceList does.
    return fn(nodes, count);
}

FT_STATUS FT_EE_Read(FT_HANDLE handle, TFT_Program_Data* data)
{
    const auto fn = entry<PFN_EE_Read>(eFT_EE_Read);
    if (!fn || !data)
        return FT_OTHER_ERROR;
    return fn(handle, data);
}

FT_STATUS FT_GetComPortNumber(FT_HANDLE handle, int32_t* comPort)
{
    const auto fn = entry<PFN_GetComPortNumber>(eFT_GetComPortNumber);
    // The preset of -1 stands for no COM port, so it cannot be mistaken for a real port number
    // when the library writes nothing.
    if (!fn || !comPort)
        return FT_OTHER_ERROR;
    *comPort = -1;
    return fn(handle, comPort);
}

FT_STATUS FT_EE_UASize(FT_HANDLE handle, uint32_t* size)
{
    const auto fn = entry<PFN_HandleUlongOut>(eFT_EE_UASize);
    if (!fn || !size)
        return FT_OTHER_ERROR;
    *size = 0;
    return fn(handle, size);
}

FT_STATUS FT_EE_UARead(FT_HANDLE handle, uint8_t* data, uint32_t length, uint32_t* read)
{
    const auto fn = entry<PFN_EE_UARead>(eFT_EE_UARead);
    if (!fn || !data || !read)
        return FT_OTHER_ERROR;
    *read = 0;
    return fn(handle, data, length, read);
}

FT_STATUS FT_EE_UAWrite(FT_HANDLE handle, const uint8_t* data, uint32_t length)
{
    const auto fn = entry<PFN_EE_UAWrite>(eFT_EE_UAWrite);
    if (!fn || !data)
        return FT_OTHER_ERROR;
    // The library reports no written count here, so the status is the only sign of success.
    return fn(handle, const_cast<uint8_t*>(data), length);
}

FT_STATUS FT_GetDriverVersion(FT_HANDLE handle, uint32_t* version)
{
    const auto fn = entry<PFN_HandleUlongOut>(eFT_GetDriverVersion);
    if (!fn || !version)
        return FT_OTHER_ERROR;
    *version = 0;
    return fn(handle, version);
}

FT_STATUS FT_GetLibraryVersion(uint32_t* version)
{
    const auto fn = entry<PFN_GetLibraryVersion>(eFT_GetLibraryVersion);
    if (!fn || !version)
        return FT_OTHER_ERROR;
    *version = 0;
    return fn(version);
}

// --- calls made of several ---

FT_STATUS GetDeviceList(TFT_DeviceInfoList& list)
{
    // Cleared first, so the list is empty on every return other than a successful one with
    // devices.
    list.clear();
    uint32_t count = 0;
    const FT_STATUS st = FT_CreateDeviceInfoList(&count);
    if (st != FT_OK)
        return st;
    // Checked before the count, so a library without this function gives an error even when no
    // device is attached, instead of passing for an empty list.
    if (!entry<PFN_GetDeviceInfoList>(eFT_GetDeviceInfoList))
        return FT_OTHER_ERROR;
    if (count == 0)
        return FT_OK;
    // The library fills as many nodes as its list from FT_CreateDeviceInfoList holds, so the
    // array must have room for exactly that count.
    list.assign(count, TFT_Device_Info_Node{});
    // Starts at the full count, so all nodes are kept if the library does not write the number
    // back.
    uint32_t filled = count;
    const FT_STATUS listed = FT_GetDeviceInfoList(list.data(), &filled);
    if (listed != FT_OK) {
        list.clear();
        return listed;
    }
    // The list is only ever shortened: with count 3 and filled 2 the last, blank node is dropped,
    // while a filled above 3 leaves the size at 3.
    if (filled < count)
        list.resize(filled);
    return FT_OK;
}

FT_STATUS SetupLine(FT_HANDLE handle, uint32_t baudRate, uint8_t wordLength, uint8_t stopBits, uint8_t parity,
                    uint16_t flow, bool dtr)
{
    // All three are checked before the first is called, so a library lacking one of them leaves
    // the device's settings as they were. DTR is not part of this check; a missing function there
    // shows up as the status of the last step.
    if (!entry<PFN_HandleUlong>(eFT_SetBaudRate) || !entry<PFN_SetDataCharacteristics>(eFT_SetDataCharacteristics)
        || !entry<PFN_SetFlowControl>(eFT_SetFlowControl))
        return FT_OTHER_ERROR;
    // Each step runs only if the one before it succeeded. Steps already applied are not undone on
    // a failure, so the device may then hold a mix of old and new settings.
    FT_STATUS st = FT_SetBaudRate(handle, baudRate);
    if (st == FT_OK)
        st = FT_SetDataCharacteristics(handle, wordLength, stopBits, parity);
    // 0x11 and 0x13 are passed as the xon and xoff characters whatever the flow mode is.
    if (st == FT_OK)
        st = FT_SetFlowControl(handle, flow, 0x11, 0x13);
    if (st == FT_OK)
        st = dtr ? FT_SetDtr(handle) : FT_ClrDtr(handle);
    return st;
}

namespace {
// A text the library wrote into a buffer of n bytes, up to its first NUL.
QString fixedText(const char* buffer, size_t n)
{
    // strnlen stops at n, so a 16-byte buffer filled to the end without a NUL gives 16 characters
    // and nothing beyond it is read.
    return platform::FromAnsi(buffer, qsizetype(strnlen(buffer, n)));
}
} // namespace

FT_STATUS ReadProgramData(FT_HANDLE handle, ProgramData& out)
{
    // Reset before the read, so a failure leaves no values from an earlier device in out.
    out = ProgramData{};
    // The library copies its texts into these buffers without being told their sizes, so they must
    // not be made smaller. All four are needed, although the manufacturer id is not passed on to
    // the caller.
    char manufacturer[32] = {};
    char manufacturerId[16] = {};
    char description[64] = {};
    char serialNumber[16] = {};
    TFT_Program_Data data {};
    // The signatures and the version tell the library which layout it is given. Version 5 matches
    // the last group of fields TFT_Program_Data declares; asking for a higher one would need those
    // fields added first.
    data.Signature1 = 0x00000000;
    data.Signature2 = 0xFFFFFFFF;
    data.Version = 5;
    // The library's usual defaults for the fields it does not read back.
    data.VendorId = 0x0403;
    data.ProductId = 0x6001;
    data.MaxPower = 90;
    data.PnP = 1;
    data.Manufacturer = manufacturer;
    data.ManufacturerId = manufacturerId;
    data.Description = description;
    data.SerialNumber = serialNumber;
    const FT_STATUS st = FT_EE_Read(handle, &data);
    if (st != FT_OK)
        return st;
    out.Manufacturer = fixedText(manufacturer, sizeof manufacturer);
    out.Description = fixedText(description, sizeof description);
    out.SerialNumber = fixedText(serialNumber, sizeof serialNumber);
    // Both ids come from data after the call, so a field the library did not write still shows its
    // preset, 0x0403 or 0x6001.
    out.VendorId = data.VendorId;
    out.ProductId = data.ProductId;
    return FT_OK;
}

QString FormatFTVersion(uint32_t version)
{
    // Takes one byte of the version as a decimal number. For 0x00030204 the shifts by 16, 8 and 0
    // give 3, 2 and 4, which become "3.02.04"; the top byte is ignored. The padding never cuts, so
    // a byte of 100 or more keeps its three digits.
    const auto part = [version](int shift) { return QString::number((version >> shift) & 0xFF); };
    // Minor and build take two places, zero-filled.
    return part(16) + QLatin1Char('.') + part(8).rightJustified(2, QLatin1Char('0')) + QLatin1Char('.')
        + part(0).rightJustified(2, QLatin1Char('0'));
}

} // namespace comm::d2xx
