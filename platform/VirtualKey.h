#pragma once
#include <Qt>

#include <cstdint>

namespace platform {

// Windows virtual-key codes the components compare keys with (Enter 13, F4 115, ...).
namespace vk {
inline constexpr uint16_t Back = 8;
inline constexpr uint16_t Tab = 9;
inline constexpr uint16_t Clear = 12;
inline constexpr uint16_t Return = 13;
inline constexpr uint16_t Shift = 16;
inline constexpr uint16_t Control = 17;
inline constexpr uint16_t Menu = 18;
inline constexpr uint16_t Pause = 19;
inline constexpr uint16_t Capital = 20;
inline constexpr uint16_t Escape = 27;
inline constexpr uint16_t Space = 32;
inline constexpr uint16_t Prior = 33;
inline constexpr uint16_t Next = 34;
inline constexpr uint16_t End = 35;
inline constexpr uint16_t Home = 36;
inline constexpr uint16_t Left = 37;
inline constexpr uint16_t Up = 38;
inline constexpr uint16_t Right = 39;
inline constexpr uint16_t Down = 40;
inline constexpr uint16_t Snapshot = 44;
inline constexpr uint16_t Insert = 45;
inline constexpr uint16_t Delete = 46;
inline constexpr uint16_t Lwin = 91;
inline constexpr uint16_t Rwin = 92;
inline constexpr uint16_t Apps = 93;
inline constexpr uint16_t Numpad0 = 96;
inline constexpr uint16_t Multiply = 106;
inline constexpr uint16_t Add = 107;
inline constexpr uint16_t Separator = 108;
inline constexpr uint16_t Subtract = 109;
inline constexpr uint16_t Decimal = 110;
inline constexpr uint16_t Divide = 111;
inline constexpr uint16_t F1 = 112;
inline constexpr uint16_t F4 = 115;
inline constexpr uint16_t F24 = 135;
inline constexpr uint16_t Numlock = 144;
inline constexpr uint16_t Scroll = 145;
inline constexpr uint16_t Oem1 = 0xBA;
inline constexpr uint16_t OemPlus = 0xBB;
inline constexpr uint16_t OemComma = 0xBC;
inline constexpr uint16_t OemMinus = 0xBD;
inline constexpr uint16_t OemPeriod = 0xBE;
inline constexpr uint16_t Oem2 = 0xBF;
inline constexpr uint16_t Oem3 = 0xC0;
inline constexpr uint16_t Oem4 = 0xDB;
inline constexpr uint16_t Oem5 = 0xDC;
inline constexpr uint16_t Oem6 = 0xDD;
inline constexpr uint16_t Oem7 = 0xDE;
} // namespace vk

// The virtual-key code of a Qt key press, as a Windows key-down message would carry it:
// letters and digits by their upper-case character whatever the shift state, the keys of
// the numeric keypad (Qt::KeypadModifier) by their own codes, punctuation by the OEM codes
// of the US layout (a shifted symbol by its unshifted key: "!" is the key "1").
// 0 for a key that has no virtual-key code (a letter outside A to Z, a media key, ...).
uint16_t VirtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

} // namespace platform
