// Inpainting: crop and scale numbers, the eikonal step, initial flags, the
// flat-background heal with and without texture, and the guards.

#include "raster/inpaint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "layer_test_fixtures.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace vz {
namespace {

TKelLayer Flat(int w, int h, uint8_t v) {
  TKelLayer l(w, h);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) l.R.SetPixel(x, y, v), l.G.SetPixel(x, y, v), l.B.SetPixel(x, y, v);
  return l;
}

void Box(TKelSelect& s, int l, int t, int r, int b, uint8_t v = 255) {  // inclusive
  for (int x = l; x <= r; ++x)
    for (int y = t; y <= b; ++y) s.Mask.SetPixel(x, y, v);
  s.HasSelection = true;
}

TEST(Inpaint, CropScaleAndGrowth) {
  TKelLayer src(600, 400);
  {
    TInpaint ip(600, 400);
    TKelSelect s(600, 400, false);
    Box(s, 150, 100, 249, 159);  // 100 x 60
    ASSERT_TRUE(ip.ComputeCrop(src, s, 0, 0, 0));
    EXPECT_DOUBLE_EQ(ip.Scale, 20.0 / 59.0);
    const int grow = 30;  // Round(10 x 59 / 20 = 29.5) = 30
    EXPECT_EQ(ip.Crop, (TInclusiveRect{150 - grow, 100 - grow, 249 + grow, 159 + grow}));
    EXPECT_EQ(ip.SourceRect, ip.Crop);
  }
  {
    // 99.5 rounds to 100, the margin is added on its own; clamped to >= 1.
    TInpaint ip(600, 400);
    TKelSelect s(600, 400, false);
    Box(s, 100, 150, 299, 349);
    ASSERT_TRUE(ip.ComputeCrop(src, s, 0, 0, 3));
    EXPECT_EQ(ip.Crop, (TInclusiveRect{1, 47, 402, 399}));
  }
  {
    // Touching the left edge: Left 0 before growing, 1 after.
    TInpaint ip(600, 400);
    TKelSelect s(600, 400, false);
    Box(s, 0, 100, 9, 109);
    ASSERT_TRUE(ip.ComputeCrop(src, s, 0, 0, 0));
    EXPECT_DOUBLE_EQ(ip.Scale, 1.0);
    EXPECT_EQ(ip.Crop, (TInclusiveRect{1, 90, 19, 119}));
  }
  {
    // A clone offset near an edge moves the matching crop edge; sizes stay equal.
    TInpaint ip(600, 400);
    TKelSelect s(600, 400, false);
    Box(s, 20, 20, 39, 39);
    ASSERT_TRUE(ip.ComputeCrop(src, s, 15, -7, 0));
    EXPECT_EQ(ip.SourceRect, (TInclusiveRect{1, 17, 34, 56}));
    EXPECT_EQ(ip.Crop, (TInclusiveRect{16, 10, 49, 49}));
    TInpaint ip2(600, 400);
    ASSERT_TRUE(ip2.ComputeCrop(src, s, -570, 0, 0));
    EXPECT_EQ(ip2.SourceRect.Right, 599);
    EXPECT_EQ(ip2.Crop.Right, 29);
    EXPECT_EQ(ip2.Crop.Right - ip2.Crop.Left, ip2.SourceRect.Right - ip2.SourceRect.Left);
  }
  {
    // A one-row selection: zero height uses Scale 1.
    TInpaint ip(600, 400);
    TKelSelect s(600, 400, false);
    Box(s, 100, 100, 300, 100);
    ASSERT_TRUE(ip.ComputeCrop(src, s, 0, 0, 0));
    EXPECT_EQ(ip.Scale, 1.0);
  }
}

TEST(Inpaint, EikonalAndInitialFlags) {
  TInpaint ip(7, 7);
  TKelSelect ws(7, 7, false);
  Box(ws, 2, 2, 4, 4);
  ip.InitFlags(ws);
  int band = 0, inside = 0;
  for (int x = 0; x < 7; ++x)
    for (int y = 0; y < 7; ++y) {
      band += ip.Flags[x][y] == TInpaint::kBand;
      inside += ip.Flags[x][y] == TInpaint::kInside;
    }
  EXPECT_EQ(band, 8);
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(ip.Times[3][3], 4294967295.0);
  ASSERT_EQ(ip.Band.size(), 8u);
  EXPECT_EQ(ip.Band.front().X, 2);
  EXPECT_EQ(ip.Band.front().Y, 2);
  EXPECT_EQ(ip.Band.back().X, 4);
  EXPECT_EQ(ip.Band.back().Y, 4);
  // (2,2) band, (3,3) inside, (0,0) known.
  EXPECT_EQ(ip.SolveEikonal(2, 2, 3, 3), 4294967295.0);
  ip.Times[0][0] = 3.0;
  EXPECT_EQ(ip.SolveEikonal(2, 2, 0, 0), 4.0);
  EXPECT_EQ(ip.SolveEikonal(0, 0, 3, 3), 4.0);
  EXPECT_DOUBLE_EQ(ip.SolveEikonal(1, 0, 0, 1), std::sqrt(2.0) / 2.0);
  ip.Times[1][0] = 0.0;
  ip.Times[0][1] = 5.0;  // d² > 2: r = 0, t = 2.5 < 5, then 2.5 again: infinity
  EXPECT_EQ(ip.SolveEikonal(1, 0, 0, 1), 4294967295.0);
}

TEST(Inpaint, ThreeByThreeRegionEstimatesOnlyItsCentre) {
  TInpaint ip(9, 9);
  TKelSelect ws(9, 9, false);
  Box(ws, 3, 3, 5, 5);
  TKelLayer work = fixtures::RandomLayer(9, 9, 0, 0, 31);
  const TKelLayer before = fixtures::RandomLayer(9, 9, 0, 0, 31);
  ip.InitFlags(ws);
  const std::vector<TInpaint::TBandRecord> initial = ip.Band;
  ip.MarchTimes();
  ip.SmoothTimes();
  ip.Flags = ip.InitialFlags;
  ip.Band = initial;
  ip.MarchFill(work);
  int changed = 0;
  for (int x = 0; x < 9; ++x)
    for (int y = 0; y < 9; ++y) {
      const bool differs = work.R.GetPixel(x, y) != before.R.GetPixel(x, y) ||
                           work.G.GetPixel(x, y) != before.G.GetPixel(x, y) ||
                           work.B.GetPixel(x, y) != before.B.GetPixel(x, y);
      if (x != 4 || y != 4) {
        EXPECT_FALSE(differs) << x << "," << y;
      }
      changed += differs;
    }
  EXPECT_LE(changed, 1);
  EXPECT_EQ(ip.Flags[4][4], TInpaint::kKnown);
}

TEST(Inpaint, FlatBackgroundHealsExactlyWithoutTexture) {
  const uint8_t v = 180, b = 60;
  TKelLayer src = Flat(120, 90, v);
  TKelSelect s(120, 90, false);
  Box(s, 50, 40, 61, 51);  // 12 x 12, short side 11: Scale 1, crop 32 x 32
  for (int x = 53; x <= 58; ++x)
    for (int y = 43; y <= 48; ++y) src.R.SetPixel(x, y, b), src.G.SetPixel(x, y, b), src.B.SetPixel(x, y, b);
  TKelLayer target = Flat(120, 90, 7);
  TInpaint ip(120, 90);
  ASSERT_TRUE(ip.Fill(src, target, s, 0, 0, 0, 1.0));
  EXPECT_EQ(ip.Crop, (TInclusiveRect{40, 30, 71, 61}));
  for (int x = 0; x < 120; ++x)
    for (int y = 0; y < 90; ++y) {
      const bool sel = x >= 50 && x <= 61 && y >= 40 && y <= 51;
      const bool blob = x >= 53 && x <= 58 && y >= 43 && y <= 48;
      const int expected = !sel ? 7 : blob ? (b + 255 * v) >> 8 : v;
      ASSERT_EQ(target.R.GetPixel(x, y), expected) << x << "," << y;
      ASSERT_EQ(target.B.GetPixel(x, y), expected) << x << "," << y;
    }
  // The same input twice gives the same output.
  TKelLayer again = Flat(120, 90, 7);
  TInpaint ip2(120, 90);
  ip2.Fill(src, again, s, 0, 0, 0, 1.0);
  EXPECT_TRUE(fixtures::SameLayer(target, again));
}

TEST(Inpaint, FlatBackgroundHealsExactlyWithTextureFromAFlatArea) {
  const uint8_t v = 150, b = 30;
  TKelLayer src = Flat(300, 200, v);
  TKelSelect s(300, 200, false);
  Box(s, 100, 80, 139, 119);  // 40 x 40: Scale 20/39, crop 80 x 80
  for (int x = 112; x <= 127; ++x)
    for (int y = 92; y <= 107; ++y) src.R.SetPixel(x, y, b), src.G.SetPixel(x, y, b), src.B.SetPixel(x, y, b);
  for (double divisor : {1.0, 0.0}) {
    TKelLayer target = Flat(300, 200, 7);
    TInpaint ip(300, 200);
    ASSERT_TRUE(ip.Fill(src, target, s, -90, 0, 0, divisor));
    EXPECT_GT(ip.Crop.Right - ip.Crop.Left + 1, 40);
    for (int x = 0; x < 300; ++x)
      for (int y = 0; y < 200; ++y) {
        const bool sel = x >= 100 && x <= 139 && y >= 80 && y <= 119;
        const bool blob = x >= 112 && x <= 127 && y >= 92 && y <= 107;
        const int expected = !sel ? 7 : blob ? (b + 255 * v) >> 8 : v;
        ASSERT_EQ(target.G.GetPixel(x, y), expected) << x << "," << y << " divisor " << divisor;
      }
  }
}

TEST(Inpaint, RandomPicturesKeepUnselectedPixelsAndRepeat) {
  std::mt19937 rng(5);
  for (int round = 0; round < 4; ++round) {
    const int w = 90 + round * 13, h = 70 + round * 7;
    TKelLayer src = fixtures::RandomLayer(w, h, 0, 0, 100 + round);
    TKelSelect s(w, h, false);
    const int cx = 10 + int(rng() % (w - 20)), cy = 10 + int(rng() % (h - 20)), r = 3 + int(rng() % (8 + round * 6));
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) s.Mask.SetPixel(x, y, uint8_t(1 + rng() % 255));
    s.HasSelection = true;
    TKelLayer a = fixtures::RandomLayer(w, h, 0, 0, 200 + round), b = fixtures::RandomLayer(w, h, 0, 0, 200 + round);
    const TKelLayer before = fixtures::RandomLayer(w, h, 0, 0, 200 + round);
    TInpaint p1(w, h), p2(w, h);
    p1.Fill(src, a, s, int(rng() % 9) - 4, int(rng() % 9) - 4, 2, 1.5);
    p2.Fill(src, b, s, 0, 0, 2, 1.5);
    TInpaint p3(w, h);
    TKelLayer c = fixtures::RandomLayer(w, h, 0, 0, 200 + round);
    p3.Fill(src, c, s, 0, 0, 2, 1.5);
    EXPECT_TRUE(fixtures::SameLayer(b, c));
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        const bool changed =
            b.R.GetPixel(x, y) != before.R.GetPixel(x, y) || b.G.GetPixel(x, y) != before.G.GetPixel(x, y);
        if (s.Mask.GetPixel(x, y) == 0) {
          ASSERT_FALSE(changed) << x << "," << y;
          ASSERT_EQ(a.R.GetPixel(x, y), before.R.GetPixel(x, y));
        }
        if (changed) {
          ASSERT_GE(x, p2.Crop.Left);
          ASSERT_LE(x, p2.Crop.Right);
          ASSERT_GE(y, p2.Crop.Top);
          ASSERT_LE(y, p2.Crop.Bottom);
        }
      }
  }
}

TEST(Inpaint, GuardsLeaveTargetUnchanged) {
  TKelLayer src = fixtures::RandomLayer(60, 50, 0, 0, 1);
  const TKelLayer before = fixtures::RandomLayer(60, 50, 0, 0, 2);
  TKelLayer target = fixtures::RandomLayer(60, 50, 0, 0, 2);
  TKelSelect empty(60, 50, false);
  TInpaint ip(60, 50);
  EXPECT_FALSE(ip.Fill(src, target, empty, 0, 0, 0, 1.0));
  EXPECT_EQ(ip.Crop, (TInclusiveRect{60, 50, 0, 0}));
  EXPECT_TRUE(fixtures::SameLayer(target, before));

  TKelSelect s(60, 50, false);
  Box(s, 20, 20, 30, 30);
  TKelLayer moved = fixtures::RandomLayer(60, 50, 3, 0, 1);
  EXPECT_FALSE(ip.Fill(moved, target, s, 0, 0, 0, 1.0));
  EXPECT_TRUE(fixtures::SameLayer(target, before));

  // A failure inside Fill frees everything and leaves Target as it was.
  for (int step : {2, 4, 7, 10, 13}) {
    TInpaint f(60, 50);
    f.StepHook = [step](int32_t k) {
      if (k == step) throw std::runtime_error("forced");
    };
    EXPECT_THROW(f.Fill(src, target, s, 0, 0, 0, 1.0), std::runtime_error);
    EXPECT_TRUE(fixtures::SameLayer(target, before));
  }
}

}  // namespace
}  // namespace vz
