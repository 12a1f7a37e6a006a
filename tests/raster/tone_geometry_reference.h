/*
 * Computes expected pixels for levels, masked blends, tone windows, rotation, resampling, erosion,
 * dilation and ellipse fills on 8-bit planes. The tone functions build a 256-entry table or take
 * one, clip the rectangle with Inside, then combine samples in integer arithmetic. The resamplers
 * either average a window through BoxSum or locate a position with Split and pass it to
 * Interpolate. Functions that replace the whole plane build a new one and assign it to self last,
 * because size, offset and corners are still read from self until then. Float or double, and
 * adding or multiplying steps, are part of each result.
 */
#pragma once
// Plain reference versions of the plane tone, blend and geometry operations,
// written from the formulas: loops over GetPixel/SetPixel in image
// coordinates, 64-bit sums, double division with std::nearbyint. They are
// slow on purpose and serve only to check the fast code bit for bit. Each
// reads its inputs from copies taken first, so calling one in place gives
// the out-of-place result.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "raster/channel.h"

namespace vz::reference {

// Rounds by the current floating-point mode, by default ties to even: 2.5 gives 2 and 3.5 gives 4.
// The value must be finite and fit int32_t, so callers with unbounded values clamp first.
inline int32_t Nearest(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

struct Span {
  int64_t x0, y0, x1, y1;  // image coordinates, exclusive ends
};

// Clips in 64 bits so that offset plus size cannot overflow. A rectangle that misses the plane
// gives an end at or before its start, and the callers' loops then do not run.
inline Span Inside(const TChannel& plane, const TRect& r) {
  return Span{std::max<int64_t>(r.Left, plane.Left()), std::max<int64_t>(r.Top, plane.Top()),
              std::min<int64_t>(r.Right, int64_t(plane.Left()) + plane.Width()),
              std::min<int64_t>(r.Bottom, int64_t(plane.Top()) + plane.Height())};
}

// A null mask counts as 255 everywhere, which the callers treat as full effect.
inline int32_t MaskAt(const TChannel* mask, int64_t x, int64_t y) {
  return mask ? mask->GetPixel(int32_t(x), int32_t(y)) : 255;
}

// ---- Levels ----

// (p / q)^gamma as a fraction num / den where it is rational: gamma = m / d
// with d in 1, 2, 4 and p / q (lowest terms) the d-th power of a fraction,
// found by search. False for an irrational power (no tie can occur there).
inline bool RationalPower(int64_t p, int64_t q, double gamma, int64_t& num, int64_t& den) {
  // Zero to a positive power is exactly 0. For a zero or negative gamma the caller falls back to
  // std::pow, which gives 1 or infinity.
  if (p == 0) {
    num = 0, den = 1;
    return gamma > 0;
  }
  // Euclid's algorithm. Without lowest terms the root search would miss cases: in 2/8 neither
  // number is a square, but in 1/4 both are.
  int64_t g = p, r = q;
  while (r != 0) g = std::exchange(r, g % r);
  p /= g, q /= g;
  // The first d that makes gamma * d whole is used. Gamma 0.5 gives d = 2 and m = 1, so 49/100 has
  // the roots 7 and 10 and the result is 7/10.
  for (int64_t d : {1, 2, 4}) {
    const double m = gamma * double(d);
    if (m != std::floor(m) || std::fabs(m) > 12) continue;
    // Exact integer d-th root by trying each candidate upwards, or -1 when there is none. A
    // floating-point root could miss an exact one by a rounding error.
    auto root = [d](int64_t v) -> int64_t {
      for (int64_t a = 0; a <= v; ++a) {
        int64_t x = 1;
        for (int64_t i = 0; i < d; ++i) x *= a;
        if (x == v) return a;
        if (x > v) break;
      }
      return -1;
    };
    int64_t a = root(p), b = root(q);
    if (a < 0 || b < 0) return false;
    // A negative exponent inverts the fraction, so the loop below can multiply |m| times. Neither
    // root is 0 here, which keeps den positive as NearestRatio requires.
    if (m < 0) std::swap(a, b);
    num = den = 1;
    for (int64_t i = 0; i < int64_t(std::fabs(m)); ++i) num *= a, den *= b;
    return true;
  }
  return false;
}

// n / d (d > 0) to the nearest integer, ties to even.
inline int64_t NearestRatio(int64_t n, int64_t d) {
  int64_t q = n / d, rem = n % d;
  // C++ division truncates towards zero, so a negative remainder is moved into 0..d-1. For -741 /
  // 6, q = -123 and rem = -3 become -124 and 3: a tie, and the even -124 stays.
  if (rem < 0) rem += d, --q;  // floor division
  if (2 * rem > d || (2 * rem == d && q % 2 != 0)) ++q;
  return q;
}

inline std::array<int32_t, 256> LevelsLut(int32_t inLow, int32_t inHigh, int32_t outLow, int32_t outHigh,
                                          double gamma) {
  std::array<int32_t, 256> lut{};
  for (int32_t v = 0; v < 256; ++v) {
    // A reversed input range is a plain step at inHigh, and gamma plays no part.
    if (inHigh < inLow) {
      lut[v] = v < inHigh ? outLow : outHigh;
    } else if (v < inLow) {
      lut[v] = outLow;
    } else if (v >= inHigh) {
      // Together with the test above this covers every v when inHigh equals inLow, so the
      // divisions below never see a zero range.
      lut[v] = outHigh;
    } else {
      int64_t num, den;
      if (RationalPower(v - inLow, inHigh - inLow, gamma, num, den)) {
        // Scale and offset are put over one denominator so that only one rounding happens. Input
        // 0..10 to output 175..0 at v = 7 gives (7 * -175 + 175 * 10) / 10 = 52.5, hence 52.
        lut[v] = int32_t(std::clamp<int64_t>(NearestRatio(num * (outHigh - outLow) + outLow * den, den), 0, 255));
        continue;
      }
      const double t = std::pow(double(v - inLow) / double(inHigh - inLow), gamma) * (outHigh - outLow) + outLow;
      // The clamp comes before the integer conversion because the power may be infinite. Infinity
      // times a zero output range is NaN, which maps to outLow.
      lut[v] = std::isnan(t) ? outLow : Nearest(std::min(255.0, std::max(0.0, t)));
    }
  }
  return lut;
}

inline void LevelsRect(TChannel& self, const TChannel& source, int32_t inLow, int32_t inHigh, int32_t outLow,
                       int32_t outHigh, double gamma, const TChannel* mask, const TRect& rect) {
  if (inHigh == inLow) return;
  // Returns without copying source, so a self that is a different plane keeps its old pixels.
  if (inHigh - inLow == 255 && outHigh - outLow == 255 && gamma == 1.0) return;
  const TChannel src = source;
  const auto lut = LevelsLut(inLow, inHigh, outLow, outHigh, gamma);
  const Span s = Inside(self, rect);
  for (int64_t x = s.x0; x < s.x1; ++x)
    for (int64_t y = s.y0; y < s.y1; ++y) {
      const int32_t v = src.GetPixel(int32_t(x), int32_t(y));
      if (!mask) {
        self.SetPixel(int32_t(x), int32_t(y), uint8_t(lut[v]));
        continue;
      }
      const int32_t m = mask->GetPixel(int32_t(x), int32_t(y));
      // The weights add up to 256, so mask 255 still lets 1/256 of the source through: lut 255
      // over source 0 gives 254, while a null mask writes 255. Mask 0 leaves self alone.
      if (m != 0) self.SetPixel(int32_t(x), int32_t(y), uint8_t((lut[v] * m + v * (256 - m)) >> 8));
    }
}

// ---- Recombination, mix, tone zones ----

inline void BlendHighPassRect(TChannel& self, const TChannel& detail, const TChannel& base, bool useClip,
                              const TRect& rect, double gain, double opacity, const TChannel* mask,
                              const TChannel& original, const std::array<uint8_t, 256>& clip) {
  const TChannel dt = detail, bs = base, og = original;
  // Opacity is scaled by 256 but capped at 255, so full opacity still keeps 1/256 of the base.
  // With l = 255 and b = 0 the result is 254.
  const int32_t o = std::clamp(Nearest(opacity * 256), 0, 255);
  const Span s = Inside(self, rect);
  for (int64_t x = s.x0; x < s.x1; ++x)
    for (int64_t y = s.y0; y < s.y1; ++y) {
      const int32_t X = int32_t(x), Y = int32_t(y);
      const int32_t m = MaskAt(mask, x, y);
      int32_t f;
      if (m == 0) {
        f = og.GetPixel(X, Y);
      } else {
        int32_t d = dt.GetPixel(X, Y);
        if (useClip) d = clip[d];
        // Detail 128 is neutral and adds nothing. Detail 255 with gain 1 gives 2 * 254 = 508,
        // which the clamp on l cuts to 255.
        const int64_t g = Nearest((gain + 1) * (2 * d - 256));
        const int32_t b = bs.GetPixel(X, Y);
        const int32_t l = int32_t(std::clamp<int64_t>(b + g, 0, 255));
        f = (o * l + (256 - o) * b) >> 8;
        // Mask 255 skips this second mix, which would otherwise let 1/256 of the original in.
        if (m != 255) f = (og.GetPixel(X, Y) * (256 - m) + f * m) >> 8;
      }
      self.SetPixel(X, Y, uint8_t(f));
    }
}

inline void MixByMask(TChannel& self, const TChannel& a, const TChannel& b, const TRect& rect, const TChannel* mask) {
  const TChannel A = a, B = b;
  const Span s = Inside(self, rect);
  for (int64_t x = s.x0; x < s.x1; ++x)
    for (int64_t y = s.y0; y < s.y1; ++y) {
      const int32_t X = int32_t(x), Y = int32_t(y);
      const int32_t m = MaskAt(mask, x, y);
      const int32_t av = A.GetPixel(X, Y), bv = B.GetPixel(X, Y);
      // Mask 0 and 255 copy b or a exactly, and only values between them go through the weighted
      // sum: mask 128 with 200 and 100 gives 150.
      self.SetPixel(X, Y, uint8_t(m == 0 ? bv : m == 255 ? av : (m * av + (256 - m) * bv) >> 8));
    }
}

// Builds a weight per luminance value: 1 outside the window, 256 on the plateau t2..t3, and linear
// ramps between. Points out of order are raised to the one before, so 100, 50, 150, 200 becomes
// 100, 100, 150, 200. The points must lie in 0..255, as they index the table.
inline std::array<int32_t, 256> ToneWindow(int32_t t1, int32_t t2, int32_t t3, int32_t t4) {
  t2 = std::max(t2, t1);
  t3 = std::max(t3, t2);
  t4 = std::max(t4, t3);
  std::array<int32_t, 256> w{};
  for (int32_t v = 0; v < 256; ++v) {
    // The outside weight is 1, not 0, so blending there can still change a pixel: base 10 with
    // overlay 0 gives (255 * 10 + 0) >> 8 = 9.
    if (v <= t1) w[v] = 1;
    if (t2 > t1 && v > t1 && v < t2) w[v] = Nearest(double(v - t1) * 256.0 / double(t2 - t1));
  }
  if (t2 == t1 && t1 == 0) w[0] = 256;
  // Runs after the lower ramp so that w[t2] ends at 256 even when t1 equals t2 and the loop above
  // has set it to 1.
  for (int32_t v = t2; v <= t3; ++v) w[v] = 256;
  for (int32_t v = 0; v < 256; ++v) {
    if (t4 > t3) {
      if (v > t3 && v < t4) w[v] = Nearest(double(t4 - v) * 256.0 / double(t4 - t3));
      if (v >= t4) w[v] = 1;
    } else if (v >= t4) {
      // With t3 equal to t4 the step down includes t4 itself: for 120, 120 the plateau ends at
      // 119.
      w[v] = 1;
    }
  }
  // A window that reaches 255 has no falling side, so the 1 just written to the last entry is
  // undone.
  if (t4 == t3 && t4 == 255) w[255] = 256;
  return w;
}

// Only a selects the branch, so the arguments cannot be swapped: (200, 100) gives 255 - 55 * 155 /
// 128 = 189, but (100, 200) gives 20000 >> 7 = 156. Both branches stay within 0..255 for 8-bit
// input.
inline int32_t Overlay(int32_t a, int32_t b) { return a >= 128 ? 255 - (255 - a) * (255 - b) / 128 : (a * b) >> 7; }

inline void ToneZoneBlend(TChannel& self, const TChannel& a, const TChannel& b, const TRect& rect,
                          const std::array<int32_t, 256>& w, const TChannel* mask, TChannel* keep, const TChannel& lum,
                          const TChannel& base) {
  const TChannel A = a, B = b, L = lum, S = base;
  const Span s = Inside(self, rect);
  for (int64_t x = s.x0; x < s.x1; ++x)
    for (int64_t y = s.y0; y < s.y1; ++y) {
      const int32_t X = int32_t(x), Y = int32_t(y);
      const int32_t g = Overlay(A.GetPixel(X, Y), B.GetPixel(X, Y));
      const int32_t k = w[L.GetPixel(X, Y)];
      const int32_t bv = S.GetPixel(X, Y);
      int32_t r = ((256 - k) * bv + g * k) >> 8;
      if (mask) {
        const int32_t m = mask->GetPixel(X, Y);
        // Mask 0 leaves both self and keep as they were; the base is not copied in.
        if (m == 0) continue;
        if (m != 255) r = ((256 - m) * bv + r * m) >> 8;
      }
      self.SetPixel(X, Y, uint8_t(r));
      // keep receives the overlay before window weight and mask. Passing it to ToneZoneReblend as
      // q, with the base as p and the same window, mask and lum, gives the same pixels as this
      // function.
      if (keep) keep->SetPixel(X, Y, uint8_t(g));
    }
}

inline void ToneZoneReblend(TChannel& self, const TChannel& p, const TChannel& q, const TRect& rect,
                            const std::array<int32_t, 256>& w, const TChannel* mask, const TChannel& lum) {
  const TChannel P = p, Q = q, L = lum;
  const Span s = Inside(self, rect);
  for (int64_t x = s.x0; x < s.x1; ++x)
    for (int64_t y = s.y0; y < s.y1; ++y) {
      const int32_t X = int32_t(x), Y = int32_t(y);
      const int32_t k = w[L.GetPixel(X, Y)];
      const int32_t pv = P.GetPixel(X, Y);
      const int32_t v = (k * Q.GetPixel(X, Y) + (256 - k) * pv) >> 8;
      if (!mask) {
        self.SetPixel(X, Y, uint8_t(v));
        continue;
      }
      const int32_t m = mask->GetPixel(X, Y);
      if (m == 0) continue;
      self.SetPixel(X, Y, uint8_t(m == 255 ? v : ((256 - m) * pv + m * v) >> 8));
    }
}

// ---- Geometry ----

// A plane of w x h at (left, top) whose pixel (x, y) (plane coordinates) is f(x, y).
template <typename F>
TChannel MakePlane(int32_t w, int32_t h, int32_t left, int32_t top, F f) {
  // Pixels are set in image coordinates, hence the added offset, and the cast keeps the low 8 bits
  // of what f returns.
  TChannel c = TChannel::CreateAt(w, h, left, top);
  for (int32_t x = 0; x < w; ++x)
    for (int32_t y = 0; y < h; ++y) c.SetPixel(left + x, top + y, uint8_t(f(x, y)));
  return c;
}

inline int32_t At(const TChannel& c, int32_t x, int32_t y) { return c.GetPixel(c.Left() + x, c.Top() + y); }

inline void Rotate90(TChannel& self, bool clockwise) {
  const TChannel old = self;
  const int32_t W = old.Width(), H = old.Height();
  // Width and height swap while Left and Top stay. The corners are those of the new plane; the old
  // ones are not turned.
  TChannel n = MakePlane(H, W, old.Left(), old.Top(), [&](int32_t x, int32_t y) {
    return clockwise ? At(old, y, H - 1 - x) : At(old, W - 1 - y, x);
  });
  self = n;
}

// Returns the number of progress parts.
inline int64_t Rotate(TChannel& self, double angle) {
  TChannel old = self;
  old.SetOffset(0, 0);
  const double a = angle * std::numbers::pi / 180;
  const int32_t W = old.Width(), H = old.Height();
  const double cx = W / 2.0, cy = H / 2.0;
  TPoint c[4] = {self.Corner1, self.Corner2, self.Corner3, self.Corner4};
  // The new size is the bounding box of the turned corners. A 4 x 2 plane with corners from (0, 0)
  // to (4, 2), turned by 90 degrees, has x from 1 to 3 and y from -1 to 3, so it becomes 2 x 4.
  int32_t minX = W, maxX = 0, minY = H, maxY = 0;
  for (TPoint& p : c) {
    const int32_t nx = Nearest(cx + (p.X - cx) * std::cos(a) - (p.Y - cy) * std::sin(a));
    const int32_t ny = Nearest(cy + (p.X - cx) * std::sin(a) + (p.Y - cy) * std::cos(a));
    p = {nx, ny};
    minX = std::min(minX, nx);
    maxX = std::max(maxX, nx);
    minY = std::min(minY, ny);
    maxY = std::max(maxY, ny);
  }
  const int32_t NW = maxX - minX, NH = maxY - minY;
  TChannel n = MakePlane(NW, NH, 0, 0, [&](int32_t x, int32_t y) {
    const double i = x + minX, j = y + minY;
    // The inverse rotation: each target pixel is turned back about the same centre to find its
    // source position, so the result has no holes.
    return old.SampleBilinear(cx + (i - cx) * std::cos(a) + (j - cy) * std::sin(a),
                              cy - (i - cx) * std::sin(a) + (j - cy) * std::cos(a));
  });
  // One part per sampled column, then one per sharpened column: a width of 6 gives 6 + 4 = 10.
  int64_t ticks = NW;
  for (int32_t x = 1; x <= NW - 2; ++x) {
    for (int32_t y = 1; y <= NH - 2; ++y) {
      const int32_t cv = n.GetPixel(x, y);
      int32_t s = 0;
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          if (dx != 0 || dy != 0) s += n.GetPixel(x + dx, y + dy);
      // Adds 0.04 times the difference between eight centres and the neighbour sum: 100 among
      // eight 150s gives 100 - 16 = 84. The border is not sharpened. The plane is changed in
      // place, so the column to the left and the pixel above are already sharpened when read;
      // another loop order gives other values.
      n.SetPixel(x, y, uint8_t(std::clamp(Nearest(cv + 0.04 * (8 * cv - s)), 0, 255)));
    }
    ++ticks;
  }
  // The offset comes from the turned corners alone; the former Left and Top do not enter it. The
  // corners are then shifted to be relative to the new plane.
  n.SetOffset(minX, minY);
  n.Corner1 = {c[0].X - minX, c[0].Y - minY};
  n.Corner2 = {c[1].X - minX, c[1].Y - minY};
  n.Corner3 = {c[2].X - minX, c[2].Y - minY};
  n.Corner4 = {c[3].X - minX, c[3].Y - minY};
  self = n;
  return ticks;
}

// The interpolating branch at (ix, iy) with fractions fx, fy; `clampExt`
// clamps the extrapolated values.
inline int32_t Interpolate(const TChannel& P, int64_t ix, int64_t iy, double fx, double fy, bool clampExt) {
  const int32_t W = P.Width(), H = P.Height();
  if (ix < 0 || iy < 0 || ix > W - 1 || iy > H - 1) return 0;
  // Reads in plane coordinates, whatever the offset of P.
  auto p = [&](int64_t x, int64_t y) { return int32_t(P.Column(int32_t(x))[y]); };
  // Past the last row or column the neighbour is extrapolated as 2 * last - previous. With 100
  // then 200 that is 300; halfway, the unclamped value gives 250, while clamping it to 255 gives
  // 228.
  auto ext = [&](int32_t v) { return clampExt ? std::clamp(v, 0, 255) : v; };
  const bool lastCol = ix == W - 1, lastRow = iy == H - 1;
  const int32_t p00 = p(ix, iy);
  int32_t p10, p01, p11;
  if (W == 1 && H == 1) {
    p10 = p01 = p11 = p00;
  } else if (W == 1) {
    p10 = p00;
    p01 = lastRow ? ext(2 * p00 - p(ix, iy - 1)) : p(ix, iy + 1);
    p11 = p01;
  } else if (H == 1) {
    p01 = p00;
    p10 = lastCol ? ext(2 * p00 - p(ix - 1, iy)) : p(ix + 1, iy);
    p11 = p10;
  } else {
    p10 = lastCol ? ext(2 * p00 - p(ix - 1, iy)) : p(ix + 1, iy);
    p01 = lastRow ? ext(2 * p00 - p(ix, iy - 1)) : p(ix, iy + 1);
    // On one edge p11 is extrapolated along that edge. In the last corner it is the mean of the
    // two extrapolated neighbours, and the shift rounds it down.
    if (!lastCol && !lastRow)
      p11 = p(ix + 1, iy + 1);
    else if (lastCol && !lastRow)
      p11 = ext(2 * p(ix, iy + 1) - p(ix - 1, iy + 1));
    else if (!lastCol && lastRow)
      p11 = ext(2 * p(ix + 1, iy) - p(ix + 1, iy - 1));
    else
      p11 = ext((p01 + p10) >> 1);
  }
  // Equal ends are returned as they are, since the weighted sum in double need not reproduce them
  // exactly.
  double top = p00 == p10 ? p00 : (1 - fx) * p00 + fx * p10;
  double bottom = p01 == p11 ? p01 : (1 - fx) * p01 + fx * p11;
  // Each row is clamped before the vertical mix, because unclamped extrapolation can leave 0..255;
  // clamping only at the end would give other results.
  top = std::clamp(top, 0.0, 255.0);
  bottom = std::clamp(bottom, 0.0, 255.0);
  const double r = top == bottom ? top : (1 - fy) * top + fy * bottom;
  return std::clamp(Nearest(r), 0, 255);
}

// Truncated single-precision position: index (or -1 when outside) and fraction.
inline void Split(float s, int32_t size, int64_t& i, double& f) {
  const double t = std::trunc(double(s));
  // The negated test also catches NaN. Positions between -1 and 0 truncate to zero and pass: -0.5
  // gives index 0 with fraction -0.5.
  if (!(t >= 0) || t > size - 1) {
    i = -1;
    f = 0;
    return;
  }
  i = int64_t(t);
  // The subtraction is done in float and only then widened.
  f = double(s - float(i));
}
// The same rule in double, chosen by overload for ResizeMix, which keeps its positions in double.
inline void Split(double s, int32_t size, int64_t& i, double& f) {
  const double t = std::trunc(s);
  if (!(t >= 0) || t > size - 1) {
    i = -1;
    f = 0;
    return;
  }
  i = int64_t(t);
  f = s - double(i);
}

// All four bounds are inclusive and are cut to the plane. count reports the samples that remain,
// and is 0 when the window lies wholly outside.
inline int64_t BoxSum(const TChannel& P, int64_t c0, int64_t c1, int64_t r0, int64_t r1, int64_t& count) {
  c0 = std::max<int64_t>(c0, 0);
  r0 = std::max<int64_t>(r0, 0);
  c1 = std::min<int64_t>(c1, P.Width() - 1);
  r1 = std::min<int64_t>(r1, P.Height() - 1);
  int64_t s = 0;
  count = 0;
  for (int64_t x = c0; x <= c1; ++x)
    for (int64_t y = r0; y <= r1; ++y) {
      s += P.Column(int32_t(x))[y];
      ++count;
    }
  return s;
}

inline int32_t BoxSingle(const TChannel& P, int64_t c0, int64_t c1, int64_t r0, int64_t r1) {
  int64_t n;
  const int64_t s = BoxSum(P, c0, c1, r0, r1, n);
  if (n == 0) return 255;
  // The mean is narrowed to float before rounding, which can turn a near tie into a tie. ResizeMix
  // rounds its mean in double instead.
  return int32_t(std::nearbyintf(float(double(s) / double(n))));
}

inline TChannel Blank(int32_t w, int32_t h, int32_t left, int32_t top) { return TChannel::CreateAt(w, h, left, top); }

inline void Resize(TChannel& self, int32_t nw, int32_t nh) {
  const int32_t W = self.Width(), H = self.Height();
  // Height 0 is accepted: fy is then not finite, but no row is computed with it.
  if (W <= 0 || nw <= 0 || nh < 0) return;
  TChannel P = self;
  P.SetOffset(0, 0);
  const float fx = float(double(W) / nw);
  const float fy = float(double(H) / nh);
  TChannel out = Blank(nw, nh, 0, 0);
  // Positions are built by repeated float addition, so rounding errors accumulate along the row.
  // Computing x * fx instead could select other samples.
  float sy = 0;
  for (int32_t y = 0; y < nh; ++y) {
    float sx = 0;
    for (int32_t x = 0; x < nw; ++x) {
      int32_t v;
      // The horizontal ratio alone picks the method for both axes, so a plane reduced only in
      // height is interpolated and skips rows.
      if (fx >= 2) {
        v = BoxSingle(P, int64_t(std::nearbyintf(sx - fx / 2)), int64_t(std::nearbyintf(sx + fx / 2)),
                      int64_t(std::nearbyintf(sy - fy / 2)), int64_t(std::nearbyintf(sy + fy / 2)));
      } else {
        int64_t ix, iy;
        double ffx, ffy;
        Split(sx, W, ix, ffx);
        Split(sy, H, iy, ffy);
        v = ix < 0 || iy < 0 ? 0 : Interpolate(P, ix, iy, ffx, ffy, true);
      }
      out.SetPixel(x, y, uint8_t(v));
      sx += fx;
    }
    sy += fy;
  }
  TPoint* c[4] = {&self.Corner1, &self.Corner2, &self.Corner3, &self.Corner4};
  out.SetOffset(self.Left(), self.Top());
  TPoint nc[4];
  // Corners scale through a 64-bit product with a single rounding, and a plane of height 0 avoids
  // the division.
  for (int k = 0; k < 4; ++k)
    nc[k] = {int32_t(NearestRatio(int64_t(c[k]->X) * nw, W)),
             H > 0 ? int32_t(NearestRatio(int64_t(c[k]->Y) * nh, H)) : 0};
  out.Corner1 = nc[0];
  out.Corner2 = nc[1];
  out.Corner3 = nc[2];
  out.Corner4 = nc[3];
  self = out;
}

inline void ResizeToWidth(TChannel& self, int32_t nw) {
  const int32_t W = self.Width(), H = self.Height();
  if (W <= 0 || nw <= 0) return;
  TChannel P = self;
  P.SetOffset(0, 0);
  const float c = float(double(nw) / W);
  // The height is cut, not rounded: 4 x 3 resized to width 2 gives 1.5, so one row. It can reach
  // 0, and then no pixel is computed.
  const int32_t nh = int32_t(std::truncf(float(H) * c));
  const float e = float(double(W) / nw);
  TChannel out = Blank(nw, nh, self.Left(), self.Top());
  for (int32_t y = 0; y < nh; ++y)
    for (int32_t x = 0; x < nw; ++x) {
      int32_t v;
      // An unchanged width takes the averaging branch, where each window holds one sample and the
      // plane is copied.
      if (c > 1) {
        int64_t ix, iy;
        double ffx, ffy;
        Split(float(x) * e, W, ix, ffx);
        Split(float(y) * e, H, iy, ffy);
        v = ix < 0 || iy < 0 ? 0 : Interpolate(P, ix, iy, ffx, ffy, true);
      } else {
        // Windows run from the cut start to one before the rounded next start: 8 to 4 columns at x
        // = 1 averages columns 2 and 3. Columns use x * e + e but rows (y + 1) * e, which can
        // round differently in float.
        v = BoxSingle(P, int64_t(std::truncf(float(x) * e)), int64_t(std::nearbyintf(float(x) * e + e)) - 1,
                      int64_t(std::truncf(float(y) * e)), int64_t(std::nearbyintf(float(y + 1) * e)) - 1);
      }
      out.SetPixel(self.Left() + x, self.Top() + y, uint8_t(v));
    }
  auto scale = [&](TPoint p) {
    return TPoint{int32_t(std::nearbyintf(float(p.X) * c)), int32_t(std::nearbyintf(float(p.Y) * c))};
  };
  out.Corner1 = scale(self.Corner1);
  out.Corner2 = scale(self.Corner2);
  out.Corner3 = scale(self.Corner3);
  out.Corner4 = scale(self.Corner4);
  self = out;
}

inline void ResampleFromRect(TChannel& self, const TChannel& source, const TRect& rect) {
  const int32_t W = self.Width(), H = self.Height();
  if (W <= 0 || H <= 0) return;
  TChannel S = source;
  const float d = float(double(int64_t(rect.Right) - rect.Left) / W);
  const float f = float(double(int64_t(rect.Bottom) - rect.Top) / H);
  // The rectangle is in image coordinates, so the source offset is subtracted here, before it is
  // reset to zero below.
  const float sx0 = float(int64_t(rect.Left) - S.Left()), sy0 = float(int64_t(rect.Top) - S.Top());
  S.SetOffset(0, 0);
  TChannel out = Blank(W, H, self.Left(), self.Top());
  float sy = sy0;
  for (int32_t y = 0; y < H; ++y) {
    float sx = sx0;
    for (int32_t x = 0; x < W; ++x) {
      int32_t v;
      // The width ratio decides for both axes. Positions outside the source give 0 when
      // interpolated, but 255 when the averaging window is empty.
      if (d >= 2) {
        v = BoxSingle(S, int64_t(std::nearbyintf(sx - d / 2)), int64_t(std::nearbyintf(sx + d / 2)),
                      int64_t(std::nearbyintf(sy - f / 2)), int64_t(std::nearbyintf(sy + f / 2)));
      } else {
        int64_t ix, iy;
        double ffx, ffy;
        Split(sx, S.Width(), ix, ffx);
        Split(sy, S.Height(), iy, ffy);
        v = ix < 0 || iy < 0 ? 0 : Interpolate(S, ix, iy, ffx, ffy, false);
      }
      out.SetPixel(self.Left() + x, self.Top() + y, uint8_t(v));
      sx += d;
    }
    sy += f;
  }
  // self keeps its size and offset, so its corners are carried over unscaled.
  out.Corner1 = self.Corner1;
  out.Corner2 = self.Corner2;
  out.Corner3 = self.Corner3;
  out.Corner4 = self.Corner4;
  self = out;
}

inline void ResizeMix(TChannel& self, int32_t nw, int32_t nh, double strength, const TChannel* mask,
                      const TChannel& other) {
  const int32_t W = self.Width(), H = self.Height();
  if (W <= 0 || nw <= 0 || nh < 0) return;
  TChannel P = self;
  P.SetOffset(0, 0);
  const TChannel O = other;
  const int32_t s = std::clamp(Nearest(strength * 255), 0, 255);
  const double gx = double(W) / nw, gy = double(H) / nh;
  TChannel out = Blank(nw, nh, self.Left(), self.Top());
  double sy = 0;
  for (int32_t y = 0; y < nh; ++y) {
    double sx = 0;
    for (int32_t x = 0; x < nw; ++x) {
      int32_t v;
      if (double(nw) / W > 1) {
        int64_t ix, iy;
        double ffx, ffy;
        Split(sx, W, ix, ffx);
        Split(sy, H, iy, ffy);
        v = ix < 0 || iy < 0 ? 0 : Interpolate(P, ix, iy, ffx, ffy, false);
      } else {
        int64_t n;
        // Columns start from the accumulated sx, while rows are computed afresh as y * gy.
        const int64_t sum = BoxSum(P, int64_t(std::trunc(sx)), int64_t(std::nearbyint(sx + gx)) - 1,
                                   int64_t(std::trunc(y * gy)), int64_t(std::nearbyint((y + 1) * gy)) - 1, n);
        v = n == 0 ? 255 : Nearest(double(sum) / double(n));
      }
      const int32_t X = self.Left() + x, Y = self.Top() + y;
      const int32_t o = O.GetPixel(X, Y);
      // The weights add up to 255 but the shift divides by 256, so the result sinks slightly:
      // strength 1 with v = 77 gives 19635 >> 8 = 76.
      int32_t r = ((255 - s) * o + s * v) >> 8;
      if (mask) {
        const int32_t m = mask->GetPixel(X, Y);
        // Only mask 0 returns the other plane's pixel exactly; mask 255 still goes through the
        // mix.
        r = m == 0 ? o : (o * (256 - m) + r * m) >> 8;
      }
      out.SetPixel(X, Y, uint8_t(r));
      sx += gx;
    }
    sy += gy;
  }
  out.Corner1 = self.Corner1;
  out.Corner2 = self.Corner2;
  out.Corner3 = self.Corner3;
  out.Corner4 = self.Corner4;
  self = out;
}

// Erode when `erode`, else Dilate. An empty set of taken positions keeps the pixel.
inline void Morph(TChannel& self, int32_t r, bool erode, const TChannel* guard, int32_t guardValue) {
  if (r < 0) return;
  const TChannel P = self;
  const int32_t W = P.Width(), H = P.Height();
  std::vector<uint8_t> D(size_t(2 * r + 1) * (2 * r + 1));
  // Marks the cells within distance r of the centre; r = 1 gives a plus of five cells.
  for (int32_t i = 0; i <= 2 * r; ++i)
    for (int32_t j = 0; j <= 2 * r; ++j)
      D[size_t(i) * (2 * r + 1) + j] = (i - r) * (i - r) + (j - r) * (j - r) <= r * r;
  TChannel out = Blank(W, H, P.Left(), P.Top());
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) {
      const int32_t v = At(P, x, y);
      int32_t res = v;
      const bool guarded = !erode && guard && guard->GetPixel(x + P.Left(), y + P.Top()) == guardValue;
      // An erosion cannot lower 0 and a dilation cannot raise 255, so those pixels skip the
      // search. The guard protects pixels from dilation only.
      if (!(erode ? v == 0 : v == 255) && !guarded) {
        const int32_t c0 = std::max(0, x - r), c1 = std::min(W - 1, x + r);
        const int32_t r0 = std::max(0, y - r), r1 = std::min(H - 1, y + r);
        bool any = false;
        int32_t best = erode ? 255 : 0;
        for (int32_t k = c0; k <= c1; ++k)
          for (int32_t l = r0; l <= r1; ++l)
            if (D[size_t(k - c0) * (2 * r + 1) + (l - r0)]) {
              any = true;
              best = erode ? std::min(best, At(P, k, l)) : std::max(best, At(P, k, l));
            }
        // In a 1 x 1 plane with r = 1 the only candidate meets the disk's empty corner cell, so
        // nothing is taken and best must not be used.
        if (any) res = best;
      }
      out.SetPixel(x + P.Left(), y + P.Top(), uint8_t(res));
    }
  out.Corner1 = self.Corner1;
  out.Corner2 = self.Corner2;
  out.Corner3 = self.Corner3;
  out.Corner4 = self.Corner4;
  self = out;
}

inline void FillEllipse(TChannel& self, int32_t CX, int32_t CY, int32_t RX, int32_t RY, uint8_t value) {
  const int32_t W = self.Width(), H = self.Height();
  const int64_t cx = int64_t(CX) - self.Left(), cy = int64_t(CY) - self.Top();
  for (int64_t i = 0; i <= RY; ++i) {
    // A zero RY would divide 0 by 0, so its single row takes the full RX. With RX = RY = 2, row 1
    // has half-width 1.73, rounded to 2, and row 2 has 0.
    const int64_t hw = RY == 0 ? RX : Nearest(std::sqrt(1 - (double(i) / RY) * (double(i) / RY)) * RX);
    const int64_t first = cx - hw, last = cx + hw;
    // Tested before the clamp, which would otherwise squeeze a span beside the plane onto its edge
    // column.
    if (last < 0 || first > W - 1) continue;
    const int64_t a = std::clamp<int64_t>(first, 0, W - 1), z = std::clamp<int64_t>(last, 0, W - 1);
    // Each step fills the rows mirrored about the centre; for i = 0 both are the same row, written
    // twice with the same value.
    for (int64_t row : {cy - i, cy + i}) {
      if (row < 0 || row > H - 1) continue;
      for (int64_t x = a; x <= z; ++x) self.SetPixel(int32_t(x + self.Left()), int32_t(row + self.Top()), value);
    }
  }
}

}  // namespace vz::reference
