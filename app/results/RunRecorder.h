#pragma once
// Records one sequence run as it goes: it listens to the runner's step reports and hands
// them to a writer thread of its own, which writes them to the store in small transactions
// (a batch at most every fifth of a second, or sooner when many steps wait). The run never
// waits on the store: a store that cannot be opened or fails midway sends the rest of the
// record to the spool, to be written when it can be reached again.

#include "ResultStore.h"
#include "Spool.h"

#include "app/sequence/SequenceRunner.h"

#include <QElapsedTimer>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

class TComPort;

namespace results {

class TRunRecorder {
public:
    // Starts recording `run` (made by NewRun) into the store at `storeUrl`. With
    // `flushSpoolFirst` what the spool holds for that store is written before it.
    TRunRecorder(QString storeUrl, TRunRecord run, bool flushSpoolFirst = false, TStoreOptions options = {},
                 QString spoolFolder = SpoolFolder());
    // A recorder not finished ends its run as stopped.
    ~TRunRecorder();
    TRunRecorder(const TRunRecorder&) = delete;
    TRunRecorder& operator=(const TRunRecorder&) = delete;

    // A new run now: a new id, this station, this program, the port's settings and, for a
    // converter, its serial number and description; the sequence's name, text and hash.
    static TRunRecord NewRun(const QString& sequencePath, const QByteArray& text, const TComPort* port, const QString& unit);

    const QString& RunId() const { return FRun.Id; }

    // Listens to the runner's steps, after whatever listened before.
    void Attach(sequence::TSequenceRunner& runner);
    void Step(const sequence::TStepReport& report);
    // Ends the run with the report's verdict, or the given one, and waits until the record is
    // in the store or the spool.
    void Finish(const sequence::TRunReport& report);
    void Finish(TVerdict verdict, const QString& reason = {});

    // After Finish: empty when the whole record is in the store; else what became of it.
    QString Problem() const;
    bool Spooled() const;

    static TStepRecord StepOf(const sequence::TStepReport& report, int64_t atMs);

private:
    void Write();
    void ToSpool(const QString& why, std::unique_ptr<TSpoolWriter>& spool);

    const QString FUrl;
    TRunRecord FRun;
    const bool FFlushFirst;
    const TStoreOptions FOptions;
    const QString FSpoolFolder;
    QElapsedTimer FClock;
    bool FIdentitySeen = false;
    bool FFinished = false;

    mutable std::mutex FMutex;
    std::condition_variable FWake;
    QList<TStepRecord> FPending;
    struct TIdentity {
        int ProgramId, Version;
        QString Stamp;
    };
    std::optional<TIdentity> FIdentity;
    bool FEnd = false;
    int64_t FEndMs = 0;
    TVerdict FVerdict = TVerdict::Stopped;
    QString FReason;
    QString FProblem;
    bool FSpooled = false;
    std::thread FThread;
};

} // namespace results
