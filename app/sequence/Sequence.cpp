#include "Sequence.h"

#include "platform/CodePage.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace sequence {

namespace {

constexpr int kMaxRepeat = 1000000;
constexpr int64_t kMaxWaitMs = 24LL * 3600 * 1000;
constexpr int kMaxDepth = 16;

struct TCommandInfo {
    const char* Name;
    enum TArgs { None, Text, FileOpen, Spi } Args;
    QList<QString> Values;
};

const QList<TCommandInfo>& Commands()
{
    static const QList<TCommandInfo> table = {
        {"GetProgVer", TCommandInfo::None, {"program_id", "version", "stamp"}},
        {"DiskFree", TCommandInfo::None, {"free"}},
        {"Format", TCommandInfo::None, {}},
        {"GetStatus", TCommandInfo::None, {"card", "card_text", "file_open", "file_readonly", "file_text"}},
        {"SetLed_R", TCommandInfo::Text, {}},
        {"SetLed_G", TCommandInfo::Text, {}},
        {"SPI", TCommandInfo::Spi, {"spi", "spi_text"}},
        {"FileOpen", TCommandInfo::FileOpen, {}},
        {"FileClose", TCommandInfo::None, {}},
        {"FileWrite", TCommandInfo::Text, {}},
        {"FileRead", TCommandInfo::None, {"count", "data"}},
        {"FileSize", TCommandInfo::None, {"size"}},
        {"EE_GetSize", TCommandInfo::None, {"eeprom_size"}},
        {"EE_Read", TCommandInfo::None, {"data"}},
        {"EE_Write", TCommandInfo::Text, {}},
        {"TestSpeed", TCommandInfo::None, {"write_ms", "read_ms", "write_mbps", "read_mbps"}},
    };
    return table;
}

const TCommandInfo* FindCommand(const QString& name)
{
    for (const TCommandInfo& c : Commands())
        if (name == QLatin1String(c.Name))
            return &c;
    return nullptr;
}

struct TToken {
    enum TKind { End, Word, Number, String, Op, Comma, Ref } Kind = End;
    QString Text;       // Word, Op, Ref (label), Number (as written)
    QString Sub;        // Ref: ".value"
    QByteArray Bytes;   // String: in the code page
    double Value = 0;   // Number
    int Column = 0;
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
        t = TToken{};
        t.Column = Column(FPos);
        if (FPos >= FLine.size() || FLine[FPos] == QLatin1Char('#'))
            return true;
        const QChar c = FLine[FPos];
        if (c == QLatin1Char('"'))
            return ReadString(t, e);
        if (c == QLatin1Char(',')) {
            ++FPos;
            t.Kind = TToken::Comma;
            return true;
        }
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
            if (FPos < FLine.size() && FLine[FPos] == QLatin1Char('.')) {
                ++FPos;
                t.Sub = ReadName();
                if (t.Sub.isEmpty())
                    return Fail(e, Column(FPos), QStringLiteral("po kropce brak nazwy wartości"));
            }
            return EndOfToken(e);
        }
        if (c.isDigit() || ((c == QLatin1Char('-') || c == QLatin1Char('+')) && FPos + 1 < FLine.size() &&
                            FLine[FPos + 1].isDigit()))
            return ReadNumber(t, e);
        if (c.isLetter() || c == QLatin1Char('_')) {
            t.Kind = TToken::Word;
            while (FPos < FLine.size() &&
                   (IsNameChar(FLine[FPos]) || FLine[FPos] == QLatin1Char('-')))
                t.Text += FLine[FPos++];
            return EndOfToken(e);
        }
        return Fail(e, t.Column, QStringLiteral("nieoczekiwany znak „%1”").arg(c));
    }

    int LineNo() const { return FLineNo; }

private:
    static bool IsNameChar(QChar c)
    {
        return c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_'));
    }

    // Columns count characters (code points), from 1.
    int Column(qsizetype pos) const
    {
        int col = 1;
        for (qsizetype i = 0; i < pos && i < FLine.size(); ++i)
            if (!FLine[i].isLowSurrogate())
                ++col;
        return col;
    }

    QString ReadName()
    {
        QString name;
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
                if (platform::AnsiFromChar(c) < 0)
                    return Fail(e, Column(FPos),
                                QStringLiteral("znaku „%1” nie ma w stronie kodowej, w której teksty idą do modułu").arg(c));
                text += c;
                ++FPos;
                continue;
            }
            const int escCol = Column(FPos);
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
        t.Bytes = platform::ToAnsi(text);
        return EndOfToken(e);
    }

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
};

// Where the first byte that is not well-formed UTF-8 stands, or -1.
qsizetype BadUtf8(const QByteArray& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.constData());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        int len = 0;
        uint32_t cp = 0, min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return i;
        }
        if (i + len > n)
            return i;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return i;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += len;
    }
    return -1;
}

class TParser {
public:
    bool Run(const QByteArray& utf8, TProgram& program, TParseError& e)
    {
        QByteArray text = utf8;
        if (text.startsWith("\xEF\xBB\xBF"))
            text.remove(0, 3);
        // A byte the text cannot hold, reported where it stands; the text before it is good UTF-8.
        const auto failAtByte = [&](qsizetype at, const QString& what) {
            const QByteArray before = text.left(at);
            e.Line = int(before.count('\n')) + 1;
            e.Column = int(QString::fromUtf8(before.mid(before.lastIndexOf('\n') + 1)).toUcs4().size()) + 1;
            e.What = what;
            return false;
        };
        if (const qsizetype bad = BadUtf8(text); bad >= 0)
            return failAtByte(bad, QStringLiteral("to nie jest tekst UTF-8"));
        if (const qsizetype nul = text.indexOf('\0'); nul >= 0)
            return failAtByte(nul, QStringLiteral("znak o kodzie 0 w tekście"));
        const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
        QList<QList<TStep>*> stack{&program.Steps};
        QList<int> openLines;
        for (int i = 0; i < lines.size(); ++i) {
            QString line = lines[i];
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            TLineReader r(line, i + 1);
            QList<TToken> tokens;
            while (true) {
                TToken t;
                if (!r.Next(t, e))
                    return false;
                tokens << t;
                if (t.Kind == TToken::End)
                    break;
            }
            if (tokens.size() == 1)
                continue; // blank or comment
            TStep step;
            step.Line = i + 1;
            step.Text = line.simplified();
            FTokens = tokens;
            FAt = 0;
            FLineNo = i + 1;
            const TToken head = tokens[0];
            if (head.Kind != TToken::Word)
                return Fail(e, head, QStringLiteral("wiersz musi zaczynać się poleceniem"));
            const QString word = head.Text;
            ++FAt;
            if (word == QLatin1String("end")) {
                if (!AtEnd(e))
                    return false;
                if (stack.size() == 1)
                    return Fail(e, head, QStringLiteral("„end” bez „repeat”"));
                stack.removeLast();
                openLines.removeLast();
                continue;
            }
            if (word == QLatin1String("repeat")) {
                step.Kind = TStep::TKind::Repeat;
                if (!Integer(e, 1, kMaxRepeat, step.Count, QStringLiteral("liczba powtórzeń")) || !AtEnd(e))
                    return false;
                if (stack.size() > kMaxDepth)
                    return Fail(e, head, QStringLiteral("za głęboko zagnieżdżone „repeat” (najwyżej %1)").arg(kMaxDepth));
                stack.last()->push_back(step);
                stack.push_back(&stack.last()->last().Body);
                openLines.push_back(step.Line);
                continue;
            }
            if (word == QLatin1String("pause") || word == QLatin1String("wait-module")) {
                step.Kind = word == QLatin1String("pause") ? TStep::TKind::Pause : TStep::TKind::WaitModule;
                if (!Duration(e, step.Ms) || !AtEnd(e))
                    return false;
            } else if (word == QLatin1String("on-lost")) {
                step.Kind = TStep::TKind::OnLost;
                const TToken t = Take();
                if (t.Kind == TToken::Word && t.Text == QLatin1String("fail")) {
                    step.Ms = -1;
                } else if (t.Kind == TToken::Word && t.Text == QLatin1String("wait")) {
                    if (!Duration(e, step.Ms))
                        return false;
                } else {
                    return Fail(e, t, QStringLiteral("po „on-lost” ma stać „fail” albo „wait N s”"));
                }
                if (!AtEnd(e))
                    return false;
            } else {
                if (!Command(e, head, step))
                    return false;
            }
            stack.last()->push_back(step);
        }
        if (stack.size() > 1) {
            e.Line = openLines.last();
            e.Column = 1;
            e.What = QStringLiteral("„repeat” bez „end”");
            return false;
        }
        return true;
    }

private:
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

    bool Integer(TParseError& e, int64_t min, int64_t max, int& out, const QString& what)
    {
        int64_t v = 0;
        if (!Integer64(e, min, max, v, what))
            return false;
        out = int(v);
        return true;
    }

    bool Integer64(TParseError& e, int64_t min, int64_t max, int64_t& out, const QString& what)
    {
        const TToken t = Take();
        if (t.Kind != TToken::Number || t.Value != std::floor(t.Value) || t.Value < double(min) || t.Value > double(max))
            return Fail(e, t, QStringLiteral("%1: oczekiwano liczby całkowitej od %2 do %3").arg(what).arg(min).arg(max));
        out = int64_t(t.Value);
        return true;
    }

    // N ms or N s.
    bool Duration(TParseError& e, int64_t& ms)
    {
        const TToken n = Take();
        const TToken unit = Take();
        if (n.Kind != TToken::Number || n.Value < 0)
            return Fail(e, n, QStringLiteral("oczekiwano czasu, np. 500 ms albo 2 s"));
        double factor = 0;
        if (unit.Kind == TToken::Word && unit.Text == QLatin1String("ms"))
            factor = 1;
        else if (unit.Kind == TToken::Word && unit.Text == QLatin1String("s"))
            factor = 1000;
        else
            return Fail(e, unit, QStringLiteral("oczekiwano jednostki czasu: ms albo s"));
        const double v = n.Value * factor;
        if (v > double(kMaxWaitMs) || v != std::floor(v))
            return Fail(e, n, QStringLiteral("czas od 0 ms do 24 h, w całych milisekundach"));
        ms = int64_t(v);
        return true;
    }

    bool Command(TParseError& e, const TToken& head, TStep& step)
    {
        const TCommandInfo* info = FindCommand(head.Text);
        if (!info)
            return Fail(e, head, QStringLiteral("nieznane polecenie „%1”").arg(head.Text));
        step.Kind = TStep::TKind::Command;
        step.Command = head.Text;
        if (info->Args == TCommandInfo::Text || info->Args == TCommandInfo::FileOpen) {
            const TToken t = Take();
            if (t.Kind != TToken::String)
                return Fail(e, t, QStringLiteral("%1: oczekiwano tekstu w cudzysłowie").arg(step.Command));
            step.TextArg = platform::FromAnsi(t.Bytes);
        }
        if (info->Args == TCommandInfo::FileOpen) {
            const TToken t = Take();
            static const QHash<QString, uint8_t> modes{{"read", 0x10}, {"write", 0x11}, {"append", 0x12}};
            if (t.Kind != TToken::Word || !modes.contains(t.Text))
                return Fail(e, t, QStringLiteral("FileOpen: oczekiwano trybu read, write albo append"));
            step.Code = modes[t.Text];
            step.ModeName = t.Text;
        }
        if (info->Args == TCommandInfo::Spi) {
            const TToken t = Take();
            if (t.Kind == TToken::Word && t.Text == QLatin1String("start"))
                step.Code = 0xF1, step.ModeName = QStringLiteral("uruchom");
            else if (t.Kind == TToken::Word && t.Text == QLatin1String("stop"))
                step.Code = 0xF0, step.ModeName = QStringLiteral("zatrzynaj");
            else if (t.Kind == TToken::Word && t.Text == QLatin1String("status"))
                step.Code = 0x00, step.ModeName = QStringLiteral("sprawdź status");
            else
                return Fail(e, t, QStringLiteral("SPI: oczekiwano start, stop albo status"));
        }
        if (Peek().Kind == TToken::Word && Peek().Text == QLatin1String("as")) {
            Take();
            const TToken t = Take();
            if (t.Kind != TToken::Word || t.Text.contains(QLatin1Char('-')))
                return Fail(e, t, QStringLiteral("po „as” ma stać nazwa etykiety (litery, cyfry, _)"));
            if (FLabels.contains(t.Text))
                return Fail(e, t, QStringLiteral("etykieta „%1” jest już w wierszu %2").arg(t.Text).arg(FLabels[t.Text].Line));
            step.Label = t.Text;
        }
        if (Peek().Kind == TToken::Word && Peek().Text == QLatin1String("expect")) {
            Take();
            while (true) {
                TExpect x;
                if (!Expect(e, step, *info, x))
                    return false;
                step.Expects << x;
                if (Peek().Kind != TToken::Comma)
                    break;
                Take();
            }
        }
        if (!AtEnd(e))
            return false;
        if (!step.Label.isEmpty())
            FLabels.insert(step.Label, {step.Line, step.Command, info->Values});
        return true;
    }

    bool Expect(TParseError& e, const TStep& step, const TCommandInfo& info, TExpect& x)
    {
        const TToken name = Take();
        x.Line = FLineNo;
        x.Column = name.Column;
        if (name.Kind != TToken::Word)
            return Fail(e, name, QStringLiteral("oczekiwano nazwy wartości (status, ms albo wartości polecenia)"));
        x.Value = name.Text;
        if (x.Value == QLatin1String("status")) {
            const TToken t = Take();
            x.Source = QStringLiteral("status ") + t.Text;
            if (t.Kind == TToken::Word && t.Text == QLatin1String("ANY")) {
                x.Kind = TExpect::TOperand::AnyStatus;
                return true;
            }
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
        if (x.Value != QLatin1String("ms") && !info.Values.contains(x.Value))
            return Fail(e, name,
                        info.Values.isEmpty()
                            ? QStringLiteral("%1 nie podaje wartości „%2” (tylko status i ms)").arg(step.Command, x.Value)
                            : QStringLiteral("%1 nie podaje wartości „%2” (podaje: %3, oraz status i ms)")
                                  .arg(step.Command, x.Value, QStringList(info.Values).join(QStringLiteral(", "))));
        const TToken op = Take();
        if (op.Kind != TToken::Op)
            return Fail(e, op, QStringLiteral("oczekiwano operatora ==, >= albo <="));
        x.Op = op.Text == QLatin1String("==") ? TOp::Eq : op.Text == QLatin1String(">=") ? TOp::Ge : TOp::Le;
        const TToken v = Take();
        const bool text = IsTextValue(x.Value);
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
            const auto label = FLabels.find(v.Text);
            if (label == FLabels.end())
                return Fail(e, v, QStringLiteral("etykiety „%1” nie ma w żadnym wcześniejszym wierszu").arg(v.Text));
            x.Label = v.Text;
            x.Source += QLatin1Char('@') + v.Text;
            if (v.Sub.isEmpty()) {
                if (x.Value != QLatin1String("data"))
                    return Fail(e, v, QStringLiteral("samą etykietę porównuje się tylko z data; wartość kroku to @%1.nazwa")
                                          .arg(v.Text));
                if (label->Command != QLatin1String("FileWrite") && label->Command != QLatin1String("EE_Write"))
                    return Fail(e, v, QStringLiteral("etykieta „%1” nie oznacza zapisu (FileWrite, EE_Write)").arg(v.Text));
                x.Kind = TExpect::TOperand::LabelData;
            } else {
                x.Source += QLatin1Char('.') + v.Sub;
                if (v.Sub != QLatin1String("ms") && !label->Values.contains(v.Sub))
                    return Fail(e, v, QStringLiteral("%1 (wiersz %2) nie podaje wartości „%3”")
                                          .arg(label->Command)
                                          .arg(label->Line)
                                          .arg(v.Sub));
                if (IsTextValue(v.Sub) != text)
                    return Fail(e, v, QStringLiteral("nie można porównać liczby z tekstem"));
                x.Kind = TExpect::TOperand::LabelValue;
                x.LabelValue = v.Sub;
            }
        } else if (v.Kind == TToken::End) {
            return Fail(e, v, QStringLiteral("po operatorze brak wartości"));
        } else {
            return Fail(e, v, text ? QStringLiteral("„%1” to tekst: oczekiwano tekstu w cudzysłowie albo @etykiety").arg(x.Value)
                                   : QStringLiteral("„%1” to liczba: oczekiwano liczby albo @etykiety.wartości").arg(x.Value));
        }
        if (text && x.Op != TOp::Eq)
            return Fail(e, op, QStringLiteral("tekst porównuje się tylko przez =="));
        return true;
    }

    struct TLabel {
        int Line;
        QString Command;
        QList<QString> Values;
    };
    QList<TToken> FTokens;
    qsizetype FAt = 0;
    int FLineNo = 0;
    QHash<QString, TLabel> FLabels;
};

} // namespace

QString TParseError::Text() const { return QStringLiteral("linia %1, kolumna %2: %3").arg(Line).arg(Column).arg(What); }

int64_t StepCount(const QList<TStep>& steps)
{
    constexpr int64_t kCap = int64_t(1) << 60;
    int64_t n = 0;
    for (const TStep& s : steps) {
        if (s.Kind == TStep::TKind::Repeat) {
            const int64_t body = StepCount(s.Body);
            n += (body > 0 && s.Count > kCap / body) ? kCap : s.Count * body;
        } else if (s.Kind != TStep::TKind::OnLost) {
            ++n;
        }
        n = std::min(n, kCap);
    }
    return n;
}

bool Parse(const QByteArray& utf8, TProgram& program, TParseError& error)
{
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
constexpr int kStatusNameCount = int(std::size(kStatusNames));
} // namespace

int StatusCode(const QString& name)
{
    for (int code = 0; code < kStatusNameCount; ++code)
        if (name == QLatin1String(kStatusNames[code]))
            return code;
    return -1;
}

QString StatusName(int code)
{
    if (code >= 0 && code < kStatusNameCount)
        return QString::fromLatin1(kStatusNames[code]);
    if (code < 0)
        return QStringLiteral("brak odpowiedzi");
    return QStringLiteral("0x%1").arg(code, 2, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
}

QList<QString> ValueNames(const QString& command)
{
    const TCommandInfo* info = FindCommand(command);
    return info ? info->Values : QList<QString>{};
}

bool IsTextValue(const QString& value)
{
    return value == QLatin1String("data") || value == QLatin1String("stamp") || value.endsWith(QLatin1String("_text"));
}

} // namespace sequence
