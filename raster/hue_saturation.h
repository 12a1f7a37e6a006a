#pragma once
// THueSaturation: hue, saturation and lightness adjustment of R, G, B planes
// by seven ranges, a master range (index 0) that applies to every colour and
// six colour ranges (1 red, 2 yellow, 3 green, 4 cyan, 5 blue, 6 magenta)
// that add to it. The settings become three lookup tables per colour range,
// so that each pixel costs one HSL round trip and three look-ups.

#include <array>
#include <cstdint>

#include "raster/channel.h"

namespace vz {

class THueSaturation {
 public:
  static constexpr int kRanges = 7;
  static constexpr int kRows = 6;
  using TTable = std::array<std::array<int32_t, 256>, kRows>;

  // Every range 0 and the tables built for it (the identity).
  THueSaturation();

  // Hue shift in degrees, lightness and saturation changes in percent;
  // index 0 master, 1..6 red, yellow, green, cyan, blue, magenta.
  std::array<double, kRanges> Hue{};
  std::array<double, kRanges> Lightness{};
  std::array<double, kRanges> Saturation{};
  // Row r belongs to colour range r + 1 combined with the master range.
  TTable HueTable{};
  TTable LightTable{};
  TTable SatTable{};

  // ResetRange for ranges 0..6 (tables unchanged).
  void ResetAll();
  // Hue, Lightness and Saturation of the range := 0 (tables unchanged). An
  // index outside 0..6 is ignored.
  void ResetRange(int32_t index);
  // Stores the three values of the range and rebuilds every table. An index
  // outside 0..6 is ignored.
  void SetRange(int32_t index, double hue, double saturation, double lightness);
  void BuildTables();

  // Adjusts every pixel (x, y), 0 <= x < Width, 0 <= y < Height, of the
  // three planes in place (plane coordinates; the part of the area outside a
  // plane is skipped).
  void Apply(TChannel& r, TChannel& g, TChannel& b, int32_t width, int32_t height) const;

  // The colour row (0..5) of a hue byte.
  static int32_t RowOfHue(int32_t h);
};

}  // namespace vz
