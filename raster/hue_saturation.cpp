// Hue, saturation and lightness tables. Each of the six colour rows combines
// its colour range with the master range; a pixel picks its row by its hue
// byte. The hue byte wraps by 255 (not 256), so a full turn maps byte 0 to
// 255 and leaves 1..255 where they were. Pixels are independent: bands of
// columns run in parallel, handed out as threads come free.

#include "raster/hue_saturation.h"

#include <algorithm>
#include <cmath>

#include "platform/core/numbers.h"
#include "raster/channel_internal.h"
#include "raster/hsl_inline.h"
#include "raster/hsl_vector.h"
#include "raster/parallel.h"

namespace vz {

namespace {

constexpr int32_t kBlock = 256;

// RGB bytes to the three table indices (hue, saturation and lightness
// bytes), branch-free: both sides of each test are computed and selected,
// with the operations of RgbToHsl in their order.
__attribute__((target_clones("avx2", "default"))) void ToIndices(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                                                                 int32_t len, int32_t* hb, int32_t* sb, int32_t* lb) {
  for (int32_t k = 0; k < len; ++k) {
    const double R = hsl::kByteUnit[r[k]], G = hsl::kByteUnit[g[k]], B = hsl::kByteUnit[b[k]];
    const double mx = std::max(std::max(R, G), B);
    const double mn = std::min(std::min(R, G), B);
    const double L = (mx + mn) / 2;
    const double d = mx - mn;
    const bool grey = mx == mn;
    // The operands are selected before the one division of each quotient:
    // the same quotient as dividing every way and selecting the result.
    const double S = grey ? 0.0 : d / (L >= 0.5 ? 2 - mx - mn : mx + mn);
    const bool isR = R == mx, isG = G == mx;
    const double q = (isR ? G - B : (isG ? B - R : R - G)) / d;
    const double h = isR ? q : (isG ? q + 2 : q + 4);
    double H = h / 6;
    H = H < 0 ? H + 1 : H;
    H = grey ? 0.0 : H;
    hb[k] = static_cast<int32_t>(hsl::UnitToByteValue(H));
    sb[k] = static_cast<int32_t>(hsl::UnitToByteValue(S));
    lb[k] = static_cast<int32_t>(hsl::UnitToByteValue(L));
  }
}

// HSL (table outputs / 255) back to RGB bytes, branch-free, with the
// operations of HslToRgb in their order.
__attribute__((target_clones("avx2", "default"))) void ToBytes(const double* hv, const double* sv, const double* lv,
                                                               int32_t len, uint8_t* ro, uint8_t* go, uint8_t* bo) {
  for (int32_t k = 0; k < len; ++k) {
    const double H = hv[k], S = sv[k], L = lv[k];
    const double q = L > 0.5 ? S + L - S * L : L * (S + 1);
    const double p = 2 * L - q;
    const double R = hsl::HueToChannelSelect(H + 1.0 / 3, q, p);
    const double G = hsl::HueToChannelSelect(H, q, p);
    const double B = hsl::HueToChannelSelect(H - 1.0 / 3, q, p);
    const bool grey = S == 0;
    ro[k] = static_cast<uint8_t>(hsl::UnitToByteValue(grey ? L : R));
    go[k] = static_cast<uint8_t>(hsl::UnitToByteValue(grey ? L : G));
    bo[k] = static_cast<uint8_t>(hsl::UnitToByteValue(grey ? L : B));
  }
}

#ifdef VZ_X86_SIMD
// GCC's gather intrinsics start from an undefined register value, which
// -Wmaybe-uninitialized reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The two conversions above, four pixels at a time (the same bits); the tail
// of fewer than four goes through the plain loops.
VZ_TARGET_AVX2 void ToIndicesAvx2(const uint8_t* r, const uint8_t* g, const uint8_t* b, int32_t len, int32_t* hb,
                                  int32_t* sb, int32_t* lb) {
  namespace v = hsl::avx2;
  int32_t k = 0;
  for (; k + 4 <= len; k += 4) {
    __m256d H, S, L;
    v::ToHsl(v::ByteUnits(r + k), v::ByteUnits(g + k), v::ByteUnits(b + k), H, S, L);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hb + k), _mm256_cvttpd_epi32(v::UnitToByteValue(H)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sb + k), _mm256_cvttpd_epi32(v::UnitToByteValue(S)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lb + k), _mm256_cvttpd_epi32(v::UnitToByteValue(L)));
  }
  if (k < len) ToIndices(r + k, g + k, b + k, len - k, hb + k, sb + k, lb + k);
}

VZ_TARGET_AVX2 void ToBytesAvx2(const double* hv, const double* sv, const double* lv, int32_t len, uint8_t* ro,
                                uint8_t* go, uint8_t* bo) {
  namespace v = hsl::avx2;
  int32_t k = 0;
  for (; k + 4 <= len; k += 4) {
    __m256d vr, vg, vb;
    v::ToByteValues(_mm256_loadu_pd(hv + k), _mm256_loadu_pd(sv + k), _mm256_loadu_pd(lv + k), vr, vg, vb);
    v::StoreBytes(vr, ro + k);
    v::StoreBytes(vg, go + k);
    v::StoreBytes(vb, bo + k);
  }
  if (k < len) ToBytes(hv + k, sv + k, lv + k, len - k, ro + k, go + k, bo + k);
}
#pragma GCC diagnostic pop
#endif

}  // namespace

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
                    sb_ = static_cast<std::size_t>(b.Height());
  std::array<uint8_t, 256> rowOf{};
  for (int32_t v = 0; v < 256; ++v) rowOf[static_cast<std::size_t>(v)] = static_cast<uint8_t>(RowOfHue(v));
  // The table entries over 255, once per call.
  std::array<std::array<double, 256>, kRows> hueUnit, satUnit, lightUnit;
  for (std::size_t row = 0; row < kRows; ++row)
    for (std::size_t j = 0; j < 256; ++j) {
      hueUnit[row][j] = HueTable[row][j] / 255.0;
      satUnit[row][j] = SatTable[row][j] / 255.0;
      lightUnit[row][j] = LightTable[row][j] / 255.0;
    }
  const cpu::Level level = cpu::Active();
  const int64_t perColumn = int64_t(h) * 40;
  detail::ParallelForChunks(0, w, kMinParallelWork / perColumn, int64_t(w) * perColumn, [&](int64_t x0, int64_t x1) {
    alignas(32) int32_t hb[kBlock], sb[kBlock], lb[kBlock];
    alignas(32) double h2[kBlock], s2[kBlock], l2[kBlock];
    for (int64_t x = x0; x < x1; ++x) {
      uint8_t* cr = pr + static_cast<std::size_t>(x) * sr;
      uint8_t* cg = pg + static_cast<std::size_t>(x) * sg;
      uint8_t* cb = pb + static_cast<std::size_t>(x) * sb_;
      for (int32_t y0 = 0; y0 < h; y0 += kBlock) {
        const int32_t len = std::min(kBlock, h - y0);
#ifdef VZ_X86_SIMD
        if (level >= cpu::Level::Avx2)
          ToIndicesAvx2(cr + y0, cg + y0, cb + y0, len, hb, sb, lb);
        else
#endif
          ToIndices(cr + y0, cg + y0, cb + y0, len, hb, sb, lb);
        for (int32_t k = 0; k < len; ++k) {
          const auto hi = static_cast<std::size_t>(hb[k]);
          const std::size_t row = rowOf[hi];
          h2[k] = hueUnit[row][hi];
          s2[k] = satUnit[row][static_cast<std::size_t>(sb[k])];
          l2[k] = lightUnit[row][static_cast<std::size_t>(lb[k])];
        }
#ifdef VZ_X86_SIMD
        if (level >= cpu::Level::Avx2)
          ToBytesAvx2(h2, s2, l2, len, cr + y0, cg + y0, cb + y0);
        else
#endif
          ToBytes(h2, s2, l2, len, cr + y0, cg + y0, cb + y0);
      }
    }
  });
}

}  // namespace vz
