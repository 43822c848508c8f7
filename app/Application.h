#pragma once
// Process-wide set-up of the tester that main() does before the window exists.

class QApplication;
class QWidget;

namespace sdtester {

// Names the program and loads Qt's own Polish texts, so standard dialogs and menus speak
// Polish like the rest of the window, whatever the user's locale. The program sets no
// display name: Qt would append it to every window title ("Błąd — ...").
void SetUpApplication(QApplication& app);

// A termination request (SIGTERM, as a desktop logout sends) closes the window the way the
// user would, so everything hooked on the close runs, and the program ends normally.
void CloseOnTermination(QWidget* window);

} // namespace sdtester
