/*
 * Drives the run history window against a store file in a temporary folder and checks what it
 * lists, draws, saves and tells accessibility tools. Tests that need data write known runs with
 * Fill and then open a THistoryWindow on the same path; one writes plain text there instead. The
 * window loads its answers in the background, so a test has to Settle after opening it and after
 * changing a filter, a value or the selection, before it reads a model, a chart or the status.
 * Charts are judged by their shapes or by SVG counted in ReadSvg, not by pixels.
 */
#include "app/ChartView.h"
#include "app/HistoryWindow.h"

#include <QAccessible>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using results::TRunRecord;
using results::TStepRecord;
using results::TVerdict;

namespace {

const QByteArray kSequence = "TestSpeed   expect write_mbps >= 2.5, read_mbps >= 5\n"
                             "GetStatus   expect ms <= 500\n";

// A store with `runs` runs of two steps each: every third run fails its speed test.
class History : public ::testing::Test {
protected:
    // Only the path is made here, not the file: Fill creates the store at it, and the test of a
    // broken store puts something else there.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FUrl = FDir.filePath(QStringLiteral("results.sqlite"));
    }

    // Run i starts i minutes after the first and fails when i % 3 is 2, so Fill(9) fails runs 2, 5
    // and 8 and passes the other six; the counts the tests expect follow from that. An ASSERT here
    // leaves only Fill, and the calling test goes on with fewer runs.
    void Fill(int runs)
    {
        QString error;
        auto store = results::TResultStore::Open(FUrl, error);
        ASSERT_TRUE(store) << error.toStdString();
        for (int i = 0; i < runs; ++i) {
            TRunRecord r;
            // The run number fills the first eight characters in hexadecimal, padded with zeros,
            // which keeps the identifiers distinct: run 10 begins with 0000000a.
            r.Id = QStringLiteral("%1-0000-4000-8000-000000000000").arg(i, 8, 16, QLatin1Char('0'));
            r.StartMs = 1790000000000 + i * 60000LL;
            r.Port = QStringLiteral("COM61");
            r.Unit = QStringLiteral("SN-%1").arg(i);
            r.SequenceName = QStringLiteral("speed.seq");
            r.SequenceText = kSequence;
            r.SequenceSha256 = results::Sha256Hex(kSequence);
            ASSERT_TRUE(store->BeginRun(r)) << store->LastError().toStdString();
            const bool fails = i % 3 == 2;
            TStepRecord speed;
            speed.Count = 1;
            speed.Line = 1;
            speed.Text = QStringLiteral("TestSpeed");
            speed.Command = QStringLiteral("TestSpeed");
            speed.Status = 0;
            speed.Passed = !fails;
            speed.Failure = fails ? QStringLiteral("write_mbps: oczekiwano >= 2,5, otrzymano 1.5") : QString();
            speed.RoundTripUs = 900000;
            // A failing run gets 1.5, under the sequence's limit of 2.5; a passing one gets 3.0
            // plus a hundredth per run, so run 4 has 3.04. Passed is set apart from these values,
            // so the two must be changed together.
            speed.Values = {{QStringLiteral("write_mbps"), fails ? 1.5 : 3.0 + i * 0.01},
                            {QStringLiteral("read_mbps"), 8.0}};
            TStepRecord status;
            status.Count = 2;
            status.Line = 2;
            status.Text = QStringLiteral("GetStatus");
            status.Command = QStringLiteral("GetStatus");
            status.Status = 0;
            status.Passed = true;
            // In microseconds, like the 900000 above: about 2 ms against 900 ms, far enough apart
            // for separate histogram bars.
            status.RoundTripUs = 2000 + i;
            status.Values = {{QStringLiteral("card"), qlonglong(1)}};
            ASSERT_TRUE(store->AddSteps(r.Id, {speed, status})) << store->LastError().toStdString();
            ASSERT_TRUE(store->EndRun(r.Id, r.StartMs + 1000, fails ? TVerdict::Failed : TVerdict::Passed, {}));
        }
    }

    // Waits until the window has shown every answer it asked for.
    static void Settle(THistoryWindow& w)
    {
        // qWaitFor goes on processing events while it waits, so the window can take in its
        // answers; a plain sleep would hold them up.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Loading(); }, 20000)) << w.StatusText().toStdString();
    }

    QTemporaryDir FDir;
    QString FUrl;
};

struct TSvg {
    int Passed = 0, Failed = 0, Dashed = 0;
};

// A circle is counted by the class of the g element opened last. One under a class without
// "failed" counts as passed, so a further g between a verdict's group and its circles would change
// the result.
TSvg ReadSvg(const QByteArray& svg)
{
    TSvg out;
    QXmlStreamReader xml(svg);
    QString group;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"g")
            group = xml.attributes().value(QStringLiteral("class")).toString();
        else if (xml.name() == u"circle")
            (group.contains(QStringLiteral("failed")) ? out.Failed : out.Passed)++;
        else if (xml.name() == u"line" && xml.attributes().hasAttribute(QStringLiteral("stroke-dasharray")))
            ++out.Dashed;
    }
    return out;
}

} // namespace

TEST_F(History, RunsAreListedAndFilteredByVerdictAndUnit)
{
    Fill(9);
    THistoryWindow w(FUrl);
    w.show();
    Settle(w);
    EXPECT_EQ(w.Model()->rowCount(), 9);
    EXPECT_EQ(w.StatusText(), QStringLiteral("Przebiegi: 9, zaliczone: 6, niezaliczone: 3"));

    w.VerdictBox()->setCurrentIndex(w.VerdictBox()->findData(QStringLiteral("failed")));
    w.Reload();
    Settle(w);
    ASSERT_EQ(w.Model()->rowCount(), 3);
    for (const TRunRecord& r : w.Model()->Runs())
        EXPECT_EQ(r.ShownVerdict(), TVerdict::Failed);

    // The verdict filter has to come off first: run 4 passed (4 % 3 is 1), so with "failed" still
    // chosen SN-4 would give no row.
    w.VerdictBox()->setCurrentIndex(0);
    w.UnitField()->setText(QStringLiteral("SN-4"));
    w.Reload();
    Settle(w);
    ASSERT_EQ(w.Model()->rowCount(), 1);
    EXPECT_EQ(w.Model()->Runs()[0].Unit, QStringLiteral("SN-4"));
}

TEST_F(History, AValueOverRunsIsColouredByVerdictWithTheStepsLimit)
{
    Fill(9);
    THistoryWindow w(FUrl);
    w.resize(900, 600);
    w.show();
    Settle(w);
    // findText gives -1 for an entry that is missing, hence the check before the index is used.
    const int write = w.ValueBox()->findText(QStringLiteral("TestSpeed.write_mbps"));
    ASSERT_GE(write, 0);
    w.ValueBox()->setCurrentIndex(write);
    Settle(w);
    const TSvg svg = ReadSvg(charts::Svg(w.ValueChart()->Shapes()));
    EXPECT_EQ(svg.Failed, 3);
    EXPECT_EQ(svg.Passed, 6);
    EXPECT_EQ(svg.Dashed, 1); // write_mbps >= 2.5

    // By run number too, and saved as the user saw it.
    w.AxisBox()->setCurrentIndex(1);
    Settle(w);
    QString error;
    const QString png = FDir.filePath(QStringLiteral("wykres.png")), svgPath = FDir.filePath(QStringLiteral("wykres.svg"));
    ASSERT_TRUE(w.ValueChart()->Save(png, error)) << error.toStdString();
    ASSERT_TRUE(w.ValueChart()->Save(svgPath, error)) << error.toStdString();
    QImage image(png);
    EXPECT_EQ(image.size(), w.ValueChart()->size());
    QFile svgFile(svgPath);
    ASSERT_TRUE(svgFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(ReadSvg(svgFile.readAll()).Passed, 6);
}

TEST_F(History, ARunsStepsShowFailedFirstAndItsRoundTripsAsAHistogram)
{
    Fill(3);
    THistoryWindow w(FUrl);
    w.show();
    Settle(w);
    ASSERT_EQ(w.Model()->rowCount(), 3);
    QDialog* steps = w.ShowSteps(2); // the failing run
    ASSERT_NE(steps, nullptr);
    Settle(w);
    auto* table = steps->findChild<QTableView*>(QStringLiteral("TabelaKrokow"));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->model()->rowCount(), 2);
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), QStringLiteral("1"));
    EXPECT_TRUE(table->model()->index(0, 5).data().toString().startsWith(QStringLiteral("write_mbps: oczekiwano")));

    // The selection in the main table decides whose round trips are drawn. Row 1 is run 1, with
    // 900000 and 2001 microseconds.
    w.Table()->setCurrentIndex(w.Model()->index(1, 0));
    Settle(w);
    int bars = 0;
    for (const charts::TBox& b : w.RoundTripChart()->Shapes().Boxes)
        bars += b.Fill == 0x4a78c0;
    EXPECT_GE(bars, 2); // about 2 ms and about 900 ms
}

TEST_F(History, TheTableIsSavedAsCsvWithFieldsQuoted)
{
    Fill(2);
    THistoryWindow w(FUrl);
    Settle(w);
    ASSERT_EQ(w.Model()->rowCount(), 2);
    // Splitting at the line feed leaves the carriage return on each line, which is how the CRLF
    // ending is checked below.
    const QList<QByteArray> lines = w.Model()->Csv().split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("Początek,Moduł,Port,Sekwencja,Wynik"));
    EXPECT_TRUE(lines[0].endsWith('\r'));
    EXPECT_TRUE(lines[1].contains(",SN-0,COM61,speed.seq,zaliczony,2,0,"));
    QString error;
    EXPECT_FALSE(w.SaveCsv(QStringLiteral("/nonexistent-folder/x.csv"), error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(History, AStoreThatCannotBeOpenedIsSaidInTheWindow)
{
    // The file exists but lacks the header of an SQLite database, so the window has to end its
    // loading with a message and an empty table. Closing the file writes the text out before the
    // window opens it.
    QFile bad(FUrl);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("this is not an SQLite file, not at all; it is text of some length to be sure\n");
    bad.close();
    THistoryWindow w(FUrl);
    Settle(w);
    EXPECT_EQ(w.Model()->rowCount(), 0);
    EXPECT_TRUE(w.StatusText().startsWith(QStringLiteral("Nie można odczytać wyników: "))) << w.StatusText().toStdString();
}

// Screen readers and UI automation read the chart: its role, its title and what it shows.
TEST_F(History, TheChartIsReadByAccessibilityTools)
{
    Fill(9);
    THistoryWindow w(FUrl);
    w.show();
    Settle(w);
    w.ValueBox()->setCurrentIndex(w.ValueBox()->findText(QStringLiteral("TestSpeed.write_mbps")));
    Settle(w);
    // Qt keeps ownership of the interface, so it is not deleted here.
    QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(w.ValueChart());
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->role(), QAccessible::Chart);
    EXPECT_EQ(chart->text(QAccessible::Name), QStringLiteral("TestSpeed.write_mbps"));
    const QString description = chart->text(QAccessible::Description);
    EXPECT_TRUE(description.contains(QStringLiteral("Punkty: 9 (zaliczone: 6, niezaliczone: 3")))
        << description.toStdString();
    // The limit is told with a decimal comma, though the sequence text has 2.5.
    EXPECT_TRUE(description.contains(QStringLiteral("granice: 2,5"))) << description.toStdString();

    w.Table()->setCurrentIndex(w.Model()->index(0, 0));
    Settle(w);
    QAccessibleInterface* histogram = QAccessible::queryAccessibleInterface(w.RoundTripChart());
    ASSERT_NE(histogram, nullptr);
    EXPECT_EQ(histogram->role(), QAccessible::Chart);
    EXPECT_TRUE(histogram->text(QAccessible::Description).startsWith(QStringLiteral("Wartości: 2; przedziały ")))
        << histogram->text(QAccessible::Description).toStdString();
}
