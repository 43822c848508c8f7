#include "HeadlessChromium.h"
#include "app/report/HtmlReport.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace report;
using results::TStepRecord;
using results::TVerdict;

namespace {

const QByteArray kSequence = "GetProgVer  expect program_id >= 1\n"
                             "DiskFree    expect free >= 1000000\n"
                             "TestSpeed   expect write_mbps >= 2.5, read_mbps >= 5\n"
                             "GetStatus   expect ms <= 500\n";

TStepRecord Step(int count, int line, const QString& command, QList<results::TValue> values, bool passed = true,
                 const QString& failure = {}, int64_t us = 1500)
{
    TStepRecord s;
    s.Count = count;
    s.Line = line;
    s.Command = command;
    s.Text = command;
    s.Status = 0;
    s.Passed = passed;
    s.Failure = failure;
    s.RoundTripUs = us;
    s.Values = std::move(values);
    return s;
}

TRunSteps Run(const QString& port, const QString& unit, TVerdict verdict, QList<TStepRecord> steps)
{
    TRunSteps r;
    r.Run.Id = QStringLiteral("0123456789abcdef-") + port;
    r.Run.Port = port;
    r.Run.Unit = unit;
    r.Run.Ended = true;
    r.Run.Verdict = verdict;
    r.Run.StartMs = 1790000000000;
    r.Run.EndMs = 1790000004200;
    r.Run.SequenceName = QStringLiteral("module_check.seq");
    r.Run.SequenceText = kSequence;
    r.Run.SequenceSha256 = results::Sha256Hex(kSequence);
    r.Run.HasIdentity = true;
    r.Run.ProgramId = 7;
    r.Run.ModuleVersion = 3;
    r.Run.ModuleStamp = QStringLiteral("2024-05-01");
    r.Steps = std::move(steps);
    return r;
}

QList<TRunSteps> TwoModules()
{
    return {
        Run(QStringLiteral("COM61"), QString(), TVerdict::Passed,
            {Step(1, 1, QStringLiteral("GetProgVer"), {{QStringLiteral("program_id"), qlonglong(7)}}),
             Step(2, 3, QStringLiteral("TestSpeed"),
                  {{QStringLiteral("write_mbps"), 3.1}, {QStringLiteral("read_mbps"), 8.2}}, true, {}, 900000)}),
        Run(QStringLiteral("COM62"), QStringLiteral("<b>SN-2</b>"), TVerdict::Failed,
            {Step(1, 1, QStringLiteral("GetProgVer"), {{QStringLiteral("program_id"), qlonglong(7)}}),
             Step(2, 3, QStringLiteral("TestSpeed"),
                  {{QStringLiteral("write_mbps"), 1.9}, {QStringLiteral("read_mbps"), 8.0}}, false,
                  QStringLiteral("write_mbps: oczekiwano >= 2,5, otrzymano 1.9 <script>\x01"), 950000)}),
    };
}

int Count(const QString& text, const QString& pattern)
{
    return static_cast<int>(text.count(QRegularExpression(pattern)));
}

} // namespace

TEST(HtmlReport_Content, SummaryFailuresValuesAndHistogramsPerModule)
{
    const QString html = QString::fromUtf8(Html(TwoModules()));
    // One summary row per module, the unit naming a module that has one.
    const QString summary = html.section(QStringLiteral("class=\"summary\""), 1).section(QStringLiteral("</table>"), 0, 0);
    EXPECT_EQ(Count(summary, QStringLiteral("<tr><td>")), 2);
    EXPECT_TRUE(summary.contains(QStringLiteral("COM61")));
    EXPECT_TRUE(summary.contains(QStringLiteral("&lt;b&gt;SN-2&lt;/b&gt;")));
    EXPECT_TRUE(html.contains(QStringLiteral("zaliczone: 1")));
    EXPECT_TRUE(html.contains(QStringLiteral("niezaliczone: 1")));
    // The failed step with what was expected and what came, escaped.
    const QString failures = html.section(QStringLiteral("class=\"failures\""), 1).section(QStringLiteral("</table>"), 0, 0);
    EXPECT_EQ(Count(failures, QStringLiteral("<tr><td>")), 1);
    EXPECT_TRUE(failures.contains(QStringLiteral("oczekiwano &gt;= 2,5, otrzymano 1.9 &lt;script&gt;\\x01")));
    // The limits come from the sequence's expectations.
    const QString write = html.section(QStringLiteral("<h3>TestSpeed.write_mbps</h3>"), 1).section(QStringLiteral("</table>"), 0, 0);
    EXPECT_TRUE(write.contains(QStringLiteral("<td class=\"n\">2,5</td><td class=\"n\"></td>"))) << write.toStdString();
    // A histogram per module, drawn inline, with its bars.
    EXPECT_EQ(Count(html, QStringLiteral("<figure class=\"chart histogram\">\\s*<svg ")), 2);
    EXPECT_GE(Count(html, QStringLiteral("<rect [^>]*fill=\"#4a78c0\"")), 2);
    EXPECT_TRUE(html.contains(QStringLiteral("<figure class=\"chart values\">")));
}

TEST(HtmlReport_Content, SelfContainedWithNoScript)
{
    const QString html = QString::fromUtf8(Html(TwoModules()));
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<html lang=\"pl\">")));
    for (const char* loads : {"<script", " src=", " href=", "url(", "@import", "<link", "<iframe", "<img"})
        EXPECT_FALSE(html.contains(QLatin1String(loads), Qt::CaseInsensitive)) << loads;
}

TEST(HtmlReport_Content, NoRunsSaysSo)
{
    const QString html = QString::fromUtf8(Html({}));
    EXPECT_TRUE(html.contains(QStringLiteral("Brak przebiegów do pokazania.")));
    EXPECT_TRUE(html.trimmed().endsWith(QStringLiteral("</html>")));
}

TEST(HtmlReport_Write, AFileThatCannotBeWrittenIsAnError)
{
    QString error;
    EXPECT_FALSE(WriteHtml(QStringLiteral("/nonexistent-folder/x/report.html"), TwoModules(), error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("nie można zapisać raportu HTML"))) << error.toStdString();
    // The system's reason in Polish too.
    EXPECT_TRUE(error.endsWith(QStringLiteral(": nie ma takiego pliku ani katalogu"))) << error.toStdString();
}

#ifdef Q_OS_UNIX
// A pipe gets the page directly and stays a pipe: a page written beside it and renamed would
// put a plain file in its place, and the reader at its other end would get nothing.
TEST(HtmlReport_Write, IntoAPipeDirectly)
{
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("raport.fifo")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // The reader's end is open before the page is written, so the writer does not wait for
    // one, and the pipe holds the whole page until it is read here.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 1 << 20);
    TReportOptions options;
    options.MadeAtMs = 1790000000000;
    QString error;
    EXPECT_TRUE(WriteHtml(QFile::decodeName(fifo), TwoModules(), error, options)) << error.toStdString();
    QByteArray read;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        read.append(buffer, n);
    ::close(reader);
    EXPECT_EQ(read, Html(TwoModules(), options));
    struct stat st{};
    ASSERT_EQ(::stat(fifo.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
#endif

// The page as a browser shows it: Debian's Chromium, headless, renders it with no console
// message, its SVG charts keep their shapes in the document it built, and the screenshot
// shows the verdict colours.
TEST(HtmlReport_Browser, RendersInChromiumWithItsChartsAndNoConsoleMessages)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString page = dir.filePath(QStringLiteral("raport.html")), shot = dir.filePath(QStringLiteral("raport.png"));
    QString error;
    ASSERT_TRUE(WriteHtml(page, TwoModules(), error)) << error.toStdString();
    const QString profile = dir.filePath(QStringLiteral("profile"));
    const ChromiumOutcome dom = RunChromium(profile, {QStringLiteral("--dump-dom")}, page);
    ASSERT_TRUE(dom.ok) << dom.log.toStdString();
    EXPECT_FALSE(dom.log.contains(":CONSOLE")) << dom.log.toStdString();
    // The document the browser built holds the charts with their shapes.
    EXPECT_EQ(QString::fromUtf8(dom.out).count(QRegularExpression(QStringLiteral("<figure class=\"chart histogram\">\\s*<svg "))), 2);
    EXPECT_GE(dom.out.count("<circle "), 2);
    EXPECT_GE(dom.out.count("fill=\"#4a78c0\""), 2);

    const ChromiumOutcome shown =
        RunChromium(profile, {QStringLiteral("--window-size=1200,1800"), QStringLiteral("--screenshot=") + shot}, page);
    ASSERT_TRUE(shown.ok) << shown.log.toStdString();
    QImage image(shot);
    ASSERT_FALSE(image.isNull());
    // The verdict texts are drawn in their colours somewhere on the page.
    bool green = false, red = false;
    for (int y = 0; y < image.height() && !(green && red); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            green = green || (c.green() > 100 && c.red() < 80 && c.blue() < 80);
            red = red || (c.red() > 160 && c.green() < 80 && c.blue() < 80);
        }
    EXPECT_TRUE(green);
    EXPECT_TRUE(red);
    if (const QByteArray keep = qgetenv("SDT_KEEP_REPORT"); !keep.isEmpty()) {
        QFile::copy(page, QString::fromLocal8Bit(keep) + QStringLiteral(".html"));
        QFile::copy(shot, QString::fromLocal8Bit(keep) + QStringLiteral(".png"));
    }
}
