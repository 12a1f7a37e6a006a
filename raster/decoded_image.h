#pragma once
// A decoded picture as the picture loaders hand it to the raster elements:
// row-major RGB bytes and optional row-major alpha bytes. The elements check
// the sizes against the bytes present before reading.

#include <cstdint>
#include <vector>

namespace vz {

struct DecodedImage {
  int32_t Width = 0;
  int32_t Height = 0;
  // Rows top to bottom, Width pixels of three bytes R, G, B each.
  std::vector<uint8_t> Rgb;
  // Rows top to bottom, Width bytes each; empty when the picture has no alpha.
  std::vector<uint8_t> Alpha;

  bool HasAlpha() const { return !Alpha.empty(); }
};

// Throws std::invalid_argument unless the sizes are non-negative and Rgb (and
// Alpha when present) hold at least Width x Height pixels.
void CheckDecodedImage(const DecodedImage& image);

}  // namespace vz
