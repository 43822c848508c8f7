// TComPort without a device: defaults, PortData, settings text, baud-rate rules, copying.
#include "comm/ComPortInfo.h"
#include "platform/EConvertError.h"
#include "comm/TComPort.h"

#include "QtPrint.h"

#include <QMetaProperty>
#include <gtest/gtest.h>

// Exercises a serial-port component purely through its properties and static helpers; no test
// opens a port. Values go in through setters and come back through getters, Qt's meta-object or
// the formatted settings text, so parsing, clamping and refusal show up as a difference between
// the two. Most tests build fresh components, but the table-driven ones reuse a single component
// across rows, so a row starts with what the previous one left unless the loop resets it.
TEST(TComPort_Defaults, FreshComponent)
{
    TComPort cp;
    // This text also decides the port type checked below: its part before the semicolon gives
    // tpCOM.
    EXPECT_EQ(cp.PortData(), "COM;1");
    EXPECT_EQ(cp.BaudRate(), 115200u);
    EXPECT_EQ(cp.DataBits(), 8);
    EXPECT_EQ(cp.Parity(), TComPort::prNone);
    EXPECT_EQ(cp.StopBits(), TComPort::sbOneStopBit);
    EXPECT_EQ(cp.FlowControl(), TComPort::fcNone);
    EXPECT_FALSE(cp.EnableDTR());
    EXPECT_EQ(cp.Wersja(), 17);
    EXPECT_EQ(cp.WidoczneOpcje().mask(), 0xFFu);
    EXPECT_TRUE(cp.DostTypyPortu() == (TComPort::TDostTypyPortu{TComPort::tpCOM, TComPort::tpUSB, TComPort::tpNULL}));
    EXPECT_TRUE(cp.EventSynchronize() == (TComPort::TCPEventSynchronize{TComPort::esOnPortOpen, TComPort::esOnPortClose}));
    EXPECT_EQ(cp.PolozenieKonf232X(), -1);
    EXPECT_TRUE(cp.AutoReconnect());
    EXPECT_EQ(cp.AutoReconnectInt(), 2000);
    EXPECT_EQ(cp.USBWriteTimeOut(), 1000u);
    EXPECT_FALSE(cp.Connected());
    EXPECT_EQ(cp.PodajTypBiezPortu(), TComPort::tpCOM);
    // With the port closed the handle reads as all ones rather than zero, so zero must not be used
    // to test for a closed port.
    EXPECT_EQ(cp.GetComHandle(), 0xFFFFFFFFu);
}

TEST(TComPort_Defaults, PublishedPropertiesInOrderWithSetTypes)
{
    TComPort cp;
    const QMetaObject* mo = cp.metaObject();
    QStringList names;
    // Starting at propertyOffset skips what QObject itself declares, such as objectName. The
    // comparison is ordered, so adding, removing or moving a property means updating the list
    // below.
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
        names << mo->property(i).name();
    const QStringList expected = {
        "WidoczneOpcje", "DostepneOpcje", "DostTypyPortu", "PolozenieKonf232X", "PolozenieKonf232Y", "BaudRate",
        "PortData", "Parity", "StopBits", "FlowControl", "DataBits", "EnableDTR", "ErrMessageOn", "SerwisDziala",
        "WriteBufSize", "ReadBufSize", "AutoReconnect", "AutoReconnectInt", "AutoRecEventOn", "PokazNazwyComReg",
        "ResetujFTDI", "UserBaudRates", "ShowStdBaudRate", "ShowUserBaudRate", "UserBaudRateEditable",
        "UserBaudRateWyrozniaj", "BaudRateStrict", "Wersja", "EventSynchronize", "USBLatencyTimer",
        "USBReadTimeOut", "USBWriteTimeOut", "FTDIBitMode", "FTDIBitMask"};
    EXPECT_EQ(names, expected);

    const QMetaProperty opcje = mo->property(mo->indexOfProperty("DostepneOpcje"));
    const platform::SetTypeInfo* info = platform::FindSetType(opcje.metaType());
    // An assertion rather than an expectation, because info is dereferenced right after.
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->element.valueToKey(TComPort::oPortSearch), "oPortSearch");
    // fromMask wraps the bits in the property's own set type so that the generic write accepts
    // them. Mask 0b11 has bits 0 and 1 set, which come back as oPort and oSzybkosc.
    ASSERT_TRUE(opcje.write(&cp, info->fromMask(0b11)));
    EXPECT_TRUE(cp.DostepneOpcje() == (TComPort::TDostepneOpcje{TComPort::oPort, TComPort::oSzybkosc}));
    EXPECT_NE(platform::FindSetType(mo->property(mo->indexOfProperty("EventSynchronize")).metaType()), nullptr);
    EXPECT_NE(platform::FindSetType(mo->property(mo->indexOfProperty("DostTypyPortu")).metaType()), nullptr);

    // Enumerations go by their identifiers; Wersja cannot be written.
    EXPECT_TRUE(cp.setProperty("Parity", "prMark"));
    EXPECT_EQ(cp.Parity(), TComPort::prMark);
    EXPECT_FALSE(mo->property(mo->indexOfProperty("Wersja")).isWritable());
}

// The text splits at the first two semicolons: type, main part, then everything left as the
// description. "USB;A1B2;Dual RS232;B " therefore keeps "Dual RS232;B " whole, with its later
// semicolon and trailing blank. The type ignores case and leading blanks, but "COM " with a blank
// before the semicolon is unknown, and an unknown type falls back to COM with number 0. COM
// numbers are normalised, so 007 becomes 7 and abc becomes 0.
TEST(TComPort_PortData, ParsingAndShortName)
{
    struct Case {
        const char* text;
        TComPort::TTypPortu typ;
        const char* main;
        const char* opis;
        const char* comString;
    };
    const Case cases[] = {
        {"COM;1", TComPort::tpCOM, "1", "", "COM1"},
        {"COM;007", TComPort::tpCOM, "7", "", "COM7"},
        {"com;12", TComPort::tpCOM, "12", "", "COM12"},
        {"COM;abc", TComPort::tpCOM, "0", "", "COM0"},
        {"COM;", TComPort::tpCOM, "0", "", "COM0"},
        {"", TComPort::tpCOM, "0", "", "COM0"},
        {"COM", TComPort::tpCOM, "0", "", "COM0"},
        {"XYZ;5", TComPort::tpCOM, "0", "", "COM0"},
        {"COM ;5", TComPort::tpCOM, "0", "", "COM0"},
        {"  COM;5", TComPort::tpCOM, "5", "", "COM5"},
        {"usb;A1B2;FT232R USB UART", TComPort::tpUSB, "A1B2", "FT232R USB UART", "USB [FT232R USB UART]"},
        {"USB;A1B2", TComPort::tpUSB, "A1B2", "", "USB []"},
        {"USB;A1B2;Dual RS232;B ", TComPort::tpUSB, "A1B2", "Dual RS232;B ", "USB [Dual RS232;B ]"},
        {"USB;;", TComPort::tpUSB, "", "", "USB []"},
        {"NULL;", TComPort::tpNULL, "", "", "NULL"},
        {"Null;whatever", TComPort::tpNULL, "", "", "NULL"},
    };
    TComPort cp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TComPort::TPortDataParts parts = TComPort::ParsePortData(QString::fromUtf8(c.text));
        EXPECT_EQ(parts.Typ, c.typ);
        EXPECT_EQ(parts.Main, QString::fromUtf8(c.main));
        EXPECT_EQ(parts.Opis, QString::fromUtf8(c.opis));
        cp.setPortData(QString::fromUtf8(c.text));
        // The short name comes from the stored text: COM plus the number, USB plus the bracketed
        // description (brackets stay even when it is empty), or plain NULL.
        EXPECT_EQ(cp.ComString(), QString::fromUtf8(c.comString));
    }

    EXPECT_EQ(TComPort::BuildPortData(TComPort::tpCOM, "3"), "COM;3");
    EXPECT_EQ(TComPort::BuildPortData(TComPort::tpUSB, "A1B2", "FT232R USB UART"), "USB;A1B2;FT232R USB UART");
    // The NULL type drops the main part it is given but keeps the semicolon.
    EXPECT_EQ(TComPort::BuildPortData(TComPort::tpNULL, "ignored"), "NULL;");
}

TEST(TComPort_PortData, StoredAsShortSingleByteText)
{
    TComPort cp;
    // The prefix is 7 characters, so 307 go in and 255 remain.
    cp.setPortData("USB;SN;" + QString(300, QChar('x')));
    EXPECT_EQ(cp.PortData().size(), 255);
    // The Polish letters exist in the single-byte character set and survive the round trip; the
    // snowman does not and turns into a question mark.
    cp.setPortData(QString::fromUtf8("USB;SN;Przejściówka ☃"));
    EXPECT_EQ(cp.PortData(), QString::fromUtf8("USB;SN;Przejściówka ?"));
}

// The first argument limits the text to DostepneOpcje, the second to WidoczneOpcje; with both
// false each part is printed. The order is port, rate, data bits, stop bits, parity, flow control,
// DTR. Parity and flow control share the word Brak for none, so only position tells them apart.
TEST(TComPort_Settings, TextForDisplay)
{
    TComPort cp;
    EXPECT_EQ(cp.FormatujUstawienia(false, false), "COM1 / 115200 / 8 / 1 / Brak / Brak / Off");

    TComPort n;
    n.setPortData("NULL;");
    n.setBaudRate(9600);
    n.setDataBits(7);
    n.setStopBits(TComPort::sbTwoStopBits);
    n.setParity(TComPort::prEven);
    n.setFlowControl(TComPort::fcXonXoff);
    n.setEnableDTR(true);
    EXPECT_EQ(n.FormatujUstawienia(false, false), "NULL / 9600 / 7 / 2 / Even / XOn-XOff / On");
    n.setStopBits(TComPort::sbOne5StopBits);
    n.setParity(TComPort::prSpace);
    n.setFlowControl(TComPort::fcRtsCts);
    EXPECT_EQ(n.FormatujUstawienia(false, false), "NULL / 9600 / 7 / 1.5 / Space / RTS-CTS / On");

    // The slash is removed after trimming, so the blank before the rate stays.
    cp.setWidoczneOpcje(cp.WidoczneOpcje() - TComPort::TDostepneOpcje{TComPort::oPort});
    EXPECT_EQ(cp.FormatujUstawienia(false, true), " 115200 / 8 / 1 / Brak / Brak / Off");
    EXPECT_EQ(cp.FormatujUstawienia(false, false), "COM1 / 115200 / 8 / 1 / Brak / Brak / Off");
    EXPECT_EQ(cp.FormatujUstawieniaDostepne(), " 115200 / 8 / 1 / Brak / Brak / Off");

    cp.setDostepneOpcje(TComPort::TDostepneOpcje{TComPort::oPort, TComPort::oSzybkosc});
    EXPECT_EQ(cp.FormatujUstawienia(true, false), "COM1 / 115200");
    // With both filters on, a part must be in both sets: port and rate are available, port is
    // hidden, so the rate alone is left.
    EXPECT_EQ(cp.FormatujUstawienia(true, true), " 115200");
    // oPortSearch contributes no text, so a set holding nothing else formats as an empty string.
    cp.setDostepneOpcje({TComPort::oPortSearch});
    EXPECT_EQ(cp.FormatujUstawienia(true, false), "");

    TComPort u;
    u.setPortData("USB;A1B2;FT232R USB UART");
    // The largest 32-bit unsigned rate; formatting it as a signed number would print -1.
    u.setBaudRate(4294967295u);
    EXPECT_EQ(u.FormatujUstawienia(false, false), "USB [FT232R USB UART] / 4294967295 / 8 / 1 / Brak / Brak / Off");
}

TEST(TComPort_Settings, UserBaudRatesAndSplitting)
{
    TComPort cp;
    EXPECT_TRUE(cp.PodajUserBaudRates().isEmpty());
    // Blank, non-numeric and negative entries are skipped without spoiling their neighbours.
    cp.setUserBaudRates("3000, ,abc,-5,4000");
    EXPECT_EQ(cp.PodajUserBaudRates(), TListaInt({3000, 4000}));
    // Entries are trimmed, and order, duplicates and zero are kept; the empty piece after the last
    // comma is dropped.
    cp.setUserBaudRates(" 9600 ,300,9600,0,");
    EXPECT_EQ(cp.PodajUserBaudRates(), TListaInt({9600, 300, 9600, 0}));

    // Empty text gives no pieces at all, whereas a trailing separator does give an empty last
    // piece.
    EXPECT_EQ(TComPort::SplitText("", ","), QStringList());
    EXPECT_EQ(TComPort::SplitText("a", ","), QStringList({"a"}));
    EXPECT_EQ(TComPort::SplitText("a,b,", ","), QStringList({"a", "b", ""}));
    EXPECT_EQ(TComPort::SplitText(",,", ","), QStringList({"", "", ""}));
    EXPECT_EQ(TComPort::SplitText("a--b", "--"), QStringList({"a", "b"}));

    EXPECT_EQ(TComPort::StdBaudRates().size(), 17);
    EXPECT_EQ(TComPort::StdBaudRates().front(), 110);
    EXPECT_EQ(TComPort::StdBaudRates().back(), 921600);
}

TEST(TComPort_Setters, StrictBaudRate)
{
    TComPort cp;
    cp.setBaudRate(3000); // not strict: anything goes
    EXPECT_EQ(cp.BaudRate(), 3000u);
    cp.setBaudRateStrict(true); // re-check never changes a rate already held
    EXPECT_EQ(cp.BaudRate(), 3000u);

    // std and user choose which lists the strict check consults. 3000 and 250000 are on the user
    // list alone, and with both flags off no rate in the table is accepted.
    struct Case {
        bool std;
        bool user;
        quint32 rate;
        bool taken;
    };
    const Case cases[] = {
        {true, false, 3000, false},   {true, false, 921600, true}, {true, false, 14400, true},
        {true, true, 3000, true},     {false, true, 9600, false},  {false, true, 250000, true},
        {false, false, 9600, false},  {true, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        cp.setUserBaudRates("3000,250000");
        cp.setShowStdBaudRate(c.std);
        cp.setShowUserBaudRate(c.user);
        cp.setBaudRate(115200);
        // With the standard list off, 115200 may be refused above. Strictness is lifted to plant
        // 1, a rate no row tries, so a refusal and an acceptance always leave different values.
        if (!c.std) {
            cp.setBaudRateStrict(false);
            cp.setBaudRate(1);
            cp.setBaudRateStrict(true);
        }
        const quint32 before = cp.BaudRate();
        cp.setBaudRate(c.rate);
        EXPECT_EQ(cp.BaudRate(), c.taken ? c.rate : before);
    }

    // While loading the rate is taken as it is; Loaded checks it again but never changes it.
    cp.setShowStdBaudRate(true);
    cp.BeginLoading();
    cp.setBaudRate(1234);
    EXPECT_EQ(cp.BaudRate(), 1234u);
    cp.Loaded();
    EXPECT_EQ(cp.BaudRate(), 1234u);
    // Strictness is in force again after Loaded: 4321 is on neither list and is refused, leaving
    // the unlisted 1234 in place.
    cp.setBaudRate(4321);
    EXPECT_EQ(cp.BaudRate(), 1234u);
}

TEST(TComPort_Setters, DataBitsClamped)
{
    TComPort cp;
    // Values outside 5 to 8 move to the nearer limit. The input is an unsigned byte, so 255 counts
    // as large and gives 8.
    const std::pair<int, int> cases[] = {{9, 8}, {3, 5}, {6, 6}, {0, 5}, {255, 8}, {5, 5}, {8, 8}, {7, 7}};
    for (auto [in, out] : cases) {
        cp.setDataBits(quint8(in));
        EXPECT_EQ(cp.DataBits(), out) << in;
    }
}

TEST(TComPort_AssignTo, CopiesTheLineSettingsOnly)
{
    TComPort src;
    src.setBaudRate(3000);
    src.setPortData("USB;X;Y");
    src.setParity(TComPort::prOdd);
    src.setStopBits(TComPort::sbTwoStopBits);
    src.setFlowControl(TComPort::fcRtsCts);
    src.setDataBits(6);
    src.setEnableDTR(true);
    src.setWidoczneOpcje({TComPort::oPort});
    src.setDostepneOpcje({TComPort::oSzybkosc});
    src.setDostTypyPortu({TComPort::tpNULL});
    src.setWriteBufSize(100);
    src.setReadBufSize(200);
    // From here to OnOpen the source gets non-default values that must not be copied; left at
    // their defaults, an unwanted copy would go unnoticed.
    src.setUserBaudRates("3000");
    src.setAutoReconnect(false);
    src.setUSBLatencyTimer(16);
    src.OnOpen = [](TComPort*) {};

    TComPort dst;
    dst.setBaudRateStrict(true); // 3000 is not a standard rate: the destination's check keeps 115200
    src.AssignTo(&dst);
    EXPECT_EQ(dst.BaudRate(), 115200u);
    EXPECT_EQ(dst.PortData(), "USB;X;Y");
    EXPECT_EQ(dst.Parity(), TComPort::prOdd);
    EXPECT_EQ(dst.StopBits(), TComPort::sbTwoStopBits);
    EXPECT_EQ(dst.FlowControl(), TComPort::fcRtsCts);
    EXPECT_EQ(dst.DataBits(), 6);
    EXPECT_TRUE(dst.EnableDTR());
    EXPECT_TRUE(dst.WidoczneOpcje() == TComPort::TDostepneOpcje{TComPort::oPort});
    EXPECT_TRUE(dst.DostepneOpcje() == TComPort::TDostepneOpcje{TComPort::oSzybkosc});
    EXPECT_TRUE(dst.DostTypyPortu() == TComPort::TDostTypyPortu{TComPort::tpNULL});
    EXPECT_EQ(dst.WriteBufSize(), 100);
    EXPECT_EQ(dst.ReadBufSize(), 200);
    // These four still hold the destination's own defaults.
    EXPECT_EQ(dst.UserBaudRates(), "");
    EXPECT_TRUE(dst.AutoReconnect());
    EXPECT_EQ(dst.USBLatencyTimer(), 1);
    EXPECT_FALSE(bool(dst.OnOpen));

    // The same source with a non-strict destination: 3000 now arrives, so the refusal above came
    // from the destination's setting.
    TComPort loose;
    src.AssignTo(&loose);
    EXPECT_EQ(loose.BaudRate(), 3000u);

    QObject other;
    // A try block instead of EXPECT_THROW, because the message is compared too. FAIL covers the
    // case where the call returns normally.
    try {
        src.AssignTo(&other);
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("Niezgodność typów przy kopiowaniu właściwości !"));
    }
    // A null destination raises the same exception type as one of the wrong class.
    EXPECT_THROW(src.AssignTo(nullptr), EConvertError);
}

