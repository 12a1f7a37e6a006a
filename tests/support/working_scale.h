#pragma once
// The working scale of the unsharp mask and shadow/highlight, written from
// its rule for the plain references of those filters: a base factor by the
// area worked on, times a reduction by the effective radius (the first
// matching test only). Its own values are anchored by hand in
// tests/raster/layer_sharpen_test.cpp.

#include <cstdint>

namespace vz::testing {

inline double RefScale(int64_t area, double radius) {
  // The rule's decimals as exact fractions (thousandths), one rounding to double.
  const int64_t f = area <= 400000 ? 1000 : area <= 800000 ? 800 : area <= 2000000 ? 500 : area <= 4000000 ? 400 : 300;
  if (radius > 75) return double(f) / 10000;
  if (radius > 50) return double(f) / 4000;
  if (radius > 25) return double(f) / 2000;
  if (radius > 10) return double(3 * f) / 4000;
  return double(f) / 1000;
}

}  // namespace vz::testing
