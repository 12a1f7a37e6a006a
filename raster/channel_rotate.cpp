// Turning a plane: quarter turns, and free rotation by bilinear sampling
// followed by a light sharpening.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "platform/core/numbers.h"
#include "raster/channel.h"
#include "raster/channel_internal.h"

namespace vz {

namespace {

// ---- Quarter turns ----

void TurnTile(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst, bool clockwise, int64_t nx0, int64_t nx1) {
  // New plane: h columns of w rows. Clockwise new(x, y) = old(y, h - 1 - x);
  // counter-clockwise new(x, y) = old(w - 1 - y, x).
  constexpr int32_t kTile = 64;
  const std::size_t sh = static_cast<std::size_t>(h);
  const std::size_t dh = static_cast<std::size_t>(w);
  for (int64_t x0 = nx0; x0 < nx1; x0 += kTile) {
    const int64_t x1 = std::min<int64_t>(nx1, x0 + kTile);
    for (int32_t y0 = 0; y0 < w; y0 += kTile) {
      const int32_t y1 = std::min(w, y0 + kTile);
      for (int64_t x = x0; x < x1; ++x) {
        uint8_t* d = dst + static_cast<std::size_t>(x) * dh;
        if (clockwise) {
          const std::size_t row = static_cast<std::size_t>(h - 1 - x);
          for (int32_t y = y0; y < y1; ++y) d[y] = src[static_cast<std::size_t>(y) * sh + row];
        } else {
          for (int32_t y = y0; y < y1; ++y) d[y] = src[static_cast<std::size_t>(w - 1 - y) * sh + x];
        }
      }
    }
  }
}

// ---- Free rotation ----

// One column of the turned plane: the inverse rotation of each position,
// sampled with SampleBilinear's rule on the old plane (offset (0, 0)).
VZ_VECTOR_CLONES void RotateSampleColumn(const uint8_t* src, int32_t w, int32_t h, double cx, double cy, double ca,
                                         double sa, double i, int32_t minY, int32_t nh, uint8_t* d) {
  const std::size_t sh = static_cast<std::size_t>(h);
  auto at = [&](int64_t x, int64_t y) -> double {
    return (x < 0 || y < 0 || x >= w || y >= h) ? 0.0 : double(src[static_cast<std::size_t>(x) * sh + y]);
  };
  for (int32_t row = 0; row < nh; ++row) {
    const double j = double(minY + row);
    const double x = cx + (i - cx) * ca + (j - cy) * sa;
    const double y = cy - (i - cx) * sa + (j - cy) * ca;
    constexpr double kLimit = 1073741824.0;
    if (!(std::fabs(x) <= kLimit) || !(std::fabs(y) <= kLimit)) {
      d[row] = 0;
      continue;
    }
    int64_t ix = static_cast<int64_t>(std::trunc(x));
    if (x < 0) --ix;
    int64_t iy = static_cast<int64_t>(std::trunc(y));
    if (y < 0) --iy;
    const double fx = x - double(ix), fy = y - double(iy);
    const double pa = at(ix, iy), pb = at(ix + 1, iy), pc = at(ix, iy + 1), pd = at(ix + 1, iy + 1);
    const double tp = pa + fx * (pb - pa);
    const double bt = pc + fx * (pd - pc);
    d[row] = static_cast<uint8_t>(std::nearbyint(tp + fy * (bt - tp)));
  }
}

// Round(c + 0.04 K) = c + Round(0.04 K) for every c in 0..255 and K in
// -2040..2040 (no product 0.04 K lies near a half; the tests check the
// identity exhaustively), so the sharpening needs one table of Round(0.04 K).
struct SharpenTable {
  int8_t r[4081];
  SharpenTable() {
    for (int32_t k = -2040; k <= 2040; ++k) r[k + 2040] = static_cast<int8_t>(std::nearbyint(0.04 * double(k)));
  }
};

// Rows 1..nh-2 of column m sharpened in place: l is the sharpened column to
// the left, r the untouched one to the right, and the row above in m is
// already sharpened. The parts of the neighbour sum that do not depend on
// the row above are summed first (vectorised); what remains is serial.
VZ_VECTOR_CLONES void SharpenColumn(const uint8_t* l, uint8_t* m, const uint8_t* r, int32_t nh, int32_t* k0,
                                    const int8_t* table) {
  for (int32_t y = 1; y + 1 < nh; ++y)
    k0[y] = 8 * int32_t(m[y]) - (int32_t(l[y - 1]) + l[y] + l[y + 1] + m[y + 1] + r[y - 1] + r[y] + r[y + 1]);
  int32_t prev = m[0];
  for (int32_t y = 1; y + 1 < nh; ++y) {
    const int32_t v = std::clamp(int32_t(m[y]) + table[k0[y] - prev + 2040], 0, 255);
    m[y] = static_cast<uint8_t>(v);
    prev = v;
  }
}

}  // namespace

// ---- Quarter turns and free rotation ----

void TChannel::Rotate90CW() {
  const int32_t w = Width(), h = Height();
  TPixelArray turned(h, w);
  if (w > 0 && h > 0) {
    uint8_t* dst = turned.MutableData();
    const uint8_t* src = Data();
    ParallelForBands(0, h, int64_t(w) * h, [&](int64_t b, int64_t e) { TurnTile(src, w, h, dst, true, b, e); });
  }
  pixels_ = turned;
  Corner1 = {0, 0};
  Corner2 = {0, w};
  Corner3 = {h, 0};
  Corner4 = {h, w};
}

void TChannel::Rotate90CCW() {
  const int32_t w = Width(), h = Height();
  TPixelArray turned(h, w);
  if (w > 0 && h > 0) {
    uint8_t* dst = turned.MutableData();
    const uint8_t* src = Data();
    ParallelForBands(0, h, int64_t(w) * h, [&](int64_t b, int64_t e) { TurnTile(src, w, h, dst, false, b, e); });
  }
  pixels_ = turned;
  Corner1 = {0, 0};
  Corner2 = {0, w};
  Corner3 = {h, 0};
  Corner4 = {h, w};
}

void TChannel::Rotate(double angle) {
  const double a = angle * std::numbers::pi / 180.0;
  left_ = 0;
  top_ = 0;
  const int32_t w = Width(), h = Height();
  const double cx = w / 2.0, cy = h / 2.0;
  const double ca = std::cos(a), sa = std::sin(a);
  TPoint* corners[4] = {&Corner1, &Corner2, &Corner3, &Corner4};
  int32_t minX = w, maxX = 0, minY = h, maxY = 0;
  for (TPoint* c : corners) {
    const double px = c->X, py = c->Y;
    const int32_t nx = RoundToInt(cx + (px - cx) * ca - (py - cy) * sa);
    const int32_t ny = RoundToInt(cy + (px - cx) * sa + (py - cy) * ca);
    *c = TPoint{nx, ny};
    minX = std::min(minX, nx);
    maxX = std::max(maxX, nx);
    minY = std::min(minY, ny);
    maxY = std::max(maxY, ny);
  }
  for (TPoint* c : corners) *c = TPoint{c->X - minX, c->Y - minY};
  const int64_t nw64 = int64_t(maxX) - minX, nh64 = int64_t(maxY) - minY;
  if (nw64 > INT32_MAX || nh64 > INT32_MAX) throw std::length_error("Rotate: plane too large");
  const int32_t nw = static_cast<int32_t>(nw64), nh = static_cast<int32_t>(nh64);
  TPixelArray turned(nw, nh);
  uint8_t* dst = turned.MutableData();
  const uint8_t* src = Data();
  const std::size_t dh = static_cast<std::size_t>(nh);
  detail::ForColumnsTicking(0, nw, int64_t(nh) * 8, true, [&](int64_t b, int64_t e) {
    for (int64_t col = b; col < e; ++col)
      RotateSampleColumn(src, w, h, cx, cy, ca, sa, double(minX + col), minY, nh,
                         dst + static_cast<std::size_t>(col) * dh);
  });
  // Sharpening, in place and serial: neighbours left and above are already
  // sharpened.
  static const SharpenTable table;
  std::vector<int32_t> k0(dh);
  for (int32_t x = 1; x + 1 < nw; ++x) {
    uint8_t* m = dst + static_cast<std::size_t>(x) * dh;
    SharpenColumn(m - dh, m, m + dh, nh, k0.data(), table.r);
    Progress().Step(1);
  }
  pixels_ = turned;
  left_ = minX;
  top_ = minY;
}

}  // namespace vz
