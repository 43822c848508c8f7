/*
 * Checks the run-time binding to the D2XX library in three states: nothing loaded, a complete fake
 * loaded, and a fake that lacks some entry points. The binding is shared by the whole process, so
 * Load, Release and FakeD2xxLib change what Loaded and the wrappers see, and a test first puts it
 * in the state it needs. FT_OTHER_ERROR is the wrappers' own answer when the library or an
 * argument pointer is absent, while other statuses come from the library. The fake's journal tells
 * the two apart, because a call answered by the wrapper leaves no entry there.
 */
#include "comm/D2xx.h"
#include "comm/D2xxEvent_posix.h"
#include "FakeD2xxLib.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstring>

namespace d2 = comm::d2xx;

namespace {

// Each wrapper the system calls, with valid pointers, on a null handle.
std::vector<std::pair<const char*, d2::FT_STATUS>> callEveryWrapper()
{
    // The calls run while the returned list is built, in the order written, so the result holds
    // finished statuses and no pointer to these locals outlives the function.
    uint8_t buf[8] = {};
    // Several calls write to a, so the FT_GetDeviceInfoList entry sets it to 1 inside its own
    // argument: the count passed in then matches the single node offered.
    uint32_t a = 0, b = 0, c = 0;
    int32_t com = 0;
    d2::FT_HANDLE h = nullptr;
    d2::TFT_EventHandle ev {};
    d2::TFT_Program_Data pd {};
    d2::TFT_Device_Info_Node node {};
    return {
        {"FT_OpenEx", d2::FT_OpenEx("A1B2C3D4", 1, &h)},
        {"FT_Close", d2::FT_Close(nullptr)},
        {"FT_Read", d2::FT_Read(nullptr, buf, 1, &a)},
        {"FT_Write", d2::FT_Write(nullptr, buf, 1, &a)},
        {"FT_Purge", d2::FT_Purge(nullptr, 3)},
        {"FT_GetStatus", d2::FT_GetStatus(nullptr, &a, &b, &c)},
        {"FT_GetModemStatus", d2::FT_GetModemStatus(nullptr, &a)},
        {"FT_SetDtr", d2::FT_SetDtr(nullptr)},
        {"FT_ClrDtr", d2::FT_ClrDtr(nullptr)},
        {"FT_SetRts", d2::FT_SetRts(nullptr)},
        {"FT_ClrRts", d2::FT_ClrRts(nullptr)},
        {"FT_SetEventNotification", d2::FT_SetEventNotification(nullptr, 3, &ev)},
        {"FT_SetBaudRate", d2::FT_SetBaudRate(nullptr, 9600)},
        {"FT_SetDataCharacteristics", d2::FT_SetDataCharacteristics(nullptr, 8, 0, 0)},
        {"FT_SetFlowControl", d2::FT_SetFlowControl(nullptr, 0, 0x11, 0x13)},
        {"FT_SetLatencyTimer", d2::FT_SetLatencyTimer(nullptr, 1)},
        {"FT_SetTimeouts", d2::FT_SetTimeouts(nullptr, 1, 1000)},
        {"FT_SetBitMode", d2::FT_SetBitMode(nullptr, 0, 0)},
        {"FT_CreateDeviceInfoList", d2::FT_CreateDeviceInfoList(&a)},
        {"FT_GetDeviceInfoList", d2::FT_GetDeviceInfoList(&node, &(a = 1))},
        {"FT_EE_Read", d2::FT_EE_Read(nullptr, &pd)},
        {"FT_GetComPortNumber", d2::FT_GetComPortNumber(nullptr, &com)},
        {"FT_EE_UASize", d2::FT_EE_UASize(nullptr, &a)},
        {"FT_EE_UARead", d2::FT_EE_UARead(nullptr, buf, 1, &a)},
        {"FT_EE_UAWrite", d2::FT_EE_UAWrite(nullptr, buf, 1)},
        {"FT_GetDriverVersion", d2::FT_GetDriverVersion(nullptr, &a)},
        {"FT_GetLibraryVersion", d2::FT_GetLibraryVersion(&a)},
    };
}

} // namespace

TEST(D2xxBinding, WithoutTheLibraryEveryCallGivesOtherError)
{
    // Starts unbound, so that Loaded() below cannot be true because of a library bound earlier in
    // the process.
    d2::Release();
    EXPECT_FALSE(d2::Load(QStringLiteral("/nonexistent/libftd2xx.so")));
    EXPECT_FALSE(d2::Loaded());
    for (const auto& [name, status] : callEveryWrapper())
        EXPECT_EQ(status, d2::FT_OTHER_ERROR) << name;
    // Three entries to begin with, so the check for an empty list proves that GetDeviceList clears
    // the caller's list on failure.
    d2::TFT_DeviceInfoList list(3);
    EXPECT_EQ(d2::GetDeviceList(list), d2::FT_OTHER_ERROR);
    EXPECT_TRUE(list.empty());
}

TEST(D2xxBinding, LoadedLibraryIsCalledAndReleaseMakesEveryEntryPointMissing)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    EXPECT_TRUE(d2::Loaded());
    // A null handle reaches the library, which rejects it itself.
    EXPECT_EQ(d2::FT_SetBaudRate(nullptr, 9600), d2::FT_INVALID_HANDLE);
    uint32_t version = 0;
    EXPECT_EQ(d2::FT_GetLibraryVersion(&version), d2::FT_OK);
    EXPECT_EQ(version, 0x00030115u);

    d2::Release();
    EXPECT_FALSE(d2::Loaded());
    // The fake can still be reached after Release(), which only undoes the binding. Clearing here
    // drops the calls made above, so the final check counts only those made after the release.
    fake->clearJournal();
    for (const auto& [name, status] : callEveryWrapper())
        EXPECT_EQ(status, d2::FT_OTHER_ERROR) << name;
    EXPECT_TRUE(fake->journal().empty()); // nothing reached the library
}

TEST(D2xxBinding, LoadsTheLibraryByItsUsualName)
{
    // A copy of the fake named libftd2xx.so lies on this program's library path.
    d2::Release();
    // No path is given, so this relies on the default name and the loader's search, and the
    // Release() above keeps a library loaded by path from answering instead.
    ASSERT_TRUE(d2::Load());
    uint32_t version = 0;
    EXPECT_EQ(d2::FT_GetLibraryVersion(&version), d2::FT_OK);
    EXPECT_EQ(version, 0x00030115u);
    // No FakeD2xxLib object is in charge of the binding in this test, so it undoes its own Load.
    d2::Release();
}

TEST(D2xxBinding, MissingEntryPointGivesOtherErrorWhileOthersWork)
{
    FakeD2xxLib fake(FAKE_D2XX_PARTIAL_PATH);
    ASSERT_TRUE(fake.valid());
    d2::FT_HANDLE h = nullptr;
    ASSERT_EQ(d2::FT_OpenEx(fake_d2xx::kSerialSingle, d2::FT_OPEN_BY_SERIAL_NUMBER, &h), d2::FT_OK);
    EXPECT_EQ(d2::FT_SetBaudRate(h, 9600), d2::FT_OK);
    EXPECT_EQ(d2::FT_SetLatencyTimer(h, 1), d2::FT_OTHER_ERROR);
    uint32_t size = 99;
    EXPECT_EQ(d2::FT_EE_UASize(h, &size), d2::FT_OTHER_ERROR);
    // Counting works and finds devices, so the failure of GetDeviceList comes from a later step.
    // The list must then be empty, not filled with that many blank nodes.
    uint32_t count = 0;
    EXPECT_EQ(d2::FT_CreateDeviceInfoList(&count), d2::FT_OK);
    EXPECT_GT(count, 0u);
    d2::TFT_DeviceInfoList list;
    EXPECT_EQ(d2::GetDeviceList(list), d2::FT_OTHER_ERROR);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(d2::FT_Close(h), d2::FT_OK);
}

TEST(D2xxBinding, AbsentPointerGivesOtherErrorWithoutCallingTheLibrary)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    d2::FT_HANDLE h = nullptr;
    // The handle is a good one, which leaves the null pointer as the only thing wrong in each call
    // below.
    ASSERT_EQ(d2::FT_OpenEx(fake_d2xx::kSerialSingle, d2::FT_OPEN_BY_SERIAL_NUMBER, &h), d2::FT_OK);
    // Drops the entry of the open; otherwise the journal could not be empty at the end.
    fake->clearJournal();
    uint32_t n = 0;
    uint8_t buf[4];
    EXPECT_EQ(d2::FT_OpenEx(nullptr, 1, &h), d2::FT_OTHER_ERROR);
    EXPECT_EQ(d2::FT_OpenEx("A1B2C3D4", 1, nullptr), d2::FT_OTHER_ERROR);
    EXPECT_EQ(d2::FT_Read(h, nullptr, 4, &n), d2::FT_OTHER_ERROR);
    EXPECT_EQ(d2::FT_Read(h, buf, 4, nullptr), d2::FT_OTHER_ERROR);
    EXPECT_EQ(d2::FT_Write(h, buf, 4, nullptr), d2::FT_OTHER_ERROR);
    // One null among the three outputs is enough to refuse the call.
    EXPECT_EQ(d2::FT_GetStatus(h, &n, nullptr, &n), d2::FT_OTHER_ERROR);
    EXPECT_EQ(d2::FT_EE_UARead(h, nullptr, 4, &n), d2::FT_OTHER_ERROR);
    EXPECT_EQ(d2::FT_EE_Read(h, nullptr), d2::FT_OTHER_ERROR);
    EXPECT_EQ(d2::FT_SetEventNotification(h, 3, nullptr), d2::FT_OTHER_ERROR);
    EXPECT_TRUE(fake->journal().empty());
    EXPECT_EQ(d2::FT_Close(h), d2::FT_OK);
}

TEST(D2xxBinding, DeviceListGivesEveryNode)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    d2::TFT_DeviceInfoList list;
    ASSERT_EQ(d2::GetDeviceList(list), d2::FT_OK);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_STREQ(list[0].SerialNumber, "A1B2C3D4");
    EXPECT_STREQ(list[0].Description, "FT232R USB UART");
    EXPECT_EQ(list[1].Flags & d2::FT_FLAGS_OPENED, 1u);
    EXPECT_EQ(list[4].Type, 12u);

    // No devices is a normal answer: the status is FT_OK and the nodes of the previous call are
    // gone.
    fake->setDevices({});
    ASSERT_EQ(d2::GetDeviceList(list), d2::FT_OK);
    EXPECT_TRUE(list.empty());

    // A status from the library comes back unchanged and is not turned into FT_OTHER_ERROR.
    fake->failCall("FT_CreateDeviceInfoList", d2::FT_IO_ERROR);
    EXPECT_EQ(d2::GetDeviceList(list), d2::FT_IO_ERROR);
}

TEST(D2xxBinding, SetupLineStopsAtTheFirstFailure)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    d2::FT_HANDLE h = nullptr;
    ASSERT_EQ(d2::FT_OpenEx(fake_d2xx::kSerialSingle, d2::FT_OPEN_BY_SERIAL_NUMBER, &h), d2::FT_OK);
    fake->clearJournal();
    // The journal prints decimal numbers: flow control 0x100 appears as 256. SetupLine adds 17 and
    // 19 (0x11 and 0x13, XON and XOFF) itself, and the final true selects FT_SetDtr.
    EXPECT_EQ(d2::SetupLine(h, 19200, 7, 2, 1, 0x100, true), d2::FT_OK);
    EXPECT_EQ(fake->journal(), (std::vector<std::string>{"FT_SetBaudRate 19200", "FT_SetDataCharacteristics 7 2 1",
                                                         "FT_SetFlowControl 256 17 19", "FT_SetDtr"}));
    fake->clearJournal();
    // A call with a forced failure is still journalled, so the failing step is the last entry, and
    // neither flow control nor DTR follows it.
    fake->failCall("FT_SetDataCharacteristics", d2::FT_INVALID_PARAMETER);
    EXPECT_EQ(d2::SetupLine(h, 19200, 8, 0, 0, 0, false), d2::FT_INVALID_PARAMETER);
    EXPECT_EQ(fake->journal(), (std::vector<std::string>{"FT_SetBaudRate 19200", "FT_SetDataCharacteristics 8 0 0"}));
    EXPECT_EQ(d2::FT_Close(h), d2::FT_OK);
}

TEST(D2xxBinding, ProgramDataIsReadIntoOurBuffers)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    d2::FT_HANDLE h = nullptr;
    ASSERT_EQ(d2::FT_OpenEx(fake_d2xx::kSerialDualB, d2::FT_OPEN_BY_SERIAL_NUMBER, &h), d2::FT_OK);
    d2::ProgramData pd;
    ASSERT_EQ(d2::ReadProgramData(h, pd), d2::FT_OK);
    EXPECT_EQ(pd.Manufacturer, "FTDI");
    EXPECT_EQ(pd.Description, "Dual RS232 B");
    EXPECT_EQ(pd.SerialNumber, "FT12345B");
    EXPECT_EQ(pd.VendorId, 0x0403);
    EXPECT_EQ(pd.ProductId, 0x6010);

    // The same pd is used again, still filled by the first read, to show that a failed read leaves
    // no old names or ids behind.
    fake->failCall("FT_EE_Read", d2::FT_EEPROM_READ_FAILED);
    EXPECT_EQ(d2::ReadProgramData(h, pd), d2::FT_EEPROM_READ_FAILED);
    EXPECT_TRUE(pd.Manufacturer.isEmpty());
    EXPECT_EQ(pd.VendorId, 0);
    EXPECT_EQ(d2::FT_Close(h), d2::FT_OK);
}

TEST(D2xxBinding, VersionText)
{
    // The three low bytes are printed in decimal, the last two padded to two digits: 0x00030115
    // gives 3, 01 and 0x15 = 21, so "3.01.21". Padding never cuts, so 0x64 stays 100, and the top
    // byte is ignored, as 0x7F010203 shows.
    const struct {
        uint32_t version;
        const char* text;
    } cases[] = {
        {0x00020812, "2.08.18"}, {0x00030115, "3.01.21"}, {0x00000000, "0.00.00"},
        {0x000A0B0C, "10.11.12"}, {0x00FF6409, "255.100.09"}, {0x7F010203, "1.02.03"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d2::FormatFTVersion(c.version), QString::fromLatin1(c.text)) << std::hex << c.version;
}
