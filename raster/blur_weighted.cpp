// The soft and tone-range blurs as convolutions of precomputed lines (see
// WeightedFast in blur_kernels.h). Every tap weighs K x t with t = table[v];
// the numerator sums K x t x v and the denominator K x t, so both passes are
// two plain convolutions of the lines t and t x v. A pixel whose own value
// lies in lo..hi uses the first table, any other the second; when the two
// differ both convolutions are computed and the pixel picks one. 32-bit sums
// are exact under Fits(); the quotient is a double division taken to the
// nearest integer, exact at these sizes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/blur_kernels.h"

namespace vz::blur {

namespace {

#define VZ_CLONES __attribute__((target_clones("avx2", "default")))

// num += k (pa + pb), den += k (ta + tb) over n positions.
VZ_CLONES void AddPair(int32_t* __restrict num, int32_t* __restrict den, const uint16_t* __restrict pa,
                       const uint16_t* __restrict pb, const uint16_t* __restrict ta, const uint16_t* __restrict tb,
                       int32_t k, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    num[i] += k * (int32_t(pa[i]) + int32_t(pb[i]));
    den[i] += k * (int32_t(ta[i]) + int32_t(tb[i]));
  }
}

// The same with the taps' masks: a tap whose mask is 0 takes the centre's pair (pc, tc).
VZ_CLONES void AddPairMasked(int32_t* __restrict num, int32_t* __restrict den, const uint16_t* __restrict pa,
                             const uint16_t* __restrict pb, const uint16_t* __restrict ta,
                             const uint16_t* __restrict tb, const uint8_t* __restrict ma, const uint8_t* __restrict mb,
                             const uint16_t* __restrict pc, const uint16_t* __restrict tc, int32_t k, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    // Every operand is loaded before the choice, so that the loop vectorises.
    const int32_t p0 = pa[i], p1 = pb[i], p2 = pc[i], t0 = ta[i], t1 = tb[i], t2 = tc[i];
    const bool keepA = ma[i] != 0, keepB = mb[i] != 0;
    const int32_t a = keepA ? p0 : p2;
    const int32_t b = keepB ? p1 : p2;
    const int32_t u = keepA ? t0 : t2;
    const int32_t v = keepB ? t1 : t2;
    num[i] += k * (a + b);
    den[i] += k * (u + v);
  }
}

VZ_CLONES void Lines(const uint8_t* __restrict v, const int32_t* __restrict table, uint16_t* __restrict t,
                     uint16_t* __restrict p, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t w = table[v[i]];
    t[i] = static_cast<uint16_t>(w);
    p[i] = static_cast<uint16_t>(w * v[i]);
  }
}

constexpr int32_t kBlock = 1024;

}  // namespace

bool WeightedFast::Fits(const Kernel& k) { return k.maxWeight <= 65535 && k.sum * 65280 * 2 < (int64_t(1) << 31); }

WeightedFast::WeightedFast(const Kernel& k, const TapTables& t, int32_t w, int32_t h)
    : k_(k), t_(t), dual_(t.inRange != t.outRange), w_(w), h_(h) {}

void WeightedFast::Prepare(Buffers& b, const View& s, int32_t x0, int32_t x1) const {
  const int32_t first = std::max(0, x0 - k_.h);
  const int32_t last = std::min(w_, x1 + k_.h);
  const std::size_t h = static_cast<std::size_t>(h_);
  const std::size_t cols = static_cast<std::size_t>(last - first);
  const std::size_t pad = static_cast<std::size_t>(k_.h);
  b.first = first;
  const int tables = dual_ ? 2 : 1;
  for (int i = 0; i < tables; ++i) {
    const int32_t* table = i == 0 ? t_.inRange : t_.outRange;
    b.lineT[i].resize(cols * h);
    b.lineP[i].resize(cols * h);
    for (std::size_t c = 0; c < cols; ++c)
      Lines(s.Col(first + static_cast<int32_t>(c)), table, b.lineT[i].data() + c * h, b.lineP[i].data() + c * h, h_);
    b.num[i].resize(h);
    b.den[i].resize(h);
    b.vT[i].assign(h + 2 * pad, 0);
    b.vP[i].assign(h + 2 * pad, 0);
  }
  b.zeros.assign(h, 0);
  b.ones.assign(h, 255);
  b.hline.resize(h);
  b.out.resize(h);
  b.mpad.assign(h + 2 * pad, 255);
}

void WeightedFast::ColumnH(Buffers& b, const View& s, const View& m, int32_t x) const {
  const std::size_t h = static_cast<std::size_t>(h_);
  const int tables = dual_ ? 2 : 1;
  const auto col = [&](int32_t cx) { return static_cast<std::size_t>(cx - b.first) * h; };
  const bool masked = m.p != nullptr;
  const uint8_t* centre = s.Col(x);
  for (int i = 0; i < tables; ++i) {
    const uint16_t* T = b.lineT[i].data();
    const uint16_t* P = b.lineP[i].data();
    int32_t* num = b.num[i].data();
    int32_t* den = b.den[i].data();
    std::fill(num, num + h, 0);
    std::fill(den, den + h, 0);
    const int32_t k0 = k_.k[static_cast<std::size_t>(k_.h)];
    AddPair(num, den, P + col(x), b.zeros.data(), T + col(x), b.zeros.data(), k0, h_);
    for (int32_t v = 1; v <= k_.h; ++v) {
      const bool left = x - v >= 0, right = x + v < w_;
      if (!left && !right) break;
      const int32_t kv = k_.k[static_cast<std::size_t>(k_.h + v)];
      const uint16_t* pa = left ? P + col(x - v) : b.zeros.data();
      const uint16_t* ta = left ? T + col(x - v) : b.zeros.data();
      const uint16_t* pb = right ? P + col(x + v) : b.zeros.data();
      const uint16_t* tb = right ? T + col(x + v) : b.zeros.data();
      for (int32_t y0 = 0; y0 < h_; y0 += kBlock) {
        const int32_t n = std::min(kBlock, h_ - y0);
        if (masked) {
          const uint8_t* ma = left ? m.Col(x - v) : b.ones.data();
          const uint8_t* mb = right ? m.Col(x + v) : b.ones.data();
          AddPairMasked(num + y0, den + y0, pa + y0, pb + y0, ta + y0, tb + y0, ma + y0, mb + y0, P + col(x) + y0,
                        T + col(x) + y0, kv, n);
        } else {
          AddPair(num + y0, den + y0, pa + y0, pb + y0, ta + y0, tb + y0, kv, n);
        }
      }
    }
  }
  for (std::size_t y = 0; y < h; ++y) {
    const uint8_t own = centre[y];
    const int i = (dual_ && !(own >= t_.lo && own <= t_.hi)) ? 1 : 0;
    const int32_t den = b.den[i][y];
    b.hline[y] = den == 0 ? own : static_cast<uint8_t>(std::nearbyint(double(b.num[i][y]) / double(den)));
  }
}

void WeightedFast::ColumnV(Buffers& b, const View& s, const View& m, int32_t x) const {
  const std::size_t h = static_cast<std::size_t>(h_);
  const std::size_t pad = static_cast<std::size_t>(k_.h);
  const int tables = dual_ ? 2 : 1;
  const bool masked = m.p != nullptr;
  const uint8_t* own = s.Col(x);
  if (masked) std::memcpy(b.mpad.data() + pad, m.Col(x), h);
  const uint8_t* mline = b.mpad.data() + pad;
  for (int i = 0; i < tables; ++i) {
    uint16_t* T = b.vT[i].data() + pad;
    uint16_t* P = b.vP[i].data() + pad;
    Lines(b.hline.data(), i == 0 ? t_.inRange : t_.outRange, T, P, h_);
    int32_t* num = b.num[i].data();
    int32_t* den = b.den[i].data();
    std::fill(num, num + h, 0);
    std::fill(den, den + h, 0);
    AddPair(num, den, P, b.zeros.data(), T, b.zeros.data(), k_.k[static_cast<std::size_t>(k_.h)], h_);
    for (int32_t v = 1; v <= k_.h && v < h_; ++v) {
      const int32_t kv = k_.k[static_cast<std::size_t>(k_.h + v)];
      for (int32_t y0 = 0; y0 < h_; y0 += kBlock) {
        const int32_t n = std::min(kBlock, h_ - y0);
        if (masked)
          AddPairMasked(num + y0, den + y0, P + y0 - v, P + y0 + v, T + y0 - v, T + y0 + v, mline + y0 - v,
                        mline + y0 + v, P + y0, T + y0, kv, n);
        else
          AddPair(num + y0, den + y0, P + y0 - v, P + y0 + v, T + y0 - v, T + y0 + v, kv, n);
      }
    }
  }
  for (std::size_t y = 0; y < h; ++y) {
    const uint8_t o = own[y];
    const int i = (dual_ && !(o >= t_.lo && o <= t_.hi)) ? 1 : 0;
    const int32_t den = b.den[i][y];
    b.out[y] = den == 0 ? o : static_cast<uint8_t>(std::nearbyint(double(b.num[i][y]) / double(den)));
  }
}

}  // namespace vz::blur
