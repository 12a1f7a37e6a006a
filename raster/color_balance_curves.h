#pragma once
// The tone responses that weight the four tonal ranges of the colour balance.

#include <array>
#include <cstdint>

namespace vz {

// Ranges 1..3 (measured rows interpolated; element [k - 1]), indexed by level.
extern const std::array<std::array<double, 256>, 3> kColorBalanceCurves;

// Range 0..3 at a level 0..255; range 0 is 0 below 25 and
// 1 - exp(-2 (v - 25)^2 / 90^2) from 25 on.
double ColorBalanceCurve(int32_t range, int32_t level);

}  // namespace vz
