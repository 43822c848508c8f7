/*
 * Checks the translation of Qt key codes and modifiers into Windows virtual-key codes. A table
 * holds single keys with the code expected for each, and one test walks through it. A second test
 * covers the contiguous letter and function-key runs by arithmetic, including the first key past
 * the end.
 */
#include "platform/VirtualKey.h"

#include <gtest/gtest.h>

namespace {

// One row of the table. The modifiers are part of the input because the Qt key alone is ambiguous:
// Key_Plus is 107 with the keypad modifier but 0xBB with Shift.
struct KeyCase {
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    // Expected code; 0 means that the key has none.
    uint16_t vk;
};

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kPad = Qt::KeypadModifier;

// What a Windows key-down message would carry for the same key.
const KeyCase kCases[] = {
    // Letters and digits: their upper-case character, whatever the shift state.
    {Qt::Key_A, kNone, 'A'},
    {Qt::Key_S, Qt::ShiftModifier, 'S'},
    {Qt::Key_Z, Qt::ControlModifier, 'Z'},
    {Qt::Key_0, kNone, '0'},
    {Qt::Key_9, Qt::ShiftModifier, '9'},
    {Qt::Key_Exclam, Qt::ShiftModifier, '1'},
    {Qt::Key_ParenRight, Qt::ShiftModifier, '0'},
    {Qt::Key_Asterisk, Qt::ShiftModifier, '8'},
    // Named keys.
    {Qt::Key_Return, kNone, 13},
    {Qt::Key_Enter, kPad, 13},
    {Qt::Key_Escape, kNone, 27},
    {Qt::Key_Tab, kNone, 9},
    {Qt::Key_Backtab, Qt::ShiftModifier, 9},
    {Qt::Key_Backspace, kNone, 8},
    {Qt::Key_Space, kNone, 32},
    {Qt::Key_Shift, Qt::ShiftModifier, 16},
    {Qt::Key_Control, Qt::ControlModifier, 17},
    {Qt::Key_Alt, Qt::AltModifier, 18},
    {Qt::Key_Left, kNone, 37},
    {Qt::Key_Up, kNone, 38},
    {Qt::Key_Right, kNone, 39},
    {Qt::Key_Down, kNone, 40},
    {Qt::Key_PageUp, kNone, 33},
    {Qt::Key_PageDown, kNone, 34},
    {Qt::Key_End, kNone, 35},
    {Qt::Key_Home, kNone, 36},
    {Qt::Key_Insert, kNone, 45},
    {Qt::Key_Delete, kNone, 46},
    {Qt::Key_F1, kNone, 112},
    {Qt::Key_F4, kNone, 115},
    {Qt::Key_F11, kNone, 122},
    {Qt::Key_F12, kNone, 123},
    {Qt::Key_F24, kNone, 135},
    // Numeric keypad: digits 96..105 and the operators 106..111; without NumLock its keys
    // are the navigation keys.
    {Qt::Key_0, kPad, 96},
    {Qt::Key_1, kPad, 97},
    {Qt::Key_9, kPad, 105},
    {Qt::Key_Asterisk, kPad, 106},
    {Qt::Key_Plus, kPad, 107},
    {Qt::Key_Minus, kPad, 109},
    {Qt::Key_Period, kPad, 110},
    {Qt::Key_Slash, kPad, 111},
    {Qt::Key_Home, kPad, 36},
    {Qt::Key_Clear, kPad, 12},
    // The same symbols on the main keyboard are OEM keys.
    {Qt::Key_Plus, Qt::ShiftModifier, 0xBB},
    {Qt::Key_Equal, kNone, 0xBB},
    {Qt::Key_Minus, kNone, 0xBD},
    {Qt::Key_Underscore, Qt::ShiftModifier, 0xBD},
    {Qt::Key_Period, kNone, 0xBE},
    {Qt::Key_Slash, kNone, 0xBF},
    {Qt::Key_Question, Qt::ShiftModifier, 0xBF},
    {Qt::Key_Comma, kNone, 0xBC},
    {Qt::Key_Semicolon, kNone, 0xBA},
    {Qt::Key_QuoteLeft, kNone, 0xC0},
    {Qt::Key_BracketLeft, kNone, 0xDB},
    {Qt::Key_Backslash, kNone, 0xDC},
    {Qt::Key_BraceRight, Qt::ShiftModifier, 0xDD},
    {Qt::Key_Apostrophe, kNone, 0xDE},
    // Keys with no code.
    {Qt::Key_Eacute, kNone, 0},
    {Qt::Key_VolumeUp, kNone, 0},
    {Qt::Key_unknown, kNone, 0},
    {0, kNone, 0},
    {-1, kPad, 0},
};

} // namespace

TEST(VirtualKey_Translation, QtKeysGiveTheWindowsKeyDownCodes)
{
    for (const KeyCase& c : kCases) {
        // EXPECT rather than ASSERT, so one wrong row does not hide the others; the message gives
        // the key and modifiers in hex to find the row.
        EXPECT_EQ(platform::VirtualKeyCode(c.qtKey, c.modifiers), c.vk)
            << "Qt key 0x" << std::hex << c.qtKey << " modifiers 0x" << c.modifiers.toInt();
    }
}

TEST(VirtualKey_Translation, EveryLetterAndFunctionKeyInItsRun)
{
    // Qt numbers Key_A to Key_Z in sequence with their ASCII values, so an offset reaches each
    // letter. No modifiers are passed here.
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(platform::VirtualKeyCode(Qt::Key_A + i), 'A' + i);
    // F1 is 112 and F24 is 112 + 23 = 135.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(platform::VirtualKeyCode(Qt::Key_F1 + i), 112 + i) << "F" << i + 1;
    // F25 follows F24 in Qt, but the Windows run ends at F24. A plain offset without an upper
    // bound would give 136 here.
    EXPECT_EQ(platform::VirtualKeyCode(Qt::Key_F25), 0);
}
