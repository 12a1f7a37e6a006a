// Eyebrow and eyelash stamps: a template picture stretched along the chord
// from an anchor to an end point and bent so that its own middle line (the
// quadratic curve through its red, blue and green marker pixels) follows the
// curve through the end point, a bend point and the anchor.
//
// Everything is computed in the template frame, the coordinates in which the
// chord runs horizontally from the anchor. Both curves are drawn as 2-D
// quadratic Bezier polylines into per-column arrays; their difference is the
// vertical shift applied when the template is sampled. A bend that makes a
// curve fold back over itself (x not monotonic along it) is not representable
// and leaves columns of the earlier segment in place. The final drawing samples
// bilinearly into a temporary layer and sharpens it; the preview samples the
// stored template at the nearest pixel straight into the target. Both have a
// direct form over the planes' columns and keep the pixel-by-pixel form as
// their reference (SetStampReference). The direct final drawing keeps no
// temporary layer where the sharpening blurs at full scale: column bands
// sample, blur, sharpen and blend their own columns (sampling the blur's
// reach on either side again). The direct preview takes the template pixel's
// quotients by k from a product by 1 / k where an error bound proves that
// product rounds alike (see PreviewColumnAvx2).

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/core/numbers.h"
#include "raster/blur_kernels.h"
#include "raster/colour_models.h"
#include "raster/cpu_level.h"
#include "raster/eyebrow_stamps.h"
#include "raster/kel_layer.h"
#include "raster/layer_internal.h"
#include "raster/parallel.h"

namespace vz {

namespace {

using TMarkers = TKelLayer::TStampMarkers;  // template pixel coordinates

enum class TMarker { None, Red, Green, Blue };

inline TMarker Classify(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (a != 255) return TMarker::None;
  if (r == 255 && g == 0 && b == 0) return TMarker::Red;
  if (r == 0 && g == 0 && b == 255) return TMarker::Blue;
  if (r == 0 && g == 255 && b == 0) return TMarker::Green;
  return TMarker::None;
}

// Scans x outer, y inner; the last pixel of each colour wins. With Replace,
// each marker is replaced at the moment it is found by the mean of its four
// neighbours (alpha, then R, G, B), missing border neighbours mirrored.
TMarkers ScanMarkers(TKelLayer& stamp, bool replace) {
  TMarkers m;
  const int32_t w = stamp.Width(), h = stamp.Height();
  TChannel* planes[4] = {stamp.Alpha(), &stamp.R, &stamp.G, &stamp.B};
  uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  const uint8_t* cdata[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int p = 0; p < 4; ++p) {
    if (planes[p] == nullptr) continue;
    if (replace) data[p] = planes[p]->MutableData();
    cdata[p] = replace ? data[p] : static_cast<const TChannel*>(planes[p])->Data();
  }
  const std::size_t hs = static_cast<std::size_t>(h);
  auto at = [&](int p, int32_t x, int32_t y) -> int32_t {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return cdata[p][static_cast<std::size_t>(x) * hs + static_cast<std::size_t>(y)];
  };
  for (int32_t x = 0; x < w; ++x)
    for (int32_t y = 0; y < h; ++y) {
      const std::size_t k = static_cast<std::size_t>(x) * hs + static_cast<std::size_t>(y);
      const uint8_t a = cdata[0] ? cdata[0][k] : 255;
      const TMarker t = Classify(cdata[1][k], cdata[2][k], cdata[3][k], a);
      if (t == TMarker::None) continue;
      if (t == TMarker::Red) m.HasRed = true, m.Red = TPoint{x, y};
      if (t == TMarker::Green) m.HasGreen = true, m.Green = TPoint{x, y};
      if (t == TMarker::Blue) m.HasBlue = true, m.Blue = TPoint{x, y};
      if (!replace) continue;
      const int32_t xl = x == 0 ? x + 1 : x - 1;
      const int32_t xr = x == w - 1 ? x - 1 : x + 1;
      const int32_t yu = y == 0 ? y + 1 : y - 1;
      const int32_t yd = y == h - 1 ? y - 1 : y + 1;
      for (int p = 0; p < 4; ++p) {
        if (data[p] == nullptr) continue;
        data[p][k] = static_cast<uint8_t>((at(p, xl, y) + at(p, xr, y) + at(p, x, yu) + at(p, x, yd)) >> 2);
      }
    }
  return m;
}

std::atomic<bool> stampReference{false};

// Round half to even, as RoundToInt, without a library call where the value
// is small enough for the addition trick (default rounding mode).
inline int32_t RoundNear(double v) {
  if (!(std::fabs(v) < 1073741824.0)) return RoundToInt(v);
  constexpr double kShift = 6755399441055744.0;  // 1.5 x 2^52
  return static_cast<int32_t>((v + kShift) - kShift);
}

#ifdef VZ_X86_SIMD
// One target column of the preview, four rows at a time: each row's template
// pixel by the written expressions (the frame products of the column and the
// row, the bend between two curve entries, the quotient by k rounded half to
// even), then its alpha. Rows whose template pixel paints (inside the
// template, no marker, alpha x opacity above 255) go to Paint as (row,
// template index, alpha x opacity >> 8); rows where a rounding leaves the
// lanes' range go to Scalar. Returns the first row not looked at (the rows
// past the last whole block).
//
// The quotients. Round(q) with q = fl(n / k) is taken from r = fl(n x
// fl(1 / k)): |r - q| <= 3.0001 x 2^-53 |r| (one rounding in 1 / k, one in
// the product, one in q), below 2^-21 for |r| < 2^29. Where r lies more than
// 2^-20 from the nearest half-integer, q lies on the same side of every
// half-integer, so Round(q) = Round(r), and no tie is possible. Only blocks
// with a lane nearer than that (or beyond 2^29) divide.
struct TPreviewColumn {
  const double* SinY;
  const double* CosY;
  int32_t Rows;
  double CosX, SinX, X1, Y1, OffX, OffY, K, InvK, Xs;
  const float* D;  // the bend per chord column, L + 1 entries
  int32_t L;
  int32_t Sw, Sh;
  const uint8_t* Alpha;  // null: opaque
  int32_t Opacity;
  TPoint Markers[3];
  // Without recolouring: the template's colour planes, and the target's
  // colour planes at the column's first row, blended here.
  const uint8_t* In[3];
  uint8_t* Out[3];
};

// Round(fl(n / k)) half to even per lane, and the mask of the lanes whose
// rounding is exact in 32 bits (|quotient| < 2^30): the others go scalar.
VZ_TARGET_AVX2 inline __m128i RoundQuotientAvx2(__m256d n, __m256d k, __m256d invK, int care, int& bad) {
  const __m256d kShift = _mm256_set1_pd(6755399441055744.0);
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m256d r = _mm256_mul_pd(n, invK);
  const __m256d rn = _mm256_sub_pd(_mm256_add_pd(r, kShift), kShift);
  const __m256d away = _mm256_and_pd(_mm256_sub_pd(r, rn), absMask);
  const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(r, absMask), _mm256_set1_pd(536870912.0), _CMP_LT_OQ),
                                   _mm256_cmp_pd(away, _mm256_set1_pd(0.5 - 1.0 / 1048576.0), _CMP_LT_OQ));
  if ((_mm256_movemask_pd(ok) & care) == care) {
    bad = 0;
    return _mm256_cvtpd_epi32(rn);
  }
  const __m256d q = _mm256_div_pd(n, k);
  bad = (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(q, absMask), _mm256_set1_pd(1073741824.0), _CMP_LT_OQ)) ^ 0xF) &
        care;
  return _mm256_cvtpd_epi32(_mm256_sub_pd(_mm256_add_pd(q, kShift), kShift));
}

// The bend D(s) per lane: between two curve entries where 0 <= s < L, the
// last entry at s = L, 0 elsewhere. Lanes within one chord column share
// their two entries.
VZ_TARGET_AVX2 inline __m256d BendAvx2(__m256d sPos, const float* d, int32_t l) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  const __m256d lD = _mm256_set1_pd(double(l));
  const __m256d inRange = _mm256_and_pd(_mm256_cmp_pd(sPos, zero, _CMP_GE_OQ), _mm256_cmp_pd(sPos, lD, _CMP_LT_OQ));
  const int inMask = _mm256_movemask_pd(inRange);
  __m256d bend = zero;
  if (inMask != 0) {
    const __m256d jd = _mm256_blendv_pd(zero, _mm256_round_pd(sPos, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), inRange);
    const __m256d f = _mm256_sub_pd(sPos, jd);
    alignas(16) int32_t jj[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(jj), _mm256_cvtpd_epi32(jd));
    __m256d d0, d1;
    if (inMask == 0xF && jj[0] == jj[1] && jj[0] == jj[2] && jj[0] == jj[3]) {
      d0 = _mm256_set1_pd(double(d[jj[0]]));
      d1 = _mm256_set1_pd(double(d[jj[0] + 1]));
    } else {
      d0 = _mm256_cvtps_pd(_mm_setr_ps(d[jj[0]], d[jj[1]], d[jj[2]], d[jj[3]]));
      d1 = _mm256_cvtps_pd(_mm_setr_ps(d[jj[0] + 1], d[jj[1] + 1], d[jj[2] + 1], d[jj[3] + 1]));
    }
    const __m256d val = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, f), d0), _mm256_mul_pd(f, d1));
    bend = _mm256_blendv_pd(zero, val, inRange);
  }
  return _mm256_blendv_pd(bend, _mm256_set1_pd(double(d[l])), _mm256_cmp_pd(sPos, lD, _CMP_EQ_OQ));
}

VZ_TARGET_AVX2 void StampRoundQuotientsAvx2(const double n[4], double k, int32_t out[4], int& bad) {
  const __m128i q = RoundQuotientAvx2(_mm256_loadu_pd(n), _mm256_set1_pd(k), _mm256_set1_pd(1.0 / k), 0xF, bad);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), q);
}

VZ_TARGET_AVX2 int32_t PreviewColumnAvx2(const TPreviewColumn& c, int32_t* paint, int32_t& paintCount, int32_t* scalar,
                                         int32_t& scalarCount) {
  const __m256d cosX = _mm256_set1_pd(c.CosX), sinX = _mm256_set1_pd(c.SinX);
  const __m256d x1 = _mm256_set1_pd(c.X1), y1 = _mm256_set1_pd(c.Y1);
  const __m256d offX = _mm256_set1_pd(c.OffX), offY = _mm256_set1_pd(c.OffY), k = _mm256_set1_pd(c.K);
  const __m256d invK = _mm256_set1_pd(c.InvK);
  const __m256d xs = _mm256_set1_pd(c.Xs);
  const __m128i swV = _mm_set1_epi32(c.Sw), shV = _mm_set1_epi32(c.Sh);
  const __m128i minus1 = _mm_set1_epi32(-1);
  int32_t j = 0;
  for (; j + 4 <= c.Rows; j += 4) {
    const __m256d u = _mm256_add_pd(_mm256_add_pd(cosX, _mm256_loadu_pd(c.SinY + j)), x1);
    int aBad = 0;
    const __m128i tx = RoundQuotientAvx2(_mm256_sub_pd(u, offX), k, invK, 0xF, aBad);
    // Lanes whose column is inside the template (the scalar form looks no
    // further for the others).
    const __m128i txIn = _mm_and_si128(_mm_cmpgt_epi32(tx, minus1), _mm_cmplt_epi32(tx, swV));
    const int txMask = _mm_movemask_ps(_mm_castsi128_ps(txIn)) & ~aBad;
    if (aBad != 0)
      for (int l = 0; l < 4; ++l)
        if ((aBad >> l) & 1) scalar[scalarCount++] = j + l;
    if (txMask == 0) continue;
    const __m256d v = _mm256_add_pd(_mm256_sub_pd(_mm256_loadu_pd(c.CosY + j), sinX), y1);
    const __m256d sv = _mm256_add_pd(v, BendAvx2(_mm256_sub_pd(u, xs), c.D, c.L));
    int bBad = 0;
    const __m128i ty = RoundQuotientAvx2(_mm256_sub_pd(sv, offY), k, invK, txMask, bBad);
    if (bBad != 0)
      for (int l = 0; l < 4; ++l)
        if ((bBad >> l) & 1) scalar[scalarCount++] = j + l;
    const __m128i tyIn = _mm_and_si128(_mm_cmpgt_epi32(ty, minus1), _mm_cmplt_epi32(ty, shV));
    int hit = _mm_movemask_ps(_mm_castsi128_ps(tyIn)) & txMask & ~bBad;
    if (hit == 0) continue;
    if (c.Out[0] != nullptr) {
      __m128i marker = _mm_setzero_si128();
      for (const TPoint& m : c.Markers)
        marker = _mm_or_si128(
            marker, _mm_and_si128(_mm_cmpeq_epi32(tx, _mm_set1_epi32(m.X)), _mm_cmpeq_epi32(ty, _mm_set1_epi32(m.Y))));
      hit &= ~_mm_movemask_ps(_mm_castsi128_ps(marker));
      if (hit == 0) continue;
      // Lanes are built in registers (a vector loaded from bytes stored one
      // lane at a time would stall on the store forwarding).
      const __m128i siV = _mm_add_epi32(_mm_mullo_epi32(tx, shV), ty);
      const int32_t si[4] = {_mm_cvtsi128_si32(siV), _mm_extract_epi32(siV, 1), _mm_extract_epi32(siV, 2),
                             _mm_extract_epi32(siV, 3)};
      auto lanes = [&](const uint8_t* plane, int mask, int32_t none) {
        int32_t v[4];
        for (int l = 0; l < 4; ++l) v[l] = ((mask >> l) & 1) ? (plane ? int32_t(plane[si[l]]) : 255) : none;
        return _mm_setr_epi32(v[0], v[1], v[2], v[3]);
      };
      const __m128i aa = _mm_srli_epi32(_mm_mullo_epi32(lanes(c.Alpha, hit, 0), _mm_set1_epi32(c.Opacity)), 8);
      const __m128i paints = _mm_cmpgt_epi32(aa, _mm_setzero_si128());
      const int paintMask = _mm_movemask_ps(_mm_castsi128_ps(paints));
      if (paintMask == 0) continue;
      const __m128i rest = _mm_sub_epi32(_mm_set1_epi32(256), aa);
      for (int p = 0; p < 3; ++p) {
        int32_t word;
        std::memcpy(&word, c.Out[p] + j, 4);
        const __m128i t = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(word));
        const __m128i mixed = _mm_srli_epi32(
            _mm_add_epi32(_mm_mullo_epi32(lanes(c.In[p], paintMask, 0), aa), _mm_mullo_epi32(rest, t)), 8);
        const __m128i v = _mm_blendv_epi8(t, mixed, paints);
        word = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(v, v), _mm_setzero_si128()));
        std::memcpy(c.Out[p] + j, &word, 4);
      }
      continue;
    }
    alignas(16) int32_t txs[4], tys[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(txs), tx);
    _mm_store_si128(reinterpret_cast<__m128i*>(tys), ty);
    for (int l = 0; l < 4; ++l) {
      if (!((hit >> l) & 1)) continue;
      const TPoint tp{txs[l], tys[l]};
      if (tp == c.Markers[0] || tp == c.Markers[1] || tp == c.Markers[2]) continue;
      const int32_t si = txs[l] * c.Sh + tys[l];
      const int32_t al = c.Alpha ? c.Alpha[si] : 255;
      const int32_t aa = (c.Opacity * al) >> 8;
      if (aa <= 0) continue;
      paint[3 * paintCount] = j + l;
      paint[3 * paintCount + 1] = si;
      paint[3 * paintCount + 2] = aa;
      ++paintCount;
    }
  }
  return j;
}
#endif

#ifdef VZ_X86_SIMD
// One target column of the final drawing, four rows at a time: the frame
// position by the written expressions, the bend between two curve entries,
// the floor of negative values as TChannel::SampleBilinear takes it, and the
// bilinear sample of the template's four planes (R, G, B, alpha) from one
// 2 x 2 neighbourhood, rounded half to even by the addition trick. Lanes
// whose neighbourhood is not inside the template are not done; the mask of
// the lanes done is returned and their bytes go to Values[plane][lane].
struct TFinalColumn {
  const double* SinY;
  const double* CosY;
  double CosX, SinX, X1, Y1, Xs;
  const float* D;  // the bend per chord column, L + 1 entries
  int32_t L;
  double Sl, St, Sw, Sh;  // the template planes' offset and size
  int32_t Shs;            // column stride of the template planes
  const uint8_t* In[4];
};

VZ_TARGET_AVX2 int FinalBlockAvx2(const TFinalColumn& c, int32_t j, uint8_t values[4][4], int& blank) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  const __m256d u =
      _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(c.CosX), _mm256_loadu_pd(c.SinY + j)), _mm256_set1_pd(c.X1));
  const __m256d v =
      _mm256_add_pd(_mm256_sub_pd(_mm256_loadu_pd(c.CosY + j), _mm256_set1_pd(c.SinX)), _mm256_set1_pd(c.Y1));
  const __m256d sv = _mm256_add_pd(v, BendAvx2(_mm256_sub_pd(u, _mm256_set1_pd(c.Xs)), c.D, c.L));
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m256d limit = _mm256_set1_pd(1073741824.0);
  const __m256d within = _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(u, absMask), limit, _CMP_LE_OQ),
                                       _mm256_cmp_pd(_mm256_and_pd(sv, absMask), limit, _CMP_LE_OQ));
  // The integer part, one less for negative values (as SampleBilinear).
  auto lower = [&](__m256d p) VZ_TARGET_AVX2 {
    const __m256d t = _mm256_round_pd(p, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    return _mm256_sub_pd(t, _mm256_and_pd(_mm256_cmp_pd(p, zero, _CMP_LT_OQ), one));
  };
  const __m256d ix = lower(u), iy = lower(sv);
  const __m256d px = _mm256_sub_pd(ix, _mm256_set1_pd(c.Sl)), py = _mm256_sub_pd(iy, _mm256_set1_pd(c.St));
  const __m256d inside =
      _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(px, zero, _CMP_GE_OQ), _mm256_cmp_pd(py, zero, _CMP_GE_OQ)),
                    _mm256_and_pd(_mm256_cmp_pd(_mm256_add_pd(px, one), _mm256_set1_pd(c.Sw), _CMP_LT_OQ),
                                  _mm256_cmp_pd(_mm256_add_pd(py, one), _mm256_set1_pd(c.Sh), _CMP_LT_OQ)));
  // SampleBilinear gives 0 in every plane beyond its limit, and where the
  // whole 2 x 2 neighbourhood lies outside the template (GetPixel reads 0
  // there): the blank lanes.
  const __m256d away = _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(_mm256_add_pd(px, one), zero, _CMP_LT_OQ),
                                                 _mm256_cmp_pd(_mm256_add_pd(py, one), zero, _CMP_LT_OQ)),
                                    _mm256_or_pd(_mm256_cmp_pd(px, _mm256_set1_pd(c.Sw), _CMP_GE_OQ),
                                                 _mm256_cmp_pd(py, _mm256_set1_pd(c.Sh), _CMP_GE_OQ)));
  blank = _mm256_movemask_pd(
      _mm256_or_pd(_mm256_andnot_pd(within, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))), _mm256_and_pd(within, away)));
  const int done = _mm256_movemask_pd(_mm256_and_pd(within, inside));
  if (done == 0) return 0;
  const __m256d fx = _mm256_sub_pd(u, ix), fy = _mm256_sub_pd(sv, iy);
  // Offsets of the lanes not done point at the template's first pixel.
  const __m256d doneV = _mm256_and_pd(within, inside);
  const __m128i o = _mm_add_epi32(_mm_mullo_epi32(_mm256_cvtpd_epi32(_mm256_and_pd(doneV, px)), _mm_set1_epi32(c.Shs)),
                                  _mm256_cvtpd_epi32(_mm256_and_pd(doneV, py)));
  alignas(16) int32_t off[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(off), o);
  const __m256d kShift = _mm256_set1_pd(6755399441055744.0);
  const std::size_t stride = static_cast<std::size_t>(c.Shs);
  // Where every lane done samples at a whole column (fx = +0), the top and
  // bottom values are the pixel and the one below it exactly (a + 0 (b - a)
  // = a); where the row is whole too (fy = +0), the sample is the pixel.
  const int wholeX = _mm256_movemask_pd(_mm256_cmp_pd(fx, zero, _CMP_EQ_OQ)) & done;
  const int wholeY = _mm256_movemask_pd(_mm256_cmp_pd(fy, zero, _CMP_EQ_OQ)) & done;
  if (wholeX == done && wholeY == done) {
    for (int p = 0; p < 4; ++p)
      for (int l = 0; l < 4; ++l) values[p][l] = c.In[p][off[l]];
    return done;
  }
  if (wholeX == done) {
    for (int p = 0; p < 4; ++p) {
      const uint8_t* s = c.In[p];
      uint16_t q[4];
      for (int l = 0; l < 4; ++l) std::memcpy(&q[l], s + off[l], 2);
      // Bytes: a (the pixel) of lanes 0..3, then c (the next row).
      const __m128i bytes =
          _mm_shuffle_epi8(_mm_setr_epi16(int16_t(q[0]), int16_t(q[1]), int16_t(q[2]), int16_t(q[3]), 0, 0, 0, 0),
                           _mm_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, -1, -1, -1, -1, -1, -1, -1, -1));
      const __m256d a = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(bytes));
      const __m256d cc = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4)));
      const __m256d value = _mm256_add_pd(a, _mm256_mul_pd(fy, _mm256_sub_pd(cc, a)));
      const __m128i iv = _mm256_cvtpd_epi32(_mm256_sub_pd(_mm256_add_pd(value, kShift), kShift));
      const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(iv, iv), _mm_setzero_si128());
      const int32_t word = _mm_cvtsi128_si32(packed);
      std::memcpy(values[p], &word, 4);
    }
    return done;
  }
  const __m128i corners = _mm_setr_epi8(0, 4, 8, 12, 2, 6, 10, 14, 1, 5, 9, 13, 3, 7, 11, 15);
  for (int p = 0; p < 4; ++p) {
    const uint8_t* s = c.In[p];
    uint16_t q[8];
    for (int l = 0; l < 4; ++l) {
      std::memcpy(&q[2 * l], s + off[l], 2);
      std::memcpy(&q[2 * l + 1], s + off[l] + stride, 2);
    }
    // Bytes: a (the pixel) of lanes 0..3, b (the next column), c (the next
    // row), d (both).
    const __m128i bytes = _mm_shuffle_epi8(_mm_setr_epi16(int16_t(q[0]), int16_t(q[1]), int16_t(q[2]), int16_t(q[3]),
                                                          int16_t(q[4]), int16_t(q[5]), int16_t(q[6]), int16_t(q[7])),
                                           corners);
    const __m256d a = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(bytes));
    const __m256d b = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4)));
    const __m256d cc = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 8)));
    const __m256d d = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 12)));
    const __m256d top = _mm256_add_pd(a, _mm256_mul_pd(fx, _mm256_sub_pd(b, a)));
    const __m256d bottom = _mm256_add_pd(cc, _mm256_mul_pd(fx, _mm256_sub_pd(d, cc)));
    const __m256d value = _mm256_add_pd(top, _mm256_mul_pd(fy, _mm256_sub_pd(bottom, top)));
    const __m128i iv = _mm256_cvtpd_epi32(_mm256_sub_pd(_mm256_add_pd(value, kShift), kShift));
    const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(iv, iv), _mm_setzero_si128());
    const int32_t word = _mm_cvtsi128_si32(packed);
    std::memcpy(values[p], &word, 4);
  }
  return done;
}
#endif

// The preview may address the planes directly: the target's colour planes
// cover the drawn rectangle, and the template's planes are its own size at
// (0, 0).
bool PreviewDirect(const TKelLayer& target, const TKelLayer& stamp, const TInclusiveRect& rect, int32_t sw,
                   int32_t sh) {
  const TRect want{rect.Left, rect.Top, rect.Right + 1, rect.Bottom + 1};
  for (const TChannel* p : {&target.R, &target.G, &target.B})
    if (p->Left() != target.R.Left() || p->Top() != target.R.Top() || p->Height() != target.R.Height() ||
        !(Intersect(p->Bounds(), want) == want))
      return false;
  const TRect own{0, 0, sw, sh};
  for (const TChannel* p : {&stamp.R, &stamp.G, &stamp.B, static_cast<const TChannel*>(stamp.Alpha())})
    if (p != nullptr && !(p->Bounds() == own)) return false;
  return true;
}

// The template's four planes lie over one another (the final drawing gives
// it alpha first).
bool SameGeometry4(const TKelLayer& stamp) {
  const TChannel* a = stamp.Alpha();
  return a != nullptr && stamp.G.SameGeometry(stamp.R) && stamp.B.SameGeometry(stamp.R) && a->SameGeometry(stamp.R);
}

// The target's colour planes lie over one another and cover the inclusive
// rectangle.
bool CoversRect(const TKelLayer& target, const TInclusiveRect& rect) {
  const TRect want{rect.Left, rect.Top, rect.Right + 1, rect.Bottom + 1};
  for (const TChannel* p : {&target.R, &target.G, &target.B})
    if (!p->SameGeometry(target.R) || !(Intersect(p->Bounds(), want) == want)) return false;
  return true;
}

struct TFrame {
  double Cos = 1.0, Sin = 0.0;
  double X1 = 0.0, Y1 = 0.0;
  void ToFrame(double x, double y, double& u, double& v) const {
    u = Cos * (x - X1) + Sin * (y - Y1) + X1;
    v = Cos * (y - Y1) - Sin * (x - X1) + Y1;
  }
  void ToImage(double u, double v, double& x, double& y) const {
    x = Cos * (u - X1) - Sin * (v - Y1) + X1;
    y = Cos * (v - Y1) + Sin * (u - X1) + Y1;
  }
};

// Quadratic Bezier through P0, Pm, P2 walked in N segments into curve[x - xs].
void DrawCurve(std::vector<float>& curve, int32_t L, int64_t xs, const int64_t p0[2], const int64_t pm[2],
               const int64_t p2[2], int32_t segments) {
  const int64_t ax = p0[0] + p2[0] - 2 * pm[0], bx = 2 * (pm[0] - p0[0]);
  const int64_t ay = p0[1] + p2[1] - 2 * pm[1], by = 2 * (pm[1] - p0[1]);
  double px = double(p0[0]), py = double(p0[1]);
  for (int32_t i = 1; i <= segments; ++i) {
    const double t = double(i) / segments;
    const double cx = t * (double(ax) * t + double(bx)) + double(p0[0]);
    const double cy = t * (double(ay) * t + double(by)) + double(p0[1]);
    const double tp = Trunc(px), tc = Trunc(cx);
    if (tc != tp) {
      const double slope = (cy - py) / (cx - px);
      // Columns outside 0 <= x - xs <= L are never written.
      for (double x = std::max(tp, double(xs)); x <= std::min(tc, double(xs) + L); x += 1.0) {
        const double j = x - double(xs);
        if (j >= 0.0 && j <= L) curve[static_cast<std::size_t>(j)] = static_cast<float>((x - px) * slope + py);
      }
    }
    px = cx;
    py = cy;
  }
}

// The unsharp mask that the final drawing applies to its temporary layer
// (threshold 0, amount 1, scale 1), where the blur runs at full scale: the
// kernel and the column passes of the layer's Gaussian blur over the whole
// temporary rectangle. With threshold 0 and amount 1 the sharpened value is
// v + (v - blurred), clamped to 0..255.
struct TFusedSharpen {
  blur::Kernel Kernel;
  std::unique_ptr<blur::FastBlur> Fast;

  // False where the unsharp mask would blur at a reduced scale, not at all,
  // or with the 64-bit passes (sigmas outside about 0.3 to 290; the full
  // scale needs a radius of at most 10).
  bool Prepare(int32_t cols, int32_t rows, double radius) {
    if (!std::isfinite(radius) || TKelLayer::WorkingScalePerMille(int64_t(cols) * rows, radius) != 1000) return false;
    int32_t n = 0;
    TChannel::GaussianKernel(std::max(radius, 0.5), Kernel.k, n);
    Kernel.n = n;
    if (n <= 1) return false;
    Kernel.Prepare();
    if (!blur::FastBlur::Fits(Kernel)) return false;
    Fast = std::make_unique<blur::FastBlur>(Kernel, cols, rows);
    return true;
  }
};

// The final drawing without a temporary layer: column bands sample their
// columns (and the blur's reach on either side) into band buffers, then per
// column blur and sharpen alpha, and where some pixel paints, R, G and B, and
// blend them into the target. Columns whose samples have alpha 0 throughout
// paint nothing (a sharpened 0 stays 0) and are skipped. The target's planes
// are made writable at the first pixel that paints, as before.
template <typename Sample>
void DrawFused(TKelLayer& target, const TInclusiveRect& rect, uint8_t opacity, const TFusedSharpen* sharpen,
               const Sample& sampleColumn) {
  const int32_t cols = rect.Right - rect.Left + 1, rows = rect.Bottom - rect.Top + 1;
  const int32_t halo = sharpen != nullptr ? sharpen->Kernel.h : 0;
  const std::size_t rs = static_cast<std::size_t>(rows);
  const std::size_t th = static_cast<std::size_t>(target.R.Height());
  const std::size_t t0 = static_cast<std::size_t>(rect.Top - target.R.Top());
  const int32_t op = opacity;
  std::once_flag writable;
  std::exception_ptr failure;
  uint8_t* dst[3] = {nullptr, nullptr, nullptr};
  ParallelForBands(0, cols, int64_t(cols) * rows * (sharpen != nullptr ? 24 : 8), [&](int64_t b64, int64_t e64) {
    const int32_t b = static_cast<int32_t>(b64), e = static_cast<int32_t>(e64);
    const int32_t first = std::max(0, b - halo), last = std::min(cols, e + halo);
    const std::size_t n = static_cast<std::size_t>(last - first);
    // Every byte is sampled before it is read: no zero fill.
    const std::unique_ptr<uint8_t[]> buf(new uint8_t[4 * n * rs]);
    std::vector<uint8_t> someAlpha(n);
    auto plane = [&](int p, int32_t c) {
      return buf.get() + (static_cast<std::size_t>(p) * n + static_cast<std::size_t>(c - first)) * rs;
    };
    for (int32_t c = first; c < last; ++c) {
      uint8_t* const o[4] = {plane(0, c), plane(1, c), plane(2, c), plane(3, c)};
      sampleColumn(rect.Left + c, o);
      uint8_t any = 0;
      for (std::size_t y = 0; y < rs; ++y) any |= o[3][y];
      someAlpha[static_cast<std::size_t>(c - first)] = any;
    }
    std::optional<blur::FastBlur::Scratch> scratch;
    if (sharpen != nullptr) scratch.emplace(*sharpen->Fast);
    std::vector<uint8_t> blurred(rs), weight(rs);
    auto blurColumn = [&](int p, int32_t c) -> const uint8_t* {
      const blur::View none;
      sharpen->Fast->Column(*scratch, blur::View{plane(p, first), rs, first}, none, none, c, false, blurred.data());
      return blurred.data();
    };
    for (int32_t c = b; c < e; ++c) {
      if (someAlpha[static_cast<std::size_t>(c - first)] == 0) continue;
      const uint8_t* a = plane(3, c);
      uint8_t any = 0;
      if (sharpen != nullptr) {
        const uint8_t* bl = blurColumn(3, c);
        for (std::size_t y = 0; y < rs; ++y) {
          const int32_t s = std::clamp(2 * int32_t(a[y]) - int32_t(bl[y]), 0, 255);
          weight[y] = static_cast<uint8_t>((op * s) >> 8);
          any |= weight[y];
        }
      } else {
        for (std::size_t y = 0; y < rs; ++y) {
          weight[y] = static_cast<uint8_t>((op * a[y]) >> 8);
          any |= weight[y];
        }
      }
      if (any == 0) continue;
      std::call_once(writable, [&] {
        try {
          dst[0] = target.R.MutableData();
          dst[1] = target.G.MutableData();
          dst[2] = target.B.MutableData();
        } catch (...) {
          failure = std::current_exception();
        }
      });
      if (failure) return;
      for (int p = 0; p < 3; ++p) {
        const uint8_t* v = plane(p, c);
        const uint8_t* bl = sharpen != nullptr ? blurColumn(p, c) : nullptr;
        uint8_t* out = dst[p] + static_cast<std::size_t>(rect.Left + c - target.R.Left()) * th + t0;
        // Weight 0 gives the target's own value back ((256 t) >> 8 = t), so
        // every row takes the same steps.
        if (bl != nullptr)
          for (std::size_t y = 0; y < rs; ++y) {
            const int32_t w = weight[y];
            const int32_t s = std::clamp(2 * int32_t(v[y]) - int32_t(bl[y]), 0, 255);
            out[y] = static_cast<uint8_t>((s * w + (256 - w) * out[y]) >> 8);
          }
        else
          for (std::size_t y = 0; y < rs; ++y) {
            const int32_t w = weight[y];
            out[y] = static_cast<uint8_t>((v[y] * w + (256 - w) * out[y]) >> 8);
          }
      }
    }
  });
  if (failure) std::rethrow_exception(failure);
}

// Previews drawn one after the other with the columns of all of them in one
// thread team: each stamp's direct preview hands its column body here and
// runs the rest of the chain from inside its own frame (so that what the body
// refers to stays alive); the last one runs every body, column band by
// column band, in the stamps' order. A stamp drawn otherwise first draws
// the bodies handed over before it.
class TPreviewBatch {
 public:
  TPreviewBatch(TKelLayer& target, std::span<const TStampPreviewJob> jobs, bool recolour, TColor colour, double gamma)
      : target_(target), jobs_(jobs), recolour_(recolour), colour_(colour), gamma_(gamma) {}
  void Run();
  void Defer(int64_t first, int64_t last, int64_t work, const std::function<void(int64_t, int64_t)>& body) {
    pending_.push_back(TPending{first, last, body});
    work_ += work;
    Run();
  }
  void Flush();

 private:
  struct TPending {
    int64_t First, Last;
    std::function<void(int64_t, int64_t)> Body;
  };
  TKelLayer& target_;
  std::span<const TStampPreviewJob> jobs_;
  bool recolour_;
  TColor colour_;
  double gamma_;
  std::vector<TPending> pending_;
  int64_t work_ = 0;
  std::size_t next_ = 0;
  bool finished_ = false;
};

void TPreviewBatch::Flush() {
  if (pending_.empty()) return;
  // The columns any stamp covers, end to end, split into bands by count.
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const TPending& p : pending_) spans.emplace_back(p.First, p.Last);
  std::sort(spans.begin(), spans.end());
  std::size_t n = 0;
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first <= spans[n].second)
      spans[n].second = std::max(spans[n].second, spans[i].second);
    else
      spans[++n] = spans[i];
  spans.resize(n + 1);
  std::vector<int64_t> start(spans.size() + 1, 0);
  for (std::size_t i = 0; i < spans.size(); ++i) start[i + 1] = start[i] + (spans[i].second - spans[i].first);
  ParallelForBands(0, start.back(), work_, [&](int64_t vb, int64_t ve) {
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const int64_t lo = std::max(vb, start[i]), hi = std::min(ve, start[i + 1]);
      if (lo >= hi) continue;
      const int64_t a = spans[i].first + (lo - start[i]), b = spans[i].first + (hi - start[i]);
      for (const TPending& p : pending_) {
        const int64_t x0 = std::max(a, p.First), x1 = std::min(b, p.Last);
        if (x0 < x1) p.Body(x0, x1);
      }
    }
  });
  pending_.clear();
  work_ = 0;
}

void StampImpl(TKelLayer& target, TKelLayer& stamp, int32_t x1, int32_t y1, int32_t x3, int32_t y3, int32_t x2,
               int32_t y2, uint8_t opacity, TInclusiveRect& rect, bool extendsLeft, bool recolour, TColor colour,
               double gamma, double sharpenRadius, bool final,
               const std::function<void(const TInclusiveRect&)>* beforeWrite, const TMarkers* markers,
               TPreviewBatch* batch) {
  const double ddx = double(x2) - x1, ddy = double(y2) - y1;
  const double lf = Round(std::sqrt(ddx * ddx + ddy * ddy));
  if (!(lf > 0.0) || lf > 1e8) return;
  const int32_t L = static_cast<int32_t>(lf);
  if (stamp.Width() <= 0 || stamp.Height() <= 0) return;

  const TMarkers mk =
      markers != nullptr && !stampReference.load(std::memory_order_relaxed) ? *markers : ScanMarkers(stamp, false);
  if (!mk.HasRed || !mk.HasGreen || !mk.HasBlue || mk.Red.X == mk.Green.X) return;
  const double k = double(L) / std::fabs(double(mk.Green.X) - mk.Red.X);
  const double scaledW = Round(k * stamp.Width());
  const double scaledH = Round(k * stamp.Height());
  const double limit = 4.0 * double(target.Width()) * double(target.Height());
  if (scaledW < 1.0 || scaledH < 1.0 || scaledW * scaledH > limit) return;

  const double a = std::atan2(double(y1) - y2, double(x2) - x1);
  const double theta = extendsLeft ? std::numbers::pi - a : -a;
  TFrame fr{std::cos(theta), std::sin(theta), double(x1), double(y1)};
  const int64_t apx = extendsLeft ? int64_t(x1) - L : int64_t(x1) + L;
  const int64_t apy = y1;
  const int64_t xs = std::min<int64_t>(x1, apx);
  double bu, bv;
  fr.ToFrame(x3, y3, bu, bv);
  const int64_t b1[2] = {RoundToInt(bu), RoundToInt(bv)};

  const int32_t offX = RoundToInt(double(x1) - k * mk.Green.X);
  const int32_t offY = RoundToInt(double(y1) - k * mk.Green.Y);
  const int64_t b2[2] = {RoundToInt(k * mk.Blue.X + offX), RoundToInt(k * mk.Blue.Y + offY)};

  int32_t W, H;
  if (final) {
    ScanMarkers(stamp, true);
    // A template without alpha reads as opaque; outside it, alpha is 0.
    if (!stamp.HasAlpha()) stamp.AddAlpha();
    stamp.ResizeToWidth(static_cast<int32_t>(scaledW));
    stamp.SetOffset(offX, offY);
    W = stamp.Width();
    H = stamp.Height();
  } else {
    stamp.SetOffset(0, 0);
    W = static_cast<int32_t>(scaledW);
    H = static_cast<int32_t>(scaledH);
  }

  const int32_t segments = final ? 30 : 10;
  std::vector<float> c1(static_cast<std::size_t>(L) + 1, 0.0f), c2(c1.size(), 0.0f), d(c1.size(), 0.0f);
  const int64_t ap[2] = {apx, apy};
  const int64_t an[2] = {x1, y1};
  const bool aFirst = apx < x1;
  DrawCurve(c1, L, xs, aFirst ? ap : an, b1, aFirst ? an : ap, segments);
  DrawCurve(c2, L, xs, aFirst ? ap : an, b2, aFirst ? an : ap, segments);
  double M = 0.0;
  for (std::size_t j = 0; j < d.size(); ++j) {
    d[j] = static_cast<float>(double(c2[j]) - double(c1[j]));
    M = std::max(M, std::fabs(double(d[j])));
  }

  const double g = Round(M + 0.5);
  const double cu[4] = {offX - g, offX + W + g, offX - g, offX + W + g};
  const double cv[4] = {offY - g, offY - g, offY + H + g, offY + H + g};
  double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
  for (int i = 0; i < 4; ++i) {
    double x, y;
    fr.ToImage(cu[i], cv[i], x, y);
    x = Round(x);
    y = Round(y);
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  const double tx0 = target.X(), tx1 = double(target.X()) + target.Width() - 1;
  const double ty0 = target.Y(), ty1 = double(target.Y()) + target.Height() - 1;
  const int32_t left = static_cast<int32_t>(std::clamp(minX, tx0, tx1));
  const int32_t right = static_cast<int32_t>(std::clamp(maxX, tx0, tx1));
  const int32_t top = static_cast<int32_t>(std::clamp(minY, ty0, ty1));
  const int32_t bottom = static_cast<int32_t>(std::clamp(maxY, ty0, ty1));
  rect = TInclusiveRect{left, top, right, bottom};

  std::array<uint8_t, 256> gammaTable{};
  for (int i = 0; i < 256; ++i)
    gammaTable[static_cast<std::size_t>(i)] = ClampByte(RoundToInt(255.0 * std::pow(i / 255.0, gamma)));
  const uint8_t cr = ColorR(colour), cg = ColorG(colour), cb = ColorB(colour);
  auto recolourPixel = [&](uint8_t& r, uint8_t& gg, uint8_t& b) {
    const double y = 0.299 * r + 0.587 * gg + 0.114 * b;
    r = cr;
    gg = cg;
    b = cb;
    SetLuminance(r, gg, b, gammaTable[static_cast<std::size_t>(std::clamp(Round(y), 0.0, 255.0))]);
  };
  auto bend = [&](double s) -> double {
    if (s == L) return d[static_cast<std::size_t>(L)];
    if (s >= 0.0 && s < L) {
      const std::size_t j = static_cast<std::size_t>(s);
      const double f = s - double(j);
      return (1.0 - f) * d[j] + f * d[j + 1];
    }
    return 0.0;
  };
  auto blend = [&](int32_t x, int32_t y, int32_t alpha, uint8_t r, uint8_t gg, uint8_t b) {
    const int32_t aa = (int32_t(opacity) * alpha) >> 8;
    if (aa <= 0) return;
    target.R.SetPixel(x, y, static_cast<uint8_t>((r * aa + (256 - aa) * target.R.GetPixel(x, y)) >> 8));
    target.G.SetPixel(x, y, static_cast<uint8_t>((gg * aa + (256 - aa) * target.G.GetPixel(x, y)) >> 8));
    target.B.SetPixel(x, y, static_cast<uint8_t>((b * aa + (256 - aa) * target.B.GetPixel(x, y)) >> 8));
  };

  if (final) {
    const bool direct = !stampReference.load(std::memory_order_relaxed) && SameGeometry4(stamp);
    const int32_t rows = bottom - top + 1;
    const int32_t cols = right - left + 1;
    std::vector<double> sinY, cosY;
    if (direct) {
      sinY.resize(static_cast<std::size_t>(rows));
      cosY.resize(static_cast<std::size_t>(rows));
      for (int32_t y = top; y <= bottom; ++y) {
        sinY[static_cast<std::size_t>(y - top)] = fr.Sin * (double(y) - fr.Y1);
        cosY[static_cast<std::size_t>(y - top)] = fr.Cos * (double(y) - fr.Y1);
      }
    }
    const TChannel* planes[4] = {&stamp.R, &stamp.G, &stamp.B, stamp.Alpha()};
    const uint8_t* in[4] = {nullptr, nullptr, nullptr, nullptr};
    int64_t sl = 0, st = 0, sw = 0, sh = 0;
    if (direct) {
      for (int p = 0; p < 4; ++p) in[p] = planes[p]->Data();
      sl = stamp.R.Left(), st = stamp.R.Top(), sw = stamp.R.Width(), sh = stamp.R.Height();
    }
    const std::size_t shs = static_cast<std::size_t>(sh);
#ifdef VZ_X86_SIMD
    // Offsets of the template's pixels are 32-bit in the lanes.
    const bool lanes = direct && cpu::Active() >= cpu::Level::Avx2 && sw * sh < (int64_t(1) << 31) &&
                       std::abs(sl) < (int64_t(1) << 30) && std::abs(st) < (int64_t(1) << 30);
#endif
    // The samples of temporary column x (R, G, B, alpha into o[0..3], rows
    // top..bottom) through raw column pointers: the frame position is the
    // written expression (products per column and per row, summed in the same
    // order), and one 2 x 2 neighbourhood serves all four planes where it lies
    // inside the template; elsewhere the plane-by-plane sample decides.
    auto sampleColumn = [&](int32_t x, uint8_t* const o[4]) {
      const double cosX = fr.Cos * (double(x) - fr.X1);
      const double sinX = fr.Sin * (double(x) - fr.X1);
      auto store = [&](int32_t j, uint8_t r, uint8_t gg, uint8_t bl, uint8_t al) {
        if (recolour) recolourPixel(r, gg, bl);
        const std::size_t k = static_cast<std::size_t>(j);
        o[0][k] = r;
        o[1][k] = gg;
        o[2][k] = bl;
        o[3][k] = al;
      };
      auto pixel = [&](int32_t j) {
        const double u = cosX + sinY[static_cast<std::size_t>(j)] + fr.X1;
        const double v = cosY[static_cast<std::size_t>(j)] - sinX + fr.Y1;
        const double sv = v + bend(u - double(xs));
        int32_t value[4];
        constexpr double kLimit = 1073741824.0;  // as TChannel::SampleBilinear
        bool done = false;
        if (std::fabs(u) <= kLimit && std::fabs(sv) <= kLimit) {
          int32_t ix = static_cast<int32_t>(u);
          if (u < 0) --ix;
          int32_t iy = static_cast<int32_t>(sv);
          if (sv < 0) --iy;
          const int64_t px = int64_t(ix) - sl, py = int64_t(iy) - st;
          if (px >= 0 && py >= 0 && px + 1 < sw && py + 1 < sh) {
            const double fx = u - ix, fy = sv - iy;
            const std::size_t o4 = static_cast<std::size_t>(px) * shs + static_cast<std::size_t>(py);
            for (int p = 0; p < 4; ++p) {
              const uint8_t* q = in[p] + o4;
              const double a = q[0], c = q[1], bb = q[shs], d = q[shs + 1];
              const double tp = a + fx * (bb - a);
              const double bt = c + fx * (d - c);
              // A convex combination of bytes: nearbyint by the addition trick.
              value[p] = RoundNear(tp + fy * (bt - tp));
            }
            done = true;
          }
        }
        if (!done)
          for (int p = 0; p < 4; ++p) value[p] = TChannel::SampleBilinear(planes[p], u, sv);
        store(j, static_cast<uint8_t>(value[0]), static_cast<uint8_t>(value[1]), static_cast<uint8_t>(value[2]),
              static_cast<uint8_t>(value[3]));
      };
      int32_t j = 0;
#ifdef VZ_X86_SIMD
      if (lanes) {
        const TFinalColumn fc{sinY.data(),
                              cosY.data(),
                              cosX,
                              sinX,
                              fr.X1,
                              fr.Y1,
                              double(xs),
                              d.data(),
                              L,
                              double(sl),
                              double(st),
                              double(sw),
                              double(sh),
                              static_cast<int32_t>(sh),
                              {in[0], in[1], in[2], in[3]}};
        for (; j + 4 <= rows; j += 4) {
          uint8_t values[4][4];
          int blank = 0;
          const int done = FinalBlockAvx2(fc, j, values, blank);
          if ((done | blank) == 0xF && !recolour) {
            const std::size_t k = static_cast<std::size_t>(j);
            for (int p = 0; p < 4; ++p) {
              for (int l = 0; l < 4; ++l)
                if ((blank >> l) & 1) values[p][l] = 0;
              std::memcpy(o[p] + k, values[p], 4);
            }
            continue;
          }
          for (int l = 0; l < 4; ++l)
            if ((done >> l) & 1)
              store(j + l, values[0][l], values[1][l], values[2][l], values[3][l]);
            else if ((blank >> l) & 1)
              store(j + l, 0, 0, 0, 0);
            else
              pixel(j + l);
        }
      }
#endif
      for (; j < rows; ++j) pixel(j);
    };

    if (direct && CoversRect(target, rect)) {
      TFusedSharpen plan;
      if (!(sharpenRadius > 0.0) || plan.Prepare(cols, rows, sharpenRadius)) {
        if (beforeWrite != nullptr && *beforeWrite) (*beforeWrite)(rect);
        DrawFused(target, rect, opacity, sharpenRadius > 0.0 ? &plan : nullptr, sampleColumn);
        return;
      }
    }

    // The direct sampling writes every pixel of the temporary layer, so its
    // planes need no fill first.
    TKelLayer temp =
        direct ? detail::UnfilledLayerAt(cols, rows, left, top, true) : TKelLayer::CreateAt(cols, rows, left, top);
    if (!direct) temp.AddAlpha();
    if (direct) {
      uint8_t* out[4] = {temp.R.MutableData(), temp.G.MutableData(), temp.B.MutableData(), temp.Alpha()->MutableData()};
      const std::size_t th = static_cast<std::size_t>(rows);
      ParallelForBands(left, int64_t(right) + 1, int64_t(cols) * rows * 8, [&](int64_t b, int64_t e) {
        for (int64_t xx = b; xx < e; ++xx) {
          const std::size_t col = static_cast<std::size_t>(xx - left) * th;
          uint8_t* const o[4] = {out[0] + col, out[1] + col, out[2] + col, out[3] + col};
          sampleColumn(static_cast<int32_t>(xx), o);
        }
      });
    } else {
      for (int32_t x = left; x <= right; ++x)
        for (int32_t y = top; y <= bottom; ++y) {
          double u, v;
          fr.ToFrame(x, y, u, v);
          const double sv = v + bend(u - double(xs));
          const uint8_t al = static_cast<uint8_t>(TChannel::SampleBilinear(stamp.Alpha(), u, sv));
          uint8_t r = static_cast<uint8_t>(TChannel::SampleBilinear(&stamp.R, u, sv));
          uint8_t gg = static_cast<uint8_t>(TChannel::SampleBilinear(&stamp.G, u, sv));
          uint8_t b = static_cast<uint8_t>(TChannel::SampleBilinear(&stamp.B, u, sv));
          if (recolour) recolourPixel(r, gg, b);
          temp.R.SetPixel(x, y, r);
          temp.G.SetPixel(x, y, gg);
          temp.B.SetPixel(x, y, b);
          temp.Alpha()->SetPixel(x, y, al);
        }
    }
    if (sharpenRadius > 0.0) {
      TKelLayer::TUnsharpSettings settings;
      settings.Radius = sharpenRadius;
      settings.Amount = 1.0;
      settings.Scale = 1.0;
      temp.UnsharpMask(0, TRect{left, top, right + 1, bottom + 1}, settings);
    }
    if (beforeWrite != nullptr && *beforeWrite) (*beforeWrite)(rect);
    if (!stampReference.load(std::memory_order_relaxed) && CoversRect(target, rect)) {
      // Straight through the columns, in parallel bands; the target's planes
      // are made writable only when some pixel paints, as SetPixel would.
      const std::size_t th = static_cast<std::size_t>(target.R.Height());
      const std::size_t n = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
      const uint8_t* src[4] = {temp.R.Data(), temp.G.Data(), temp.B.Data(), temp.Alpha()->Data()};
      // alpha x opacity >> 8 is above 0 exactly where alpha x opacity >= 256.
      const bool paints = std::any_of(src[3], src[3] + n, [&](uint8_t a) { return int32_t(opacity) * a >= 256; });
      if (!paints) return;
      uint8_t* dst[3] = {target.R.MutableData(), target.G.MutableData(), target.B.MutableData()};
      ParallelForBands(left, int64_t(right) + 1, int64_t(n) * 3, [&](int64_t xb, int64_t xe) {
        for (int64_t x = xb; x < xe; ++x) {
          const std::size_t sc = static_cast<std::size_t>(x - left) * static_cast<std::size_t>(rows);
          const std::size_t dc =
              static_cast<std::size_t>(x - target.R.Left()) * th + static_cast<std::size_t>(top - target.R.Top());
          for (std::size_t j = 0; j < static_cast<std::size_t>(rows); ++j) {
            const int32_t aa = (int32_t(opacity) * src[3][sc + j]) >> 8;
            if (aa <= 0) continue;
            for (int p = 0; p < 3; ++p) {
              uint8_t* o = dst[p] + dc + j;
              *o = static_cast<uint8_t>((src[p][sc + j] * aa + (256 - aa) * *o) >> 8);
            }
          }
        }
      });
      return;
    }
    for (int32_t x = left; x <= right; ++x)
      for (int32_t y = top; y <= bottom; ++y)
        blend(x, y, temp.Alpha()->GetPixel(x, y), temp.R.GetPixel(x, y), temp.G.GetPixel(x, y), temp.B.GetPixel(x, y));
    return;
  }

  const TChannel* alphaPlane = stamp.Alpha();
  const int32_t sw = stamp.Width(), sh = stamp.Height();
  if (!stampReference.load(std::memory_order_relaxed) && PreviewDirect(target, stamp, rect, sw, sh)) {
    // The same pixels through raw column pointers. The frame products that
    // depend on x alone or y alone are taken once per column and once per
    // row (the same products, so the same sums); a pixel whose template
    // column falls outside skips its row position, and one that paints
    // nothing skips the recolouring.
    const std::size_t th = static_cast<std::size_t>(target.R.Height());
    const std::size_t sh1 = static_cast<std::size_t>(sh);
    uint8_t* out[3] = {target.R.MutableData(), target.G.MutableData(), target.B.MutableData()};
    const uint8_t* in[3] = {stamp.R.Data(), stamp.G.Data(), stamp.B.Data()};
    const uint8_t* inA = alphaPlane ? alphaPlane->Data() : nullptr;
    const int32_t rows = bottom - top + 1;
    std::vector<double> sinY(static_cast<std::size_t>(rows)), cosY(static_cast<std::size_t>(rows));
    for (int32_t y = top; y <= bottom; ++y) {
      sinY[static_cast<std::size_t>(y - top)] = fr.Sin * (double(y) - fr.Y1);
      cosY[static_cast<std::size_t>(y - top)] = fr.Cos * (double(y) - fr.Y1);
    }
    const std::size_t t0 = static_cast<std::size_t>(top - target.R.Top());
#ifdef VZ_X86_SIMD
    const bool lanes = cpu::Active() >= cpu::Level::Avx2 && int64_t(sw) * sh < (int64_t(1) << 31);
#endif
    // Columns in parallel bands: each writes its own target column.
    const auto columns = [&](int64_t xb, int64_t xe) {
#ifdef VZ_X86_SIMD
      std::vector<int32_t> painted(lanes ? static_cast<std::size_t>(rows) * 3 : 0);
      std::vector<int32_t> others(lanes ? static_cast<std::size_t>(rows) : 0);
#endif
      for (int64_t xx = xb; xx < xe; ++xx) {
        const int32_t x = static_cast<int32_t>(xx);
        const double cosX = fr.Cos * (double(x) - fr.X1);
        const double sinX = fr.Sin * (double(x) - fr.X1);
        const std::size_t col = static_cast<std::size_t>(x - target.R.Left()) * th + t0;
        auto paint = [&](int32_t j, std::size_t si, int32_t aa) {
          uint8_t r = in[0][si], gg = in[1][si], b = in[2][si];
          if (recolour) recolourPixel(r, gg, b);
          uint8_t* o = nullptr;
          const std::size_t ti = col + static_cast<std::size_t>(j);
          o = out[0] + ti;
          *o = static_cast<uint8_t>((r * aa + (256 - aa) * *o) >> 8);
          o = out[1] + ti;
          *o = static_cast<uint8_t>((gg * aa + (256 - aa) * *o) >> 8);
          o = out[2] + ti;
          *o = static_cast<uint8_t>((b * aa + (256 - aa) * *o) >> 8);
        };
        auto pixel = [&](int32_t j) {
          const double u = cosX + sinY[static_cast<std::size_t>(j)] + fr.X1;
          const int32_t tx = RoundNear((u - offX) / k);
          if (tx < 0 || tx >= sw) return;
          const double v = cosY[static_cast<std::size_t>(j)] - sinX + fr.Y1;
          const double sv = v + bend(u - double(xs));
          const int32_t ty = RoundNear((sv - offY) / k);
          if (ty < 0 || ty >= sh) return;
          const TPoint tp{tx, ty};
          if (tp == mk.Red || tp == mk.Green || tp == mk.Blue) return;
          const std::size_t si = static_cast<std::size_t>(tx) * sh1 + static_cast<std::size_t>(ty);
          const int32_t al = inA ? inA[si] : 255;
          const int32_t aa = (int32_t(opacity) * al) >> 8;
          if (aa <= 0) return;
          paint(j, si, aa);
        };
        int32_t j = 0;
#ifdef VZ_X86_SIMD
        if (lanes) {
          const TPreviewColumn pc{sinY.data(),
                                  cosY.data(),
                                  rows,
                                  cosX,
                                  sinX,
                                  fr.X1,
                                  fr.Y1,
                                  double(offX),
                                  double(offY),
                                  k,
                                  1.0 / k,
                                  double(xs),
                                  d.data(),
                                  L,
                                  sw,
                                  sh,
                                  inA,
                                  int32_t(opacity),
                                  {mk.Red, mk.Green, mk.Blue},
                                  {in[0], in[1], in[2]},
                                  {recolour ? nullptr : out[0] + col, recolour ? nullptr : out[1] + col,
                                   recolour ? nullptr : out[2] + col}};
          int32_t np = 0, ns = 0;
          j = PreviewColumnAvx2(pc, painted.data(), np, others.data(), ns);
          for (int32_t i = 0; i < np; ++i)
            paint(painted[static_cast<std::size_t>(3 * i)],
                  static_cast<std::size_t>(painted[static_cast<std::size_t>(3 * i + 1)]),
                  painted[static_cast<std::size_t>(3 * i + 2)]);
          for (int32_t i = 0; i < ns; ++i) pixel(others[static_cast<std::size_t>(i)]);
        }
#endif
        for (; j < rows; ++j) pixel(j);
      }
    };
    const int64_t work = int64_t(right - left + 1) * rows * 4;
    if (batch != nullptr)
      batch->Defer(left, int64_t(right) + 1, work, columns);
    else
      ParallelForBands(left, int64_t(right) + 1, work, columns);
    return;
  }
  if (batch != nullptr) batch->Flush();
  for (int32_t x = left; x <= right; ++x)
    for (int32_t y = top; y <= bottom; ++y) {
      double u, v;
      fr.ToFrame(x, y, u, v);
      const double sv = v + bend(u - double(xs));
      const int32_t tx = RoundToInt((u - offX) / k);
      const int32_t ty = RoundToInt((sv - offY) / k);
      if (tx < 0 || ty < 0 || tx >= sw || ty >= sh) continue;
      const TPoint tp{tx, ty};
      if (tp == mk.Red || tp == mk.Green || tp == mk.Blue) continue;
      const int32_t al = alphaPlane ? alphaPlane->GetPixel(tx, ty) : 255;
      uint8_t r = stamp.R.GetPixel(tx, ty), gg = stamp.G.GetPixel(tx, ty), b = stamp.B.GetPixel(tx, ty);
      if (recolour) recolourPixel(r, gg, b);
      blend(x, y, al, r, gg, b);
    }
}

void TPreviewBatch::Run() {
  while (next_ < jobs_.size()) {
    const TStampPreviewJob& j = jobs_[next_++];
    if (j.Stamp != nullptr && j.Rect != nullptr)
      StampImpl(target_, *j.Stamp, j.X1, j.Y1, j.X3, j.Y3, j.X2, j.Y2, j.Opacity, *j.Rect, j.ExtendsLeft, recolour_,
                colour_, gamma_, 0.0, false, nullptr, j.Markers, this);
    if (finished_) return;  // a deferred stamp ran the rest of the chain
  }
  Flush();
  finished_ = true;
}

}  // namespace

void detail::StampRoundQuotients(const double n[4], double k, int32_t out[4], int& bad) {
  bad = 0;
#ifdef VZ_X86_SIMD
  if (cpu::Active() >= cpu::Level::Avx2) {
    StampRoundQuotientsAvx2(n, k, out, bad);
    return;
  }
#endif
  for (int l = 0; l < 4; ++l) {
    const double q = n[l] / k;
    if (std::fabs(q) < 1073741824.0)
      out[l] = RoundNear(q);
    else
      bad |= 1 << l;
  }
}

void TKelLayer::DrawEyebrowStamp(TKelLayer& stamp, int32_t x1, int32_t y1, int32_t x3, int32_t y3, int32_t x2,
                                 int32_t y2, uint8_t opacity, TInclusiveRect& rect, bool extendsLeft, bool recolour,
                                 TColor colour, double gamma, double sharpenRadius,
                                 const std::function<void(const TInclusiveRect&)>* beforeWrite) {
  StampImpl(*this, stamp, x1, y1, x3, y3, x2, y2, opacity, rect, extendsLeft, recolour, colour, gamma, sharpenRadius,
            true, beforeWrite, nullptr, nullptr);
}

void TKelLayer::SetStampReference(bool on) { stampReference.store(on, std::memory_order_relaxed); }

TKelLayer::TStampMarkers TKelLayer::FindStampMarkers(const TKelLayer& stamp) {
  // Without replacing, the scan only reads.
  return ScanMarkers(const_cast<TKelLayer&>(stamp), false);
}

void TKelLayer::RedrawEyebrowStamp(TKelLayer& stamp, int32_t x1, int32_t y1, int32_t x3, int32_t y3, int32_t x2,
                                   int32_t y2, uint8_t opacity, TInclusiveRect& rect, bool extendsLeft, bool recolour,
                                   TColor colour, double gamma, const TStampMarkers* markers) {
  StampImpl(*this, stamp, x1, y1, x3, y3, x2, y2, opacity, rect, extendsLeft, recolour, colour, gamma, 0.0, false,
            nullptr, markers, nullptr);
}

void RedrawEyebrowStamps(TKelLayer& target, std::span<const TStampPreviewJob> jobs, bool recolour, TColor colour,
                         double gamma) {
  TPreviewBatch batch(target, jobs, recolour, colour, gamma);
  batch.Run();
}

}  // namespace vz
