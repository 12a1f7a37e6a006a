// The soft and tone-range blurs as convolutions of precomputed lines (see
// WeightedFast in blur_kernels.h). Every tap weighs K x t with t = table[v];
// the numerator sums K x t x v and the denominator K x t, so both passes are
// plain convolutions of the lines t and t x v. Those reach 16 bits, so each
// is split into its high and low bytes and summed with the plain blur's
// undivided pass (exact 32-bit sums of bytes), then recombined as
// 256 hi + lo. A pixel whose own value lies in lo..hi uses the first table,
// any other the second; when the two differ both sets of sums are formed and
// the pixel picks one. The quotient is a double division taken to the
// nearest integer, exact at these sizes (numerators below 2^32); the vector
// form reaches the same integer from a float estimate and the exact
// remainder. The lines of a table are written in one pass over the values,
// from one 32-bit table entry per value that holds a byte for each line.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/blur_kernels.h"
#include "raster/cpu_level.h"

namespace vz::blur {

namespace {

// Line j of value v under table value t: 0 high byte of t v, 1 its low byte,
// 2 high byte of t, 3 its low byte.
inline uint8_t LineValue(int j, int32_t t, int32_t v) {
  const int32_t p = t * v;
  switch (j) {
    case 0:
      return static_cast<uint8_t>(p >> 8);
    case 1:
      return static_cast<uint8_t>(p & 255);
    case 2:
      return static_cast<uint8_t>(t >> 8);
    default:
      return static_cast<uint8_t>(t & 255);
  }
}

// out := den == 0 ? own : Round(num / den), with num = 256 hi + lo (or
// wide[i] where wide is given) and den = 256 dhi + dlo (in double: 256 hi
// can pass 2^31; both stay exact).
void DivideScalar(const int32_t* hi, const int32_t* lo, const uint32_t* wide, const int32_t* dhi, const int32_t* dlo,
                  const uint8_t* own, uint8_t* out, int32_t first, int32_t n) {
  for (int32_t i = first; i < n; ++i) {
    const double num = wide != nullptr ? double(wide[i]) : 256.0 * hi[i] + lo[i];
    const double den = (dhi != nullptr ? 256.0 * dhi[i] : 0.0) + dlo[i];
    out[i] = den == 0 ? own[i] : static_cast<uint8_t>(static_cast<int32_t>(std::nearbyint(num / den)));
  }
}

#ifdef VZ_X86_SIMD
// Eight quotients at a time, exact: num < 2^32 and den < 2^25 (sums of
// K x bytes below 2^24, see FastBlur::Fits), so both wrap at most into
// unsigned 32 bits. A float estimate of num / den, within one of it, is
// truncated and corrected by the exact remainder num - q den (32-bit
// arithmetic modulo 2^32 gives it, since it is small) into 0 <= rem < den,
// then rounded half to even from the remainder: the value of the double
// division taken to the nearest integer.
// Wide: the numerators come whole from `wide`, as unsigned 32-bit values.
// DenHigh: false where dhi is null (0 everywhere). Positive: no denominator
// is 0, so no lane takes its own value.
template <bool Wide, bool DenHigh, bool Positive = false>
VZ_TARGET_AVX2 void DivideAvx2(const int32_t* hi, const int32_t* lo, const uint32_t* wide, const int32_t* dhi,
                               const int32_t* dlo, const uint8_t* own, uint8_t* out, int32_t n) {
  const __m256 k256 = _mm256_set1_ps(256.0f);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i zero = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i num;
    __m256 nf;
    if (Wide) {
      // Both 16-bit halves convert exactly: one rounding, as below.
      num = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide + i));
      nf = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(num, 16)), _mm256_set1_ps(65536.0f)),
                         _mm256_cvtepi32_ps(_mm256_and_si256(num, _mm256_set1_epi32(0xFFFF))));
    } else {
      const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi + i));
      const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo + i));
      num = _mm256_add_epi32(_mm256_slli_epi32(h, 8), l);
      nf = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(h), k256), _mm256_cvtepi32_ps(l));
    }
    const __m256i dl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dlo + i));
    __m256i den = dl;
    __m256 df = _mm256_cvtepi32_ps(dl);
    if (DenHigh) {
      const __m256i dh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dhi + i));
      den = _mm256_add_epi32(_mm256_slli_epi32(dh, 8), dl);
      df = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(dh), k256), df);
    }
    const __m256i isZero = Positive ? zero : _mm256_cmpeq_epi32(den, zero);
    // The approximate reciprocal (relative error below 2^-11) puts the
    // estimate within 0.13 of the quotient (at most 256). A zero denominator
    // takes one instead; its lane takes Own below.
    const __m256 safe = Positive ? df : _mm256_blendv_ps(df, _mm256_set1_ps(1.0f), _mm256_castsi256_ps(isZero));
    const __m256 rcp = _mm256_rcp_ps(safe);
    // One Newton step leaves a relative error below 2^-21 in the refined
    // quotient (nf and df are each rounded once), so within 2^-12 of the
    // exact one: a quotient whose fraction lies farther than 2^-10 from a
    // half rounds to the same integer from it. Only blocks with a lane near
    // a half take the exact steps below.
    const __m256 refined = _mm256_mul_ps(rcp, _mm256_sub_ps(_mm256_set1_ps(2.0f), _mm256_mul_ps(safe, rcp)));
    const __m256 x = _mm256_mul_ps(nf, refined);
    const __m256 f = _mm256_sub_ps(_mm256_sub_ps(x, _mm256_floor_ps(x)), _mm256_set1_ps(0.5f));
    const __m256 absF = _mm256_and_ps(f, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    if (_mm256_movemask_ps(_mm256_cmp_ps(absF, _mm256_set1_ps(1.0f / 1024.0f), _CMP_LT_OQ)) == 0) {
      __m256i r = _mm256_cvtps_epi32(x);
      if (!Positive) {
        const __m128i own8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(own + i));
        r = _mm256_blendv_epi8(r, _mm256_cvtepu8_epi32(own8), isZero);
      }
      const __m128i r16 = _mm_packus_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(r16, r16));
      continue;
    }
    __m256i q = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_mul_ps(nf, rcp), _mm256_set1_ps(4096.0f)));
    __m256i rem = _mm256_sub_epi32(num, _mm256_mullo_epi32(q, den));
    const __m256i neg = _mm256_cmpgt_epi32(zero, rem);
    q = _mm256_add_epi32(q, neg);
    rem = _mm256_add_epi32(rem, _mm256_and_si256(neg, den));
    const __m256i over = _mm256_cmpgt_epi32(rem, _mm256_sub_epi32(den, one));
    q = _mm256_sub_epi32(q, over);
    rem = _mm256_sub_epi32(rem, _mm256_and_si256(over, den));
    const __m256i twice = _mm256_add_epi32(rem, rem);
    const __m256i odd = _mm256_cmpeq_epi32(_mm256_and_si256(q, one), one);
    const __m256i up =
        _mm256_or_si256(_mm256_cmpgt_epi32(twice, den), _mm256_and_si256(_mm256_cmpeq_epi32(twice, den), odd));
    q = _mm256_sub_epi32(q, up);
    if (!Positive) {
      const __m128i ownBytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(own + i));
      q = _mm256_blendv_epi8(q, _mm256_cvtepu8_epi32(ownBytes), isZero);
    }
    const __m128i w16 = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(w16, w16));
  }
  DivideScalar(hi, lo, Wide ? wide : nullptr, dhi, dlo, own, out, i, n);
}

#endif  // VZ_X86_SIMD

// positive: no denominator is 0 (the caller knows it from its tables).
void Divide(const int32_t* hi, const int32_t* lo, const uint32_t* wide, const int32_t* dhi, const int32_t* dlo,
            const uint8_t* own, uint8_t* out, int32_t n, cpu::Level level, bool positive) {
#ifdef VZ_X86_SIMD
  if (level >= cpu::Level::Avx2) {
    if (wide != nullptr && dhi == nullptr && positive)
      DivideAvx2<true, false, true>(hi, lo, wide, dhi, dlo, own, out, n);
    else if (wide != nullptr && dhi == nullptr)
      DivideAvx2<true, false>(hi, lo, wide, dhi, dlo, own, out, n);
    else if (wide != nullptr)
      DivideAvx2<true, true>(hi, lo, wide, dhi, dlo, own, out, n);
    else if (dhi == nullptr)
      DivideAvx2<false, false>(hi, lo, wide, dhi, dlo, own, out, n);
    else
      DivideAvx2<false, true>(hi, lo, wide, dhi, dlo, own, out, n);
    return;
  }
#else
  (void)level;
#endif
  (void)positive;
  DivideScalar(hi, lo, wide, dhi, dlo, own, out, 0, n);
}

// The lines of one table for n source values, in one pass: line j gets byte
// j of packed[value] where out[j] is not null.
void MakeLinesScalar(const uint32_t* packed, const uint8_t* src, int32_t first, int32_t n, uint8_t* const* out) {
  for (int32_t y = first; y < n; ++y) {
    const uint32_t p = packed[src[y]];
    for (int j = 0; j < 4; ++j)
      if (out[j] != nullptr) out[j][y] = static_cast<uint8_t>(p >> (8 * j));
  }
}

#ifdef VZ_X86_SIMD
// 32 values at a time: four gathers of the packed table, each line's byte
// shifted down, masked and packed back to 32 bytes in order.
VZ_TARGET_AVX2 void MakeLinesAvx2(const uint32_t* packed, const uint8_t* src, int32_t n, uint8_t* const* out) {
  const __m256i low = _mm256_set1_epi32(255);
  const int* table = reinterpret_cast<const int*>(packed);
  int32_t y = 0;
  for (; y + 32 <= n; y += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + y));
    const __m128i v0 = _mm256_castsi256_si128(v), v1 = _mm256_extracti128_si256(v, 1);
    const __m256i g0 = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(v0), 4);
    const __m256i g1 = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(_mm_srli_si128(v0, 8)), 4);
    const __m256i g2 = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(v1), 4);
    const __m256i g3 = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(_mm_srli_si128(v1, 8)), 4);
    for (int j = 0; j < 4; ++j) {
      if (out[j] == nullptr) continue;
      const __m128i shift = _mm_cvtsi32_si128(8 * j);
      const __m256i a0 = _mm256_and_si256(_mm256_srl_epi32(g0, shift), low);
      const __m256i a1 = _mm256_and_si256(_mm256_srl_epi32(g1, shift), low);
      const __m256i a2 = _mm256_and_si256(_mm256_srl_epi32(g2, shift), low);
      const __m256i a3 = _mm256_and_si256(_mm256_srl_epi32(g3, shift), low);
      // packs work within 128-bit halves: the dword order 0 2 4 6 1 3 5 7 mends it.
      const __m256i w01 = _mm256_packus_epi32(a0, a1);
      const __m256i w23 = _mm256_packus_epi32(a2, a3);
      const __m256i b = _mm256_packus_epi16(w01, w23);
      const __m256i ordered = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[j] + y), ordered);
    }
  }
  MakeLinesScalar(packed, src, y, n, out);
}
#endif  // VZ_X86_SIMD

void MakeLines(const uint32_t* packed, const uint8_t* src, int32_t n, uint8_t* const* out, cpu::Level level) {
#ifdef VZ_X86_SIMD
  if (level >= cpu::Level::Avx2) {
    MakeLinesAvx2(packed, src, n, out);
    return;
  }
#else
  (void)level;
#endif
  MakeLinesScalar(packed, src, 0, n, out);
}

// The wide line and lines 2 and 3 of one table in one pass: packed holds
// t v - 32768 in its low 16 bits and lines 2 and 3 in bytes 2 and 3.
void MakeLinesWideScalar(const uint32_t* packed, const uint8_t* src, int32_t first, int32_t n, int16_t* tv,
                         uint8_t* const* out) {
  for (int32_t y = first; y < n; ++y) {
    const uint32_t p = packed[src[y]];
    tv[y] = static_cast<int16_t>(static_cast<uint16_t>(p & 0xFFFF));
    for (int j = 2; j < 4; ++j)
      if (out[j] != nullptr) out[j][y] = static_cast<uint8_t>(p >> (8 * j));
  }
}

#ifdef VZ_X86_SIMD
VZ_TARGET_AVX2 void MakeLinesWideAvx2(const uint32_t* packed, const uint8_t* src, int32_t n, int16_t* tv,
                                      uint8_t* const* out) {
  const __m256i low = _mm256_set1_epi32(255);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const int* table = reinterpret_cast<const int*>(packed);
  int32_t y = 0;
  for (; y + 32 <= n; y += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + y));
    const __m128i v0 = _mm256_castsi256_si128(v), v1 = _mm256_extracti128_si256(v, 1);
    const __m256i g0 = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(v0), 4);
    const __m256i g1 = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(_mm_srli_si128(v0, 8)), 4);
    const __m256i g2 = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(v1), 4);
    const __m256i g3 = _mm256_i32gather_epi32(table, _mm256_cvtepu8_epi32(_mm_srli_si128(v1, 8)), 4);
    // packus works within 128-bit halves: the quadword order 0 2 1 3 mends it.
    const __m256i w01 = _mm256_packus_epi32(_mm256_and_si256(g0, low16), _mm256_and_si256(g1, low16));
    const __m256i w23 = _mm256_packus_epi32(_mm256_and_si256(g2, low16), _mm256_and_si256(g3, low16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(tv + y), _mm256_permute4x64_epi64(w01, 0xD8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(tv + y + 16), _mm256_permute4x64_epi64(w23, 0xD8));
    for (int j = 2; j < 4; ++j) {
      if (out[j] == nullptr) continue;
      const __m128i shift = _mm_cvtsi32_si128(8 * j);
      const __m256i a0 = _mm256_and_si256(_mm256_srl_epi32(g0, shift), low);
      const __m256i a1 = _mm256_and_si256(_mm256_srl_epi32(g1, shift), low);
      const __m256i a2 = _mm256_and_si256(_mm256_srl_epi32(g2, shift), low);
      const __m256i a3 = _mm256_and_si256(_mm256_srl_epi32(g3, shift), low);
      const __m256i b = _mm256_packus_epi16(_mm256_packus_epi32(a0, a1), _mm256_packus_epi32(a2, a3));
      const __m256i ordered = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[j] + y), ordered);
    }
  }
  MakeLinesWideScalar(packed, src, y, n, tv, out);
}
#endif  // VZ_X86_SIMD

// The soft blur's affine table computed: x = v mul + add below 2^16, and
// x div 100 = ((x div 4) 41944 div 2^16) div 16, which the constructor
// checks for every value.
inline int32_t AffineT(int32_t v, int32_t mul, int32_t add) { return (((v * mul + add) >> 2) * 41944 >> 16) >> 4; }

#ifdef VZ_X86_SIMD
// The wide line and line 3 (t below 256) of the affine table, 32 values at a
// time in 16-bit lanes.
VZ_TARGET_AVX2 void MakeLinesAffineAvx2(int32_t mul, int32_t add, const uint8_t* src, int32_t n, int16_t* tv,
                                        uint8_t* tlo) {
  const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(mul));
  const __m256i a = _mm256_set1_epi16(static_cast<int16_t>(add));
  const __m256i magic = _mm256_set1_epi16(static_cast<int16_t>(41944));
  const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  int32_t y = 0;
  for (; y + 32 <= n; y += 32) {
    __m256i t[2];
    for (int half = 0; half < 2; ++half) {
      const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + y + 16 * half)));
      const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(v, m), a);
      t[half] = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_srli_epi16(x, 2), magic), 4);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(tv + y + 16 * half),
                          _mm256_xor_si256(_mm256_mullo_epi16(t[half], v), flip));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(tlo + y),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(t[0], t[1]), 0xD8));
  }
  for (; y < n; ++y) {
    const int32_t v = src[y], t = AffineT(v, mul, add);
    tv[y] = static_cast<int16_t>(static_cast<uint16_t>(t * v - 32768));
    tlo[y] = static_cast<uint8_t>(t);
  }
}
#endif  // VZ_X86_SIMD

void MakeLinesWide(const uint32_t* packed, const uint8_t* src, int32_t n, int16_t* tv, uint8_t* const* out,
                   cpu::Level level) {
#ifdef VZ_X86_SIMD
  if (level >= cpu::Level::Avx2) {
    MakeLinesWideAvx2(packed, src, n, tv, out);
    return;
  }
#else
  (void)level;
#endif
  MakeLinesWideScalar(packed, src, 0, n, tv, out);
}

}  // namespace

bool WeightedFast::Fits(const Kernel& k) { return FastBlur::Fits(k); }

WeightedFast::WeightedFast(const Kernel& k, const TapTables& t, int32_t w, int32_t h)
    : k_(k), t_(t), tables_(t.inRange != t.outRange ? 2 : 1), fast_(k, w, h), w_(w), h_(h) {
  for (int i = 0; i < tables_; ++i) {
    const int32_t* table = i == 0 ? t_.inRange : t_.outRange;
    for (int j = 0; j < 4; ++j)
      for (int32_t v = 0; v < 256; ++v) {
        const uint8_t line = LineValue(j, table[v], v);
        packed_[i][v] |= uint32_t(line) << (8 * j);
        if (line != 0) needed_[i][j] = true;
      }
    for (int32_t v = 0; v < 256; ++v)
      packedWide_[i][v] = (uint32_t(table[v] * v - 32768) & 0xFFFF) | (packed_[i][v] & 0xFFFF0000u);
  }
  // Every tap sum holds the centre's weight times its table value: a
  // positive weight and tables without 0 keep every denominator positive.
  denPositive_ = k.h < static_cast<int32_t>(k.k.size()) && k.k[static_cast<std::size_t>(k.h)] > 0;
  for (int i = 0; i < tables_ && denPositive_; ++i) {
    const int32_t* table = i == 0 ? t_.inRange : t_.outRange;
    denPositive_ = *std::min_element(table, table + 256) > 0;
  }
  affine_ = tables_ == 1 && t.affineMul >= 0 && !needed_[0][2] && needed_[0][3];
  for (int32_t v = 0; v < 256 && affine_; ++v) {
    const int64_t x = int64_t(v) * t.affineMul + t.affineAdd;
    affine_ = x >= 0 && x < 65536 && AffineT(v, t.affineMul, t.affineAdd) == t.inRange[v];
  }
}

void WeightedFast::LinesWide(int i, const uint8_t* src, int16_t* tv, uint8_t* const* out) const {
#ifdef VZ_X86_SIMD
  if (affine_ && fast_.ActiveLevel() >= cpu::Level::Avx2) {
    MakeLinesAffineAvx2(t_.affineMul, t_.affineAdd, src, h_, tv, out[3]);
    return;
  }
#endif
  MakeLinesWide(packedWide_[i], src, h_, tv, out, fast_.ActiveLevel());
}

std::unique_ptr<WeightedFast::Buffers> WeightedFast::TakeBuffers() const {
  {
    const std::lock_guard<std::mutex> lock(poolMutex_);
    if (!pool_.empty()) {
      std::unique_ptr<Buffers> b = std::move(pool_.back());
      pool_.pop_back();
      return b;
    }
  }
  return std::make_unique<Buffers>(fast_);
}

void WeightedFast::ReturnBuffers(std::unique_ptr<Buffers> b) const {
  const std::lock_guard<std::mutex> lock(poolMutex_);
  pool_.push_back(std::move(b));
}

void WeightedFast::Prepare(Buffers& b, const View& s, int32_t x0, int32_t x1) const {
  const int32_t first = std::max(0, x0 - k_.h);
  const int32_t last = std::min(w_, x1 + k_.h);
  const std::size_t h = static_cast<std::size_t>(h_);
  const std::size_t cols = static_cast<std::size_t>(last - first);
  b.first = first;
  for (int i = 0; i < tables_; ++i) {
    for (int j = b.wide ? 2 : 0; j < 4; ++j) {
      if (!needed_[i][j]) continue;
      b.lines[i][j].resize(cols * h);
      b.sums[i][j].resize(h);
    }
    if (b.wide) {
      b.lines16[i].resize(cols * h);
      b.sums16[i].resize(h);
    }
    for (std::size_t c = 0; c < cols; ++c) {
      uint8_t* dst[4] = {};
      for (int j = b.wide ? 2 : 0; j < 4; ++j)
        if (needed_[i][j]) dst[j] = b.lines[i][j].data() + c * h;
      const uint8_t* src = s.Col(first + static_cast<int32_t>(c));
      if (b.wide)
        LinesWide(i, src, b.lines16[i].data() + c * h, dst);
      else
        MakeLines(packed_[i], src, h_, dst, fast_.ActiveLevel());
    }
  }
  if (b.wide) b.vline16.resize(h);
  b.hline.resize(h);
  for (auto& line : b.vlines) line.resize(h);
  b.out.resize(h);
  b.second.resize(h);
  b.zeros.assign(h, 0);
}

void WeightedFast::Quotients(Buffers& b, const uint8_t* own, uint8_t* out) const {
  for (int i = 0; i < tables_; ++i) {
    const auto sums = [&](int j) {
      return needed_[i][j] && (j >= 2 || !b.wide) ? b.sums[i][j].data() : b.zeros.data();
    };
    Divide(sums(0), sums(1), b.wide ? b.sums16[i].data() : nullptr, needed_[i][2] ? sums(2) : nullptr, sums(3), own,
           i == 0 ? out : b.second.data(), h_, fast_.ActiveLevel(), denPositive_);
  }
  if (tables_ == 2)
    for (int32_t y = 0; y < h_; ++y) {
      const std::size_t i = static_cast<std::size_t>(y);
      if (!(own[i] >= t_.lo && own[i] <= t_.hi)) out[i] = b.second[i];
    }
}

void WeightedFast::ColumnH(Buffers& b, const View& s, const View& m, int32_t x) const {
  for (int i = 0; i < tables_; ++i) {
    if (b.wide) fast_.SumsH16(b.scratch, b.lines16[i].data(), b.first, x, b.sums16[i].data());
    for (int j = b.wide ? 2 : 0; j < 4; ++j) {
      if (!needed_[i][j]) continue;
      const View line{b.lines[i][j].data(), static_cast<std::size_t>(h_), b.first};
      fast_.SumsH(b.scratch, line, m, x, b.sums[i][j].data());
    }
  }
  Quotients(b, s.Col(x), b.hline.data());
}

void WeightedFast::ColumnV(Buffers& b, const View& s, const View& m, int32_t x) const {
  for (int i = 0; i < tables_; ++i) {
    uint8_t* dst[4] = {};
    const int j0 = b.wide ? 2 : 0;
    for (int j = j0; j < 4; ++j)
      if (needed_[i][j]) dst[j] = b.vlines[j].data();
    if (b.wide) {
      LinesWide(i, b.hline.data(), b.vline16.data(), dst);
      fast_.SumsV16(b.scratch, b.vline16.data(), b.sums16[i].data());
    } else {
      MakeLines(packed_[i], b.hline.data(), h_, dst, fast_.ActiveLevel());
    }
    for (int j = j0; j < 4; ++j)
      if (needed_[i][j]) fast_.SumsV(b.scratch, b.vlines[j].data(), m, x, b.sums[i][j].data());
  }
  Quotients(b, s.Col(x), b.out.data());
}

}  // namespace vz::blur
