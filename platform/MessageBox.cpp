/*
 * Turns a request into a modal box and picks what shows it. ShowMessageBox tries the installed
 * handler, then the platform's native box, and builds a Qt box last; ShowError only fills in a
 * request and takes the same path. The handler and the default owner are process-wide state.
 */
#include "MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace platform {
namespace {

MessageBoxHandler& handlerSlot()
{
    static MessageBoxHandler handler;
    return handler;
}

// The QPointer clears itself when the widget is destroyed, so DefaultOwner then gives nullptr
// rather than a dangling pointer.
QPointer<QWidget>& ownerSlot()
{
    static QPointer<QWidget> owner;
    return owner;
}

QMessageBox::Icon toQt(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

std::unique_ptr<QMessageBox> CreateMessageBox(const MessageBoxRequest& request)
{
    QString caption = request.caption;
    if (caption.isEmpty()) {
        if (request.icon == MsgIcon::Error)
            caption = QStringLiteral("Błąd");
        else if (request.owner)
            caption = request.owner->window()->windowTitle();
        else
            caption = QCoreApplication::applicationName();
    }
    return std::make_unique<QMessageBox>(toQt(request.icon), caption, request.text, QMessageBox::Ok, request.owner);
}

void ShowMessageBox(const MessageBoxRequest& request)
{
    // Asked before the application check, so a handler gets requests even in a process without
    // widgets.
    if (const auto& handler = handlerSlot()) {
        handler(request);
        return;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return; // no widgets in this process: nothing to show the box with
    if (ShowNativeMessageBox(request))
        return;
    CreateMessageBox(request)->exec();
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    // Taken out before the slot is overwritten, so the caller can put the old handler back later.
    MessageBoxHandler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

void SetDefaultOwner(QWidget* owner) { ownerSlot() = owner; }
QWidget* DefaultOwner() { return ownerSlot().data(); }

} // namespace platform

void ShowError(const QString& text, QWidget* owner, const QString& caption)
{
    platform::MessageBoxRequest request;
    request.owner = owner ? owner : platform::DefaultOwner();
    request.text = text;
    // Filled in here because the native box would give an empty caption the system's default
    // instead.
    request.caption = caption.isEmpty() ? QStringLiteral("Błąd") : caption;
    request.icon = platform::MsgIcon::Error;
    platform::ShowMessageBox(request);
}
