/*
 * Turns run and step records into JSON objects and back. Fields that are empty or do not apply are
 * mostly left out on writing, and the readers put a default in their place, so the keys and
 * defaults of each pair must be changed together. A step's values have two shapes: the typed
 * array, which StepFromJson reads back with the types kept, and a plain object of names and
 * values, which it does not read.
 */
#include "RecordJson.h"

#include <QDateTime>

namespace results {

// Always UTC with milliseconds, whatever the machine's time zone: 0 gives
// 1970-01-01T00:00:00.000Z.
QString UtcText(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Times are written twice: RunFromJson reads the _ms numbers, while the start and end texts are
// only for the reader's eye. A double holds whole numbers exactly up to 2^53, far above any
// present time in milliseconds.
QJsonObject RunToJson(const TRunRecord& r, bool withSequenceText)
{
    QJsonObject o{
        {QStringLiteral("id"), r.Id},
        {QStringLiteral("start_ms"), double(r.StartMs)},
        {QStringLiteral("start"), UtcText(r.StartMs)},
        {QStringLiteral("verdict"), VerdictName(r.ShownVerdict())},
        {QStringLiteral("host"), r.Host},
        {QStringLiteral("login"), r.Login},
        {QStringLiteral("program_version"), r.ProgramVersion},
        {QStringLiteral("port"), r.Port},
        {QStringLiteral("port_settings"), r.PortSettings},
        {QStringLiteral("sequence"), r.SequenceName},
        {QStringLiteral("sequence_sha256"), r.SequenceSha256},
        {QStringLiteral("steps_count"), r.Steps},
        {QStringLiteral("failures"), r.Failures},
    };
    // A run still open has no end fields at all; RunFromJson goes by the ended flag and sets EndMs
    // to -1.
    if (r.Ended) {
        o.insert(QStringLiteral("end_ms"), double(r.EndMs));
        o.insert(QStringLiteral("end"), UtcText(r.EndMs));
    }
    o.insert(QStringLiteral("ended"), r.Ended);
    if (!r.Reason.isEmpty())
        o.insert(QStringLiteral("reason"), r.Reason);
    if (!r.PortSerial.isEmpty())
        o.insert(QStringLiteral("port_serial"), r.PortSerial);
    if (!r.PortDescription.isEmpty())
        o.insert(QStringLiteral("port_description"), r.PortDescription);
    // The presence of program_id is itself the flag that RunFromJson turns into HasIdentity, so a
    // program id of 0 still counts as an identity.
    if (r.HasIdentity) {
        o.insert(QStringLiteral("program_id"), r.ProgramId);
        o.insert(QStringLiteral("module_version"), r.ModuleVersion);
        o.insert(QStringLiteral("module_stamp"), r.ModuleStamp);
    }
    if (!r.Unit.isEmpty())
        o.insert(QStringLiteral("unit"), r.Unit);
    if (withSequenceText)
        o.insert(QStringLiteral("sequence_text"), QString::fromUtf8(r.SequenceText));
    return o;
}

// Never fails: a missing or mistyped field reads as an empty text, 0 or false.
TRunRecord RunFromJson(const QJsonObject& o)
{
    TRunRecord r;
    r.Id = o.value(QStringLiteral("id")).toString();
    r.StartMs = int64_t(o.value(QStringLiteral("start_ms")).toDouble());
    r.Ended = o.value(QStringLiteral("ended")).toBool();
    r.EndMs = r.Ended ? int64_t(o.value(QStringLiteral("end_ms")).toDouble()) : -1;
    // A verdict name that is not recognised counts as stopped, so a damaged record cannot pass for
    // a passed run.
    if (!VerdictFromName(o.value(QStringLiteral("verdict")).toString(), r.Verdict))
        r.Verdict = TVerdict::Stopped;
    r.Reason = o.value(QStringLiteral("reason")).toString();
    r.Host = o.value(QStringLiteral("host")).toString();
    r.Login = o.value(QStringLiteral("login")).toString();
    r.ProgramVersion = o.value(QStringLiteral("program_version")).toString();
    r.Port = o.value(QStringLiteral("port")).toString();
    r.PortSettings = o.value(QStringLiteral("port_settings")).toString();
    r.PortSerial = o.value(QStringLiteral("port_serial")).toString();
    r.PortDescription = o.value(QStringLiteral("port_description")).toString();
    r.SequenceName = o.value(QStringLiteral("sequence")).toString();
    r.SequenceSha256 = o.value(QStringLiteral("sequence_sha256")).toString();
    r.SequenceText = o.value(QStringLiteral("sequence_text")).toString().toUtf8();
    r.HasIdentity = o.contains(QStringLiteral("program_id"));
    r.ProgramId = o.value(QStringLiteral("program_id")).toInt();
    r.ModuleVersion = o.value(QStringLiteral("module_version")).toInt();
    r.ModuleStamp = o.value(QStringLiteral("module_stamp")).toString();
    r.Unit = o.value(QStringLiteral("unit")).toString();
    return r;
}

QJsonObject StepToJson(const TStepRecord& s, bool typed)
{
    QJsonObject o{
        {QStringLiteral("count"), s.Count},
        {QStringLiteral("line"), s.Line},
        {QStringLiteral("text"), s.Text},
        {QStringLiteral("command"), s.Command},
        {QStringLiteral("status"), s.Status},
        {QStringLiteral("passed"), s.Passed},
        {QStringLiteral("round_trip_us"), double(s.RoundTripUs)},
        {QStringLiteral("at_ms"), double(s.AtMs)},
    };
    if (!s.Failure.isEmpty())
        o.insert(QStringLiteral("failure"), s.Failure);
    if (typed) {
        QJsonArray values;
        for (const TValue& v : s.Values) {
            // The key carries the type: d for a double, t for a text, i for anything else, taken
            // as a 64-bit integer. A double 5.0 becomes {"n": name, "d": 5}; without the d, the
            // bare 5 could not be told from an integer on the way back.
            const int type = v.Value.typeId();
            const char* kind = type == QMetaType::Double ? "d" : type == QMetaType::QString ? "t" : "i";
            values.append(QJsonObject{{QStringLiteral("n"), v.Name},
                                      {QLatin1String(kind), *kind == 't' ? QJsonValue(v.Value.toString())
                                                            : *kind == 'd' ? QJsonValue(v.Value.toDouble())
                                                                           : QJsonValue(qint64(v.Value.toLongLong()))}});
        }
        o.insert(QStringLiteral("values"), values);
    } else {
        // An object holds a name once, so of two values with the same name the later one stays;
        // the typed array keeps both, in order.
        QJsonObject values;
        for (const TValue& v : s.Values)
            values.insert(v.Name, QJsonValue::fromVariant(v.Value));
        o.insert(QStringLiteral("values"), values);
    }
    return o;
}

TStepRecord StepFromJson(const QJsonObject& o)
{
    TStepRecord s;
    s.Count = o.value(QStringLiteral("count")).toInt();
    s.Line = o.value(QStringLiteral("line")).toInt();
    s.Text = o.value(QStringLiteral("text")).toString();
    s.Command = o.value(QStringLiteral("command")).toString();
    // A missing status reads as -1 and not 0, so the report's histogram, which takes only statuses
    // from 0 up, leaves the step out.
    s.Status = o.value(QStringLiteral("status")).toInt(-1);
    s.Passed = o.value(QStringLiteral("passed")).toBool();
    s.RoundTripUs = int64_t(o.value(QStringLiteral("round_trip_us")).toDouble());
    s.AtMs = int64_t(o.value(QStringLiteral("at_ms")).toDouble());
    s.Failure = o.value(QStringLiteral("failure")).toString();
    // The plain form is an object, for which toArray gives an empty array, so such a step comes
    // back without values.
    for (const QJsonValue& jv : o.value(QStringLiteral("values")).toArray()) {
        const QJsonObject v = jv.toObject();
        TValue value;
        value.Name = v.value(QStringLiteral("n")).toString();
        // Tests the same three keys that StepToJson writes. An entry with none of them becomes the
        // integer 0.
        if (v.contains(QStringLiteral("t")))
            value.Value = v.value(QStringLiteral("t")).toString();
        else if (v.contains(QStringLiteral("d")))
            value.Value = v.value(QStringLiteral("d")).toDouble();
        else
            value.Value = qlonglong(v.value(QStringLiteral("i")).toInteger());
        s.Values << value;
    }
    return s;
}

} // namespace results
