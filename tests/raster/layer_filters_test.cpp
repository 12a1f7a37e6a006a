// Layer filters: mask rules, aliasing, hand fixtures, and the layer's own
// selective blur and dust removal against plain reference loops.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/core/numbers.h"
#include "platform/core/random.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "tests/support/cpu_levels.h"
#include "tests/support/scoped_threads.h"

namespace vz {
namespace {

void Fill(TChannel& c, uint8_t v) {
  for (int32_t x = c.Left(); x < c.Left() + c.Width(); ++x)
    for (int32_t y = c.Top(); y < c.Top() + c.Height(); ++y) c.SetPixel(x, y, v);
}
// A spread of 256 covers the whole byte range: 100 + 28 - 128 = 0 up to 255. Smaller spreads
// centre near 100, so 40 gives 80 to 119 and 90 gives 55 to 144, which keeps neighbouring pixels
// within reach of the thresholds tested. The bytes for a seed depend on the column-first order and
// on one draw per pixel.
void FillRandom(TChannel& c, std::mt19937& rng, int spread = 256) {
  for (int32_t x = c.Left(); x < c.Left() + c.Width(); ++x)
    for (int32_t y = c.Top(); y < c.Top() + c.Height(); ++y)
      c.SetPixel(x, y, static_cast<uint8_t>(100 + int(rng() % spread) - spread / 2 + (spread == 256 ? 28 : 0)));
}
// Alpha draws last, so adding it to a layer leaves the R, G and B bytes of the same seed as they
// were.
void FillLayer(TKelLayer& l, std::mt19937& rng, int spread = 256) {
  FillRandom(l.R, rng, spread);
  FillRandom(l.G, rng, spread);
  FillRandom(l.B, rng, spread);
  if (l.HasAlpha()) FillRandom(*l.Alpha(), rng, spread);
}
// Takes the plane as one unbroken run of Width x Height bytes, so it holds only for planes stored
// without padding.
std::vector<uint8_t> Bytes(const TChannel& c) {
  return std::vector<uint8_t>(c.Data(), c.Data() + std::size_t(c.Width()) * c.Height());
}
// Joins R, G, B and, if there is one, alpha. Comparing two results this way also checks the pixels
// outside a filtered rect, and a lost alpha shows up as a shorter vector. The shape is not part of
// it: 4 x 9 and 9 x 4 planes give equal lengths.
std::vector<uint8_t> Bytes(const TKelLayer& l) {
  std::vector<uint8_t> v = Bytes(l.R);
  for (const TChannel* c : {&l.G, &l.B, l.Alpha()}) {
    if (!c) continue;
    const auto b = Bytes(*c);
    v.insert(v.end(), b.begin(), b.end());
  }
  return v;
}

// ---------------------------------------------------------------------------
// Reference loops

// The smallest value v with more than q = 2R² window values <= v, reading 0
// outside Source.
int WindowRank(const TChannel& s, int32_t x, int32_t y, int32_t r) {
  // The window holds (2r + 1)² values, more than 2r², so the scan below finds its value. For r = 1
  // there are 9 values and q = 2, which makes the result the third smallest; for r = 2 it is the
  // ninth smallest of 25.
  int64_t count[256] = {};
  for (int32_t i = x - r; i <= x + r; ++i)
    for (int32_t j = y - r; j <= y + r; ++j) ++count[s.GetPixel(i, j)];
  int64_t atMost = 0;
  for (int v = 0; v < 256; ++v)
    if ((atMost += count[v]) > 2 * int64_t(r) * r) return v;
  return 255;
}

// Works pixel by pixel: take the rank value M of each source channel, derive one weight W from how
// far the source centre lies from M, then move the target towards M by W and by the mask. The
// distance comes from the source but the blend starts from the target's own value, so the two
// layers may differ.
void RefRemoveDust(TKelLayer& t, const TKelLayer& s, int32_t r, int32_t threshold, const TRect& rect) {
  double w[256];
  // The weight for distance d is 0 up to and including the threshold and then rises as 1 -
  // exp(-k²/200) with k = d - threshold. It passes the 0.98 used below at k = 28 (k = 27 gives
  // 0.974). A threshold below 1 gives weight 1 at every distance; one of 255 gives 0 everywhere,
  // since d cannot exceed 255.
  for (int d = 0; d < 256; ++d)
    w[d] = threshold < 1 ? 1 : d < threshold ? 0 : 1 - std::exp(-double(d - threshold) * (d - threshold) / 200);
  const TKelSelect* sel = t.Selection();
  // Here the flag decides: a selection whose HasSelection is clear counts as full strength,
  // whatever its mask holds.
  const bool flag = sel && sel->HasSelection;
  TChannel* tp[3] = {&t.R, &t.G, &t.B};
  const TChannel* sp[3] = {&s.R, &s.G, &s.B};
  for (int32_t y = rect.Top; y < rect.Bottom; ++y)
    for (int32_t x = rect.Left; x < rect.Right; ++x) {
      int M[3], D = 0;
      for (int c = 0; c < 3; ++c) {
        M[c] = WindowRank(*sp[c], x, y, r);
        // The largest distance of the three channels sets one common weight, so a speck that shows
        // in a single channel moves all three together.
        D = std::max(D, std::abs(sp[c]->GetPixel(x, y) - M[c]));
      }
      const double W = w[D];
      const int m = flag ? sel->Mask.GetPixel(x, y) : 255;
      if (m == 0) continue;
      for (int c = 0; c < 3; ++c) {
        const int cv = tp[c]->GetPixel(x, y);
        int out = cv;
        // A partial mask mixes with weights (256 - m) and m out of 256 and drops the fraction: m =
        // 128, cv = 100 and M = 60 give 20480 >> 8 = 80. Full strength needs its own branch,
        // because m = 255 in this formula would turn cv = 0 and M = 255 into 254.
        if (m < 255) {
          if (W > 0.98)
            out = ((256 - m) * cv + m * M[c]) >> 8;
          else if (W > 0)
            out = ((256 - m) * cv + m * int(std::nearbyint(cv * (1 - W) + W * M[c]))) >> 8;
        } else {
          if (W > 0.98)
            out = M[c];
          else if (W > 0)
            out = int(std::nearbyint(cv * (1 - W) + W * M[c]));
        }
        tp[c]->SetPixel(x, y, static_cast<uint8_t>(out));
      }
    }
}

// Averages the source pixels around each centre that lie within the threshold of it in all three
// channels and are not masked out. The reach shrinks near the edges of the rect; a small reach
// sums the full window and a larger one takes keyed random samples.
void RefSelectiveBlur(TKelLayer& t, const TKelLayer& s, int32_t radius, int threshold, const TRect& rect) {
  // One draw per call, scaled by 2^53 to an integer, seeds all the keyed samples. It is taken even
  // when the radius is too small to sample, so the state of the random source after the call does
  // not depend on the radius.
  const uint64_t seed = static_cast<uint64_t>(Random().Uniform01() * 9007199254740992.0);
  const TKelSelect* sel = t.Selection();
  // Unlike dust removal, this reads the mask without looking at HasSelection. With no selection
  // attached every position reads 255.
  auto mask = [&](int32_t x, int32_t y) { return sel ? sel->Mask.GetPixel(x, y) : 255; };
  for (int32_t x = rect.Left; x < rect.Right; ++x)
    for (int32_t y = rect.Top; y < rect.Bottom; ++y) {
      const int cr = s.R.GetPixel(x, y), cg = s.G.GetPixel(x, y), cb = s.B.GetPixel(x, y);
      // A masked-out pixel is not skipped: it receives the source value, so the target's earlier
      // content is lost there too.
      if (mask(x, y) == 0) {
        t.R.SetPixel(x, y, cr);
        t.G.SetPixel(x, y, cg);
        t.B.SetPixel(x, y, cb);
        continue;
      }
      // The reach is cut to the distance from the nearby edge, first in x and then in y, and the y
      // tests start from the reach that x left. The left and top tests come first and exclude the
      // right and bottom ones, an order that decides the result when the reach crosses both sides
      // of a small rect. A corner pixel ends with g = 0 and so averages just itself.
      int g = radius;
      if (x - g < rect.Left)
        g = x - rect.Left;
      else if (x + g > rect.Right - 1)
        g = rect.Right - 1 - x;
      if (y - g < rect.Top)
        g = y - rect.Top;
      else if (y + g > rect.Bottom - 1)
        g = rect.Bottom - 1 - y;
      int64_t sr = 0, sg = 0, sb = 0, n = 0;
      auto sample = [&](int32_t i, int32_t j) {
        const int vr = s.R.GetPixel(i, j), vg = s.G.GetPixel(i, j), vb = s.B.GetPixel(i, j);
        // All three channels must pass together. The tests compare with the centre, not with the
        // running mean, so the order of the samples does not affect the sums.
        if (std::abs(vr - cr) <= threshold && std::abs(vg - cg) <= threshold && std::abs(vb - cb) <= threshold &&
            mask(i, j) != 0) {
          sr += vr;
          sg += vg;
          sb += vb;
          ++n;
        }
      };
      // The choice rests on the shortened reach g, not on radius: with radius 7, pixels fewer than
      // 5 steps from an edge still get the exact sum. That window includes the centre, which
      // matches itself, so n is at least 1 on this path.
      if (g < 5) {
        for (int32_t i = x - g; i <= x + g; ++i)
          for (int32_t j = y - g; j <= y + g; ++j) sample(i, j);
      } else {
        // The casts to uint32_t keep a negative coordinate inside its own 32 bits; a sign-extended
        // y would otherwise overwrite the half that holds x.
        const uint64_t key2 = (uint64_t(uint32_t(x)) << 32) | uint32_t(y);
        // The number of samples follows the full radius even where g is shorter, so radius 7 takes
        // 28 samples wherever it samples at all. Sample k uses keys 2k for x and 2k + 1 for y,
        // which makes its position independent of the loop order and of threads.
        for (int k = 0; k < 4 * radius; ++k) {
          // A draw below 2g minus g gives offsets from -g to g - 1, so the far column and row of
          // the window are not sampled.
          const int32_t i = x + Random().KeyedUniformInt(2 * g, seed, key2, 2 * k) - g;
          const int32_t j = y + Random().KeyedUniformInt(2 * g, seed, key2, 2 * k + 1) - g;
          sample(i, j);
        }
      }
      // Random samples need not hit the centre, so all of them can fail the test. The source pixel
      // is then kept, which also avoids dividing by zero.
      if (n == 0) {
        t.R.SetPixel(x, y, cr);
        t.G.SetPixel(x, y, cg);
        t.B.SetPixel(x, y, cb);
      } else {
        t.R.SetPixel(x, y, static_cast<uint8_t>(std::nearbyint(double(sr) / n)));
        t.G.SetPixel(x, y, static_cast<uint8_t>(std::nearbyint(double(sg) / n)));
        t.B.SetPixel(x, y, static_cast<uint8_t>(std::nearbyint(double(sb) / n)));
      }
    }
}

// Keyed draws that a test fixes: a plain function of the keys.
class FixedKeys final : public RandomSource {
 public:
  // With 0.25 the blur's seed becomes 2^51, a fixed value, so expected sample positions follow
  // from the keys alone.
  double Uniform01() override { return 0.25; }
  int32_t UniformInt(int32_t n) override { return n / 2; }
  double KeyedUniform01(uint64_t, uint64_t, uint64_t) const override { return 0.5; }
  // The result stays below n for positive n and is 0 otherwise. Each key enters with a different
  // factor, so swapping two keys or mixing up x and y changes the positions and shows as a byte
  // difference.
  int32_t KeyedUniformInt(int32_t n, uint64_t k1, uint64_t k2, uint64_t k3) const override {
    return n <= 0 ? 0
                  : static_cast<int32_t>((k1 / 7 + (k2 >> 32) * 31 + (k2 & 0xFFFFFFFF) * 17 + k3 * 13) % uint64_t(n));
  }
};

// A small scene: target, source and an attached selection with a partial mask.
struct Scene {
  TKelLayer target, source;
  TKelSelect sel;
  // One generator fills the target, the source and then the mask, so the seed, size and spread fix
  // the whole scene. The target keeps a pointer to sel, so a Scene must stay where it was built
  // while its target is in use.
  Scene(int32_t w, int32_t h, int32_t left, int32_t top, uint32_t seed, int spread = 256)
      : target(TKelLayer::CreateAt(w, h, left, top)),
        source(TKelLayer::CreateAt(w, h, left, top)),
        sel(w, h, left, top, false) {
    std::mt19937 rng(seed);
    FillLayer(target, rng, spread);
    FillLayer(source, rng, spread);
    for (int32_t x = left; x < left + w; ++x)
      for (int32_t y = top; y < top + h; ++y) {
        // About a quarter of the mask each is 0, 128 and 255, and the rest is random, so the
        // skipped, mixed and full-strength branches all occur in one scene.
        const uint32_t k = rng() % 4;
        sel.Mask.SetPixel(x, y, static_cast<uint8_t>(k == 0 ? 0 : k == 1 ? 128 : k == 2 ? 255 : rng()));
      }
    sel.HasSelection = true;
    target.SetSelection(&sel);
  }
};

// ---------------------------------------------------------------------------

TEST(RemoveDust, MatchesTheBruteForceOrderStatisticAtEveryVectorLevel) {
  test::ForEachCpuLevel([](cpu::Level) {
    for (int32_t r = 1; r <= 4; ++r)
      for (int threshold : {0, 20, 255})
        for (int flag = 0; flag < 3; ++flag) {
          // The three flag values are: 0 a selection with its flag clear, 1 an active selection, 2
          // no selection attached. Spread 90 keeps source values between 55 and 144, so threshold
          // 20 sees distances on both sides of it.
          Scene sc(23, 19, 3, 2, 100 + r * 7 + threshold + flag, 90);
          sc.sel.HasSelection = flag == 1;
          if (flag == 2) sc.target.SetSelection(nullptr);
          // For r = 1 the rect starts at x = 3, the plane's first column, so its windows read
          // column 2 as 0. Away from the edges the windows lie fully inside the plane.
          const TRect rect{3 + r - 1, 2 + r, 3 + 23 - r + 1, 2 + 19 - r - 2};  // partly beyond the inset
          TKelLayer want = sc.target;
          RefRemoveDust(want, sc.source, r, threshold, rect);
          sc.target.RemoveDustRect(sc.source, r, threshold, rect);
          ASSERT_EQ(Bytes(sc.target), Bytes(want)) << r << " " << threshold << " " << flag;
        }
  });
}

// Columns longer than one vector block of rows, rectangles that reach past
// the planes (windows read 0 there), low-spread noise that puts many pixels
// near the rank value, one thread and several.
TEST(RemoveDust, LongColumnsAndEdgesMatchTheBruteForceAtEveryLevelAndThreadCount) {
  struct Case {
    int32_t w, h, r, threshold, flag;
    TRect rect;
  };
  // The planes start at (1, 2), so a 70 x 97 plane ends before x = 71 and y = 99, while the first
  // rect runs to 73 and 101. Both the reference and the filter must drop what falls outside, so
  // this also checks that no byte in the plane is hit by it.
  const Case cases[] = {
      {70, 97, 2, 20, 0, TRect{1, 2, 73, 101}}, {70, 97, 2, 0, 1, TRect{-4, -5, 80, 110}},
      {41, 66, 1, 12, 0, TRect{1, 2, 44, 70}},  {41, 66, 3, 30, 2, TRect{2, 4, 40, 66}},
      {33, 64, 2, 255, 0, TRect{1, 2, 34, 66}}, {9, 130, 2, 5, 0, TRect{0, 0, 20, 140}},
      {130, 9, 3, 0, 0, TRect{1, 2, 131, 11}},  {1, 40, 1, 0, 0, TRect{1, 2, 2, 42}},
      {70, 97, 2, 12, 1, TRect{3, 4, 69, 97}},
  };
  test::ForEachCpuLevel([&](cpu::Level) {
    for (int threads : {1, 8})
      for (const Case& c : cases) {
        testing::ScopedThreads scoped(threads);
        // Spread 40 limits distances inside the plane to 39. With threshold 12 that is at most 27
        // above it, weight 0.974, so those pixels exercise the rounded blend rather than the
        // shortcut above 0.98.
        Scene sc(c.w, c.h, 1, 2, uint32_t(c.w * 31 + c.h + c.r), c.threshold == 255 ? 256 : 40);
        sc.sel.HasSelection = c.flag == 1;
        if (c.flag == 2) sc.target.SetSelection(nullptr);
        TKelLayer want = sc.target;
        RefRemoveDust(want, sc.source, c.r, c.threshold, c.rect);
        sc.target.RemoveDustRect(sc.source, c.r, c.threshold, c.rect);
        ASSERT_EQ(Bytes(sc.target), Bytes(want))
            << c.w << "x" << c.h << " r " << c.r << " threshold " << c.threshold << " threads " << threads;
      }
  });
}

// Wide windows: tiles of rows and chunks of columns that end inside the
// rect, windows past the planes, partial masks, narrow and full-range noise,
// and planes of 0 and 255 whose rank jumps between the end buckets; the
// largest radii of the one-byte and two-byte strips and one past them.
TEST(RemoveDust, WideWindowsMatchTheBruteForceAtEveryLevelAndThreadCount) {
  struct Case {
    int32_t w, h, r, threshold, flag, spread;
    TRect rect;
  };
  // A radius of 127 makes window columns of 255 rows, the most one byte can count, and 128 makes
  // them 257. The rects shrink as the radius grows because the reference visits the whole window
  // for each pixel and channel: r = 256 means 513 x 513 = 263169 reads, so that rect has just 4
  // pixels.
  const Case cases[] = {
      {141, 150, 5, 12, 0, 40, TRect{6, 7, 141, 152}},
      {141, 150, 5, 0, 1, 256, TRect{-3, -4, 150, 160}},
      {141, 150, 6, 12, 1, 40, TRect{7, 8, 136, 146}},
      {40, 150, 10, 20, 2, 40, TRect{11, 12, 41, 142}},
      {33, 70, 4, 6, 1, 2, TRect{1, 2, 34, 72}},
      {30, 100, 7, 255, 2, 256, TRect{1, 2, 31, 102}},
      {25, 90, 33, 0, 2, 256, TRect{-5, -6, 30, 99}},
      {300, 300, 127, 9, 0, 40, TRect{140, 120, 143, 131}},
      {300, 300, 128, 0, 1, 256, TRect{140, 141, 142, 145}},
      {400, 380, 160, 12, 1, 40, TRect{199, 150, 202, 166}},
      {520, 520, 255, 0, 2, 256, TRect{259, 258, 261, 262}},
      {530, 530, 256, 7, 0, 40, TRect{264, 264, 266, 266}},
  };
  for (const Case& c : cases) {
    Scene sc(c.w, c.h, 1, 2, uint32_t(c.w * 17 + c.h + c.r), c.spread == 2 ? 256 : c.spread);
    // Spread 2 marks a two-valued source, not a noise width. About 100 of 256 values become 0, so
    // a 9 x 9 window for r = 4 holds near 31.6 zeros on average, right beside q = 32. The rank
    // therefore flips often between 0 and 255.
    if (c.spread == 2)
      for (TChannel* p : {&sc.source.R, &sc.source.G, &sc.source.B})
        for (int32_t x = 1; x <= c.w; ++x)
          for (int32_t y = 2; y < 2 + c.h; ++y) p->SetPixel(x, y, p->GetPixel(x, y) < 100 ? 0 : 255);
    sc.sel.HasSelection = c.flag == 1;
    if (c.flag == 2) sc.target.SetSelection(nullptr);
    TKelLayer want = sc.target;
    // The slow reference runs once per case, outside the loops, since neither the vector level nor
    // the thread count enters into it.
    RefRemoveDust(want, sc.source, c.r, c.threshold, c.rect);
    const std::vector<uint8_t> wanted = Bytes(want);
    test::ForEachCpuLevel([&](cpu::Level) {
      for (int threads : {1, 8}) {
        testing::ScopedThreads scoped(threads);
        // The filter writes in place, so each run needs a fresh copy; a second pass over filtered
        // pixels would blend them again.
        TKelLayer got = sc.target;
        got.RemoveDustRect(sc.source, c.r, c.threshold, c.rect);
        ASSERT_EQ(Bytes(got), wanted) << c.w << "x" << c.h << " r " << c.r << " threshold " << c.threshold
                                      << " threads " << threads;
      }
    });
  }
}

TEST(RemoveDust, ThresholdZeroTakesTheRankValueAndTwoFiftyFiveChangesNothing) {
  Scene sc(15, 15, 0, 0, 3);
  sc.target.SetSelection(nullptr);
  const TKelLayer before = sc.target;
  const TRect rect{2, 2, 13, 13};
  // With threshold 255 no distance can exceed the threshold, so all weights are 0. The target is
  // then still in its first state for the next call, where threshold 0 gives weight 1 and the
  // plain rank value.
  sc.target.RemoveDustRect(sc.source, 2, 255, rect);
  EXPECT_EQ(Bytes(sc.target), Bytes(before));
  sc.target.RemoveDustRect(sc.source, 2, 0, rect);
  for (int32_t x = 2; x < 13; ++x)
    for (int32_t y = 2; y < 13; ++y) ASSERT_EQ(sc.target.G.GetPixel(x, y), WindowRank(sc.source.G, x, y, 2));
}

TEST(RemoveDust, CentreSpeckAndSmallLayers) {
  TKelLayer t(5, 5);
  for (TChannel* c : {&t.R, &t.G, &t.B}) {
    Fill(*c, 10);
    c->SetPixel(2, 2, 255);
  }
  const TKelLayer s = t;
  // A 3 x 3 window over the speck holds eight values of 10 and one of 255. Eight is more than q =
  // 2, so the rank is 10 and the speck disappears.
  t.RemoveDust(s, 1, 0);
  for (int32_t x = 0; x < 5; ++x)
    for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(t.R.GetPixel(x, y), 10);

  // No larger than 2R in a direction: nothing changes; otherwise the outer
  // band of R pixels stays.
  for (auto [w, h] : {std::pair{4, 9}, {9, 4}, {4, 4}}) {
    Scene sc(w, h, 0, 0, 8);
    const TKelLayer before = sc.target;
    sc.target.RemoveDust(sc.source, 2, 0);
    EXPECT_EQ(Bytes(sc.target), Bytes(before)) << w << "x" << h;
  }
  Scene sc(12, 11, 4, 6, 9);
  sc.target.SetSelection(nullptr);
  const TKelLayer before = sc.target;
  sc.target.RemoveDust(sc.source, 3, 0);
  int changed = 0;
  for (int32_t x = 4; x < 16; ++x)
    for (int32_t y = 6; y < 17; ++y) {
      // The layer covers x 4 to 15 and y 6 to 16, so a band of 3 leaves x 7 to 12 and y 9 to 13
      // for the filter.
      const bool band = x < 7 || x >= 13 || y < 9 || y >= 14;
      if (band) {
        EXPECT_EQ(sc.target.R.GetPixel(x, y), before.R.GetPixel(x, y));
      }
      changed += sc.target.R.GetPixel(x, y) != before.R.GetPixel(x, y);
    }
  // Without this a filter that did nothing would pass the band check.
  EXPECT_GT(changed, 0);
}

TEST(RemoveDust, MostlyZeroWindowHasRankZeroAtTheFirstPixel) {
  TKelLayer s(7, 7), t(7, 7);
  for (TChannel* c : {&s.R, &s.G, &s.B, &t.R, &t.G, &t.B}) Fill(*c, 0);
  // 3 x 3 window, q = 2: three non-zero values leave six zeros > 2.
  s.R.SetPixel(1, 1, 200);
  s.R.SetPixel(2, 1, 90);
  s.R.SetPixel(1, 2, 90);
  // The target differs from the expected 0, so the check shows that the pixel was really written
  // and not just left at its fill value.
  Fill(t.R, 60);
  t.RemoveDustRect(s, 1, 0, TRect{1, 1, 6, 6});
  EXPECT_EQ(t.R.GetPixel(1, 1), 0);
}

TEST(RemoveDust, FlagFirstIgnoresStaleMasksAndThreadsAgree) {
  Scene sc(40, 30, 0, 0, 21);
  sc.sel.HasSelection = false;  // stale partial mask stays in place
  TKelLayer noSel = sc.target;
  noSel.SetSelection(nullptr);
  sc.target.RemoveDust(sc.source, 2, 10);
  noSel.RemoveDust(sc.source, 2, 10);
  EXPECT_EQ(Bytes(sc.target), Bytes(noSel));

  Scene big(300, 260, 0, 0, 22);
  // Both copies are taken before either run, so they start from the same bytes and share the same
  // partial mask.
  TKelLayer one = big.target, four = big.target;
  {
    testing::ScopedThreads threads(1);
    one.RemoveDust(big.source, 3, 15);
  }
  {
    testing::ScopedThreads threads(4);
    four.RemoveDust(big.source, 3, 15);
  }
  EXPECT_EQ(Bytes(one), Bytes(four));
}

// wideMask: the selection's plane reaches past the layer on every side, so
// its columns are longer than the layer's.
TEST(SelectiveBlur, MatchesItsReferenceWithFixedAndSeededDraws) {
  for (int sourceKind = 0; sourceKind < 2; ++sourceKind)
    for (int32_t radius : {0, 2, 4, 5, 7, 70})  // 70: 280 samples, more than one draw chunk
      for (int threshold : {0, 25, 255})
        for (bool wideMask : {false, true}) {
          Scene sc(24, 21, 2, 3, 50 + radius * 3 + threshold, 80);
          // This mask covers x -1 to 29 and y 1 to 26, while the layer covers x 2 to 25 and y 3 to
          // 23. An index computed with the layer's column height would land on the wrong mask
          // pixel.
          TKelSelect wide(24 + 7, 21 + 5, 2 - 3, 3 - 2, false);
          if (wideMask) {
            std::mt19937 rng(radius + threshold);
            for (int32_t x = wide.Mask.Left(); x < wide.Mask.Left() + wide.Mask.Width(); ++x)
              for (int32_t y = wide.Mask.Top(); y < wide.Mask.Top() + wide.Mask.Height(); ++y)
                wide.Mask.SetPixel(x, y, static_cast<uint8_t>(rng() % 3 == 0 ? 0 : 200));
            wide.HasSelection = true;
            sc.target.SetSelection(&wide);
          }
          const TRect rect{4, 4, 23, 22};
          TKelLayer want = sc.target;
          // Each side gets a newly built source. The blur draws its seed from the source's state,
          // so one shared generator would hand the second call a different seed and other sample
          // positions.
          auto make = [&]() -> std::unique_ptr<RandomSource> {
            if (sourceKind == 0) return std::make_unique<FixedKeys>();
            return std::make_unique<MtRandomSource>(99);
          };
          {
            ScopedRandomSource rs(make());
            RefSelectiveBlur(want, sc.source, radius, threshold, rect);
          }
          {
            ScopedRandomSource rs(make());
            sc.target.SelectiveBlurRect(sc.source, radius, static_cast<uint8_t>(threshold), rect);
          }
          ASSERT_EQ(Bytes(sc.target), Bytes(want))
              << sourceKind << " " << radius << " " << threshold << " " << wideMask;
        }
}

// Columns longer than the block of rows that the small radii sum at once,
// with and without a mask, one thread and several.
TEST(SelectiveBlur, LongColumnsMatchTheReferenceAtSmallRadii) {
  for (int threads : {1, 8})
    for (int32_t radius : {1, 4})
      for (int threshold : {12, 255})
        for (bool masked : {false, true}) {
          testing::ScopedThreads scoped(threads);
          Scene sc(19, 600, 1, 2, 70 + radius + threshold, 60);
          if (!masked) sc.target.SetSelection(nullptr);
          const TRect rect{1, 2, 20, 602};
          TKelLayer want = sc.target;
          {
            ScopedRandomSource rs(std::make_unique<MtRandomSource>(5));
            RefSelectiveBlur(want, sc.source, radius, threshold, rect);
          }
          {
            ScopedRandomSource rs(std::make_unique<MtRandomSource>(5));
            sc.target.SelectiveBlurRect(sc.source, radius, static_cast<uint8_t>(threshold), rect);
          }
          ASSERT_EQ(Bytes(sc.target), Bytes(want))
              << "radius " << radius << " threshold " << threshold << " masked " << masked << " threads " << threads;
        }
}

// The random-sample radii through the tile of window columns: columns
// longer than one strip of centre rows, more columns than one chunk, odd
// radii (sample counts that leave a tail of four), the largest radius the
// tile takes and the first it does not, at every vector level and 1 and 8
// threads; the reference draws every sample one at a time.
TEST(SelectiveBlur, TiledSamplesMatchTheReferenceAtEveryLevel) {
  test::ForEachCpuLevel([&](cpu::Level level) {
    for (int threads : {1, 8})
      for (int32_t radius : {5, 7, 32, 33})
        for (int threshold : {9, 40})
          for (bool masked : {false, true}) {
            testing::ScopedThreads scoped(threads);
            // The plane starts at x = -3 and the rect at -2, so negative coordinates go into the
            // sampling keys. Close to the rect's edges the reach falls below 5, which puts exact
            // sums and random samples in the same image.
            Scene sc(100, 150, -3, 2, 11 * radius + threshold, 90);
            if (!masked) sc.target.SetSelection(nullptr);
            const TRect rect{-2, 3, 97, 152};
            TKelLayer want = sc.target;
            {
              ScopedRandomSource rs(std::make_unique<MtRandomSource>(8));
              RefSelectiveBlur(want, sc.source, radius, threshold, rect);
            }
            {
              ScopedRandomSource rs(std::make_unique<MtRandomSource>(8));
              sc.target.SelectiveBlurRect(sc.source, radius, static_cast<uint8_t>(threshold), rect);
            }
            ASSERT_EQ(Bytes(sc.target), Bytes(want)) << cpu::Name(level) << " radius " << radius << " threshold "
                                                     << threshold << " masked " << masked << " threads " << threads;
          }
  });
}

TEST(SelectiveBlur, CornerMaskAndStepEdge) {
  Scene sc(20, 20, 0, 0, 5);
  Fill(sc.sel.Mask, 255);
  sc.sel.Mask.SetPixel(10, 10, 0);
  sc.sel.HasSelection = false;  // the mask is used whatever the flag
  // Threshold 255 accepts any colour, so a corner can equal the source only because its reach is
  // 0. Pixel (10, 10) equals the source because its mask value is 0.
  sc.target.SelectiveBlurRect(sc.source, 3, 255, TRect{0, 0, 20, 20});
  for (auto [x, y] : {std::pair{0, 0}, {19, 0}, {0, 19}, {19, 19}, {10, 10}}) {
    EXPECT_EQ(sc.target.R.GetPixel(x, y), sc.source.R.GetPixel(x, y));
    EXPECT_EQ(sc.target.B.GetPixel(x, y), sc.source.B.GetPixel(x, y));
  }
  // A step higher than the threshold stays sharp.
  TKelLayer s(16, 16), t(16, 16);
  for (TChannel* c : {&s.R, &s.G, &s.B})
    for (int32_t x = 0; x < 16; ++x)
      for (int32_t y = 0; y < 16; ++y) c->SetPixel(x, y, x < 8 ? 40 : 200);
  // The two sides differ by 160, far above the threshold of 20, so a window across the step
  // averages pixels of its own side, which are all equal.
  t.SelectiveBlurRect(s, 3, 20, TRect{0, 0, 16, 16});
  EXPECT_EQ(Bytes(t), Bytes(s));
}

TEST(SelectiveBlur, ThreadCountDoesNotChangeTheBytes) {
  Scene sc(220, 200, 0, 0, 31, 60);
  ScopedRandomSource rs(std::make_unique<MtRandomSource>(4));
  TKelLayer a = sc.target, b = sc.target;
  {
    testing::ScopedThreads threads(1);
    // Reseeding before each run gives both the same first draw and so the same seed for their
    // samples. The cast depends on the MtRandomSource installed above and throws if another kind
    // is active.
    dynamic_cast<MtRandomSource&>(Random()).Reseed(4);
    a.SelectiveBlur(sc.source, 8, 30);
  }
  {
    testing::ScopedThreads threads(4);
    dynamic_cast<MtRandomSource&>(Random()).Reseed(4);
    b.SelectiveBlur(sc.source, 8, 30);
  }
  EXPECT_EQ(Bytes(a), Bytes(b));
}

TEST(HighPass, OneTapReturnsFalseAndSigmaZeroCopies) {
  Scene sc(12, 10, 0, 0, 2);
  const TKelLayer before = sc.target;
  // The refused call must leave the target as it was, which the next line checks; the copying call
  // after it relies on the same starting bytes.
  EXPECT_FALSE(sc.target.HighPassRect(sc.source, TRect{0, 0, 12, 10}, 0.1));
  EXPECT_EQ(Bytes(sc.target), Bytes(before));
  EXPECT_TRUE(sc.target.HighPassRect(sc.source, TRect{0, 0, 12, 10}, 0.0));
  for (int32_t x = 0; x < 12; ++x)
    for (int32_t y = 0; y < 10; ++y) {
      // At sigma 0 any nonzero mask value, even a small one, takes the source pixel whole: there
      // is no mixing in proportion to the mask.
      const bool in = sc.sel.Mask.GetPixel(x, y) != 0;
      const TKelLayer& want = in ? sc.source : before;
      ASSERT_EQ(sc.target.G.GetPixel(x, y), want.G.GetPixel(x, y)) << x << "," << y;
    }
}

TEST(BlendHighPass, FlatDetailGivesBaseOrOriginal) {
  TKelLayer t(4, 1), detail(4, 1), base(4, 1), original(4, 1);
  TKelSelect sel(4, 1, false);
  for (TChannel* c : {&detail.R, &detail.G, &detail.B}) Fill(*c, 128);
  for (TChannel* c : {&base.R, &base.G, &base.B}) Fill(*c, 70);
  for (TChannel* c : {&original.R, &original.G, &original.B}) Fill(*c, 190);
  sel.Mask.SetPixel(0, 0, 255);
  sel.Mask.SetPixel(1, 0, 0);
  t.SetSelection(&sel);
  // The target is not filled beforehand, so the two expected values must come from the arguments:
  // the base, 70, where the mask is 255 and the original, 190, where it is 0.
  t.BlendHighPass(detail, base, original, TChannel::TDetailBlend{0.0, 1.0}, false);
  EXPECT_EQ(t.R.GetPixel(0, 0), 70);
  EXPECT_EQ(t.B.GetPixel(1, 0), 190);
  // l = 255 over b = 0 (gain 1, detail 192): (255 x 255) >> 8.
  for (TChannel* c : {&detail.R, &detail.G, &detail.B}) Fill(*c, 192);
  for (TChannel* c : {&base.R, &base.G, &base.B}) Fill(*c, 0);
  t.BlendHighPassRect(detail, base, original, TChannel::TDetailBlend{1.0, 1.0}, TRect{0, 0, 4, 1}, false);
  EXPECT_EQ(t.G.GetPixel(0, 0), 254);
}

TEST(PickColor, Modes) {
  TKelLayer l(4, 3);
  for (int32_t x = 0; x < 4; ++x)
    for (int32_t y = 0; y < 3; ++y) {
      l.R.SetPixel(x, y, static_cast<uint8_t>(10 * x + y));
      l.G.SetPixel(x, y, static_cast<uint8_t>(100 + x));
      l.B.SetPixel(x, y, static_cast<uint8_t>(3 * y + 1));
    }
  // Radius 0 reads the pixel itself: 10 x 2 + 1 = 21, 100 + 2 = 102 and 3 x 1 + 1 = 4.
  EXPECT_EQ(l.PickColorAt(2, 1, 0), MakeColor(21, 102, 4));
  // (0, 0): pixels (0,0) (1,0) (0,1) (1,1): R 0+10+1+11 = 22 div 4 = 5.
  EXPECT_EQ(l.PickColorAt(0, 0, 1), MakeColor(5, 100, (1 + 1 + 4 + 4) / 4));
  // Interior (1, 1): nine pixels.
  int r = 0, g = 0, b = 0;
  for (int32_t x = 0; x <= 2; ++x)
    for (int32_t y = 0; y <= 2; ++y) {
      r += 10 * x + y;
      g += 100 + x;
      b += 3 * y + 1;
    }
  EXPECT_EQ(l.PickColorAt(1, 1, 1), MakeColor(r / 9, g / 9, b / 9));
  // Radii other than 0 and 1 are refused here with colour 0 rather than clamped.
  EXPECT_EQ(l.PickColorAt(1, 1, 2), 0u);
  EXPECT_EQ(l.PickColorAt(1, 1, -1), 0u);
}

// Each delegating filter x {flag set, flag clear} x {mask 0, 128, 255}
// against the plane operations called with the mask its rule gives.
TEST(FilterMaskRules, EachFilterUsesItsRule) {
  struct Filter {
    std::string name;
    bool always;  // the mask whatever the flag
    std::function<void(TKelLayer&, const TKelLayer&, const TRect&)> layer;
    std::function<void(TChannel&, const TChannel&, const TChannel*, const TRect&)> plane;
  };
  // Each entry pairs the layer call with the plane call it should equal. The argument orders
  // differ between the two, as in soft blur, where 60 and 1.2 change places, so take care when
  // adding a filter.
  const std::vector<Filter> filters = {
      {"gauss", false, [](TKelLayer& t, const TKelLayer& s, const TRect& r) { t.GaussianBlurRect(s, r, 1.5); },
       [](TChannel& t, const TChannel& s, const TChannel* m, const TRect& r) { t.GaussianBlurRect(s, m, r, 1.5); }},
      {"soft", false, [](TKelLayer& t, const TKelLayer& s, const TRect& r) { t.SoftBlurRect(s, 60, 1.2, r); },
       [](TChannel& t, const TChannel& s, const TChannel* m, const TRect& r) { t.SoftBlurRect(s, m, r, 1.2, 60); }},
      {"highpass", true, [](TKelLayer& t, const TKelLayer& s, const TRect& r) { t.HighPassRect(s, r, 1.0); },
       [](TChannel& t, const TChannel& s, const TChannel* m, const TRect& r) { t.HighPassRect(s, m, r, 1.0); }},
      {"texture", true, [](TKelLayer& t, const TKelLayer& s, const TRect& r) { t.TextureHighPassRect(s, r, 1.0); },
       [](TChannel& t, const TChannel& s, const TChannel* m, const TRect& r) { t.TextureHighPassRect(s, m, r, 1.0); }},
      {"blend", true,
       [](TKelLayer& t, const TKelLayer& s, const TRect& r) {
         // The target is also the base, so the layer call is tested while it reads and writes the
         // same planes.
         t.BlendHighPassRect(s, t, s, TChannel::TDetailBlend{0.5, 0.8}, r, true);
       },
       [](TChannel& t, const TChannel& s, const TChannel* m, const TRect& r) {
         // The base is copied first so that the expected result is computed from pixels not yet
         // overwritten.
         const TChannel base = t;
         t.BlendHighPassRect(s, base, true, r, TChannel::TDetailBlend{0.5, 0.8}, m, s);
       }},
  };
  for (const Filter& f : filters)
    for (bool flag : {true, false})
      for (int mv : {0, 128, 255}) {
        Scene sc(14, 12, 1, 2, 7 + mv);
        Fill(sc.sel.Mask, static_cast<uint8_t>(mv));
        // One odd mask value inside the rect keeps the mask from being uniform. With the rest at 0
        // a single pixel still blends, and with the rest at 255 a single pixel is partial.
        sc.sel.Mask.SetPixel(5, 5, 40);
        sc.sel.HasSelection = flag;
        const TRect rect{2, 3, 13, 12};
        TKelLayer want = sc.target;
        // This is the rule under test: a filter marked always gets the mask even with the flag
        // clear, and the others then get no mask, meaning full strength.
        const TChannel* m = (flag || f.always) ? &sc.sel.Mask : nullptr;
        f.plane(want.R, sc.source.R, m, rect);
        f.plane(want.G, sc.source.G, m, rect);
        f.plane(want.B, sc.source.B, m, rect);
        f.layer(sc.target, sc.source, rect);
        ASSERT_EQ(Bytes(sc.target), Bytes(want)) << f.name << " flag " << flag << " mask " << mv;
        // No selection attached: no mask at all.
        Scene none(14, 12, 1, 2, 7 + mv);
        none.target.SetSelection(nullptr);
        TKelLayer want2 = none.target;
        f.plane(want2.R, none.source.R, nullptr, rect);
        f.plane(want2.G, none.source.G, nullptr, rect);
        f.plane(want2.B, none.source.B, nullptr, rect);
        f.layer(none.target, none.source, rect);
        ASSERT_EQ(Bytes(none.target), Bytes(want2)) << f.name << " no selection";
      }
}

TEST(GaussianBlur, AlphaPassAndInPlaceCalls) {
  Scene sc(16, 13, 0, 0, 40);
  sc.target.AddAlpha();
  std::mt19937 rng(41);
  FillRandom(*sc.target.Alpha(), rng);
  // Source without alpha: its alpha reads 255.
  TKelLayer want = sc.target;
  const TChannel* mask = &sc.sel.Mask;
  // Stands in for the source's missing alpha in the expected result. The target's alpha is random,
  // so blurring towards 255 visibly changes it where the mask allows.
  TChannel opaque = TChannel::CreateAt(16, 13, 0, 0);
  Fill(opaque, 255);
  want.R.GaussianBlurRect(sc.source.R, mask, TRect{1, 1, 15, 12}, 2.0);
  want.G.GaussianBlurRect(sc.source.G, mask, TRect{1, 1, 15, 12}, 2.0);
  want.B.GaussianBlurRect(sc.source.B, mask, TRect{1, 1, 15, 12}, 2.0);
  want.Alpha()->GaussianBlurRect(opaque, mask, TRect{1, 1, 15, 12}, 2.0);
  sc.target.GaussianBlurRect(sc.source, TRect{1, 1, 15, 12}, 2.0);
  EXPECT_EQ(Bytes(sc.target), Bytes(want));

  // Called with the target as its own source: the bytes of the same call
  // made from a copy.
  Scene al(18, 15, 3, 1, 42);
  // The copy has to be taken before the call, since the call overwrites the pixels it reads from.
  const TKelLayer copy = al.target;
  TKelLayer fromCopy = al.target;
  al.target.GaussianBlur(al.target, 1.7);
  fromCopy.GaussianBlur(copy, 1.7);
  EXPECT_EQ(Bytes(al.target), Bytes(fromCopy));
  Scene sb(18, 15, 3, 1, 43);
  const TKelLayer copy2 = sb.target;
  TKelLayer fromCopy2 = sb.target;
  sb.target.SoftBlurRect(sb.target, 40, 1.3, TRect{4, 2, 20, 15});
  fromCopy2.SoftBlurRect(copy2, 40, 1.3, TRect{4, 2, 20, 15});
  EXPECT_EQ(Bytes(sb.target), Bytes(fromCopy2));
}

TEST(ResizeMix, MaskRulesAndSelectionHandOver) {
  for (bool flag : {true, false}) {
    Scene sc(20, 16, 0, 0, 60);
    sc.target.AddAlpha();
    TKelLayer other(10, 8);
    std::mt19937 rng(61);
    FillLayer(other, rng);
    TKelSelect next(10, 8, false);
    FillRandom(next.Mask, rng);
    next.HasSelection = flag;
    TKelLayer want = sc.target;
    TChannel opaque(10, 8);
    Fill(opaque, 255);
    // The colour planes use the incoming selection's mask only when its flag is set.
    want.R.ResizeMix(10, 8, 0.6, flag ? &next.Mask : nullptr, other.R);
    want.G.ResizeMix(10, 8, 0.6, flag ? &next.Mask : nullptr, other.G);
    want.B.ResizeMix(10, 8, 0.6, flag ? &next.Mask : nullptr, other.B);
    // Alpha takes the mask whatever the flag, unlike the colour planes. The other layer has no
    // alpha, so a plane of 255 takes its place.
    want.Alpha()->ResizeMix(10, 8, 0.6, &next.Mask, opaque);
    sc.target.ResizeMix(10, 8, other, &next, 0.6);
    EXPECT_EQ(sc.target.Width(), 10);
    EXPECT_EQ(sc.target.Height(), 8);
    // The target now points at the incoming selection, whose 10 x 8 mask fits the new size. The
    // caller's object is used directly, so it must outlive that use.
    EXPECT_EQ(sc.target.Selection(), &next);
    EXPECT_EQ(Bytes(sc.target), Bytes(want));
  }
  // Without an attached selection none is attached afterwards.
  TKelLayer l(6, 6), other(3, 3);
  TKelSelect s(3, 3, false);
  l.ResizeMix(3, 3, other, &s, 0.5);
  EXPECT_EQ(l.Selection(), nullptr);
}

}  // namespace
}  // namespace vz

namespace vz {
namespace {

// Every step can be undone modulo 2^64: the addition, the xor with a right shift, and the
// multiplication by an odd constant. Different inputs therefore give different outputs, and any
// wanted output has exactly one input, which Unmix finds.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// x ^ (x >> s) undone, and the inverse of an odd factor modulo 2^64.
uint64_t UnshiftXor(uint64_t y, int s) {
  // The top s bits of y are already those of x, and each pass makes s more correct. For s = 27 the
  // count of good bits goes 27, 54, then all 64, within the 3 passes that 64 / 27 + 1 gives.
  uint64_t x = y;
  for (int i = 0; i < 64 / s + 1; ++i) x = y ^ (x >> s);
  return x;
}
// The factor must be odd, as an even one has no inverse modulo 2^64. An odd a has a x a = 1 modulo
// 8, so the start value is right in 3 bits and the steps give 6, 12, 24, 48 and then all 64.
uint64_t OddInverse(uint64_t a) {
  uint64_t x = a;  // Newton's iteration: correct bits double each step
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}
// Undoes the steps of Mix in reverse order, last shift first and the addition last.
uint64_t Unmix(uint64_t z) {
  z = UnshiftXor(z, 31) * OddInverse(0x94D049BB133111EBull);
  z = UnshiftXor(z, 27) * OddInverse(0xBF58476D1CE4E5B9ull);
  return UnshiftXor(z, 30) - 0x9E3779B97F4A7C15ull;
}

// The bulk draws take the high half of x n for every draw and redo the ones
// whose low half lies below n (the only ones Lemire's method may reject):
// keys chosen so that one draw's raw value x is 0 (rejected, drawn again) or
// a multiple of floor((2^64 - 1) / n) + 1 (low half below n: checked, and
// rejected or kept by the threshold), among ordinary draws.
TEST(KeyedDraws, BulkFillRedoesTheDrawsNearRejection) {
  const uint64_t seed = 777, key1 = 5, key2 = (uint64_t(9) << 32) | 4;
  const MtRandomSource mt(seed);
  // This is the part of the key hash shared by all draws in the run; just the last key changes
  // from one draw to the next.
  const uint64_t prefix = Mix(Mix(Mix(seed) ^ key1) ^ key2);
  ASSERT_EQ(Unmix(Mix(12345)), 12345u);
  // Ties the hash built here to the real MixKey. If the way keys are combined changed, the chosen
  // keys would no longer reach the rare draws and the test would lose its point without failing.
  ASSERT_EQ(MixKey(seed, key1, key2, 3), Mix(prefix ^ 3));
  for (int32_t n : {7, 20, 1000}) {
    // For n = 7 the step is (2^64 + 5) / 7, so step x 7 has a low half of 5, which is below 7 and
    // gets checked. It is kept, because the rejection limit 2^64 mod 7 is 2.
    const uint64_t step = ~uint64_t(0) / uint64_t(n) + 1;
    // The value 2^63 times an even n has a low half of 0 and is rejected for 20 and 1000; for 7
    // the low half is 2^63, an ordinary draw.
    for (uint64_t x : {uint64_t(0), step, 2 * step, uint64_t(1) << 63}) {
      // Draw t hashes prefix ^ (key3 + t), so at t = 5 the input is Unmix(x) and the raw value is
      // x. The subtraction may wrap, which unsigned arithmetic allows and the later addition
      // undoes.
      const uint64_t key3 = (Unmix(x) ^ prefix) - 5;  // the draw at t = 5 starts from x
      std::vector<int32_t> out(12);
      mt.FillKeyedUniformInt(n, key1, key2, key3, out.data(), out.size());
      // All 12 slots are compared, so a redo at slot 5 that disturbed its neighbours would show as
      // well.
      for (std::size_t t = 0; t < out.size(); ++t)
        ASSERT_EQ(out[t], mt.KeyedUniformInt(n, key1, key2, key3 + t)) << n << " " << x << " " << t;
    }
  }
}

TEST(KeyedDraws, BulkFillEqualsSingleDraws) {
  const MtRandomSource mt(12345);
  std::vector<int32_t> out(50);
  // For 1 and 2, which divide 2^64, no draw can be rejected; the other values leave a remainder
  // and have a rejection range.
  for (int32_t n : {1, 2, 7, 20, 1000}) {
    mt.FillKeyedUniformInt(n, 99, (uint64_t(3) << 32) | 8, 4, out.data(), out.size());
    for (std::size_t t = 0; t < out.size(); ++t)
      ASSERT_EQ(out[t], mt.KeyedUniformInt(n, 99, (uint64_t(3) << 32) | 8, 4 + t));
  }
}

}  // namespace
}  // namespace vz
