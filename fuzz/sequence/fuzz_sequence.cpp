// Any text given as a sequence file: the reader either gives a program or refuses it with a
// place inside the text, never anything in between.

#include "app/sequence/Sequence.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Every step stands on a line of the text and points at a reading of its own kind; a repeat's
// body lies after it, inside the list and inside any enclosing body.
void checkSteps(const sequence::TProgram& program, uint32_t begin, uint32_t end, int lines)
{
    for (uint32_t i = begin; i < end; ++i) {
        const sequence::TStep& s = program.Steps[i];
        check(s.Line >= 1 && s.Line <= lines);
        check(s.Info < program.Infos.size());
        const sequence::TStepInfo& info = program.Info(s);
        check(!info.Text.isEmpty());
        if (info.Kind == sequence::TStepInfo::TKind::Repeat) {
            check(info.Count >= 1);
            check(info.BodyEnd > i && info.BodyEnd <= end);
            checkSteps(program, i + 1, info.BodyEnd, lines);
            i = info.BodyEnd - 1;
        }
        if (info.Kind == sequence::TStepInfo::TKind::Command)
            check(info.Command != nullptr);
        for (const sequence::TExpect& x : info.Expects)
            check(x.Column >= 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const int lines = int(text.count('\n')) + 1;
    sequence::TProgram program;
    sequence::TParseError error;
    if (sequence::Parse(text, program, error)) {
        check(error.What.isEmpty());
        checkSteps(program, 0, uint32_t(program.Steps.size()), lines);
        check(sequence::StepCount(program) >= 0 && sequence::StepCount(program) <= sequence::kMaxStepCount);
    } else {
        check(!error.What.isEmpty());
        check(error.Line >= 1 && error.Line <= lines);
        check(error.Column >= 1 && error.Column <= int(size) + 1);
        check(program.Steps.isEmpty());
    }
    return 0;
}
