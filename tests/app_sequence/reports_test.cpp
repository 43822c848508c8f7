// The sequence program's reports, written from outcomes made here: port names, the JUnit
// report's texts and counts, and where a report may be written.
#include "JUnitReport.h"
#include "QtPrint.h"
#include "tools/sequence/Tool.h"

#include "app/sequence/Sequence.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

tool::TRunInfo runOf(const QByteArray& text)
{
    sequence::TProgram program;
    sequence::TParseError error;
    EXPECT_TRUE(sequence::Parse(text, program, error)) << error.Text().toStdString();
    tool::TRunInfo run = tool::DescribeSequence("checks/s.seq", text, program);
    run.Start = QDateTime::currentDateTime();
    return run;
}

// A module whose worker reported every line: `runs` and `failures` per line, in order.
tool::TModuleOutcome reported(const tool::TRunInfo& run, const QList<QStringList>& records)
{
    tool::TModuleOutcome m;
    m.Port = "COM5";
    m.PortData = "COM;5";
    tool::TakeRecord(m, {"O"}, run.Lines.Size());
    for (const QStringList& r : records)
        tool::TakeRecord(m, r, run.Lines.Size());
    return m;
}

TEST(Reports_PortNames, ByKindAndSerialUniqueAsFileNames)
{
    const struct {
        const char* name;
        QStringList data, want;
    } rows[] = {
        {"two converters of one model", {"USB;FT01;Dual RS232", "USB;FT02;Dual RS232"}, {"USB-FT01", "USB-FT02"}},
        {"COM ports", {"COM;5", "COM;12"}, {"COM5", "COM12"}},
        {"serials alike as file names", {"USB;a b;x", "USB;a_b;x", "USB;A_B;y", "USB;a/b;z"},
         {"USB-a_b", "USB-a_b-2", "USB-A_B-3", "USB-a_b-4"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(tool::PortNames(r.data), r.want);
    }
}

// Whatever a text holds, the report is written and reads back; what XML can carry comes back
// as it was, the rest as a visible escape.
TEST(Reports_JUnit, AnyTextIsWrittenAndReadsBack)
{
    const tool::TRunInfo run = runOf("GetStatus\n");
    const QString odd = QString("a<&>\"\tb\r\nc") + QChar(0x01) + QChar(0xFFFF) + QChar(0xD800) + QString::fromUtf8("ż😀");
    tool::TModuleOutcome m = reported(run, {{"R", "0", "1", "1", "12", "value", "krok 1: " + odd}, {"E", "1", "1", "0"}});
    m.Verdict = "werdykt " + odd;
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(tool::WriteJUnit(dir.filePath("r.xml"), run, {m}, error)) << error.toStdString();
    const JUnitReport r = readJUnit(dir.filePath("r.xml"));
    ASSERT_EQ(r.suites.size(), 1);
    ASSERT_EQ(r.suites[0].cases.size(), 1);
    const QString shown = QString("a<&>\"\tb\r\nc\\x01\\uFFFF\\uD800") + QString::fromUtf8("ż😀");
    const JUnitCase& c = r.suites[0].cases[0];
    EXPECT_EQ(c.outcome, "failure");
    EXPECT_EQ(c.outcomeAttrs.value("message"), "krok 1: " + shown);
    EXPECT_TRUE(c.outcomeText.endsWith("pierwsze: krok 1: " + shown)) << c.outcomeText.toStdString();
    EXPECT_EQ(r.suites[0].systemOut, "werdykt " + shown);
}

// Counts past 2^31 stay whole from the worker's records to the table and the report.
TEST(Reports_Counts, SixtyFourBit)
{
    const tool::TRunInfo run = runOf("repeat 1000000\n repeat 1000000\n  pause 0 ms\n  GetStatus\n end\nend\n");
    EXPECT_EQ(run.Steps, 2000000000000LL);
    tool::TModuleOutcome m = reported(run, {{"P", "3000000000", "1"}});
    EXPECT_EQ(m.Steps, 3000000000LL); // a worker that dies has these counts
    for (const QStringList& r : QList<QStringList>{{"R", "0", "5000000000", "0", "0", "", ""},
                                                    {"R", "1", "5000000001", "4000000000", "9000000000000", "status", "krok 2: x"},
                                                    {"E", "3000000000", "1", "0", "2147483648", "5", "GetStatus", "7"}})
        tool::TakeRecord(m, r, run.Lines.Size());
    EXPECT_EQ(m.SlowestStep, 2147483648LL);
    EXPECT_TRUE(tool::SummaryTable({m}).contains(QRegularExpression(R"(COM5\s+3000000000\s+1\s)"))) << tool::SummaryTable({m}).toStdString();
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(tool::WriteJUnit(dir.filePath("r.xml"), run, {m}, error)) << error.toStdString();
    const JUnitReport r = readJUnit(dir.filePath("r.xml"));
    ASSERT_EQ(r.suites.size(), 1);
    ASSERT_EQ(r.suites[0].cases.size(), 1); // the pause is no test case
    EXPECT_EQ(r.suites[0].cases[0].attrs.value("time"), "9000000000.000");
    EXPECT_TRUE(r.suites[0].cases[0].outcomeText.startsWith("nieudane 4000000000 z 5000000001 ")) << r.suites[0].cases[0].outcomeText.toStdString();
}

#ifndef _WIN32
// A pipe or a device keeps its place: the report goes into it. A folder is refused.
TEST(Reports_File, IntoAFifoDirectlyNeverOverAFolder)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("report.pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A reader is there before the report is opened, as a pipe's reader would be; the report
    // is smaller than the pipe holds, so nothing here has to read while it is written.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const tool::TRunInfo run = runOf("GetStatus\n");
    QString error;
    EXPECT_TRUE(tool::WriteJUnit(fifo, run, {reported(run, {{"R", "0", "1", "0", "3", "", ""}, {"E", "1", "0", "0"}})}, error))
        << error.toStdString();
    QByteArray got;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(reader, chunk, sizeof chunk)) > 0)
        got.append(chunk, n);
    ::close(reader);
    EXPECT_TRUE(got.contains("<testcase classname=\"s.COM5\" name=\"GetStatus\"")) << got.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot), QStringList{"report.pipe"});

    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    error.clear();
    EXPECT_FALSE(tool::WriteJUnit(dir.filePath("folder"), run, {}, error));
    EXPECT_EQ(error, "to jest katalog");
    EXPECT_TRUE(QFileInfo(dir.filePath("folder")).isDir());
}
#endif


// A new file never takes the place of one that is there, even one that appears while it is
// written; nothing of it is left behind then.
TEST(Reports_File, NewFileNeverReplacesOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("report.COM5.000001.xml");
    const auto write = [](const QString& at, const QByteArray& text) {
        QFile f(at);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    QString error;
    {
        tool::TReportFile file(path, tool::TReportFile::TMode::NewFile);
        ASSERT_TRUE(file.Open(error)) << error.toStdString();
        file.Device().write("new\n");
        EXPECT_FALSE(QFileInfo::exists(path)) << "seen before it is whole";
        ASSERT_TRUE(file.Commit(error)) << error.toStdString();
    }
    {
        tool::TReportFile again(path, tool::TReportFile::TMode::NewFile);
        EXPECT_FALSE(again.Open(error));
        EXPECT_EQ(error, "plik już istnieje");
    }
    const QString later = dir.filePath("report.COM5.000002.xml");
    {
        tool::TReportFile file(later, tool::TReportFile::TMode::NewFile);
        ASSERT_TRUE(file.Open(error)) << error.toStdString();
        file.Device().write("mine\n");
        write(later, "theirs\n");
        EXPECT_FALSE(file.Commit(error));
        EXPECT_EQ(error, "plik już istnieje");
    }
    QFile first(path), second(later);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), "new\n");
    EXPECT_EQ(second.readAll(), "theirs\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"report.COM5.000001.xml", "report.COM5.000002.xml"}));
}

// A run's files: numbered before the extension, and the next number after every run file of
// either report, whatever its case; other files that merely look alike do not count.
TEST(Reports_RunFiles, NumberedAfterThoseThere)
{
    EXPECT_EQ(tool::NumberedPath("out/run.COM5.log", 12), "out/run.COM5.000012.log");
    EXPECT_EQ(tool::NumberedPath("out/run", 3), "out/run.000003");
    EXPECT_EQ(tool::NumberedPath("out/run.COM5.log", 1234567), "out/run.COM5.1234567.log");
    QTemporaryDir dir;
    const QStringList paths{dir.filePath("report.COM5.xml"), dir.filePath("run.COM5.log")};
    EXPECT_EQ(tool::NextRunNumber(paths), 1);
    for (const char* name : {"report.COM5.000002.xml", "run.COM5.000004.log", "REPORT.COM5.000009.XML",
                             // not run files of these reports:
                             "report.COM5.000090.xml.Ab12Cd", "report.COM5.95.xml", "report.COM6.000099.xml",
                             "run.COM5.000098.xml", "xreport.COM5.000097.xml"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name;
    }
    EXPECT_EQ(tool::NextRunNumber(paths), 10);
    EXPECT_EQ(tool::NextRunNumber({paths[1]}), 5);
}

// A finished run's line: verdict, identity (and a converter's serial), and why it failed.
TEST(Reports_RunLine, VerdictIdentityAndReason)
{
    const QDateTime at(QDate(2027, 1, 4), QTime(16, 10, 19));
    const auto outcome = [](const QString& portData, const QList<QStringList>& records) {
        tool::TModuleOutcome m;
        m.PortData = portData;
        m.Port = tool::PortNames({portData}).value(0);
        for (const QStringList& r : records)
            tool::TakeRecord(m, r, 0);
        return m;
    };
    const QStringList id{"I", "7", "3", "2024.05.17 09:41:27"};
    const struct {
        const char* name;
        tool::TModuleOutcome m;
        bool passed;
        QString line;
    } rows[] = {
        {"passed", outcome("COM;5", {{"O", "12"}, id, {"E", "2", "0", "0"}}), true,
         "2027-01-04 16:10:19  COM5 #000012  ZALICZONY     ID programu: 7, wersja: 3, data asm: 2024.05.17 09:41:27"},
        {"a converter", outcome("USB;FT01;Dual RS232", {{"O", "1"}, id, {"E", "2", "0", "0"}}), true,
         "2027-01-04 16:10:19  USB-FT01 #000001  ZALICZONY     ID programu: 7, wersja: 3, data asm: 2024.05.17 09:41:27, "
         "nr seryjny konwertera: FT01"},
        {"a failed step", outcome("COM;5", {{"O", "2"}, {"E", "2", "1", "0", "0", "0", "", "0", "krok 2 (linia 2, GetStatus): x"}}),
         false, "2027-01-04 16:10:19  COM5 #000002  NIEZALICZONY  krok 2 (linia 2, GetStatus): x"},
        {"taken out, no step failed",
         outcome("COM;5", {{"O", "3"}, {"E", "1", "0", "0", "0", "0", "", "0", "moduł odłączony", "v", "1", "1"}}), false,
         "2027-01-04 16:10:19  COM5 #000003  NIEZALICZONY  moduł odłączony po 1 z 9 kroków"},
        {"stopped", outcome("COM;5", {{"O", "4"}, {"E", "4", "0", "1"}}), false,
         "2027-01-04 16:10:19  COM5 #000004  PRZERWANY     przerwany po 4 z 9 kroków"},
        {"worker gone", outcome("COM;5", {{"O", "5"}, {"P", "1", "0"}}), false,
         "2027-01-04 16:10:19  COM5 #000005  NIEZALICZONY  proces roboczy zakończył się przed końcem przebiegu"},
        {"log not written", outcome("COM;5", {{"O", "6"}, {"E", "2", "0", "0", "0", "0", "", "0", "", "v", "0", "0"}}), true,
         "2027-01-04 16:10:19  COM5 #000006  ZALICZONY     (dziennik nie został zapisany)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(tool::RunPassed(r.m), r.passed);
        EXPECT_EQ(tool::RunLine(r.m, 9, at), r.line);
    }
}

} // namespace
