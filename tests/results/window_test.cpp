// Sequence runs from the main window are recorded in the store, and a store that cannot take
// them does not stop the run.
#include "QtPrint.h"
#include "ShippedWindow.h"
#include "app/results/ResultStore.h"
#include "app/results/Spool.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// XDG_DATA_HOME points at a temporary folder from before the base SetUp until after the base
// TearDown, so the window works there and not in the user's data folder. GoogleTest builds a new
// fixture for each test, so each one starts with an empty folder.
struct RecordingWindow : ShippedWindow {
    void SetUp() override
    {
        previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        ShippedWindow::SetUp();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // An exposed window need not have its port open yet, so wait for the connection before a
        // sequence runs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); }));
    }
    void TearDown() override
    {
        ShippedWindow::TearDown();
        qputenv("XDG_DATA_HOME", previous);
    }
    QTemporaryDir data;
    QByteArray previous;
};

TEST_F(RecordingWindow, RunIsRecordedInTheDefaultStore)
{
    ASSERT_TRUE(form->RunSequence(SDT_EXAMPLES_DIR "/module_check.seq"));
    EXPECT_TRUE(logLines().last().startsWith("Sekwencja zaliczona")) << logLines().last().toStdString();
    // Shows that the redirection took effect; otherwise the count below could include the user's
    // own runs.
    EXPECT_EQ(results::DefaultStorePath(), data.filePath("sdtester/results.sqlite"));
    QString error;
    auto store = results::TResultStore::Open({}, error);
    ASSERT_TRUE(store) << error.toStdString();
    QList<results::TRunRecord> runs;
    ASSERT_TRUE(store->ListRuns({}, runs));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].ShownVerdict(), results::TVerdict::Passed);
    EXPECT_EQ(runs[0].Steps, 18);
    EXPECT_EQ(runs[0].Port, QString("COM%1").arg(SimPort::kCom));
    EXPECT_EQ(runs[0].SequenceName, "module_check.seq");
    EXPECT_TRUE(runs[0].HasIdentity);
}

TEST_F(RecordingWindow, StoreThatCannotBeUsedDoesNotStopTheRun)
{
    QDir().mkpath(data.filePath("sdtester"));
    QFile bad(data.filePath("sdtester/results.sqlite"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // A SQLite file begins with a fixed header that this text lacks, so the file exists but is no
    // database.
    bad.write("not a database");
    bad.close();
    ASSERT_TRUE(form->RunSequence(SDT_EXAMPLES_DIR "/module_check.seq"));
    const QStringList log = logLines();
    EXPECT_TRUE(log.last().startsWith("Sekwencja zaliczona")) << log.last().toStdString();
    ASSERT_GE(log.size(), 2);
    // The complaint about the store comes just before the verdict, which stays the last line.
    EXPECT_TRUE(log[log.size() - 2].startsWith("Wyniki: magazyn wyników")) << log[log.size() - 2].toStdString();
    // The run is not lost: its spool file stays behind.
    EXPECT_EQ(QDir(results::SpoolFolder()).entryList({"*.jsonl"}, QDir::Files).size(), 1);
}

} // namespace
