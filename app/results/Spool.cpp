/*
 * Writes a run's record to disk as JSON lines and later plays such files back into a store. Start
 * takes the lock, opens the file and puts the run line first; the other records follow through the
 * same append and flush, each marked with its kind under "k". FlushSpool goes through the folder
 * in name order, passes over files that are locked or meant for another store, and hands the rest
 * to the store line by line in the order they were written.
 */
#include "Spool.h"

#include "RecordJson.h"

#include "cli/SystemError.h"

#include <QDir>
#include <QJsonDocument>

namespace results {

namespace {

// Compact JSON has no line breaks of its own and writes one inside a text as an escape, so the
// newline added here is the only one in a record. FlushSpool relies on that when it splits a file
// at '\n'.
QByteArray line(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'; }

} // namespace

QString SpoolFolder() { return QDir(DataFolder()).filePath(QStringLiteral("spool")); }

TSpoolWriter::TSpoolWriter(QString storeKey, QString folder)
    : FKey(std::move(storeKey))
    , FFolder(std::move(folder))
{
}

TSpoolWriter::~TSpoolWriter()
{
    // The file is closed before the lock goes, so a flush that gets the lock finds no writer
    // behind it. The members' own destructors would do it the other way round, since FLock is
    // declared after FFile.
    FFile.close();
    if (FLock)
        FLock->unlock();
}

bool TSpoolWriter::Start(const TRunRecord& run)
{
    if (!QDir().mkpath(FFolder)) {
        FError = QStringLiteral("nie można utworzyć folderu %1").arg(FFolder);
        return false;
    }
    const QString path = QDir(FFolder).filePath(run.Id + QStringLiteral(".jsonl"));
    FLock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    // Held for the whole run, however long: only a writer that is gone frees it early.
    FLock->setStaleLockTime(0);
    // Locked before the file is opened; a wait of 0 makes a busy file fail at once instead of
    // holding up the caller.
    if (!FLock->tryLock(0)) {
        FError = QStringLiteral("plik %1 jest zajęty").arg(path);
        return false;
    }
    FFile.setFileName(path);
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Append)) {
        FError = QStringLiteral("nie można zapisać %1: %2").arg(path, cli::PolishSystemError(FFile.errorString()));
        return false;
    }
    QJsonObject o = RunToJson(run, true);
    o.insert(QStringLiteral("k"), QStringLiteral("run"));
    o.insert(QStringLiteral("store"), FKey);
    return Put(line(o));
}

bool TSpoolWriter::Put(const QByteArray& text)
{
    // When Start could not open the file, later calls end here and FError keeps the reason Start
    // gave.
    if (!FFile.isOpen())
        return false;
    // Each record is flushed at once, so it does not sit in Qt's buffer when the process dies.
    if (FFile.write(text) != text.size() || !FFile.flush()) {
        FError = QStringLiteral("nie można zapisać %1: %2").arg(FFile.fileName(), cli::PolishSystemError(FFile.errorString()));
        return false;
    }
    return true;
}

bool TSpoolWriter::Steps(const QList<TStepRecord>& steps)
{
    QJsonArray list;
    for (const TStepRecord& s : steps)
        list.append(StepToJson(s, true));
    return Put(line(QJsonObject{{QStringLiteral("k"), QStringLiteral("steps")}, {QStringLiteral("steps"), list}}));
}

bool TSpoolWriter::Identity(int programId, int version, const QString& stamp)
{
    return Put(line(QJsonObject{{QStringLiteral("k"), QStringLiteral("identity")},
                                {QStringLiteral("program_id"), programId},
                                {QStringLiteral("module_version"), version},
                                {QStringLiteral("module_stamp"), stamp}}));
}

bool TSpoolWriter::End(int64_t endMs, TVerdict verdict, const QString& reason)
{
    return Put(line(QJsonObject{{QStringLiteral("k"), QStringLiteral("end")},
                                {QStringLiteral("end_ms"), double(endMs)},
                                {QStringLiteral("verdict"), VerdictName(verdict)},
                                {QStringLiteral("reason"), reason}}));
}

bool FlushSpool(TResultStore& store, int& written, int& waiting, QString& error, const QString& folder)
{
    written = waiting = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        QLockFile lock(path + QStringLiteral(".lock"));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0)) {
            ++waiting;
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            ++waiting;
            continue;
        }
        const QList<QByteArray> lines = file.readAll().split('\n');
        file.close();
        const QJsonObject head = QJsonDocument::fromJson(lines.value(0)).object();
        if (head.value(QStringLiteral("k")).toString() != QLatin1String("run")) {
            // Not ours, or cut before its first line ended: nothing in it can be written.
            if (lines.value(0).isEmpty() || lines.size() == 1)
                file.remove();
            else
                ++waiting;
            continue;
        }
        if (head.value(QStringLiteral("store")).toString() != store.Address().Key) {
            ++waiting;
            continue;
        }
        const TRunRecord run = RunFromJson(head);
        bool ok = store.BeginRun(run);
        // A last line cut by the writer's death does not parse and is left out.
        for (qsizetype i = 1; ok && i < lines.size(); ++i) {
            QJsonParseError parse;
            const QJsonObject o = QJsonDocument::fromJson(lines[i], &parse).object();
            if (parse.error != QJsonParseError::NoError)
                continue;
            const QString kind = o.value(QStringLiteral("k")).toString();
            if (kind == QLatin1String("steps")) {
                QList<TStepRecord> steps;
                for (const QJsonValue& s : o.value(QStringLiteral("steps")).toArray())
                    steps << StepFromJson(s.toObject());
                ok = store.AddSteps(run.Id, steps);
            } else if (kind == QLatin1String("identity")) {
                ok = store.SetIdentity(run.Id, o.value(QStringLiteral("program_id")).toInt(),
                                       o.value(QStringLiteral("module_version")).toInt(),
                                       o.value(QStringLiteral("module_stamp")).toString());
            } else if (kind == QLatin1String("end")) {
                // Reached only through an end line: a run whose writer died before writing one
                // gets no EndRun here.
                TVerdict v = TVerdict::Stopped;
                VerdictFromName(o.value(QStringLiteral("verdict")).toString(), v);
                ok = store.EndRun(run.Id, int64_t(o.value(QStringLiteral("end_ms")).toDouble()), v,
                                  o.value(QStringLiteral("reason")).toString());
            }
        }
        // A refusal by the store ends the whole flush, not just this file. The file stays
        // complete, so the next flush sends it again from its run line.
        if (!ok) {
            error = store.LastError();
            return false;
        }
        // Removed only after the store took the lines, and while `lock` is still held, so no other
        // flush can pick the file up in between.
        QFile::remove(path);
        ++written;
    }
    return true;
}

} // namespace results
