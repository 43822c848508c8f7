/*
 * Records a sequence run without holding up the thread that runs it. Step turns each report into a
 * record and queues it under FMutex, while one writer thread, started by the constructor, takes
 * the queue in batches and passes it to the result store. If the store cannot be opened or a write
 * fails, the writer switches to a spool and stays with it for the rest of the run. Finish hands
 * over the verdict and waits for the writer to drain the queue, so it has to come after the last
 * Step.
 */
#include "RunRecorder.h"

#include "Spool.h"

#include "comm/TComPort.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

namespace results {

namespace {

constexpr int kBatchSteps = 64;
constexpr int64_t kBatchMs = 200;
// How often the writer looks for work. It sleeps between looks instead of waiting on a
// condition variable with a time limit: such timed waits spin holding the mutex with
// mingw's thread library under Wine (starving the runner), and ThreadSanitizer cannot
// follow them; a short sleep behaves the same everywhere.
constexpr auto kLookEvery = std::chrono::milliseconds(5);

int64_t nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The first variable that is not empty wins: with USER unset and LOGNAME=ann the result is ann.
QString loginName()
{
    for (const char* name : {"USER", "LOGNAME", "USERNAME"}) {
        const QString v = qEnvironmentVariable(name);
        if (!v.isEmpty())
            return v;
    }
    // A service or a container may set none of them; the home folder is named after the user.
    return QDir::home().dirName();
}

// Narrows a decoded value to the three forms TValue keeps: double, qlonglong or text. Float widens
// to double, bytes become text, and other types go to a whole number if Qt can convert them (true
// becomes 1), otherwise to text.
QVariant storedValue(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return TModuleCommands::BytesAsText(reinterpret_cast<const uint8_t*>(b.constData()), int(b.size()));
    }
    default:
        return v.canConvert<qlonglong>() ? QVariant(v.toLongLong()) : QVariant(v.toString());
    }
}

} // namespace

// The file is not read again: the path gives only its name, and the hash is taken over the text
// passed in, so text and hash always agree. A null port leaves the port fields empty.
TRunRecord TRunRecorder::NewRun(const QString& sequencePath, const QByteArray& text, const TComPort* port, const QString& unit)
{
    TRunRecord r;
    r.Id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.StartMs = nowMs();
    r.Host = QSysInfo::machineHostName();
    r.Login = loginName();
    r.ProgramVersion = QCoreApplication::applicationVersion();
    if (port) {
        r.Port = port->ComString();
        r.PortSettings = port->FormatujUstawieniaDostepne();
        const TComPort::TPortDataParts parts = TComPort::ParsePortData(port->PortData());
        if (parts.Typ == TComPort::tpUSB) {
            r.PortSerial = parts.Main;
            r.PortDescription = parts.Opis;
        }
    }
    r.SequenceName = QFileInfo(sequencePath).fileName();
    r.SequenceText = text;
    r.SequenceSha256 = Sha256Hex(text);
    r.Unit = unit;
    return r;
}

TRunRecorder::TRunRecorder(QString storeUrl, TRunRecord run, bool flushSpoolFirst, TStoreOptions options, QString spoolFolder)
    : FUrl(std::move(storeUrl))
    , FRun(std::move(run))
    , FFlushFirst(flushSpoolFirst)
    , FOptions(options)
    , FSpoolFolder(std::move(spoolFolder))
{
    FClock.start();
    // Not first on the writer's thread (see LoadDrivers).
    TResultStore::LoadDrivers();
    // Started last, because Write at once uses FClock, FRun and the other members set above.
    FThread = std::thread([this] { Write(); });
}

TRunRecorder::~TRunRecorder()
{
    // Destroying a std::thread that is still joinable ends the program, so a recorder never
    // finished is closed here as a stopped run.
    if (!FFinished)
        Finish(TVerdict::Stopped);
}

// Chains to the handler already set, which runs first. The new handler keeps a plain pointer to
// this recorder, so the runner must not report steps once the recorder is gone.
void TRunRecorder::Attach(sequence::TSequenceRunner& runner)
{
    auto before = runner.OnStep;
    runner.OnStep = [this, before](const sequence::TStepReport& r) {
        if (before)
            before(r);
        Step(r);
    };
}

TStepRecord TRunRecorder::StepOf(const sequence::TStepReport& r, int64_t atMs)
{
    TStepRecord s;
    s.Count = r.Number;
    s.Line = r.Line;
    if (r.Step) {
        s.Text = r.Step->Text;
        switch (r.Step->Kind) {
        case sequence::TStepInfo::TKind::Pause: s.Command = QStringLiteral("pause"); break;
        case sequence::TStepInfo::TKind::WaitModule: s.Command = QStringLiteral("wait-module"); break;
        default: s.Command = r.Step->Command ? QString::fromLatin1(r.Step->Command->Name) : QString(); break;
        }
    }
    s.Status = r.Result.Status;
    s.Passed = r.Passed;
    // The exchange is timed in milliseconds; the store keeps microseconds so a finer clock
    // needs no new schema.
    s.RoundTripUs = int64_t(r.Ms) * 1000;
    s.AtMs = atMs;
    if (!r.Passed)
        s.Failure = r.Reason;
    s.Values.reserve(r.Result.Values.size());
    for (const TCommandValue& v : r.Result.Values)
        s.Values.push_back({v.Name, storedValue(v.Value)});
    return s;
}

void TRunRecorder::Step(const sequence::TStepReport& r)
{
    TStepRecord s = StepOf(r, FClock.elapsed());
    // The module's identity is that of the first program version the run was given.
    std::optional<TIdentity> identity;
    if (!FIdentitySeen && r.Result.Command == QLatin1String("GetProgVer") && r.Result.Complete &&
        r.Result.Has(QStringLiteral("program_id"))) {
        // Read and set without the lock, since the writer never touches it; Step must therefore
        // not be called from two threads at once.
        FIdentitySeen = true;
        identity = TIdentity{r.Result.Value(QStringLiteral("program_id")).toInt(),
                             r.Result.Value(QStringLiteral("version")).toInt(),
                             r.Result.Value(QStringLiteral("stamp")).toString()};
    }
    // The step and its identity go in under one lock, so the writer takes them in the same batch.
    std::lock_guard<std::mutex> lock(FMutex);
    FPending.push_back(std::move(s));
    if (identity)
        FIdentity = identity;
}

void TRunRecorder::Finish(const sequence::TRunReport& report)
{
    // Stopping outranks failing: a run stopped after two failures is stored as stopped, not
    // failed.
    Finish(report.Stopped ? TVerdict::Stopped : report.Failures ? TVerdict::Failed : TVerdict::Passed);
}

void TRunRecorder::Finish(TVerdict verdict, const QString& reason)
{
    if (FFinished)
        return;
    FFinished = true;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FEnd = true;
        // Counted from the start rather than read from the wall clock again, so a clock change
        // during the run does not distort its length: a start of 1000 and 2500 ms elapsed give
        // 3500.
        FEndMs = FRun.StartMs + FClock.elapsed();
        FVerdict = verdict;
        FReason = reason;
    }
    FThread.join();
}

QString TRunRecorder::Problem() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FProblem;
}

bool TRunRecorder::Spooled() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FSpooled;
}

void TRunRecorder::ToSpool(const QString& why, std::unique_ptr<TSpoolWriter>& spool)
{
    TStoreAddress a;
    QString error;
    const bool known = ParseStoreUrl(FUrl, a, error);
    // The spool is given the store's key, not the URL as typed, so different spellings of one
    // store match. A URL that cannot be parsed has no key, so nothing is spooled and the parser's
    // error is reported.
    spool = std::make_unique<TSpoolWriter>(known ? a.Key : QString(), FSpoolFolder);
    const bool ok = known && spool->Start(FRun);
    std::lock_guard<std::mutex> lock(FMutex);
    if (ok) {
        FSpooled = true;
        FProblem = QStringLiteral("magazyn wyników %1 niedostępny (%2); zapis przebiegu odłożono do %3")
                       .arg(MaskedUrl(FUrl.isEmpty() ? a.Shown : FUrl), why, spool->Path());
    } else {
        // Built before the reset below, since it reads the spool's own error.
        FProblem = QStringLiteral("magazyn wyników niedostępny (%1) i nie można odłożyć zapisu: %2")
                       .arg(why, known ? spool->Error() : error);
        spool.reset();
    }
}

void TRunRecorder::Write()
{
    QString error;
    // Opened here, not in the constructor, because a store belongs to the thread that opened it.
    std::unique_ptr<TResultStore> store = TResultStore::Open(FUrl, error, FOptions);
    std::unique_ptr<TSpoolWriter> spool;
    if (store && FFlushFirst) {
        int written = 0, waiting = 0;
        QString flushError;
        // The outcome is not examined: records left over from earlier runs do not keep this one
        // from being stored.
        FlushSpool(*store, written, waiting, flushError, FSpoolFolder);
    }
    if (store && !store->BeginRun(FRun)) {
        error = store->LastError();
        store.reset();
    }
    if (!store) {
        ToSpool(error, spool);
    }

    int64_t lastBatch = FClock.elapsed();
    while (true) {
        QList<TStepRecord> steps;
        std::optional<TIdentity> identity;
        bool end = false;
        {
            std::lock_guard<std::mutex> lock(FMutex);
            // The 200 ms count from the last batch, not from the oldest waiting step. Ten steps
            // queued 150 ms after a batch wait another 50 ms, but a step that follows a long pause
            // goes out at the next look.
            const bool due = FEnd || FIdentity || FPending.size() >= kBatchSteps ||
                             (!FPending.isEmpty() && FClock.elapsed() - lastBatch >= kBatchMs);
            if (due) {
                // Swapping keeps the lock short; the slow writing below happens outside it, so
                // Step does not wait for the store.
                steps.swap(FPending);
                identity.swap(FIdentity);
                end = FEnd;
            }
        }
        if (steps.isEmpty() && !identity && !end) {
            std::this_thread::sleep_for(kLookEvery);
            continue;
        }
        lastBatch = FClock.elapsed();
        if (store) {
            bool ok = store->AddSteps(FRun.Id, steps);
            if (ok && identity)
                ok = store->SetIdentity(FRun.Id, identity->ProgramId, identity->Version, identity->Stamp);
            // FEndMs, FVerdict and FReason are read without the lock: Finish sets them once, in
            // the same locked block as FEnd, which has been seen by now.
            if (ok && end)
                ok = store->EndRun(FRun.Id, FEndMs, FVerdict, FReason);
            if (!ok) {
                // What failed goes to the spool whole; a part the store did take is skipped
                // when the spool is written.
                const QString why = store->LastError();
                store.reset();
                ToSpool(why, spool);
            } else {
                steps.clear();
                identity.reset();
            }
        }
        // Not an else branch: a batch the store has just refused is still in steps and identity
        // and goes to the new spool here. With neither store nor spool the loop keeps emptying the
        // queue until the end.
        if (spool) {
            bool ok = steps.isEmpty() || spool->Steps(steps);
            if (ok && identity)
                ok = spool->Identity(identity->ProgramId, identity->Version, identity->Stamp);
            if (ok && end)
                ok = spool->End(FEndMs, FVerdict, FReason);
            if (!ok) {
                std::lock_guard<std::mutex> lock(FMutex);
                FProblem += QStringLiteral("; ") + spool->Error();
                spool.reset();
            }
        }
        // Leaves even when the last write failed, otherwise the join in Finish would never return.
        if (end)
            break;
    }
}

} // namespace results
