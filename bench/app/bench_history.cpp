// "Historia wyników" opened on a results store of 10,000 runs (two steps each), as the user
// opens it: the time to the window's first paint, and to the table showing every run. Then
// the largest store of the figures: 100,000 runs, to see that the window paints at once and
// answers while the runs are read. Medians of several openings, each in a new window.
//
// Usage: bench_history [runs]    Runs on the offscreen platform.

#include "app/HistoryWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

class TPaintProbe : public QObject {
public:
    bool Painted = false;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            Painted = true;
        return false;
    }
};

void Fill(const QString& url, int runs)
{
    QString error;
    auto store = results::TResultStore::Open(url, error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(2);
    }
    for (int i = 0; i < runs; ++i) {
        results::TRunRecord r;
        r.Id = QStringLiteral("%1-0000-4000-8000-000000000000").arg(i, 8, 16, QLatin1Char('0'));
        r.StartMs = 1790000000000 + i * 60000LL;
        r.Port = QStringLiteral("COM61");
        r.Unit = QStringLiteral("SN-%1").arg(i);
        r.SequenceName = QStringLiteral("speed.seq");
        r.SequenceText = "TestSpeed expect write_mbps >= 2.5\n";
        r.SequenceSha256 = results::Sha256Hex(r.SequenceText);
        store->BeginRun(r);
        results::TStepRecord s;
        s.Count = 1;
        s.Line = 1;
        s.Text = s.Command = QStringLiteral("TestSpeed");
        s.Status = 0;
        s.Passed = i % 7 != 0;
        s.RoundTripUs = 900000 + i;
        s.Values = {{QStringLiteral("write_mbps"), 3.0 + (i % 100) * 0.01}};
        store->AddSteps(r.Id, {s});
        store->EndRun(r.Id, r.StartMs + 1000, s.Passed ? results::TVerdict::Passed : results::TVerdict::Failed, {});
    }
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Measure(const QString& url, int runs, int rounds)
{
    std::vector<double> paint, filled;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        THistoryWindow w(url);
        TPaintProbe probe;
        w.installEventFilter(&probe);
        w.show();
        QTest::qWaitFor([&] { return probe.Painted; }, 10000);
        paint.push_back(t.nsecsElapsed() / 1e6);
        QTest::qWaitFor([&] { return !w.Loading() && w.Model()->rowCount() == runs; }, 60000);
        filled.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("history of %d runs: first paint %.1f ms, table filled %.1f ms (medians of %d)\n", runs,
                Median(paint), Median(filled), rounds);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("results.sqlite"));
    Fill(url, runs);
    Measure(url, runs, 7);
    if (argc <= 1) {
        const QString big = dir.filePath(QStringLiteral("big.sqlite"));
        Fill(big, 100000);
        Measure(big, 100000, 3);
    }
    return 0;
}
