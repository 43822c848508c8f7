#pragma once
// Process-wide set-up of the tester that main() does before the window exists.

class QApplication;
class QWidget;

namespace sdtester {

// Whether there is a desktop the window can appear on: on Linux an X11 or Wayland display,
// or a Qt platform named in QT_QPA_PLATFORM; on Windows always.
bool DisplayAvailable();

// A window program started from a console prints its --help and --version there: on Windows
// it has no console of its own, so it takes its parent's where its output goes nowhere else.
// Platform files: Application_posix.cpp, Application_win.cpp.
void AttachConsoleOutput();

// Names the program (with its version) and loads Qt's own Polish texts, so standard dialogs
// and menus speak Polish like the rest of the window, whatever the user's locale; the file
// dialogs show dates and sizes in Polish too. The default locale stays the user's, so numbers
// in the log and the settings file keep their format. The program sets no display name: Qt
// would append it to every window title ("Błąd — ..."). Repeated calls do nothing more.
void SetUpApplication(QApplication& app);

// Which file dialogs the program uses, part of SetUpApplication. On Linux Qt's own, in Polish
// (a desktop's dialog would speak the desktop's language); on Windows the system's own.
// Platform files: Application_posix.cpp, Application_win.cpp.
void SetUpDialogs();

// A termination request (SIGTERM, as a desktop logout sends; SIGINT, as Ctrl+C in the
// terminal sends; SIGHUP, as a closed terminal sends; on Windows Ctrl+C or Ctrl+Break in the
// console the program was started from) closes the window the way the user would, so
// everything hooked on the close runs, and the program ends normally.
// Platform files: Application_posix.cpp, Application_win.cpp.
void CloseOnTermination(QWidget* window);

// Closes the window as the user would: an open dialog or message box first, as Escape would
// close it, then the window itself. Call on the GUI thread.
void RequestClose(QWidget* window);

// The exit status of a run whose settings could not be saved.
constexpr int kExitSettingsNotSaved = 2;

// The end of a run, after the message loop: the settings are saved; when that fails the user
// is told in an error box over the window (which still exists) and the status says so.
// Returns the program's exit status.
int FinishRun(QWidget* window, int loopResult);

} // namespace sdtester
