// Hue, saturation and lightness tables. Each of the six colour rows combines
// its colour range with the master range; a pixel picks its row by its hue
// byte. The hue byte wraps by 255 (not 256), so a full turn maps byte 0 to
// 255 and leaves 1..255 where they were. Pixels are independent: bands of
// columns run in parallel.

#include "raster/hue_saturation.h"

#include <algorithm>
#include <cmath>

#include "platform/core/numbers.h"
#include "raster/hsl_inline.h"
#include "raster/parallel.h"

namespace vz {

THueSaturation::THueSaturation() { BuildTables(); }

void THueSaturation::ResetAll() {
  for (int32_t i = 0; i < kRanges; ++i) ResetRange(i);
}

void THueSaturation::ResetRange(int32_t index) {
  if (index < 0 || index >= kRanges) return;
  const auto i = static_cast<std::size_t>(index);
  Hue[i] = 0;
  Lightness[i] = 0;
  Saturation[i] = 0;
}

void THueSaturation::SetRange(int32_t index, double hue, double saturation, double lightness) {
  if (index < 0 || index >= kRanges) return;
  const auto i = static_cast<std::size_t>(index);
  Hue[i] = hue;
  Saturation[i] = saturation;
  Lightness[i] = lightness;
  BuildTables();
}

void THueSaturation::BuildTables() {
  for (std::size_t r = 0; r < kRows; ++r) {
    const std::size_t k = r + 1;
    const int64_t hueShift = TruncToInt((Hue[0] + Hue[k]) * 255 / 360);
    const int32_t a = std::clamp(TruncToInt((Lightness[0] + Lightness[k]) * 127 / 100), -255, 255);
    const int32_t c = std::clamp(TruncToInt((Saturation[0] + Saturation[k]) * 255 / 100), -255, 255);
    for (int32_t j = 0; j < 256; ++j) {
      int64_t n = hueShift + j;
      if (n < 0)
        n += 255;
      else if (n >= 256)
        n -= 255;
      HueTable[r][static_cast<std::size_t>(j)] = static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
      LightTable[r][static_cast<std::size_t>(j)] = a < 0 ? j * (a + 255) / 255 : j + a * (255 - j) / 255;
      SatTable[r][static_cast<std::size_t>(j)] = std::clamp(j * (c + 255) / 255, 0, 255);
    }
  }
}

int32_t THueSaturation::RowOfHue(int32_t h) {
  if (h <= 20) return 0;
  if (h <= 63) return 1;
  if (h <= 105) return 2;
  if (h <= 148) return 3;
  if (h <= 191) return 4;
  if (h <= 233) return 5;
  return 0;
}

void THueSaturation::Apply(TChannel& r, TChannel& g, TChannel& b, int32_t width, int32_t height) const {
  const int32_t w = std::min({width, r.Width(), g.Width(), b.Width()});
  const int32_t h = std::min({height, r.Height(), g.Height(), b.Height()});
  if (w <= 0 || h <= 0) return;
  uint8_t* pr = r.MutableData();
  uint8_t* pg = g.MutableData();
  uint8_t* pb = b.MutableData();
  const std::size_t sr = static_cast<std::size_t>(r.Height()), sg = static_cast<std::size_t>(g.Height()),
                    sb = static_cast<std::size_t>(b.Height());
  std::array<uint8_t, 256> rowOf{};
  for (int32_t v = 0; v < 256; ++v) rowOf[static_cast<std::size_t>(v)] = static_cast<uint8_t>(RowOfHue(v));
  ParallelForBands(0, w, int64_t(w) * h * 40, [&](int64_t x0, int64_t x1) {
    for (int64_t x = x0; x < x1; ++x) {
      uint8_t* cr = pr + static_cast<std::size_t>(x) * sr;
      uint8_t* cg = pg + static_cast<std::size_t>(x) * sg;
      uint8_t* cb = pb + static_cast<std::size_t>(x) * sb;
      for (int32_t y = 0; y < h; ++y) {
        double H, S, L;
        hsl::ToHsl(cr[y] / 255.0, cg[y] / 255.0, cb[y] / 255.0, H, S, L);
        const int32_t hb = hsl::UnitToIndex(H);
        const std::size_t row = rowOf[static_cast<std::size_t>(hb)];
        const double h2 = HueTable[row][static_cast<std::size_t>(hb)] / 255.0;
        const double s2 = SatTable[row][static_cast<std::size_t>(hsl::UnitToIndex(S))] / 255.0;
        const double l2 = LightTable[row][static_cast<std::size_t>(hsl::UnitToIndex(L))] / 255.0;
        double R2, G2, B2;
        hsl::ToRgb(h2, s2, l2, R2, G2, B2);
        cr[y] = hsl::UnitToByte(R2);
        cg[y] = hsl::UnitToByte(G2);
        cb[y] = hsl::UnitToByte(B2);
      }
    }
  });
}

}  // namespace vz
