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

// Round(fl(n[i] / k)) half to even for four numerators as the stamp preview
// takes them (without a division where the processor has the vector lanes
// and the product by 1 / k decides it); k > 0. Bad gets the mask of the
// lanes whose quotient is 2^30 or more in size (their value is not used).
// Exposed for the tests of that rounding.
void StampRoundQuotients(const double n[4], double k, int32_t out[4], int& bad);

}  // namespace vz::detail
