/*
 * Converts colours between RGB and HSL, HSV and YCbCr, and adds helpers that adjust chroma by
 * brightness, set a colour's luminance and weight samples for a cubic spline. The byte versions
 * only adapt their arguments and hand over to the double versions, which return results through
 * reference parameters. Channel scales differ: HSL works on 0..1, while HSV and YCbCr take 0..255.
 * No function keeps state, so they can be called in any order.
 */
#include "raster/colour_models.h"

#include <algorithm>
#include <cmath>

#include "platform/core/numbers.h"
#include "raster/hsl_inline.h"

namespace vz {

// One implementation of the HSL conversion: the per-pixel loops inline the
// same functions from hsl_inline.h.
void RgbToHsl(double R, double G, double B, double& H, double& S, double& L) { hsl::ToHsl(R, G, B, H, S, L); }

double HueToChannel(double t, double q, double p) { return hsl::HueToChannel(t, q, p); }

void HslToRgb(double H, double S, double L, double& R, double& G, double& B) { hsl::ToRgb(H, S, L, R, G, B); }

void RgbBytesToHsl(uint8_t R, uint8_t G, uint8_t B, double& H, double& S, double& L) {
  RgbToHsl(R / 255.0, G / 255.0, B / 255.0, H, S, L);
}

void HslToRgbBytes(double H, double S, double L, uint8_t& R, uint8_t& G, uint8_t& B) {
  double r, g, b;
  HslToRgb(H, S, L, r, g, b);
  // Truncates rather than rounds: 0.5 * 255 = 127.5 becomes 127.
  auto toByte = [](double v) { return ClampByte(TruncToInt(v * 255)); };
  R = toByte(r);
  G = toByte(g);
  B = toByte(b);
}

// Takes channels in 0..255 and returns H in degrees, S and V in 0..1. For (200, 100, 50), d is
// 150, so S = 0.75, H = 50 * 60 / 150 = 20 and V = 200 / 255.
void RgbToHsv(double R, double G, double B, double& H, double& S, double& V) {
  const double mx = std::max({R, G, B});
  const double mn = std::min({R, G, B});
  const double d = mx - mn;
  V = mx;
  S = mx != 0 ? d / mx : 0;
  // A non-zero S implies a non-zero d, so the hue divisions below cannot divide by zero; greys and
  // black get hue 0.
  if (S != 0) {
    if (R == mx)
      H = (G - B) * 60 / d;
    else if (G != mx)
      H = (R - G) * 60 / d + 240;
    else
      H = (B - R) * 60 / d + 120;
  } else {
    H = 0;
  }
  // Only the red branch can go negative, when blue exceeds green: (200, 50, 100) gives -20, which
  // becomes 340.
  if (H < 0) H += 360;
  V = V / 255;
}

void RgbBytesToHsv(uint8_t R, uint8_t G, uint8_t B, double& H, double& S, double& V) { RgbToHsv(R, G, B, H, S, V); }

// The chroma weights each sum to 0, so any grey gives Cb = Cr = 128. Results are neither rounded
// nor clamped: pure blue at 255 gives Cb = 255.5.
void RgbToYCbCr(double R, double G, double B, double& Y, double& Cb, double& Cr) {
  Y = 0.299 * R + 0.587 * G + 0.114 * B;
  Cb = -0.1687 * R - 0.3313 * G + 0.5 * B + 128;
  Cr = 0.5 * R - 0.4187 * G - 0.0813 * B + 128;
}

void RgbBytesToYCbCr(uint8_t R, uint8_t G, uint8_t B, double& Y, double& Cb, double& Cr) {
  RgbToYCbCr(R, G, B, Y, Cb, Cr);
}

// Changes Cb and Cr only, and only for Y below 125 or above 188. Each is recentred and stretched
// by a factor that is 1 at those limits, since 23 + 23.97 = 46.97 and 14 + 32.97 = 46.97, and
// grows away from them.
void SkinChromaNormalize(double& Y, double& Cb, double& Cr) {
  if (Y < 125) {
    const double k = (125 - Y) * 10 / 109;
    Cb = (Cb - (108 + k)) * 46.97 / (23 + (Y - 16) * 23.97 / 109) + 102.22;
    Cr = (Cr - (154 - k)) * 38.76 / (20 + (Y - 16) * 18.76 / 109) + 159.78;
  } else if (Y > 188) {
    Cb = (Cb - (108 + (Y - 188) * 10 / 52)) * 46.97 / (14 + (240 - Y) * 32.97 / 52) + 108;
    Cr = (Cr - (144 - (Y - 188) * 12 / 52)) * 38.76 / (10 + (240 - Y) * 28.76 / 52) + 144;
  }
}

void SetLuminance(uint8_t& R, uint8_t& G, uint8_t& B, double Y) {
  // Every intermediate is a single-precision variable; each expression is
  // evaluated in double and then stored.
  const float a = static_cast<float>(Y - (0.299 * R + 0.587 * G + 0.114 * B));
  // The luma weights sum to 1, so adding the same amount to each channel moves the luma to Y.
  float r = static_cast<float>(R + double(a));
  float g = static_cast<float>(G + double(a));
  float b = static_cast<float>(B + double(a));
  const float Q = static_cast<float>(0.211 * double(r) - 0.523 * double(g) + 0.312 * double(b));
  const float I = static_cast<float>(0.596 * double(r) - 0.274 * double(g) - 0.322 * double(b));
  const float cR = static_cast<float>(0.956 * double(I) + 0.621 * double(Q));
  const float cG = static_cast<float>(-0.273 * double(I) - 0.647 * double(Q));
  const float cB = static_cast<float>(-1.104 * double(I) + 1.701 * double(Q));

  // The factor that takes a channel past the bound onto it; a channel within
  // the bound, or one whose chroma direction is 0, does not bind.
  auto factor = [](float c, float dir, bool beyond, double bound) -> float {
    if (!beyond || dir == 0.0f) return 255.0f;
    // Solves c + dir * (f - 1) = bound for f: c = 275 with dir = 50 gives -20 / 50 + 1 = 0.6.
    return static_cast<float>((bound - double(c)) / double(dir) + 1);
  };
  auto shift = [&](double bound, bool above) {
    auto beyond = [&](float c) { return above ? c > 255.0f : c < 0.0f; };
    float mR = factor(r, cR, beyond(r), bound);
    const float mG = factor(g, cG, beyond(g), bound);
    const float mB = factor(b, cB, beyond(b), bound);
    if (mR > 255.0f) mR = 255.0f;
    // The smallest factor is applied to all three channels, so the chroma shrinks as a whole and
    // the channel furthest out in proportion lands on the bound.
    const float w = static_cast<float>(double(std::min({mR, mG, mB})) - 1);
    r = static_cast<float>(double(r) + double(cR) * double(w));
    g = static_cast<float>(double(g) + double(cG) * double(w));
    b = static_cast<float>(double(b) + double(cB) * double(w));
  };
  if (r > 255.0f || g > 255.0f || b > 255.0f)
    shift(255.0, true);
  else if (r < 0.0f || g < 0.0f || b < 0.0f)
    shift(0.0, false);

  auto toByte = [](float v) {
    if (!(v >= 0.0f)) v = 0.0f;  // NaN as well
    if (v > 255.0f) v = 255.0f;
    return static_cast<uint8_t>(std::nearbyintf(v));
  };
  R = toByte(r);
  G = toByte(g);
  B = toByte(b);
}

// Both pieces meet at 1/6 for |x| = 1, and the weight reaches 0 at 2. Samples one step apart have
// weights summing to 1: at whole offsets, 1/6 + 2/3 + 1/6.
double CubicBSplineWeight(double x) {
  const double b = std::fabs(x);
  if (b < 1) return 2.0 / 3 - b * b + b * b * b / 2;
  if (b <= 2) {
    const double t = 2 - b;
    return t * t * t / 6;
  }
  return 0;
}

}  // namespace vz
