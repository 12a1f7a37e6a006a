/*
 * Rejects pictures whose buffers are too short for their stated size.
 */
#include "raster/decoded_image.h"

#include <stdexcept>

namespace vz {

void CheckDecodedImage(const DecodedImage& image) {
  if (image.Width < 0 || image.Height < 0) throw std::invalid_argument("Decoded picture: negative size");
  // Widened before multiplying, since the product can pass 32 bits.
  const uint64_t pixels = static_cast<uint64_t>(image.Width) * static_cast<uint64_t>(image.Height);
  // Counts whole pixels: 11 bytes give 3, too few for 2 x 2.
  if (image.Rgb.size() / 3 < pixels) throw std::invalid_argument("Decoded picture: fewer RGB bytes than pixels");
  if (image.HasAlpha() && image.Alpha.size() < pixels)
    throw std::invalid_argument("Decoded picture: fewer alpha bytes than pixels");
}

}  // namespace vz
