#include "comm/dialog/TQvKody.h"

#include "platform/VirtualKey.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>

TQvKody::TQvKody(QObject* AOwner) : QObject(AOwner)
{
    auto* form = qobject_cast<QWidget*>(AOwner);
    if (form && form->isWindow() && QCoreApplication::instance()) {
        FForm = form;
        // The form's windows see a key before any widget in them does; an application
        // filter reaches them without waiting for the native window to exist.
        QCoreApplication::instance()->installEventFilter(this);
    }
}

TQvKody::~TQvKody()
{
    if (FForm && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    SaveOnKeyDown = nullptr;
}

void TQvKody::KeyDown(QObject* Sender, uint16_t& Key, Qt::KeyboardModifiers Shift)
{
    // Lower-case letter codes are folded onto the upper-case ones, so with the stop code 115
    // (F4, whose code is a lower-case "s") the S key ends a sequence as well.
    auto fold = [](unsigned k) { return (k >= 97 && k <= 122) ? (k & ~0x20u) : k; };
    if ((fold(Key) & 0xFF) == (fold(FKodKlawiszaStop) & 0xFF)) {
        if (OnEnterPass) {
            QPointer<TQvKody> self(this);
            const QString pass = FPass; // the handler may empty or change the text
            OnEnterPass(this, pass);
            if (!self)
                return; // the handler freed the catcher, with its form
        }
        CzyscPass();
    } else {
        FPass.append(QChar(char16_t(Key)));
    }
    if (SaveOnKeyDown)
        SaveOnKeyDown(Sender, Key, Shift);
}

bool TQvKody::IsFormWindow(QObject* o) const
{
    if (!o->isWindowType() || !FForm)
        return false;
    if (FForm->windowHandle() == o)
        return true;
    // A popup of one of the form's controls (a dropped list) has a window of its own. It is
    // looked up among the top-level widgets rather than as the active popup: a key that
    // closes the popup (F4 in a dropped list) arrives after the popup has gone.
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        if (w->windowHandle() == o)
            return w->windowType() == Qt::Popup && w->parentWidget() && w->parentWidget()->window() == FForm;
    }
    return false;
}

bool TQvKody::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !IsFormWindow(watched))
        return false;
    auto* ke = static_cast<QKeyEvent*>(event);
    uint16_t key = platform::VirtualKeyCode(ke->key(), ke->modifiers());
    // A key with no virtual-key code is one no key-down handler could be told of.
    if (key == 0)
        return false;
    QPointer<TQvKody> self(this);
    KeyDown(FForm, key, ke->modifiers() & ~Qt::KeypadModifier);
    // The form's own handler may have kept the key from the control (or closed the form).
    return self && key == 0;
}
