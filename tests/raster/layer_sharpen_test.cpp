/*
 * Checks the unsharp mask and the factor by which large areas or radii are reduced before
 * blurring. RefUnsharp is the scalar model: it blurs a copy of the rectangle, at reduced size when
 * the factor is below 1, and RefSharpen then pushes each plane away from its blurred copy through
 * the selection. Further tests build the reduced size by hand, reuse a stored blur with new
 * settings, and pin the factor in thousandths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/core/numbers.h"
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

// Base factor by area (1 up to 400,000, 0.8 up to 800,000, 0.5 up to
// 2,000,000, 0.4 up to 4,000,000, 0.3 above) times the reduction of the first
// radius test that holds (> 75: 0.1, > 50: 0.25, > 25: 0.5, > 10: 0.75).
TEST(WorkingScale, AreaAndRadiusBoundaries) {
  struct Case {
    int64_t area;
    double radius, scale;
  };
  // The limits belong to the lower step because the comparisons are strict: area 400,001 at radius
  // 25 gives 0.8 x 0.75 = 0.6, since 25 is not above 25.
  const Case cases[] = {
      {1, 0.1, 1.0},       {400000, 10, 1.0},    {400001, 10, 0.8},   {800000, 10, 0.8},  {800001, 10, 0.5},
      {2000000, 10, 0.5},  {2000001, 10, 0.4},   {4000000, 10, 0.4},  {4000001, 10, 0.3}, {400000, 10.01, 0.75},
      {400001, 25, 0.6},   {800001, 25.5, 0.25}, {2000000, 50, 0.25}, {2000001, 51, 0.1}, {4000000, 75, 0.1},
      {4000001, 76, 0.03}, {1, 75, 0.25},        {1, 76, 0.1},        {500000, 30, 0.4},  {3000000, 11, 0.3},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(TKelLayer::WorkingScale(c.area, c.radius), c.scale) << c.area << " " << c.radius;
}

// Plain sharpening loop of one plane against a blurred plane.
void RefSharpen(TChannel& plane, const TChannel& blurred, const TKelSelect* sel, const TRect& r, int threshold,
                double amount) {
  const bool active = sel && sel->HasSelection;
  for (int x = r.Left; x < r.Right; ++x)
    for (int y = r.Top; y < r.Bottom; ++y) {
      const int v = plane.GetPixel(x, y);
      int d = v - blurred.GetPixel(x, y);
      // The difference is doubled before the test: at threshold 10 a difference of 4 is dropped
      // and one of 5 is kept.
      if (std::abs(2 * d) < threshold) d = 0;
      int nv = static_cast<int>(std::nearbyint(v + amount * d));
      // Clamping comes before the mask mix. For v = 250 and a raw result of 300, mask 128 mixes
      // 250 with 255 and gives 252.
      nv = std::max(0, std::min(255, nv));
      if (active) {
        const int m = sel->Mask.GetPixel(x, y);
        if (m == 0) continue;
        if (m != 255) nv = (v * (256 - m) + nv * m) >> 8;
      }
      plane.SetPixel(x, y, static_cast<uint8_t>(nv));
    }
}

// The one-shot unsharp mask written from its steps.
void RefUnsharp(TKelLayer& l, int threshold, const TRect& rect, double radius, double amount, double scale) {
  // The rectangle may reach past the layer. It is clipped first, so the area that picks the factor
  // is the clipped one, and an empty result leaves the layer as it was.
  const TRect r = Intersect(rect, l.Area());
  if (r.IsEmpty()) return;
  const int w = static_cast<int>(r.Width()), h = static_cast<int>(r.Height());
  const double R = radius * scale;
  const double f = RefScale(int64_t(w) * h, R);
  // The floor of 0.5 applies after the reduction; the case with radius 0.1 reaches it.
  const double sigma = std::max(R * f, 0.5);
  TKelLayer temp(w, h, r.Left, r.Top);
  // The temporary layer needs a selection of its own because the mask is shrunk with the pixels,
  // while the layer's mask must keep its size for RefSharpen.
  TKelSelect tempSel(w, h, r.Left, r.Top, false);
  temp.SetSelection(&tempSel);
  temp.CopyFrom(l);
  if (l.Selection()) tempSel.CopyFrom(*l.Selection());
  if (f >= 1) {
    temp.GaussianBlurRect(temp, r, sigma);
  } else {
    // Round(f w) of the exact fraction f = n / 1000.
    const int64_t n = std::llround(f * 1000);
    // Half-way sizes go to the even neighbour here, so 501.5 becomes 502, where the shadow and
    // highlight zone pass truncates to 501.
    const int rw = std::max(1, static_cast<int>(DivRoundHalfEven(n * w, 1000)));
    const int rh = std::max(1, static_cast<int>(DivRoundHalfEven(n * h, 1000)));
    temp.Resize(rw, rh);
    tempSel.Resize(rw, rh);
    temp.GaussianBlurRect(temp, TRect{r.Left, r.Top, r.Left + rw, r.Top + rh}, sigma);
    // The small selection is not scaled back, since the sharpening below reads the mask of l.
    temp.Resize(w, h);
  }
  RefSharpen(l.R, temp.R, l.Selection(), r, threshold, amount);
  RefSharpen(l.G, temp.G, l.Selection(), r, threshold, amount);
  RefSharpen(l.B, temp.B, l.Selection(), r, threshold, amount);
  // Alpha is sharpened like a colour plane, with the same threshold, amount and mask.
  if (l.HasAlpha()) RefSharpen(*l.Alpha(), *temp.Alpha(), l.Selection(), r, threshold, amount);
}

// Inactive attaches a filled mask with its flag off, which has to act like no selection.
enum class Sel { None, Inactive, Active };

TEST(UnsharpMask, MatchesThePlainSteps) {
  struct Case {
    int w, h, left, top;
    TRect rect;
    int threshold;
    double radius, amount, scale;
    Sel sel;
    bool alpha;
  };
  // The last case covers 403,000 pixels, so 0.8 by area and 0.5 by radius combine to 0.4 and the
  // blur runs with sigma 12.
  const Case cases[] = {
      {40, 30, 0, 0, {0, 0, 40, 30}, 0, 2.0, 1.5, 1.0, Sel::None, false},
      {40, 30, 3, 5, {1, 7, 50, 33}, 10, 1.3, 0.7, 1.0, Sel::Active, true},
      {33, 21, -4, 2, {-10, 0, 20, 19}, 4, 0.1, 2.0, 1.0, Sel::Inactive, false},
      {35, 27, 0, 0, {5, 3, 35, 27}, 6, 12, 1.0, 1.0, Sel::Active, false},     // reduced radius: f 0.75
      {650, 620, 0, 0, {0, 0, 650, 620}, 3, 30, 0.8, 1.0, Sel::Active, true},  // f 0.8 x 0.5
  };
  for (const Case& c : cases) {
    TKelLayer l = RandomLayer(c.w, c.h, c.left, c.top, 5, c.alpha);
    TKelSelect sel(c.w, c.h, c.left, c.top, false);
    fixtures::FillMask(sel, 9);
    sel.HasSelection = c.sel == Sel::Active;
    if (c.sel != Sel::None) l.SetSelection(&sel);
    TKelLayer ref = l;
    l.UnsharpMask(c.threshold, c.rect, {c.radius, c.amount, c.scale});
    RefUnsharp(ref, c.threshold, c.rect, c.radius, c.amount, c.scale);
    EXPECT_TRUE(SameLayer(l, ref)) << c.w << "x" << c.h << ": " << FirstDifference(l, ref);
  }
}

TEST(UnsharpMask, NothingChangesAboveThresholdOrAtAmountZeroOrUnderMaskZero) {
  const TKelLayer orig = RandomLayer(30, 20, 0, 0, 3, true);
  TKelLayer a = orig;
  // The doubled difference is at most 2 x 255 = 510, so a threshold of 511 drops each one.
  a.UnsharpMask(511, a.Area(), {3, 5, 1});
  EXPECT_TRUE(SameLayer(a, orig));
  TKelLayer b = orig;
  b.UnsharpMask(0, b.Area(), {3, 0, 1});
  EXPECT_TRUE(SameLayer(b, orig));
  TKelLayer c = orig;
  TKelSelect sel(30, 20, false);
  fixtures::FillMask(sel, 4);
  sel.HasSelection = true;
  c.SetSelection(&sel);
  c.UnsharpMask(0, c.Area(), {3, 5, 1});
  int changed = 0;
  for (int x = 0; x < 30; ++x)
    for (int y = 0; y < 20; ++y) {
      if (sel.Mask.GetPixel(x, y) == 0) {
        ASSERT_EQ(c.R.GetPixel(x, y), orig.R.GetPixel(x, y));
        ASSERT_EQ(c.Alpha()->GetPixel(x, y), orig.Alpha()->GetPixel(x, y));
      } else {
        changed += c.R.GetPixel(x, y) != orig.R.GetPixel(x, y);
      }
    }
  EXPECT_GT(changed, 0);
}

TEST(UnsharpMask, ReducedWidthRoundsHalfToEven) {
  // 1003 x 1000 at a radius of at most 10: f = 0.5, Round(501.5) = 502.
  TKelLayer l = RandomLayer(1003, 1000, 0, 0, 8);
  TKelLayer ref = l;
  l.UnsharpMask(0, l.Area(), {4, 1, 1});
  TKelLayer temp = ref;
  temp.Resize(502, 500);
  // Sigma is 4 x 0.5 = 2. The sizes are written out by hand so that the test does not lean on the
  // rounding in RefUnsharp.
  temp.GaussianBlurRect(temp, TRect{0, 0, 502, 500}, 2.0);
  temp.Resize(1003, 1000);
  RefSharpen(ref.R, temp.R, nullptr, ref.Area(), 0, 1);
  RefSharpen(ref.G, temp.G, nullptr, ref.Area(), 0, 1);
  RefSharpen(ref.B, temp.B, nullptr, ref.Area(), 0, 1);
  EXPECT_TRUE(SameLayer(l, ref)) << FirstDifference(l, ref);
}

TEST(UnsharpMask, BufferedThenReappliedEqualsBuffered) {
  for (bool withSelection : {true, false}) {
    const TKelLayer orig = RandomLayer(700, 600, 2, 1, 12);  // f = 0.8: a reduced blur
    TKelSelect sel(700, 600, 2, 1, false);
    fixtures::FillMask(sel, 2);
    sel.HasSelection = true;
    const TRect rect{10, 5, 690, 590};

    TKelLayer direct = orig;
    if (withSelection) direct.SetSelection(&sel);
    TKelLayer work1(680, 585, rect.Left, rect.Top);
    TKelSelect workSel1(680, 585, rect.Left, rect.Top, false);
    work1.SetSelection(&workSel1);
    direct.UnsharpMaskBuffered(8, rect, {6, 1.7, 1}, work1);

    TKelLayer reused = orig;
    if (withSelection) reused.SetSelection(&sel);
    TKelLayer work2(680, 585, rect.Left, rect.Top);
    TKelSelect workSel2(680, 585, rect.Left, rect.Top, false);
    work2.SetSelection(&workSel2);
    // The buffer is filled with another threshold and amount on purpose: re-applying 8 and 1.7 can
    // match the direct result only if the buffer holds the blur and not a sharpened picture.
    reused.UnsharpMaskBuffered(0, rect, {6, 0.4, 1}, work2);
    EXPECT_FALSE(SameLayer(reused, direct));
    // The preview restores its pixels before each new amount.
    TKelLayer restored = orig;
    if (withSelection) restored.SetSelection(&sel);
    restored.ReapplyUnsharpMask(work2, 8, 1.7, rect);
    EXPECT_TRUE(SameLayer(restored, direct)) << FirstDifference(restored, direct);
    // The buffer and its selection must still have the rectangle's width after use, so that the
    // next amount can be applied from them.
    EXPECT_EQ(work2.Width(), 680);
    EXPECT_EQ(workSel2.Width(), 680);
  }
}

// The factor in thousandths, by hand: 0.3 x 0.75 = 0.225 exactly (the double
// product 0.22499999999999998 truncated 120 x 0.225 = 27 to 26).
TEST(WorkingScale, ThousandthsAreExact) {
  struct Case {
    int64_t area;
    double radius;
    int32_t perMille;
  } cases[] = {{400000, 10, 1000}, {400001, 11, 600},  {2000000, 26, 250}, {2000001, 11, 300},
               {4000001, 11, 225}, {4000001, 26, 150}, {4000001, 51, 75},  {4000001, 76, 30}};
  for (const Case& c : cases) {
    EXPECT_EQ(TKelLayer::WorkingScalePerMille(c.area, c.radius), c.perMille) << c.area << " " << c.radius;
    // Exact equality is intended: the factor has to be the whole number of thousandths divided by
    // 1000, not a product of two rounded doubles.
    EXPECT_EQ(TKelLayer::WorkingScale(c.area, c.radius), c.perMille / 1000.0) << c.area << " " << c.radius;
  }
}

}  // namespace
}  // namespace vz
