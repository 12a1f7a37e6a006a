/*
 * Checks the shadow and highlight adjustment of a layer by running it beside a plain scalar model
 * and requiring equal bytes. RefZone is that model: it fills a work layer from the source, takes a
 * grey key from the source and an inverted grey map from the altered work pixels, blurs both, then
 * overlays and blends through the weights of RefWindow. MakeScene and Zone supply seeded layers,
 * masks and settings. The tests run the direct pass, the cached pass with its later re-blend, and
 * the tone-range blur that prepares the key.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "platform/core/numbers.h"
#include "raster/hue_saturation.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "tests/raster/layer_test_fixtures.h"
#include "tests/support/working_scale.h"

namespace vz {
namespace {

using fixtures::FirstDifference;
using fixtures::RandomLayer;
using fixtures::SameLayer;
using testing::RefScale;
using TZone = TKelLayer::TToneZone;

// The tone window written from its five parts.
std::array<int, 256> RefWindow(int p1, int p2, int p3, int p4) {
  // Weights are in 1/256 and never 0. With points 50, 100, 150, 200, level 75 gets 25 x 5.12 =
  // 128, and so does level 175 on the way down. The order of the loops settles shared levels: the
  // plateau overwrites P1 when P1 = P2, and the tail overwrites P3 when P3 = P4.
  std::array<int, 256> t{};
  for (int v = 0; v <= p1; ++v) t[v] = 1;
  for (int v = p1 + 1; v < p2; ++v) t[v] = int(std::nearbyint((v - p1) * (256.0 / (p2 - p1))));
  for (int v = p2; v <= p3; ++v) t[v] = 256;
  for (int v = p3 + 1; v < p4; ++v) t[v] = int(std::nearbyint((v - p4) * (-256.0 / (p4 - p3))));
  for (int v = p4; v <= 255; ++v) t[v] = 1;
  // The tail loop has just set level 255 to 1; a window whose plateau runs to the top must get its
  // full weight back.
  if (p3 == 255 && p4 == 255) t[255] = 256;
  return t;
}

// Integer overlay of x by k, with the result inside 0..255: x = 64, k = 100 gives 6400 >> 7 = 50,
// and x = 200, k = 100 gives 255 - 8525 / 128 = 189.
int Overlay(int x, int k) { return x >= 128 ? 255 - (255 - x) * (255 - k) / 128 : (x * k) >> 7; }

// One zone pass written from its seven steps. `gateLayer` supplies the
// blend's selection (this layer); `cached` leaves out the opacity step, uses
// Work's own (resized) selection for the blend and stores the overlay.
void RefZone(const TKelLayer& gateLayer, const TKelLayer& source, TKelLayer& work, const TZone& z, int sat,
             const TRect& rect, double radius, bool cached, TChannel& key, TKelLayer* cache) {
  const int w = int(rect.Width()), h = int(rect.Height());
  TKelSelect* ws = work.Selection();
  if (&source != &work) {
    work.CopyFrom(source);
    // A source without a selection clears the flag, so a mask left in Work from an earlier pass
    // cannot limit this one.
    if (ws) {
      if (source.Selection())
        ws->CopyFrom(*source.Selection());
      else
        ws->HasSelection = false;
    }
  }
  key = TChannel::CreateAt(w, h, rect.Left, rect.Top);
  TChannel inv = TChannel::CreateAt(w, h, rect.Left, rect.Top);
  // The key is read from the source, before gamma, levels and saturation, so the tone window
  // judges the original brightness.
  for (int x = rect.Left; x < rect.Right; ++x)
    for (int y = rect.Top; y < rect.Bottom; ++y)
      key.SetPixel(
          x, y,
          uint8_t(std::nearbyint((source.R.GetPixel(x, y) + source.G.GetPixel(x, y) + source.B.GetPixel(x, y)) / 3.0)));
  const TChannel* wm = ws && ws->HasSelection ? &ws->Mask : nullptr;
  work.R.Levels(work.R, 0, 255, 0, 255, z.Gamma, wm);
  work.G.Levels(work.G, 0, 255, 0, 255, z.Gamma, wm);
  work.B.Levels(work.B, 0, 255, 0, 255, z.Gamma, wm);
  work.AutoLevels();
  THueSaturation hs;
  hs.SetRange(0, 0, sat, 0);
  hs.Apply(work.R, work.G, work.B, work.Width(), work.Height());
  // This must follow the tone steps because it inverts their result. A dark surround of 55 becomes
  // 200, and Overlay then lifts a pixel of 64 to 12800 >> 7 = 100.
  for (int x = rect.Left; x < rect.Right; ++x)
    for (int y = rect.Top; y < rect.Bottom; ++y)
      inv.SetPixel(
          x, y,
          uint8_t(255 - std::nearbyint((work.R.GetPixel(x, y) + work.G.GetPixel(x, y) + work.B.GetPixel(x, y)) / 3.0)));
  const TChannel::TTonePoints& p = z.Points;
  const double b = z.Scale * radius;
  const double f = RefScale(int64_t(w) * h, b);
  if (f != 1) {
    const int64_t n = std::llround(f * 1000);  // f = n / 1000 exactly
    // Integer division truncates, and the lower bound of 1 keeps a very narrow rectangle from
    // vanishing.
    const int rw = std::max(1, int(n * w / 1000)), rh = std::max(1, int(n * h / 1000));
    inv.Resize(rw, rh);
    key.Resize(rw, rh);
    // The mask has to match the reduced planes while they are blurred. Scaling it down and back
    // resamples it, so afterwards Work's mask can differ from the source's; the cached blend reads
    // this resampled one.
    if (ws) ws->Resize(rw, rh);
    const TChannel* m = ws && ws->HasSelection ? &ws->Mask : nullptr;
    const TRect red{rect.Left, rect.Top, rect.Left + rw, rect.Top + rh};
    // The radius shrinks with the picture, so the blur covers the same part of the image as at
    // full size.
    inv.GaussianBlurRect(inv, m, red, b * f);
    key.ToneRangeBlurRect(key, m, red, uint8_t(p.t4), uint8_t(p.t1), b * f);
    inv.Resize(w, h);
    key.Resize(w, h);
    if (ws) ws->Resize(w, h);
  } else {
    const TChannel* m = ws && ws->HasSelection ? &ws->Mask : nullptr;
    inv.GaussianBlurRect(inv, m, rect, b);
    key.ToneRangeBlurRect(key, m, rect, uint8_t(p.t4), uint8_t(p.t1), b);
  }
  const std::array<int, 256> T = RefWindow(p.t1, p.t2, p.t3, p.t4);
  const TKelSelect* gs = cached ? ws : gateLayer.Selection();
  // Work's flag decides whether to mask at all, while the mask values come from gs, whose own flag
  // is not consulted.
  const bool gate = ws && ws->HasSelection && gs;
  TChannel* planes[3] = {&work.R, &work.G, &work.B};
  const TChannel* bases[3] = {&source.R, &source.G, &source.B};
  TChannel* keep[3] = {cache ? &cache->R : nullptr, cache ? &cache->G : nullptr, cache ? &cache->B : nullptr};
  // Opacity in 1/256: 0.35 gives Round(89.6) = 90. At 256 the final mix returns r exactly, and at
  // 0 it returns the base.
  const int D = std::max(0, std::min(256, int(std::nearbyint(z.Opacity * 256))));
  for (int i = 0; i < 3; ++i)
    for (int x = rect.Left; x < rect.Right; ++x)
      for (int y = rect.Top; y < rect.Bottom; ++y) {
        const int base = bases[i]->GetPixel(x, y);
        const int o = Overlay(planes[i]->GetPixel(x, y), inv.GetPixel(x, y));
        const int wv = T[key.GetPixel(x, y)];
        // At weight 1 a brighter overlay changes nothing, and a darker one lowers the pixel by
        // one, because the shift rounds down. Base 100 and overlay 200 at weight 128 give 150.
        int r = ((256 - wv) * base + o * wv) >> 8;
        if (gate) {
          const int m = gs->Mask.GetPixel(x, y);
          // 0 and 255 are handled apart from the mix: at 255 the formula would still keep 1/256 of
          // the base and turn 255 over a base of 0 into 254.
          if (m == 0)
            r = base;
          else if (m != 255)
            r = ((256 - m) * base + r * m) >> 8;
          // The stored overlay has neither window weight nor mask in it, which lets a re-blend
          // apply other tone points. Pixels under mask 0 are not written to the cache.
          if (m != 0 && keep[i]) keep[i]->SetPixel(x, y, uint8_t(o));
        } else if (keep[i]) {
          keep[i]->SetPixel(x, y, uint8_t(o));
        }
        if (!cached) r = (base * (256 - D) + r * D) >> 8;
        // Overwriting the plane in place is fine because each pixel is read once, and the key and
        // inverted map were finished before this loop.
        planes[i]->SetPixel(x, y, uint8_t(r));
      }
}

struct Scene {
  // The tests attach sel to layer after MakeScene has returned, since SetSelection takes an
  // address and the scene may be moved on return.
  TKelLayer layer;
  TKelSelect sel;
};

Scene MakeScene(int w, int h, int left, int top, int mode /*0 none, 1 inactive, 2 active*/) {
  Scene s{RandomLayer(w, h, left, top, 41), TKelSelect(w, h, left, top, false)};
  // The mask is filled in each mode, so a pass that ignored a cleared flag would show up as
  // changed pixels.
  fixtures::FillMask(s.sel, 13);
  s.sel.HasSelection = mode == 2;
  return s;
}

TZone Zone(int p1, int p2, int p3, int p4, double gamma, double scale, double opacity) {
  TZone z;
  z.Points = {p1, p2, p3, p4};
  z.Gamma = gamma;
  z.Scale = scale;
  z.Opacity = opacity;
  return z;
}

TEST(ShadowHighlight, BothOpacitiesZeroLeaveTheLayer) {
  Scene s = MakeScene(20, 15, 0, 0, 2);
  s.layer.SetSelection(&s.sel);
  const TKelLayer orig = s.layer;
  // At opacity 0 the last mix is (base x 256) >> 8 = base, so the layer must match bit for bit,
  // not just closely.
  s.layer.ShadowHighlight(40, 5, s.layer.Area(), Zone(0, 20, 60, 90, 1.2, 1, 0), Zone(150, 180, 220, 255, 0.8, 1, 0));
  EXPECT_TRUE(SameLayer(s.layer, orig));
}

TEST(ShadowHighlight, FullWindowWeightsEveryLevelBy256) {
  const std::array<int32_t, 256> w = TChannel::ToneWindow({0, 0, 255, 255});
  for (int v = 0; v < 256; ++v) EXPECT_EQ(w[v], 256) << v;
  for (int v = 0; v < 256; ++v) EXPECT_EQ(RefWindow(0, 0, 255, 255)[v], 256) << v;
  // The sets cover two plain ramps, a plateau of one level, a window without ramps, and a plateau
  // that reaches 255 after a rising ramp.
  for (auto pts : {std::array<int, 4>{50, 100, 150, 200}, {0, 30, 30, 255}, {10, 10, 200, 200}, {40, 90, 255, 255}}) {
    const auto a = TChannel::ToneWindow({pts[0], pts[1], pts[2], pts[3]});
    const auto b = RefWindow(pts[0], pts[1], pts[2], pts[3]);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(a[v], b[v]) << pts[0] << " " << v;
  }
}

TEST(ShadowHighlight, ZonePassMatchesTheSevenSteps) {
  struct Case {
    int w, h, left, top;
    TRect rect;
    int mode;
    TZone z;
    int sat;
    double radius;
  };
  // The rectangles include a layer off the origin and one at a negative left edge. Scale
  // multiplies the radius before the reduction is chosen, so the third case works with 0.5 x 30 =
  // 15.
  const Case cases[] = {
      {30, 24, 0, 0, {0, 0, 30, 24}, 0, Zone(0, 30, 90, 140, 1.3, 1, 0.8), 30, 3},
      {30, 24, 2, 3, {5, 4, 32, 27}, 2, Zone(0, 0, 255, 255, 0.7, 1, 1), -20, 2},
      {29, 25, 0, 0, {0, 0, 29, 25}, 1, Zone(100, 150, 200, 250, 1, 0.5, 0.35), 0, 30},  // f 0.5 by radius
      {27, 21, -3, 0, {-3, 2, 24, 21}, 2, Zone(20, 20, 60, 60, 1.1, 1, 0.6), 15, 12},    // P1 = P2, P3 = P4
  };
  for (const Case& c : cases) {
    Scene s = MakeScene(c.w, c.h, c.left, c.top, c.mode);
    if (c.mode) s.layer.SetSelection(&s.sel);
    const int ww = int(c.rect.Width()), hh = int(c.rect.Height());
    // Work takes the size and origin of the rectangle, not of the layer, because both sides
    // address pixels by absolute coordinates.
    TKelLayer work(ww, hh, c.rect.Left, c.rect.Top);
    TKelSelect ws(ww, hh, c.rect.Left, c.rect.Top, false);
    work.SetSelection(&ws);
    s.layer.ToneZonePass(s.layer, work, c.z, c.sat, c.rect, c.radius);

    TKelLayer rwork(ww, hh, c.rect.Left, c.rect.Top);
    TKelSelect rws(ww, hh, c.rect.Left, c.rect.Top, false);
    rwork.SetSelection(&rws);
    TChannel key;
    RefZone(s.layer, s.layer, rwork, c.z, c.sat, c.rect, c.radius, false, key, nullptr);
    EXPECT_TRUE(SameLayer(work, rwork)) << c.w << ": " << FirstDifference(work, rwork);
  }
}

TEST(ShadowHighlight, ReducedZoneSizeTruncates) {
  // 1003 x 800 (f = 0.5): the zone pass blurs at Trunc(501.5) = 501 columns.
  Scene s = MakeScene(1003, 800, 0, 0, 0);
  const TRect rect = s.layer.Area();
  const TZone z = Zone(0, 40, 120, 200, 1.2, 1, 1);
  TKelLayer work(1003, 800);
  TKelSelect ws(1003, 800, false);
  work.SetSelection(&ws);
  // The area of 802,400 lies just above the 800,000 step. Rounding to 502 columns would resample
  // differently and change the bytes.
  s.layer.ToneZonePass(s.layer, work, z, 20, rect, 4);
  TKelLayer rwork(1003, 800);
  TKelSelect rws(1003, 800, false);
  rwork.SetSelection(&rws);
  TChannel key;
  RefZone(s.layer, s.layer, rwork, z, 20, rect, 4, false, key, nullptr);
  EXPECT_TRUE(SameLayer(work, rwork)) << FirstDifference(work, rwork);
}

TEST(ShadowHighlight, MaskZeroPixelsStayOnBothPaths) {
  Scene s = MakeScene(40, 30, 1, 2, 2);
  s.layer.SetSelection(&s.sel);
  const TKelLayer orig = s.layer;
  const TZone z1 = Zone(0, 20, 70, 120, 1.4, 1, 0.9), z2 = Zone(140, 190, 255, 255, 0.8, 1, 0.7);
  s.layer.ShadowHighlight(35, 3, TRect{1, 2, 41, 32}, z1, z2);
  // The preview: the cached pass into a result layer with its own selection.
  TKelLayer result(40, 30, 1, 2);
  TKelSelect resultSel(40, 30, 1, 2, false);
  result.SetSelection(&resultSel);
  TKelLayer cache;
  TChannel key;
  TKelLayer source = orig;
  source.SetSelection(&s.sel);
  result.ToneZonePassCached(source, key, z1, 35, TRect{1, 2, 41, 32}, 3, cache);
  int changed = 0;
  for (int x = 1; x < 41; ++x)
    for (int y = 2; y < 32; ++y) {
      // Pixels under mask 0 must be untouched on both paths. The count of changes elsewhere keeps
      // the test from passing when nothing was adjusted at all.
      const bool zero = s.sel.Mask.GetPixel(x, y) == 0;
      for (const TKelLayer* l : {&s.layer, &result}) {
        const bool same = l->R.GetPixel(x, y) == orig.R.GetPixel(x, y) &&
                          l->G.GetPixel(x, y) == orig.G.GetPixel(x, y) && l->B.GetPixel(x, y) == orig.B.GetPixel(x, y);
        if (zero)
          ASSERT_TRUE(same) << x << "," << y;
        else
          changed += !same;
      }
    }
  EXPECT_GT(changed, 0);
  // The OK path against two reference passes.
  TKelLayer ref = orig;
  ref.SetSelection(&s.sel);
  TKelLayer rwork(40, 30, 1, 2);
  TKelSelect rws(40, 30, 1, 2, false);
  rwork.SetSelection(&rws);
  RefZone(ref, ref, rwork, z1, 35, TRect{1, 2, 41, 32}, 3, false, key, nullptr);
  // The second zone works on the output of the first, so its key is the grey of the already
  // adjusted layer.
  ref.CopyFrom(rwork);
  rws.CopyFrom(s.sel);
  RefZone(ref, ref, rwork, z2, 35, TRect{1, 2, 41, 32}, 3, false, key, nullptr);
  ref.CopyFrom(rwork);
  EXPECT_TRUE(SameLayer(s.layer, ref)) << FirstDifference(s.layer, ref);
}

TEST(ShadowHighlight, CachedPassAndReblendEqualTheFullComputation) {
  for (int mode : {0, 2}) {
    // A radius of 12 reduces by 0.75: the selection goes down and back.
    Scene s = MakeScene(90, 70, 0, 0, mode);
    if (mode) s.layer.SetSelection(&s.sel);
    const TRect rect{3, 2, 87, 68};
    // Gamma, scale and opacity are equal in both zones; a re-blend can replace a full pass only
    // when nothing but the points differs.
    const TZone z1 = Zone(0, 30, 100, 160, 1.2, 1, 1), z2 = Zone(20, 60, 120, 255, 1.2, 1, 1);

    auto cachedPass = [&](const TZone& z, TKelLayer& result, TKelSelect& rs, TKelLayer& cache, TChannel& key) {
      result.SetSelection(&rs);
      result.ToneZonePassCached(s.layer, key, z, 25, rect, 12, cache);
    };
    TKelLayer r1(90, 70), c1;
    TKelSelect s1(90, 70, false);
    TChannel k1;
    cachedPass(z1, r1, s1, c1, k1);
    // Only the tone points differ: re-blend z1's result with z2's points.
    TZone z1b = z1;
    z1b.Points = z2.Points;
    TKelLayer r3(90, 70), c3;
    TKelSelect s3(90, 70, false);
    TChannel k3;
    cachedPass(z1b, r3, s3, c3, k3);
    // The cached key can serve both point sets although its blur is given t4 and t1: with t4 above
    // t1 the range is empty, so the blurred key does not depend on them.
    r1.ReblendToneZone(s.layer, c1, k1, z2.Points, rect);
    EXPECT_TRUE(SameLayer(r1, r3)) << mode << ": " << FirstDifference(r1, r3);

    // The cached pass against the reference steps.
    TKelLayer rr(90, 70), rc(84, 66, 3, 2);
    TKelSelect rs(90, 70, false);
    rr.SetSelection(&rs);
    TChannel rk;
    // The reference cache is made at the size of the rectangle, 84 x 66 at (3, 2), while c3 starts
    // out empty. Comparing the two therefore also checks the size and origin that the cached pass
    // gives it.
    RefZone(rr, s.layer, rr, z1b, 25, rect, 12, true, rk, &rc);
    EXPECT_TRUE(SameLayer(r3, rr)) << FirstDifference(r3, rr);
    EXPECT_TRUE(fixtures::SamePlane(k3, rk));
    EXPECT_TRUE(SameLayer(c3, rc)) << FirstDifference(c3, rc);
  }
}

// The zone pass calls the tone-range blur with Lo = P4 above Hi = P1: the
// range is empty and every pixel takes the plain masked kernel.
TEST(ToneRangeBlur, EmptyRangeIsThePlainMaskedGaussian) {
  struct Case {
    int lo, hi;
    double sigma;
    bool masked;
  };
  // Three of the pairs have Hi just one below Lo, the narrowest range that is still empty.
  const Case cases[] = {
      {200, 10, 2.0, false}, {255, 0, 0.3, true}, {1, 0, 4.5, true}, {255, 254, 1.0, false}, {130, 129, 0.5, true}};
  const TKelLayer l = RandomLayer(37, 29, 2, 1, 77);
  TKelSelect sel(37, 29, 2, 1, false);
  fixtures::FillMask(sel, 19);
  for (const Case& c : cases) {
    const TRect rect{4, 1, 36, 27};
    const TChannel* mask = c.masked ? &sel.Mask : nullptr;
    // Both planes start as copies of the input, so pixels outside the rectangle agree and whole
    // planes can be compared.
    TChannel a = l.G, b = l.G;
    a.ToneRangeBlurRect(l.G, mask, rect, uint8_t(c.lo), uint8_t(c.hi), c.sigma);
    // A positive sigma below 0.5 acts as 0.5, so the 0.3 case is compared with a blur of 0.5.
    b.GaussianBlurRect(l.G, mask, rect, std::max(c.sigma, 0.5));
    EXPECT_TRUE(fixtures::SamePlane(a, b)) << c.lo << " " << c.hi << " " << c.sigma;
  }
  // Sigma 0 is not raised to 0.5: it must equal a Gaussian call that is itself given 0.
  TChannel a = l.R, b = l.R;
  a.ToneRangeBlurRect(l.R, &sel.Mask, l.R.Bounds(), 90, 40, 0);
  b.GaussianBlurRect(l.R, &sel.Mask, l.R.Bounds(), 0);
  EXPECT_TRUE(fixtures::SamePlane(a, b));
}

}  // namespace
}  // namespace vz
