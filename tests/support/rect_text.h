#pragma once
// A rectangle as "(Left,Top,Right,Bottom)", for failure messages and for
// comparing rectangles as text.

#include <string>

#include "platform/core/rect.h"

namespace vz::testing {

// Built by appending: GCC 12 warns falsely (-Wrestrict) about a chain of
// string operator+ at -O2.
inline std::string RectText(const TRect& r) {
  std::string s = "(";
  s += std::to_string(r.Left);
  s += ',';
  s += std::to_string(r.Top);
  s += ',';
  s += std::to_string(r.Right);
  s += ',';
  s += std::to_string(r.Bottom);
  s += ')';
  return s;
}

}  // namespace vz::testing
