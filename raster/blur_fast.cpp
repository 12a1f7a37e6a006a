// The plain masked Gaussian with 32-bit sums (see FastBlur in blur_kernels.h).
//
// One run computes out[y] = Round(sum_j K_j p_j[y] / den[y]) over a line,
// where p_0 is the centre value and p_j (j >= 1) the sum of the two taps at
// distance j, each tap replaced by the centre value where its mask is 0. The
// quotient is exact: a float estimate of num / den is corrected with the
// integer remainder, then rounded half to even.
// GCC 12 takes the intrinsics' deliberately undefined inputs for uninitialised values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <algorithm>
#include <cstring>

#include "raster/blur_kernels.h"
#include "raster/cpu_level.h"

namespace vz::blur {

namespace {

// Values p_0 .. p_(2 npairs - 1): p_v = a[v] + b[v] at each position, a tap
// whose mask is 0 taking the centre value c instead. p_0 is the centre
// itself (b[0] reads zeros); values beyond the kernel read zeros.
struct Run {
  const uint8_t* const* a;
  const uint8_t* const* b;
  const uint8_t* c;
  const uint8_t* const* ma;  // masks of a and b, null without a mask
  const uint8_t* const* mb;
  const int32_t* pairs;  // weights of p_2i (low 16 bits) and p_2i+1 (high)
  int32_t npairs;
  int32_t len;
  const int32_t* den;  // per position, or den[0] for all when !perPosition
  // 1 / den as float, the factor of the quotient estimate. Only the vector code reads it; the
  // scalar code divides integers.
  const float* rcp;
  bool perPosition;
  // Leaves out the rounding, so that the quotient is cut to the integer below: 7 / 2 gives 3
  // instead of 4.
  bool truncate;
  uint8_t* out;
  int32_t* sums = nullptr;  // when set, the undivided sums go there instead of out
};

inline int32_t P(const Run& r, int32_t v, int32_t y) {
  const int32_t c = r.c[y];
  int32_t va = r.a[v][y], vb = r.b[v][y];
  if (r.ma != nullptr) {
    // The replacement keeps the tap's weight in play, so the divisor need not change with the
    // mask.
    if (r.ma[v][y] == 0) va = c;
    if (r.mb[v][y] == 0) vb = c;
  }
  return va + vb;
}

void RunScalar(const Run& r, int32_t y0, int32_t y1) {
  for (int32_t y = y0; y < y1; ++y) {
    int32_t num = 0;
    for (int32_t i = 0; i < r.npairs; ++i) {
      // Undoes the packing: 3 and 5 are stored as 3 | (5 << 16) = 327683, whose low half gives 3
      // and whose shift gives 5. Weights up to 32767 keep both halves non-negative.
      const int32_t k0 = r.pairs[i] & 0xFFFF, k1 = r.pairs[i] >> 16;
      num += k0 * P(r, 2 * i, y) + k1 * P(r, 2 * i + 1, y);
    }
    if (r.sums != nullptr) {
      r.sums[y] = num;
      continue;
    }
    const int32_t den = r.perPosition ? r.den[y] : r.den[0];
    int32_t q = num / den;
    const int32_t rem = num - q * den;
    // Ties go to the even quotient: 5 / 2 has q = 2 and rem = 1, a tie with q even, so 2 stays; 7
    // / 2 has q = 3, a tie with q odd, so it becomes 4.
    if (!r.truncate && (2 * rem > den || (2 * rem == den && (q & 1) != 0))) ++q;
    r.out[y] = static_cast<uint8_t>(q);
  }
}

#ifdef VZ_X86_SIMD
// Loads 16 taps. The compare gives 0xFF where the mask byte is 0, and the blend takes the centre
// there; a mask byte of any other value keeps the tap.
VZ_TARGET_AVX2 inline __m128i Tap(const uint8_t* p, const uint8_t* m, __m128i centre, int32_t y) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + y));
  if (m == nullptr) return v;
  const __m128i mv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + y));
  return _mm_blendv_epi8(v, centre, _mm_cmpeq_epi8(mv, _mm_setzero_si128()));
}

// Exact division of eight lanes. The float estimate may miss the integer quotient by one either
// way, which the remainder shows: negative means one too high, den or more means one too low. For
// 6 / 3 an estimate of 1 leaves remainder 3, so q becomes 2 and the remainder 0.
VZ_TARGET_AVX2 inline __m256i Divide(__m256i num, __m256i den, __m256 rcp, bool truncate) {
  __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(num), rcp));
  __m256i rem = _mm256_sub_epi32(num, _mm256_mullo_epi32(q, den));
  const __m256i neg = _mm256_cmpgt_epi32(_mm256_setzero_si256(), rem);
  // A true compare is -1 in its lane, so adding neg lowers q by one; for the same reason
  // subtracting over, and later up, raises it.
  q = _mm256_add_epi32(q, neg);
  rem = _mm256_add_epi32(rem, _mm256_and_si256(neg, den));
  // AVX2 has no signed greater-or-equal for integers, so rem >= den is asked as rem > den - 1.
  const __m256i over = _mm256_cmpgt_epi32(rem, _mm256_sub_epi32(den, _mm256_set1_epi32(1)));
  q = _mm256_sub_epi32(q, over);
  rem = _mm256_sub_epi32(rem, _mm256_and_si256(over, den));
  if (truncate) return q;
  const __m256i twice = _mm256_add_epi32(rem, rem);
  const __m256i odd = _mm256_cmpeq_epi32(_mm256_and_si256(q, _mm256_set1_epi32(1)), _mm256_set1_epi32(1));
  const __m256i up =
      _mm256_or_si256(_mm256_cmpgt_epi32(twice, den), _mm256_and_si256(_mm256_cmpeq_epi32(twice, den), odd));
  return _mm256_sub_epi32(q, up);
}

// Quotients rounded half to even straight from the float estimate, unless a
// lane lies within 2^-12 of a half, where the estimate (off by at most
// 256 x 2^-23) could round the other way: then false and the caller divides
// exactly.
VZ_TARGET_AVX2 inline bool RoundedQuotients(__m256i n0, __m256i n1, __m256 r0, __m256 r1, __m256i& q0, __m256i& q1) {
  // The conversion to float is exact while numerators stay below 2^24, the bound that Fits sets;
  // above it the error bound used here would no longer hold.
  const __m256 x0 = _mm256_mul_ps(_mm256_cvtepi32_ps(n0), r0);
  const __m256 x1 = _mm256_mul_ps(_mm256_cvtepi32_ps(n1), r1);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 eps = _mm256_set1_ps(1.0f / 4096.0f);
  const __m256 abs = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  // The signed distance of the fractional part from one half: 7.75 gives 0.25, and 7.5 gives 0,
  // which counts as near.
  const __m256 f0 = _mm256_sub_ps(_mm256_sub_ps(x0, _mm256_floor_ps(x0)), half);
  const __m256 f1 = _mm256_sub_ps(_mm256_sub_ps(x1, _mm256_floor_ps(x1)), half);
  const __m256 near = _mm256_or_ps(_mm256_cmp_ps(_mm256_and_ps(f0, abs), eps, _CMP_LT_OQ),
                                   _mm256_cmp_ps(_mm256_and_ps(f1, abs), eps, _CMP_LT_OQ));
  // One doubtful lane is enough to send all 16 positions to the exact division.
  if (_mm256_movemask_ps(near) != 0) return false;
  q0 = _mm256_cvtps_epi32(x0);  // the default rounding mode: half to even
  q1 = _mm256_cvtps_epi32(x1);
  return true;
}

// Adds the two taps at one distance in 16-bit lanes, since their sum reaches 510. Without a mask
// the null pointers are compile-time constants, so the test in Tap can be dropped.
template <bool Masked>
VZ_TARGET_AVX2 inline __m256i PairSum(const uint8_t* a, const uint8_t* b, const uint8_t* ma, const uint8_t* mb,
                                      __m128i centre, int32_t y) {
  return _mm256_add_epi16(_mm256_cvtepu8_epi16(Tap(a, Masked ? ma : nullptr, centre, y)),
                          _mm256_cvtepu8_epi16(Tap(b, Masked ? mb : nullptr, centre, y)));
}

// The 16 quotients of positions y .. y + 15 from their numerators (lo holds
// positions 0-3 and 8-11, hi 4-7 and 12-15), stored to out.
VZ_TARGET_AVX2 inline void Finish16(const Run& r, int32_t y, __m256i lo, __m256i hi) {
  // The unpacks in Block work within 128-bit halves, which splits the positions. 0x20 joins the
  // two lower halves to positions 0-7, 0x31 the two upper ones to 8-15.
  const __m256i n0 = _mm256_permute2x128_si256(lo, hi, 0x20);
  const __m256i n1 = _mm256_permute2x128_si256(lo, hi, 0x31);
  // Raw sums leave here, before den and rcp are read.
  if (r.sums != nullptr) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.sums + y), n0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.sums + y + 8), n1);
    return;
  }
  __m256 r0, r1;
  if (r.perPosition) {
    r0 = _mm256_loadu_ps(r.rcp + y);
    r1 = _mm256_loadu_ps(r.rcp + y + 8);
  } else {
    r0 = r1 = _mm256_set1_ps(r.rcp[0]);
  }
  __m256i q0, q1;
  // Truncation takes the exact path every time: an estimate slightly under a whole quotient, such
  // as 6.9999 for 7, would be cut to 6.
  if (r.truncate || !RoundedQuotients(n0, n1, r0, r1, q0, q1)) {
    __m256i d0, d1;
    if (r.perPosition) {
      d0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.den + y));
      d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.den + y + 8));
    } else {
      d0 = d1 = _mm256_set1_epi32(r.den[0]);
    }
    q0 = Divide(n0, d0, r0, r.truncate);
    q1 = Divide(n1, d1, r1, r.truncate);
  }
  // The pack also works per 128-bit half and leaves the quadwords as q0 low, q1 low, q0 high, q1
  // high; 0xD8 swaps the middle two, which restores the order.
  const __m256i w16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(q0, q1), 0xD8);
  // Packing w16 with itself doubles each half; after the same swap the lower 128 bits hold the 16
  // bytes in order, and only these are stored.
  const __m256i b8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(w16, w16), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r.out + y), _mm256_castsi256_si128(b8));
}

// Positions y .. y + 16 Blocks - 1.
template <bool Masked, int Blocks>
VZ_TARGET_AVX2 inline void Block(const Run& r, int32_t y) {
  __m128i cb[Blocks];
  __m256i lo[Blocks], hi[Blocks];
  for (int u = 0; u < Blocks; ++u) {
    // Without a mask no tap is replaced, so the centre is not loaded and the zeros stay unused.
    cb[u] = Masked ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.c + y + 16 * u)) : _mm_setzero_si128();
    lo[u] = hi[u] = _mm256_setzero_si256();
  }
  const uint8_t* const* __restrict a = r.a;
  const uint8_t* const* __restrict b = r.b;
  const uint8_t* const* __restrict ma = r.ma;
  const uint8_t* const* __restrict mb = r.mb;
  for (int32_t i = 0; i < r.npairs; ++i) {
    const int32_t v0 = 2 * i, v1 = 2 * i + 1;
    const uint8_t *a0 = a[v0], *b0 = b[v0], *a1 = a[v1], *b1 = b[v1];
    const uint8_t *ma0 = nullptr, *mb0 = nullptr, *ma1 = nullptr, *mb1 = nullptr;
    if (Masked) ma0 = ma[v0], mb0 = mb[v0], ma1 = ma[v1], mb1 = mb[v1];
    const __m256i kk = _mm256_set1_epi32(r.pairs[i]);
    for (int u = 0; u < Blocks; ++u) {
      const int32_t yy = y + 16 * u;
      const __m256i p0 = PairSum<Masked>(a0, b0, ma0, mb0, cb[u], yy);
      const __m256i p1 = PairSum<Masked>(a1, b1, ma1, mb1, cb[u], yy);
      // Interleaving p0 and p1 puts both values of a position side by side, so madd yields k0 * p0
      // + k1 * p1 in one 32-bit lane. It multiplies signed 16-bit numbers, which is why a weight
      // must not exceed 32767.
      lo[u] = _mm256_add_epi32(lo[u], _mm256_madd_epi16(_mm256_unpacklo_epi16(p0, p1), kk));
      hi[u] = _mm256_add_epi32(hi[u], _mm256_madd_epi16(_mm256_unpackhi_epi16(p0, p1), kk));
    }
  }
  for (int u = 0; u < Blocks; ++u) Finish16(r, y + 16 * u, lo[u], hi[u]);
}

// Needs len >= 16, which Execute checks. A length of 50 is done as 0-31, 32-47 and 34-49. The
// repeated positions get the same results because the output is not among the inputs; an output
// that overlapped the taps would spoil the later blocks.
template <bool Masked>
VZ_TARGET_AVX2 void RunAvx2(const Run& r) {
  int32_t y = 0;
  for (; y + 32 <= r.len; y += 32) Block<Masked, 2>(r, y);
  if (y + 16 <= r.len) {
    Block<Masked, 1>(r, y);
    y += 16;
  }
  if (y < r.len) Block<Masked, 1>(r, r.len - 16);  // overlaps the previous block
}

// The 32-tap form of Tap: a set mask bit, meaning a mask byte of 0, selects the centre.
VZ_TARGET_AVX512 inline __m256i Tap512(const uint8_t* p, const uint8_t* m, __m256i centre, int32_t y) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + y));
  if (m == nullptr) return v;
  const __m256i mv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + y));
  return _mm256_mask_blend_epi8(_mm256_cmpeq_epi8_mask(mv, _mm256_setzero_si256()), v, centre);
}

// 32 positions at once; the bytes are widened in order, so each 128-bit quarter holds eight
// consecutive positions.
template <bool Masked>
VZ_TARGET_AVX512 inline __m512i PairSum512(const uint8_t* a, const uint8_t* b, const uint8_t* ma, const uint8_t* mb,
                                           __m256i centre, int32_t y) {
  return _mm512_add_epi16(_mm512_cvtepu8_epi16(Tap512(a, Masked ? ma : nullptr, centre, y)),
                          _mm512_cvtepu8_epi16(Tap512(b, Masked ? mb : nullptr, centre, y)));
}

// The same correction as in Divide, but the compares give bit masks, so one is added or subtracted
// directly in the marked lanes.
VZ_TARGET_AVX512 inline __m512i Divide512(__m512i num, __m512i den, __m512 rcp, bool truncate) {
  const __m512i one = _mm512_set1_epi32(1);
  __m512i q = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(num), rcp));
  __m512i rem = _mm512_sub_epi32(num, _mm512_mullo_epi32(q, den));
  const __mmask16 neg = _mm512_cmplt_epi32_mask(rem, _mm512_setzero_si512());
  q = _mm512_mask_sub_epi32(q, neg, q, one);
  rem = _mm512_mask_add_epi32(rem, neg, rem, den);
  const __mmask16 over = _mm512_cmpge_epi32_mask(rem, den);
  q = _mm512_mask_add_epi32(q, over, q, one);
  rem = _mm512_mask_sub_epi32(rem, over, rem, den);
  if (truncate) return q;
  const __m512i twice = _mm512_add_epi32(rem, rem);
  const __mmask16 up =
      _mm512_cmpgt_epi32_mask(twice, den) | (_mm512_cmpeq_epi32_mask(twice, den) & _mm512_test_epi32_mask(q, one));
  return _mm512_mask_add_epi32(q, up, q, one);
}

// 16 quotients at positions y .. y + 15 from their numerators, to out.
VZ_TARGET_AVX512 inline void Finish512(const Run& r, int32_t y, __m512i num) {
  if (r.sums != nullptr) {
    _mm512_storeu_si512(r.sums + y, num);
    return;
  }
  const __m512 rcp = r.perPosition ? _mm512_loadu_ps(r.rcp + y) : _mm512_set1_ps(r.rcp[0]);
  __m512i q;
  const __m512 x = _mm512_mul_ps(_mm512_cvtepi32_ps(num), rcp);
  const __m512 f = _mm512_sub_ps(_mm512_sub_ps(x, _mm512_roundscale_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)),
                                 _mm512_set1_ps(0.5f));
  const __mmask16 near = _mm512_cmp_ps_mask(_mm512_abs_ps(f), _mm512_set1_ps(1.0f / 4096.0f), _CMP_LT_OQ);
  // The shortcut needs all 16 lanes clear of a half and rounding to nearest; otherwise the whole
  // group is divided exactly.
  if (!r.truncate && near == 0) {
    q = _mm512_cvtps_epi32(x);  // half to even
  } else {
    const __m512i den = r.perPosition ? _mm512_loadu_si512(r.den + y) : _mm512_set1_epi32(r.den[0]);
    q = Divide512(num, den, rcp, r.truncate);
  }
  // Keeps the low byte of each lane. A quotient is a weighted mean of bytes and so at most 255,
  // and nothing is lost.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r.out + y), _mm512_cvtepi32_epi8(q));
}

// Positions y .. y + 32 Blocks - 1.
template <bool Masked, int Blocks>
VZ_TARGET_AVX512 inline void Block512(const Run& r, int32_t y) {
  __m256i cb[Blocks];
  __m512i lo[Blocks], hi[Blocks];
  for (int u = 0; u < Blocks; ++u) {
    cb[u] = Masked ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.c + y + 32 * u)) : _mm256_setzero_si256();
    lo[u] = hi[u] = _mm512_setzero_si512();
  }
  const uint8_t* const* __restrict a = r.a;
  const uint8_t* const* __restrict b = r.b;
  const uint8_t* const* __restrict ma = r.ma;
  const uint8_t* const* __restrict mb = r.mb;
  for (int32_t i = 0; i < r.npairs; ++i) {
    const int32_t v0 = 2 * i, v1 = 2 * i + 1;
    const uint8_t *ma0 = nullptr, *mb0 = nullptr, *ma1 = nullptr, *mb1 = nullptr;
    if (Masked) ma0 = ma[v0], mb0 = mb[v0], ma1 = ma[v1], mb1 = mb[v1];
    const uint8_t *a0 = a[v0], *b0 = b[v0], *a1 = a[v1], *b1 = b[v1];
    const __m512i kk = _mm512_set1_epi32(r.pairs[i]);
    for (int u = 0; u < Blocks; ++u) {
      const int32_t yy = y + 32 * u;
      const __m512i p0 = PairSum512<Masked>(a0, b0, ma0, mb0, cb[u], yy);
      const __m512i p1 = PairSum512<Masked>(a1, b1, ma1, mb1, cb[u], yy);
      // As in Block, the pair of weighted values fits a 32-bit lane, and the unpacks take the
      // lower and upper four positions of each quarter.
      lo[u] = _mm512_add_epi32(lo[u], _mm512_madd_epi16(_mm512_unpacklo_epi16(p0, p1), kk));
      hi[u] = _mm512_add_epi32(hi[u], _mm512_madd_epi16(_mm512_unpackhi_epi16(p0, p1), kk));
    }
  }
  // lo holds positions 0-3, 8-11, 16-19, 24-27; hi the others.
  const __m512i first = _mm512_set_epi32(23, 22, 21, 20, 7, 6, 5, 4, 19, 18, 17, 16, 3, 2, 1, 0);
  // The arguments run from the highest lane down, and indices from 16 up select from hi. Read from
  // the low end, first takes lo 0-3, hi 0-3, lo 4-7 and hi 4-7, which are positions 0-15; second
  // gives 16-31 the same way.
  const __m512i second = _mm512_set_epi32(31, 30, 29, 28, 15, 14, 13, 12, 27, 26, 25, 24, 11, 10, 9, 8);
  for (int u = 0; u < Blocks; ++u) {
    Finish512(r, y + 32 * u, _mm512_permutex2var_epi32(lo[u], first, hi[u]));
    Finish512(r, y + 32 * u + 16, _mm512_permutex2var_epi32(lo[u], second, hi[u]));
  }
}

// Needs len >= 32. A length of 100 is done as 0-63, 64-95 and 68-99, again with an output that
// must not overlap the taps.
template <bool Masked>
VZ_TARGET_AVX512 void RunAvx512(const Run& r) {
  int32_t y = 0;
  for (; y + 64 <= r.len; y += 64) Block512<Masked, 2>(r, y);
  if (y + 32 <= r.len) {
    Block512<Masked, 1>(r, y);
    y += 32;
  }
  if (y < r.len) Block512<Masked, 1>(r, r.len - 32);  // overlaps the previous block
}

#endif  // VZ_X86_SIMD

// The wide sums: out[y] = bias + sum_i w_i p_i[y] modulo 2^32 over taps
// p_i of values v - 32768 (the bias adds 32768 x the kernel's sum back;
// taps beyond the rectangle read -32768, so they add nothing).
struct Run16 {
  const int16_t* const* p;  // 2 npairs taps
  const int32_t* w;         // weights of taps 2i (low 16 bits) and 2i + 1 (high)
  int32_t npairs;
  int32_t len;
  // Bias16 of the whole kernel sum, also near the edges, since taps beyond them take part with
  // -32768.
  uint32_t bias;
  uint32_t* out;
};

void Run16Scalar(const Run16& r, int32_t y0, int32_t y1) {
  for (int32_t y = y0; y < y1; ++y) {
    // Example with a single weight of 3 and the value 100, stored as -32668: the bias is 3 x 32768
    // = 98304, the product -98004, and the sum 300 = 3 x 100.
    uint32_t sum = r.bias;
    for (int32_t i = 0; i < r.npairs; ++i) {
      const int32_t k0 = r.w[i] & 0xFFFF, k1 = r.w[i] >> 16;
      // The two products are added as signed numbers, which fits for weights up to 32767; the
      // running sum is unsigned because it may wrap, and unsigned wrapping is defined.
      sum += static_cast<uint32_t>(k0 * int32_t(r.p[2 * i][y]) + k1 * int32_t(r.p[2 * i + 1][y]));
    }
    r.out[y] = sum;
  }
}

#ifdef VZ_X86_SIMD
// Positions y .. y + 15; products of neighbouring taps added by madd (each
// below 2^30 in size, so their pair fits).
VZ_TARGET_AVX2 inline void Block16(const Run16& r, int32_t y) {
  __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
  for (int32_t i = 0; i < r.npairs; ++i) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.p[2 * i] + y));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.p[2 * i + 1] + y));
    const __m256i kk = _mm256_set1_epi32(r.w[i]);
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), kk));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), kk));
  }
  // The cast keeps the bit pattern; lane additions wrap modulo 2^32 just as the scalar sum does,
  // so both paths agree.
  const __m256i bias = _mm256_set1_epi32(static_cast<int32_t>(r.bias));
  // lo holds positions 0-3 and 8-11, hi 4-7 and 12-15.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.out + y),
                      _mm256_add_epi32(_mm256_permute2x128_si256(lo, hi, 0x20), bias));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.out + y + 8),
                      _mm256_add_epi32(_mm256_permute2x128_si256(lo, hi, 0x31), bias));
}

// Needs len >= 16. A length of 40 is done as 0-15, 16-31 and 24-39.
VZ_TARGET_AVX2 void Run16Avx2(const Run16& r) {
  int32_t y = 0;
  for (; y + 16 <= r.len; y += 16) Block16(r, y);
  if (y < r.len) Block16(r, r.len - 16);  // overlaps the previous block
}
#endif  // VZ_X86_SIMD

// The sums of the wide lines start from the bias that undoes their storage
// as v - 32768 under weights summing to ksum.
uint32_t Bias16(int64_t ksum) { return static_cast<uint32_t>(static_cast<uint64_t>(ksum) * 32768u); }

void Execute16(const Run16& r, cpu::Level level) {
#ifdef VZ_X86_SIMD
  // Levels above Avx2 take this path too. Shorter lines must go to the scalar code, as a last
  // block at len - 16 would start before the line.
  if (level >= cpu::Level::Avx2 && r.len >= 16) {
    Run16Avx2(r);
    return;
  }
#else
  (void)level;
#endif
  Run16Scalar(r, 0, r.len);
}

// One line at the caller's level (lines shorter than a vector in scalar code).
void Execute(const Run& r, cpu::Level level) {
#ifdef VZ_X86_SIMD
  // A line of 16 to 31 positions falls through to the AVX2 code even at the Avx512 level, since
  // Block512 covers 32 positions at least.
  if (level >= cpu::Level::Avx512 && r.len >= 32) {
    // Only ma decides whether masks are used, so ma and mb must be set or left null together.
    r.ma != nullptr ? RunAvx512<true>(r) : RunAvx512<false>(r);
    return;
  }
  if (level >= cpu::Level::Avx2 && r.len >= 16) {
    r.ma != nullptr ? RunAvx2<true>(r) : RunAvx2<false>(r);
    return;
  }
#else
  (void)level;
#endif
  RunScalar(r, 0, r.len);
}

}  // namespace

// Weights must fit the signed 16-bit factors of madd, and the largest numerator, 255 times the
// kernel's sum, must convert to float exactly. A sum of 65793 passes with 16777215; 65794 gives
// 16777470 and fails.
bool FastBlur::Fits(const Kernel& k) { return k.maxWeight <= 32767 && k.sum * 255 < (int64_t(1) << 24); }

// Prepares what depends only on the kernel and the height: the packed weights for both kinds of
// sums and the divisor of each row. The byte weights are read from the centre outward only and
// serve both sides, so the kernel has to be symmetric.
FastBlur::FastBlur(const Kernel& k, int32_t w, int32_t h) : k_(k), w_(w), h_(h), level_(cpu::Active()) {
  // p0 .. p(h) plus a zero-weight p(h + 1) when the count is odd.
  const int32_t count = k.h + 1;
  // A kernel with h = 2 has the three values p0, p1 and p2, which make two pairs: (p0, p1) and
  // (p2, zero weight).
  const int32_t npairs = (count + 1) / 2;
  pairs_.resize(static_cast<std::size_t>(npairs));
  for (int32_t i = 0; i < npairs; ++i) {
    const int32_t j0 = 2 * i, j1 = 2 * i + 1;
    const int32_t k0 = k.k[static_cast<std::size_t>(k.h + j0)];
    const int32_t k1 = j1 <= k.h ? k.k[static_cast<std::size_t>(k.h + j1)] : 0;
    pairs_[static_cast<std::size_t>(i)] = k0 | (k1 << 16);
  }
  // Taps -h..h two by two, a zero weight after the last.
  taps16_.assign(static_cast<std::size_t>(k.h + 1), 0);
  for (int32_t t = 0; t <= 2 * k.h; ++t)
    taps16_[static_cast<std::size_t>(t / 2)] |= k.k[static_cast<std::size_t>(t)] << (16 * (t % 2));
  rowDen_.resize(static_cast<std::size_t>(h));
  rowRcp_.resize(static_cast<std::size_t>(h));
  for (int32_t y = 0; y < h; ++y) {
    // Only taps inside the rectangle count toward a row's divisor. With 10 rows and a kernel reach
    // of 3, row 1 asks for Sum(-1, 3) and row 8 for Sum(-3, 1).
    const int64_t d = k.Sum(std::max(-k.h, -y), std::min(k.h, h - 1 - y));
    rowDen_[static_cast<std::size_t>(y)] = static_cast<int32_t>(d);
    rowRcp_[static_cast<std::size_t>(y)] = 1.0f / static_cast<float>(d);
  }
}

// Work buffers sized for one FastBlur. The blur's const methods write only here and to their
// output, so calls that run at the same time need a Scratch each.
FastBlur::Scratch::Scratch(const FastBlur& f) {
  const std::size_t h = static_cast<std::size_t>(f.h_);
  const std::size_t pad = static_cast<std::size_t>(f.k_.h) + 1;  // one more: the zero-weight tap
  // The methods overwrite only the h positions in the middle; the borders must keep 0 here and 255
  // in mpad_, or values would leak in from beyond the rectangle.
  hpad_.assign(h + 2 * pad, 0);
  mpad_.assign(h + 2 * pad, 255);
  zeros_.assign(h, 0);
  ones_.assign(h, 255);
  const std::size_t values = f.pairs_.size() * 2;
  a_.resize(values);
  b_.resize(values);
  ma_.resize(values);
  mb_.resize(values);
  // -32768 is the stored form of the value 0, so these borders and the line in minus_ cancel
  // against the bias.
  pad16_.assign(h + 2 * pad, int16_t(-32768));
  minus_.assign(h, int16_t(-32768));
  taps16_.resize(2 * f.taps16_.size());
}

// Points the tap tables at whole columns, so that one run along y blurs horizontally without
// copying. Without a mask, the mask entries past the first keep old pointers, and callers must
// then pass null for both tables.
void FastBlur::PointH(Scratch& sc, const View& s, const View& mh, int32_t x) const {
  const int32_t hk = k_.h;
  const int32_t values = static_cast<int32_t>(pairs_.size()) * 2;
  const bool masked = mh.p != nullptr;
  const uint8_t* zeros = sc.zeros_.data();
  const uint8_t* ones = sc.ones_.data();
  // Taps are columns; beyond the rectangle a zero column.
  for (int32_t v = 0; v < values; ++v) {
    const std::size_t i = static_cast<std::size_t>(v);
    // The centre occurs once, so its partner reads zeros. The partner's mask is set, or the zeros
    // would be replaced by the centre and count it twice.
    if (v == 0) {
      sc.a_[i] = s.Col(x);
      sc.b_[i] = zeros;
      sc.ma_[i] = sc.mb_[i] = ones;
      continue;
    }
    // The zero-weight value past the kernel fails both tests and reads zeros, as do columns
    // outside the rectangle.
    const bool left = v <= hk && x - v >= 0, right = v <= hk && x + v < w_;
    sc.a_[i] = left ? s.Col(x - v) : zeros;
    sc.b_[i] = right ? s.Col(x + v) : zeros;
    // Outside columns count as unmasked: they must stay 0, because Column's divisor leaves their
    // weight out.
    if (masked) {
      sc.ma_[i] = left ? mh.Col(x - v) : ones;
      sc.mb_[i] = right ? mh.Col(x + v) : ones;
    }
  }
}

// Taps along the padded line in hpad_ (zeros beyond the rectangle), masks in
// mpad_ (255 beyond it).
void FastBlur::PointV(Scratch& sc, bool masked) const {
  const int32_t hk = k_.h;
  const int32_t values = static_cast<int32_t>(pairs_.size()) * 2;
  // The reach plus one matches the borders made in Scratch, so hline - v and hline + v stay inside
  // the buffer for v up to hk at each row.
  const std::size_t pad = static_cast<std::size_t>(hk) + 1;
  const uint8_t* zeros = sc.zeros_.data();
  const uint8_t* ones = sc.ones_.data();
  const uint8_t* hline = sc.hpad_.data() + pad;
  const uint8_t* mline = sc.mpad_.data() + pad;
  for (int32_t v = 0; v < values; ++v) {
    const std::size_t i = static_cast<std::size_t>(v);
    if (v == 0) {
      sc.a_[i] = hline;
      sc.b_[i] = zeros;
      sc.ma_[i] = sc.mb_[i] = ones;
    } else if (v > hk) {
      sc.a_[i] = sc.b_[i] = zeros;
      sc.ma_[i] = sc.mb_[i] = ones;
    } else {
      sc.a_[i] = hline - v;
      sc.b_[i] = hline + v;
      if (masked) {
        sc.ma_[i] = mline - v;
        sc.mb_[i] = mline + v;
      }
    }
  }
}

// Blurs column x in two passes: across the columns into hline, rounded to bytes, then down hline
// into out. The mask mh steers the first pass and mv the second; truncate affects the second
// alone.
void FastBlur::Column(Scratch& sc, const View& s, const View& mh, const View& mv, int32_t x, bool truncate,
                      uint8_t* out) const {
  const int32_t hk = k_.h;
  const std::size_t pad = static_cast<std::size_t>(hk) + 1;
  uint8_t* hline = sc.hpad_.data() + pad;
  PointH(sc, s, mh, x);
  // The positions of a column share the same neighbours inside the rectangle, so one divisor
  // serves the whole first pass.
  const int32_t den = static_cast<int32_t>(k_.Sum(std::max(-hk, -x), std::min(hk, w_ - 1 - x)));
  const float rcp = 1.0f / static_cast<float>(den);
  const bool maskH = mh.p != nullptr;
  Run r{sc.a_.data(),
        sc.b_.data(),
        s.Col(x),
        maskH ? sc.ma_.data() : nullptr,
        maskH ? sc.mb_.data() : nullptr,
        pairs_.data(),
        static_cast<int32_t>(pairs_.size()),
        h_,
        &den,
        &rcp,
        false,
        false,
        hline};
  Execute(r, level_);

  const bool maskV = mv.p != nullptr;
  // Only the middle is replaced; the 255 on both sides keeps the zeros beyond the edges from
  // turning into the centre value.
  if (maskV) std::memcpy(sc.mpad_.data() + pad, mv.Col(x), static_cast<std::size_t>(h_));
  // Must come after the first Execute, as it refills the same tables a_ and b_ that r still points
  // to.
  PointV(sc, maskV);
  // A masked tap of the second pass takes the horizontally blurred centre, not the source pixel.
  r.c = hline;
  r.ma = maskV ? sc.ma_.data() : nullptr;
  r.mb = maskV ? sc.mb_.data() : nullptr;
  r.den = rowDen_.data();
  r.rcp = rowRcp_.data();
  r.perPosition = true;
  r.truncate = truncate;
  r.out = out;
  Execute(r, level_);
}

// The horizontal pass of Column without the division: out gets h_ raw weighted sums. The divisor
// fields are filled but not read once sums is set.
void FastBlur::SumsH(Scratch& sc, const View& line, const View& mh, int32_t x, int32_t* out) const {
  PointH(sc, line, mh, x);
  const bool masked = mh.p != nullptr;
  const Run r{sc.a_.data(),
              sc.b_.data(),
              line.Col(x),
              masked ? sc.ma_.data() : nullptr,
              masked ? sc.mb_.data() : nullptr,
              pairs_.data(),
              static_cast<int32_t>(pairs_.size()),
              h_,
              rowDen_.data(),
              rowRcp_.data(),
              true,
              false,
              nullptr,
              out};
  Execute(r, level_);
}

void FastBlur::SumsV(Scratch& sc, const uint8_t* line, const View& mv, int32_t x, int32_t* out) const {
  const std::size_t pad = static_cast<std::size_t>(k_.h) + 1;
  // The line has to sit between the zero borders, since the taps reach up to k_.h positions past
  // its ends. This replaces whatever an earlier call left in hpad_.
  std::memcpy(sc.hpad_.data() + pad, line, static_cast<std::size_t>(h_));
  const bool masked = mv.p != nullptr;
  if (masked) std::memcpy(sc.mpad_.data() + pad, mv.Col(x), static_cast<std::size_t>(h_));
  PointV(sc, masked);
  const Run r{sc.a_.data(),
              sc.b_.data(),
              sc.hpad_.data() + pad,
              masked ? sc.ma_.data() : nullptr,
              masked ? sc.mb_.data() : nullptr,
              pairs_.data(),
              static_cast<int32_t>(pairs_.size()),
              h_,
              rowDen_.data(),
              rowRcp_.data(),
              true,
              false,
              nullptr,
              out};
  Execute(r, level_);
}

// Here lines holds stored columns of h_ values each, starting with column first. It must cover the
// columns from x - hk to x + hk that lie inside the rectangle.
void FastBlur::SumsH16(Scratch& sc, const int16_t* lines, int32_t first, int32_t x, uint32_t* out) const {
  const int32_t hk = k_.h;
  const std::size_t h = static_cast<std::size_t>(h_);
  for (std::size_t t = 0; t < sc.taps16_.size(); ++t) {
    const int32_t c = x - hk + static_cast<int32_t>(t);
    // The last tap, t = 2 hk + 1, only completes a pair; it and outside columns read minus_, which
    // stands for zeros.
    const bool inside = static_cast<int32_t>(t) <= 2 * hk && c >= 0 && c < w_;
    sc.taps16_[t] = inside ? lines + static_cast<std::size_t>(c - first) * h : sc.minus_.data();
  }
  Execute16(Run16{sc.taps16_.data(), taps16_.data(), static_cast<int32_t>(taps16_.size()), h_, Bias16(k_.sum), out},
            level_);
}

void FastBlur::SumsV16(Scratch& sc, const int16_t* line, uint32_t* out) const {
  const int32_t hk = k_.h;
  const std::size_t pad = static_cast<std::size_t>(hk) + 1;
  std::memcpy(sc.pad16_.data() + pad, line, static_cast<std::size_t>(h_) * sizeof(int16_t));
  // Tap t is the padded line shifted by t - hk: for hk = 2 the first tap starts two positions
  // above the line, and tap 2 is the line itself.
  for (std::size_t t = 0; t < sc.taps16_.size(); ++t)
    sc.taps16_[t] = static_cast<int32_t>(t) <= 2 * hk ? sc.pad16_.data() + pad - hk + static_cast<std::ptrdiff_t>(t)
                                                      : sc.minus_.data();
  Execute16(Run16{sc.taps16_.data(), taps16_.data(), static_cast<int32_t>(taps16_.size()), h_, Bias16(k_.sum), out},
            level_);
}

// Divides by the kernel's full sum at each position, with no correction at the ends. Weights are
// packed as in FastBlur and again require a symmetric kernel.
LineConvolver::LineConvolver(const Kernel& k, cpu::Level level)
    : h_(k.h), den_(static_cast<int32_t>(k.sum)), rcp_(1.0f / float(k.sum)), level_(level) {
  const int32_t npairs = (k.h + 2) / 2;
  pairs_.resize(static_cast<std::size_t>(npairs));
  for (int32_t i = 0; i < npairs; ++i) {
    const int32_t j0 = 2 * i, j1 = 2 * i + 1;
    const int32_t k1 = j1 <= k.h ? k.k[static_cast<std::size_t>(k.h + j1)] : 0;
    pairs_[static_cast<std::size_t>(i)] = k.k[static_cast<std::size_t>(k.h + j0)] | (k1 << 16);
  }
  a_.resize(static_cast<std::size_t>(npairs) * 2);
  b_.resize(static_cast<std::size_t>(npairs) * 2);
}

// Reads h_ bytes before line and h_ after its end, so the caller must provide that margin on both
// sides. The tap tables are members, so one object cannot serve two calls at once, and out must
// not overlap the input.
void LineConvolver::Run(const uint8_t* line, int32_t len, uint8_t* out) {
  if (len <= 0) return;
  // Grows only for a longer line. It has to happen before the loop, because a reallocation would
  // leave the table pointers dangling.
  if (zeros_.size() < static_cast<std::size_t>(len)) zeros_.assign(static_cast<std::size_t>(len), 0);
  const int32_t values = static_cast<int32_t>(a_.size());
  for (int32_t v = 0; v < values; ++v) {
    const std::size_t i = static_cast<std::size_t>(v);
    if (v == 0) {
      a_[i] = line;
      b_[i] = zeros_.data();
    } else if (v > h_) {
      a_[i] = b_[i] = zeros_.data();
    } else {
      a_[i] = line - v;
      b_[i] = line + v;
    }
  }
  const blur::Run r{
      a_.data(), b_.data(), line,  nullptr, nullptr, pairs_.data(), static_cast<int32_t>(pairs_.size()), len,
      &den_,     &rcp_,     false, false,   out};
  Execute(r, level_);
}

}  // namespace vz::blur
