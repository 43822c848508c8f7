// Reads the run records back: lists runs, shows one with its steps, exports them for other
// tools and sums up one measured value over many runs. Also writes the spool to its store.
#include "app/results/RecordJson.h"
#include "app/results/ResultStore.h"
#include "app/results/Spool.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QHash>
#include <QMap>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const char kUsage[] =
    "usage: sdt_results [--results URL] COMMAND [options]\n"
    "Reads the records of test sequence runs.\n"
    "  list                       the runs, oldest first\n"
    "  show RUN                   one run (its id or the id's beginning) with its steps, failed steps first\n"
    "  export --format csv|json   the runs with their steps: CSV one row per step, JSON one object per run\n"
    "  trend VALUE                count, min, p50, p95, max, first and last time of a measured value\n"
    "        [--command CMD]      of that command only\n"
    "        [--by unit|port|version|day]  one row per unit, port, module version or day (UTC)\n"
    "  flush                      writes what waits in the spool to the store now\n"
    "Filters of list and export:\n"
    "  --since TIME, --until TIME runs started from / before TIME (2027-01-04, 2027-01-04T10:00,\n"
    "                             local time unless a zone is given: ...Z, ...+01:00)\n"
    "  --unit NAME  --port PORT  --verdict passed|failed|stopped|error  --sequence FILE|SHA256\n"
    "  --program-version VERSION\n"
    "  --results URL              the store: a SQLite file (default: the tester's own,\n"
    "                             $XDG_DATA_HOME/sdtester/results.sqlite) or\n"
    "                             postgresql://user@host:port/db (the password from ~/.pgpass,\n"
    "                             PGPASSFILE or PGPASSWORD, never in the URL)\n"
    "Exit status: 0 done, 2 a bad option, a store that cannot be read or a run that does not exist.\n";

int fail(const QString& text)
{
    std::fprintf(stderr, "sdt_results: %s\n", text.toLocal8Bit().constData());
    return 2;
}

void out(const QString& text) { std::fputs(text.toLocal8Bit().constData(), stdout); }

bool parseTime(const QString& text, int64_t& ms)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(QString(text).replace(QLatin1Char(' '), QLatin1Char('T')), Qt::ISODateWithMs);
    if (!t.isValid()) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        if (!d.isValid())
            return false;
        t = d.startOfDay();
    }
    ms = t.toMSecsSinceEpoch();
    return true;
}

// Local time, its offset from UTC looked up once an hour: a list of many runs would spend
// most of its time in the zone's rules otherwise. Offsets change on whole hours.
QString localTime(int64_t ms)
{
    static QHash<int64_t, int> offsets;
    const int64_t hour = ms >= 0 ? ms / 3600000 : (ms - 3599999) / 3600000;
    auto found = offsets.constFind(hour);
    if (found == offsets.constEnd())
        found = offsets.insert(hour, QDateTime::fromMSecsSinceEpoch(hour * 3600000).offsetFromUtc());
    return QDateTime::fromMSecsSinceEpoch(ms + int64_t(*found) * 1000, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString module(const results::TRunRecord& r)
{
    return r.HasIdentity ? QStringLiteral("%1.%2").arg(r.ProgramId).arg(r.ModuleVersion) : QStringLiteral("-");
}

QString valueText(const QVariant& v)
{
    return v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'g', 10) : v.toString();
}

QString valuesText(const QList<results::TValue>& values)
{
    QStringList parts;
    for (const results::TValue& v : values)
        parts << v.Name + QLatin1Char('=') + (v.Value.typeId() == QMetaType::QString
                                                  ? QLatin1Char('"') + v.Value.toString() + QLatin1Char('"')
                                                  : valueText(v.Value));
    return parts.join(QLatin1Char(' '));
}

// RFC 4180: a field with a comma, a quote or a line end is quoted, its quotes doubled.
QString csvField(const QString& f)
{
    if (!f.contains(QLatin1Char(',')) && !f.contains(QLatin1Char('"')) && !f.contains(QLatin1Char('\n')) &&
        !f.contains(QLatin1Char('\r')))
        return f;
    return QLatin1Char('"') + QString(f).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
}

QString csvRow(const QStringList& fields)
{
    QStringList quoted;
    for (const QString& f : fields)
        quoted << csvField(f);
    return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

QString table(const QList<QStringList>& rows)
{
    QList<int> widths;
    for (const QStringList& r : rows)
        for (qsizetype i = 0; i < r.size(); ++i) {
            if (widths.size() <= i)
                widths << 0;
            widths[i] = std::max(widths[i], int(r[i].size()));
        }
    QString text;
    for (const QStringList& r : rows) {
        QString line;
        for (qsizetype i = 0; i < r.size(); ++i)
            line += i + 1 < r.size() ? r[i].leftJustified(widths[i] + 2) : r[i];
        text += line + QLatin1Char('\n');
    }
    return text;
}

double percentile(const std::vector<double>& sorted, double p)
{
    // Nearest rank: the value below which p of the values lie.
    const size_t rank = size_t(std::ceil(p * double(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

QString number(double v) { return QString::number(v, 'g', 6); }

int list(results::TResultStore& store, const results::TRunFilter& filter)
{
    QList<results::TRunRecord> runs;
    if (!store.ListRuns(filter, runs))
        return fail(store.LastError());
    QList<QStringList> rows{{QStringLiteral("Run"), QStringLiteral("Started"), QStringLiteral("Verdict"),
                             QStringLiteral("Steps"), QStringLiteral("Failed"), QStringLiteral("Port"),
                             QStringLiteral("Unit"), QStringLiteral("Module"), QStringLiteral("Sequence"),
                             QStringLiteral("Host")}};
    for (const results::TRunRecord& r : runs)
        rows << QStringList{r.Id.left(8),
                            localTime(r.StartMs),
                            results::VerdictName(r.ShownVerdict()),
                            QString::number(r.Steps),
                            QString::number(r.Failures),
                            r.Port,
                            r.Unit.isEmpty() ? QStringLiteral("-") : r.Unit,
                            module(r),
                            r.SequenceName,
                            r.Host};
    out(table(rows));
    return 0;
}

int show(results::TResultStore& store, const QString& id)
{
    results::TRunRecord r;
    QList<results::TStepRecord> steps;
    if (!store.FindRun(id, r) || !store.LoadSteps(r.Id, steps))
        return fail(store.LastError());
    QList<QStringList> head{
        {QStringLiteral("Run:"), r.Id},
        {QStringLiteral("Verdict:"), results::VerdictName(r.ShownVerdict()) +
                                         (r.Ended ? QString() : QStringLiteral(" (the run never ended)"))},
        {QStringLiteral("Started:"), localTime(r.StartMs)},
        {QStringLiteral("Ended:"), r.Ended ? localTime(r.EndMs) : QStringLiteral("-")},
        {QStringLiteral("Station:"), r.Login + QLatin1Char('@') + r.Host + QStringLiteral(", program ") + r.ProgramVersion},
        {QStringLiteral("Port:"), r.Port + QStringLiteral("  ") + r.PortSettings},
        {QStringLiteral("Sequence:"), r.SequenceName + QStringLiteral("  sha256 ") + r.SequenceSha256},
        {QStringLiteral("Module:"), r.HasIdentity ? QStringLiteral("program_id %1, version %2, stamp %3")
                                                        .arg(r.ProgramId)
                                                        .arg(r.ModuleVersion)
                                                        .arg(r.ModuleStamp)
                                                  : QStringLiteral("-")},
        {QStringLiteral("Unit:"), r.Unit.isEmpty() ? QStringLiteral("-") : r.Unit},
        {QStringLiteral("Steps:"), QStringLiteral("%1, failed %2").arg(r.Steps).arg(r.Failures)},
    };
    if (!r.PortSerial.isEmpty())
        head.insert(6, {QStringLiteral("Converter:"), r.PortSerial + QStringLiteral("  ") + r.PortDescription});
    if (!r.Reason.isEmpty())
        head.insert(2, {QStringLiteral("Reason:"), r.Reason});
    out(table(head));
    std::stable_partition(steps.begin(), steps.end(), [](const results::TStepRecord& s) { return !s.Passed; });
    QList<QStringList> rows{{QStringLiteral("Step"), QStringLiteral("Line"), QStringLiteral("Result"),
                             QStringLiteral("Status"), QStringLiteral("ms"), QStringLiteral("Text"),
                             QStringLiteral("Values")}};
    for (const results::TStepRecord& s : steps) {
        rows << QStringList{QString::number(s.Count),
                            QString::number(s.Line),
                            s.Passed ? QStringLiteral("ok") : QStringLiteral("FAILED"),
                            s.Status < 0 ? QStringLiteral("-") : QString::number(s.Status),
                            QString::number(double(s.RoundTripUs) / 1000.0, 'f', 1),
                            s.Text,
                            valuesText(s.Values) + (s.Passed ? QString() : QStringLiteral("  ") + s.Failure)};
    }
    out(QStringLiteral("\n") + table(rows));
    return 0;
}

int exportRuns(results::TResultStore& store, const results::TRunFilter& filter, const QString& format)
{
    QList<results::TRunRecord> runs;
    if (!store.ListRuns(filter, runs))
        return fail(store.LastError());
    if (format == QLatin1String("json")) {
        QJsonArray all;
        for (const results::TRunRecord& r : runs) {
            QList<results::TStepRecord> steps;
            if (!store.LoadSteps(r.Id, steps))
                return fail(store.LastError());
            QJsonObject o = results::RunToJson(r, false);
            QJsonArray list;
            for (const results::TStepRecord& s : steps)
                list.append(results::StepToJson(s, false));
            o.insert(QStringLiteral("steps"), list);
            all.append(o);
        }
        out(QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Indented)));
        return 0;
    }
    out(csvRow({"run", "start", "end", "verdict", "host", "login", "program_version", "port", "port_serial", "unit",
                "program_id", "module_version", "module_stamp", "sequence", "sequence_sha256", "step", "line", "text",
                "command", "status", "passed", "round_trip_us", "at", "failure", "values"}));
    for (const results::TRunRecord& r : runs) {
        QList<results::TStepRecord> steps;
        if (!store.LoadSteps(r.Id, steps))
            return fail(store.LastError());
        const QStringList run{r.Id,
                              results::UtcText(r.StartMs),
                              r.Ended ? results::UtcText(r.EndMs) : QString(),
                              results::VerdictName(r.ShownVerdict()),
                              r.Host,
                              r.Login,
                              r.ProgramVersion,
                              r.Port,
                              r.PortSerial,
                              r.Unit,
                              r.HasIdentity ? QString::number(r.ProgramId) : QString(),
                              r.HasIdentity ? QString::number(r.ModuleVersion) : QString(),
                              r.ModuleStamp,
                              r.SequenceName,
                              r.SequenceSha256};
        for (const results::TStepRecord& s : steps) {
            QJsonObject values;
            for (const results::TValue& v : s.Values)
                values.insert(v.Name, QJsonValue::fromVariant(v.Value));
            out(csvRow(run + QStringList{QString::number(s.Count), QString::number(s.Line), s.Text, s.Command,
                                         QString::number(s.Status), s.Passed ? QStringLiteral("1") : QStringLiteral("0"),
                                         QString::number(s.RoundTripUs), results::UtcText(r.StartMs + s.AtMs), s.Failure,
                                         QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact))}));
        }
    }
    return 0;
}

int trend(results::TResultStore& store, const QString& value, const QString& command, const QString& by)
{
    QList<results::TTrendPoint> points;
    if (!store.Trend(value, command, by, points))
        return fail(store.LastError());
    QMap<QString, QList<const results::TTrendPoint*>> groups;
    for (const results::TTrendPoint& p : points)
        groups[p.Group] << &p;
    QList<QStringList> rows;
    QStringList header{QStringLiteral("Count"), QStringLiteral("Min"), QStringLiteral("p50"), QStringLiteral("p95"),
                       QStringLiteral("Max"), QStringLiteral("First"), QStringLiteral("Last")};
    if (!by.isEmpty())
        header.prepend(by == QLatin1String("unit")      ? QStringLiteral("Unit")
                       : by == QLatin1String("port")    ? QStringLiteral("Port")
                       : by == QLatin1String("version") ? QStringLiteral("Module")
                                                        : QStringLiteral("Day"));
    rows << header;
    for (auto g = groups.cbegin(); g != groups.cend(); ++g) {
        std::vector<double> v;
        int64_t first = INT64_MAX, last = INT64_MIN;
        for (const results::TTrendPoint* p : *g) {
            v.push_back(p->Value);
            first = std::min(first, p->AtMs);
            last = std::max(last, p->AtMs);
        }
        std::sort(v.begin(), v.end());
        QStringList row{QString::number(v.size()), number(v.front()), number(percentile(v, 0.5)),
                        number(percentile(v, 0.95)), number(v.back()), localTime(first), localTime(last)};
        if (!by.isEmpty())
            row.prepend(g.key().isEmpty() ? QStringLiteral("-") : g.key());
        rows << row;
    }
    out(table(rows));
    if (points.isEmpty())
        std::fprintf(stderr, "sdt_results: %s\n",
                     QStringLiteral("brak wartości „%1” w magazynie").arg(value).toLocal8Bit().constData());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (QCoreApplication::applicationVersion().isEmpty())
        QCoreApplication::setApplicationVersion(QStringLiteral(SDT_RESULTS_VERSION));

    QCommandLineParser p;
    p.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption store(QStringLiteral("results"), {}, QStringLiteral("URL"));
    const QCommandLineOption since(QStringLiteral("since"), {}, QStringLiteral("TIME"));
    const QCommandLineOption until(QStringLiteral("until"), {}, QStringLiteral("TIME"));
    const QCommandLineOption unit(QStringLiteral("unit"), {}, QStringLiteral("NAME"));
    const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("PORT"));
    const QCommandLineOption verdict(QStringLiteral("verdict"), {}, QStringLiteral("VERDICT"));
    const QCommandLineOption sequence(QStringLiteral("sequence"), {}, QStringLiteral("FILE"));
    const QCommandLineOption programVersion(QStringLiteral("program-version"), {}, QStringLiteral("VERSION"));
    const QCommandLineOption format(QStringLiteral("format"), {}, QStringLiteral("FORMAT"));
    const QCommandLineOption command(QStringLiteral("command"), {}, QStringLiteral("CMD"));
    const QCommandLineOption by(QStringLiteral("by"), {}, QStringLiteral("KIND"));
    p.addOptions({help, version, store, since, until, unit, port, verdict, sequence, programVersion, format, command, by});
    if (!p.parse(app.arguments())) {
        if (!p.unknownOptionNames().isEmpty()) {
            const QString name = p.unknownOptionNames().first();
            return fail(QStringLiteral("nieznana opcja „%1%2” (sdt_results --help pokazuje opcje)")
                            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name));
        }
        return fail(p.errorText() + QStringLiteral(" (sdt_results --help pokazuje opcje)"));
    }
    if (p.isSet(help)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (p.isSet(version)) {
        std::printf("sdt_results %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    const QStringList args = p.positionalArguments();
    const QString what = args.value(0);
    const QStringList filters{"since", "until", "unit", "port", "verdict", "sequence", "program-version"};
    QStringList allowed{"results"};
    int positional = 1;
    if (what == QLatin1String("list")) {
        allowed << filters;
    } else if (what == QLatin1String("export")) {
        allowed << filters << "format";
    } else if (what == QLatin1String("show")) {
        positional = 2;
    } else if (what == QLatin1String("trend")) {
        allowed << "command" << "by";
        positional = 2;
    } else if (what == QLatin1String("flush")) {
    } else if (what.isEmpty()) {
        return fail(QStringLiteral("nie podano polecenia (list, show, export, trend, flush; sdt_results --help)"));
    } else {
        return fail(QStringLiteral("nieznane polecenie „%1” (list, show, export, trend, flush; sdt_results --help)").arg(what));
    }
    for (const QString& name : p.optionNames())
        if (!allowed.contains(name) && name != QLatin1String("h") && name != QLatin1String("help"))
            return fail(QStringLiteral("opcja --%1 nie dotyczy polecenia %2 (sdt_results --help pokazuje opcje)").arg(name, what));
    if (args.size() < positional)
        return fail(what == QLatin1String("show") ? QStringLiteral("show: podaj przebieg (jego identyfikator)")
                                                  : QStringLiteral("trend: podaj nazwę wartości (np. read_mbps)"));
    if (args.size() > positional)
        return fail(QStringLiteral("zbędny argument „%1” (sdt_results --help pokazuje opcje)").arg(args.value(positional)));

    results::TRunFilter filter;
    if (p.isSet(since) && !parseTime(p.value(since), filter.SinceMs))
        return fail(QStringLiteral("nieprawidłowy czas --since „%1” (np. 2027-01-04 albo 2027-01-04T10:00)").arg(p.value(since)));
    if (p.isSet(until) && !parseTime(p.value(until), filter.UntilMs))
        return fail(QStringLiteral("nieprawidłowy czas --until „%1” (np. 2027-01-04 albo 2027-01-04T10:00)").arg(p.value(until)));
    filter.Unit = p.value(unit);
    filter.Port = p.value(port);
    filter.Verdict = p.value(verdict);
    results::TVerdict v;
    if (p.isSet(verdict) && !results::VerdictFromName(filter.Verdict, v))
        return fail(QStringLiteral("nieprawidłowy werdykt „%1” (passed, failed, stopped, error)").arg(filter.Verdict));
    filter.Sequence = p.value(sequence);
    filter.ProgramVersion = p.value(programVersion);
    if (what == QLatin1String("export") && p.value(format) != QLatin1String("csv") && p.value(format) != QLatin1String("json"))
        return fail(p.isSet(format) ? QStringLiteral("nieprawidłowy format „%1” (csv albo json)").arg(p.value(format))
                                    : QStringLiteral("export: podaj --format csv albo --format json"));
    const QString byValue = p.value(by);
    if (p.isSet(by) && !QStringList{"unit", "port", "version", "day"}.contains(byValue))
        return fail(QStringLiteral("nieprawidłowe --by „%1” (unit, port, version albo day)").arg(byValue));

    QString error;
    const std::unique_ptr<results::TResultStore> s = results::TResultStore::Open(p.value(store), error);
    if (!s)
        return fail(error);
    if (what == QLatin1String("list"))
        return list(*s, filter);
    if (what == QLatin1String("show"))
        return show(*s, args[1]);
    if (what == QLatin1String("export"))
        return exportRuns(*s, filter, p.value(format));
    if (what == QLatin1String("trend"))
        return trend(*s, args[1], p.value(command), byValue);
    int written = 0, waiting = 0;
    if (!results::FlushSpool(*s, written, waiting, error))
        return fail(QStringLiteral("%1: %2").arg(s->Address().Shown, error));
    out(QStringLiteral("written to the store: %1 run(s); still waiting in the spool: %2\n").arg(written).arg(waiting));
    return 0;
}
