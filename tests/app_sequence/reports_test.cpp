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

} // namespace
