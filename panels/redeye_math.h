#pragma once
// The red-eye panel's numbers: the saturation threshold of the size edit,
// the feather of a measure, the marks' screen and image points, and the
// image rectangle that the view shows (where Expand widens the pupils).

#include <cstdint>

#include "platform/core/rect.h"

namespace vz {

// One red-eye mark: where it was clicked on screen and its image point.
struct TRedEyeMark {
  TRect rect;
  TPoint screen;
  TPoint image;
};

// b := 80 / (S / 30) / 100, with S clamped to 30..80.
double RedEyeSaturation(int32_t sizeEdit);
// The growth count of the expand edit, clamped to 0..6.
int32_t RedEyeExpandCount(int32_t expandEdit);
// The feather amount max(m, 140) / 140.
double RedEyeFeather(int32_t measure);
// A mark's image point from its screen point: Trunc(s / z - origin / z)
// with z = zoom / 100.
TPoint RedEyeImagePoint(TPoint screen, TPoint origin, int32_t zoom);
// A mark's screen point for a new zoom factor:
// Trunc(factor x (origin / factor + image)).
TPoint RedEyeScreenPoint(TPoint image, TPoint origin, double factor);
// The image rectangle of a ClientW x ClientH view: its first pixel's image
// point, its last pixel's + 1, clipped to (0, 0, W, H).
TRect RedEyeExpandRect(int32_t clientW, int32_t clientH, TPoint origin, int32_t zoom, int32_t w, int32_t h);

}  // namespace vz
