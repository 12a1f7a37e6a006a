#pragma once
// A rectangle whose Right and Bottom are the last column and row inside it.
//
// TRect is exclusive everywhere else in the program; this type is separate so
// that an inclusive rectangle cannot be handed to an exclusive consumer
// (dirty areas, paint rectangles) without the explicit conversion below.

#include <cstdint>

#include "platform/core/rect.h"

namespace vz {

struct TInclusiveRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  // Right < Left or Bottom < Top: no pixel.
  bool IsEmpty() const { return Right < Left || Bottom < Top; }
  // (Left, Top, Right + 1, Bottom + 1).
  TRect ToExclusive() const {
    return TRect{Left, Top, static_cast<int32_t>(int64_t(Right) + 1), static_cast<int32_t>(int64_t(Bottom) + 1)};
  }
  friend bool operator==(const TInclusiveRect&, const TInclusiveRect&) = default;
};

}  // namespace vz
