// Resampling of a plane: Resize, ResizeToWidth, ResampleFromRect and ResizeMix.
//
// Output positions are replayed once into tables exactly as the formulas
// accumulate them (single precision for Resize, ResizeToWidth and
// ResampleFromRect, double for ResizeMix); columns are then independent.
// The interpolating branch is bilinear with linear extrapolation past the
// last column and row: per output column the horizontal interpolation of
// every source row needed is computed once (a "top" value per row, which is
// also the "bottom" value of the row above), then each output row combines
// two of them. Eight or sixteen output columns are combined at once from
// tops interleaved per source row (AVX2 / AVX-512, the same double
// arithmetic in the same order as the plain code). Where a source row
// equals the next in every column a group reads (flat areas of masks and
// backgrounds), the combination returns the tops whatever the fraction, so
// such output rows are set a run at a time. The shrinking branch
// averages boxes from exact integer sums: a column sum over the window's
// source columns, then a run over its rows; a run of equal sums sets all
// the output rows whose windows lie in it at once (windows never move up).
// The reduction can also read bytes other than the plane's (a hard mask,
// non-zero as 255) and find their non-zero bounds in the same pass, each
// source column scanned once and summed only over its non-zero rows.
// Chunks of whole output columns run in one thread team; nothing depends on
// who runs a chunk.
//
// Where it breaks: positions and box means are single precision as the
// formulas say, so planes beyond 2^24 columns lose position accuracy.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/core/numbers.h"
#include "raster/channel.h"
#include "raster/channel_internal.h"
#include "raster/cpu_level.h"

namespace vz {

namespace {

// ---- Resampling ----

// Float to int for window ends and indices: values are clamped in floating
// point first, so nothing out of range is ever converted.
template <typename F>
inline int32_t ClampedInt(F v) {
  constexpr F kLimit = F(1073741824.0);  // 2^30
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -kLimit, kLimit));
}

// nearbyint of a value in [0, 2^22] without a library call: adding and
// taking away 2^23 (2^52 for a double) rounds it half to even in the default
// rounding mode, and both steps are exact otherwise.
inline float RoundSmall(float v) { return (v + 8388608.0f) - 8388608.0f; }
inline double RoundSmall(double v) { return (v + 4503599627370496.0) - 4503599627370496.0; }

struct Window {
  int32_t first = 0;
  int32_t last = -1;  // inclusive; empty when last < first
};

inline Window ClipWindow(int32_t first, int32_t last, int32_t size) {
  return Window{std::max(first, 0), std::min(last, size - 1)};
}

// Source index and fraction of one output column or row; index -1 when the
// position lies outside the source (the pixel is left at 0).
struct Tap {
  int32_t index = -1;
  double frac = 0.0;
};

template <typename F>
inline Tap MakeTap(F pos, int32_t size) {
  if (!(pos > F(-1)) || !(pos < static_cast<F>(size))) return Tap{};
  const int32_t i = static_cast<int32_t>(pos);  // truncation toward zero
  if (i > size - 1) return Tap{};
  const F frac = pos - static_cast<F>(i);
  return Tap{i, static_cast<double>(frac)};
}

inline double Lerp(int32_t a, int32_t b, double f) {
  // An extrapolated pair may be equal and out of range: clamp both ways.
  const double v = a == b ? double(a) : (1.0 - f) * a + f * b;
  return std::clamp(v, 0.0, 255.0);
}

template <bool kClamp>
inline int32_t Extrapolated(int32_t v) {
  if constexpr (kClamp) return std::clamp(v, 0, 255);
  return v;
}

// The four corner values of the cell at (ix, iy), with extrapolation past the
// last column and row and repetition on one-pixel planes.
template <bool kClamp>
void CellCorners(const uint8_t* p, int32_t w, int32_t h, int32_t ix, int32_t iy, int32_t& p00, int32_t& p10,
                 int32_t& p01, int32_t& p11) {
  const std::size_t sh = static_cast<std::size_t>(h);
  auto at = [&](int32_t x, int32_t y) { return int32_t(p[static_cast<std::size_t>(x) * sh + y]); };
  const bool lastCol = ix == w - 1, lastRow = iy == h - 1;
  p00 = at(ix, iy);
  p10 = w == 1 ? p00 : lastCol ? Extrapolated<kClamp>(2 * p00 - at(ix - 1, iy)) : at(ix + 1, iy);
  p01 = h == 1 ? p00 : lastRow ? Extrapolated<kClamp>(2 * p00 - at(ix, iy - 1)) : at(ix, iy + 1);
  if (w == 1)
    p11 = p01;
  else if (h == 1)
    p11 = p10;
  else if (!lastCol && !lastRow)
    p11 = at(ix + 1, iy + 1);
  else if (lastCol && !lastRow)
    p11 = Extrapolated<kClamp>(2 * at(ix, iy + 1) - at(ix - 1, iy + 1));
  else if (!lastCol)
    p11 = Extrapolated<kClamp>(2 * at(ix + 1, iy) - at(ix + 1, iy - 1));
  else
    p11 = Extrapolated<kClamp>((p01 + p10) >> 1);
}

inline uint8_t Combine(double top, double bottom, double fy) {
  const double r = top == bottom ? top : (1.0 - fy) * top + fy * bottom;
  // fy is negative only left of or above the source; the byte stays in range.
  return static_cast<uint8_t>(RoundSmall(std::clamp(r, 0.0, 255.0)));
}

// Horizontal interpolation of source rows [r0, r1] of the cell column ix
// into top[r0..r1]. `a` is column ix; `b` the next column, or (when `m` is
// set instead) the extrapolated column 2a - m.
template <bool kClamp>
void TopRunScalar(const uint8_t* a, const uint8_t* b, const uint8_t* m, double fx, int32_t r0, int32_t r1,
                  double* top) {
  if (m)
    for (int32_t y = r0; y <= r1; ++y) top[y] = Lerp(a[y], Extrapolated<kClamp>(2 * a[y] - m[y]), fx);
  else
    for (int32_t y = r0; y <= r1; ++y) top[y] = Lerp(a[y], b[y], fx);
}

void CombineRunScalar(const double* top, const int32_t* iy, const double* fy, int32_t first, int32_t last,
                      int32_t lastRow, double lastBottom, uint8_t* out) {
  for (int32_t y = first; y < last; ++y) {
    const int32_t i = iy[y];
    if (i < 0) {
      out[y] = 0;
      continue;
    }
    const double t = top[i];
    const double b = i < lastRow ? top[i + 1] : lastBottom;
    out[y] = Combine(t, b, fy[y]);
  }
}

#ifdef VZ_X86_SIMD
// The same arithmetic four lanes at a time: every operation is the scalar
// one in the same order (no fused multiply-add), so results are identical.

VZ_TARGET_AVX2 inline __m256d Load4Bytes(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}

template <bool kClamp>
VZ_TARGET_AVX2 void TopRunAvx2(const uint8_t* a, const uint8_t* b, const uint8_t* m, double fx, int32_t r0, int32_t r1,
                               double* top) {
  const __m256d f = _mm256_set1_pd(fx), g = _mm256_set1_pd(1.0 - fx);
  const __m256d lo = _mm256_setzero_pd(), hi = _mm256_set1_pd(255.0);
  int32_t y = r0;
  for (; y + 3 <= r1; y += 4) {
    const __m256d av = Load4Bytes(a + y);
    __m256d bv;
    if (m) {
      int32_t ai, mi;
      std::memcpy(&ai, a + y, 4);
      std::memcpy(&mi, m + y, 4);
      __m128i e = _mm_sub_epi32(_mm_slli_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(ai)), 1),
                                _mm_cvtepu8_epi32(_mm_cvtsi32_si128(mi)));
      if constexpr (kClamp) e = _mm_min_epi32(_mm_max_epi32(e, _mm_setzero_si128()), _mm_set1_epi32(255));
      bv = _mm256_cvtepi32_pd(e);
    } else {
      bv = Load4Bytes(b + y);
    }
    __m256d v = _mm256_add_pd(_mm256_mul_pd(g, av), _mm256_mul_pd(f, bv));
    v = _mm256_blendv_pd(v, av, _mm256_cmp_pd(av, bv, _CMP_EQ_OQ));
    v = _mm256_min_pd(_mm256_max_pd(v, lo), hi);
    _mm256_storeu_pd(top + y, v);
  }
  if (y <= r1) TopRunScalar<kClamp>(a, b, m, fx, y, r1, top);
}

#endif

template <bool kClamp>
void TopRun(const uint8_t* p, int32_t w, int32_t h, int32_t ix, double fx, int32_t r0, int32_t r1, double* top,
            cpu::Level level) {
  const std::size_t sh = static_cast<std::size_t>(h);
  const uint8_t* a = p + static_cast<std::size_t>(ix) * sh;
  if (w == 1) {
    for (int32_t y = r0; y <= r1; ++y) top[y] = a[y];
    return;
  }
  const uint8_t* b = ix == w - 1 ? nullptr : a + sh;
  const uint8_t* m = ix == w - 1 ? a - sh : nullptr;
#ifdef VZ_X86_SIMD
  if (level >= cpu::Level::Avx2) {
    TopRunAvx2<kClamp>(a, b, m, fx, r0, r1, top);
    return;
  }
#else
  (void)level;
#endif
  TopRunScalar<kClamp>(a, b, m, fx, r0, r1, top);
}

void CombineRun(const double* top, const int32_t* iy, const double* fy, int32_t n, int32_t lastRow, double lastBottom,
                uint8_t* out) {
  CombineRunScalar(top, iy, fy, 0, n, lastRow, lastBottom, out);
}

#ifdef VZ_X86_SIMD
constexpr int kLanes = 8;  // output columns combined at once

// kClampOut: fractions may be negative (positions above the source), so the
// result may leave 0..255. With fractions in [0, 1) and both inputs in 0..255
// the result lies in [0, 255 + a few ulps] and rounds the same unclamped.
// The conversion rounds half to even (the default rounding mode, as
// nearbyint).
template <bool kClampOut>
VZ_TARGET_AVX2 inline __m128i CombineLanes(__m256d tv, __m256d bv, __m256d f, __m256d g) {
  __m256d r = _mm256_add_pd(_mm256_mul_pd(g, tv), _mm256_mul_pd(f, bv));
  r = _mm256_blendv_pd(r, tv, _mm256_cmp_pd(tv, bv, _CMP_EQ_OQ));
  if constexpr (kClampOut) r = _mm256_min_pd(_mm256_max_pd(r, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
  return _mm256_cvtpd_epi32(r);
}

// Eight columns' top values t[k] over rows r0..t1 into tt[stride y + k], so
// that one output row of the eight columns needs plain loads, not gathers.
VZ_TARGET_AVX2 void InterleaveTops(double* const* t, int32_t r0, int32_t t1, double* tt, std::size_t stride) {
  for (int half = 0; half < 2; ++half) {
    double* const* th = t + 4 * half;
    int32_t y = r0;
    for (; y + 3 <= t1; y += 4) {
      const __m256d a0 = _mm256_loadu_pd(th[0] + y), a1 = _mm256_loadu_pd(th[1] + y);
      const __m256d a2 = _mm256_loadu_pd(th[2] + y), a3 = _mm256_loadu_pd(th[3] + y);
      const __m256d u0 = _mm256_unpacklo_pd(a0, a1), u1 = _mm256_unpackhi_pd(a0, a1);
      const __m256d u2 = _mm256_unpacklo_pd(a2, a3), u3 = _mm256_unpackhi_pd(a2, a3);
      double* d = tt + stride * static_cast<std::size_t>(y) + 4 * half;
      _mm256_storeu_pd(d, _mm256_permute2f128_pd(u0, u2, 0x20));
      _mm256_storeu_pd(d + stride, _mm256_permute2f128_pd(u1, u3, 0x20));
      _mm256_storeu_pd(d + 2 * stride, _mm256_permute2f128_pd(u0, u2, 0x31));
      _mm256_storeu_pd(d + 3 * stride, _mm256_permute2f128_pd(u1, u3, 0x31));
    }
    for (; y <= t1; ++y)
      for (int k = 0; k < 4; ++k) tt[stride * static_cast<std::size_t>(y) + 4 * half + k] = th[k][y];
  }
}

// Eight bytes per output row (tile[j], byte k for column k) into the eight
// columns, 16 x 8 blocks transposed in registers.
VZ_TARGET_AVX2 void TileToColumns(const uint64_t* tile, int32_t n, uint8_t* const* out) {
  int32_t j = 0;
  for (; j + 16 <= n; j += 16) {
    __m128i t[8];
    for (int m = 0; m < 8; ++m)
      t[m] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tile + j + 2 * m)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tile + j + 2 * m + 1)));
    __m128i u[8];
    for (int m = 0; m < 4; ++m) {
      u[2 * m] = _mm_unpacklo_epi16(t[2 * m], t[2 * m + 1]);
      u[2 * m + 1] = _mm_unpackhi_epi16(t[2 * m], t[2 * m + 1]);
    }
    __m128i v[8];
    for (int m = 0; m < 2; ++m) {
      v[4 * m + 0] = _mm_unpacklo_epi32(u[4 * m], u[4 * m + 2]);
      v[4 * m + 1] = _mm_unpackhi_epi32(u[4 * m], u[4 * m + 2]);
      v[4 * m + 2] = _mm_unpacklo_epi32(u[4 * m + 1], u[4 * m + 3]);
      v[4 * m + 3] = _mm_unpackhi_epi32(u[4 * m + 1], u[4 * m + 3]);
    }
    for (int m = 0; m < 4; ++m) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[2 * m] + j), _mm_unpacklo_epi64(v[m], v[m + 4]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[2 * m + 1] + j), _mm_unpackhi_epi64(v[m], v[m + 4]));
    }
  }
  for (; j < n; ++j)
    for (int k = 0; k < kLanes; ++k) out[k][j] = static_cast<uint8_t>(tile[j] >> (8 * k));
}

// One output row of eight columns per iteration: top values tt[i], bottom
// values tt[i + 1] (or lastBottom on the last source row).
template <bool kClampOut>
VZ_TARGET_AVX2 void CombineRowsAvx2(const double* tt, const double* lastBottom, const int32_t* iy, const double* fy,
                                    int32_t n, int32_t lastRow, uint64_t* tile) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d lb0 = _mm256_loadu_pd(lastBottom), lb1 = _mm256_loadu_pd(lastBottom + 4);
  for (int32_t j = 0; j < n; ++j) {
    const int32_t i = iy[j];
    uint64_t word = 0;
    if (i >= 0) {
      const double* row = tt + kLanes * static_cast<std::size_t>(i);
      const __m256d t0 = _mm256_loadu_pd(row), t1v = _mm256_loadu_pd(row + 4);
      __m256d b0 = lb0, b1 = lb1;
      if (i < lastRow) {
        b0 = _mm256_loadu_pd(row + kLanes);
        b1 = _mm256_loadu_pd(row + kLanes + 4);
      }
      const __m256d f = _mm256_set1_pd(fy[j]);
      const __m256d g = _mm256_sub_pd(one, f);
      const __m128i v = _mm_packus_epi32(CombineLanes<kClampOut>(t0, b0, f, g), CombineLanes<kClampOut>(t1v, b1, f, g));
      word = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(v, v)));
    }
    tile[j] = word;
  }
}

// GCC's AVX-512 conversion intrinsics start from an undefined register
// value, which -Wmaybe-uninitialized reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The same with the eight columns in one register.
template <bool kClampOut>
VZ_TARGET_AVX512 void CombineRowsAvx512(const double* tt, const double* lastBottom, const int32_t* iy, const double* fy,
                                        int32_t n, int32_t lastRow, uint64_t* tile) {
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d lb = _mm512_loadu_pd(lastBottom);
  for (int32_t j = 0; j < n; ++j) {
    const int32_t i = iy[j];
    uint64_t word = 0;
    if (i >= 0) {
      const double* row = tt + kLanes * static_cast<std::size_t>(i);
      const __m512d tv = _mm512_loadu_pd(row);
      const __m512d bv = i < lastRow ? _mm512_loadu_pd(row + kLanes) : lb;
      const __m512d f = _mm512_set1_pd(fy[j]);
      const __m512d g = _mm512_sub_pd(one, f);
      __m512d r = _mm512_add_pd(_mm512_mul_pd(g, tv), _mm512_mul_pd(f, bv));
      r = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(tv, bv, _CMP_EQ_OQ), r, tv);
      if constexpr (kClampOut) r = _mm512_min_pd(_mm512_max_pd(r, _mm512_setzero_pd()), _mm512_set1_pd(255.0));
      word = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_cvtepi32_epi8(_mm512_cvtpd_epi32(r))));
    }
    tile[j] = word;
  }
}
#pragma GCC diagnostic pop

// Rows y..y+15 of eight byte columns c[k] + y, transposed: register m holds
// row 2m in its low and row 2m + 1 in its high eight bytes (byte k from
// column k).
VZ_TARGET_AVX2 inline void TransposeBytes8x16(const uint8_t* const* c, int32_t y, __m128i* v) {
  __m128i col[8];
  for (int k = 0; k < 8; ++k) col[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c[k] + y));
  __m128i t[8];
  for (int k = 0; k < 4; ++k) {
    t[2 * k] = _mm_unpacklo_epi8(col[2 * k], col[2 * k + 1]);
    t[2 * k + 1] = _mm_unpackhi_epi8(col[2 * k], col[2 * k + 1]);
  }
  __m128i u[8];
  for (int q = 0; q < 2; ++q) {
    u[4 * q + 0] = _mm_unpacklo_epi16(t[4 * q], t[4 * q + 2]);
    u[4 * q + 1] = _mm_unpackhi_epi16(t[4 * q], t[4 * q + 2]);
    u[4 * q + 2] = _mm_unpacklo_epi16(t[4 * q + 1], t[4 * q + 3]);
    u[4 * q + 3] = _mm_unpackhi_epi16(t[4 * q + 1], t[4 * q + 3]);
  }
  for (int m = 0; m < 4; ++m) {
    v[2 * m] = _mm_unpacklo_epi32(u[m], u[m + 4]);
    v[2 * m + 1] = _mm_unpackhi_epi32(u[m], u[m + 4]);
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Top values of eight interior cell columns (a[k] and its right neighbour
// b[k], fraction fx[k]) straight into tt[stride y + k], rows r0..t1: the bytes
// are transposed first, so that each source row is one register of eight
// columns. The arithmetic is Lerp's, lane by lane.
VZ_TARGET_AVX512 void TopsOctAvx512(const uint8_t* const* a, const uint8_t* const* b, const double* fx, int32_t r0,
                                    int32_t t1, double* tt, std::size_t stride) {
  const __m512d f = _mm512_loadu_pd(fx);
  const __m512d g = _mm512_sub_pd(_mm512_set1_pd(1.0), f);
  const __m512d lo = _mm512_setzero_pd(), hi = _mm512_set1_pd(255.0);
  int32_t y = r0;
  for (; y + 15 <= t1; y += 16) {
    __m128i av[8], bv[8];
    TransposeBytes8x16(a, y, av);
    TransposeBytes8x16(b, y, bv);
    for (int m = 0; m < 8; ++m)
      for (int half = 0; half < 2; ++half) {
        const __m128i ab = half ? _mm_unpackhi_epi64(av[m], av[m]) : av[m];
        const __m128i bb = half ? _mm_unpackhi_epi64(bv[m], bv[m]) : bv[m];
        const __m512d ad = _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(ab));
        const __m512d bd = _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(bb));
        __m512d r = _mm512_add_pd(_mm512_mul_pd(g, ad), _mm512_mul_pd(f, bd));
        r = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(ad, bd, _CMP_EQ_OQ), r, ad);
        r = _mm512_min_pd(_mm512_max_pd(r, lo), hi);
        _mm512_storeu_pd(tt + stride * static_cast<std::size_t>(y + 2 * m + half), r);
      }
  }
  for (; y <= t1; ++y)
    for (int k = 0; k < kLanes; ++k) tt[stride * static_cast<std::size_t>(y) + k] = Lerp(a[k][y], b[k][y], fx[k]);
}
#pragma GCC diagnostic pop

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <bool kClampOut>
VZ_TARGET_AVX512 inline __m256i CombineLanes512(__m512d tv, __m512d bv, __m512d f, __m512d g) {
  __m512d r = _mm512_add_pd(_mm512_mul_pd(g, tv), _mm512_mul_pd(f, bv));
  r = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(tv, bv, _CMP_EQ_OQ), r, tv);
  if constexpr (kClampOut) r = _mm512_min_pd(_mm512_max_pd(r, _mm512_setzero_pd()), _mm512_set1_pd(255.0));
  return _mm512_cvtpd_epi32(r);
}

// Sixteen output columns per output row (two registers): tops tt[16 i + k],
// sixteen result bytes per row into tile.
template <bool kClampOut>
VZ_TARGET_AVX512 void CombineRows16Avx512(const double* tt, const double* lastBottom, const int32_t* iy,
                                          const double* fy, int32_t n, int32_t lastRow, uint8_t* tile) {
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d lb0 = _mm512_loadu_pd(lastBottom), lb1 = _mm512_loadu_pd(lastBottom + 8);
  for (int32_t j = 0; j < n; ++j) {
    const int32_t i = iy[j];
    __m128i bytes = _mm_setzero_si128();
    if (i >= 0) {
      const double* row = tt + 16 * static_cast<std::size_t>(i);
      const __m512d t0 = _mm512_loadu_pd(row), t1v = _mm512_loadu_pd(row + 8);
      __m512d b0 = lb0, b1 = lb1;
      if (i < lastRow) {
        b0 = _mm512_loadu_pd(row + 16);
        b1 = _mm512_loadu_pd(row + 24);
      }
      const __m512d f = _mm512_set1_pd(fy[j]);
      const __m512d g = _mm512_sub_pd(one, f);
      // Both halves' integers in one register, narrowed to bytes at once.
      bytes = _mm512_cvtepi32_epi8(_mm512_inserti64x4(_mm512_castsi256_si512(CombineLanes512<kClampOut>(t0, b0, f, g)),
                                                      CombineLanes512<kClampOut>(t1v, b1, f, g), 1));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tile + 16 * static_cast<std::size_t>(j)), bytes);
  }
}
#pragma GCC diagnostic pop

// Sixteen bytes per output row (byte k for column k) into sixteen columns:
// 16 x 16 blocks transposed by four rounds of byte interleaving.
VZ_TARGET_AVX2 void Tile16ToColumns(const uint8_t* tile, int32_t n, uint8_t* const* out) {
  int32_t j = 0;
  for (; j + 16 <= n; j += 16) {
    __m128i a[16];
    for (int i = 0; i < 16; ++i)
      a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tile + 16 * static_cast<std::size_t>(j + i)));
    for (int round = 0; round < 4; ++round) {
      __m128i b[16];
      for (int i = 0; i < 8; ++i) {
        b[2 * i] = _mm_unpacklo_epi8(a[i], a[i + 8]);
        b[2 * i + 1] = _mm_unpackhi_epi8(a[i], a[i + 8]);
      }
      for (int i = 0; i < 16; ++i) a[i] = b[i];
    }
    for (int k = 0; k < 16; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out[k] + j), a[k]);
  }
  for (; j < n; ++j)
    for (int k = 0; k < 16; ++k) out[k][j] = tile[16 * static_cast<std::size_t>(j) + k];
}

// Source rows i in [r0, r1] before the last row whose tops tt[lanes i + k]
// equal the next row's in every lane. An output row on such a row is its tops
// rounded, whatever its fraction (the combination keeps the top where top and
// bottom are equal), so flat areas (masks, plain backgrounds) cost a copy of
// `lanes` bytes per output row. flat[i - r0]; bytes[lanes (i - r0) + k].
// Tops lie in 0..255, where the lanes' conversion rounds as nearbyint.
VZ_TARGET_AVX2 bool FlatRows(const double* tt, int lanes, int32_t r0, int32_t r1, int32_t lastRow,
                             std::vector<uint8_t>& flat, std::vector<uint8_t>& bytes) {
  const std::size_t rows = static_cast<std::size_t>(r1 - r0 + 1);
  const std::size_t nl = static_cast<std::size_t>(lanes);  // 8 or 16
  flat.assign(rows, 0);
  bytes.resize(rows * nl);
  bool any = false;
  for (int32_t i = r0; i <= r1 && i < lastRow; ++i) {
    const double* a = tt + nl * static_cast<std::size_t>(i);
    int same = 15;
    for (std::size_t k = 0; k < nl; k += 4)
      same &= _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(a + k), _mm256_loadu_pd(a + nl + k), _CMP_EQ_OQ));
    if (same != 15) continue;
    const std::size_t f = static_cast<std::size_t>(i - r0);
    flat[f] = 1;
    any = true;
    for (std::size_t k = 0; k < nl; k += 4) {
      const __m128i v = _mm256_cvtpd_epi32(_mm256_loadu_pd(a + k));
      const int32_t w = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(v, v), v));
      std::memcpy(bytes.data() + f * nl + k, &w, 4);
    }
  }
  return any;
}

// Output rows [0, n) into tile (`lanes` bytes per row): rows on a flat source
// row copy its bytes, runs of the others go to combine(j0, j1).
template <typename Combine>
void CombineWithFlatRows(const std::vector<uint8_t>& flat, const std::vector<uint8_t>& bytes, int lanes, int32_t r0,
                         const int32_t* iy, int32_t n, uint8_t* tile, Combine&& combine) {
  const std::size_t nl = static_cast<std::size_t>(lanes);
  const auto isFlat = [&](int32_t j) { return iy[j] >= r0 && flat[static_cast<std::size_t>(iy[j] - r0)] != 0; };
  int32_t j = 0;
  while (j < n) {
    if (isFlat(j)) {
      std::memcpy(tile + nl * static_cast<std::size_t>(j), bytes.data() + nl * static_cast<std::size_t>(iy[j] - r0),
                  nl);
      ++j;
      continue;
    }
    int32_t e = j + 1;
    while (e < n && !isFlat(e)) ++e;
    combine(j, e);
    j = e;
  }
}
#endif

// Bilinear output columns [x0, x1) and rows [y0, y1) of `out` (outH rows per
// column) from the source p (w x h).
template <bool kClamp>
void BilinearBlock(const uint8_t* p, int32_t w, int32_t h, const std::vector<Tap>& cols,
                   const std::vector<int32_t>& rowIndex, const std::vector<double>& rowFrac, uint8_t* out, int32_t outH,
                   int64_t x0, int64_t x1, int32_t y0, int32_t y1, std::vector<double>& scratch, cpu::Level level) {
  const std::pair<int32_t, int32_t> span = [&] {
    int32_t lo = std::numeric_limits<int32_t>::max(), hi = -1;
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t i = rowIndex[static_cast<std::size_t>(y)];
      if (i >= 0) {
        lo = std::min(lo, i);
        hi = std::max(hi, i);
      }
    }
    return std::pair{lo, hi};
  }();
  const int32_t r0 = span.first, r1 = span.second;  // the source rows read
  const int32_t n = y1 - y0;
  const std::size_t hh = static_cast<std::size_t>(std::max(h, 1));
  if (scratch.size() < 24 * hh) scratch.resize(24 * hh);
  const int32_t t1 = std::min(r1 + 1, h - 1);
  // Top values of one column over rows r0..t1, and its bottom value on the
  // last row (used when r1 is the last row).
  auto prepare = [&](const Tap& c, double* top) {
    TopRun<kClamp>(p, w, h, c.index, c.frac, r0, t1, top, level);
    if (r1 != h - 1) return 0.0;
    int32_t p00, p10, p01, p11;
    CellCorners<kClamp>(p, w, h, c.index, h - 1, p00, p10, p01, p11);
    return h == 1 ? top[h - 1] : Lerp(p01, p11, c.frac);
  };
  int64_t x = x0;
#ifdef VZ_X86_SIMD
  if (level >= cpu::Level::Avx2 && r1 >= 0) {
    std::vector<uint64_t> tile(2 * static_cast<std::size_t>(n));
    const bool negativeFrac = [&] {
      bool any = false;
      for (int32_t y = y0; y < y1; ++y) any |= !(rowFrac[static_cast<std::size_t>(y)] >= 0.0);
      return any;
    }();
    // Flat source rows are looked for when each source row serves two output
    // rows or more on average.
    const bool flatCheck = int64_t(n) >= 2 * (int64_t(r1) - r0 + 1);
    std::vector<uint8_t> flat, flatBytes;
    // Tops of `lanes` columns from x on into tt[lanes y + k]; columns left at
    // 0 (outside the source) get zero tops and are cleared afterwards.
    auto tops = [&](int64_t xs, int lanes, double* tt, double* lastBottom, bool* valid) {
      for (int g = 0; g < lanes; g += kLanes) {
        bool interior = level >= cpu::Level::Avx512 && w > 1;
        for (int k = g; k < g + kLanes; ++k) {
          const Tap c = cols[static_cast<std::size_t>(xs + k)];
          valid[k] = c.index >= 0;
          interior = interior && c.index >= 0 && c.index < w - 1;
        }
        if (interior) {
          const uint8_t* a[kLanes];
          const uint8_t* bcol[kLanes];
          double fx[kLanes];
          for (int k = 0; k < kLanes; ++k) {
            const Tap c = cols[static_cast<std::size_t>(xs + g + k)];
            a[k] = p + static_cast<std::size_t>(c.index) * static_cast<std::size_t>(h);
            bcol[k] = a[k] + h;
            fx[k] = c.frac;
            lastBottom[g + k] = 0.0;
            if (r1 == h - 1) {
              int32_t p00, p10, p01, p11;
              CellCorners<kClamp>(p, w, h, c.index, h - 1, p00, p10, p01, p11);
              lastBottom[g + k] = h == 1 ? Lerp(p00, p10, c.frac) : Lerp(p01, p11, c.frac);
            }
          }
          TopsOctAvx512(a, bcol, fx, r0, t1, tt + g, static_cast<std::size_t>(lanes));
          continue;
        }
        double* t[kLanes];
        for (int k = 0; k < kLanes; ++k) {
          const Tap c = cols[static_cast<std::size_t>(xs + g + k)];
          t[k] = scratch.data() + static_cast<std::size_t>(k) * hh;
          if (c.index >= 0) {
            lastBottom[g + k] = prepare(c, t[k]);
          } else {
            std::fill(t[k] + r0, t[k] + t1 + 1, 0.0);
            lastBottom[g + k] = 0.0;
          }
        }
        InterleaveTops(t, r0, t1, tt + g, static_cast<std::size_t>(lanes));
      }
    };
    double* tt = scratch.data() + kLanes * hh;
    const int32_t* iy = rowIndex.data() + y0;
    const double* fy = rowFrac.data() + y0;
    // Output rows by source row, for the flat-area path below: the valid
    // output rows [jFirst, jEnd) read source rows in order (rows before and
    // after read nothing and are 0), and rowStart[i - r0] is the first output
    // row that reads source row i or a later one (i in [r0, r1 + 1]).
    int32_t jFirst = 0, jEnd = 0;
    std::vector<int32_t> rowStart;
    const bool ordered = flatCheck && [&] {
      int32_t a = 0;
      while (a < n && iy[a] < 0) ++a;
      int32_t e = a;
      while (e < n && iy[e] >= 0) ++e;
      for (int32_t j = e; j < n; ++j)
        if (iy[j] >= 0) return false;
      for (int32_t j = a + 1; j < e; ++j)
        if (iy[j] < iy[j - 1]) return false;
      jFirst = a;
      jEnd = e;
      return true;
    }();
    if (ordered) {
      rowStart.resize(static_cast<std::size_t>(r1 - r0 + 2));
      int32_t j = jFirst;
      for (int32_t i = r0; i <= r1 + 1; ++i) {
        while (j < jEnd && iy[j] < i) ++j;
        rowStart[static_cast<std::size_t>(i - r0)] = j;
      }
    }
    // Eight interior columns from xs on over flat areas (masks, plain
    // backgrounds). A source row that equals the next one in every source
    // column the lanes read has tops equal to the next row's, and the
    // combination then gives the tops rounded whatever the fraction; along a
    // chain of such rows the tops stay the same, so the output rows on the
    // chain are one byte per column, set at once. The other rows are combined
    // as usual from tops computed for their rows alone. Returns false
    // (nothing written) when the columns do not fit or little is flat.
    std::vector<int32_t> rough;  // source rows that are not flat, ascending
    const auto flatGroup = [&](int64_t xs, uint8_t* const* o) {
      const int32_t fr1 = std::min(r1, h - 2);  // rows that have a row below
      if (!ordered || w < 2 || fr1 < r0) return false;
      int32_t ix[kLanes];
      double fx[kLanes];
      int32_t distinct[2 * kLanes];
      int nd = 0;
      for (int k = 0; k < kLanes; ++k) {
        const Tap c = cols[static_cast<std::size_t>(xs + k)];
        if (c.index < 0 || c.index >= w - 1) return false;
        ix[k] = c.index;
        fx[k] = c.frac;
        for (int32_t cc : {c.index, c.index + 1})
          if (std::find(distinct, distinct + nd, cc) == distinct + nd) distinct[nd++] = cc;
      }
      // Rows i in [r0, fr1] where a column changes from i to i + 1; eight
      // rows at a time where none does. The last row (beyond fr1) is rough.
      rough.clear();
      const std::size_t limit = static_cast<std::size_t>(r1 - r0 + 1) / 4;
      for (int d = 0; d < nd; ++d) {
        const uint8_t* pc = p + static_cast<std::size_t>(distinct[d]) * static_cast<std::size_t>(h);
        int32_t i = r0;
        while (i <= fr1) {
          if (i + 8 <= fr1) {
            uint64_t u, v;
            std::memcpy(&u, pc + i, 8);
            std::memcpy(&v, pc + i + 1, 8);
            if (u == v) {
              i += 8;
              continue;
            }
          }
          if (pc[i] != pc[i + 1]) rough.push_back(i);
          ++i;
        }
        if (rough.size() > limit) return false;
      }
      for (int32_t i = fr1 + 1; i <= r1; ++i) rough.push_back(i);
      std::sort(rough.begin(), rough.end());
      rough.erase(std::unique(rough.begin(), rough.end()), rough.end());
      for (int k = 0; k < kLanes; ++k) {
        std::memset(o[k], 0, static_cast<std::size_t>(jFirst));
        std::memset(o[k] + jEnd, 0, static_cast<std::size_t>(n - jEnd));
      }
      const auto start = [&](int32_t i) { return rowStart[static_cast<std::size_t>(i - r0)]; };
      double* t[kLanes];
      for (int k = 0; k < kLanes; ++k) t[k] = scratch.data() + static_cast<std::size_t>(k) * hh;
      std::size_t q = 0;
      int32_t i = r0;
      while (i <= r1) {
        if (q < rough.size() && rough[q] == i) {
          // A run of rough source rows [i, ib].
          int32_t ib = i;
          while (q + 1 < rough.size() && rough[q + 1] == ib + 1) ++q, ++ib;
          ++q;
          const int32_t j0 = start(i), j1 = start(ib + 1);
          if (j1 > j0) {
            const int32_t top = std::min(ib + 1, h - 1);
            double lastBottom[kLanes] = {};
            for (int k = 0; k < kLanes; ++k) {
              TopRun<kClamp>(p, w, h, ix[k], fx[k], i, top, t[k], level);
              if (ib == h - 1) {
                int32_t p00, p10, p01, p11;
                CellCorners<kClamp>(p, w, h, ix[k], h - 1, p00, p10, p01, p11);
                lastBottom[k] = Lerp(p01, p11, fx[k]);
              }
            }
            InterleaveTops(t, i, top, tt, kLanes);
            (negativeFrac ? CombineRowsAvx2<true> : CombineRowsAvx2<false>)(tt, lastBottom, iy + j0, fy + j0, j1 - j0,
                                                                            h - 1, tile.data());
            uint8_t* oj[kLanes];
            for (int k = 0; k < kLanes; ++k) oj[k] = o[k] + j0;
            TileToColumns(tile.data(), j1 - j0, oj);
          }
          i = ib + 1;
          continue;
        }
        // A chain of flat rows [i, ib): tops of row i throughout.
        const int32_t ib = q < rough.size() ? rough[q] : r1 + 1;
        const int32_t j0 = start(i), j1 = start(ib);
        if (j1 > j0)
          for (int k = 0; k < kLanes; ++k) {
            const uint8_t* a = p + static_cast<std::size_t>(ix[k]) * static_cast<std::size_t>(h);
            const double top = Lerp(a[i], a[i + h], fx[k]);  // TopRun's value of row i
            std::memset(o[k] + j0, static_cast<uint8_t>(RoundSmall(top)), static_cast<std::size_t>(j1 - j0));
          }
        i = ib;
      }
      return true;
    };
    if (level >= cpu::Level::Avx512) {
      uint8_t* tile16 = reinterpret_cast<uint8_t*>(tile.data());
      for (; x + 16 <= x1; x += 16) {
        double lastBottom[16];
        bool valid[16];
        uint8_t* o[16];
        for (int k = 0; k < 16; ++k) o[k] = out + static_cast<std::size_t>(x + k) * static_cast<std::size_t>(outH) + y0;
        if (flatCheck && flatGroup(x, o) && flatGroup(x + kLanes, o + kLanes)) continue;
        tops(x, 16, tt, lastBottom, valid);
        const auto combine = [&](int32_t j0, int32_t j1) {
          (negativeFrac ? CombineRows16Avx512<true>
                        : CombineRows16Avx512<false>)(tt, lastBottom, iy + j0, fy + j0, j1 - j0, h - 1,
                                                      tile16 + 16 * static_cast<std::size_t>(j0));
        };
        if (flatCheck && FlatRows(tt, 16, r0, r1, h - 1, flat, flatBytes))
          CombineWithFlatRows(flat, flatBytes, 16, r0, iy, n, tile16, combine);
        else
          combine(0, n);
        Tile16ToColumns(tile16, n, o);
        for (int k = 0; k < 16; ++k)
          if (!valid[k]) std::memset(o[k], 0, static_cast<std::size_t>(n));
      }
    }
    for (; x + kLanes <= x1; x += kLanes) {
      double lastBottom[kLanes];
      bool valid[kLanes];
      uint8_t* o[kLanes];
      for (int k = 0; k < kLanes; ++k)
        o[k] = out + static_cast<std::size_t>(x + k) * static_cast<std::size_t>(outH) + y0;
      if (flatCheck && flatGroup(x, o)) continue;
      tops(x, kLanes, tt, lastBottom, valid);
      const auto combine = [&](int32_t j0, int32_t j1) {
        uint64_t* t = tile.data() + j0;
        if (level >= cpu::Level::Avx512)
          (negativeFrac ? CombineRowsAvx512<true> : CombineRowsAvx512<false>)(tt, lastBottom, iy + j0, fy + j0, j1 - j0,
                                                                              h - 1, t);
        else
          (negativeFrac ? CombineRowsAvx2<true> : CombineRowsAvx2<false>)(tt, lastBottom, iy + j0, fy + j0, j1 - j0,
                                                                          h - 1, t);
      };
      if (flatCheck && FlatRows(tt, kLanes, r0, r1, h - 1, flat, flatBytes))
        CombineWithFlatRows(flat, flatBytes, kLanes, r0, iy, n, reinterpret_cast<uint8_t*>(tile.data()), combine);
      else
        combine(0, n);
      TileToColumns(tile.data(), n, o);
      for (int k = 0; k < kLanes; ++k)
        if (!valid[k]) std::memset(o[k], 0, static_cast<std::size_t>(n));
    }
  }
#endif
  for (; x < x1; ++x) {
    uint8_t* o = out + static_cast<std::size_t>(x) * static_cast<std::size_t>(outH) + y0;
    const Tap c = cols[static_cast<std::size_t>(x)];
    if (c.index < 0 || r1 < 0) {
      std::memset(o, 0, static_cast<std::size_t>(n));
      continue;
    }
    const double lastBottom = prepare(c, scratch.data());
    CombineRun(scratch.data(), rowIndex.data() + y0, rowFrac.data() + y0, n, h - 1, lastBottom, o);
  }
}

enum class BoxMean { Single, Double };

// Sum of source columns [c.first, c.last] over rows [r0, r1] into sums.
VZ_VECTOR_CLONES void ColumnSums(const uint8_t* p, int32_t h, Window c, int32_t r0, int32_t r1, uint32_t* sums) {
  const std::size_t sh = static_cast<std::size_t>(h);
  const uint8_t* a = p + static_cast<std::size_t>(c.first) * sh;
  for (int32_t y = r0; y <= r1; ++y) sums[y] = a[y];
  for (int32_t k = c.first + 1; k <= c.last; ++k) {
    a += sh;
    for (int32_t y = r0; y <= r1; ++y) sums[y] += a[y];
  }
}

template <BoxMean kMean>
inline uint8_t Mean(uint64_t sum, int64_t count) {
  // A mean of bytes lies in 0..255, where RoundSmall is nearbyint.
  if constexpr (kMean == BoxMean::Single) {
    const float m = static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));
    return static_cast<uint8_t>(RoundSmall(m));
  } else {
    return static_cast<uint8_t>(RoundSmall(static_cast<double>(sum) / static_cast<double>(count)));
  }
}

// The last k in [first, last] with v[first .. k] all equal.
inline int32_t EqualRunEnd(const uint32_t* v, int32_t first, int32_t last) {
  const uint32_t x = v[first];
  int32_t k = first;
#ifdef VZ_X86_SIMD
  const __m128i xv = _mm_set1_epi32(static_cast<int32_t>(x));
  const auto same4 = [&](int32_t at) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + at)), xv);
  };
  while (k + 16 <= last) {
    const __m128i all =
        _mm_and_si128(_mm_and_si128(same4(k + 1), same4(k + 5)), _mm_and_si128(same4(k + 9), same4(k + 13)));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
    k += 16;
  }
  while (k + 4 <= last && _mm_movemask_epi8(same4(k + 1)) == 0xFFFF) k += 4;
#endif
  while (k < last && v[k + 1] == x) ++k;
  return k;
}

// Output rows [y0, y1) of one output column o from the column sums of its
// window (cw source columns) over rows [r0, r1] (r1 < 0: no row window
// holds a row). Row windows never move up, and none of rows [y0, full) is
// empty.
template <BoxMean kMean>
void BoxColumnFromSums(const uint32_t* sums, int64_t cw, const std::vector<Window>& rows, int32_t r1, uint8_t* o,
                       int32_t y0, int32_t y1, int32_t full) {
  // A window inside a run of equal column sums c has the mean of c over
  // cw (the same rational, so the same rounded quotient): flat areas
  // need one division per run. sums[runFirst .. runEnd] are equal.
  int32_t runFirst = 0, runEnd = -1;
  uint32_t runSum = 0;
  uint8_t runMean = 0;
  bool haveMean = false;
  for (int32_t y = y0; y < y1; ++y) {
    const Window rw = rows[static_cast<std::size_t>(y)];
    if (rw.last < rw.first) {
      o[y] = 255;
      continue;
    }
    if (rw.first < runFirst || rw.first > runEnd) {
      runFirst = rw.first;
      runEnd = EqualRunEnd(sums, rw.first, r1);
      if (!haveMean || runSum != sums[rw.first]) {
        runSum = sums[rw.first];
        runMean = Mean<kMean>(runSum, cw);
        haveMean = true;
      }
    }
    if (rw.last <= runEnd) {
      // Windows never move up, so the rows before `full` whose windows
      // still end in the run follow this one: found by halving, set at once.
      int32_t lo = y, hi = std::max(y, full - 1);  // rows[lo] ends in the run; find the last such row
      while (lo < hi) {
        const int32_t mid = lo + (hi - lo + 1) / 2;
        if (rows[static_cast<std::size_t>(mid)].last <= runEnd)
          lo = mid;
        else
          hi = mid - 1;
      }
      std::memset(o + y, runMean, static_cast<std::size_t>(lo - y + 1));
      y = lo;
      continue;
    }
    uint64_t s = 0;
    for (int32_t i = rw.first; i <= rw.last; ++i) s += sums[i];
    o[y] = Mean<kMean>(s, cw * (int64_t(rw.last) - rw.first + 1));
  }
}

// The rows [r0, r1] that the row windows of output rows [y0, y1) cover
// (r1 = -1 when none does), and the first of those output rows with an
// empty window (y1 when none has one).
inline void RowSpan(const std::vector<Window>& rows, int32_t y0, int32_t y1, int32_t& r0, int32_t& r1, int32_t& full) {
  r0 = std::numeric_limits<int32_t>::max();
  r1 = -1;
  full = y1;
  for (int32_t y = y0; y < y1; ++y) {
    const Window rw = rows[static_cast<std::size_t>(y)];
    if (rw.last < rw.first) {
      full = std::min(full, y);
      continue;
    }
    r0 = std::min(r0, rw.first);
    r1 = std::max(r1, rw.last);
  }
}

template <BoxMean kMean>
void BoxBlock(const uint8_t* p, int32_t w, int32_t h, const std::vector<Window>& cols, const std::vector<Window>& rows,
              uint8_t* out, int32_t outH, int64_t x0, int64_t x1, int32_t y0, int32_t y1, std::vector<uint32_t>& sums) {
  (void)w;
  int32_t r0, r1, full;
  RowSpan(rows, y0, y1, r0, r1, full);
  for (int64_t x = x0; x < x1; ++x) {
    uint8_t* o = out + static_cast<std::size_t>(x) * static_cast<std::size_t>(outH);
    const Window c = cols[static_cast<std::size_t>(x)];
    const int64_t cw = int64_t(c.last) - c.first + 1;
    if (cw <= 0 || r1 < 0) {
      std::memset(o + y0, 255, static_cast<std::size_t>(y1 - y0));
      continue;
    }
    if (cw < (int64_t(1) << 24)) {
      ColumnSums(p, h, c, r0, r1, sums.data());
      BoxColumnFromSums<kMean>(sums.data(), cw, rows, r1, o, y0, y1, full);
      continue;
    }
    // Windows too wide for 32-bit column sums.
    for (int32_t y = y0; y < y1; ++y) {
      const Window rw = rows[static_cast<std::size_t>(y)];
      if (rw.last < rw.first) {
        o[y] = 255;
        continue;
      }
      uint64_t s = 0;
      for (int32_t k = c.first; k <= c.last; ++k)
        for (int32_t i = rw.first; i <= rw.last; ++i) s += p[static_cast<std::size_t>(k) * h + i];
      o[y] = Mean<kMean>(s, cw * (int64_t(rw.last) - rw.first + 1));
    }
  }
}

// Adds source bytes to column sums; AddBinary counts every non-zero byte as
// 255 (a hard mask's True).
VZ_VECTOR_CLONES void AddBytes(uint32_t* __restrict s, const uint8_t* __restrict a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) s[i] += a[i];
}
VZ_VECTOR_CLONES void AddBinary(uint32_t* __restrict s, const uint8_t* __restrict a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) s[i] += a[i] != 0 ? 255u : 0u;
}

// Rows [first, last] of one source column that hold its non-zero bytes.
struct Extent {
  int32_t first = 0;
  int32_t last = -1;  // empty when last < first
};

inline Extent NonZeroRows(const uint8_t* col, int32_t h) {
  const std::size_t n = static_cast<std::size_t>(h);
  const std::size_t f = detail::FirstNonZero(col, n);
  if (f == n) return Extent{};
  return Extent{static_cast<int32_t>(f), static_cast<int32_t>(detail::LastNonZero(col, n))};
}

// Bounding box of non-zero source bytes, in plane coordinates.
struct Found {
  int32_t x0 = std::numeric_limits<int32_t>::max(), y0 = std::numeric_limits<int32_t>::max();
  int32_t x1 = -1, y1 = -1;  // inclusive
  void Add(int32_t x, const Extent& e) {
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, e.first);
    y1 = std::max(y1, e.last);
  }
  void Merge(const Found& f) {
    x0 = std::min(x0, f.x0);
    y0 = std::min(y0, f.y0);
    x1 = std::max(x1, f.x1);
    y1 = std::max(y1, f.y1);
  }
};

// BoxBlock over whole output columns [x0, x1), the source read as plain or
// binary bytes. Each source column is scanned for its non-zero rows when a
// window first reaches it (so it is in cache for the sums right after), and
// the sums add only those rows: the rest of a column adds 0. `found` gathers
// the extents of the columns scanned here. `sums` (h entries) is all zero on
// entry.
template <BoxMean kMean>
void BoxBlockScanning(const uint8_t* p, bool binary, int32_t h, const std::vector<Window>& cols,
                      const std::vector<Window>& rows, uint8_t* out, int32_t outH, int64_t x0, int64_t x1,
                      std::vector<uint32_t>& sums, Found& found) {
  int32_t r0, r1, full;
  RowSpan(rows, 0, outH, r0, r1, full);
  const std::size_t sh = static_cast<std::size_t>(h);
  std::vector<Extent> ext;  // ext[k - base] for the columns scanned so far
  int32_t base = 0, scanned = 0;
  bool started = false;
  int32_t d0 = 0, d1 = -1;  // sums are zero outside [d0, d1]
  uint32_t* sum = sums.data();
  for (int64_t x = x0; x < x1; ++x) {
    uint8_t* o = out + static_cast<std::size_t>(x) * static_cast<std::size_t>(outH);
    const Window c = cols[static_cast<std::size_t>(x)];
    const int64_t cw = int64_t(c.last) - c.first + 1;
    if (cw <= 0 || r1 < 0) {
      std::memset(o, 255, static_cast<std::size_t>(outH));
      continue;
    }
    if (!started) {
      base = scanned = c.first - 1;
      started = true;
    }
    for (int32_t k = std::max(scanned + 1, c.first); k <= c.last; ++k) {
      const Extent e = NonZeroRows(p + static_cast<std::size_t>(k) * sh, h);
      ext.resize(static_cast<std::size_t>(k - base));
      ext.push_back(e);
      if (e.first <= e.last) found.Add(k, e);
      scanned = k;
    }
    std::memset(sum + d0, 0, static_cast<std::size_t>(std::max(0, d1 - d0 + 1)) * sizeof(uint32_t));
    d0 = std::numeric_limits<int32_t>::max();
    d1 = -1;
    for (int32_t k = c.first; k <= c.last; ++k) {
      const Extent e = ext[static_cast<std::size_t>(k - base)];
      const int32_t lo = std::max(e.first, r0), hi = std::min(e.last, r1);
      if (lo > hi) continue;
      const uint8_t* a = p + static_cast<std::size_t>(k) * sh;
      if (binary)
        AddBinary(sum + lo, a + lo, hi - lo + 1);
      else
        AddBytes(sum + lo, a + lo, hi - lo + 1);
      d0 = std::min(d0, lo);
      d1 = std::max(d1, hi);
    }
    if (d1 < 0) d0 = 0;
    BoxColumnFromSums<kMean>(sum, cw, rows, r1, o, 0, outH, full);
  }
}

// Runs block(x0, x1, y0, y1, scratchRows) over the whole output in strips of
// rows, columns in parallel bands, ticking the progress bar by the strip's
// rows when asked.
template <typename Block>
void ForOutput(int32_t outW, int32_t outH, int64_t costPerPixel, bool tick, Block&& block) {
  if (outW <= 0 || outH <= 0) {
    if (tick && outH > 0) Progress().Step(outH);
    return;
  }
  // Whole columns: every column reads long contiguous runs of its source
  // columns (prefetch-friendly), and the call is a single thread team.
  // Chunks of 64 columns keep the eight-column kernels aligned.
  const int64_t work = int64_t(outW) * outH * costPerPixel;
  auto whole = [&](int64_t b, int64_t e) { block(b, e, 0, outH); };
  if (tick)
    detail::ParallelForChunksTicking(0, outW, 64, work, outH, whole);
  else
    detail::ParallelForChunks(0, outW, 64, work, whole);
}

template <bool kClamp>
void RunBilinear(const uint8_t* p, int32_t w, int32_t h, const std::vector<Tap>& cols, const std::vector<Tap>& rows,
                 uint8_t* out, int32_t outW, int32_t outH, bool tick) {
  std::vector<int32_t> rowIndex(rows.size());
  std::vector<double> rowFrac(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rowIndex[i] = rows[i].index;
    rowFrac[i] = rows[i].frac;
  }
  const cpu::Level level = cpu::Active();
  ForOutput(outW, outH, 4, tick, [&](int64_t b, int64_t e, int32_t y0, int32_t y1) {
    // Kept per thread: chunks are many and the scratch is up to 16 source
    // columns of doubles.
    thread_local std::vector<double> scratch;
    BilinearBlock<kClamp>(p, w, h, cols, rowIndex, rowFrac, out, outH, b, e, y0, y1, scratch, level);
  });
}

template <BoxMean kMean>
void RunBox(const uint8_t* p, int32_t w, int32_t h, const std::vector<Window>& cols, const std::vector<Window>& rows,
            uint8_t* out, int32_t outW, int32_t outH, bool tick) {
  int64_t meanWidth = 1;
  if (!cols.empty()) {
    int64_t total = 0;
    for (const Window& c : cols) total += std::max<int64_t>(0, int64_t(c.last) - c.first + 1);
    meanWidth = std::max<int64_t>(1, total / int64_t(cols.size()));
  }
  ForOutput(outW, outH, meanWidth + 2, tick, [&](int64_t b, int64_t e, int32_t y0, int32_t y1) {
    std::vector<uint32_t> sums(static_cast<std::size_t>(std::max(h, 1)));
    BoxBlock<kMean>(p, w, h, cols, rows, out, outH, b, e, y0, y1, sums);
  });
}

// ResizeMix's mix of a resampled run d with Other o by s, then by the mask m
// (may be null) over o. Every intermediate fits 16 bits.
VZ_VECTOR_CLONES void MixRun(uint8_t* __restrict d, const uint8_t* __restrict o, const uint8_t* __restrict m, int32_t n,
                             int32_t s) {
  const uint16_t a = static_cast<uint16_t>(255 - s), b = static_cast<uint16_t>(s);
  if (!m) {
    for (int32_t y = 0; y < n; ++y) d[y] = static_cast<uint8_t>(uint16_t(a * o[y] + b * d[y]) >> 8);
    return;
  }
  for (int32_t y = 0; y < n; ++y) {
    const uint16_t ov = o[y], mv = m[y];
    const uint16_t v = uint16_t(a * ov + b * d[y]) >> 8;
    const uint16_t mixed = uint16_t(ov * uint16_t(256 - mv) + v * mv) >> 8;
    d[y] = static_cast<uint8_t>(mv == 0 ? ov : mixed);
  }
}

}  // namespace

// ---- Resamplers ----

namespace {

// Resize's box windows (the branch it takes when the width shrinks by 2 or
// more), positions accumulated in single precision.
void ResizeBoxWindows(int32_t w, int32_t h, int32_t width, int32_t height, std::vector<Window>& cols,
                      std::vector<Window>& rows) {
  const float fx = static_cast<float>(double(w) / double(width));
  const float fy = height > 0 ? static_cast<float>(double(h) / double(height)) : 0.0f;
  cols.resize(static_cast<std::size_t>(width));
  rows.resize(static_cast<std::size_t>(height));
  float s = 0.0f;
  const float hx = fx / 2.0f, hy = fy / 2.0f;
  for (int32_t x = 0; x < width; ++x, s += fx)
    cols[static_cast<std::size_t>(x)] =
        ClipWindow(ClampedInt(std::nearbyintf(s - hx)), ClampedInt(std::nearbyintf(s + hx)), w);
  s = 0.0f;
  for (int32_t y = 0; y < height; ++y, s += fy)
    rows[static_cast<std::size_t>(y)] =
        ClipWindow(ClampedInt(std::nearbyintf(s - hy)), ClampedInt(std::nearbyintf(s + hy)), h);
}

inline bool ResizeAveragesBoxes(int32_t w, int32_t width) {
  return static_cast<float>(double(w) / double(width)) >= 2.0f;
}

// Resize's body into `out` (width x height, held by nothing else).
void ResizeWith(TChannel& self, TPixelArray out, int32_t width, int32_t height) {
  const int32_t w = self.Width(), h = self.Height();
  const float fx = static_cast<float>(double(w) / double(width));
  const float fy = height > 0 ? static_cast<float>(double(h) / double(height)) : 0.0f;
  uint8_t* dst = out.MutableData();
  const uint8_t* src = self.Data();
  if (ResizeAveragesBoxes(w, width)) {
    std::vector<Window> cols, rows;
    ResizeBoxWindows(w, h, width, height, cols, rows);
    RunBox<BoxMean::Single>(src, w, h, cols, rows, dst, width, height, true);
  } else {
    std::vector<Tap> cols(static_cast<std::size_t>(width)), rows(static_cast<std::size_t>(height));
    float s = 0.0f;
    for (int32_t x = 0; x < width; ++x, s += fx) cols[static_cast<std::size_t>(x)] = MakeTap(s, w);
    s = 0.0f;
    for (int32_t y = 0; y < height; ++y, s += fy) rows[static_cast<std::size_t>(y)] = MakeTap(s, h);
    RunBilinear<true>(src, w, h, cols, rows, dst, width, height, true);
  }
  detail::AssignResized(self, std::move(out));
}

}  // namespace

void TChannel::Resize(int32_t width, int32_t height) {
  if (Width() <= 0 || width <= 0 || height < 0) return;
  ResizeWith(*this, TPixelArray(width, height), width, height);
}

void detail::AssignResized(TChannel& plane, TPixelArray pixels) {
  const int32_t w = plane.Width(), h = plane.Height();
  const int32_t width = pixels.Width(), height = pixels.Height();
  // x W' / W and y H' / H with one rounding each; an empty plane (H = 0)
  // scales by an infinite ratio.
  const auto scaled = [](int32_t v, int32_t to, int32_t from) {
    if (from <= 0) return RoundToInt(double(v) * std::numeric_limits<double>::infinity());
    return static_cast<int32_t>(std::clamp<int64_t>(DivRoundHalfEven(int64_t(v) * to, from),
                                                    std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  };
  for (TPoint* c : {&plane.Corner1, &plane.Corner2, &plane.Corner3, &plane.Corner4})
    *c = TPoint{scaled(c->X, width, w), scaled(c->Y, height, h)};
  plane.AssignPixels(pixels);
}

TPixelArray detail::BoxReduce(const TChannel& plane, const uint8_t* source, bool binary, int32_t width, int32_t height,
                              PlaneRect& nonZero) {
  const int32_t w = plane.Width(), h = plane.Height();
  if (w <= 0 || h <= 0 || width <= 0 || height <= 0 || !ResizeAveragesBoxes(w, width)) return {};
  std::vector<Window> cols, rows;
  ResizeBoxWindows(w, h, width, height, cols, rows);
  int64_t total = 0;
  for (const Window& c : cols) {
    const int64_t cw = std::max<int64_t>(0, int64_t(c.last) - c.first + 1);
    if (cw >= (int64_t(1) << 24)) return {};  // beyond 32-bit column sums
    total += cw;
  }
  TPixelArray out = TPixelArray::Unfilled(width, height);  // every byte is written
  uint8_t* dst = out.MutableData();
  constexpr int64_t kChunk = 64;  // ForOutput's chunks
  std::vector<Found> parts(static_cast<std::size_t>((width + kChunk - 1) / kChunk));
  const int64_t meanWidth = std::max<int64_t>(1, total / width);
  ForOutput(width, height, meanWidth + 2, false, [&](int64_t b, int64_t e, int32_t, int32_t) {
    std::vector<uint32_t> sums(static_cast<std::size_t>(h));
    BoxBlockScanning<BoxMean::Single>(source, binary, h, cols, rows, dst, height, b, e, sums,
                                      parts[static_cast<std::size_t>(b / kChunk)]);
  });
  Found all;
  for (const Found& f : parts) all.Merge(f);
  // Columns that no window reads.
  const std::size_t sh = static_cast<std::size_t>(h);
  int32_t next = 0;  // first column not known to lie in a window
  auto scanTo = [&](int32_t end) {
    for (int32_t k = next; k < end; ++k) {
      const Extent e = NonZeroRows(source + static_cast<std::size_t>(k) * sh, h);
      if (e.first <= e.last) all.Add(k, e);
    }
  };
  for (const Window& c : cols) {
    if (c.last < c.first) continue;
    if (c.first > next) scanTo(c.first);
    next = std::max(next, c.last + 1);
  }
  scanTo(w);
  nonZero = all.x1 < 0 ? PlaneRect{} : PlaneRect{all.x0, all.y0, all.x1 + 1, all.y1 + 1};
  return out;
}

void detail::ResizeInto(TChannel& plane, TPixelArray spare, int32_t width, int32_t height) {
  // Every byte of the output is written, so any unshared array of the size
  // will do (it cannot be the plane's own: that one is shared with it).
  if (plane.Width() > 0 && width > 0 && height >= 0 && spare.Width() == width && spare.Height() == height &&
      !spare.IsShared())
    ResizeWith(plane, std::move(spare), width, height);
  else
    plane.Resize(width, height);
}

void TChannel::ResizeToWidth(int32_t width) {
  const int32_t w = Width(), h = Height();
  if (w <= 0 || width <= 0) return;
  const float c = static_cast<float>(double(width) / double(w));
  const float e = static_cast<float>(double(w) / double(width));
  const int32_t height = TruncToInt(static_cast<float>(h) * c);
  TPixelArray out(width, height);
  uint8_t* dst = out.MutableData();
  const uint8_t* src = Data();
  if (c > 1.0f) {
    std::vector<Tap> cols(static_cast<std::size_t>(width)), rows(static_cast<std::size_t>(height));
    for (int32_t x = 0; x < width; ++x) cols[static_cast<std::size_t>(x)] = MakeTap(static_cast<float>(x) * e, w);
    for (int32_t y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = MakeTap(static_cast<float>(y) * e, h);
    RunBilinear<true>(src, w, h, cols, rows, dst, width, height, false);
  } else {
    std::vector<Window> cols(static_cast<std::size_t>(width)), rows(static_cast<std::size_t>(height));
    for (int32_t k = 0; k < width; ++k) {
      const float ke = static_cast<float>(k) * e;
      cols[static_cast<std::size_t>(k)] =
          ClipWindow(ClampedInt(std::truncf(ke)), ClampedInt(std::nearbyintf(ke + e)) - 1, w);
    }
    for (int32_t r = 0; r < height; ++r)
      rows[static_cast<std::size_t>(r)] = ClipWindow(ClampedInt(std::truncf(static_cast<float>(r) * e)),
                                                     ClampedInt(std::nearbyintf(static_cast<float>(r + 1) * e)) - 1, h);
    RunBox<BoxMean::Single>(src, w, h, cols, rows, dst, width, height, false);
  }
  for (TPoint* p : {&Corner1, &Corner2, &Corner3, &Corner4})
    *p = TPoint{RoundToInt(static_cast<float>(p->X) * c), RoundToInt(static_cast<float>(p->Y) * c)};
  pixels_ = out;
}

void TChannel::ResampleFromRect(const TChannel& source, const TRect& rect) {
  const int32_t w = Width(), h = Height();
  if (w <= 0 || h <= 0) return;
  const int32_t sw = source.Width(), shh = source.Height();
  const float d = static_cast<float>(double(rect.Width()) / double(w));
  const float f = static_cast<float>(double(rect.Height()) / double(h));
  const float sx0 = static_cast<float>(int64_t(rect.Left) - source.Left());
  const float sy0 = static_cast<float>(int64_t(rect.Top) - source.Top());
  // The source's pixels stay alive (and unchanged) through `keep` when it is
  // this plane.
  const TPixelArray keep = source.Pixels();
  const uint8_t* src = keep.Data();
  // Every pixel is written: reuse this plane's array when nothing else holds
  // it (the source included).
  const bool reuse = !pixels_.IsShared() && !keep.SharesWith(pixels_);
  TPixelArray out = reuse ? TPixelArray() : TPixelArray(w, h);
  uint8_t* dst = reuse ? pixels_.MutableData() : out.MutableData();
  if (d >= 2.0f) {
    std::vector<Window> cols(static_cast<std::size_t>(w)), rows(static_cast<std::size_t>(h));
    const float hd = d / 2.0f, hf = f / 2.0f;
    float s = sx0;
    for (int32_t x = 0; x < w; ++x, s += d)
      cols[static_cast<std::size_t>(x)] =
          ClipWindow(ClampedInt(std::nearbyintf(s - hd)), ClampedInt(std::nearbyintf(s + hd)), sw);
    s = sy0;
    for (int32_t y = 0; y < h; ++y, s += f)
      rows[static_cast<std::size_t>(y)] =
          ClipWindow(ClampedInt(std::nearbyintf(s - hf)), ClampedInt(std::nearbyintf(s + hf)), shh);
    if (sw <= 0 || shh <= 0) {
      std::memset(dst, 255, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
      Progress().Step(h);
    } else {
      RunBox<BoxMean::Single>(src, sw, shh, cols, rows, dst, w, h, true);
    }
  } else {
    std::vector<Tap> cols(static_cast<std::size_t>(w)), rows(static_cast<std::size_t>(h));
    float s = sx0;
    for (int32_t x = 0; x < w; ++x, s += d) cols[static_cast<std::size_t>(x)] = MakeTap(s, sw);
    s = sy0;
    for (int32_t y = 0; y < h; ++y, s += f) rows[static_cast<std::size_t>(y)] = MakeTap(s, shh);
    RunBilinear<false>(src, sw, shh, cols, rows, dst, w, h, true);
  }
  if (!reuse) pixels_ = out;
}

void TChannel::ResizeMix(int32_t width, int32_t height, double strength, const TChannel* mask, const TChannel& other) {
  const int32_t w = Width(), h = Height();
  if (w <= 0 || width <= 0 || height < 0) return;
  const double sd = std::nearbyint(strength * 255.0);
  const int32_t s = std::isnan(sd) ? 0 : static_cast<int32_t>(std::clamp(sd, 0.0, 255.0));
  const double gx = double(w) / double(width);
  const double gy = height > 0 ? double(h) / double(height) : 0.0;
  TPixelArray out(width, height);
  uint8_t* dst = out.MutableData();
  const uint8_t* src = Data();
  const bool enlarge = double(width) / double(w) > 1.0;
  std::vector<Tap> tapCols, tapRows;
  std::vector<Window> boxCols, boxRows;
  if (enlarge) {
    tapCols.resize(static_cast<std::size_t>(width));
    tapRows.resize(static_cast<std::size_t>(height));
    double p = 0.0;
    for (int32_t x = 0; x < width; ++x, p += gx) tapCols[static_cast<std::size_t>(x)] = MakeTap(p, w);
    p = 0.0;
    for (int32_t y = 0; y < height; ++y, p += gy) tapRows[static_cast<std::size_t>(y)] = MakeTap(p, h);
  } else {
    boxCols.resize(static_cast<std::size_t>(width));
    boxRows.resize(static_cast<std::size_t>(height));
    double xp = 0.0;
    for (int32_t x = 0; x < width; ++x, xp += gx)
      boxCols[static_cast<std::size_t>(x)] =
          ClipWindow(ClampedInt(std::trunc(xp)), ClampedInt(std::nearbyint(xp + gx)) - 1, w);
    for (int32_t y = 0; y < height; ++y)
      boxRows[static_cast<std::size_t>(y)] =
          ClipWindow(ClampedInt(std::trunc(double(y) * gy)), ClampedInt(std::nearbyint(double(y + 1) * gy)) - 1, h);
  }
  std::vector<int32_t> rowIndex;
  std::vector<double> rowFrac;
  if (enlarge) {
    rowIndex.resize(tapRows.size());
    rowFrac.resize(tapRows.size());
    for (std::size_t i = 0; i < tapRows.size(); ++i) {
      rowIndex[i] = tapRows[i].index;
      rowFrac[i] = tapRows[i].frac;
    }
  }
  const int32_t left = left_, top = top_;
  const cpu::Level level = cpu::Active();
  ForOutput(width, height, 6, true, [&](int64_t b, int64_t e, int32_t y0, int32_t y1) {
    thread_local std::vector<double> topRun;
    std::vector<uint32_t> sums;
    if (enlarge) {
      BilinearBlock<false>(src, w, h, tapCols, rowIndex, rowFrac, dst, height, b, e, y0, y1, topRun, level);
    } else {
      sums.resize(static_cast<std::size_t>(std::max(h, 1)));
      BoxBlock<BoxMean::Double>(src, w, h, boxCols, boxRows, dst, height, b, e, y0, y1, sums);
    }
    const int32_t n = y1 - y0;
    std::vector<uint8_t> scratch(2 * static_cast<std::size_t>(n));
    for (int64_t x = b; x < e; ++x) {
      const int32_t ix = static_cast<int32_t>(x + left);
      const uint8_t* o = detail::ImageColumn(other, ix, y0 + top, n, scratch.data());
      const uint8_t* m = mask ? detail::ImageColumn(*mask, ix, y0 + top, n, scratch.data() + n) : nullptr;
      uint8_t* d = dst + static_cast<std::size_t>(x) * static_cast<std::size_t>(height) + y0;
      MixRun(d, o, m, n, s);
    }
  });
  pixels_ = out;
}

}  // namespace vz
