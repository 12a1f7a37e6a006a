#pragma once
// The working scale of the unsharp mask and shadow/highlight, written from
// its rule for the plain references of those filters: a base factor by the
// area worked on, times a reduction by the effective radius (the first
// matching test only). Its own values are anchored by hand in
// tests/raster/layer_sharpen_test.cpp.

#include <cstdint>

namespace vz::testing {

inline double RefScale(int64_t area, double radius) {
  const double f = area <= 400000 ? 1.0 : area <= 800000 ? 0.8 : area <= 2000000 ? 0.5 : area <= 4000000 ? 0.4 : 0.3;
  if (radius > 75) return f * 0.1;
  if (radius > 50) return f * 0.25;
  if (radius > 25) return f * 0.5;
  if (radius > 10) return f * 0.75;
  return f;
}

}  // namespace vz::testing
