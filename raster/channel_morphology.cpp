// Disk erosion and dilation of a plane, and a filled ellipse.
//
// Erosion and dilation take the minimum (maximum) over a disk. Below the
// top r rows the disk is the union of vertical runs of half-length
// h(dk) = floor(sqrt(r^2 - dk^2)) centred on the row; run extrema of every
// length come from a doubling chain per source column. Within r of the left
// edge the disk is laid from column 0 (centred on column r), within r of the
// top from row 0; the top band takes the plain per-pixel rule.
//
// Where it breaks: the per-pixel rule (top band, and radii above 64 or planes
// narrower than the disk) costs O(r^2) per pixel.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "platform/core/numbers.h"
#include "raster/channel.h"
#include "raster/channel_internal.h"

namespace vz {

namespace {

// ---- Erosion and dilation ----

template <bool kMin>
inline uint8_t Pick(uint8_t a, uint8_t b) {
  if constexpr (kMin) return a < b ? a : b;
  return a > b ? a : b;
}

// half[i]: the largest j with (i - r)^2 + j^2 <= r^2, i.e. the half-length of
// the disk's vertical run in its column i (0 <= i <= 2r), for the columns a
// window on this plane can hold.
std::vector<int32_t> DiskHalfLengths(int32_t r, int32_t w) {
  const int64_t n = std::min<int64_t>(2 * int64_t(r), int64_t(w) - 1) + 1;
  std::vector<int32_t> half(static_cast<std::size_t>(std::max<int64_t>(n, 0)));
  const int64_t rr = int64_t(r) * r;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t dk = i - r;
    int64_t j = static_cast<int64_t>(std::sqrt(double(rr - dk * dk)));
    while (j * j > rr - dk * dk) --j;
    while ((j + 1) * (j + 1) <= rr - dk * dk) ++j;
    half[static_cast<std::size_t>(i)] = static_cast<int32_t>(j);
  }
  return half;
}

// The plain rule at one pixel: the window clamped to the plane, the disk laid
// from its first column and row; a window position (k, l) is taken when
// |(l - first row) - r| <= half[k - first column]. A window with no taken
// position keeps the pixel.
template <bool kMin>
uint8_t MorphPixel(const uint8_t* p, int32_t w, int32_t h, int32_t r, const std::vector<int32_t>& half, int32_t x,
                   int32_t y) {
  const std::size_t sh = static_cast<std::size_t>(h);
  const uint8_t v = p[static_cast<std::size_t>(x) * sh + y];
  constexpr uint8_t kStop = kMin ? 0 : 255;
  if (v == kStop) return v;
  const int64_t c0 = std::max<int64_t>(0, int64_t(x) - r), c1 = std::min<int64_t>(w - 1, int64_t(x) + r);
  const int64_t r0 = std::max<int64_t>(0, int64_t(y) - r), r1 = std::min<int64_t>(h - 1, int64_t(y) + r);
  bool any = false;
  uint8_t best = kMin ? 255 : 0;
  for (int64_t k = c0; k <= c1; ++k) {
    const int64_t hh = half[static_cast<std::size_t>(k - c0)];
    const int64_t first = std::max(r0, r0 + r - hh), last = std::min(r1, r0 + r + hh);
    const uint8_t* col = p + static_cast<std::size_t>(k) * sh;
    for (int64_t l = first; l <= last; ++l) {
      any = true;
      best = Pick<kMin>(best, col[l]);
    }
    if (any && best == kStop) return best;
  }
  return any ? best : v;
}

VZ_VECTOR_CLONES void RunMin3(const uint8_t* a, uint8_t* d, int32_t first, int32_t last, bool isMin) {
  if (isMin)
    for (int32_t i = first; i < last; ++i) d[i] = std::min(std::min(a[i - 1], a[i]), a[i + 1]);
  else
    for (int32_t i = first; i < last; ++i) d[i] = std::max(std::max(a[i - 1], a[i]), a[i + 1]);
}

VZ_VECTOR_CLONES void RunMin2(const uint8_t* a, uint8_t* d, int32_t first, int32_t last, bool isMin) {
  if (isMin)
    for (int32_t i = first; i < last; ++i) d[i] = std::min(a[i - 1], a[i + 1]);
  else
    for (int32_t i = first; i < last; ++i) d[i] = std::max(a[i - 1], a[i + 1]);
}

// d := extremum of up to five runs (and of d itself when `withD`), one pass.
template <bool kMin>
VZ_VECTOR_CLONES void Fold(uint8_t* __restrict d, const uint8_t* __restrict a, const uint8_t* __restrict b,
                           const uint8_t* __restrict c, const uint8_t* __restrict e, const uint8_t* __restrict f,
                           int32_t n, bool withD) {
  // Missing runs repeat `a`, which changes no extremum.
  for (int32_t i = 0; i < n; ++i) {
    uint8_t v = Pick<kMin>(Pick<kMin>(a[i], b[i]), Pick<kMin>(c[i], Pick<kMin>(e[i], f[i])));
    if (withD) v = Pick<kMin>(v, d[i]);
    d[i] = v;
  }
}

// Output columns [x0, x1), rows r..h-1, through the chain
// of run extrema. Level k of a source column holds, at row y (k <= y < h), the
// extremum of rows y - k..min(h - 1, y + k); level 0 is the column itself. A
// neutral byte after row h - 1 stands for the rows past the bottom.
template <bool kMin>
void MorphInterior(const uint8_t* p, int32_t w, int32_t h, int32_t r, int64_t x0, int64_t x1, uint8_t* out) {
  const int32_t ring = 2 * r + 1;
  const std::size_t levelStride = static_cast<std::size_t>(h) + 1;
  const std::size_t slotStride = levelStride * static_cast<std::size_t>(r);
  std::vector<uint8_t> levels(slotStride * static_cast<std::size_t>(ring));
  std::vector<int32_t> half(static_cast<std::size_t>(ring));
  for (int32_t dk = -r; dk <= r; ++dk) {
    int32_t hh = 0;
    while (int64_t(hh + 1) * (hh + 1) + int64_t(dk) * dk <= int64_t(r) * r) ++hh;
    half[static_cast<std::size_t>(dk + r)] = hh;
  }
  constexpr uint8_t kNeutral = kMin ? 255 : 0;
  const std::size_t sh = static_cast<std::size_t>(h);
  auto level = [&](int64_t c, int32_t k) -> const uint8_t* {
    if (k == 0) return p + static_cast<std::size_t>(c) * sh;
    return levels.data() + static_cast<std::size_t>(c % ring) * slotStride +
           static_cast<std::size_t>(k - 1) * levelStride;
  };
  auto build = [&](int64_t c) {
    const uint8_t* col = p + static_cast<std::size_t>(c) * sh;
    uint8_t* l1 = levels.data() + static_cast<std::size_t>(c % ring) * slotStride;
    RunMin3(col, l1, 1, h - 1, kMin);
    l1[h - 1] = Pick<kMin>(col[h - 2], col[h - 1]);
    l1[h] = kNeutral;
    for (int32_t k = 2; k <= r; ++k) {
      const uint8_t* prev = l1 + static_cast<std::size_t>(k - 2) * levelStride;
      uint8_t* cur = l1 + static_cast<std::size_t>(k - 1) * levelStride;
      RunMin2(prev, cur, k, h, kMin);
      cur[h] = kNeutral;
    }
  };
  const int64_t cFirst = std::max<int64_t>(0, x0 - r);
  const int64_t cEnd = std::min<int64_t>(w, x1 + r);
  int64_t built = cFirst;
  std::vector<const uint8_t*> runs(static_cast<std::size_t>(ring));
  for (int64_t x = x0; x < x1; ++x) {
    const int64_t need = std::min<int64_t>(cEnd, x + r + 1);
    for (; built < need; ++built) build(built);
    std::size_t count = 0;
    // Within r of the left edge the disk is laid from column 0, i.e. centred
    // on column r.
    const int64_t centre = std::max<int64_t>(x, r);
    const int64_t kEnd = std::min<int64_t>(w - 1, x + r);
    for (int64_t k = centre - r; k <= kEnd; ++k)
      runs[count++] = level(k, half[static_cast<std::size_t>(k - centre + r)]);
    uint8_t* o = out + static_cast<std::size_t>(x) * sh;
    const int32_t n = h - r;
    for (std::size_t i = 0; i < count; i += 5) {
      const uint8_t* g[5];
      for (std::size_t k = 0; k < 5; ++k) g[k] = (i + k < count ? runs[i + k] : runs[i]) + r;
      Fold<kMin>(o + r, g[0], g[1], g[2], g[3], g[4], n, i > 0);
    }
  }
}

template <bool kMin>
void Morph(TChannel& plane, int32_t r, const TChannel* guard, uint8_t guardValue) {
  const int32_t w = plane.Width(), h = plane.Height();
  if (r <= 0 || w <= 0 || h <= 0) return;
  const uint8_t* p = plane.Data();
  TPixelArray result(w, h);
  uint8_t* out = result.MutableData();
  const std::size_t sh = static_cast<std::size_t>(h);
  // The chain needs r + 1 levels per column of the ring; past a modest radius
  // or on planes narrower than the disk the per-pixel rule is used throughout.
  const bool chain = r <= 64 && w > r && h > r;
  const int32_t topBand = chain ? std::min(r, h) : h;
  const std::vector<int32_t> half = DiskHalfLengths(r, w);
  const int64_t disk = int64_t(2 * std::min<int64_t>(r, 4096) + 1) * (2 * std::min<int64_t>(r, 4096) + 1);
  // Chunks of columns; each rebuilds the run levels of its 2r neighbours.
  const int64_t chunk = std::max<int64_t>(64, 16 * int64_t(std::min(r, 64)));
  detail::ParallelForChunks(0, w, chunk, int64_t(w) * h * (chain ? 2 * r + 2 : disk), [&](int64_t b, int64_t e) {
    // Within r of the top edge the disk is laid from row 0: the plain rule.
    for (int64_t x = b; x < e; ++x)
      for (int32_t y = 0; y < topBand; ++y)
        out[static_cast<std::size_t>(x) * sh + y] = MorphPixel<kMin>(p, w, h, r, half, static_cast<int32_t>(x), y);
    if (chain) MorphInterior<kMin>(p, w, h, r, b, e, out);
  });
  if (!kMin && guard != nullptr) {
    std::vector<uint8_t> scratch(sh);
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* g = detail::ImageColumn(*guard, x + plane.Left(), plane.Top(), h, scratch.data());
      const uint8_t* s = p + static_cast<std::size_t>(x) * sh;
      uint8_t* o = out + static_cast<std::size_t>(x) * sh;
      for (int32_t y = 0; y < h; ++y)
        if (g[y] == guardValue) o[y] = s[y];
    }
  }
  plane.AssignPixels(result);
}

}  // namespace

// ---- Erosion, dilation and the filled ellipse ----

void TChannel::Erode(int32_t radius) { Morph<true>(*this, radius, nullptr, 0); }

void TChannel::Dilate(int32_t radius, const TChannel* guard, uint8_t guardValue) {
  Morph<false>(*this, radius, guard, guardValue);
}

void TChannel::FillEllipse(int32_t cx, int32_t cy, int32_t radiusX, int32_t radiusY, uint8_t value) {
  const int32_t w = Width(), h = Height();
  if (w <= 0 || h <= 0 || radiusY < 0) return;
  const int64_t px = int64_t(cx) - left_;
  const int64_t py = int64_t(cy) - top_;
  uint8_t* dst = MutableData();
  const std::size_t sh = static_cast<std::size_t>(h);
  auto span = [&](int64_t row, int64_t hw) {
    if (row < 0 || row >= h) return;
    const int64_t first = px - hw, last = px + hw;
    if (last < 0 || first > w - 1 || last < first) return;
    const int64_t a = std::max<int64_t>(first, 0), z = std::min<int64_t>(last, w - 1);
    for (int64_t x = a; x <= z; ++x) dst[static_cast<std::size_t>(x) * sh + static_cast<std::size_t>(row)] = value;
  };
  auto halfWidth = [&](int64_t i) -> int64_t {
    if (radiusY == 0) return radiusX;
    const double t = double(i) / double(radiusY);
    return static_cast<int64_t>(std::nearbyint(std::sqrt(1.0 - t * t) * double(radiusX)));
  };
  // Only the i whose row cy - i (then cy + i) falls inside the plane matter.
  for (int64_t i = std::max<int64_t>(0, py - (h - 1)); i <= std::min<int64_t>(radiusY, py); ++i)
    span(py - i, halfWidth(i));
  for (int64_t i = std::max<int64_t>(0, -py); i <= std::min<int64_t>(radiusY, int64_t(h - 1) - py); ++i)
    span(py + i, halfWidth(i));
}

}  // namespace vz
