// Differential tests: the plane tone, blend and geometry operations against
// the plain reference versions, bit for bit, over planes, offsets,
// rectangles, masks and parameters drawn from a fixed seed, in place and out
// of place, at one thread and at all threads, with progress parts counted.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/progress.h"
#include "raster/channel.h"
#include "raster/channel_internal.h"
#include "raster/cpu_level.h"
#include "tests/support/cpu_levels.h"
#include "tests/support/progress_counter.h"
#include "tone_geometry_reference.h"

namespace vz {
namespace {

// Size first, then the position of the top left pixel, in the order the brace lists rely on. Both
// sizes must be at least 1, because Rects draws coordinates up to the last column and row, and an
// empty range has nothing to draw.
struct Geometry {
  int32_t w, h, left, top;
};

// The last two are large enough for the threaded paths (work above the
// threshold of the band-parallel helper).
const Geometry kGeometries[] = {{1, 1, 0, 0},     {1, 9, 3, -2},  {9, 1, -4, 5},       {2, 2, 1, 1},     {5, 3, 0, 0},
                                {17, 13, -7, 11}, {64, 48, 5, 3}, {300, 200, -13, 21}, {420, 260, 2, -9}};

// GoogleTest builds a new fixture for each test, so each test starts from the same seed and
// doesn't depend on which tests ran before it. Within a test all data come from the one generator:
// adding or removing a draw changes every plane, rectangle and parameter drawn after it.
class ToneGeometryDiff : public ::testing::Test {
 protected:
  void SetUp() override { SetProgressTargets(&counter_, nullptr); }
  // The progress target is a member of this fixture and dies with it, so the pointer must be
  // cleared first. The thread count is reset because a failed ASSERT inside VZ_COMPARE returns at
  // once and can leave it at 1.
  void TearDown() override {
    SetProgressTargets(nullptr, nullptr);
    omp_set_num_threads(omp_get_num_procs());
  }
  // VZ_COMPARE calls this just before the operation and drops the result, so that the second call
  // reports the parts of that operation alone.
  int64_t TakeParts() { return counter_.Take(); }
  testing::CountingProgress counter_;
  std::mt19937 rng_{20261217};

  // Both ends are included, so an index into a table of nine entries is Uniform(0, 8). lo must not
  // exceed hi. The mapping from generator to range is left to the standard library, so the values
  // drawn can differ between platforms.
  int32_t Uniform(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng_); }

  // kind 0 random bytes, 1 smooth with noise, 2 sparse 0/255, 3 all 0, 4 all 255, 5 a mask
  // (flat 0 and 255 with a soft rim).
  TChannel Plane(const Geometry& g, int kind) {
    // The callback takes x and y as offsets inside the plane, not as canvas positions: the middle
    // is g.w / 2 whatever g.left is.
    return reference::MakePlane(g.w, g.h, g.left, g.top, [&](int32_t x, int32_t y) -> int32_t {
      switch (kind) {
        case 0:
          return Uniform(0, 255);
        case 1:
          // The ramp wraps at 256, which puts hard edges into an otherwise smooth plane: x = 36, y
          // = 1 gives 255 before noise, and x = 37, y = 0 gives 259 % 256 = 3. The clamp keeps the
          // noise from leaving the byte range at either end.
          return std::clamp((x * 7 + y * 3) % 256 + Uniform(-6, 6), 0, 255);
        case 2:
          return Uniform(0, 9) == 0 ? 255 : 0;
        case 3:
          return 0;
        case 5: {
          // A mask: a disc of 255 on 0 with a soft rim and a bar of mid values.
          const int32_t dx = x - g.w / 2, dy = y - g.h / 2, r2 = (g.w * g.w + g.h * g.h) / 12;
          const int32_t d2 = dx * dx + dy * dy;
          // Tested before the disc, so the bar cuts through rim, inside and outside alike.
          if (x == g.w / 5) return 128;
          // At 64 x 48 the rim takes squared distances from 310 to 756, about 18 to 27 pixels from
          // the middle. On tiny planes it swallows the disc: at 2 x 5 everything outside the bar
          // is rim.
          if (std::abs(d2 - r2) < 2 * (g.w + g.h)) return Uniform(0, 255);
          return d2 < r2 ? 255 : 0;
        }
        // Kind 4, and any number without a case of its own.
        default:
          return 255;
      }
    });
  }

  // Rectangles are in canvas coordinates with right and bottom exclusive. In order: the exact
  // plane, an overhang on all sides, one column, the top two rows, the last two columns, an
  // overlap at the bottom left corner, one wholly outside, one of zero width and one with its
  // edges reversed. On planes of one or two pixels several of these also stick out.
  std::vector<TRect> Rects(const TChannel& c) {
    const int32_t l = c.Left(), t = c.Top(), r = l + c.Width(), b = t + c.Height();
    std::vector<TRect> v = {c.Bounds(),
                            {l - 5, t - 5, r + 5, b + 5},
                            {l, t, l + 1, b},
                            {l, t, r, t + 2},
                            {r - 2, t, r, b},
                            {l - 3, b - 2, l + 2, b + 4},
                            {r + 1, b + 1, r + 9, b + 9},
                            {l + 2, t + 2, l + 2, b},
                            {l + 1, t + 1, l, t}};
    for (int i = 0; i < 2; ++i) {
      // These two lie inside the plane and hold at least one pixel: the left edge stops at r - 1
      // and the right edge starts at x0 + 1.
      const int32_t x0 = Uniform(l, r - 1), y0 = Uniform(t, b - 1);
      v.push_back({x0, y0, Uniform(x0 + 1, r), Uniform(y0 + 1, b)});
    }
    return v;
  }

  // Masks: none, all 0, all 255, random, sparse, and a smaller one at another offset.
  std::vector<std::unique_ptr<TChannel>> Masks(const Geometry& g) {
    std::vector<std::unique_ptr<TChannel>> v;
    v.push_back(nullptr);
    for (int kind : {3, 4, 0, 2}) v.push_back(std::make_unique<TChannel>(Plane(g, kind)));
    // Covers only part of the plane, so pixels beyond the mask's edge are tested too. For 17 x 13
    // at -7, 11 it is 15 x 7 at -6, 12; for the 1 x 1 plane it is one pixel at 1, 1 and misses the
    // plane altogether.
    const Geometry shifted{std::max(1, g.w - 2), std::max(1, g.h / 2 + 1), g.left + 1, g.top + 1};
    v.push_back(std::make_unique<TChannel>(Plane(shifted, 0)));
    return v;
  }
};

std::string Describe(const TChannel& c) {
  std::ostringstream s;
  s << c.Width() << "x" << c.Height() << "@" << c.Left() << "," << c.Top();
  return s.str();
}

// Equal in size, offset, corners and every byte; reports the first difference.
::testing::AssertionResult SamePlane(const TChannel& got, const TChannel& want) {
  // Must come before the pixel loop, which indexes both planes with the sizes of `got`.
  if (!got.SameGeometry(want))
    return ::testing::AssertionFailure() << "geometry " << Describe(got) << " != " << Describe(want);
  // Compared separately from size and offset, because after a rotation by a free angle the corners
  // can't be derived from the rectangle.
  if (!(got.Corner1 == want.Corner1 && got.Corner2 == want.Corner2 && got.Corner3 == want.Corner3 &&
        got.Corner4 == want.Corner4))
    return ::testing::AssertionFailure() << "corners differ";
  // Columns are the outer loop because bytes are reached through Column(x)[y]. The position
  // reported is an offset inside the plane, and the casts make the bytes print as numbers instead
  // of characters.
  for (int32_t x = 0; x < got.Width(); ++x)
    for (int32_t y = 0; y < got.Height(); ++y)
      if (got.Column(x)[y] != want.Column(x)[y])
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") of " << Describe(got) << ": "
                                             << int(got.Column(x)[y]) << " != " << int(want.Column(x)[y]);
  return ::testing::AssertionSuccess();
}

const int kThreadCounts[] = {1, 0};  // 0: all threads

// The setting stays until the next call. Since kThreadCounts ends with 0, plain calls that follow
// a completed VZ_COMPARE run at all threads.
void SetThreads(int n) { omp_set_num_threads(n == 0 ? omp_get_num_procs() : n); }

// Runs `op` on copies of `start` at one thread and at all threads and checks
// each against `ref` applied to another copy, and the progress parts.
#define VZ_COMPARE(start, op, ref, parts, what)                               \
  do {                                                                        \
    TChannel want_ = (start);                                                 \
    ref(want_);                                                               \
    for (int threads_ : kThreadCounts) {                                      \
      SetThreads(threads_);                                                   \
      TChannel got_ = (start);                                                \
      TakeParts();                                                            \
      op(got_);                                                               \
      ASSERT_TRUE(SamePlane(got_, want_)) << what << " threads " << threads_; \
      ASSERT_EQ(TakeParts(), (parts)) << what << " threads " << threads_;     \
    }                                                                         \
  } while (0)

// Each pairing of rectangle and mask draws one parameter set instead of trying all nine. Besides
// the bytes, the test fixes when progress is reported: one part per column of the clipped
// rectangle, and none when there is nothing to do.
TEST_F(ToneGeometryDiff, Levels) {
  struct Params {
    int inLow, inHigh, outLow, outHigh;
    double gamma;
  };
  // Includes the identity, equal input ends, reversed input ends and reversed output ends. The
  // draw below uses the index range 0 to 8, so it must change along with the number of entries.
  const Params params[] = {{0, 255, 0, 255, 1.0}, {0, 255, 0, 255, 2.0},   {30, 200, 10, 240, 0.5},
                           {90, 90, 0, 255, 1.0}, {200, 60, 20, 230, 1.0}, {10, 250, 255, 0, 1.0},
                           {0, 255, 0, 255, 0.5}, {0, 10, 175, 0, 1.0},    {225, 235, 0, 250, 2.0}};
  for (const Geometry& g : kGeometries) {
    const TChannel src = Plane(g, 0);
    const TChannel start = Plane(g, 1);
    const auto masks = Masks(g);
    for (const TRect& rect : Rects(src))
      for (const auto& mask : masks) {
        const Params& p = params[Uniform(0, 8)];
        const bool inPlace = Uniform(0, 3) == 0;
        // Equal input ends and the full identity are the two cases in which no parts are expected,
        // whatever the rectangle.
        const bool writes = p.inLow != p.inHigh &&
                            !(p.inLow == 0 && p.inHigh == 255 && p.outLow == 0 && p.outHigh == 255 && p.gamma == 1.0);
        const reference::Span s = reference::Inside(start, rect);
        // Both extents are checked, since a rectangle with columns but no rows must report
        // nothing. The two top rows of a plane 17 wide give 17 parts, its last two columns give 2.
        const int64_t parts = writes && s.x1 > s.x0 && s.y1 > s.y0 ? s.x1 - s.x0 : 0;
        const TChannel* m = mask.get();
        auto op = [&](TChannel& t) {
          // The conditional yields a reference to one of the two planes, not a copy, so with
          // inPlace the operation really reads the plane it is writing. The reference call has to
          // make the same choice.
          t.LevelsRect(inPlace ? t : src, uint8_t(p.inLow), uint8_t(p.inHigh), uint8_t(p.outLow), uint8_t(p.outHigh),
                       p.gamma, m, rect);
        };
        auto ref = [&](TChannel& t) {
          reference::LevelsRect(t, inPlace ? t : src, p.inLow, p.inHigh, p.outLow, p.outHigh, p.gamma, m, rect);
        };
        VZ_COMPARE(start, op, ref, parts,
                   Describe(start) << " levels " << p.inLow << "," << p.inHigh << " in place " << inPlace);
      }
    // Levels covers the plane's own area.
    TChannel whole = start, wholeRef = start;
    // Takes no rectangle, so the reference gets the bounds of the plane. The parts it reports
    // aren't checked here; the next comparison discards them before it counts.
    whole.Levels(src, 20, 220, 5, 250, 2.0, nullptr);
    reference::LevelsRect(wholeRef, src, 20, 220, 5, 250, 2.0, nullptr, start.Bounds());
    ASSERT_TRUE(SamePlane(whole, wholeRef));
  }
}

// None of these operations may report progress, hence the 0 in each comparison. Every rectangle
// meets every mask, while gains, opacities, clipping and tone points are drawn.
TEST_F(ToneGeometryDiff, BlendsAndToneZones) {
  const double gains[] = {0.0, 0.5, 1.0, 3.0, -0.5};
  const double opacities[] = {1.0, 0.5, 0.0, 0.998, 2.0};
  // The four points needn't rise: the list has equal neighbours, a zone over the full range and
  // one set out of order.
  const TChannel::TTonePoints points[] = {
      {50, 100, 150, 200}, {0, 0, 255, 255}, {80, 80, 120, 120}, {10, 60, 200, 255}, {120, 40, 30, 90}};
  for (const Geometry& g : kGeometries) {
    const TChannel a = Plane(g, 0), b = Plane(g, 0), c = Plane(g, 1), d = Plane(g, 0);
    const TChannel start = Plane(g, 1);
    const auto masks = Masks(g);
    const std::vector<TRect> rects = Rects(a);
    for (std::size_t ri = 0; ri < rects.size(); ++ri)
      for (std::size_t mi = 0; mi < masks.size(); ++mi) {
        const TRect rect = rects[ri];
        const TChannel* m = masks[mi].get();
        // Decides which input is replaced by the target: b for BlendHighPassRect and
        // ToneZoneBlendRect, a for MixByMask and ToneZoneReblendRect.
        const bool inPlace = Uniform(0, 3) == 0;
        const double gain = gains[Uniform(0, 4)], opacity = opacities[Uniform(0, 4)];
        const bool clip = Uniform(0, 1) == 1;
        // The lambdas are macro arguments that the macro calls on the spot. Braces don't hide
        // commas from the preprocessor, so a comma in a lambda body must sit inside parentheses,
        // as in the argument lists here.
        VZ_COMPARE(
            start,
            [&](TChannel& t) {
              t.BlendHighPassRect(a, inPlace ? t : b, clip, rect, {.Gain = gain, .Opacity = opacity}, m, c);
            },
            [&](TChannel& t) {
              // The reference receives the clip table from TChannel itself, so this comparison
              // covers how the table is applied and not what it contains.
              reference::BlendHighPassRect(t, a, inPlace ? t : b, clip, rect, gain, opacity, m, c,
                                           TChannel::RecombinationClipTable());
            },
            0, Describe(start) << " blend rect " << ri << " mask " << mi);
        VZ_COMPARE(
            start, [&](TChannel& t) { t.MixByMask(inPlace ? t : a, b, rect, m); },
            [&](TChannel& t) { reference::MixByMask(t, inPlace ? t : a, b, rect, m); }, 0,
            Describe(start) << " mix rect " << ri << " mask " << mi);
        const TChannel::TTonePoints pt = points[Uniform(0, 4)];
        const auto w = reference::ToneWindow(pt.t1, pt.t2, pt.t3, pt.t4);
        // The operations take the points, the references take this finished table. Comparing the
        // tables first reports a wrong window as such, before it shows up as differing pixels.
        ASSERT_EQ(TChannel::ToneWindow(pt), w);
        VZ_COMPARE(
            start, [&](TChannel& t) { t.ToneZoneBlendRect(a, inPlace ? t : b, rect, pt, m, c, d); },
            [&](TChannel& t) { reference::ToneZoneBlend(t, a, inPlace ? t : b, rect, w, m, nullptr, c, d); }, 0,
            Describe(start) << " tone zone rect " << ri << " mask " << mi);
        VZ_COMPARE(
            start, [&](TChannel& t) { t.ToneZoneReblendRect(inPlace ? t : a, b, rect, pt, m, c); },
            [&](TChannel& t) { reference::ToneZoneReblend(t, inPlace ? t : a, b, rect, w, m, c); }, 0,
            Describe(start) << " reblend rect " << ri << " mask " << mi);
        // Keep: a plane at another offset; both it and this plane must match.
        const Geometry kg{g.w + 1, g.h, g.left - 1, g.top + 1};
        const TChannel keepStart = Plane(kg, 0);
        TChannel keepGot = keepStart, keepWant = keepStart;
        TChannel got = start, want = start;
        // Called without VZ_COMPARE because it writes two planes and both need checking. It runs
        // once, at all threads.
        got.ToneZoneBlendKeepRect(a, b, rect, pt, m, keepGot, c, d);
        reference::ToneZoneBlend(want, a, b, rect, w, m, &keepWant, c, d);
        ASSERT_TRUE(SamePlane(got, want));
        ASSERT_TRUE(SamePlane(keepGot, keepWant));
      }
  }
}

TEST_F(ToneGeometryDiff, QuarterTurnsAndRotate) {
  const double angles[] = {0.0, 90.0, 33.3, -120.0, 7.0};
  for (const Geometry& g : kGeometries) {
    if (g.w * g.h > 70000) continue;  // the rotation reference is slow; 300 x 200 reaches the threads
    const TChannel start = Plane(g, 0);
    VZ_COMPARE(
        start, [](TChannel& t) { t.Rotate90CW(); }, [](TChannel& t) { reference::Rotate90(t, true); }, 0,
        Describe(start) << " cw");
    VZ_COMPARE(
        start, [](TChannel& t) { t.Rotate90CCW(); }, [](TChannel& t) { reference::Rotate90(t, false); }, 0,
        Describe(start) << " ccw");
    for (double angle : angles) {
      // The number of parts depends on the angle and the plane, and the reference returns it. A
      // first run on a throwaway copy gets the number, since the macro needs it as an argument.
      TChannel probe = start;
      const int64_t parts = reference::Rotate(probe, angle);
      VZ_COMPARE(
          start, [&](TChannel& t) { t.Rotate(angle); }, [&](TChannel& t) { reference::Rotate(t, angle); }, parts,
          Describe(start) << " rotate " << angle);
    }
  }
  // Corners carried through two turns (not the rectangle's any more).
  TChannel twice = Plane({31, 17, 4, 4}, 1), twiceRef = twice;
  // The second turn has to start from the corners the first one left, so a wrong corner after one
  // turn shows in the final comparison.
  twice.Rotate(33.3);
  twice.Rotate(-120);
  reference::Rotate(twiceRef, 33.3);
  reference::Rotate(twiceRef, -120);
  ASSERT_TRUE(SamePlane(twice, twiceRef));
}

// The box reduction that feathering runs on bytes other than the plane's own
// (a hard mask, or a mask before it is copied): Resize's result from those
// bytes (non-zero as 255 when binary), the bounds of their non-zero bytes
// from the same pass, and no progress.
TEST_F(ToneGeometryDiff, BoxReduceReadsOtherBytesAndFindsTheirBounds) {
  const Geometry geometries[] = {{23, 17, 3, -4}, {2, 5, 0, 0}, {41, 9, -2, 1}, {300, 200, -13, 21}, {420, 260, 2, -9}};
  for (const Geometry& g : geometries) {
    const TChannel blank = Plane(g, 4);  // geometry only: its own bytes must not be read
    // 0 random, 2 sparse, 3 nothing, 5 a mask, 6 one byte in the last column
    // (beyond every window where the width does not divide).
    for (int kind : {0, 2, 3, 5, 6}) {
      TChannel src = Plane(g, kind == 6 ? 3 : kind);
      // SetPixel takes canvas coordinates, hence the added offset, while Column(x)[y] counts from
      // the plane's corner. The value 9 is non-zero but not 255, so the binary and plain
      // reductions differ.
      if (kind == 6) src.SetPixel(g.left + g.w - 1, g.top + g.h / 2, 9);
      detail::PlaneRect bounds;
      // The minima start above any coordinate and the maxima at 0, with x1 and y1 exclusive. For
      // the single byte in the last column of the 23 x 17 plane this gives 22, 8, 23, 9.
      bounds.x0 = bounds.y0 = 1 << 30;
      for (int32_t x = 0; x < g.w; ++x)
        for (int32_t y = 0; y < g.h; ++y)
          if (src.Column(x)[y] != 0) {
            bounds.x0 = std::min(bounds.x0, x);
            bounds.y0 = std::min(bounds.y0, y);
            bounds.x1 = std::max(bounds.x1, x + 1);
            bounds.y1 = std::max(bounds.y1, y + 1);
          }
      // Without a non-zero byte the minima would still hold their large start value; the expected
      // answer is then the default rectangle.
      if (bounds.x1 == 0) bounds = detail::PlaneRect{};
      // Input of the reference in the binary case, where BoxReduce itself still reads the
      // unchanged bytes of src.
      TChannel as255 = src;
      for (int32_t x = 0; x < g.w; ++x)
        for (int32_t y = 0; y < g.h; ++y)
          if (src.Column(x)[y] != 0) as255.SetPixel(g.left + x, g.top + y, 255);
      // For 23 x 17 these are 11 x 5, 4 x 4 and 5 x 17; the last leaves the height alone, so only
      // columns are reduced.
      const std::pair<int32_t, int32_t> sizes[] = {{g.w / 2, std::max(1, g.h / 3)},
                                                   {std::max(1, g.w / 5), std::max(1, g.h / 4)},
                                                   {std::max(1, g.w * 2 / 9), g.h}};
      for (const auto& [nw, nh] : sizes) {
        // Only the width decides whether Resize averages boxes, and a ratio of exactly 2 already
        // does. The test for nw < 1 comes first to keep the division defined.
        if (nw < 1 || float(double(g.w) / nw) < 2.0f) continue;
        for (bool binary : {false, true}) {
          TChannel want = binary ? as255 : src;
          reference::Resize(want, nw, nh);
          for (int threads : kThreadCounts) {
            SetThreads(threads);
            const std::string what = Describe(src) + " kind " + std::to_string(kind) + " to " + std::to_string(nw) +
                                     "x" + std::to_string(nh) + (binary ? " binary" : "") + " threads " +
                                     std::to_string(threads);
            TakeParts();
            // Starts with values that match none of the expected empty results, so a call that
            // leaves `found` untouched fails when there are no non-zero bytes.
            detail::PlaneRect found{5, 5, 6, 6};
            TPixelArray out = detail::BoxReduce(blank, src.Data(), binary, nw, nh, found);
            ASSERT_EQ(TakeParts(), 0) << what;
            ASSERT_FALSE(out.Empty()) << what;
            TChannel got = blank;
            // BoxReduce returns bare pixels. Putting them into a copy of blank supplies offset and
            // corners, so that SamePlane can compare the whole plane with what Resize gives.
            detail::AssignResized(got, out);
            ASSERT_TRUE(SamePlane(got, want)) << what;
            EXPECT_TRUE(found.x0 == bounds.x0 && found.y0 == bounds.y0 && found.x1 == bounds.x1 &&
                        found.y1 == bounds.y1)
                << what << ": " << found.x0 << "," << found.y0 << "," << found.x1 << "," << found.y1;
          }
        }
      }
    }
    // Where Resize interpolates, or for a height of 0, nothing is made.
    detail::PlaneRect found;
    EXPECT_TRUE(detail::BoxReduce(blank, blank.Data(), false, g.w, g.h, found).Empty());
    // Half the width would qualify for the box reduction, so the height of 0 alone is the reason
    // for the empty result.
    EXPECT_TRUE(detail::BoxReduce(blank, blank.Data(), false, std::max(1, g.w / 2), 0, found).Empty());
  }
}

TEST_F(ToneGeometryDiff, Resamplers) {
  // Sizes relative to the plane: factors around 2, enlargements, one pixel.
  const double factors[] = {1.0, 0.5, 1 / 1.99, 1 / 2.01, 0.3, 0.7, 1.6, 2.5, 4.0};
  for (const Geometry& g : kGeometries) {
    if (g.w * g.h > 70000) continue;  // 300 x 200 already reaches the threads; the reference is slow
    for (int kind : {0, 1}) {
      const TChannel start = Plane(g, kind);
      // At factor 4 the result is larger than this plane both ways, so mixing also has to cope
      // with a second plane that is too small.
      const TChannel other = Plane({g.w * 3, g.h * 2, g.left - 2, g.top}, 0);
      const auto masks = Masks(g);
      for (double fx : factors) {
        // Every width factor is tried, each with one drawn height factor, so a plane may shrink in
        // one direction and grow in the other.
        const double fy = factors[Uniform(0, 8)];
        // The product is cut to a whole number: 64 columns give 32 for both 0.5 and 1 / 1.99, and
        // 31 for 1 / 2.01. The size in the message is therefore what tells cases apart, not the
        // factor.
        const int32_t nw = std::max(1, int32_t(g.w * fx)), nh = std::max(1, int32_t(g.h * fy));
        if (int64_t(nw) * nh > 200000) continue;
        // Resize, ResizeMix and ResampleFromRect report one part per output row, so nh is
        // expected; ResizeToWidth reports none.
        VZ_COMPARE(
            start, [&](TChannel& t) { t.Resize(nw, nh); }, [&](TChannel& t) { reference::Resize(t, nw, nh); }, nh,
            Describe(start) << " resize " << nw << "x" << nh);
        VZ_COMPARE(
            start, [&](TChannel& t) { t.ResizeToWidth(nw); }, [&](TChannel& t) { reference::ResizeToWidth(t, nw); }, 0,
            Describe(start) << " to width " << nw);
        const TChannel* m = masks[std::size_t(Uniform(0, int32_t(masks.size()) - 1))].get();
        const double strength = Uniform(0, 4) * 0.25;
        VZ_COMPARE(
            start, [&](TChannel& t) { t.ResizeMix(nw, nh, strength, m, other); },
            [&](TChannel& t) { reference::ResizeMix(t, nw, nh, strength, m, other); }, nh,
            Describe(start) << " resize mix " << nw << "x" << nh);
        // From a rectangle of Source onto a plane of its own size.
        const TChannel target = Plane({nw, nh, Uniform(-3, 3), Uniform(-3, 3)}, 1);
        const int32_t l = start.Left(), t0 = start.Top();
        // The fourth rectangle is exactly twice the target's width at equal height, and the fifth
        // the reverse, so each direction meets the ratio 2 alone. Both may reach past the source.
        // The last has its edges reversed, and even then nh parts are expected.
        const TRect rects[] = {start.Bounds(),
                               {l - 2, t0 - 3, l + g.w + 4, t0 + g.h + 1},
                               {l + g.w / 3, t0 + g.h / 4, l + g.w / 3 + std::max(1, g.w / 2), t0 + g.h},
                               {l + 1, t0, l + 1 + 2 * nw, t0 + nh},
                               {l, t0 + 1, l + nw, t0 + 1 + 2 * nh},
                               {l + 3, t0 + 3, l + 1, t0 + 1}};
        for (const TRect& r : rects) {
          VZ_COMPARE(
              target,
              [&](TChannel& t) {
                // A write first detaches the target, so that its own array is reused.
                t.SetPixel(t.Left(), t.Top(), t.GetPixel(t.Left(), t.Top()));
                t.ResampleFromRect(start, r);
              },
              [&](TChannel& t) { reference::ResampleFromRect(t, start, r); }, nh,
              Describe(start) << " from rect " << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom
                              << " onto " << Describe(target));
        }
      }
      // In place: this plane is its own source.
      const TRect r{start.Left() - 1, start.Top(), start.Left() + g.w * 2, start.Top() + g.h};
      VZ_COMPARE(
          start, [&](TChannel& t) { t.ResampleFromRect(t, r); },
          [&](TChannel& t) { reference::ResampleFromRect(t, t, r); }, g.h, Describe(start) << " from itself");
    }
  }
}

// Radii start at -1, so negative and zero sizes are held to the reference as well. In Morph the
// flag true means erosion and false dilation.
TEST_F(ToneGeometryDiff, ErodeDilateAndEllipse) {
  for (const Geometry& g : kGeometries) {
    if (g.w * g.h > 70000) continue;
    for (int kind : {0, 1, 2}) {
      const TChannel start = Plane(g, kind);
      // One column to the right of the plane and one row taller at top and bottom, so the plane's
      // first column has no guard pixel. Its bytes are only 0 and 255, the two values gv can take.
      const TChannel guard = Plane({g.w, g.h + 2, g.left + 1, g.top - 1}, 2);
      for (int32_t r = -1; r <= 4; ++r) {
        VZ_COMPARE(
            start, [&](TChannel& t) { t.Erode(r); }, [&](TChannel& t) { reference::Morph(t, r, true, nullptr, 0); }, 0,
            Describe(start) << " erode " << r);
        VZ_COMPARE(
            start, [&](TChannel& t) { t.Dilate(r, nullptr, 0); },
            [&](TChannel& t) { reference::Morph(t, r, false, nullptr, 0); }, 0, Describe(start) << " dilate " << r);
        const uint8_t gv = Uniform(0, 1) ? 255 : 0;
        VZ_COMPARE(
            start, [&](TChannel& t) { t.Dilate(r, &guard, gv); },
            [&](TChannel& t) { reference::Morph(t, r, false, &guard, gv); }, 0,
            Describe(start) << " dilate guarded " << r);
      }
    }
    const TChannel start = Plane(g, 1);
    for (int i = 0; i < 12; ++i) {
      // Centres lie up to 8 pixels outside the plane on each side, so many ellipses are cut by an
      // edge or miss it.
      const int32_t cx = g.left + Uniform(-8, g.w + 8), cy = g.top + Uniform(-8, g.h + 8);
      const int32_t rx = Uniform(-1, std::max(2, g.w)), ry = Uniform(-1, std::max(2, g.h));
      VZ_COMPARE(
          start, [&](TChannel& t) { t.FillEllipse(cx, cy, rx, ry, 201); },
          [&](TChannel& t) { reference::FillEllipse(t, cx, cy, rx, ry, 201); }, 0,
          Describe(start) << " ellipse " << cx << "," << cy << " " << rx << "x" << ry);
    }
  }
  // A larger plane so that the morphology's threaded path runs (r = 2 and 8).
  const TChannel big = Plane({400, 300, 0, 0}, 1);
  for (int32_t r : {2, 8}) {
    VZ_COMPARE(
        big, [&](TChannel& t) { t.Erode(r); }, [&](TChannel& t) { reference::Morph(t, r, true, nullptr, 0); }, 0,
        "big erode " << r);
    VZ_COMPARE(
        big, [&](TChannel& t) { t.Dilate(r, nullptr, 0); },
        [&](TChannel& t) { reference::Morph(t, r, false, nullptr, 0); }, 0, "big dilate " << r);
  }
}

// The hand-written vector kernels (AVX-512, AVX2) and the plain code must
// agree: the same reference at every vector level the processor offers.
TEST_F(ToneGeometryDiff, ResamplersAndMorphologyAtEveryVectorLevel) {
  // A failed ASSERT returns only from this lambda, so it ends the current level and not the test
  // function. The generator runs on between levels, so each level gets planes of its own and pixel
  // values can't be compared across levels.
  test::ForEachCpuLevel([&](cpu::Level l) {
    const char* level = cpu::Name(l);
    for (const Geometry& g : {Geometry{17, 13, -7, 11}, Geometry{64, 48, 5, 3}, Geometry{300, 200, -13, 21}}) {
      const TChannel start = Plane(g, 0);
      const TChannel other = Plane({g.w * 3, g.h * 2, g.left - 2, g.top}, 0);
      for (double fx : {0.5, 0.7, 1.6, 4.0}) {
        // The height factor falls as the width factor rises, so the two directions mostly differ
        // in kind: 64 x 48 becomes 32 x 98 at 0.5 and 256 x 14 at 4.0.
        const int32_t nw = std::max(1, int32_t(g.w * fx)), nh = std::max(1, int32_t(g.h * (2.3 - fx / 2)));
        VZ_COMPARE(
            start, [&](TChannel& t) { t.Resize(nw, nh); }, [&](TChannel& t) { reference::Resize(t, nw, nh); }, nh,
            "level " << level << " resize " << nw << "x" << nh);
        VZ_COMPARE(
            start, [&](TChannel& t) { t.ResizeToWidth(nw); }, [&](TChannel& t) { reference::ResizeToWidth(t, nw); }, 0,
            "level " << level << " to width " << nw);
        VZ_COMPARE(
            start, [&](TChannel& t) { t.ResizeMix(nw, nh, 0.75, nullptr, other); },
            [&](TChannel& t) { reference::ResizeMix(t, nw, nh, 0.75, nullptr, other); }, nh,
            "level " << level << " resize mix " << nw << "x" << nh);
        const TChannel target = Plane({nw, nh, 1, -1}, 1);
        const int32_t l = start.Left(), t0 = start.Top();
        for (const TRect& r : {start.Bounds(), TRect{l - 3, t0 - 2, l + g.w / 2, t0 + g.h / 3}}) {
          VZ_COMPARE(
              target, [&](TChannel& t) { t.ResampleFromRect(start, r); },
              [&](TChannel& t) { reference::ResampleFromRect(t, start, r); }, nh,
              "level " << level << " from rect onto " << Describe(target));
        }
      }
      // Enlargements of a mask (most output rows fall on flat source rows)
      // and reductions (most boxes lie in runs of equal column sums).
      const TChannel mask = Plane(g, 5);
      // The first element names the pair type, and the plain brace lists after it convert to that
      // type.
      for (const auto& [fx, fy] :
           {std::pair{4.0, 4.0}, {2.5, 7.0}, {8.0, 2.0}, {1.3, 3.0}, {0.25, 0.25}, {0.2, 0.45}}) {
        const int32_t nw = std::max(1, int32_t(g.w * fx)), nh = std::max(1, int32_t(g.h * fy));
        // At 300 x 200 this drops the three largest enlargements, for instance 1200 x 800 = 960000
        // pixels, and keeps 390 x 600 and both reductions. The two smaller planes run all six.
        if (int64_t(nw) * nh > 400000) continue;  // the reference is slow
        VZ_COMPARE(
            mask, [&](TChannel& t) { t.Resize(nw, nh); }, [&](TChannel& t) { reference::Resize(t, nw, nh); }, nh,
            "level " << level << " mask resize " << nw << "x" << nh);
        VZ_COMPARE(
            mask, [&](TChannel& t) { t.ResizeToWidth(nw); }, [&](TChannel& t) { reference::ResizeToWidth(t, nw); }, 0,
            "level " << level << " mask to width " << nw);
        VZ_COMPARE(
            mask, [&](TChannel& t) { t.ResizeMix(nw, nh, 0.5, nullptr, other); },
            [&](TChannel& t) { reference::ResizeMix(t, nw, nh, 0.5, nullptr, other); }, nh,
            "level " << level << " mask resize mix " << nw << "x" << nh);
        // Rectangles that start before the source give negative fractions.
        const TChannel target = Plane({nw, nh, 2, 1}, 1);
        const int32_t l = mask.Left(), t0 = mask.Top();
        for (const TRect& r : {mask.Bounds(), TRect{l - 2, t0 - 3, l + g.w / 2, t0 + g.h / 2}}) {
          VZ_COMPARE(
              target, [&](TChannel& t) { t.ResampleFromRect(mask, r); },
              [&](TChannel& t) { reference::ResampleFromRect(t, mask, r); }, nh,
              "level " << level << " mask from rect onto " << Describe(target));
        }
      }
      if (g.w * g.h > 70000) continue;
      for (int32_t r : {1, 2, 3}) {
        VZ_COMPARE(
            start, [&](TChannel& t) { t.Erode(r); }, [&](TChannel& t) { reference::Morph(t, r, true, nullptr, 0); }, 0,
            "level " << level << " erode " << r);
        VZ_COMPARE(
            start, [&](TChannel& t) { t.Dilate(r, nullptr, 0); },
            [&](TChannel& t) { reference::Morph(t, r, false, nullptr, 0); }, 0, "level " << level << " dilate " << r);
      }
    }
  });
}

}  // namespace
}  // namespace vz
