/*
 * Checks how ports are listed, numbered, classified and found again, using recorded folder trees
 * and a fake D2XX library in place of a real machine. Functions that work on a finished list get
 * entries built by hand; the other tests go through ListPorts with roots that point into the
 * recorded folders. describe() turns a list into lines of text, so that kind, number, name and
 * order are compared in one step. The driver library is state shared between tests, so a test that
 * depends on it releases it, tries to load a missing one, or keeps a FakeD2xxLib alive while it
 * lists.
 */
#include "comm/ComPortInfo.h"
#include "FakeD2xxLib.h"
#include "QtPrint.h"
#include "platform/MessageBox.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

using platform::serial::ComPortEntry;
using platform::serial::SystemRoots;
using Kinds = TComPort::TDostTypyPortu;

namespace {

// DISCOVERY_FIXTURE must be defined as a string literal, since QStringLiteral takes nothing else.
const QString kFixture = QStringLiteral(DISCOVERY_FIXTURE);

SystemRoots fixtureRoots()
{
    // The order is that of the fields in SystemRoots: the tty class folder of sysfs, the device
    // folder, the folder of aliases.
    return {kFixture + "/sys/class/tty", kFixture + "/dev", kFixture + "/aliases"};
}

TComPortInfo com(uint8_t n, const QString& name = QString())
{
    // ComTyp keeps its default ptInny, as no name is classified here.
    TComPortInfo i;
    i.Typ = TComPort::tpCOM;
    i.Numer = n;
    i.ComNazwaReg = name;
    return i;
}

TComPortInfo usb(const QString& nazwa, const QString& serial, uint8_t n = 0)
{
    TComPortInfo i;
    i.Typ = TComPort::tpUSB;
    i.Numer = n;
    i.USNazwa = nazwa;
    i.USSerNr = serial;
    return i;
}

TComPortInfo nullPort()
{
    TComPortInfo i;
    i.Typ = TComPort::tpNULL;
    return i;
}

// One line per entry, enough to tell the entries apart.
QStringList describe(const TComPortsInfo& list)
{
    QStringList out;
    for (const TComPortInfo& i : list) {
        switch (i.Typ) {
        case TComPort::tpCOM:
            // The middle number is the kind as an integer: 0 ptInny, 1 ptSerial, 2 ptUSB, 3 ptBT.
            // "COM3 1 /dev/ttyS2" is thus a serial port with number 3.
            out << QStringLiteral("COM%1 %2 %3").arg(i.Numer).arg(int(i.ComTyp)).arg(i.ComNazwaReg);
            break;
        case TComPort::tpUSB:
            // Name and serial number go into one arg() call, so a percent sign with a digit inside
            // the name is not taken for the next place to fill.
            out << QStringLiteral("USB%1 %2|%3").arg(i.Numer).arg(i.USNazwa, i.USSerNr);
            break;
        case TComPort::tpNULL:
            out << QStringLiteral("NULL");
            break;
        }
    }
    return out;
}

// Message boxes are collected, never shown.
struct NoBoxes {
    // The handler keeps a pointer to this object, so it must not stay installed longer than the
    // object lives.
    NoBoxes() { previous = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) { boxes << r.text; }); }
    // Puts back the handler found at the start, so a test leaves the message boxes as they were.
    ~NoBoxes() { platform::SetMessageBoxHandler(previous); }
    QStringList boxes;
    platform::MessageBoxHandler previous;
};

} // namespace

TEST(Discovery, NewEntryIsEmpty)
{
    const TComPortInfo i;
    EXPECT_EQ(i.Numer, 0);
    // An empty entry is a COM port with number 0, a number that AppendComPorts does not let into a
    // list.
    EXPECT_EQ(i.Typ, TComPort::tpCOM);
    EXPECT_EQ(i.ComTyp, ptInny);
    EXPECT_TRUE(i.ComNazwaReg.isEmpty() && i.USNazwa.isEmpty() && i.USSerNr.isEmpty() && i.USMan.isEmpty());
    EXPECT_FALSE(i.USZajety || i.USDaneDodOK || i.US_MultiConverter);
    EXPECT_EQ(i.USDevType, udtBM);
    EXPECT_EQ(i.USVID + i.USPID + i.USPortCOM + i.US_MultiNr + i.US_MultiIle, 0);
    EXPECT_TRUE(i.US_MultiNazwa.isEmpty() && i.US_MultiSerial.isEmpty());
}

TEST(Discovery, ComPortsAreOrderedByNumber)
{
    const struct {
        QStringList names; // "COMn=value name", in the order the device map gives them
        // The kind is 0 throughout, because a name like "a" fits no known pattern. Equal numbers
        // keep the order in which they came: of the two COM5 entries, a stays before c.
        QStringList expected;
    } cases[] = {
        {{"COM10=a", "COM3=b", "COM1=c"}, {"COM1 0 c", "COM3 0 b", "COM10 0 a"}},
        {{"COM5=a", "COM2=b", "COM5=c", "COM2=d"}, {"COM2 0 b", "COM2 0 d", "COM5 0 a", "COM5 0 c"}},
        {{"COM7=a", "COM7=b", "COM7=c"}, {"COM7 0 a", "COM7 0 b", "COM7 0 c"}},
        // Not above 0, not a number, or beyond what the one-byte number holds: left out.
        {{"COM0=a", "COMx=b", "COM-4=c", "COM256=d", "COM255=e", "=f"}, {"COM255 0 e"}},
    };
    for (const auto& c : cases) {
        QList<ComPortEntry> entries;
        // The text before the first '=' becomes the port name and the rest its value: "COM10=a"
        // gives COM10 and a, while "=f" gives an empty name, which is left out.
        for (const QString& n : c.names)
            entries.append({n.section('=', 1), n.section('=', 0, 0), QString(), QString()});
        TComPortsInfo list;
        // Entries of other kinds stand around the COM ports to show that sorting moves neither of
        // them: NULL stays first and the USB entry last.
        list.append(nullPort());
        AppendComPorts(list, entries);
        list.append(usb("X", "Y"));
        SortComPorts(list);
        QStringList expected = c.expected;
        expected.prepend("NULL");
        expected.append("USB0 X|Y");
        EXPECT_EQ(describe(list), expected) << c.names.join(',').toStdString();
    }
}

TEST(Discovery, ComNamesAreClassified)
{
    // Case does not matter in the names. An alias path such as the com3 one says nothing about its
    // kind and gives ptInny, so the kind of an alias has to come from the device behind it.
    const struct {
        const char* name;
        TCPPortTyp typ;
    } cases[] = {
        {"\\Device\\Serial0", ptSerial},  {"\\DEVICE\\serial1", ptSerial}, {"\\Device\\VCP0", ptUSB},
        {"\\Device\\BtPort1", ptBT},      {"\\Device\\porte3", ptBT},      {"\\Device\\ThinkModem7", ptModem},
        {"MODEM", ptModem},               {"\\Device\\Foo0", ptInny},      {"/dev/ttyS0", ptSerial},
        {"/dev/ttyUSB3", ptUSB},          {"/dev/ttyACM0", ptUSB},         {"/dev/rfcomm2", ptBT},
        {"/dev/ttyAMA0", ptInny},         {"/home/u/.config/sdtester/ports/com3", ptInny}, {"", ptInny},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyComName(QString::fromLatin1(c.name)), c.typ) << c.name;
}

TEST(Discovery, ComPortsOfARecordedMachine)
{
    NoBoxes nb;
    // Released first, so that the result does not depend on a library an earlier test may have
    // left loaded.
    comm::d2xx::Release();
    TComPortsInfo list;
    ListPorts(list, Kinds{TComPort::tpCOM}, false, fixtureRoots());
    const QString aliases = kFixture + "/aliases";
    // The numbers follow from the device names: ttyS counts from 1, ttyUSB from 100, ttyACM from
    // 150 and rfcomm from 200, so ttyS3 is COM4 and ttyUSB2 is COM102. An alias takes the number
    // in its own name. The order is by number, not by text, so COM10 follows COM4.
    EXPECT_EQ(describe(list), QStringList({
                                  "COM1 1 /dev/ttyS0",
                                  "COM3 2 " + aliases + "/com3",
                                  "COM4 1 /dev/ttyS3",
                                  "COM10 2 " + aliases + "/com10",
                                  "COM21 3 " + aliases + "/com21",
                                  "COM100 2 /dev/ttyUSB0",
                                  "COM101 2 /dev/ttyUSB1",
                                  "COM102 2 /dev/ttyUSB2",
                                  "COM150 2 /dev/ttyACM0",
                                  "COM200 3 /dev/rfcomm0",
                              }));
    EXPECT_TRUE(nb.boxes.isEmpty());
}

// Listing the ports opens none of them (opening raises DTR and RTS and resets many boards):
// the kind of a ttyS port comes from sysfs, and an alias is of the kind of the device it
// finally leads to while it keeps its own name.
TEST(Discovery, PortsAreListedWithoutOpeningAny)
{
    // cleanPath removes the "..", so the root is a plain path when the expected alias names are
    // built from it.
    const QString root = QDir::cleanPath(kFixture + "/../quiet");
    const QString dev = root + "/dev";
    // Without IN_NONBLOCK the read in opened() would wait forever once the queue is empty; with it
    // the read fails and the loop ends.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // A watch covers the entries directly in a folder and not those in its subfolders, so by-id
    // needs a watch of its own.
    for (const QString& d : {dev, dev + "/serial/by-id"})
        ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(d).constData(), IN_OPEN), 0);
    const auto opened = [watch] {
        QStringList names;
        // One read can return several events of different length. The alignment lets the start of
        // the buffer be read as an inotify_event.
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(watch, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                // Listing a folder opens the folder itself. Such events carry IN_ISDIR and are
                // left out; only opened entries with a name count.
                if (!(e->mask & IN_ISDIR) && e->len > 0)
                    names << QString::fromLocal8Bit(e->name);
                // The name follows the fixed part, and len includes its padding, so this step
                // lands on the next event.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names;
    };

    TComPortsInfo list;
    ListPorts(list, Kinds{TComPort::tpCOM}, false, SystemRoots{root + "/sys/class/tty", dev, root + "/aliases"});
    // Reading also empties the queue, so the second call further down reports the probe alone.
    EXPECT_EQ(opened(), QStringList());
    const QString aliases = root + "/aliases";
    // An alias shows the kind of its target next to its own path: com5 is 2 (USB), com6 is 3
    // (Bluetooth) and com7 is 1 (serial).
    EXPECT_EQ(describe(list), QStringList({
                                  "COM1 1 /dev/ttyS0",
                                  "COM3 1 /dev/ttyS2",
                                  "COM4 1 /dev/ttyS3",
                                  "COM5 2 " + aliases + "/com5",
                                  "COM6 3 " + aliases + "/com6",
                                  "COM7 1 " + aliases + "/com7",
                                  "COM100 2 /dev/ttyUSB0",
                                  "COM200 3 /dev/rfcomm0",
                              }));

    // The watch does see an open.
    QFile probe(dev + "/ttyS2");
    ASSERT_TRUE(probe.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened(), QStringList({"ttyS2"}));
    ::close(watch);
}

TEST(Discovery, MissingFoldersGiveNoComPorts)
{
    TComPortsInfo list;
    // COM ports are asked for as well, yet folders that do not exist add nothing and do not stop
    // the NULL entry, which needs no folder.
    ListPorts(list, Kinds{TComPort::tpCOM, TComPort::tpNULL}, false,
              SystemRoots{kFixture + "/none", kFixture + "/none", kFixture + "/none"});
    EXPECT_EQ(describe(list), QStringList{"NULL"});
}

TEST(Discovery, WithoutTheLibraryThereAreNoUsbEntries)
{
    NoBoxes nb;
    comm::d2xx::Release();
    // The failed load is part of the setup: it makes sure that no library is in place when the USB
    // entries are asked for.
    ASSERT_FALSE(comm::d2xx::Load(QStringLiteral("/nonexistent/libftd2xx.so")));
    TComPortsInfo list;
    ListPorts(list, Kinds{TComPort::tpNULL, TComPort::tpUSB}, true, fixtureRoots());
    EXPECT_EQ(describe(list), QStringList{"NULL"});
    // A missing driver is no error to the user: the list is just shorter, and no message box
    // appears.
    EXPECT_TRUE(nb.boxes.isEmpty());
}

TEST(Discovery, FailingDriverGivesNoUsbEntries)
{
    NoBoxes nb;
    {
        // Each fake lives in its own block, so the first is gone before the second is made.
        FakeD2xxLib fake;
        ASSERT_TRUE(fake.valid());
        // The call is made to fail with status 4; the NULL entry must survive the failure of the
        // USB part.
        fake->failCall("FT_CreateDeviceInfoList", 4);
        TComPortsInfo list;
        ListPorts(list, Kinds{TComPort::tpNULL, TComPort::tpUSB}, false, fixtureRoots());
        EXPECT_EQ(describe(list), QStringList{"NULL"});
    }
    {
        FakeD2xxLib fake(FAKE_D2XX_PARTIAL_PATH); // without FT_GetDeviceInfoList
        // The library counts as valid although a function is missing, so the gap shows only when
        // the ports are listed.
        ASSERT_TRUE(fake.valid());
        TComPortsInfo list;
        ListPorts(list, Kinds{TComPort::tpUSB}, false, fixtureRoots());
        EXPECT_TRUE(list.isEmpty());
    }
    EXPECT_TRUE(nb.boxes.isEmpty());
}

TEST(Discovery, EveryKindOfARecordedMachineWithFtdiConverters)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    TComPortsInfo list;
    // USB is named first here, but the result has its own fixed order: NULL, then COM, then USB.
    ListPorts(list, Kinds{TComPort::tpUSB, TComPort::tpCOM, TComPort::tpNULL}, false, fixtureRoots());
    // One NULL entry, the ten COM ports of the recorded machine and the five devices of the fake.
    ASSERT_EQ(list.size(), 1 + 10 + 5);
    EXPECT_EQ(list[0].Typ, TComPort::tpNULL);
    EXPECT_EQ(list[1].Numer, 1);
    EXPECT_EQ(list[10].Numer, 200);
    // 11 skips the NULL entry and the ten COM ports.
    const TComPortsInfo usbs = list.mid(11);
    EXPECT_EQ(describe(usbs), QStringList({"USB0 FT232R USB UART|A1B2C3D4", "USB1 USB <-> Serial|BUSY0001",
                                           "USB2 Dual RS232 A|FT12345A", "USB3 Dual RS232 B|FT12345B",
                                           "USB4 USB Serial Converter|NEW00001"}));
    EXPECT_EQ(usbs[0].USDevType, udt232R);
    EXPECT_FALSE(usbs[0].USZajety);
    EXPECT_TRUE(usbs[1].USZajety);
    EXPECT_EQ(usbs[1].USDevType, udtBM);
    EXPECT_EQ(usbs[4].USDevType, udtUnknown); // type code 12
    for (const TComPortInfo& u : usbs) {
        EXPECT_FALSE(u.USDaneDodOK); // no details asked for
        EXPECT_EQ(u.USPortCOM, 0);
    }
    EXPECT_FALSE(usbs[0].US_MultiConverter);
    EXPECT_TRUE(usbs[0].US_MultiNazwa.isEmpty());
    // Entries 2 and 3 are channels A and B of one converter. The shared name loses the blank and
    // the letter, the shared serial number its last letter, and the channel number counts from 0,
    // hence k - 2.
    for (int k : {2, 3}) {
        const TComPortInfo& u = usbs[k];
        EXPECT_TRUE(u.US_MultiConverter) << k;
        EXPECT_EQ(u.US_MultiNazwa, "Dual RS232");
        EXPECT_EQ(u.US_MultiSerial, "FT12345");
        EXPECT_EQ(u.US_MultiNr, k - 2);
        EXPECT_EQ(u.US_MultiIle, 2);
    }
    EXPECT_EQ(fake->openHandles(), 0);
    // rfind with position 0 matches only at the start of the line, so FT_OpenEx is found whatever
    // follows it in the journal.
    for (const auto& line : fake->journal())
        EXPECT_NE(line.rfind("FT_OpenEx", 0), 0u) << "listing without details opened " << line;
}

TEST(Discovery, ChannelWithoutItsPartnerIsNotMarked)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    fake_d2xx::DeviceInfo a;
    a.description = "Dual RS232 A";
    a.serial = "FT12345A";
    a.type = 6;
    // Replaces the default devices by channel A alone. Its name and serial number both end in A,
    // but without a second channel it is treated as a plain device and its US_Multi fields stay
    // empty.
    fake->setDevices({a});
    TComPortsInfo list;
    ListPorts(list, Kinds{TComPort::tpUSB}, false, fixtureRoots());
    ASSERT_EQ(list.size(), 1);
    EXPECT_FALSE(list[0].US_MultiConverter);
    EXPECT_TRUE(list[0].US_MultiNazwa.isEmpty());
    EXPECT_TRUE(list[0].US_MultiSerial.isEmpty());
    EXPECT_EQ(list[0].US_MultiNr, 0);
    EXPECT_EQ(list[0].US_MultiIle, 0);
}

TEST(Discovery, MultiChannelConverters)
{
    struct Case {
        const char* what;
        TComPortsInfo list;
        std::vector<int> ile; // US_MultiIle of each entry, 0: not marked
    };
    // Entries belong together when the description ends in a blank and an upper-case letter, the
    // serial number ends in the same letter, and what remains of both is equal, case included.
    // "Dual A" with "X1A" leaves "Dual" and "X1", which "Dual B" with "X1B" shares and "X2B" does
    // not. Channels need not stand next to each other.
    const Case cases[] = {
        {"four channels", {usb("Quad RS232-HS A", "FT9A"), usb("Quad RS232-HS B", "FT9B"),
                           usb("Quad RS232-HS C", "FT9C"), usb("Quad RS232-HS D", "FT9D")}, {4, 4, 4, 4}},
        {"two converters interleaved", {usb("Dual A", "X1A"), usb("Dual A", "X2A"), usb("Dual B", "X1B"),
                                        usb("Dual B", "X2B")}, {2, 2, 2, 2}},
        {"letters differ from the description", {usb("Dual A", "X1B"), usb("Dual B", "X1A")}, {0, 0}},
        {"no blank before the letter", {usb("DualA", "X1A"), usb("DualB", "X1B")}, {0, 0}},
        {"lower-case letter", {usb("Dual a", "X1a"), usb("Dual b", "X1b")}, {0, 0}},
        {"different descriptions", {usb("One A", "X1A"), usb("Two B", "X1B")}, {0, 0}},
        {"serial names differ in case", {usb("Dual A", "x1A"), usb("Dual B", "X1B")}, {0, 0}},
        {"a COM entry between", {usb("Dual A", "X1A"), com(3), usb("Dual B", "X1B")}, {2, 0, 2}},
        {"description of one character", {usb("A", "X1A"), usb("A", "X2A")}, {0, 0}},
        {"empty serial", {usb("Dual A", ""), usb("Dual B", "")}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The marks are written into the list itself, so each case works on a copy of its constant
        // one.
        TComPortsInfo list = c.list;
        MarkMultiConverters(list);
        // The loop uses one index for both lists, so a difference in length must stop the test
        // here.
        ASSERT_EQ(size_t(list.size()), c.ile.size());
        for (qsizetype i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].US_MultiIle, c.ile[size_t(i)]) << i;
            EXPECT_EQ(list[i].US_MultiConverter, c.ile[size_t(i)] > 0) << i;
            if (!list[i].US_MultiConverter) {
                EXPECT_TRUE(list[i].US_MultiNazwa.isEmpty()) << i;
                EXPECT_EQ(list[i].US_MultiNr, 0) << i;
            }
        }
    }
    TComPortsInfo quad = cases[0].list;
    MarkMultiConverters(quad);
    // D is the fourth letter, and counting from 0 makes it 3.
    EXPECT_EQ(quad[3].US_MultiNr, 3);
    EXPECT_EQ(quad[3].US_MultiNazwa, "Quad RS232-HS");
    EXPECT_EQ(quad[3].US_MultiSerial, "FT9");
}

TEST(Discovery, DetailsOpenEveryDeviceAndCloseItAgain)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    TComPortsInfo list;
    // The third argument asks for the details, and for those each device has to be opened.
    ListPorts(list, Kinds{TComPort::tpUSB}, true, fixtureRoots());
    ASSERT_EQ(list.size(), 5);
    EXPECT_TRUE(list[0].USDaneDodOK);
    EXPECT_EQ(list[0].USMan, "FTDI");
    EXPECT_EQ(list[0].USVID, 0x0403);
    EXPECT_EQ(list[0].USPID, 0x6001);
    EXPECT_EQ(list[0].USPortCOM, 7);
    EXPECT_EQ(list[2].USPID, 0x6010);
    EXPECT_EQ(list[2].USPortCOM, 0); // the driver gave it no COM port
    // The busy device cannot be opened: its basic fields only.
    EXPECT_FALSE(list[1].USDaneDodOK);
    EXPECT_TRUE(list[1].USMan.isEmpty());
    EXPECT_EQ(list[1].USVID, 0);
    EXPECT_EQ(list[1].USPortCOM, 0);
    EXPECT_EQ(list[1].USSerNr, "BUSY0001");
    EXPECT_EQ(fake->openHandles(), 0);
    int opened = 0, closed = 0;
    for (const auto& line : fake->journal()) {
        opened += line.rfind("FT_OpenEx", 0) == 0;
        closed += line == "FT_Close";
    }
    // The journal also records the attempt on the busy device, so there are five opens. That one
    // gave no handle to close, which leaves four closes.
    EXPECT_EQ(opened, 5);
    EXPECT_EQ(closed, 4);

    // EEPROM unreadable: the COM number is still asked for.
    fake->failCall("FT_EE_Read", 11);
    // The same list is passed again with its five old entries. Entry 0 had its details before, so
    // USDaneDodOK can be false below only if the list is filled anew and not added to.
    ListPorts(list, Kinds{TComPort::tpUSB}, true, fixtureRoots());
    EXPECT_FALSE(list[0].USDaneDodOK);
    EXPECT_EQ(list[0].USPortCOM, 7);
    EXPECT_EQ(fake->openHandles(), 0);
}

TEST(Discovery, EntryTexts)
{
    TComPortInfo serial = com(3, "/dev/ttyS2");
    TComPortInfo converter = usb("FT232R USB UART", "A1B2");
    // The detailed text adds the registered name of a COM port or the serial number of a USB
    // device in brackets. Empty texts leave the brackets standing, and NULL has nothing to add.
    const struct {
        TComPortInfo info;
        const char* plain;
        const char* detail;
    } cases[] = {
        {serial, "COM3", "COM3 [/dev/ttyS2]"},
        {com(200, "\\Device\\BtPort1"), "COM200", "COM200 [\\Device\\BtPort1]"},
        {converter, "USB (FT232R USB UART)", "USB (FT232R USB UART) [A1B2]"},
        {usb("", ""), "USB ()", "USB () []"},
        {nullPort(), "NULL", "NULL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortInfoText(c.info, false), QString::fromLatin1(c.plain));
        EXPECT_EQ(PortInfoText(c.info, true), QString::fromLatin1(c.detail));
    }
}

TEST(Discovery, PortDataOfAnEntryFindsItAgain)
{
    // The position in this list is the index expected below: COM7 is at 2 and the device with
    // serial number C3D4 at 4.
    TComPortsInfo list = {nullPort(), com(1), com(7), usb("FT232R USB UART", "A1B2", 0), usb("Other", "C3D4", 1)};
    EXPECT_EQ(PortDataFromInfo(list[0]), "NULL;");
    EXPECT_EQ(PortDataFromInfo(list[2]), "COM;7");
    EXPECT_EQ(PortDataFromInfo(list[3]), "USB;A1B2;FT232R USB UART");

    // A USB port is matched by the second field, the serial number, so the name may differ or be
    // absent. For COM the number counts, not its spelling: a leading blank and leading zeros are
    // accepted, and " COM;007" finds COM7.
    const struct {
        const char* portData;
        int index;
    } cases[] = {
        {"USB;A1B2;FT232R USB UART", 3},
        {"USB;A1B2;Renamed in the EEPROM", 3}, // found by its serial number alone
        {"USB;C3D4", 4},
        {"USB;a1b2;FT232R USB UART", -1},     // serial numbers are compared exactly
        {"COM;7", 2},
        {" COM;007", 2},
        {"COM;8", -1},
        {"NULL;", 0},
        {"garbage", -1},                       // COM port 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindPortData(list, QString::fromLatin1(c.portData)), c.index) << c.portData;
    // NULL is looked up like other ports: a list without such an entry gives -1.
    EXPECT_EQ(FindPortData({com(1)}, "NULL;"), -1);
}

TEST(Discovery, SamePort)
{
    TComPortInfo renamed = usb("New name", "A1B2", 4);
    // The kinds must agree first: com(0) and NULL both have number 0 and are still different.
    // After that COM ports are compared by number and USB devices by serial number; the name and
    // the USB index do not matter.
    const struct {
        TComPortInfo a, b;
        bool same;
    } cases[] = {
        {com(3), com(3, "other name"), true},
        {com(3), com(4), false},
        {usb("X", "A1B2", 0), renamed, true},
        {usb("X", "A1B2"), usb("X", "a1b2"), false},
        {nullPort(), nullPort(), true},
        {com(0), nullPort(), false},
        {usb("", ""), com(0), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SamePort(c.a, c.b), c.same) << describe({c.a, c.b}).join(" / ").toStdString();
        // The answer must not depend on which of the two entries comes first.
        EXPECT_EQ(SamePort(c.b, c.a), c.same);
    }
}
