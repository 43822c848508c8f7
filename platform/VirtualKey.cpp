/*
 * Translates Qt key codes to Windows virtual-key codes through one constant table scanned from the
 * top. VirtualKeyCode chooses between keypad and main rows by the modifier, and Lookup takes the
 * first row whose range holds the key. A result of 0 doubles as "not found" between the two, so no
 * row may map to 0.
 */
#include "platform/VirtualKey.h"

#include <array>

namespace platform {

namespace {

// A run of consecutive Qt keys mapped to consecutive virtual-key codes. Keypad rows apply
// only to keys of the numeric keypad and are looked up first, so that keypad "+" is vk::Add
// and the main "+" is the OEM key it sits on.
struct KeyRow {
    // Both ends are inclusive, and vk is the code of first; later keys of the range add their
    // distance from it.
    int first;
    int last;
    bool keypad;
    uint16_t vk;
};

// With a range of one key the distance added in Lookup is 0, so vk comes back unchanged.
constexpr KeyRow Row(int key, uint16_t vk, bool keypad = false) { return {key, key, keypad, vk}; }

// Several Qt keys may share a code, as Tab and Backtab both give 9, so the table cannot be
// inverted. The digits and the keypad's operator and punctuation keys appear twice, told apart
// only by the keypad flag.
constexpr std::array kKeyTable{
    // Numeric keypad (NumLock on gives digits, off gives the navigation keys below).
    KeyRow{Qt::Key_0, Qt::Key_9, true, vk::Numpad0},
    Row(Qt::Key_Asterisk, vk::Multiply, true),
    Row(Qt::Key_Plus, vk::Add, true),
    Row(Qt::Key_Comma, vk::Separator, true),
    Row(Qt::Key_Minus, vk::Subtract, true),
    Row(Qt::Key_Period, vk::Decimal, true),
    Row(Qt::Key_Slash, vk::Divide, true),

    KeyRow{Qt::Key_A, Qt::Key_Z, false, 'A'},
    KeyRow{Qt::Key_0, Qt::Key_9, false, '0'},
    KeyRow{Qt::Key_F1, Qt::Key_F24, false, vk::F1},

    Row(Qt::Key_Backspace, vk::Back),
    Row(Qt::Key_Tab, vk::Tab),
    Row(Qt::Key_Backtab, vk::Tab),
    Row(Qt::Key_Clear, vk::Clear),
    Row(Qt::Key_Return, vk::Return),
    Row(Qt::Key_Enter, vk::Return),
    Row(Qt::Key_Shift, vk::Shift),
    Row(Qt::Key_Control, vk::Control),
    Row(Qt::Key_Alt, vk::Menu),
    Row(Qt::Key_AltGr, vk::Menu),
    Row(Qt::Key_Pause, vk::Pause),
    Row(Qt::Key_CapsLock, vk::Capital),
    Row(Qt::Key_Escape, vk::Escape),
    Row(Qt::Key_Space, vk::Space),
    Row(Qt::Key_PageUp, vk::Prior),
    Row(Qt::Key_PageDown, vk::Next),
    Row(Qt::Key_End, vk::End),
    Row(Qt::Key_Home, vk::Home),
    Row(Qt::Key_Left, vk::Left),
    Row(Qt::Key_Up, vk::Up),
    Row(Qt::Key_Right, vk::Right),
    Row(Qt::Key_Down, vk::Down),
    Row(Qt::Key_Print, vk::Snapshot),
    Row(Qt::Key_Insert, vk::Insert),
    Row(Qt::Key_Delete, vk::Delete),
    Row(Qt::Key_Meta, vk::Lwin),
    Row(Qt::Key_Super_L, vk::Lwin),
    Row(Qt::Key_Super_R, vk::Rwin),
    Row(Qt::Key_Menu, vk::Apps),
    Row(Qt::Key_NumLock, vk::Numlock),
    Row(Qt::Key_ScrollLock, vk::Scroll),

    // Shifted digits of the US layout.
    Row(Qt::Key_Exclam, '1'),
    Row(Qt::Key_At, '2'),
    Row(Qt::Key_NumberSign, '3'),
    Row(Qt::Key_Dollar, '4'),
    Row(Qt::Key_Percent, '5'),
    Row(Qt::Key_AsciiCircum, '6'),
    Row(Qt::Key_Ampersand, '7'),
    Row(Qt::Key_Asterisk, '8'),
    Row(Qt::Key_ParenLeft, '9'),
    Row(Qt::Key_ParenRight, '0'),

    // Punctuation keys, plain and shifted.
    Row(Qt::Key_Semicolon, vk::Oem1),
    Row(Qt::Key_Colon, vk::Oem1),
    Row(Qt::Key_Equal, vk::OemPlus),
    Row(Qt::Key_Plus, vk::OemPlus),
    Row(Qt::Key_Comma, vk::OemComma),
    Row(Qt::Key_Less, vk::OemComma),
    Row(Qt::Key_Minus, vk::OemMinus),
    Row(Qt::Key_Underscore, vk::OemMinus),
    Row(Qt::Key_Period, vk::OemPeriod),
    Row(Qt::Key_Greater, vk::OemPeriod),
    Row(Qt::Key_Slash, vk::Oem2),
    Row(Qt::Key_Question, vk::Oem2),
    Row(Qt::Key_QuoteLeft, vk::Oem3),
    Row(Qt::Key_AsciiTilde, vk::Oem3),
    Row(Qt::Key_BracketLeft, vk::Oem4),
    Row(Qt::Key_BraceLeft, vk::Oem4),
    Row(Qt::Key_Backslash, vk::Oem5),
    Row(Qt::Key_Bar, vk::Oem5),
    Row(Qt::Key_BracketRight, vk::Oem6),
    Row(Qt::Key_BraceRight, vk::Oem6),
    Row(Qt::Key_Apostrophe, vk::Oem7),
    Row(Qt::Key_QuoteDbl, vk::Oem7),
};

uint16_t Lookup(int qtKey, bool keypad)
{
    for (const KeyRow& r : kKeyTable) {
        // The flag must match exactly, so a keypad search never returns a main row. F4 lies 3 past
        // F1 and gives 112 + 3 = 115; keypad 7 gives 96 + 7 = 103.
        if (r.keypad == keypad && qtKey >= r.first && qtKey <= r.last)
            return uint16_t(r.vk + (qtKey - r.first));
    }
    return 0;
}

} // namespace

uint16_t VirtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers)
{
    if (modifiers.testFlag(Qt::KeypadModifier)) {
        if (const uint16_t vk = Lookup(qtKey, true))
            return vk;
    }
    // Also reached by keypad keys without a keypad row: Enter gives 13 and, with NumLock off, Home
    // gives 36. Without this second search they would give 0.
    return Lookup(qtKey, false);
}

} // namespace platform
