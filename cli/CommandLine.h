#pragma once
// A program's command line as users of command-line programs expect it, around
// QCommandLineParser: `--opt value` and `--opt=value`, `--` ending the options, `-` an
// argument; `--help` and `--version` print to standard output and end the program with status
// 0; a mistake is one line naming it and a hint to --help on standard error, status 2.
// The texts are in the program's language.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace cli {

enum class TLanguage { English, Polish };

class TCommandLine {
public:
    // `synopsis` follows the program's name in the usage line ("[opcje] SEKWENCJA PORT...");
    // `description` is the paragraph under it. The program's name is the application's.
    TCommandLine(TLanguage language, const QString& synopsis, const QString& description);

    // An option as QCommandLineParser takes it. Its description may span lines ("\n").
    void AddOption(const QCommandLineOption& option);
    // An argument the help lists under its own heading.
    void AddArgument(const QString& name, const QString& description);
    // A paragraph at the end of the help (exit status, environment, ...).
    void AddParagraph(const QString& text);
    // Single-dash words are options of their own (-platform), as Qt's GUI options are.
    void SetSingleDashLongOptions();

    // Parses the arguments (the program's name first). std::nullopt: the program goes on;
    // otherwise the help, the version or the mistake is printed and the value is the status
    // to end with.
    std::optional<int> Parse(const QStringList& arguments);

    const QCommandLineParser& Parser() const { return FParser; }
    bool IsSet(const QString& name) const { return FParser.isSet(name); }
    QString Value(const QString& name) const { return FParser.value(name); }
    QStringList Positional() const { return FParser.positionalArguments(); }

    QString HelpText() const;
    QString VersionText() const; // "sdt_sequence 1.0+81e81e6"
    // A mistake in the arguments found after Parse (a bad value, a missing argument): the
    // text and the hint to --help on standard error. Returns 2, the status to end with.
    int UsageError(const QString& text) const;

private:
    QString T(const char* english, const char* polish) const;

    struct TEntry {
        QString Names, Description;
    };
    TLanguage FLanguage;
    QString FSynopsis, FDescription;
    QList<TEntry> FOptions, FArguments;
    QStringList FParagraphs;
    QList<QCommandLineOption> FValueOptions;
    QCommandLineParser FParser;
};

// "program: text" on standard error, in the terminal's encoding.
void PrintError(const QString& text);
// Text on standard output or error as it is, in the terminal's encoding.
void Print(FILE* to, const QString& text);

} // namespace cli
