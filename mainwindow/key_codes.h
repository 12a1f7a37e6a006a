#pragma once
// The Windows virtual-key codes that the window's key handling speaks, from
// Qt's key symbols: 13 Enter, 16 Shift, 17 Ctrl, 18 Alt, 27 Esc, 32 Space,
// 46 Delete, 107 keypad +, 109 keypad -, 115 F4, 116 F5, 187 "=" (and "+"),
// 189 "-" (and "_"), 219 "[" (and "{"), 221 "]" (and "}"). By symbol, so that
// a keyboard where "[" needs AltGr still gives 219.

#include <cstdint>
#include <optional>

namespace vz {

// The code of QtKey (a Qt::Key value); Keypad is the keypad modifier.
// Nothing for a key outside the table (AltGr among them).
std::optional<int32_t> WindowsKeyCode(int qtKey, bool keypad);

}  // namespace vz
