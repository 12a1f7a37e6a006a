// The Retouch tab's arithmetic, against values worked out by hand.

#include "panels/retouch_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vz::retouch {
namespace {

TEST(RetouchMath, WidthClass) {
  const std::pair<int32_t, int32_t> cases[] = {{1201, 600}, {1200, 600}, {801, 400}, {401, 200},
                                               {400, 200},  {0, 200},    {-1, 200},  {100000, 600}};
  for (const auto& [w, rw] : cases) EXPECT_EQ(WidthClass(w), rw) << w;
}

TEST(RetouchMath, RecordFromTheTab) {
  struct Case {
    int32_t faceWidth;
    bool soft;
    int32_t s;
    uint8_t threshold;
    int32_t br;
  };
  // Soft: max(10, Round(S x 0.96)), Round(S x 1.2 x W / 600);
  // Medium1: max(10, Round(S x 1.4)), Round(S x 1.1 x W / 600).
  const Case cases[] = {
      {0, true, 5, 10, 2},       // 4.8 -> 10; 5 x 1.2 x 200 / 600 = 2
      {0, false, 30, 42, 11},    // 42; 30 x 1.1 / 3 = 11
      {500, true, 5, 10, 2},     // W 250: 6 x 250 / 600 = 2.5 -> 2 (half to even)
      {1500, true, 20, 19, 24},  // 19.2 -> 19; 20 x 1.2 = 24
      {900, false, 15, 21, 12},  // W 450: 15 x 1.1 x 450 / 600 = 12.375
  };
  for (const Case& c : cases) {
    TabValues v;
    v.faceWidth = c.faceWidth;
    v.softLight = c.soft;
    v.smoothness = c.s;
    v.skinSize = 3.7;
    v.skinSharp = 127;
    v.feather = 14.5;
    v.smooth = true;
    const TRetouchParams p = ParamsFromTab(v);
    SCOPED_TRACE(c.faceWidth);
    EXPECT_EQ(p.prBThreshold, c.threshold);
    EXPECT_EQ(p.prBR, c.br);
    EXPECT_EQ(p.prlighttype, 0);
    EXPECT_EQ(p.prBWidth, 14u);  // Round(14.5), half to even
    EXPECT_DOUBLE_EQ(p.prLR, 3.7);
    EXPECT_EQ(p.prHCOpacity, 127);
    EXPECT_EQ(p.prHPType, 1);
    EXPECT_EQ(p.prFwidth, c.faceWidth);
    EXPECT_DOUBLE_EQ(p.prPostCutOutR, 4.0);
    EXPECT_TRUE(p.prUseHContrast);
    EXPECT_FALSE(p.pruseHLClip);
  }
  // The skin type: Natural wins, then Smooth, then Texture; none gives 0.
  TabValues v;
  EXPECT_EQ(ParamsFromTab(v).prHPType, 0);
  v.texture = true;
  EXPECT_EQ(ParamsFromTab(v).prHPType, 2);
  v.smooth = true;
  EXPECT_EQ(ParamsFromTab(v).prHPType, 1);
  v.natural = true;
  EXPECT_EQ(ParamsFromTab(v).prHPType, 0);
}

TEST(RetouchMath, FilterGroupLightTable) {
  struct Case {
    int32_t radio, blur;
    int32_t type;
    double post;
    uint8_t threshold;
    int32_t br;
  };
  // W = 300.
  const Case cases[] = {
      {0, 10, 0, 4.0, 10, 6},  // Round(9.6) = 10; 10 x 1.2 x 300 / 600 = 6
      {1, 10, 0, 4.0, 14, 6},  // 14; 5.5 -> 6
      {2, 10, 1, 4.0, 20, 5},  // 2B = 20; 5
      {2, 4, 1, 4.0, 10, 2},   // 2B = 8 is not above 8: 10; 4 x 300 / 600 = 2
      {3, 10, 2, 6.0, 24, 4},  // Round(24); 10 x 0.8 / 2 = 4
      {3, 3, 2, 6.0, 10, 1},   // 7.2 -> 10; 1.2 -> 1
  };
  for (const Case& c : cases) {
    TRetouchParams p;
    p.prRwidth = 300;
    FilterGroupLight(p, c.radio, c.blur);
    SCOPED_TRACE(c.radio * 100 + c.blur);
    EXPECT_EQ(p.prlighttype, c.type);
    EXPECT_DOUBLE_EQ(p.prPostCutOutR, c.post);
    EXPECT_EQ(p.prBThreshold, c.threshold);
    EXPECT_EQ(p.prBR, c.br);
  }
}

// The record as read from the controls, before any scaling to the screen.
TRetouchParams ReadParams() {
  TRetouchParams read;
  read.prLR = 3.0;
  read.prPreCutOutR = 2.0;
  read.prPostCutOutR = 4.0;
  read.prBWidth = 15;
  read.prRwidth = 250;
  return read;
}

TEST(RetouchMath, PreviewScaling) {
  const TRetouchParams read = ReadParams();
  struct Case {
    int32_t zoom, faceWidth;
    double lr, pre, post;
    int32_t fwidth, rwidth, percent;
  };
  const Case cases[] = {
      {50, 501, 1.5, 1.0, 2.0, 250, 125, 50},    // 250.5 truncated
      {33, -1, 0.99, 0.66, 1.32, 0, 82, 33},     // -0.33 toward zero; 8250 div 100
      {100, 300, 3.0, 2.0, 4.0, 300, 250, 100},  // nothing scaled
      {200, 301, 3.0, 4.0, 4.0, 602, 250, 100},  // only the pre-cut-out radius
      {400, -1, 3.0, 8.0, 4.0, -4, 250, 100},    // -4: integer division
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    const PreviewScaling s = ScaleForPreview(read, c.zoom, c.faceWidth);
    EXPECT_NEAR(s.params.prLR, c.lr, 1e-12);
    EXPECT_NEAR(s.params.prPreCutOutR, c.pre, 1e-12);
    EXPECT_NEAR(s.params.prPostCutOutR, c.post, 1e-12);
    EXPECT_EQ(s.params.prBWidth, 0u);
    EXPECT_EQ(s.params.prFwidth, c.fwidth);
    EXPECT_EQ(s.params.prRwidth, c.rwidth);
    EXPECT_EQ(s.percent, c.percent);
  }
  // The ratio comes from the unscaled record.
  EXPECT_DOUBLE_EQ(PreviewRatio(read, 500, TRect{}), 0.5);
  EXPECT_DOUBLE_EQ(PreviewRatio(read, 0, TRect{100, 0, 600, 10}), 0.5);
  EXPECT_DOUBLE_EQ(PreviewRatio(read, -1, TRect{0, 0, 1000, 10}), 0.25);
}

TEST(RetouchMath, ZoomedRegion) {
  struct Case {
    int32_t zoom;
    TPoint origin;
    int32_t w, h;
    TRect region;
  };
  const Case cases[] = {
      // ox = Round(-5) = -5, oy = Round(2.5) = 2; width Round(55) - 5,
      // height Round(42.5) = 42 (half to even) - 2.
      {200, {-10, 5}, 100, 80, {-5, 2, 45, 42}},
      // ox = Round(-150.5) = -150, oy = Round(-3.5) = -4; width Round(200.5)
      // = 200 - 150, height Round(28.5) = 28 - 4.
      {200, {-301, -7}, 100, 50, {-150, -4, -100, 20}},
      // f = 3: ox = Round(-33.33) = -33, width Round(63.33) - 33.
      {300, {-100, 0}, 90, 60, {-33, 0, -3, 20}},
      // f = 1.5: Round(-40) = -40, width Round(133.33) - 40; height 80 - 20.
      {150, {-60, 30}, 140, 90, {-40, 20, 53, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    EXPECT_EQ(ZoomedRegion(c.zoom, c.origin, c.w, c.h), c.region);
  }
}

TEST(RetouchMath, DerivationFromAFaceWidth) {
  struct Case {
    int64_t w;
    double r;
    int32_t feather;
  };
  const Case cases[] = {{100, 1.2, 0}, {200, 1.2, 3}, {300, 1.4696, 4}, {1800, 4.2489, 10}, {46341, 9.2876, 21}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    const FaceDerivation d = DeriveFromFaceWidth(c.w);
    EXPECT_NEAR(d.r, c.r, 5e-5);
    EXPECT_EQ(d.feather, c.feather);
  }
  // Past 32 bits L stays exact: w = 100000 gives L = 1e10.
  EXPECT_NEAR(DeriveFromFaceWidth(100000).r, std::log(1.7e10) * 0.7756 - 7.7897, 1e-12);
}

// The hidden presets: L = ln(w x h), no value for empty bounds.
TEST(RetouchMath, DerivationFromTheSelectionBounds) {
  struct Case {
    int64_t w, h;
    double r;
    int32_t feather;
  };
  // ln(120000) = 11.6952: r 1.2811, feather Round(3.6101); ln(12000) = 9.3927:
  // r raised to 1.2, feather Round(-0.2271) = 0; 46341 x 46341 is past 32
  // bits: ln = 21.4876, r 8.8761, feather Round(19.9290).
  const Case cases[] = {{300, 400, 1.28113, 4}, {150, 80, 1.2, 0}, {1, 1, 1.2, -16}, {46341, 46341, 8.87606, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    const std::optional<FaceDerivation> d = DeriveFromBounds(c.w, c.h);
    ASSERT_TRUE(d.has_value());
    EXPECT_NEAR(d->r, c.r, 5e-5);
    EXPECT_EQ(d->feather, c.feather);
  }
  for (const auto& [w, h] : {std::pair<int64_t, int64_t>{0, 10}, {10, 0}, {-5, 10}, {0, 0}})
    EXPECT_FALSE(DeriveFromBounds(w, h).has_value()) << w << " x " << h;
}

// The small preview of the hidden group scales as the first form at every
// zoom, 200 % included.
TEST(RetouchMath, ScaleToScreenAtEveryZoom) {
  const TRetouchParams read = ReadParams();
  const TRetouchParams a = ScaleToScreen(read, 200, 301);
  EXPECT_DOUBLE_EQ(a.prLR, 6.0);
  EXPECT_DOUBLE_EQ(a.prPreCutOutR, 4.0);
  EXPECT_DOUBLE_EQ(a.prPostCutOutR, 8.0);
  EXPECT_EQ(a.prBWidth, 0u);
  EXPECT_EQ(a.prFwidth, 602);
  EXPECT_EQ(a.prRwidth, 500);
  const TRetouchParams b = ScaleToScreen(read, 33, -1);
  EXPECT_EQ(b.prFwidth, 0);
  EXPECT_EQ(b.prRwidth, 82);
  EXPECT_NEAR(b.prLR, 0.99, 1e-12);
}

TEST(RetouchMath, PresetsForLargeAndSmallPictures) {
  FacePreferences prefs;  // the defaults
  FacePreset large = PresetFor(1.4696, prefs);
  EXPECT_DOUBLE_EQ(large.medPiw, 1.4696);
  EXPECT_EQ(large.blur, 15);
  EXPECT_TRUE(large.highContrast);
  EXPECT_EQ(large.contrastOpacity, 30);  // 77 x 100 div 255
  prefs.autoRetouchIndex = 0;
  prefs.multiplierSmall = 2.0;
  prefs.blurSmall = 9;
  prefs.contrastOpaSmall = 255;
  const FacePreset small = PresetFor(1.2, prefs);
  EXPECT_NEAR(small.medPiw, 3.6, 1e-12);  // 1.2 x 1.5 x 2
  EXPECT_EQ(small.blur, 9);
  EXPECT_FALSE(small.highContrast);
  EXPECT_EQ(small.contrastOpacity, 100);
  prefs.autoRetouchIndex = 2;  // any other value is small too
  EXPECT_EQ(PresetFor(1.2, prefs).blur, 9);
}

TEST(RetouchMath, FaceWidthSquares) {
  struct Case {
    TPoint a, b;
    TRect square;
  };
  const Case cases[] = {
      {{100, 200}, {250, 220}, {125, 160, 225, 260}},  // e 50 around (175, 210)
      {{250, 220}, {100, 200}, {125, 160, 225, 260}},  // right to left: the same
      {{200, 100}, {200, 150}, {199, 124, 201, 126}},  // one above the other: 2 x 2
      {{10, 10}, {11, 10}, {9, 9, 11, 11}},            // e max(1, Round(1/3)); cx 10 + Round(0.5) = 10
      {{0, 0}, {3, 5}, {1, 1, 3, 3}},                  // e 1, cx 0 + Round(1.5) = 2, cy Round(2.5) = 2
  };
  for (const Case& c : cases) EXPECT_EQ(FaceWidthSquare(c.a, c.b), c.square);
}

TEST(RetouchMath, RubberLine) {
  struct Case {
    TPoint first;
    int32_t zoom;
    TPoint origin, mouse;
    LineGeometry g;
  };
  // s = (Trunc(x1 zoom / 100 + ox), Trunc(y1 zoom / 100 + oy)).
  const Case cases[] = {
      {{40, 30}, 200, {-10, 5}, {100, 20}, {60, 10, 50, 65, false}},  // right and above: up
      {{40, 30}, 200, {-10, 5}, {100, 90}, {60, 55, 50, 45, true}},   // right and below: down
      {{40, 30}, 200, {-10, 5}, {10, 20}, {0, 10, 80, 65, true}},     // left and above: down
      {{40, 30}, 200, {-10, 5}, {10, 90}, {0, 55, 80, 45, false}},    // left and below: up
      {{3, 3}, 50, {0, 0}, {1, 1}, {-9, -9, 20, 20, false}},          // s = (1, 1): on it
      {{5, 5}, 33, {0, 0}, {9, 9}, {-9, -9, 28, 28, true}},           // 1.65 -> 1
  };
  for (const Case& c : cases) {
    const LineGeometry g = RubberLine(c.first, c.zoom, c.origin, c.mouse);
    SCOPED_TRACE(c.mouse.X * 1000 + c.mouse.Y);
    EXPECT_EQ(g.left, c.g.left);
    EXPECT_EQ(g.top, c.g.top);
    EXPECT_EQ(g.width, c.g.width);
    EXPECT_EQ(g.height, c.g.height);
    EXPECT_EQ(g.slopeDown, c.g.slopeDown);
  }
}

}  // namespace
}  // namespace vz::retouch
