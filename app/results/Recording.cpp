/*
 * Turns the command line into recording settings and wraps the calls around a run. Take strips the
 * recording options from the arguments, Args writes them out again for a worker, and CheckStore
 * opens the store once before a run needs it. Start gives a recorder while recording is on, and
 * RecordError uses it for a run that ends before its first step.
 */
#include "Recording.h"

namespace results {

bool TRecordingOptions::Take(QStringList& args, QString& error)
{
    // The index moves on just for arguments left in place, because a removal brings the next one
    // to the same position.
    for (qsizetype i = 0; i < args.size();) {
        const QString a = args[i];
        if (a == QLatin1String("--")) // what follows is no option
            break;
        if (a == QLatin1String("--no-results")) {
            Enabled = false;
            args.remove(i);
            continue;
        }
        QString* into = nullptr;
        QString name;
        for (const auto& [option, target] : {std::pair{QStringLiteral("--results"), &Url},
                                             std::pair{QStringLiteral("--unit"), &Unit},
                                             std::pair{QStringLiteral("--sequence-name"), &SequenceName}})
            if (a == option || a.startsWith(option + QLatin1Char('='))) {
                into = target;
                name = option;
            }
        if (!into) {
            ++i;
            continue;
        }
        // The joined form: "--unit=A7" is longer than the 6 characters of "--unit", so the value
        // is what follows position 7, "A7".
        if (a.size() > name.size()) {
            *into = a.mid(name.size() + 1);
            args.remove(i);
        } else if (i + 1 < args.size()) {
            *into = args[i + 1];
            args.remove(i, 2);
        } else {
            error = QStringLiteral("opcja %1 wymaga wartości").arg(name);
            return false;
        }
    }
    return true;
}

QStringList TRecordingOptions::Args(const QString& sequencePath) const
{
    if (!Enabled)
        return {QStringLiteral("--no-results")};
    // The joined form keeps an empty Url as one argument, "--results=", which Take reads back as
    // empty.
    return {QStringLiteral("--results=") + Url, QStringLiteral("--unit=") + Unit, QStringLiteral("--sequence-name=") + sequencePath};
}

bool TRecordingOptions::CheckStore(QString& error) const
{
    if (!Enabled)
        return true;
    const std::unique_ptr<TResultStore> store = TResultStore::Open(Url, error);
    if (!store)
        return false;
    int written = 0, waiting = 0;
    QString flushError;
    // The counts and the flush error are dropped: entries left in the spool do not make a usable
    // store fail the check.
    FlushSpool(*store, written, waiting, flushError);
    return true;
}

std::unique_ptr<TRunRecorder> TRecordingOptions::Start(const QByteArray& text, const TComPort& port, bool flushSpoolFirst) const
{
    if (!Enabled)
        return nullptr;
    return std::make_unique<TRunRecorder>(Url, TRunRecorder::NewRun(SequenceName, text, &port, Unit), flushSpoolFirst);
}

QString TRecordingOptions::RecordError(const QByteArray& text, const TComPort& port, const QString& reason) const
{
    const std::unique_ptr<TRunRecorder> recorder = Start(text, port);
    if (!recorder)
        return {};
    recorder->Finish(TVerdict::Error, reason);
    return recorder->Problem();
}

} // namespace results
