#pragma once
#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace platform {

enum class MsgIcon { None, Error, Warning, Information, Question };

// Everything a message box shows. An empty caption means the platform's default one.
struct MessageBoxRequest {
    QWidget* owner = nullptr;
    QString text;
    QString caption;
    MsgIcon icon = MsgIcon::None;
};

// The box ShowMessageBox would show for a request, not yet shown. Its title is exactly the
// request's caption; an empty caption gives "Błąd" for an error and otherwise the title of
// the owner's window (the program's name without an owner).
std::unique_ptr<QMessageBox> CreateMessageBox(const MessageBoxRequest& request);

// Shows a modal message box with an OK button. Tests install their own handler so a
// box never blocks them; the handler sees every request.
void ShowMessageBox(const MessageBoxRequest& request);

using MessageBoxHandler = std::function<void(const MessageBoxRequest&)>;
// Installs a handler (an empty one restores the real box) and returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The platform's own message box, where the platform has one the program uses (Windows:
// MessageBoxW, with the system's default caption for an empty one). False when the request
// is to be shown as a Qt box instead. Platform files: NativeMessageBox_posix.cpp,
// NativeMessageBox_win.cpp.
bool ShowNativeMessageBox(const MessageBoxRequest& request);

// The window error boxes belong to when the caller names none (the main window).
void SetDefaultOwner(QWidget* owner);
QWidget* DefaultOwner();

} // namespace platform

// A modal error box with the error icon. Without an owner it belongs to the main window;
// without a caption it is captioned "Błąd".
void ShowError(const QString& text, QWidget* owner = nullptr, const QString& caption = QString());
