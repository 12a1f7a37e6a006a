/*
 * Produces the expected bytes for the plane blurs by direct evaluation. Run handles the five
 * rectangle operations: it builds the kernel, snapshots Source and if needed the mask, fills the
 * weight table, clamps the rectangle, copies Source around it, and turns the result of Blur into
 * output pixels. ExpectedTicks repeats the early exits of Run to predict a progress count.
 * EdgeBlur stands apart: it works in place and smooths only spans around transitions. Pixels are
 * read and written in image coordinates, while PlaneRect and the buffers count from the corner of
 * the destination plane.
 */
#pragma once
// Plain reference implementations of the plane blurs, written from their
// formulas: loops over GetPixel / SetPixel, 64-bit sums, double division
// taken to the nearest integer (half to even). Slow on purpose; the tests
// compare the fast code with them bit for bit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "raster/channel.h"

namespace vz::ref {

// When built, k holds n weights with the centre at index h. A kernel without weights has h <= 0
// and an empty k, so callers test n or h before indexing.
struct Kernel {
  std::vector<int64_t> k;
  int32_t n = 1;
  int32_t h = 0;
};

// n = 2 Round(3 sigma) + 1; weights Round(c e[i]) with c = 1 / e[tail] capped.
inline Kernel GaussianKernel(double sigma) {
  Kernel r;
  // This test comes before the cast below, because converting NaN or infinity to an integer is
  // undefined.
  if (!std::isfinite(sigma)) return r;
  const double half = std::nearbyint(3.0 * sigma);
  r.n = 2 * static_cast<int32_t>(half) + 1;
  r.h = r.n / 2;
  // Negative sigmas end here too: -2 gives n = -11 and h = -5. The vector below must not be sized
  // from such an n.
  if (r.h <= 0) return r;
  std::vector<double> e(r.n);
  for (int32_t i = 0; i < r.n; ++i) {
    const double k = i - r.h;
    e[i] = i == r.h ? 1.0 : std::exp(-(k * k) / (2.0 * sigma * sigma));
  }
  // Scales the outermost weight to 1. For sigma 1 the tail is exp(-4.5) = 0.0111, so c is about
  // 90.02 and the centre weight becomes 90.
  double c = 1.0 / e[r.h + r.h];
  if (c > 2147483647.0) c = 2147483647.0;
  for (int32_t i = 0; i < r.n; ++i) r.k.push_back(static_cast<int64_t>(std::nearbyint(c * e[i])));
  return r;
}

// Half-open bounds relative to the plane: column r and row b are already outside.
struct PlaneRect {
  int32_t l = 0, t = 0, r = 0, b = 0;
  bool Empty() const { return r <= l || b <= t; }
};

// Subtracts in 64 bits, so a rectangle edge at INT32_MIN cannot overflow. For a plane with Left 5
// and width 12, rectangle columns 0 to 10 become 0 to 5.
inline PlaneRect Clamp(const TChannel& c, const TRect& rect) {
  PlaneRect p;
  p.l = static_cast<int32_t>(std::clamp<int64_t>(int64_t(rect.Left) - c.Left(), 0, c.Width()));
  p.r = static_cast<int32_t>(std::clamp<int64_t>(int64_t(rect.Right) - c.Left(), 0, c.Width()));
  p.t = static_cast<int32_t>(std::clamp<int64_t>(int64_t(rect.Top) - c.Top(), 0, c.Height()));
  p.b = static_cast<int32_t>(std::clamp<int64_t>(int64_t(rect.Bottom) - c.Top(), 0, c.Height()));
  // Zeroes both sides when one is empty or inverted; otherwise ExpectedTicks would still count the
  // other side.
  if (p.Empty()) p = PlaneRect{};
  return p;
}

// A deep copy (the reference must see Source as it was before any write).
inline TChannel Snapshot(const TChannel& c) {
  TChannel s = TChannel::CreateAt(c.Width(), c.Height(), c.Left(), c.Top());
  for (int32_t x = 0; x < c.Width(); ++x)
    for (int32_t y = 0; y < c.Height(); ++y)
      s.SetPixel(c.Left() + x, c.Top() + y, c.GetPixel(c.Left() + x, c.Top() + y));
  return s;
}

inline void CopyThroughMask(TChannel& dst, const TChannel& src, const TChannel* mask) {
  // The copy lets dst and src be the same plane. Where src does not reach, GetPixel gives 0 and
  // that 0 is written.
  const TChannel s = Snapshot(src);
  for (int32_t x = dst.Left(); x < dst.Left() + dst.Width(); ++x)
    for (int32_t y = dst.Top(); y < dst.Top() + dst.Height(); ++y)
      if (mask == nullptr || mask->GetPixel(x, y) != 0) dst.SetPixel(x, y, s.GetPixel(x, y));
}

inline bool Covers(const TChannel& c, int32_t x, int32_t y) {
  return x >= c.Left() && y >= c.Top() && int64_t(x) < int64_t(c.Left()) + c.Width() &&
         int64_t(y) < int64_t(c.Top()) + c.Height();
}

// Step "copy Source where it covers this plane" when the rectangle is not the whole plane.
inline void CopyOutside(TChannel& dst, const TChannel& src, const PlaneRect& r) {
  if (r.l == 0 && r.t == 0 && r.r == dst.Width() && r.b == dst.Height()) return;
  for (int32_t px = 0; px < dst.Width(); ++px)
    for (int32_t py = 0; py < dst.Height(); ++py) {
      const int32_t x = dst.Left() + px, y = dst.Top() + py;
      // Pixels that Source does not cover keep their old value, unlike in CopyThroughMask. Pixels
      // inside the rectangle are written as well, but Run overwrites them afterwards.
      if (Covers(src, x, y)) dst.SetPixel(x, y, src.GetPixel(x, y));
    }
}

enum class Kind { Plain, Soft, Tone };

struct Weights {
  Kind kind = Kind::Plain;
  int64_t table[256] = {};  // T (soft) or W (tone)
  int32_t lo = 0, hi = 255;
  // The factor multiplied into a kernel weight for a tap of value v. Tone applies its table only
  // if the Source pixel being blurred, own, lies in lo..hi; otherwise the factor 1 leaves a plain
  // Gaussian.
  int64_t For(int32_t own, int32_t v) const {
    if (kind == Kind::Soft) return table[v];
    if (kind == Kind::Tone && own >= lo && own <= hi) return table[v];
    return 1;
  }
};

// The two passes over the clamped rectangle; B[x - l][y - t].
inline std::vector<std::vector<int32_t>> Blur(const TChannel& dst, const TChannel& src, const TChannel* mask,
                                              const PlaneRect& r, const Kernel& k, const Weights& wt,
                                              bool truncateVertical) {
  // Addresses Source through the offset of dst, so planes with different offsets line up by image
  // position.
  const auto S = [&](int32_t px, int32_t py) { return int32_t(src.GetPixel(dst.Left() + px, dst.Top() + py)); };
  const auto M = [&](int32_t px, int32_t py) {
    return mask == nullptr || mask->GetPixel(dst.Left() + px, dst.Top() + py) != 0;
  };
  const int32_t w = r.r - r.l, h = r.b - r.t;
  std::vector<std::vector<int32_t>> H(w, std::vector<int32_t>(h)), V = H;
  for (int32_t y = r.t; y < r.b; ++y)
    for (int32_t x = r.l; x < r.r; ++x) {
      const int32_t c = S(x, y);
      // 32 bits would not do: at sigma 0.17 the centre weight is about 3.3e7, and times 255 that
      // is already above 8e9.
      int64_t num = 0, den = 0;
      for (int32_t s = -k.h; s <= k.h; ++s) {
        // Taps beyond the rectangle are dropped from both sums, which renormalises the rest. At
        // the left edge with sigma 1, den is at most 90 + 55 + 12 + 1 = 158 before table factors.
        if (x + s < r.l || x + s >= r.r) continue;
        // A masked-out tap keeps its weight but takes the centre value, so its own colour does not
        // bleed into the result.
        const int32_t v = M(x + s, y) ? S(x + s, y) : c;
        const int64_t weight = k.k[s + k.h] * wt.For(c, v);
        num += weight * v;
        den += weight;
      }
      // den can be 0: with Soft and amount 0 the table gives T[0] = 0, so a black neighbourhood
      // has no weight at all.
      H[x - r.l][y - r.t] = den == 0 ? c : static_cast<int32_t>(std::nearbyint(double(num) / double(den)));
    }
  for (int32_t x = r.l; x < r.r; ++x)
    for (int32_t y = r.t; y < r.b; ++y) {
      // The tone range is tested against the original Source pixel, while the values averaged here
      // come from the horizontal pass.
      const int32_t own = S(x, y);
      const int32_t c = H[x - r.l][y - r.t];
      int64_t num = 0, den = 0;
      for (int32_t t = -k.h; t <= k.h; ++t) {
        if (y + t < r.t || y + t >= r.b) continue;
        const int32_t v = M(x, y + t) ? H[x - r.l][y + t - r.t] : c;
        const int64_t weight = k.k[t + k.h] * wt.For(own, v);
        num += weight * v;
        den += weight;
      }
      // Without any weight the pixel falls back to Source, not to the horizontal result.
      // Truncation, used for HighPass, turns 100.9 into 100 where rounding gives 101.
      int32_t value;
      if (den == 0)
        value = own;
      else if (truncateVertical)
        value = static_cast<int32_t>(num / den);
      else
        value = static_cast<int32_t>(std::nearbyint(double(num) / double(den)));
      V[x - r.l][y - r.t] = value;
    }
  return V;
}

enum class Op { Gaussian, Soft, Tone, HighPass, Texture };

// amount is read only for Soft, and lo and hi only for Tone.
struct Args {
  Op op = Op::Gaussian;
  double sigma = 1;
  int32_t amount = 50;
  int32_t lo = 0, hi = 255;
};

// Rounds down for negative a as well, given b > 0: FloorDiv(-5, 2) is (-5 - 1) / 2 = -3, where
// plain division gives -2.
inline int64_t FloorDiv(int64_t a, int64_t b) { return (a - ((a % b + b) % b)) / b; }

// Runs one operation; returns the high-pass result (true for the others).
inline bool Run(TChannel& dst, const TChannel& source, const TChannel* maskIn, const TRect& rect, const Args& a) {
  // Selects the output formula only. Both operations accept a null mask, which lets every pixel
  // through.
  const bool requiredMask = a.op == Op::HighPass || a.op == Op::Texture;
  double sigma = a.sigma;
  // Must precede the raise to 0.5 below, or Soft and Tone would blur at sigma 0 instead of
  // copying. The rectangle is ignored here.
  if (sigma == 0) {
    CopyThroughMask(dst, source, maskIn);
    return true;
  }
  // Negative sigmas are raised as well. NaN fails the comparison and leaves through the single-tap
  // exit, before dst is written.
  if ((a.op == Op::Soft || a.op == Op::Tone) && sigma < 0.5) sigma = 0.5;
  const Kernel k = GaussianKernel(sigma);
  if (k.n <= 1) return false;
  const TChannel src = Snapshot(source);
  const TChannel* mask = maskIn;
  TChannel maskCopy;
  // The mask may be dst itself. CopyOutside writes dst before Blur reads the mask, so it needs its
  // own copy.
  if (maskIn == &dst) {
    maskCopy = Snapshot(*maskIn);
    mask = &maskCopy;
  }
  Weights wt;
  if (a.op == Op::Soft) {
    wt.kind = Kind::Soft;
    // b = (100 - Amount) / 100 and R = 255 - 255 b = 255 Amount / 100 to the
    // nearest integer (ties to even), exact: T[v] = Trunc(v b + R).
    const int64_t twice = 2 * 255 * int64_t(a.amount);  // 200 R, before rounding
    int64_t R = twice / 200;
    const int64_t rem = twice % 200;
    // Amount 50 gives twice = 25500, R = 127 and rem = 100: a tie on an odd R, so R becomes 128.
    // Then T[0] = 128 and T[255] = 255.
    if (rem > 100 || (rem == 100 && R % 2 == 1)) ++R;
    for (int32_t v = 0; v < 256; ++v) wt.table[v] = (v * (100 - int64_t(a.amount)) + 100 * R) / 100;
  } else if (a.op == Op::Tone) {
    wt.kind = Kind::Tone;
    wt.lo = a.lo;
    wt.hi = a.hi;
    for (int32_t v = 0; v < 256; ++v) {
      // The weight ramps to 0 at both ends: with lo = 50 and hi = 205, v = 25 and v = 230 both get
      // 128. For lo = 0 or hi = 255 the matching branch is never entered, so neither divisor is 0.
      if (v < a.lo)
        wt.table[v] = static_cast<int64_t>(std::nearbyint(double(v * 256) / a.lo));
      else if (v > a.hi)
        wt.table[v] = static_cast<int64_t>(std::nearbyint(double((v - 255) * 256) / (a.hi - 255)));
      else
        wt.table[v] = 256;
    }
  }
  const PlaneRect r = Clamp(dst, rect);
  // Runs before the empty test, so an empty rectangle still brings Source into dst.
  CopyOutside(dst, src, r);
  if (r.Empty()) return true;
  const auto B = Blur(dst, src, mask, r, k, wt, a.op == Op::HighPass);
  for (int32_t px = r.l; px < r.r; ++px)
    for (int32_t py = r.t; py < r.b; ++py) {
      const int32_t x = dst.Left() + px, y = dst.Top() + py;
      const int32_t c = src.GetPixel(x, y);
      const bool in = mask == nullptr || mask->GetPixel(x, y) != 0;
      const int32_t b = B[px - r.l][py - r.t];
      // A masked-out pixel inside the rectangle takes the Source value, not what dst held before.
      int32_t out = c;
      if (in) {
        if (!requiredMask) {
          out = b;
        } else if (a.op == Op::HighPass) {
          // c - b lies in -255..255 and its floored half in -128..127, so the result fits a byte
          // without clamping.
          out = 128 + static_cast<int32_t>(FloorDiv(c - b, 2));
        } else if (px >= 3 && px <= dst.Width() - 4 && py >= 3 && py <= dst.Height() - 4) {
          // The three-pixel margin keeps the diagonal reads at distance 2 inside the plane area.
          // On a flat 100, d = 0 and the sum is 80 x 128 + 127 x 128 + 6144 = 32640, which shifts
          // down to 127.
          const int32_t d = static_cast<int32_t>(FloorDiv(c - b, 2));
          out =
              (80 * (d + 128) +
               127 * ((c >> 1) + 128 - (src.GetPixel(x + 2, y + 2) >> 2) - (src.GetPixel(x - 2, y - 2) >> 2)) + 6144) >>
              8;
        } else {
          out = 128 + static_cast<int32_t>(FloorDiv(c - b, 4));
        }
      }
      dst.SetPixel(x, y, static_cast<uint8_t>(out));
    }
  return true;
}

// One tick per column plus one per row of the clamped rectangle, so a whole 12 x 10 plane gives
// 22.
inline int64_t ExpectedTicks(const TChannel& dst, const TRect& rect, const Args& a) {
  if (a.sigma == 0) return 0;
  double sigma = a.sigma;
  if ((a.op == Op::Soft || a.op == Op::Tone) && sigma < 0.5) sigma = 0.5;
  if (GaussianKernel(sigma).n <= 1) return 0;
  const PlaneRect r = Clamp(dst, rect);
  return int64_t(r.r - r.l) + (r.b - r.t);
}

// The in-place edge blur; returns the progress parts it gives.
inline int64_t EdgeBlur(TChannel& c, const TRect& rect, double sigma) {
  if (sigma == 0) return 0;
  const Kernel k = GaussianKernel(sigma);
  if (k.h <= 0) return 0;
  const int32_t W = c.Width(), H = c.Height();
  // Starts at 1 at the earliest because the transition test reads the pixel before. Column 0 and
  // row 0 are therefore never blurred.
  const int32_t left = static_cast<int32_t>(std::max<int64_t>(int64_t(rect.Left) - c.Left(), 1));
  const int32_t top = static_cast<int32_t>(std::max<int64_t>(int64_t(rect.Top) - c.Top(), 1));
  const int32_t right = static_cast<int32_t>(std::min<int64_t>(int64_t(rect.Right) - c.Left(), W));
  const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(int64_t(rect.Bottom) - c.Top(), H));
  if (right <= left || bottom <= top) return 0;
  int64_t sum = 0;
  // The full sum is the divisor for every pixel, since taps past the edge are clamped to it rather
  // than dropped.
  for (int64_t w : k.k) sum += w;
  const auto P = [&](int32_t px, int32_t py) { return int32_t(c.GetPixel(c.Left() + px, c.Top() + py)); };
  // Only two 0s or two 255s count as flat. Equal greys such as 100 and 100 are a transition.
  const auto trans = [](int32_t p, int32_t q) { return !((p == 0 && q == 0) || (p == 255 && q == 255)); };
  // buffer: a copy of the plane
  std::vector<std::vector<int32_t>> buf(W, std::vector<int32_t>(H));
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) buf[x][y] = P(x, y);
  int64_t parts = 0;
  for (int32_t y = top; y < bottom; ++y) {
    // Rows count whether or not they hold a span; the vertical pass counts spans instead.
    ++parts;
    int32_t x = left;
    while (x < right) {
      if (!trans(P(x - 1, y), P(x, y))) {
        ++x;
        continue;
      }
      const int32_t s = std::max(left, x - k.h);
      int32_t u = std::min(x + k.h, right - 1);
      // u grows while the loop runs, so nearby transitions merge into one span. With h = 3, left =
      // 1 and right = 9, transitions at 4 and 5 give the span 1 to 8.
      for (int32_t x2 = x + 1; x2 <= u; ++x2)
        if (trans(P(x2 - 1, y), P(x2, y))) u = std::min(x2 + k.h, right - 1);
      for (int32_t p = s; p <= u; ++p) {
        int64_t num = 0;
        for (int32_t t = -k.h; t <= k.h; ++t) num += k.k[t + k.h] * P(std::clamp(p + t, left, right - 1), y);
        buf[p][y] = static_cast<int32_t>(std::nearbyint(double(num) / double(sum)));
      }
      // A later span may reach back h pixels into this one. It recomputes the same values there,
      // because the sums read the unmodified plane and not buf.
      x = u + 1;
    }
  }
  std::vector<std::vector<int32_t>> out(W, std::vector<int32_t>(H));
  // Starts from the plane, not from buf, so a horizontal result survives only where a vertical
  // span picks it up.
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) out[x][y] = P(x, y);
  for (int32_t x = left; x < right; ++x) {
    int32_t y = top;
    while (y < bottom) {
      if (!trans(buf[x][y - 1], buf[x][y])) {
        ++y;
        continue;
      }
      ++parts;
      const int32_t s = std::max(top, y - k.h);
      int32_t u = std::min(y + k.h, bottom - 1);
      for (int32_t y2 = y + 1; y2 <= u; ++y2)
        if (trans(buf[x][y2 - 1], buf[x][y2])) u = std::min(y2 + k.h, bottom - 1);
      for (int32_t p = s; p <= u; ++p) {
        int64_t num = 0;
        for (int32_t t = -k.h; t <= k.h; ++t) num += k.k[t + k.h] * buf[x][std::clamp(p + t, top, bottom - 1)];
        out[x][p] = static_cast<int32_t>(std::nearbyint(double(num) / double(sum)));
      }
      y = u + 1;
    }
  }
  // The plane is first written here; both passes above rely on it still holding its original
  // pixels.
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) c.SetPixel(c.Left() + x, c.Top() + y, static_cast<uint8_t>(out[x][y]));
  return parts;
}

}  // namespace vz::ref
