// Neighbourhood filters of the raster layer: Gaussian blur, high-pass and
// textured high-pass, detail recombination, soft blur and resize-and-mix (all
// delegated plane by plane to TChannel), plus three of the layer's own: the
// edge-preserving selective blur, dust removal and the colour picker.
//
// Selective blur: a mean over the samples whose R, G and B all lie within the
// threshold of the centre's. Small radii take the whole (2g + 1)² square;
// from g = 5 on, 4 x Radius random offsets in -g..g - 1 drawn from keyed
// draws of (call seed, x, y, sample index), so that column bands run in
// parallel and give the same bytes for any thread count. The radius is cut
// at the rect with an else-if per axis, so a window may pass the rect on one
// side; samples outside the source read 0 and outside the mask are rejected.
// Pixels whose whole window lies inside read their random samples from a
// tile of the window's columns (one word per position), eight at a time
// where the processor has AVX2.
//
// Dust removal: the rank q = 2R² order statistic of each window (below the
// true median for R > 0). Up to R = 2, comparator networks on 32 rows at
// once: each column's vertical groups of 2R + 1 values are sorted once and
// serve the 2R + 1 windows that contain them, and a network pruned by that
// known order selects rank q from the sorted groups (any correct network
// gives the same value). Radius 3 to 255: Perreault and Hebert's
// constant-time median turned to the column-major planes: per tile of rows,
// a histogram of each row's 2R + 1 values across the window (a strip), kept
// as counts below each 16-value bucket and counts within each bucket,
// updated by one value out and one in per column; down a column the window
// follows the bucket of the last rank value and only when the rank leaves
// it finds the new bucket and brings its counts up to date. Beyond: Huang's
// sliding histogram per plane, tracking the statistic with a count of the
// values under it, sliding down each column at O(R) per step. Every path
// finds the same rank value. Pixels whose channels stray from the window
// statistic by more than the threshold are pulled toward it by a
// Gaussian-shaped weight (32 rows at once with AVX2, in the same double
// operations).

#include <omp.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "platform/core/random.h"
#include "raster/channel_internal.h"
#include "raster/cpu_level.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/parallel.h"

namespace vz {
namespace {

const TChannel* FlagMask(const TKelSelect* s) { return s && s->HasSelection ? &s->Mask : nullptr; }
const TChannel* AnyMask(const TKelSelect* s) { return s ? &s->Mask : nullptr; }

// A plane of 255 with the given geometry: stands in for a missing alpha.
TChannel Opaque(int32_t width, int32_t height, int32_t left, int32_t top) {
  TChannel c = TChannel::CreateAt(std::max(width, 0), std::max(height, 0), left, top);
  if (c.Width() > 0 && c.Height() > 0)
    std::memset(c.MutableData(), 255, static_cast<std::size_t>(c.Width()) * static_cast<std::size_t>(c.Height()));
  return c;
}

TRect Inner(const TRect& rect, const TKelLayer& l) {
  TRect r = Intersect(rect, l.R.Bounds());
  r = Intersect(r, l.G.Bounds());
  return Intersect(r, l.B.Bounds());
}

// Raw reads in image coordinates.
struct Plane {
  const uint8_t* d = nullptr;
  int32_t left = 0;
  int32_t top = 0;
  int32_t w = 0;
  int32_t h = 0;
  explicit Plane(const TChannel& c) : d(c.Data()), left(c.Left()), top(c.Top()), w(c.Width()), h(c.Height()) {}
  Plane() = default;
  bool Covers(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {  // inclusive
    return x0 >= left && y0 >= top && x1 < int64_t(left) + w && y1 < int64_t(top) + h;
  }
  const uint8_t* Col(int32_t x) const {
    return d + static_cast<std::size_t>(int64_t(x) - left) * static_cast<std::size_t>(h);
  }
  uint8_t At(int32_t x, int32_t y) const {
    const int64_t px = int64_t(x) - left, py = int64_t(y) - top;
    if (px < 0 || py < 0 || px >= w || py >= h) return 0;
    return d[static_cast<std::size_t>(px) * static_cast<std::size_t>(h) + static_cast<std::size_t>(py)];
  }
  uint8_t Fast(int32_t x, int32_t y) const {
    return d[static_cast<std::size_t>(int64_t(x) - left) * static_cast<std::size_t>(h) +
             static_cast<std::size_t>(int64_t(y) - top)];
  }
};

struct OutPlane {
  uint8_t* d = nullptr;
  int32_t left = 0;
  int32_t top = 0;
  int32_t h = 0;
  explicit OutPlane(TChannel& c)
      : d(c.Width() > 0 && c.Height() > 0 ? c.MutableData() : nullptr), left(c.Left()), top(c.Top()), h(c.Height()) {}
  uint8_t& At(int32_t x, int32_t y) const {
    return d[static_cast<std::size_t>(int64_t(x) - left) * static_cast<std::size_t>(h) +
             static_cast<std::size_t>(int64_t(y) - top)];
  }
};

inline uint8_t RoundByte(double v) {
  if (!(v >= 0.0)) return 0;
  if (v > 255.0) return 255;
  return static_cast<uint8_t>(std::nearbyint(v));
}

// Columns (or rows) processed between two progress ticks.
constexpr int32_t kTickChunk = 128;

// Columns of the selective blur handed to a thread at a time.
constexpr int64_t kSelectiveChunk = 32;

// The selective blur's sample tile: rows of centres per strip, and the
// largest radius that uses it.
constexpr int32_t kTileRows = 64;
constexpr int32_t kTileMaxRadius = 32;

// Rows of the selective blur's block path summed at a time.
constexpr int32_t kSampleBlock = 256;

// One window offset of the selective blur for n consecutive centre rows:
// every centre whose R, G and B lie within T of the sample's, where the
// sample's mask (m, null: 255) is non-zero, takes the sample.
// The sums are 16 bits wide (twice the lanes of 32-bit ones): at radius up
// to 4 a sum stays below 81 x 255 and a count below 82.
__attribute__((target_clones("avx2", "default"))) void SampleRows(int32_t n, const uint8_t* cR, const uint8_t* cG,
                                                                  const uint8_t* cB, const uint8_t* pR,
                                                                  const uint8_t* pG, const uint8_t* pB,
                                                                  const uint8_t* m, int16_t T, int16_t* sR, int16_t* sG,
                                                                  int16_t* sB, int16_t* cnt) {
  auto lane = [&](int32_t k, uint8_t mv) __attribute__((always_inline)) {
    const int16_t r = pR[k], g = pG[k], b = pB[k];
    const int16_t dr = static_cast<int16_t>(r - cR[k]), dg = static_cast<int16_t>(g - cG[k]),
                  db = static_cast<int16_t>(b - cB[k]);
    const int16_t ok =
        static_cast<int16_t>(-((dr <= T) & (-dr <= T) & (dg <= T) & (-dg <= T) & (db <= T) & (-db <= T) & (mv != 0)));
    sR[k] = static_cast<int16_t>(sR[k] + (r & ok));
    sG[k] = static_cast<int16_t>(sG[k] + (g & ok));
    sB[k] = static_cast<int16_t>(sB[k] + (b & ok));
    cnt[k] = static_cast<int16_t>(cnt[k] - ok);
  };
  if (m) {
#pragma omp simd
    for (int32_t k = 0; k < n; ++k) lane(k, m[k]);
  } else {
#pragma omp simd
    for (int32_t k = 0; k < n; ++k) lane(k, 255);
  }
}

#ifdef VZ_X86_SIMD
VZ_TARGET_AVX2 inline __m256i Distance8(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

// 32 words from the unpacked halves (unpacklo holds words 0-7 and 16-23,
// unpackhi 8-15 and 24-31).
VZ_TARGET_AVX2 inline void StoreWords32(int16_t* out, __m256i lo, __m256i hi) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
}

// SampleRows for 32 centre rows over every window offset at once, the sums
// held in registers: rows[c][i] points at plane c's column x - g + i, at the
// row g above the first centre (c = 3: the mask, or null). 16-bit sums and
// an 8-bit count, as above; out: 32 sums of R, G, B and 32 counts.
VZ_TARGET_AVX2 void SampleBlock32Avx2(const uint8_t* const* const* rows, int32_t side, const uint8_t* cR,
                                      const uint8_t* cG, const uint8_t* cB, uint8_t T, int16_t* outR, int16_t* outG,
                                      int16_t* outB, int16_t* outN) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(T));
  const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cR));
  const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cG));
  const __m256i c2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cB));
  __m256i s0lo = zero, s0hi = zero, s1lo = zero, s1hi = zero, s2lo = zero, s2hi = zero, count = zero;
  const bool masked = rows[3] != nullptr;
  for (int32_t i = 0; i < side; ++i) {
    const uint8_t* pr = rows[0][i];
    const uint8_t* pg = rows[1][i];
    const uint8_t* pb = rows[2][i];
    const uint8_t* pm = masked ? rows[3][i] : nullptr;
    for (int32_t j = 0; j < side; ++j) {
      const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pr + j));
      const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pg + j));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + j));
      const __m256i d = _mm256_max_epu8(Distance8(r, c0), _mm256_max_epu8(Distance8(g, c1), Distance8(b, c2)));
      __m256i ok = _mm256_cmpeq_epi8(_mm256_min_epu8(d, limit), d);
      if (masked) {
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pm + j));
        ok = _mm256_andnot_si256(_mm256_cmpeq_epi8(m, zero), ok);
      }
      count = _mm256_sub_epi8(count, ok);
      const __m256i tr = _mm256_and_si256(r, ok), tg = _mm256_and_si256(g, ok), tb = _mm256_and_si256(b, ok);
      s0lo = _mm256_add_epi16(s0lo, _mm256_unpacklo_epi8(tr, zero));
      s0hi = _mm256_add_epi16(s0hi, _mm256_unpackhi_epi8(tr, zero));
      s1lo = _mm256_add_epi16(s1lo, _mm256_unpacklo_epi8(tg, zero));
      s1hi = _mm256_add_epi16(s1hi, _mm256_unpackhi_epi8(tg, zero));
      s2lo = _mm256_add_epi16(s2lo, _mm256_unpacklo_epi8(tb, zero));
      s2hi = _mm256_add_epi16(s2hi, _mm256_unpackhi_epi8(tb, zero));
    }
  }
  StoreWords32(outR, s0lo, s0hi);
  StoreWords32(outG, s1lo, s1hi);
  StoreWords32(outB, s2lo, s2hi);
  StoreWords32(outN, _mm256_unpacklo_epi8(count, zero), _mm256_unpackhi_epi8(count, zero));
}
#endif  // VZ_X86_SIMD

// The random samples of one centre from the selective blur's tile: words
// holding R, G, B and the mask, at base[dx stride + dy] for the pairs
// (dx, dy) of draws. Adds the taken samples' channels and their number.
struct TileSums {
  int32_t r = 0, g = 0, b = 0, n = 0;
};

inline void SampleTileScalar(const uint32_t* base, std::size_t stride, const int32_t* draws, int64_t first,
                             int64_t samples, int32_t cr, int32_t cg, int32_t cb, int32_t T, TileSums& s) {
  for (int64_t j = first; j < samples; ++j) {
    const uint32_t v =
        base[static_cast<std::size_t>(draws[2 * j]) * stride + static_cast<std::size_t>(draws[2 * j + 1])];
    const int32_t vr = v & 255, vg = (v >> 8) & 255, vb = (v >> 16) & 255;
    const int32_t ok = int32_t(std::abs(vr - cr) <= T) & int32_t(std::abs(vg - cg) <= T) &
                       int32_t(std::abs(vb - cb) <= T) & int32_t((v >> 24) != 0);
    s.r += vr & -ok;
    s.g += vg & -ok;
    s.b += vb & -ok;
    s.n += ok;
  }
}

#ifdef VZ_X86_SIMD
// Eight samples at a time: the words gathered, the channel distances by
// saturating byte subtraction; R and B summed in the two 16-bit halves of
// each lane (a lane adds samples / 8 values below 256: at most 4080 at the
// tile's largest radius).
VZ_TARGET_AVX2 void SampleTileAvx2(const uint32_t* base, std::size_t stride, const int32_t* draws, int64_t samples,
                                   int32_t cr, int32_t cg, int32_t cb, uint8_t T, TileSums& s) {
  const __m256i centre = _mm256_set1_epi32(cr | (cg << 8) | (cb << 16));
  const __m256i limit = _mm256_set1_epi32(int32_t(T) | (int32_t(T) << 8) | (int32_t(T) << 16) | int32_t(0xFF000000u));
  const __m256i maskByte = _mm256_set1_epi32(int32_t(0xFF000000u));
  const __m256i ones = _mm256_set1_epi32(-1);
  const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256i st = _mm256_set1_epi32(static_cast<int32_t>(stride));
  const int* table = reinterpret_cast<const int*>(base);
  __m256i rb = _mm256_setzero_si256(), gs = _mm256_setzero_si256(), count = _mm256_setzero_si256();
  int64_t j = 0;
  for (; j + 8 <= samples; j += 8) {
    // Pairs (dx, dy) in a scrambled but shared order: the sums do not mind.
    const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + 2 * j)));
    const __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws + 2 * j + 8)));
    const __m256i dx = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88));
    const __m256i dy = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD));
    const __m256i v = _mm256_i32gather_epi32(table, _mm256_add_epi32(_mm256_mullo_epi32(dx, st), dy), 4);
    const __m256i d = _mm256_or_si256(_mm256_subs_epu8(v, centre), _mm256_subs_epu8(centre, v));
    // Bytes within T (the mask byte compares its own value with 255: always).
    const __m256i near = _mm256_cmpeq_epi8(_mm256_min_epu8(d, limit), d);
    const __m256i ok = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_and_si256(v, maskByte), _mm256_setzero_si256()),
                                           _mm256_cmpeq_epi32(near, ones));
    const __m256i taken = _mm256_and_si256(v, ok);
    rb = _mm256_add_epi32(rb, _mm256_and_si256(taken, lowBytes));
    gs = _mm256_add_epi32(gs, _mm256_and_si256(_mm256_srli_epi32(taken, 8), low));
    count = _mm256_sub_epi32(count, ok);
  }
  alignas(32) int32_t lanes[3][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), rb);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), gs);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), count);
  for (int k = 0; k < 8; ++k) {
    s.r += lanes[0][k] & 0xFFFF;
    s.b += lanes[0][k] >> 16;
    s.g += lanes[1][k];
    s.n += lanes[2][k];
  }
  SampleTileScalar(base, stride, draws, j, samples, cr, cg, cb, T, s);
}
#endif  // VZ_X86_SIMD

inline uint8_t MeanByte(int64_t sum, int64_t count) {
  // The quotient of two small integers is never within an ulp of a half
  // unless it is one, so the double division rounds like the exact one.
  return static_cast<uint8_t>(std::nearbyint(double(sum) / double(count)));
}

}  // namespace

void TKelLayer::GaussianBlur(const TKelLayer& source, double sigma) { GaussianBlurRect(source, Area(), sigma); }

void TKelLayer::GaussianBlurRect(const TKelLayer& source, const TRect& rect, double sigma) {
  const TChannel* mask = FlagMask(selection_);
  R.GaussianBlurRect(source.R, mask, rect, sigma);
  G.GaussianBlurRect(source.G, mask, rect, sigma);
  B.GaussianBlurRect(source.B, mask, rect, sigma);
  if (!alpha_) return;
  if (source.HasAlpha()) {
    alpha_->GaussianBlurRect(*source.Alpha(), mask, rect, sigma);
  } else {
    const TChannel opaque = Opaque(alpha_->Width(), alpha_->Height(), alpha_->Left(), alpha_->Top());
    alpha_->GaussianBlurRect(opaque, mask, rect, sigma);
  }
}

void TKelLayer::HighPass(const TKelLayer& source, double sigma) { HighPassRect(source, Area(), sigma); }

bool TKelLayer::HighPassRect(const TKelLayer& source, const TRect& rect, double sigma) {
  const TChannel* mask = AnyMask(selection_);
  if (!R.HighPassRect(source.R, mask, rect, sigma)) return false;
  G.HighPassRect(source.G, mask, rect, sigma);
  B.HighPassRect(source.B, mask, rect, sigma);
  return true;
}

void TKelLayer::TextureHighPassRect(const TKelLayer& source, const TRect& rect, double sigma) {
  assert(&source != this && "TextureHighPassRect reads neighbours of Source and cannot run in place");
  const TChannel* mask = AnyMask(selection_);
  R.TextureHighPassRect(source.R, mask, rect, sigma);
  G.TextureHighPassRect(source.G, mask, rect, sigma);
  B.TextureHighPassRect(source.B, mask, rect, sigma);
}

void TKelLayer::BlendHighPass(const TKelLayer& detail, const TKelLayer& base, const TKelLayer& original,
                              const TChannel::TDetailBlend& weights, bool clipHighlights) {
  BlendHighPassRect(detail, base, original, weights, Area(), clipHighlights);
}

void TKelLayer::BlendHighPassRect(const TKelLayer& detail, const TKelLayer& base, const TKelLayer& original,
                                  const TChannel::TDetailBlend& weights, const TRect& rect, bool clipHighlights) {
  const TChannel* mask = AnyMask(selection_);
  R.BlendHighPassRect(detail.R, base.R, clipHighlights, rect, weights, mask, original.R);
  G.BlendHighPassRect(detail.G, base.G, clipHighlights, rect, weights, mask, original.G);
  B.BlendHighPassRect(detail.B, base.B, clipHighlights, rect, weights, mask, original.B);
}

void TKelLayer::SoftBlurRect(const TKelLayer& source, int32_t amount, double sigma, const TRect& rect) {
  const TChannel* mask = FlagMask(selection_);
  R.SoftBlurRect(source.R, mask, rect, sigma, amount);
  G.SoftBlurRect(source.G, mask, rect, sigma, amount);
  B.SoftBlurRect(source.B, mask, rect, sigma, amount);
}

void TKelLayer::ResizeMix(int32_t width, int32_t height, const TKelLayer& other, TKelSelect* selection,
                          double strength) {
  if (width < 0 || height < 0) return;
  const TChannel* rgbMask = FlagMask(selection);
  R.ResizeMix(width, height, strength, rgbMask, other.R);
  G.ResizeMix(width, height, strength, rgbMask, other.G);
  B.ResizeMix(width, height, strength, rgbMask, other.B);
  if (alpha_) {
    const TChannel* alphaMask = AnyMask(selection);
    if (other.HasAlpha()) {
      alpha_->ResizeMix(width, height, strength, alphaMask, *other.Alpha());
    } else {
      const TChannel opaque = Opaque(width, height, alpha_->Left(), alpha_->Top());
      alpha_->ResizeMix(width, height, strength, alphaMask, opaque);
    }
  }
  if (selection_) selection_ = selection;
  // The planes decide: a size they refused leaves the layer as it was.
  SetSizeFields(R.Width(), R.Height());
}

// ---------------------------------------------------------------------------
// Selective blur

void TKelLayer::SelectiveBlur(const TKelLayer& source, int32_t radius, uint8_t threshold) {
  SelectiveBlurRect(source, radius, threshold, Area());
}

void TKelLayer::SelectiveBlurRect(const TKelLayer& source, int32_t radius, uint8_t threshold, const TRect& rect) {
  assert(&source != this && "SelectiveBlurRect reads neighbours of Source and cannot run in place");
  // One seed per call, drawn even when no pixel needs random samples.
  const uint64_t seed = static_cast<uint64_t>(Random().Uniform01() * 9007199254740992.0);
  const TRect box = Inner(rect, *this);
  if (box.IsEmpty()) return;
  const OutPlane tr(R), tg(G), tb(B);
  const Plane sr(source.R), sg(source.G), sb(source.B);
  const TKelSelect* sel = selection_;
  const Plane mk = sel ? Plane(sel->Mask) : Plane();
  const bool hasMask = sel != nullptr;
  const int32_t T = threshold;
  const RandomSource& rnd = Random();
  const cpu::Level level = cpu::Active();
  const int64_t samples = radius >= 5 ? int64_t(radius) * 4 : 0;
  const int64_t perPixel = radius < 5 ? int64_t(2 * std::max(radius, 0) + 1) * (2 * std::max(radius, 0) + 1) : samples;

  auto pixel = [&](int32_t x, int32_t y, std::vector<int32_t>& draws) {
    const int32_t m0 = hasMask ? mk.At(x, y) : 255;
    const uint8_t cr = sr.At(x, y), cg = sg.At(x, y), cb = sb.At(x, y);
    if (m0 == 0) {
      tr.At(x, y) = cr;
      tg.At(x, y) = cg;
      tb.At(x, y) = cb;
      return;
    }
    int64_t g = radius;
    if (x - g < rect.Left)
      g = int64_t(x) - rect.Left;
    else if (x + g > int64_t(rect.Right) - 1)
      g = int64_t(rect.Right) - 1 - x;
    if (y - g < rect.Top)
      g = int64_t(y) - rect.Top;
    else if (y + g > int64_t(rect.Bottom) - 1)
      g = int64_t(rect.Bottom) - 1 - y;
    int64_t sumR = 0, sumG = 0, sumB = 0, count = 0;
    auto take = [&](uint8_t vr, uint8_t vg, uint8_t vb, uint8_t vm) {
      if (std::abs(vr - cr) <= T && std::abs(vg - cg) <= T && std::abs(vb - cb) <= T && vm != 0) {
        sumR += vr;
        sumG += vg;
        sumB += vb;
        ++count;
      }
    };
    if (g < 5) {
      if (g >= 0) {
        const bool inside = sr.Covers(x - g, y - g, x + g, y + g) && sg.Covers(x - g, y - g, x + g, y + g) &&
                            sb.Covers(x - g, y - g, x + g, y + g) &&
                            (!hasMask || mk.Covers(x - g, y - g, x + g, y + g));
        const int32_t gi = static_cast<int32_t>(g);
        if (inside) {
          for (int32_t i = x - gi; i <= x + gi; ++i) {
            const uint8_t* pr = sr.Col(i) + (int64_t(y) - gi - sr.top);
            const uint8_t* pg = sg.Col(i) + (int64_t(y) - gi - sg.top);
            const uint8_t* pb = sb.Col(i) + (int64_t(y) - gi - sb.top);
            const uint8_t* pm = hasMask ? mk.Col(i) + (int64_t(y) - gi - mk.top) : nullptr;
            for (int32_t k = 0; k <= 2 * gi; ++k) take(pr[k], pg[k], pb[k], pm ? pm[k] : 255);
          }
        } else {
          for (int32_t i = x - gi; i <= x + gi; ++i)
            for (int32_t j = y - gi; j <= y + gi; ++j)
              take(sr.At(i, j), sg.At(i, j), sb.At(i, j), hasMask ? mk.At(i, j) : 255);
        }
      }
    } else {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(2 * g, INT32_MAX));
      const uint64_t key2 = (uint64_t(uint32_t(x)) << 32) | uint64_t(uint32_t(y));
      const bool inside =
          sr.Covers(x - g, y - g, x + g - 1, y + g - 1) && sg.Covers(x - g, y - g, x + g - 1, y + g - 1) &&
          sb.Covers(x - g, y - g, x + g - 1, y + g - 1) && (!hasMask || mk.Covers(x - g, y - g, x + g - 1, y + g - 1));
      // The draws come in bounded chunks, so a huge radius needs no huge buffer.
      constexpr int64_t kChunk = 256;
      draws.resize(static_cast<std::size_t>(2 * std::min(samples, kChunk)));
      for (int64_t k0 = 0; k0 < samples; k0 += kChunk) {
        const int64_t kn = std::min(kChunk, samples - k0);
        rnd.FillKeyedUniformInt(n, seed, key2, static_cast<uint64_t>(2 * k0), draws.data(),
                                static_cast<std::size_t>(2 * kn));
        if (inside) {
          int64_t r = 0, gg = 0, bb = 0, c = 0;
          for (int64_t k = 0; k < kn; ++k) {
            const int32_t i = static_cast<int32_t>(x + int64_t(draws[static_cast<std::size_t>(2 * k)]) - g);
            const int32_t j = static_cast<int32_t>(y + int64_t(draws[static_cast<std::size_t>(2 * k + 1)]) - g);
            const int32_t vr = sr.Fast(i, j), vg = sg.Fast(i, j), vb = sb.Fast(i, j);
            const int32_t vm = hasMask ? mk.Fast(i, j) : 255;
            const int32_t ok = int32_t(std::abs(vr - cr) <= T) & int32_t(std::abs(vg - cg) <= T) &
                               int32_t(std::abs(vb - cb) <= T) & int32_t(vm != 0);
            r += vr & -ok;
            gg += vg & -ok;
            bb += vb & -ok;
            c += ok;
          }
          sumR += r;
          sumG += gg;
          sumB += bb;
          count += c;
        } else {
          for (int64_t k = 0; k < kn; ++k) {
            const int32_t i = static_cast<int32_t>(x + int64_t(draws[static_cast<std::size_t>(2 * k)]) - g);
            const int32_t j = static_cast<int32_t>(y + int64_t(draws[static_cast<std::size_t>(2 * k + 1)]) - g);
            take(sr.At(i, j), sg.At(i, j), sb.At(i, j), hasMask ? mk.At(i, j) : 255);
          }
        }
      }
    }
    if (count == 0) {
      tr.At(x, y) = cr;
      tg.At(x, y) = cg;
      tb.At(x, y) = cb;
      return;
    }
    tr.At(x, y) = MeanByte(sumR, count);
    tg.At(x, y) = MeanByte(sumG, count);
    tb.At(x, y) = MeanByte(sumB, count);
  };

  // Random samples from a tile: where the whole window of a pixel lies inside
  // the rect and every plane (columns [tx0, tx1), rows [ty0, ty1)), the
  // window's columns for a strip of centre rows are copied into a ring of
  // columns holding R, G, B and the mask of a position in one word, each
  // column twice so that a window is one run of columns. The planes' columns
  // lie a page apart; the tile keeps the samples' reads on a few pages. The
  // draws and the sums are the same as pixel()'s.
  const int64_t R = radius;
  int64_t tx0 = 0, tx1 = 0, ty0 = 0, ty1 = 0;
  if (radius >= 5 && radius <= kTileMaxRadius) {
    tx0 = std::max<int64_t>(
        {box.Left, int64_t(rect.Left) + R, int64_t(sr.left) + R, int64_t(sg.left) + R, int64_t(sb.left) + R});
    tx1 = std::min<int64_t>({box.Right, int64_t(rect.Right) - R, int64_t(sr.left) + sr.w - R + 1,
                             int64_t(sg.left) + sg.w - R + 1, int64_t(sb.left) + sb.w - R + 1});
    ty0 = std::max<int64_t>(
        {box.Top, int64_t(rect.Top) + R, int64_t(sr.top) + R, int64_t(sg.top) + R, int64_t(sb.top) + R});
    ty1 = std::min<int64_t>({box.Bottom, int64_t(rect.Bottom) - R, int64_t(sr.top) + sr.h - R + 1,
                             int64_t(sg.top) + sg.h - R + 1, int64_t(sb.top) + sb.h - R + 1});
    if (hasMask) {
      tx0 = std::max<int64_t>(tx0, int64_t(mk.left) + R);
      tx1 = std::min<int64_t>(tx1, int64_t(mk.left) + mk.w - R + 1);
      ty0 = std::max<int64_t>(ty0, int64_t(mk.top) + R);
      ty1 = std::min<int64_t>(ty1, int64_t(mk.top) + mk.h - R + 1);
    }
    if (tx0 >= tx1 || ty0 >= ty1) tx0 = tx1 = ty0 = ty1 = 0;
  }
  const int32_t side = static_cast<int32_t>(2 * R);  // window columns (and rows)
  const std::size_t stride = static_cast<std::size_t>(kTileRows + side);
  // Columns [xa, xb) of the tiled area, every tiled row.
  auto tiled = [&](int32_t xa, int32_t xb, std::vector<uint32_t>& ring, std::vector<int32_t>& draws) {
    ring.resize(2 * static_cast<std::size_t>(side) * stride);
    draws.resize(static_cast<std::size_t>(2 * samples));
    for (int64_t y0 = ty0; y0 < ty1; y0 += kTileRows) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(kTileRows, ty1 - y0));
      const int32_t tileRows = n + side - 1;  // rows y0 - R .. y0 + n + R - 2
      auto fill = [&](int64_t c) {
        const std::size_t slot = static_cast<std::size_t>((c - (int64_t(xa) - R)) % side);
        uint32_t* d0 = ring.data() + slot * stride;
        uint32_t* d1 = d0 + static_cast<std::size_t>(side) * stride;
        const int32_t cx = static_cast<int32_t>(c);
        const uint8_t* pr = sr.Col(cx) + (y0 - R - sr.top);
        const uint8_t* pg = sg.Col(cx) + (y0 - R - sg.top);
        const uint8_t* pb = sb.Col(cx) + (y0 - R - sb.top);
        if (hasMask) {
          const uint8_t* pm = mk.Col(cx) + (y0 - R - mk.top);
          for (int32_t k = 0; k < tileRows; ++k)
            d0[k] = d1[k] =
                uint32_t(pr[k]) | (uint32_t(pg[k]) << 8) | (uint32_t(pb[k]) << 16) | (uint32_t(pm[k]) << 24);
        } else {
          for (int32_t k = 0; k < tileRows; ++k)
            d0[k] = d1[k] = uint32_t(pr[k]) | (uint32_t(pg[k]) << 8) | (uint32_t(pb[k]) << 16) | 0xFF000000u;
        }
      };
      for (int64_t c = int64_t(xa) - R; c < int64_t(xa) + R - 1; ++c) fill(c);
      for (int32_t x = xa; x < xb; ++x) {
        fill(int64_t(x) + R - 1);
        const uint32_t* win = ring.data() + static_cast<std::size_t>((x - xa) % side) * stride;
        const uint8_t* cR = sr.Col(x) + (y0 - sr.top);
        const uint8_t* cG = sg.Col(x) + (y0 - sg.top);
        const uint8_t* cB = sb.Col(x) + (y0 - sb.top);
        const uint8_t* cM = hasMask ? mk.Col(x) + (y0 - mk.top) : nullptr;
        for (int32_t k = 0; k < n; ++k) {
          const int32_t y = static_cast<int32_t>(y0 + k);
          const int32_t cr = cR[k], cg = cG[k], cb = cB[k];
          TileSums sums;
          if (cM == nullptr || cM[k] != 0) {
            const uint64_t key2 = (uint64_t(uint32_t(x)) << 32) | uint64_t(uint32_t(y));
            rnd.FillKeyedUniformInt(side, seed, key2, 0, draws.data(), draws.size());
#ifdef VZ_X86_SIMD
            if (level >= cpu::Level::Avx2)
              SampleTileAvx2(win + k, stride, draws.data(), samples, cr, cg, cb, static_cast<uint8_t>(T), sums);
            else
#endif
              SampleTileScalar(win + k, stride, draws.data(), 0, samples, cr, cg, cb, T, sums);
          }
          const bool keep = sums.n == 0;
          tr.At(x, y) = keep ? static_cast<uint8_t>(cr) : MeanByte(sums.r, sums.n);
          tg.At(x, y) = keep ? static_cast<uint8_t>(cg) : MeanByte(sums.g, sums.n);
          tb.At(x, y) = keep ? static_cast<uint8_t>(cb) : MeanByte(sums.b, sums.n);
        }
      }
    }
  };

  // One thread team over chunks of columns; one progress part per column.
  const int64_t rows = box.Height();
  detail::ParallelForChunksTicking(
      box.Left, box.Right, kSelectiveChunk, int64_t(box.Width()) * rows * (perPixel + 1), box.Width(),
      [&](int64_t b, int64_t e) {
        std::vector<int32_t> draws;
        std::vector<int16_t> acc(4 * static_cast<std::size_t>(kSampleBlock));
        const int64_t xa = std::max(b, tx0), xb = std::min(e, tx1);
        if (xa < xb) {
          std::vector<uint32_t> ring;
          tiled(static_cast<int32_t>(xa), static_cast<int32_t>(xb), ring, draws);
        }
        for (int64_t xx = b; xx < e; ++xx) {
          const int32_t x = static_cast<int32_t>(xx);
          if (xx >= xa && xx < xb) {  // the rows outside the tiled ones
            for (int32_t y = box.Top; y < ty0; ++y) pixel(x, y, draws);
            for (int32_t y = static_cast<int32_t>(ty1); y < box.Bottom; ++y) pixel(x, y, draws);
            continue;
          }
          int32_t yA = box.Bottom, yB = box.Bottom;  // rows [yA, yB) take the block path
          if (radius >= 0 && radius < 5) {
            const int64_t g = radius;
            const bool colInside = x - g >= rect.Left && x + g <= int64_t(rect.Right) - 1 &&
                                   sr.Covers(x - g, sr.top, x + g, sr.top) && sg.Covers(x - g, sg.top, x + g, sg.top) &&
                                   sb.Covers(x - g, sb.top, x + g, sb.top) &&
                                   (!hasMask || mk.Covers(x - g, mk.top, x + g, mk.top));
            if (colInside) {
              int64_t lo = std::max<int64_t>(
                  {box.Top, int64_t(rect.Top) + g, int64_t(sr.top) + g, int64_t(sg.top) + g, int64_t(sb.top) + g});
              int64_t hi = std::min<int64_t>({box.Bottom, int64_t(rect.Bottom) - g, int64_t(sr.top) + sr.h - g,
                                              int64_t(sg.top) + sg.h - g, int64_t(sb.top) + sb.h - g});
              if (hasMask) {
                lo = std::max<int64_t>(lo, int64_t(mk.top) + g);
                hi = std::min<int64_t>(hi, int64_t(mk.top) + mk.h - g);
              }
              if (lo < hi) {
                yA = static_cast<int32_t>(lo);
                yB = static_cast<int32_t>(hi);
              }
            }
          }
          for (int32_t y = box.Top; y < yA; ++y) pixel(x, y, draws);
          if (yA < yB) {
            // Blocks of rows, so that the sums stay in the first-level cache
            // while every window offset passes over them.
            const int32_t gi = radius;
            for (int32_t y0 = yA; y0 < yB; y0 += kSampleBlock) {
              const int32_t n = std::min(kSampleBlock, yB - y0);
              std::fill_n(acc.data(), 4 * kSampleBlock, int16_t(0));
              int16_t *aR = acc.data(), *aG = aR + kSampleBlock, *aB = aG + kSampleBlock, *aN = aB + kSampleBlock;
              const uint8_t* cR = sr.Col(x) + (y0 - sr.top);
              const uint8_t* cG = sg.Col(x) + (y0 - sg.top);
              const uint8_t* cB = sb.Col(x) + (y0 - sb.top);
              int32_t done = 0;
#ifdef VZ_X86_SIMD
              if (level >= cpu::Level::Avx2) {
                const uint8_t* rowPtr[4][9] = {};
                const uint8_t* const* rows[4] = {rowPtr[0], rowPtr[1], rowPtr[2], hasMask ? rowPtr[3] : nullptr};
                for (; done + 32 <= n; done += 32) {
                  const int32_t top = y0 + done - gi;
                  for (int32_t i = 0; i <= 2 * gi; ++i) {
                    rowPtr[0][i] = sr.Col(x - gi + i) + (top - sr.top);
                    rowPtr[1][i] = sg.Col(x - gi + i) + (top - sg.top);
                    rowPtr[2][i] = sb.Col(x - gi + i) + (top - sb.top);
                    if (hasMask) rowPtr[3][i] = mk.Col(x - gi + i) + (top - mk.top);
                  }
                  SampleBlock32Avx2(rows, 2 * gi + 1, cR + done, cG + done, cB + done, static_cast<uint8_t>(T),
                                    aR + done, aG + done, aB + done, aN + done);
                }
              }
#endif
              if (done < n)
                for (int32_t i = x - gi; i <= x + gi; ++i)
                  for (int32_t dj = -gi; dj <= gi; ++dj)
                    SampleRows(n - done, cR + done, cG + done, cB + done, sr.Col(i) + (y0 + done + dj - sr.top),
                               sg.Col(i) + (y0 + done + dj - sg.top), sb.Col(i) + (y0 + done + dj - sb.top),
                               hasMask ? mk.Col(i) + (y0 + done + dj - mk.top) : nullptr, static_cast<int16_t>(T),
                               aR + done, aG + done, aB + done, aN + done);
              for (int32_t k = 0; k < n; ++k) {
                const int32_t y = y0 + k;
                const bool keep = (hasMask && mk.Fast(x, y) == 0) || aN[k] == 0;
                tr.At(x, y) = keep ? cR[k] : MeanByte(aR[k], aN[k]);
                tg.At(x, y) = keep ? cG[k] : MeanByte(aG[k], aN[k]);
                tb.At(x, y) = keep ? cB[k] : MeanByte(aB[k], aN[k]);
              }
            }
          }
          for (int32_t y = std::max(yA, yB); y < box.Bottom; ++y) pixel(x, y, draws);
        }
      });
}

// ---------------------------------------------------------------------------
// Dust removal

namespace {

// One plane's window histogram with the rank-q statistic M and the number
// of window values below M.
struct RankHist {
  int32_t hist[256];
  int32_t m = 0;
  int64_t below = 0;

  void Clear() {
    std::memset(hist, 0, sizeof(hist));
    m = 0;
    below = 0;
  }
  // No branch on v < M: on noisy pictures it is a coin toss.
  void Add(uint8_t v) {
    ++hist[v];
    below += int64_t(v < m);
  }
  void Remove(uint8_t v) {
    --hist[v];
    below -= int64_t(v < m);
  }
  void AddZeros(int32_t n) {
    hist[0] += n;
    if (0 < m) below += n;
  }
  void RemoveZeros(int32_t n) {
    hist[0] -= n;
    if (0 < m) below -= n;
  }
  // M := the smallest v with more than q window values <= v.
  void Settle(int64_t q) {
    while (below > q) {
      --m;
      below -= hist[m];
    }
    while (below + hist[m] <= q) {
      below += hist[m];
      ++m;
    }
  }
};

// Adds or removes the source row y, columns x0..x1, reading 0 outside the
// plane.
inline void RowIn(RankHist& h, const Plane& p, int64_t y, int64_t x0, int64_t x1, bool add) {
  const bool rowInside = y >= p.top && y < int64_t(p.top) + p.h;
  if (rowInside && x0 >= p.left && x1 < int64_t(p.left) + p.w) {
    const uint8_t* at = p.Col(static_cast<int32_t>(x0)) + (y - p.top);
    const std::size_t stride = static_cast<std::size_t>(p.h);
    if (add)
      for (int64_t x = x0; x <= x1; ++x, at += stride) h.Add(*at);
    else
      for (int64_t x = x0; x <= x1; ++x, at += stride) h.Remove(*at);
    return;
  }
  for (int64_t x = x0; x <= x1; ++x) {
    const bool inside = rowInside && x >= p.left && x < int64_t(p.left) + p.w;
    const uint8_t v = inside ? p.Fast(static_cast<int32_t>(x), static_cast<int32_t>(y)) : 0;
    if (add)
      h.Add(v);
    else
      h.Remove(v);
  }
}

constexpr int32_t kLanes = 32;

int32_t NetworkSize(int32_t n) {
  int32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Batcher's odd-even merge sort on `size` wires (a power of two), pruned by
// what is known of the inputs: known[r] holds the rows whose values are
// never below row r's (a padding row holds 255 and is above every row). A
// comparator whose order is known is a no-op or a swap, and swaps become a
// renaming of the rows; after each kept comparator the known order of its
// two rows is updated (the minimum lies below whatever either input lay
// below, the maximum below what both lay below, and conversely). Then only
// the comparators that the wanted outputs (sorted positions) depend on are
// kept. Pairs (a, b): a gets the minimum. rows[i] := the row that ends up
// holding sorted position wanted[i].
std::vector<uint16_t> PrunedNetwork(int32_t size, std::vector<uint64_t> known, const std::vector<int32_t>& wanted,
                                    std::vector<int32_t>& rows) {
  std::vector<uint64_t> under(static_cast<std::size_t>(size), 0);  // under[r]: rows known not above r
  for (int32_t i = 0; i < size; ++i)
    for (int32_t j = 0; j < size; ++j)
      if ((known[static_cast<std::size_t>(i)] >> j) & 1) under[static_cast<std::size_t>(j)] |= uint64_t(1) << i;
  std::vector<int32_t> row(static_cast<std::size_t>(size));  // logical wire -> row
  for (int32_t w = 0; w < size; ++w) row[static_cast<std::size_t>(w)] = w;
  std::vector<std::pair<int32_t, int32_t>> ops;
  for (int32_t p = 1; p < size; p <<= 1)
    for (int32_t k = p; k >= 1; k >>= 1)
      for (int32_t j = k % p; j + k < size; j += 2 * k)
        for (int32_t i = 0; i < std::min(k, size - j - k); ++i) {
          if ((i + j) / (2 * p) != (i + j + k) / (2 * p)) continue;
          const std::size_t wa = static_cast<std::size_t>(i + j), wb = static_cast<std::size_t>(i + j + k);
          const int32_t ra = row[wa], rb = row[wb];
          const std::size_t ua = static_cast<std::size_t>(ra), ub = static_cast<std::size_t>(rb);
          if ((known[ua] >> rb) & 1) continue;
          if ((known[ub] >> ra) & 1) {
            std::swap(row[wa], row[wb]);
            continue;
          }
          ops.emplace_back(ra, rb);
          const uint64_t ka = known[ua], kb = known[ub], na = under[ua], nb = under[ub];
          const uint64_t bitA = uint64_t(1) << ra, bitB = uint64_t(1) << rb;
          known[ua] = ka | kb | bitA | bitB;
          under[ua] = (na & nb) | bitA;
          known[ub] = (ka & kb) | bitB;
          under[ub] = na | nb | bitA | bitB;
          for (int32_t r = 0; r < size; ++r) {
            if (r == ra || r == rb) continue;
            const std::size_t ur = static_cast<std::size_t>(r);
            const uint64_t bit = uint64_t(1) << r;
            known[ur] = (known[ur] & ~(bitA | bitB)) | ((under[ua] & bit) ? bitA : 0) | ((under[ub] & bit) ? bitB : 0);
            under[ur] = (under[ur] & ~(bitA | bitB)) | ((known[ua] & bit) ? bitA : 0) | ((known[ub] & bit) ? bitB : 0);
          }
        }
  rows.clear();
  std::vector<char> needed(static_cast<std::size_t>(size), 0);
  for (int32_t w : wanted) {
    rows.push_back(row[static_cast<std::size_t>(w)]);
    needed[static_cast<std::size_t>(rows.back())] = 1;
  }
  std::vector<uint16_t> kept;
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    if (!needed[static_cast<std::size_t>(it->first)] && !needed[static_cast<std::size_t>(it->second)]) continue;
    needed[static_cast<std::size_t>(it->first)] = needed[static_cast<std::size_t>(it->second)] = 1;
    kept.push_back(static_cast<uint16_t>(it->second));
    kept.push_back(static_cast<uint16_t>(it->first));
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

// The two networks of a (2R + 1)² window at rank q, R <= 3 (used up to
// 2): one sorts the side values of a column (rows 0 .. side - 1); the other
// selects rank q from side such sorted columns, column g in rows g P .. g P
// + side - 1 with P the power of two at or above side.
struct DustNetworks {
  int32_t side = 0, spacing = 0, rows = 0;
  std::vector<uint16_t> sort, select;
  std::vector<int32_t> sorted;  // sorted[i]: the row of the column's i-th smallest value
  int32_t output = 0;           // the row of the rank value
  DustNetworks(int32_t radius, int64_t rank) : side(2 * radius + 1) {
    std::vector<int32_t> all(static_cast<std::size_t>(side));
    for (int32_t i = 0; i < side; ++i) all[static_cast<std::size_t>(i)] = i;
    const int32_t sortSize = NetworkSize(side);
    std::vector<uint64_t> known(static_cast<std::size_t>(sortSize));
    for (int32_t r = 0; r < sortSize; ++r)
      known[static_cast<std::size_t>(r)] = (uint64_t(1) << r) | (~uint64_t(0) << side);  // the padding rows
    sort = PrunedNetwork(sortSize, known, all, sorted);
    spacing = NetworkSize(side);
    rows = NetworkSize(side * spacing);
    known.assign(static_cast<std::size_t>(rows), 0);
    uint64_t padding = 0;
    for (int32_t r = 0; r < rows; ++r)
      if (r >= side * spacing || r % spacing >= side) padding |= uint64_t(1) << r;
    for (int32_t r = 0; r < rows; ++r) {
      uint64_t above = padding | (uint64_t(1) << r);
      if (!((padding >> r) & 1))
        for (int32_t i = r % spacing; i < side; ++i) above |= uint64_t(1) << (r - r % spacing + i);
      known[static_cast<std::size_t>(r)] = above;
    }
    std::vector<int32_t> out;
    select = PrunedNetwork(rows, known, {static_cast<int32_t>(rank)}, out);
    output = out[0];
  }
};

// v: rows of kLanes bytes, one row per network input.
void ApplyNetworkPlain(uint8_t* v, const uint16_t* pairs, std::size_t count) {
  for (std::size_t p = 0; p < count; ++p) {
    uint8_t* a = v + static_cast<std::size_t>(pairs[2 * p]) * kLanes;
    uint8_t* b = v + static_cast<std::size_t>(pairs[2 * p + 1]) * kLanes;
#pragma omp simd
    for (int32_t l = 0; l < kLanes; ++l) {
      const uint8_t lo = std::min(a[l], b[l]);
      const uint8_t hi = std::max(a[l], b[l]);
      a[l] = lo;
      b[l] = hi;
    }
  }
}

// One 32-byte register per row: a comparator is one min and one max.
#ifdef VZ_X86_SIMD
VZ_TARGET_AVX2 void ApplyNetworkAvx2(uint8_t* v, const uint16_t* pairs, std::size_t count) {
  static_assert(kLanes == 32, "one AVX2 register per network row");
  for (std::size_t p = 0; p < count; ++p) {
    __m256i* a = reinterpret_cast<__m256i*>(v + static_cast<std::size_t>(pairs[2 * p]) * kLanes);
    __m256i* b = reinterpret_cast<__m256i*>(v + static_cast<std::size_t>(pairs[2 * p + 1]) * kLanes);
    const __m256i x = _mm256_loadu_si256(a);
    const __m256i y = _mm256_loadu_si256(b);
    _mm256_storeu_si256(a, _mm256_min_epu8(x, y));
    _mm256_storeu_si256(b, _mm256_max_epu8(x, y));
  }
}

#endif  // VZ_X86_SIMD

void ApplyNetwork(uint8_t* v, const uint16_t* pairs, std::size_t count, cpu::Level level) {
#ifdef VZ_X86_SIMD
  if (level >= cpu::Level::Avx2) {
    ApplyNetworkAvx2(v, pairs, count);
    return;
  }
#else
  (void)level;
#endif
  ApplyNetworkPlain(v, pairs, count);
}

// Radius 2 in registers: the 9-comparator sort of five, and the selection
// of rank 8 from five sorted columns of five built as DustNetworks builds it
// (column g in rows 5g .. 5g + 4 here, 8g .. 8g + 4 there) and checked on
// every 0-1 input: by the 0-1 principle a comparator network that selects
// correctly there selects correctly everywhere.
// clang-format off
#define VZ_DUST_SORT5(C) C(0, 1) C(3, 4) C(2, 4) C(2, 3) C(0, 3) C(0, 2) C(1, 4) C(1, 3) C(1, 2)
#define VZ_DUST_SELECT25(C) \
  C(0, 5) C(1, 6) C(2, 7) C(3, 8) C(4, 9) C(10, 15) C(11, 16) C(12, 17) C(13, 18) C(14, 19) C(4, 5) C(14, 15) \
  C(2, 4) C(3, 6) C(7, 5) C(12, 14) C(13, 16) C(17, 15) C(1, 2) C(3, 4) C(6, 7) C(8, 5) C(11, 12) C(13, 14) \
  C(16, 17) C(18, 15) C(0, 10) C(1, 11) C(2, 12) C(3, 13) C(4, 14) C(6, 16) C(7, 17) C(8, 18) C(5, 15) C(9, 19) \
  C(5, 10) C(9, 11) C(4, 5) C(6, 9) C(7, 12) C(8, 13) C(14, 10) C(16, 11) C(2, 4) C(3, 6) C(7, 5) C(8, 9) \
  C(12, 14) C(13, 16) C(17, 10) C(18, 11) C(1, 2) C(3, 4) C(6, 7) C(8, 5) C(9, 12) C(13, 14) C(18, 10) C(11, 15) \
  C(0, 20) C(1, 21) C(2, 22) C(3, 23) C(4, 24) C(10, 20) C(11, 21) C(15, 22) C(19, 23) C(5, 10) C(9, 11) \
  C(12, 15) C(13, 19) C(4, 5) C(6, 9) C(7, 12) C(8, 13) C(7, 5) C(8, 9) C(8, 5)
// clang-format on
constexpr int32_t kSelect25Output = 5;

// The lanes l < n whose largest distance |c - M| over the three planes is at
// least dmin, as bits.
uint32_t FarLanesPlain(const uint8_t* const* c, const uint8_t* const* m, int32_t n, int32_t dmin) {
  uint32_t bits = 0;
  for (int32_t l = 0; l < n; ++l) {
    const int32_t d = std::max({std::abs(c[0][l] - m[0][l]), std::abs(c[1][l] - m[1][l]), std::abs(c[2][l] - m[2][l])});
    bits |= uint32_t(d >= dmin) << l;
  }
  return bits;
}

#ifdef VZ_X86_SIMD
VZ_TARGET_AVX2 uint32_t FarLanesAvx2(const uint8_t* const* c, const uint8_t* const* m, int32_t dmin) {
  __m256i d = _mm256_setzero_si256();
  for (int p = 0; p < 3; ++p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c[p]));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m[p]));
    d = _mm256_max_epu8(d, _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a)));
  }
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(dmin));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(d, limit), d)));
}
#endif  // VZ_X86_SIMD

uint32_t FarLanes(const uint8_t* const* c, const uint8_t* const* m, int32_t n, int32_t dmin, cpu::Level level) {
  if (dmin > 255) return 0;
#ifdef VZ_X86_SIMD
  if (n == kLanes && level >= cpu::Level::Avx2) return FarLanesAvx2(c, m, dmin);
#else
  (void)level;
#endif
  return FarLanesPlain(c, m, n, dmin);
}

#ifdef VZ_X86_SIMD
#define VZ_DUST_CMP(a, b)                           \
  {                                                 \
    const __m256i lo = _mm256_min_epu8(v##a, v##b); \
    v##b = _mm256_max_epu8(v##a, v##b);             \
    v##a = lo;                                      \
  }
#define VZ_DUST_LOAD(i) __m256i v##i = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + 32 * (i)))
#define VZ_DUST_STORE(i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows + 32 * (i)), v##i)

// Sorts each lane of five rows of 32 bytes in place.
VZ_TARGET_AVX2 void SortColumn5Avx2(uint8_t* rows) {
  VZ_DUST_LOAD(0);
  VZ_DUST_LOAD(1);
  VZ_DUST_LOAD(2);
  VZ_DUST_LOAD(3);
  VZ_DUST_LOAD(4);
  VZ_DUST_SORT5(VZ_DUST_CMP);
  VZ_DUST_STORE(0);
  VZ_DUST_STORE(1);
  VZ_DUST_STORE(2);
  VZ_DUST_STORE(3);
  VZ_DUST_STORE(4);
}

// Rank 8 of the 25 values of each lane: column g's sorted rows at cols[g].
VZ_TARGET_AVX2 void SelectRank8Of25Avx2(const uint8_t* const* cols, uint8_t* out) {
#define VZ_DUST_COL(g, i0, i1, i2, i3, i4)                                            \
  __m256i v##i0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols[g]));      \
  __m256i v##i1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols[g] + 32)); \
  __m256i v##i2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols[g] + 64)); \
  __m256i v##i3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols[g] + 96)); \
  __m256i v##i4 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols[g] + 128));
  VZ_DUST_COL(0, 0, 1, 2, 3, 4)
  VZ_DUST_COL(1, 5, 6, 7, 8, 9)
  VZ_DUST_COL(2, 10, 11, 12, 13, 14)
  VZ_DUST_COL(3, 15, 16, 17, 18, 19)
  VZ_DUST_COL(4, 20, 21, 22, 23, 24)
#undef VZ_DUST_COL
  VZ_DUST_SELECT25(VZ_DUST_CMP);
  static_assert(kSelect25Output == 5, "the output row below");
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v5);
}
#undef VZ_DUST_CMP
#undef VZ_DUST_LOAD
#undef VZ_DUST_STORE
#endif  // VZ_X86_SIMD

// The blend of the far lanes l (bits) of 32 rows of a column: with w the
// weight of the largest distance of the source (own) from the rank values,
// w > 0.98 takes the rank value, else Round(c (1 - w) + w M) of the
// target's c, in the same double operations as the plain code; with a mask
// m (null: 255), m < 255 mixes that into c as ((256 - m) c + m t) shr 8.
#ifdef VZ_X86_SIMD
VZ_TARGET_AVX2 inline __m128i Load4Avx2(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}

VZ_TARGET_AVX2 void BlendFarLanesAvx2(uint8_t* const* px, const uint8_t* const* own, const uint8_t* const* rank,
                                      const uint8_t* mask, uint32_t bits, const double* weight) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d near = _mm256_set1_pd(0.98);
  for (int32_t g = 0; g < kLanes; g += 4) {
    const uint32_t lanes = (bits >> g) & 15u;
    if (lanes == 0) continue;
    __m128i m[3], d = _mm_setzero_si128();
    for (int c = 0; c < 3; ++c) {
      m[c] = Load4Avx2(rank[c] + g);
      d = _mm_max_epi32(d, _mm_abs_epi32(_mm_sub_epi32(Load4Avx2(own[c] + g), m[c])));
    }
    // The masked form: the plain one reads an undefined register.
    const __m256d w =
        _mm256_mask_i32gather_pd(_mm256_setzero_pd(), weight, d, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
    const __m256d keepW = _mm256_sub_pd(one, w);
    const __m256d takeRank = _mm256_cmp_pd(w, near, _CMP_GT_OQ);
    const __m128i far = _mm_cmpgt_epi32(
        _mm_and_si128(_mm_set1_epi32(static_cast<int32_t>(lanes)), _mm_setr_epi32(1, 2, 4, 8)), _mm_setzero_si128());
    for (int c = 0; c < 3; ++c) {
      const __m128i cur = Load4Avx2(px[c] + g);
      const __m256d mv = _mm256_cvtepi32_pd(m[c]);
      const __m256d mixed =
          _mm256_round_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(cur), keepW), _mm256_mul_pd(w, mv)),
                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
      __m128i v = _mm256_cvtpd_epi32(_mm256_blendv_pd(mixed, mv, takeRank));
      if (mask) {
        const __m128i m = Load4Avx2(mask + g);
        const __m128i part = _mm_srli_epi32(
            _mm_add_epi32(_mm_mullo_epi32(_mm_sub_epi32(_mm_set1_epi32(256), m), cur), _mm_mullo_epi32(m, v)), 8);
        v = _mm_blendv_epi8(part, v, _mm_cmpeq_epi32(m, _mm_set1_epi32(255)));
      }
      v = _mm_blendv_epi8(cur, v, far);
      const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(v, v), v));
      std::memcpy(px[c] + g, &out, 4);
    }
  }
}
#endif  // VZ_X86_SIMD

// Larger windows (after Perreault and Hebert's constant-time median): for a
// tile of rows, each row y keeps the histogram of its 2R + 1 values across
// the window (a strip), as counts of the values below each 16-value bucket
// and, within each bucket, counts of the values at or below each value (one
// count each). Moving right one column updates every strip by one value out
// and one in. Moving down a column, the window's counts below the buckets
// add the strip entering below and drop the one leaving above; the count
// below the bucket of the last rank value and that bucket's counts follow
// it the same way, and the rank is looked up in those 16 counts. Only when
// the rank leaves the bucket is the new bucket found from the counts below
// the buckets and its counts brought up to date (from the rows since its
// last use, or summed anew when that is cheaper). Up to radius
// kMaxStripRadius strip counts take one byte and window counts two; up to
// kMaxWideStripRadius two and four (plain code only).
constexpr int32_t kMaxStripRadius = 127;
constexpr int32_t kMaxWideStripRadius = 255;
// Tiles of rows in one block of work handed to a thread.
constexpr int32_t kStripTilesPerBlock = 4;

template <typename Count>
struct alignas(16) StripHistOf {
  using Type = Count;
  Count below[16];  // values in buckets before bucket i
  Count fine[256];  // fine[16c + i]: values of bucket c at most 16c + i
};
using StripHist = StripHistOf<uint8_t>;
using WideStripHist = StripHistOf<uint16_t>;

// above[c][i] = 1 where i > c; from[c][i] = 1 where i >= c.
struct StepTables {
  alignas(16) uint8_t above[16][16];
  alignas(16) uint8_t from[16][16];
  StepTables() {
    for (int c = 0; c < 16; ++c)
      for (int i = 0; i < 16; ++i) {
        above[c][i] = i > c ? 1 : 0;
        from[c][i] = i >= c ? 1 : 0;
      }
  }
};
const StepTables& Steps() {
  static const StepTables t;
  return t;
}

// Adds (sign 1) or removes (sign -1) value v to or from a strip.
template <typename Strip>
inline void StripChangePlain(Strip& h, uint8_t v, int sign, const StepTables& t) {
  using C = typename Strip::Type;
  const uint8_t* a = t.above[v >> 4];
  const uint8_t* f = t.from[v & 15];
  C* row = h.fine + (v & 0xF0);
  for (int i = 0; i < 16; ++i) {
    h.below[i] = static_cast<C>(h.below[i] + sign * a[i]);
    row[i] = static_cast<C>(row[i] + sign * f[i]);
  }
}

// Strips 0 .. n - 1: value in[j] enters strip j and out[j] (when given)
// leaves it.
template <typename Strip>
void StripsStepPlain(Strip* h, const uint8_t* in, const uint8_t* out, int32_t n) {
  const StepTables& t = Steps();
  for (int32_t j = 0; j < n; ++j) {
    if (out) StripChangePlain(h[j], out[j], -1, t);
    StripChangePlain(h[j], in[j], 1, t);
  }
}

// The fine counts of one bucket for the window, per bucket, and the tile
// row each was last brought up to.
template <typename Count>
struct FineWindowOf {
  alignas(32) Count bins[16][16];
  int32_t last[16];
  void Reset(int32_t span) {
    for (int32_t& l : last) l = -span - 1;
  }
};
using FineWindow = FineWindowOf<uint16_t>;
using WideFineWindow = FineWindowOf<uint32_t>;

// The rank q values of rows 0 .. n - 1 of a tile column: row k's window
// holds strips k .. k + span - 1.
template <typename Strip, typename Count>
void SlideColumnPlain(const Strip* s, int32_t n, int32_t span, int32_t q, FineWindowOf<Count>& fw, uint8_t* out) {
  Count below[16] = {};
  for (int32_t j = 0; j < span; ++j)
    for (int i = 0; i < 16; ++i) below[i] = static_cast<Count>(below[i] + s[j].below[i]);
  fw.Reset(span);
  int32_t b = -1;
  int64_t before = 0;
  Count f[16] = {};
  for (int32_t k = 0; k < n; ++k) {
    if (k > 0) {
      const Strip& in = s[k + span - 1];
      const Strip& gone = s[k - 1];
      for (int i = 0; i < 16; ++i) below[i] = static_cast<Count>(below[i] + in.below[i] - gone.below[i]);
      if (b >= 0) {
        before += in.below[b] - gone.below[b];
        for (int i = 0; i < 16; ++i) f[i] = static_cast<Count>(f[i] + in.fine[16 * b + i] - gone.fine[16 * b + i]);
      }
    }
    if (b < 0 || before > q || before + f[15] <= q) {
      if (b >= 0) {
        std::memcpy(fw.bins[b], f, sizeof(f));
        fw.last[b] = k;
      }
      b = 0;
      while (b < 15 && int64_t(below[b + 1]) <= q) ++b;
      before = below[b];
      const int32_t last = fw.last[b];
      std::memcpy(f, fw.bins[b], sizeof(f));
      if (2 * (k - last) < span) {
        for (int32_t j = last + 1; j <= k; ++j)
          for (int i = 0; i < 16; ++i)
            f[i] = static_cast<Count>(f[i] + s[j + span - 1].fine[16 * b + i] - s[j - 1].fine[16 * b + i]);
      } else {
        for (int i = 0; i < 16; ++i) f[i] = 0;
        for (int32_t j = k; j < k + span; ++j)
          for (int i = 0; i < 16; ++i) f[i] = static_cast<Count>(f[i] + s[j].fine[16 * b + i]);
      }
    }
    int32_t i = 0;
    while (before + f[i] <= q) ++i;
    out[k] = static_cast<uint8_t>(16 * b + i);
  }
}

#ifdef VZ_X86_SIMD
VZ_TARGET_AVX2 void StripsStepAvx2(StripHist* h, const uint8_t* in, const uint8_t* out, int32_t n) {
  const StepTables& t = Steps();
  auto at = [](const uint8_t* p) { return reinterpret_cast<const __m128i*>(p); };
  for (int32_t j = 0; j < n; ++j) {
    __m128i* below = reinterpret_cast<__m128i*>(h[j].below);
    const uint8_t vi = in[j];
    __m128i* rowIn = reinterpret_cast<__m128i*>(h[j].fine + (vi & 0xF0));
    if (out) {
      const uint8_t vo = out[j];
      __m128i* rowOut = reinterpret_cast<__m128i*>(h[j].fine + (vo & 0xF0));
      _mm_store_si128(below, _mm_sub_epi8(_mm_add_epi8(_mm_load_si128(below), _mm_load_si128(at(t.above[vi >> 4]))),
                                          _mm_load_si128(at(t.above[vo >> 4]))));
      _mm_store_si128(rowOut, _mm_sub_epi8(_mm_load_si128(rowOut), _mm_load_si128(at(t.from[vo & 15]))));
    } else {
      _mm_store_si128(below, _mm_add_epi8(_mm_load_si128(below), _mm_load_si128(at(t.above[vi >> 4]))));
    }
    _mm_store_si128(rowIn, _mm_add_epi8(_mm_load_si128(rowIn), _mm_load_si128(at(t.from[vi & 15]))));
  }
}

VZ_TARGET_AVX2 inline __m256i Widen16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}

// SlideColumnPlain with the window's counts in registers.
VZ_TARGET_AVX2 void SlideColumnAvx2(const StripHist* s, int32_t n, int32_t span, int32_t q, FineWindow& fw,
                                    uint8_t* out) {
  __m256i below = _mm256_setzero_si256();
  for (int32_t j = 0; j < span; ++j) below = _mm256_add_epi16(below, Widen16(s[j].below));
  fw.Reset(span);
  const __m256i qv = _mm256_set1_epi16(static_cast<int16_t>(q));
  int32_t b = -1, before = 0;
  __m256i f = _mm256_setzero_si256();
  for (int32_t k = 0; k < n; ++k) {
    if (k > 0) {
      const StripHist& in = s[k + span - 1];
      const StripHist& gone = s[k - 1];
      below = _mm256_sub_epi16(_mm256_add_epi16(below, Widen16(in.below)), Widen16(gone.below));
      if (b >= 0) {
        before += in.below[b] - gone.below[b];
        f = _mm256_sub_epi16(_mm256_add_epi16(f, Widen16(in.fine + 16 * b)), Widen16(gone.fine + 16 * b));
      }
    }
    // Words of f at least q + 1 - before: the rank lies in this bucket when
    // there is one (and before <= q).
    uint32_t hit = 0;
    if (b >= 0 && before <= q) {
      const __m256i need = _mm256_set1_epi16(static_cast<int16_t>(q + 1 - before));
      hit = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(f, need), f)));
    }
    if (hit == 0) {
      if (b >= 0) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(fw.bins[b]), f);
        fw.last[b] = k;
      }
      // The last bucket with at most q values before it.
      const uint32_t under =
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_min_epu16(below, qv), below)));
      b = static_cast<int32_t>(__builtin_popcount(under) >> 1) - 1;
      alignas(32) uint16_t counts[16];
      _mm256_store_si256(reinterpret_cast<__m256i*>(counts), below);
      before = counts[b];
      const int32_t last = fw.last[b];
      if (2 * (k - last) < span) {
        f = _mm256_load_si256(reinterpret_cast<const __m256i*>(fw.bins[b]));
        for (int32_t j = last + 1; j <= k; ++j)
          f = _mm256_sub_epi16(_mm256_add_epi16(f, Widen16(s[j + span - 1].fine + 16 * b)),
                               Widen16(s[j - 1].fine + 16 * b));
      } else {
        f = _mm256_setzero_si256();
        for (int32_t j = k; j < k + span; ++j) f = _mm256_add_epi16(f, Widen16(s[j].fine + 16 * b));
      }
      const __m256i need = _mm256_set1_epi16(static_cast<int16_t>(q + 1 - before));
      hit = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(f, need), f)));
    }
    out[k] = static_cast<uint8_t>(16 * b + (__builtin_ctz(hit) >> 1));
  }
}
#endif  // VZ_X86_SIMD

void StripsStep(WideStripHist* h, const uint8_t* in, const uint8_t* out, int32_t n, cpu::Level) {
  StripsStepPlain(h, in, out, n);
}
void SlideColumn(const WideStripHist* s, int32_t n, int32_t span, int32_t q, WideFineWindow& fw, uint8_t* out,
                 cpu::Level) {
  SlideColumnPlain(s, n, span, q, fw, out);
}

void StripsStep(StripHist* h, const uint8_t* in, const uint8_t* out, int32_t n, cpu::Level level) {
#ifdef VZ_X86_SIMD
  if (level >= cpu::Level::Avx2) {
    StripsStepAvx2(h, in, out, n);
    return;
  }
#else
  (void)level;
#endif
  StripsStepPlain(h, in, out, n);
}

void SlideColumn(const StripHist* s, int32_t n, int32_t span, int32_t q, FineWindow& fw, uint8_t* out,
                 cpu::Level level) {
#ifdef VZ_X86_SIMD
  if (level >= cpu::Level::Avx2) {
    SlideColumnAvx2(s, n, span, q, fw, out);
    return;
  }
#else
  (void)level;
#endif
  SlideColumnPlain(s, n, span, q, fw, out);
}

// Rows y .. y + n - 1 of column x of p, reading 0 outside it: the plane's
// own bytes where they cover the rows, else `scratch`.
const uint8_t* SourceRun(const Plane& p, int64_t x, int64_t y, int32_t n, uint8_t* scratch) {
  if (p.Covers(x, y, x, y + n - 1)) return p.Col(static_cast<int32_t>(x)) + (y - p.top);
  std::memset(scratch, 0, static_cast<std::size_t>(n));
  if (x < p.left || x >= int64_t(p.left) + p.w) return scratch;
  const int64_t first = std::max<int64_t>(0, int64_t(p.top) - y);
  const int64_t last = std::min<int64_t>(n, int64_t(p.top) + p.h - y);
  if (last > first)
    std::memcpy(scratch + first, p.Col(static_cast<int32_t>(x)) + (y + first - p.top),
                static_cast<std::size_t>(last - first));
  return scratch;
}
}  // namespace

void TKelLayer::RemoveDust(const TKelLayer& source, int32_t radius, int32_t threshold) {
  if (radius < 0) return;
  const TRect inset{static_cast<int32_t>(std::clamp<int64_t>(int64_t(x_) + radius, INT32_MIN, INT32_MAX)),
                    static_cast<int32_t>(std::clamp<int64_t>(int64_t(y_) + radius, INT32_MIN, INT32_MAX)),
                    static_cast<int32_t>(std::clamp<int64_t>(int64_t(x_) + width_ - radius, INT32_MIN, INT32_MAX)),
                    static_cast<int32_t>(std::clamp<int64_t>(int64_t(y_) + height_ - radius, INT32_MIN, INT32_MAX))};
  RemoveDustRect(source, radius, threshold, inset);
}

void TKelLayer::RemoveDustRect(const TKelLayer& source, int32_t radius, int32_t threshold, const TRect& rect) {
  assert(&source != this && "RemoveDustRect measures Source around every pixel and cannot run in place");
  if (radius < 0) return;
  const TRect box = Inner(rect, *this);
  if (box.IsEmpty()) return;
  double weight[256];
  for (int32_t d = 0; d < 256; ++d) {
    if (threshold < 1)
      weight[d] = 1;
    else if (d < threshold)
      weight[d] = 0;
    else
      weight[d] = 1 - std::exp(-double(d - threshold) * double(d - threshold) / 200);
  }
  // The weights are 0 below a distance and non-zero from it on (-1 when they
  // are not: every pixel then goes through the plain check).
  int32_t farFrom = 256;
  for (int32_t d = 255; d >= 0 && weight[d] != 0; --d) farFrom = d;
  for (int32_t d = 0; d < farFrom; ++d)
    if (weight[d] != 0) farFrom = -1;
  const int64_t q = 2 * int64_t(radius) * radius;
  const OutPlane t[3] = {OutPlane(R), OutPlane(G), OutPlane(B)};
  const Plane s[3] = {Plane(source.R), Plane(source.G), Plane(source.B)};
  const TKelSelect* sel = selection_ && selection_->HasSelection ? selection_ : nullptr;
  const Plane mk = sel ? Plane(sel->Mask) : Plane();
  const int64_t side = 2 * int64_t(radius) + 1;

  // The per-pixel update from the three window statistics.
  auto finish = [&](int32_t x, int32_t y, int32_t mR, int32_t mG, int32_t mB) {
    int32_t m = 255;
    if (sel) {
      m = mk.At(x, y);
      if (m == 0) return;
    }
    const int32_t M[3] = {mR, mG, mB};
    int32_t d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int32_t(s[c].At(x, y)) - M[c]));
    const double w = weight[d];
    if (w == 0) return;
    for (int c = 0; c < 3; ++c) {
      uint8_t& px = t[c].At(x, y);
      int32_t v = w > 0.98 ? M[c] : RoundByte(px * (1 - w) + w * M[c]);
      if (m != 255) v = ((256 - m) * px + m * v) >> 8;
      px = static_cast<uint8_t>(v);
    }
  };

  // Small windows: 32 consecutive rows at once (one byte lane per row). For
  // a strip of rows, the bands walk their columns left to right: each
  // source column's vertical groups of side values are sorted once and kept
  // in a ring of side columns, and each output column selects its rank value
  // from the side sorted groups around it.
  const bool network = radius <= 2;
  const cpu::Level level = cpu::Active();
  const std::optional<DustNetworks> nets =
      network ? std::optional<DustNetworks>(std::in_place, radius, q) : std::nullopt;
#ifdef VZ_X86_SIMD
  const bool registers5 = network && radius == 2 && level >= cpu::Level::Avx2;
#else
  const bool registers5 = false;
#endif
  const std::size_t group = static_cast<std::size_t>(side) * kLanes;  // one column's sorted rows

  struct NetworkScratch {
    std::vector<uint8_t> ring;  // [plane][slot][row][lane]
    std::vector<uint8_t> rows;  // the selection network's rows, one plane at a time
    uint8_t out[3][kLanes];
  };

  // The side rows of column c around rows y .. y + n - 1 of plane p, sorted
  // lane by lane into `slot`.
  auto sortColumn = [&](int p, int64_t c, int32_t y, int32_t n, uint8_t* slot) {
    const int64_t y0 = int64_t(y) - radius;
    if (n == kLanes && s[p].Covers(c, y0, c, y0 + kLanes - 1 + 2 * radius)) {
      const uint8_t* from = s[p].Col(static_cast<int32_t>(c)) + (y0 - s[p].top);
      for (int32_t i = 0; i < side; ++i)
        std::memcpy(slot + static_cast<std::size_t>(i) * kLanes, from + i, kLanes);  // a fixed size: no library call
    } else {
      for (int32_t i = 0; i < side; ++i)
        for (int32_t l = 0; l < kLanes; ++l)
          slot[static_cast<std::size_t>(i) * kLanes + static_cast<std::size_t>(l)] =
              l < n ? s[p].At(static_cast<int32_t>(c), static_cast<int32_t>(y0 + i + l)) : 0;
    }
#ifdef VZ_X86_SIMD
    if (registers5) {
      SortColumn5Avx2(slot);
      return;
    }
#endif
    ApplyNetwork(slot, nets->sort.data(), nets->sort.size() / 2, level);
  };

  // The rank values of output column x from the ring (columns x - R .. x + R
  // in slots (x - first + g) mod side, first the band's first column).
  auto selectColumn = [&](NetworkScratch& sc, int32_t x, int32_t first) {
    for (int p = 0; p < 3; ++p) {
      const uint8_t* plane = sc.ring.data() + static_cast<std::size_t>(p) * side * group;
      const uint8_t* cols[7];
      for (int32_t g = 0; g < side; ++g)
        cols[g] = plane + static_cast<std::size_t>((int64_t(x) - first + g) % side) * group;
#ifdef VZ_X86_SIMD
      if (registers5) {
        SelectRank8Of25Avx2(cols, sc.out[p]);
        continue;
      }
#endif
      uint8_t* v = sc.rows.data();
      for (int32_t g = 0; g < side; ++g)
        for (int32_t i = 0; i < side; ++i)
          std::memcpy(v + static_cast<std::size_t>(g * nets->spacing + i) * kLanes,
                      cols[g] + static_cast<std::size_t>(nets->sorted[static_cast<std::size_t>(i)]) * kLanes, kLanes);
      ApplyNetwork(v, nets->select.data(), nets->select.size() / 2, level);
      std::memcpy(sc.out[p], v + static_cast<std::size_t>(nets->output) * kLanes, kLanes);
    }
  };

  // The update of rows y .. y + n - 1 (n <= kLanes) of column x from their
  // rank values rank[plane][row]. Far lanes only where the weights are 0 up
  // to a distance and non-zero from it; with a mask, only in its vector form
  // and where its plane covers the layer.
#ifdef VZ_X86_SIMD
  const bool vectorMask = level >= cpu::Level::Avx2 &&
                          (!sel || mk.Covers(box.Left, box.Top, int64_t(box.Right) - 1, int64_t(box.Bottom) - 1));
#else
  const bool vectorMask = false;
#endif
  auto finishStrip = [&](const uint8_t* const* rank, int32_t x, int32_t y, int32_t n) {
    // Most pixels of a picture stay: test the cheap condition first.
    const bool inside =
        s[0].Covers(x, y, x, y + n - 1) && s[1].Covers(x, y, x, y + n - 1) && s[2].Covers(x, y, x, y + n - 1);
    if (inside && farFrom >= 0 && (!sel || vectorMask)) {
      const uint8_t* own[3] = {s[0].Col(x) + (y - s[0].top), s[1].Col(x) + (y - s[1].top),
                               s[2].Col(x) + (y - s[2].top)};
      uint8_t* px[3] = {&t[0].At(x, y), &t[1].At(x, y), &t[2].At(x, y)};
      uint32_t bits = FarLanes(own, rank, n, farFrom, level);
#ifdef VZ_X86_SIMD
      if (bits != 0 && n == kLanes && vectorMask) {
        BlendFarLanesAvx2(px, own, rank, sel ? mk.Col(x) + (y - mk.top) : nullptr, bits, weight);
        return;
      }
      if (sel) {
        for (; bits != 0; bits &= bits - 1) {
          const int32_t l = __builtin_ctz(bits);
          finish(x, y + l, rank[0][l], rank[1][l], rank[2][l]);
        }
        return;
      }
#endif
      for (; bits != 0; bits &= bits - 1) {
        const int32_t l = __builtin_ctz(bits);
        const int32_t d = std::max(
            {std::abs(own[0][l] - rank[0][l]), std::abs(own[1][l] - rank[1][l]), std::abs(own[2][l] - rank[2][l])});
        const double w = weight[d];
        for (int c = 0; c < 3; ++c) {
          const int32_t M = rank[c][l];
          uint8_t& v = px[c][l];
          v = w > 0.98 ? static_cast<uint8_t>(M) : RoundByte(v * (1 - w) + w * M);
        }
      }
    } else {
      for (int32_t l = 0; l < n; ++l) finish(x, y + l, rank[0][l], rank[1][l], rank[2][l]);
    }
  };

  // Output columns [xb, xe), every strip of rows.
  auto networkBand = [&](int32_t xb, int32_t xe) {
    NetworkScratch sc;
    sc.ring.assign(3 * static_cast<std::size_t>(side) * group, 0);
    sc.rows.assign(static_cast<std::size_t>(nets->rows) * kLanes, 0);
    const int64_t first = int64_t(xb) - radius;
    for (int32_t y = box.Top; y < box.Bottom; y += kLanes) {
      const int32_t n = std::min<int32_t>(kLanes, box.Bottom - y);
      for (int64_t c = first; c < int64_t(xe) + radius; ++c) {
        const std::size_t slot = static_cast<std::size_t>((c - first) % side);
        for (int p = 0; p < 3; ++p)
          sortColumn(p, c, y, n, sc.ring.data() + (static_cast<std::size_t>(p) * side + slot) * group);
        if (c < int64_t(xb) + radius) continue;
        const int32_t x = static_cast<int32_t>(c - radius);
        selectColumn(sc, x, xb);
        const uint8_t* rank[3] = {sc.out[0], sc.out[1], sc.out[2]};
        finishStrip(rank, x, y, n);
      }
    }
  };

  // Larger windows: the histograms slide down the column, O(R) per row.
  auto histogramColumn = [&](int32_t x) {
    RankHist h[3];
    const Plane* planes[3] = {&s[0], &s[1], &s[2]};
    for (int c = 0; c < 3; ++c) {
      h[c].Clear();
      for (int64_t row = int64_t(box.Top) - radius; row <= int64_t(box.Top) + radius; ++row)
        RowIn(h[c], *planes[c], row, int64_t(x) - radius, int64_t(x) + radius, true);
      h[c].Settle(q);
    }
    for (int32_t y = box.Top; y < box.Bottom; ++y) {
      if (y > box.Top) {
        for (int c = 0; c < 3; ++c) {
          RowIn(h[c], *planes[c], int64_t(y) - radius - 1, int64_t(x) - radius, int64_t(x) + radius, false);
          RowIn(h[c], *planes[c], int64_t(y) + radius, int64_t(x) - radius, int64_t(x) + radius, true);
          h[c].Settle(q);
        }
      }
      finish(x, y, h[0].m, h[1].m, h[2].m);
    }
  };

  // Windows up to kMaxWideStripRadius: output columns [xb, xe) in tiles of
  // rows, one plane at a time (its strips stay in the first-level cache for
  // small radii), then the update of the tile from the three planes' ranks.
  // A block of columns is at least two windows wide, so that building its
  // first window does not outweigh the walk across it.
  const bool strips = !network && radius <= kMaxWideStripRadius;
  const bool wide = radius > kMaxStripRadius;
  const int32_t tileRows = strips ? std::max<int32_t>(64, (2 * radius + kLanes - 1) / kLanes * kLanes) : 0;
  const int64_t blockColumns = std::max<int64_t>(kTickChunk, 2 * side);
  auto stripBand = [&](auto* kind, int32_t xb, int32_t xe, int32_t yb, int32_t ye) {
    using Strip = std::remove_pointer_t<decltype(kind)>;
    using Window = std::conditional_t<std::is_same_v<Strip, StripHist>, FineWindow, WideFineWindow>;
    const std::size_t width = static_cast<std::size_t>(xe - xb);
    const std::size_t tile = static_cast<std::size_t>(tileRows);
    const std::size_t most = tile + 2 * static_cast<std::size_t>(radius);
    std::vector<Strip> hist(most);
    std::vector<uint8_t> ranks(3 * width * tile), leaving(most), entering(most);
    Window fw;
    for (int32_t y0 = yb; y0 < ye; y0 += tileRows) {
      const int32_t n = std::min(tileRows, ye - y0);
      const int32_t ns = n + 2 * radius;
      const int64_t top = int64_t(y0) - radius;
      for (int p = 0; p < 3; ++p) {
        std::memset(static_cast<void*>(hist.data()), 0, static_cast<std::size_t>(ns) * sizeof(Strip));
        for (int64_t c = int64_t(xb) - radius; c <= int64_t(xb) + radius; ++c)
          StripsStep(hist.data(), SourceRun(s[p], c, top, ns, entering.data()), nullptr, ns, level);
        uint8_t* rk = ranks.data() + static_cast<std::size_t>(p) * width * tile;
        for (int32_t x = xb; x < xe; ++x) {
          if (x > xb) {
            const uint8_t* out = SourceRun(s[p], int64_t(x) - radius - 1, top, ns, leaving.data());
            const uint8_t* in = SourceRun(s[p], int64_t(x) + radius, top, ns, entering.data());
            StripsStep(hist.data(), in, out, ns, level);
          }
          SlideColumn(hist.data(), n, static_cast<int32_t>(side), static_cast<int32_t>(q), fw,
                      rk + static_cast<std::size_t>(x - xb) * tile, level);
        }
      }
      for (int32_t x = xb; x < xe; ++x)
        for (int32_t k = 0; k < n; k += kLanes) {
          const std::size_t at = static_cast<std::size_t>(x - xb) * tile + static_cast<std::size_t>(k);
          const uint8_t* rank[3] = {ranks.data() + at, ranks.data() + width * tile + at,
                                    ranks.data() + 2 * width * tile + at};
          finishStrip(rank, x, y0 + k, std::min(kLanes, n - k));
        }
    }
  };

  // One thread team over chunks of columns (a network chunk re-sorts the 2R
  // columns beside it), or for the strips over blocks of columns and tiles
  // of rows (each tile builds its first window anew); progress ticks, rows -
  // 1 in all, spread over them.
  const int64_t rows = box.Height();
  if (strips) {
    const int64_t bandRows = int64_t(kStripTilesPerBlock) * tileRows;
    const int64_t across = (int64_t(box.Width()) + blockColumns - 1) / blockColumns;
    const int64_t down = (rows + bandRows - 1) / bandRows;
    detail::ParallelForChunksTicking(
        0, across * down, 1, int64_t(box.Width()) * rows * 64, rows - 1, [&](int64_t b, int64_t e) {
          for (int64_t i = b; i < e; ++i) {
            const int64_t xb = box.Left + i % across * blockColumns;
            const int64_t yb = box.Top + i / across * bandRows;
            const int32_t xe = static_cast<int32_t>(std::min<int64_t>(xb + blockColumns, box.Right));
            const int32_t ye = static_cast<int32_t>(std::min<int64_t>(yb + bandRows, box.Bottom));
            if (wide)
              stripBand(static_cast<WideStripHist*>(nullptr), static_cast<int32_t>(xb), xe, static_cast<int32_t>(yb),
                        ye);
            else
              stripBand(static_cast<StripHist*>(nullptr), static_cast<int32_t>(xb), xe, static_cast<int32_t>(yb), ye);
          }
        });
    return;
  }
  const int64_t perPixel = network ? int64_t(nets->select.size() + nets->sort.size()) / 2 + 8 : side * 6 + 8;
  detail::ParallelForChunksTicking(box.Left, box.Right, kTickChunk, int64_t(box.Width()) * rows * perPixel, rows - 1,
                                   [&](int64_t b, int64_t e) {
                                     if (network) {
                                       networkBand(static_cast<int32_t>(b), static_cast<int32_t>(e));
                                       return;
                                     }
                                     for (int64_t x = b; x < e; ++x) histogramColumn(static_cast<int32_t>(x));
                                   });
}

// ---------------------------------------------------------------------------

TColor TKelLayer::PickColorAt(int32_t x, int32_t y, int32_t mode) const {
  if (mode == 0) return MakeColor(R.GetPixel(x, y), G.GetPixel(x, y), B.GetPixel(x, y));
  if (mode != 1) return 0;
  int32_t sr = R.GetPixel(x, y), sg = G.GetPixel(x, y), sb = B.GetPixel(x, y);
  int32_t n = 1;
  for (const TOffset& o : NeighbourOffsets8) {
    const int64_t nx = int64_t(x) + o.dx, ny = int64_t(y) + o.dy;
    if (nx < 0 || ny < 0 || nx > int64_t(width_) - 1 || ny > int64_t(height_) - 1) continue;
    sr += R.GetPixel(static_cast<int32_t>(nx), static_cast<int32_t>(ny));
    sg += G.GetPixel(static_cast<int32_t>(nx), static_cast<int32_t>(ny));
    sb += B.GetPixel(static_cast<int32_t>(nx), static_cast<int32_t>(ny));
    ++n;
  }
  return MakeColor(static_cast<uint8_t>(sr / n), static_cast<uint8_t>(sg / n), static_cast<uint8_t>(sb / n));
}

}  // namespace vz
