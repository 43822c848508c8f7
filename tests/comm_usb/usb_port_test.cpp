/*
 * Drives a TComPort that names its converter by serial number, and checks what the port asks of a
 * fake D2XX library beneath it. Settings go into the port first, Open() turns them into library
 * calls, and the fake records those calls in a journal the tests compare. Through the fake a test
 * can also force a status, deliver bytes, set the modem lines or unplug the converter. The fake is
 * made before the port and outlives it, because the port's close still lands in the journal and
 * the handle count. The port's event thread adds a call at an unpredictable moment, so comparisons
 * that could catch it filter it out.
 */
#include "comm/TComPort.h"
#include "FakeD2xxLib.h"
#include "platform/MessageBox.h"
#include "tools/sdsim/SdSimulator.h"

#include <gtest/gtest.h>

#include <memory>

using Journal = std::vector<std::string>;

namespace {

// A port on one of the fake converters, with its errors collected.
struct UsbPort {
    // Prepares the port but leaves it closed, so a test can change settings before it calls
    // Open(). The port data has the form "USB;serial;description", and the description is what
    // later appears in brackets in error texts.
    explicit UsbPort(const char* serial = fake_d2xx::kSerialSingle, const char* opis = "FT232R USB UART")
    {
        // The handlers below capture this, so the object has to stay where it was built. The
        // declared destructor and the unique_ptr member rule out both moving and copying it.
        previousBox = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) { boxes.push_back(r.text); });
        // Without reconnecting, the opens and errors seen are those the test itself caused, which
        // lets the tests compare exact lists of errors.
        port->setAutoReconnect(false);
        port->setPortData(QStringLiteral("USB;%1;%2").arg(QLatin1String(serial), QLatin1String(opis)));
        port->ComPortError = [this](TComPort*, TComPort::TCPError e, const QString& text, bool&) {
            errors.push_back(e);
            texts.push_back(text);
        };
        port->OnOpen = [this](TComPort*) { ++opened; };
    }
    ~UsbPort()
    {
        // The port is declared first and would otherwise be destroyed last, after the vectors its
        // callbacks write to. Resetting it here lets it close while those members and the message
        // box handler are still in place.
        port.reset();
        platform::SetMessageBoxHandler(previousBox);
    }
    std::unique_ptr<TComPort> port = std::make_unique<TComPort>();
    std::vector<TComPort::TCPError> errors;
    QStringList texts;
    std::vector<QString> boxes;
    int opened = 0;
    platform::MessageBoxHandler previousBox;
};

// The event thread registers its notification at a moment of its own after the open.
Journal without(const Journal& j, const std::string& prefix)
{
    // rfind with start position 0 can match at the beginning of the line and nowhere else, so it
    // works as a prefix test and drops a call whatever its arguments. The remaining lines keep
    // their order, so the result can be compared as a whole.
    Journal out;
    for (const auto& line : j)
        if (line.rfind(prefix, 0) != 0)
            out.push_back(line);
    return out;
}

// The port made one of another kind than USB as far as that goes without a device: the NULL
// port opens; the COM port only takes its kind (nothing is opened).
void otherKind(TComPort& port, const char* portData)
{
    port.setAutoReconnect(false);
    port.setPortData(QLatin1String(portData));
    if (port.PortData().startsWith("NULL"))
        port.Open();
    else
        port.Close();
}

} // namespace

// The journal is checked at both ends: the open comes first and the close last, and the handle
// count goes from 1 back to 0. In D2XX the flag 1 after the serial number means that the string is
// to be matched as a serial number.
TEST(UsbPort, OpensTheConverterBySerialNumber)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    UsbPort u;
    u.port->Open();
    ASSERT_TRUE(u.port->Connected()) << u.port->LastErrTekst().toStdString();
    EXPECT_EQ(u.opened, 1);
    EXPECT_TRUE(u.errors.empty());
    EXPECT_EQ(fake->journal().front(), "FT_OpenEx A1B2C3D4 1");
    EXPECT_EQ(fake->openHandles(), 1);
    EXPECT_NE(u.port->GetComHandle(), 0xFFFFFFFFu);
    u.port->Close();
    EXPECT_EQ(fake->journal().back(), "FT_Close");
    EXPECT_EQ(fake->openHandles(), 0);
}

// Three different causes give the same error code and the same text, so a caller of this interface
// can't tell them apart here. The last row uses the serial number that opens normally elsewhere,
// which leaves the absent library as the sole reason for the failure.
TEST(UsbPort, ConverterThatCannotBeOpenedIsUnavailable)
{
    const struct {
        const char* serial;
        bool library;
    } cases[] = {
        {"NOSUCH01", true},                 // not plugged in
        {fake_d2xx::kSerialBusy, true},     // open in another program
        {fake_d2xx::kSerialSingle, false},  // no D2XX library at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        FakeD2xxLib fake(FAKE_D2XX_PATH, c.library);
        ASSERT_TRUE(fake.valid());
        UsbPort u(c.serial, "Konwerter");
        u.port->Open();
        EXPECT_FALSE(u.port->Connected());
        EXPECT_EQ(u.opened, 0);
        EXPECT_EQ(u.errors, std::vector<TComPort::TCPError>{TComPort::cpNiedostErr});
        EXPECT_EQ(u.port->LastErrTekst(), "Port USB [Konwerter] is unavailable");
        // The failure goes to the ComPortError handler and no message box is raised as well.
        EXPECT_TRUE(u.boxes.empty());
        EXPECT_EQ(fake->openHandles(), 0);
    }
}

// Compares the complete setup sequence, so a missing, extra or reordered call fails. The second
// row shows the mapping: 5 data bits are sent as 8, one and a half stop bits as 0 like a single
// one, space parity as 4 and RTS/CTS as 256. The characters 17 and 19 are passed even when flow
// control is off.
TEST(UsbPort, SetupPassesTheMappedSettingsInOrder)
{
    struct Case {
        quint8 dataBits;
        TComPort::TStopBits stop;
        TComPort::TParity parity;
        TComPort::TFlowControl flow;
        bool dtr;
        TComPort::TFTDIBitMode mode;
        Journal expected;
    };
    const Case cases[] = {
        {8, TComPort::sbOneStopBit, TComPort::prNone, TComPort::fcNone, false, TComPort::fbmNormal,
         {"FT_SetBaudRate 57600", "FT_SetDataCharacteristics 8 0 0", "FT_SetFlowControl 0 17 19", "FT_ClrDtr",
          "FT_SetLatencyTimer 1", "FT_SetTimeouts 1 1000", "FT_SetBitMode 0 0"}},
        {5, TComPort::sbOne5StopBits, TComPort::prSpace, TComPort::fcRtsCts, true, TComPort::fbmMPSSE,
         {"FT_SetBaudRate 57600", "FT_SetDataCharacteristics 8 0 4", "FT_SetFlowControl 256 17 19", "FT_SetDtr",
          "FT_SetLatencyTimer 1", "FT_SetTimeouts 1 1000", "FT_SetBitMode 0 2"}},
        {6, TComPort::sbTwoStopBits, TComPort::prOdd, TComPort::fcXonXoff, false, TComPort::fbmSyncFifo,
         {"FT_SetBaudRate 57600", "FT_SetDataCharacteristics 8 2 1", "FT_SetFlowControl 1024 17 19", "FT_ClrDtr",
          "FT_SetLatencyTimer 1", "FT_SetTimeouts 1 1000", "FT_SetBitMode 0 64"}},
        {7, TComPort::sbOneStopBit, TComPort::prMark, TComPort::fcNone, true, TComPort::fbmCBusBitBang,
         {"FT_SetBaudRate 57600", "FT_SetDataCharacteristics 7 0 3", "FT_SetFlowControl 0 17 19", "FT_SetDtr",
          "FT_SetLatencyTimer 1", "FT_SetTimeouts 1 1000", "FT_SetBitMode 0 32"}},
    };
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    for (const Case& c : cases) {
        // The data characteristics differ in all four rows, so this line identifies the failing
        // one.
        SCOPED_TRACE(c.expected[1]);
        UsbPort u;
        u.port->setBaudRate(57600);
        u.port->setDataBits(c.dataBits);
        u.port->setStopBits(c.stop);
        u.port->setParity(c.parity);
        u.port->setFlowControl(c.flow);
        u.port->setEnableDTR(c.dtr);
        u.port->setFTDIBitMode(c.mode);
        // One fake serves all the rows, so the journal still holds the previous port's calls, its
        // close among them. Clearing it just before Open() makes FT_OpenEx the first entry, which
        // is then removed below.
        fake->clearJournal();
        u.port->Open();
        EXPECT_TRUE(u.port->Connected());
        Journal j = fake->journal();
        ASSERT_FALSE(j.empty());
        j.erase(j.begin()); // FT_OpenEx
        EXPECT_EQ(without(j, "FT_SetEventNotification"), c.expected);
    }
}

// Gives each setting a value unlike the one in the sequence test, so a default passed by mistake
// would show. The journal prints decimal: mask 0xA5 appears as 165, followed by the mode, and the
// time-outs appear with read before write.
TEST(UsbPort, SetupWithOtherFtdiSettings)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    UsbPort u;
    u.port->setUSBLatencyTimer(16);
    u.port->setUSBReadTimeOut(50);
    u.port->setUSBWriteTimeOut(250);
    u.port->setFTDIBitMask(0xA5);
    u.port->setFTDIBitMode(TComPort::fbmAsyncBitBang);
    u.port->Open();
    ASSERT_TRUE(u.port->Connected());
    const Journal j = fake->journal();
    EXPECT_NE(std::find(j.begin(), j.end(), "FT_SetLatencyTimer 16"), j.end());
    EXPECT_NE(std::find(j.begin(), j.end(), "FT_SetTimeouts 50 250"), j.end());
    EXPECT_NE(std::find(j.begin(), j.end(), "FT_SetBitMode 165 1"), j.end());
}

// Forces one setup call at a time to fail and expects nothing after it but the close. For
// FT_SetFlowControl the journal has 3 + 2 = 5 lines: open, baud rate, data characteristics, flow
// control, close. The failing call is therefore always the last but one.
TEST(UsbPort, SetupStopsAtTheFirstFailingStep)
{
    const struct {
        const char* failing;
        size_t stepsMade; // configuration calls made, the failing one included
    } cases[] = {
        {"FT_SetBaudRate", 1},  {"FT_SetDataCharacteristics", 2}, {"FT_SetFlowControl", 3}, {"FT_ClrDtr", 4},
        {"FT_SetLatencyTimer", 5}, {"FT_SetTimeouts", 6},           {"FT_SetBitMode", 7},
    };
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // A failure forced for the previous row must not stay in force, or setup would stop too
        // early in this one.
        fake->reset();
        fake->failCall(c.failing, 4);
        UsbPort u;
        u.port->Open();
        EXPECT_FALSE(u.port->Connected());
        EXPECT_EQ(u.opened, 0);
        // The converter did open, so the error is the settings one and not the unavailable one,
        // yet OnOpen is not called because setup did not finish.
        EXPECT_EQ(u.errors, std::vector<TComPort::TCPError>{TComPort::cpUstPortErr});
        EXPECT_EQ(u.port->LastErrTekst(), "Port USB [FT232R USB UART]: settings error");
        Journal j = fake->journal();
        ASSERT_GE(j.size(), 2u);
        EXPECT_EQ(j.front(), "FT_OpenEx A1B2C3D4 1");
        EXPECT_EQ(j.back(), "FT_Close"); // the handle is not kept after a settings error
        // The journal is counted unfiltered here, so this also requires that no event notification
        // is registered when setup fails.
        EXPECT_EQ(j.size(), c.stepsMade + 2);
        EXPECT_EQ(j[j.size() - 2].rfind(c.failing, 0), 0u);
        EXPECT_EQ(fake->openHandles(), 0);
    }
}

// The library loads although an entry point is absent, and the gap shows when setup reaches the
// latency timer. The port then reports a settings error, and the time-outs, which are the next
// step, are not sent.
TEST(UsbPort, MissingEntryPointFailsLikeADriverError)
{
    FakeD2xxLib fake(FAKE_D2XX_PARTIAL_PATH); // no FT_SetLatencyTimer, no FT_EE_UASize
    ASSERT_TRUE(fake.valid());
    UsbPort u;
    u.port->Open();
    EXPECT_FALSE(u.port->Connected());
    EXPECT_EQ(u.errors, std::vector<TComPort::TCPError>{TComPort::cpUstPortErr});
    const Journal j = fake->journal();
    EXPECT_EQ(std::find(j.begin(), j.end(), "FT_SetTimeouts 1 1000"), j.end());
    EXPECT_EQ(fake->openHandles(), 0);
}

TEST(UsbPort, ReadsAndWritesGoThroughTheConverter)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    UsbPort u;
    u.port->Open();
    ASSERT_TRUE(u.port->Connected());
    EXPECT_EQ(u.port->InQue(), 0);
    // GetStatus: the module's reply is what the converter delivers.
    const uint8_t request[] = {0x5A, 0x04, 0x00, 0x00};
    // A separate simulator computes the answer, so the test doesn't hard-code the reply bytes. The
    // length must be above 2 for the split read below to leave a remainder, and the whole answer
    // must fit the 16 bytes of reply.
    const sdsim::Bytes expected = sdsim::Simulator().answer(sdsim::Bytes(request, request + 4));
    ASSERT_GT(expected.size(), 2u);
    const int32_t n = int32_t(expected.size());
    EXPECT_EQ(u.port->Write(request, 4), 4);
    EXPECT_EQ(u.port->InQue(), n);
    EXPECT_EQ(u.port->OutQue(), 0);
    uint8_t reply[16] = {};
    EXPECT_EQ(u.port->Read(reply, 2), 2);
    EXPECT_EQ(u.port->InQue(), n - 2);
    // Asking for more than has arrived gives what there is once the read time-out passes.
    EXPECT_EQ(u.port->Read(reply + 2, 16 - 2), n - 2);
    EXPECT_EQ(sdsim::Bytes(reply, reply + n), expected);
    EXPECT_EQ(u.port->InQue(), 0);

    // These bytes arrive without a request, which gives the purges something to discard. The purge
    // argument is a bit mask: 1 for received data, 2 for data to be sent, and 3 for both.
    fake->inject(fake_d2xx::kSerialSingle, {1, 2, 3});
    EXPECT_EQ(u.port->InQue(), 3);
    fake->clearJournal();
    u.port->PurgeIn();
    u.port->PurgeOut();
    u.port->PurgeAll();
    EXPECT_EQ(without(fake->journal(), "FT_SetEventNotification"), (Journal{"FT_Purge 1", "FT_Purge 2", "FT_Purge 3"}));
    EXPECT_EQ(u.port->InQue(), 0);
    // The short read above counts as a normal result and reports no error.
    EXPECT_TRUE(u.errors.empty());
}

TEST(UsbPort, ModemLines)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    UsbPort u;
    u.port->Open();
    ASSERT_TRUE(u.port->Connected());
    fake->clearJournal();
    EXPECT_TRUE(u.port->UstawStanDTR(true));
    EXPECT_TRUE(u.port->UstawStanDTR(false));
    EXPECT_TRUE(u.port->UstawStanRTS(true));
    EXPECT_TRUE(u.port->UstawStanRTS(false));
    EXPECT_EQ(without(fake->journal(), "FT_SetEventNotification"), (Journal{"FT_SetDtr", "FT_ClrDtr", "FT_SetRts", "FT_ClrRts"}));

    const struct {
        uint32_t status;
        bool cts, dsr;
    } lines[] = {{0x00, false, false}, {0x10, true, false}, {0x20, false, true}, {0x30, true, true}, {0x130, true, true},
                 {0x100, false, false}};
    for (const auto& l : lines) {
        fake->setModemStatus(fake_d2xx::kSerialSingle, l.status);
        EXPECT_EQ(u.port->LiniaCTS(), l.cts) << l.status;
        EXPECT_EQ(u.port->LiniaDSR(), l.dsr) << l.status;
    }
    fake->failCall("FT_SetDtr", 4);
    EXPECT_FALSE(u.port->UstawStanDTR(true));
    fake->failCall("FT_GetModemStatus", 4);
    EXPECT_FALSE(u.port->LiniaCTS());
}

TEST(UsbPort, TransferErrorsAreReportedAndThePortStaysOpen)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    UsbPort u;
    u.port->Open();
    ASSERT_TRUE(u.port->Connected());
    ASSERT_TRUE(fake->unplug(fake_d2xx::kSerialSingle));
    const uint8_t request[] = {0x5A, 0x04, 0x00, 0x00};
    EXPECT_EQ(u.port->Write(request, 4), 0);
    uint8_t buf[4];
    EXPECT_EQ(u.port->Read(buf, 4), 0);
    EXPECT_EQ(u.port->InQue(), 0);
    // The write and the read each report one error, in that order, while the failed InQue() just
    // returns 0 and adds none.
    EXPECT_EQ(u.errors, (std::vector<TComPort::TCPError>{TComPort::cpZapisErr, TComPort::cpOdczytErr}));
    // Losing the converter does not close the port by itself; the handle is held until Close() is
    // called.
    EXPECT_TRUE(u.port->Connected());
    u.port->Close();
    EXPECT_EQ(fake->openHandles(), 0);
}

TEST(UsbPort, EepromUserArea)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    UsbPort u;
    u.port->Open();
    ASSERT_TRUE(u.port->Connected());
    EXPECT_EQ(u.port->USB_EEUser_Size(), 6);

    uint8_t data[10] = {};
    int32_t got = -1;
    // Asking for more than the area holds returns false but still delivers the 6 bytes and their
    // count, so a false result doesn't mean that the buffer is untouched.
    EXPECT_FALSE(u.port->USB_EEUser_Read(data, 10, &got)); // the area holds only 6
    EXPECT_EQ(got, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 6), "USER42");
    got = -1;
    EXPECT_TRUE(u.port->USB_EEUser_Read(data, 6, &got));
    EXPECT_EQ(got, 6);
    // The count pointer may be left out.
    EXPECT_TRUE(u.port->USB_EEUser_Read(data, 4));
    EXPECT_FALSE(u.port->USB_EEUser_Read(nullptr, 4, &got));
    EXPECT_EQ(got, 0);

    const uint8_t fresh[] = {'a', 'b', 'c'};
    EXPECT_TRUE(u.port->USB_EEUser_Write(fresh, 3));
    // A shorter write replaces the beginning and keeps the rest: "USER42" with "abc" written over
    // it becomes "abcR42".
    EXPECT_EQ(fake->userArea(fake_d2xx::kSerialSingle), (std::vector<uint8_t>{'a', 'b', 'c', 'R', '4', '2'}));
    const uint8_t tooLong[7] = {};
    EXPECT_FALSE(u.port->USB_EEUser_Write(tooLong, 7));
    EXPECT_FALSE(u.port->USB_EEUser_Write(nullptr, 3));

    // They do not ask whether the port is open: the library answers for a closed handle.
    u.port->Close();
    fake->clearJournal();
    EXPECT_EQ(u.port->USB_EEUser_Size(), 0);
    EXPECT_FALSE(u.port->USB_EEUser_Read(data, 6, &got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(fake->journal(), (Journal{"FT_EE_UASize", "FT_EE_UARead 6"}));
}

// Unlike a closed USB port, a port of another kind must answer by itself. The count still has to
// be set, from -1 to 0, and the empty journal proves that no library call was made.
TEST(UsbPort, EepromUserAreaOfOtherKindsIsEmptyWithoutAskingTheLibrary)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    for (const char* portData : {"COM;42", "NULL;"}) {
        SCOPED_TRACE(portData);
        TComPort port;
        otherKind(port, portData);
        EXPECT_NE(port.PodajTypBiezPortu(), TComPort::tpUSB);
        fake->clearJournal();
        EXPECT_EQ(port.USB_EEUser_Size(), 0);
        uint8_t data[4];
        int32_t got = -1;
        EXPECT_FALSE(port.USB_EEUser_Read(data, 4, &got));
        EXPECT_EQ(got, 0);
        EXPECT_FALSE(port.USB_EEUser_Write(data, 4));
        EXPECT_TRUE(fake->journal().empty());
    }
}

TEST(UsbPort, DriverVersionIsThatOfTheConverterThePortHasOpen)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    fake->setDevices({fake_d2xx::ConverterWithDriver("Converter A", "FTDRVA01", 0x00020A1C),
                      fake_d2xx::ConverterWithDriver("Converter B", "FTDRVB01", 0x00030004)});
    UsbPort ua("FTDRVA01", "Converter A");
    UsbPort ub("FTDRVB01", "Converter B");
    // The wider signed type leaves room for -1 as the failure mark without colliding with a 32-bit
    // version number.
    const auto version = [](UsbPort& u) {
        uint32_t v = 0;
        return u.port->USB_DriverVersion(v) ? int64_t(v) : int64_t(-1);
    };

    ua.port->Open();
    ub.port->Open();
    ASSERT_TRUE(ua.port->Connected() && ub.port->Connected());
    EXPECT_EQ(version(ua), 0x00020A1C);
    EXPECT_EQ(version(ub), 0x00030004);

    // The numbers the ports publish are given out again after a close; a closed port still
    // has no driver to ask, whatever converter its old number names now.
    ua.port->Close();
    ub.port->Close();
    ub.port->Open();
    ASSERT_TRUE(ub.port->Connected());
    EXPECT_EQ(version(ua), -1);
    EXPECT_EQ(version(ub), 0x00030004);

    fake->failCall("FT_GetDriverVersion", 4);
    EXPECT_EQ(version(ub), -1);
    // Status 0 lifts the forced failure, and the version is readable again without reopening the
    // port.
    fake->failCall("FT_GetDriverVersion", 0);
    EXPECT_EQ(version(ub), 0x00030004);
    ub.port->Close();
    EXPECT_EQ(version(ub), -1);

    for (const char* portData : {"COM;42", "NULL;"}) {
        SCOPED_TRACE(portData);
        TComPort port;
        otherKind(port, portData);
        uint32_t v = 0;
        EXPECT_FALSE(port.USB_DriverVersion(v));
    }
}

TEST(UsbPort, LibraryIsReleasedAfterThePortsAndAnOpenPortIsClosedFirst)
{
    // The fake is made without loading the library, so the LibraryScope below is what loads and
    // releases it.
    FakeD2xxLib fake(FAKE_D2XX_PATH, false);
    ASSERT_TRUE(fake.valid());
    {
        comm::d2xx::LibraryScope library(QStringLiteral(FAKE_D2XX_PATH));
        EXPECT_TRUE(comm::d2xx::Loaded());
        // Locals are destroyed in reverse order, so the port closes its handle while the library
        // is still loaded. Declared the other way round, the library would be released before the
        // port's FT_Close.
        TComPort port; // made after the library, as the main window is
        port.setAutoReconnect(false);
        port.setPortData(QStringLiteral("USB;A1B2C3D4;FT232R USB UART"));
        port.Open();
        ASSERT_TRUE(port.Connected());
        EXPECT_EQ(fake->openHandles(), 1);
        // Cleared while the port is open, so the journal read after the block holds just what the
        // destructors caused.
        fake->clearJournal();
    }
    EXPECT_FALSE(comm::d2xx::Loaded());
    EXPECT_EQ(without(fake->journal(), "FT_SetEventNotification"), Journal{"FT_Close"});
    EXPECT_EQ(fake->openHandles(), 0);
}
