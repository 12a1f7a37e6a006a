/*
 * Maps Qt key symbols to Windows virtual-key numbers in one switch that keeps no state, so the
 * result depends on the two arguments alone.
 */
#include "mainwindow/key_codes.h"

#include <Qt>

namespace vz {

std::optional<int32_t> WindowsKeyCode(int qtKey, bool keypad) {
  switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 13;
    case Qt::Key_Shift:
      return 16;
    case Qt::Key_Control:
      return 17;
    case Qt::Key_Alt:
      return 18;
    case Qt::Key_Escape:
      return 27;
    case Qt::Key_Space:
      return 32;
    case Qt::Key_Delete:
      return 46;
    case Qt::Key_F4:
      return 115;
    case Qt::Key_F5:
      return 116;
    case Qt::Key_Equal:
      return 187;
    case Qt::Key_Plus:
      // The keypad flag matters just for plus and minus: plus gives 107 there, but on the main row
      // it shares 187 with the equals sign.
      return keypad ? 107 : 187;
    case Qt::Key_Minus:
      return keypad ? 109 : 189;
    case Qt::Key_Underscore:
      return 189;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
      return 219;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
      return 221;
    default:
      return std::nullopt;
  }
}

}  // namespace vz
