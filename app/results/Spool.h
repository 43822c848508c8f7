#pragma once
// What a store could not take during a run waits in a spool file beside the default store,
// one file per run, and is written when that store can be reached again. A file is a list of
// JSON lines (the run, batches of steps, the module's identity, the end), appended as the
// run goes, so a process that dies leaves all but its last line readable. Its writer holds
// a lock file beside it while the run lasts; a flush takes only files whose lock is free.

#include "ResultStore.h"

#include <QFile>
#include <QLockFile>

#include <memory>

namespace results {

QString SpoolFolder();

class TSpoolWriter {
public:
    // `storeKey` names the store the record is meant for (TStoreAddress::Key).
    TSpoolWriter(QString storeKey, QString folder = SpoolFolder());
    ~TSpoolWriter();

    bool Start(const TRunRecord& run);
    bool Steps(const QList<TStepRecord>& steps);
    bool Identity(int programId, int version, const QString& stamp);
    bool End(int64_t endMs, TVerdict verdict, const QString& reason);
    QString Path() const { return FFile.fileName(); }
    QString Error() const { return FError; }

private:
    bool Put(const QByteArray& line);
    QString FKey, FFolder, FError;
    QFile FFile;
    std::unique_ptr<QLockFile> FLock;
};

// Writes the spooled runs meant for `store` into it and removes their files. `written`
// counts the runs written, `waiting` those left (for other stores, or still being written).
bool FlushSpool(TResultStore& store, int& written, int& waiting, QString& error, const QString& folder = SpoolFolder());

} // namespace results
