#pragma once
// The HSL conversion, inline for per-pixel loops. RgbToHsl, HueToChannel and
// HslToRgb (colour_models.cpp) are defined through these functions, so the
// inline and out-of-line forms give the same bits.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace vz::hsl {

// b / 255.0 for every byte b (the compiler's division, rounded like the
// processor's).
inline constexpr std::array<double, 256> kByteUnit = [] {
  std::array<double, 256> t{};
  for (int b = 0; b < 256; ++b) t[static_cast<std::size_t>(b)] = b / 255.0;
  return t;
}();

inline void ToHsl(double R, double G, double B, double& H, double& S, double& L) {
  const double mx = std::max(std::max(R, G), B);
  const double mn = std::min(std::min(R, G), B);
  L = (mx + mn) / 2;
  if (mx == mn) {
    H = 0;
    S = 0;
    return;
  }
  const double d = mx - mn;
  S = L >= 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  double h;
  if (R == mx)
    h = (G - B) / d;
  else if (G == mx)
    h = (B - R) / d + 2;
  else
    h = (R - G) / d + 4;
  H = h / 6;
  if (H < 0) H += 1;
}

inline double HueToChannel(double t, double q, double p) {
  if (t < 0)
    t += 1;
  else if (t > 1)
    t -= 1;
  if (6 * t < 1) return p + (q - p) * (6 * t);
  if (t < 0.5) return q;
  if (6 * t < 4) return p + (q - p) * (4 - 6 * t);
  return p;
}

inline void ToRgb(double H, double S, double L, double& R, double& G, double& B) {
  if (S == 0) {
    R = G = B = L;
    return;
  }
  const double q = L > 0.5 ? S + L - S * L : L * (S + 1);
  const double p = 2 * L - q;
  R = HueToChannel(H + 1.0 / 3, q, p);
  G = HueToChannel(H, q, p);
  B = HueToChannel(H - 1.0 / 3, q, p);
}

// Round(v x 255) clamped to a byte (NaN gives 0).
inline uint8_t UnitToByte(double v) {
  const double s = std::nearbyint(v * 255);
  if (!(s >= 0)) return 0;
  return s > 255 ? 255 : static_cast<uint8_t>(s);
}

// HueToChannel with both sides of each test computed and then selected: the
// same bits without data-dependent branches, for the block loops.
inline double HueToChannelSelect(double t, double q, double p) {
  const double u = t < 0 ? t + 1 : (t > 1 ? t - 1 : t);
  const double six = 6 * u;
  const double rise = p + (q - p) * six;
  const double fall = p + (q - p) * (4 - six);
  return six < 1 ? rise : (u < 0.5 ? q : (six < 4 ? fall : p));
}

// Round(v x 255) clamped to 0..255, kept as a double (NaN gives 0).
inline double UnitToByteValue(double v) {
  const double s = std::nearbyint(v * 255);
  return s >= 0 ? (s > 255 ? 255.0 : s) : 0.0;
}

// Round(v x 255) clamped to 0..255 as an index.
inline int32_t UnitToIndex(double v) { return UnitToByte(v); }

}  // namespace vz::hsl
