/*
 * Parses a program's arguments through QCommandLineParser but prints the help, the version and the
 * mistakes itself, in English or Polish. AddOption hands an option to the parser and also keeps it
 * in lists of its own: FOptions for the help table, FValueOptions for explaining mistakes.
 * Options, arguments and paragraphs have to be added before Parse, since that call may print the
 * help straight away. When the parser refuses the arguments, Parse searches them again for the
 * cause and returns the status of UsageError.
 */
#include "CommandLine.h"

#include "Version.h"

#include <QCoreApplication>

#include <algorithm>

namespace cli {

namespace {

// Descriptions start in this column when the names leave room; longer names put their
// description on the next line, so one long option does not push every other one right.
constexpr qsizetype kMaxNamesWidth = 28;

// Asked for at each call, so a name set after the object was built still shows in the texts.
QString programName() { return QCoreApplication::applicationName(); }

QString namesOf(const QCommandLineOption& option)
{
    QString shortName, longNames;
    for (const QString& n : option.names()) {
        if (n.size() == 1 && shortName.isEmpty())
            shortName = QLatin1Char('-') + n;
        else
            longNames += (longNames.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("--") + n;
    }
    // Four blanks stand where "-h, " would be, so long names line up whether or not the option has
    // a short one.
    QString names = shortName.isEmpty() ? QStringLiteral("    ") + longNames
                    : longNames.isEmpty() ? shortName
                                          : shortName + QStringLiteral(", ") + longNames;
    if (!option.valueName().isEmpty())
        names += QLatin1Char(' ') + option.valueName();
    return names;
}

} // namespace

TCommandLine::TCommandLine(TLanguage language, const QString& synopsis, const QString& description)
    : FLanguage(language), FSynopsis(synopsis), FDescription(description)
{
    // Our own --help and --version, not QCommandLineParser's: its texts are English and its
    // printing ends the process from inside the parser.
    AddOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                 T("display this help and exit", "pokazuje tę pomoc i kończy")));
    AddOption(QCommandLineOption(QStringLiteral("version"),
                                 T("output version information and exit", "pokazuje wersję programu i kończy")));
}

QString TCommandLine::T(const char* english, const char* polish) const
{
    return QString::fromUtf8(FLanguage == TLanguage::Polish ? polish : english);
}

void TCommandLine::AddOption(const QCommandLineOption& option)
{
    FParser.addOption(option);
    // Hidden options are kept here too, so a missing value is explained for them as well.
    if (!option.valueName().isEmpty())
        FValueOptions << option;
    if (!(option.flags() & QCommandLineOption::HiddenFromHelp))
        FOptions << TEntry{namesOf(option), option.description()};
}

void TCommandLine::AddArgument(const QString& name, const QString& description)
{
    FArguments << TEntry{name, description};
}

void TCommandLine::AddParagraph(const QString& text) { FParagraphs << text; }

void TCommandLine::SetSingleDashLongOptions()
{
    // Has to come before Parse. By default QCommandLineParser reads -abc as -a -b -c; in this mode
    // it is the single option abc.
    FParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

QString TCommandLine::VersionText() const { return programName() + QLatin1Char(' ') + Version(); }

QString TCommandLine::HelpText() const
{
    const auto table = [](const QList<TEntry>& entries) {
        // Names count towards the column only up to 26 characters, 28 with the indent. For "-h,
        // --help" (10) and the indented "--version" (13) the width is 15 and the column 17, which
        // leaves two blanks after the longest.
        qsizetype width = 0;
        for (const TEntry& e : entries)
            if (e.Names.size() + 2 <= kMaxNamesWidth)
                width = std::max(width, e.Names.size() + 2);
        // The floor of 8 gives column 10 even when no names fit the limit.
        const qsizetype column = std::max<qsizetype>(width, 8) + 2;
        QString out;
        for (const TEntry& e : entries) {
            const QString names = QStringLiteral("  ") + e.Names;
            const QStringList lines = e.Description.split(QLatin1Char('\n'));
            if (names.size() + 2 <= column) {
                out += names.leftJustified(column) + lines.first() + QLatin1Char('\n');
            } else {
                out += names + QLatin1Char('\n') + QString(column, QLatin1Char(' ')) + lines.first() + QLatin1Char('\n');
            }
            for (qsizetype i = 1; i < lines.size(); ++i)
                out += QString(column, QLatin1Char(' ')) + lines[i] + QLatin1Char('\n');
        }
        return out;
    };
    QString out = T("Usage", "Użycie") + QStringLiteral(": ") + programName() + QLatin1Char(' ') + FSynopsis +
                  QLatin1Char('\n');
    if (!FDescription.isEmpty())
        out += FDescription + QLatin1Char('\n');
    out += QLatin1Char('\n') + T("Options", "Opcje") + QStringLiteral(":\n") + table(FOptions);
    if (!FArguments.isEmpty())
        out += QLatin1Char('\n') + T("Arguments", "Argumenty") + QStringLiteral(":\n") + table(FArguments);
    for (const QString& p : FParagraphs)
        out += QLatin1Char('\n') + p + QLatin1Char('\n');
    return out;
}

int TCommandLine::UsageError(const QString& text) const
{
    PrintError(text);
    Print(stderr, (FLanguage == TLanguage::Polish ? QStringLiteral("Więcej informacji: „%1 --help”.")
                                                  : QStringLiteral("Try '%1 --help' for more information."))
                          .arg(programName()) +
                      QLatin1Char('\n'));
    return 2;
}

std::optional<int> TCommandLine::Parse(const QStringList& arguments)
{
    if (FParser.parse(arguments)) {
        // Reached only when the parser accepts the arguments, so --help beside an unknown option
        // is still a mistake. With both --help and --version the help wins.
        if (FParser.isSet(QStringLiteral("help"))) {
            Print(stdout, HelpText());
            return 0;
        }
        if (FParser.isSet(QStringLiteral("version"))) {
            Print(stdout, VersionText() + QLatin1Char('\n'));
            return 0;
        }
        return std::nullopt;
    }
    // QCommandLineParser says what is wrong only in an English sentence; the mistake is found
    // again here, as the user typed it, to be told in the program's language.
    const qsizetype end = arguments.indexOf(QStringLiteral("--"), 1);
    // Words after `--` are arguments even when they start with a dash. For `prog -x file -- -y`
    // the end is 3, and -x and file are left.
    const QStringList options = end < 0 ? arguments.mid(1) : arguments.mid(1, end - 1);
    // Turns the parser's bare name back into the word as typed, without its value: "bogus" gives
    // "--bogus" for --bogus=3. A letter from a cluster such as -xz matches no word and is spelled
    // "-x".
    const auto spelled = [&](const QString& name) {
        for (const QString& a : options) {
            const QString word = a.section(QLatin1Char('='), 0, 0);
            if (word == QLatin1Char('-') + name || word == QStringLiteral("--") + name)
                return word;
        }
        return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    };
    // Has to come before the check for "=" below, which would report an unknown --bogus=3 as an
    // option that takes no value.
    if (!FParser.unknownOptionNames().isEmpty())
        return UsageError(T("unknown option '%1'", "nieznana opcja „%1”").arg(spelled(FParser.unknownOptionNames().first())));
    if (!options.isEmpty()) {
        // Only the last word can lack its value; anywhere earlier the parser takes the following
        // word as the value.
        const QString last = options.last();
        for (const QCommandLineOption& o : FValueOptions)
            for (const QString& n : o.names())
                if (last == QLatin1Char('-') + n || last == QStringLiteral("--") + n)
                    return UsageError(T("option '%1' needs a value", "opcja „%1” wymaga wartości").arg(last));
    }
    for (const QString& a : options) {
        if (!a.startsWith(QLatin1Char('-')) || !a.contains(QLatin1Char('=')))
            continue;
        const QString word = a.section(QLatin1Char('='), 0, 0);
        const QString name = word.mid(word.startsWith(QStringLiteral("--")) ? 2 : 1);
        const bool takesValue = std::any_of(FValueOptions.begin(), FValueOptions.end(),
                                            [&](const QCommandLineOption& o) { return o.names().contains(name); });
        if (!takesValue)
            return UsageError(T("option '%1' takes no value", "opcja „%1” nie przyjmuje wartości").arg(word));
    }
    // None of the checks matched, so the parser's own sentence is passed on untranslated.
    return UsageError(FParser.errorText());
}

void PrintError(const QString& text) { Print(stderr, programName() + QStringLiteral(": ") + text + QLatin1Char('\n')); }

void Print(FILE* to, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    // Flushed at once, so output and errors keep the order of the calls when both go to one place.
    std::fflush(to);
}

} // namespace cli
