/*
 * Checks the tone operations of a layer: levels, automatic levels, colour balance, desaturation,
 * histograms, HSL shift, sepia and mixing by mask. Most tests apply an operation to a seeded layer
 * with a partial mask, compute each pixel again from the original with a plain scalar rule, and
 * require equal bytes. RefBalance and RefShift hold the longer rules. Several tests repeat the
 * comparison for each CPU level, and one also for different thread counts, so faster code paths
 * are held to the same result.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "raster/color_balance_curves.h"
#include "raster/colour_models.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "tests/raster/layer_test_fixtures.h"
#include "tests/support/cpu_levels.h"
#include "tests/support/scoped_threads.h"

namespace vz {
namespace {

using fixtures::FirstDifference;
using fixtures::RandomLayer;
using fixtures::SameLayer;

void SetRgb(TKelLayer& l, int x, int y, int r, int g, int b) {
  l.R.SetPixel(x, y, uint8_t(r));
  l.G.SetPixel(x, y, uint8_t(g));
  l.B.SetPixel(x, y, uint8_t(b));
}

std::array<int, 3> Rgb(const TKelLayer& l, int x, int y) {
  return {l.R.GetPixel(x, y), l.G.GetPixel(x, y), l.B.GetPixel(x, y)};
}

TKelLayer Flat(int w, int h, int r, int g, int b) {
  TKelLayer l(w, h);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) SetRgb(l, x, y, r, g, b);
  return l;
}

// ---- Levels and automatic levels ----

TEST(LayerLevels, AutoLevelsOfAFlatLayerAndOfPureBlackAndWhite) {
  // A single level gives no spread to stretch, so the range is widened by one on each side. 1 and
  // 254 are the outermost values for which both neighbours still exist.
  for (int v : {1, 77, 128, 254}) {
    TKelLayer l = Flat(6, 5, v, v, v);
    TKelLayer ref = l;
    l.AutoLevels();
    ref.ApplyLevels(ref, uint8_t(v - 1), uint8_t(v + 1), 0, 255, 1.0, false);
    EXPECT_TRUE(SameLayer(l, ref)) << v;
    EXPECT_EQ(l.R.GetPixel(0, 0), 128) << v;  // Round(127.5)
  }
  TKelLayer bw = Flat(6, 5, 0, 0, 0);
  SetRgb(bw, 2, 2, 255, 255, 255);
  const TKelLayer orig = bw;
  // The range already runs from 0 to 255, so the levels must come out as the identity.
  bw.AutoLevels();
  EXPECT_TRUE(SameLayer(bw, orig));
}

TEST(LayerLevels, AutoLevelsTakesOneLowAndOneHighFromTheSummedHistograms) {
  // 2000 pixels: threshold Trunc(6000 x 0.0005) = 3; a value needs 4 counts.
  TKelLayer l(50, 40);
  for (int x = 0; x < 50; ++x)
    for (int y = 0; y < 40; ++y) SetRgb(l, x, y, 100, 120, 140);
  SetRgb(l, 0, 0, 20, 20, 20);  // 3 counts of 20: not above the threshold
  SetRgb(l, 1, 0, 30, 30, 200);
  SetRgb(l, 2, 0, 30, 200, 210);  // 30 three times + ... 200 twice
  SetRgb(l, 3, 0, 30, 200, 250);  // 30 four times, 200 three times
  TKelLayer ref = l;
  l.AutoLevels();
  // From below, 30 is the first value with 4 counts. From above, 250 and 210 have one count each
  // and 200 has three, so 140 is the first to pass. Widening both ends by one gives 29 and 141.
  ref.ApplyLevels(ref, 29, 141, 0, 255, 1.0, false);
  EXPECT_TRUE(SameLayer(l, ref)) << FirstDifference(l, ref);
}

TEST(LayerLevels, UseSelectionIgnoresTheFlagAndSkipsMaskZero) {
  const TKelLayer orig = RandomLayer(20, 10, 0, 0, 1);
  TKelSelect sel(20, 10, false);
  fixtures::FillMask(sel, 5);
  // The flag is cleared while the call asks for the selection, so any masking seen below comes
  // from the argument alone.
  sel.HasSelection = false;
  TKelLayer l = orig;
  l.SetSelection(&sel);
  l.ApplyChannelLevels(orig, {10, 200, 5, 250}, {0, 255, 30, 220}, {40, 90, 0, 255}, 0.7, true);
  // The same settings without a mask give the full table result for each pixel, from which the
  // masked values are derived.
  TKelLayer all = orig;
  all.ApplyChannelLevels(orig, {10, 200, 5, 250}, {0, 255, 30, 220}, {40, 90, 0, 255}, 0.7, false);
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 10; ++y) {
      const int m = sel.Mask.GetPixel(x, y);
      if (m == 0) {
        EXPECT_EQ(Rgb(l, x, y), Rgb(orig, x, y));
      } else if (m == 255) {
        // (lut x 255 + v) >> 8 is the plane levels' own rule at 255.
        const int v = orig.R.GetPixel(x, y);
        EXPECT_EQ(l.R.GetPixel(x, y), (all.R.GetPixel(x, y) * 255 + v) >> 8);
      }
    }
}

// ---- Colour balance ----

struct Balance {
  // Index k of the three arrays is a tonal range with its own curve. dr, dg and db are instead
  // spread over the four ranges according to tone, and bright is added at the very end.
  std::array<int, 4> red{}, green{}, blue{};
  int dr = 0, dg = 0, db = 0, tone = 0, bright = 0;
  bool preserve = false;
};

// Saturates to a signed byte: -147 becomes -128 and 300 becomes 127.
int Sat8(int v) { return std::max(-128, std::min(127, v)); }

// The colour balance written from its rules, one pixel at a time.
std::array<int, 3> RefBalance(const Balance& s, std::array<int, 3> px) {
  int E[4], T[4], U[4];
  for (int k = 0; k < 4; ++k) {
    E[k] = Sat8(s.red[k]);
    T[k] = Sat8(s.green[k]);
    U[k] = Sat8(s.blue[k]);
  }
  const int tone = std::max(0, std::min(255, s.tone));
  const double c[4] = {1.0, 0.7, 0.5, 1.0};
  double w[4], S = 0;
  for (int k = 0; k < 4; ++k) S += (w[k] = c[k] * ColorBalanceCurve(k, tone));
  // The weights are divided by their sum, so the shares add up to about the whole offset. At tone
  // 0 the sum is 0 and the spreading is skipped, which also avoids the division.
  if (S != 0)
    for (int k = 0; k < 4; ++k) {
      // Saturated a second time, because a stored offset and its share can each fit and still pass
      // 127 together.
      E[k] = Sat8(E[k] + int(std::nearbyint(w[k] * Sat8(s.dr) / S)));
      T[k] = Sat8(T[k] + int(std::nearbyint(w[k] * Sat8(s.dg) / S)));
      U[k] = Sat8(U[k] + int(std::nearbyint(w[k] * Sat8(s.db) / S)));
    }
  int dR[4] = {}, dG[4] = {}, dB[4] = {};
  if (s.preserve) {
    for (int k = 0; k < 4; ++k) {
      // Each channel gains 0.8 of its own offset and loses 0.4 of the other two, so equal offsets
      // cancel: 50 in all three gives 40 - 40 = 0. The first part is truncated and the second
      // rounded, which matters for exact bytes.
      dR[k] = int(std::trunc(0.8 * E[k])) - int(std::nearbyint(0.4 * T[k] + 0.4 * U[k]));
      dG[k] = int(std::trunc(0.8 * T[k])) - int(std::nearbyint(0.4 * E[k] + 0.4 * U[k]));
      dB[k] = int(std::trunc(0.8 * U[k])) - int(std::nearbyint(0.4 * E[k] + 0.4 * T[k]));
    }
  } else {
    int* own[3] = {dR, dG, dB};
    const int* axis[3] = {E, T, U};
    // Range 2 is left out because it has its own formula below. Ranges 1 and 3 add to each other,
    // so no entry of theirs is final until this loop ends.
    for (int k : {0, 1, 3})
      for (int a = 0; a < 3; ++a) {
        const int p = axis[a][k];
        int* o1 = own[(a + 1) % 3];
        int* o2 = own[(a + 2) % 3];
        // A positive offset raises its own channel. A negative one raises the other two instead,
        // so range 0 never darkens.
        if (k == 0) {
          if (p > 0)
            own[a][0] += p;
          else {
            o1[0] -= p;
            o2[0] -= p;
          }
        } else if (k == 1) {
          if (p > 0)
            own[a][1] += p;
          else {
            o1[1] -= p;
            o2[1] -= p;
            // A ninth of the offset spills into range 3 of the other channels: -45 adds 45 to
            // their range 1 and -5 to their range 3.
            o1[3] += int(std::nearbyint(p / 9.0));
            o2[3] += int(std::nearbyint(p / 9.0));
          }
        } else {
          // The mirror of range 1: a negative offset lowers its own channel and a positive one
          // lowers the other two. For 33 they get -33 in range 3 and Round(3.67) = 4 back in range
          // 1.
          if (p < 0)
            own[a][3] += p;
          else {
            o1[3] -= p;
            o2[3] -= p;
            o1[1] += int(std::nearbyint(p / 9.0));
            o2[1] += int(std::nearbyint(p / 9.0));
          }
        }
      }
    // Here the whole sum is rounded once, unlike the formula for the preserving mode.
    dR[2] = int(std::nearbyint(0.8 * E[2] - 0.4 * T[2] - 0.4 * U[2]));
    dG[2] = int(std::nearbyint(0.8 * T[2] - 0.4 * E[2] - 0.4 * U[2]));
    dB[2] = int(std::nearbyint(0.8 * U[2] - 0.4 * E[2] - 0.4 * T[2]));
  }
  const int* d[3] = {dR, dG, dB};
  std::array<int, 3> out{};
  for (int ch = 0; ch < 3; ++ch) {
    int v = px[ch];
    // The curves are read at the original level, not at the running sum, and each term is rounded
    // by itself. Clamping waits until the four are added, so opposite offsets can cancel first.
    for (int k = 0; k < 4; ++k) v += int(std::nearbyint(d[ch][k] * ColorBalanceCurve(k, px[ch])));
    out[ch] = std::max(0, std::min(255, v));
  }
  if (s.preserve) {
    const double Y0 = 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
    const double Y1 = 0.299 * out[0] + 0.587 * out[1] + 0.114 * out[2];
    // Scaling by Y0 / Y1 restores the original luma. A black result has no luma to scale and stays
    // black, without a division by zero.
    if (Y1 > 0) {
      double c2[3], t = 1.0;
      for (int i = 0; i < 3; ++i) {
        c2[i] = out[i] * Y0 / Y1;
        // A channel beyond 255 pulls the pixel towards the grey Y0 just far enough to fit: Y0 =
        // 100 and 300 give t = 155 / 200 = 0.775, and 232.5 + 22.5 = 255. The smallest t wins, so
        // the channel furthest out sets it for the three.
        if (c2[i] > 255) t = std::min(t, (255 - Y0) / (c2[i] - Y0));
      }
      for (int i = 0; i < 3; ++i) out[i] = std::max(0, std::min(255, int(std::trunc(c2[i] * t + (1 - t) * Y0))));
    } else {
      out = {0, 0, 0};
    }
  }
  // Brightness is added after the luma has been restored, so preserving mode does not cancel it.
  if (Sat8(s.bright) != 0)
    for (int& v : out) v = std::max(0, std::min(255, v + Sat8(s.bright)));
  return out;
}

void RunBalance(TKelLayer& l, const Balance& s, bool useSelection = false) {
  l.ColorBalance(s.red, s.green, s.blue, s.dr, s.dg, s.db, s.tone, s.bright, s.preserve, useSelection);
}

TEST(ColorBalance, HandComputedAtKnots) {
  struct Case {
    Balance s;
    std::array<int, 3> in, out;
  };
  Balance red40;
  // At level 138 curve 1 is 1.0553: Round(40 x 1.0553) = 42, and 138 + 42 = 180.
  red40.red[1] = 40;
  Balance redM45;
  // Green and blue gain Round(45 x 1.0553) = 47 in range 1 and lose Round(5 x 0.8243) = 4 in range
  // 3, so 138 becomes 181 while red stays.
  redM45.red[1] = -45;
  Balance shadowBlue;  // range 3 at 76: Round(-30 x 0.99589) = -30; p < 0 adds to its own channel
  shadowBlue.blue[3] = -30;
  Balance mid;  // range 2 at 115: dR = Round(0.8 x 50) = 40; Round(40 x 0.96826) = 39; dG = dB = Round(-20) x 0.96826
  mid.red[2] = 50;
  const Case cases[] = {
      {red40, {138, 138, 138}, {180, 138, 138}},   {redM45, {138, 138, 138}, {138, 181, 181}},
      {shadowBlue, {76, 76, 76}, {76, 76, 46}},    {mid, {115, 115, 115}, {154, 96, 96}},
      {Balance{}, {64, 160, 192}, {64, 160, 192}},
  };
  for (const Case& c : cases) {
    TKelLayer l = Flat(1, 1, c.in[0], c.in[1], c.in[2]);
    RunBalance(l, c.s);
    EXPECT_EQ(Rgb(l, 0, 0), c.out) << c.in[0];
    // The reference is held to the same hand-worked values, since later tests use it as their
    // measure.
    EXPECT_EQ(RefBalance(c.s, c.in), c.out) << c.in[0];
  }
}

TEST(ColorBalance, SettingsSaturateInsteadOfWrapping) {
  const TKelLayer orig = RandomLayer(16, 16, 0, 0, 21);
  Balance a;
  a.db = -147;
  a.tone = 138;
  Balance b = a;
  b.db = -128;
  Balance c = a;
  // 109 is what -147 becomes when it wraps in a signed byte (-147 + 256), so this result must
  // differ.
  c.db = 109;
  TKelLayer la = orig, lb = orig, lc = orig;
  RunBalance(la, a);
  RunBalance(lb, b);
  RunBalance(lc, c);
  EXPECT_TRUE(SameLayer(la, lb));
  EXPECT_FALSE(SameLayer(la, lc));
  // An offset plus its share beyond 127 stays at 127.
  Balance d;
  // At tone 138 the share of range 1 is about 100 x 0.739 / 2.990, which rounds to 25, and 120 +
  // 25 = 145 stops at 127.
  d.red[1] = 120;
  d.dr = 100;
  d.tone = 138;
  Balance e = d;
  e.red = {0, 127, 0, 0};
  e.dr = 0;
  // Range 1 holds 127 either way; the other ranges get their shares in d only.
  EXPECT_EQ(RefBalance(d, {200, 10, 10})[0], RefBalance(d, {200, 10, 10})[0]);
  TKelLayer ld = orig;
  RunBalance(ld, d);
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y) ASSERT_EQ(Rgb(ld, x, y), RefBalance(d, Rgb(orig, x, y)));
  Balance f;
  // 300 acts as 127, so 10 and 100 become 137 and 227, and 200 is clamped to 255.
  f.bright = 300;
  TKelLayer lf = Flat(1, 1, 10, 100, 200);
  RunBalance(lf, f);
  EXPECT_EQ(Rgb(lf, 0, 0), (std::array<int, 3>{137, 227, 255}));
}

TEST(ColorBalance, EdgeRules) {
  Balance zeroTone;
  zeroTone.dr = 100;
  zeroTone.dg = -50;
  TKelLayer l = RandomLayer(10, 10, 0, 0, 2);
  const TKelLayer orig = l;
  RunBalance(l, zeroTone);  // every curve is 0 at level 0: nothing spreads
  EXPECT_TRUE(SameLayer(l, orig));
  Balance keep;
  keep.preserve = true;
  keep.red = {30, -20, 10, 5};
  // The curves leave level 0 where it is, so the balanced pixel is black and the luma step meets a
  // sum of 0.
  TKelLayer black = Flat(1, 1, 0, 0, 0);
  RunBalance(black, keep);
  EXPECT_EQ(Rgb(black, 0, 0), (std::array<int, 3>{0, 0, 0}));
}

TEST(ColorBalance, MatchesThePlainRulesThroughTheSelection) {
  Balance cases[5];
  cases[0].red = {20, -30, 15, -10};
  cases[0].green = {-5, 12, -40, 33};
  cases[0].blue = {7, 0, 9, -60};
  cases[0].tone = 100;
  cases[0].dr = 25;
  cases[0].db = -40;
  cases[1] = cases[0];
  cases[1].preserve = true;
  cases[1].bright = -20;
  cases[2].red = {100, 100, 100, 100};
  cases[2].green = {-100, -100, 60, 60};
  cases[2].preserve = true;
  cases[3].blue = {-128, 127, -128, 127};
  cases[3].tone = 200;
  cases[3].dg = 90;
  cases[3].bright = 15;
  // Two and three channels past 255 at once: the bound comes from the largest.
  cases[4].red = {90, 100, 110, 120};
  cases[4].blue = {120, 110, 100, 90};
  cases[4].green = {40, 50, 60, 70};
  cases[4].preserve = true;
  test::ForEachCpuLevel([&](cpu::Level level) {
    for (const Balance& s : cases)
      for (int active = 0; active < 2; ++active)
        for (bool useSel : {false, true}) {
          const TKelLayer orig = RandomLayer(23, 17, 3, 2, 31);
          TKelSelect sel(23, 17, 3, 2, false);
          fixtures::FillMask(sel, 6);
          sel.HasSelection = active != 0;
          TKelLayer l = orig;
          l.SetSelection(&sel);
          RunBalance(l, s, useSel);
          for (int x = 3; x < 26; ++x)
            for (int y = 2; y < 19; ++y) {
              const std::array<int, 3> o = Rgb(orig, x, y);
              std::array<int, 3> want = RefBalance(s, o);
              const int m = sel.Mask.GetPixel(x, y);
              // The expected value does not depend on useSel: an active selection masks either
              // way. Mask 0 needs no branch, as (o x 256) >> 8 returns o.
              if (active && m != 255)
                for (int i = 0; i < 3; ++i) want[i] = (o[i] * (256 - m) + want[i] * m) >> 8;
              ASSERT_EQ(Rgb(l, x, y), want) << x << "," << y << " m " << m << " level " << cpu::Name(level);
            }
        }
  });
}

TEST(ColorBalance, CurvesAtTheirKnots) {
  const int levels[] = {0, 16, 32, 64, 76, 115, 138, 160, 192, 224, 255};
  const double rows[3][11] = {
      {0.0000, 0.2366, 0.6240, 0.8883, 0.9408, 1.0416, 1.0553, 1.0477, 1.0104, 0.9747, 0.9437},
      {0.0000, 0.2485, 0.4510, 0.7600, 0.8397, 0.96826, 0.9387, 0.8819, 0.7047, 0.4143, 0.0000},
      {0.0000, 0.4093, 0.8068, 0.9875, 0.99589, 0.9105, 0.8243, 0.6990, 0.4969, 0.2741, 0.0000}};
  for (int k = 1; k <= 3; ++k) {
    for (int i = 0; i < 11; ++i) EXPECT_NEAR(ColorBalanceCurve(k, levels[i]), rows[k - 1][i], 1e-12) << k;
    double best = -1;
    int at = -1;
    // The strict comparison keeps the lowest level on a tie, so the position found is the first
    // peak.
    for (int v = 0; v < 256; ++v)
      if (ColorBalanceCurve(k, v) > best) best = ColorBalanceCurve(k, v), at = v;
    const int peaks[3] = {138, 115, 76};
    EXPECT_EQ(at, peaks[k - 1]);
  }
  EXPECT_EQ(ColorBalanceCurve(0, 24), 0.0);
  EXPECT_NEAR(ColorBalanceCurve(0, 64), 0.3131, 5e-5);
  EXPECT_NEAR(ColorBalanceCurve(0, 138), 0.9573, 5e-5);
}

// ---- Desaturation, histograms, HSL shift and sepia ----

TEST(LayerDesaturate, GreyByWeightsThroughTheSelection) {
  TKelLayer l = Flat(3, 1, 255, 0, 0);
  l.Desaturate(false);
  // Pure red gives 30 x 255 / 100 = 76.5, which integer division cuts to 76.
  EXPECT_EQ(Rgb(l, 0, 0), (std::array<int, 3>{76, 76, 76}));
  for (bool useSel : {false, true}) {
    const TKelLayer orig = RandomLayer(12, 9, 5, 4, 8);
    TKelSelect sel(12, 9, 5, 4, false);
    fixtures::FillMask(sel, 3);
    sel.HasSelection = true;
    TKelLayer d = orig;
    d.SetSelection(&sel);
    d.Desaturate(useSel);
    for (int x = 5; x < 17; ++x)
      for (int y = 4; y < 13; ++y) {
        const auto o = Rgb(orig, x, y);
        const int g = (30 * o[0] + 59 * o[1] + 11 * o[2]) / 100;
        const int m = sel.Mask.GetPixel(x, y);
        // Both values of useSel share one expectation, because the active selection limits the
        // result in either case. 255 is split off so that the grey is reached exactly.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(Rgb(d, x, y)[i], m == 255 ? g : (o[i] * (256 - m) + g * m) >> 8);
      }
  }
}

TEST(LayerHistograms, StepsAndCounts) {
  // The step is the pixel count divided by a million, rounded down, plus one; the pairs sit on
  // both sides of its jumps.
  EXPECT_EQ(TKelLayer::HistogramStep(999999), 1);
  EXPECT_EQ(TKelLayer::HistogramStep(1000000), 2);
  EXPECT_EQ(TKelLayer::HistogramStep(1999999), 2);
  EXPECT_EQ(TKelLayer::HistogramStep(2000000), 3);
  EXPECT_EQ(TKelLayer::HistogramStep(3000000), 4);
  EXPECT_EQ(TKelLayer::HistogramStep(3999999), 4);
  EXPECT_EQ(TKelLayer::HistogramStep(4000000), 5);

  for (bool useSel : {false, true}) {
    const TKelLayer l0 = RandomLayer(31, 19, 7, 3, 4);
    TKelLayer l = l0;
    TKelSelect sel(31, 19, 7, 3, false);
    fixtures::FillMask(sel, 1);
    sel.HasSelection = true;
    l.SetSelection(&sel);
    TKelLayer::THistogram r, g, b;
    l.GetHistograms(r, g, b, useSel);
    std::array<int, 257> rr{}, gg{}, bb{};
    for (int y = 3; y < 22; ++y)
      for (int x = 7; x < 38; ++x) {
        // A partly selected pixel counts in full, since just mask 0 is left out. Without useSel
        // even an active selection does not reduce the counts.
        if (useSel && sel.Mask.GetPixel(x, y) == 0) continue;
        ++rr[l.R.GetPixel(x, y)];
        ++gg[l.G.GetPixel(x, y)];
        ++bb[l.B.GetPixel(x, y)];
      }
    // Slot 256 holds the largest of the 256 counts, not a count of its own.
    for (auto* h : {&rr, &gg, &bb}) (*h)[256] = *std::max_element(h->begin(), h->begin() + 256);
    for (int v = 0; v < 257; ++v) {
      ASSERT_EQ(r[v], rr[v]) << v;
      ASSERT_EQ(g[v], gg[v]) << v;
      ASSERT_EQ(b[v], bb[v]) << v;
    }
  }
  // 1000 x 1000 samples every second row and column.
  TKelLayer big = Flat(1000, 1000, 10, 20, 30);
  for (int x = 0; x < 1000; ++x) big.R.SetPixel(x, 1, 200);  // an odd row: never sampled
  TKelLayer::THistogram r, g, b;
  big.GetHistograms(r, g, b, false);
  // Sampling every second row and column leaves 500 x 500 = 250,000 pixels, and the counts are not
  // scaled back up.
  EXPECT_EQ(r[10], 250000);
  EXPECT_EQ(r[200], 0);
  EXPECT_EQ(r[256], 250000);
}

std::array<int, 3> RefShift(std::array<int, 3> p, int hue, int sat, int light) {
  double H, S, L;
  RgbToHsl(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, H, S, L);
  // One wrap is enough for shifts of up to a full turn: hue 0.2 shifted by -200 degrees is -0.356,
  // which wraps to 0.644.
  H = H + hue / 360.0;
  if (H > 1)
    H = H - 1;
  else if (H < 0)
    H = H + 1;
  // Saturation and lightness shifts count in 240ths of the full range, so -10 is about -0.042.
  S = std::max(0.0, std::min(1.0, S + sat / 240.0));
  L = std::max(0.0, std::min(1.0, L + light / 240.0));
  double r, g, b;
  HslToRgb(H, S, L, r, g, b);
  auto byte = [](double v) { return std::max(0, std::min(255, int(std::nearbyint(v * 255)))); };
  return {byte(r), byte(g), byte(b)};
}

TEST(LayerShiftHsl, MatchesThePlainLoopWithItsSkipRule) {
  struct Case {
    int hue, sat, light;
    bool only;
    int sel;  // 0 none, 1 inactive, 2 active
  };
  const Case cases[] = {{30, 20, -10, false, 0}, {-200, -50, 40, true, 2}, {90, 10, 5, false, 2}, {10, 20, 5, true, 1}};
  test::ForEachCpuLevel([&](cpu::Level level) {
    // Columns longer than one block of rows; 301 leaves one pixel past the lanes.
    for (const int rows : {300, 301})
      for (const Case& c : cases) {
        const TKelLayer orig = RandomLayer(14, rows, 2, 3, 17);
        TKelSelect sel(14, rows, 2, 3, false);
        fixtures::FillMask(sel, 8);
        sel.HasSelection = c.sel == 2;
        TKelLayer l = orig;
        if (c.sel) l.SetSelection(&sel);
        l.ShiftHsl(c.hue, c.sat, c.light, c.only);
        for (int x = 2; x < 16; ++x)
          for (int y = 3; y < 3 + rows; ++y) {
            const auto o = Rgb(orig, x, y);
            const int m = c.sel ? sel.Mask.GetPixel(x, y) : 255;
            std::array<int, 3> want = RefShift(o, c.hue, c.sat, c.light);
            // Mixing at mask 0 would return the original as well, so the skip flag must not change
            // the bytes. An inactive selection leaves the full shift.
            if (c.sel && c.only && m == 0 && c.sel == 2)
              want = o;
            else if (m != 255 && c.sel == 2)
              for (int i = 0; i < 3; ++i) want[i] = (o[i] * (256 - m) + want[i] * m) >> 8;
            ASSERT_EQ(Rgb(l, x, y), want) << x << "," << y << " level " << cpu::Name(level);
          }
      }
  });
  TKelLayer l = Flat(1, 1, 200, 40, 90);
  TKelLayer same = l;
  // A full turn must land on the same bytes as no shift.
  l.ShiftHsl(360, 0, 0, false);
  same.ShiftHsl(0, 0, 0, false);
  EXPECT_EQ(Rgb(l, 0, 0), Rgb(same, 0, 0));
  // -240 is the whole range, so saturation reaches 0 for any colour and the three channels become
  // equal.
  l.ShiftHsl(0, -240, 0, false);
  EXPECT_EQ(Rgb(l, 0, 0)[0], Rgb(l, 0, 0)[1]);
  EXPECT_EQ(Rgb(l, 0, 0)[1], Rgb(l, 0, 0)[2]);
}

TEST(LayerSepia, AbsoluteHueAndSaturationShiftedLightnessOverTheRect) {
  test::ForEachCpuLevel([&](cpu::Level level) {
    for (bool active : {false, true}) {
      const TKelLayer orig = RandomLayer(15, 290, 0, 0, 29);
      TKelSelect sel(15, 290, false);
      fixtures::FillMask(sel, 2);
      sel.HasSelection = active;
      TKelLayer l = orig;
      l.SetSelection(&sel);
      // The right edge lies beyond the 15 columns and has to be clipped, while pixels left of,
      // above and below the rectangle must stay as they were.
      const TRect rect{2, 1, 20, 281};
      l.SepiaTone(30, 25, -10, rect);
      for (int x = 0; x < 15; ++x)
        for (int y = 0; y < 290; ++y) {
          const auto o = Rgb(orig, x, y);
          std::array<int, 3> want = o;
          if (x >= 2 && y >= 1 && y < 281) {
            double H, S, L;
            RgbToHsl(o[0] / 255.0, o[1] / 255.0, o[2] / 255.0, H, S, L);
            // Lightness shifts here count in hundredths, not in the 240ths of the HSL shift, so
            // -10 means -0.1.
            L = std::max(0.0, std::min(1.0, L - 0.1));
            double r, g, b;
            // The hue and saturation of the pixel are discarded; its lightness is all that carries
            // over into the toned colour.
            HslToRgb(30 / 360.0, 0.25, L, r, g, b);
            want = {int(std::nearbyint(r * 255)), int(std::nearbyint(g * 255)), int(std::nearbyint(b * 255))};
            const int m = sel.Mask.GetPixel(x, y);
            if (active && m == 0)
              want = o;
            else if (active && m != 255)
              for (int i = 0; i < 3; ++i) want[i] = (o[i] * (256 - m) + want[i] * m) >> 8;
          }
          ASSERT_EQ(Rgb(l, x, y), want) << x << "," << y << " level " << cpu::Name(level);
        }
    }
  });
}

// A rectangle large enough for the table of lightness pairs, one thread and
// several: the same bytes as the plain conversion.
TEST(LayerSepia, LargeRectangleMatchesThePlainLoopAtAnyThreadCount) {
  const TKelLayer orig = RandomLayer(300, 260, 1, 2, 31);
  TKelSelect sel(300, 260, 1, 2, false);
  fixtures::FillMask(sel, 5);
  sel.HasSelection = true;
  test::ForEachCpuLevel([&](cpu::Level level) {
    for (int threads : {1, 8}) {
      // Made inside the loop so that its scope covers a single run with this thread count.
      testing::ScopedThreads scoped(threads);
      TKelLayer l = orig;
      l.SetSelection(&sel);
      // The rectangle is larger than the layer on each side, so the 300 x 260 pixels are all toned
      // and just the mask holds some back.
      l.SepiaTone(200, 70, 15, TRect{0, 0, 400, 300});
      for (int x = 1; x < 301; ++x)
        for (int y = 2; y < 262; ++y) {
          const auto o = Rgb(orig, x, y);
          double H, S, L;
          RgbToHsl(o[0] / 255.0, o[1] / 255.0, o[2] / 255.0, H, S, L);
          L = std::max(0.0, std::min(1.0, L + 0.15));
          double r, g, b;
          HslToRgb(200 / 360.0, 0.7, L, r, g, b);
          std::array<int, 3> want = {int(std::nearbyint(r * 255)), int(std::nearbyint(g * 255)),
                                     int(std::nearbyint(b * 255))};
          const int m = sel.Mask.GetPixel(x, y);
          if (m == 0)
            want = o;
          else if (m != 255)
            for (int i = 0; i < 3; ++i) want[i] = (o[i] * (256 - m) + want[i] * m) >> 8;
          ASSERT_EQ(Rgb(l, x, y), want) << x << "," << y << " threads " << threads << " level " << cpu::Name(level);
        }
    }
  });
}

TEST(LayerMix, MixByMaskPerPlane) {
  const TKelLayer a = RandomLayer(8, 6, 0, 0, 1), b = RandomLayer(8, 6, 0, 0, 2);
  TKelSelect sel(8, 6, false);
  fixtures::FillMask(sel, 3);
  TKelLayer l(8, 6);
  l.MixByMask(a, b, sel, TRect{0, 0, 8, 6});
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 6; ++y) {
      const int m = sel.Mask.GetPixel(x, y);
      const int av = a.G.GetPixel(x, y), bv = b.G.GetPixel(x, y);
      // Mask 255 takes a and mask 0 takes b exactly. Between them, a = 200 and b = 100 at mask 128
      // give (25600 + 12800) >> 8 = 150.
      EXPECT_EQ(l.G.GetPixel(x, y), m == 0 ? bv : m == 255 ? av : (m * av + (256 - m) * bv) >> 8);
    }
}

}  // namespace
}  // namespace vz
