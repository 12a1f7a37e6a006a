/*
 * Builds repeatable test layers and masks from a seed and compares layers byte by byte. A fill
 * visits pixels in a fixed order and draws from one generator, so equal seed, size, position and
 * alpha setting give equal content.
 */
#pragma once
// Seeded layers and selections for the layer tone, sharpening and face tests.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace vz::fixtures {

// Noise over gradients, seeded.
inline void FillLayer(TKelLayer& l, uint32_t seed) {
  // The standard fixes the output of mt19937, and taking remainders avoids library distributions,
  // whose results may vary. Alpha draws from the same sequence, so adding it changes the colours
  // after the first pixel.
  std::mt19937 rng(seed);
  for (int x = l.X(); x < l.X() + l.Width(); ++x)
    for (int y = l.Y(); y < l.Y() + l.Height(); ++y) {
      // At non-negative coordinates the sum is at most 199 + 55 = 254. A negative remainder turns
      // into a huge unsigned value, which the minimum holds at 255 unless the noise wraps it back
      // to a small one.
      l.R.SetPixel(
          x, y, static_cast<uint8_t>(std::min<uint32_t>(255u, uint32_t((x * 5 + y * 2) % 200) + uint32_t(rng() % 56))));
      l.G.SetPixel(
          x, y, static_cast<uint8_t>(std::min<uint32_t>(255u, uint32_t((x * 3 + y * 7) % 220) + uint32_t(rng() % 36))));
      l.B.SetPixel(x, y, static_cast<uint8_t>(rng() % 256));
      if (l.HasAlpha()) l.Alpha()->SetPixel(x, y, static_cast<uint8_t>(rng() % 256));
    }
}

inline TKelLayer RandomLayer(int w, int h, int left, int top, uint32_t seed, bool alpha = false) {
  TKelLayer l(w, h, left, top);
  if (alpha) l.AddAlpha();
  FillLayer(l, seed);
  return l;
}

// Mask values 0, 255 and partial ones in blocks and noise.
inline void FillMask(TKelSelect& s, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int x = s.X(); x < s.X() + s.Width(); ++x)
    for (int y = s.Y(); y < s.Y() + s.Height(); ++y) {
      // About three in eight pixels are 0, three in eight are 255, and the rest lie in 1..254. The
      // selection's flag is left to the caller.
      const uint32_t k = rng() % 8;
      const uint8_t v = k < 3 ? 0 : k < 6 ? 255 : static_cast<uint8_t>(1 + rng() % 254);
      s.Mask.SetPixel(x, y, v);
    }
}

inline bool SamePlane(const TChannel& a, const TChannel& b) {
  // Geometry is compared first, so the two buffers have one size before memcmp reads them.
  return a.SameGeometry(b) && (a.Pixels().Size() == 0 || std::memcmp(a.Data(), b.Data(), a.Pixels().Size()) == 0);
}

inline bool SameLayer(const TKelLayer& a, const TKelLayer& b) {
  if (!SamePlane(a.R, b.R) || !SamePlane(a.G, b.G) || !SamePlane(a.B, b.B)) return false;
  if (a.HasAlpha() != b.HasAlpha()) return false;
  return !a.HasAlpha() || SamePlane(*a.Alpha(), *b.Alpha());
}

// First differing pixel as text, for failure messages.
inline std::string FirstDifference(const TKelLayer& a, const TKelLayer& b) {
  // Reads b at the coordinates of a, and reports the first colour difference in column order.
  for (int x = a.X(); x < a.X() + a.Width(); ++x)
    for (int y = a.Y(); y < a.Y() + a.Height(); ++y) {
      if (a.R.GetPixel(x, y) != b.R.GetPixel(x, y) || a.G.GetPixel(x, y) != b.G.GetPixel(x, y) ||
          a.B.GetPixel(x, y) != b.B.GetPixel(x, y))
        return std::string("(") + std::to_string(x) + ", " + std::to_string(y) +
               "): " + std::to_string(a.R.GetPixel(x, y)) + "," + std::to_string(a.G.GetPixel(x, y)) + "," +
               std::to_string(a.B.GetPixel(x, y)) + " vs " + std::to_string(b.R.GetPixel(x, y)) + "," +
               std::to_string(b.G.GetPixel(x, y)) + "," + std::to_string(b.B.GetPixel(x, y));
    }
  return "alpha or geometry";
}

}  // namespace vz::fixtures
