#include "raster/hue_saturation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "raster/colour_models.h"
#include "raster/hsl_inline.h"
#include "tests/support/cpu_levels.h"
#include "tests/support/scoped_threads.h"

namespace vz {
namespace {

int RefRow(int h) {
  if (h <= 20) return 0;
  if (h <= 63) return 1;
  if (h <= 105) return 2;
  if (h <= 148) return 3;
  if (h <= 191) return 4;
  if (h <= 233) return 5;
  return 0;
}

// Apply written from its steps, on the object's own tables (their values
// are anchored by hand below).
// Random bytes in three planes, pixel by pixel down each column.
void FillRandom(TChannel& r, TChannel& g, TChannel& b, int w, int h, std::mt19937& rng) {
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      r.SetPixel(x, y, uint8_t(rng()));
      g.SetPixel(x, y, uint8_t(rng()));
      b.SetPixel(x, y, uint8_t(rng()));
    }
}

void RefApply(const THueSaturation& t, int& r, int& g, int& b) {
  double H, S, L;
  RgbToHsl(r / 255.0, g / 255.0, b / 255.0, H, S, L);
  const int h = static_cast<int>(std::nearbyint(H * 255));
  const int row = RefRow(h);
  const double h2 = t.HueTable[row][h] / 255.0;
  const double s2 = t.SatTable[row][static_cast<int>(std::nearbyint(S * 255))] / 255.0;
  const double l2 = t.LightTable[row][static_cast<int>(std::nearbyint(L * 255))] / 255.0;
  double R, G, B;
  HslToRgb(h2, s2, l2, R, G, B);
  auto byte = [](double v) { return std::max(0, std::min(255, static_cast<int>(std::nearbyint(v * 255)))); };
  r = byte(R);
  g = byte(G);
  b = byte(B);
}

// Table entries worked out by hand from the settings. The shift, the
// lightness step a and the saturation step c are truncated toward zero, the
// hue byte wraps by 255, and a row combines the master with its own range.
TEST(HueSaturationTables, SettingsGiveTheEntriesWorkedOutByHand) {
  struct Setting {
    int index;
    double hue, sat, light;
  };
  struct Entry {
    int row, j, hue, light, sat;
  };
  struct Case {
    std::vector<Setting> settings;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      // Master hue -45: shift trunc(-31.875) = -31; lightness -20: a = trunc(-25.4) = -25,
      // j (a + 255) / 255 = j 230 / 255; saturation 30: c = trunc(76.5) = 76, j 331 / 255.
      {{{0, -45, 30, -20}},
       {{0, 0, 224, 0, 0},        // 0 - 31 + 255
        {3, 31, 0, 27, 40},       // 31 230 / 255 = 27.96; 31 331 / 255 = 40.2
        {5, 100, 69, 90, 129},    // 100 230 / 255 = 90.2; 100 331 / 255 = 129.8
        {2, 196, 165, 176, 254},  // 176.8; 254.4
        {4, 200, 169, 180, 255},  // 180.4; 259.6 clamped
        {1, 255, 224, 230, 255}}},
      // Red only, hue 90: shift trunc(63.75) = 63; lightness 10: a = trunc(12.7) = 12,
      // j + 12 (255 - j) / 255; saturation -40: c = -102, j 153 / 255. Other rows stay the identity.
      {{{1, 90, -40, 10}},
       {{0, 0, 63, 12, 0},
        {0, 100, 163, 107, 60},   // 100 + 7.29; 100 x 0.6
        {0, 192, 255, 194, 115},  // 192 + 2.96; 115.2
        {0, 193, 1, 195, 115},    // 256 - 255
        {0, 200, 8, 202, 120},    // 263 - 255; 200 + 2.59
        {0, 255, 63, 255, 153},
        {1, 200, 200, 200, 200}}},
      // Cyan range (index 3, row 2) hue -200: shift trunc(-141.67) = -141; lightness 55:
      // a = trunc(69.85) = 69; saturation 70: c = trunc(178.5) = 178, j 433 / 255.
      {{{3, -200, 70, 55}},
       {{2, 0, 114, 69, 0},
        {2, 141, 0, 171, 239},    // 141 + 69 114 / 255 = 171.8; 239.4
        {2, 128, 242, 162, 217},  // 128 + 34.4; 217.4
        {2, 150, 9, 178, 254},    // 150 + 28.4; 254.7
        {2, 151, 10, 179, 255},   // 256.4 clamped
        {0, 128, 128, 128, 128}}},
      // Magenta range (row 5), fractional settings: shift trunc(12.68) = 12; a = trunc(1.27) = 1;
      // c = trunc(-8.415) = -8.
      {{{6, 17.9, -3.3, 1}},
       {{5, 0, 12, 1, 0},         // 0 + 1 x 255 / 255
        {5, 100, 112, 100, 96},   // 100 + 0.61; 100 247 / 255 = 96.9
        {5, 243, 255, 243, 235},  // 235.3
        {5, 244, 1, 244, 236},    // 256 - 255
        {5, 255, 12, 255, 247}}},
      // Master and a range add: master hue 30 (shift 21), yellow (row 1) 60 more (90: shift 63).
      {{{0, 30, 0, 0}, {2, 60, 0, 0}}, {{0, 10, 31, 10, 10}, {1, 10, 73, 10, 10}, {1, 200, 8, 200, 200}}},
      // Sums beyond +-100 clamp the steps: a = trunc(381) -> 255 makes every lightness 255;
      // c = trunc(-765) -> -255 makes every saturation 0.
      {{{0, 0, -100, 100}, {1, 0, -200, 200}},
       {{0, 0, 0, 255, 0}, {0, 77, 77, 255, 0}, {0, 255, 255, 255, 0}, {1, 0, 0, 127, 0}, {1, 255, 255, 255, 0}}},
  };
  for (const Case& c : cases) {
    THueSaturation hs;
    for (const Setting& s : c.settings) hs.SetRange(s.index, s.hue, s.sat, s.light);
    for (const Entry& e : c.entries) {
      const std::string where = "setting " + std::to_string(c.settings.back().index) + " row " + std::to_string(e.row) +
                                " j " + std::to_string(e.j);
      EXPECT_EQ(hs.HueTable[e.row][e.j], e.hue) << where;
      EXPECT_EQ(hs.LightTable[e.row][e.j], e.light) << where;
      EXPECT_EQ(hs.SatTable[e.row][e.j], e.sat) << where;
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
  const int w = 157, h = 301;  // columns longer than one block of rows
  test::ForEachCpuLevel([&](cpu::Level level) {
    std::mt19937 rng(11);
    for (const Case& c : cases)
      for (const int threads : {1, 0}) {
        const testing::ScopedThreads scoped(threads);
        THueSaturation hs;
        hs.SetRange(c.index, c.hue, c.sat, c.light);
        TChannel r(w, h), g(w, h), b(w, h);
        FillRandom(r, g, b, w, h, rng);
        const TChannel r0 = r, g0 = g, b0 = b;
        hs.Apply(r, g, b, w, h);
        for (int x = 0; x < w; ++x)
          for (int y = 0; y < h; ++y) {
            int rr = r0.GetPixel(x, y), gg = g0.GetPixel(x, y), bb = b0.GetPixel(x, y);
            RefApply(hs, rr, gg, bb);
            ASSERT_EQ(r.GetPixel(x, y), rr) << x << "," << y << " level " << cpu::Name(level) << " threads " << threads;
            ASSERT_EQ(g.GetPixel(x, y), gg) << x << "," << y << " level " << cpu::Name(level);
            ASSERT_EQ(b.GetPixel(x, y), bb) << x << "," << y << " level " << cpu::Name(level);
          }
      }
  });
}

TEST(HueSaturationApply, GreyAtMinusHundredAndNearIdentityAtCreation) {
  std::mt19937 rng(3);
  const int w = 16, h = 16;
  TChannel r(w, h), g(w, h), b(w, h);
  FillRandom(r, g, b, w, h, rng);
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
