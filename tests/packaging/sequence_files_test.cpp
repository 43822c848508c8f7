// Sequence files outside the tester: the syntax definition editors highlight them with, checked
// against the sequence reader and run through the highlighting framework's own command-line
// highlighter, and the file type desktops give *.seq files.
#include "QtPrint.h"
#include "app/sequence/Sequence.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>

namespace {

const QString kSyntaxFile = QStringLiteral(SDT_PACKAGING_DIR "/sdtester-sequence.xml");

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

QString Sorted(QSet<QString> words)
{
    QStringList list(words.begin(), words.end());
    list.sort();
    return list.join(QLatin1Char(' '));
}

// The keyword lists of the syntax file, by name, and the names of its token kinds.
struct TSyntax {
    std::map<QString, QSet<QString>> Lists;
    QStringList Kinds;
};

TSyntax ReadSyntax()
{
    TSyntax syntax;
    QXmlStreamReader xml(ReadFile(kSyntaxFile));
    QString list;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("list"))
            list = xml.attributes().value(QLatin1String("name")).toString();
        else if (xml.isEndElement() && xml.name() == QLatin1String("list"))
            list.clear();
        else if (xml.isStartElement() && xml.name() == QLatin1String("item"))
            syntax.Lists[list].insert(xml.readElementText().trimmed());
        else if (xml.isStartElement() && xml.name() == QLatin1String("itemData"))
            syntax.Kinds << xml.attributes().value(QLatin1String("name")).toString();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return syntax;
}

// True when the reader takes `word` as the start of a line: a command or a statement. An
// unknown word is refused with the message an unknown command gets.
bool StartsALine(const QString& word)
{
    sequence::TProgram program;
    sequence::TParseError error, unknown;
    if (sequence::Parse(word.toUtf8() + "\n", program, error))
        return true;
    const QString nonsense = QStringLiteral("Qqzzyx");
    EXPECT_FALSE(sequence::Parse(nonsense.toUtf8(), program, unknown));
    return !(error.Column == 1 && error.What == QString(unknown.What).replace(nonsense, word));
}

// The syntax's word lists are the reader's: a command the reader gains, or one it drops, shows
// here before an editor shows it as a mistake.
TEST(SyntaxFile, WordListsAreTheReaders)
{
    const TSyntax syntax = ReadSyntax();
    const QSet<QString> commands = syntax.Lists.at(QStringLiteral("commands"));
    const QSet<QString> statements = syntax.Lists.at(QStringLiteral("statements"));
    ASSERT_FALSE(commands.isEmpty());

    // The commands are those of the commands' one description; every word of the file starts
    // a line the reader takes.
    QSet<QString> described;
    QSet<QString> values{QStringLiteral("status"), QStringLiteral("ms")};
    for (const TCommandDef& def : CommandDefs()) {
        described.insert(QString::fromLatin1(def.Name));
        for (const TValueDef& value : def.Values)
            values.insert(QString::fromLatin1(value.Name));
    }
    EXPECT_EQ(Sorted(commands), Sorted(described));
    for (const QString& word : commands + statements)
        EXPECT_TRUE(StartsALine(word)) << "the reader refuses a line that starts with " << word.toStdString();
    EXPECT_TRUE((commands & statements).isEmpty());
    EXPECT_EQ(Sorted(syntax.Lists.at(QStringLiteral("values"))), Sorted(values));

    QSet<QString> statuses{QStringLiteral("ANY")};
    for (int code = 0; code < 256; ++code)
        if (sequence::StatusCode(sequence::StatusName(code)) == code)
            statuses.insert(sequence::StatusName(code));
    EXPECT_EQ(Sorted(syntax.Lists.at(QStringLiteral("statuses"))), Sorted(statuses));
}

struct TToken {
    QString Text;
    QString Kind;
    bool operator==(const TToken& o) const { return Text == o.Text && Kind == o.Kind; }
};
void PrintTo(const TToken& t, std::ostream* os) { *os << t.Kind.toStdString() << "{" << t.Text.toStdString() << "}"; }

struct THighlighted {
    QList<QList<TToken>> Lines;
    QString Errors; // what the framework said about the definition
};

// Highlights `text` with the syntax file as installed, through the framework's command-line
// highlighter: its trace gives, under each line, the kind of every token at the column the
// token starts. Blanks between tokens are left out and touching pieces of one kind joined.
THighlighted Highlight(const QString& text, const QStringList& kinds)
{
    THighlighted result;
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("kate-syntax-highlighter"));
    if (tool.isEmpty()) {
        ADD_FAILURE() << "kate-syntax-highlighter is missing (Debian: libkf5syntaxhighlighting-tools, make deps)";
        return result;
    }
    QTemporaryDir data;
    const QString syntaxDir = data.path() + QStringLiteral("/org.kde.syntax-highlighting/syntax");
    QDir().mkpath(syntaxDir);
    QFile::copy(kSyntaxFile, syntaxDir + QStringLiteral("/sdtester-sequence.xml"));
    QFile input(data.path() + QStringLiteral("/input.seq"));
    EXPECT_TRUE(input.open(QIODevice::WriteOnly));
    input.write(text.toUtf8());
    input.close();

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only this definition beside the framework's own, and every complaint about it on stderr.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), data.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path() + QStringLiteral("/home"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kf.syntaxhighlighting*=true"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(tool, {QStringLiteral("--syntax"), QStringLiteral("SD Test Sequence"), QStringLiteral("--output-format"),
                   QStringLiteral("ansi"), QStringLiteral("--no-ansi-background"), QStringLiteral("--syntax-trace"),
                   QStringLiteral("format"), input.fileName()});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    result.Errors = QString::fromUtf8(p.readAllStandardError());
    static const QRegularExpression escape(QStringLiteral("\x1b\\[[0-9;]*[mK]"));
    const QStringList rows = QString::fromUtf8(p.readAllStandardOutput()).remove(escape).split(QLatin1Char('\n'));

    static const QRegularExpression markers(QStringLiteral("^[ |]*\\|[ |]*$"));
    QStringList longestFirst = kinds;
    std::sort(longestFirst.begin(), longestFirst.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    qsizetype at = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (at >= rows.size() || rows[at] != line) {
            ADD_FAILURE() << "the highlighter's output lost the line " << line.toStdString();
            return result;
        }
        ++at;
        std::map<qsizetype, QString> kindAt;
        // Pairs of rows: a bar where each token starts, then the kinds of those that fit.
        while (at + 1 < rows.size() && markers.match(rows[at]).hasMatch()) {
            const QString& bars = rows[at];
            const QString& names = rows[at + 1];
            for (qsizetype col = 0; col < bars.size(); ++col) {
                if (bars[col] != QLatin1Char('|'))
                    continue;
                for (const QString& kind : longestFirst) {
                    const qsizetype end = col + kind.size();
                    if (names.mid(col, kind.size()) == kind &&
                        (end >= names.size() || names[end] == QLatin1Char(' ') || names[end] == QLatin1Char('|'))) {
                        kindAt[col] = kind;
                        break;
                    }
                }
            }
            at += 2;
        }
        QList<TToken> tokens;
        qsizetype lastEnd = -1;
        for (auto it = kindAt.begin(); it != kindAt.end(); ++it) {
            const auto next = std::next(it);
            const qsizetype end = next == kindAt.end() ? line.size() : next->first;
            const QString piece = line.mid(it->first, end - it->first);
            if (it->second == QLatin1String("Normal Text") && piece.trimmed().isEmpty())
                continue;
            if (!tokens.isEmpty() && tokens.last().Kind == it->second && lastEnd == it->first)
                tokens.last().Text += piece;
            else
                tokens << TToken{piece, it->second};
            lastEnd = end;
        }
        result.Lines << tokens;
    }
    return result;
}

using Tokens = QList<TToken>;
TToken Cmd(const char* t) { return {QString::fromUtf8(t), QStringLiteral("Command")}; }
TToken Kw(const char* t) { return {QString::fromUtf8(t), QStringLiteral("Keyword")}; }
TToken Arg(const char* t) { return {QString::fromUtf8(t), QStringLiteral("Argument")}; }
TToken Val(const char* t) { return {QString::fromUtf8(t), QStringLiteral("Value")}; }
TToken St(const char* t) { return {QString::fromUtf8(t), QStringLiteral("Status")}; }
TToken Op(const char* t) { return {QString::fromUtf8(t), QStringLiteral("Operator")}; }
TToken Num(const char* t) { return {QString::fromUtf8(t), QStringLiteral("Number")}; }
TToken Txt(const char* t) { return {QString::fromUtf8(t), QStringLiteral("Text")}; }
TToken Esc(const char* t) { return {QString::fromUtf8(t), QStringLiteral("Escape")}; }
TToken Lbl(const char* t) { return {QString::fromUtf8(t), QStringLiteral("Label")}; }
TToken Cmt(const char* t) { return {QString::fromUtf8(t), QStringLiteral("Comment")}; }
TToken Err(const char* t) { return {QString::fromUtf8(t), QStringLiteral("Error")}; }

// The README's worked example and the corners it does not show: every kind of token, texts
// with each escape, mistakes the reader refuses, and lines after an unfinished text.
TEST(SyntaxFile, HighlightsEachTokenKind)
{
    const QString example = QString::fromUtf8(ReadFile(QStringLiteral(SDT_EXAMPLES_DIR "/module_check.seq")));
    const QStringList exampleLines = example.split(QLatin1Char('\n'));
    struct Case {
        QString Line;
        Tokens Want;
    };
    const QList<Case> cases = {
        {"GetProgVer                      expect program_id >= 1, version >= 1",
         {Cmd("GetProgVer"), Kw("expect"), Val("program_id"), Op(">="), Num("1"), Op(","), Val("version"), Op(">="),
          Num("1")}},
        {"# File round trip: what was written is what is read back.",
         {Cmt("# File round trip: what was written is what is read back.")}},
        {"FileWrite \"Zażółć gęślą jaźń 123\" as written",
         {Cmd("FileWrite"), Txt("\"Zażółć gęślą jaźń 123\""), Kw("as"), Lbl("written")}},
        {"FileOpen \"probe.txt\" read       expect status OK, ms <= 500",
         {Cmd("FileOpen"), Txt("\"probe.txt\""), Arg("read"), Kw("expect"), Val("status"), St("OK"), Op(","),
          Val("ms"), Op("<="), Num("500")}},
        {"FileRead                        expect count == 21, data == @written",
         {Cmd("FileRead"), Kw("expect"), Val("count"), Op("=="), Num("21"), Op(","), Val("data"), Op("=="),
          Lbl("@written")}},
        {"DiskFree                        expect free >= @before.free",
         {Cmd("DiskFree"), Kw("expect"), Val("free"), Op(">="), Lbl("@before.free")}},
        {"TestSpeed                       expect write_mbps >= 2.5, read_mbps >= 5",
         {Cmd("TestSpeed"), Kw("expect"), Val("write_mbps"), Op(">="), Num("2.5"), Op(","), Val("read_mbps"),
          Op(">="), Num("5")}},
        {"repeat 3", {Kw("repeat"), Num("3")}},
        {"  GetStatus                     expect ms <= 500",
         {Cmd("GetStatus"), Kw("expect"), Val("ms"), Op("<="), Num("500")}},
        {"end", {Kw("end")}},
    };
    const QList<Case> corners = {
        {"EE_Write \"a\\\"b\\\\c\\n\\r\\t\\x4F\" as ee # note",
         {Cmd("EE_Write"), Txt("\"a"), Esc("\\\""), Txt("b"), Esc("\\\\"), Txt("c"), Esc("\\n\\r\\t\\x4F"), Txt("\""),
          Kw("as"), Lbl("ee"), Cmt("# note")}},
        {"FileWrite \"bad \\q\"", {Cmd("FileWrite"), Txt("\"bad "), Err("\\q"), Txt("\"")}},
        {"GetStatu expect card == 1", {Err("GetStatu"), Kw("expect"), Val("card"), Op("=="), Num("1")}},
        {"SPI status expect spi == 0xF1, status ANY",
         {Cmd("SPI"), Arg("status"), Kw("expect"), Val("spi"), Op("=="), Num("0xF1"), Op(","), Val("status"),
          St("ANY")}},
        {"GetStatus expect status 0x1F, card >= -1 # low", // a code, a signed number, a comment last
         {Cmd("GetStatus"), Kw("expect"), Val("status"), Num("0x1F"), Op(","), Val("card"), Op(">="), Num("-1"),
          Cmt("# low")}},
        {"wait-module 5 s", {Kw("wait-module"), Num("5"), Arg("s")}},
        {"on-lost wait 2 s", {Kw("on-lost"), Arg("wait"), Num("2"), Arg("s")}},
        {"on-lost fail", {Kw("on-lost"), Arg("fail")}},
        {"pause 500 ms", {Kw("pause"), Num("500"), Arg("ms")}},
        {"SetLed_G \"AA\" # blink", {Cmd("SetLed_G"), Txt("\"AA\""), Cmt("# blink")}},
        {"FileWrite \"no closing quote", {Cmd("FileWrite"), Txt("\"no closing quote")}},
        // The unfinished text ends with its line: the next line starts afresh.
        {"FileClose", {Cmd("FileClose")}},
    };
    QStringList cornerLines;
    for (const Case& c : corners)
        cornerLines << c.Line;
    const TSyntax syntax = ReadSyntax();
    const THighlighted highlighted = Highlight(example + QLatin1Char('\n') + cornerLines.join(QLatin1Char('\n')), syntax.Kinds);
    EXPECT_EQ(highlighted.Errors, QString());
    ASSERT_EQ(highlighted.Lines.size(), exampleLines.size() + corners.size());

    for (const Case& c : cases) {
        const qsizetype at = exampleLines.indexOf(c.Line);
        ASSERT_GE(at, 0) << "not in the example: " << c.Line.toStdString();
        EXPECT_EQ(highlighted.Lines[at], c.Want) << c.Line.toStdString();
    }
    for (qsizetype i = 0; i < corners.size(); ++i)
        EXPECT_EQ(highlighted.Lines[exampleLines.size() + i], corners[i].Want) << corners[i].Line.toStdString();
}

// The file type as desktops build it from the installed XML (update-mime-database, as the
// package's trigger runs it), read through Qt's MIME database like any program there.
TEST(MimeType, SeqFilesAreSequences)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
    ASSERT_FALSE(tool.isEmpty()) << "update-mime-database is missing (Debian: shared-mime-info, make deps)";
    QTemporaryDir data;
    const QString mime = data.path() + QStringLiteral("/mime");
    QDir().mkpath(mime + QStringLiteral("/packages"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SDT_PACKAGING_DIR "/sdtester-mime.xml"), mime + QStringLiteral("/packages/sdtester.xml")));
    // The tool, and this program's first look at the MIME database, see the new type beside
    // the system's.
    qputenv("XDG_DATA_DIRS", (data.path() + QStringLiteral(":/usr/share")).toLocal8Bit());
    QProcess p;
    p.start(tool, {mime});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()), QString());
    ASSERT_TRUE(QFile::exists(mime + QStringLiteral("/mime.cache")));

    QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(QStringLiteral("module_check.seq"), QMimeDatabase::MatchExtension);
    EXPECT_EQ(type.name(), QStringLiteral("text/x-sdtester-sequence"));
    EXPECT_TRUE(type.inherits(QStringLiteral("text/plain")));
    EXPECT_EQ(type.globPatterns(), QStringList{QStringLiteral("*.seq")});
    // Named in the window's language where the desktop speaks it.
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    EXPECT_EQ(type.comment(), QStringLiteral("Sekwencja testowa modułu SD"));
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(type.comment(), QStringLiteral("SD module test sequence"));
}

} // namespace
