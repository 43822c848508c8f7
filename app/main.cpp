#include "Application.h"
#include "MainForm.h"
#include "app/results/ResultStore.h"

#include "cli/CommandLine.h"
#include "cli/Version.h"
#include "comm/D2xx.h"

#include "platform/MessageBox.h"
#include "platform/StartUp.h"

#include <QApplication>

#include <cstdio>

namespace {

// --help and --version answer without a window (and without a display); Qt's own options
// (-platform, -style, ...) are left to Qt.
std::optional<int> readCommandLine(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    cli::TCommandLine cl(cli::TLanguage::Polish, QStringLiteral("[opcje]"),
                         QStringLiteral("Tester modułu karty SD: wysyła polecenia modułu przez port szeregowy (port COM,\n"
                                        "konwerter USB albo pseudoterminal) i zapisuje w dzienniku każde zapytanie\n"
                                        "i każdą odpowiedź."));
    cl.SetSingleDashLongOptions();
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
                             "qwindowtitle", "session", "style", "stylesheet", "display", "geometry", "qmljsdebugger"}) {
        QCommandLineOption qtOption(QString::fromLatin1(name), QString(), QStringLiteral("x"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        cl.AddOption(qtOption);
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption qtOption(QString::fromLatin1(name), QString());
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        cl.AddOption(qtOption);
    }
    cl.AddParagraph(QStringLiteral("Przyjmuje też standardowe opcje programów Qt (-platform, -style, -reverse i inne)."));
    cl.AddParagraph(QStringLiteral("SIGTERM, SIGINT i SIGHUP zamykają okno tak jak przycisk zamknięcia: ustawienia\n"
                                   "są zapisane, port zamknięty."));
    cl.AddParagraph(QStringLiteral("Kod wyjścia:\n"
                                   "  0  okno zamknięte\n"
                                   "  1  brak ekranu\n"
                                   "  2  błąd w opcjach albo nie udało się zapisać ustawień"));
    if (const std::optional<int> status = cl.Parse(arguments))
        return status;
    if (!cl.Positional().isEmpty())
        return cl.UsageError(QStringLiteral("nieoczekiwany argument „%1”").arg(cl.Positional().first()));
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    platform::PrepareProcess();
    sdtester::AttachConsoleOutput();
    cli::NameProgram(QStringLiteral("sdtester"));
    if (const std::optional<int> status = readCommandLine(argc, argv))
        return *status;
    // Without a display Qt would abort with a long message; one clear line is kinder.
    if (!sdtester::DisplayAvailable()) {
        cli::PrintError(QStringLiteral("nie znaleziono ekranu (DISPLAY nie jest ustawione); uruchom program w sesji "
                                       "graficznej."));
        return 1;
    }
    // FTDI's library, when installed, is loaded before any window and released after the last
    // port is gone (it is declared first, so it is destroyed last).
    const comm::d2xx::LibraryScope ftdiLibrary;
    QApplication app(argc, argv);
    sdtester::SetUpApplication(app);
    // Before any port's or window's thread (see LoadDrivers).
    results::TResultStore::LoadDrivers();

    TMainForm form;
    platform::SetDefaultOwner(&form);
    sdtester::CloseOnTermination(&form);
    form.show();
    const int result = QApplication::exec();
    // Once, after the window has closed and its store has written its values; the window and
    // its components are destroyed only after this.
    return sdtester::FinishRun(&form, result);
}
