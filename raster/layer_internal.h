#pragma once
// Helpers shared by the layer operations.

#include <cstdint>

#include "raster/arrays.h"
#include "raster/kel_layer.h"

namespace vz::detail {

// R, G, B (and alpha when asked) of Width x Height at (Left, Top) whose pixels
// are not set, for a caller that writes every pixel before anything reads it.
inline TKelLayer UnfilledLayerAt(int32_t width, int32_t height, int32_t left, int32_t top, bool withAlpha) {
  TKelLayer l = TKelLayer::CreateAt(0, 0, left, top);
  const TPixelArray a = TPixelArray::Unfilled(width, height);
  l.AssignPlanes(TPixelArray::Unfilled(width, height), TPixelArray::Unfilled(width, height),
                 TPixelArray::Unfilled(width, height), withAlpha ? &a : nullptr, width, height);
  return l;
}

}  // namespace vz::detail
