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

void checkSteps(const QList<sequence::TStep>& steps, int lines)
{
    for (const sequence::TStep& s : steps) {
        check(s.Line >= 1 && s.Line <= lines);
        if (s.Kind == sequence::TStep::TKind::Repeat) {
            check(s.Count >= 1);
            checkSteps(s.Body, lines);
        }
        if (s.Kind == sequence::TStep::TKind::Command)
            check(!sequence::ValueNames(s.Command).isEmpty() || !s.Command.isEmpty());
        for (const sequence::TExpect& x : s.Expects)
            check(x.Line == s.Line && x.Column >= 1);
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
        checkSteps(program.Steps, lines);
    } else {
        check(!error.What.isEmpty());
        check(error.Line >= 1 && error.Line <= lines);
        check(error.Column >= 1 && error.Column <= int(size) + 1);
        check(program.Steps.isEmpty());
    }
    return 0;
}
