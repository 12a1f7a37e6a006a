// Per-pixel tone and blend operations of a plane: levels through a lookup
// table, the detail-and-base recombination, the mask mix and the tone-zone
// blends. Every operation reads its inputs in image coordinates column by
// column (a plane that does not cover a run reads 0 there) and writes only
// inside the rectangle clamped to this plane. Columns are independent, so
// bands of columns run in parallel with identical results.

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/core/numbers.h"
#include "raster/channel.h"
#include "raster/channel_internal.h"
#include "raster/exact_power.h"

namespace vz {

namespace {

// Reads one or more planes over the rows of a clamped rectangle, one column
// at a time, with per-band scratch for planes that do not cover the run.
class ColumnReader {
 public:
  // Each plane gets its own slot of `rows` bytes, so the pointers returned for different slots can
  // be used side by side in one column.
  ColumnReader(int32_t rows, int planes) : rows_(rows), scratch_(static_cast<std::size_t>(rows) * planes) {}
  // A slot must lie below the constructor's `planes`. A column pointer has to be used up before
  // the same slot is read again, because the next read may reuse that stretch of scratch.
  const uint8_t* Read(int slot, const TChannel& plane, int32_t x, int32_t y0) {
    return detail::ImageColumn(plane, x, y0, rows_, scratch_.data() + static_cast<std::size_t>(slot) * rows_);
  }

 private:
  int32_t rows_;
  std::vector<uint8_t> scratch_;
};

// The first argument picks the branch, so a and b are not interchangeable. Both branches stay
// within a byte: a = 64, b = 200 gives 12800 >> 7 = 100, and a = 192, b = 200 gives 255 - 63 * 55
// / 128 = 255 - 27 = 228.
inline int32_t Overlay(int32_t a, int32_t b) { return a >= 128 ? 255 - (255 - a) * (255 - b) / 128 : (a * b) >> 7; }

using detail::PlaneRect;

// Calls f(reader, x, y0, d) for every column of r: x is the column's image x,
// y0 the image row of r's first row, d the plane's bytes (dst) from that row.
// Bands of columns run in parallel, each with its own reader of `planes` slots.
template <typename F>
void ForRectColumns(const TChannel& plane, uint8_t* dst, const PlaneRect& r, int planes, bool tick, F&& f) {
  const int32_t n = r.y1 - r.y0;
  // The step from one column to the next is the plane's full height, not the height n of the
  // rectangle.
  const std::size_t h = static_cast<std::size_t>(plane.Height());
  const int32_t left = plane.Left(), top = plane.Top();
  detail::ForColumnsTicking(r.x0, r.x1, n, tick, [&](int64_t b, int64_t e) {
    // Built inside the band so that no two bands share scratch.
    ColumnReader reader(n, planes);
    for (int64_t px = b; px < e; ++px)
      f(reader, static_cast<int32_t>(px + left), r.y0 + top, dst + static_cast<std::size_t>(px) * h + r.y0);
  });
}

// Levels 0..133 map to themselves and the rest are read at v - 134, so kHigh needs exactly 256 -
// 134 = 122 entries.
constexpr std::array<uint8_t, 256> MakeClipTable() {
  constexpr uint8_t kHigh[122] = {
      133, 134, 134, 135, 135, 135, 136, 136, 136, 136, 137, 137, 137, 137, 137, 138, 138, 138, 138, 138, 138,
      138, 139, 139, 139, 139, 139, 139, 139, 139, 139, 140, 140, 140, 140, 140, 140, 140, 140, 140, 140, 140,
      141, 141, 141, 141, 141, 141, 141, 141, 141, 141, 141, 141, 141, 142, 142, 142, 142, 142, 142, 142, 142,
      142, 142, 142, 142, 142, 142, 142, 143, 143, 143, 143, 143, 143, 143, 143, 143, 143, 143, 143, 143, 143,
      143, 143, 143, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 142, 141, 141, 141,
      141, 141, 141, 141, 141, 141, 141, 141, 141, 141, 140, 140, 140, 140, 140, 140, 140};
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 134; ++v) t[static_cast<std::size_t>(v)] = static_cast<uint8_t>(v);
  for (int v = 134; v < 256; ++v) t[static_cast<std::size_t>(v)] = kHigh[v - 134];
  return t;
}

constexpr std::array<uint8_t, 256> kClipTable = MakeClipTable();

}  // namespace

// Builds the output for every input level: outLow below the input range, outHigh from inHigh up,
// and a gamma ramp between. With input 50..150, output 0..200 and gamma 1, level 100 gives 50 /
// 100 * 200 + 0 = 100.
std::array<uint8_t, 256> TChannel::LevelsTable(uint8_t inLow, uint8_t inHigh, uint8_t outLow, uint8_t outHigh,
                                               double gamma) {
  std::array<uint8_t, 256> lut{};
  const int32_t lo = inLow, hi = inHigh;
  for (int32_t v = 0; v < 256; ++v) {
    uint8_t out;
    if (hi < lo) {
      // The table jumps from OutLow to OutHigh at InHigh; no division.
      out = v < hi ? outLow : outHigh;
    } else if (v < lo) {
      out = outLow;
    } else if (v >= hi) {
      // Equal input bounds end here or in the branch above, so hi - lo is at least 1 wherever it
      // is used as a divisor.
      out = outHigh;
    } else {
      // Signed on purpose: with outHigh below outLow the range is negative and the ramp runs
      // downwards.
      const int64_t range = int32_t(outHigh) - outLow;
      int64_t num = 0, den = 1;
      // The exact result is clamped to -1..256 in 64 bits before it is narrowed to int32_t, so a
      // huge power cannot wrap; ClampByte then settles it to a byte.
      if (ExactPower(v - lo, hi - lo, gamma, num, den)) {
        // A rational power: one rounding of num / den x range + OutLow.
        out = ClampByte(static_cast<int32_t>(
            std::clamp<int64_t>(DivRoundHalfEven(num * range + int64_t(outLow) * den, den), -1, 256)));
      } else {
        // An infinite power times a range of 0 is NaN. It has to be caught before the cast, and
        // outLow is the right value there because both output bounds are equal.
        const double t = std::pow(double(v - lo) / double(hi - lo), gamma) * double(range) + outLow;
        // Clamped in floating point: a negative Gamma makes pow(0, Gamma) infinite.
        if (std::isnan(t))
          out = outLow;
        else
          out = static_cast<uint8_t>(std::nearbyint(std::clamp(t, 0.0, 255.0)));
      }
    }
    lut[static_cast<std::size_t>(v)] = out;
  }
  return lut;
}

// Maps source through the levels table into this plane, optionally weighted by a mask. Pixels
// outside the clamped rectangle, and those where the mask is 0, keep this plane's own bytes rather
// than taking the source's.
void TChannel::LevelsRect(const TChannel& source, uint8_t inLow, uint8_t inHigh, uint8_t outLow, uint8_t outHigh,
                          double gamma, const TChannel* mask, const TRect& rect) {
  // Equal input bounds write nothing here, although LevelsTable would return a hard step for them.
  if (inHigh == inLow) return;
  // Identity settings also return before any write, so a source other than this plane is not
  // copied in.
  if (inLow == 0 && inHigh == 255 && outLow == 0 && outHigh == 255 && gamma == 1.0) return;
  const PlaneRect r = detail::ClampToPlane(*this, rect);
  if (r.Empty()) return;
  const std::array<uint8_t, 256> lut = LevelsTable(inLow, inHigh, outLow, outHigh, gamma);
  const int32_t n = r.y1 - r.y0;
  uint8_t* dst = MutableData();
  ForRectColumns(*this, dst, r, 2, true, [&](ColumnReader& reader, int32_t x, int32_t y0, uint8_t* d) {
    const uint8_t* s = reader.Read(0, source, x, y0);
    if (mask == nullptr) {
      for (int32_t y = 0; y < n; ++y) d[y] = lut[s[y]];
      return;
    }
    const uint8_t* m = reader.Read(1, *mask, x, y0);
    for (int32_t y = 0; y < n; ++y) {
      const uint32_t mv = m[y];
      if (mv == 0) continue;
      const uint32_t sv = s[y];
      // The weights add up to 256, which keeps the shifted sum within a byte. A mask of 255 still
      // leaves the source a weight of 1: table value 200 over source 100 gives (51000 + 100) >> 8
      // = 199.
      d[y] = static_cast<uint8_t>((lut[sv] * mv + sv * (256 - mv)) >> 8);
    }
  });
}

void TChannel::Levels(const TChannel& source, uint8_t inLow, uint8_t inHigh, uint8_t outLow, uint8_t outHigh,
                      double gamma, const TChannel* mask) {
  LevelsRect(source, inLow, inHigh, outLow, outHigh, gamma, mask, Bounds());
}

const std::array<uint8_t, 256>& TChannel::RecombinationClipTable() { return kClipTable; }

// Adds the amplified detail, centred on 128, to the base, mixes that with the base by opacity,
// then mixes the result with the original by mask. With Gain 0, no clip, Opacity 0.5 and detail
// 138 over base 100: the gain is 20, l is 120, and (128 * 120 + 128 * 100) >> 8 = 110.
void TChannel::BlendHighPassRect(const TChannel& detail, const TChannel& base, bool useClip, const TRect& rect,
                                 const TDetailBlend& weights, const TChannel* mask, const TChannel& original) {
  const PlaneRect r = detail::ClampToPlane(*this, rect);
  if (r.Empty()) return;
  const double od = std::nearbyint(weights.Opacity * 256.0);
  // Opacity 1 gives 256 and is cut to 255, so the base always keeps a weight of at least 1. NaN is
  // tested first because casting it to an integer is undefined.
  const int32_t o = std::isnan(od) ? 0 : static_cast<int32_t>(std::clamp(od, 0.0, 255.0));
  // g per detail value; |g| beyond 512 clamps l all the same, and a NaN gain
  // adds nothing.
  int32_t gain[256];
  // Working the gain out per detail level keeps floating point out of the pixel loop. Level 128
  // gives 2 * 128 - 256 = 0 and leaves the base as it is.
  for (int32_t v = 0; v < 256; ++v) {
    const int32_t dv = useClip ? kClipTable[static_cast<std::size_t>(v)] : v;
    const double g = std::nearbyint((weights.Gain + 1.0) * double(2 * dv - 256));
    gain[v] = std::isnan(g) ? 0 : static_cast<int32_t>(std::clamp(g, -512.0, 512.0));
  }
  const int32_t n = r.y1 - r.y0;
  uint8_t* dst = MutableData();
  ForRectColumns(*this, dst, r, 4, false, [&](ColumnReader& reader, int32_t x, int32_t y0, uint8_t* d) {
    const uint8_t* dt = reader.Read(0, detail, x, y0);
    const uint8_t* bs = reader.Read(1, base, x, y0);
    const uint8_t* og = reader.Read(2, original, x, y0);
    const uint8_t* m = mask ? reader.Read(3, *mask, x, y0) : nullptr;
    for (int32_t y = 0; y < n; ++y) {
      const int32_t mv = m ? m[y] : 255;
      // Unlike the levels and tone-zone loops, a zero mask here writes the original's pixel, so
      // the destination need not hold it beforehand.
      if (mv == 0) {
        d[y] = og[y];
        continue;
      }
      const int32_t bv = bs[y];
      const int32_t l = std::clamp(bv + gain[dt[y]], 0, 255);
      int32_t f = (o * l + (256 - o) * bv) >> 8;
      // Skipped at 255, where the 256-based weights would still let a trace of the original
      // through.
      if (mv != 255) f = (og[y] * (256 - mv) + f * mv) >> 8;
      d[y] = static_cast<uint8_t>(f);
    }
  });
}

// Takes a where the mask is 255, b where it is 0 and a weighted mix between; without a mask it is
// a plain copy of a.
void TChannel::MixByMask(const TChannel& a, const TChannel& b, const TRect& rect, const TChannel* mask) {
  const PlaneRect r = detail::ClampToPlane(*this, rect);
  if (r.Empty()) return;
  const int32_t n = r.y1 - r.y0;
  uint8_t* dst = MutableData();
  ForRectColumns(*this, dst, r, 3, false, [&](ColumnReader& reader, int32_t x, int32_t y0, uint8_t* d) {
    const uint8_t* av = reader.Read(0, a, x, y0);
    const uint8_t* bv = reader.Read(1, b, x, y0);
    const uint8_t* m = mask ? reader.Read(2, *mask, x, y0) : nullptr;
    if (!m) {
      // The source column may be the destination itself when a is this plane, which memcpy would
      // not allow.
      std::memmove(d, av, static_cast<std::size_t>(n));
      return;
    }
    for (int32_t y = 0; y < n; ++y) {
      const uint32_t mv = m[y];
      // The two ends are handled apart to copy exactly: by the formula, a = 255 over b = 0 at mask
      // 255 would give 65025 >> 8 = 254.
      d[y] = mv == 0 ? bv[y] : mv == 255 ? av[y] : static_cast<uint8_t>((mv * av[y] + (256 - mv) * bv[y]) >> 8);
    }
  });
}

// Builds a weight per level: 1 up to t1, rising to 256 at t2, flat to t3, falling to 1 at t4.
// Points 50, 100, 150, 200 give level 75 a weight of 25 * 256 / 50 = 128, and level 175 the same.
std::array<int32_t, 256> TChannel::ToneWindow(const TTonePoints& points) {
  const int32_t t1 = std::clamp(points.t1, 0, 255);
  // Each point is raised to at least the one before it, so points out of order collapse into a
  // hard edge instead of giving a negative ramp length.
  const int32_t t2 = std::max(std::clamp(points.t2, 0, 255), t1);
  const int32_t t3 = std::max(std::clamp(points.t3, 0, 255), t2);
  const int32_t t4 = std::max(std::clamp(points.t4, 0, 255), t3);
  std::array<int32_t, 256> w{};
  for (int32_t v = 0; v <= t1; ++v) w[static_cast<std::size_t>(v)] = 1;
  if (t2 > t1)
    for (int32_t v = t1 + 1; v < t2; ++v)
      w[static_cast<std::size_t>(v)] = int32_t(DivRoundHalfEven((v - t1) * 256, t2 - t1));
  else if (t1 == 0)
    w[0] = 256;
  // Must follow the lower part: when t1 equals t2 it overwrites the 1 stored at t1, so a hard
  // lower edge belongs to the plateau.
  for (int32_t v = t2; v <= t3; ++v) w[static_cast<std::size_t>(v)] = 256;
  if (t4 > t3) {
    for (int32_t v = t3 + 1; v < t4; ++v)
      w[static_cast<std::size_t>(v)] = int32_t(DivRoundHalfEven((t4 - v) * 256, t4 - t3));
    for (int32_t v = t4; v < 256; ++v) w[static_cast<std::size_t>(v)] = 1;
  } else {
    // With t3 equal to t4 the edge level itself drops to 1, overwriting the plateau. The next line
    // restores level 255, which would otherwise lose its full weight when the plateau reaches the
    // top.
    for (int32_t v = t4; v < 256; ++v) w[static_cast<std::size_t>(v)] = 1;
    if (t4 == 255) w[255] = 256;
  }
  return w;
}

namespace {

// One tone-zone blend over the clamped rectangle; `keep` may be null.
void ToneZoneBlend(TChannel& self, const TChannel& a, const TChannel& b, const TRect& rect,
                   const TChannel::TTonePoints& points, const TChannel* mask, TChannel* keep, const TChannel& lum,
                   const TChannel& base) {
  const PlaneRect r = detail::ClampToPlane(self, rect);
  if (r.Empty()) return;
  const std::array<int32_t, 256> w = TChannel::ToneWindow(points);
  const int32_t n = r.y1 - r.y0;
  const std::size_t h = static_cast<std::size_t>(self.Height());
  // Writable pointers first: a later detach must not move what is read.
  uint8_t* keepData = keep && keep->Width() > 0 && keep->Height() > 0 ? keep->MutableData() : nullptr;
  uint8_t* dst = self.MutableData();
  const int32_t left = self.Left(), top = self.Top();
  detail::ForColumnsTicking(r.x0, r.x1, n, false, [&](int64_t bb, int64_t e) {
    ColumnReader reader(n, 5);
    // Holds one column of overlay values until all inputs of that column have been read. Rows with
    // a zero mask keep stale bytes from an earlier column, so the copy below has to test the mask
    // again.
    std::vector<uint8_t> kept(static_cast<std::size_t>(n));
    for (int64_t px = bb; px < e; ++px) {
      const int32_t x = static_cast<int32_t>(px + left);
      const int32_t y0 = r.y0 + top;
      const uint8_t* av = reader.Read(0, a, x, y0);
      const uint8_t* bv = reader.Read(1, b, x, y0);
      const uint8_t* lv = reader.Read(2, lum, x, y0);
      const uint8_t* sv = reader.Read(3, base, x, y0);
      const uint8_t* m = mask ? reader.Read(4, *mask, x, y0) : nullptr;
      uint8_t* d = dst + static_cast<std::size_t>(px) * h + r.y0;
      for (int32_t y = 0; y < n; ++y) {
        const int32_t mv = m ? m[y] : 255;
        if (mv == 0) continue;
        const int32_t g = Overlay(av[y], bv[y]);
        const int32_t k = w[lv[y]];
        const int32_t bsv = sv[y];
        // Base 100, overlay 200 and k = 128 give (12800 + 25600) >> 8 = 150; a mask of 64 then
        // gives (192 * 100 + 150 * 64) >> 8 = 112.
        int32_t res = ((256 - k) * bsv + g * k) >> 8;
        if (mv != 255) res = ((256 - mv) * bsv + res * mv) >> 8;
        // Stored before the tone weight and mask are applied, so `keep` receives the pure overlay.
        kept[static_cast<std::size_t>(y)] = static_cast<uint8_t>(g);
        d[y] = static_cast<uint8_t>(res);
      }
      if (!keepData) continue;
      // `keep` has its own offset and size, so image coordinates are converted to its own and
      // whatever falls outside is dropped. Distinct image columns land in distinct columns of
      // `keep`, so bands do not write over each other.
      const int64_t kx = int64_t(x) - keep->Left();
      if (kx < 0 || kx >= keep->Width()) continue;
      uint8_t* kc = keepData + static_cast<std::size_t>(kx) * static_cast<std::size_t>(keep->Height());
      for (int32_t y = 0; y < n; ++y) {
        if (m && m[y] == 0) continue;
        const int64_t ky = int64_t(y0) + y - keep->Top();
        if (ky >= 0 && ky < keep->Height()) kc[ky] = kept[static_cast<std::size_t>(y)];
      }
    }
  });
}

}  // namespace

void TChannel::ToneZoneBlendRect(const TChannel& a, const TChannel& b, const TRect& rect, const TTonePoints& points,
                                 const TChannel* mask, const TChannel& lum, const TChannel& base) {
  ToneZoneBlend(*this, a, b, rect, points, mask, nullptr, lum, base);
}

void TChannel::ToneZoneBlendKeepRect(const TChannel& a, const TChannel& b, const TRect& rect, const TTonePoints& points,
                                     const TChannel* mask, TChannel& keep, const TChannel& lum, const TChannel& base) {
  ToneZoneBlend(*this, a, b, rect, points, mask, &keep, lum, base);
}

// Mixes p towards q with the same window and mask arithmetic as ToneZoneBlend. Given its base as p
// and the kept overlay as q, it yields the same values for new tone points without computing the
// overlay again.
void TChannel::ToneZoneReblendRect(const TChannel& p, const TChannel& q, const TRect& rect, const TTonePoints& points,
                                   const TChannel* mask, const TChannel& lum) {
  const PlaneRect r = detail::ClampToPlane(*this, rect);
  if (r.Empty()) return;
  const std::array<int32_t, 256> w = ToneWindow(points);
  const int32_t n = r.y1 - r.y0;
  uint8_t* dst = MutableData();
  ForRectColumns(*this, dst, r, 4, false, [&](ColumnReader& reader, int32_t x, int32_t y0, uint8_t* d) {
    const uint8_t* pv = reader.Read(0, p, x, y0);
    const uint8_t* qv = reader.Read(1, q, x, y0);
    const uint8_t* lv = reader.Read(2, lum, x, y0);
    const uint8_t* m = mask ? reader.Read(3, *mask, x, y0) : nullptr;
    for (int32_t y = 0; y < n; ++y) {
      const int32_t mv = m ? m[y] : 255;
      if (mv == 0) continue;
      const int32_t k = w[lv[y]];
      const int32_t pp = pv[y];
      int32_t v = (k * qv[y] + (256 - k) * pp) >> 8;
      if (mv != 255) v = ((256 - mv) * pp + mv * v) >> 8;
      d[y] = static_cast<uint8_t>(v);
    }
  });
}

}  // namespace vz
