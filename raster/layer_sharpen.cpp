// Local-contrast corrections of the raster layer that work against a blurred
// copy computed at a reduced working scale: the unsharp mask (one-shot, with
// a caller-held blurred copy, and a re-application against that copy) and
// shadow/highlight, which overlays each zone's adjusted copy weighted by a
// trapezoid tone window over a blurred luminance key (with a cached form
// whose re-blend needs neither levels nor blurs).
//
// The working scale depends on the area and the radius and is part of the
// result: a blur at full resolution gives other pixels. Reduced sizes are at
// least one pixel on each axis. Where the selection is active, pixels with
// mask 0 keep Source exactly in the zone passes (the tone-zone blend alone
// would leave the levelled copy there).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "raster/channel_internal.h"
#include "raster/hue_saturation.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/layer_internal.h"
#include "raster/parallel.h"

namespace vz {

int32_t TKelLayer::WorkingScalePerMille(int64_t area, double radius) {
  int32_t f;  // thousandths: 1.0, 0.8, 0.5, 0.4, 0.3
  if (area <= 400000)
    f = 1000;
  else if (area <= 800000)
    f = 800;
  else if (area <= 2000000)
    f = 500;
  else if (area <= 4000000)
    f = 400;
  else
    f = 300;
  // x 0.1, 0.25, 0.5, 0.75: every product stays a whole number of thousandths.
  if (radius > 75)
    f /= 10;
  else if (radius > 50)
    f /= 4;
  else if (radius > 25)
    f /= 2;
  else if (radius > 10)
    f = f * 3 / 4;
  return f;
}

double TKelLayer::WorkingScale(int64_t area, double radius) { return WorkingScalePerMille(area, radius) / 1000.0; }

namespace {

// Round(f x n) and Trunc(f x n), at least 1, exact for f = perMille / 1000.
int32_t ReducedRound(int32_t perMille, int64_t n) {
  return static_cast<int32_t>(std::max<int64_t>(1, DivRoundHalfEven(perMille * n, 1000)));
}
int32_t ReducedTrunc(int32_t perMille, int64_t n) {
  return static_cast<int32_t>(std::max<int64_t>(1, perMille * n / 1000));
}

const TChannel* ActiveMask(const TKelSelect* s) { return s && s->HasSelection ? &s->Mask : nullptr; }

// The sharpened value of every (value, blurred) pair, so that the pixel loop
// of each plane is one look-up and the mask blend. Rounding half to even by
// the addition trick where the value is small enough (the same integer as
// RoundToInt there). The last few tables are kept: a stamp's final drawing
// sharpens with the same settings every time.
std::shared_ptr<const std::vector<uint8_t>> SharpenTable(int32_t threshold, double amount) {
  struct TEntry {
    int32_t Threshold;
    uint64_t AmountBits;
    std::shared_ptr<const std::vector<uint8_t>> Table;
  };
  static std::mutex lock;
  static std::vector<TEntry> kept;
  uint64_t bits;
  std::memcpy(&bits, &amount, sizeof bits);
  {
    const std::lock_guard<std::mutex> guard(lock);
    for (const TEntry& e : kept)
      if (e.Threshold == threshold && e.AmountBits == bits) return e.Table;
  }
  auto table = std::make_shared<std::vector<uint8_t>>(256 * 256);
  constexpr double kShift = 6755399441055744.0;  // 1.5 x 2^52
  for (int32_t v = 0; v < 256; ++v)
    for (int32_t b = 0; b < 256; ++b) {
      int32_t d = v - b;
      if (std::abs(2 * d) < threshold) d = 0;
      const double x = v + amount * d;
      const int32_t rounded = std::fabs(x) < 1073741824.0 ? static_cast<int32_t>((x + kShift) - kShift) : RoundToInt(x);
      (*table)[static_cast<std::size_t>(v) * 256 + static_cast<std::size_t>(b)] =
          static_cast<uint8_t>(std::clamp(rounded, 0, 255));
    }
  const std::lock_guard<std::mutex> guard(lock);
  if (kept.size() >= 4) kept.erase(kept.begin());
  kept.push_back(TEntry{threshold, bits, table});
  return table;
}

// Sharpens `plane` over `r` (clamped to it) against `blurred` through the
// table, through the mask (null: every pixel). Ticks one part per column when
// asked.
void SharpenPlane(TChannel& plane, const TChannel& blurred, const TChannel* mask, const TRect& rect, const uint8_t* lut,
                  bool tick) {
  const TRect r = Intersect(rect, plane.Bounds());
  if (r.IsEmpty()) {
    if (tick && rect.Width() > 0) Progress().Step(rect.Width());
    return;
  }
  const int32_t n = static_cast<int32_t>(r.Height());
  uint8_t* data = plane.MutableData();
  const std::size_t ph = static_cast<std::size_t>(plane.Height());
  const int32_t left = plane.Left(), top = plane.Top();
  detail::ForColumnsTicking(r.Left, r.Right, int64_t(n) * 2, tick, [&](int64_t x0, int64_t x1) {
    std::vector<uint8_t> scratch(static_cast<std::size_t>(n) * 2);
    for (int64_t x = x0; x < x1; ++x) {
      const uint8_t* b = detail::ImageColumn(blurred, static_cast<int32_t>(x), r.Top, n, scratch.data());
      const uint8_t* m =
          mask ? detail::ImageColumn(*mask, static_cast<int32_t>(x), r.Top, n, scratch.data() + n) : nullptr;
      uint8_t* c = data + static_cast<std::size_t>(x - left) * ph + static_cast<std::size_t>(int64_t(r.Top) - top);
      if (!m) {
        for (int32_t y = 0; y < n; ++y) c[y] = lut[static_cast<std::size_t>(c[y]) * 256 + b[y]];
        continue;
      }
      for (int32_t y = 0; y < n; ++y) {
        const int32_t mv = m[y];
        if (mv == 0) continue;
        const int32_t v = c[y];
        int32_t nv = lut[static_cast<std::size_t>(v) * 256 + b[y]];
        if (mv != 255) nv = (v * (256 - mv) + nv * mv) >> 8;
        c[y] = static_cast<uint8_t>(nv);
      }
    }
  });
  if (tick && rect.Width() > r.Width()) Progress().Step(rect.Width() - r.Width());
}

// The blur of the unsharp mask into `work` (attached selection `sel`, may be
// null): in place at full scale, else at Round(f w) x Round(f h) and back.
// The selection is resized back too when `resizeSelectionBack` is set.
void UnsharpBlur(TKelLayer& work, TKelSelect* sel, const TRect& rect, int32_t perMille, double sigma,
                 bool resizeSelectionBack) {
  const int32_t w = static_cast<int32_t>(rect.Width()), h = static_cast<int32_t>(rect.Height());
  if (perMille >= 1000) {
    work.GaussianBlurRect(work, rect, sigma);
    return;
  }
  const int32_t rw = ReducedRound(perMille, w), rh = ReducedRound(perMille, h);
  work.Resize(rw, rh);
  if (sel) sel->Resize(rw, rh);
  const TRect reduced{rect.Left, rect.Top, static_cast<int32_t>(int64_t(rect.Left) + rw),
                      static_cast<int32_t>(int64_t(rect.Top) + rh)};
  work.GaussianBlurRect(work, reduced, sigma);
  work.Resize(w, h);
  if (sel && resizeSelectionBack) sel->Resize(w, h);
}

}  // namespace

// ---- Unsharp mask ----

void TKelLayer::UnsharpMask(int32_t threshold, const TRect& rect, const TUnsharpSettings& settings) {
  const TRect r = Intersect(rect, Area());
  if (r.IsEmpty()) return;
  const int32_t w = static_cast<int32_t>(r.Width()), h = static_cast<int32_t>(r.Height());
  const double radius = settings.Radius * settings.Scale;
  const int32_t perMille = WorkingScalePerMille(int64_t(w) * h, radius);
  const double sigma = std::max(radius * (perMille / 1000.0), 0.5);

  // The copy covers the whole temporary layer (the rectangle lies inside
  // this layer), so its planes need no zero fill first. Without a selection
  // the temporary one would stay empty and inactive: none is made.
  TKelLayer temp = detail::UnfilledLayerAt(w, h, r.Left, r.Top, false);
  std::optional<TKelSelect> tempSel;
  if (selection_) {
    tempSel.emplace(w, h, r.Left, r.Top, false);
    temp.SetSelection(&*tempSel);
  }
  temp.CopyFrom(*this);
  if (selection_) tempSel->CopyFrom(*selection_);
  UnsharpBlur(temp, tempSel ? &*tempSel : nullptr, r, perMille, sigma, false);

  const TChannel* mask = ActiveMask(selection_);
  const std::shared_ptr<const std::vector<uint8_t>> lut = SharpenTable(threshold, settings.Amount);
  SharpenPlane(R, temp.R, mask, r, lut->data(), true);
  SharpenPlane(G, temp.G, mask, r, lut->data(), false);
  SharpenPlane(B, temp.B, mask, r, lut->data(), false);
  if (alpha_ && temp.Alpha()) SharpenPlane(*alpha_, *temp.Alpha(), mask, r, lut->data(), false);
}

void TKelLayer::UnsharpMaskBuffered(int32_t threshold, const TRect& rect, const TUnsharpSettings& settings,
                                    TKelLayer& workLayer) {
  if (rect.IsEmpty() || &workLayer == this) return;
  const int32_t w = static_cast<int32_t>(std::min<int64_t>(rect.Width(), INT32_MAX));
  const int32_t h = static_cast<int32_t>(std::min<int64_t>(rect.Height(), INT32_MAX));
  const double radius = settings.Radius * settings.Scale;
  const int32_t perMille = WorkingScalePerMille(int64_t(w) * h, radius);
  const double sigma = std::max(radius * (perMille / 1000.0), 0.5);

  TKelSelect* workSel = workLayer.Selection();
  workLayer.CopyFrom(*this);
  if (workSel) {
    if (selection_)
      workSel->CopyFrom(*selection_);
    else
      workSel->HasSelection = false;
  }
  UnsharpBlur(workLayer, workSel, rect, perMille, sigma, true);
  ReapplyUnsharpMask(workLayer, threshold, settings.Amount, rect);
}

void TKelLayer::ReapplyUnsharpMask(const TKelLayer& workLayer, int32_t threshold, double amount, const TRect& rect) {
  const TChannel* mask = ActiveMask(selection_);
  const std::shared_ptr<const std::vector<uint8_t>> lut = SharpenTable(threshold, amount);
  SharpenPlane(R, workLayer.R, mask, rect, lut->data(), true);
  SharpenPlane(G, workLayer.G, mask, rect, lut->data(), false);
  SharpenPlane(B, workLayer.B, mask, rect, lut->data(), false);
}

// ---- Shadow and highlight ----

namespace {

TChannel::TTonePoints Ordered(const TChannel::TTonePoints& p) {
  TChannel::TTonePoints o;
  o.t1 = std::clamp(p.t1, 0, 255);
  o.t2 = std::max(std::clamp(p.t2, 0, 255), o.t1);
  o.t3 = std::max(std::clamp(p.t3, 0, 255), o.t2);
  o.t4 = std::max(std::clamp(p.t4, 0, 255), o.t3);
  return o;
}

// Round((R + G + B) / 3) of `layer` over the plane's area, or 255 minus it.
void MeanKey(TChannel& key, const TKelLayer& layer, bool inverted) {
  if (key.Width() <= 0 || key.Height() <= 0) return;
  const int32_t n = key.Height();
  uint8_t* out = key.MutableData();
  const std::size_t kh = static_cast<std::size_t>(n);
  detail::ForColumnsTicking(0, key.Width(), int64_t(n) * 4, false, [&](int64_t x0, int64_t x1) {
    std::vector<uint8_t> scratch(kh * 3);
    for (int64_t px = x0; px < x1; ++px) {
      const int32_t x = static_cast<int32_t>(px + key.Left());
      const uint8_t* r = detail::ImageColumn(layer.R, x, key.Top(), n, scratch.data());
      const uint8_t* g = detail::ImageColumn(layer.G, x, key.Top(), n, scratch.data() + kh);
      const uint8_t* b = detail::ImageColumn(layer.B, x, key.Top(), n, scratch.data() + 2 * kh);
      uint8_t* k = out + static_cast<std::size_t>(px) * kh;
      for (int32_t y = 0; y < n; ++y) {
        // A sum of three never lies halfway between multiples of 3.
        const int32_t mean = (int32_t(r[y]) + g[y] + b[y] + 1) / 3;
        k[y] = static_cast<uint8_t>(inverted ? 255 - mean : mean);
      }
    }
  });
}

// Where the mask is 0, plane := Source (image coordinates, over the rect).
void RestoreMaskedOut(TChannel& plane, const TChannel& source, const TChannel& mask, const TRect& rect) {
  const TRect r = Intersect(rect, plane.Bounds());
  if (r.IsEmpty()) return;
  const int32_t n = static_cast<int32_t>(r.Height());
  uint8_t* data = plane.MutableData();
  const std::size_t ph = static_cast<std::size_t>(plane.Height());
  detail::ForColumnsTicking(r.Left, r.Right, n, false, [&](int64_t x0, int64_t x1) {
    std::vector<uint8_t> scratch(static_cast<std::size_t>(n) * 2);
    for (int64_t x = x0; x < x1; ++x) {
      const uint8_t* m = detail::ImageColumn(mask, static_cast<int32_t>(x), r.Top, n, scratch.data());
      const uint8_t* s = detail::ImageColumn(source, static_cast<int32_t>(x), r.Top, n, scratch.data() + n);
      uint8_t* c = data + static_cast<std::size_t>(x - plane.Left()) * ph +
                   static_cast<std::size_t>(int64_t(r.Top) - plane.Top());
      for (int32_t y = 0; y < n; ++y)
        if (m[y] == 0) c[y] = s[y];
    }
  });
}

// Steps 1 to 5 of a zone pass into `work`: copy, key, levels, automatic
// levels and saturation, inverted key, and both blurs at the working scale.
// `key` and `inv` end as w x h planes at the rect's offset.
void ZoneAdjustAndBlur(const TKelLayer& source, TKelLayer& work, const TKelLayer::TToneZone& zone,
                       const TChannel::TTonePoints& points, int32_t saturation, const TRect& rect, double radius,
                       TChannel& key, TChannel& inv) {
  const int32_t w = static_cast<int32_t>(std::min<int64_t>(rect.Width(), INT32_MAX));
  const int32_t h = static_cast<int32_t>(std::min<int64_t>(rect.Height(), INT32_MAX));
  TKelSelect* workSel = work.Selection();
  if (&source != &work) {
    work.CopyFrom(source);
    if (workSel && source.Selection() != workSel) {
      if (source.Selection())
        workSel->CopyFrom(*source.Selection());
      else
        workSel->HasSelection = false;
    }
  }
  if (key.Width() != w || key.Height() != h || key.Left() != rect.Left || key.Top() != rect.Top)
    key = TChannel::CreateAt(w, h, rect.Left, rect.Top);
  MeanKey(key, source, false);

  const TChannel* workMask = ActiveMask(workSel);
  work.R.Levels(work.R, 0, 255, 0, 255, zone.Gamma, workMask);
  work.G.Levels(work.G, 0, 255, 0, 255, zone.Gamma, workMask);
  work.B.Levels(work.B, 0, 255, 0, 255, zone.Gamma, workMask);
  work.AutoLevels();
  THueSaturation hs;
  hs.SetRange(0, 0, saturation, 0);
  hs.Apply(work.R, work.G, work.B, work.Width(), work.Height());

  inv = TChannel::CreateAt(w, h, rect.Left, rect.Top);
  MeanKey(inv, work, true);

  const double b = zone.Scale * radius;
  const int32_t perMille = TKelLayer::WorkingScalePerMille(int64_t(w) * h, b);
  const double f = perMille / 1000.0;
  const auto lo = static_cast<uint8_t>(points.t4), hi = static_cast<uint8_t>(points.t1);
  if (perMille != 1000) {
    const int32_t rw = ReducedTrunc(perMille, w), rh = ReducedTrunc(perMille, h);
    inv.Resize(rw, rh);
    key.Resize(rw, rh);
    if (workSel) workSel->Resize(rw, rh);
    const TChannel* mask = ActiveMask(workSel);
    const TRect reduced{rect.Left, rect.Top, static_cast<int32_t>(int64_t(rect.Left) + rw),
                        static_cast<int32_t>(int64_t(rect.Top) + rh)};
    inv.GaussianBlurRect(inv, mask, reduced, b * f);
    key.ToneRangeBlurRect(key, mask, reduced, lo, hi, b * f);
    inv.Resize(w, h);
    key.Resize(w, h);
    if (workSel) workSel->Resize(w, h);
  } else {
    const TChannel* mask = ActiveMask(workSel);
    inv.GaussianBlurRect(inv, mask, rect, b);
    key.ToneRangeBlurRect(key, mask, rect, lo, hi, b);
  }
}

}  // namespace

void TKelLayer::ToneZonePass(const TKelLayer& source, TKelLayer& work, const TToneZone& zone, int32_t saturation,
                             const TRect& rect, double radius) {
  if (rect.IsEmpty() || &work == &source) return;
  const TChannel::TTonePoints points = Ordered(zone.Points);
  TChannel key, inv;
  ZoneAdjustAndBlur(source, work, zone, points, saturation, rect, radius, key, inv);

  const bool gate = work.Selection() && work.Selection()->HasSelection && selection_;
  const TChannel* mask = gate ? &selection_->Mask : nullptr;
  TChannel* planes[3] = {&work.R, &work.G, &work.B};
  const TChannel* bases[3] = {&source.R, &source.G, &source.B};
  for (int i = 0; i < 3; ++i) {
    planes[i]->ToneZoneBlendRect(*planes[i], inv, rect, points, mask, key, *bases[i]);
    if (mask) RestoreMaskedOut(*planes[i], *bases[i], *mask, rect);
  }

  const double dd = std::nearbyint(zone.Opacity * 256);
  const int32_t d = std::isnan(dd) ? 0 : static_cast<int32_t>(std::clamp(dd, 0.0, 256.0));
  for (int i = 0; i < 3; ++i) {
    TChannel& c = *planes[i];
    const TRect r = Intersect(rect, c.Bounds());
    if (r.IsEmpty()) continue;
    const int32_t n = static_cast<int32_t>(r.Height());
    uint8_t* data = c.MutableData();
    const std::size_t ph = static_cast<std::size_t>(c.Height());
    detail::ForColumnsTicking(r.Left, r.Right, n, false, [&](int64_t x0, int64_t x1) {
      std::vector<uint8_t> scratch(static_cast<std::size_t>(n));
      for (int64_t x = x0; x < x1; ++x) {
        const uint8_t* s = detail::ImageColumn(*bases[i], static_cast<int32_t>(x), r.Top, n, scratch.data());
        uint8_t* col =
            data + static_cast<std::size_t>(x - c.Left()) * ph + static_cast<std::size_t>(int64_t(r.Top) - c.Top());
        for (int32_t y = 0; y < n; ++y) col[y] = static_cast<uint8_t>((s[y] * (256 - d) + col[y] * d) >> 8);
      }
    });
  }
}

void TKelLayer::ShadowHighlight(int32_t saturation, double radius, const TRect& rect, const TToneZone& first,
                                const TToneZone& second) {
  if (rect.IsEmpty()) return;
  const int32_t w = static_cast<int32_t>(std::min<int64_t>(rect.Width(), INT32_MAX));
  const int32_t h = static_cast<int32_t>(std::min<int64_t>(rect.Height(), INT32_MAX));
  TKelLayer work(w, h, rect.Left, rect.Top);
  TKelSelect workSel(w, h, rect.Left, rect.Top, false);
  work.SetSelection(&workSel);
  if (first.Opacity != 0) {
    ToneZonePass(*this, work, first, saturation, rect, radius);
    CopyFrom(work);
  }
  if (selection_)
    workSel.CopyFrom(*selection_);
  else
    workSel.HasSelection = false;
  if (second.Opacity != 0) {
    ToneZonePass(*this, work, second, saturation, rect, radius);
    CopyFrom(work);
  }
}

void TKelLayer::ToneZonePassCached(const TKelLayer& source, TChannel& key, const TToneZone& zone, int32_t saturation,
                                   const TRect& rect, double radius, TKelLayer& cache) {
  if (rect.IsEmpty() || &source == this || &cache == this) return;
  const TChannel::TTonePoints points = Ordered(zone.Points);
  const int32_t w = static_cast<int32_t>(std::min<int64_t>(rect.Width(), INT32_MAX));
  const int32_t h = static_cast<int32_t>(std::min<int64_t>(rect.Height(), INT32_MAX));
  if (cache.X() != rect.Left || cache.Y() != rect.Top) cache.SetOffset(rect.Left, rect.Top);
  cache.SetSize(w, h);
  TChannel inv;
  ZoneAdjustAndBlur(source, *this, zone, points, saturation, rect, radius, key, inv);

  // This layer's own selection, as resized down and back by the blurs.
  const TChannel* mask = ActiveMask(selection_);
  TChannel* planes[3] = {&R, &G, &B};
  TChannel* kept[3] = {&cache.R, &cache.G, &cache.B};
  const TChannel* bases[3] = {&source.R, &source.G, &source.B};
  for (int i = 0; i < 3; ++i) {
    planes[i]->ToneZoneBlendKeepRect(*planes[i], inv, rect, points, mask, *kept[i], key, *bases[i]);
    if (mask) RestoreMaskedOut(*planes[i], *bases[i], *mask, rect);
  }
}

void TKelLayer::ReblendToneZone(const TKelLayer& source, const TKelLayer& cache, const TChannel& key,
                                const TChannel::TTonePoints& points, const TRect& rect) {
  const TChannel::TTonePoints p = Ordered(points);
  const TChannel* mask = ActiveMask(selection_);
  R.ToneZoneReblendRect(source.R, cache.R, rect, p, mask, key);
  G.ToneZoneReblendRect(source.G, cache.G, rect, p, mask, key);
  B.ToneZoneReblendRect(source.B, cache.B, rect, p, mask, key);
}

}  // namespace vz
