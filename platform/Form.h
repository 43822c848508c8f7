#pragma once
// The base of every window of the program that keeps settings or takes part in the zoom.
//
// A form owns the components it creates wherever they sit in the widget tree: a panel
// placed inside a group is still the form's, while a control created by a panel for itself
// is not. The widget tree cannot tell the two apart, so a form keeps the list of its
// components explicitly (InsertComponent), in creation order; property paths and the
// settings store search that list. Widgets in the list are freed by the widget tree as
// usual; the form frees the other components it owns (ports, stores) when it is destroyed,
// newest first, while the form is still whole.
//
// The form's show and close-query events are plain members that a component may take over
// and chain, which is how the settings store hooks a form.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <QCloseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QShowEvent>

#include <functional>

class TForm {
public:
    using TNotifyEvent = std::function<void(QObject* Sender)>;
    using TCloseQueryEvent = std::function<void(QObject* Sender, bool& CanClose)>;
    enum TWindowState { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

    explicit TForm(QWidget* self);
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    QWidget* Widget() const { return FSelf; }
    QString Name() const { return FSelf->objectName(); }

    // Components owned by the form, in the order they were inserted; components already
    // destroyed drop out. Inserting one twice keeps its first place.
    void InsertComponent(QObject* component);
    void RemoveComponent(QObject* component);
    QList<QObject*> Components() const;

    // Raised on every show that is not a window-system restore, before the window is
    // painted; and when the form is asked to close (CanClose starts true).
    TNotifyEvent OnShow;
    TCloseQueryEvent OnCloseQuery;

    TWindowState WindowState() const;
    void SetWindowState(TWindowState state);
    // Place and size of the window in its normal (restored) state, also while it is
    // maximized or minimized: the frame's top-left corner and the client size, which is
    // what Move and Resize take back.
    QRect NormalRect() const;
    // Whether the user may resize the window by its border (dialogs are not).
    bool Sizeable() const { return FSizeable; }
    void SetSizeable(bool sizeable) { FSizeable = sizeable; }

    // Every form in existence, oldest first.
    static QList<TForm*> Forms();
    // The form whose window w is, or nullptr.
    static TForm* FormOf(const QObject* w);

protected:
    // For the window classes below.
    void DoShow();
    bool DoCloseQuery();
    void NoteGeometry();

private:
    QWidget* FSelf;
    QRect FNormalRect; // last place and size seen in the normal state
    QList<QPointer<QObject>> FComponents;
    bool FSizeable = true;
};

// A form on a top-level widget class (QMainWindow, QWidget).
template <class W>
class TFormOf : public W, public TForm {
public:
    explicit TFormOf(QWidget* parent = nullptr, Qt::WindowFlags flags = {})
        : W(parent, flags)
        , TForm(this)
    {
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        W::showEvent(event);
        if (!event->spontaneous())
            DoShow();
    }
    void closeEvent(QCloseEvent* event) override
    {
        if (!DoCloseQuery()) {
            event->ignore();
            return;
        }
        W::closeEvent(event);
    }
    void moveEvent(QMoveEvent* event) override
    {
        W::moveEvent(event);
        NoteGeometry();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        W::resizeEvent(event);
        NoteGeometry();
    }
};

// A dialog form: every way out of the dialog (its buttons, Escape, the close box) ends in
// done(), so that is where the close query is asked.
class TDialogForm : public TFormOf<QDialog> {
public:
    explicit TDialogForm(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override { QDialog::closeEvent(event); }
};
