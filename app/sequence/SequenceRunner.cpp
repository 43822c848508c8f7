#include "SequenceRunner.h"

#include "comm/TComPort.h"
#include "platform/CodePage.h"
#include "platform/GuiThread.h"
#include "platform/Ticks.h"

#include <QCoreApplication>

#include <algorithm>

namespace sequence {

namespace {

constexpr int64_t kServeSliceMs = 20;
constexpr int64_t kReopenEveryMs = 500;

QString OpText(TOp op) { return op == TOp::Eq ? QStringLiteral("==") : op == TOp::Ge ? QStringLiteral(">=") : QStringLiteral("<="); }

QString NumberText(double v) { return QString::number(v, 'g', 15); }

QString BytesText(const QByteArray& b)
{
    return QLatin1Char('"') + TModuleCommands::BytesAsText(reinterpret_cast<const uint8_t*>(b.constData()), int(b.size())) +
           QLatin1Char('"');
}

bool Compare(double got, TOp op, double want)
{
    switch (op) {
    case TOp::Eq: return got == want;
    case TOp::Ge: return got >= want;
    case TOp::Le: return got <= want;
    }
    return false;
}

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

QString TRunReport::Verdict() const
{
    const QString counts = QStringLiteral("kroki: %1, nieudane: %2").arg(Steps).arg(Failures);
    const QString slowest = SlowestStep > 0
        ? QStringLiteral(", najwolniejszy: krok %1 (%2), %3 ms").arg(SlowestStep).arg(SlowestText).arg(SlowestMs)
        : QString();
    if (Stopped)
        return QStringLiteral("Sekwencja przerwana (%1%2)%3")
            .arg(counts, slowest, Failures ? QStringLiteral("; pierwszy błąd: ") + FirstFailure : QString());
    if (Failures)
        return QStringLiteral("Sekwencja NIEZALICZONA (%1%2); pierwszy błąd: %3").arg(counts, slowest, FirstFailure);
    return QStringLiteral("Sekwencja zaliczona (%1%2)").arg(counts, slowest);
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
    FLineIndex.clear();
    FOnLostMs = -1;
    FStopSeen = false;
    // One line report per step line, in the order of the file.
    std::function<void(const QList<TStep>&)> index = [&](const QList<TStep>& steps) {
        for (const TStep& s : steps) {
            if (s.Kind == TStep::TKind::Repeat) {
                index(s.Body);
            } else if (s.Kind != TStep::TKind::OnLost) {
                FLineIndex.insert(&s, int(FReport.Lines.size()));
                TLineReport line;
                line.Step = &s;
                FReport.Lines.push_back(line);
            }
        }
    };
    index(FProgram.Steps);

    // An unattended run reports a closed port in its step instead of a box per step.
    FCmd.SetClosedPortBox(false);
    const uint32_t start = platform::TickCount();
    RunList(FProgram.Steps);
    FReport.ElapsedMs = platform::TicksSince(start);
    FCmd.SetClosedPortBox(true);
    FReport.Stopped = FStopSeen;
    return FReport;
}

bool TSequenceRunner::Stopping()
{
    if (!FStopSeen && StopRequested && StopRequested())
        FStopSeen = true;
    return FStopSeen;
}

void TSequenceRunner::RunList(const QList<TStep>& steps)
{
    for (const TStep& step : steps) {
        if (Stopping())
            return;
        if (step.Kind == TStep::TKind::Repeat) {
            for (int i = 0; i < step.Count && !Stopping(); ++i)
                RunList(step.Body);
        } else {
            RunStep(step);
        }
    }
}

void TSequenceRunner::RunStep(const TStep& step)
{
    if (step.Kind == TStep::TKind::OnLost) {
        FOnLostMs = step.Ms;
        return;
    }
    TStepReport report;
    report.Number = FReport.Steps + 1;
    report.Step = &step;
    if (OnStepStart)
        OnStepStart(report.Number, step);
    const uint32_t start = platform::TickCount();
    switch (step.Kind) {
    case TStep::TKind::Pause:
        Serve(step.Ms, {});
        report.Passed = true;
        report.Ms = platform::TicksSince(start);
        break;
    case TStep::TKind::WaitModule:
        report.Passed = WaitForModule(step.Ms);
        report.Ms = platform::TicksSince(start);
        if (!report.Passed)
            report.Reason = FStopSeen ? QStringLiteral("przerwano oczekiwanie na moduł")
                                      : QStringLiteral("moduł nie wrócił w ciągu %1 ms: %2")
                                            .arg(step.Ms)
                                            .arg(TModuleLink::PortStateText(FCmd.Port()));
        break;
    default:
        RunCommand(step, report);
        break;
    }
    Record(report);
    if (OnStep)
        OnStep(report);
}

void TSequenceRunner::RunCommand(const TStep& step, TStepReport& report)
{
    TComPort& port = FCmd.Port();
    if (!port.Connected() && FOnLostMs >= 0)
        WaitForModule(FOnLostMs);
    if (!port.Connected()) {
        // Nothing is sent to a module that is gone: the step fails at once.
        report.Reason = QStringLiteral("nie wysłano: %1").arg(TModuleLink::PortStateText(port));
        return;
    }
    report.Result = Issue(step);
    report.Ms = report.Result.RoundTripMs;
    report.Reason = Check(step, report.Result);
    report.Passed = report.Reason.isEmpty();
    if (!report.Passed && !port.Connected())
        report.Reason += QStringLiteral("; moduł odłączony: ") + TModuleLink::PortStateText(port);
    if (!step.Label.isEmpty())
        FLabels.insert(step.Label, report.Result);
}

TCommandResult TSequenceRunner::Issue(const TStep& s)
{
    const QString& c = s.Command;
    if (c == QLatin1String("GetProgVer")) return FCmd.GetProgVer();
    if (c == QLatin1String("DiskFree")) return FCmd.DiskFree();
    if (c == QLatin1String("Format")) return FCmd.Format();
    if (c == QLatin1String("GetStatus")) return FCmd.GetStatus();
    if (c == QLatin1String("SetLed_R")) return FCmd.SetLed(true, s.TextArg);
    if (c == QLatin1String("SetLed_G")) return FCmd.SetLed(false, s.TextArg);
    if (c == QLatin1String("SPI")) return FCmd.SPI(s.Code, s.ModeName);
    if (c == QLatin1String("FileOpen")) return FCmd.FileOpen(s.Code, s.ModeName, s.TextArg);
    if (c == QLatin1String("FileClose")) return FCmd.FileClose();
    if (c == QLatin1String("FileWrite")) return FCmd.FileWrite(s.TextArg);
    if (c == QLatin1String("FileRead")) return FCmd.FileRead();
    if (c == QLatin1String("FileSize")) return FCmd.FileSize();
    if (c == QLatin1String("EE_GetSize")) return FCmd.EE_GetSize();
    if (c == QLatin1String("EE_Read")) return FCmd.EE_Read();
    if (c == QLatin1String("EE_Write")) return FCmd.EE_Write(s.TextArg);
    return FCmd.TestSpeed(); // the reader lets no other name through
}

QString TSequenceRunner::Check(const TStep& step, const TCommandResult& r) const
{
    QStringList failed;
    const bool ownStatus = std::any_of(step.Expects.begin(), step.Expects.end(),
                                       [](const TExpect& x) { return x.Value == QLatin1String("status"); });
    if (!ownStatus && !(r.Status == 0 && r.Complete))
        failed << QStringLiteral("status: oczekiwano OK, otrzymano %1").arg(ReplyText(r));
    for (const TExpect& x : step.Expects) {
        if (x.Kind == TExpect::TOperand::AnyStatus)
            continue;
        if (x.Kind == TExpect::TOperand::Status) {
            const int want = int(x.Number);
            const bool ok = want == 0 ? (r.Status == 0 && r.Complete) : r.Status == want;
            if (!ok)
                failed << QStringLiteral("status: oczekiwano %1, otrzymano %2").arg(StatusName(want), ReplyText(r));
            continue;
        }
        const bool isMs = x.Value == QLatin1String("ms");
        if (!isMs && !r.Has(x.Value)) {
            failed << QStringLiteral("%1: oczekiwano %2, brak wartości (%3)").arg(x.Value, x.Source, ReplyText(r));
            continue;
        }
        const QVariant got = isMs ? QVariant(uint(r.RoundTripMs)) : r.Value(x.Value);
        if (IsTextValue(x.Value)) {
            QByteArray want = x.Text;
            if (x.Kind == TExpect::TOperand::LabelData) {
                const auto label = FLabels.find(x.Label);
                if (label == FLabels.end()) {
                    failed << QStringLiteral("%1: etykieta @%2 nie ma jeszcze danych").arg(x.Value, x.Label);
                    continue;
                }
                want = label->Value(QStringLiteral("written")).toByteArray();
            } else if (x.Kind == TExpect::TOperand::LabelValue) {
                const auto label = FLabels.find(x.Label);
                if (label == FLabels.end() || !label->Has(x.LabelValue)) {
                    failed << QStringLiteral("%1: @%2.%3 nie ma wartości").arg(x.Value, x.Label, x.LabelValue);
                    continue;
                }
                want = platform::ToAnsi(label->Value(x.LabelValue).toString());
            }
            QByteArray have = got.typeId() == QMetaType::QByteArray ? got.toByteArray() : platform::ToAnsi(got.toString());
            // The EEPROM read gives a fixed 20 bytes: what was written is compared with as
            // many of them as it has.
            if (step.Command == QLatin1String("EE_Read") && want.size() < have.size())
                have.truncate(want.size());
            if (step.Command == QLatin1String("EE_Read") && want.size() > have.size())
                want.truncate(have.size());
            if (have != want)
                failed << QStringLiteral("%1: oczekiwano %2 (%3), otrzymano %4")
                              .arg(x.Value, x.Source, BytesText(want), BytesText(have));
            continue;
        }
        double want = x.Number;
        if (x.Kind == TExpect::TOperand::LabelValue) {
            const auto label = FLabels.find(x.Label);
            const bool ms = x.LabelValue == QLatin1String("ms");
            if (label == FLabels.end() || (!ms && !label->Has(x.LabelValue))) {
                failed << QStringLiteral("%1: @%2.%3 nie ma wartości").arg(x.Value, x.Label, x.LabelValue);
                continue;
            }
            want = ms ? double(label->RoundTripMs) : label->Value(x.LabelValue).toDouble();
        }
        const double have = got.toDouble();
        if (!Compare(have, x.Op, want))
            failed << QStringLiteral("%1: oczekiwano %2 %3, otrzymano %4")
                          .arg(x.Value, OpText(x.Op), NumberText(want), NumberText(have));
    }
    return failed.join(QStringLiteral("; "));
}

bool TSequenceRunner::WaitForModule(int64_t ms)
{
    TComPort& port = FCmd.Port();
    const uint32_t start = platform::TickCount();
    while (!port.Connected()) {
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
        if (left <= 0)
            return done ? done() : false;
        platform::WaitServingGuiCalls([&] { return (done && done()) || (StopRequested && StopRequested()); },
                                      int(std::min(left, kServeSliceMs)));
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

TLineReport& TSequenceRunner::LineOf(const TStep* step) { return FReport.Lines[FLineIndex.value(step)]; }

void TSequenceRunner::Record(const TStepReport& report)
{
    ++FReport.Steps;
    TLineReport& line = LineOf(report.Step);
    ++line.Runs;
    line.TotalMs += report.Ms;
    line.SlowestMs = std::max(line.SlowestMs, report.Ms);
    if (!report.Passed) {
        ++FReport.Failures;
        const QString text = QStringLiteral("krok %1 (linia %2, %3): %4")
                                 .arg(report.Number)
                                 .arg(report.Step->Line)
                                 .arg(report.Step->Text, report.Reason);
        if (line.Failures++ == 0)
            line.FirstFailure = text;
        if (FReport.FirstFailedStep == 0) {
            FReport.FirstFailedStep = report.Number;
            FReport.FirstFailure = text;
        }
    }
    if (report.Step->Kind == TStep::TKind::Command && (FReport.SlowestStep == 0 || report.Ms > FReport.SlowestMs)) {
        FReport.SlowestStep = report.Number;
        FReport.SlowestMs = report.Ms;
        FReport.SlowestText = report.Step->Text;
    }
}

} // namespace sequence
