/*
 * Walks a parsed program step by step, carries out commands, pauses and waits, and turns the
 * outcomes into a report with totals, a summary per line and the first failure. Run resets the
 * state and hands the whole program to RunRange, which calls itself for the body of a repeat and
 * passes other steps to RunStep. Commands go through RunCommand, whose reply is judged by Check;
 * an empty reason means the step passed. Results of labelled steps are kept for the run, so later
 * expectations can compare with them. Waiting goes through Serve, which keeps calls and events
 * handled, and a stop request, once seen, ends every loop.
 */
#include "SequenceRunner.h"

#include "comm/TComPort.h"
#include "platform/CodePage.h"
#include "platform/GuiThread.h"
#include "platform/Ticks.h"

#include <QCoreApplication>

#include <algorithm>

namespace sequence {

namespace {

// Upper bound of one wait in Serve, so application events are processed at least this often while
// nothing else blocks.
constexpr int64_t kServeSliceMs = 20;
constexpr int64_t kReopenEveryMs = 500;

QString OpText(TOp op) { return op == TOp::Eq ? QStringLiteral("==") : op == TOp::Ge ? QStringLiteral(">=") : QStringLiteral("<="); }

// Fifteen significant digits print a decimal such as 0.1 as written, without the binary rounding
// tail that 17 digits would show.
QString NumberText(double v) { return QString::number(v, 'g', 15); }

// Bytes in the module's code page, quoted as a sequence writes a text: each byte as its
// character, those that are no text (controls, bytes the code page leaves undefined) as \xNN.
QString QuotedBytes(const QByteArray& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString text(QLatin1Char('"'));
    for (const char b : bytes) {
        const auto byte = uchar(b);
        const char16_t c = platform::CharFromAnsi(byte).unicode();
        // The test is on the decoded character, but the escape below is made from the original
        // byte, so the hex digits are what the module really sent. Byte 0x1F gives \x1F: the high
        // nibble 1, then the low nibble F.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            text += QLatin1String("\\x");
            text += QLatin1Char(kDigits[byte >> 4]);
            text += QLatin1Char(kDigits[byte & 0x0F]);
        } else if (c == u'\\' || c == u'"') {
            // A bare quote would look like the end of the text and a bare backslash like the start
            // of an escape.
            text += QLatin1Char('\\');
            text += QChar(c);
        } else {
            text += QChar(c);
        }
    }
    return text + QLatin1Char('"');
}

// A value compared as text, in the module's code page; bytes are taken as they came.
QByteArray BytesOf(const QVariant& v)
{
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : platform::ToAnsi(v.toString());
}

// Equality is exact, with no tolerance. Whole numbers up to 2^53 are held exactly in a double, so
// they compare as integers would.
bool Compare(double got, TOp op, double want)
{
    switch (op) {
    case TOp::Eq: return got == want;
    case TOp::Ge: return got >= want;
    case TOp::Le: return got <= want;
    }
    return false;
}

// The order of the tests matters: a refused command or a closed port is told as such before the
// status is looked at. A negative status means no usable status came, and the bytes received tell
// silence from a cut reply. Status 0 with missing data is kept apart from a plain OK, because
// Check does not accept it as one.
QString ReplyText(const TCommandResult& r)
{
    if (!r.Refused.isEmpty())
        return r.Refused;
    if (r.PortClosed)
        return QStringLiteral("port zamknięty");
    if (r.Status < 0)
        return r.Received.isEmpty() ? QStringLiteral("brak odpowiedzi")
                                    : QStringLiteral("niepełna odpowiedź (%1 z %2 bajtów)").arg(r.Received.size()).arg(r.ReplyLength);
    if (r.Status == 0 && !r.Complete)
        return QStringLiteral("OK, ale odpowiedź niepełna (%1 z %2 bajtów)").arg(r.Received.size()).arg(r.ReplyLength);
    return StatusName(r.Status);
}

} // namespace

QString FailureLine(int64_t number, int line, const QString& text, const QString& reason)
{
    // The step's text and the reason come from outside (the file, the module): joined, never
    // substituted, so a "%1" in them stays as written.
    return QStringLiteral("krok ") + QString::number(number) + QStringLiteral(" (linia ") + QString::number(line) +
           QStringLiteral(", ") + TModuleCommands::Printable(text) + QStringLiteral("): ") + reason;
}

QString FailureLine(const TStepReport& report)
{
    return FailureLine(report.Number, report.Line, report.Step ? report.Step->Text : QString(), report.Reason);
}

// A stop outranks failures: a stopped run is reported as interrupted even when steps failed, with
// the first failure added. SlowestStep stays 0 until a command step is recorded, and then the
// slowest part is left out.
QString TRunReport::Verdict() const
{
    const QString counts = QStringLiteral("kroki: ") + QString::number(Steps) + QStringLiteral(", nieudane: ") +
                           QString::number(Failures);
    const QString slowest = SlowestStep > 0 ? QStringLiteral(", najwolniejszy: krok ") + QString::number(SlowestStep) +
                                                  QStringLiteral(" (") + TModuleCommands::Printable(SlowestText) +
                                                  QStringLiteral("), ") + QString::number(SlowestMs) + QStringLiteral(" ms")
                                            : QString();
    if (Stopped)
        return QStringLiteral("Sekwencja przerwana (") + counts + slowest + QLatin1Char(')') +
               (Failures ? QStringLiteral("; pierwszy błąd: ") + FirstFailure : QString());
    if (Failures)
        return QStringLiteral("Sekwencja NIEZALICZONA (") + counts + slowest + QStringLiteral("); pierwszy błąd: ") +
               FirstFailure;
    return QStringLiteral("Sekwencja zaliczona (") + counts + slowest + QLatin1Char(')');
}

TSequenceRunner::TSequenceRunner(const TProgram& program, TModuleCommands& commands)
    : FProgram(program)
    , FCmd(commands)
{
}

TRunReport TSequenceRunner::Run()
{
    FReport = TRunReport{};
    FLabels.clear();
    FOnLostMs = -1;
    FStopSeen = false;
    // One line report per step line, in the order of the file.
    const QList<TStep>& steps = FProgram.Steps;
    // Maps a step's index to its line report. For a pause, a repeat and a command the entries
    // become 0, -1 and 1, since the repeat gets no report of its own.
    FLineIndex = QList<int32_t>(steps.size(), -1);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const TStepInfo& info = FProgram.Info(steps[i]);
        if (info.Kind == TStepInfo::TKind::Repeat || info.Kind == TStepInfo::TKind::OnLost)
            continue;
        FLineIndex[i] = int32_t(FReport.Lines.size());
        TLineReport line;
        line.Line = steps[i].Line;
        // Points into the program, so the returned report can be used only while the program lives
        // and is unchanged.
        line.Step = &info;
        FReport.Lines.push_back(line);
    }

    // An unattended run reports a closed port in its step instead of a box per step.
    FCmd.SetClosedPortBox(false);
    const uint32_t start = platform::TickCount();
    RunRange(0, uint32_t(steps.size()));
    FReport.ElapsedMs = platform::TicksSince(start);
    FCmd.SetClosedPortBox(true);
    FReport.Stopped = FStopSeen;
    return FReport;
}

// Latches the request: once StopRequested has said yes it is not asked again here, and the run
// stays stopped even if the callback later says no. RunStep and Run read FStopSeen afterwards and
// rely on this.
bool TSequenceRunner::Stopping()
{
    if (!FStopSeen && StopRequested && StopRequested())
        FStopSeen = true;
    return FStopSeen;
}

// Works on the half-open range from begin to end. A repeat at index 2 with BodyEnd 5 runs steps 3
// and 4 Count times and goes on at 5; a Count of 0 skips the body. BodyEnd must lie past the
// repeat, or the loop would not advance. Nested repeats recurse, one level for each.
void TSequenceRunner::RunRange(uint32_t begin, uint32_t end)
{
    for (uint32_t i = begin; i < end;) {
        if (Stopping())
            return;
        const TStepInfo& info = FProgram.Info(FProgram.Steps[i]);
        if (info.Kind == TStepInfo::TKind::Repeat) {
            for (int n = 0; n < info.Count && !Stopping(); ++n)
                RunRange(i + 1, info.BodyEnd);
            i = info.BodyEnd;
        } else {
            RunStep(i++);
        }
    }
}

void TSequenceRunner::RunStep(uint32_t index)
{
    const TStep& placed = FProgram.Steps[index];
    const TStepInfo& step = FProgram.Info(placed);
    // Only changes how later commands treat a lost port. It returns before a report exists, so it
    // takes no step number and calls neither callback.
    if (step.Kind == TStepInfo::TKind::OnLost) {
        FOnLostMs = step.Ms;
        return;
    }
    TStepReport report;
    // Record raises Steps only after the step has run, so the number of the step under way is one
    // more than the count so far.
    report.Number = FReport.Steps + 1;
    report.Line = placed.Line;
    report.Step = &step;
    if (OnStepStart)
        OnStepStart(report.Number, report.Line, step);
    const uint32_t start = platform::TickCount();
    switch (step.Kind) {
    case TStepInfo::TKind::Pause:
        // The result is ignored, since without a condition Serve gives false. A pause cut short by
        // a stop still counts as passed; the run itself is then marked as stopped.
        Serve(step.Ms, {});
        report.Passed = true;
        report.Ms = platform::TicksSince(start);
        break;
    case TStepInfo::TKind::WaitModule:
        report.Passed = WaitForModule(step.Ms);
        report.Ms = platform::TicksSince(start);
        // FStopSeen tells the two ways a wait can fail apart: ended by a stop, or out of time.
        if (!report.Passed)
            report.Reason = FStopSeen ? QStringLiteral("przerwano oczekiwanie na moduł")
                                      : QStringLiteral("moduł nie wrócił w ciągu ") + QString::number(step.Ms) +
                                            QStringLiteral(" ms: ") + TModuleLink::PortStateText(FCmd.Port());
        break;
    default:
        RunCommand(step, report);
        break;
    }
    Record(report, index);
    if (OnStep)
        OnStep(report);
}

// Leaves Passed false and Ms 0 when nothing could be sent. Otherwise Ms is the round trip alone,
// so time spent waiting for a lost port does not count towards the slowest step.
void TSequenceRunner::RunCommand(const TStepInfo& step, TStepReport& report)
{
    TComPort& port = FCmd.Port();
    // The outcome of the wait is not needed, because the connection is tested again below. With
    // FOnLostMs at -1 there is no wait.
    if (!port.Connected() && FOnLostMs >= 0)
        WaitForModule(FOnLostMs);
    if (!port.Connected()) {
        // Nothing is sent to a module that is gone: the step fails at once.
        report.Reason = QStringLiteral("nie wysłano: ") + TModuleLink::PortStateText(port);
        return;
    }
    const bool text = step.Command->Args == TCommandDef::TArgs::Text ||
                      step.Command->Args == TCommandDef::TArgs::TextAndChoice;
    report.Result = FCmd.Run(step.Command->Id, step.Choice, text ? &step.TextArg : nullptr);
    report.Ms = report.Result.RoundTripMs;
    report.Reason = Check(step, report.Result);
    report.Passed = report.Reason.isEmpty();
    if (!report.Passed && !port.Connected())
        report.Reason += QStringLiteral("; moduł odłączony: ") + TModuleLink::PortStateText(port);
    // Stored even when the step failed its expectations, so later steps can still refer to its
    // values. Inside a repeat each pass replaces the result, and a reference sees the latest one.
    if (!step.Label.isEmpty())
        FLabels.insert(step.Label, report.Result);
}

// Gathers all mismatches instead of ending at the first, and joins them into one reason.
// RunCommand takes an empty string as a pass.
QString TSequenceRunner::Check(const TStepInfo& step, const TCommandResult& r) const
{
    QStringList failed;
    // A step that says nothing about status implicitly expects a complete OK. Naming a status, or
    // accepting any, switches that default off.
    const bool ownStatus = std::any_of(step.Expects.begin(), step.Expects.end(), [](const TExpect& x) {
        return x.Kind == TExpect::TOperand::Status || x.Kind == TExpect::TOperand::AnyStatus;
    });
    if (!ownStatus && !(r.Status == 0 && r.Complete))
        failed << QStringLiteral("status: oczekiwano OK, otrzymano ") + ReplyText(r);
    for (const TExpect& x : step.Expects) {
        if (x.Kind == TExpect::TOperand::AnyStatus)
            continue;
        if (x.Kind == TExpect::TOperand::Status) {
            const int want = int(x.Number);
            // Expecting OK also requires the whole reply; for other codes the code alone decides,
            // as an error reply need not carry the data.
            const bool ok = want == 0 ? (r.Status == 0 && r.Complete) : r.Status == want;
            if (!ok)
                failed << QStringLiteral("status: oczekiwano ") + StatusName(want) + QStringLiteral(", otrzymano ") +
                              ReplyText(r);
            continue;
        }
        // "free: oczekiwano <= 10, ..." : the expectation as written, less the value's name.
        const QString expected =
            x.Value + QStringLiteral(": oczekiwano ") + TModuleCommands::Printable(x.Source.mid(x.Value.size() + 1));
        // The round trip is measured, not decoded from the reply, so it is not looked up among the
        // reply's values and exists even when those are missing.
        const bool isMs = x.Value == QLatin1String("ms");
        if (!isMs && !r.Has(x.Value)) {
            failed << expected + QStringLiteral(", brak wartości (") + ReplyText(r) + QLatin1Char(')');
            continue;
        }
        const QVariant got = isMs ? QVariant(uint(r.RoundTripMs)) : r.Value(x.Value);

        // What the expectation compares with: its own operand or a labelled step's result.
        QVariant want;
        if (x.Kind == TExpect::TOperand::Number) {
            want = x.Number;
        } else if (x.Kind == TExpect::TOperand::Text) {
            want = x.Text;
        } else {
            const auto label = FLabels.constFind(x.Label);
            const QString name = x.Kind == TExpect::TOperand::LabelData ? QStringLiteral("written") : x.LabelValue;
            // The label is absent when its step has not run in this run, or when the port was
            // closed and nothing was sent.
            if (label == FLabels.cend()) {
                failed << expected + QStringLiteral(", ale krok @") + x.Label + QStringLiteral(" nie został wykonany");
                continue;
            }
            if (name == QLatin1String("ms"))
                want = uint(label->RoundTripMs);
            else if (label->Has(name))
                want = label->Value(name);
            else {
                failed << expected + QStringLiteral(", ale @") + x.Label + QStringLiteral(" nie ma wartości") +
                              (x.Kind == TExpect::TOperand::LabelValue ? QStringLiteral(" ") + x.LabelValue : QString());
                continue;
            }
        }

        // Values that are not numbers are compared byte for byte, and only for equality; Op is not
        // consulted.
        if (x.ValueKind != TValueDef::TKind::Number) {
            QByteArray wantBytes = BytesOf(want);
            QByteArray have = BytesOf(got);
            // The EEPROM read gives a fixed 20 bytes: what was written is compared with as
            // many of them as it has.
            if (step.Command->Id == TCommand::EE_Read) {
                // With 5 bytes written and 20 read back, both sides are cut to 5, so whatever
                // fills the rest of the read does not matter.
                const qsizetype n = std::min(wantBytes.size(), have.size());
                wantBytes.truncate(n);
                have.truncate(n);
            }
            if (have != wantBytes)
                failed << x.Value + QStringLiteral(": oczekiwano == ") + QuotedBytes(wantBytes) +
                              QStringLiteral(", otrzymano ") + QuotedBytes(have);
            continue;
        }
        const double wantNumber = want.toDouble();
        const double have = got.toDouble();
        if (!Compare(have, x.Op, wantNumber))
            failed << x.Value + QStringLiteral(": oczekiwano ") + OpText(x.Op) + QLatin1Char(' ') + NumberText(wantNumber) +
                          QStringLiteral(", otrzymano ") + NumberText(have);
    }
    return failed.join(QStringLiteral("; "));
}

// Returns true at once if the port is already connected, even with no time given. With 1200 ms and
// no return of the module, the slices are about 500, 500 and 200 ms, with a reopening attempt
// before each when the port does not reconnect itself.
bool TSequenceRunner::WaitForModule(int64_t ms)
{
    TComPort& port = FCmd.Port();
    const uint32_t start = platform::TickCount();
    while (!port.Connected()) {
        // Measured from the start each round, so time taken by Open counts against the limit too.
        const int64_t left = ms - int64_t(platform::TicksSince(start));
        if (left <= 0 || Stopping())
            return port.Connected();
        // Without reconnection of its own the port is reopened here.
        if (!port.AutoReconnect())
            port.Open();
        if (Serve(std::min(left, kReopenEveryMs), [&] { return port.Connected(); }))
            return true;
    }
    return true;
}

bool TSequenceRunner::Serve(int64_t ms, const std::function<bool()>& done)
{
    const uint32_t start = platform::TickCount();
    while (true) {
        if (done && done())
            return true;
        if (Stopping())
            return false;
        const int64_t left = ms - int64_t(platform::TicksSince(start));
        // Asks the condition once more at the deadline, so a change during the last slice is not
        // missed.
        if (left <= 0)
            return done ? done() : false;
        // The wait ends early on either condition but decides nothing itself; the top of the loop
        // asks again, and Stopping latches the request there.
        platform::WaitServingGuiCalls([&] { return (done && done()) || (StopRequested && StopRequested()); },
                                      int(std::min(left, kServeSliceMs)));
        // Handlers run inside this call and may change the port or ask for a stop, which the next
        // round picks up.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// The index must be that of a step with a line report. Repeats are handled in RunRange and on-lost
// settings leave RunStep early, so -1 is not used as an index here.
void TSequenceRunner::Record(const TStepReport& report, uint32_t index)
{
    ++FReport.Steps;
    TLineReport& line = FReport.Lines[FLineIndex[index]];
    ++line.Runs;
    line.TotalMs += report.Ms;
    line.SlowestMs = std::max(line.SlowestMs, report.Ms);
    if (!report.Passed) {
        ++FReport.Failures;
        const bool firstOfLine = line.Failures++ == 0;
        const bool first = FReport.FirstFailedStep == 0;
        // The text is built only when it will be kept, which spares the work on a long run where
        // the same line fails again and again.
        if (firstOfLine || first) {
            const QString text = FailureLine(report);
            if (firstOfLine)
                line.FirstFailure = text;
            if (first) {
                FReport.FirstFailedStep = report.Number;
                FReport.FirstFailure = text;
            }
        }
    }
    // Only commands compete, or a long pause would always win. The test for 0 lets the first
    // command in even at 0 ms, and the strict comparison keeps the earliest of equal times.
    if (report.Step->Kind == TStepInfo::TKind::Command && (FReport.SlowestStep == 0 || report.Ms > FReport.SlowestMs)) {
        FReport.SlowestStep = report.Number;
        FReport.SlowestMs = report.Ms;
        FReport.SlowestText = report.Step->Text;
    }
}

} // namespace sequence
