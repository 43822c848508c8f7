#pragma once
// The HTML report of sequence runs: one self-contained page (no script, nothing loaded from
// elsewhere) with a summary per module, every failed step with what was expected and what
// came, the measured values with their limits, and each module's round-trip times as a
// histogram drawn in inline SVG. The texts are Polish.
//
// It is made from the run records as the results store gives them back; it keeps nothing.

#include "app/results/RunRecord.h"

namespace results {
class TResultStore;
}

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace report {

struct TRunSteps {
    results::TRunRecord Run;
    QList<results::TStepRecord> Steps;
};

struct TReportOptions {
    QString Title = QStringLiteral("Raport z sekwencji testowych");
    QString Filter;          // the filters the runs were chosen by, as the user gave them
    int64_t MadeAtMs = -1;   // -1: now
};

// The limits a sequence's expectations set, by line and value: `>=` a lower one, `<=` an
// upper one, `==` both. Only numbers written in the sequence count; a text that is not a
// sequence gives none.
struct TLimits {
    std::optional<double> Low, High;
};
using TLineLimits = QHash<int, QHash<QString, TLimits>>;
TLineLimits LimitsOf(const QByteArray& sequenceText);

// A module is the unit's name when the run has one, else the port.
QString ModuleOf(const results::TRunRecord& run);

// The runs as the store lists them, with their steps and their sequences' texts (for the
// limits), read back from `store`; false with the store's `error`.
bool LoadRuns(results::TResultStore& store, const QList<results::TRunRecord>& runs, QList<TRunSteps>& out,
              QString& error);

QByteArray Html(const QList<TRunSteps>& runs, const TReportOptions& options = {});
// Writes the page: over a regular file whole (a new file renamed over the old one), into a
// pipe or a device directly; false with `error` in Polish.
bool WriteHtml(const QString& path, const QList<TRunSteps>& runs, QString& error,
               const TReportOptions& options = {});

} // namespace report
