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
//
// Dust removal: Huang's sliding histogram per plane, tracking the rank
// q = 2R² order statistic (below the true median for R > 0) with a count of
// the values under it. Each row band counts its first window in full, then
// slides it down for every row start and right along the row, so every step
// costs O(R). Pixels whose channels stray from the window statistic by more
// than the threshold are pulled toward it by a Gaussian-shaped weight.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "platform/core/random.h"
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
      draws.resize(static_cast<std::size_t>(2 * samples));
      const uint64_t key2 = (uint64_t(uint32_t(x)) << 32) | uint64_t(uint32_t(y));
      rnd.FillKeyedUniformInt(n, seed, key2, 0, draws.data(), draws.size());
      for (int64_t k = 0; k < samples; ++k) {
        const int32_t i = static_cast<int32_t>(x + int64_t(draws[static_cast<std::size_t>(2 * k)]) - g);
        const int32_t j = static_cast<int32_t>(y + int64_t(draws[static_cast<std::size_t>(2 * k + 1)]) - g);
        take(sr.At(i, j), sg.At(i, j), sb.At(i, j), hasMask ? mk.At(i, j) : 255);
      }
    }
    if (count == 0) {
      tr.At(x, y) = cr;
      tg.At(x, y) = cg;
      tb.At(x, y) = cb;
      return;
    }
    tr.At(x, y) = static_cast<uint8_t>(DivRoundHalfEven(sumR, count));
    tg.At(x, y) = static_cast<uint8_t>(DivRoundHalfEven(sumG, count));
    tb.At(x, y) = static_cast<uint8_t>(DivRoundHalfEven(sumB, count));
  };

  const int64_t rows = box.Height();
  for (int32_t c0 = box.Left; c0 < box.Right;
       c0 = static_cast<int32_t>(std::min<int64_t>(int64_t(c0) + kTickChunk, box.Right))) {
    const int32_t c1 = static_cast<int32_t>(std::min<int64_t>(int64_t(c0) + kTickChunk, box.Right));
    ParallelForBands(c0, c1, int64_t(c1 - c0) * rows * (perPixel + 1), [&](int64_t b, int64_t e) {
      std::vector<int32_t> draws;
      for (int64_t x = b; x < e; ++x)
        for (int32_t y = box.Top; y < box.Bottom; ++y) pixel(static_cast<int32_t>(x), y, draws);
    });
    Progress().Step(c1 - c0);
  }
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
  void Add(uint8_t v) {
    ++hist[v];
    if (v < m) ++below;
  }
  void Remove(uint8_t v) {
    --hist[v];
    if (v < m) --below;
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

// Adds (sign +1) or removes (-1) the source column x, rows y0..y1, reading 0
// outside the plane.
inline void ColumnIn(RankHist& h, const Plane& p, int32_t x, int64_t y0, int64_t y1, bool add) {
  const int64_t px = int64_t(x) - p.left;
  const int64_t n = y1 - y0 + 1;
  if (px < 0 || px >= p.w) {
    if (add)
      h.AddZeros(static_cast<int32_t>(n));
    else
      h.RemoveZeros(static_cast<int32_t>(n));
    return;
  }
  const int64_t a = std::max<int64_t>(y0, p.top), b = std::min<int64_t>(y1, int64_t(p.top) + p.h - 1);
  const int64_t zeros = n - std::max<int64_t>(0, b - a + 1);
  if (zeros) {
    if (add)
      h.AddZeros(static_cast<int32_t>(zeros));
    else
      h.RemoveZeros(static_cast<int32_t>(zeros));
  }
  if (a > b) return;
  const uint8_t* col = p.d + static_cast<std::size_t>(px) * static_cast<std::size_t>(p.h);
  if (add)
    for (int64_t y = a; y <= b; ++y) h.Add(col[y - p.top]);
  else
    for (int64_t y = a; y <= b; ++y) h.Remove(col[y - p.top]);
}

// The same for the source row y, columns x0..x1.
inline void RowIn(RankHist& h, const Plane& p, int64_t y, int32_t x0, int32_t x1, bool add) {
  for (int32_t x = x0; x <= x1; ++x) {
    const uint8_t v = p.At(x, static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX)));
    const bool outside = y < p.top || y >= int64_t(p.top) + p.h;
    const uint8_t val = outside ? 0 : v;
    if (add)
      h.Add(val);
    else
      h.Remove(val);
  }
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
  const int64_t q = 2 * int64_t(radius) * radius;
  const OutPlane t[3] = {OutPlane(R), OutPlane(G), OutPlane(B)};
  const Plane s[3] = {Plane(source.R), Plane(source.G), Plane(source.B)};
  const TKelSelect* sel = selection_ && selection_->HasSelection ? selection_ : nullptr;
  const Plane mk = sel ? Plane(sel->Mask) : Plane();
  const int32_t x0 = box.Left, x1 = box.Right - 1;
  const int64_t side = 2 * int64_t(radius) + 1;

  auto band = [&](int32_t yb, int32_t ye) {  // rows yb..ye - 1
    RankHist start[3], cur[3];
    for (int c = 0; c < 3; ++c) {
      start[c].Clear();
      for (int64_t x = int64_t(x0) - radius; x <= int64_t(x0) + radius; ++x)
        ColumnIn(start[c], s[c], static_cast<int32_t>(x), int64_t(yb) - radius, int64_t(yb) + radius, true);
      start[c].Settle(q);
    }
    for (int32_t y = yb; y < ye; ++y) {
      if (y > yb) {
        for (int c = 0; c < 3; ++c) {
          RowIn(start[c], s[c], int64_t(y) - radius - 1, x0 - radius, x0 + radius, false);
          RowIn(start[c], s[c], int64_t(y) + radius, x0 - radius, x0 + radius, true);
          start[c].Settle(q);
        }
      }
      for (int c = 0; c < 3; ++c) cur[c] = start[c];
      for (int32_t x = x0; x <= x1; ++x) {
        if (x > x0) {
          for (int c = 0; c < 3; ++c) {
            ColumnIn(cur[c], s[c], static_cast<int32_t>(int64_t(x) - radius - 1), int64_t(y) - radius,
                     int64_t(y) + radius, false);
            ColumnIn(cur[c], s[c], static_cast<int32_t>(int64_t(x) + radius), int64_t(y) - radius, int64_t(y) + radius,
                     true);
            cur[c].Settle(q);
          }
        }
        int32_t m = 255;
        if (sel) {
          m = mk.At(x, y);
          if (m == 0) continue;
        }
        int32_t d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int32_t(s[c].At(x, y)) - cur[c].m));
        const double w = weight[d];
        if (w == 0) continue;
        for (int c = 0; c < 3; ++c) {
          uint8_t& px = t[c].At(x, y);
          const int32_t M = cur[c].m;
          int32_t v;
          if (w > 0.98)
            v = M;
          else
            v = RoundByte(px * (1 - w) + w * M);
          if (m != 255) v = ((256 - m) * px + m * v) >> 8;
          px = static_cast<uint8_t>(v);
        }
      }
    }
  };

  const int64_t width = box.Width();
  bool first = true;
  for (int32_t r0 = box.Top; r0 < box.Bottom;) {
    const int32_t r1 = static_cast<int32_t>(std::min<int64_t>(int64_t(r0) + kTickChunk, box.Bottom));
    ParallelForBands(r0, r1, int64_t(r1 - r0) * width * (side * 6 + 8),
                     [&](int64_t b, int64_t e) { band(static_cast<int32_t>(b), static_cast<int32_t>(e)); });
    Progress().Step((r1 - r0) - (first ? 1 : 0));
    first = false;
    r0 = r1;
  }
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
