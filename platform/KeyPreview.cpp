#include "KeyPreview.h"

#include "VirtualKey.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>

// Sits on each window of the form. Filters on an object run after the application's own
// filters, so a key press that one of those holds back never gets here, and the copy it
// delivers later does: every press is seen once.
class TKeyPreview::WindowFilter : public QObject {
public:
    explicit WindowFilter(TKeyPreview* preview) : QObject(preview), FPreview(preview) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        return event->type() == QEvent::KeyPress && FPreview->KeyPressed(event);
    }

private:
    TKeyPreview* FPreview;
};

TKeyPreview* TKeyPreview::Of(QWidget* form)
{
    if (!form || !form->isWindow() || !QCoreApplication::instance())
        return nullptr;
    if (auto* p = form->findChild<TKeyPreview*>(QString(), Qt::FindDirectChildrenOnly))
        return p;
    return new TKeyPreview(form);
}

TKeyPreview::TKeyPreview(QWidget* form)
    : QObject(form)
    , FForm(form)
    , FWindowFilter(new WindowFilter(this))
{
    // The application filter only finds the form's windows (they may not exist yet, and a
    // dropped list makes one of its own); the keys are taken on the windows.
    QCoreApplication::instance()->installEventFilter(this);
}

TKeyPreview::~TKeyPreview()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    for (const QPointer<QObject>& w : std::as_const(FWindows))
        if (w)
            w->removeEventFilter(FWindowFilter);
}

bool TKeyPreview::IsFormWindow(const QObject* o) const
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

bool TKeyPreview::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWindowType())
        return false;
    for (const QPointer<QObject>& w : std::as_const(FWindows))
        if (w == watched)
            return false;
    if (!IsFormWindow(watched))
        return false;
    FWindows.removeAll(nullptr);
    FWindows.append(watched);
    // Installed now, the window's filter still sees this very event: object filters are
    // asked after the application's.
    watched->installEventFilter(FWindowFilter);
    return false;
}

bool TKeyPreview::KeyPressed(QEvent* event)
{
    auto* ke = static_cast<QKeyEvent*>(event);
    uint16_t key = platform::VirtualKeyCode(ke->key(), ke->modifiers());
    // A key with no virtual-key code is one no key-down handler could be told of.
    if (key == 0 || !OnKeyDown || !FForm)
        return false;
    QPointer<TKeyPreview> self(this);
    // A copy: the handler may hand the form's handler over to another (or back).
    const TOnKeyDown handler = OnKeyDown;
    handler(FForm, key, ke->modifiers() & ~Qt::KeypadModifier);
    // The handler may have kept the key from the control (or closed the form).
    return self && key == 0;
}
