/*
 * Checks the module commands from both ends: the exact lines each one logs and the exact request
 * bytes a simulated port receives. A table of commands with full replies and expected lines feeds
 * one routine, which runs every command against a complete reply, an error reply, a truncated
 * reply and silence. The tests after it cover single rules: status and LED decoding, the length
 * limit of a frame, escaping, number and date formats. The last table-like test compares decoded
 * values with the command descriptions. Log comparisons are literal, so the fixture fixes the
 * default locale before each test.
 */
#include "app/ModuleCommands.h"
#include "QtPrint.h"
#include "SimPort.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

const QString kNotice = QStringLiteral("UWAGA! Ta operacja może chwilkę potrwać!!!");
const QString kInvalid = QStringLiteral("Nieprawidłowa odpowiedź!!!");

// One command and what it must log. A run's log is `before`, the Tx line, the Rx line and then one
// of the four `after...` lists, chosen by the kind of reply.
struct CommandCase {
    const char* name;
    std::function<void(TModuleCommands&)> run;
    QStringList before;        // lines logged before the Tx line
    QString tx;                // the Tx line without its "Tx: "
    sdsim::Bytes reply;        // a full reply
    QStringList decoded;       // lines after the Rx line for the full reply
    QStringList afterError;    // lines after the Rx line for the reply DA 02
    // A two-byte reply loses its result byte here and counts as invalid. GetStatus keeps DA 00, so
    // it still logs "Odp: OK" but no status lines.
    QStringList afterShort;    // lines after the Rx line for the full reply less its last byte
    QStringList afterNothing;  // lines after the Rx line when nothing comes
};

// Header DA 00, the count 100 as four bytes with the lowest first, then 100 ASCII digits: 106
// bytes in all.
sdsim::Bytes readReply()
{
    sdsim::Bytes r{0xDA, 0x00, 100, 0, 0, 0};
    for (int i = 0; i < 100; ++i)
        r.push_back(uint8_t('0' + i % 10));
    return r;
}

// The text that readReply's data decodes to, cut to n characters: digits(12) is "012345678901". A
// reply one byte short must therefore show digits(99).
QString digits(int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar('0' + i % 10);
    return s;
}

// Requests read 5A, code, data length in two bytes with the lowest first, data; EE_Write's length
// is 9 because two zero bytes precede its seven characters. Numbers in replies also start with the
// lowest byte: D2 04 00 00 is 0x04D2 = 1234. TestSpeed gets 0x2710 = 10000 and 0x0FA0 = 4000
// milliseconds for 50 MB, hence 5.000 and 12.500 MB/s. EE_Read expects the invalid-reply line even
// for DA 02, unlike the other commands, and FileRead logs both lines.
std::vector<CommandCase> cases()
{
    const QStringList inv{kInvalid};
    const QStringList err{"Odp: Błąd"};
    return {
        {"GetProgVer", [](auto& c) { c.GetProgVer(); }, {"--GetProgVer()"}, "0x5A 0x01 0x00 0x00",
         {0xDA, 0, 7, 3, 13, 8, 7, 14, 30, 5},
         {"Odp: OK", "ID programu: 7 ", "Wersja:      3", "Data asm:    2013.08.07 14:30:05"}, err, inv, inv},
        {"DiskFree", [](auto& c) { c.DiskFree(); }, {"--DiskFree()"}, "0x5A 0x02 0x00 0x00",
         {0xDA, 0, 0x00, 0x00, 0x00, 0x48, 0x00}, {"Odp: OK", "Wolne miejsce: 1.12 GB (1207959552 b)"}, err, inv, inv},
        {"Format", [](auto& c) { c.Format(); }, {"--Format()", kNotice},
         "0x5A 0x03 0x06 0x00 0x46 0x4F 0x52 0x4D 0x41 0x54", {0xDA, 0}, {"Odp: OK"}, err, inv, inv},
        {"GetStatus", [](auto& c) { c.GetStatus(); }, {"--GetStatus()"}, "0x5A 0x04 0x00 0x00", {0xDA, 0, 0x81},
         {"Odp: OK", "Status karty: karta wsunięta i zainicjalizowana", "Status pliku: otwarty"}, err, {"Odp: OK"}, inv},
        {"SetLed_R", [](auto& c) { c.SetLed(true); }, {"--SetLed_R()"},
         "0x5A 0x05 0x0A 0x00 0x10 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00", {0xDA, 0}, {"Odp: OK"}, err, inv, inv},
        {"SetLed_G", [](auto& c) { c.SetLed(false); }, {"--SetLed_G()"},
         "0x5A 0x06 0x0A 0x00 0x10 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00", {0xDA, 0}, {"Odp: OK"}, err, inv, inv},
        {"SPI start", [](auto& c) { c.SPI(0xF1, "uruchom"); }, {"--SPI(uruchom)"}, "0x5A 0x07 0x01 0x00 0xF1",
         {0xDA, 0, 0xF1}, {"Odp: OK", "SPI działa"}, err, {"Odp: OK"}, inv},
        {"SPI stop", [](auto& c) { c.SPI(0xF0, "zatrzynaj"); }, {"--SPI(zatrzynaj)"}, "0x5A 0x07 0x01 0x00 0xF0",
         {0xDA, 0, 0xF0}, {"Odp: OK", "SPI nie działa"}, err, {"Odp: OK"}, inv},
        {"SPI query", [](auto& c) { c.SPI(0x00, "sprawdź status"); }, {"--SPI(sprawdź status)"},
         "0x5A 0x07 0x01 0x00 0x00", {0xDA, 0, 0x42}, {"Odp: OK", "jakaś nieznana odpowiedź (\?\?\?)"}, err, {"Odp: OK"}, inv},
        {"FileOpen read", [](auto& c) { c.FileOpen(0x10, "read"); }, {"--FileOpen(plik = test.txt, tryb = read)"},
         "0x5A 0x10 0x08 0x00 0x74 0x65 0x73 0x74 0x2E 0x74 0x78 0x74", {0xDA, 0}, {"Odp: OK"}, err, inv, inv},
        {"FileOpen write", [](auto& c) { c.FileOpen(0x11, "write"); }, {"--FileOpen(plik = test.txt, tryb = write)"},
         "0x5A 0x11 0x08 0x00 0x74 0x65 0x73 0x74 0x2E 0x74 0x78 0x74", {0xDA, 0}, {"Odp: OK"}, err, inv, inv},
        {"FileOpen append", [](auto& c) { c.FileOpen(0x12, "append"); }, {"--FileOpen(plik = test.txt, tryb = append)"},
         "0x5A 0x12 0x08 0x00 0x74 0x65 0x73 0x74 0x2E 0x74 0x78 0x74", {0xDA, 0}, {"Odp: OK"}, err, inv, inv},
        {"FileClose", [](auto& c) { c.FileClose(); }, {"--FileClose()"}, "0x5A 0x13 0x00 0x00", {0xDA, 0}, {"Odp: OK"},
         err, inv, inv},
        {"FileWrite", [](auto& c) { c.FileWrite(); }, {"--FileWrite(dane = ABCD123)"},
         "0x5A 0x14 0x07 0x00 0x41 0x42 0x43 0x44 0x31 0x32 0x33", {0xDA, 0}, {"Odp: OK"}, err, inv, inv},
        {"FileRead", [](auto& c) { c.FileRead(); }, {"--FileRead(ile = 100)"}, "0x5A 0x16 0x04 0x00 0x64 0x00 0x00 0x00",
         readReply(), {"Odp: OK", "Przeczytano bajtów: 100", "Dane (ASCII): " + digits(100)}, {"Odp: Błąd", kInvalid},
         {"Odp: OK", "Przeczytano bajtów: 100", "Dane (ASCII): " + digits(99)}, inv},
        {"FileSize", [](auto& c) { c.FileSize(); }, {"--FileSize()"}, "0x5A 0x17 0x00 0x00", {0xDA, 0, 0xD2, 0x04, 0, 0},
         {"Odp: OK", "Wielkość pliku: 1234b"}, err, {"Odp: OK"}, inv},
        {"EE_GetSize", [](auto& c) { c.EE_GetSize(); }, {"--EE_GetSize()"}, "0x5A 0x30 0x00 0x00", {0xDA, 0, 0x00, 0x10},
         {"Odp: OK", "Wielkość eeproma: 4 KB (4096 b)"}, err, inv, inv},
        {"EE_Read", [](auto& c) { c.EE_Read(); }, {"--EE_Read(ile = 20)"}, "0x5A 0x32 0x04 0x00 0x00 0x00 0x14 0x00",
         [] { sdsim::Bytes r{0xDA, 0}; for (int i = 0; i < 20; ++i) r.push_back(uint8_t('0' + i % 10)); return r; }(),
         {"Odp: OK", "Dane (ASCII): " + digits(20)}, inv, inv, inv},
        {"EE_Write", [](auto& c) { c.EE_Write(); }, {"--EE_Write(dane = ABCD123)"},
         "0x5A 0x31 0x09 0x00 0x00 0x00 0x41 0x42 0x43 0x44 0x31 0x32 0x33", {0xDA, 0}, {"Odp: OK"}, err, inv, inv},
        {"TestSpeed", [](auto& c) { c.TestSpeed(); }, {"--TestSpeed()", "Zapis/odczyt pliku 50MB.", kNotice},
         "0x5A 0xFF 0x00 0x00", {0xDA, 0, 0x10, 0x27, 0, 0, 0xA0, 0x0F, 0, 0},
         {"Odp: OK", "Szybkość zapisu:  5.000MB/s", "Szybkość odczytu: 12.500MB/s"}, err, inv, inv},
    };
}

// Writes bytes the way the log does, stopping after 100. The FileRead reply has 106 bytes, so its
// Rx line matches only while both sides cut at the same place. toUpper also raises the "x" of the
// prefix, which the replace puts back.
QString hex(const sdsim::Bytes& bytes)
{
    QStringList parts;
    for (size_t i = 0; i < bytes.size() && i < 100; ++i)
        parts << QStringLiteral("0x%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
    return parts.join(' ');
}

// Members are built in the order they are declared, so the port and the log exist before the
// commands that use them.
struct Commands : ::testing::Test {
    SimPort sp;
    QStringList log;
    TModuleCommands cmds{sp.port, [this](const QString& line) { log << line; }};

    void SetUp() override
    {
        // The expected sizes and speeds use a decimal point ("1.12 GB"), which a system locale
        // with a comma would break.
        QLocale::setDefault(QLocale::c());
        cmds.SetTimeLimits(250, 400);
        // A fatal failure in SetUp makes the framework skip the test body, so no command runs on a
        // port that did not open.
        ASSERT_TRUE(sp.open()) << sp.port.LastErrTekst().toStdString();
    }
    // The default locale belongs to the whole process; without this the C locale, or the Polish
    // one a test sets, would leak into later tests.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // Runs the command against `reply` (spoiled by `fault`) and checks every log line.
    void check(const CommandCase& c, const sdsim::Bytes& reply, const sdsim::Fault& fault, const QStringList& after)
    {
        // The log and the recorded requests are compared whole, so anything left from the previous
        // run would fail this one.
        log.clear();
        sp.sim.clearRequests();
        sp.sim.setResponder([reply](const sdsim::Bytes&) { return reply; });
        sp.sim.setFault(fault);
        c.run(cmds);
        sdsim::Bytes received = reply;
        // Takes off exactly one byte whatever the fault's own count says, so callers must pass a
        // Short fault of 1.
        if (fault.kind == sdsim::Fault::Short)
            received.resize(received.size() - 1);
        if (fault.kind == sdsim::Fault::NoReply)
            received.clear();
        QStringList expected = c.before;
        // With no reply the expected line is "Rx: " with its trailing space: trimmed() removes the
        // space and the append restores it. A line with bytes passes through unchanged.
        expected << "Tx: " + c.tx << QString("Rx: " + hex(received)).trimmed().append(received.empty() ? " " : "");
        expected << after;
        EXPECT_EQ(log, expected) << c.name << " fault " << fault.kind;
        const auto requests = sp.sim.requests();
        // Fatal, because the next check indexes the first request. It also proves that a bad or
        // absent reply does not cause a second sending.
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(hex(requests[0]), c.tx) << c.name;
    }
};

} // namespace

TEST_F(Commands, Commands_RequestsAndReplies)
{
    for (const CommandCase& c : cases()) {
        check(c, c.reply, {}, c.decoded);
        // DA 02 differs from the good replies in its second byte, which is 00 when the command
        // succeeded.
        check(c, {0xDA, 0x02}, {}, c.afterError);
        check(c, c.reply, {sdsim::Fault::Short, 1}, c.afterShort);
        check(c, c.reply, {sdsim::Fault::NoReply}, c.afterNothing);
    }
}

TEST_F(Commands, Commands_GetStatusStates)
{
    // In these rows the high digit decides the file text and the low digit the card text: 0xC3
    // gives a file open read-only (C) on a read-only card (3). 0x05 has no card text, yet its line
    // is still logged with nothing after the colon.
    const struct { uint8_t s; const char* card; const char* file; } states[] = {
        {0x81, "karta wsunięta i zainicjalizowana", "otwarty"},
        {0xC3, "karta wsunięta i zainicjalizowana, ale tylko do odczytu", "otwarty, tylko do odczytu"},
        {0x05, "", "zamknięty"},
        {0x02, "jest karta ale ma nieobsługiwany format", "zamknięty"},
        {0x00, "brak karty", "zamknięty"},
    };
    for (const auto& st : states) {
        log.clear();
        const uint8_t s = st.s;
        sp.sim.setResponder([s](const sdsim::Bytes&) { return sdsim::Bytes{0xDA, 0, s}; });
        cmds.GetStatus();
        // The command, Tx, Rx and "Odp: OK" lines come first, so the card and file texts are at 4
        // and 5.
        ASSERT_EQ(log.size(), 6);
        EXPECT_EQ(log[4], "Status karty: " + QString::fromUtf8(st.card));
        EXPECT_EQ(log[5], "Status pliku: " + QString::fromUtf8(st.file));
    }
}

TEST_F(Commands, Commands_LedPatterns)
{
    // `bad` is the index of the first character that is no hex digit, or -1. In "FFFFxF01" that is
    // 4, and the bytes from that pair on are zero. A lone "1" is a high digit, giving 0x10. The
    // two-character rows give one byte and the others ten, either filled with zeros or, for twelve
    // pairs, cut.
    const struct { QString text; QString data; int bad; } cases[] = {
        {"1", "0x10 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00", -1},
        {"0102030405060708090A0B0C", "0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0A", -1},
        {"AA", "0xAA", -1},
        {"aB", "0xAB", -1},
        {"", "0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00", -1},
        {"FFFFxF01", "0xFF 0xFF 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00", 4},
        {"ż1", "0x00", 0},
    };
    for (const auto& c : cases) {
        // Neither -1 nor an index, so a call that leaves `bad` unset fails.
        int bad = -2;
        const QByteArray bytes = TModuleCommands::LedPattern(c.text, &bad);
        EXPECT_EQ(hex(sdsim::Bytes(bytes.begin(), bytes.end())), c.data) << c.text.toStdString();
        EXPECT_EQ(bad, c.bad) << c.text.toStdString();
    }
    // The request carries the pattern's length and bytes; a bad digit is reported.
    QString pattern = "AQ";
    TModuleCommands green(sp.port, [this](const QString& l) { log << l; }, nullptr, {{}, {}, {}, [&] { return pattern; }});
    log.clear();
    green.SetLed(false);
    EXPECT_EQ(log[0], "--SetLed_G()");
    // The warning precedes the Tx line: the command is still sent, with the spoiled pair "AQ" as
    // one zero byte.
    EXPECT_TRUE(log[1].startsWith("Uwaga:")) << log[1].toStdString();
    EXPECT_EQ(log[2], "Tx: 0x5A 0x06 0x01 0x00 0x00");
}

TEST_F(Commands, Commands_TooLongTextIsNotSent)
{
    const QString big(TModuleLink::kBufSize, QLatin1Char('x'));
    // The second function supplies FileWrite's text and the third EE_Write's. 10235 characters
    // would fit a plain frame but not EE_Write's, which spends two more bytes before the text.
    TModuleCommands c(sp.port, [this](const QString& l) { log << l; }, nullptr,
                      {[&] { return big; }, [&] { return big; }, [&] { return big.left(10235); }, {}});
    c.SetTimeLimits(250, 400);
    log.clear();
    c.FileWrite();
    c.FileOpen(0x10, "read");
    c.EE_Write();
    EXPECT_TRUE(sp.sim.requests().empty());
    ASSERT_EQ(log.size(), 6);
    // The four header bytes leave 10240 - 4 = 10236 for data; EE_Write's two extra bytes leave
    // 10234.
    EXPECT_EQ(log[1], "Tekst za długi: 10240 bajtów, w ramce mieści się najwyżej 10236. Nic nie wysłano.");
    EXPECT_EQ(log[5], "Tekst za długi: 10235 bajtów, w ramce mieści się najwyżej 10234. Nic nie wysłano.");
    // The longest text that fits goes out whole.
    TModuleCommands fits(sp.port, [this](const QString& l) { log << l; }, nullptr,
                         {{}, [&] { return big.left(10236); }, {}, {}});
    fits.FileWrite();
    ASSERT_EQ(sp.sim.requests().size(), 1u);
    // 4 + 10236 fills the buffer exactly, so the limit itself is allowed.
    EXPECT_EQ(sp.sim.requests()[0].size(), 10240u);
}

TEST_F(Commands, Commands_FileReadShowsOnlyBytesThatArrived)
{
    // The module claims 100 bytes but sends 3 of them.
    sp.sim.setResponder([](const sdsim::Bytes&) { return sdsim::Bytes{0xDA, 0, 100, 0, 0, 0, 'a', 0, '\n'}; });
    cmds.FileRead();
    ASSERT_EQ(log.size(), 6);
    // The count line repeats what the module claimed, while the data line holds just the three
    // bytes received.
    EXPECT_EQ(log[4], "Przeczytano bajtów: 100");
    EXPECT_EQ(log[5], "Dane (ASCII): a\\x00\\x0A");
}

TEST(Commands_Text, BytesAsTextKeepsOneReadableLine)
{
    // Control bytes, 0x7F and 0x85 become \xNN, and a backslash is doubled so that it cannot be
    // mistaken for an escape. 0xB3 and 0xFF appear as the Latin-1 characters with those codes.
    const uint8_t bytes[] = {'A', 0x00, 0x0D, 0x0A, '\\', 0x7F, 0x85, 0xB3, 0xFF};
    EXPECT_EQ(TModuleCommands::BytesAsText(bytes, int(sizeof bytes)),
              QString::fromUtf8("A\\x00\\x0D\\x0A\\\\\\x7F\\x85³ÿ"));
}

TEST(Commands_Format, ByteSizesUnderBothSeparators)
{
    // KB drops the remainder (1536 is 1 KB), while MB and GB show two decimals unless the fraction
    // comes to zero. 1 MB and 1020 KB is 1.996, which rounds up to a whole 2 MB; 1023 MB and 1022
    // KB rounds to 1024 MB and so moves up to 1 GB.
    const struct { int64_t bytes; const char* comma; } cases[] = {
        {0, "0 b"},
        {512, "512 b"},
        {1536, "1 KB"},
        {1024 * 1024, "1 MB"},
        {1024 * 1024 + 512 * 1024, "1,50 MB"},
        {1024LL * 1024 * 1024 + 128LL * 1024 * 1024, "1,12 GB"},
        {1024 * 1024 + 10 * 1024, "1,01 MB"},
        {2 * 1024 * 1024 - 4 * 1024, "2 MB"},          // 1 MB and 1020 KB rounds up to the next whole
        {1024LL * 1024 * 1024 - 2 * 1024, "1 GB"},      // 1023 MB and 1022 KB
        {5LL * 1024 * 1024 * 1024 + 1023LL * 1024 * 1024, "6 GB"},
    };
    const QLocale comma(QLocale::Polish, QLocale::Poland);
    const QLocale point = QLocale::c();
    for (const auto& c : cases) {
        const QString expected = QString::fromUtf8(c.comma);
        EXPECT_EQ(TModuleCommands::FormatByteSize(c.bytes, comma), expected) << c.bytes;
        EXPECT_EQ(TModuleCommands::FormatByteSize(c.bytes, point), QString(expected).replace(',', '.')) << c.bytes;
    }
}

TEST(Commands_Format, StampAndPadding)
{
    EXPECT_EQ(TModuleCommands::FormatStamp(2013, 8, 7, 14, 30, 5, QLocale::c()), "2013.08.07 14:30:05");
    // The time separator follows the locale, whereas the date keeps its dots and order.
    EXPECT_EQ(TModuleCommands::FormatStamp(2013, 8, 7, 14, 30, 5, QLocale(QLocale::Finnish, QLocale::Finland)),
              "2013.08.07 14.30.05");
    EXPECT_EQ(TModuleCommands::FormatStamp(2013, 13, 7, 14, 30, 5, QLocale::c()), "Odczytano nieprawidłową datę!");
    EXPECT_EQ(TModuleCommands::FormatStamp(2023, 2, 29, 0, 0, 0, QLocale::c()), "Odczytano nieprawidłową datę!");
    // 29 February exists in 2024, so this refusal comes from minute 60 alone.
    EXPECT_EQ(TModuleCommands::FormatStamp(2024, 2, 29, 23, 60, 0, QLocale::c()), "Odczytano nieprawidłową datę!");
    // The last argument true pads on the left and false on the right. A null fill character adds
    // nothing, and a text longer than the width is not cut.
    EXPECT_EQ(TModuleCommands::PadText("7", '0', 2, true), "07");
    EXPECT_EQ(TModuleCommands::PadText("7", '-', 3, false), "7--");
    EXPECT_EQ(TModuleCommands::PadText("7", QChar(0), 3, false), "7");
    EXPECT_EQ(TModuleCommands::PadText("123", '0', 2, true), "123");
}

TEST_F(Commands, Commands_SpeedUnderCommaLocaleAndZeroTime)
{
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    // The write time is 10000 and the read time zero. A zero time has no speed, so its line is
    // left out and the write speed becomes the last line.
    sp.sim.setResponder([](const sdsim::Bytes&) { return sdsim::Bytes{0xDA, 0, 0x10, 0x27, 0, 0, 0, 0, 0, 0}; });
    cmds.TestSpeed();
    EXPECT_EQ(log.last(), "Szybkość zapisu:  5,000MB/s");
    EXPECT_FALSE(log.join('\n').contains("odczytu"));
}

// What each command decodes is what its description names, with the kind it gives: numbers
// as numbers, texts as texts, bytes as bytes. Its request code and reply length are the
// description's too.
TEST_F(Commands, Commands_ValuesAreTheDescription)
{
    for (const TCommandDef& c : CommandDefs()) {
        // Names the command in every failure message, since all of them share the same checks.
        SCOPED_TRACE(c.Name);
        sdsim::Bytes reply{0xDA, 0};
        // Bytes count up from 3, so a ten-byte GetProgVer reply carries 5, 6, 7, 8, 9, 10 as its
        // date and time: 2005.06.07 08:09:10.
        for (int i = 2; i < c.ReplyLength; ++i)
            reply.push_back(uint8_t(i + 1)); // a valid date for GetProgVer, times above 0 for TestSpeed
        sp.sim.setResponder([reply](const sdsim::Bytes&) { return reply; });
        sp.sim.clearRequests();
        // Serves every command that takes a text, because "AA" is also a valid LED pattern.
        const QString text = QStringLiteral("AA");
        const TCommandResult r = cmds.Run(c.Id, c.Choices.isEmpty() ? nullptr : &c.Choices.first(), &text);
        EXPECT_EQ(r.Command, c.Name);
        EXPECT_TRUE(r.Complete);
        EXPECT_EQ(r.ReplyLength, c.ReplyLength);
        const auto requests = sp.sim.requests();
        ASSERT_EQ(requests.size(), 1u);
        // A choice normally brings its own request code, as the FileOpen modes do with 0x10 to
        // 0x12. SPI keeps code 0x07 and sends the choice as data.
        EXPECT_EQ(requests[0][1], c.Choices.isEmpty() || c.Id == TCommand::SPI ? c.Code : c.Choices.first().Code);

        QStringList decoded, described;
        for (const TCommandValue& v : r.Values)
            if (v.Name != "written" && v.Name != "pattern") // what was sent, not decoded
                decoded << v.Name;
        for (const TValueDef& v : c.Values) {
            described << v.Name;
            const int type = r.Value(v.Name).typeId();
            switch (v.Kind) {
            case TValueDef::TKind::Number:
                // Texts and byte arrays are excluded by type first, since canConvert<double>() is
                // true for a string as well.
                EXPECT_TRUE(type != QMetaType::QString && type != QMetaType::QByteArray && r.Value(v.Name).canConvert<double>())
                    << v.Name;
                break;
            case TValueDef::TKind::Text: EXPECT_EQ(type, QMetaType::QString) << v.Name; break;
            case TValueDef::TKind::Bytes: EXPECT_EQ(type, QMetaType::QByteArray) << v.Name; break;
            }
        }
        // Sorted because only the set of names has to agree, not the order of decoding. A value
        // missing or extra on either side fails.
        decoded.sort();
        described.sort();
        EXPECT_EQ(decoded, described);
    }
    // A command that needs a choice sends nothing without one.
    sp.sim.clearRequests();
    EXPECT_FALSE(cmds.Run(TCommand::SPI).Refused.isEmpty());
    EXPECT_TRUE(sp.sim.requests().empty());
}

TEST_F(Commands, Commands_ControlCharactersOfATextShowEscaped)
{
    // The log line stays one readable line; the module still gets the bytes themselves.
    log.clear();
    cmds.FileWrite(QStringLiteral("a\tb\x01ż"));
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log[0], "--FileWrite(dane = a\\x09b\\x01ż)");
    const auto requests = sp.sim.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Five characters make five data bytes: ż travels as the single byte 0xBF, and the tab and
    // 0x01 go out unescaped.
    EXPECT_EQ(hex(requests[0]), "0x5A 0x14 0x05 0x00 0x61 0x09 0x62 0x01 0xBF");
}
