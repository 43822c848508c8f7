// Run records against both stores: an SQLite file and a real PostgreSQL server started for
// these tests. The recorder is fed step reports as the runner gives them; the programs
// (sdt_sequence, sdt_results) run on simulated modules as a user runs them.
#include "HeadlessChromium.h"
#include "PgServer.h"
#include "QtPrint.h"
#include "SpinWait.h"
#include "app/results/Recording.h"
#include "app/results/ResultStore.h"
#include "app/results/RunRecorder.h"
#include "app/results/Spool.h"
#include "platform/serial/DeviceMap.h"
#include "tools/sdsim/SdSimulator.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

namespace {

using results::TVerdict;

enum class Kind { Sqlite, Postgres };

std::string kindName(Kind k) { return k == Kind::Sqlite ? "Sqlite" : "Postgres"; }

// One server for the whole program, started when a test first needs it.
TPgServer& server()
{
    static TPgServer* pg = [] {
        auto* s = new TPgServer;
        if (!s->Start())
            ADD_FAILURE() << "PostgreSQL did not start: " << s->Error().toStdString();
        return s;
    }();
    return *pg;
}

class ServerEnvironment : public ::testing::Environment {
public:
    void TearDown() override { server().Stop(); }
};
const auto* const kServerEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// A store of its own for every test, and a spool folder beside it.
struct Place {
    explicit Place(Kind k)
        : kind(k)
    {
        static int counter = 0;
        name = QStringLiteral("t%1_%2").arg(::getpid()).arg(++counter);
        url = k == Kind::Sqlite ? dir.filePath("data/sdtester/results.sqlite") : server().NewDatabase(name);
        spool = dir.filePath("data/sdtester/spool");
        QString error;
        EXPECT_TRUE(results::TResultStore::Open(url, error)) << error.toStdString();
    }
    // A connection of the test's own, beside the store's.
    QSqlDatabase raw()
    {
        const QString connection = QStringLiteral("raw_") + name;
        if (QSqlDatabase::contains(connection))
            return QSqlDatabase::database(connection);
        QSqlDatabase db;
        if (kind == Kind::Sqlite) {
            db = QSqlDatabase::addDatabase("QSQLITE", connection);
            db.setDatabaseName(url);
        } else {
            const QUrl u(url);
            db = QSqlDatabase::addDatabase("QPSQL", connection);
            db.setHostName(QUrlQuery(u).queryItemValue("host"));
            db.setPort(5432);
            db.setUserName("sdt");
            db.setDatabaseName(name);
        }
        EXPECT_TRUE(db.open());
        return db;
    }
    qlonglong count(const QString& sql)
    {
        QSqlQuery q(raw());
        EXPECT_TRUE(q.exec(sql) && q.next()) << sql.toStdString();
        return q.value(0).toLongLong();
    }
    ~Place()
    {
        if (QSqlDatabase::contains(QStringLiteral("raw_") + name)) {
            QSqlDatabase::database(QStringLiteral("raw_") + name).close();
            QSqlDatabase::removeDatabase(QStringLiteral("raw_") + name);
        }
    }
    Kind kind;
    QTemporaryDir dir;
    QString name, url, spool;
};

// Step reports as the runner gives them, on the steps of a small sequence.
struct Feed {
    Feed()
    {
        sequence::TParseError e;
        EXPECT_TRUE(sequence::Parse(kText, program, e)) << e.Text().toStdString();
    }
    static constexpr const char* kText = "GetProgVer\nGetStatus expect card == 1\nTestSpeed expect read_mbps >= 5\npause 10 ms\n";
    const sequence::TStepInfo& step(int i) const { return program.Info(program.Steps[i]); }

    sequence::TStepReport report(int number, int stepIndex, bool passed, QList<TCommandValue> values = {}) const
    {
        sequence::TStepReport r;
        r.Number = number;
        r.Line = program.Steps[stepIndex].Line;
        r.Step = &step(stepIndex);
        r.Passed = passed;
        r.Ms = 3;
        if (!passed)
            r.Reason = QStringLiteral("read_mbps: oczekiwano >= 5, otrzymano 1.5");
        r.Result.Command = step(stepIndex).Command ? QString::fromLatin1(step(stepIndex).Command->Name) : QString();
        r.Result.Status = stepIndex == 3 ? -1 : 0;
        r.Result.Complete = stepIndex != 3;
        r.Result.Values = std::move(values);
        return r;
    }
    // The sequence's steps in order, `rounds` times over; the speed test of `failRound` fails.
    void play(results::TRunRecorder& rec, int rounds, int failRound = -1, int* number = nullptr) const
    {
        int n = number ? *number : 0;
        for (int round = 0; round < rounds; ++round) {
            rec.Step(report(++n, 0, true, {{"program_id", 7}, {"version", 3 + round}, {"stamp", QString("2024.05.17 09:41:27")}}));
            rec.Step(report(++n, 1, true, {{"card", 1}, {"card_text", QString("karta wsunięta")}, {"free", qulonglong(1966080000)}}));
            const bool fail = round == failRound;
            rec.Step(report(++n, 2, !fail, {{"write_mbps", 2.5 + round}, {"read_mbps", fail ? 1.5 : 5.0 + round}}));
            rec.Step(report(++n, 3, true));
        }
        if (number)
            *number = n;
    }
    sequence::TProgram program;
};

results::TRunRecord newRun(const QString& unit = {})
{
    results::TRunRecord r = results::TRunRecorder::NewRun("check.seq", Feed::kText, nullptr, unit);
    r.Port = "COM5";
    r.PortSettings = "COM5 / 115200 / 8 / 1 / Brak / Brak / Off";
    return r;
}

std::unique_ptr<results::TResultStore> open(const QString& url)
{
    QString error;
    auto s = results::TResultStore::Open(url, error);
    EXPECT_TRUE(s) << error.toStdString();
    return s;
}

class Results : public ::testing::TestWithParam<Kind> {};

struct VerdictCase {
    const char* name;
    int failRound;          // -1: none
    bool stop;              // ended by a stop
    bool error;             // ended by an error
    TVerdict want;
    int failures;
};

const VerdictCase kVerdicts[] = {
    {"Passed", -1, false, false, TVerdict::Passed, 0},
    {"Failed", 1, false, false, TVerdict::Failed, 1},
    {"Stopped", -1, true, false, TVerdict::Stopped, 0},
    {"Error", -1, false, true, TVerdict::Error, 0},
};

// Every kind of ending, read back whole: the run, the module's identity from the first
// program version, every step with its values as numbers or texts, the failure's text.
TEST_P(Results, RecordsEveryStepOfEveryVerdict)
{
    Place place(GetParam());
    Feed feed;
    QStringList ids;
    for (const VerdictCase& c : kVerdicts) {
        SCOPED_TRACE(c.name);
        results::TRunRecorder rec(place.url, newRun(QString("unit-%1").arg(c.name)), false, {}, place.spool);
        ids << rec.RunId();
        feed.play(rec, 2, c.failRound);
        sequence::TRunReport report;
        report.Failures = c.failures;
        report.Stopped = c.stop;
        if (c.error)
            rec.Finish(TVerdict::Error, "port zamknięty");
        else
            rec.Finish(report);
        EXPECT_EQ(rec.Problem(), QString());
    }
    auto store = open(place.url);
    ASSERT_TRUE(store);
    for (int i = 0; i < 4; ++i) {
        const VerdictCase& c = kVerdicts[i];
        SCOPED_TRACE(c.name);
        results::TRunRecord run;
        ASSERT_TRUE(store->FindRun(ids[i].left(8), run)) << store->LastError().toStdString();
        EXPECT_EQ(run.Id, ids[i]);
        EXPECT_TRUE(run.Ended);
        EXPECT_EQ(run.ShownVerdict(), c.want);
        EXPECT_EQ(run.Reason, c.error ? QString("port zamknięty") : QString());
        EXPECT_EQ(run.Unit, QString("unit-%1").arg(c.name));
        EXPECT_EQ(run.Steps, 8);
        EXPECT_EQ(run.Failures, c.failures);
        EXPECT_GE(run.EndMs, run.StartMs);
        EXPECT_TRUE(run.HasIdentity);
        EXPECT_EQ(run.ProgramId, 7);
        EXPECT_EQ(run.ModuleVersion, 3); // the first GetProgVer's, not the second's
        EXPECT_EQ(run.ModuleStamp, "2024.05.17 09:41:27");
        EXPECT_EQ(run.SequenceText, QByteArray(Feed::kText));
        EXPECT_EQ(run.SequenceSha256, QString(QCryptographicHash::hash(Feed::kText, QCryptographicHash::Sha256).toHex()));

        QList<results::TStepRecord> steps;
        ASSERT_TRUE(store->LoadSteps(run.Id, steps));
        ASSERT_EQ(steps.size(), 8);
        for (int n = 0; n < 8; ++n)
            EXPECT_EQ(steps[n].Count, n + 1);
        const results::TStepRecord& status = steps[1];
        EXPECT_EQ(status.Line, 2);
        EXPECT_EQ(status.Text, "GetStatus expect card == 1");
        EXPECT_EQ(status.Command, "GetStatus");
        EXPECT_EQ(status.Status, 0);
        EXPECT_EQ(status.RoundTripUs, 3000);
        ASSERT_EQ(status.Values.size(), 3);
        EXPECT_EQ(status.Values[0].Name, "card");
        EXPECT_EQ(status.Values[0].Value.typeId(), QMetaType::LongLong);
        EXPECT_EQ(status.Values[1].Value, QVariant(QString("karta wsunięta")));
        EXPECT_EQ(status.Values[2].Value.toLongLong(), 1966080000LL);
        const results::TStepRecord& speed = steps[6];
        EXPECT_EQ(speed.Values[0].Value.typeId(), QMetaType::Double);
        EXPECT_DOUBLE_EQ(speed.Values[0].Value.toDouble(), 3.5);
        EXPECT_EQ(speed.Passed, c.failRound != 1);
        EXPECT_EQ(speed.Failure, c.failRound == 1 ? QString("read_mbps: oczekiwano >= 5, otrzymano 1.5") : QString());
        EXPECT_EQ(steps[3].Command, "pause");
        EXPECT_EQ(steps[3].Status, -1);
    }
    // Four runs of one text: the text is kept once.
    EXPECT_EQ(place.count("SELECT count(*) FROM sequences"), 1);

    QList<results::TRunRecord> runs;
    results::TRunFilter failed;
    failed.Verdict = "failed";
    ASSERT_TRUE(store->ListRuns(failed, runs));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].Id, ids[1]);
    results::TRunFilter unit;
    unit.Unit = "unit-Stopped";
    ASSERT_TRUE(store->ListRuns(unit, runs));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].Id, ids[2]);
}

// A run whose process dies is found unfinished, shown as stopped, with the steps written.
TEST_P(Results, UnfinishedRunIsShownStopped)
{
    Place place(GetParam());
    Feed feed;
    auto store = open(place.url);
    ASSERT_TRUE(store);
    results::TRunRecord run = newRun();
    ASSERT_TRUE(store->BeginRun(run));
    ASSERT_TRUE(store->AddSteps(run.Id, {results::TRunRecorder::StepOf(feed.report(1, 0, true), 5)}));
    QList<results::TRunRecord> runs;
    ASSERT_TRUE(store->ListRuns({}, runs));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_FALSE(runs[0].Ended);
    EXPECT_EQ(runs[0].ShownVerdict(), TVerdict::Stopped);
    EXPECT_EQ(runs[0].Steps, 1);
    results::TRunFilter stopped;
    stopped.Verdict = "stopped";
    ASSERT_TRUE(store->ListRuns(stopped, runs));
    EXPECT_EQ(runs.size(), 1);
    // A batch written twice (its commit's answer was lost) is kept once.
    ASSERT_TRUE(store->AddSteps(run.Id, {results::TRunRecorder::StepOf(feed.report(1, 0, true), 5)}));
    ASSERT_TRUE(store->FindRun(run.Id, run));
    EXPECT_EQ(run.Steps, 1);
}

// The store fails during a run (the server is stopped; the SQLite file stays locked by
// another writer): the run goes on, the rest of its record goes to the spool, and the flush
// writes it when the store is back, with nothing twice.
TEST_P(Results, StoreLostMidRunGoesToSpoolAndIsFlushed)
{
    Place place(GetParam());
    Feed feed;
    results::TStoreOptions options;
    options.BusyTimeoutMs = 50;
    int number = 0;
    QString id;
    {
        results::TRunRecorder rec(place.url, newRun(), false, options, place.spool);
        id = rec.RunId();
        feed.play(rec, 1, -1, &number);
        // The first steps are in the store before it goes away.
        ASSERT_TRUE(spinFor([&] { return place.count(QString("SELECT count(*) FROM steps")) >= 1; }, 60000));
        QSqlQuery lock(place.raw());
        if (GetParam() == Kind::Postgres) {
            place.raw().close();
            ASSERT_TRUE(server().Kill()) << server().Error().toStdString();
        } else {
            ASSERT_TRUE(lock.exec("BEGIN IMMEDIATE"));
        }
        feed.play(rec, 3, 2, &number);
        sequence::TRunReport report;
        report.Failures = 1;
        rec.Finish(report);
        EXPECT_TRUE(rec.Spooled()) << rec.Problem().toStdString();
        EXPECT_TRUE(rec.Problem().contains(place.spool)) << rec.Problem().toStdString();
        if (GetParam() == Kind::Postgres)
            ASSERT_TRUE(server().Resume()) << server().Error().toStdString();
        else
            ASSERT_TRUE(lock.exec("ROLLBACK"));
    }
    EXPECT_EQ(QDir(place.spool).entryList({"*.jsonl"}, QDir::Files).size(), 1);
    auto store = open(place.url);
    ASSERT_TRUE(store);
    int written = 0, waiting = 0;
    QString error;
    ASSERT_TRUE(results::FlushSpool(*store, written, waiting, error, place.spool)) << error.toStdString();
    EXPECT_EQ(written, 1);
    EXPECT_EQ(waiting, 0);
    EXPECT_TRUE(QDir(place.spool).entryList({"*.jsonl"}, QDir::Files).isEmpty());
    results::TRunRecord run;
    ASSERT_TRUE(store->FindRun(id, run));
    EXPECT_EQ(run.ShownVerdict(), TVerdict::Failed);
    EXPECT_EQ(run.Steps, 16);
    EXPECT_EQ(run.Failures, 1);
    QList<results::TStepRecord> steps;
    ASSERT_TRUE(store->LoadSteps(id, steps));
    ASSERT_EQ(steps.size(), 16);
    for (int n = 0; n < 16; ++n)
        EXPECT_EQ(steps[n].Count, n + 1);
    EXPECT_EQ(steps[14].Values.value(1).Value.toDouble(), 1.5);
}

// A store the program does not know stops it before it writes: a newer schema, a file of
// another kind, another program's database. Each is left as it was.
TEST_P(Results, RefusesStoreItCannotUseAndLeavesItUntouched)
{
    Place place(GetParam());
    {
        auto store = open(place.url);
        ASSERT_TRUE(store);
    }
    ASSERT_TRUE(QSqlQuery(place.raw()).exec("UPDATE meta SET value = '99' WHERE key = 'schema_version'"));
    const auto fingerprint = [&] {
        if (GetParam() == Kind::Sqlite) {
            QFile f(place.url);
            return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
        }
        QSqlQuery q(place.raw());
        q.exec("SELECT string_agg(key || '=' || value, ',' ORDER BY key) FROM meta");
        return q.next() ? q.value(0).toByteArray() : QByteArray();
    };
    if (GetParam() == Kind::Sqlite) {
        place.raw().close();
        QSqlDatabase::removeDatabase("raw_" + place.name);
    }
    const QByteArray before = fingerprint();
    QString error;
    EXPECT_FALSE(results::TResultStore::Open(place.url, error));
    EXPECT_TRUE(error.contains("w wersji 99")) << error.toStdString();
    EXPECT_EQ(fingerprint(), before);

    if (GetParam() == Kind::Sqlite) {
        // Not a database at all, and a damaged one.
        for (const QByteArray& bytes : {QByteArray("GetStatus\nnot a database\n"),
                                        QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xAB')}) {
            QFile f(place.dir.filePath("other.sqlite"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
            f.close();
            EXPECT_FALSE(results::TResultStore::Open(f.fileName(), error));
            EXPECT_TRUE(error.contains("SQLite")) << error.toStdString();
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), bytes);
        }
    } else {
        const QString url = server().NewDatabase(place.name + "_other");
        ASSERT_FALSE(server().Sql(place.name + "_other", "CREATE TABLE parts(id int); SELECT 1").isEmpty());
        EXPECT_FALSE(results::TResultStore::Open(url, error));
        EXPECT_TRUE(error.contains("nie jest magazynem wyników")) << error.toStdString();
        EXPECT_EQ(server().Sql(place.name + "_other", "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"),
                  "1");
    }
}

INSTANTIATE_TEST_SUITE_P(Store, Results, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return kindName(info.param); });

struct UrlCase {
    const char* url;
    bool ok;
    const char* shownOrError; // what the shown URL or the error contains
    const char* never;        // what no text may contain
};

TEST(ResultsUrl, PasswordsAreRefusedAndNeverShown)
{
    const UrlCase cases[] = {
        {"postgresql://tester@db.lab:5433/results", true, "postgresql://tester@db.lab:5433/results", nullptr},
        {"postgresql://tester@x/results?host=/run/pg&port=6000", true, "host=/run/pg", nullptr},
        {"postgresql://tester:Sekret1@db.lab/results", false, "tester:***@db.lab", "Sekret1"},
        {"postgres://tester:@db.lab/results", false, "zawiera hasło", nullptr},
        {"postgresql://db.lab", false, "nie podaje bazy", nullptr},
        {"mysql://root@db/results", false, "nieobsługiwany", nullptr},
        {"sqlite:/tmp/a.sqlite", true, "/tmp/a.sqlite", nullptr},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        results::TStoreAddress a;
        QString error;
        EXPECT_EQ(results::ParseStoreUrl(c.url, a, error), c.ok);
        const QString text = c.ok ? a.Shown : error;
        EXPECT_TRUE(text.contains(c.shownOrError)) << text.toStdString();
        if (c.never) {
            EXPECT_FALSE(text.contains(c.never));
        }
    }
    results::TStoreAddress a;
    QString error;
    ASSERT_TRUE(results::ParseStoreUrl("postgresql://tester@x/results?host=/run/pg&port=6000", a, error));
    EXPECT_EQ(a.Host, "/run/pg");
    EXPECT_EQ(a.Port, 6000);
    EXPECT_EQ(a.Database, "results");
    EXPECT_EQ(results::MaskedUrl("postgresql://u:pw@h/db"), "postgresql://u:***@h/db");
}

// ---- The programs, on simulated modules ----

constexpr int kFirstCom = 61;

struct Bench {
    explicit Bench(int modules)
    {
        QDir().mkpath(home.filePath("sdtester/ports"));
        previousDir = platform::serial::AliasDirectory();
        platform::serial::SetAliasDirectory(home.filePath("sdtester/ports"));
        for (int i = 0; i < modules; ++i) {
            sims.push_back(std::make_unique<sdsim::Simulator>());
            EXPECT_TRUE(sims.back()->start()) << sims.back()->error();
            EXPECT_TRUE(platform::serial::CreateAlias(kFirstCom + i, QString::fromStdString(sims.back()->devicePath())));
        }
    }
    ~Bench()
    {
        for (auto& s : sims)
            s->stop();
        platform::serial::SetAliasDirectory(previousDir);
    }
    QStringList ports() const
    {
        QStringList out;
        for (size_t i = 0; i < sims.size(); ++i)
            out << QString::number(kFirstCom + int(i));
        return out;
    }
    QString write(const QString& name, const QByteArray& text) const
    {
        QFile f(home.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }
    int run(const QString& program, const QStringList& args, QString* out = nullptr, QString* err = nullptr)
    {
        QProcess p;
        start(p, program, args);
        EXPECT_TRUE(p.waitForFinished(300000));
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput());
        if (err)
            *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    void start(QProcess& p, const QString& program, const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        p.setProcessEnvironment(env);
        p.start(program, args);
        EXPECT_TRUE(p.waitForStarted());
    }
    size_t requests() const
    {
        size_t n = 0;
        for (const auto& s : sims)
            n += s->requests().size();
        return n;
    }
    QTemporaryDir home;
    QString previousDir;
    std::vector<std::unique_ptr<sdsim::Simulator>> sims;
};

QString storeUrl(Kind kind, Bench& b, const QString& name)
{
    return kind == Kind::Sqlite ? b.home.filePath(name + ".sqlite") : server().NewDatabase(name);
}

QString uniqueName(const char* what)
{
    static int counter = 0;
    return QStringLiteral("%1_%2_%3").arg(what).arg(::getpid()).arg(++counter);
}

class ResultsTools : public ::testing::TestWithParam<Kind> {};

// Eight modules at once into one store: every step of every run is there.
TEST_P(ResultsTools, EightWorkersAtOnceLoseNothing)
{
    Bench b(8);
    const QString url = storeUrl(GetParam(), b, uniqueName("eight"));
    QString out, err;
    ASSERT_EQ(b.run(SDT_SEQUENCE_TOOL, QStringList{"--results", url, "--unit", "box-1", SDT_EXAMPLES_DIR "/module_check.seq"} + b.ports(),
                    &out, &err),
              0)
        << out.toStdString() << err.toStdString();
    auto store = open(url);
    ASSERT_TRUE(store);
    QList<results::TRunRecord> runs;
    ASSERT_TRUE(store->ListRuns({}, runs));
    ASSERT_EQ(runs.size(), 8);
    QStringList ports;
    for (const results::TRunRecord& r : runs) {
        ports << r.Port;
        EXPECT_EQ(r.ShownVerdict(), TVerdict::Passed) << r.Port.toStdString();
        EXPECT_EQ(r.Steps, 18);
        EXPECT_EQ(r.Unit, "box-1");
        EXPECT_EQ(r.SequenceName, "module_check.seq");
        EXPECT_TRUE(r.HasIdentity);
        EXPECT_TRUE(r.PortSettings.contains("115200")) << r.PortSettings.toStdString();
        QList<results::TStepRecord> steps;
        ASSERT_TRUE(store->LoadSteps(r.Id, steps));
        EXPECT_EQ(steps.size(), 18);
    }
    ports.sort();
    EXPECT_EQ(ports, (QStringList{"COM61", "COM62", "COM63", "COM64", "COM65", "COM66", "COM67", "COM68"}));
    QList<results::TTrendPoint> points;
    ASSERT_TRUE(store->Trend("read_mbps", "", "port", points));
    EXPECT_EQ(points.size(), 8);
}

// A worker killed mid-run (kill -9) leaves its steps so far, the run shown as stopped.
TEST_P(ResultsTools, KilledRunKeepsItsStepsSoFar)
{
    Bench b(1);
    const QString url = storeUrl(GetParam(), b, uniqueName("killed"));
    QProcess tool;
    b.start(tool, SDT_SEQUENCE_TOOL, {"--results", url, b.write("long.seq", "repeat 100000\n  GetStatus\nend\n"), b.ports()[0]});
    auto store = open(url);
    ASSERT_TRUE(store);
    QList<results::TRunRecord> runs;
    ASSERT_TRUE(spinFor([&] { return store->ListRuns({}, runs) && !runs.isEmpty() && runs[0].Steps >= 200; }, 120000));
    // The worker is the coordinator's only child.
    QFile children(QString("/proc/%1/task/%1/children").arg(tool.processId()));
    ASSERT_TRUE(children.open(QIODevice::ReadOnly));
    const qint64 worker = children.readAll().trimmed().toLongLong();
    ASSERT_GT(worker, 0);
    ASSERT_EQ(::kill(pid_t(worker), SIGKILL), 0);
    tool.kill();
    tool.waitForFinished();
    ASSERT_TRUE(store->ListRuns({}, runs));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_FALSE(runs[0].Ended);
    EXPECT_EQ(runs[0].ShownVerdict(), TVerdict::Stopped);
    EXPECT_GE(runs[0].Steps, 200);
    QList<results::TStepRecord> steps;
    ASSERT_TRUE(store->LoadSteps(runs[0].Id, steps));
    ASSERT_EQ(steps.size(), runs[0].Steps);
    for (int n = 0; n < int(steps.size()); ++n)
        ASSERT_EQ(steps[n].Count, n + 1);
    QString out;
    ASSERT_EQ(b.run(SDT_RESULTS_TOOL, {"--results", url, "list", "--verdict", "stopped"}, &out), 0);
    EXPECT_TRUE(out.contains(runs[0].Id.left(8))) << out.toStdString();
}

// The tool on a store of a passing and a failing run: the list and its filters, the failed
// step shown first, CSV that reads back field for field, JSON per run, the trend's figures.
TEST_P(ResultsTools, ListShowExportTrend)
{
    Bench b(1);
    const QString url = storeUrl(GetParam(), b, uniqueName("tool"));
    const QString seq = b.write("speed.seq", "GetProgVer\nrepeat 19\n  TestSpeed\nend\nGetStatus expect card == 9\n");
    QString out, err;
    ASSERT_EQ(b.run(SDT_SEQUENCE_TOOL, {"--results", url, "--unit", "A,\"1\"", seq, b.ports()[0]}, &out, &err), 1) << err.toStdString();
    ASSERT_EQ(b.run(SDT_SEQUENCE_TOOL, {"--results=" + url, b.write("ok.seq", "GetStatus\n"), b.ports()[0]}, &out, &err), 0)
        << err.toStdString();

    ASSERT_EQ(b.run(SDT_RESULTS_TOOL, {"list", "--results", url}, &out, &err), 0) << err.toStdString();
    QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("Przebieg  Początek ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QRegularExpression(R"(niezaliczony\s+21\s+1\s+COM61\s+A,"1")"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QRegularExpression(R"(\szaliczony\s+1\s+0\s+COM61)"))) << lines[2].toStdString();
    const QString failedRun = lines[1].section(' ', 0, 0);
    // The verdict as the list shows it, in any case, or as the store keeps it.
    for (const char* verdict : {"Zaliczony", "passed"}) {
        ASSERT_EQ(b.run(SDT_RESULTS_TOOL, {"list", "--results", url, "--verdict", verdict, "--sequence", "ok.seq"}, &out), 0);
        lines = out.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << verdict << out.toStdString();
        EXPECT_TRUE(lines[1].contains("ok.seq")) << lines[1].toStdString();
    }
    ASSERT_EQ(b.run(SDT_RESULTS_TOOL, {"list", "--results", url, "--since", "2000-01-01", "--until", "2001-01-01"}, &out), 0);
    EXPECT_EQ(out.split('\n', Qt::SkipEmptyParts).size(), 1) << out.toStdString();

    ASSERT_EQ(b.run(SDT_RESULTS_TOOL, {"--results", url, "show", failedRun}, &out, &err), 0) << err.toStdString();
    const qsizetype table = out.indexOf("\nKrok ");
    ASSERT_GT(table, 0) << out.toStdString();
    const QStringList stepLines = out.mid(table + 1).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(stepLines.size(), 22);
    EXPECT_TRUE(stepLines[1].startsWith("21 ")) << stepLines[1].toStdString();
    EXPECT_TRUE(stepLines[1].contains("NIEUDANY")) << stepLines[1].toStdString();
    EXPECT_TRUE(stepLines[1].contains("card: oczekiwano == 9, otrzymano 1")) << stepLines[1].toStdString();
    EXPECT_TRUE(stepLines[2].startsWith("1 ")) << stepLines[2].toStdString();
    EXPECT_TRUE(out.contains("program_id 7, wersja 3")) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(R"(\nWynik:\s+niezaliczony\n)"))) << out.toStdString();

    // CSV read back by an RFC 4180 reader of the test's own.
    ASSERT_EQ(b.run(SDT_RESULTS_TOOL, {"--results", url, "export", "--format", "csv", "--unit", "A,\"1\""}, &out), 0);
    QList<QStringList> rows{{}};
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        if (quoted) {
            if (c == '"' && i + 1 < out.size() && out[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.last() << field, field.clear();
        } else if (c == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
            rows.last() << field, field.clear();
            rows << QStringList{};
            ++i;
        } else {
            field += c;
        }
    }
    ASSERT_TRUE(rows.last().isEmpty() && field.isEmpty()) << "CSV does not end with CRLF";
    rows.removeLast();
    ASSERT_EQ(rows.size(), 22); // the header and 21 steps
    const QStringList& header = rows[0];
    for (const QStringList& r : rows)
        ASSERT_EQ(r.size(), header.size());
    EXPECT_EQ(rows[1][header.indexOf("unit")], "A,\"1\"");
    EXPECT_EQ(rows[21][header.indexOf("text")], "GetStatus expect card == 9");
    EXPECT_EQ(rows[21][header.indexOf("passed")], "0");
    const QJsonObject values = QJsonDocument::fromJson(rows[2][header.indexOf("values")].toUtf8()).object();
    EXPECT_TRUE(values.value("read_mbps").isDouble()) << rows[2].join('|').toStdString();

    ASSERT_EQ(b.run(SDT_RESULTS_TOOL, {"--results", url, "export", "--format=json"}, &out), 0);
    const QJsonArray runs = QJsonDocument::fromJson(out.toUtf8()).array();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].toObject().value("verdict").toString(), "failed");
    EXPECT_EQ(runs[0].toObject().value("steps").toArray().size(), 21);
    EXPECT_EQ(runs[0].toObject().value("program_id").toInt(), 7);
    EXPECT_EQ(runs[1].toObject().value("steps").toArray()[0].toObject().value("values").toObject().value("card").toInt(), 1);

    // The simulator's speed test gives the same figure each time: 19 values of 50 MB / 4 s.
    ASSERT_EQ(b.run(SDT_RESULTS_TOOL, {"--results", url, "trend", "read_mbps", "--command", "TestSpeed", "--by", "unit"}, &out), 0);
    lines = out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    EXPECT_TRUE(lines[1].contains(QRegularExpression(R"(^A,"1"\s+19\s+12.5\s+12.5\s+12.5\s+12.5\s)"))) << lines[1].toStdString();
    ASSERT_EQ(b.run(SDT_RESULTS_TOOL, {"--results", url, "trend", "read_mbps", "--command", "GetStatus"}, &out, &err), 0);
    EXPECT_EQ(out.split('\n', Qt::SkipEmptyParts).size(), 1);
    EXPECT_TRUE(err.contains("brak wartości")) << err.toStdString();
}

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The part of a report page from `start` to the end of the table after it.
QString section(const QString& page, const QString& start)
{
    const qsizetype at = page.indexOf(start);
    return at < 0 ? QString() : page.mid(at).section(QStringLiteral("</table>"), 0, 0);
}

// The HTML report from both programs, over a store with a passing module and two failing
// ones: sdt_sequence's holds the ports of its own run, found by the run ids its workers
// report; sdt_results' holds the runs its filters choose. Each has every module, the failed
// step with what was expected and what came, the limits the sequence set, and renders in
// Chromium without a console message.
TEST_P(ResultsTools, HtmlReportFromBothPrograms)
{
    Bench b(2);
    const QString url = storeUrl(GetParam(), b, uniqueName("report"));
    const QString ok = b.write("ok.seq", "TestSpeed expect read_mbps >= 5, read_mbps <= 40\n");
    const QString bad = b.write("bad.seq", "TestSpeed expect read_mbps >= 5\nGetStatus expect card == 9\n");
    QString out, err;
    ASSERT_EQ(b.run(SDT_SEQUENCE_TOOL, {"--results", url, "--unit", "good-1", ok, b.ports()[0]}, &out, &err), 0)
        << err.toStdString();
    const QString ofRun = b.home.filePath("run.html");
    ASSERT_EQ(b.run(SDT_SEQUENCE_TOOL, QStringList{"--results", url, "--html=" + ofRun, bad} + b.ports(), &out, &err), 1)
        << err.toStdString();
    EXPECT_FALSE(err.contains("raport HTML")) << err.toStdString();

    auto store = open(url);
    ASSERT_TRUE(store);
    QList<results::TRunRecord> failed;
    results::TRunFilter filter;
    filter.Verdict = "failed";
    ASSERT_TRUE(store->ListRuns(filter, failed));
    ASSERT_EQ(failed.size(), 2);

    const QString run = readAll(ofRun);
    const QString runSummary = section(run, "class=\"summary\"");
    EXPECT_TRUE(runSummary.contains("<tr><td>COM61</td>")) << runSummary.toStdString();
    EXPECT_TRUE(runSummary.contains("<tr><td>COM62</td>")) << runSummary.toStdString();
    EXPECT_FALSE(run.contains("good-1")) << "a run of another invocation is on the page";
    for (const results::TRunRecord& r : failed)
        EXPECT_TRUE(run.contains("<code>" + r.Id.left(8) + "</code>")) << r.Id.toStdString();

    const QString all = b.home.filePath("all.html");
    ASSERT_EQ(b.run(SDT_RESULTS_TOOL, {"report", "--results", url, "--html", all, "--since", "2000-01-01"}, &out, &err), 0)
        << err.toStdString();
    const QString page = readAll(all);
    EXPECT_TRUE(page.contains("--since 2000-01-01")) << "the page says how its runs were chosen";
    const QString summary = section(page, "class=\"summary\"");
    for (const char* module : {"good-1", "COM61", "COM62"})
        EXPECT_TRUE(summary.contains(QStringLiteral("<tr><td>%1</td>").arg(module))) << module;
    EXPECT_TRUE(page.contains("zaliczone: 1")) << page.toStdString();
    EXPECT_TRUE(page.contains("niezaliczone: 2")) << page.toStdString();
    const QString failures = section(page, "class=\"failures\"");
    EXPECT_EQ(failures.count("<tr><td>"), 2) << failures.toStdString();
    EXPECT_TRUE(failures.contains("card: oczekiwano == 9, otrzymano 1")) << failures.toStdString();
    // The limits, from each run's own sequence: both of ok.seq for good-1, the lower one of
    // bad.seq for the others.
    const QString speed = section(page, "<h3>TestSpeed.read_mbps</h3>");
    EXPECT_TRUE(speed.contains(QRegularExpression(R"(<tr><td>good-1</td>.*<td class="n">5</td><td class="n">40</td></tr>)")))
        << speed.toStdString();
    EXPECT_TRUE(speed.contains(QRegularExpression(R"(<tr><td>COM62</td>.*<td class="n">5</td><td class="n"></td></tr>)")))
        << speed.toStdString();
    EXPECT_TRUE(section(page, "<h3>GetStatus.card</h3>").contains(R"(<td class="n">9</td><td class="n">9</td></tr>)"))
        << page.toStdString();

    const ChromiumOutcome shown = RunChromium(b.home.filePath("profile"), {"--dump-dom"}, all);
    ASSERT_TRUE(shown.ok) << shown.log.toStdString();
    EXPECT_FALSE(shown.log.contains(":CONSOLE")) << shown.log.toStdString();
    EXPECT_TRUE(shown.out.contains("<td>good-1</td>"));
    EXPECT_EQ(QString::fromUtf8(shown.out).count(QRegularExpression(R"(<figure class="chart histogram">\s*<svg )")), 3);

    // The list's filters choose the runs.
    ASSERT_EQ(b.run(SDT_RESULTS_TOOL, {"report", "--results", url, "--html", all, "--verdict", "niezaliczony"}, &out, &err), 0)
        << err.toStdString();
    const QString chosen = readAll(all);
    EXPECT_FALSE(chosen.contains("good-1"));
    EXPECT_TRUE(chosen.contains("niezaliczone: 2"));
}

// What stops sdt_sequence before any frame, and what sdt_results refuses: status 2 with the
// reason on one line.
TEST_P(ResultsTools, BadStoreOrOptionStopsWithStatus2)
{
    Bench b(1);
    const QString newer = storeUrl(GetParam(), b, uniqueName("newer"));
    {
        auto store = open(newer);
    }
    if (GetParam() == Kind::Sqlite) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "newer");
        db.setDatabaseName(newer);
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec("UPDATE meta SET value = '2' WHERE key = 'schema_version'"));
        db.close();
    } else {
        server().Sql(QUrl(newer).path().mid(1), "UPDATE meta SET value = '2' WHERE key = 'schema_version'");
    }
    const QString unreachable = GetParam() == Kind::Sqlite
        ? b.write("notes.txt", "no database here\n")
        : QString("postgresql://sdt@localhost/none?host=%1&port=5432").arg(b.home.path());
    const QString okStore = storeUrl(GetParam(), b, uniqueName("ok"));
    const QString seq = b.write("s.seq", "GetStatus\n");
    struct Case {
        const char* name;
        QString program;
        QStringList args;
        const char* errHas;
    } cases[] = {
        {"NewerSchema", SDT_SEQUENCE_TOOL, {"--results", newer, seq, b.ports()[0]}, "w wersji 2"},
        {"StoreUnusable", SDT_SEQUENCE_TOOL, {"--results", unreachable, seq, b.ports()[0]},
         GetParam() == Kind::Sqlite ? "nie jest plikiem bazy SQLite" : "nie można połączyć się z"},
        {"PasswordInUrl", SDT_SEQUENCE_TOOL, {"--results", "postgresql://sdt:Tajne9@localhost/x", seq, b.ports()[0]}, "***"},
        {"ResultsWithoutValue", SDT_SEQUENCE_TOOL, {seq, b.ports()[0], "--results"}, "opcja „--results” wymaga wartości\nWięcej informacji: „sdt_sequence --help”."},
        {"ToolNewerSchema", SDT_RESULTS_TOOL, {"--results", newer, "list"}, "w wersji 2"},
        {"ToolUnknownOption", SDT_RESULTS_TOOL, {"--results", okStore, "list", "--colour"}, "nieznana opcja „--colour”"},
        {"ToolOptionOfOtherCommand", SDT_RESULTS_TOOL, {"--results", okStore, "show", "abc", "--by", "day"}, "--by nie dotyczy"},
        {"ToolNoSuchRun", SDT_RESULTS_TOOL, {"--results", okStore, "show", "0123abcd"}, "nie ma przebiegu „0123abcd”"},
        {"ToolBadFormat", SDT_RESULTS_TOOL, {"--results", okStore, "export", "--format", "xml"}, "nieprawidłowy format „xml”"},
        {"ToolBadTime", SDT_RESULTS_TOOL, {"--results", okStore, "list", "--since", "yesterday"}, "--since „yesterday”"},
        {"ToolUnknownCommand", SDT_RESULTS_TOOL, {"--results", okStore, "lsit"}, "nieznane polecenie „lsit”"},
        // The system's reason in Polish, like every text of the program.
        {"ToolStoreIsAFolder", SDT_RESULTS_TOOL, {"--results", b.home.path(), "list"}, "to jest katalog"},
        {"ToolBadVerdict", SDT_RESULTS_TOOL, {"--results", okStore, "list", "--verdict", "ok"}, "nieprawidłowy wynik „ok”"},
        {"ToolReportWithoutFile", SDT_RESULTS_TOOL, {"--results", okStore, "report"}, "(--html PLIK)"},
        {"ToolReportUnwritable", SDT_RESULTS_TOOL, {"--results", okStore, "report", "--html", b.home.filePath("none/r.html")},
         "nie można zapisać raportu HTML"},
        // The page is read back from the store, so it needs the runs recorded.
        {"HtmlWithoutResults", SDT_SEQUENCE_TOOL, {"--no-results", "--html", b.home.filePath("r.html"), seq, b.ports()[0]},
         "opcja „--html” wymaga zapisu wyników"},
        {"HtmlUnwritable", SDT_SEQUENCE_TOOL, {"--results", okStore, "--html", b.home.filePath("none/r.html"), seq, b.ports()[0]},
         "nie można zapisać"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString out, err;
        EXPECT_EQ(b.run(c.program, c.args, &out, &err), 2) << out.toStdString() << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.errHas))) << err.toStdString();
        EXPECT_FALSE(err.contains("Tajne9"));
        // One line, and for a mistake in the command line a hint to --help after it.
        EXPECT_EQ(err.count(QLatin1Char(0x0a)), err.contains("Więcej informacji") ? 2 : 1) << err.toStdString();
    }
    EXPECT_EQ(b.requests(), 0u); // no frame was sent
    // The refused stores were left as they were.
    QString error;
    EXPECT_FALSE(results::TResultStore::Open(newer, error));
    EXPECT_TRUE(error.contains("w wersji 2"));
    if (GetParam() == Kind::Sqlite) {
        QFile f(unreachable);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("no database here\n"));
    }
    // Recording off: the run goes on without any store.
    QString out, err;
    EXPECT_EQ(b.run(SDT_SEQUENCE_TOOL, {"--no-results", "--results", newer, seq, b.ports()[0]}, &out, &err), 0) << err.toStdString();
    for (const char* ok : {"--help", "--version"})
        EXPECT_EQ(b.run(SDT_RESULTS_TOOL, {ok}, &out), 0) << ok;
    EXPECT_TRUE(out.startsWith("sdt_results ")) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Store, ResultsTools, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return kindName(info.param); });

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
