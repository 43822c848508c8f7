// The HTML report of a run of several ports, read back from the results store: the report
// keeps no copy of the records, so it shows what was stored.
#include "Tool.h"

#include "app/report/HtmlReport.h"
#include "app/results/ResultStore.h"

namespace tool {

bool WriteHtmlReport(const QString& path, const QString& storeUrl, const QList<TModuleOutcome>& modules, QString& error)
{
    const std::unique_ptr<results::TResultStore> store = results::TResultStore::Open(storeUrl, error);
    if (!store)
        return false;
    QList<results::TRunRecord> runs;
    QStringList missing;
    for (const TModuleOutcome& m : modules) {
        if (m.RunId.isEmpty())
            continue; // the port never began a run
        results::TRunRecord run;
        if (store->FindRun(m.RunId, run))
            runs << run;
        else
            missing << m.Port;
    }
    QList<report::TRunSteps> withSteps;
    if (!report::LoadRuns(*store, runs, withSteps, error))
        return false;
    if (!report::WriteHtml(path, withSteps, error))
        return false;
    // The page was written with what the store has; a run still in the spool is not on it,
    // and the report is then not the whole run.
    if (!missing.isEmpty()) {
        error = QStringLiteral("raport HTML %1 nie zawiera przebiegu %2: nie ma go w magazynie wyników")
                    .arg(path, missing.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

} // namespace tool
