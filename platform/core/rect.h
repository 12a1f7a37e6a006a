#pragma once
// Rectangles in image coordinates: Right and Bottom are exclusive. Nothing
// normalises a rectangle; an "empty" one has zero or negative width or
// height, and ResetRect sets all four members to 0.

#include <algorithm>
#include <cstdint>

namespace vz {

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  int64_t Width() const { return int64_t(Right) - int64_t(Left); }
  int64_t Height() const { return int64_t(Bottom) - int64_t(Top); }
  bool IsEmpty() const { return Width() <= 0 || Height() <= 0; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline void ResetRect(TRect& r) { r = TRect{}; }

// Intersection of two rectangles; an empty result is returned as all zeros.
inline TRect Intersect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  if (r.IsEmpty()) ResetRect(r);
  return r;
}

// Clamps a rectangle to the area of a plane of Width x Height at (Left, Top).
inline TRect ClampToArea(const TRect& r, int32_t left, int32_t top, int32_t width, int32_t height) {
  const TRect area{left, top, static_cast<int32_t>(std::min<int64_t>(int64_t(left) + width, INT32_MAX)),
                   static_cast<int32_t>(std::min<int64_t>(int64_t(top) + height, INT32_MAX))};
  return Intersect(r, area);
}

}  // namespace vz
