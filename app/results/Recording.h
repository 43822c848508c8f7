#pragma once
// How a program that runs sequences records them: the options it takes (--results URL,
// --no-results, --unit NAME) and the few calls around a run, so the program itself needs
// only a hook of a few lines.

#include "RunRecorder.h"

#include <QStringList>

#include <memory>

namespace results {

struct TRecordingOptions {
    bool Enabled = true;
    QString Url;          // empty: the default store
    QString Unit;
    QString SequenceName; // a worker is given the file's name by its coordinator

    // Takes its options out of `args` (also the --opt=value form); false with `error` for
    // one without its value.
    bool Take(QStringList& args, QString& error);
    // The same options, to hand on to a worker that records its own run.
    QStringList Args(const QString& sequencePath) const;
    // Opens the store once, before anything is sent: its schema is made or migrated here,
    // not by several workers at once, and what waits in the spool is written. False with
    // the reason when the store cannot be used.
    bool CheckStore(QString& error) const;
    // Starts recording a run on `port`; null when recording is off.
    std::unique_ptr<TRunRecorder> Start(const QByteArray& text, const TComPort& port, bool flushSpoolFirst = false) const;
    // Records a run that could not begin (its port did not open). Gives the store's problem.
    QString RecordError(const QByteArray& text, const TComPort& port, const QString& reason) const;
};

} // namespace results
