/*
 * Checks the sequence language from its text to the verdict: what Parse accepts or refuses and
 * where, and what TSequenceRunner does with the program against a simulated module. A Bench joins
 * the simulated port, the module's commands and their log. The rows of kCases go through one
 * parameterised test that parses a text, runs it and compares the failed steps, the verdict and
 * the reason, while hooks called around the steps unplug the module, plug it back in or ask for a
 * stop. The other tests compare a sequence with the buttons' own calls, check counts, columns and
 * messages, and hold the README to the code.
 */
#include "app/sequence/SequenceRunner.h"
#include "QtPrint.h"
#include "SimPort.h"
#include "platform/GuiThread.h"

#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

using namespace sequence;

namespace {

// The expected end of a case; kind tells which of the other members count. The functions below
// fill it by position, so reordering the members changes what they mean.
struct Outcome {
    enum Kind { Passed, Failed, Refused, Stopped } kind = Passed;
    QList<int64_t> failedSteps; // Failed
    int line = 0, column = 0; // Refused
    int steps = 0;            // Stopped: the steps run
};
Outcome passed() { return {}; }
Outcome failedAt(QList<int64_t> steps) { return {Outcome::Failed, std::move(steps)}; }
Outcome refusedAt(int line, int column) { return {Outcome::Refused, {}, line, column}; }
Outcome stoppedAfter(int steps) { return {Outcome::Stopped, {}, 0, 0, steps}; }

struct Bench;
// Called as each step starts (after = false) and ends (after = true).
using Hook = std::function<void(Bench&, int step, bool after)>;

// cmd holds a lambda with the address of this Bench, so a Bench must not be copied or moved. sp
// and log stand before cmd, so they exist when it is built and outlive it.
struct Bench {
    explicit Bench(bool shipped)
    {
        // Holds for the whole process: QLocale objects made by default then no longer follow the
        // machine's settings, which could alter numbers in the expected texts.
        QLocale::setDefault(QLocale::c());
        if (shipped) // the window's own port settings
            sp.port.setAutoReconnect(true);
        EXPECT_TRUE(sp.open());
        cmd.SetTimeLimits(300, 3000);
    }
    // Waits for the port's own notice that the module is gone.
    bool waitLost()
    {
        return platform::WaitServingGuiCalls([&] { return !sp.port.Connected(); }, 10000);
    }

    SimPort sp;
    QStringList log;
    TModuleCommands cmd{sp.port, [this](const QString& l) { log << l; }};
    // Set by a hook and read by the runner through StopRequested.
    bool stop = false;
};

// The step hook that unplugs the module as step `at` starts and waits for the port to notice
// once it has ended; with `back` > 0 the module is plugged back in as step `back` starts.
Hook unplugAt(int at, int back = 0)
{
    // Steps count from 1, so the default back of 0 matches no step and the module stays away. With
    // unplugAt(2, 3) it is unplugged as step 2 starts, the loss is awaited as step 2 ends, and it
    // returns as step 3 starts.
    return [=](Bench& b, int step, bool after) {
        if (!after && step == at) {
            b.sp.sim.unplug();
        } else if (after && step == at) {
            // Without this wait the next step could begin before the port knows of the loss, and
            // which steps fail would depend on timing. The ASSERT leaves only the hook: the run
            // goes on, but the test is marked as failed.
            ASSERT_TRUE(b.waitLost());
        } else if (!after && step == back) {
            ASSERT_TRUE(b.sp.replug());
        }
    };
}

// The module disappears instead of answering the request of step `at`.
Hook unplugDuring(int at)
{
    return [=](Bench& b, int step, bool after) {
        if (!after && step == at) {
            // Armed before the step's request goes out, so the loss falls inside the exchange and
            // not ahead of it as in unplugAt.
            b.sp.sim.setFault({sdsim::Fault::Unplug});
        } else if (after && step == at) {
            ASSERT_TRUE(b.waitLost());
        }
    };
}

// One row of the table. The members after want may be left out: a null reasonHas skips the check
// of the text, an empty hook leaves the run undisturbed, and shipped turns on the port's automatic
// reconnection.
struct Case {
    const char* name;
    const char* text;
    Outcome want;
    const char* reasonHas = nullptr; // in the first failure's text
    Hook hook = {};
    bool shipped = false;
};

// GoogleTest finds this function by its argument's type and prints the case's name instead of the
// struct's raw bytes; for that it has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Step numbers count what is run, not lines: in RepeatCountsEveryRun three rounds of one GetStatus
// and two EE_GetSize make 9 steps, so the failing FileClose is step 10. A failed step does not end
// the run, which is why UnplugFailsLaterSteps lists 2, 3 and 4. Lines and columns count from 1,
// and columns count characters, not bytes: in OutsideCodePage the opening quote is at 11, a and b
// are at 12 and 13, and the refused character is at 14.
const Case kCases[] = {
    {"StatusAndValues", "GetStatus expect card == 1, card_text == \"karta wsunięta i zainicjalizowana\", file_open == 0\n"
                        "GetProgVer expect program_id == 7, version >= 3, stamp == \"2024.05.17 09:41:27\"\n"
                        "EE_GetSize expect eeprom_size == 4096, ms <= 10000\n",
     passed()},
    // The step is named by its line without the comment.
    {"WrongValueNamesStepExpectedAndGot", "# free space\n\nGetStatus\nDiskFree   expect free <= 10  # too little\n",
     failedAt({2}), "krok 2 (linia 4, DiskFree expect free <= 10): free: oczekiwano <= 10, otrzymano 1966080000"},
    {"DefaultExpectationIsOk", "FileClose\n", failedAt({1}), "status: oczekiwano OK, otrzymano FILE_NOT_OPEN"},
    {"NamedErrorExpected", "FileClose expect status FILE_NOT_OPEN\nFileClose expect status ANY\n", passed()},
    {"FileRoundTrip", "FileOpen \"rt.txt\" write\nFileWrite \"Zażółć\\x01\" as w\nFileClose\n"
                      "FileOpen \"rt.txt\" read\nFileSize expect size == 7\nFileRead expect count == 7, data == @w\nFileClose\n",
     passed()},
    {"ReadBackDiffers", "FileOpen \"a.txt\" write\nFileWrite \"abc\" as w\nFileWrite \"d\"\nFileClose\n"
                        "FileOpen \"a.txt\" read\nFileRead expect data == @w\n",
     failedAt({6}), "data: oczekiwano == \"abc\", otrzymano \"abcd\""},
    // A text value fails as a number does; bytes read back show in the code page, those that
    // are no text as \xNN.
    {"TextValueFailsLikeANumber", "GetProgVer expect stamp == \"2024\"\n", failedAt({1}),
     "krok 1 (linia 1, GetProgVer expect stamp == \"2024\"): stamp: oczekiwano == \"2024\", otrzymano \"2024.05.17 09:41:27\""},
    {"BytesShownInTheCodePage", "FileOpen \"cp.txt\" write\nFileWrite \"Żółw\\x01\\\\\"\nFileClose\n"
                                "FileOpen \"cp.txt\" read\nFileRead expect data == \"x\"\n",
     failedAt({5}), "data: oczekiwano == \"x\", otrzymano \"Żółw\\x01\\\\\""},
    // Identical bytes that are no ASCII (an erased EEPROM reads 0xFF) compare equal.
    {"SameBytesBeyondAscii", "EE_Read as first\nEE_Read expect data == @first.data\n"
                             "FileOpen \"nb.txt\" write\nFileWrite \"\\xFFŻ\\x81\"\nFileClose\nFileOpen \"nb.txt\" read\n"
                             "FileRead as r\nFileClose\nFileOpen \"nb.txt\" read\nFileRead expect data == @r.data\n",
     passed()},
    {"MissingValueShownOnOneLine", "FileRead expect data == \"a\\tb\"\n", failedAt({1}),
     "data: oczekiwano == \"a\\x09b\", brak wartości (FILE_NOT_OPEN)"},
    {"CrLfTabsAndCommentsAccepted", "GetStatus\r\n\tDiskFree\t# ü\r\n\r\nFileSize expect status ANY\r", passed()},
    {"EepromReadBack", "EE_Write \"EEPROM!\" as ee\nEE_Read expect data == @ee, data == \"EEP\"\n", passed()},
    {"FreeBeforeAndAfterFormat", "FileOpen \"big.bin\" write\nFileWrite \"0123456789\"\nFileClose\n"
                                 "DiskFree as before\nFormat\nDiskFree expect free >= @before.free\n",
     passed()},
    {"SpeedAndSpi", "TestSpeed expect write_mbps >= 4.5, read_mbps >= 12.5, write_ms == 10000\n"
                    "SPI start expect spi == 0xF1\nSPI status expect spi_text == \"SPI działa\"\nSPI stop expect spi == 0xF0\n"
                    "SetLed_R \"F0F0\"\nSetLed_G \"AA\"\n",
     passed()},
    {"SlowSpeedFails", "TestSpeed expect write_mbps >= 6\n", failedAt({1}), "write_mbps: oczekiwano >= 6, otrzymano 5"},
    {"RepeatCountsEveryRun", "repeat 3\n  GetStatus\n  repeat 2\n    EE_GetSize\n  end\nend\nFileClose\n", failedAt({10})},
    {"RoundTripLimit", "GetStatus expect ms >= 100000\n", failedAt({1}), "ms: oczekiwano >= 100000"},
    {"PauseIsAStep", "pause 1 ms\nFileClose\n", failedAt({2})},
    // An unplugged module fails the step under way; later steps fail at once ...
    {"UnplugFailsLaterSteps", "GetStatus\nGetStatus\nGetStatus\nGetStatus\n", failedAt({2, 3, 4}), "krok 2", unplugAt(2)},
    // ... or wait for it, as the file says.
    {"UnplugThenWaitModule", "GetStatus\nGetStatus\nwait-module 10 s\nGetStatus\n", failedAt({2}), nullptr, unplugAt(2, 3)},
    {"UnplugOnLostWait", "on-lost wait 10 s\nGetStatus\nGetStatus\nGetStatus\n", failedAt({2}), nullptr, unplugAt(2, 3)},
    {"UnplugOnLostWaitShipped", "on-lost wait 10 s\nGetStatus\nGetStatus\nGetStatus\n", failedAt({2}), nullptr,
     unplugAt(2, 3), true},
    {"UnplugDuringExchange", "GetStatus\nGetStatus\nGetStatus\n", failedAt({2, 3}), "krok 2 (linia 2, GetStatus): status: oczekiwano OK, otrzymano port zamknięty; moduł odłączony", unplugDuring(2)},
    {"UnplugDuringExchangeShipped", "GetStatus\nGetStatus\nGetStatus\n", failedAt({2, 3}), "krok 2 (linia 2, GetStatus)", unplugDuring(2), true},
    {"UnplugShipped", "GetStatus\nGetStatus\nGetStatus\n", failedAt({2, 3}), "krok 2", unplugAt(2), true},
    {"WaitModuleNeverBack", "GetStatus\nGetStatus\nwait-module 0 s\n", failedAt({2, 3}), "krok 2", unplugAt(2)},
    {"StopAfterExchangeUnderWay", "repeat 5\nGetStatus\nend\n", stoppedAfter(2),  nullptr,
     [](Bench& b, int step, bool after) { b.stop = after && step == 2; }},
    // Refused whole: nothing is sent.
    {"UnknownCommand", "GetStatus\n  GetStatu\n", refusedAt(2, 3), "nieznane polecenie „GetStatu”"},
    {"RepeatWithoutEnd", "GetStatus\nrepeat 2\nGetStatus\n", refusedAt(2, 1), "„repeat” bez „end”"},
    {"EndWithoutRepeat", "GetStatus\nend\n", refusedAt(2, 1)},
    {"RepeatZero", "repeat 0\nend\n", refusedAt(1, 8)},
    {"ValueTheCommandDoesNotGive", "GetStatus expect free >= 1\n", refusedAt(1, 18), "GetStatus nie podaje wartości „free”"},
    {"TextComparedByOrder", "GetProgVer expect stamp >= \"x\"\n", refusedAt(1, 25)},
    {"NumberForText", "EE_Read expect data == 5\n", refusedAt(1, 24)},
    {"UnknownLabel", "FileRead expect data == @nope\n", refusedAt(1, 25)},
    {"LabelNotAWrite", "GetStatus as s\nFileRead expect data == @s\n", refusedAt(2, 25)},
    {"LabelUsedBeforeDefined", "DiskFree expect free >= @later.free\nDiskFree as later\n", refusedAt(1, 25)},
    {"DuplicateLabel", "DiskFree as a\nDiskFree as a\n", refusedAt(2, 13)},
    {"BadUtf8", "GetStatus\nFile\xC3\x28Write \"x\"\n", refusedAt(2, 5), "UTF-8"},
    {"OutsideCodePage", "FileWrite \"ab日本\"\n", refusedAt(1, 14), "nie ma w stronie kodowej"},
    {"UnterminatedText", "FileWrite \"abc\n", refusedAt(1, 11)},
    {"BadEscape", "FileWrite \"a\\qb\"\n", refusedAt(1, 13)},
    {"PauseNeedsUnit", "pause 5\n", refusedAt(1, 8)},
    {"TrailingWords", "GetStatus now\n", refusedAt(1, 11)},
    {"BadMode", "FileOpen \"x\" readwrite\n", refusedAt(1, 14)},
    {"BadStatusName", "GetStatus expect status FINE\n", refusedAt(1, 25)},
    {"BadOperator", "DiskFree expect free != 1\n", refusedAt(1, 22)},
    // What the reports (XML) cannot hold is refused where it stands, in comments too.
    {"ControlCharacterInComment", "GetStatus\nDiskFree # ż\x01\n", refusedAt(2, 13), "0x01"},
    {"NoncharacterInText", "FileWrite \"ab\xEF\xBF\xBF\"\n", refusedAt(1, 14), "0xFFFF"},
    {"ReversedMarkInText", "FileWrite \"\xEF\xBF\xBE\"\n", refusedAt(1, 12), "0xFFFE"},
    {"CarriageReturnInsideALine", "GetStatus\rDiskFree\n", refusedAt(1, 10), "0x0D"},
    {"EscapeInsideALine", "GetStatus \x1B[0m\n", refusedAt(1, 11), "0x1B"},
};

class SequenceCases : public ::testing::TestWithParam<Case> {};

TEST_P(SequenceCases, Outcome)
{
    const Case& c = GetParam();
    Bench b(c.shipped);
    // Drops whatever opening the port may have sent, so that an empty list further down means the
    // refused text caused no request.
    b.sp.sim.clearRequests();
    TProgram program;
    TParseError error;
    const bool read = Parse(QByteArray(c.text), program, error);
    if (c.want.kind == Outcome::Refused) {
        ASSERT_FALSE(read);
        EXPECT_EQ(error.Line, c.want.line) << error.Text().toStdString();
        EXPECT_EQ(error.Column, c.want.column) << error.Text().toStdString();
        if (c.reasonHas) {
            EXPECT_TRUE(error.What.contains(QString::fromUtf8(c.reasonHas))) << error.Text().toStdString();
        }
        EXPECT_TRUE(b.sp.sim.requests().empty());
        return;
    }
    ASSERT_TRUE(read) << error.Text().toStdString();
    TSequenceRunner runner(program, b.cmd);
    QList<int64_t> failed;
    // The runner numbers steps in 64 bits while a hook takes an int, which is enough for the short
    // programs of the table. Calling an empty std::function throws, hence the test for a hook.
    runner.OnStepStart = [&](int64_t n, int, const TStepInfo&) {
        if (c.hook)
            c.hook(b, n, false);
    };
    runner.OnStep = [&](const TStepReport& r) {
        if (!r.Passed)
            failed << r.Number;
        if (c.hook)
            c.hook(b, r.Number, true);
    };
    runner.StopRequested = [&] { return b.stop; };
    const TRunReport report = runner.Run();
    EXPECT_EQ(failed, c.want.failedSteps) << report.FirstFailure.toStdString();
    EXPECT_EQ(report.Failures, failed.size());
    if (c.want.kind == Outcome::Stopped) {
        EXPECT_TRUE(report.Stopped);
        EXPECT_EQ(report.Steps, c.want.steps);
        // No step failed in the stopped case, yet a run cut short does not count as passed.
        EXPECT_FALSE(report.Passed());
    } else {
        EXPECT_FALSE(report.Stopped);
        EXPECT_EQ(report.Passed(), c.want.kind == Outcome::Passed) << report.FirstFailure.toStdString();
    }
    if (c.reasonHas) {
        EXPECT_TRUE(report.FirstFailure.contains(QString::fromUtf8(c.reasonHas))) << report.FirstFailure.toStdString();
    }
    const char* verdict = report.Passed() ? "Sekwencja zaliczona"
                          : c.want.kind == Outcome::Stopped ? "Sekwencja przerwana"
                                                            : "Sekwencja NIEZALICZONA";
    EXPECT_TRUE(report.Verdict().startsWith(verdict)) << report.Verdict().toStdString();
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters and
// digits; GoogleTest refuses blanks and hyphens there.
INSTANTIATE_TEST_SUITE_P(Table, SequenceCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A sequence sends the very frames the buttons send and leaves the same log.
TEST(Sequence, SendsWhatTheButtonsSend)
{
    // The same 22 commands as the button calls of the second pass, in the same order. A command
    // added here needs its call there and a new count at the end.
    const char* text = "GetProgVer\nDiskFree\nGetStatus\nSetLed_R \"F0F0\"\nSetLed_G \"AA\"\nSPI start\nSPI status\nSPI stop\n"
                       "FileOpen \"t.txt\" write\nFileWrite \"ABCD123\"\nFileClose\nFileOpen \"t.txt\" append\nFileClose\n"
                       "FileOpen \"t.txt\" read\nFileSize\nFileRead\nFileClose\nEE_GetSize\nEE_Write \"ABCD123\"\nEE_Read\n"
                       "Format\nTestSpeed\n";
    QList<sdsim::Bytes> frames[2];
    QStringList logs[2];
    // Pass 0 runs the sequence, pass 1 calls the buttons' methods. Each has a fresh Bench, so that
    // files and EEPROM contents left by the first do not alter the replies in the second.
    for (int pass = 0; pass < 2; ++pass) {
        Bench b(false);
        QString pattern = "F0F0";
        // The four functions supply the file name, the two texts and the LED pattern. The pattern
        // is captured by reference, so changing it between the two SetLed calls changes what the
        // second one sends.
        TModuleCommands buttons(b.sp.port, [&](const QString& l) { b.log << l; }, nullptr,
                                {[] { return QStringLiteral("t.txt"); }, [] { return QStringLiteral("ABCD123"); },
                                 [] { return QStringLiteral("ABCD123"); }, [&] { return pattern; }});
        buttons.SetTimeLimits(300, 3000);
        b.sp.sim.clearRequests();
        if (pass == 0) {
            TProgram program;
            TParseError error;
            ASSERT_TRUE(Parse(text, program, error)) << error.Text().toStdString();
            TSequenceRunner runner(program, b.cmd);
            EXPECT_TRUE(runner.Run().Passed());
        } else {
            buttons.GetProgVer();
            buttons.DiskFree();
            buttons.GetStatus();
            buttons.SetLed(true);
            pattern = "AA";
            buttons.SetLed(false);
            buttons.SPI(0xF1, "uruchom");
            buttons.SPI(0x00, "sprawdź status");
            buttons.SPI(0xF0, "zatrzynaj");
            buttons.FileOpen(0x11, "write");
            buttons.FileWrite();
            buttons.FileClose();
            buttons.FileOpen(0x12, "append");
            buttons.FileClose();
            buttons.FileOpen(0x10, "read");
            buttons.FileSize();
            buttons.FileRead();
            buttons.FileClose();
            buttons.EE_GetSize();
            buttons.EE_Write();
            buttons.EE_Read();
            buttons.Format();
            buttons.TestSpeed();
        }
        const auto requests = b.sp.sim.requests();
        frames[pass] = QList<sdsim::Bytes>(requests.begin(), requests.end());
        logs[pass] = b.log;
    }
    // Guards the comparisons below, which two empty lists would pass as well.
    EXPECT_EQ(frames[0].size(), 22);
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_EQ(logs[0], logs[1]);
}

// What a command gives back is what its log lines say.
TEST(Sequence, ResultCarriesTheExchange)
{
    Bench b(false);
    const TCommandResult r = b.cmd.GetStatus();
    EXPECT_EQ(r.Command, "GetStatus");
    // The length is given because the frame holds zero bytes; without it the array would end after
    // 5A 04.
    EXPECT_EQ(r.Sent, QByteArray("\x5A\x04\x00\x00", 4));
    EXPECT_EQ(r.Received, QByteArray("\xDA\x00\x01", 3));
    EXPECT_TRUE(r.Complete);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Value("card").toInt(), 1);
    EXPECT_EQ(b.log.mid(b.log.size() - 3), TModuleCommands::OutcomeLines(r));

    b.sp.sim.setFault({sdsim::Fault::ErrorStatus, 1, 20, sdsim::sNoCard, 1});
    const TCommandResult e = b.cmd.DiskFree();
    EXPECT_EQ(e.Status, 3);
    EXPECT_FALSE(e.Complete);
    // A failed command leaves the value out instead of giving a zero, so Has can tell a missing
    // value from a real 0.
    EXPECT_FALSE(e.Has("free"));
    EXPECT_EQ(b.log.last(), "Odp: Nie ma karty");

    // Comes last because the exchanges above need the open port. With the port closed nothing is
    // sent and Status is -1, distinct from the 0 and 3 that the module's answers gave.
    b.sp.port.Close(false);
    const TCommandResult c = b.cmd.FileClose();
    EXPECT_TRUE(c.PortClosed);
    EXPECT_TRUE(c.Sent.isEmpty());
    EXPECT_EQ(c.Status, -1);
    EXPECT_EQ(b.sp.boxes, QStringList{"Błąd|Port zamknięty!"}); // the buttons still show the box
}

} // namespace

namespace {

// The README shows the example file as it is, and the file passes against the module.
TEST(Sequence, ReadmeExampleIsTheFileAndPasses)
{
    QFile readme(SDT_README), example(SDT_EXAMPLES_DIR "/module_check.seq");
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    const QString doc = QString::fromUtf8(readme.readAll());
    const QByteArray text = example.readAll();
    const qsizetype section = doc.indexOf("### A worked example");
    ASSERT_GE(section, 0);
    // The fence and its line feed are 4 characters, so from is the first character of the example.
    // The opening fence has to be bare: with a language word after it, the search would stop at
    // the closing fence instead.
    const qsizetype from = doc.indexOf("```\n", section) + 4;
    const qsizetype to = doc.indexOf("```\n", from);
    ASSERT_GT(to, from);
    const QString shown = doc.mid(from, to - from);
    // Compared from the end, so the file may begin with lines that the README leaves out.
    EXPECT_TRUE(QString::fromUtf8(text).endsWith(shown)) << shown.toStdString();

    Bench b(false);
    TProgram program;
    TParseError error;
    ASSERT_TRUE(Parse(text, program, error)) << error.Text().toStdString();
    TSequenceRunner runner(program, b.cmd);
    const TRunReport report = runner.Run();
    EXPECT_TRUE(report.Passed()) << report.FirstFailure.toStdString();
    EXPECT_EQ(report.Steps, 18);
}

} // namespace

// StepCount works on the parsed program alone, so no Bench is needed. A repeat multiplies what it
// encloses: 2 rounds of 5 GetStatus and one DiskFree give 2 * (5 + 1) = 12. Four nested repeats of
// a million would give 10^24, so the count is held at 2^60.
TEST(Sequence, StepCountCountsRepetitionsOut)
{
    // What the progress of the window and of sdt_sequence counts against.
    const struct {
        const char* text;
        int64_t steps;
    } cases[] = {
        {"GetStatus\nDiskFree\n", 2},
        {"on-lost wait 1 s\nGetStatus\n", 1}, // a setting, not a step
        {"repeat 3\n  GetStatus\n  pause 1 ms\nend\n", 6},
        {"repeat 2\n  repeat 5\n    GetStatus\n  end\n  DiskFree\nend\n", 12},
        // Nested far enough to pass 2^63 when multiplied out: held at the cap.
        {"repeat 1000000\nrepeat 1000000\nrepeat 1000000\nrepeat 1000000\nGetStatus\nend\nend\nend\nend\n",
         int64_t(1) << 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TProgram program;
        TParseError error;
        ASSERT_TRUE(Parse(QByteArray(c.text), program, error)) << error.Text().toStdString();
        EXPECT_EQ(StepCount(program), c.steps);
    }
}

// The length 21 is 10 bytes for the first line and 4 + 1 + 5 + 1 for the second. Without it
// QByteArray would stop at the zero byte, and Parse would see a second line of just "File". The
// zero byte follows those four letters, so it stands at column 5.
TEST(Sequence, ZeroByteRefusedWhereItStands)
{
    // A text literal cannot hold the zero byte, so this case stands outside the table.
    const QByteArray text("GetStatus\nFile\0Close\n", 21);
    TProgram program;
    TParseError error;
    ASSERT_FALSE(Parse(text, program, error));
    EXPECT_EQ(error.Line, 2);
    EXPECT_EQ(error.Column, 5);
    EXPECT_TRUE(error.What.contains(QStringLiteral("kodzie 0"))) << error.Text().toStdString();
}

TEST(Sequence, StepTextDropsTheComment)
{
    // Blanks between words are made one, those inside a text kept; lines written alike share
    // their reading, those that differ inside a text do not.
    const QByteArray text = "GetStatus   expect card == 1,\tfile_open == 0   # the card\n"
                            "FileWrite \"a  b\"  # two blanks\n"
                            "FileWrite \"a b\"\n"
                            "GetStatus expect card == 1, file_open == 0\n"
                            "repeat 2 # twice\n  GetStatus\nend\n";
    TProgram program;
    TParseError error;
    ASSERT_TRUE(Parse(text, program, error)) << error.Text().toStdString();
    ASSERT_EQ(program.Steps.size(), 6);
    const auto info = [&](int i) -> const TStepInfo& { return program.Info(program.Steps[i]); };
    EXPECT_EQ(info(0).Text, "GetStatus expect card == 1, file_open == 0");
    EXPECT_EQ(info(1).Text, "FileWrite \"a  b\"");
    EXPECT_EQ(info(1).TextArg, "a  b");
    EXPECT_EQ(info(2).TextArg, "a b");
    EXPECT_EQ(info(4).Text, "repeat 2");
    EXPECT_EQ(program.Steps[3].Info, program.Steps[0].Info);
    EXPECT_EQ(program.Steps[3].Line, 4);
    EXPECT_NE(program.Steps[2].Info, program.Steps[1].Info);
    // This is not the six entries again but the steps as run: four single ones and two rounds of
    // the repeated GetStatus.
    EXPECT_EQ(StepCount(program), 6);
}

TEST(Sequence, ColumnsHoldOnALongLine)
{
    // Far into a long line, after characters that take two UTF-16 units, a mistake is still
    // placed at its own column.
    QByteArray line = "GetProgVer expect stamp == \"";
    for (int i = 0; i < 20000; ++i)
        line += "\xF0\x9F\x98\x80"; // outside the code page: refused at the first
    TProgram program;
    TParseError error;
    ASSERT_FALSE(Parse(line + "\"\n", program, error));
    // The text up to and including == takes 26 characters, then come a blank and the opening quote
    // at 28, so the first refused character is at 29.
    EXPECT_EQ(error.Column, 29) << error.Text().toStdString();

    QByteArray many = "GetStatus # \xF0\x9F\x98\x80\xF0\x9F\x98\x80\n  GetStatus expect card == 1";
    for (int i = 0; i < 20000; ++i)
        many += ", card == 1";
    many += ", cards == 1\n";
    ASSERT_FALSE(Parse(many, program, error));
    EXPECT_EQ(error.Line, 2);
    // The statement starts at column 3 and its first part has 26 characters; each added check has
    // 11, and a comma and a blank stand before cards: 3 + 26 + 220000 + 2 = 220031.
    EXPECT_EQ(error.Column, 3 + 26 + 20000 * 11 + 2) << error.Text().toStdString();
}

TEST(Sequence, FileOverTheCapRefused)
{
    TProgram program;
    TParseError error;
    // One byte over the limit. The refusal concerns the file as a whole, so its line is 0, a
    // number that no line has, and the program holds no steps.
    ASSERT_FALSE(Parse(QByteArray(kMaxFileBytes + 1, ' '), program, error));
    EXPECT_EQ(error.Line, 0);
    EXPECT_TRUE(error.Text().contains("32 MiB")) << error.Text().toStdString();
    EXPECT_TRUE(program.Steps.isEmpty());
}

TEST(Sequence, OutsideTextIsJoinedNotSubstituted)
{
    // A "%1" in the file or in a reply stays as written; counts pass 2^31.
    TRunReport r;
    r.Steps = int64_t(1) << 33;
    r.Failures = 3;
    r.SlowestStep = (int64_t(1) << 32) + 1;
    r.SlowestMs = 7;
    r.SlowestText = "SetLed_R \"%1\"";
    // Chained QString::arg calls would take a %1 in these texts for a placeholder of their own.
    // The tab in the step's text has to come out as \x09, which keeps it visible in the message.
    r.FirstFailure = FailureLine((int64_t(1) << 31) + 5, 2, "FileWrite \"%2\t%3\"", "data: oczekiwano == \"%1\"");
    EXPECT_EQ(r.FirstFailure, "krok 2147483653 (linia 2, FileWrite \"%2\\x09%3\"): data: oczekiwano == \"%1\"");
    EXPECT_EQ(r.Verdict(), "Sekwencja NIEZALICZONA (kroki: 8589934592, nieudane: 3, najwolniejszy: krok 4294967297 "
                           "(SetLed_R \"%1\"), 7 ms); pierwszy błąd: " + r.FirstFailure);
    // Being stopped takes precedence over the three failures still in the report.
    r.Stopped = true;
    EXPECT_TRUE(r.Verdict().startsWith("Sekwencja przerwana (kroki: 8589934592")) << r.Verdict().toStdString();
    // At the cap of 2^60 the true count may be larger, so it is shown as a bound; one less is
    // exact and is written out in full.
    EXPECT_EQ(StepCountText(kMaxStepCount), "ponad 10^18");
    EXPECT_EQ(StepCountText(kMaxStepCount - 1), "1152921504606846975");
}

// Every command of the description can be written in a sequence and runs that very command:
// the reader and the runner have no list of their own.
TEST(Sequence, EveryDescribedCommandRuns)
{
    Bench b(false);
    for (const TCommandDef& c : CommandDefs()) {
        SCOPED_TRACE(c.Name);
        QByteArray line = c.Name;
        if (c.Args == TCommandDef::TArgs::Text || c.Args == TCommandDef::TArgs::TextAndChoice)
            line += " \"AA\"";
        if (c.Args == TCommandDef::TArgs::Choice || c.Args == TCommandDef::TArgs::TextAndChoice)
            line += QByteArray(" ") + c.Choices.last().Word;
        // A file command may run here with no file open and be answered with an error. ANY lets
        // the step pass, because only the command that was sent matters.
        line += " expect status ANY\n";
        TProgram program;
        TParseError error;
        ASSERT_TRUE(Parse(line, program, error)) << error.Text().toStdString();
        b.sp.sim.clearRequests();
        TSequenceRunner runner(program, b.cmd);
        TCommandResult result;
        runner.OnStep = [&](const TStepReport& r) { result = r.Result; };
        ASSERT_TRUE(runner.Run().Passed());
        EXPECT_EQ(result.Command, c.Name);
        const auto requests = b.sp.sim.requests();
        ASSERT_EQ(requests.size(), 1u);
        // Byte 1 of a request is its code, as the 04 in the 5A 04 00 00 of GetStatus. For a
        // command with choices the code of the chosen word stands there, here the last one; SPI
        // has its own code in that place despite its choices.
        EXPECT_EQ(requests[0][1], c.Choices.isEmpty() || c.Id == TCommand::SPI ? c.Code : c.Choices.last().Code);
    }
}

// The README's table of commands is the one their description gives.
TEST(Sequence, ReadmeCommandTableIsTheDescription)
{
    QFile readme(SDT_README);
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString doc = QString::fromUtf8(readme.readAll());
    const QString table = CommandTable();
    const qsizetype from = doc.indexOf(table.left(table.indexOf('\n')));
    ASSERT_GE(from, 0) << table.toStdString();
    // The README needs an empty line after the table: to is then the line feed that ends the last
    // row, and to + 1 - from keeps it in the comparison.
    const qsizetype to = doc.indexOf("\n\n", from);
    EXPECT_EQ(doc.mid(from, to + 1 - from), table);
}
