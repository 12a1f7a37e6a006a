#pragma once
// The arithmetic of the tone and effect panels, free of controls: bar to
// edit and back for every pair whose mapping is not the identity, the
// levels histograms (column heights, restretch, automatic stretch), the
// shadow/highlight tone windows and the colour-match shifts of Adjust Color.
//
// Round is half to even and Trunc toward zero, as everywhere in the program.

#include <array>
#include <cstdint>

namespace vz::panelmath {

using Histogram = std::array<int32_t, 257>;  // bins 0..255, the largest in 256

// ---- levels -----------------------------------------------------------------------------
// Gamma bar (0..510, middle 255) to the value shown: x = 1 + 2.034 d² with
// d = |p - 255| / 210; x left of the middle, 1 / x right of it.
double GammaBarToValue(int32_t position);
// The shown value to the bar, after clamping it to 0.2..5.
int32_t GammaValueToBar(double value);
// The value the edit holds, clamped to 0.2..5 (a typed 0 never divides).
double ClampGamma(double value);
// The column height Round(H × h[i] / (h[256] + 1)).
int32_t HistogramColumn(int32_t height, const Histogram& h, int32_t i);
// The saved histogram restretched to Lo..Hi.
Histogram Restretch(const Histogram& saved, int32_t lo, int32_t hi);
// The automatic stretch's cut from the red histogram: Trunc(0.0005 × sum of
// bins 1..254).
int32_t StretchCut(const Histogram& red);
// The input black and white of one channel for the cut T.
void StretchChannel(const Histogram& h, int32_t t, int32_t& black, int32_t& white);

// ---- sharpen, soften, dust ----------------------------------------------------------------
int32_t SharpenAmountBarToEdit(int32_t position);
// Trunc(value) to the bar (1..500): below 0 the bar's minimum, above 500 its
// maximum.
int32_t SharpenAmountEditToBar(double value);
// 5 × (p / 100)³.
double SharpenRadiusBarToValue(int32_t position);
// Below 0.1: 28; above 40: 200; else Trunc(100 × cbrt(v / 5)).
int32_t SharpenRadiusEditToBar(double value);
// Below 0.1: 1; above 100: 1000; else Trunc(v × 10 + 0.5).
int32_t SoftenRadiusEditToBar(double value);
// Round(position / 2.55): the brightness and contrast bars of Soften and
// Adjust Color, and the sepia lightness.
int32_t BarStepsToPercent(int32_t position);
// Round(percent × 2.55).
int32_t PercentToBarSteps(double percent);

// ---- shadow and highlight -----------------------------------------------------------------
// p <= 200: Round(p / 2); else Trunc(((p - 200) / 300)² × 400) + 100.
int32_t ShadowRadiusBarToEdit(int32_t position);
// a = Trunc(value): below 0 bar 0, above 500 bar 500, a <= 100 2a, else
// 200 + Trunc(300 × sqrt((a - 100) / 400)).
int32_t ShadowRadiusEditToBar(double value);
struct ToneWindow {
  int32_t p1 = 0, p2 = 0, p3 = 0, p4 = 0;
};
// Portrait: shadow point 4 is 200, highlight point 1 is 55; a general
// picture 150 and 105.
ToneWindow ShadowWindow(int32_t graphSd, bool portrait);
ToneWindow HighlightWindow(int32_t graphHl, bool portrait);

// ---- adjust colour ------------------------------------------------------------------------
// The shifts that move the face (source) toward the target: the target moved
// to the face's luma, minus the face, each clamped to -128..127.
std::array<int32_t, 3> ColorMatchShifts(const std::array<uint8_t, 3>& source, const std::array<uint8_t, 3>& target);
// Round((r + g + b) / 3).
int32_t TargetMean(const std::array<uint8_t, 3>& target);
// The contrast step's levels: c > 0 maps c..255-c onto 0..255, c < 0 maps
// 0..255 onto -c..255+c. False for c = 0 (nothing to do).
bool ContrastLevels(int32_t contrast, uint8_t& inLow, uint8_t& inHigh, uint8_t& outLow, uint8_t& outHigh);

}  // namespace vz::panelmath
