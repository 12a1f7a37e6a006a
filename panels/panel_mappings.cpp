/*
 * Converts between bar positions, edit values and the numbers the tone and effect operations take.
 * The functions are pure: they keep no state and can be called in any order, though some feed
 * others, as the cut from the red histogram serves as the threshold when a channel's black and
 * white are searched. Typed values are brought into range before any root or division. Bar and
 * edit conversions round, so a trip there and back need not return the starting position.
 */
#include "panels/panel_mappings.h"

#include <algorithm>
#include <cmath>

#include "platform/core/numbers.h"
#include "raster/colour_models.h"

namespace vz::panelmath {

namespace {
constexpr double kGammaMid = 255.0;
constexpr double kGammaK = 2.034;
}  // namespace

// ---- levels -----------------------------------------------------------------------------
double GammaBarToValue(int32_t position) {
  // At the ends of the bar d is 255 / 210, so position 0 gives about 4.0 and position 510 about
  // 0.25.
  const double d = std::abs(position - kGammaMid) / 210.0;
  const double x = 1 + kGammaK * d * d;
  return position <= kGammaMid ? x : 1 / x;
}

double ClampGamma(double value) {
  if (!(value >= 0.2)) return 0.2;  // NaN too
  return std::min(value, 5.0);
}

int32_t GammaValueToBar(double value) {
  const double v = ClampGamma(value);
  const double p =
      v >= 1 ? kGammaMid - 210 * std::sqrt((v - 1) / kGammaK) : kGammaMid + 210 * std::sqrt((1 / v - 1) / kGammaK);
  // The clamp is needed because ClampGamma admits more than the bar can show: 5 works out at about
  // -39 and lands on 0. Within reach, 2 gives 108 and 0.5 gives 402.
  return std::clamp(RoundToInt(p), 0, 510);
}

int32_t HistogramColumn(int32_t height, const Histogram& h, int32_t i) {
  // The added 1 keeps an empty histogram from dividing by zero and leaves the tallest column just
  // short of the full height: 9 of at most 9 at height 100 gives 90. The sums are done in double,
  // so large counts do not overflow.
  return RoundToInt(static_cast<double>(height) * h[static_cast<size_t>(i)] / (static_cast<double>(h[256]) + 1));
}

Histogram Restretch(const Histogram& saved, int32_t lo, int32_t hi) {
  Histogram n{};
  lo = std::clamp(lo, 0, 255);
  hi = std::clamp(hi, 0, 255);
  for (int32_t j = 0; j <= lo; ++j) n[0] += saved[static_cast<size_t>(j)];
  for (int32_t j = lo + 1; j <= hi - 1; ++j) {
    // With lo 50 and hi 200, bin 80 moves to 30 * 255 / 150 = 51. The loop body runs only when hi
    // is at least lo + 2, so the divisor is never zero.
    const int32_t at = RoundToInt(static_cast<double>(j - lo) * 255 / (hi - lo));
    n[static_cast<size_t>(std::clamp(at, 0, 255))] += saved[static_cast<size_t>(j)];
  }
  for (int32_t j = hi; j <= 255; ++j) n[255] += saved[static_cast<size_t>(j)];
  // Recomputed because merged bins can exceed the old maximum, by which HistogramColumn scales.
  n[256] = *std::max_element(n.begin(), n.begin() + 256);
  return n;
}

int32_t StretchCut(const Histogram& red) {
  int64_t sum = 0;
  for (size_t i = 1; i <= 254; ++i) sum += red[i];
  // Bins 0 and 255 are left out of the sum. A sum below 2000 gives a cut of 0, with which
  // StretchChannel stops at once and returns 0 and 255.
  return TruncToInt(0.0005 * static_cast<double>(sum));
}

void StretchChannel(const Histogram& h, int32_t t, int32_t& black, int32_t& white) {
  const int64_t limit = 4 * static_cast<int64_t>(t);
  int32_t j = 1;
  int64_t s = 0;
  // Walks inward past bins smaller than t until a bin reaches t or the bins stepped onto add up to
  // 4t; the first bin is not in that sum. With t = 10 and bins 2, 3, 4, 50 from bin 1 on, it stops
  // at bin 4 and black becomes 3. Black lies in 0..253, white in 2..255.
  while (j < 254 && h[static_cast<size_t>(j)] < t && s < limit) {
    ++j;
    s += h[static_cast<size_t>(j)];
  }
  black = j - 1;
  int32_t k = 254;
  s = 0;
  while (k > 1 && h[static_cast<size_t>(k)] < t && s < limit) {
    --k;
    s += h[static_cast<size_t>(k)];
  }
  white = k + 1;
}

// ---- sharpen, soften, dust ----------------------------------------------------------------
int32_t SharpenAmountBarToEdit(int32_t p) {
  if (p <= 200) return TruncToInt(p / 2.0) + 1;
  const double q = (p - 200) / 300.0;
  // The upper part is quadratic: position 350 gives q = 0.5 and 200, position 500 gives 500.
  return TruncToInt(q * q * 400) + 100;
}

int32_t SharpenAmountEditToBar(double value) {
  // Caught before the conversion to an integer: NaN and minus infinity go to the minimum, plus
  // infinity to the maximum.
  if (!std::isfinite(value)) return value > 0 ? 500 : 1;
  const double a = Trunc(value);
  if (a < 0) return 1;
  if (a > 500) return 500;
  if (a <= 100) return std::max(1, static_cast<int32_t>(2 * a));
  return 200 + TruncToInt(300 * std::sqrt((a - 100) / 400));
}

double SharpenRadiusBarToValue(int32_t p) {
  const double q = p / 100.0;
  return 5 * q * q * q;
}

int32_t SharpenRadiusEditToBar(double v) {
  if (!(v >= 0.1)) return 28;
  if (v > 40) return 200;
  // The lower limit matters at 0.1 itself, which works out at 27; that position stands for 0.098,
  // so 28 (0.110) is taken.
  return std::clamp(TruncToInt(100 * std::cbrt(v / 5)), 28, 200);
}

int32_t SoftenRadiusEditToBar(double v) {
  if (!(v >= 0.1)) return 1;
  if (v > 100) return 1000;
  return std::clamp(TruncToInt(v * 10 + 0.5), 1, 1000);
}

// Neighbouring positions share a percentage: 101, 102 and 103 all give 40, and 40 leads back to
// 102.
int32_t BarStepsToPercent(int32_t position) { return RoundToInt(position / 2.55); }
int32_t PercentToBarSteps(double percent) { return RoundToInt(percent * 2.55); }

// ---- shadow and highlight -----------------------------------------------------------------
int32_t ShadowRadiusBarToEdit(int32_t p) {
  // Unlike the sharpen bar this one reaches 0, and halves go to the even number: 3 gives 2, and so
  // does 5.
  if (p <= 200) return RoundToInt(p / 2.0);
  const double q = (p - 200) / 300.0;
  return TruncToInt(q * q * 400) + 100;
}

int32_t ShadowRadiusEditToBar(double value) {
  if (!std::isfinite(value)) return value > 0 ? 500 : 0;
  const double a = Trunc(value);
  if (a < 0) return 0;
  if (a > 500) return 500;
  if (a <= 100) return static_cast<int32_t>(2 * a);
  return std::min(500, 200 + TruncToInt(300 * std::sqrt((a - 100) / 400)));
}

ToneWindow ShadowWindow(int32_t graphSd, bool portrait) {
  ToneWindow w;
  w.p1 = RoundToInt(graphSd * 60 / 100.0);
  w.p4 = portrait ? 200 : 150;
  // The two inner points coincide at the middle: a graph value of 50 gives p1 = 30 and, for a
  // general picture, 90 here.
  w.p2 = w.p3 = RoundToInt((w.p1 + w.p4) / 2.0);
  return w;
}

ToneWindow HighlightWindow(int32_t graphHl, bool portrait) {
  ToneWindow w;
  w.p1 = portrait ? 55 : 105;
  w.p4 = 255 - RoundToInt(graphHl * 60 / 100.0);
  w.p2 = w.p3 = RoundToInt((w.p1 + w.p4) / 2.0);
  return w;
}

// ---- adjust colour ------------------------------------------------------------------------
std::array<int32_t, 3> ColorMatchShifts(const std::array<uint8_t, 3>& source, const std::array<uint8_t, 3>& target) {
  const double y = 0.299 * source[0] + 0.587 * source[1] + 0.114 * source[2];
  uint8_t r = target[0], g = target[1], b = target[2];
  // The target takes on the source's luma before the subtraction, so the shifts carry the
  // difference in colour rather than in brightness.
  SetLuminance(r, g, b, y);
  const auto clampShift = [](int32_t v) { return std::clamp(v, -128, 127); };
  return {clampShift(r - source[0]), clampShift(g - source[1]), clampShift(b - source[2])};
}

int32_t TargetMean(const std::array<uint8_t, 3>& t) { return RoundToInt((t[0] + t[1] + t[2]) / 3.0); }

bool ContrastLevels(int32_t c, uint8_t& inLow, uint8_t& inHigh, uint8_t& outLow, uint8_t& outHigh) {
  // 127 is the last value that keeps low below high: it gives 127..128, where 128 would cross
  // over. For 0 the four outputs are left unwritten, so they may be read only after true.
  c = std::clamp(c, -127, 127);
  if (c > 0) {
    inLow = static_cast<uint8_t>(c);
    inHigh = static_cast<uint8_t>(255 - c);
    outLow = 0;
    outHigh = 255;
    return true;
  }
  if (c < 0) {
    inLow = 0;
    inHigh = 255;
    outLow = static_cast<uint8_t>(-c);
    outHigh = static_cast<uint8_t>(255 + c);
    return true;
  }
  return false;
}

}  // namespace vz::panelmath
