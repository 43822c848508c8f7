#pragma once
// Run records as JSON: the spool's lines and the export's objects share these.

#include "RunRecord.h"

#include <QJsonArray>
#include <QJsonObject>

namespace results {

QJsonObject RunToJson(const TRunRecord& run, bool withSequenceText);
TRunRecord RunFromJson(const QJsonObject& o);
// `typed`: values as {"n","i"|"d"|"t"} objects that keep integers apart from doubles (the
// spool); otherwise one object of name: value (the export).
QJsonObject StepToJson(const TStepRecord& step, bool typed);
TStepRecord StepFromJson(const QJsonObject& o);
// "2027-01-04T15:00:39.123Z"
QString UtcText(int64_t ms);

} // namespace results
