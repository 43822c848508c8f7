/*
 * Gives a QWidget, held by pointer, a place in a process-wide list of forms, a list of components,
 * a remembered normal rectangle and close and show hooks. Constructor and destructor keep the form
 * list in step, which lets FormOf find a form from its widget. SetWindowState and NoteGeometry
 * record the rectangle while the window is normal; NormalRect falls back on it once the window is
 * not.
 */
#include "Form.h"

#include <algorithm>

namespace {

QList<TForm*>& formList()
{
    static QList<TForm*> forms;
    return forms;
}

} // namespace

TForm::TForm(QWidget* self)
    : FSelf(self)
{
    formList().append(this);
}

TForm::~TForm()
{
    formList().removeOne(this);
    // Components that are not widgets are the form's to free; widgets go with the widget
    // tree. Newest first, so a component still finds those created before it.
    const QList<QObject*> owned = Components();
    for (auto it = owned.crbegin(); it != owned.crend(); ++it) {
        QObject* c = *it;
        if (!c->isWidgetType() && FComponents.contains(c))
            delete c;
    }
}

void TForm::InsertComponent(QObject* component)
{
    if (!component || FComponents.contains(component))
        return;
    FComponents.append(component);
}

void TForm::RemoveComponent(QObject* component) { FComponents.removeAll(component); }

QList<QObject*> TForm::Components() const
{
    // The entries are QPointers, which turn null when their object dies; dead ones are skipped
    // here but stay in FComponents.
    QList<QObject*> live;
    live.reserve(FComponents.size());
    for (const QPointer<QObject>& c : FComponents)
        if (c)
            live.append(c.data());
    return live;
}

TForm::TWindowState TForm::WindowState() const
{
    const Qt::WindowStates s = FSelf->windowState();
    // Minimized is tested first, because Qt can keep the maximized flag on a minimized window.
    if (s & Qt::WindowMinimized)
        return wsMinimized;
    if (s & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return wsMaximized;
    return wsNormal;
}

void TForm::SetWindowState(TWindowState state)
{
    // Saved before the change, as position and size stop describing the normal placement
    // afterwards.
    if (WindowState() == wsNormal)
        FNormalRect = QRect(FSelf->pos(), FSelf->size());
    Qt::WindowStates s = FSelf->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
    if (state == wsMinimized)
        s |= Qt::WindowMinimized;
    else if (state == wsMaximized)
        s |= Qt::WindowMaximized;
    FSelf->setWindowState(s);
}

QRect TForm::NormalRect() const
{
    if (WindowState() == wsNormal)
        return QRect(FSelf->pos(), FSelf->size());
    if (FNormalRect.isValid())
        return FNormalRect;
    if (!FSelf->normalGeometry().isValid())
        return QRect(FSelf->pos(), FSelf->size());
    // normalGeometry is the client area; Move takes the frame's corner.
    const QPoint frameOffset = FSelf->geometry().topLeft() - FSelf->frameGeometry().topLeft();
    const QRect n = FSelf->normalGeometry();
    // With the frame at (100,100) and the client area at (108,130) the offset is (8,30), so a
    // normal client corner of (208,230) gives (200,200).
    return QRect(n.topLeft() - frameOffset, n.size());
}

QList<TForm*> TForm::Forms() { return formList(); }

TForm* TForm::FormOf(const QObject* w)
{
    if (!w)
        return nullptr;
    for (TForm* f : formList())
        if (f->FSelf == w)
            return f;
    return nullptr;
}

void TForm::NoteGeometry()
{
    if (FSelf->isVisible() && WindowState() == wsNormal)
        FNormalRect = QRect(FSelf->pos(), FSelf->size());
}

void TForm::DoShow()
{
    if (OnShow)
        OnShow(FSelf);
}

bool TForm::DoCloseQuery()
{
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(FSelf, canClose);
    return canClose;
}

TDialogForm::TDialogForm(QWidget* parent, Qt::WindowFlags flags)
    : TFormOf<QDialog>(parent, flags)
{
    SetSizeable(false);
}

void TDialogForm::done(int result)
{
    // QDialog's accept and reject both end in done, so a refusal here keeps the dialog open for
    // either.
    if (!DoCloseQuery())
        return;
    QDialog::done(result);
}
