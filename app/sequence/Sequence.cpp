/*
 * Reads the text of a sequence file into a program and holds the status names and the command
 * table that go with it. Parse checks the bytes, then cuts the text into lines, each line into
 * tokens, and matches the tokens against the command definitions. A program is a flat list of
 * steps, each a line number and an index into Infos, so lines that read the same share one entry;
 * a repeat marks where its body ends instead of holding it. Errors travel up as false with a
 * TParseError filled in, and reading stops at the first one. StepCount later walks the same flat
 * list.
 */
#include "Sequence.h"

#include "platform/CodePage.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace sequence {

namespace {

// With kMaxDepth this keeps nested repeats bounded, yet 16 levels of a million still go far beyond
// 64 bits, which is why StepCount holds its result at a cap.
constexpr int kMaxRepeat = 1000000;
// 86,400,000 ms, one day; Duration checks against it after the unit is applied.
constexpr int64_t kMaxWaitMs = 24LL * 3600 * 1000;
constexpr int kMaxDepth = 16;

// Column counts characters for error messages, while From and To are QString positions for cutting
// the line. The two differ once the line holds a character made of a surrogate pair.
struct TToken {
    enum TKind { End, Word, Number, String, Op, Comma, Ref } Kind = End;
    QString Text;       // Word, Op, Ref (label), Number (as written)
    QString Sub;        // Ref: ".value"
    QByteArray Bytes;   // String: in the code page
    double Value = 0;   // Number
    int Column = 0;
    qsizetype From = 0, To = 0; // where it stands in the line
};

class TLineReader {
public:
    TLineReader(const QString& line, int lineNo)
        : FLine(line)
        , FLineNo(lineNo)
    {
    }

    // The next token; false with the error set.
    bool Next(TToken& t, TParseError& e)
    {
        while (FPos < FLine.size() && (FLine[FPos] == QLatin1Char(' ') || FLine[FPos] == QLatin1Char('\t')))
            ++FPos;
        // The token is reset first, so its Kind is End unless something is read. The end of the
        // line and a comment therefore look the same to the parser. A '#' inside quotes never gets
        // here, because ReadString consumes it.
        t = TToken{};
        t.Column = Column(FPos);
        t.From = FPos;
        if (FPos >= FLine.size() || FLine[FPos] == QLatin1Char('#'))
            return true;
        const bool read = ReadToken(t, e);
        t.To = FPos;
        return read;
    }

    int LineNo() const { return FLineNo; }

private:
    bool ReadToken(TToken& t, TParseError& e)
    {
        const QChar c = FLine[FPos];
        if (c == QLatin1Char('"'))
            return ReadString(t, e);
        if (c == QLatin1Char(',')) {
            ++FPos;
            t.Kind = TToken::Comma;
            return true;
        }
        // A lone '=', '<', '>' or '!' is an error. No check follows an operator, so "ms >=5" reads
        // like "ms >= 5", but "ms>=5" is refused, since the word before it must end in a blank,
        // comma or comment.
        if (c == QLatin1Char('=') || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('!')) {
            const QString two = FLine.mid(FPos, 2);
            if (two == QLatin1String("==") || two == QLatin1String(">=") || two == QLatin1String("<=")) {
                FPos += 2;
                t.Kind = TToken::Op;
                t.Text = two;
                return true;
            }
            return Fail(e, t.Column, QStringLiteral("nieznany operator (są: ==, >=, <=)"));
        }
        if (c == QLatin1Char('@')) {
            ++FPos;
            t.Kind = TToken::Ref;
            t.Text = ReadName();
            if (t.Text.isEmpty())
                return Fail(e, t.Column, QStringLiteral("po @ brak nazwy etykiety"));
            // "@w.ms" gives Text "w" and Sub "ms"; a plain "@w" leaves Sub empty, and Expect takes
            // that as the data written by the labelled step.
            if (FPos < FLine.size() && FLine[FPos] == QLatin1Char('.')) {
                ++FPos;
                t.Sub = ReadName();
                if (t.Sub.isEmpty())
                    return Fail(e, Column(FPos), QStringLiteral("po kropce brak nazwy wartości"));
            }
            return EndOfToken(e);
        }
        // A sign counts only with a digit right after it, and a number cannot start with a dot:
        // ".5" ends in the unexpected character error below.
        if (c.isDigit() || ((c == QLatin1Char('-') || c == QLatin1Char('+')) && FPos + 1 < FLine.size() &&
                            FLine[FPos + 1].isDigit()))
            return ReadNumber(t, e);
        // A hyphen may stand inside a word because of commands such as "wait-module" and
        // "on-lost"; Command refuses it in labels. A letter outside ASCII enters this branch too,
        // but the loop does not take it, so EndOfToken reports it.
        if (c.isLetter() || c == QLatin1Char('_')) {
            t.Kind = TToken::Word;
            while (FPos < FLine.size() &&
                   (IsNameChar(FLine[FPos]) || FLine[FPos] == QLatin1Char('-')))
                t.Text += FLine[FPos++];
            return EndOfToken(e);
        }
        return Fail(e, t.Column, QStringLiteral("nieoczekiwany znak „%1”").arg(c));
    }

    static bool IsNameChar(QChar c)
    {
        return c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_'));
    }

    // Columns count characters (code points), from 1. The reader asks for them moving forward,
    // so each is counted on from the last one asked: a line costs its length, not its square.
    int Column(qsizetype pos)
    {
        // FColumn is the column of FColumnPos, and both move on together. A low surrogate adds
        // nothing, so a pair counts as one character: in a line of "a", an emoji and "b", the "b"
        // is at position 3 but in column 3, not 4. A position behind the last one asked starts the
        // count again from the beginning.
        pos = std::min(pos, FLine.size());
        if (pos < FColumnPos)
            FColumnPos = 0, FColumn = 1;
        for (; FColumnPos < pos; ++FColumnPos)
            if (!FLine[FColumnPos].isLowSurrogate())
                ++FColumn;
        return FColumn;
    }

    QString ReadName()
    {
        QString name;
        // A name cannot begin with a digit. This agrees with "as", where such a label would arrive
        // as a number token and be refused.
        if (FPos < FLine.size() && (FLine[FPos].isDigit()))
            return name;
        while (FPos < FLine.size() && IsNameChar(FLine[FPos]))
            name += FLine[FPos++];
        return name;
    }

    // A token must be followed by a blank, a comma, a comment or the end of the line.
    bool EndOfToken(TParseError& e)
    {
        if (FPos >= FLine.size())
            return true;
        const QChar c = FLine[FPos];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char(',') || c == QLatin1Char('#'))
            return true;
        return Fail(e, Column(FPos), QStringLiteral("nieoczekiwany znak „%1”").arg(c));
    }

    bool ReadNumber(TToken& t, TParseError& e)
    {
        const qsizetype from = FPos;
        if (FLine[FPos] == QLatin1Char('-') || FLine[FPos] == QLatin1Char('+'))
            ++FPos;
        bool hex = FLine.mid(FPos, 2).compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0;
        if (hex)
            FPos += 2;
        // There is no exponent form: "1e3" stops at the "e" and EndOfToken refuses it. A dot is
        // let through for hex as well, and a second dot for decimals, so that the conversion below
        // rejects the whole number and the message shows it in full.
        while (FPos < FLine.size() &&
               (FLine[FPos].isDigit() || FLine[FPos] == QLatin1Char('.') ||
                (hex && QStringLiteral("abcdefABCDEF").contains(FLine[FPos]))))
            ++FPos;
        t.Kind = TToken::Number;
        t.Text = FLine.mid(from, FPos - from);
        bool ok = false;
        if (hex) {
            QString digits = t.Text;
            const bool negative = digits.startsWith(QLatin1Char('-'));
            // The sign comes off first so that mid(2) cuts exactly the "0x": "-0x10" becomes
            // "0x10", then "10", read as 16 and given back as -16. A bare "0x" leaves no digits
            // and fails.
            digits.remove(QLatin1Char('-')).remove(QLatin1Char('+'));
            const qulonglong v = digits.mid(2).toULongLong(&ok, 16);
            t.Value = negative ? -double(v) : double(v);
        } else {
            t.Value = t.Text.toDouble(&ok);
        }
        if (!ok || !std::isfinite(t.Value))
            return Fail(e, t.Column, QStringLiteral("nieprawidłowa liczba „%1”").arg(t.Text));
        return EndOfToken(e);
    }

    bool ReadString(TToken& t, TParseError& e)
    {
        t.Kind = TToken::String;
        ++FPos;
        QString text;
        while (true) {
            if (FPos >= FLine.size())
                return Fail(e, t.Column, QStringLiteral("tekst bez cudzysłowu zamykającego"));
            const QChar c = FLine[FPos];
            if (c == QLatin1Char('"')) {
                ++FPos;
                break;
            }
            if (c != QLatin1Char('\\')) {
                // Checked character by character so the error points at the exact one. After this
                // loop the text is turned into bytes as a whole, and a character without a code
                // there could no longer be placed.
                if (platform::AnsiFromChar(c) < 0)
                    return Fail(e, Column(FPos),
                                QStringLiteral("znaku „%1” nie ma w stronie kodowej, w której teksty idą do modułu").arg(c));
                text += c;
                ++FPos;
                continue;
            }
            const int escCol = Column(FPos);
            // A backslash at the very end of the line gives a null character here, which falls to
            // the default case as an unknown sequence.
            const QChar k = FPos + 1 < FLine.size() ? FLine[FPos + 1] : QChar();
            FPos += 2;
            switch (k.unicode()) {
            case '"': text += QLatin1Char('"'); break;
            case '\\': text += QLatin1Char('\\'); break;
            case 'n': text += QLatin1Char('\n'); break;
            case 'r': text += QLatin1Char('\r'); break;
            case 't': text += QLatin1Char('\t'); break;
            case 'x': {
                bool ok = false;
                const QString digits = FLine.mid(FPos, 2);
                // Fewer than two characters left in the line keep `ok` false. FPos moves past the
                // digits only after the check, and the error points at the backslash, whose column
                // was taken before.
                const uint v = digits.size() == 2 ? digits.toUInt(&ok, 16) : 0;
                if (!ok)
                    return Fail(e, escCol, QStringLiteral("po \\x muszą stać dwie cyfry szesnastkowe"));
                FPos += 2;
                text += platform::CharFromAnsi(uchar(v));
                break;
            }
            default:
                return Fail(e, escCol, QStringLiteral("nieznana sekwencja „\\%1” (są: \\\" \\\\ \\n \\r \\t \\xNN)").arg(k));
            }
        }
        // Escapes are gathered as characters and converted together with the rest, so Bytes holds
        // the whole text in the code page, including what was given as \xNN.
        t.Bytes = platform::ToAnsi(text);
        return EndOfToken(e);
    }

    // Always returns false, so a caller can report and leave in one statement; the parser's own
    // Fail works the same way.
    bool Fail(TParseError& e, int column, const QString& what)
    {
        e.Line = FLineNo;
        e.Column = column;
        e.What = what;
        return false;
    }

    QString FLine;
    int FLineNo;
    qsizetype FPos = 0;
    qsizetype FColumnPos = 0;
    int FColumn = 1;
};


// The first byte of the text that is not well-formed UTF-8 or is a character the reports
// (XML 1.0) cannot hold, and why; -1 when there is none. The only control character a line
// may hold is the tab; a carriage return only ends a line.
qsizetype BadByte(const char* data, qsizetype n, QString& why)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    // Sets the message only; the caller returns the position. The code is shown with at least two
    // digits, so a byte of 1 reads 0x01.
    const auto control = [&](uint32_t cp) {
        why = QStringLiteral("znak o kodzie 0x") + QString::number(cp, 16).rightJustified(2, QLatin1Char('0')).toUpper() +
              QStringLiteral(" nie może stać w pliku sekwencji (ze znaków sterujących wolno użyć tylko tabulacji; "
                             "bajt w tekście zapisuje się jako \\xNN)");
    };
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        int len = 0;
        uint32_t cp = 0, min = 0;
        if (c < 0x80) {
            // A carriage return passes when it is the last byte or stands before a newline, the
            // two places where Run strips it from the line.
            if (c < 0x20 && c != '\t' && c != '\n' && !(c == '\r' && (i + 1 == n || p[i + 1] == '\n'))) {
                control(c);
                return i;
            }
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // `cp` starts with the payload bits of the first byte, and `min` is the lowest
            // character that needs this many bytes. For C5 BC, cp starts as 5 and becomes 5 * 64 +
            // 0x3C = 0x17C, which is above 0x80 and so accepted.
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            why = QStringLiteral("to nie jest tekst UTF-8");
            return i;
        }
        // Checked before the following bytes are read, so a sequence cut off by the end of the
        // text is refused without reading past it.
        bool ok = i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // Besides broken continuation bytes this refuses overlong forms (C0 80 would give 0, below
        // 0x80), values above the Unicode range, and surrogates, which UTF-8 may not encode.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            why = QStringLiteral("to nie jest tekst UTF-8");
            return i;
        }
        if (cp == 0xFFFE || cp == 0xFFFF) {
            control(cp);
            return i;
        }
        i += len;
    }
    return -1;
}

// The line as the reports show it: from its first token to its last, the comment dropped, a
// run of blanks between tokens made one space; texts in quotes stay as written.
QString StepText(const QString& line, const QList<TToken>& tokens)
{
    QString text;
    for (qsizetype i = 0; i + 1 < tokens.size(); ++i) { // the last token is the end
        // A blank is put in only where the tokens had a gap, so "pause   500  ms # note" becomes
        // "pause 500 ms". Run also uses the result as the key for finding lines that read the
        // same.
        if (i > 0 && tokens[i].From > tokens[i - 1].To)
            text += QLatin1Char(' ');
        text += QStringView(line).mid(tokens[i].From, tokens[i].To - tokens[i].From);
    }
    return text;
}

class TParser {
public:
    bool Run(const QByteArray& utf8, TProgram& program, TParseError& e)
    {
        // No line is set here, since the error belongs to the whole file; TParseError::Text leaves
        // the position out when Line is not positive.
        if (utf8.size() > kMaxFileBytes) {
            // A reader may stop one byte past the cap, so the size is not told, only the cap.
            e.What = QStringLiteral("plik sekwencji jest za duży: może mieć najwyżej ") + QString::number(kMaxFileBytes) +
                     QStringLiteral(" bajtów (32 MiB)");
            return false;
        }
        // The text is read where it lies: a large file is not copied.
        const char* data = utf8.constData();
        qsizetype size = utf8.size();
        if (utf8.startsWith("\xEF\xBB\xBF"))
            data += 3, size -= 3;
        // A byte the text cannot hold, reported where it stands; the text before it is good UTF-8.
        QString why;
        if (const qsizetype bad = BadByte(data, size, why); bad >= 0) {
            const QByteArrayView before(data, bad);
            // lastIndexOf gives -1 when there is no newline before the byte, so the line start
            // becomes 0. The column counts code points, as TLineReader does: a bad byte after "ab"
            // on its line is in column 3.
            const qsizetype lineStart = before.lastIndexOf('\n') + 1;
            e.Line = int(before.count('\n')) + 1;
            e.Column = int(QString::fromUtf8(before.sliced(lineStart)).toUcs4().size()) + 1;
            e.What = why;
            return false;
        }
        FProgram = &program;
        // Room for a step a line, but no more than the shortest step line ("Format") allows.
        program.Steps.reserve(std::min(QByteArrayView(data, size).count('\n') + 1, size / 7 + 1));
        // A stack, with openLines kept in step with it: the last entry is the innermost open
        // repeat, which is the one the next "end" closes.
        QList<uint32_t> open; // the repeats whose "end" is still to come, as indexes in Steps
        QList<int> openLines;
        int lineNo = 0;
        // Runs while from <= size, so a last line without a newline is read too, and an empty text
        // counts as one blank line. After the last line, from is size + 1 and the loop ends.
        for (qsizetype from = 0; from <= size;) {
            qsizetype to = QByteArrayView(data + from, size - from).indexOf('\n');
            to = to < 0 ? size : from + to;
            qsizetype end = to;
            if (end > from && data[end - 1] == '\r')
                --end;
            const QString line = QString::fromUtf8(data + from, end - from);
            from = to + 1;
            ++lineNo;
            TLineReader r(line, lineNo);
            QList<TToken> tokens;
            while (true) {
                TToken t;
                if (!r.Next(t, e))
                    return false;
                tokens << t;
                if (t.Kind == TToken::End)
                    break;
            }
            // Even an empty line has its End token, so one token means there is nothing to do. The
            // code below can rely on at least a head and an End.
            if (tokens.size() == 1)
                continue; // blank or comment
            FTokens = std::move(tokens);
            FAt = 0;
            FLineNo = lineNo;
            const TToken& head = FTokens[0];
            if (head.Kind != TToken::Word)
                return Fail(e, head, QStringLiteral("wiersz musi zaczynać się poleceniem"));
            const QString word = head.Text;
            ++FAt;
            if (word == QLatin1String("end")) {
                if (!AtEnd(e))
                    return false;
                if (open.isEmpty())
                    return Fail(e, head, QStringLiteral("„end” bez „repeat”"));
                // "end" makes no step of its own. BodyEnd is the index just after the body: with a
                // repeat at step 0 and two steps in it, Steps.size() is 3 here, so the body is
                // steps 1 and 2.
                program.Infos[program.Steps[open.last()].Info].BodyEnd = uint32_t(program.Steps.size());
                open.removeLast();
                openLines.removeLast();
                continue;
            }
            const QString text = StepText(line, FTokens);
            TStepInfo info;
            info.Text = text;
            if (word == QLatin1String("repeat")) {
                info.Kind = TStepInfo::TKind::Repeat;
                int64_t count = 0;
                if (!Integer(e, 1, kMaxRepeat, count, QStringLiteral("liczba powtórzeń")) || !AtEnd(e))
                    return false;
                // Counts the repeats already open, so sixteen may be nested and the seventeenth is
                // refused. This also limits how deep StepCount recurses.
                if (open.size() >= kMaxDepth)
                    return Fail(e, head, QStringLiteral("za głęboko zagnieżdżone „repeat” (najwyżej %1)").arg(kMaxDepth));
                info.Count = int(count);
                // The index is taken before Add, which appends the repeat at exactly this place in
                // Steps.
                open.push_back(uint32_t(program.Steps.size()));
                openLines.push_back(lineNo);
                // The empty text keeps a repeat out of FSame. Two equal "repeat 5" lines must not
                // share an entry, as each needs its own BodyEnd.
                Add(lineNo, std::move(info), {});
                continue;
            }
            // A line written as an earlier one asks the same: it shares that one's reading. One
            // that names a label is read again, so a label given twice is refused.
            if (const auto same = FSame.constFind(text); same != FSame.cend() && program.Infos[*same].Label.isEmpty()) {
                // Only the step is new, and it keeps its own line number. Three lines "pause 1 s"
                // give three steps and one entry in Infos. References in a shared line stay right,
                // because a label, once given, never moves to another step.
                program.Steps.push_back({lineNo, *same});
                continue;
            }
            if (word == QLatin1String("pause") || word == QLatin1String("wait-module")) {
                info.Kind = word == QLatin1String("pause") ? TStepInfo::TKind::Pause : TStepInfo::TKind::WaitModule;
                if (!Duration(e, info.Ms) || !AtEnd(e))
                    return false;
            } else if (word == QLatin1String("on-lost")) {
                info.Kind = TStepInfo::TKind::OnLost;
                const TToken t = Take();
                if (t.Kind == TToken::Word && t.Text == QLatin1String("fail")) {
                    // -1 stands for "fail" and cannot be mistaken for a wait, since Duration gives
                    // 0 or more.
                    info.Ms = -1;
                } else if (t.Kind == TToken::Word && t.Text == QLatin1String("wait")) {
                    if (!Duration(e, info.Ms))
                        return false;
                } else {
                    return Fail(e, t, QStringLiteral("po „on-lost” ma stać „fail” albo „wait N s”"));
                }
                if (!AtEnd(e))
                    return false;
            } else {
                if (!Command(e, head, info))
                    return false;
            }
            Add(lineNo, std::move(info), text);
        }
        if (!open.isEmpty()) {
            // With several repeats left open, the innermost one is reported.
            e.Line = openLines.last();
            e.Column = 1;
            e.What = QStringLiteral("„repeat” bez „end”");
            return false;
        }
        // Room for every line was taken at the start; it is given back only when many lines
        // were no steps, since giving it back copies the steps.
        if (program.Steps.capacity() > program.Steps.size() + program.Steps.size() / 4 + 64)
            program.Steps.squeeze();
        program.Infos.shrink_to_fit();
        return true;
    }

private:
    // `text` empty: a line no other can share (a repeat, whose body is its own).
    void Add(int line, TStepInfo&& info, const QString& text)
    {
        // Taken before the entry is appended, so it is the index the entry will get. The label is
        // then read back from Infos, because `info` has been moved from.
        const auto index = uint32_t(FProgram->Infos.size());
        const bool labelled = !info.Label.isEmpty();
        FProgram->Infos.push_back(std::move(info));
        FProgram->Steps.push_back({line, index});
        if (labelled)
            FLabels.insert(FProgram->Infos.back().Label, {line, index});
        // Reached only once the line was read without an error, so a line found in FSame needs no
        // further checks.
        if (!text.isEmpty())
            FSame.insert(text, index);
    }

    // Past the End token it gives an empty End token with column 0, so callers check the earlier
    // token first to report a useful column. Peek stays on the last token instead.
    TToken Take() { return FAt < FTokens.size() ? FTokens[FAt++] : TToken{}; }
    const TToken& Peek() const { return FTokens[std::min<qsizetype>(FAt, FTokens.size() - 1)]; }

    bool Fail(TParseError& e, const TToken& at, const QString& what)
    {
        e.Line = FLineNo;
        e.Column = at.Column;
        e.What = what;
        return false;
    }

    bool AtEnd(TParseError& e)
    {
        const TToken& t = Peek();
        return t.Kind == TToken::End || Fail(e, t, QStringLiteral("nadmiarowy tekst na końcu wiersza"));
    }

    bool Integer(TParseError& e, int64_t min, int64_t max, int64_t& out, const QString& what)
    {
        const TToken t = Take();
        // A fraction that is whole passes: "2.0" is 2, and hex works as well, so "repeat 0x10"
        // runs 16 times. End and words fail here by their kind.
        if (t.Kind != TToken::Number || t.Value != std::floor(t.Value) || t.Value < double(min) || t.Value > double(max))
            return Fail(e, t, what + QStringLiteral(": oczekiwano liczby całkowitej od ") + QString::number(min) +
                                  QStringLiteral(" do ") + QString::number(max));
        out = int64_t(t.Value);
        return true;
    }

    // N ms or N s.
    bool Duration(TParseError& e, int64_t& ms)
    {
        const TToken n = Take();
        const TToken unit = Take();
        // The number is checked before the unit. For a bare "pause" the number is the End token,
        // with a real column, while the unit is the empty token Take gives past the end.
        if (n.Kind != TToken::Number || n.Value < 0)
            return Fail(e, n, QStringLiteral("oczekiwano czasu, np. 500 ms albo 2 s"));
        double factor = 0;
        if (unit.Kind == TToken::Word && unit.Text == QLatin1String("ms"))
            factor = 1;
        else if (unit.Kind == TToken::Word && unit.Text == QLatin1String("s"))
            factor = 1000;
        else
            return Fail(e, unit, QStringLiteral("oczekiwano jednostki czasu: ms albo s"));
        // The test is made in milliseconds, after the factor: "0.5 s" gives 500 and passes, while
        // "1.5 ms" is refused as not whole.
        const double v = n.Value * factor;
        if (v > double(kMaxWaitMs) || v != std::floor(v))
            return Fail(e, n, QStringLiteral("czas od 0 ms do 24 h, w całych milisekundach"));
        ms = int64_t(v);
        return true;
    }

    static QString Words(const QList<TCommandChoice>& choices)
    {
        QStringList words;
        for (const TCommandChoice& c : choices)
            words << QString::fromUtf8(c.Word);
        // Needs at least one choice, so a command whose arguments include a choice must define
        // some. Three words come out as "a, b albo c".
        const QString last = words.takeLast();
        return words.join(QStringLiteral(", ")) + QStringLiteral(" albo ") + last;
    }

    bool Command(TParseError& e, const TToken& head, TStepInfo& step)
    {
        // The step keeps pointers to this definition and to the chosen word, so the definitions
        // have to outlive the program. The parts are read in a fixed order: text, choice, "as"
        // with a label, "expect" with its list.
        const TCommandDef* def = FindCommandDef(head.Text);
        if (!def)
            return Fail(e, head, QStringLiteral("nieznane polecenie „") + head.Text + QStringLiteral("”"));
        step.Kind = TStepInfo::TKind::Command;
        step.Command = def;
        const QString name = QString::fromUtf8(def->Name);
        using A = TCommandDef::TArgs;
        if (def->Args == A::Text || def->Args == A::TextAndChoice) {
            const TToken t = Take();
            if (t.Kind != TToken::String)
                return Fail(e, t, name + QStringLiteral(": oczekiwano tekstu w cudzysłowie"));
            // Turned back from the bytes, so the argument holds the text as the code page carries
            // it, with escapes already resolved.
            step.TextArg = platform::FromAnsi(t.Bytes);
        }
        if (def->Args == A::Choice || def->Args == A::TextAndChoice) {
            const TToken t = Take();
            step.Choice = t.Kind == TToken::Word ? def->Choice(t.Text) : nullptr;
            if (!step.Choice)
                return Fail(e, t, name + QStringLiteral(": oczekiwano ") + Words(def->Choices));
        }
        if (Peek().Kind == TToken::Word && Peek().Text == QLatin1String("as")) {
            Take();
            const TToken t = Take();
            if (t.Kind != TToken::Word || t.Text.contains(QLatin1Char('-')))
                return Fail(e, t, QStringLiteral("po „as” ma stać nazwa etykiety (litery, cyfry, _)"));
            // A label stays unique in the whole file, also across repeats. It is entered in
            // FLabels only by Add, after the line has been read, so a step cannot refer to itself
            // in its own "expect".
            if (const auto label = FLabels.constFind(t.Text); label != FLabels.cend())
                return Fail(e, t, QStringLiteral("etykieta „") + t.Text + QStringLiteral("” jest już w wierszu ") +
                                      QString::number(label->Line));
            step.Label = t.Text;
        }
        if (Peek().Kind == TToken::Word && Peek().Text == QLatin1String("expect")) {
            Take();
            while (true) {
                TExpect x;
                if (!Expect(e, *def, x))
                    return false;
                step.Expects << x;
                if (Peek().Kind != TToken::Comma)
                    break;
                Take();
            }
        }
        return AtEnd(e);
    }

    bool Expect(TParseError& e, const TCommandDef& def, TExpect& x)
    {
        const TToken name = Take();
        x.Column = name.Column;
        if (name.Kind != TToken::Word)
            return Fail(e, name, QStringLiteral("oczekiwano nazwy wartości (status, ms albo wartości polecenia)"));
        x.Value = name.Text;
        const QString command = QString::fromUtf8(def.Name);
        if (x.Value == QLatin1String("status")) {
            const TToken t = Take();
            // Source is built again from the tokens rather than cut from the line, so its spacing
            // is even whatever was written.
            x.Source = QStringLiteral("status ") + t.Text;
            if (t.Kind == TToken::Word && t.Text == QLatin1String("ANY")) {
                x.Kind = TExpect::TOperand::AnyStatus;
                return true;
            }
            // A status takes no operator. A name is turned into its code, and a number must be
            // whole and fit a byte; whatever else leaves -1 and is refused, so "status NO_CARD"
            // and "status 3" ask for the same.
            int code = -1;
            if (t.Kind == TToken::Word)
                code = StatusCode(t.Text);
            else if (t.Kind == TToken::Number && t.Value == std::floor(t.Value) && t.Value >= 0 && t.Value <= 255)
                code = int(t.Value);
            if (code < 0)
                return Fail(e, t, QStringLiteral("nieznany status (są: OK, BAD_PARAMS, ERROR, NO_CARD, FILE_NOT_OPEN, "
                                                 "ANY albo kod 0..255)"));
            x.Kind = TExpect::TOperand::Status;
            x.Number = code;
            return true;
        }
        // "ms" is accepted for every command without being in its definition, so `value` may be
        // null from here on and counts as a number.
        const TValueDef* value = def.Value(x.Value);
        if (x.Value != QLatin1String("ms") && !value) {
            QStringList names;
            for (const TValueDef& v : def.Values)
                names << QString::fromUtf8(v.Name);
            const QString head = command + QStringLiteral(" nie podaje wartości „") + x.Value + QStringLiteral("”");
            return Fail(e, name,
                        names.isEmpty() ? head + QStringLiteral(" (tylko status i ms)")
                                        : head + QStringLiteral(" (podaje: ") + names.join(QStringLiteral(", ")) +
                                              QStringLiteral(", oraz status i ms)"));
        }
        x.ValueKind = value ? value->Kind : TValueDef::TKind::Number;
        const TToken op = Take();
        if (op.Kind != TToken::Op)
            return Fail(e, op, QStringLiteral("oczekiwano operatora ==, >= albo <="));
        x.Op = op.Text == QLatin1String("==") ? TOp::Eq : op.Text == QLatin1String(">=") ? TOp::Ge : TOp::Le;
        const TToken v = Take();
        // Text and bytes are handled alike: both are compared with a quoted text or a label, and a
        // number literal is refused for them.
        const bool text = x.ValueKind != TValueDef::TKind::Number;
        x.Source = x.Value + QLatin1Char(' ') + op.Text + QLatin1Char(' ');
        if (v.Kind == TToken::Number && !text) {
            x.Kind = TExpect::TOperand::Number;
            x.Number = v.Value;
            x.Source += v.Text;
        } else if (v.Kind == TToken::String && text) {
            x.Kind = TExpect::TOperand::Text;
            x.Text = v.Bytes;
            x.Source += QLatin1Char('"') + platform::FromAnsi(v.Bytes) + QLatin1Char('"');
        } else if (v.Kind == TToken::Ref) {
            const auto label = FLabels.constFind(v.Text);
            if (label == FLabels.cend())
                return Fail(e, v, QStringLiteral("etykiety „") + v.Text +
                                      QStringLiteral("” nie ma w żadnym wcześniejszym wierszu"));
            // Labels are given only by Command, so labelled.Command is set. The reference stays
            // valid because nothing is added to Infos until this line has been read.
            const TStepInfo& labelled = FProgram->Infos[label->Info];
            const QString labelCommand = QString::fromUtf8(labelled.Command->Name);
            x.Label = v.Text;
            x.Source += QLatin1Char('@') + v.Text;
            if (v.Sub.isEmpty()) {
                // A label alone means the data that step wrote, so only "data" may be compared
                // with it, and only when the label stands on one of the two writing commands.
                if (x.Value != QLatin1String("data"))
                    return Fail(e, v, QStringLiteral("samą etykietę porównuje się tylko z data; wartość kroku to @") +
                                          v.Text + QStringLiteral(".nazwa"));
                if (labelled.Command->Id != TCommand::FileWrite && labelled.Command->Id != TCommand::EE_Write)
                    return Fail(e, v, QStringLiteral("etykieta „") + v.Text +
                                          QStringLiteral("” nie oznacza zapisu (FileWrite, EE_Write)"));
                x.Kind = TExpect::TOperand::LabelData;
            } else {
                x.Source += QLatin1Char('.') + v.Sub;
                const TValueDef* other = labelled.Command->Value(v.Sub);
                if (v.Sub != QLatin1String("ms") && !other)
                    return Fail(e, v, labelCommand + QStringLiteral(" (wiersz ") + QString::number(label->Line) +
                                          QStringLiteral(") nie podaje wartości „") + v.Sub + QStringLiteral("”"));
                // `other` is null for "ms", which is then a number. Both sides must be of one
                // sort: "ms <= @w.ms" passes, while a number against a text value is refused.
                const bool otherText = other && other->Kind != TValueDef::TKind::Number;
                if (otherText != text)
                    return Fail(e, v, QStringLiteral("nie można porównać liczby z tekstem"));
                x.Kind = TExpect::TOperand::LabelValue;
                x.LabelValue = v.Sub;
            }
        } else if (v.Kind == TToken::End) {
            return Fail(e, v, QStringLiteral("po operatorze brak wartości"));
        } else {
            return Fail(e, v, text ? QStringLiteral("„") + x.Value + QStringLiteral("” to tekst: oczekiwano tekstu w cudzysłowie albo @etykiety")
                                   : QStringLiteral("„") + x.Value + QStringLiteral("” to liczba: oczekiwano liczby albo @etykiety.wartości"));
        }
        // Checked for quoted texts and labels alike, and only after the operand, so a wrong
        // operand is reported before a wrong operator.
        if (text && x.Op != TOp::Eq)
            return Fail(e, op, QStringLiteral("tekst porównuje się tylko przez =="));
        return true;
    }

    struct TLabel {
        int Line;
        uint32_t Info;
    };
    TProgram* FProgram = nullptr;
    QList<TToken> FTokens;
    qsizetype FAt = 0;
    int FLineNo = 0;
    QHash<QString, TLabel> FLabels;
    QHash<QString, uint32_t> FSame; // the lines read so far, by their text
};

} // namespace

QString TParseError::Text() const
{
    if (Line <= 0)
        return What;
    return QStringLiteral("linia ") + QString::number(Line) + QStringLiteral(", kolumna ") + QString::number(Column) +
           QStringLiteral(": ") + What;
}

int64_t StepCount(const TProgram& program)
{
    // The count of a range, repetitions multiplied out, held at the cap. Each body is counted
    // once, whatever its repeat count.
    const QList<TStep>& steps = program.Steps;
    // A lambda has no name for itself inside its own body, so it is passed along as `self`.
    const auto count = [&](auto&& self, uint32_t begin, uint32_t end) -> int64_t {
        int64_t n = 0;
        for (uint32_t i = begin; i < end;) {
            const TStepInfo& info = program.Info(steps[i]);
            if (info.Kind == TStepInfo::TKind::Repeat) {
                const int64_t body = self(self, i + 1, info.BodyEnd);
                // The division tests for overflow before multiplying: a body of 3 steps repeated
                // 1000 times adds 3000, but a product above the cap adds the cap itself. An empty
                // body adds 0 and is kept out of the division.
                n += (body > 0 && info.Count > kMaxStepCount / body) ? kMaxStepCount : info.Count * body;
                // Jumps over the body, which the recursive call has already counted. The repeat
                // line is no step of its own here, and neither is "on-lost".
                i = info.BodyEnd;
            } else {
                if (info.Kind != TStepInfo::TKind::OnLost)
                    ++n;
                ++i;
            }
            // Clamped after each addition, so n never enters the next one above the cap and the
            // sum stays within twice the cap.
            n = std::min(n, kMaxStepCount);
        }
        return n;
    };
    return count(count, 0, uint32_t(steps.size()));
}

QString StepCountText(int64_t count)
{
    // A count held at the cap is no longer exact, so it is shown as "more than" instead of as a
    // number.
    return count >= kMaxStepCount ? QStringLiteral("ponad 10^18") : QString::number(count);
}

bool Parse(const QByteArray& utf8, TProgram& program, TParseError& error)
{
    // Read into a program of its own and moved out only on success, so after an error the caller's
    // program is as it was. The parser is new each time too, since it keeps the labels and lines
    // of the text it has read.
    TProgram read;
    TParser parser;
    if (!parser.Run(utf8, read, error))
        return false;
    program = std::move(read);
    return true;
}

namespace {
// The named status values, by their codes.
constexpr const char* kStatusNames[] = {"OK", "BAD_PARAMS", "ERROR", "NO_CARD", "FILE_NOT_OPEN"};
// The place in the list above is the code itself, so a new name may only go at the end unless the
// codes change with it.
constexpr int kStatusNameCount = int(std::size(kStatusNames));
} // namespace

int StatusCode(const QString& name)
{
    for (int code = 0; code < kStatusNameCount; ++code)
        if (name == QLatin1String(kStatusNames[code]))
            return code;
    // -1 is free to mean "unknown", since real codes start at 0. The comparison is case-sensitive,
    // and "ANY" is not found here; Expect deals with it before asking.
    return -1;
}

QString StatusName(int code)
{
    if (code >= 0 && code < kStatusNameCount)
        return QString::fromLatin1(kStatusNames[code]);
    // A negative code means no reply came at all, and is told apart from an unnamed one.
    if (code < 0)
        return QStringLiteral("brak odpowiedzi");
    // Two digits at least, in capitals but with a small "x": 31 goes from "0x1f" to "0X1F" to
    // "0x1F", and 5 gives "0x05".
    return QStringLiteral("0x%1").arg(code, 2, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
}

QString CommandTable()
{
    using A = TCommandDef::TArgs;
    using K = TValueDef::TKind;
    // A Markdown table built from the same definitions the parser uses, so its commands, choices
    // and values follow what Parse accepts.
    QString table = QStringLiteral("| command | arguments | reply (bytes) | time limit | values |\n|---|---|---|---|---|\n");
    for (const TCommandDef& c : CommandDefs()) {
        QStringList args;
        if (c.Args == A::Text || c.Args == A::TextAndChoice)
            args << QStringLiteral("\"%1\"").arg(QString::fromUtf8(c.ArgName));
        if (c.Args == A::Choice || c.Args == A::TextAndChoice) {
            QStringList words;
            for (const TCommandChoice& w : c.Choices)
                words << QStringLiteral("`%1`").arg(QString::fromUtf8(w.Word));
            // As in Words, a command that takes a choice must have at least one defined.
            const QString last = words.takeLast();
            args << words.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
        }
        QStringList values;
        for (const TValueDef& v : c.Values)
            values << QStringLiteral("`%1` (%2)").arg(QString::fromUtf8(v.Name),
                                                     v.Kind == K::Number ? QStringLiteral("number")
                                                     : v.Kind == K::Text ? QStringLiteral("text")
                                                                         : QStringLiteral("bytes"));
        // The five texts go into one arg call, which fills the places in a single pass; chained
        // calls could replace a "%1" that came in with one of the texts.
        table += QStringLiteral("| `%1` | %2 | %3 | %4 ms | %5 |\n")
                     .arg(QString::fromUtf8(c.Name), args.join(QStringLiteral(", ")), QString::number(c.ReplyLength),
                          QString::number(c.LimitMs()), values.join(QStringLiteral(", ")));
    }
    return table;
}

} // namespace sequence
