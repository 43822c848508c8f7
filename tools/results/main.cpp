// Reads the run records back: lists runs, shows one with its steps, exports them for other
// tools, makes the HTML report of them and sums up one measured value over many runs. Also
// writes the spool to its store. Its texts are Polish, like the tester's; what it exports
// for other tools keeps the stored names (the verdicts passed, failed, stopped, error).
#include "app/report/HtmlReport.h"
#include "app/results/RecordJson.h"
#include "app/results/ResultStore.h"
#include "app/results/Spool.h"
#include "cli/CommandLine.h"
#include "cli/Version.h"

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

// A failure that is no mistake in the command line (a store that cannot be read, a run that
// is not there): one line, no hint to --help.
int fail(const QString& text)
{
    cli::PrintError(text);
    // The exit code the help gives for a store that can't be read, a missing run or a report that
    // can't be written. The commands return it and main passes it on.
    return 2;
}

// Many lines at a time (an export of thousands of rows): written without a flush each.
void out(const QString& text) { std::fputs(text.toLocal8Bit().constData(), stdout); }

// Reads the time of --since and --until into milliseconds since the epoch. Text that names no zone
// is taken as local time. On failure ms keeps its old value, so a filter field is never half set.
bool parseTime(const QString& text, int64_t& ms)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Second try with a T for each space, so that "2027-01-04 10:00" is read like
    // "2027-01-04T10:00".
    if (!t.isValid())
        t = QDateTime::fromString(QString(text).replace(QLatin1Char(' '), QLatin1Char('T')), Qt::ISODateWithMs);
    if (!t.isValid()) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        if (!d.isValid())
            return false;
        // A date alone stands for the first moment of that local day. startOfDay finds it even in
        // a zone where a clock change skips midnight.
        t = d.startOfDay();
    }
    ms = t.toMSecsSinceEpoch();
    return true;
}

// Local time, its offset from UTC looked up once an hour: a list of many runs would spend
// most of its time in the zone's rules otherwise. Offsets change on whole hours.
QString localTime(int64_t ms)
{
    // Keyed by whole hours since the epoch and kept for the life of the process, so runs that
    // started within the same hour share one lookup.
    static QHash<int64_t, int> offsets;
    // Rounds down for times before 1970 as well. Plain division would turn -1 ms into hour 0, but
    // (-1 - 3599999) / 3600000 gives -1, the hour it belongs to.
    const int64_t hour = ms >= 0 ? ms / 3600000 : (ms - 3599999) / 3600000;
    auto found = offsets.constFind(hour);
    if (found == offsets.constEnd())
        found = offsets.insert(hour, QDateTime::fromMSecsSinceEpoch(hour * 3600000).offsetFromUtc());
    // Adds the offset and formats the sum as if it were UTC, which gives the local clock reading
    // without asking for the zone again. An offset of 3600 s moves 12:00 UTC to 13:00.
    return QDateTime::fromMSecsSinceEpoch(ms + int64_t(*found) * 1000, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The program id and version as one word, 3 and 12 giving "3.12". Without HasIdentity the two
// numbers mean nothing, so a dash stands in for them.
QString module(const results::TRunRecord& r)
{
    return r.HasIdentity ? QStringLiteral("%1.%2").arg(r.ProgramId).arg(r.ModuleVersion) : QStringLiteral("-");
}

// Ten significant digits hide the noise of binary fractions: 0.30000000000000004 is shown as 0.3.
// Other types use QVariant's own text.
QString valueText(const QVariant& v)
{
    return v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'g', 10) : v.toString();
}

// Joins the values as name=value for the step table of show. Strings get quotes, so the text "5"
// can be told from the number 5.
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
    // The usual field passes through unchanged. One that needs quoting has its inner quotes
    // doubled before the outer pair goes on, so a "b" becomes "a ""b""".
    if (!f.contains(QLatin1Char(',')) && !f.contains(QLatin1Char('"')) && !f.contains(QLatin1Char('\n')) &&
        !f.contains(QLatin1Char('\r')))
        return f;
    return QLatin1Char('"') + QString(f).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
}

// Fields are quoted one by one before joining, so the bare commas in the result are separators and
// nothing else. The row ends in CR LF, as RFC 4180 has it, on every platform.
QString csvRow(const QStringList& fields)
{
    QStringList quoted;
    for (const QString& f : fields)
        quoted << csvField(f);
    return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

// Lays rows out in columns in two passes: the first finds the widest cell of each column, the
// second pads to it. The header is just the first row and counts towards the widths. Rows may
// differ in length.
QString table(const QList<QStringList>& rows)
{
    QList<int> widths;
    for (const QStringList& r : rows)
        for (qsizetype i = 0; i < r.size(); ++i) {
            // One new entry is enough, because i rises from 0 in steps of one and can be at most
            // one past the end.
            if (widths.size() <= i)
                widths << 0;
            widths[i] = std::max(widths[i], int(r[i].size()));
        }
    QString text;
    for (const QStringList& r : rows) {
        QString line;
        // Two spaces part the columns: a column 5 wide is padded to 7. The last cell of a row
        // isn't padded, so lines don't end in blanks.
        for (qsizetype i = 0; i < r.size(); ++i)
            line += i + 1 < r.size() ? r[i].leftJustified(widths[i] + 2) : r[i];
        text += line + QLatin1Char('\n');
    }
    return text;
}

// Needs its values in ascending order and at least one of them, since size() - 1 would wrap round
// for an empty vector. trend meets both conditions.
double percentile(const std::vector<double>& sorted, double p)
{
    // Nearest rank: the value below which p of the values lie.
    const size_t rank = size_t(std::ceil(p * double(sorted.size())));
    // Turns the rank, which counts from 1, into an index. For 10 values, p = 0.5 gives rank 5 and
    // index 4, and p = 0.95 gives 9.5, rounded up to rank 10 and index 9. Rank 0 falls to the
    // first value, and the minimum keeps the index inside the vector.
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// Six significant digits for the trend table; large values switch to an exponent, 1234567 becoming
// 1.23457e+06.
QString number(double v) { return QString::number(v, 'g', 6); }

// Prints one line for each run the filter lets through. The id is cut to its first eight
// characters to keep the table narrow, and show takes such a beginning in place of the whole id.
int list(results::TResultStore& store, const results::TRunFilter& filter)
{
    QList<results::TRunRecord> runs;
    if (!store.ListRuns(filter, runs))
        return fail(store.LastError());
    // Moduł is the unit's name, Program the module's program_id.version.
    QList<QStringList> rows{{QStringLiteral("Przebieg"), QStringLiteral("Początek"), QStringLiteral("Wynik"),
                             QStringLiteral("Kroki"), QStringLiteral("Nieudane"), QStringLiteral("Port"),
                             QStringLiteral("Moduł"), QStringLiteral("Program"), QStringLiteral("Sekwencja"),
                             QStringLiteral("Stanowisko")}};
    // The cells follow the order of the header row above; table() matches them by position alone,
    // so a new column has to be added in both places.
    for (const results::TRunRecord& r : runs)
        rows << QStringList{r.Id.left(8),
                            localTime(r.StartMs),
                            results::VerdictWord(r.ShownVerdict()),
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

// Prints a run as a block of label and value pairs, followed by a table of its steps.
int show(results::TResultStore& store, const QString& id)
{
    results::TRunRecord r;
    QList<results::TStepRecord> steps;
    // The user may have typed just the start of the id, so the steps are loaded by r.Id, which
    // FindRun has filled in. The short circuit skips the loading when no run was found.
    if (!store.FindRun(id, r) || !store.LoadSteps(r.Id, steps))
        return fail(store.LastError());
    QList<QStringList> head{
        {QStringLiteral("Przebieg:"), r.Id},
        {QStringLiteral("Wynik:"), results::VerdictWord(r.ShownVerdict()) +
                                       (r.Ended ? QString() : QStringLiteral(" (przebieg nie dobiegł końca)"))},
        {QStringLiteral("Początek:"), localTime(r.StartMs)},
        {QStringLiteral("Koniec:"), r.Ended ? localTime(r.EndMs) : QStringLiteral("-")},
        {QStringLiteral("Stanowisko:"), r.Login + QLatin1Char('@') + r.Host + QStringLiteral(", program ") + r.ProgramVersion},
        {QStringLiteral("Port:"), r.Port + QStringLiteral("  ") + r.PortSettings},
        {QStringLiteral("Sekwencja:"), r.SequenceName + QStringLiteral("  sha256 ") + r.SequenceSha256},
        {QStringLiteral("Program:"), r.HasIdentity ? QStringLiteral("program_id %1, wersja %2, znacznik %3")
                                                         .arg(r.ProgramId)
                                                         .arg(r.ModuleVersion)
                                                         .arg(r.ModuleStamp)
                                                   : QStringLiteral("-")},
        {QStringLiteral("Moduł:"), r.Unit.isEmpty() ? QStringLiteral("-") : r.Unit},
        {QStringLiteral("Kroki:"), QStringLiteral("%1, nieudane %2").arg(r.Steps).arg(r.Failures)},
    };
    // This insertion has to come before the one for the reason. Index 6 is the place right after
    // the port as long as the list is untouched; with the reason already put in at 2, the
    // converter would land above the port.
    if (!r.PortSerial.isEmpty())
        head.insert(6, {QStringLiteral("Konwerter:"), r.PortSerial + QStringLiteral("  ") + r.PortDescription});
    if (!r.Reason.isEmpty())
        head.insert(2, {QStringLiteral("Powód:"), r.Reason});
    out(table(head));
    // Failed steps go first, and the stable form keeps the order of the run within both groups:
    // steps 1 to 4 with 2 and 4 failed are shown as 2, 4, 1, 3.
    std::stable_partition(steps.begin(), steps.end(), [](const results::TStepRecord& s) { return !s.Passed; });
    QList<QStringList> rows{{QStringLiteral("Krok"), QStringLiteral("Linia"), QStringLiteral("Wynik"),
                             QStringLiteral("Status"), QStringLiteral("ms"), QStringLiteral("Polecenie"),
                             QStringLiteral("Wartości")}};
    // A negative status is shown as a dash, while the CSV export writes the number as stored.
    // Round trips are kept in microseconds and shown in milliseconds, 1234 as 1.2. A failed step
    // has its failure text after its values.
    for (const results::TStepRecord& s : steps) {
        rows << QStringList{QString::number(s.Count),
                            QString::number(s.Line),
                            s.Passed ? QStringLiteral("ok") : QStringLiteral("NIEUDANY"),
                            s.Status < 0 ? QStringLiteral("-") : QString::number(s.Status),
                            QString::number(double(s.RoundTripUs) / 1000.0, 'f', 1),
                            s.Text,
                            valuesText(s.Values) + (s.Passed ? QString() : QStringLiteral("  ") + s.Failure)};
    }
    out(QStringLiteral("\n") + table(rows));
    return 0;
}

// The two formats differ when loading steps fails midway. JSON is built whole and printed last, so
// nothing has come out by then; CSV is printed as it goes, so the rows of earlier runs are already
// on stdout when the exit code tells of the failure.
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
            // The steps are nested in their run's object, so a run without steps still appears,
            // with an empty array.
            o.insert(QStringLiteral("steps"), list);
            all.append(o);
        }
        out(QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Indented)));
        return 0;
    }
    // 25 columns: the first 15 describe the run and match the list built once per run, the other
    // 10 describe the step and match the list added in the inner loop. Both have to stay in step
    // with this header.
    out(csvRow({"run", "start", "end", "verdict", "host", "login", "program_version", "port", "port_serial", "unit",
                "program_id", "module_version", "module_stamp", "sequence", "sequence_sha256", "step", "line", "text",
                "command", "status", "passed", "round_trip_us", "at", "failure", "values"}));
    for (const results::TRunRecord& r : runs) {
        QList<results::TStepRecord> steps;
        if (!store.LoadSteps(r.Id, steps))
            return fail(store.LastError());
        // Repeated at the front of every step's row. An unfinished run leaves its end empty, and a
        // run without identity leaves the id and version empty, not 0. A run with no steps gives
        // no row at all.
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
            // The measured values differ from step to step, so they share one column as a compact
            // JSON object. Should a name occur twice in a step, the later value replaces the
            // earlier one.
            QJsonObject values;
            for (const results::TValue& v : s.Values)
                values.insert(v.Name, QJsonValue::fromVariant(v.Value));
            // AtMs counts from the start of the run, so adding StartMs gives the moment of the
            // step. The quotes inside the JSON text are doubled by csvRow.
            out(csvRow(run + QStringList{QString::number(s.Count), QString::number(s.Line), s.Text, s.Command,
                                         QString::number(s.Status), s.Passed ? QStringLiteral("1") : QStringLiteral("0"),
                                         QString::number(s.RoundTripUs), results::UtcText(r.StartMs + s.AtMs), s.Failure,
                                         QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact))}));
        }
    }
    return 0;
}

// Sums up one measured value: the store picks the points and names the group of each, and the
// statistics are worked out here from the raw values. An empty by leaves out the group column.
int trend(results::TResultStore& store, const QString& value, const QString& command, const QString& by)
{
    QList<results::TTrendPoint> points;
    if (!store.Trend(value, command, by, points))
        return fail(store.LastError());
    // Holds pointers into points, which must therefore stay unchanged until the table is done.
    // QMap also sets the order of the rows, by key as text, so a group "10" comes before "9".
    QMap<QString, QList<const results::TTrendPoint*>> groups;
    for (const results::TTrendPoint& p : points)
        groups[p.Group] << &p;
    QList<QStringList> rows;
    QStringList header{QStringLiteral("Liczba"), QStringLiteral("Min"), QStringLiteral("p50"), QStringLiteral("p95"),
                       QStringLiteral("Max"), QStringLiteral("Pierwszy"), QStringLiteral("Ostatni")};
    // The last branch takes whatever is left as the day; main has already refused a --by other
    // than the four it knows. A fifth kind needs its heading here.
    if (!by.isEmpty())
        header.prepend(by == QLatin1String("unit")      ? QStringLiteral("Moduł")
                       : by == QLatin1String("port")    ? QStringLiteral("Port")
                       : by == QLatin1String("version") ? QStringLiteral("Wersja")
                                                        : QStringLiteral("Dzień"));
    rows << header;
    for (auto g = groups.cbegin(); g != groups.cend(); ++g) {
        std::vector<double> v;
        // The extremes start the wrong way round so that the first point replaces both. A group
        // exists just because a point was added to it, so neither start value can reach the table.
        int64_t first = INT64_MAX, last = INT64_MIN;
        for (const results::TTrendPoint* p : *g) {
            v.push_back(p->Value);
            first = std::min(first, p->AtMs);
            last = std::max(last, p->AtMs);
        }
        // Sorting serves percentile as well as the minimum and maximum, which are then the first
        // and last elements.
        std::sort(v.begin(), v.end());
        QStringList row{QString::number(v.size()), number(v.front()), number(percentile(v, 0.5)),
                        number(percentile(v, 0.95)), number(v.back()), localTime(first), localTime(last)};
        if (!by.isEmpty())
            row.prepend(g.key().isEmpty() ? QStringLiteral("-") : g.key());
        rows << row;
    }
    out(table(rows));
    // A value nobody has measured isn't a failure: the table with its header alone is printed, the
    // message follows, and the exit code stays 0.
    if (points.isEmpty())
        cli::PrintError(QStringLiteral("brak wartości „%1” w magazynie").arg(value));
    return 0;
}

// Loads the chosen runs with their steps and hands them to the HTML writer. The filter does the
// choosing; chosenBy is the text that goes to the writer with them.
int writeReport(results::TResultStore& store, const results::TRunFilter& filter, const QString& path, const QString& chosenBy)
{
    QList<results::TRunRecord> runs;
    QList<report::TRunSteps> withSteps;
    QString error;
    // Two sources of error share this test. ListRuns leaves error empty, so the store's own
    // message is used, while a text set by LoadRuns takes precedence.
    if (!store.ListRuns(filter, runs) || !report::LoadRuns(store, runs, withSteps, error))
        return fail(error.isEmpty() ? store.LastError() : error);
    // The list isn't needed once withSteps is filled, so it is emptied before the page is built.
    runs.clear();
    report::TReportOptions options;
    options.Filter = chosenBy;
    if (!report::WriteHtml(path, withSteps, error, options))
        return fail(error);
    return 0;
}

// The options that choose runs. main uses the list twice, to decide which options a command
// accepts and to write down the choice for the report, so the names must match those in
// describeOptions. A new filter also needs its field set in main.
const char* const kFilters[] = {"since", "until", "unit", "port", "verdict", "sequence", "program-version"};

// Declares the options of all commands together, since the parser doesn't know about commands;
// main checks afterwards that those given fit the command.
void describeOptions(cli::TCommandLine& cl)
{
    // The texts hold Polish letters in UTF-8, hence fromUtf8; the option names are plain ASCII.
    // Line breaks in the texts are set by hand to fit the help's column.
    const auto option = [&](const char* name, const char* value, const char* text) {
        cl.AddOption(QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(text), QString::fromUtf8(value)));
    };
    option("results", "URL",
           "magazyn wyników: plik SQLite (domyślnie ten\n"
           "testera, $XDG_DATA_HOME/sdtester/results.sqlite)\n"
           "albo postgresql://użytkownik@host:port/baza\n"
           "(hasło z ~/.pgpass, PGPASSFILE albo PGPASSWORD,\n"
           "nigdy w adresie)");
    option("since", "CZAS",
           "przebiegi rozpoczęte od CZAS (2027-01-04,\n"
           "2027-01-04T10:00; czas lokalny, chyba że podano\n"
           "strefę: ...Z, ...+01:00)");
    option("until", "CZAS", "przebiegi rozpoczęte przed CZAS");
    option("unit", "NAZWA", "przebiegi egzemplarza modułu o tej nazwie");
    option("port", "PORT", "przebiegi na tym porcie (COM7)");
    option("verdict", "WYNIK",
           "przebiegi z tym wynikiem: zaliczony, niezaliczony,\n"
           "przerwany albo błąd (także passed, failed,\n"
           "stopped, error)");
    option("sequence", "SEKWENCJA", "przebiegi sekwencji o tej nazwie pliku albo\no tym skrócie SHA-256");
    option("program-version", "WERSJA", "przebiegi zapisane przez tę wersję programu");
    option("format", "FORMAT", "export: csv albo json");
    option("html", "PLIK",
           "report: plik raportu HTML; zwykły plik jest\n"
           "zapisywany obok i podmieniany w całości, potok\n"
           "albo urządzenie wprost");
    option("command", "POLECENIE", "trend: tylko wartości tego polecenia modułu\n(TestSpeed)");
    option("by", "RODZAJ",
           "trend: wiersz na egzemplarz modułu (unit), port\n"
           "(port), wersję modułu (version), dzień UTC (day)");
    cl.AddParagraph(QStringLiteral(
        "Polecenia:\n"
        "  list                    przebiegi, od najstarszego\n"
        "  show PRZEBIEG           jeden przebieg (identyfikator albo jego początek, jak\n"
        "                          pokazuje list) z krokami, nieudane kroki najpierw\n"
        "  export --format FORMAT  przebiegi z krokami: csv wiersz na krok, json obiekt\n"
        "                          na przebieg\n"
        "  report --html PLIK      raport HTML przebiegów: podsumowanie modułów,\n"
        "                          nieudane kroki, zmierzone wartości z granicami,\n"
        "                          czasy odpowiedzi\n"
        "  trend WARTOŚĆ           liczba, min, p50, p95, max, pierwszy i ostatni czas\n"
        "                          zmierzonej wartości (read_mbps)\n"
        "  flush                   zapisuje w magazynie to, co czeka w kolejce"));
    cl.AddParagraph(QStringLiteral(
        "Opcje --since, --until, --unit, --port, --verdict, --sequence\n"
        "i --program-version wybierają przebiegi poleceń list, export i report.\n"
        "Wyniki list i show są po polsku; export podaje je tak, jak je zapisano:\n"
        "passed, failed, stopped, error."));
    cl.AddParagraph(QStringLiteral("Kod wyjścia:\n"
                                   "  0  wykonano\n"
                                   "  2  błędna opcja, magazyn, którego nie da się odczytać, przebieg,\n"
                                   "     którego nie ma, albo raport, którego nie da się zapisać"));
}

} // namespace

// Checks the whole command line before it opens the store, so a mistake in an option is reported
// without a database being touched. The order is command, options allowed for it, number of
// arguments, option values, store, and then the command itself.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cli::NameProgram(QStringLiteral("sdt_results"));
    cli::TCommandLine cl(cli::TLanguage::Polish, QStringLiteral("[opcje] POLECENIE [ARGUMENT]"),
                         QStringLiteral("Odczytuje zapisane wyniki przebiegów sekwencji testowych."));
    describeOptions(cl);
    if (const std::optional<int> status = cl.Parse(app.arguments()))
        return *status;
    const QStringList args = cl.Positional();
    const QString what = args.value(0);
    // Every command works on a store, so --results is accepted by them all; the others are added
    // according to the command.
    QStringList allowed{QStringLiteral("results")};
    for (const char* f : kFilters)
        if (what == QLatin1String("list") || what == QLatin1String("export") || what == QLatin1String("report"))
            allowed << QString::fromLatin1(f);
    // How many words are expected, the command itself included: 1 for those that stand alone, 2
    // for show and trend, which take an argument.
    int positional = 1;
    if (what == QLatin1String("export")) {
        allowed << QStringLiteral("format");
    } else if (what == QLatin1String("report")) {
        allowed << QStringLiteral("html");
    } else if (what == QLatin1String("show")) {
        positional = 2;
    } else if (what == QLatin1String("trend")) {
        allowed << QStringLiteral("command") << QStringLiteral("by");
        positional = 2;
    } else if (what.isEmpty()) {
        return cl.UsageError(QStringLiteral("nie podano polecenia (list, show, export, report, trend, flush)"));
    } else if (what != QLatin1String("list") && what != QLatin1String("flush")) {
        return cl.UsageError(QStringLiteral("nieznane polecenie „%1” (list, show, export, report, trend, flush)").arg(what));
    }
    // An option that doesn't belong to the command is refused, not ignored: "list --format csv"
    // ends here, so nobody takes a plain list for an export.
    for (const QString& name : cl.Parser().optionNames())
        if (!allowed.contains(name))
            return cl.UsageError(QStringLiteral("opcja --%1 nie dotyczy polecenia %2").arg(name, what));
    // Can only be reached by show and trend, as a command that expects one word has it by now.
    // That is why two messages are enough.
    if (args.size() < positional)
        return cl.UsageError(what == QLatin1String("show") ? QStringLiteral("show: podaj przebieg (jego identyfikator)")
                                                           : QStringLiteral("trend: podaj nazwę wartości (np. read_mbps)"));
    // With the count settled, the first word too many is the one at index positional.
    if (args.size() > positional)
        return cl.UsageError(QStringLiteral("zbędny argument „%1”").arg(args.value(positional)));

    results::TRunFilter filter;
    // The time is parsed straight into the filter, so without the option SinceMs keeps the default
    // of TRunFilter. The same goes for UntilMs below.
    if (cl.IsSet(QStringLiteral("since")) && !parseTime(cl.Value(QStringLiteral("since")), filter.SinceMs))
        return cl.UsageError(QStringLiteral("nieprawidłowy czas --since „%1” (np. 2027-01-04 albo 2027-01-04T10:00)")
                                 .arg(cl.Value(QStringLiteral("since"))));
    if (cl.IsSet(QStringLiteral("until")) && !parseTime(cl.Value(QStringLiteral("until")), filter.UntilMs))
        return cl.UsageError(QStringLiteral("nieprawidłowy czas --until „%1” (np. 2027-01-04 albo 2027-01-04T10:00)")
                                 .arg(cl.Value(QStringLiteral("until"))));
    filter.Unit = cl.Value(QStringLiteral("unit"));
    filter.Port = cl.Value(QStringLiteral("port"));
    if (cl.IsSet(QStringLiteral("verdict"))) {
        // The store keeps the names; the Polish words the list shows are taken too.
        results::TVerdict v;
        if (!results::VerdictFromWord(cl.Value(QStringLiteral("verdict")), v))
            return cl.UsageError(QStringLiteral("nieprawidłowy wynik „%1” (zaliczony, niezaliczony, przerwany, błąd)")
                                     .arg(cl.Value(QStringLiteral("verdict"))));
        // Whichever word was typed, the filter gets the stored name: "zaliczony" becomes "passed".
        filter.Verdict = results::VerdictName(v);
    }
    filter.Sequence = cl.Value(QStringLiteral("sequence"));
    filter.ProgramVersion = cl.Value(QStringLiteral("program-version"));
    const QString format = cl.Value(QStringLiteral("format"));
    // exportRuns treats whatever isn't json as CSV, so a misspelt format has to be caught here.
    // The message tells a wrong format from a missing one.
    if (what == QLatin1String("export") && format != QLatin1String("csv") && format != QLatin1String("json"))
        return cl.UsageError(cl.IsSet(QStringLiteral("format")) ? QStringLiteral("nieprawidłowy format „%1” (csv albo json)").arg(format)
                                                                : QStringLiteral("export: podaj --format csv albo --format json"));
    const QString html = cl.Value(QStringLiteral("html"));
    if (what == QLatin1String("report") && html.isEmpty())
        return cl.UsageError(QStringLiteral("report: podaj plik raportu (--html PLIK)"));
    const QString byValue = cl.Value(QStringLiteral("by"));
    // Testing IsSet and not the text means that an explicitly empty --by is refused, while leaving
    // the option out gives one table without a group column.
    if (cl.IsSet(QStringLiteral("by")) && !QStringList{"unit", "port", "version", "day"}.contains(byValue))
        return cl.UsageError(QStringLiteral("nieprawidłowe --by „%1” (unit, port, version albo day)").arg(byValue));

    QString error;
    // The store is owned here until main returns; the commands borrow it by reference. A null
    // result means it couldn't be opened, with the reason in error.
    const std::unique_ptr<results::TResultStore> s = results::TResultStore::Open(cl.Value(QStringLiteral("results")), error);
    if (!s)
        return fail(error);
    if (what == QLatin1String("list"))
        return list(*s, filter);
    // args[1] is there for show, and for trend below, because the argument count has been checked
    // against 2.
    if (what == QLatin1String("show"))
        return show(*s, args[1]);
    if (what == QLatin1String("export"))
        return exportRuns(*s, filter, format);
    if (what == QLatin1String("report")) {
        // The page says how its runs were chosen, in the words the user gave.
        QStringList chosenBy;
        // Follows the order of kFilters, not that of the command line: "--port COM7 --since
        // 2027-01-04" is noted as "--since 2027-01-04 --port COM7".
        for (const char* f : kFilters)
            if (cl.IsSet(QString::fromLatin1(f)))
                chosenBy << QStringLiteral("--%1 %2").arg(QString::fromLatin1(f), cl.Value(QString::fromLatin1(f)));
        return writeReport(*s, filter, html, chosenBy.join(QLatin1Char(' ')));
    }
    if (what == QLatin1String("trend"))
        return trend(*s, args[1], cl.Value(QStringLiteral("command")), byValue);
    // Just flush is left at this point, the other commands having returned above. A new command
    // needs its own branch before this, or it would empty the spool.
    int written = 0, waiting = 0;
    if (!results::FlushSpool(*s, written, waiting, error))
        return fail(QStringLiteral("%1: %2").arg(s->Address().Shown, error));
    // Runs still waiting don't count as a failure: as long as FlushSpool succeeds, both numbers
    // are printed and the exit code is 0.
    out(QStringLiteral("zapisane w magazynie przebiegi: %1; nadal czekające w kolejce: %2\n").arg(written).arg(waiting));
    return 0;
}
