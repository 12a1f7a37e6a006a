// Point operations of the raster layer on its R, G, B planes: levels (one
// setting or one per plane), automatic levels, mixing by a mask, colour
// balance by tonal range, desaturation, an HSL shift, sepia colouring and the
// sampled histograms.
//
// Colour balance is a fixed rule set, not a generic balance: the offsets of
// four tonal ranges become per-range channel offsets by asymmetric rules,
// then per-level tables weighted by the ranges' tone responses, summed per
// channel, so each pixel costs three look-ups (plus the luminosity step).
// Settings saturate to -128..127 on entry and after a delta is spread, in
// place of wrapping around in a signed byte.
//
// Every pixel is independent of the others: columns run in bands on the
// thread pool, and progress is ticked between chunks from the calling thread.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "raster/channel_internal.h"
#include "raster/color_balance_curves.h"
#include "raster/hsl_inline.h"
#include "raster/hsl_vector.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/parallel.h"

namespace vz {

double ColorBalanceCurve(int32_t range, int32_t level) {
  level = std::clamp(level, 0, 255);
  if (range == 0) {
    if (level < 25) return 0.0;
    const double d = level - 25;
    return 1 - std::exp(-2 * d * d / (90.0 * 90.0));
  }
  if (range < 1 || range > 3) return 0.0;
  return kColorBalanceCurves[static_cast<std::size_t>(range - 1)][static_cast<std::size_t>(level)];
}

namespace {

// The writable planes and the read-only mask of one pass over the layer's
// planes, in image coordinates, plane by plane.
struct Planes {
  uint8_t* r = nullptr;
  uint8_t* g = nullptr;
  uint8_t* b = nullptr;
  int32_t left = 0, top = 0, w = 0, h = 0;
};

// R, G and B share their geometry (the layer keeps them so); the rect is
// clamped to it. Returns false when nothing is left.
bool Open(TKelLayer& layer, const TRect& rect, Planes& p, TRect& clipped) {
  clipped = Intersect(Intersect(Intersect(rect, layer.R.Bounds()), layer.G.Bounds()), layer.B.Bounds());
  if (clipped.IsEmpty()) return false;
  if (!layer.R.SameGeometry(layer.G) || !layer.R.SameGeometry(layer.B)) return false;
  p.r = layer.R.MutableData();
  p.g = layer.G.MutableData();
  p.b = layer.B.MutableData();
  p.left = layer.R.Left();
  p.top = layer.R.Top();
  p.w = layer.R.Width();
  p.h = layer.R.Height();
  return true;
}

inline std::size_t Index(const Planes& p, int64_t x, int64_t y) {
  return static_cast<std::size_t>(x - p.left) * static_cast<std::size_t>(p.h) + static_cast<std::size_t>(y - p.top);
}

// Runs body(x0, x1, maskScratch) over the columns of `r` in bands; the mask
// column of image column x for rows r.Top.. is read with ReadMask.
template <typename Body>
void ForColumns(const TRect& r, int64_t workPerPixel, bool tick, Body&& body) {
  detail::ForColumnsTicking(r.Left, r.Right, r.Height() * workPerPixel, tick, [&](int64_t x0, int64_t x1) {
    std::vector<uint8_t> scratch(static_cast<std::size_t>(r.Height()));
    body(x0, x1, scratch.data());
  });
}

inline int32_t Blend(int32_t old, int32_t now, int32_t m) { return (old * (256 - m) + now * m) >> 8; }

// Stores a new colour over the old one: whole at mask 255, mixed by the mask
// value below it.
inline void StoreColour(uint8_t& r, uint8_t& g, uint8_t& b, int32_t nr, int32_t ng, int32_t nb, int32_t m) {
  if (m == 255) {
    r = static_cast<uint8_t>(nr);
    g = static_cast<uint8_t>(ng);
    b = static_cast<uint8_t>(nb);
  } else {
    r = static_cast<uint8_t>(Blend(r, nr, m));
    g = static_cast<uint8_t>(Blend(g, ng, m));
    b = static_cast<uint8_t>(Blend(b, nb, m));
  }
}

inline int32_t Saturate8(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -128, 127)); }

// The luminosity step over a block: each channel c' := Trunc(c2 t + (1 - t) Y0)
// with c2 = c' Y0 / Y1 and t the bound of the channels past 255, clamped to
// 0..255 (truncated by the caller); 0 where Y1 <= 0. Both sides of every
// branch are evaluated and selected, so the loop vectorises with the same
// bits (a division whose result is not selected may give inf or NaN).
__attribute__((target_clones("avx2", "default"))) void PreserveLuminosityBlock(const double* y0s, const double* y1s,
                                                                               double* c0, double* c1, double* c2,
                                                                               int32_t len) {
  for (int32_t k = 0; k < len; ++k) {
    const double Y0 = y0s[k], Y1 = y1s[k];
    const bool lit = Y1 > 0;
    const double d = lit ? Y1 : 1.0;
    const double a0 = c0[k] * Y0 / d, a1 = c1[k] * Y0 / d, a2 = c2[k] * Y0 / d;
    // t is the least of 1 and (255 - Y0) / (a - Y0) over the channels a past
    // 255: one numerator, positive denominators, and a rounded quotient is
    // monotonic in its denominator. So the least is the quotient of the
    // largest such channel when the numerator is not negative (always, for
    // Y0 <= 255), else of the smallest: one division in place of three.
    const double a01 = a0 < a1 ? a1 : a0;
    const double amax = a01 < a2 ? a2 : a01;
    const double inf = std::numeric_limits<double>::infinity();
    const double e0 = a0 > 255 ? a0 : inf, e1 = a1 > 255 ? a1 : inf, e2 = a2 > 255 ? a2 : inf;
    const double e01 = e1 < e0 ? e1 : e0;
    const double aminPast = e2 < e01 ? e2 : e01;
    const double num = 255 - Y0;
    const double u = num / ((num >= 0 ? amax : aminPast) - Y0);
    const double t = amax > 255 ? (u < 1.0 ? u : 1.0) : 1.0;
    const double o0 = a0 * t + (1 - t) * Y0, o1 = a1 * t + (1 - t) * Y0, o2 = a2 * t + (1 - t) * Y0;
    const double k0 = o0 > 0.0 ? (o0 < 255.0 ? o0 : 255.0) : 0.0;
    const double k1 = o1 > 0.0 ? (o1 < 255.0 ? o1 : 255.0) : 0.0;
    const double k2 = o2 > 0.0 ? (o2 < 255.0 ? o2 : 255.0) : 0.0;
    c0[k] = lit ? k0 : 0.0;
    c1[k] = lit ? k1 : 0.0;
    c2[k] = lit ? k2 : 0.0;
  }
}

#ifdef VZ_X86_SIMD
// GCC's gather intrinsics start from an undefined register value, which
// -Wmaybe-uninitialized reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The colour balance's tables for the lanes below.
struct BalanceLanes {
  const int32_t* shifted[3];  // clamp(v + add[v], 0, 255) per channel
  bool preserve;
  int32_t bright;
};

VZ_TARGET_AVX2 inline __m256d Lt(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }

// 0.299 R + 0.587 G + 0.114 B with the luma table's products (a gather of
// the table is slower than the products).
VZ_TARGET_AVX2 inline __m256d LumaLanes(const __m128i* c) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.299), _mm256_cvtepi32_pd(c[0])),
                                     _mm256_mul_pd(_mm256_set1_pd(0.587), _mm256_cvtepi32_pd(c[1]))),
                       _mm256_mul_pd(_mm256_set1_pd(0.114), _mm256_cvtepi32_pd(c[2])));
}

// PreserveLuminosityBlock's operations on four pixels: v the old channels,
// s the shifted ones, replaced by the result (truncated).
VZ_TARGET_AVX2 inline void PreserveLuminosityLanes(const __m128i* v, __m128i* s) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), top = _mm256_set1_pd(255.0);
  const __m256d Y0 = LumaLanes(v), Y1 = LumaLanes(s);
  const __m256d lit = _mm256_cmp_pd(Y1, zero, _CMP_GT_OQ);
  const __m256d d = hsl::avx2::Select(lit, Y1, one);
  __m256d a[3];
  for (int i = 0; i < 3; ++i) a[i] = _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(s[i]), Y0), d);
  const __m256d a01 = hsl::avx2::Select(Lt(a[0], a[1]), a[1], a[0]);
  const __m256d amax = hsl::avx2::Select(Lt(a01, a[2]), a[2], a01);
  const __m256d past = _mm256_cmp_pd(amax, top, _CMP_GT_OQ);
  if (_mm256_movemask_pd(past) == 0) {
    // No lane has a channel past 255, so t = 1 everywhere and c2 t + (1 - t)
    // Y0 is c2 + 0, that is c2 (never -0), at most 255: the bound's division
    // and the upper clamp change nothing.
    for (int i = 0; i < 3; ++i) {
      const __m256d c = hsl::avx2::Select(_mm256_cmp_pd(a[i], zero, _CMP_GT_OQ), a[i], zero);
      s[i] = _mm256_cvttpd_epi32(hsl::avx2::Select(lit, c, zero));
    }
    return;
  }
  const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  __m256d e[3];
  for (int i = 0; i < 3; ++i) e[i] = hsl::avx2::Select(_mm256_cmp_pd(a[i], top, _CMP_GT_OQ), a[i], inf);
  const __m256d e01 = hsl::avx2::Select(Lt(e[1], e[0]), e[1], e[0]);
  const __m256d aminPast = hsl::avx2::Select(Lt(e[2], e01), e[2], e01);
  const __m256d num = _mm256_sub_pd(top, Y0);
  const __m256d den = _mm256_sub_pd(hsl::avx2::Select(_mm256_cmp_pd(num, zero, _CMP_GE_OQ), amax, aminPast), Y0);
  const __m256d u = _mm256_div_pd(num, den);
  const __m256d tt = hsl::avx2::Select(past, hsl::avx2::Select(Lt(u, one), u, one), one);
  const __m256d rest = _mm256_mul_pd(_mm256_sub_pd(one, tt), Y0);
  for (int i = 0; i < 3; ++i) {
    const __m256d o = _mm256_add_pd(_mm256_mul_pd(a[i], tt), rest);
    const __m256d c =
        hsl::avx2::Select(_mm256_cmp_pd(o, zero, _CMP_GT_OQ), hsl::avx2::Select(Lt(o, top), o, top), zero);
    s[i] = _mm256_cvttpd_epi32(hsl::avx2::Select(lit, c, zero));
  }
}

// One column of the colour balance four pixels at a time: the table look-ups,
// the luminosity step with PreserveLuminosityBlock's operations in their
// order, the brightness and the mask's blend (a mask of 0 blends to the old
// value, which the plain loop keeps by skipping). Returns the pixels done;
// the plain loop takes the rest.
VZ_TARGET_AVX2 int32_t BalanceColumnAvx2(uint8_t* const* col, const uint8_t* m, int32_t n, const BalanceLanes& t) {
  const __m128i bright = _mm_set1_epi32(t.bright), zeroI = _mm_setzero_si128(), byteMax = _mm_set1_epi32(255);
  const __m128i full = _mm_set1_epi32(256);
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128i v[3], s[3];
    for (int i = 0; i < 3; ++i) {
      int32_t w;
      std::memcpy(&w, col[i] + k, 4);
      v[i] = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(w));
      s[i] = _mm_i32gather_epi32(t.shifted[i], v[i], 4);
    }
    if (t.preserve) PreserveLuminosityLanes(v, s);
    if (t.bright != 0)
      for (int i = 0; i < 3; ++i) s[i] = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(s[i], bright), zeroI), byteMax);
    if (m) {
      int32_t w;
      std::memcpy(&w, m + k, 4);
      const __m128i mv = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(w));
      const __m128i whole = _mm_cmpeq_epi32(mv, byteMax);
      for (int i = 0; i < 3; ++i) {
        const __m128i mixed =
            _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(v[i], _mm_sub_epi32(full, mv)), _mm_mullo_epi32(s[i], mv)), 8);
        s[i] = _mm_blendv_epi8(mixed, s[i], whole);
      }
    }
    for (int i = 0; i < 3; ++i) {
      const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(s[i], s[i]), zeroI);
      const int32_t w = _mm_cvtsi128_si32(bytes);
      std::memcpy(col[i] + k, &w, 4);
    }
  }
  return k;
}
#pragma GCC diagnostic pop
#endif

// ---- Branch-free HSL for blocks of pixels ----
//
// Both sides of each test are computed and selected, with the operations of
// RgbToHsl and HslToRgb in their order: no data-dependent branches, and the
// bits of the scalar conversions (a division whose result is not selected
// may give inf or NaN). GCC does not vectorise these loops yet (it keeps the
// selects as control flow); the luminosity block above does vectorise.

inline void BlockToHsl(uint8_t r, uint8_t g, uint8_t b, double& H, double& S, double& L) {
  const double R = hsl::kByteUnit[r], G = hsl::kByteUnit[g], B = hsl::kByteUnit[b];
  const double mx = std::max(std::max(R, G), B);
  const double mn = std::min(std::min(R, G), B);
  L = (mx + mn) / 2;
  const double d = mx - mn;
  const bool grey = mx == mn;
  // The operands are selected before the one division of each quotient:
  // the same quotient as dividing every way and selecting the result.
  S = grey ? 0.0 : d / (L >= 0.5 ? 2 - mx - mn : mx + mn);
  const bool isR = R == mx, isG = G == mx;
  const double q = (isR ? G - B : (isG ? B - R : R - G)) / d;
  const double h = isR ? q : (isG ? q + 2 : q + 4);
  double hh = h / 6;
  hh = hh < 0 ? hh + 1 : hh;
  H = grey ? 0.0 : hh;
}

inline void BlockToBytes(double H, double S, double L, double& ro, double& go, double& bo) {
  const double q = L > 0.5 ? S + L - S * L : L * (S + 1);
  const double p = 2 * L - q;
  const double R = hsl::HueToChannelSelect(H + 1.0 / 3, q, p);
  const double G = hsl::HueToChannelSelect(H, q, p);
  const double B = hsl::HueToChannelSelect(H - 1.0 / 3, q, p);
  const bool grey = S == 0;
  ro = hsl::UnitToByteValue(grey ? L : R);
  go = hsl::UnitToByteValue(grey ? L : G);
  bo = hsl::UnitToByteValue(grey ? L : B);
}

inline double Unit(double v) { return v < 0.0 ? 0.0 : (1.0 < v ? 1.0 : v); }

__attribute__((target_clones("avx2", "default"))) void ShiftHslBlock(const uint8_t* r, const uint8_t* g,
                                                                     const uint8_t* b, int32_t len, double dh,
                                                                     double ds, double dl, double* ro, double* go,
                                                                     double* bo) {
  for (int32_t k = 0; k < len; ++k) {
    double H, S, L;
    BlockToHsl(r[k], g[k], b[k], H, S, L);
    H = H + dh;
    H = H > 1 ? H - 1 : (H < 0 ? H + 1 : H);
    BlockToBytes(H, Unit(S + ds), Unit(L + dl), ro[k], go[k], bo[k]);
  }
}

__attribute__((target_clones("avx2", "default"))) void SepiaBlock(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                                                                  int32_t len, double hue, double sat, double dl,
                                                                  double* ro, double* go, double* bo) {
  for (int32_t k = 0; k < len; ++k) {
    double H, S, L;
    BlockToHsl(r[k], g[k], b[k], H, S, L);
    BlockToBytes(hue, sat, Unit(L + dl), ro[k], go[k], bo[k]);
  }
}

#ifdef VZ_X86_SIMD
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The two blocks above, four pixels at a time (the same bits); the tail of
// fewer than four goes through the plain block.
VZ_TARGET_AVX2 void ShiftHslBlockAvx2(const uint8_t* r, const uint8_t* g, const uint8_t* b, int32_t len, double dh,
                                      double ds, double dl, double* ro, double* go, double* bo) {
  namespace v = hsl::avx2;
  const __m256d vdh = _mm256_set1_pd(dh), vds = _mm256_set1_pd(ds), vdl = _mm256_set1_pd(dl);
  const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
  int32_t k = 0;
  for (; k + 4 <= len; k += 4) {
    __m256d H, S, L;
    v::ToHsl(v::ByteUnits(r + k), v::ByteUnits(g + k), v::ByteUnits(b + k), H, S, L);
    H = _mm256_add_pd(H, vdh);
    H = v::Select(_mm256_cmp_pd(H, one, _CMP_GT_OQ), _mm256_sub_pd(H, one),
                  v::Select(_mm256_cmp_pd(H, zero, _CMP_LT_OQ), _mm256_add_pd(H, one), H));
    __m256d vr, vg, vb;
    v::ToByteValues(H, v::Unit(_mm256_add_pd(S, vds)), v::Unit(_mm256_add_pd(L, vdl)), vr, vg, vb);
    _mm256_storeu_pd(ro + k, vr);
    _mm256_storeu_pd(go + k, vg);
    _mm256_storeu_pd(bo + k, vb);
  }
  if (k < len) ShiftHslBlock(r + k, g + k, b + k, len - k, dh, ds, dl, ro + k, go + k, bo + k);
}

VZ_TARGET_AVX2 void SepiaBlockAvx2(const uint8_t* r, const uint8_t* g, const uint8_t* b, int32_t len, double hue,
                                   double sat, double dl, double* ro, double* go, double* bo) {
  namespace v = hsl::avx2;
  const __m256d vh = _mm256_set1_pd(hue), vs = _mm256_set1_pd(sat), vdl = _mm256_set1_pd(dl);
  int32_t k = 0;
  for (; k + 4 <= len; k += 4) {
    __m256d H, S, L;
    v::ToHsl(v::ByteUnits(r + k), v::ByteUnits(g + k), v::ByteUnits(b + k), H, S, L);
    __m256d vr, vg, vb;
    v::ToByteValues(vh, vs, v::Unit(_mm256_add_pd(L, vdl)), vr, vg, vb);
    _mm256_storeu_pd(ro + k, vr);
    _mm256_storeu_pd(go + k, vg);
    _mm256_storeu_pd(bo + k, vb);
  }
  if (k < len) SepiaBlock(r + k, g + k, b + k, len - k, hue, sat, dl, ro + k, go + k, bo + k);
}

// StoreColour of new colours (byte values held as doubles) over four pixels
// at a time: whole where m is null or 255, else Blend (a mask of 0 keeps the
// old value, as skipping the pixel does). Returns the pixels done; the plain
// loop takes the rest.
VZ_TARGET_AVX2 int32_t StoreColoursAvx2(uint8_t* const* col, const double* const* nv, const uint8_t* m, int32_t len) {
  const __m128i byteMax = _mm_set1_epi32(255), full = _mm_set1_epi32(256);
  int32_t k = 0;
  if (!m) {
    for (; k + 4 <= len; k += 4)
      for (int i = 0; i < 3; ++i) hsl::avx2::StoreBytes(_mm256_loadu_pd(nv[i] + k), col[i] + k);
    return k;
  }
  for (; k + 4 <= len; k += 4) {
    int32_t w;
    std::memcpy(&w, m + k, 4);
    const __m128i mv = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(w));
    const __m128i whole = _mm_cmpeq_epi32(mv, byteMax);
    for (int i = 0; i < 3; ++i) {
      std::memcpy(&w, col[i] + k, 4);
      const __m128i old = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(w));
      const __m128i now = _mm256_cvttpd_epi32(_mm256_loadu_pd(nv[i] + k));
      const __m128i mixed =
          _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(old, _mm_sub_epi32(full, mv)), _mm_mullo_epi32(now, mv)), 8);
      const __m128i v = _mm_blendv_epi8(mixed, now, whole);
      w = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(v, v), v));
      std::memcpy(col[i] + k, &w, 4);
    }
  }
  return k;
}
#pragma GCC diagnostic pop
#endif

void ShiftHslRun(cpu::Level level, const uint8_t* r, const uint8_t* g, const uint8_t* b, int32_t len, double dh,
                 double ds, double dl, double* ro, double* go, double* bo) {
#ifdef VZ_X86_SIMD
  if (level >= cpu::Level::Avx2) return ShiftHslBlockAvx2(r, g, b, len, dh, ds, dl, ro, go, bo);
#else
  (void)level;
#endif
  ShiftHslBlock(r, g, b, len, dh, ds, dl, ro, go, bo);
}

void SepiaRun(cpu::Level level, const uint8_t* r, const uint8_t* g, const uint8_t* b, int32_t len, double hue,
              double sat, double dl, double* ro, double* go, double* bo) {
#ifdef VZ_X86_SIMD
  if (level >= cpu::Level::Avx2) return SepiaBlockAvx2(r, g, b, len, hue, sat, dl, ro, go, bo);
#else
  (void)level;
#endif
  SepiaBlock(r, g, b, len, hue, sat, dl, ro, go, bo);
}

constexpr int32_t kHslBlock = 256;

}  // namespace

// ---- Levels ----

void TKelLayer::ApplyLevels(const TKelLayer& source, uint8_t inLow, uint8_t inHigh, uint8_t outLow, uint8_t outHigh,
                            double gamma, bool useSelection) {
  const TLevelsSetting s{inLow, inHigh, outLow, outHigh};
  ApplyChannelLevels(source, s, s, s, gamma, useSelection);
}

void TKelLayer::ApplyChannelLevels(const TKelLayer& source, const TLevelsSetting& red, const TLevelsSetting& green,
                                   const TLevelsSetting& blue, double gamma, bool useSelection) {
  // The flag is not consulted: the mask alone gates.
  const TChannel* mask = useSelection && selection_ ? &selection_->Mask : nullptr;
  R.Levels(source.R, red.InLow, red.InHigh, red.OutLow, red.OutHigh, gamma, mask);
  G.Levels(source.G, green.InLow, green.InHigh, green.OutLow, green.OutHigh, gamma, mask);
  B.Levels(source.B, blue.InLow, blue.InHigh, blue.OutLow, blue.OutHigh, gamma, mask);
}

void TKelLayer::AutoLevels() {
  const bool flag = selection_ && selection_->HasSelection;
  THistogram hr, hg, hb;
  GetHistograms(hr, hg, hb, flag);
  int64_t c[256] = {};
  int64_t total = 0;
  for (int32_t v = 1; v <= 254; ++v) {
    c[v] = int64_t(hr[static_cast<std::size_t>(v)]) + hg[static_cast<std::size_t>(v)] + hb[static_cast<std::size_t>(v)];
    total += c[v];
  }
  const int64_t threshold = total / 2000;  // Trunc(total x 0.0005)
  int32_t low = -1, high = -1;
  for (int32_t v = 1; v <= 254; ++v)
    if (c[v] > threshold) {
      if (low < 0) low = v;
      high = v;
    }
  if (low < 0) return;
  ApplyLevels(*this, static_cast<uint8_t>(low - 1), static_cast<uint8_t>(high + 1), 0, 255, 1.0, flag);
}

void TKelLayer::MixByMask(const TKelLayer& a, const TKelLayer& b, const TKelSelect& selection, const TRect& rect) {
  R.MixByMask(a.R, b.R, rect, &selection.Mask);
  G.MixByMask(a.G, b.G, rect, &selection.Mask);
  B.MixByMask(a.B, b.B, rect, &selection.Mask);
}

// ---- Colour balance ----

void TKelLayer::ColorBalance(const std::array<int32_t, 4>& red, const std::array<int32_t, 4>& green,
                             const std::array<int32_t, 4>& blue, int32_t redDelta, int32_t greenDelta,
                             int32_t blueDelta, int32_t tone, int32_t brightness, bool preserveLuminosity,
                             bool useSelection) {
  Progress().SetTotal(width_);
  std::array<int32_t, 4> E, T, U;
  for (std::size_t k = 0; k < 4; ++k) {
    E[k] = Saturate8(red[k]);
    T[k] = Saturate8(green[k]);
    U[k] = Saturate8(blue[k]);
  }
  const int32_t dr = Saturate8(redDelta), dg = Saturate8(greenDelta), db = Saturate8(blueDelta);
  const int32_t bright = Saturate8(brightness);
  const int32_t level = std::clamp(tone, 0, 255);

  constexpr double kWeight[4] = {1.0, 0.7, 0.5, 1.0};
  double w[4], S = 0;
  for (int32_t k = 0; k < 4; ++k) {
    w[k] = kWeight[k] * ColorBalanceCurve(k, level);
    S += w[k];
  }
  if (S != 0) {
    for (std::size_t k = 0; k < 4; ++k) {
      E[k] = Saturate8(E[k] + int64_t(RoundToInt(w[k] * dr / S)));
      T[k] = Saturate8(T[k] + int64_t(RoundToInt(w[k] * dg / S)));
      U[k] = Saturate8(U[k] + int64_t(RoundToInt(w[k] * db / S)));
    }
  }

  // d[k][c]: range k, channel c (0 R, 1 G, 2 B).
  int32_t d[4][3] = {};
  if (preserveLuminosity) {
    for (std::size_t k = 0; k < 4; ++k) {
      d[k][0] = TruncToInt(0.8 * E[k]) - RoundToInt(0.4 * T[k] + 0.4 * U[k]);
      d[k][1] = TruncToInt(0.8 * T[k]) - RoundToInt(0.4 * E[k] + 0.4 * U[k]);
      d[k][2] = TruncToInt(0.8 * U[k]) - RoundToInt(0.4 * E[k] + 0.4 * T[k]);
    }
  } else {
    const std::array<int32_t, 4>* axes[3] = {&E, &T, &U};
    for (int32_t range : {0, 1, 3}) {
      for (int32_t own = 0; own < 3; ++own) {
        const int32_t p = (*axes[own])[static_cast<std::size_t>(range)];
        const int32_t o1 = (own + 1) % 3, o2 = (own + 2) % 3;
        if (range == 0) {
          if (p > 0) {
            d[0][own] += p;
          } else {
            d[0][o1] -= p;
            d[0][o2] -= p;
          }
        } else if (range == 1) {
          if (p > 0) {
            d[1][own] += p;
          } else {
            d[1][o1] -= p;
            d[1][o2] -= p;
            const int32_t cross = RoundToInt(p / 9.0);
            d[3][o1] += cross;
            d[3][o2] += cross;
          }
        } else {
          if (p < 0) {
            d[3][own] += p;
          } else {
            d[3][o1] -= p;
            d[3][o2] -= p;
            const int32_t cross = RoundToInt(p / 9.0);
            d[1][o1] += cross;
            d[1][o2] += cross;
          }
        }
      }
    }
    d[2][0] = RoundToInt(0.8 * E[2] - 0.4 * T[2] - 0.4 * U[2]);
    d[2][1] = RoundToInt(0.8 * T[2] - 0.4 * E[2] - 0.4 * U[2]);
    d[2][2] = RoundToInt(0.8 * U[2] - 0.4 * E[2] - 0.4 * T[2]);
  }

  // The four ranges' tables summed per channel, each term rounded first.
  std::array<std::array<int32_t, 256>, 3> add{};
  for (int32_t v = 0; v < 256; ++v)
    for (int32_t k = 0; k < 4; ++k) {
      const double cv = ColorBalanceCurve(k, v);
      for (int32_t c = 0; c < 3; ++c)
        add[static_cast<std::size_t>(c)][static_cast<std::size_t>(v)] += RoundToInt(d[k][c] * cv);
    }

  Planes p;
  TRect r;
  if (!Open(*this, Area(), p, r)) {
    Progress().Step(width_);
    return;
  }
  const TKelSelect* sel = selection_;
  const bool active = sel && sel->HasSelection;
  const TChannel* mask = active ? &sel->Mask : nullptr;
  const int32_t n = static_cast<int32_t>(r.Height());
  // Luma weights per level: the same products as 0.299 R + 0.587 G + 0.114 B.
  std::array<std::array<double, 256>, 3> luma{};
  for (int32_t v = 0; v < 256; ++v) {
    luma[0][static_cast<std::size_t>(v)] = 0.299 * v;
    luma[1][static_cast<std::size_t>(v)] = 0.587 * v;
    luma[2][static_cast<std::size_t>(v)] = 0.114 * v;
  }
  std::array<std::array<int32_t, 256>, 3> shifted{};
  for (std::size_t i = 0; i < 3; ++i)
    for (int32_t v = 0; v < 256; ++v)
      shifted[i][static_cast<std::size_t>(v)] = std::clamp(v + add[i][static_cast<std::size_t>(v)], 0, 255);
  [[maybe_unused]] const cpu::Level cpuLevel = cpu::Active();
#ifdef VZ_X86_SIMD
  const BalanceLanes lanes{{shifted[0].data(), shifted[1].data(), shifted[2].data()}, preserveLuminosity, bright};
#endif
  constexpr int32_t kBlock = 256;
  ForColumns(r, preserveLuminosity ? 24 : 8, true, [&](int64_t x0, int64_t x1, uint8_t* scratch) {
    // Per block of rows: the shifted channels, then the luminosity step in
    // branch-free double arithmetic (the same operations in the same order).
    alignas(32) double y0s[kBlock], y1s[kBlock], ch[3][kBlock];
    int32_t sh[3][kBlock];
    for (int64_t x = x0; x < x1; ++x) {
      const uint8_t* m = mask ? detail::ImageColumn(*mask, static_cast<int32_t>(x), r.Top, n, scratch) : nullptr;
      const std::size_t base = Index(p, x, r.Top);
      uint8_t* col[3] = {p.r + base, p.g + base, p.b + base};
      int32_t done = 0;
#ifdef VZ_X86_SIMD
      if (cpuLevel >= cpu::Level::Avx2) done = BalanceColumnAvx2(col, m, n, lanes);
#endif
      for (int32_t b0 = done; b0 < n; b0 += kBlock) {
        const int32_t len = std::min(kBlock, n - b0);
        for (int32_t k = 0; k < len; ++k)
          for (std::size_t i = 0; i < 3; ++i) sh[i][k] = shifted[i][col[i][b0 + k]];
        if (preserveLuminosity) {
          for (int32_t k = 0; k < len; ++k) {
            const std::size_t y = static_cast<std::size_t>(b0 + k);
            y0s[k] = luma[0][col[0][y]] + luma[1][col[1][y]] + luma[2][col[2][y]];
            y1s[k] = luma[0][static_cast<std::size_t>(sh[0][k])] + luma[1][static_cast<std::size_t>(sh[1][k])] +
                     luma[2][static_cast<std::size_t>(sh[2][k])];
            for (std::size_t i = 0; i < 3; ++i) ch[i][k] = sh[i][k];
          }
          PreserveLuminosityBlock(y0s, y1s, ch[0], ch[1], ch[2], len);
          for (int32_t k = 0; k < len; ++k)
            for (std::size_t i = 0; i < 3; ++i) sh[i][k] = static_cast<int32_t>(ch[i][k]);  // truncates
        }
        for (int32_t k = 0; k < len; ++k) {
          const int32_t y = b0 + k;
          const int32_t mv = m ? m[y] : 255;
          if (mv == 0) continue;  // with UseSelection this is its early skip; without it the blend leaves the pixel
          for (std::size_t i = 0; i < 3; ++i) {
            int32_t v = sh[i][k];
            if (bright != 0) v = std::clamp(v + bright, 0, 255);
            if (mv != 255) v = Blend(col[i][y], v, mv);
            col[i][y] = static_cast<uint8_t>(v);
          }
        }
      }
    }
  });
  (void)useSelection;  // the early skip gives the same pixels as the blend
  if (r.Width() < width_) Progress().Step(width_ - r.Width());
}

// ---- Desaturation ----

void TKelLayer::Desaturate(bool useSelection) {
  Progress().SetTotal(width_);
  Planes p;
  TRect r;
  if (!Open(*this, Area(), p, r)) return;
  const TKelSelect* sel = selection_;
  const TChannel* mask = sel && sel->HasSelection ? &sel->Mask : nullptr;
  const int32_t n = static_cast<int32_t>(r.Height());
  ForColumns(r, 4, true, [&](int64_t x0, int64_t x1, uint8_t* scratch) {
    for (int64_t x = x0; x < x1; ++x) {
      const uint8_t* m = mask ? detail::ImageColumn(*mask, static_cast<int32_t>(x), r.Top, n, scratch) : nullptr;
      const std::size_t base = Index(p, x, r.Top);
      uint8_t* cr = p.r + base;
      uint8_t* cg = p.g + base;
      uint8_t* cb = p.b + base;
      for (int32_t y = 0; y < n; ++y) {
        const int32_t mv = m ? m[y] : 255;
        if (mv == 0) continue;
        const int32_t g = (30 * cr[y] + 59 * cg[y] + 11 * cb[y]) / 100;
        StoreColour(cr[y], cg[y], cb[y], g, g, g, mv);
      }
    }
  });
  (void)useSelection;  // the early skip gives the same pixels as the blend
}

// ---- Histograms ----

int32_t TKelLayer::HistogramStep(int64_t pixels) {
  if (pixels <= 999999) return 1;
  if (pixels <= 1999999) return 2;
  if (pixels <= 2999999) return 3;
  if (pixels <= 3999999) return 4;
  return 5;
}

void TKelLayer::GetHistograms(THistogram& histR, THistogram& histG, THistogram& histB, bool useSelection) const {
  histR.fill(0);
  histG.fill(0);
  histB.fill(0);
  const int32_t step = HistogramStep(int64_t(width_) * height_);
  const TKelSelect* sel = selection_;
  const TChannel* mask = useSelection && sel && sel->HasSelection ? &sel->Mask : nullptr;
  const int64_t columns = width_ > 0 ? (int64_t(width_) + step - 1) / step : 0;
  const int64_t rows = height_ > 0 ? (int64_t(height_) + step - 1) / step : 0;
  if (columns > 0 && rows > 0) {
    std::array<int64_t, 768> counts{};
    // Bands of sampled columns count into their own histograms; sums do not
    // depend on the order.
    ParallelForBands(0, columns, columns * rows, [&](int64_t c0, int64_t c1) {
      std::array<int64_t, 768> local{};
      for (int64_t ci = c0; ci < c1; ++ci) {
        const int32_t x = static_cast<int32_t>(int64_t(x_) + ci * step);
        for (int64_t ri = 0; ri < rows; ++ri) {
          const int32_t y = static_cast<int32_t>(int64_t(y_) + ri * step);
          if (mask && mask->GetPixel(x, y) == 0) continue;
          ++local[R.GetPixel(x, y)];
          ++local[256 + static_cast<std::size_t>(G.GetPixel(x, y))];
          ++local[512 + static_cast<std::size_t>(B.GetPixel(x, y))];
        }
      }
#pragma omp critical(vz_histograms)
      {
        for (std::size_t i = 0; i < 768; ++i) counts[i] += local[i];
      }
    });
    for (std::size_t v = 0; v < 256; ++v) {
      histR[v] = static_cast<int32_t>(counts[v]);
      histG[v] = static_cast<int32_t>(counts[256 + v]);
      histB[v] = static_cast<int32_t>(counts[512 + v]);
    }
  }
  for (THistogram* h : {&histR, &histG, &histB}) (*h)[256] = *std::max_element(h->begin(), h->begin() + 256);
}

// ---- HSL shift and sepia ----

void TKelLayer::ShiftHsl(int32_t hue, int32_t saturation, int32_t lightness, bool onlySelected) {
  Planes p;
  TRect r;
  if (!Open(*this, Area(), p, r)) return;
  const TKelSelect* sel = selection_;
  const bool active = sel && sel->HasSelection;
  const TChannel* mask = sel ? &sel->Mask : nullptr;
  const double dh = hue / 360.0, ds = saturation / 240.0, dl = lightness / 240.0;
  const int32_t n = static_cast<int32_t>(r.Height());
  const cpu::Level level = cpu::Active();
  ForColumns(r, 40, false, [&](int64_t x0, int64_t x1, uint8_t* scratch) {
    alignas(32) double nr[kHslBlock], ng[kHslBlock], nb[kHslBlock];
    for (int64_t x = x0; x < x1; ++x) {
      const uint8_t* m = mask ? detail::ImageColumn(*mask, static_cast<int32_t>(x), r.Top, n, scratch) : nullptr;
      const std::size_t base = Index(p, x, r.Top);
      uint8_t* cr = p.r + base;
      uint8_t* cg = p.g + base;
      uint8_t* cb = p.b + base;
      for (int32_t y0 = 0; y0 < n; y0 += kHslBlock) {
        const int32_t len = std::min(kHslBlock, n - y0);
        ShiftHslRun(level, cr + y0, cg + y0, cb + y0, len, dh, ds, dl, nr, ng, nb);
        int32_t k0 = 0;
#ifdef VZ_X86_SIMD
        if (level >= cpu::Level::Avx2) {
          uint8_t* col[3] = {cr + y0, cg + y0, cb + y0};
          const double* nv[3] = {nr, ng, nb};
          // Inactive, the mask neither skips nor blends.
          k0 = StoreColoursAvx2(col, nv, active ? m + y0 : nullptr, len);
        }
#endif
        for (int32_t k = k0; k < len; ++k) {
          const int32_t y = y0 + k;
          const int32_t mv = m ? m[y] : 255;
          if (m && onlySelected && mv == 0 && active) continue;
          const int32_t vr = static_cast<int32_t>(nr[k]), vg = static_cast<int32_t>(ng[k]),
                        vb = static_cast<int32_t>(nb[k]);
          StoreColour(cr[y], cg[y], cb[y], vr, vg, vb, active ? mv : 255);
        }
      }
    }
  });
}

void TKelLayer::SepiaTone(int32_t hue, int32_t saturation, int32_t lightness, const TRect& rect) {
  const int64_t total = std::max<int64_t>(rect.Height(), 0);
  Progress().SetTotal(total);
  Planes p;
  TRect r;
  if (!Open(*this, rect, p, r)) {
    Progress().Step(total);
    return;
  }
  const TKelSelect* sel = selection_;
  const TChannel* mask = sel && sel->HasSelection ? &sel->Mask : nullptr;
  const double H = hue / 360.0, S = saturation / 100.0, dl = lightness / 100.0;
  const int32_t n = static_cast<int32_t>(r.Height());
  const cpu::Level level = cpu::Active();
  // The new colour depends on the pixel only through the lightness, that is
  // through its largest and smallest channels: for a large rectangle it is
  // looked up in a table of those pairs (R, G and B in the low three bytes),
  // made by the same block conversion.
  const bool table = int64_t(r.Width()) * n > (int64_t(1) << 16);
  std::vector<uint32_t> byPair;
  if (table) {
    byPair.resize(256 * 256);
    // Row mx holds mx + 1 pairs: index i makes rows i and 255 - i, so that
    // every index is the same work.
    ParallelForBands(0, 128, 256 * 256 * 20, [&](int64_t i0, int64_t i1) {
      alignas(32) uint8_t hi[256], lo[256];
      alignas(32) double nr[256], ng[256], nb[256];
      for (int64_t row = 2 * i0; row < 2 * i1; ++row) {
        const int64_t mx = row % 2 == 0 ? row / 2 : 255 - row / 2;
        const int32_t len = static_cast<int32_t>(mx) + 1;
        for (int32_t mn = 0; mn < len; ++mn) {
          hi[mn] = static_cast<uint8_t>(mx);
          lo[mn] = static_cast<uint8_t>(mn);
        }
        SepiaRun(level, hi, lo, lo, len, H, S, dl, nr, ng, nb);
        for (int32_t mn = 0; mn < len; ++mn)
          byPair[static_cast<std::size_t>(mx) * 256 + static_cast<std::size_t>(mn)] =
              uint32_t(static_cast<int32_t>(nr[mn])) | (uint32_t(static_cast<int32_t>(ng[mn])) << 8) |
              (uint32_t(static_cast<int32_t>(nb[mn])) << 16);
      }
    });
  }
  // One thread team over chunks of columns. One part per column up to the
  // total, the rest at the end: only the calling thread ticks, between its
  // chunks.
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int64_t> done{0};
  int64_t given = 0;  // read and written by the calling thread only
  const int64_t perColumn = std::max<int64_t>(1, int64_t(n) * (table ? 4 : 40));
  const int64_t chunk = std::max<int64_t>(1, (int64_t(1) << 16) / perColumn);
  detail::ParallelForChunks(r.Left, r.Right, chunk, int64_t(r.Width()) * perColumn, [&](int64_t x0, int64_t x1) {
    std::vector<uint8_t> scratch(mask ? static_cast<std::size_t>(n) : 0);
    alignas(32) double nr[kHslBlock], ng[kHslBlock], nb[kHslBlock];
    for (int64_t x = x0; x < x1; ++x) {
      const uint8_t* m = mask ? detail::ImageColumn(*mask, static_cast<int32_t>(x), r.Top, n, scratch.data()) : nullptr;
      const std::size_t base = Index(p, x, r.Top);
      uint8_t* cr = p.r + base;
      uint8_t* cg = p.g + base;
      uint8_t* cb = p.b + base;
      if (table) {
        const uint32_t* lut = byPair.data();
        for (int32_t y = 0; y < n; ++y) {
          const int32_t mv = m ? m[y] : 255;
          if (mv == 0) continue;
          const uint32_t hi = std::max(std::max(cr[y], cg[y]), cb[y]);
          const uint32_t lo = std::min(std::min(cr[y], cg[y]), cb[y]);
          const uint32_t v = lut[hi * 256 + lo];
          StoreColour(cr[y], cg[y], cb[y], int32_t(v & 255), int32_t((v >> 8) & 255), int32_t(v >> 16), mv);
        }
        continue;
      }
      for (int32_t y0 = 0; y0 < n; y0 += kHslBlock) {
        const int32_t len = std::min(kHslBlock, n - y0);
        SepiaRun(level, cr + y0, cg + y0, cb + y0, len, H, S, dl, nr, ng, nb);
        for (int32_t k = 0; k < len; ++k) {
          const int32_t y = y0 + k;
          const int32_t mv = m ? m[y] : 255;
          if (mv == 0) continue;
          const int32_t vr = static_cast<int32_t>(nr[k]), vg = static_cast<int32_t>(ng[k]),
                        vb = static_cast<int32_t>(nb[k]);
          StoreColour(cr[y], cg[y], cb[y], vr, vg, vb, mv);
        }
      }
    }
    const int64_t d = done.fetch_add(x1 - x0) + (x1 - x0);
    if (std::this_thread::get_id() != caller) return;
    const int64_t target = std::min(total, d);
    if (target > given) {
      Progress().Step(target - given);
      given = target;
    }
  });
  if (given < total) Progress().Step(total - given);
}

}  // namespace vz
