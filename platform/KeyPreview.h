#pragma once
// A form's key preview: the form's key-down handler sees every key pressed in the form (its
// window, and the popups of its controls such as a dropped list) before the focused control
// does, as a Windows virtual-key code (VirtualKey.h) with the shift state. The handler may set
// the key to 0 to keep it from the control. A component that wants the form's keys takes the
// handler over and calls the one it found, as the settings store does with the show event.
//
// Each key press reaches the handler once, whatever else is listening. An application-wide
// filter would not do: filters that hold a key back and post a copy of it later (Qt's
// accessibility bridge does so while a screen reader or any assistive technology runs) would
// let it see the key twice. The preview therefore listens on the form's windows themselves,
// where only the delivery that goes on to the form arrives.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

class TKeyPreview : public QObject {
    Q_OBJECT
public:
    using TOnKeyDown = std::function<void(QObject* Sender, uint16_t& Key, Qt::KeyboardModifiers Shift)>;

    // The preview of a form (a top-level widget), made on first use and owned by the form;
    // nullptr for a widget that is no window or when there is no application object.
    static TKeyPreview* Of(QWidget* form);

    // The form's key-down handler, called with the form as sender.
    TOnKeyDown OnKeyDown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TKeyPreview(QWidget* form);
    ~TKeyPreview() override;
    bool IsFormWindow(const QObject* o) const;
    // A key press as it arrives at one of the form's windows; true when the handler kept it.
    bool KeyPressed(QEvent* event);

    class WindowFilter;
    QPointer<QWidget> FForm;
    WindowFilter* FWindowFilter;
    QList<QPointer<QObject>> FWindows; // the windows the key filter sits on
};
