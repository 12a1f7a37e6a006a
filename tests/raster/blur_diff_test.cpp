// The plane blurs against their plain references, bit for bit, on cases
// drawn from a fixed seed: offsets, rectangles crossing every edge, masks of
// every kind, planes of other geometry, calls in place, one thread and all
// threads, and the progress parts counted.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "platform/core/progress.h"
#include "raster/blur_kernels.h"
#include "raster/channel.h"
#include "tests/raster/blur_reference.h"
#include "tests/support/cpu_levels.h"
#include "tests/support/progress_counter.h"
#include "tests/support/scoped_threads.h"

namespace vz {
namespace {

using testing::ScopedProgress;
using testing::ScopedThreads;

// Relies on Data() holding the rows without padding: Width x Height consecutive bytes. The size_t
// cast comes before the product, so large planes don't multiply in 32 bits.
std::vector<uint8_t> Bytes(const TChannel& c) {
  return std::vector<uint8_t>(c.Data(), c.Data() + std::size_t(c.Width()) * c.Height());
}

// Pixels are addressed in the plane's own coordinates, so left and top are added to every x and y.
// Bytes are drawn column by column, and styles use different numbers of draws, so changing the
// loop order or a style changes every later case from the same seed. Style 4 has no case of its
// own and falls to the flat default.
TChannel RandomPlane(std::mt19937& rng, int32_t w, int32_t h, int32_t left, int32_t top, int style) {
  TChannel c = TChannel::CreateAt(w, h, left, top);
  std::uniform_int_distribution<int> byte(0, 255);
  const int base = byte(rng);
  for (int32_t x = 0; x < w; ++x)
    for (int32_t y = 0; y < h; ++y) {
      int v = 0;
      switch (style) {
        case 0:
          v = byte(rng);
          break;  // noise
        case 1:
          // Wraps at 256 to give sharp drops: with base 250, x = 1 and y = 0 make 257, stored as
          // 1.
          v = (x * 7 + y * 3 + base) & 255;
          break;  // ramps
        case 2:
          // 20 of the 256 byte values give 0, so about 8 % of the pixels are holes in 255.
          v = (byte(rng) < 20) ? 0 : 255;
          break;  // sparse 0 / 255
        case 3:
          // At (5, 0) the block index is 1 and (1 + 0) % 4 is 1, giving 255; at (5, 3) the second
          // test is 0, giving a random byte.
          v = ((x / 5 + y / 4) % 3 == 0) ? 0 : ((x / 3 + y) % 4 ? 255 : byte(rng));
          break;  // blobs
        case 5: {
          // A disc of 255 on 0 with long runs of both, a few soft pixels
          // on its rim and an odd one inside.
          const int dx = x - w / 2, dy = y - h / 3, r2 = (w * w + h * h) / 16, d2 = dx * dx + dy * dy;
          // The radius is a quarter of the plane's diagonal. For 150 x 120, r2 is 2306, a radius
          // of about 48 around (75, 40), so the disc is cut by the top edge.
          v = d2 < r2 ? 255 : 0;
          // The distance test comes first, so only rim pixels draw from the generator.
          if (std::abs(d2 - r2) < 12 && byte(rng) < 100) v = byte(rng);
          if (x == w / 2 + 1 && y == h / 3 + 2) v = 7;
          break;
        }
        default:
          v = base;  // flat
      }
      c.SetPixel(left + x, top + y, static_cast<uint8_t>(v));
    }
  return c;
}

TChannel Filled(int32_t w, int32_t h, int32_t left, int32_t top, uint8_t v) {
  TChannel c = TChannel::CreateAt(w, h, left, top);
  for (int32_t x = 0; x < w; ++x)
    for (int32_t y = 0; y < h; ++y) c.SetPixel(left + x, top + y, v);
  return c;
}

// Rectangles exclude Right and Bottom, so {L, T, L + W, T + H} is the whole plane. Kinds 8 and 9
// share the default. The braced initialisers evaluate left to right, which keeps the order of the
// draws fixed.
TRect RandomRect(std::mt19937& rng, const TChannel& c) {
  const int32_t L = c.Left(), T = c.Top(), W = c.Width(), H = c.Height();
  std::uniform_int_distribution<int> kind(0, 9);
  const auto in = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  switch (kind(rng)) {
    case 0:
      return TRect{L, T, L + W, T + H};  // whole
    case 1:
      return TRect{L - 5, T - 7, L + W + 3, T + H + 9};  // beyond every edge
    case 2: {
      // x may be L - 2 or L + W, where the column misses the plane altogether.
      const int32_t x = in(L - 2, L + W);
      return TRect{x, T - 3, x + 1, T + H + 2};
    }  // one column
    case 3: {
      const int32_t x = in(L - 1, L + W);
      return TRect{x, in(T - 2, T + H), x + 2, T + H};
    }  // two columns
    case 4: {
      // y may equal T + H, which puts the rows just below the plane.
      const int32_t y = in(T, T + H);
      return TRect{L, y, L + W, y + in(1, 2)};
    }  // one or two rows
    case 5:
      return TRect{L + W / 2, T + H / 2, L + W / 2, T + H};  // empty
    case 6:
      return TRect{L + W + 2, T, L + W + 10, T + H};  // beside the plane
    case 7:
      return TRect{in(L - 10, L + W / 2), T, L + W, in(T, T + H + 5)};  // touching right, crossing top
    default: {
      // The lower bound of x1 is x0, so the rectangle is never inverted but can be empty; it
      // reaches at most 3 pixels past an edge.
      const int32_t x0 = in(L - 3, L + W), x1 = in(x0, L + W + 3);
      const int32_t y0 = in(T - 3, T + H), y1 = in(y0, T + H + 3);
      return TRect{x0, y0, x1, y1};
    }
  }
}

// One drawn case. inPlace means the operation gets the destination itself as source; maskIsDst,
// set only together with inPlace and hasMask, means it gets it as mask too.
struct Scenario {
  TChannel dst, source, mask;
  bool hasMask = false, inPlace = false, maskIsDst = false;
  TRect rect;
  std::string text;
};

Scenario MakeScenario(std::mt19937& rng, int32_t w, int32_t h, bool requiredMask) {
  Scenario s;
  std::uniform_int_distribution<int> off(-20, 20), pick(0, 99);
  const int32_t left = off(rng), top = off(rng);
  s.dst = RandomPlane(rng, w, h, left, top, 0);
  std::ostringstream text;
  text << w << "x" << h << "@(" << left << "," << top << ")";
  if (pick(rng) < 12) {  // Source of another geometry
    // Shifts of up to 3 make the source cover only part of the destination or stick out of it; max
    // keeps a 1-pixel plane from shrinking to nothing.
    const int32_t dl = std::uniform_int_distribution<int>(-3, 3)(rng),
                  dt = std::uniform_int_distribution<int>(-3, 3)(rng);
    s.source = RandomPlane(rng, std::max(1, w + dl), std::max(1, h + dt), left + dt, top + dl, pick(rng) % 5);
    text << " source-other";
  } else {
    s.source = RandomPlane(rng, w, h, left, top, pick(rng) % 5);
  }
  s.inPlace = pick(rng) < 20;
  if (s.inPlace) {
    // The destination takes over the source's size and offset here, which may differ from w, h,
    // left and top. The mask below is still built from the original ones.
    s.dst = s.source;  // shares the bytes until the first write
    text << " in-place";
  }
  // Kind 0 passes a null mask; kinds 3 and 6 share the random bytes of the default.
  const int maskKind = pick(rng) % 7;
  text << " mask" << maskKind;
  if (maskKind == 0 && !requiredMask) {
    s.hasMask = false;
  } else if (maskKind == 0) {
    s.hasMask = false;  // a missing required mask counts as 255
  } else {
    s.hasMask = true;
    switch (maskKind) {
      case 1:
        s.mask = RandomPlane(rng, w, h, left, top, 4), s.mask.Clear();
        break;  // all 0
      case 2:
        s.mask = Filled(w, h, left, top, 255);
        break;
      case 5:
        s.mask = RandomPlane(rng, std::max(1, w - 4), h + 2, left + 3, top - 2, 0);
        break;  // other offset
      case 4:
        s.mask = RandomPlane(rng, w, h, left, top, 2);
        break;  // sparse 0 / 255
      default:
        s.mask = RandomPlane(rng, w, h, left, top, 0);  // random bytes
    }
    // The mask built above stays in the scenario as a fallback for when CheckCase clears
    // maskIsDst.
    if (maskKind == 6 && s.inPlace) s.maskIsDst = true;
  }
  // Drawn last, from the destination's final geometry, so the rectangle's edge cases still hit the
  // right edges after an in-place swap.
  s.rect = RandomRect(rng, s.dst);
  text << " rect(" << s.rect.Left << "," << s.rect.Top << "," << s.rect.Right << "," << s.rect.Bottom << ")";
  s.text = text.str();
  return s;
}

// Passes each operation only the parameters it takes. HighPassRect alone has a result to hand on;
// the others count as true.
bool CallOp(TChannel& dst, const TChannel& source, const TChannel* mask, const TRect& rect, const ref::Args& a) {
  switch (a.op) {
    case ref::Op::Gaussian:
      dst.GaussianBlurRect(source, mask, rect, a.sigma);
      return true;
    case ref::Op::Soft:
      dst.SoftBlurRect(source, mask, rect, a.sigma, a.amount);
      return true;
    case ref::Op::Tone:
      dst.ToneRangeBlurRect(source, mask, rect, static_cast<uint8_t>(a.lo), static_cast<uint8_t>(a.hi), a.sigma);
      return true;
    case ref::Op::HighPass:
      return dst.HighPassRect(source, mask, rect, a.sigma);
    case ref::Op::Texture:
      dst.TextureHighPassRect(source, mask, rect, a.sigma);
      return true;
  }
  return false;
}

// EdgeBlurSweep indexes this table with % 9, so a change in its length must be made there too.
const double kSigmas[] = {0, 0.1, 0.17, 0.3, 0.5, 1, 1.5, 2.5, 10};

// One case at one thread and at all threads.
void CheckCase(std::mt19937& rng, int32_t w, int32_t h, ref::Args a) {
  const bool required = a.op == ref::Op::HighPass || a.op == ref::Op::Texture;
  Scenario s = MakeScenario(rng, w, h, required);
  if (a.op == ref::Op::Texture && s.inPlace) {  // never run in place
    // The separate destination keeps the offset but has the size w x h. With maskIsDst cleared, a
    // kind 6 case uses its own random mask instead.
    s.dst = RandomPlane(rng, w, h, s.dst.Left(), s.dst.Top(), 0);
    s.inPlace = s.maskIsDst = false;
  }
  // The scenario is drawn before this loop, so both thread counts get identical input.
  for (int threads : {1, omp_get_num_procs()}) {
    ScopedThreads scoped(threads);
    // A fresh copy per pass: the reference writes into it, and the second pass must start from the
    // untouched bytes.
    TChannel expected = s.inPlace ? ref::Snapshot(s.dst) : s.dst;
    // In place, the reference reads the very plane it writes, the same aliasing as the call under
    // test.
    const TChannel* refSource = s.inPlace ? &expected : &s.source;
    const TChannel* refMask = s.maskIsDst ? &expected : (s.hasMask ? &s.mask : nullptr);
    const bool expectedResult = ref::Run(expected, *refSource, refMask, s.rect, a);

    TChannel actual = s.inPlace ? s.source : s.dst;  // in place: shares the source's bytes
    // Points at the destination object, not at an equal copy, so the operation really sees its
    // source change under it unless it guards against that.
    const TChannel* source = s.inPlace ? &actual : &s.source;
    const TChannel* mask = s.maskIsDst ? &actual : (s.hasMask ? &s.mask : nullptr);
    // Created after the reference has run, so the count covers only the call under test.
    ScopedProgress progress;
    const bool result = CallOp(actual, *source, mask, s.rect, a);
    const std::string what = s.text + " sigma " + std::to_string(a.sigma) + " amount " + std::to_string(a.amount) +
                             " lo " + std::to_string(a.lo) + " hi " + std::to_string(a.hi) + " threads " +
                             std::to_string(threads);
    // The other operations' result is a constant from CallOp and says nothing.
    if (a.op == ref::Op::HighPass) {
      ASSERT_EQ(result, expectedResult) << what;
    }
    // A fatal assertion leaves only this function, which is why it returns void and why callers
    // check HasFatalFailure after it.
    ASSERT_EQ(Bytes(actual), Bytes(expected)) << what;
    EXPECT_EQ(progress.bar.count, ref::ExpectedTicks(actual, s.rect, a)) << what;
    EXPECT_FALSE(progress.bar.offThread) << what;
  }
}

// Indices 0 to 5 give the fixed thin and tiny planes. From there multiples of 5 give large planes,
// the first at 10, and the rest stay within 60 x 50.
std::pair<int32_t, int32_t> RandomSize(std::mt19937& rng, int i) {
  static const std::pair<int32_t, int32_t> fixed[] = {{1, 1}, {1, 17}, {23, 1}, {2, 2}, {3, 40}, {40, 3}};
  if (i < 6) return fixed[i];
  if (i % 5 == 0)
    return {std::uniform_int_distribution<int>(200, 300)(rng), std::uniform_int_distribution<int>(120, 200)(rng)};
  return {std::uniform_int_distribution<int>(1, 60)(rng), std::uniform_int_distribution<int>(1, 50)(rng)};
}

// The counter i runs on across the sigmas, so sizes, amounts and ranges keep rotating instead of
// restarting with each one. The generator's sequence is fixed by the standard but the
// distributions' results are not, so a seed gives the same cases only with the same standard
// library.
void Sweep(ref::Op op, uint32_t seed, int casesPerSigma) {
  std::mt19937 rng(seed);
  int i = 0;
  for (double sigma : kSigmas)
    for (int c = 0; c < casesPerSigma; ++c, ++i) {
      // Case 15 asks for a large plane; case 10 would too, but 10 % 11 is 10, so it gets index 6,
      // a small one. Case 40 starts over with the fixed sizes.
      const auto [w, h] = RandomSize(rng, i % 11 == 10 ? 6 : i % 40);
      ref::Args a;
      a.op = op;
      a.sigma = sigma;
      static const int amounts[] = {0, 1, 32, 34, 50, 100};
      // With 12 cases per sigma, every sigma meets all six amounts twice.
      a.amount = amounts[i % 6];
      // Includes one-value ranges and one with lo above hi, {200, 40}. Seven entries against 12
      // cases shift the start: the second sigma begins at i = 12, entry 5.
      static const std::pair<int, int> ranges[] = {{0, 255},  {0, 0},  {255, 255}, {40, 200},
                                                   {200, 40}, {0, 90}, {130, 255}};
      a.lo = ranges[i % 7].first;
      a.hi = ranges[i % 7].second;
      CheckCase(rng, w, h, a);
      if (::testing::Test::HasFatalFailure()) return;
    }
}

// Nine sigmas make 126 cases here and 108 in each of the four below, each run at both thread
// counts.
TEST(BlurDifferential, Gaussian) { Sweep(ref::Op::Gaussian, 101, 14); }
TEST(BlurDifferential, Soft) { Sweep(ref::Op::Soft, 202, 12); }
TEST(BlurDifferential, ToneRange) { Sweep(ref::Op::Tone, 303, 12); }
TEST(BlurDifferential, HighPass) { Sweep(ref::Op::HighPass, 404, 12); }
TEST(BlurDifferential, TextureHighPass) { Sweep(ref::Op::Texture, 505, 12); }

// The same steps in each narrower form of the vector code, and in scalar code
// (the forms that run on processors without AVX-512 or AVX2, and on lines
// shorter than one vector).
TEST(BlurDifferential, EveryVectorLevel) {
  // The level is added to the seeds, so the levels run different cases, and a failure has to be
  // repeated at its own level.
  test::ForEachCpuLevel([](cpu::Level l) {
    const int level = static_cast<int>(l);
    Sweep(ref::Op::Gaussian, 808 + level, 4);
    Sweep(ref::Op::HighPass, 909 + level, 4);
    Sweep(ref::Op::Soft, 1010 + level, 2);
    Sweep(ref::Op::Tone, 1111 + level, 2);
    Sweep(ref::Op::Texture, 1212 + level, 2);
  });
}

// Sigma 0.22 gives the kernel 1, 30650, 1: weighted sums near the largest
// the 32-bit passes take, where the quotient's float estimate needs its
// exact correction. Every level, soft and tone-range blurs.
TEST(BlurDifferential, LargeCentreWeight) {
  test::ForEachCpuLevel([](cpu::Level l) {
    std::mt19937 rng(1313 + static_cast<int>(l));
    for (int i = 0; i < 12; ++i) {
      ref::Args a;
      a.op = i % 2 ? ref::Op::Tone : ref::Op::Soft;
      a.sigma = 0.22;
      // Spreads the amounts over 0 to 100: i = 2 gives 74, i = 4 gives 148 % 101 = 47.
      a.amount = (i * 37) % 101;
      a.lo = i % 3 ? 30 : 0;
      a.hi = i % 3 ? 220 : 255;
      // i = 0, 5 and 10 ask for index 10, a large plane; the others get fixed or small sizes.
      const auto [w, h] = RandomSize(rng, i % 5 == 0 ? 10 : i);
      CheckCase(rng, w, h, a);
      if (::testing::Test::HasFatalFailure()) return;
    }
  });
}

// Sigma 30 on a larger plane, every operation once.
TEST(BlurDifferential, LargeSigma) {
  // One generator serves all five operations, so adding or reordering them changes the cases that
  // follow.
  std::mt19937 rng(606);
  for (ref::Op op : {ref::Op::Gaussian, ref::Op::Soft, ref::Op::Tone, ref::Op::HighPass, ref::Op::Texture}) {
    ref::Args a;
    a.op = op;
    a.sigma = 30;
    a.lo = 60;
    a.hi = 180;
    CheckCase(rng, 260, 200, a);
  }
}

// EdgeBlurRect takes neither source nor mask and works on the plane itself, so a case is just a
// plane, a rectangle and a sigma. The planes alternate between sparse 0 / 255 and blobs.
void EdgeBlurSweep() {
  std::mt19937 rng(707);
  for (int i = 0; i < 60; ++i) {
    const auto [w, h] = RandomSize(rng, i);
    // The exact comparison holds because the table entry comes from the same literal, 0.1.
    const double sigma = kSigmas[i % 9] == 0.1 ? 0.2 : kSigmas[i % 9];
    TChannel base = RandomPlane(rng, w, h, std::uniform_int_distribution<int>(-9, 9)(rng), 4, 2 + i % 2);
    const TRect rect = RandomRect(rng, base);
    for (int threads : {1, omp_get_num_procs()}) {
      ScopedThreads scoped(threads);
      TChannel expected = ref::Snapshot(base);
      // The reference also returns the number of progress parts that the real call must report.
      const int64_t parts = ref::EdgeBlur(expected, rect, sigma);
      TChannel actual = base;
      ScopedProgress progress;
      actual.EdgeBlurRect(rect, sigma);
      ASSERT_EQ(Bytes(actual), Bytes(expected)) << w << "x" << h << " sigma " << sigma << " threads " << threads;
      EXPECT_EQ(progress.bar.count, parts);
      EXPECT_FALSE(progress.bar.offThread);
    }
  }
}

// Masks as feathering meets them: wide runs of 0 and 255, transitions near
// the rectangle's edges, sizes beyond one and two 128-row blocks.
void EdgeBlurWideRuns() {
  std::mt19937 rng(708);
  const std::pair<int32_t, int32_t> sizes[] = {{150, 120}, {300, 41}, {37, 260}, {90, 90}, {61, 333}};
  for (const auto& [w, h] : sizes)
    for (double sigma : {1.0, 2.5, 6.0}) {
      // In the 37 x 260 plane the disc's radius is about 65, wider than the plane, so many rows
      // are 255 from edge to edge.
      TChannel base = RandomPlane(rng, w, h, -3, 5, 5);
      // The second rectangle lies inside the plane and cuts through the disc: for 150 x 120 it is
      // (34, 8) to (138, 76) in a plane from (-3, 5) to (147, 125).
      for (const TRect& rect : {base.Bounds(), TRect{-3 + w / 4, 5 + 3, -3 + w - 9, 5 + h / 2 + 11}}) {
        for (int threads : {1, omp_get_num_procs()}) {
          ScopedThreads scoped(threads);
          TChannel expected = ref::Snapshot(base);
          const int64_t parts = ref::EdgeBlur(expected, rect, sigma);
          TChannel actual = base;
          ScopedProgress progress;
          actual.EdgeBlurRect(rect, sigma);
          ASSERT_EQ(Bytes(actual), Bytes(expected)) << w << "x" << h << " sigma " << sigma << " threads " << threads;
          EXPECT_EQ(progress.bar.count, parts);
        }
      }
    }
}

// Both functions seed their own generator, so every level runs the same cases.
TEST(BlurDifferential, EdgeBlur) {
  test::ForEachCpuLevel([](cpu::Level) {
    EdgeBlurSweep();
    EdgeBlurWideRuns();
  });
}

}  // namespace
}  // namespace vz
