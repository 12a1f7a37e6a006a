// The tone and effect panels' arithmetic, against hand-worked values and
// plain loops of the formulas.

#include "panels/panel_mappings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>

#include "platform/widgets/track_bar.h"

namespace vz::panelmath {
namespace {

TEST(PanelMappings, GammaBothWaysWithTheClamps) {
  struct Case {
    int bar;
    double shown;
  };
  // Bar 255 shows 1.00; 108 gives d = 0.7, x = 1.99666 (shown 2.00); 0 shows
  // 3.9991; right of the middle the reciprocal.
  for (const Case c : {Case{255, 1.0}, Case{108, 1 + 2.034 * 0.49}, Case{0, 1 + 2.034 * (255.0 / 210) * (255.0 / 210)},
                       Case{510, 1 / (1 + 2.034 * (255.0 / 210) * (255.0 / 210))}})
    EXPECT_DOUBLE_EQ(GammaBarToValue(c.bar), c.shown) << c.bar;
  struct Back {
    double typed;
    int bar;
  };
  for (const Back b : {Back{1.0, 255}, Back{4, 0}, Back{0.25, 510}, Back{5, 0}, Back{0.2, 510}, Back{0, 510},
                       Back{-3, 510}, Back{100, 0}, Back{2.0, 108}})
    EXPECT_EQ(GammaValueToBar(b.typed), b.bar) << b.typed;
  EXPECT_EQ(ClampGamma(0), 0.2);
  EXPECT_EQ(ClampGamma(7), 5.0);
  EXPECT_EQ(ClampGamma(std::nan("")), 0.2);
  EXPECT_EQ(1 / ClampGamma(4.00), 0.25);
}

TEST(PanelMappings, HistogramColumnsRestretchAndAutomaticStretch) {
  Histogram h{};
  h[10] = 100;
  h[256] = 100;
  EXPECT_EQ(HistogramColumn(120, h, 10), 119);  // Round(12000 / 101) = Round(118.8)
  h[11] = 50;
  // 120 × 50 / 101 = 59.405 -> 59; an empty bin draws nothing.
  EXPECT_EQ(HistogramColumn(120, h, 11), 59);
  EXPECT_EQ(HistogramColumn(120, h, 12), 0);
  // Exact half: 101 × 1 / (1 + 1) = 50.5 -> 50 (half to even).
  Histogram half{};
  half[3] = 1;
  half[256] = 1;
  EXPECT_EQ(HistogramColumn(101, half, 3), 50);

  // Restretch against a plain loop, lo 10 hi 245.
  Histogram saved{};
  for (int i = 0; i < 256; ++i) saved[size_t(i)] = (i * 37) % 11 + 1;
  const Histogram n = Restretch(saved, 10, 245);
  Histogram ref{};
  for (int j = 0; j <= 10; ++j) ref[0] += saved[size_t(j)];
  for (int j = 11; j <= 244; ++j) ref[size_t(std::nearbyint((j - 10) * 255.0 / 235))] += saved[size_t(j)];
  for (int j = 245; j <= 255; ++j) ref[255] += saved[size_t(j)];
  ref[256] = *std::max_element(ref.begin(), ref.begin() + 256);
  EXPECT_EQ(n, ref);
  // A picked black above the picked white counts the middle twice.
  const Histogram twice = Restretch(saved, 200, 100);
  int64_t total = 0, was = 0;
  for (int i = 0; i < 256; ++i) total += twice[size_t(i)], was += saved[size_t(i)];
  EXPECT_GT(total, was);

  // All bins at 0 and 255: the stretch gives 0 and 255.
  Histogram ends{};
  ends[0] = 500;
  ends[255] = 700;
  ends[256] = 700;
  int32_t black = -1, white = -1;
  StretchChannel(ends, StretchCut(ends), black, white);
  EXPECT_EQ(black, 0);
  EXPECT_EQ(white, 255);
  // T from the red histogram: 18443 pixels over 1..254 give T = 9; each
  // walk stops once it has summed 4T = 36 of the thin ends (18 bins of 2).
  Histogram red{};
  for (int i = 1; i <= 254; ++i) red[size_t(i)] = i < 20 || i > 230 ? 2 : 87;
  int64_t sum = 0;
  for (int i = 1; i <= 254; ++i) sum += red[size_t(i)];
  EXPECT_EQ(StretchCut(red), int32_t(0.0005 * double(sum)));
  StretchChannel(red, StretchCut(red), black, white);
  EXPECT_EQ(StretchCut(red), 9);
  EXPECT_EQ(black, 18);   // j stops at 19, black = j - 1
  EXPECT_EQ(white, 237);  // k stops at 236, white = k + 1
  // A small cut stops on the sum: T = 3, 4T = 12 after six thin bins.
  StretchChannel(red, 3, black, white);
  EXPECT_EQ(black, 6);
  EXPECT_EQ(white, 249);
}

TEST(PanelMappings, SharpenSoftenAndDust) {
  struct Amount {
    int bar, shown;
  };
  for (const Amount a : {Amount{1, 1}, Amount{98, 50}, Amount{199, 100}, Amount{200, 101}, Amount{201, 100},
                         Amount{300, 144}, Amount{500, 500}})
    EXPECT_EQ(SharpenAmountBarToEdit(a.bar), a.shown) << a.bar;
  struct Typed {
    double typed;
    int bar;
  };
  for (const Typed t : {Typed{49, 98}, Typed{300, 412}, Typed{600, 500}, Typed{-4, 1}, Typed{0, 1}, Typed{100, 200}})
    EXPECT_EQ(SharpenAmountEditToBar(t.typed), t.bar) << t.typed;
  EXPECT_DOUBLE_EQ(SharpenRadiusBarToValue(28), 5 * 0.28 * 0.28 * 0.28);
  EXPECT_DOUBLE_EQ(SharpenRadiusBarToValue(200), 40.0);
  EXPECT_NEAR(SharpenRadiusBarToValue(84), 2.96352, 1e-12);
  for (const Typed t :
       {Typed{3, 84}, Typed{40, 200}, Typed{0.05, 28}, Typed{0.1, 28}, Typed{29.16, 180}, Typed{41, 200}})
    EXPECT_EQ(SharpenRadiusEditToBar(t.typed), t.bar) << t.typed;
  // Soften radius: Trunc(v × 10 + 0.5), bar 1..1000.
  for (const Typed t :
       {Typed{10, 100}, Typed{0.1, 1}, Typed{100, 1000}, Typed{0.05, 1}, Typed{250, 1000}, Typed{2.25, 23}})
    EXPECT_EQ(SoftenRadiusEditToBar(t.typed), t.bar) << t.typed;
  // Bar steps: Round(p / 2.55), halves to even.
  EXPECT_EQ(BarStepsToPercent(1), 0);
  EXPECT_EQ(BarStepsToPercent(255), 100);
  EXPECT_EQ(BarStepsToPercent(-128), -50);
  EXPECT_EQ(PercentToBarSteps(20), 51);
  EXPECT_EQ(PercentToBarSteps(-100), -255);
}

TEST(PanelMappings, ShadowHighlightRadiusAndToneWindows) {
  struct Bar {
    int bar, shown;
  };
  for (const Bar b : {Bar{500, 500}, Bar{300, 144}, Bar{200, 100}, Bar{120, 60}, Bar{1, 0}, Bar{3, 2}, Bar{5, 2}})
    EXPECT_EQ(ShadowRadiusBarToEdit(b.bar), b.shown) << b.bar;
  struct Typed {
    double typed;
    int bar;
  };
  for (const Typed t :
       {Typed{144, 299}, Typed{60, 120}, Typed{500, 500}, Typed{501, 500}, Typed{-1, 0}, Typed{100.9, 200}})
    EXPECT_EQ(ShadowRadiusEditToBar(t.typed), t.bar) << t.typed;
  const ToneWindow s = ShadowWindow(50, true);
  EXPECT_EQ((std::array{s.p1, s.p2, s.p3, s.p4}), (std::array{30, 115, 115, 200}));
  const ToneWindow h = HighlightWindow(100, false);
  EXPECT_EQ((std::array{h.p1, h.p2, h.p3, h.p4}), (std::array{105, 150, 150, 195}));
  const ToneWindow g = ShadowWindow(0, false);
  EXPECT_EQ((std::array{g.p1, g.p2, g.p3, g.p4}), (std::array{0, 75, 75, 150}));
  // Round(25 × 60 / 100) = Round(15); Round((55 + 240) / 2) = Round(147.5) = 148.
  const ToneWindow p = HighlightWindow(25, true);
  EXPECT_EQ((std::array{p.p1, p.p2, p.p3, p.p4}), (std::array{55, 148, 148, 240}));
}

TEST(PanelMappings, ColourMatchShiftsAreClamped) {
  // A red face against the default target: (-147, 66, 50) before the clamp.
  EXPECT_EQ(ColorMatchShifts({255, 0, 0}, {231, 189, 173}), (std::array<int32_t, 3>{-128, 66, 50}));
  // A face that differs from the target by the same amount everywhere.
  EXPECT_EQ(ColorMatchShifts({211, 169, 153}, {231, 189, 173}), (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(TargetMean({231, 189, 173}), 198);
  EXPECT_EQ(TargetMean({1, 1, 2}), 1);  // Round(1.333)
  uint8_t il = 0, ih = 0, ol = 0, oh = 0;
  ASSERT_TRUE(ContrastLevels(20, il, ih, ol, oh));
  EXPECT_EQ((std::array{il, ih, ol, oh}), (std::array<uint8_t, 4>{20, 235, 0, 255}));
  ASSERT_TRUE(ContrastLevels(-20, il, ih, ol, oh));
  EXPECT_EQ((std::array{il, ih, ol, oh}), (std::array<uint8_t, 4>{0, 255, 20, 235}));
  EXPECT_FALSE(ContrastLevels(0, il, ih, ol, oh));
}

// The jump formulas at exact halves.
TEST(PanelMappings, JumpFormulasAtExactHalves) {
  using J = TrackBar;
  TrackBar adjust, lightness, multiplier, contrast;
  for (TrackBar* b : {&adjust, &lightness}) {
    b->setRange(-255, 255);
    b->resize(22, 24);
  }
  adjust.setJumpFormula(
      J::MakeJump(J::JumpMargins::Fixed, J::JumpSpan::MaxMinusMin, -255, J::JumpOffset::BeforeRounding));
  lightness.setJumpFormula(
      J::MakeJump(J::JumpMargins::Fixed, J::JumpSpan::MaxMinusMin, -255, J::JumpOffset::AfterRounding));
  EXPECT_EQ(adjust.JumpTarget(8), -128);
  EXPECT_EQ(lightness.JumpTarget(8), -127);
  multiplier.setRange(50, 200);
  multiplier.setTrackWidth(6);
  multiplier.resize(16, 24);
  EXPECT_EQ(multiplier.JumpTarget(7), 88);
  EXPECT_EQ(multiplier.JumpTarget(9), 162);
  contrast.setRange(0, 255);
  contrast.setTrackWidth(6);
  contrast.resize(28, 24);
  contrast.setJumpFormula(J::FixedMarginJump());
  EXPECT_EQ(contrast.JumpTarget(8), 26);
  EXPECT_EQ(contrast.JumpTarget(10), 76);
}

}  // namespace
}  // namespace vz::panelmath
