// Run records, measured:
//  1. recording overhead: N GetStatus steps through the sequence runner with no recording,
//     recording to SQLite and recording to PostgreSQL (a throwaway server on this machine),
//     in alternating rounds of the same run, on the same pseudo-terminal;
//  2. a store of 10,000 runs and 1,000,000 step rows (the example sequence's mix of steps):
//     trend of read_mbps and the list of all runs, through the library and through
//     sdt_results as a user runs it;
//  3. bytes per step of that store, and of a store of GetStatus steps only;
//  4. what the runner's own thread pays a step, the writing left to the writer thread.
// Usage: bench_results [steps for 1 (10000)] [runs for 2 (10000)]

#include "PgServer.h"
#include "app/results/RunRecorder.h"
#include "comm/TComPort.h"
#include "platform/MessageBox.h"
#include "platform/serial/DeviceMap.h"
#include "tools/sdsim/SdSimulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A simulated module reachable as COM<com> for as long as the object lives. The destructor closes
// the port before it stops the simulator, so the port is never left open on a device that has
// gone.
struct Module {
    explicit Module(int com)
    {
        sim.start();
        // The alias has to exist before Open, because the port data names only the COM number. It
        // lands in the alias directory that main sets beforehand.
        platform::serial::CreateAlias(com, QString::fromStdString(sim.devicePath()));
        port.setAutoReconnect(false);
        port.setPortData(QStringLiteral("COM;%1").arg(com));
        port.Open();
    }
    ~Module()
    {
        port.Close(false);
        sim.stop();
    }
    sdsim::Simulator sim;
    TComPort port;
};

// Runs the same parsed program against one open port in three configurations: index 0 is the
// unrecorded baseline, 1 is SQLite, 2 is PostgreSQL. Each round takes one sample of each, so
// times[k][i] and times[0][i] come from the same round and can be divided by each other.
void overhead(int steps, const QString& sqlite, const QString& pg)
{
    Module m(83);
    if (!m.port.Connected()) {
        std::printf("overhead: the port did not open\n");
        return;
    }
    TModuleCommands cmd(m.port, [](const QString&) {});
    const QByteArray text = QStringLiteral("repeat %1\n  GetStatus\nend\n").arg(steps).toUtf8();
    sequence::TProgram p;
    sequence::TParseError e;
    sequence::Parse(text, p, e);
    const QStringList names{"no recording", "SQLite", "PostgreSQL"};
    const QStringList urls{QString(), sqlite, pg};
    // An odd number of rounds gives the median a true middle sample: of nine sorted times, index 9
    // / 2 = 4 is the fifth.
    constexpr int kRounds = 9;
    std::vector<std::vector<double>> times(3);
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 3; ++k) {
            // An empty URL at index 0 is the baseline and must run; at a higher index it means
            // there is no such store, and times[k] then stays empty for the report below to skip.
            if (urls[k].isEmpty() && k > 0)
                continue;
            // The clock starts before the runner and the recorder are built, so setting up the
            // recording counts as part of its overhead.
            const auto t0 = Clock::now();
            sequence::TSequenceRunner r(p, cmd);
            // Installed in the unrecorded run as well, so the simulator's housekeeping is in the
            // baseline and not charged to the recording.
            r.OnStep = [&](const sequence::TStepReport& s) {
                if (s.Number % 1000 == 0)
                    m.sim.clearRequests();
            };
            // Declared after the runner it attaches to, so it is destroyed first; that happens at
            // the end of the loop body, after the time has been taken.
            std::unique_ptr<results::TRunRecorder> rec;
            if (k > 0) {
                rec = std::make_unique<results::TRunRecorder>(urls[k], results::TRunRecorder::NewRun("bench.seq", text, &m.port, {}));
                rec->Attach(r);
            }
            const sequence::TRunReport report = r.Run();
            if (rec) {
                // Finish lies inside the timed span: rows still waiting for the writer thread are
                // paid for here, so the ratio covers the whole recording and not just the
                // queueing.
                rec->Finish(report);
                if (!rec->Problem().isEmpty())
                    std::printf("  %s: %s\n", qPrintable(names[k]), qPrintable(rec->Problem()));
            }
            times[k].push_back(secondsSince(t0));
            if (!report.Passed())
                std::printf("  round %d %s: %s\n", round, qPrintable(names[k]), qPrintable(report.Verdict()));
        }
    }
    // Each round's ratio to its own unrecorded run, so a busy moment weighs on both sides;
    // the median of the rounds.
    const auto median = [](std::vector<double> v) {
        // Sorts a copy. The vectors in times must keep their round order, since the ratios below
        // pair samples by index. The vector must not be empty; the baseline has a sample from
        // every round, and skipped stores are passed over before the call.
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double base = median(times[0]);
    std::printf("recording overhead, %d GetStatus steps (median of %d alternating rounds): no recording %.3f s (%.1f us/step)",
                steps, kRounds, base, base * 1e6 / steps);
    for (int k = 1; k < 3; ++k) {
        if (times[k].empty())
            continue;
        std::vector<double> ratios;
        // A store is either run in all rounds or in none, so both vectors have the same length
        // here. With 2.2 s recorded against 2.0 s unrecorded in round i, the ratio is 1.1.
        for (size_t i = 0; i < times[k].size(); ++i)
            ratios.push_back(times[k][i] / times[0][i]);
        std::printf(", %s %.3f s (ratio %.3f, rounds %.3f..%.3f)", qPrintable(names[k]), median(times[k]), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    }
    std::printf("\n");
}

// What the runner's own thread pays a step: the recorder's Step() on a GetStatus report,
// the store's writing left to the writer thread.
void stepCost(const QString& url)
{
    // Parsed only to give the report a real step to point to. The program must outlive the report,
    // which keeps a pointer into p.Steps.
    sequence::TProgram p;
    sequence::TParseError e;
    sequence::Parse("GetStatus expect card == 1\n", p, e);
    sequence::TStepReport r;
    r.Step = &p.Steps[0];
    r.Passed = true;
    r.Ms = 1;
    r.Result.Command = "GetStatus";
    r.Result.Status = 0;
    r.Result.Complete = true;
    r.Result.Values = {{"card", 1}, {"card_text", QString("karta wsunięta i zainicjalizowana")}, {"file_open", 0},
                       {"file_readonly", 0}, {"file_text", QString("zamknięty")}};
    constexpr int kSteps = 100000;
    results::TRunRecorder rec(url, results::TRunRecorder::NewRun("cost.seq", "GetStatus\n", nullptr, {}));
    const auto t0 = Clock::now();
    for (int i = 1; i <= kSteps; ++i) {
        // One report is reused for every call and only its number changes, so building the
        // report's values stays out of the figure.
        r.Number = i;
        rec.Step(r);
    }
    // Read before Finish, so it holds only what the calling thread spent in Step(): 0.2 s for
    // 100000 steps would print as 2 us/step. What the writer still had to do is timed separately
    // from t1.
    const double s = secondsSince(t0);
    const auto t1 = Clock::now();
    rec.Finish(results::TVerdict::Passed);
    std::printf("recorder on the runner's thread: %.2f us/step (%d GetStatus steps); the writer then needed %.3f s more "
                "to finish\n",
                s * 1e6 / kSteps, kSteps, secondsSince(t1));
}

// The example sequence's steps, as the simulated module answers them.
QList<results::TStepRecord> exampleSteps(int64_t atMs, int run)
{
    struct S {
        const char* text;
        const char* command;
        QList<results::TValue> values;
    };
    // Cycles through seven speeds from 12.0 to 13.5, so the trend query has differing values to
    // return; run 9 gives 9 % 7 = 2, hence 12.5.
    const double speed = 12.0 + (run % 7) * 0.25;
    const QList<S> steps{
        {"GetProgVer expect program_id >= 1, version >= 1", "GetProgVer",
         {{"program_id", 7LL}, {"version", 3LL}, {"stamp", QString("2024.05.17 09:41:27")}}},
        {"GetStatus expect card == 1, file_open == 0", "GetStatus",
         {{"card", 1LL}, {"card_text", QString("karta wsunięta i zainicjalizowana")}, {"file_open", 0LL},
          {"file_readonly", 0LL}, {"file_text", QString("zamknięty")}}},
        {"FileOpen \"probe.txt\" write", "FileOpen", {}},
        {"FileWrite \"Zażółć gęślą jaźń 123\" as written", "FileWrite", {{"written", QString("Za\\xBF\\xF3\\xB3\\xE6 123")}}},
        {"FileClose", "FileClose", {}},
        {"FileOpen \"probe.txt\" read expect status OK, ms <= 500", "FileOpen", {}},
        {"FileSize expect size == 21", "FileSize", {{"size", 21LL}}},
        {"FileRead expect count == 21, data == @written", "FileRead", {{"count", 21LL}, {"data", QString("Za\\xBF\\xF3\\xB3\\xE6 123")}}},
        {"FileClose", "FileClose", {}},
        {"EE_Write \"EEPROM-1\" as ee", "EE_Write", {{"written", QString("EEPROM-1")}}},
        {"EE_Read expect data == @ee", "EE_Read", {{"data", QString("EEPROM-1\\xFF\\xFF\\xFF\\xFF")}}},
        {"DiskFree as before expect free >= 1000000", "DiskFree", {{"free", 1966080000LL}}},
        {"Format", "Format", {}},
        {"DiskFree expect free >= @before.free", "DiskFree", {{"free", 1966080000LL}}},
        {"TestSpeed expect write_mbps >= 2.5, read_mbps >= 5", "TestSpeed",
         {{"write_ms", 10000LL}, {"write_mbps", 5.0}, {"read_ms", 4000LL}, {"read_mbps", speed}}},
        {"GetStatus expect ms <= 500", "GetStatus",
         {{"card", 1LL}, {"card_text", QString("karta wsunięta i zainicjalizowana")}, {"file_open", 0LL},
          {"file_readonly", 0LL}, {"file_text", QString("zamknięty")}}},
    };
    QList<results::TStepRecord> out;
    for (int i = 0; i < 18; ++i) {
        // The table has 16 entries for 18 steps, so the index is clamped: steps 17 and 18 repeat
        // the last entry, GetStatus.
        const S& s = steps[std::min(i, int(steps.size()) - 1)];
        results::TStepRecord r;
        r.Count = i + 1;
        r.Line = i + 4;
        r.Text = QString::fromUtf8(s.text);
        r.Command = QString::fromUtf8(s.command);
        r.Status = 0;
        r.Passed = true;
        // Spreads the round trips over 1000..1899 us in a repeatable way: i = 2 in run 850 gives
        // (74 + 850) % 900 = 24, so 1024.
        r.RoundTripUs = 1000 + (i * 37 + run) % 900;
        r.AtMs = atMs + i * 3;
        r.Values = s.values;
        out << r;
    }
    return out;
}

QList<results::TStepRecord> statusSteps(int count)
{
    QList<results::TStepRecord> out;
    for (int i = 0; i < count; ++i) {
        results::TStepRecord r;
        r.Count = i + 1;
        r.Line = 2;
        r.Text = "GetStatus";
        r.Command = "GetStatus";
        r.Status = 0;
        r.Passed = true;
        r.RoundTripUs = 1000;
        r.AtMs = i;
        r.Values = {{"card", 1LL}, {"card_text", QString("karta wsunięta i zainicjalizowana")}, {"file_open", 0LL},
                    {"file_readonly", 0LL}, {"file_text", QString("zamknięty")}};
        out << r;
    }
    return out;
}

// Times one run of the results tool from launch to exit, process start included. The output is
// buffered by QProcess meanwhile and its lines are counted after the clock is read, so the
// counting is not timed. A tool that could not be started shows up as 0 lines.
double toolSeconds(const QStringList& args, int* lines)
{
    QProcess p;
    const auto t0 = Clock::now();
    p.start(QStringLiteral(SDT_RESULTS_TOOL), args);
    p.waitForFinished(-1);
    const double s = secondsSince(t0);
    *lines = int(p.readAllStandardOutput().count('\n'));
    return s;
}

// Fills a store with made-up finished runs, then times the same two queries twice: in this process
// through the library, and through the command-line tool. The rows are written once and only read
// afterwards, so all the repetitions see the same data.
void bigStore(const QString& url, int runs)
{
    QString error;
    auto store = results::TResultStore::Open(url, error);
    if (!store) {
        std::printf("store: %s\n", qPrintable(error));
        return;
    }
    // 10,000 runs of the example, 18 steps each, and 40 steps more per run (repeats of its
    // last step) to reach 1,000,000 step rows.
    const auto t0 = Clock::now();
    int64_t steps = 0;
    for (int i = 0; i < runs; ++i) {
        results::TRunRecord r = results::TRunRecorder::NewRun("module_check.seq", "GetStatus\n", nullptr, QString("unit-%1").arg(i % 50));
        r.Port = QString("COM%1").arg(1 + i % 8);
        // Runs start one minute apart, so 10,000 of them span almost seven days and the trend by
        // day below has several days to group.
        r.StartMs = 1767225600000LL + int64_t(i) * 60000;
        // The end, the verdict and the identity are filled in before BeginRun, because this loop
        // makes no later call that would end the run.
        r.Ended = true;
        r.Verdict = results::TVerdict::Passed;
        r.EndMs = r.StartMs + 5000;
        r.HasIdentity = true;
        r.ProgramId = 7;
        r.ModuleVersion = 3;
        store->BeginRun(r);
        QList<results::TStepRecord> s = exampleSteps(0, i);
        // 82 status steps join the 18 example ones, making 100 rows a run, so 10,000 runs give
        // 1,000,000 rows.
        QList<results::TStepRecord> more = statusSteps(100 - 18);
        for (results::TStepRecord& m : more) {
            // Moves the counts 1..82 to 19..100, so they continue the example's steps and no count
            // occurs twice within a run.
            m.Count += 18;
            s << m;
        }
        if (!store->AddSteps(r.Id, s))
            std::printf("  AddSteps: %s\n", qPrintable(store->LastError()));
        steps += s.size();
    }
    std::printf("store %s: %d runs, %lld step rows written in %.1f s\n", qPrintable(results::MaskedUrl(url)), runs,
                static_cast<long long>(steps), secondsSince(t0));
    const int64_t bytes = store->SizeBytes();
    std::printf("  size %.1f MB, %.1f bytes/step (runs, sequences and texts included)\n", double(bytes) / 1e6,
                double(bytes) / double(steps));

    std::vector<double> trend, list;
    size_t points = 0, listed = 0;
    for (int i = 0; i < 5; ++i) {
        auto t = Clock::now();
        QList<results::TTrendPoint> p;
        store->Trend("read_mbps", {}, {}, p);
        std::vector<double> v;
        for (const auto& x : p)
            v.push_back(x.Value);
        // Sorting is inside the timed span, so the trend figure covers fetching the values and
        // putting them in order.
        std::sort(v.begin(), v.end());
        trend.push_back(secondsSince(t));
        points = p.size();
        t = Clock::now();
        QList<results::TRunRecord> all;
        store->ListRuns({}, all);
        list.push_back(secondsSince(t));
        listed = all.size();
    }
    std::printf("  trend read_mbps (library, best of 5): %.1f ms over %zu values; list (library): %.1f ms for %zu runs\n",
                *std::min_element(trend.begin(), trend.end()) * 1e3, points,
                *std::min_element(list.begin(), list.end()) * 1e3, listed);
    // Start values far above any real time, so the first measurement replaces them.
    double tTrend = 1e9, tList = 1e9, tHelp = 1e9;
    int lines = 0, listLines = 0, helpLines = 0;
    for (int i = 0; i < 3; ++i) {
        tTrend = std::min(tTrend, toolSeconds({"--results", url, "trend", "read_mbps", "--by", "day"}, &lines));
        tList = std::min(tList, toolSeconds({"--results", url, "list"}, &listLines));
        // The tool's start with no store given. Set against the two figures above, it shows how
        // much of them is the query: 60 ms for a list with 20 ms for the start leaves about 40 ms.
        tHelp = std::min(tHelp, toolSeconds({"--help"}, &helpLines));
    }
    std::printf("  sdt_results (best of 3, start included): trend --by day %.1f ms (%d lines), list %.1f ms (%d lines); "
                "the program's start alone (--help) %.1f ms\n",
                tTrend * 1e3, lines, tList * 1e3, listLines, tHelp * 1e3);
}

// Measures growth rather than total size: the store is sized once the run has begun and again
// after 100000 steps, so the empty store, the run and its sequence text stay out of the bytes per
// step.
void statusOnlySize(const QString& url)
{
    QString error;
    auto store = results::TResultStore::Open(url, error);
    if (!store)
        return;
    results::TRunRecord r = results::TRunRecorder::NewRun("status.seq", "repeat 100000\n  GetStatus\nend\n", nullptr, {});
    store->BeginRun(r);
    const int64_t before = store->SizeBytes();
    const QList<results::TStepRecord> steps = statusSteps(100000);
    // Adds the steps in 100 batches of 1000, the last one starting at index 99000.
    for (qsizetype i = 0; i < steps.size(); i += 1000)
        store->AddSteps(r.Id, steps.mid(i, 1000));
    std::printf("  GetStatus steps only (5 values each): %.1f bytes/step\n", double(store->SizeBytes() - before) / 100000.0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Sends message boxes to stderr, so that none waits for a user in this console program.
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) { std::fprintf(stderr, "box: %s\n", qPrintable(r.text)); });
    const int steps = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10000;
    QTemporaryDir home;
    QDir().mkpath(home.filePath("sdtester/ports"));
    // Must come before overhead, whose Module creates its COM alias in this directory. As it lies
    // in the temporary directory, the aliases of the machine's user are not touched.
    platform::serial::SetAliasDirectory(home.filePath("sdtester/ports"));
    // Points the per-user data directory into the temporary one, for this process and for the tool
    // processes, which inherit the environment.
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());

    TPgServer pg;
    QString pgUrl;
    // If the server does not start, pgUrl stays empty; overhead then skips its PostgreSQL column
    // and the block at the end is left out, while the SQLite parts still run.
    if (pg.Start())
        pgUrl = pg.NewDatabase("bench");
    else
        std::printf("PostgreSQL: %s\n", qPrintable(pg.Error()));

    overhead(steps, home.filePath("overhead.sqlite"), pgUrl);
    stepCost(home.filePath("cost.sqlite"));
    // Each part gets a store file of its own, so the sizes it reports hold no rows of another
    // part.
    bigStore(home.filePath("big.sqlite"), runs);
    statusOnlySize(home.filePath("status.sqlite"));
    if (!pgUrl.isEmpty()) {
        const QString big = pg.NewDatabase("big");
        // A tenth of the runs for PostgreSQL: by default 1000 runs, which make 100,000 step rows.
        bigStore(big, runs / 10);
        statusOnlySize(pg.NewDatabase("status"));
    }
    return 0;
}
