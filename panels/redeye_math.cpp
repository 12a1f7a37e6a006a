/*
 * Computes the red-eye panel's amounts and converts points between screen and image with functions
 * that keep no state.
 */
#include "panels/redeye_math.h"

#include <algorithm>

#include "platform/core/numbers.h"

namespace vz {

double RedEyeSaturation(int32_t sizeEdit) {
  const int32_t s = std::clamp(sizeEdit, 30, 80);
  // Size 30 gives 0.8 and size 80 gives 0.3, so a larger size lowers the result.
  return 80.0 / (s / 30.0) / 100.0;
}

int32_t RedEyeExpandCount(int32_t expandEdit) { return std::clamp(expandEdit, 0, 6); }

double RedEyeFeather(int32_t measure) { return std::max(measure, 140) / 140.0; }

TPoint RedEyeImagePoint(TPoint screen, TPoint origin, int32_t zoom) {
  const double z = zoom / 100.0;
  return TPoint{TruncToInt(screen.X / z - origin.X / z), TruncToInt(screen.Y / z - origin.Y / z)};
}

TPoint RedEyeScreenPoint(TPoint image, TPoint origin, double factor) {
  return TPoint{TruncToInt(factor * (origin.X / factor + image.X)), TruncToInt(factor * (origin.Y / factor + image.Y))};
}

TRect RedEyeExpandRect(int32_t clientW, int32_t clientH, TPoint origin, int32_t zoom, int32_t w, int32_t h) {
  const TPoint first = RedEyeImagePoint({0, 0}, origin, zoom);
  // Adding 1 below makes the right and bottom edges exclusive: 100 pixels at zoom 200, origin 0,
  // end at 49 + 1 = 50.
  const TPoint last = RedEyeImagePoint({clientW - 1, clientH - 1}, origin, zoom);
  return Intersect(TRect{first.X, first.Y, last.X + 1, last.Y + 1}, TRect{0, 0, w, h});
}

}  // namespace vz
