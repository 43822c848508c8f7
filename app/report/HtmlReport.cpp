/*
 * Builds the HTML page of sequence runs as one long string and writes it to a file. LoadRuns
 * fetches each run's steps and sequence text from the store. Html groups the runs by module, reads
 * the limits out of the sequences and then appends the sections one after another; WriteHtml adds
 * the file handling. The helpers at the top turn values into escaped or Polish-formatted text, and
 * a text from a record or an option must pass through Esc before it joins the page's markup.
 */
#include "HtmlReport.h"

#include "app/charts/Chart.h"
#include "app/results/ResultStore.h"
#include "app/sequence/Sequence.h"
#include "cli/ReportFile.h"
#include "cli/SystemError.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <optional>

namespace report {

namespace {

using results::TRunRecord;
using results::TStepRecord;
using results::TVerdict;

// Escapes text for use between tags or inside a double-quoted attribute. Each character is looked
// at once, so the ampersand of an entity just written is not escaped again.
QString Esc(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        // A control character comes out as a visible code of two hex digits: 0x1b becomes \x1b, a
        // carriage return \x0d. Tab and newline stay as they are.
        default:
            // What a module or a file gives may hold control characters; HTML text cannot.
            if (c.unicode() < 0x20 && c != u'\t' && c != u'\n')
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

const QLocale& Polish()
{
    static const QLocale l(QLocale::Polish, QLocale::Poland);
    return l;
}

// The first form that fits is taken: 2.9999999999 lies within 1e-9 of a whole number and prints as
// 3, 123456.7 loses its decimals, and 0.1234567 gets six significant digits, 0,123457. The 1e15
// bound keeps llround inside the range of a 64-bit integer.
QString Number(double v)
{
    if (std::fabs(v - std::round(v)) < 1e-9 && std::fabs(v) < 1e15)
        return Polish().toString(static_cast<qlonglong>(std::llround(v)));
    // Large values (free bytes) whole, never in exponent form.
    if (std::fabs(v) >= 1e5)
        return Polish().toString(v, 'f', 0);
    return Polish().toString(v, 'g', 6);
}

// Uses the time zone of the machine that makes the report, so the same run can read differently
// elsewhere.
QString LocalTime(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Under ten seconds the time has two decimals (9500 ms gives 9,50 s). Longer times are cut, not
// rounded: 75900 ms gives 1 min 15 s, and 3725000 ms gives 1 h 2 min. A negative time stands for
// an unknown one and gives a dash.
QString Duration(int64_t ms)
{
    if (ms < 0)
        return QStringLiteral("–");
    if (ms < 10000)
        return Polish().toString(ms / 1000.0, 'f', 2) + QStringLiteral(" s");
    const int64_t s = ms / 1000;
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s / 60) % 60);
}

// The verdict's numeric value indexes kClass, so the names must stand in the order of TVerdict's
// values. A new verdict needs an entry here and a colour rule in kStyle.
QString VerdictCell(TVerdict v)
{
    static const char* const kClass[] = {"passed", "failed", "stopped", "error"};
    return QStringLiteral("<td class=\"v %1\">%2</td>").arg(QLatin1String(kClass[int(v)]), results::VerdictWord(v));
}

// Files each numeric expectation under its line and value name. Any operator but Le sets the lower
// limit and any but Ge the upper one, so == 5 sets both to 5, while >= 3 and <= 7 on one line fill
// the two halves of one entry. A later expectation for the same half replaces the earlier one.
void CollectLimits(const sequence::TProgram& program, TLineLimits& out)
{
    for (const sequence::TStep& step : program.Steps) {
        for (const sequence::TExpect& e : program.Info(step).Expects) {
            if (e.Kind != sequence::TExpect::TOperand::Number)
                continue;
            TLimits& l = out[step.Line][e.Value];
            if (e.Op != sequence::TOp::Le)
                l.Low = e.Number;
            if (e.Op != sequence::TOp::Ge)
                l.High = e.Number;
        }
    }
}

// Runs points into the list given to Html, so it holds only while that list stands unchanged. Html
// adds the first run right after making the entry, so Runs.last() needs no check there.
struct TModule {
    QString Name;
    QList<const TRunSteps*> Runs;
};

// Interpolates between the two nearest sorted values, with p from 0 to 1. For 10, 20, 30, 40 and p
// = 0.5 the position is 1.5, halfway between 20 and 30, so the result is 25. The list is taken by
// value, so sorting leaves the caller's order alone.
double Percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const double at = p * (values.size() - 1);
    const qsizetype i = static_cast<qsizetype>(std::floor(at));
    // With a single value, or p = 1, i is already the last index; the cap keeps j inside the list.
    const qsizetype j = std::min(i + 1, values.size() - 1);
    return values[i] + (values[j] - values[i]) * (at - static_cast<double>(i));
}

// Html pastes this in as Latin-1, so it must stay plain ASCII. The class names must match those
// that Html and VerdictCell write.
const char kStyle[] = R"(
body{font-family:"DejaVu Sans",Verdana,Arial,sans-serif;margin:24px;color:#202020;background:#fff}
h1{font-size:24px;margin:0 0 4px}
h2{font-size:19px;margin:28px 0 8px;border-bottom:2px solid #ddd;padding-bottom:3px}
h3{font-size:15px;margin:18px 0 6px}
p.meta{color:#555;margin:2px 0 12px}
table{border-collapse:collapse;margin:6px 0 12px;font-size:13px}
th,td{border:1px solid #ccc;padding:3px 8px;text-align:left;vertical-align:top}
th{background:#f0f0f0}
td.n{text-align:right;font-variant-numeric:tabular-nums}
td.v{font-weight:bold}
td.passed{color:#1f7a2a}td.failed{color:#c62218}td.stopped,td.error{color:#9a5a00}
.totals span{display:inline-block;margin-right:18px;font-size:16px}
.totals .passed{color:#1f7a2a;font-weight:bold}.totals .failed{color:#c62218;font-weight:bold}
.charts{display:flex;flex-wrap:wrap;gap:12px}
figure.chart{display:inline-block;margin:4px 0 12px;border:1px solid #ddd}
figcaption{font-size:12px;color:#555;padding:2px 6px}
code{font-family:"DejaVu Sans Mono",monospace;font-size:12px}
p.none{color:#555}
)";

} // namespace

// Limits are collected only after a successful parse; whatever a failed one left in program is
// ignored.
TLineLimits LimitsOf(const QByteArray& sequenceText)
{
    TLineLimits out;
    sequence::TProgram program;
    sequence::TParseError error;
    if (sequence::Parse(sequenceText, program, error))
        CollectLimits(program, out);
    return out;
}

// This name is the grouping key: a named unit stays one module when it moves to another port,
// while unnamed runs on one port count as one module.
QString ModuleOf(const TRunRecord& run)
{
    return run.Unit.isEmpty() ? run.Port : run.Unit;
}

// On failure out holds the runs read before the failing one, so it is a full answer only after
// true.
bool LoadRuns(results::TResultStore& store, const QList<TRunRecord>& runs, QList<TRunSteps>& out, QString& error)
{
    out.clear();
    out.reserve(runs.size());
    // Many runs share a sequence; its text is read once and shared.
    QHash<QString, QByteArray> texts;
    for (const TRunRecord& run : runs) {
        TRunSteps r{run, {}};
        if (!store.LoadSteps(run.Id, r.Steps)) {
            error = store.LastError();
            return false;
        }
        if (r.Run.SequenceText.isEmpty() && !r.Run.SequenceSha256.isEmpty()) {
            auto text = texts.find(r.Run.SequenceSha256);
            // The text goes into the map even when it could not be read, so the store is asked
            // once per hash and not once per run.
            if (text == texts.end()) {
                QByteArray body;
                // A run whose sequence is not stored still has its steps; it only lacks limits.
                store.SequenceText(r.Run.SequenceSha256, body);
                text = texts.insert(r.Run.SequenceSha256, body);
            }
            r.Run.SequenceText = *text;
        }
        out.append(std::move(r));
    }
    return true;
}

// Gathers the groups, totals and limits first, then appends the sections. Nothing here sorts the
// runs by time: the order of the list decides the order of the modules, which run is a module's
// last, and how the measured points follow each other.
QByteArray Html(const QList<TRunSteps>& runs, const TReportOptions& options)
{
    // Modules in the order they first appear; runs of a module in their order.
    QList<TModule> modules;
    // Holds a position in modules and not a pointer, since appending to the list may move its
    // elements.
    QHash<QString, qsizetype> moduleIndex;
    int64_t passed = 0, failed = 0, other = 0;
    for (const TRunSteps& r : runs) {
        const QString name = ModuleOf(r.Run);
        auto it = moduleIndex.find(name);
        if (it == moduleIndex.end()) {
            it = moduleIndex.insert(name, modules.size());
            modules.append({name, {}});
        }
        // r must stay a reference to the list's own element; the address of a loop copy would
        // dangle after the iteration.
        modules[*it].Runs.append(&r);
        // Whatever is neither passed nor failed goes to other, so the three counts add up to the
        // number of runs.
        const TVerdict v = r.Run.ShownVerdict();
        (v == TVerdict::Passed ? passed : v == TVerdict::Failed ? failed : other)++;
    }
    // Keyed by hash, so a sequence is parsed once however many runs used it. Every run's key is in
    // place before the values section looks its limits up.
    QHash<QByteArray, TLineLimits> limitsBySequence;
    for (const TRunSteps& r : runs)
        if (!limitsBySequence.contains(r.Run.SequenceSha256.toLatin1()))
            limitsBySequence.insert(r.Run.SequenceSha256.toLatin1(), LimitsOf(r.Run.SequenceText));

    QString h;
    h.reserve(64 * 1024);
    h += QStringLiteral("<!DOCTYPE html>\n<html lang=\"pl\">\n<head>\n<meta charset=\"utf-8\">\n"
                        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>")
         + Esc(options.Title) + QStringLiteral("</title>\n<style>") + QLatin1String(kStyle)
         + QStringLiteral("</style>\n</head>\n<body>\n<h1>") + Esc(options.Title) + QStringLiteral("</h1>\n");
    const int64_t madeAt = options.MadeAtMs >= 0 ? options.MadeAtMs : QDateTime::currentMSecsSinceEpoch();
    h += QStringLiteral("<p class=\"meta\">Utworzono: ") + Esc(LocalTime(madeAt));
    if (!options.Filter.isEmpty())
        h += QStringLiteral(" · wybór: <code>") + Esc(options.Filter) + QStringLiteral("</code>");
    h += QStringLiteral("</p>\n<p class=\"totals\"><span>Przebiegi: <b>%1</b></span>"
                        "<span class=\"passed\">zaliczone: %2</span><span class=\"failed\">niezaliczone: %3</span>")
             .arg(QString::number(runs.size()), QString::number(passed), QString::number(failed));
    if (other)
        h += QStringLiteral("<span>przerwane lub z błędem: %1</span>").arg(other);
    h += QStringLiteral("</p>\n");

    // The page ends here, so this branch writes the closing tags itself. The sections below can
    // count on at least one run and one module.
    if (runs.isEmpty()) {
        h += QStringLiteral("<p class=\"none\">Brak przebiegów do pokazania.</p>\n</body>\n</html>\n");
        return h.toUtf8();
    }

    // Summary per module.
    h += QStringLiteral("<h2>Podsumowanie modułów</h2>\n<table class=\"summary\">\n<tr><th>Moduł</th><th>Port</th>"
                        "<th>Program</th><th>Wersja</th><th>Znacznik</th><th>Przebiegi</th><th>Zaliczone</th>"
                        "<th>Niezaliczone</th><th>Ostatni wynik</th><th>Kroki</th><th>Nieudane kroki</th>"
                        "<th>Czas</th></tr>\n");
    // The run counts cover the whole module; the port, identity, verdict, steps and time come from
    // its last run only.
    for (const TModule& m : modules) {
        const TRunRecord& last = m.Runs.last()->Run;
        int64_t mp = 0, mf = 0;
        for (const TRunSteps* r : m.Runs) {
            mp += r->Run.ShownVerdict() == TVerdict::Passed;
            mf += r->Run.ShownVerdict() == TVerdict::Failed;
        }
        // A run that has not ended, or whose end lies before its start (the clock was set back),
        // gets -1, which Duration shows as a dash.
        const int64_t elapsed = last.Ended && last.EndMs >= last.StartMs ? last.EndMs - last.StartMs : -1;
        int steps = 0, failures = 0;
        for (const TStepRecord& s : m.Runs.last()->Steps) {
            ++steps;
            failures += !s.Passed;
        }
        QString port = last.Port;
        if (!last.PortSerial.isEmpty())
            port += QStringLiteral(" (nr seryjny ") + last.PortSerial + u')';
        // Without an identity the program and version cells stay empty, since a 0 would read as a
        // real number.
        h += QStringLiteral("<tr><td>") + Esc(m.Name) + QStringLiteral("</td><td>") + Esc(port)
             + QStringLiteral("</td><td class=\"n\">") + (last.HasIdentity ? QString::number(last.ProgramId) : QString())
             + QStringLiteral("</td><td class=\"n\">")
             + (last.HasIdentity ? QString::number(last.ModuleVersion) : QString()) + QStringLiteral("</td><td>")
             + Esc(last.ModuleStamp) + QStringLiteral("</td><td class=\"n\">") + QString::number(m.Runs.size())
             + QStringLiteral("</td><td class=\"n\">") + QString::number(mp) + QStringLiteral("</td><td class=\"n\">")
             + QString::number(mf) + QStringLiteral("</td>") + VerdictCell(last.ShownVerdict())
             + QStringLiteral("<td class=\"n\">") + QString::number(steps) + QStringLiteral("</td><td class=\"n\">")
             + QString::number(failures) + QStringLiteral("</td><td class=\"n\">") + Duration(elapsed)
             + QStringLiteral("</td></tr>\n");
    }
    h += QStringLiteral("</table>\n");

    // The runs themselves, when there are several per module or a run ended without a verdict.
    h += QStringLiteral("<h2>Przebiegi</h2>\n<table class=\"runs\">\n<tr><th>Początek</th><th>Moduł</th>"
                        "<th>Sekwencja</th><th>Wynik</th><th>Kroki</th><th>Nieudane</th><th>Stanowisko</th>"
                        "<th>Przebieg</th></tr>\n");
    for (const TRunSteps& r : runs) {
        int failures = 0;
        for (const TStepRecord& s : r.Steps)
            failures += !s.Passed;
        h += QStringLiteral("<tr><td>") + Esc(LocalTime(r.Run.StartMs)) + QStringLiteral("</td><td>")
             + Esc(ModuleOf(r.Run)) + QStringLiteral("</td><td>") + Esc(r.Run.SequenceName) + QStringLiteral("</td>")
             + VerdictCell(r.Run.ShownVerdict()) + QStringLiteral("<td class=\"n\">") + QString::number(r.Steps.size())
             + QStringLiteral("</td><td class=\"n\">") + QString::number(failures) + QStringLiteral("</td><td>")
             + Esc(r.Run.Host) + QStringLiteral("</td><td><code>") + Esc(r.Run.Id.left(8))
             + QStringLiteral("</code></td></tr>\n");
    }
    h += QStringLiteral("</table>\n");

    // Every failed step.
    h += QStringLiteral("<h2>Nieudane kroki</h2>\n");
    // The rows are gathered first, because their presence decides between a table and a single
    // sentence.
    QString failedRows;
    for (const TRunSteps& r : runs) {
        for (const TStepRecord& s : r.Steps) {
            if (s.Passed)
                continue;
            failedRows += QStringLiteral("<tr><td>") + Esc(ModuleOf(r.Run)) + QStringLiteral("</td><td class=\"n\">")
                          + QString::number(s.Count) + QStringLiteral("</td><td class=\"n\">") + QString::number(s.Line)
                          + QStringLiteral("</td><td><code>") + Esc(s.Text) + QStringLiteral("</code></td><td>")
                          + Esc(s.Failure) + QStringLiteral("</td></tr>\n");
        }
        // A run can end in error without a failed step; its reason then still gets a row, with the
        // step, line and command cells empty.
        if (r.Run.ShownVerdict() == TVerdict::Error && !r.Run.Reason.isEmpty())
            failedRows += QStringLiteral("<tr><td>") + Esc(ModuleOf(r.Run))
                          + QStringLiteral("</td><td></td><td></td><td></td><td>") + Esc(r.Run.Reason)
                          + QStringLiteral("</td></tr>\n");
    }
    if (failedRows.isEmpty())
        h += QStringLiteral("<p class=\"none\">Wszystkie kroki się powiodły.</p>\n");
    else
        h += QStringLiteral("<table class=\"failures\">\n<tr><th>Moduł</th><th>Krok</th><th>Linia</th>"
                            "<th>Polecenie</th><th>Oczekiwano i otrzymano</th></tr>\n")
             + failedRows + QStringLiteral("</table>\n");

    // Measured values: per value and module, the spread and the limits the sequence set.
    struct TValueSeries {
        // Values feeds the table and Points the chart; they grow together, one entry each per
        // measurement.
        QList<double> Values;
        QList<charts::TPoint> Points;
        std::optional<double> Low, High;
    };
    // QMap keeps its keys sorted, so values, and the modules under each, come out by name and not
    // in order of first appearance as in the summary.
    QMap<QString, QMap<QString, TValueSeries>> byValue; // value -> module -> series
    for (const TModule& m : modules) {
        for (const TRunSteps* r : m.Runs) {
            const TLineLimits& limits = limitsBySequence[r->Run.SequenceSha256.toLatin1()];
            for (const TStepRecord& s : r->Steps) {
                for (const results::TValue& v : s.Values) {
                    bool ok = false;
                    const double d = v.Value.toDouble(&ok);
                    if (!ok || v.Value.typeId() == QMetaType::QString || !std::isfinite(d))
                        continue;
                    const QString key = s.Command.isEmpty() ? v.Name : s.Command + u'.' + v.Name;
                    TValueSeries& series = byValue[key][m.Name];
                    series.Values.append(d);
                    series.Points.append({static_cast<double>(series.Points.size() + 1), d,
                                          s.Passed ? charts::TMark::Passed : charts::TMark::Failed});
                    // Limits are filed under the line and the bare value name, so the lookup takes
                    // v.Name and not key. A value without limits stays in the series.
                    const auto line = limits.constFind(s.Line);
                    if (line != limits.constEnd()) {
                        const auto l = line->constFind(v.Name);
                        if (l != line->constEnd()) {
                            // Each half is replaced on its own, so when a module's runs had
                            // different limits the row shows the last one met.
                            if (l->Low)
                                series.Low = l->Low;
                            if (l->High)
                                series.High = l->High;
                        }
                    }
                }
            }
        }
    }
    h += QStringLiteral("<h2>Zmierzone wartości</h2>\n");
    if (byValue.isEmpty())
        h += QStringLiteral("<p class=\"none\">Brak zmierzonych wartości.</p>\n");
    for (auto value = byValue.cbegin(); value != byValue.cend(); ++value) {
        h += QStringLiteral("<h3>") + Esc(value.key()) + QStringLiteral("</h3>\n<table class=\"values\">\n"
                                                                          "<tr><th>Moduł</th><th>Liczba</th><th>Min</th>"
                                                                          "<th>Mediana</th><th>Max</th><th>Dolna granica</th>"
                                                                          "<th>Górna granica</th></tr>\n");
        for (auto m = value->cbegin(); m != value->cend(); ++m) {
            // A series is created only together with its first value, so min_element and
            // max_element have something to point at. A limit that was not set leaves its cell
            // empty.
            const TValueSeries& s = m.value();
            h += QStringLiteral("<tr><td>") + Esc(m.key()) + QStringLiteral("</td><td class=\"n\">")
                 + QString::number(s.Values.size()) + QStringLiteral("</td><td class=\"n\">")
                 + Number(*std::min_element(s.Values.begin(), s.Values.end())) + QStringLiteral("</td><td class=\"n\">")
                 + Number(Percentile(s.Values, 0.5)) + QStringLiteral("</td><td class=\"n\">")
                 + Number(*std::max_element(s.Values.begin(), s.Values.end())) + QStringLiteral("</td><td class=\"n\">")
                 + (s.Low ? Number(*s.Low) : QString()) + QStringLiteral("</td><td class=\"n\">")
                 + (s.High ? Number(*s.High) : QString()) + QStringLiteral("</td></tr>\n");
        }
        h += QStringLiteral("</table>\n");
        // The values in the order they were measured, each module's after the one before,
        // with the limits as lines.
        charts::TScatter chart;
        chart.XTitle = QStringLiteral("pomiar");
        chart.YTitle = value.key();
        std::optional<double> low, high;
        // X is counted anew across the modules: after three points of the first module the second
        // one starts at 4. The chart has one lower and one upper limit, taken from the last module
        // that has one.
        for (auto m = value->cbegin(); m != value->cend(); ++m) {
            for (const charts::TPoint& p : m->Points)
                chart.Points.append({static_cast<double>(chart.Points.size() + 1), p.Y, p.Mark});
            if (m->Low)
                low = m->Low;
            if (m->High)
                high = m->High;
        }
        if (low)
            chart.Limits.append(*low);
        // An == 5 expectation sets both limits to 5, and the comparison then draws one line
        // instead of two on the same spot. An upper limit alone still passes, as a set optional
        // never equals an empty one.
        if (high && high != low)
            chart.Limits.append(*high);
        if (chart.Points.size() >= 2)
            h += QStringLiteral("<figure class=\"chart values\">\n")
                 + QString::fromUtf8(charts::Svg(charts::Layout(chart, QSizeF(560, 240))))
                 + QStringLiteral("</figure>\n");
    }

    // Round trips per module.
    h += QStringLiteral("<h2>Czasy odpowiedzi</h2>\n<div class=\"charts\">\n");
    for (const TModule& m : modules) {
        charts::THistogram hist;
        hist.Title = m.Name;
        hist.XTitle = QStringLiteral("czas odpowiedzi [ms]");
        // Steps with a negative status are left out. Times turn from microseconds into
        // milliseconds, so 2500 becomes 2.5.
        for (const TRunSteps* r : m.Runs)
            for (const TStepRecord& s : r->Steps)
                if (s.Status >= 0)
                    hist.Values.append(s.RoundTripUs / 1000.0);
        // Stays empty for a module without times, as max_element of an empty list must not be
        // dereferenced; the figure is written all the same.
        QString caption;
        if (!hist.Values.isEmpty())
            caption = QStringLiteral("mediana %1 ms, p95 %2 ms, max %3 ms")
                          .arg(Number(Percentile(hist.Values, 0.5)), Number(Percentile(hist.Values, 0.95)),
                               Number(*std::max_element(hist.Values.begin(), hist.Values.end())));
        h += QStringLiteral("<figure class=\"chart histogram\">\n")
             + QString::fromUtf8(charts::Svg(charts::Layout(hist, QSizeF(420, 260))))
             + QStringLiteral("<figcaption>") + Esc(caption) + QStringLiteral("</figcaption>\n</figure>\n");
    }
    h += QStringLiteral("</div>\n</body>\n</html>\n");
    return h.toUtf8();
}

// The whole page is built before the target is opened. Each step runs only if the one before it
// succeeded, so why holds the reason of the first failure.
bool WriteHtml(const QString& path, const QList<TRunSteps>& runs, QString& error, const TReportOptions& options)
{
    const QByteArray page = Html(runs, options);
    cli::TReportFile file(path);
    QString why;
    bool ok = file.Open(why);
    // write returns the number of bytes taken, or -1 on an error, so anything but the full size
    // counts as a failure.
    if (ok && file.Device().write(page) != page.size()) {
        why = cli::PolishSystemError(file.Device().errorString());
        ok = false;
    }
    // A page not written whole is never committed: the old one stays.
    if (ok)
        ok = file.Commit(why);
    // The caller's error is touched only on failure. Both texts go into one arg call, so a %2
    // inside the path is not taken for a place marker.
    if (!ok)
        error = QStringLiteral("nie można zapisać raportu HTML %1: %2").arg(path, why);
    return ok;
}

} // namespace report
