#pragma once
#include "platform/KeyPreview.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

// Watches every key pressed in its owner form, collects the keys into a text and, when the
// stop key is pressed, hands the text to OnEnterPass and starts again. The port settings
// dialog uses one to switch into its service mode.
//
// Keys are Windows virtual-key codes (platform/VirtualKey.h): letter keys arrive as the
// upper-case letters and digit keys as digits whatever the shift state, and every other key
// (Shift, Tab, an arrow) adds its own code to the text.
//
// Hooking: only an owner that is a top-level widget (a form) is hooked. The catcher takes over
// the form's key-down handler (the form's key preview, platform/KeyPreview.h), so it sees each
// key pressed in the form once, before the focused control gets it, including keys sent to a
// popup that belongs to the form, such as a dropped combo-box list. It never alters or eats
// the key. The handler the form had before is kept in SaveOnKeyDown and called with every key
// after the catcher's own work; that handler may set the key to 0 to keep it from the focused
// control, as a form's key-down handler may. Destroying the catcher gives the form its handler
// back.
//
// Owned by the owner form (as its QObject child).
class TQvKody : public QObject {
    Q_OBJECT
    Q_PROPERTY(quint8 KodKlawiszaStop READ KodKlawiszaStop WRITE setKodKlawiszaStop)
public:
    // The form's key-down signature: the sender, the virtual-key code (may be changed) and
    // the shift state.
    using TOnKeyDown = TKeyPreview::TOnKeyDown;
    using TOnEnterPass = std::function<void(QObject* Sender, const QString& pass)>;

    explicit TQvKody(QObject* AOwner);
    ~TQvKody() override;

    // Empties the collected text.
    void CzyscPass() { FPass.clear(); }
    // The keys collected since the last stop key.
    const QString& Pass() const { return FPass; }

    quint8 KodKlawiszaStop() const { return FKodKlawiszaStop; }
    void setKodKlawiszaStop(quint8 v) { FKodKlawiszaStop = v; }

    // The key handler the form calls with every key pressed in it (the form as sender).
    void KeyDown(QObject* Sender, uint16_t& Key, Qt::KeyboardModifiers Shift);

    // The form's earlier key-down handler, called after the catcher with every key.
    TOnKeyDown SaveOnKeyDown;
    TOnEnterPass OnEnterPass;

private:
    QPointer<TKeyPreview> FPreview; // the hooked form's key preview; null when the owner is no form
    quint8 FKodKlawiszaStop = 13;
    QString FPass;
};
