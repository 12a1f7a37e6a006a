// Column kernels of the plane blurs. See channel_blur.cpp for the method.
#include "raster/blur_kernels.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "raster/channel_internal.h"
#include "raster/parallel.h"

namespace vz::blur {

void Kernel::Prepare() {
  n = static_cast<int32_t>(k.size());
  h = n / 2;
  prefix.assign(static_cast<std::size_t>(n) + 1, 0);
  maxWeight = 0;
  for (int32_t i = 0; i < n; ++i) {
    prefix[static_cast<std::size_t>(i) + 1] = prefix[static_cast<std::size_t>(i)] + k[static_cast<std::size_t>(i)];
    maxWeight = std::max(maxWeight, k[static_cast<std::size_t>(i)]);
  }
  sum = prefix[static_cast<std::size_t>(n)];
}

namespace {

inline uint8_t RoundDiv(int64_t num, int64_t den) { return static_cast<uint8_t>(DivRoundHalfEven(num, den)); }

}  // namespace

void HorizontalColumn(const Kernel& k, const View& s, const View& m, int32_t w, int32_t h, int32_t x, uint8_t* out) {
  const int32_t s0 = std::max(-k.h, -x);
  const int32_t s1 = std::min(k.h, w - 1 - x);
  const int64_t den = k.Sum(s0, s1);
  const uint8_t* centre = s.Col(x);
  for (int32_t y = 0; y < h; ++y) {
    const int32_t c = centre[y];
    int64_t num = 0;
    for (int32_t sx = s0; sx <= s1; ++sx) {
      const int32_t v = (m.p == nullptr || m.Col(x + sx)[y] != 0) ? s.Col(x + sx)[y] : c;
      num += int64_t(k.k[static_cast<std::size_t>(sx + k.h)]) * v;
    }
    out[y] = RoundDiv(num, den);
  }
}

void VerticalColumn(const Kernel& k, const View& m, int32_t h, int32_t x, const uint8_t* in, bool truncate,
                    uint8_t* out) {
  const uint8_t* mc = m.p ? m.Col(x) : nullptr;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t t0 = std::max(-k.h, -y);
    const int32_t t1 = std::min(k.h, h - 1 - y);
    const int64_t den = k.Sum(t0, t1);
    const int32_t c = in[y];
    int64_t num = 0;
    for (int32_t t = t0; t <= t1; ++t) {
      const int32_t v = (mc == nullptr || mc[y + t] != 0) ? in[y + t] : c;
      num += int64_t(k.k[static_cast<std::size_t>(t + k.h)]) * v;
    }
    out[y] = truncate ? static_cast<uint8_t>(num / den) : RoundDiv(num, den);
  }
}

void WeightedHorizontalColumn(const Kernel& k, const View& s, const View& m, int32_t w, int32_t h, int32_t x,
                              const TapTables& t, uint8_t* out) {
  const int32_t s0 = std::max(-k.h, -x);
  const int32_t s1 = std::min(k.h, w - 1 - x);
  const uint8_t* centre = s.Col(x);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t c = centre[y];
    const int32_t* table = t.For(c);
    int64_t num = 0, den = 0;
    for (int32_t sx = s0; sx <= s1; ++sx) {
      const int32_t v = (m.p == nullptr || m.Col(x + sx)[y] != 0) ? s.Col(x + sx)[y] : c;
      const int64_t wgt = int64_t(k.k[static_cast<std::size_t>(sx + k.h)]) * table[v];
      num += wgt * v;
      den += wgt;
    }
    out[y] = den == 0 ? c : RoundDiv(num, den);
  }
}

void WeightedVerticalColumn(const Kernel& k, const View& s, const View& m, int32_t h, int32_t x, const uint8_t* in,
                            const TapTables& t, uint8_t* out) {
  const uint8_t* mc = m.p ? m.Col(x) : nullptr;
  const uint8_t* sc = s.Col(x);
  for (int32_t y = 0; y < h; ++y) {
    const int32_t t0 = std::max(-k.h, -y);
    const int32_t t1 = std::min(k.h, h - 1 - y);
    const int32_t* table = t.For(sc[y]);
    const int32_t c = in[y];
    int64_t num = 0, den = 0;
    for (int32_t ty = t0; ty <= t1; ++ty) {
      const int32_t v = (mc == nullptr || mc[y + ty] != 0) ? in[y + ty] : c;
      const int64_t wgt = int64_t(k.k[static_cast<std::size_t>(ty + k.h)]) * table[v];
      num += wgt * v;
      den += wgt;
    }
    out[y] = den == 0 ? sc[y] : RoundDiv(num, den);
  }
}

void SelectByMask(const uint8_t* mask, const uint8_t* blurred, const uint8_t* source, uint8_t* out, int32_t h) {
  for (int32_t y = 0; y < h; ++y) out[y] = mask[y] != 0 ? blurred[y] : source[y];
}

namespace {

inline bool Transition(uint8_t p, uint8_t q) { return !((p == 0 && q == 0) || (p == 255 && q == 255)); }

// The spans of one line: v[i] is the value at position first - 1 + i (so
// v[0] is the position before the range); spans are [start, end] positions
// relative to `first`, appended to `spans`. Returns the number found.
int32_t FindSpans(const uint8_t* v, int32_t len, int32_t h, std::vector<std::pair<int32_t, int32_t>>& spans) {
  spans.clear();
  int32_t x = 0;
  while (x < len) {
    // Nine values that are all 0 or all 255 hold no transition among their
    // eight pairs; any other mix of 0 and 255 holds one.
    uint64_t word;
    if (x + 8 < len + 1) {
      std::memcpy(&word, v + x, 8);
      if ((word == 0 && v[x + 8] == 0) || (word == ~uint64_t{0} && v[x + 8] == 255)) {
        x += 8;
        continue;
      }
    }
    if (!Transition(v[x], v[x + 1])) {
      ++x;
      continue;
    }
    const int32_t start = std::max(0, x - h);
    int32_t u = std::min(x + h, len - 1);
    for (int32_t x2 = x + 1; x2 <= u; ++x2)
      if (Transition(v[x2], v[x2 + 1])) u = std::min(x2 + h, len - 1);
    spans.emplace_back(start, u);
    x = u + 1;
  }
  return static_cast<int32_t>(spans.size());
}

// Blurs positions [a, b] of the line v (v[i] at position i, replicated beyond
// [0, len)) into out[a .. b].
void BlurSpan(const Kernel& k, const uint8_t* v, int32_t len, int32_t a, int32_t b, uint8_t* out, std::ptrdiff_t step) {
  for (int32_t x = a; x <= b; ++x) {
    int64_t num = 0;
    for (int32_t s = -k.h; s <= k.h; ++s) {
      const int32_t p = std::clamp(x + s, 0, len - 1);
      num += int64_t(k.k[static_cast<std::size_t>(s + k.h)]) * v[p];
    }
    out[x * step] = RoundDiv(num, k.sum);
  }
}

}  // namespace

void EdgeBlur(const Kernel& k, uint8_t* data, int32_t ph, int32_t l, int32_t t, int32_t r, int32_t b) {
  const int32_t rw = r - l;
  const int32_t rh = b - t;
  const bool fast = FastBlur::Fits(k);
  const cpu::Level level = cpu::Active();
  // Blurs the spans of a line v (v[-1] is the position before the range)
  // into out, values beyond [0, len) replicating the ends.
  struct Liner {
    const Kernel& k;
    bool fast;
    std::vector<uint8_t> padded;
    std::vector<std::pair<int32_t, int32_t>> spans;
    LineConvolver conv;
    Liner(const Kernel& kk, bool f, cpu::Level level) : k(kk), fast(f), conv(kk, level) {}
    int32_t Spans(const uint8_t* v, int32_t len, uint8_t* out) {
      const int32_t count = FindSpans(v - 1, len, k.h, spans);
      if (count == 0) return 0;
      if (!fast) {
        for (const auto& sp : spans) BlurSpan(k, v, len, sp.first, sp.second, out, 1);
        return count;
      }
      const std::size_t hk = static_cast<std::size_t>(k.h);
      padded.resize(static_cast<std::size_t>(len) + 2 * hk);
      std::memset(padded.data(), v[0], hk);
      std::memcpy(padded.data() + hk, v, static_cast<std::size_t>(len));
      std::memset(padded.data() + hk + len, v[len - 1], hk);
      for (const auto& sp : spans) conv.Run(padded.data() + hk + sp.first, sp.second - sp.first + 1, out + sp.first);
      return count;
    }
  };

  // The buffer covers columns [l, r) and rows [t - 1, b), a copy of the plane.
  const std::size_t bh = static_cast<std::size_t>(rh) + 1;
  // Left unset: every byte is copied in first.
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<std::size_t>(rw) * bh]);
  for (int32_t x = 0; x < rw; ++x)
    std::memcpy(buffer.get() + static_cast<std::size_t>(x) * bh, data + static_cast<std::size_t>(l + x) * ph + (t - 1),
                bh);

  // Horizontal pass: rows of the plane (with the column before l) into the
  // buffer, a block of rows at a time through a row-major copy. Every block
  // visits each column of the plane and of the buffer (a page apart), so
  // tall blocks: fewer page-table misses per byte moved.
  constexpr int32_t kBlock = 128;
  const int64_t rowWork = int64_t(rw) * 4 + 16;
  ParallelForBands(0, (rh + kBlock - 1) / kBlock, rowWork * rh, [&](int64_t b0, int64_t b1) {
    const std::size_t stride = static_cast<std::size_t>(rw) + 1;
    std::vector<uint8_t> rows(static_cast<std::size_t>(kBlock) * stride);
    std::vector<uint8_t> blurred(static_cast<std::size_t>(kBlock) * stride);
    Liner liner(k, fast, level);
    for (int64_t blk = b0; blk < b1; ++blk) {
      const int32_t y0 = t + static_cast<int32_t>(blk) * kBlock;
      const int32_t n = std::min(b, y0 + kBlock) - y0;
      detail::TransposeBytes(data + static_cast<std::size_t>(l - 1) * ph + y0, static_cast<std::size_t>(ph), n, rw + 1,
                             rows.data(), stride);
      bool any = false;
      for (int32_t j = 0; j < n; ++j) {
        const uint8_t* v = rows.data() + static_cast<std::size_t>(j) * stride + 1;
        uint8_t* out = blurred.data() + static_cast<std::size_t>(j) * stride + 1;
        std::memcpy(out, v, static_cast<std::size_t>(rw));
        if (liner.Spans(v, rw, out) > 0) any = true;
      }
      if (!any) continue;
      detail::TransposeBytes(blurred.data() + 1, stride, rw, n, buffer.get() + (y0 - t + 1), bh);
    }
  });
  Progress().Step(rh);

  // Vertical pass: columns of the buffer into the plane; one part per span.
  const int64_t colWork = int64_t(rh) * 4 + 16;
  constexpr int32_t kChunks = 4;
  std::vector<int32_t> counts(static_cast<std::size_t>(rw));
  for (int32_t c = 0; c < kChunks; ++c) {
    const int32_t x0 = static_cast<int32_t>(int64_t(rw) * c / kChunks);
    const int32_t x1 = static_cast<int32_t>(int64_t(rw) * (c + 1) / kChunks);
    if (x1 <= x0) continue;
    ParallelForBands(x0, x1, colWork * (x1 - x0), [&](int64_t c0, int64_t c1) {
      Liner liner(k, fast, level);
      for (int64_t x = c0; x < c1; ++x) {
        const uint8_t* v = buffer.get() + static_cast<std::size_t>(x) * bh + 1;
        uint8_t* out = data + static_cast<std::size_t>(l + x) * ph + t;
        counts[static_cast<std::size_t>(x)] = liner.Spans(v, rh, out);
      }
    });
    int64_t parts = 0;
    for (int32_t x = x0; x < x1; ++x) parts += counts[static_cast<std::size_t>(x)];
    if (parts > 0) Progress().Step(parts);
  }
}

}  // namespace vz::blur
