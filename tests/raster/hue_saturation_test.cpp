#include "raster/hue_saturation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "raster/colour_models.h"
#include "raster/hsl_inline.h"

namespace vz {
namespace {

// The tables written from their formulas.
struct RefTables {
  int32_t hue[6][256], light[6][256], sat[6][256];
};

RefTables ReferenceTables(const THueSaturation& hs) {
  RefTables t{};
  for (int r = 0; r < 6; ++r) {
    const int k = r + 1;
    const int shift = static_cast<int>(std::trunc((hs.Hue[0] + hs.Hue[k]) * 255 / 360));
    int a = static_cast<int>(std::trunc((hs.Lightness[0] + hs.Lightness[k]) * 127 / 100));
    a = std::max(-255, std::min(255, a));
    int c = static_cast<int>(std::trunc((hs.Saturation[0] + hs.Saturation[k]) * 255 / 100));
    c = std::max(-255, std::min(255, c));
    for (int j = 0; j < 256; ++j) {
      int n = shift + j;
      if (n < 0)
        n += 255;
      else if (n >= 256)
        n -= 255;
      t.hue[r][j] = n;
      t.light[r][j] = a < 0 ? static_cast<int>(std::trunc(j * (a + 255.0) / 255.0))
                            : static_cast<int>(std::trunc(j + a * (255.0 - j) / 255.0));
      t.sat[r][j] = std::max(0, std::min(255, static_cast<int>(std::trunc(j * (c + 255.0) / 255.0))));
    }
  }
  return t;
}

int RefRow(int h) {
  if (h <= 20) return 0;
  if (h <= 63) return 1;
  if (h <= 105) return 2;
  if (h <= 148) return 3;
  if (h <= 191) return 4;
  if (h <= 233) return 5;
  return 0;
}

void RefApply(const RefTables& t, int& r, int& g, int& b) {
  double H, S, L;
  RgbToHsl(r / 255.0, g / 255.0, b / 255.0, H, S, L);
  const int h = static_cast<int>(std::nearbyint(H * 255));
  const int row = RefRow(h);
  const double h2 = t.hue[row][h] / 255.0;
  const double s2 = t.sat[row][static_cast<int>(std::nearbyint(S * 255))] / 255.0;
  const double l2 = t.light[row][static_cast<int>(std::nearbyint(L * 255))] / 255.0;
  double R, G, B;
  HslToRgb(h2, s2, l2, R, G, B);
  auto byte = [](double v) { return std::max(0, std::min(255, static_cast<int>(std::nearbyint(v * 255)))); };
  r = byte(R);
  g = byte(G);
  b = byte(B);
}

TEST(HueSaturationTables, MatchTheFormulasForEverySetting) {
  struct Case {
    int index;
    double hue, sat, light;
  };
  const Case cases[] = {{0, 0, 0, 0},    {0, 0, 100, 0},    {0, 0, -100, 0},  {0, 360, 0, 0},    {0, 0, 0, 100},
                        {0, 0, 0, -100}, {0, -45, 30, -20}, {1, 90, -40, 10}, {3, -200, 70, 55}, {6, 17.9, -3.3, 1}};
  for (const Case& c : cases) {
    THueSaturation hs;
    hs.SetRange(c.index, c.hue, c.sat, c.light);
    const RefTables t = ReferenceTables(hs);
    for (int r = 0; r < 6; ++r)
      for (int j = 0; j < 256; ++j) {
        ASSERT_EQ(hs.HueTable[r][j], t.hue[r][j]) << c.index << " " << c.hue << " row " << r << " j " << j;
        ASSERT_EQ(hs.LightTable[r][j], t.light[r][j]) << c.index << " " << c.light << " row " << r << " j " << j;
        ASSERT_EQ(hs.SatTable[r][j], t.sat[r][j]) << c.index << " " << c.sat << " row " << r << " j " << j;
      }
  }
}

TEST(HueSaturationTables, HandComputedValues) {
  THueSaturation hs;
  hs.SetRange(0, 0, 100, 0);
  for (int j = 0; j < 256; ++j) EXPECT_EQ(hs.SatTable[2][j], std::min(2 * j, 255));
  hs.SetRange(0, 0, -100, 0);
  for (int j = 0; j < 256; ++j) EXPECT_EQ(hs.SatTable[4][j], 0);
  hs.SetRange(0, 360, 0, 0);
  EXPECT_EQ(hs.HueTable[0][0], 255);
  for (int j = 1; j < 256; ++j) EXPECT_EQ(hs.HueTable[5][j], j);
  hs.SetRange(0, 0, 0, 100);
  EXPECT_EQ(hs.LightTable[0][128], 191);
  EXPECT_EQ(hs.LightTable[0][0], 127);  // j + a (255 - j) / 255 at j = 0
  EXPECT_EQ(hs.LightTable[0][255], 255);
  // Identity at creation.
  THueSaturation fresh;
  for (int r = 0; r < 6; ++r)
    for (int j = 0; j < 256; ++j) {
      EXPECT_EQ(fresh.HueTable[r][j], j);
      EXPECT_EQ(fresh.SatTable[r][j], j);
      EXPECT_EQ(fresh.LightTable[r][j], j);
    }
  // ResetRange leaves the tables.
  hs.ResetAll();
  EXPECT_EQ(hs.LightTable[0][128], 191);
  EXPECT_EQ(hs.Lightness[0], 0.0);
}

TEST(HueSaturationTables, ColourRows) {
  EXPECT_EQ(THueSaturation::RowOfHue(0), 0);
  EXPECT_EQ(THueSaturation::RowOfHue(20), 0);
  EXPECT_EQ(THueSaturation::RowOfHue(21), 1);
  EXPECT_EQ(THueSaturation::RowOfHue(63), 1);
  EXPECT_EQ(THueSaturation::RowOfHue(105), 2);
  EXPECT_EQ(THueSaturation::RowOfHue(148), 3);
  EXPECT_EQ(THueSaturation::RowOfHue(191), 4);
  EXPECT_EQ(THueSaturation::RowOfHue(233), 5);
  EXPECT_EQ(THueSaturation::RowOfHue(234), 0);
  EXPECT_EQ(THueSaturation::RowOfHue(255), 0);
  // Only the red range acts on pure red.
  THueSaturation hs;
  hs.SetRange(1, 0, -100, 0);
  TChannel r(2, 1), g(2, 1), b(2, 1);
  r.SetPixel(0, 0, 255);
  g.SetPixel(1, 0, 255);
  hs.Apply(r, g, b, 2, 1);
  EXPECT_EQ(r.GetPixel(0, 0), 128);
  EXPECT_EQ(g.GetPixel(0, 0), 128);
  EXPECT_EQ(b.GetPixel(0, 0), 128);
  // Green keeps what the identity gives (the round trip moves L = 0.5 to 128 / 255).
  TChannel r2(1, 1), g2(1, 1), b2(1, 1);
  g2.SetPixel(0, 0, 255);
  THueSaturation().Apply(r2, g2, b2, 1, 1);
  EXPECT_EQ(r.GetPixel(1, 0), r2.GetPixel(0, 0));
  EXPECT_EQ(g.GetPixel(1, 0), g2.GetPixel(0, 0));
  EXPECT_EQ(b.GetPixel(1, 0), b2.GetPixel(0, 0));
}

TEST(HueSaturationApply, InlineConversionsMatchTheColourModels) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const double R = (rng() % 256) / 255.0, G = (rng() % 256) / 255.0, B = (rng() % 256) / 255.0;
    double h1, s1, l1, h2, s2, l2;
    RgbToHsl(R, G, B, h1, s1, l1);
    hsl::ToHsl(R, G, B, h2, s2, l2);
    ASSERT_EQ(h1, h2);
    ASSERT_EQ(s1, s2);
    ASSERT_EQ(l1, l2);
    const double H = (rng() % 1000) / 999.0, S = (rng() % 256) / 255.0, L = (rng() % 256) / 255.0;
    double r1, g1, b1, r2, g2, b2;
    HslToRgb(H, S, L, r1, g1, b1);
    hsl::ToRgb(H, S, L, r2, g2, b2);
    ASSERT_EQ(r1, r2);
    ASSERT_EQ(g1, g2);
    ASSERT_EQ(b1, b2);
  }
}

TEST(HueSaturationApply, MatchesThePlainLoop) {
  struct Case {
    int index;
    double hue, sat, light;
  };
  const Case cases[] = {{0, 0, 0, 0},      {0, 0, 30, 0},     {0, 25, -20, 15},
                        {2, -60, 40, -30}, {5, 120, 100, 50}, {0, 360, 0, 0}};
  std::mt19937 rng(11);
  const int w = 157, h = 301;  // columns longer than one block of rows
  for (const Case& c : cases) {
    THueSaturation hs;
    hs.SetRange(c.index, c.hue, c.sat, c.light);
    TChannel r(w, h), g(w, h), b(w, h);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        r.SetPixel(x, y, uint8_t(rng()));
        g.SetPixel(x, y, uint8_t(rng()));
        b.SetPixel(x, y, uint8_t(rng()));
      }
    const TChannel r0 = r, g0 = g, b0 = b;
    hs.Apply(r, g, b, w, h);
    const RefTables t = ReferenceTables(hs);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        int rr = r0.GetPixel(x, y), gg = g0.GetPixel(x, y), bb = b0.GetPixel(x, y);
        RefApply(t, rr, gg, bb);
        ASSERT_EQ(r.GetPixel(x, y), rr) << x << "," << y;
        ASSERT_EQ(g.GetPixel(x, y), gg) << x << "," << y;
        ASSERT_EQ(b.GetPixel(x, y), bb) << x << "," << y;
      }
  }
}

TEST(HueSaturationApply, GreyAtMinusHundredAndNearIdentityAtCreation) {
  std::mt19937 rng(3);
  const int w = 16, h = 16;
  TChannel r(w, h), g(w, h), b(w, h);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      r.SetPixel(x, y, uint8_t(rng()));
      g.SetPixel(x, y, uint8_t(rng()));
      b.SetPixel(x, y, uint8_t(rng()));
    }
  TChannel r1 = r, g1 = g, b1 = b;
  THueSaturation fresh;
  fresh.Apply(r1, g1, b1, w, h);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      EXPECT_LE(std::abs(r1.GetPixel(x, y) - r.GetPixel(x, y)), 3);
      EXPECT_LE(std::abs(g1.GetPixel(x, y) - g.GetPixel(x, y)), 3);
      EXPECT_LE(std::abs(b1.GetPixel(x, y) - b.GetPixel(x, y)), 3);
    }
  THueSaturation grey;
  grey.SetRange(0, 0, -100, 0);
  grey.Apply(r, g, b, w, h);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(r.GetPixel(x, y), g.GetPixel(x, y));
      EXPECT_EQ(g.GetPixel(x, y), b.GetPixel(x, y));
    }
}

}  // namespace
}  // namespace vz
