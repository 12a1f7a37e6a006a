// The soft and tone-range blurs as convolutions of precomputed lines (see
// WeightedFast in blur_kernels.h). Every tap weighs K x t with t = table[v];
// the numerator sums K x t x v and the denominator K x t, so both passes are
// plain convolutions of the lines t and t x v. Those reach 16 bits, so each
// is split into its high and low bytes and summed with the plain blur's
// undivided pass (exact 32-bit sums of bytes), then recombined as
// 256 hi + lo. A pixel whose own value lies in lo..hi uses the first table,
// any other the second; when the two differ both sets of sums are formed and
// the pixel picks one. The quotient is a double division taken to the
// nearest integer, exact at these sizes (numerators below 2^33).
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

// out := den == 0 ? own : Round(num / den), with num = 256 hi + lo and
// den = 256 dhi + dlo (in double: 256 hi can pass 2^31; both stay exact).
void DivideScalar(const int32_t* hi, const int32_t* lo, const int32_t* dhi, const int32_t* dlo, const uint8_t* own,
                  uint8_t* out, int32_t first, int32_t n) {
  for (int32_t i = first; i < n; ++i) {
    const double num = 256.0 * hi[i] + lo[i];
    const double den = 256.0 * dhi[i] + dlo[i];
    out[i] = den == 0 ? own[i] : static_cast<uint8_t>(static_cast<int32_t>(std::nearbyint(num / den)));
  }
}

#ifdef VZ_X86_SIMD
VZ_TARGET_AVX2 inline __m256d Load4(const int32_t* p) {
  return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

VZ_TARGET_AVX2 void DivideAvx2(const int32_t* hi, const int32_t* lo, const int32_t* dhi, const int32_t* dlo,
                               const uint8_t* own, uint8_t* out, int32_t n) {
  const __m256d k256 = _mm256_set1_pd(256.0);
  const __m256d one = _mm256_set1_pd(1.0);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d num = _mm256_add_pd(_mm256_mul_pd(k256, Load4(hi + i)), Load4(lo + i));
    __m256d den = _mm256_add_pd(_mm256_mul_pd(k256, Load4(dhi + i)), Load4(dlo + i));
    const __m256d zero = _mm256_cmp_pd(den, _mm256_setzero_pd(), _CMP_EQ_OQ);
    den = _mm256_blendv_pd(den, one, zero);
    const __m256d q = _mm256_round_pd(_mm256_div_pd(num, den), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m128i qi = _mm256_cvtpd_epi32(q);
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(qi, qi), _mm_setzero_si128());
    const int32_t packed = _mm_cvtsi128_si32(bytes);
    std::memcpy(out + i, &packed, 4);
    const int m = _mm256_movemask_pd(zero);
    if (m != 0)
      for (int j = 0; j < 4; ++j)
        if ((m >> j) & 1) out[i + j] = own[i + j];
  }
  DivideScalar(hi, lo, dhi, dlo, own, out, i, n);
}

#endif  // VZ_X86_SIMD

void Divide(const int32_t* hi, const int32_t* lo, const int32_t* dhi, const int32_t* dlo, const uint8_t* own,
            uint8_t* out, int32_t n, cpu::Level level) {
#ifdef VZ_X86_SIMD
  if (level >= cpu::Level::Avx2) {
    DivideAvx2(hi, lo, dhi, dlo, own, out, n);
    return;
  }
#else
  (void)level;
#endif
  DivideScalar(hi, lo, dhi, dlo, own, out, 0, n);
}

}  // namespace

bool WeightedFast::Fits(const Kernel& k) { return FastBlur::Fits(k); }

WeightedFast::WeightedFast(const Kernel& k, const TapTables& t, int32_t w, int32_t h)
    : k_(k), t_(t), tables_(t.inRange != t.outRange ? 2 : 1), fast_(k, w, h), w_(w), h_(h) {
  for (int i = 0; i < tables_; ++i) {
    const int32_t* table = i == 0 ? t_.inRange : t_.outRange;
    for (int j = 0; j < 4; ++j)
      for (int32_t v = 0; v < 256; ++v) {
        lut_[i][j][v] = LineValue(j, table[v], v);
        if (lut_[i][j][v] != 0) needed_[i][j] = true;
      }
  }
}

void WeightedFast::Prepare(Buffers& b, const View& s, int32_t x0, int32_t x1) const {
  const int32_t first = std::max(0, x0 - k_.h);
  const int32_t last = std::min(w_, x1 + k_.h);
  const std::size_t h = static_cast<std::size_t>(h_);
  const std::size_t cols = static_cast<std::size_t>(last - first);
  b.first = first;
  for (int i = 0; i < tables_; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (!needed_[i][j]) continue;
      const uint8_t* lut = lut_[i][j];
      b.lines[i][j].resize(cols * h);
      b.sums[i][j].resize(h);
      for (std::size_t c = 0; c < cols; ++c) {
        const uint8_t* src = s.Col(first + static_cast<int32_t>(c));
        uint8_t* dst = b.lines[i][j].data() + c * h;
        for (std::size_t y = 0; y < h; ++y) dst[y] = lut[src[y]];
      }
    }
  }
  b.hline.resize(h);
  b.vline.resize(h);
  b.out.resize(h);
  b.second.resize(h);
  b.zeros.assign(h, 0);
}

void WeightedFast::Quotients(Buffers& b, const uint8_t* own, uint8_t* out) const {
  for (int i = 0; i < tables_; ++i) {
    const auto sums = [&](int j) { return needed_[i][j] ? b.sums[i][j].data() : b.zeros.data(); };
    Divide(sums(0), sums(1), sums(2), sums(3), own, i == 0 ? out : b.second.data(), h_, fast_.ActiveLevel());
  }
  if (tables_ == 2)
    for (int32_t y = 0; y < h_; ++y) {
      const std::size_t i = static_cast<std::size_t>(y);
      if (!(own[i] >= t_.lo && own[i] <= t_.hi)) out[i] = b.second[i];
    }
}

void WeightedFast::ColumnH(Buffers& b, const View& s, const View& m, int32_t x) const {
  for (int i = 0; i < tables_; ++i)
    for (int j = 0; j < 4; ++j) {
      if (!needed_[i][j]) continue;
      const View line{b.lines[i][j].data(), static_cast<std::size_t>(h_), b.first};
      fast_.SumsH(b.scratch, line, m, x, b.sums[i][j].data());
    }
  Quotients(b, s.Col(x), b.hline.data());
}

void WeightedFast::ColumnV(Buffers& b, const View& s, const View& m, int32_t x) const {
  for (int i = 0; i < tables_; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (!needed_[i][j]) continue;
      const uint8_t* lut = lut_[i][j];
      for (int32_t y = 0; y < h_; ++y) b.vline[static_cast<std::size_t>(y)] = lut[b.hline[static_cast<std::size_t>(y)]];
      fast_.SumsV(b.scratch, b.vline.data(), m, x, b.sums[i][j].data());
    }
  }
  Quotients(b, s.Col(x), b.out.data());
}

}  // namespace vz::blur
