// The programs' command lines as a user or a CI job meets them: --help and --version, mistakes
// named on one line, the version from one place, and the shared helper's texts.
#include "QtPrint.h"
#include "app/MainForm.h"
#include "cli/SystemError.h"
#include "cli/Version.h"
#include "platform/MessageBox.h"
#include "storage/TQvDataStorageXml.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct Program {
    const char* name;
    const char* path;
    const char* usage; // how its help begins, in the program's language
    const char* hint;  // how its hint to --help begins
};

const Program kPrograms[] = {
    {"sdtester", SDT_TESTER, "Użycie: sdtester [opcje]\n", "Więcej informacji: „sdtester --help”."},
    {"sdt_sequence", SDT_SEQUENCE_TOOL, "Użycie: sdt_sequence [opcje] SEKWENCJA PORT", "Więcej informacji: „sdt_sequence --help”."},
    {"sdt_results", SDT_RESULTS_TOOL, "Użycie: sdt_results [opcje] POLECENIE", "Więcej informacji: „sdt_results --help”."},
    {"sdsim", SDT_SDSIM, "Usage: sdsim [options]\n", "Try 'sdsim --help' for more information."},
    {"sdt_listports", SDT_LISTPORTS, "Usage: sdt_listports [options]\n", "Try 'sdt_listports --help' for more information."},
};

#ifdef SDT_LOGFILL
// Tools of the build that are not installed, so have no manual page.
const Program kBuildTools[] = {
    {"sdt_logfill", SDT_LOGFILL, "Usage: sdt_logfill [lines [ready-file]]\n", "Try 'sdt_logfill --help' for more information."},
};
#endif

// A file of the build as this system names it: under Wine the Linux tree is drive Z:.
QString buildFile(const char* path)
{
#ifdef _WIN32
    return QStringLiteral("Z:") + QString::fromUtf8(path);
#else
    return QString::fromUtf8(path);
#endif
}

// What a program prints, in the system's encoding as the programs write it (with the line
// ends of Windows' text output there).
QString printed(const QByteArray& bytes)
{
#ifdef _WIN32
    return QString::fromLocal8Bit(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#else
    return QString::fromUtf8(bytes);
#endif
}

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

struct Outcome {
    int status = -1;
    QString out, err;
};

// The program without a display: one that tried to open a window would end with an error.
Outcome run(const Program& p, const QStringList& args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.start(buildFile(p.path), args);
    EXPECT_TRUE(process.waitForStarted()) << p.name;
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000)) << p.name;
    Outcome r;
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = printed(process.readAllStandardOutput());
    r.err = printed(process.readAllStandardError());
    return r;
}

#ifdef SDT_MAN_DIR
// A manual page as `man -l` shows it on an 80-column terminal, with groff's warnings.
Outcome renderPage(const QString& page)
{
    QProcess man;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("MANROFFSEQ", "");
    env.insert("MANWIDTH", "80");
    man.setProcessEnvironment(env);
    man.start("man", {"--warnings", "-l", page});
    EXPECT_TRUE(man.waitForFinished(60000));
    Outcome r;
    r.status = man.exitStatus() == QProcess::NormalExit ? man.exitCode() : -1;
    r.out = QString::fromUtf8(man.readAllStandardOutput());
    r.err = QString::fromUtf8(man.readAllStandardError());
    return r;
}

#endif

QString buildVersion()
{
    QFile f(buildFile(SDT_VERSION_FILE));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

class EveryProgram : public ::testing::TestWithParam<Program> {};
class InstalledProgram : public ::testing::TestWithParam<Program> {};

TEST_P(EveryProgram, HelpAndVersionPrintAndEndWithoutAWindow)
{
    const Program& p = GetParam();
    for (const char* option : {"--help", "-h"}) {
        const Outcome r = run(p, {QString::fromLatin1(option)});
        EXPECT_EQ(r.status, 0) << option << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QString::fromUtf8(p.usage))) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("--version")) << r.out.toStdString();
        EXPECT_EQ(r.err, QString());
    }
    const Outcome r = run(p, {"--version"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("%1 %2\n").arg(QString::fromLatin1(p.name), buildVersion()));
    EXPECT_EQ(r.err, QString());
}

// A mistake is one line naming it, then the hint; never the whole usage.
TEST_P(EveryProgram, MistakeIsOneLineNamingItThenTheHint)
{
    const Program& p = GetParam();
    struct Case {
        QStringList args;
        const char* english;
        const char* polish;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'", "nieznana opcja „--bogus”"},
        {{"--bogus=1"}, "unknown option '--bogus'", "nieznana opcja „--bogus”"},
        // A short option that does not exist is an unknown option, not a file name.
        {{"-x", "seq", "11"}, "unknown option '-x'", "nieznana opcja „-x”"},
        {{"--help=yes"}, "option '--help' takes no value", "opcja „--help” nie przyjmuje wartości"},
    };
    for (const Case& c : cases) {
        // The tester takes Qt's single-dash options (-platform), so "-x" is its word "x".
        if (std::string(p.name) == "sdtester" && c.args.first() == "-x")
            continue;
        const Outcome r = run(p, c.args);
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(r.status, 2);
        const bool polish = QString::fromUtf8(p.usage).startsWith(QStringLiteral("Użycie"));
        const QString want = QStringLiteral("%1: %2\n%3\n")
                                 .arg(QString::fromLatin1(p.name), QString::fromUtf8(polish ? c.polish : c.english),
                                      QString::fromUtf8(p.hint));
        EXPECT_EQ(r.err, want);
        EXPECT_EQ(r.out, QString());
    }
}

#ifdef SDT_MAN_DIR
// Its manual page renders without a warning and tells every option --help does.
TEST_P(InstalledProgram, ManualPageRendersWithEveryOption)
{
    const Program& p = GetParam();
    const QString page = QStringLiteral(SDT_MAN_DIR "/%1.1.gz").arg(QString::fromLatin1(p.name));
    ASSERT_TRUE(QFile::exists(page)) << page.toStdString();
    const Outcome shown = renderPage(page);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, QString());
    EXPECT_TRUE(shown.out.contains(QStringLiteral("%1 %2").arg(QString::fromLatin1(p.name), buildVersion())))
        << shown.out.toStdString();
    const QString help = run(p, {"--help"}).out;
    QRegularExpressionMatchIterator options = QRegularExpression(QStringLiteral("--[a-z][a-z-]*")).globalMatch(help);
    int count = 0;
    while (options.hasNext()) {
        const QString option = options.next().captured();
        ++count;
        EXPECT_TRUE(shown.out.contains(option)) << option.toStdString();
    }
    EXPECT_GE(count, 2);
}
#endif

INSTANTIATE_TEST_SUITE_P(Programs, EveryProgram, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });
#ifdef SDT_LOGFILL
INSTANTIATE_TEST_SUITE_P(BuildTools, EveryProgram, ::testing::ValuesIn(kBuildTools),
                         [](const auto& info) { return std::string(info.param.name); });
#endif
#ifdef SDT_MAN_DIR
INSTANTIATE_TEST_SUITE_P(Programs, InstalledProgram, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

TEST(Version, ComesFromTheProjectAndTheCheckout)
{
    const QString v = cli::Version();
    EXPECT_EQ(v, buildVersion());
    EXPECT_TRUE(v == SDT_PROJECT_VERSION || v.startsWith(SDT_PROJECT_VERSION "+")) << v.toStdString();
    // Built from a checkout: the commit git describes is named after the project's version.
#ifndef _WIN32
    if (QFile::exists(SDT_SOURCE_DIR "/.git")) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\+(?:.*\\.g)?([0-9a-f]{7,})")).match(v);
        ASSERT_TRUE(m.hasMatch()) << v.toStdString();
        QProcess git;
        git.start("git", {"-C", SDT_SOURCE_DIR, "rev-parse", "--verify", "--quiet", m.captured(1) + "^{commit}"});
        ASSERT_TRUE(git.waitForFinished());
        EXPECT_EQ(git.exitCode(), 0) << m.captured(1).toStdString() << " is no commit of the checkout";
    }
#endif
    // Only characters a Debian version takes, so the package carries the same text.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9][A-Za-z0-9.+~]*$")).match(v).hasMatch()) << v.toStdString();
    cli::NameProgram(QStringLiteral("cli_tests"));
    EXPECT_EQ(QCoreApplication::applicationVersion(), v);
}

// The window's menu shows the version the program was built with.
TEST(Version, ShownInTheWindowsAboutBox)
{
    QTemporaryDir settings;
    GWspolnyXML->Resetuj(settings.filePath(QStringLiteral("sdtester.xml")));
    cli::NameProgram(QStringLiteral("sdtester"));
    QList<platform::MessageBoxRequest> shown;
    const auto previous = platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) { shown << r; });
    {
        TMainForm form;
        QAction* about = form.pmOkno->findChild<QAction*>(QStringLiteral("miOProgramie"));
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->text(), QString::fromUtf8("O programie…"));
        about->trigger();
    }
    platform::SetMessageBoxHandler(previous);
    GWspolnyXML->Resetuj(QString());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption, QStringLiteral("O programie"));
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("Wersja ") + cli::Version())) << shown[0].text.toStdString();
}

#ifdef SDT_MAN_DIR
// The sequence language has a page of its own.
TEST(ManualPage, SequenceFileFormat)
{
    const Outcome shown = renderPage(QStringLiteral(SDT_MAN_DIR "/sdt-sequence.5.gz"));
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, QString());
    for (const char* word : {"expect", "repeat", "wait-module", "on-lost", "pause", "data == @ETYKIETA", "TestSpeed"})
        EXPECT_TRUE(shown.out.contains(QString::fromUtf8(word))) << word;
}
#endif

TEST(SystemError, PolishTextsForWhatFilesReport)
{
    QTemporaryDir dir;
    QFile missing(dir.filePath("nie-ma/plik.seq"));
    EXPECT_FALSE(missing.open(QIODevice::ReadOnly));
    QFile directory(dir.path());
    EXPECT_FALSE(directory.open(QIODevice::ReadOnly));
    const struct {
        QString qt, polish;
    } cases[] = {
#ifdef _WIN32
        {missing.errorString(), "nie ma takiej ścieżki"},
        {qt_error_string(5), "brak dostępu"},
        {qt_error_string(112), "brak miejsca na dysku"},
#else
        {missing.errorString(), "nie ma takiego pliku ani katalogu"},
        {directory.errorString(), "to jest katalog"},
        {qt_error_string(EACCES), "brak dostępu"},
        {qt_error_string(ENOSPC), "brak miejsca na urządzeniu"},
#endif
        {QStringLiteral("Existing file /a/b.xml is not writable"), "nie można zapisywać do istniejącego pliku /a/b.xml"},
        // What the table does not know stays as it came, rather than be lost.
        {QStringLiteral("Something else"), "Something else"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::PolishSystemError(c.qt), c.polish) << c.qt.toStdString();
}

} // namespace
