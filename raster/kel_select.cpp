// Selection mask operations.
//
// Fills: exact fills by column spans. A popped seed is extended up and down
// its column to the maximal run that qualifies, the run is filled, and the two
// neighbour columns are scanned over the run's rows (one row further each way
// for 8-connectivity) for qualifying runs, one seed each. The filled set is
// the connected component whatever the visiting order, so the rectangle is
// too. The pending seeds grow with the region's outline, not its area.
//
// Feathering: the bounding rectangle of the selected pixels is grown by three
// sigma, the mask is reduced by 4, 5 or 8 for large amounts, blurred only
// around 0/255 transitions (TChannel::EdgeBlurRect) and enlarged back. A
// reduced size below one pixel falls back to the full-size blur. When the
// hard mask (or the source's mask) lies exactly over the plane, the
// reduction reads it directly and finds the bounds in the same pass, and the
// enlargement writes into the full-size array it replaced: the full-size
// mask is written once.
//
// Majority filter: per column band, a running count of set pixels per row
// over the window's columns, then a running sum down the column; counts are
// integers, so the band split never changes the result.

#include "raster/kel_select.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "raster/channel_internal.h"
#include "raster/parallel.h"

namespace vz {
namespace {

constexpr TRect kFillSentinel{2147483647, 2147483647, -2147483647, -2147483647};

using detail::FirstNonZero;
using detail::LastNonZero;

// Index of the first zero byte of p[0..n), or n.
std::size_t FirstZero(const uint8_t* p, std::size_t n) {
  const void* z = std::memchr(p, 0, n);
  return z ? static_cast<std::size_t>(static_cast<const uint8_t*>(z) - p) : n;
}

// Bounding box accumulator in plane coordinates.
struct TBox {
  int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
  void Add(int64_t x, int64_t y0, int64_t y1) {
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y0);
    maxY = std::max(maxY, y1);
  }
  bool Empty() const { return minX > maxX; }
};

int32_t ClampInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Bounds accumulated over the bands of a parallel scan; min and max commute,
// so the merge order does not matter.
struct TBoundsPart {
  int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
  void AddColumn(int64_t x, int64_t first, int64_t last) {
    l = std::min(l, x);
    r = std::max(r, x + 1);
    t = std::min(t, first);
    b = std::max(b, last + 1);
  }
  void Merge(const TBoundsPart& p) {
#pragma omp critical(vz_select_bounds)
    {
      l = std::min(l, p.l);
      t = std::min(t, p.t);
      r = std::max(r, p.r);
      b = std::max(b, p.b);
    }
  }
  TRect Into(const TRect& start) const {
    return TRect{ClampInt32(std::min<int64_t>(start.Left, l)), ClampInt32(std::min<int64_t>(start.Top, t)),
                 ClampInt32(std::max<int64_t>(start.Right, r)), ClampInt32(std::max<int64_t>(start.Bottom, b))};
  }
};

// Bounding rectangle of the non-zero pixels of `plane` inside `area` (image
// coordinates), merged into `start` (min for Left/Top, max for Right/Bottom).
TRect NonZeroBounds(const TChannel& plane, const TRect& area, const TRect& start) {
  const TRect r = Intersect(area, plane.Bounds());
  if (r.IsEmpty()) return start;
  const int32_t pl = plane.Left();
  const std::size_t y0 = static_cast<std::size_t>(int64_t(r.Top) - plane.Top());
  const std::size_t len = static_cast<std::size_t>(r.Height());
  const int64_t cols = r.Width();
  TBoundsPart all;
  ParallelForBands(0, cols, cols * int64_t(len), [&](int64_t b0, int64_t b1) {
    TBoundsPart p;
    for (int64_t c = b0; c < b1; ++c) {
      const int64_t x = r.Left + c;
      const uint8_t* col = plane.Column(static_cast<int32_t>(x - pl)) + y0;
      const std::size_t f = FirstNonZero(col, len);
      if (f == len) continue;
      p.AddColumn(x, r.Top + int64_t(f), r.Top + int64_t(LastNonZero(col, len)));
    }
    all.Merge(p);
  });
  return all.Into(start);
}

std::string FormatFixed2(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr);
}

void LogResizeLine(const TRect& rect, const TRect& area) {
  Log().AddLine(" - resize selection rect(" + std::to_string(rect.Left) + "," + std::to_string(rect.Top) + "," +
                std::to_string(rect.Right) + "," + std::to_string(rect.Bottom) + ") chanel(" +
                std::to_string(area.Left) + "," + std::to_string(area.Top) + "," + std::to_string(area.Right) + "," +
                std::to_string(area.Bottom) + ")");
}

// Grows `r` by `d` on every side and clamps it to `area`.
TRect GrowAndClamp(const TRect& r, int64_t d, const TRect& area) {
  return TRect{ClampInt32(std::max<int64_t>(int64_t(r.Left) - d, area.Left)),
               ClampInt32(std::max<int64_t>(int64_t(r.Top) - d, area.Top)),
               ClampInt32(std::min<int64_t>(int64_t(r.Right) + d, area.Right)),
               ClampInt32(std::min<int64_t>(int64_t(r.Bottom) + d, area.Bottom))};
}

// Where a fill may run: the region in plane coordinates [rl, rr) x [rt, rb),
// the mask plane's origin, and whether the seed lies in the region or beside it.
struct FillFrame {
  int64_t sx = 0, sy = 0;
  bool inside = false;
  bool near = false;
  int32_t ml = 0, mt = 0;
  int32_t rl = 0, rr = 0, rt = 0, rb = 0;
};
FillFrame MakeFillFrame(const TRect& region, const TChannel& mask, int32_t x, int32_t y) {
  FillFrame f;
  f.sx = x, f.sy = y;
  f.inside = f.sx >= region.Left && f.sx < region.Right && f.sy >= region.Top && f.sy < region.Bottom;
  f.near = f.sx >= int64_t(region.Left) - 1 && f.sx <= region.Right && f.sy >= int64_t(region.Top) - 1 &&
           f.sy <= region.Bottom;
  f.ml = mask.Left(), f.mt = mask.Top();
  f.rl = static_cast<int32_t>(int64_t(region.Left) - f.ml), f.rr = static_cast<int32_t>(int64_t(region.Right) - f.ml);
  f.rt = static_cast<int32_t>(int64_t(region.Top) - f.mt), f.rb = static_cast<int32_t>(int64_t(region.Bottom) - f.mt);
  return f;
}
// The filled box (plane coordinates) in image coordinates.
TRect FilledRect(const TBox& box, int32_t ml, int32_t mt) {
  if (box.Empty()) return kFillSentinel;
  return TRect{ClampInt32(box.minX + ml), ClampInt32(box.minY + mt), ClampInt32(box.maxX + ml + 1),
               ClampInt32(box.maxY + mt + 1)};
}

// Seeds of the column fills: a run [y0, y1] of column x (plane coordinates)
// that qualified when it was found.
struct TRun {
  int32_t x;
  int32_t y0;
  int32_t y1;
};

}  // namespace

TKelSelect::TKelSelect(int32_t width, int32_t height, bool withHardMask)
    : TKelSelect(width, height, 0, 0, withHardMask) {}

TKelSelect::TKelSelect(int32_t width, int32_t height, int32_t x, int32_t y, bool withHardMask)
    : Mask(TChannel::CreateAt(width, height, x, y)) {
  SetSizeFields(width, height);
  TKelBase::SetOffset(x, y);
  if (withHardMask) AllocateHardMask();
}

bool TKelSelect::HardMaskAt(int32_t px, int32_t py) const {
  if (!hardMask_ || px < 0 || py < 0 || px >= hardMask_->Width() || py >= hardMask_->Height()) return false;
  return (*hardMask_)[static_cast<std::size_t>(px)][py] != 0;
}

void TKelSelect::AllocateHardMask() { hardMask_.emplace(width_, height_, uint8_t{0}); }

void TKelSelect::Clear() {
  Mask.Clear();
  if (hardMask_) hardMask_->Fill(0);
  HasSelection = false;
}

void TKelSelect::SelectAll() {
  if (!Mask.Pixels().Empty()) std::memset(Mask.MutableData(), 255, Mask.Pixels().Size());
  if (hardMask_) hardMask_->Fill(1);
  HasSelection = true;
}

void TKelSelect::BrushAt(int32_t x, int32_t y) {
  HasSelection = true;
  const TBrushTables& t = BrushTables();
  const int64_t r = t.Radius;
  const int64_t x0 = int64_t(x) - r, y0 = int64_t(y) - r;
  const TRect area = Area();
  const TRect clip = Intersect(area, Mask.Bounds());
  const uint8_t opacity = static_cast<uint8_t>(opacity_);
  const bool hard = hardness_ != 0;
  uint8_t* mask = clip.IsEmpty() ? nullptr : Mask.MutableData();
  const int64_t mh = Mask.Height();
  // Row j of the brush square is row j + moff of the mask plane, j + hoff of the hard mask.
  const int64_t moff = y0 - Mask.Top(), hoff = y0 - y_;
  TBoolArray* hm = (hard && hardMask_) ? &*hardMask_ : nullptr;
  for (int32_t i = 0; i < t.Diameter; ++i) {
    const int64_t px = x0 + i;
    if (px < area.Left || px >= area.Right) continue;
    const int64_t jf = t.FullFirst[static_cast<std::size_t>(i)], jl = t.FullLast[static_cast<std::size_t>(i)];
    if (mask && px >= clip.Left && px < clip.Right) {
      const int64_t j0 = std::max(jf, clip.Top - y0), j1 = std::min(jl, clip.Bottom - 1 - y0);
      if (j0 <= j1) {
        uint8_t* col = mask + static_cast<std::size_t>(px - Mask.Left()) * static_cast<std::size_t>(mh);
        if (hard) {
          std::memset(col + (j0 + moff), opacity, static_cast<std::size_t>(j1 - j0 + 1));
        } else {
          const uint8_t* g = t.Weights[static_cast<std::size_t>(i)];
          for (int64_t j = j0; j <= j1; ++j) {
            uint8_t& m = col[j + moff];
            m = static_cast<uint8_t>((m * (255 - g[j]) + g[j] * opacity) >> 8);
          }
        }
      }
    }
    if (hm) {
      const int64_t hx = px - x_;
      if (hx < 0 || hx >= hm->Width()) continue;
      const int64_t j0 = std::max({jf, int64_t(area.Top) - y0, -hoff});
      const int64_t j1 = std::min({jl, int64_t(area.Bottom) - 1 - y0, hm->Height() - 1 - hoff});
      if (j0 <= j1)
        std::memset((*hm)[static_cast<std::size_t>(hx)] + (j0 + hoff), opacity != 0 ? 1 : 0,
                    static_cast<std::size_t>(j1 - j0 + 1));
    }
  }
}

void TKelSelect::BrushAtWithin(int32_t x, int32_t y, const TKelSelect& other) {
  HasSelection = true;
  if (hardness_ == 0) return;
  const TBrushTables& t = BrushTables();
  const int64_t r = t.Radius;
  const int64_t x0 = int64_t(x) - r, y0 = int64_t(y) - r;
  const TRect area = Area();
  const TRect clip = Intersect(area, Mask.Bounds());
  const uint8_t opacity = static_cast<uint8_t>(opacity_);
  const uint8_t hardValue = opacity != 0 ? 1 : 0;
  uint8_t* mask = clip.IsEmpty() ? nullptr : Mask.MutableData();
  const int64_t mh = Mask.Height();
  TBoolArray* hm = hardMask_ ? &*hardMask_ : nullptr;
  // Taken after this mask's write pointer: Other may be this selection or share its pixels.
  const bool limited = other.HasSelection;
  const TChannel& om = other.Mask;
  const uint8_t* odata = om.Data();
  const int64_t ol = om.Left(), ot = om.Top(), ow = om.Width(), oh = om.Height();
  const int64_t moff = y0 - Mask.Top(), hoff = y0 - y_, ooff = y0 - ot;
  for (int32_t i = 0; i < t.Diameter; ++i) {
    const int64_t px = x0 + i;
    if (px < area.Left || px >= area.Right) continue;
    int64_t j0 = std::max<int64_t>(t.FullFirst[static_cast<std::size_t>(i)], area.Top - y0);
    int64_t j1 = std::min<int64_t>(t.FullLast[static_cast<std::size_t>(i)], area.Bottom - 1 - y0);
    const uint8_t* ocol = nullptr;
    if (limited) {
      if (px < ol || px >= ol + ow) continue;
      j0 = std::max(j0, -ooff);
      j1 = std::min(j1, oh - 1 - ooff);
      ocol = odata + static_cast<std::size_t>(px - ol) * static_cast<std::size_t>(oh);
    }
    if (j0 > j1) continue;
    uint8_t* mcol = nullptr;
    int64_t m0 = 0, m1 = -1;
    if (mask && px >= clip.Left && px < clip.Right) {
      mcol = mask + static_cast<std::size_t>(px - Mask.Left()) * static_cast<std::size_t>(mh);
      m0 = clip.Top - y0;
      m1 = clip.Bottom - 1 - y0;
    }
    uint8_t* hcol = nullptr;
    int64_t h0 = 0, h1 = -1;
    const int64_t hx = px - x_;
    if (hm && hx >= 0 && hx < hm->Width()) {
      hcol = (*hm)[static_cast<std::size_t>(hx)];
      h0 = -hoff;
      h1 = hm->Height() - 1 - hoff;
    }
    for (int64_t j = j0; j <= j1; ++j) {
      if (ocol && ocol[j + ooff] == 0) continue;
      if (mcol && j >= m0 && j <= m1) mcol[j + moff] = opacity;
      if (hcol && j >= h0 && j <= h1) hcol[j + hoff] = hardValue;
    }
  }
}

TRect TKelSelect::FloodFill(int32_t x, int32_t y) {
  HasSelection = true;
  const TRect region = Intersect(Area(), Mask.Bounds());
  if (region.IsEmpty()) return kFillSentinel;
  const FillFrame f = MakeFillFrame(region, Mask, x, y);
  if (!f.near || Mask.GetPixel(x, y) != 0) return kFillSentinel;
  const int64_t sx = f.sx, sy = f.sy;
  const bool inside = f.inside;
  const int32_t ml = f.ml, mt = f.mt, rl = f.rl, rr = f.rr, rt = f.rt, rb = f.rb;
  uint8_t* data = Mask.MutableData();
  const std::size_t mh = static_cast<std::size_t>(Mask.Height());
  auto column = [&](int32_t px) { return data + static_cast<std::size_t>(px) * mh; };

  TBox box;
  std::vector<TRun> stack;
  stack.reserve(4096);
  auto pushSeed = [&](int64_t px, int64_t py) {
    if (px < rl || px >= rr || py < rt || py >= rb) return;
    if (column(static_cast<int32_t>(px))[py] == 0)
      stack.push_back({static_cast<int32_t>(px), static_cast<int32_t>(py), static_cast<int32_t>(py)});
  };
  if (inside) {
    pushSeed(sx - ml, sy - mt);
  } else {
    // A seed beside the area takes part as a seed: it counts in the
    // rectangle and its neighbours inside the area are filled.
    box.Add(sx - ml, sy - mt, sy - mt);
    for (const TOffset& o : NeighbourOffsets4) pushSeed(sx - ml + o.dx, sy - mt + o.dy);
  }

  while (!stack.empty()) {
    const TRun run = stack.back();
    stack.pop_back();
    uint8_t* col = column(run.x);
    if (col[run.y0] != 0) continue;  // filled since it was found
    // The run's own rows are zero; extend it to the maximal zero run.
    const std::size_t aboveLen = static_cast<std::size_t>(run.y0 - rt);
    const std::size_t above = LastNonZero(col + rt, aboveLen);
    const int32_t a = above == aboveLen ? rt : rt + static_cast<int32_t>(above) + 1;
    const std::size_t below = FirstNonZero(col + run.y1 + 1, static_cast<std::size_t>(rb - run.y1 - 1));
    const int32_t b = run.y1 + static_cast<int32_t>(below);
    std::memset(col + a, 255, static_cast<std::size_t>(b - a + 1));
    box.Add(run.x, a, b);
    for (int32_t nx : {run.x - 1, run.x + 1}) {
      if (nx < rl || nx >= rr) continue;
      const uint8_t* ncol = column(nx);
      int32_t yy = a;
      while (yy <= b) {
        yy += static_cast<int32_t>(FirstZero(ncol + yy, static_cast<std::size_t>(b - yy + 1)));
        if (yy > b) break;
        const int32_t s = yy;
        yy += static_cast<int32_t>(FirstNonZero(ncol + yy, static_cast<std::size_t>(b - yy + 1)));
        stack.push_back({nx, s, yy - 1});
      }
    }
  }
  return FilledRect(box, ml, mt);
}

TRect TKelSelect::LabelFill(int32_t x, int32_t y, uint8_t value, uint8_t lo, uint8_t hi) {
  HasSelection = true;
  const TRect region = Intersect(Area(), Mask.Bounds());
  if (region.IsEmpty()) return kFillSentinel;
  const FillFrame f = MakeFillFrame(region, Mask, x, y);
  const auto inBand = [lo, hi](uint8_t v) { return lo <= v && v <= hi; };
  if (!f.near || inBand(Mask.GetPixel(x, y))) return kFillSentinel;
  const int64_t sx = f.sx, sy = f.sy;
  const bool inside = f.inside;
  const int32_t ml = f.ml, mt = f.mt, rl = f.rl, rr = f.rr, rt = f.rt, rb = f.rb;
  uint8_t* data = Mask.MutableData();
  const std::size_t mh = static_cast<std::size_t>(Mask.Height());
  // Visited flags over the region, [x - rl][y - rt].
  const std::size_t vh = static_cast<std::size_t>(rb - rt);
  std::vector<uint8_t> visited(static_cast<std::size_t>(rr - rl) * vh, 0);
  auto qualifies = [&](int32_t px, int32_t py) {
    return visited[static_cast<std::size_t>(px - rl) * vh + static_cast<std::size_t>(py - rt)] == 0 &&
           !inBand(data[static_cast<std::size_t>(px) * mh + static_cast<std::size_t>(py)]);
  };

  TBox box;
  std::vector<TRun> stack;
  auto pushSeed = [&](int64_t px, int64_t py) {
    if (px < rl || px >= rr || py < rt || py >= rb) return;
    if (qualifies(static_cast<int32_t>(px), static_cast<int32_t>(py)))
      stack.push_back({static_cast<int32_t>(px), static_cast<int32_t>(py), static_cast<int32_t>(py)});
  };
  if (inside) {
    pushSeed(sx - ml, sy - mt);
  } else {
    box.Add(sx - ml, sy - mt, sy - mt);
    for (const TOffset& o : NeighbourOffsets8) pushSeed(sx - ml + o.dx, sy - mt + o.dy);
  }

  while (!stack.empty()) {
    const TRun run = stack.back();
    stack.pop_back();
    if (!qualifies(run.x, run.y0)) continue;
    int32_t a = run.y0;
    while (a > rt && qualifies(run.x, a - 1)) --a;
    int32_t b = run.y1;
    while (b + 1 < rb && qualifies(run.x, b + 1)) ++b;
    uint8_t* col = data + static_cast<std::size_t>(run.x) * mh;
    uint8_t* vcol = visited.data() + static_cast<std::size_t>(run.x - rl) * vh;
    std::memset(col + a, value, static_cast<std::size_t>(b - a + 1));
    std::memset(vcol + (a - rt), 1, static_cast<std::size_t>(b - a + 1));
    box.Add(run.x, a, b);
    const int32_t s0 = std::max(a - 1, rt), s1 = std::min(b + 1, rb - 1);
    for (int32_t nx : {run.x - 1, run.x + 1}) {
      if (nx < rl || nx >= rr) continue;
      int32_t yy = s0;
      while (yy <= s1) {
        if (!qualifies(nx, yy)) {
          ++yy;
          continue;
        }
        const int32_t s = yy;
        while (yy <= s1 && qualifies(nx, yy)) ++yy;
        stack.push_back({nx, s, yy - 1});
      }
    }
  }
  return FilledRect(box, ml, mt);
}

void TKelSelect::CopyFrom(const TKelSelect& source) {
  if (&source == this) return;
  if (source.hardMask_ && !hardMask_) AllocateHardMask();
  const TRect overlap = Intersect(Area(), source.Area());
  const TRect mr = Intersect(Intersect(overlap, Mask.Bounds()), source.Mask.Bounds());
  if (!mr.IsEmpty() && Mask.SameGeometry(source.Mask) && mr == Mask.Bounds()) {
    // Every byte is copied: share the source's bytes (the first write copies them).
    Mask.AssignPixels(source.Mask.Pixels());
  } else if (!mr.IsEmpty()) {
    uint8_t* dst = Mask.MutableData();
    const uint8_t* src = source.Mask.Data();
    const std::size_t dh = static_cast<std::size_t>(Mask.Height()), sh = static_cast<std::size_t>(source.Mask.Height());
    const std::size_t len = static_cast<std::size_t>(mr.Height());
    for (int64_t x = mr.Left; x < mr.Right; ++x)
      std::memcpy(dst + static_cast<std::size_t>(x - Mask.Left()) * dh + static_cast<std::size_t>(mr.Top - Mask.Top()),
                  src + static_cast<std::size_t>(x - source.Mask.Left()) * sh +
                      static_cast<std::size_t>(mr.Top - source.Mask.Top()),
                  len);
  }
  if (source.hardMask_ && !overlap.IsEmpty()) {
    const TBoolArray& s = *source.hardMask_;
    TBoolArray& d = *hardMask_;
    // The overlap in image coordinates, clipped to both hard masks.
    const TRect sr{source.x_, source.y_, ClampInt32(int64_t(source.x_) + s.Width()),
                   ClampInt32(int64_t(source.y_) + s.Height())};
    const TRect dr{x_, y_, ClampInt32(int64_t(x_) + d.Width()), ClampInt32(int64_t(y_) + d.Height())};
    const TRect hr = Intersect(Intersect(overlap, sr), dr);
    if (!hr.IsEmpty())
      for (int64_t x = hr.Left; x < hr.Right; ++x)
        std::memcpy(d[static_cast<std::size_t>(x - x_)] + (hr.Top - y_),
                    s[static_cast<std::size_t>(x - source.x_)] + (hr.Top - source.y_),
                    static_cast<std::size_t>(hr.Height()));
  }
  HasSelection = source.HasSelection;
}

void TKelSelect::LoadFromBytes(const uint8_t* buffer, std::size_t length, int32_t width, int32_t height) {
  Mask.LoadFromBuffer(buffer, length, width, height);
}

void TKelSelect::LoadFromIEBitmap(const DecodedImage& bitmap, bool withHardMask) {
  CheckDecodedImage(bitmap);
  const int32_t w = bitmap.Width, h = bitmap.Height;
  if (w != width_ || h != height_) {
    Mask = TChannel(w, h);
    SetSizeFields(w, h);
  }
  if (withHardMask)
    AllocateHardMask();
  else
    FreeHardMask();
  const int32_t cw = std::min(w, Mask.Width()), ch = std::min(h, Mask.Height());
  if (cw <= 0 || ch <= 0) return;
  const std::size_t stride = static_cast<std::size_t>(w) * 3;
  // Strips of rows: the red bytes go to the column-major mask tile by tile,
  // and each hard-mask column takes a run of the strip at a time.
  constexpr int32_t kStrip = 256;
  TBoolArray* hm = hardMask_ ? &*hardMask_ : nullptr;
  const int32_t hw = hm ? std::min(w, hm->Width()) : 0, hh = hm ? std::min(h, hm->Height()) : 0;
  const int32_t rowsAll = std::max(ch, hh), colsAll = std::max(cw, hw);
  const std::size_t cols = static_cast<std::size_t>(colsAll);
  std::vector<uint8_t> red(cols * static_cast<std::size_t>(std::min(kStrip, rowsAll)));
  std::vector<uint8_t> green(hm ? red.size() : 0);
  for (int32_t y0 = 0; y0 < rowsAll; y0 += kStrip) {
    const int32_t rows = std::min(kStrip, rowsAll - y0);
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* row = bitmap.Rgb.data() + static_cast<std::size_t>(y0 + y) * stride;
      uint8_t* r = red.data() + static_cast<std::size_t>(y) * cols;
      for (int32_t x = 0; x < colsAll; ++x) r[x] = row[3 * x];
      if (hm) {
        uint8_t* g = green.data() + static_cast<std::size_t>(y) * cols;
        for (int32_t x = 0; x < colsAll; ++x) g[x] = row[3 * x + 1] != 0 ? 1 : 0;
      }
    }
    const int32_t maskRows = std::min(rows, ch - y0);
    if (maskRows > 0) {
      if (cw == colsAll) {
        Mask.LoadRows(red.data(), cw, y0, maskRows);
      } else {
        uint8_t* mask = Mask.MutableData();
        const std::size_t mh = static_cast<std::size_t>(Mask.Height());
        for (int32_t x = 0; x < cw; ++x)
          for (int32_t y = 0; y < maskRows; ++y)
            mask[static_cast<std::size_t>(x) * mh + static_cast<std::size_t>(y0 + y)] =
                red[static_cast<std::size_t>(y) * cols + static_cast<std::size_t>(x)];
      }
    }
    const int32_t hardRows = std::min(rows, hh - y0);
    for (int32_t x = 0; x < hw && hardRows > 0; ++x) {
      uint8_t* col = (*hm)[static_cast<std::size_t>(x)];
      for (int32_t y = 0; y < hardRows; ++y)
        col[y0 + y] = green[static_cast<std::size_t>(y) * cols + static_cast<std::size_t>(x)];
    }
  }
}

void TKelSelect::LoadHardMaskRows(const uint8_t* rows, int32_t width, int32_t firstRow, int32_t rowCount) {
  if (!hardMask_) throw std::invalid_argument("LoadHardMaskRows: no hard mask");
  TBoolArray& hm = *hardMask_;
  if (width < 0 || firstRow < 0 || rowCount < 0 || width > hm.Width() || int64_t(firstRow) + rowCount > hm.Height())
    throw std::invalid_argument("LoadHardMaskRows: rows outside the hard mask");
  if (width == 0 || rowCount == 0) return;
  if (rows == nullptr) throw std::invalid_argument("LoadHardMaskRows: no rows");
  // Column by column through blocks of 64 rows: the block's rows stay in the
  // cache while every column takes its run.
  constexpr int32_t kBlock = 64;
  const std::size_t stride = static_cast<std::size_t>(width);
  for (int32_t y0 = 0; y0 < rowCount; y0 += kBlock) {
    const int32_t n = std::min(kBlock, rowCount - y0);
    const uint8_t* block = rows + static_cast<std::size_t>(y0) * stride;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* col = hm[static_cast<std::size_t>(x)] + firstRow + y0;
      const uint8_t* s = block + x;
      for (int32_t y = 0; y < n; ++y, s += stride) col[y] = *s != 0 ? 1 : 0;
    }
  }
}

void TKelSelect::HardMaskFromChannel(const TChannel& plane, int32_t threshold) {
  if (!hardMask_) AllocateHardMask();
  TBoolArray& hm = *hardMask_;
  const int32_t w = std::min(width_, hm.Width()), h = std::min(height_, hm.Height());
  for (int32_t i = 0; i < w; ++i) {
    uint8_t* col = hm[static_cast<std::size_t>(i)];
    const int64_t px = int64_t(i) - plane.Left();
    if (px < 0 || px >= plane.Width()) {
      std::memset(col, 0 > threshold ? 1 : 0, static_cast<std::size_t>(std::max(h, 0)));
      continue;
    }
    const uint8_t* src = plane.Column(static_cast<int32_t>(px));
    for (int32_t j = 0; j < h; ++j) {
      const int64_t py = int64_t(j) - plane.Top();
      const int32_t v = (py < 0 || py >= plane.Height()) ? 0 : src[py];
      col[j] = v > threshold ? 1 : 0;
    }
  }
}

void TKelSelect::Resize(int32_t width, int32_t height) {
  Mask.Resize(width, height);
  SetSizeFields(Mask.Width(), Mask.Height());
}

void TKelSelect::ResizeToWidth(int32_t width) {
  if (width_ <= 0 || width <= 0) return;
  const int32_t height = RoundToInt(static_cast<double>(height_) * (static_cast<double>(width) / width_));
  Resize(width, height);
}

void TKelSelect::Rotate90(bool counterClockwise) {
  if (hardMask_) {
    const TBoolArray& old = *hardMask_;
    const int32_t w = old.Width(), h = old.Height();
    TBoolArray turned(h, w);
    for (int32_t nx = 0; nx < h; ++nx) {
      uint8_t* col = turned[static_cast<std::size_t>(nx)];
      for (int32_t ny = 0; ny < w; ++ny)
        col[ny] = counterClockwise ? old[static_cast<std::size_t>(w - 1 - ny)][nx]
                                   : old[static_cast<std::size_t>(ny)][h - 1 - nx];
    }
    hardMask_ = std::move(turned);
  }
  if (counterClockwise)
    Mask.Rotate90CCW();
  else
    Mask.Rotate90CW();
  SetSizeFields(height_, width_);
}

TRect TKelSelect::GetBounds() {
  const TRect area = Area();
  const TRect r = NonZeroBounds(Mask, area, TRect{area.Right, area.Bottom, area.Left, area.Top});
  HasSelection = r.Left < r.Right;
  return r;
}

void TKelSelect::FeatherFrom(const TKelSelect& source, int32_t amount) {
  if (!source.HasSelection) {
    HasSelection = false;
    return;
  }
  const int64_t a = amount;
  const int32_t w0 = width_, h0 = height_;
  // Above 9 the blur runs on the mask reduced by s to w x h.
  int32_t s = 1, w = 0, h = 0;
  if (a > 9) {
    s = a < 20 ? 4 : (a < 30 ? 5 : 8);
    w = w0 / s;
    h = w > 0 ? RoundToInt(static_cast<double>(h0) * (static_cast<double>(w) / w0)) : 0;
  }
  const bool reduce = w >= 1 && h >= 1;
  // Where the copy below will share the source's mask and that mask lies
  // exactly over this area, the reduction reads it before the copy and finds
  // its bounds in the same pass (a read of the full-size mask saved).
  TPixelArray early;
  TRect rect;
  detail::PlaneRect nz;
  if (reduce && source.Area() == Area() && source.Mask.Bounds() == Area() && Mask.SameGeometry(source.Mask))
    early = detail::BoxReduce(source.Mask, source.Mask.Data(), false, w, h, nz);
  if (!early.Empty()) {
    TBoundsPart p;
    if (!nz.Empty()) {
      p.AddColumn(int64_t(x_) + nz.x0, int64_t(y_) + nz.y0, int64_t(y_) + nz.y1 - 1);
      p.AddColumn(int64_t(x_) + nz.x1 - 1, int64_t(y_) + nz.y0, int64_t(y_) + nz.y1 - 1);
    }
    rect = p.Into(TRect{width_, height_, 0, 0});
  } else {
    rect = NonZeroBounds(source.Mask, Area(), TRect{width_, height_, 0, 0});
  }
  HasSelection = rect.Left < rect.Right;
  rect = GrowAndClamp(rect, 3 * a, Area());
  Log().AddLine(" - feather find Rect - pass");
  if (a <= 0 || !HasSelection) return;

  // The full-size bytes this mask held, which the enlargement back can
  // rewrite whole (kept only where the copy shares the source's bytes, so
  // that holding them makes no copy).
  TPixelArray spare;
  if (!early.Empty()) spare = Mask.Pixels();
  CopyFrom(source);
  if (reduce) {
    rect = TRect{rect.Left / s, rect.Top / s, rect.Right / s, rect.Bottom / s};
    if (!early.Empty()) {
      detail::AssignResized(Mask, std::move(early));  // ResizeToWidth(w)
      SetSizeFields(Mask.Width(), Mask.Height());
      Progress().Step(h);
    } else {
      ResizeToWidth(w);
    }
    LogResizeLine(rect, Area());
    Mask.EdgeBlurRect(rect, static_cast<double>(a) / s);
  } else {
    Mask.EdgeBlurRect(rect, static_cast<double>(a));
  }
  Log().AddLine(" - feather generate (" + std::to_string(a) + ") - pass");
  if (reduce) {
    detail::ResizeInto(Mask, std::move(spare), w0, h0);  // Resize(w0, h0)
    SetSizeFields(Mask.Width(), Mask.Height());
  }
}

void TKelSelect::Feather(double amount) {
  if (!HasSelection) return;
  const double a = amount;
  const TRect area = Area();
  TRect rect{area.Right, area.Bottom, area.Left, area.Top};
  const int32_t w0 = width_, h0 = height_;
  // From 10 on the blur runs on the mask reduced by s to w x h.
  int32_t s = 1, w = 0, h = 0;
  if (a >= 10) {
    s = a < 20 ? 4 : (a >= 30 ? 8 : 5);
    w = w0 / s;
    h = s == 4 ? h0 / 4 : (w > 0 ? RoundToInt(static_cast<double>(h0) * (static_cast<double>(w) / w0)) : 0);
  }
  const bool reduce = w >= 1 && h >= 1;
  // With a hard mask lying exactly over the mask plane, the reduction reads
  // the hard mask itself (True as 255) and finds its bounds in the same
  // pass: the rebuilt full-size mask would only be read by the reduction,
  // and the enlargement back rewrites the whole plane.
  TPixelArray early;
  if (reduce && hardMask_ && Mask.Bounds() == area && hardMask_->Width() == w0 && hardMask_->Height() == h0) {
    detail::PlaneRect nz;
    early = detail::BoxReduce(Mask, hardMask_->Data(), true, w, h, nz);
    if (!early.Empty() && !nz.Empty())
      rect = TRect{area.Left + nz.x0, area.Top + nz.y0, area.Left + nz.x1, area.Top + nz.y1};
  }
  if (!early.Empty()) {
    // Bounds found above.
  } else if (hardMask_) {
    // Rebuild the mask from the hard mask (so that feathers never pile up) and
    // find the hard mask's bounding rectangle in the same pass.
    const TRect mr = Intersect(area, Mask.Bounds());
    if (!mr.IsEmpty()) {
      uint8_t* mask = Mask.MutableData();
      const std::size_t mh = static_cast<std::size_t>(Mask.Height());
      const TBoolArray& hm = *hardMask_;
      const int64_t cols = mr.Width(), rows = mr.Height();
      TBoundsPart all;
      ParallelForBands(0, cols, cols * rows, [&](int64_t c0, int64_t c1) {
        TBoundsPart p;
        for (int64_t c = c0; c < c1; ++c) {
          const int64_t x = mr.Left + c;
          uint8_t* col = mask + static_cast<std::size_t>(x - Mask.Left()) * mh + (mr.Top - Mask.Top());
          const int64_t hx = x - x_;
          const int64_t hy0 = int64_t(mr.Top) - y_;
          // Rows of this column that the hard mask covers: [k0, k1).
          int64_t k0 = 0, k1 = 0;
          if (hx >= 0 && hx < hm.Width()) {
            k0 = std::clamp<int64_t>(-hy0, 0, rows);
            k1 = std::clamp<int64_t>(hm.Height() - hy0, k0, rows);
          }
          std::memset(col, 0, static_cast<std::size_t>(k0));
          if (k1 > k0) {
            const uint8_t* hc = hm[static_cast<std::size_t>(hx)] + hy0;
            for (int64_t k = k0; k < k1; ++k) col[k] = static_cast<uint8_t>(0 - (hc[k] != 0 ? 1 : 0));
            const std::size_t f = FirstNonZero(col + k0, static_cast<std::size_t>(k1 - k0));
            if (f < static_cast<std::size_t>(k1 - k0)) {
              const std::size_t l = LastNonZero(col + k0, static_cast<std::size_t>(k1 - k0));
              p.AddColumn(x, mr.Top + k0 + int64_t(f), mr.Top + k0 + int64_t(l));
            }
          }
          std::memset(col + k1, 0, static_cast<std::size_t>(rows - k1));
        }
        all.Merge(p);
      });
      rect = all.Into(rect);
    }
  } else {
    rect = NonZeroBounds(Mask, area, rect);
  }
  HasSelection = rect.Left < rect.Right;
  const int64_t c = RoundToInt(3.0 * a);
  rect = GrowAndClamp(rect, c, area);
  Log().AddLine(" - feather find Rect - pass");
  if (!(a > 0) || !HasSelection) {
    if (!early.Empty()) Mask.Clear();  // the rebuild of an all-False hard mask
    return;
  }

  TPixelArray spare;  // the full-size bytes, which the enlargement back rewrites whole
  if (reduce) {
    spare = Mask.Pixels();
    rect = TRect{static_cast<int32_t>((int64_t(rect.Left) - x_) / s + x_),
                 static_cast<int32_t>((int64_t(rect.Top) - y_) / s + y_),
                 static_cast<int32_t>((int64_t(rect.Right) - x_) / s + x_),
                 static_cast<int32_t>((int64_t(rect.Bottom) - y_) / s + y_)};
    if (!early.Empty()) {
      detail::AssignResized(Mask, std::move(early));  // Resize(w, h), ResizeToWidth(w)
      SetSizeFields(Mask.Width(), Mask.Height());
      Progress().Step(h);
    } else if (s == 4) {
      Resize(w, h);
    } else {
      ResizeToWidth(w);
    }
    const double sigma = s == 4 ? a * 0.25 : (s == 8 ? a * 0.125 : a / 5);
    LogResizeLine(rect, Area());
    Mask.EdgeBlurRect(rect, sigma);
  } else {
    Mask.EdgeBlurRect(rect, a);
  }
  Log().AddLine(" - feather generate (" + FormatFixed2(a) + ") - pass");
  if (reduce) {
    detail::ResizeInto(Mask, std::move(spare), w0, h0);  // Resize(w0, h0)
    SetSizeFields(Mask.Width(), Mask.Height());
  }
  FeatherAmount = a;
}

void TKelSelect::GrowMarks(const TRect& rect, const TChannel* strength) {
  const TRect r = Intersect(rect, Mask.Bounds());
  if (r.IsEmpty()) return;
  // The strength of every marked pixel of R and of the one-pixel frame
  // around it (0 where unmarked or outside the plane), column by column.
  const int64_t fw = int64_t(r.Width()) + 2, fh = int64_t(r.Height()) + 2;
  std::vector<uint8_t> marked(static_cast<std::size_t>(fw * fh));
  for (int64_t i = 0; i < fw; ++i)
    for (int64_t j = 0; j < fh; ++j) {
      const int32_t x = static_cast<int32_t>(int64_t(r.Left) - 1 + i), y = static_cast<int32_t>(int64_t(r.Top) - 1 + j);
      if (Mask.GetPixel(x, y) != 0)
        marked[static_cast<std::size_t>(i * fh + j)] = strength ? strength->GetPixel(x, y) : uint8_t{255};
    }
  for (int64_t i = 1; i + 1 < fw; ++i) {
    uint8_t* col = Mask.MutableColumn(static_cast<int32_t>(int64_t(r.Left) - 1 + i - Mask.Left()));
    for (int64_t j = 1; j + 1 < fh; ++j) {
      uint8_t v = 0;
      for (int64_t a = i - 1; a <= i + 1; ++a) {
        const uint8_t* m = &marked[static_cast<std::size_t>(a * fh + j - 1)];
        v = std::max({v, m[0], m[1], m[2]});
      }
      col[int64_t(r.Top) - 1 + j - Mask.Top()] = v;
    }
  }
}

void TKelSelect::MajorityFilter(int32_t k) { MajorityFilterRect(k, Area()); }

void TKelSelect::MajorityFilterRect(int32_t k, const TRect& /*rect*/) {
  const int32_t w = width_, h = height_;
  if (w <= 0 || h <= 0) return;
  k = std::max(k, 0);
  const std::size_t uh = static_cast<std::size_t>(h);
  // The source as 0/1 bytes of the selection's size.
  TBoolArray set(w, h);
  if (hardMask_) {
    const TBoolArray& hm = *hardMask_;
    const int32_t cw = std::min(w, hm.Width()), ch = std::min(h, hm.Height());
    for (int32_t x = 0; x < cw; ++x)
      for (int32_t y = 0; y < ch; ++y) set[static_cast<std::size_t>(x)][y] = hm[static_cast<std::size_t>(x)][y] != 0;
  } else {
    const TRect mr = Intersect(Area(), Mask.Bounds());
    for (int64_t x = mr.Left; x < mr.Right; ++x) {
      const uint8_t* src = Mask.Column(static_cast<int32_t>(x - Mask.Left())) + (mr.Top - Mask.Top());
      uint8_t* dst = set[static_cast<std::size_t>(x - x_)] + (mr.Top - y_);
      for (int64_t j = 0; j < mr.Height(); ++j) dst[j] = src[j] != 0;
    }
  }

  TBoolArray result(w, h);
  const int64_t kk = k;
  ParallelForBands(0, w, int64_t(w) * h * 4, [&](int64_t x0, int64_t x1) {
    // rowCount[y]: set pixels of row y over the window's columns.
    std::vector<int32_t> rowCount(uh, 0);
    const int64_t c0 = std::max<int64_t>(0, x0 - kk), c1 = std::min<int64_t>(w - 1, x0 + kk);
    for (int64_t c = c0; c <= c1; ++c) {
      const uint8_t* col = set[static_cast<std::size_t>(c)];
      for (std::size_t y = 0; y < uh; ++y) rowCount[y] += col[y];
    }
    for (int64_t x = x0; x < x1; ++x) {
      const int64_t cols = std::min<int64_t>(w - 1, x + kk) - std::max<int64_t>(0, x - kk) + 1;
      uint8_t* out = result[static_cast<std::size_t>(x)];
      int64_t sum = 0;
      for (int64_t y = 0; y <= std::min<int64_t>(h - 1, kk); ++y) sum += rowCount[static_cast<std::size_t>(y)];
      for (int64_t y = 0; y < h; ++y) {
        const int64_t rows = std::min<int64_t>(h - 1, y + kk) - std::max<int64_t>(0, y - kk) + 1;
        out[y] = 2 * sum >= cols * rows ? 1 : 0;
        if (y + kk + 1 < h) sum += rowCount[static_cast<std::size_t>(y + kk + 1)];
        if (y - kk >= 0) sum -= rowCount[static_cast<std::size_t>(y - kk)];
      }
      if (x + 1 < x1) {
        if (x + kk + 1 < w) {
          const uint8_t* in = set[static_cast<std::size_t>(x + kk + 1)];
          for (std::size_t y = 0; y < uh; ++y) rowCount[y] += in[y];
        }
        if (x - kk >= 0) {
          const uint8_t* outc = set[static_cast<std::size_t>(x - kk)];
          for (std::size_t y = 0; y < uh; ++y) rowCount[y] -= outc[y];
        }
      }
    }
  });

  if (hardMask_) {
    hardMask_ = std::move(result);
    return;
  }
  const TRect mr = Intersect(Area(), Mask.Bounds());
  if (mr.IsEmpty()) return;
  uint8_t* mask = Mask.MutableData();
  const std::size_t mh = static_cast<std::size_t>(Mask.Height());
  for (int64_t x = mr.Left; x < mr.Right; ++x) {
    uint8_t* dst = mask + static_cast<std::size_t>(x - Mask.Left()) * mh + (mr.Top - Mask.Top());
    const uint8_t* src = result[static_cast<std::size_t>(x - x_)] + (mr.Top - y_);
    for (int64_t j = 0; j < mr.Height(); ++j) dst[j] = static_cast<uint8_t>(0 - src[j]);
  }
}

}  // namespace vz
