// Warp rendering: every target pixel takes the source colour at its displaced
// position, bilinear or cubic B-spline, and the lip seam of a mouth warp.
//
// Pixels are independent, so columns are rendered in parallel bands. The
// cubic B-spline approximates rather than interpolates (a zero field smooths
// the picture); near the target's edges, where its 4 x 4 support would leave
// the area, the pixel falls back to bilinear. Positions are clamped in floating
// point before any truncation, so a non-finite vector lands on the edge.
//
// The seam line (one row per column of the seam box, where the lip mask of
// the field exceeds 16) is only built for a field with lip masks rendered at
// a scale other than 1; then pixels on the lip line blend their vertical
// vector toward the one a field row away from the seam, so that the two lips
// are not smeared across it.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "raster/colour_models.h"
#include "raster/cpu_level.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/parallel.h"
#include "raster/warp_field.h"

namespace vz {

namespace {

#ifdef VZ_X86_SIMD
// The lane kernels: AVX2 with fused multiply-adds, which only the float
// evaluations use (their error bounds only tighten); the double formulas keep
// every rounding (the build contracts nothing).
// The AVX2 level includes FMA (cpu_level).
#define VZ_TARGET_WARP __attribute__((target("avx2,fma")))
#endif

struct TSeamLine {
  bool Built = false;
  // Box, Right and Bottom exclusive.
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  std::vector<int32_t> Rows;  // one per column of the box
  int32_t RowAt(int32_t x) const { return Rows[static_cast<std::size_t>(x - Left)]; }
};

// The lip mask at a target pixel's field position.
inline double LipAt(const TKelWVector& field, int32_t x, int32_t y, int32_t offX, int32_t offY, double scale) {
  return field.SampleLipMask(scale * (double(x) - offX), scale * (double(y) - offY));
}

// Seam line over the inclusive scan region x0..x1 by y0..y1.
TSeamLine BuildSeam(const TKelWVector& field, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t offX,
                    int32_t offY, double scale) {
  TSeamLine s;
  if (x0 > x1 || y0 > y1) return s;
  const int64_t w = int64_t(x1) - x0 + 1;
  const int64_t h = int64_t(y1) - y0 + 1;
  std::vector<uint8_t> hit(static_cast<std::size_t>(w * h), 0);
  int32_t left = x1 + 1, right = x0, top = y1 + 1, bottom = y0;
  for (int32_t x = x0; x <= x1; ++x)
    for (int32_t y = y0; y <= y1; ++y) {
      if (!(LipAt(field, x, y, offX, offY, scale) > 16.0)) continue;
      hit[static_cast<std::size_t>((int64_t(x) - x0) * h + (y - y0))] = 1;
      left = std::min(left, x);
      right = std::max(right, x + 1);
      top = std::min(top, y);
      bottom = std::max(bottom, y + 1);
    }
  if (left >= right) return s;
  s.Built = true;
  s.Left = left;
  s.Right = right;
  s.Top = top;
  s.Bottom = bottom;
  const int32_t n = right - left;
  s.Rows.resize(static_cast<std::size_t>(n));
  for (int32_t c = 0; c < n; ++c) {
    int32_t lo = -1, hi = -1;
    const uint8_t* col = hit.data() + (int64_t(left + c) - x0) * h - y0;
    for (int32_t y = top; y < bottom; ++y)
      if (col[y]) {
        if (lo < 0) lo = y;
        hi = y;
      }
    if (lo < 0) {
      lo = top;
      hi = bottom - 1;
    }
    s.Rows[static_cast<std::size_t>(c)] = static_cast<int32_t>(Round((double(lo) + hi) / 2.0));
  }
  std::vector<int32_t>& v = s.Rows;
  auto pass = [&](int32_t half) {
    for (int32_t c = half; c <= n - 1 - half; ++c) {
      double sum = 0.0;
      for (int32_t k = -half; k <= half; ++k) sum += v[static_cast<std::size_t>(c + k)];
      v[static_cast<std::size_t>(c)] = static_cast<int32_t>(Round(sum / (2 * half + 1)));
    }
  };
  for (int i = 0; i < 3; ++i) pass(1);
  if (n > 50)
    for (int i = 0; i < 2; ++i) pass(2);
  if (n > 100)
    for (int i = 0; i < 2; ++i) pass(4);
  return s;
}

inline uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp(Round(v), 0.0, 255.0)); }

// Round half to even for 0 <= v < 2^51 without a library call: adding 1.5 x
// 2^52 leaves no fraction bits, so the sum is rounded in the default mode, and
// the subtraction is exact. Resampled values are convex combinations of bytes.
inline uint8_t ResampledByte(double v) {
  constexpr double kShift = 6755399441055744.0;
  const double r = (v + kShift) - kShift;
  return static_cast<uint8_t>(r > 255.0 ? 255.0 : (r < 0.0 ? 0.0 : r));
}

// The cubic B-spline weight, inlined (the same expression as CubicBSplineWeight).
inline double BSpline(double x) {
  const double b = std::fabs(x);
  if (b < 1) return 2.0 / 3 - b * b + b * b * b / 2;
  if (b <= 2) {
    const double t = 2 - b;
    return t * t * t / 6;
  }
  return 0;
}

#ifdef VZ_X86_SIMD
// Rendering of rows y .. y + 3 of column x from a same-size field, without a
// selection: the scalar formulas lane by lane (no FMA; trunc, the clamps and
// the capped next column and row as written). Cubic blocks whose 4 x 4
// support leaves the area in any lane return false, writing nothing.
struct TBilinearColumn {
  const float* Dx;
  const float* Dy;
  int32_t OffY, FieldLastRow;
  int32_t X, Left, Top;
  double LastX, LastY;
  int32_t Width;      // plane width
  int32_t Height;     // plane height (column stride)
  int64_t PlaneSize;  // bytes per plane
  const uint8_t* const* In;
  uint8_t* const* Out;
  int Planes;
  bool Cubic;
  // Every position's fraction lies in [0, 1): the area starts at or right of
  // 0 and below 0 (positions are clamped to it before truncation).
  bool FracInUnit;
};

// The cubic sums of the planes of four lanes: per plane the sixteen terms
// (value x wx[i]) x wy[j] added i by i and j by j, as written; the planes'
// sums run side by side.
template <int P, typename Store>
VZ_TARGET_WARP inline __attribute__((always_inline)) void CubicSumsAvx2(const TBilinearColumn& c, const int32_t* j0,
                                                                        const __m256d* wx, const __m256d* wy,
                                                                        Store& store) {
  const std::size_t hs = static_cast<std::size_t>(c.Height);
  // The four rows of a support column are adjacent bytes: one 32-bit load
  // per lane, then one shuffle turns (lane, row) into (row, lane).
  const __m128i toRows = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m256d v[P];
  for (int p = 0; p < P; ++p) v[p] = _mm256_setzero_pd();
  for (int i = 0; i < 4; ++i) {
    const std::size_t k = static_cast<std::size_t>(i) * hs;
    __m128i rows[P];
    for (int p = 0; p < P; ++p) {
      const uint8_t* s = c.In[p] + k;
      int32_t q[4];
      std::memcpy(&q[0], s + j0[0], 4);
      std::memcpy(&q[1], s + j0[1], 4);
      std::memcpy(&q[2], s + j0[2], 4);
      std::memcpy(&q[3], s + j0[3], 4);
      rows[p] = _mm_shuffle_epi8(_mm_setr_epi32(q[0], q[1], q[2], q[3]), toRows);
    }
    for (int p = 0; p < P; ++p) {
      const __m256d s0 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(rows[p]));
      const __m256d s1 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(rows[p], 4)));
      const __m256d s2 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(rows[p], 8)));
      const __m256d s3 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(rows[p], 12)));
      v[p] = _mm256_add_pd(v[p], _mm256_mul_pd(_mm256_mul_pd(s0, wx[i]), wy[0]));
      v[p] = _mm256_add_pd(v[p], _mm256_mul_pd(_mm256_mul_pd(s1, wx[i]), wy[1]));
      v[p] = _mm256_add_pd(v[p], _mm256_mul_pd(_mm256_mul_pd(s2, wx[i]), wy[2]));
      v[p] = _mm256_add_pd(v[p], _mm256_mul_pd(_mm256_mul_pd(s3, wx[i]), wy[3]));
    }
  }
  for (int p = 0; p < P; ++p) store(p, v[p]);
}

// Bilinear blocks whose four lanes lie strictly inside the area, with
// fractions in [0, 1) (the area starts at or right of 0 and below 0), and read
// from two or three neighbouring source columns inside a window of 16 rows:
// each plane's 16 corner bytes come from three 16-byte loads and byte
// shuffles, and the formula runs in single precision. With fx, fy in [0, 1)
// and bytes, every value the formula forms lies in [-255, 255]; rounding the
// fractions to float moves a product by at most 255 x 2^-25, and each of the
// float roundings (seven at most) is at most 2^-17, so the float value lies
// within 1.0e-4 of the double one. Where it lies at least 2^-12 from every
// half-integer, both round to the same byte; the lanes that come closer are
// redone in double. False (nothing written) for any other block.
VZ_TARGET_WARP inline __attribute__((always_inline)) bool BilinearWindowAvx2(const TBilinearColumn& c, int32_t y,
                                                                             __m256d px, __m256d py) {
  // Strictly inside: the cell is Trunc(p) and the fraction p - Trunc(p). With
  // the area at or right of 0, Trunc(p) - Left lies in 0 .. W - 2 exactly when
  // p lies in (Left - 1, Left + W - 1), and NaN or a huge p truncates to
  // INT32_MIN; a negative fraction marks p in (Left - 1, Left], where only
  // p = Left itself (fraction 0, the clamped cell) renders alike.
  const __m128i ci = _mm_sub_epi32(_mm256_cvttpd_epi32(px), _mm_set1_epi32(c.Left));
  const __m128i ri = _mm_sub_epi32(_mm256_cvttpd_epi32(py), _mm_set1_epi32(c.Top));
  const __m256d fx = _mm256_sub_pd(px, _mm256_round_pd(px, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  const __m256d fy = _mm256_sub_pd(py, _mm256_round_pd(py, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  if (c.Width < 2 || c.Height < 2) return false;
  const __m128i lastCol = _mm_set1_epi32(c.Width - 2), lastRow = _mm_set1_epi32(c.Height - 2);
  const __m128i in = _mm_and_si128(_mm_cmpeq_epi32(_mm_max_epu32(ci, lastCol), lastCol),
                                   _mm_cmpeq_epi32(_mm_max_epu32(ri, lastRow), lastRow));
  if (_mm_movemask_epi8(in) != 0xFFFF || _mm256_movemask_pd(_mm256_or_pd(fx, fy)) != 0) return false;
  auto hmin = [](__m128i v) VZ_TARGET_WARP {
    v = _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  };
  const __m128i cmin = hmin(ci), rmin = hmin(ri);
  const __m128i relc = _mm_sub_epi32(ci, cmin), relr = _mm_sub_epi32(ri, rmin);
  // Columns differ by at most 1, rows by at most 14 (row + 1 stays in the window).
  if (_mm_movemask_epi8(
          _mm_or_si128(_mm_cmpgt_epi32(relc, _mm_set1_epi32(1)), _mm_cmpgt_epi32(relr, _mm_set1_epi32(14)))) != 0)
    return false;
  const int64_t start = int64_t(_mm_cvtsi128_si32(cmin)) * c.Height + _mm_cvtsi128_si32(rmin);
  // The third column is read only when some lane needs it; otherwise its
  // shuffle takes nothing and the first column is read in its place.
  const std::size_t hs = static_cast<std::size_t>(c.Height);
  const bool twoColumns = !_mm_testz_si128(relc, relc);
  if (start + (twoColumns ? 2 : 1) * int64_t(c.Height) + 16 > c.PlaneSize) return false;
  const std::size_t third = twoColumns ? 2 * hs : 0;
  // Byte k of a control: lane k % 4, corner k / 4 (00, 01, 10, 11): the
  // lane's row in the window, + 1 for corners 01 and 11; bit 7 set where the
  // corner comes from another of the three columns.
  const __m128i spreadLanes = _mm_setr_epi8(0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12);
  const __m128i idx =
      _mm_add_epi8(_mm_shuffle_epi8(relr, spreadLanes), _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1));
  // 0x80 in the bytes of lanes in the second column.
  const __m128i right = _mm_shuffle_epi8(_mm_slli_epi32(relc, 7), spreadLanes);
  const __m128i upper = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, -128, -128, -128, -128, -128, -128, -128, -128);
  const __m128i lower = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i high = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i ctlA = _mm_or_si128(idx, _mm_or_si128(upper, right));
  const __m128i ctlB = _mm_or_si128(idx, _mm_xor_si128(lower, right));
  const __m128i ctlC = _mm_or_si128(idx, _mm_xor_si128(high, _mm_and_si128(upper, right)));
  const __m128 fxs = _mm256_cvtpd_ps(fx), fys = _mm256_cvtpd_ps(fy);
  const std::size_t o =
      static_cast<std::size_t>(c.X - c.Left) * static_cast<std::size_t>(c.Height) + static_cast<std::size_t>(y - c.Top);
  // The distance to the nearest whole number is 0.5 at a half-integer.
  __m128 far = _mm_set1_ps(1.0f);
  __m128i vs[4];
  for (int p = 0; p < c.Planes; ++p) {
    const uint8_t* s = c.In[p] + start;
    const __m128i v =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), ctlA),
                                  _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + hs)), ctlB)),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + third)), ctlC));
    vs[p] = v;
    const __m128 c00 = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(v));
    const __m128 c01 = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4)));
    const __m128 c10 = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 8)));
    const __m128 c11 = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 12)));
    const __m128 a = _mm_fmadd_ps(fxs, _mm_sub_ps(c10, c00), c00);
    const __m128 b = _mm_fmadd_ps(fxs, _mm_sub_ps(c11, c01), c01);
    const __m128 r = _mm_fmadd_ps(fys, _mm_sub_ps(b, a), a);
    const __m128 rounded = _mm_round_ps(r, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // 0.5 - |r - round(r)|: the distance to the nearest half-integer.
    far = _mm_min_ps(far, _mm_sub_ps(_mm_set1_ps(0.5f), _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(r, rounded))));
    const __m128i iv = _mm_cvttps_epi32(rounded);
    const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(iv, iv), _mm_setzero_si128()));
    std::memcpy(c.Out[p] + o, &word, 4);
  }
  const int near = _mm_movemask_ps(_mm_cmplt_ps(far, _mm_set1_ps(1.0f / 4096.0f)));
  if (near != 0) [[unlikely]] {
    alignas(32) double fxd[4], fyd[4];
    _mm256_store_pd(fxd, fx);
    _mm256_store_pd(fyd, fy);
    for (int p = 0; p < c.Planes; ++p) {
      alignas(16) uint8_t q[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(q), vs[p]);
      for (int l = 0; l < 4; ++l) {
        if (!(near & (1 << l))) continue;
        const double d00 = q[l], d01 = q[4 + l], d10 = q[8 + l], d11 = q[12 + l];
        const double da = d00 + fxd[l] * (d10 - d00);
        const double db = d01 + fxd[l] * (d11 - d01);
        c.Out[p][o + static_cast<std::size_t>(l)] = ResampledByte(da + fyd[l] * (db - da));
      }
    }
  }
  return true;
}

// The smallest of n bytes (255 for none), 32 at a time.
VZ_TARGET_WARP uint8_t SmallestByteAvx2(const uint8_t* p, int64_t n) {
  __m256i m = _mm256_set1_epi8(-1);
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) m = _mm256_min_epu8(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
  __m128i h = _mm_min_epu8(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  h = _mm_min_epu8(h, _mm_srli_si128(h, 8));
  h = _mm_min_epu8(h, _mm_srli_si128(h, 4));
  h = _mm_min_epu8(h, _mm_srli_si128(h, 2));
  h = _mm_min_epu8(h, _mm_srli_si128(h, 1));
  uint8_t s = static_cast<uint8_t>(_mm_cvtsi128_si32(h));
  for (; i < n; ++i) s = std::min(s, p[i]);
  return s;
}

// One pixel of row y by the written bilinear formula from its source
// position, as the pixel-by-pixel path renders it.
inline void BilinearPixel(const TBilinearColumn& c, int32_t y, double px, double py) {
  int32_t col, row;
  double fx = 0.0, fy = 0.0;
  if (!(px > c.Left)) {
    col = c.Left;
  } else if (px >= c.LastX) {
    col = static_cast<int32_t>(c.LastX);
  } else {
    col = static_cast<int32_t>(px);
    fx = px - col;
  }
  if (!(py > c.Top)) {
    row = c.Top;
  } else if (py >= c.LastY) {
    row = static_cast<int32_t>(c.LastY);
  } else {
    row = static_cast<int32_t>(py);
    fy = py - row;
  }
  const std::size_t hs = static_cast<std::size_t>(c.Height);
  const std::size_t ci = static_cast<std::size_t>(col - c.Left), ri = static_cast<std::size_t>(row - c.Top);
  const std::size_t cn = col < c.LastX ? ci + 1 : ci, rn = row < c.LastY ? ri + 1 : ri;
  const std::size_t o = static_cast<std::size_t>(c.X - c.Left) * hs + static_cast<std::size_t>(y - c.Top);
  for (int p = 0; p < c.Planes; ++p) {
    const uint8_t* s = c.In[p];
    const double c00 = s[ci * hs + ri], c10 = s[cn * hs + ri];
    const double c01 = s[ci * hs + rn], c11 = s[cn * hs + rn];
    const double a = c00 + fx * (c10 - c00);
    const double b = c01 + fx * (c11 - c01);
    c.Out[p][o] = ResampledByte(a + fy * (b - a));
  }
}

// The same for eight rows (two blocks of four) with one window: the lanes'
// corners 00 and 01 come from two shuffles, 10 and 11 from two more, and the
// float formula runs on eight lanes. The lanes' cells (ci, ri: counted from
// the area's corner, each in 0 .. size - 2) may lie in two neighbouring
// columns and a window of 15 rows; fxs and fys are their fractions in float,
// in [0, 1]. Returns -1 (nothing written) for other blocks, else the lanes
// whose float value came within 2^-12 of a half-integer: the caller renders
// those again from their exact positions (BilinearPixel).
VZ_TARGET_WARP inline __attribute__((always_inline)) int BilinearCells8Avx2(const TBilinearColumn& c, int32_t y,
                                                                            __m128i ci0, __m128i ci1, __m128i ri0,
                                                                            __m128i ri1, __m256 fxs, __m256 fys) {
  auto hmin = [](__m128i v) VZ_TARGET_WARP {
    v = _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  };
  const __m128i cmin = hmin(_mm_min_epi32(ci0, ci1)), rmin = hmin(_mm_min_epi32(ri0, ri1));
  const __m128i relc0 = _mm_sub_epi32(ci0, cmin), relc1 = _mm_sub_epi32(ci1, cmin);
  const __m128i relr0 = _mm_sub_epi32(ri0, rmin), relr1 = _mm_sub_epi32(ri1, rmin);
  if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(_mm_max_epi32(relc0, relc1), _mm_set1_epi32(1)),
                                     _mm_cmpgt_epi32(_mm_max_epi32(relr0, relr1), _mm_set1_epi32(14)))) != 0)
    return -1;
  const int64_t start = int64_t(_mm_cvtsi128_si32(cmin)) * c.Height + _mm_cvtsi128_si32(rmin);
  const std::size_t hs = static_cast<std::size_t>(c.Height);
  const __m128i anyRight = _mm_or_si128(relc0, relc1);
  const bool twoColumns = !_mm_testz_si128(anyRight, anyRight);
  if (start + (twoColumns ? 2 : 1) * int64_t(c.Height) + 16 > c.PlaneSize) return -1;
  const std::size_t third = twoColumns ? 2 * hs : 0;
  // Byte k of a control: lane k % 8, the lane's row in the window (+ 1 for
  // k >= 8, the row below); bit 7 set in L for lanes of the second column
  // and in R for lanes of the first.
  const __m128i twice = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i idx =
      _mm_add_epi8(_mm_shuffle_epi8(_mm_packus_epi16(_mm_packs_epi32(relr0, relr1), _mm_setzero_si128()), twice),
                   _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
  const __m128i right = _mm_shuffle_epi8(
      _mm_packus_epi16(_mm_packs_epi32(_mm_slli_epi32(relc0, 7), _mm_slli_epi32(relc1, 7)), _mm_setzero_si128()),
      twice);
  const __m128i ctlL = _mm_or_si128(idx, right);
  const __m128i ctlR = _mm_or_si128(idx, _mm_xor_si128(right, _mm_set1_epi8(static_cast<char>(0x80))));
  const std::size_t o =
      static_cast<std::size_t>(c.X - c.Left) * static_cast<std::size_t>(c.Height) + static_cast<std::size_t>(y - c.Top);
  // The distance to the nearest half-integer: 0.5 - |r - Round(r)|.
  __m256 far = _mm256_set1_ps(1.0f);
  for (int p = 0; p < c.Planes; ++p) {
    const uint8_t* s = c.In[p] + start;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + hs));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + third));
    // Corners 00 and 01 of the eight lanes, then 10 and 11.
    const __m128i v0 = _mm_or_si128(_mm_shuffle_epi8(a, ctlL), _mm_shuffle_epi8(b, ctlR));
    const __m128i v1 = _mm_or_si128(_mm_shuffle_epi8(b, ctlL), _mm_shuffle_epi8(d, ctlR));
    const __m256 c00 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v0));
    const __m256 c01 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(v0, 8)));
    const __m256 c10 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v1));
    const __m256 c11 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(v1, 8)));
    const __m256 ra = _mm256_fmadd_ps(fxs, _mm256_sub_ps(c10, c00), c00);
    const __m256 rb = _mm256_fmadd_ps(fxs, _mm256_sub_ps(c11, c01), c01);
    const __m256 r = _mm256_fmadd_ps(fys, _mm256_sub_ps(rb, ra), ra);
    const __m256 rounded = _mm256_round_ps(r, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    far = _mm256_min_ps(
        far, _mm256_sub_ps(_mm256_set1_ps(0.5f), _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(r, rounded))));
    const __m256i iv = _mm256_cvttps_epi32(rounded);
    const __m128i w16 = _mm_packus_epi32(_mm256_castsi256_si128(iv), _mm256_extracti128_si256(iv, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c.Out[p] + o), _mm_packus_epi16(w16, w16));
  }
  return _mm256_movemask_ps(_mm256_cmp_ps(far, _mm256_set1_ps(1.0f / 4096.0f), _CMP_LT_OQ));
}

// Rows y .. y + 7 from their exact positions (two blocks of four), inside
// the area as BilinearWindowAvx2 requires; false (nothing written) when the
// block does not fit one window.
VZ_TARGET_WARP inline __attribute__((always_inline)) bool BilinearWindow8Avx2(const TBilinearColumn& c, int32_t y,
                                                                              const __m256d* px, const __m256d* py) {
  if (c.Width < 2 || c.Height < 2) return false;
  const __m128i left = _mm_set1_epi32(c.Left), top = _mm_set1_epi32(c.Top);
  const __m128i ci0 = _mm_sub_epi32(_mm256_cvttpd_epi32(px[0]), left);
  const __m128i ci1 = _mm_sub_epi32(_mm256_cvttpd_epi32(px[1]), left);
  const __m128i ri0 = _mm_sub_epi32(_mm256_cvttpd_epi32(py[0]), top);
  const __m128i ri1 = _mm_sub_epi32(_mm256_cvttpd_epi32(py[1]), top);
  const __m256d fx0 = _mm256_sub_pd(px[0], _mm256_round_pd(px[0], _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  const __m256d fx1 = _mm256_sub_pd(px[1], _mm256_round_pd(px[1], _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  const __m256d fy0 = _mm256_sub_pd(py[0], _mm256_round_pd(py[0], _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  const __m256d fy1 = _mm256_sub_pd(py[1], _mm256_round_pd(py[1], _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  const __m128i lastCol = _mm_set1_epi32(c.Width - 2), lastRow = _mm_set1_epi32(c.Height - 2);
  const __m128i in = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(_mm_max_epu32(ci0, lastCol), lastCol),
                                                 _mm_cmpeq_epi32(_mm_max_epu32(ci1, lastCol), lastCol)),
                                   _mm_and_si128(_mm_cmpeq_epi32(_mm_max_epu32(ri0, lastRow), lastRow),
                                                 _mm_cmpeq_epi32(_mm_max_epu32(ri1, lastRow), lastRow)));
  if (_mm_movemask_epi8(in) != 0xFFFF ||
      _mm256_movemask_pd(_mm256_or_pd(_mm256_or_pd(fx0, fx1), _mm256_or_pd(fy0, fy1))) != 0)
    return false;
  const int near =
      BilinearCells8Avx2(c, y, ci0, ci1, ri0, ri1, _mm256_set_m128(_mm256_cvtpd_ps(fx1), _mm256_cvtpd_ps(fx0)),
                         _mm256_set_m128(_mm256_cvtpd_ps(fy1), _mm256_cvtpd_ps(fy0)));
  if (near < 0) return false;
  if (near != 0) [[unlikely]] {
    alignas(32) double x8[8], y8[8];
    _mm256_store_pd(x8, px[0]);
    _mm256_store_pd(x8 + 4, px[1]);
    _mm256_store_pd(y8, py[0]);
    _mm256_store_pd(y8 + 4, py[1]);
    for (int l = 0; l < 8; ++l)
      if (near & (1 << l)) BilinearPixel(c, y + l, x8[l], y8[l]);
  }
  return true;
}

// Rows y .. y + 7 of a same-size field read directly (k = 1), the field rows
// y - OffY .. y - OffY + 7 all inside it: the position x + dx (and y + dy) is
// taken as the cell x + Floor(dx) with the fraction dx - Floor(dx) in float,
// without the double position. The double position rounds x + dx by at most
// 2^-22 (x below 2^31), and a fraction below 1 rounds to float by at most
// 2^-25; the bilinear value moves by at most 255 per pixel of position on
// each axis and is continuous across cells and clamps, so the float value
// stays within 1.2e-4 of the double formula's, and the 2^-12 margin of
// BilinearCells8Avx2 holds. False (nothing written) for other blocks.
VZ_TARGET_WARP inline __attribute__((always_inline)) bool BilinearDirect8Avx2(const TBilinearColumn& c, int32_t y) {
  const int64_t first = int64_t(y) - c.OffY;
  if (first < 0 || first + 7 > c.FieldLastRow || c.Width < 2 || c.Height < 2) return false;
  const __m256 dx = _mm256_loadu_ps(c.Dx + first), dy = _mm256_loadu_ps(c.Dy + first);
  // Vectors below 2^22 in size (NaN fails the comparison).
  const __m256 limit = _mm256_set1_ps(4194304.0f), absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  if (_mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(dx, absMask), limit, _CMP_LT_OQ),
                                       _mm256_cmp_ps(_mm256_and_ps(dy, absMask), limit, _CMP_LT_OQ))) != 0xFF)
    return false;
  const __m256 flx = _mm256_floor_ps(dx), fly = _mm256_floor_ps(dy);
  const __m256i ci = _mm256_add_epi32(_mm256_set1_epi32(c.X - c.Left), _mm256_cvttps_epi32(flx));
  const __m256i ri =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32(y - c.Top), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
                       _mm256_cvttps_epi32(fly));
  const __m256i lastCol = _mm256_set1_epi32(c.Width - 2), lastRow = _mm256_set1_epi32(c.Height - 2);
  const __m256i in = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(ci, lastCol), lastCol),
                                      _mm256_cmpeq_epi32(_mm256_max_epu32(ri, lastRow), lastRow));
  if (_mm256_movemask_epi8(in) != -1) return false;
  const int near =
      BilinearCells8Avx2(c, y, _mm256_castsi256_si128(ci), _mm256_extracti128_si256(ci, 1), _mm256_castsi256_si128(ri),
                         _mm256_extracti128_si256(ri, 1), _mm256_sub_ps(dx, flx), _mm256_sub_ps(dy, fly));
  if (near < 0) return false;
  if (near != 0) [[unlikely]]
    for (int l = 0; l < 8; ++l)
      if (near & (1 << l))
        BilinearPixel(c, y + l, double(c.X) + double(c.Dx[first + l]), double(y + l) + double(c.Dy[first + l]));
  return true;
}

// Cubic blocks whose four lanes' 4 x 4 supports lie in two neighbouring
// column sets (five columns) and a window of 16 rows, with fractions in
// [0, 1): the taps come from 16-byte loads and byte shuffles, and the sum runs
// in single precision, column sums first. The weights of a fraction f are
// (1 - f)^3 / 6, 2/3 - f^2 + f^3 / 2, 2/3 - (1 - f)^2 + (1 - f)^3 / 2 and
// f^3 / 6 (the written pieces for f in [0, 1)); in float each lies within
// 6.4 x 2^-25 of the double weight, the four of an axis within 16.2 x 2^-25
// together, so the weights move a sum of bytes by at most 2.5e-4, and the
// fourteen float roundings of values below 256 add at most 1.1e-4. Where the
// float value lies at least 2^-10 from every half-integer it rounds as the
// double one does; the lanes that come closer are redone in double. False
// (nothing written) when the lanes leave the window.
VZ_TARGET_WARP inline __attribute__((always_inline)) bool CubicWindowAvx2(const TBilinearColumn& c, std::size_t o,
                                                                          __m128i ci, __m128i ri, __m256d fx,
                                                                          __m256d fy) {
  auto hmin = [](__m128i v) VZ_TARGET_WARP {
    v = _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  };
  auto hmax = [](__m128i v) VZ_TARGET_WARP {
    v = _mm_max_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_max_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  };
  const __m128i cmin = hmin(ci), rmin = hmin(ri);
  const __m128i spread = _mm_sub_epi32(_mm_unpacklo_epi64(hmax(ci), hmax(ri)), _mm_unpacklo_epi64(cmin, rmin));
  if (_mm_movemask_epi8(_mm_cmpgt_epi32(spread, _mm_setr_epi32(1, 1, 12, 12))) != 0) return false;
  const int32_t c0 = _mm_cvtsi128_si32(cmin), r0 = _mm_cvtsi128_si32(rmin);
  const bool twoColumns = _mm_cvtsi128_si32(spread) != 0;
  // The supports start one column left of and one row above each lane's cell
  // (inside the area: the caller checked).
  const int64_t start = (int64_t(c0) - 1) * c.Height + r0 - 1;
  if (start < 0 || start + (twoColumns ? 4 : 3) * int64_t(c.Height) + 16 > c.PlaneSize) return false;
  const __m128i spreadLanes = _mm_setr_epi8(0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12);
  // Byte 4 j + l: row j of lane l's support.
  const __m128i idx = _mm_add_epi8(_mm_shuffle_epi8(_mm_sub_epi32(ri, rmin), spreadLanes),
                                   _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
  const __m128i right = _mm_shuffle_epi8(_mm_cmpgt_epi32(ci, cmin), spreadLanes);
  const __m128i high = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i ctlL = _mm_or_si128(idx, _mm_and_si128(right, high));
  const __m128i ctlR = _mm_or_si128(idx, _mm_andnot_si128(right, high));
  // Float weights.
  const __m128 one = _mm_set1_ps(1.0f), sixth = _mm_set1_ps(1.0f / 6.0f), twoThirds = _mm_set1_ps(2.0f / 3.0f),
               halfs = _mm_set1_ps(0.5f);
  auto weights = [&](__m128 f, __m128* w) VZ_TARGET_WARP {
    const __m128 t = _mm_sub_ps(one, f);
    const __m128 f2 = _mm_mul_ps(f, f), t2 = _mm_mul_ps(t, t);
    const __m128 f3 = _mm_mul_ps(f2, f), t3 = _mm_mul_ps(t2, t);
    w[0] = _mm_mul_ps(t3, sixth);
    w[1] = _mm_add_ps(_mm_sub_ps(twoThirds, f2), _mm_mul_ps(f3, halfs));
    w[2] = _mm_add_ps(_mm_sub_ps(twoThirds, t2), _mm_mul_ps(t3, halfs));
    w[3] = _mm_mul_ps(f3, sixth);
  };
  __m128 wx[4], wy[4];
  weights(_mm256_cvtpd_ps(fx), wx);
  weights(_mm256_cvtpd_ps(fy), wy);
  const std::size_t hs = static_cast<std::size_t>(c.Height);
  const __m128 margin = _mm_set1_ps(1.0f / 1024.0f);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  for (int p = 0; p < c.Planes; ++p) {
    const uint8_t* s = c.In[p] + start;
    __m128i win[5];
    for (int i = 0; i < 4; ++i) win[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * hs));
    if (twoColumns) win[4] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * hs));
    __m128 r = _mm_setzero_ps();
    for (int i = 0; i < 4; ++i) {
      const __m128i taps = twoColumns ? _mm_or_si128(_mm_shuffle_epi8(win[i], ctlL), _mm_shuffle_epi8(win[i + 1], ctlR))
                                      : _mm_shuffle_epi8(win[i], idx);
      __m128 col = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(taps)), wy[0]);
      col = _mm_add_ps(col, _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(taps, 4))), wy[1]));
      col = _mm_add_ps(col, _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(taps, 8))), wy[2]));
      col = _mm_add_ps(col, _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(taps, 12))), wy[3]));
      r = _mm_add_ps(r, _mm_mul_ps(col, wx[i]));
    }
    const __m128 off = _mm_and_ps(_mm_sub_ps(_mm_sub_ps(r, _mm_floor_ps(r)), halfs), absMask);
    const int near = _mm_movemask_ps(_mm_cmplt_ps(off, margin));
    const __m128i iv = _mm_cvtps_epi32(r);
    int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(iv, iv), _mm_setzero_si128()));
    if (near != 0) {
      alignas(16) int32_t cl[4], rl[4];
      alignas(32) double fxd[4], fyd[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(cl), ci);
      _mm_store_si128(reinterpret_cast<__m128i*>(rl), ri);
      _mm256_store_pd(fxd, fx);
      _mm256_store_pd(fyd, fy);
      uint8_t bytes[4];
      std::memcpy(bytes, &word, 4);
      for (int l = 0; l < 4; ++l) {
        if (!(near & (1 << l))) continue;
        const double wxd[4] = {BSpline(-1.0 - fxd[l]), BSpline(0.0 - fxd[l]), BSpline(1.0 - fxd[l]),
                               BSpline(2.0 - fxd[l])};
        const double wyd[4] = {BSpline(-1.0 - fyd[l]), BSpline(0.0 - fyd[l]), BSpline(1.0 - fyd[l]),
                               BSpline(2.0 - fyd[l])};
        const uint8_t* q = c.In[p] + (std::size_t(cl[l]) - 1) * hs + (std::size_t(rl[l]) - 1);
        double v = 0.0;
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 4; ++j) v += double(q[i * hs + j]) * wxd[i] * wyd[j];
        bytes[l] = ResampledByte(v);
      }
      std::memcpy(&word, bytes, 4);
    }
    std::memcpy(c.Out[p] + o, &word, 4);
  }
  return true;
}

// The four pixels of rows y .. y + 3 of column x from their source
// positions (px, py).
VZ_TARGET_WARP inline __attribute__((always_inline)) bool RenderBlockAvx2(const TBilinearColumn& c, int32_t y,
                                                                          __m256d px, __m256d py) {
  if (!c.Cubic && c.FracInUnit && BilinearWindowAvx2(c, y, px, py)) return true;
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d zero = _mm256_setzero_pd();
  auto axis = [&](__m256d p, double lo, double hi, __m256d& cell, __m256d& next, __m256d& frac) VZ_TARGET_WARP {
    const __m256d lov = _mm256_set1_pd(lo), hiv = _mm256_set1_pd(hi);
    const __m256d low = _mm256_cmp_pd(p, lov, _CMP_NGT_UQ);  // also NaN
    const __m256d high = _mm256_cmp_pd(p, hiv, _CMP_GE_OQ);
    const __m256d t = _mm256_round_pd(p, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    cell = _mm256_blendv_pd(_mm256_blendv_pd(t, hiv, high), lov, low);
    frac = _mm256_blendv_pd(_mm256_sub_pd(p, t), zero, _mm256_or_pd(low, high));
    next = _mm256_min_pd(_mm256_add_pd(cell, one), hiv);
  };
  __m256d col, cn, fx, row, rn, fy;
  axis(px, double(c.Left), c.LastX, col, cn, fx);
  axis(py, double(c.Top), c.LastY, row, rn, fy);
  const __m128i h = _mm_set1_epi32(c.Height);
  const __m128i ci = _mm_sub_epi32(_mm256_cvtpd_epi32(col), _mm_set1_epi32(c.Left));
  const __m128i cni = _mm_sub_epi32(_mm256_cvtpd_epi32(cn), _mm_set1_epi32(c.Left));
  const __m128i ri = _mm_sub_epi32(_mm256_cvtpd_epi32(row), _mm_set1_epi32(c.Top));
  const __m128i rni = _mm_sub_epi32(_mm256_cvtpd_epi32(rn), _mm_set1_epi32(c.Top));
  const __m128i i00 = _mm_add_epi32(_mm_mullo_epi32(ci, h), ri);
  const __m128i i10 = _mm_add_epi32(_mm_mullo_epi32(cni, h), ri);
  const __m128i i01 = _mm_add_epi32(_mm_mullo_epi32(ci, h), rni);
  const __m128i i11 = _mm_add_epi32(_mm_mullo_epi32(cni, h), rni);
  const __m256d kShift = _mm256_set1_pd(6755399441055744.0);
  const __m256d maxv = _mm256_set1_pd(255.0);
  const std::size_t o =
      static_cast<std::size_t>(c.X - c.Left) * static_cast<std::size_t>(c.Height) + static_cast<std::size_t>(y - c.Top);
  auto store = [&](int p, __m256d v) VZ_TARGET_WARP {
    __m256d r = _mm256_sub_pd(_mm256_add_pd(v, kShift), kShift);
    r = _mm256_min_pd(_mm256_max_pd(r, zero), maxv);
    const __m128i iv = _mm256_cvtpd_epi32(r);
    const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(iv, iv), _mm_setzero_si128());
    const int32_t word = _mm_cvtsi128_si32(packed);
    std::memcpy(c.Out[p] + o, &word, 4);
  };
  if (c.Cubic) {
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d inside =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(col, one), _mm256_set1_pd(double(c.Left)), _CMP_GE_OQ),
                                    _mm256_cmp_pd(_mm256_add_pd(col, two), _mm256_set1_pd(c.LastX), _CMP_LE_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(row, one), _mm256_set1_pd(double(c.Top)), _CMP_GE_OQ),
                                    _mm256_cmp_pd(_mm256_add_pd(row, two), _mm256_set1_pd(c.LastY), _CMP_LE_OQ)));
    if (_mm256_movemask_pd(inside) != 0xF) return false;
    if (c.FracInUnit && CubicWindowAvx2(c, o, ci, ri, fx, fy)) return true;
    const __m256d third2 = _mm256_set1_pd(2.0 / 3), sixth = _mm256_set1_pd(6.0);
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    // Halving is exact, so it is a product.
    const __m256d half = _mm256_set1_pd(0.5);
    auto outerPiece = [&](__m256d b) VZ_TARGET_WARP {
      const __m256d t = _mm256_sub_pd(two, b);
      return _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(t, t), t), sixth);
    };
    auto innerPiece = [&](__m256d b) VZ_TARGET_WARP {
      const __m256d bb = _mm256_mul_pd(b, b);
      return _mm256_add_pd(_mm256_sub_pd(third2, bb), _mm256_mul_pd(_mm256_mul_pd(bb, b), half));
    };
    // Each branch is computed only when a lane takes it: the division by 6
    // is the slowest step of a block.
    auto weight = [&](__m256d d) VZ_TARGET_WARP {
      const __m256d b = _mm256_and_pd(d, absMask);
      const __m256d inner = _mm256_cmp_pd(b, one, _CMP_LT_OQ);
      const __m256d within = _mm256_cmp_pd(b, two, _CMP_LE_OQ);
      __m256d w = zero;
      if (_mm256_movemask_pd(_mm256_andnot_pd(inner, within)) != 0) w = _mm256_blendv_pd(zero, outerPiece(b), within);
      if (_mm256_movemask_pd(inner) != 0) w = _mm256_blendv_pd(w, innerPiece(b), inner);
      return w;
    };
    __m256d wx[4], wy[4];
    if (c.FracInUnit) {
      // Fractions in [0, 1): |-1 - f| lies in [1, 2] and |2 - f| in [1, 2]
      // (the outer piece, 1 included), |0 - f| in [0, 1) (the inner piece);
      // only |1 - f| can fall in either.
      const __m256d mone = _mm256_set1_pd(-1.0);
      wx[0] = outerPiece(_mm256_and_pd(_mm256_sub_pd(mone, fx), absMask));
      wy[0] = outerPiece(_mm256_and_pd(_mm256_sub_pd(mone, fy), absMask));
      wx[1] = innerPiece(_mm256_and_pd(_mm256_sub_pd(zero, fx), absMask));
      wy[1] = innerPiece(_mm256_and_pd(_mm256_sub_pd(zero, fy), absMask));
      wx[2] = weight(_mm256_sub_pd(one, fx));
      wy[2] = weight(_mm256_sub_pd(one, fy));
      wx[3] = outerPiece(_mm256_and_pd(_mm256_sub_pd(two, fx), absMask));
      wy[3] = outerPiece(_mm256_and_pd(_mm256_sub_pd(two, fy), absMask));
    } else {
      for (int i = 0; i < 4; ++i) {
        const __m256d di = _mm256_set1_pd(double(i - 1));
        wx[i] = weight(_mm256_sub_pd(di, fx));
        wy[i] = weight(_mm256_sub_pd(di, fy));
      }
    }
    const __m128i base =
        _mm_add_epi32(_mm_mullo_epi32(_mm_sub_epi32(ci, _mm_set1_epi32(1)), h), _mm_sub_epi32(ri, _mm_set1_epi32(1)));
    alignas(16) int32_t j0[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(j0), base);
    if (c.Planes == 4)
      CubicSumsAvx2<4>(c, j0, wx, wy, store);
    else
      CubicSumsAvx2<3>(c, j0, wx, wy, store);
    return true;
  }
  alignas(16) int32_t j00[4], j10[4], j01[4], j11[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(j00), i00);
  _mm_store_si128(reinterpret_cast<__m128i*>(j10), i10);
  _mm_store_si128(reinterpret_cast<__m128i*>(j01), i01);
  _mm_store_si128(reinterpret_cast<__m128i*>(j11), i11);
  if (_mm256_movemask_pd(_mm256_cmp_pd(row, _mm256_set1_pd(c.LastY), _CMP_LT_OQ)) == 0xF) {
    // Every lane's next row is the row below: rows ri and ri + 1 of a column
    // are one 16-bit load, and one shuffle sorts the bytes into the four
    // corners of the four lanes.
    const __m128i corners = _mm_setr_epi8(0, 4, 8, 12, 2, 6, 10, 14, 1, 5, 9, 13, 3, 7, 11, 15);
    for (int p = 0; p < c.Planes; ++p) {
      const uint8_t* s = c.In[p];
      uint16_t q[8];
      for (int l = 0; l < 4; ++l) {
        std::memcpy(&q[2 * l], s + j00[l], 2);
        std::memcpy(&q[2 * l + 1], s + j10[l], 2);
      }
      // Bytes: c00 of lanes 0..3, c10, c01, c11.
      const __m128i b = _mm_shuffle_epi8(_mm_setr_epi16(int16_t(q[0]), int16_t(q[1]), int16_t(q[2]), int16_t(q[3]),
                                                        int16_t(q[4]), int16_t(q[5]), int16_t(q[6]), int16_t(q[7])),
                                         corners);
      const __m256d c00 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(b));
      const __m256d c10 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(b, 4)));
      const __m256d c01 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(b, 8)));
      const __m256d c11 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(b, 12)));
      const __m256d a = _mm256_add_pd(c00, _mm256_mul_pd(fx, _mm256_sub_pd(c10, c00)));
      const __m256d bb = _mm256_add_pd(c01, _mm256_mul_pd(fx, _mm256_sub_pd(c11, c01)));
      store(p, _mm256_add_pd(a, _mm256_mul_pd(fy, _mm256_sub_pd(bb, a))));
    }
    return true;
  }
  for (int p = 0; p < c.Planes; ++p) {
    // Scalar byte loads: hardware gathers are slow on many processors.
    const uint8_t* s = c.In[p];
    const __m256d c00 = _mm256_cvtepi32_pd(_mm_setr_epi32(s[j00[0]], s[j00[1]], s[j00[2]], s[j00[3]]));
    const __m256d c10 = _mm256_cvtepi32_pd(_mm_setr_epi32(s[j10[0]], s[j10[1]], s[j10[2]], s[j10[3]]));
    const __m256d c01 = _mm256_cvtepi32_pd(_mm_setr_epi32(s[j01[0]], s[j01[1]], s[j01[2]], s[j01[3]]));
    const __m256d c11 = _mm256_cvtepi32_pd(_mm_setr_epi32(s[j11[0]], s[j11[1]], s[j11[2]], s[j11[3]]));
    const __m256d a = _mm256_add_pd(c00, _mm256_mul_pd(fx, _mm256_sub_pd(c10, c00)));
    const __m256d b = _mm256_add_pd(c01, _mm256_mul_pd(fx, _mm256_sub_pd(c11, c01)));
    store(p, _mm256_add_pd(a, _mm256_mul_pd(fy, _mm256_sub_pd(b, a))));
  }
  return true;
}

// The positions of rows y .. y + 3 of a same-size field read directly (k = 1:
// the product k d is d itself).
VZ_TARGET_WARP inline __attribute__((always_inline)) void DirectPositionsAvx2(const TBilinearColumn& c, int32_t y,
                                                                              __m256d& px, __m256d& py) {
  __m256d dx, dy;
  const int64_t first = int64_t(y) - c.OffY;
  if (first >= 0 && first + 3 <= c.FieldLastRow) {
    dx = _mm256_cvtps_pd(_mm_loadu_ps(c.Dx + first));
    dy = _mm256_cvtps_pd(_mm_loadu_ps(c.Dy + first));
  } else {
    __m128i iy = _mm_add_epi32(_mm_set1_epi32(y - c.OffY), _mm_setr_epi32(0, 1, 2, 3));
    iy = _mm_min_epi32(_mm_max_epi32(iy, _mm_setzero_si128()), _mm_set1_epi32(c.FieldLastRow));
    alignas(16) int32_t r4[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(r4), iy);
    dx = _mm256_cvtps_pd(_mm_setr_ps(c.Dx[r4[0]], c.Dx[r4[1]], c.Dx[r4[2]], c.Dx[r4[3]]));
    dy = _mm256_cvtps_pd(_mm_setr_ps(c.Dy[r4[0]], c.Dy[r4[1]], c.Dy[r4[2]], c.Dy[r4[3]]));
  }
  const __m256d yd = _mm256_add_pd(_mm256_set1_pd(double(y)), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
  px = _mm256_add_pd(_mm256_set1_pd(double(c.X)), dx);
  py = _mm256_add_pd(yd, dy);
}

VZ_TARGET_WARP bool BilinearBlockAvx2(const TBilinearColumn& c, int32_t y) {
  __m256d px, py;
  DirectPositionsAvx2(c, y, px, py);
  return RenderBlockAvx2(c, y, px, py);
}

// Rows y .. y + 7 in one window; false (nothing written) when they do not fit
// one: the caller renders them as two blocks of four.
VZ_TARGET_WARP bool BilinearBlock8Avx2(const TBilinearColumn& c, int32_t y) {
  if (c.Cubic || !c.FracInUnit) return false;
  if (BilinearDirect8Avx2(c, y)) return true;
  __m256d px[2], py[2];
  DirectPositionsAvx2(c, y, px[0], py[0]);
  DirectPositionsAvx2(c, y + 4, px[1], py[1]);
  return BilinearWindow8Avx2(c, y, px, py);
}

// The same from each lane's vector t (divided by the scale when `reduced`)
// and its selection factor k: p = x + k t, as the scalar formulas write it.
VZ_TARGET_WARP inline __attribute__((always_inline)) void LanePositionsAvx2(const TBilinearColumn& c, int32_t y,
                                                                            __m256d vx, __m256d vy, __m256d kv,
                                                                            bool reduced, double scale, __m256d& px,
                                                                            __m256d& py) {
  if (reduced) {
    const __m256d s = _mm256_set1_pd(scale);
    vx = _mm256_div_pd(vx, s);
    vy = _mm256_div_pd(vy, s);
  }
  const __m256d xd = _mm256_set1_pd(double(c.X));
  const __m256d yd = _mm256_add_pd(_mm256_set1_pd(double(y)), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
  px = _mm256_add_pd(xd, _mm256_mul_pd(kv, vx));
  py = _mm256_add_pd(yd, _mm256_mul_pd(kv, vy));
}

VZ_TARGET_WARP inline __attribute__((always_inline)) bool LaneBlockAvx2(const TBilinearColumn& c, int32_t y, __m256d vx,
                                                                        __m256d vy, __m256d kv, bool reduced,
                                                                        double scale) {
  __m256d px, py;
  LanePositionsAvx2(c, y, vx, vy, kv, reduced, scale, px, py);
  return RenderBlockAvx2(c, y, px, py);
}

VZ_TARGET_WARP bool LaneBlockAvx2(const TBilinearColumn& c, int32_t y, const double* tx, const double* ty,
                                  const double* k, bool reduced, double scale) {
  return LaneBlockAvx2(c, y, _mm256_loadu_pd(tx), _mm256_loadu_pd(ty), _mm256_loadu_pd(k), reduced, scale);
}
#endif

// One column of a field, sampled as TKelWVector::Sample does at the field
// column position fx (fixed for the column) and any row position.
struct TFieldColumn {
  const float* X0 = nullptr;
  const float* X1 = nullptr;
  const float* Y0 = nullptr;
  const float* Y1 = nullptr;
  const TChannel* Mask = nullptr;  // the field's active selection, or null
  int32_t Ix = 0;
  int32_t LastRow = 0;
  double Fx = 0.0;
  TFieldColumn(const TKelWVector& field, double fx) {
    const int32_t w = field.Width();
    LastRow = field.Height() - 1;
    // Trunc(X) >= W - 1 exactly when X >= W - 1; NaN falls to column 0.
    if (fx >= w - 1) {
      Ix = w - 1;
    } else if (fx >= 1.0) {
      Ix = static_cast<int32_t>(fx);
      Fx = fx - Ix;
    }
    X0 = field.Field().X[static_cast<std::size_t>(Ix)];
    Y0 = field.Field().Y[static_cast<std::size_t>(Ix)];
    if (Fx != 0.0) {
      X1 = field.Field().X[static_cast<std::size_t>(Ix) + 1];
      Y1 = field.Field().Y[static_cast<std::size_t>(Ix) + 1];
    }
    const TKelSelect* sel = field.Selection();
    if (sel != nullptr && sel->HasSelection) Mask = &sel->Mask;
  }
  static double Interp(const float* c0, const float* c1, int32_t iy, double fx, double fy) {
    const double v00 = c0[iy];
    if (fx == 0.0) {
      if (fy == 0.0) return v00;
      return v00 + fy * (static_cast<double>(c0[iy + 1]) - v00);
    }
    const double v10 = c1[iy];
    if (fy == 0.0) return v00 + fx * (v10 - v00);
    const double v01 = c0[iy + 1];
    const double v11 = c1[iy + 1];
    const double a = v00 + fx * (v10 - v00);
    const double b = v01 + fx * (v11 - v01);
    return a + fy * (b - a);
  }
  void Sample(double fy, double& dx, double& dy) const {
    int32_t iy = 0;
    double f = 0.0;
    if (fy >= LastRow) {
      iy = LastRow;
    } else if (fy >= 1.0) {
      iy = static_cast<int32_t>(fy);
      f = fy - iy;
    }
    if (Mask != nullptr && Mask->GetPixel(Ix, iy) == 0) {
      dx = 0.0;
      dy = 0.0;
      return;
    }
    dx = Interp(X0, X1, iy, Fx, f);
    dy = Interp(Y0, Y1, iy, Fx, f);
  }
};

// The row rule of TKelWVector::Sample: the row and its fraction.
inline int32_t FieldRow(double fy, int32_t lastRow) {
  if (fy >= lastRow) return lastRow;
  if (fy >= 1.0) return static_cast<int32_t>(fy);
  return 0;
}

// One field column's x blends along the field rows that a column of target
// pixels reads. TKelWVector::Sample blends field columns Ix and Ix + 1 in x
// within row iy and within row iy + 1 (or takes column Ix alone when its x
// fraction is 0), then those two in y; the x blend of a row is the same for
// every pixel that reads the row, so it is taken once per target column, by
// the same expression, and each pixel does only its y step. Each row holds
// (x blend of dx, next row's minus this row's, the same for dy), the
// difference being the y step's own first operation; a row where the field's
// selection is 0 holds zeros (its vector is 0).
struct TFieldRows {
  std::vector<double> Rec;  // four per row
  std::vector<double> X, Y;
  int32_t Lo = 0;       // first row held
  int32_t LastIy = -1;  // the largest row a pixel of the column takes
  // Rows for target rows whose field positions run from fyFirst to fyLast
  // (the row rule is monotonic in the position).
  void Build(const TFieldColumn& fc, double fyFirst, double fyLast) {
    const int32_t a = FieldRow(fyFirst, fc.LastRow), b = FieldRow(fyLast, fc.LastRow);
    Lo = std::min(a, b);
    LastIy = std::max(a, b);
    const int32_t hi = std::min(LastIy + 1, fc.LastRow);
    const std::size_t n = static_cast<std::size_t>(hi - Lo + 1);
    X.resize(n);
    Y.resize(n);
    Rec.resize(4 * n);
    // The field selection's mask column, read straight when it holds the rows.
    const uint8_t* mask = nullptr;
    if (fc.Mask != nullptr) {
      const TChannel& m = *fc.Mask;
      if (fc.Ix >= m.Left() && int64_t(fc.Ix) < int64_t(m.Left()) + m.Width() && Lo >= m.Top() &&
          int64_t(hi) < int64_t(m.Top()) + m.Height())
        mask = m.Data() + static_cast<std::size_t>(int64_t(fc.Ix) - m.Left()) * static_cast<std::size_t>(m.Height()) +
               static_cast<std::size_t>(int64_t(Lo) - m.Top());
    }
    for (int32_t r = Lo; r <= hi; ++r) {
      const std::size_t i = static_cast<std::size_t>(r - Lo);
      const double x0 = fc.X0[r], y0 = fc.Y0[r];
      if (fc.Fx == 0.0) {
        X[i] = x0;
        Y[i] = y0;
      } else {
        X[i] = x0 + fc.Fx * (static_cast<double>(fc.X1[r]) - x0);
        Y[i] = y0 + fc.Fx * (static_cast<double>(fc.Y1[r]) - y0);
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      double* q = Rec.data() + 4 * i;
      const int32_t r = Lo + static_cast<int32_t>(i);
      if (fc.Mask != nullptr && (mask != nullptr ? mask[i] : fc.Mask->GetPixel(fc.Ix, r)) == 0) {
        q[0] = q[1] = q[2] = q[3] = 0.0;
        continue;
      }
      q[0] = X[i];
      q[1] = i + 1 < n ? X[i + 1] - X[i] : 0.0;
      q[2] = Y[i];
      q[3] = i + 1 < n ? Y[i + 1] - Y[i] : 0.0;
    }
  }
};

// The row rule of every target row of the area, the same for every column:
// the field row a target row reads (counted from the first row that the
// columns' TFieldRows hold) and the fraction (the y step reads the next row
// where it is not 0).
struct TRowTable {
  std::vector<int32_t> I0;
  std::vector<double> F;
  int32_t Top = 0;  // the first target row
  void Build(int32_t top, int32_t bottom, int32_t lastRow, const std::function<double(int32_t)>& position) {
    Top = top;
    const std::size_t n = static_cast<std::size_t>(int64_t(bottom) - top);
    I0.resize(n);
    F.resize(n);
    const int32_t a = FieldRow(position(top), lastRow), b = FieldRow(position(bottom - 1), lastRow);
    const int32_t lo = std::min(a, b);
    for (std::size_t i = 0; i < n; ++i) {
      const double fy = position(static_cast<int32_t>(top + int64_t(i)));
      const int32_t iy = FieldRow(fy, lastRow);
      const double f = (fy >= lastRow || !(fy >= 1.0)) ? 0.0 : fy - iy;
      I0[i] = iy - lo;
      F[i] = f;
    }
  }
};

#ifdef VZ_X86_SIMD
// The vectors of rows y .. y + 3 from the row table and the column's rows:
// a0 where the fraction is 0, else a0 + f (a1 - a0) with a1 - a0 held.
VZ_TARGET_WARP inline __attribute__((always_inline)) void TableLanesAvx2(const TFieldRows& rows, const TRowTable& table,
                                                                         int32_t y, __m256d& tx, __m256d& ty) {
  const std::size_t at = static_cast<std::size_t>(y - table.Top);
  const int32_t* i0 = table.I0.data() + at;
  const __m256d f = _mm256_loadu_pd(table.F.data() + at);
  const __m256d moving = _mm256_cmp_pd(f, _mm256_setzero_pd(), _CMP_NEQ_OQ);
  const double* rec = rows.Rec.data();
  const double* q0 = rec + 4 * static_cast<std::size_t>(i0[0]);
  const double* q1 = rec + 4 * static_cast<std::size_t>(i0[1]);
  const double* q2 = rec + 4 * static_cast<std::size_t>(i0[2]);
  const double* q3 = rec + 4 * static_cast<std::size_t>(i0[3]);
  // Lanes 0 and 2, 1 and 3 side by side; the unpacks put them in order.
  const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(q0)), _mm_loadu_pd(q2), 1);
  const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(q1)), _mm_loadu_pd(q3), 1);
  const __m256d c = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(q0 + 2)), _mm_loadu_pd(q2 + 2), 1);
  const __m256d d = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(q1 + 2)), _mm_loadu_pd(q3 + 2), 1);
  const __m256d x0 = _mm256_unpacklo_pd(a, b), dx = _mm256_unpackhi_pd(a, b);
  const __m256d y0 = _mm256_unpacklo_pd(c, d), dy = _mm256_unpackhi_pd(c, d);
  tx = _mm256_blendv_pd(x0, _mm256_add_pd(x0, _mm256_mul_pd(f, dx)), moving);
  ty = _mm256_blendv_pd(y0, _mm256_add_pd(y0, _mm256_mul_pd(f, dy)), moving);
}

// The selection factors of four target rows from their mask bytes, as the
// scalar formula takes them (m / 255 below 255); false when a byte is 0 (the
// pixel is left alone).
VZ_TARGET_WARP inline __attribute__((always_inline)) bool SelectionLanesAvx2(const uint8_t* mask, __m256d& k) {
  int32_t word;
  std::memcpy(&word, mask, 4);
  const __m128i b = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(word));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(b, _mm_setzero_si128())) != 0) return false;
  const __m256d m = _mm256_cvtepi32_pd(b);
  const __m256d full = _mm256_set1_pd(255.0);
  const __m256d partial = _mm256_cmp_pd(m, full, _CMP_LT_OQ);
  k = _mm256_set1_pd(1.0);
  if (_mm256_movemask_pd(partial) != 0) k = _mm256_blendv_pd(k, _mm256_div_pd(m, full), partial);
  return true;
}

// Rows y .. y + 3 of a column on the lane path with the field's x blends
// precomputed (Rows) or a same-size field read directly (Rows null; Dx, Dy of
// the job), and the layer's mask bytes of the four rows (null without an
// active selection). False when the block must be rendered pixel by pixel.
VZ_TARGET_WARP inline __attribute__((always_inline)) bool FieldPositionsAvx2(
    const TBilinearColumn& c, const TFieldRows* rows, const TRowTable* table, int32_t fieldLastRow, int32_t y,
    int32_t offY, bool sameSize, double scale, const uint8_t* mask, const uint8_t* fieldMask, __m256d& px,
    __m256d& py) {
  __m256d k = _mm256_set1_pd(1.0);
  if (mask != nullptr && !SelectionLanesAvx2(mask, k)) return false;
  __m256d tx, ty;
  if (rows == nullptr) {
    // A same-size field read at its integer positions (the samplers return
    // the vector at the clamped position), 0 where its selection's mask
    // column (fieldMask, rows from 0) is 0.
    const int64_t first = int64_t(y) - offY;
    __m128i kept = _mm_setzero_si128();
    if (first >= 0 && first + 3 <= fieldLastRow) {
      tx = _mm256_cvtps_pd(_mm_loadu_ps(c.Dx + first));
      ty = _mm256_cvtps_pd(_mm_loadu_ps(c.Dy + first));
      if (fieldMask != nullptr) {
        int32_t word;
        std::memcpy(&word, fieldMask + first, 4);
        kept = _mm_cmpeq_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)), _mm_setzero_si128());
      }
    } else {
      __m128i iy = _mm_add_epi32(_mm_set1_epi32(y - offY), _mm_setr_epi32(0, 1, 2, 3));
      iy = _mm_min_epi32(_mm_max_epi32(iy, _mm_setzero_si128()), _mm_set1_epi32(fieldLastRow));
      alignas(16) int32_t r4[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(r4), iy);
      tx = _mm256_cvtps_pd(_mm_setr_ps(c.Dx[r4[0]], c.Dx[r4[1]], c.Dx[r4[2]], c.Dx[r4[3]]));
      ty = _mm256_cvtps_pd(_mm_setr_ps(c.Dy[r4[0]], c.Dy[r4[1]], c.Dy[r4[2]], c.Dy[r4[3]]));
      if (fieldMask != nullptr)
        kept = _mm_cmpeq_epi32(_mm_setr_epi32(fieldMask[r4[0]], fieldMask[r4[1]], fieldMask[r4[2]], fieldMask[r4[3]]),
                               _mm_setzero_si128());
    }
    if (fieldMask != nullptr) {
      const __m256d keep = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(kept));
      tx = _mm256_andnot_pd(keep, tx);
      ty = _mm256_andnot_pd(keep, ty);
    }
  } else {
    TableLanesAvx2(*rows, *table, y, tx, ty);
  }
  LanePositionsAvx2(c, y, tx, ty, k, !sameSize, scale, px, py);
  return true;
}

VZ_TARGET_WARP bool FieldBlockAvx2(const TBilinearColumn& c, const TFieldRows* rows, const TRowTable* table,
                                   int32_t fieldLastRow, int32_t y, int32_t offY, bool sameSize, double scale,
                                   const uint8_t* mask, const uint8_t* fieldMask) {
  __m256d px, py;
  if (!FieldPositionsAvx2(c, rows, table, fieldLastRow, y, offY, sameSize, scale, mask, fieldMask, px, py))
    return false;
  return RenderBlockAvx2(c, y, px, py);
}

// Rows y .. y + 7 in one window; false (nothing written) otherwise.
VZ_TARGET_WARP bool FieldBlock8Avx2(const TBilinearColumn& c, const TFieldRows* rows, const TRowTable* table,
                                    int32_t fieldLastRow, int32_t y, int32_t offY, bool sameSize, double scale,
                                    const uint8_t* mask, const uint8_t* fieldMask) {
  if (c.Cubic || !c.FracInUnit) return false;
  __m256d px[2], py[2];
  if (!FieldPositionsAvx2(c, rows, table, fieldLastRow, y, offY, sameSize, scale, mask, fieldMask, px[0], py[0]) ||
      !FieldPositionsAvx2(c, rows, table, fieldLastRow, y + 4, offY, sameSize, scale,
                          mask != nullptr ? mask + 4 : nullptr, fieldMask, px[1], py[1]))
    return false;
  return BilinearWindow8Avx2(c, y, px, py);
}
#endif

// A plane of the target's geometry to read from: Source's own bytes when they
// cover exactly the target area, else a copy of the area (0 outside Source,
// or Fill when Source has no such plane).
struct TReadPlane {
  std::vector<uint8_t> Copy;
  const uint8_t* Data = nullptr;
  void Init(const TChannel* src, bool mustCopy, int32_t left, int32_t top, int32_t w, int32_t h, uint8_t fill) {
    if (src != nullptr && !mustCopy && src->Left() == left && src->Top() == top && src->Width() == w &&
        src->Height() == h) {
      Data = src->Data();
      return;
    }
    Copy.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill);
    if (src != nullptr)
      for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < h; ++y) Copy[static_cast<std::size_t>(x) * h + y] = src->GetPixel(left + x, top + y);
    Data = Copy.data();
  }
};

}  // namespace

void TKelLayer::RenderWarp(const TKelWVector& field, const TKelLayer& source, const TRect& rect, int32_t offX,
                           int32_t offY, double scale, int32_t mode) {
  if (mode != 1 && mode != 2) return;
  const TRect r = ClampToArea(rect, x_, y_, width_, height_);
  if (r.IsEmpty()) return;
  const int32_t W = width_, H = height_, left = x_, top = y_;
  const bool seamActive = field.HasTemporaryMasks() && scale != 1.0;
  TSeamLine seam;
  int32_t rr = 0;
  if (seamActive) {
    // Target pixels whose field position lies strictly inside 1 .. size - 2.
    int32_t x0 = r.Right, x1 = r.Left - 1, y0 = r.Bottom, y1 = r.Top - 1;
    for (int32_t x = r.Left; x < r.Right; ++x) {
      const double fx = scale * (double(x) - offX);
      if (fx > 1.0 && fx < field.Width() - 2) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
      }
    }
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
      const double fy = scale * (double(y) - offY);
      if (fy > 1.0 && fy < field.Height() - 2) {
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
    }
    seam = BuildSeam(field, x0, x1, y0, y1, offX, offY, scale);
    rr = RoundToInt(field.TemporaryMask1()->GetRadius() / scale);
  }
  const bool sameSize = field.Width() == W && field.Height() == H;
  const bool directField =
      sameSize && W > 0 && H > 0 && (field.Selection() == nullptr || !field.Selection()->HasSelection);
  const TKelSelect* sel = selection_;
  const bool selActive = sel != nullptr && sel->HasSelection;

  const bool alias = &source == this;
  const bool withAlpha = HasAlpha();
  const int planes = withAlpha ? 4 : 3;
  TReadPlane in[4];
  in[0].Init(&source.R, alias, left, top, W, H, 0);
  in[1].Init(&source.G, alias, left, top, W, H, 0);
  in[2].Init(&source.B, alias, left, top, W, H, 0);
  if (withAlpha) in[3].Init(source.Alpha(), alias, left, top, W, H, 255);
  // Without an active selection every pixel of the area is rendered. A plane
  // shared with another holder (the history's before-copy, say) then takes a
  // new array instead of a copy of the whole plane: the bands copy the rows
  // outside the area of their columns from the old array, and the columns
  // outside the area are copied after them. Same bytes, one pass.
  TChannel* outPlanes[4] = {&R, &G, &B, withAlpha ? Alpha() : nullptr};
  TPixelArray kept[4];
  bool anyKept = false;
  if (!selActive)
    for (int p = 0; p < planes; ++p) {
      TChannel& plane = *outPlanes[p];
      if (plane.Pixels().IsShared() && plane.Pixels().Width() == W && plane.Pixels().Height() == H) {
        kept[p] = plane.Pixels();
        plane.AssignPixels(TPixelArray::Unfilled(W, H));
        anyKept = true;
      }
    }
  uint8_t* out[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int p = 0; p < planes; ++p) out[p] = outPlanes[p]->MutableData();
  // Rows Top .. Bottom - 1 of column x (picture coordinates) from the old
  // arrays.
  auto copyKept = [&](int32_t x, int64_t fromRow, int64_t toRow) {
    if (fromRow >= toRow) return;
    const std::size_t o =
        static_cast<std::size_t>(x - left) * static_cast<std::size_t>(H) + static_cast<std::size_t>(fromRow - top);
    for (int p = 0; p < planes; ++p)
      if (!kept[p].Empty()) std::memcpy(out[p] + o, kept[p].Data() + o, static_cast<std::size_t>(toRow - fromRow));
  };

  const double lastX = double(left) + W - 1;
  const double lastY = double(top) + H - 1;
  const std::size_t hs = static_cast<std::size_t>(H);
  const int64_t work = r.Width() * r.Height() * (mode == 2 ? 40 : 12);
  const uint8_t* inData[4] = {in[0].Data, in[1].Data, in[2].Data, withAlpha ? in[3].Data : nullptr};
#ifdef VZ_X86_SIMD
  // Indices of the gathers are 32-bit.
  const bool lanes = cpu::Active() >= cpu::Level::Avx2;
  const bool vectorBlocks = directField && !selActive && lanes && int64_t(W) * H < (int64_t(1) << 31) &&
                            std::abs(int64_t(offY)) < (int64_t(1) << 30);
  // Everything else (a selection on the layer or the field, a field of
  // another size) computes each lane's vector and factor as the scalar
  // formulas do and renders the lanes together; columns that cross the lip
  // seam stay scalar.
  const bool fracInUnit = left >= 0 && top >= 0;
  const bool laneBlocks =
      !vectorBlocks && lanes && field.Width() > 0 && field.Height() > 0 && int64_t(W) * H < (int64_t(1) << 31);
  // A same-size field on a column where the layer's mask is 255 on every
  // row of the area and the field's mask is non-zero on every row the column
  // reads renders as without either selection (k = 1, no vector kept at 0):
  // the direct lanes. The workspace's selections are whole.
  const bool sameLanes = !vectorBlocks && sameSize && W > 0 && H > 0 && lanes && int64_t(W) * H < (int64_t(1) << 31) &&
                         std::abs(int64_t(offY)) < (int64_t(1) << 30);
  const TKelSelect* fieldSel =
      field.Selection() != nullptr && field.Selection()->HasSelection ? field.Selection() : nullptr;
  auto smallestByte = [](const TChannel& m, int32_t x, int64_t fromRow, int64_t toRow, int& smallest) {
    if (x < m.Left() || int64_t(x) >= int64_t(m.Left()) + m.Width() || fromRow < m.Top() ||
        toRow > int64_t(m.Top()) + m.Height())
      return false;
    const uint8_t* c = m.Data() + static_cast<std::size_t>(x - m.Left()) * static_cast<std::size_t>(m.Height()) +
                       static_cast<std::size_t>(fromRow - m.Top());
    smallest = SmallestByteAvx2(c, toRow - fromRow);
    return true;
  };
  auto Unrestricted = [&](int32_t x) {
    int smallest = 0;
    if (selActive && !(smallestByte(sel->Mask, x, r.Top, r.Bottom, smallest) && smallest == 255)) return false;
    if (fieldSel == nullptr) return true;
    const int64_t last = field.Height() - 1;
    const int32_t ix = static_cast<int32_t>(std::clamp<int64_t>(int64_t(x) - offX, 0, field.Width() - 1));
    return smallestByte(fieldSel->Mask, ix, std::clamp<int64_t>(int64_t(r.Top) - offY, 0, last),
                        std::clamp<int64_t>(int64_t(r.Bottom) - 1 - offY, 0, last) + 1, smallest) &&
           smallest != 0;
  };
#endif

  // The row rule of the field rows, once for every column.
  [[maybe_unused]] TRowTable rowTable;
#ifdef VZ_X86_SIMD
  if (laneBlocks && !directField && r.Bottom - r.Top >= 4)
    rowTable.Build(r.Top, r.Bottom, field.Height() - 1,
                   [&](int32_t yy) { return sameSize ? double(yy) - offY : scale * (double(yy) - offY); });
#endif
  ParallelForBands(r.Left, r.Right, work, [&](int64_t xb, int64_t xe) {
    [[maybe_unused]] TFieldRows rows;
    for (int64_t xl = xb; xl < xe; ++xl) {
      const int32_t x = static_cast<int32_t>(xl);
      if (anyKept) {
        copyKept(x, top, r.Top);
        copyKept(x, r.Bottom, int64_t(top) + H);
      }
      const std::size_t ix = static_cast<std::size_t>(std::clamp<int64_t>(int64_t(x) - offX, 0, field.Width() - 1));
      const float* fdx = sameSize ? field.Field().X[ix] : nullptr;
      const float* fdy = sameSize ? field.Field().Y[ix] : nullptr;
      auto pixel = [&](int32_t y) {
        double m = 255.0;
        if (selActive) {
          const uint8_t mv = sel->Mask.GetPixel(x, y);
          if (mv == 0) return;
          m = mv;
        }
        const double k = (selActive && m < 255.0) ? m / 255.0 : 1.0;
        double px, py;
        if (directField) {
          // Integer field positions: the samplers return the vector at the
          // clamped position itself.
          const std::size_t iy =
              static_cast<std::size_t>(std::clamp<int64_t>(int64_t(y) - offY, 0, field.Height() - 1));
          px = x + k * double(fdx[iy]);
          py = y + k * double(fdy[iy]);
        } else if (sameSize) {
          const double fx = double(x) - offX;
          const double fy = double(y) - offY;
          px = x + k * field.SampleDx(fx, fy);
          py = y + k * field.SampleDy(fx, fy);
        } else {
          const double fx = scale * (double(x) - offX);
          const double fy = scale * (double(y) - offY);
          double t = 0.0;
          if (seam.Built && x > seam.Left + rr && x < seam.Right - rr) t = field.SampleLipMask(fx, fy);
          if (t > 16.0) {
            const double here = field.SampleDy(fx, fy);
            const double next = field.SampleDy(fx, y < seam.RowAt(x) ? fy - 1.0 : fy + 1.0);
            px = x + field.SampleDx(fx, fy) / scale;
            py = y + (here * (255.0 - t) + next * t) / 255.0 / scale;
          } else {
            px = x + k * (field.SampleDx(fx, fy) / scale);
            py = y + k * (field.SampleDy(fx, fy) / scale);
          }
        }
        int32_t col, row;
        double fx = 0.0, fy = 0.0;
        if (!(px > left)) {
          col = left;
        } else if (px >= lastX) {
          col = static_cast<int32_t>(lastX);
        } else {
          col = static_cast<int32_t>(px);
          fx = px - col;
        }
        if (!(py > top)) {
          row = top;
        } else if (py >= lastY) {
          row = static_cast<int32_t>(lastY);
        } else {
          row = static_cast<int32_t>(py);
          fy = py - row;
        }
        const std::size_t ci = static_cast<std::size_t>(col - left);
        const std::size_t ri = static_cast<std::size_t>(row - top);
        const std::size_t oi = static_cast<std::size_t>(x - left) * hs + static_cast<std::size_t>(y - top);
        const bool cubic = mode == 2 && col - 1 >= left && col + 2 <= lastX && row - 1 >= top && row + 2 <= lastY;
        if (cubic) {
          const double wx[4] = {BSpline(-1.0 - fx), BSpline(0.0 - fx), BSpline(1.0 - fx), BSpline(2.0 - fx)};
          const double wy[4] = {BSpline(-1.0 - fy), BSpline(0.0 - fy), BSpline(1.0 - fy), BSpline(2.0 - fy)};
          for (int p = 0; p < planes; ++p) {
            const uint8_t* s = in[p].Data + (ci - 1) * hs + (ri - 1);
            double v = 0.0;
            for (int i = 0; i < 4; ++i)
              for (int j = 0; j < 4; ++j) v += double(s[i * hs + j]) * wx[i] * wy[j];
            out[p][oi] = ResampledByte(v);
          }
        } else {
          const std::size_t cn = col < lastX ? ci + 1 : ci;
          const std::size_t rn = row < lastY ? ri + 1 : ri;
          for (int p = 0; p < planes; ++p) {
            const uint8_t* s = in[p].Data;
            const double c00 = s[ci * hs + ri], c10 = s[cn * hs + ri];
            const double c01 = s[ci * hs + rn], c11 = s[cn * hs + rn];
            const double a = c00 + fx * (c10 - c00);
            const double b = c01 + fx * (c11 - c01);
            out[p][oi] = ResampledByte(a + fy * (b - a));
          }
        }
      };
      int32_t y = r.Top;
#ifdef VZ_X86_SIMD
      if (vectorBlocks || (sameLanes && Unrestricted(x))) {
        const TBilinearColumn job{fdx,       fdy, offY, field.Height() - 1, x,      left, top,    lastX,
                                  lastY,     W,   H,    int64_t(W) * H,     inData, out,  planes, mode == 2,
                                  fracInUnit};
        for (; y + 8 <= r.Bottom; y += 8)
          if (!BilinearBlock8Avx2(job, y))
            for (int32_t h = 0; h < 8; h += 4)
              if (!BilinearBlockAvx2(job, y + h))
                for (int32_t k = 0; k < 4; ++k) pixel(y + h + k);
        for (; y + 4 <= r.Bottom; y += 4)
          if (!BilinearBlockAvx2(job, y))
            for (int32_t k = 0; k < 4; ++k) pixel(y + k);
      } else if (laneBlocks && !(seam.Built && x > seam.Left + rr && x < seam.Right - rr) && y + 4 <= r.Bottom) {
        const TBilinearColumn job{fdx,    fdy,   0,      0,         x,         left,
                                  top,    lastX, lastY,  W,         H,         int64_t(W) * H,
                                  inData, out,   planes, mode == 2, fracInUnit};
        const TFieldColumn fc(field, sameSize ? double(x) - offX : scale * (double(x) - offX));
        const TFieldRows* fieldRows = nullptr;
        // A same-size field restricted by a selection whose mask holds the
        // field's whole column: read directly, its mask beside it.
        const uint8_t* fieldMask = nullptr;
        if (sameSize && fc.Mask != nullptr) {
          const TChannel& m = *fc.Mask;
          if (fc.Ix >= m.Left() && int64_t(fc.Ix) < int64_t(m.Left()) + m.Width() && m.Top() <= 0 &&
              int64_t(m.Top()) + m.Height() >= field.Height())
            fieldMask = m.Data() + static_cast<std::size_t>(int64_t(fc.Ix) - m.Left()) * m.Height() - m.Top();
        }
        const bool direct = directField || fieldMask != nullptr;
        if (!direct) {
          auto position = [&](int32_t yy) { return sameSize ? double(yy) - offY : scale * (double(yy) - offY); };
          rows.Build(fc, position(y), position(r.Bottom - 1));
          fieldRows = &rows;
        }
        // The layer's mask column when it holds every row of the column.
        const uint8_t* maskColumn = nullptr;
        bool maskDirect = true;
        if (selActive) {
          const TChannel& m = sel->Mask;
          maskDirect = x >= m.Left() && int64_t(x) < int64_t(m.Left()) + m.Width() && r.Top >= m.Top() &&
                       int64_t(r.Bottom) <= int64_t(m.Top()) + m.Height();
          if (maskDirect) maskColumn = m.Data() + static_cast<std::size_t>(x - m.Left()) * m.Height();
        }
        if (maskDirect)
          for (; y + 8 <= r.Bottom; y += 8) {
            if (FieldBlock8Avx2(job, fieldRows, fieldRows ? &rowTable : nullptr, field.Height() - 1, y, offY, sameSize,
                                scale, maskColumn ? maskColumn + (y - sel->Mask.Top()) : nullptr, fieldMask))
              continue;
            for (int32_t h = 0; h < 8; h += 4)
              if (!FieldBlockAvx2(job, fieldRows, fieldRows ? &rowTable : nullptr, field.Height() - 1, y + h, offY,
                                  sameSize, scale, maskColumn ? maskColumn + (y + h - sel->Mask.Top()) : nullptr,
                                  fieldMask))
                for (int32_t k = 0; k < 4; ++k) pixel(y + h + k);
          }
        for (; y + 4 <= r.Bottom; y += 4) {
          bool done;
          if (maskDirect) {
            done =
                FieldBlockAvx2(job, fieldRows, fieldRows ? &rowTable : nullptr, field.Height() - 1, y, offY, sameSize,
                               scale, maskColumn ? maskColumn + (y - sel->Mask.Top()) : nullptr, fieldMask);
          } else {
            double tx[4], ty[4], kk[4];
            bool open = true;
            for (int32_t l = 0; l < 4 && open; ++l) {
              const int32_t yl = y + l;
              const uint8_t mv = sel->Mask.GetPixel(x, yl);
              if (mv == 0) {
                open = false;  // a pixel the selection keeps: render the block pixel by pixel
                break;
              }
              const double m = mv;
              kk[l] = m < 255.0 ? m / 255.0 : 1.0;
              if (directField) {
                const std::size_t iy =
                    static_cast<std::size_t>(std::clamp<int64_t>(int64_t(yl) - offY, 0, field.Height() - 1));
                tx[l] = double(fdx[iy]);
                ty[l] = double(fdy[iy]);
              } else {
                fc.Sample(sameSize ? double(yl) - offY : scale * (double(yl) - offY), tx[l], ty[l]);
              }
            }
            done = open && LaneBlockAvx2(job, y, tx, ty, kk, !sameSize, scale);
          }
          if (!done)
            for (int32_t k = 0; k < 4; ++k) pixel(y + k);
        }
      }
#endif
      for (; y < r.Bottom; ++y) pixel(y);
    }
  });
  if (anyKept) {
    auto copyColumns = [&](int64_t from, int64_t to) {
      ParallelForBands(from, to, (to - from) * H, [&](int64_t b, int64_t e) {
        for (int64_t x = b; x < e; ++x) copyKept(static_cast<int32_t>(x), top, int64_t(top) + H);
      });
    };
    copyColumns(left, r.Left);
    copyColumns(r.Right, int64_t(left) + W);
  }
  IProgress& progress = Progress();
  for (int32_t y = r.Top; y < r.Bottom; ++y) progress.Step(1);
}

void TKelLayer::BlurMouthEdge(const TKelWVector& field, int32_t offX, int32_t offY, double scale) {
  // A scale so small that the brush radius 2 / Scale passes 1000 pixels is no
  // preview scale; nothing is done rather than building a huge brush.
  if (!field.HasTemporaryMasks() || !(scale > 0.0) || !std::isfinite(scale) || !(2.0 / scale <= 1000.0)) return;
  const int32_t savedRadius = GetRadius();
  const int32_t savedOpacity = GetOpacity();
  const int32_t savedHardness = GetHardness();
  const int32_t h = RoundToInt(2.0 / scale);
  SetRadius(h + 1);
  SetOpacity(96);
  SetHardness(0);

  const TKelSelect& m1 = *field.TemporaryMask1();
  const int32_t x0 = static_cast<int32_t>(std::max<int64_t>(int64_t(offX) + h, x_));
  const int32_t x1 = static_cast<int32_t>(std::clamp<int64_t>(
      std::min<int64_t>(int64_t(TruncToInt(m1.Width() / scale)) + offX - h - 1, int64_t(x_) + width_ - 1), INT32_MIN,
      INT32_MAX));
  const int32_t y0 = static_cast<int32_t>(std::max<int64_t>(int64_t(offY) + h, y_));
  const int32_t y1 = static_cast<int32_t>(std::clamp<int64_t>(
      std::min<int64_t>(int64_t(TruncToInt(m1.Height() / scale)) + offY - h - 1, int64_t(y_) + height_ - 1), INT32_MIN,
      INT32_MAX));
  const TSeamLine seam = BuildSeam(field, x0, x1, y0, y1, offX, offY, scale);
  if (seam.Built) {
    const int32_t rr = RoundToInt(m1.GetRadius() / scale);
    TChannel* planes[3] = {&R, &G, &B};
    for (int32_t x = seam.Left + rr + 1; x < seam.Right - rr; ++x) {
      const int32_t s = seam.RowAt(x);
      for (int32_t y = seam.Top; y < seam.Bottom; ++y) {
        double f;
        if (y == s)
          f = 0.8;
        else if (y == s + 1)
          f = 0.9;
        else if (scale < 0.75 && (y == s - 1 || y == s + 2))
          f = 0.95;
        else
          continue;
        for (TChannel* p : planes) p->SetPixel(x, y, ToByte(p->GetPixel(x, y) * f));
      }
    }
    for (int32_t x = seam.Left; x < seam.Right; ++x) SmoothBrushAt(x, seam.RowAt(x));
  }
  SetRadius(savedRadius);
  SetOpacity(savedOpacity);
  SetHardness(savedHardness);
}

}  // namespace vz
