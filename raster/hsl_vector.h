#pragma once
// The branch-free HSL conversions of the block loops, four pixels at a time
// in AVX2 double lanes. Every operation is the scalar one of hsl_inline.h in
// the same order (no fused multiply-add; a select is a blend of both sides),
// so the lanes give the scalar bits. Lanes that a select discards may divide
// by zero; nothing reads them.

#include <cstdint>
#include <cstring>

#include "raster/cpu_level.h"
#include "raster/hsl_inline.h"

#ifdef VZ_X86_SIMD

namespace vz::hsl::avx2 {

// cond ? a : b, lane by lane (cond all ones or all zeros).
VZ_TARGET_AVX2 inline __m256d Select(__m256d cond, __m256d a, __m256d b) { return _mm256_blendv_pd(b, a, cond); }

// kByteUnit of four bytes, by four loads from the table (quicker than a
// division or a gather).
VZ_TARGET_AVX2 inline __m256d ByteUnits(const uint8_t* p) {
  const double* t = kByteUnit.data();
  return _mm256_set_pd(t[p[3]], t[p[2]], t[p[1]], t[p[0]]);
}

// ToHsl's H, S and L of R, G, B (units), as the block loops write it.
VZ_TARGET_AVX2 inline void ToHsl(__m256d R, __m256d G, __m256d B, __m256d& H, __m256d& S, __m256d& L) {
  // std::max(a, b) is (a < b) ? b : a; the units are never NaN, so the
  // vector max and min give the same values.
  const __m256d mx = _mm256_max_pd(_mm256_max_pd(R, G), B);
  const __m256d mn = _mm256_min_pd(_mm256_min_pd(R, G), B);
  const __m256d two = _mm256_set1_pd(2.0);
  L = _mm256_div_pd(_mm256_add_pd(mx, mn), two);
  const __m256d d = _mm256_sub_pd(mx, mn);
  const __m256d grey = _mm256_cmp_pd(mx, mn, _CMP_EQ_OQ);
  const __m256d upper = _mm256_cmp_pd(L, _mm256_set1_pd(0.5), _CMP_GE_OQ);
  const __m256d den = Select(upper, _mm256_sub_pd(_mm256_sub_pd(two, mx), mn), _mm256_add_pd(mx, mn));
  S = Select(grey, _mm256_setzero_pd(), _mm256_div_pd(d, den));
  const __m256d isR = _mm256_cmp_pd(R, mx, _CMP_EQ_OQ);
  const __m256d isG = _mm256_cmp_pd(G, mx, _CMP_EQ_OQ);
  const __m256d num = Select(isR, _mm256_sub_pd(G, B), Select(isG, _mm256_sub_pd(B, R), _mm256_sub_pd(R, G)));
  const __m256d q = _mm256_div_pd(num, d);
  const __m256d h = Select(isR, q, Select(isG, _mm256_add_pd(q, two), _mm256_add_pd(q, _mm256_set1_pd(4.0))));
  __m256d hh = _mm256_div_pd(h, _mm256_set1_pd(6.0));
  hh = Select(_mm256_cmp_pd(hh, _mm256_setzero_pd(), _CMP_LT_OQ), _mm256_add_pd(hh, _mm256_set1_pd(1.0)), hh);
  H = Select(grey, _mm256_setzero_pd(), hh);
}

// HueToChannelSelect.
VZ_TARGET_AVX2 inline __m256d HueToChannel(__m256d t, __m256d q, __m256d p) {
  const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
  const __m256d u = Select(_mm256_cmp_pd(t, zero, _CMP_LT_OQ), _mm256_add_pd(t, one),
                           Select(_mm256_cmp_pd(t, one, _CMP_GT_OQ), _mm256_sub_pd(t, one), t));
  const __m256d six = _mm256_mul_pd(_mm256_set1_pd(6.0), u);
  const __m256d qp = _mm256_sub_pd(q, p);
  const __m256d rise = _mm256_add_pd(p, _mm256_mul_pd(qp, six));
  const __m256d fall = _mm256_add_pd(p, _mm256_mul_pd(qp, _mm256_sub_pd(_mm256_set1_pd(4.0), six)));
  return Select(_mm256_cmp_pd(six, one, _CMP_LT_OQ), rise,
                Select(_mm256_cmp_pd(u, _mm256_set1_pd(0.5), _CMP_LT_OQ), q,
                       Select(_mm256_cmp_pd(six, _mm256_set1_pd(4.0), _CMP_LT_OQ), fall, p)));
}

// UnitToByteValue.
VZ_TARGET_AVX2 inline __m256d UnitToByteValue(__m256d v) {
  const __m256d s =
      _mm256_round_pd(_mm256_mul_pd(v, _mm256_set1_pd(255.0)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d top = _mm256_set1_pd(255.0);
  const __m256d c = Select(_mm256_cmp_pd(s, top, _CMP_GT_OQ), top, s);
  return Select(_mm256_cmp_pd(s, _mm256_setzero_pd(), _CMP_GE_OQ), c, _mm256_setzero_pd());
}

// The block loops' HSL to byte values (ToRgb's operations, grey selected).
VZ_TARGET_AVX2 inline void ToByteValues(__m256d H, __m256d S, __m256d L, __m256d& ro, __m256d& go, __m256d& bo) {
  const __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
  const __m256d q = Select(_mm256_cmp_pd(L, half, _CMP_GT_OQ), _mm256_sub_pd(_mm256_add_pd(S, L), _mm256_mul_pd(S, L)),
                           _mm256_mul_pd(L, _mm256_add_pd(S, one)));
  const __m256d p = _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), L), q);
  const __m256d third = _mm256_set1_pd(1.0 / 3);
  const __m256d R = HueToChannel(_mm256_add_pd(H, third), q, p);
  const __m256d G = HueToChannel(H, q, p);
  const __m256d B = HueToChannel(_mm256_sub_pd(H, third), q, p);
  const __m256d grey = _mm256_cmp_pd(S, _mm256_setzero_pd(), _CMP_EQ_OQ);
  ro = UnitToByteValue(Select(grey, L, R));
  go = UnitToByteValue(Select(grey, L, G));
  bo = UnitToByteValue(Select(grey, L, B));
}

// Four byte values held as doubles (whole numbers 0..255) stored as bytes.
VZ_TARGET_AVX2 inline void StoreBytes(__m256d v, uint8_t* p) {
  const __m128i i = _mm256_cvttpd_epi32(v);
  const int32_t w = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(i, i), i));
  std::memcpy(p, &w, 4);
}

// v < 0 ? 0 : (1 < v ? 1 : v)
VZ_TARGET_AVX2 inline __m256d Unit(__m256d v) {
  const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
  return Select(_mm256_cmp_pd(v, zero, _CMP_LT_OQ), zero, Select(_mm256_cmp_pd(one, v, _CMP_LT_OQ), one, v));
}

}  // namespace vz::hsl::avx2

#endif
