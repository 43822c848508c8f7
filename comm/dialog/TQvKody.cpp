#include "comm/dialog/TQvKody.h"

#include "platform/KeyPreview.h"

TQvKody::TQvKody(QObject* AOwner) : QObject(AOwner)
{
    auto* form = qobject_cast<QWidget*>(AOwner);
    FPreview = form && form->isWindow() ? TKeyPreview::Of(form) : nullptr;
    if (!FPreview)
        return;
    // The form's own handler stays behind the catcher and is called with every key.
    SaveOnKeyDown = FPreview->OnKeyDown;
    FPreview->OnKeyDown = [this](QObject* Sender, uint16_t& Key, Qt::KeyboardModifiers Shift) {
        KeyDown(Sender, Key, Shift);
    };
}

TQvKody::~TQvKody()
{
    if (FPreview)
        FPreview->OnKeyDown = SaveOnKeyDown;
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
