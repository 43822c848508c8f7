#pragma once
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
// Hooking: only an owner that is a top-level widget (a form) is hooked. The catcher sees each
// key before the focused control gets it (the form's key preview), including keys sent to a
// popup that belongs to the form, such as a dropped combo-box list. It never alters or eats
// the key. A form that had a key-down handler of its own passes it in SaveOnKeyDown; the
// catcher calls it with every key after its own work. That handler may set the key to 0 to
// keep it from the focused control, as a form's key-down handler may.
//
// Owned by the owner form (as its QObject child); destroying it unhooks the form.
class TQvKody : public QObject {
    Q_OBJECT
    Q_PROPERTY(quint8 KodKlawiszaStop READ KodKlawiszaStop WRITE setKodKlawiszaStop)
public:
    // The form's key-down signature: the sender, the virtual-key code (may be changed) and
    // the shift state.
    using TOnKeyDown = std::function<void(QObject* Sender, uint16_t& Key, Qt::KeyboardModifiers Shift)>;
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool IsFormWindow(QObject* o) const;

    QPointer<QWidget> FForm; // the hooked form; null when the owner is no form
    quint8 FKodKlawiszaStop = 13;
    QString FPass;
};
