/*
 * Checks the colour conversions against known values, then the byte round trip through HSL, then
 * SetLuminance, which changes three bytes in place towards a target luma. The luma used in the
 * checks is 0.299 R + 0.587 G + 0.114 B. The scales differ between functions: RgbToHsl takes
 * channels in 0..1 and returns hue as a fraction of a turn, while RgbToHsv takes 0..255 and
 * returns degrees.
 */
#include "raster/colour_models.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vz {

TEST(ColourModels, ValuesOfTheConversionTable) {
  double h, s, l;
  RgbToHsl(1, 0, 0, h, s, l);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(l, 0.5);
  RgbToHsl(0, 0, 1, h, s, l);
  EXPECT_DOUBLE_EQ(h, 2.0 / 3);
  for (double hue : {0.0, 0.3, 0.9}) {
    double r, g, b;
    HslToRgb(hue, 0, 0.42, r, g, b);
    EXPECT_EQ(r, 0.42);
    EXPECT_EQ(g, 0.42);
    EXPECT_EQ(b, 0.42);
  }
  uint8_t R, G, B;
  // 0.999 x 255 = 254.7 must become 254: the byte version truncates where rounding would give 255.
  HslToRgbBytes(0, 0, 0.999, R, G, B);
  EXPECT_EQ(R, 254);
  EXPECT_EQ(G, 254);
  EXPECT_EQ(B, 254);

  double v;
  RgbToHsv(0, 0, 0, h, s, v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(v, 0);
  RgbToHsv(255, 0, 255, h, s, v);
  EXPECT_DOUBLE_EQ(h, 300);
  RgbToHsv(0, 255, 0, h, s, v);
  EXPECT_DOUBLE_EQ(h, 120);
  RgbToHsv(0, 0, 255, h, s, v);
  EXPECT_DOUBLE_EQ(h, 240);

  double y, cb, cr;
  RgbToYCbCr(255, 255, 255, y, cb, cr);
  EXPECT_NEAR(y, 255, 1e-9);
  EXPECT_NEAR(cb, 128, 1e-9);
  EXPECT_NEAR(cr, 128, 1e-9);
  y = 150, cb = 100, cr = 170;
  SkinChromaNormalize(y, cb, cr);
  EXPECT_EQ(y, 150);
  EXPECT_EQ(cb, 100);
  EXPECT_EQ(cr, 170);

  // The weights at distances -1, 0 and 1 add up to 1/6 + 2/3 + 1/6 = 1, and the curve has reached
  // 0 at distance 2.
  EXPECT_DOUBLE_EQ(CubicBSplineWeight(0), 2.0 / 3);
  EXPECT_DOUBLE_EQ(CubicBSplineWeight(1), 1.0 / 6);
  EXPECT_DOUBLE_EQ(CubicBSplineWeight(-1), 1.0 / 6);
  EXPECT_EQ(CubicBSplineWeight(2), 0);
  EXPECT_EQ(CubicBSplineWeight(3.5), 0);
}

// The byte round trip through HSL over every colour: catches a wrong hue
// branch or a wrong boundary in HueToChannel.
TEST(ColourModels, HslRoundTripsEveryByteColour) {
  int failures = 0;
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) {
        double h, s, l, R, G, B;
        RgbBytesToHsl(uint8_t(r), uint8_t(g), uint8_t(b), h, s, l);
        HslToRgb(h, s, l, R, G, B);
        // The doubles need not come back as exact integers, hence the rounding. Only the first
        // four mismatches are printed, but all are counted for the check at the end.
        if (std::nearbyint(R * 255) != r || std::nearbyint(G * 255) != g || std::nearbyint(B * 255) != b)
          if (++failures < 5) ADD_FAILURE() << r << "," << g << "," << b;
      }
  EXPECT_EQ(failures, 0);
}

TEST(SetLuminance, KnownColours) {
  // For 250, 40, 40 the luma is 102.79. Adding the missing 97.21 to each channel would put red at
  // 347, so the expected colour is paler instead: 255, 177, 177 has luma 200.3.
  const struct {
    uint8_t r, g, b;
    double y;
    uint8_t er, eg, eb;
  } cases[] = {
      {255, 255, 0, 255, 255, 255, 255}, {250, 40, 40, 200, 255, 177, 177},   {0, 0, 0, 0, 0, 0, 0},
      {255, 255, 255, 0, 0, 0, 0},       {128, 128, 128, 128, 128, 128, 128},
  };
  for (const auto& c : cases) {
    uint8_t r = c.r, g = c.g, b = c.b;
    SetLuminance(r, g, b, c.y);
    EXPECT_EQ(r, c.er) << int(c.r) << "," << int(c.g) << "," << int(c.b) << " -> " << c.y;
    EXPECT_EQ(g, c.eg);
    EXPECT_EQ(b, c.eb);
  }
}

TEST(SetLuminance, OwnLumaIsUnchangedAndResultsKeepTheTargetLuma) {
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 15)
      for (int b = 0; b < 256; b += 15) {
        const double own = 0.299 * r + 0.587 * g + 0.114 * b;
        uint8_t R = uint8_t(r), G = uint8_t(g), B = uint8_t(b);
        SetLuminance(R, G, B, own);
        ASSERT_EQ(R, r);
        ASSERT_EQ(G, g);
        ASSERT_EQ(B, b);
        for (double y = 5; y <= 250; y += 35) {
          // SetLuminance overwrites its arguments, so each target has to start again from the
          // original colour.
          R = uint8_t(r), G = uint8_t(g), B = uint8_t(b);
          SetLuminance(R, G, B, y);
          const double luma = 0.299 * R + 0.587 * G + 0.114 * B;
          // The three factors sum to 1, so rounding each channel to a byte moves the luma by no
          // more than about 0.5.
          ASSERT_NEAR(luma, y, 1.0) << r << "," << g << "," << b << " -> " << y;
        }
      }
}

TEST(SetLuminance, GreysAndExtremesRunClean) {
  for (int v = 0; v < 256; ++v)
    for (double y : {0.0, 255.0, 1e-9, 254.999}) {
      uint8_t R = uint8_t(v), G = uint8_t(v), B = uint8_t(v);
      SetLuminance(R, G, B, y);
      // A grey has no spread between its channels, so they must stay equal for every target.
      EXPECT_EQ(R, G);
      EXPECT_EQ(G, B);
    }
  for (int c = 0; c < 256; c += 51) {
    uint8_t R = 255, G = uint8_t(c), B = 0;
    SetLuminance(R, G, B, 0);
    // Starts from the result of the call before, not from the original colour. Nothing is
    // compared; the calls only have to finish.
    SetLuminance(R, G, B, 255);
  }
}

}  // namespace vz
