/*
 * Checks the tables a brush builds for its dabs: squared distances, disk spans, the grained soft
 * mask and its byte weights. The mask is rebuilt here from a blurred radial profile with one
 * random draw per entry, and compared exactly. The brush takes its grain from the installed random
 * source, so a test that depends on the grain installs its source before setting the radius and
 * replays the same sequence for the reference. Counting draws tells a rebuild from a reuse, and
 * the last tests dab on selections whose tables could have been left at another size.
 */
#include "raster/kel_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/core/numbers.h"
#include "platform/core/random.h"
#include "raster/channel.h"
#include "raster/kel_select.h"

namespace vz {
namespace {

// Counts the uniform draws made through it (FillUniform01 falls back to one
// Uniform01 per value).
class CountingSource final : public RandomSource {
 public:
  // 0.5 is the neutral draw: the grain term (u - 0.5) becomes 0, so only the number of draws
  // matters here.
  double Uniform01() override {
    ++draws;
    return 0.5;
  }
  int32_t UniformInt(int32_t n) override { return n <= 0 ? 0 : n / 2; }
  double KeyedUniform01(uint64_t, uint64_t, uint64_t) const override { return 0.5; }
  int32_t KeyedUniformInt(int32_t n, uint64_t, uint64_t, uint64_t) const override { return n / 2; }
  int64_t draws = 0;
};

class Brush : public TKelBase {};

// The blurred radial profile of the soft mask, as the brush builds it.
std::vector<int> Profile(int r, int hardness) {
  TChannel p(r + 1, 1);
  // The full core ends at 0.4 r for hardness 0 and at 0.6 r for 255. With r = 10 that is 4 entries
  // and sigma 1 * (0.6 * 10 / 3) + 1 = 3, or 6 entries and sigma 1. The division by r rules out
  // radius 0.
  const double count = Round((hardness / 1275.0 + 0.4) * r);
  const double sigma = (1.0 - hardness / 255.0) * ((1.0 - count / r) * r / 3.0) + 1.0;
  for (int i = 0; i <= r; ++i) p.SetPixel(i, 0, i < count ? 255 : 0);
  p.GaussianBlurRect(p, nullptr, TRect{0, 0, r + 1, 1}, sigma);
  std::vector<int> out;
  for (int i = 0; i <= r; ++i) out.push_back(p.GetPixel(i, 0));
  return out;
}

// The soft mask written out entry by entry from its definition, drawing the
// grain from `grain` (i outer, j inner).
doubleArray2 ReferenceMask(int r, int hardness, RandomSource& grain) {
  const int n = 2 * r + 1;
  TChannel p(r + 1, 1);
  const std::vector<int> prof = Profile(r, hardness);
  for (int i = 0; i <= r; ++i) p.SetPixel(i, 0, static_cast<uint8_t>(prof[i]));
  doubleArray2 m(n, n);
  // The centre lies at n / 2, half a pixel past entry r. For r = 10, entry [10][10] is therefore
  // at distance sqrt(0.5) = 0.7071, not 0.
  const double c = n / 2.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double d = std::sqrt((c - i) * (c - i) + (c - j) * (c - j));
      const double f = d - std::trunc(d);
      // Two samples one step apart are blended again by the fraction of d. At the centre of the
      // soft case that is about 187 * 0.2929 + 164 * 0.7071 = 170.74, and 170.74 / 255 gives the
      // expected 0.669555.
      const double s = p.SampleBilinear(d, 0) * (1 - f) + p.SampleBilinear(d + 1, 0) * f;
      const double v = s / 255;
      // Drawn for every entry, also where v is 0; skipping one would shift the grain of all later
      // entries.
      const double u = grain.Uniform01();
      // The grain is at most 5% of v either way, so a zero entry stays zero; the clamp is needed
      // near v = 1, where u close to 1 would give 1.05.
      m[i][j] = std::clamp((u - 0.5) * v / 10 + v, 0.0, 1.0);
    }
  return m;
}

TEST(BrushTables, ProfilesLimitsAndMaskEntries) {
  struct Case {
    int r, hardness;
    int64_t limit;
    std::vector<int> profile;
    double centre;  // SoftMask[r][r]
  };
  const Case cases[] = {
      {10, 0, 100, {201, 181, 157, 130, 102, 75, 52, 33, 20, 12, 7}, 0.669555},
      {10, 255, 44, {255, 255, 255, 254, 240, 178, 77, 15, 1, 0, 0}, 1.0},
  };
  // Stays installed to the end of the test, so the separate soft brush below is free of grain as
  // well.
  ScopedRandomSource constant(std::make_unique<ConstantRandomSource>());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "r " << c.r << " hardness " << c.hardness);
    EXPECT_EQ(Profile(c.r, c.hardness), c.profile);
    Brush b;
    b.SetHardness(c.hardness);
    b.SetRadius(c.r);
    // For the hard case the mask is made by this accessor, since a radius change at hardness 255
    // draws nothing by itself.
    const TBrushTables& t = b.BrushTables();
    EXPECT_EQ(t.Diameter, 2 * c.r + 1);
    EXPECT_EQ(t.Limit, c.limit);
    EXPECT_EQ(t.FullLimit, c.r * c.r);
    ASSERT_EQ(t.SoftMask.Width(), 2 * c.r + 1);
    EXPECT_NEAR(t.SoftMask[c.r][c.r], c.centre, 5e-7);
    EXPECT_EQ(t.SoftMask[0][0], 0.0);
    // The whole mask and its byte weights against the definition.
    ConstantRandomSource half;
    const doubleArray2 ref = ReferenceMask(c.r, c.hardness, half);
    for (int i = 0; i < t.Diameter; ++i)
      for (int j = 0; j < t.Diameter; ++j) {
        // Exact equality of doubles: the reference must keep the same order of arithmetic as the
        // brush, not just an equivalent formula.
        ASSERT_EQ(t.SoftMask[i][j], ref[i][j]) << i << "," << j;
        ASSERT_EQ(t.Weights[i][j], static_cast<uint8_t>(Round(ref[i][j] * 255))) << i << "," << j;
        const int64_t d = int64_t(c.r - i) * (c.r - i) + int64_t(c.r - j) * (c.r - j);
        ASSERT_EQ(t.DistanceTable[i][j], d);
        const bool inDisk = d <= c.limit;
        // The spans are inclusive, and a column without disk pixels needs an empty one. With limit
        // 44 and r = 10, column 0 has d >= 100 throughout, so no j may satisfy the span.
        ASSERT_EQ(inDisk, j >= t.DiskFirst[i] && j <= t.DiskLast[i]) << i << "," << j;
        ASSERT_EQ(d <= c.r * c.r, j >= t.FullFirst[i] && j <= t.FullLast[i]) << i << "," << j;
      }
  }
  Brush soft;
  soft.SetRadius(10);
  EXPECT_EQ(static_cast<int>(Round(255 * soft.BrushTables().SoftMask[10][10])), 171);
}

TEST(BrushTables, HardDiskCoversTwoThirdsOfTheRadius) {
  Brush b;
  b.SetHardness(255);
  b.SetRadius(10);
  const TBrushTables& t = b.BrushTables();
  // The limit is 44 for this brush: 6 * 6 = 36 is within it, 7 * 7 = 49 is not.
  EXPECT_LE(t.DistanceTable[16][10], t.Limit);  // 6 to the right of the centre
  EXPECT_GT(t.DistanceTable[17][10], t.Limit);  // 7 to the right
}

TEST(BrushTables, SeededGrainMatchesTheDefinitionAndFollowsTheDrawOrder) {
  for (int hardness : {0, 77, 200}) {
    SCOPED_TRACE(hardness);
    ScopedRandomSource seeded(std::make_unique<MtRandomSource>(1234));
    Brush b;
    b.SetHardness(hardness);
    b.SetRadius(13);
    // A second generator with the same seed; one extra, missing or reordered draw in the brush
    // would put the two sequences out of step.
    MtRandomSource replay(1234);
    // SetHardness at radius 0 draws nothing; the radius change draws the grain.
    const doubleArray2 ref = ReferenceMask(13, hardness, replay);
    const TBrushTables& t = b.BrushTables();
    for (int i = 0; i < 27; ++i)
      for (int j = 0; j < 27; ++j) ASSERT_EQ(t.SoftMask[i][j], ref[i][j]) << i << "," << j;
  }
}

TEST(BrushTables, RebuildsOnlyOnChangeAndDrawsOnePerEntry) {
  auto owned = std::make_unique<CountingSource>();
  // Ownership moves into the scope on the next line; the raw pointer stays usable as long as the
  // scope lives.
  CountingSource* counter = owned.get();
  ScopedRandomSource scope(std::move(owned));
  Brush b;
  b.SetRadius(7);
  EXPECT_EQ(counter->draws, 15 * 15);
  b.SetRadius(7);
  b.SetOpacity(100);
  b.SetBrushColor(MakeColor(1, 2, 3));
  b.BrushTables();
  EXPECT_EQ(counter->draws, 15 * 15);
  b.SetHardness(40);
  EXPECT_EQ(counter->draws, 2 * 15 * 15);
  b.SetHardness(40);
  EXPECT_EQ(counter->draws, 2 * 15 * 15);
  // Turning hard keeps the last mask (same size): nothing is drawn.
  const doubleArray2 before = b.CurrentTables().SoftMask;
  b.SetHardness(255);
  b.BrushTables();
  EXPECT_EQ(counter->draws, 2 * 15 * 15);
  EXPECT_EQ(b.CurrentTables().SoftMask.Data()[100], before.Data()[100]);
  // A radius change while hard leaves the mask too small; the accessor
  // rebuilds it once, at the new size.
  b.SetRadius(3);
  EXPECT_EQ(counter->draws, 2 * 15 * 15);
  EXPECT_EQ(b.BrushTables().SoftMask.Width(), 7);
  EXPECT_EQ(counter->draws, 2 * 15 * 15 + 49);
  b.BrushTables();
  EXPECT_EQ(counter->draws, 2 * 15 * 15 + 49);
}

TEST(BrushTables, OpacityClampsAndRadiusIsNeverNegative) {
  Brush b;
  b.SetOpacity(300);
  EXPECT_EQ(b.GetOpacity(), 255);
  b.SetOpacity(-5);
  EXPECT_EQ(b.GetOpacity(), 0);
  b.SetRadius(4);
  b.SetRadius(-3);
  EXPECT_EQ(b.GetRadius(), 0);
  EXPECT_EQ(b.Diameter(), 1);
  b.SetBrushColor(MakeColor(10, 20, 30));
  // Red is the low byte and blue the third: 10 = 0x0A, 20 = 0x14, 30 = 0x1E.
  EXPECT_EQ(b.GetBrushColor(), 0x1E140Au);
  EXPECT_EQ(ColorG(b.GetBrushColor()), 20);
}

TEST(BrushTables, RadiusZeroIsOneCentrePixel) {
  Brush b;
  b.SetRadius(5);
  b.SetRadius(0);
  const TBrushTables& t = b.BrushTables();
  ASSERT_EQ(t.DistanceTable.Width(), 1);
  EXPECT_EQ(t.DistanceTable[0][0], 0);
  ASSERT_EQ(t.SoftMask.Width(), 1);
  // Expected directly as 1.0, because the profile formula would compute 0 / 0 at radius 0.
  EXPECT_EQ(t.SoftMask[0][0], 1.0);
  EXPECT_EQ(t.Weights[0][0], 255);

  TKelSelect s(9, 9, true);
  s.SetHardness(255);
  s.SetOpacity(255);
  s.BrushAt(4, 4);
  int set = 0;
  for (int x = 0; x < 9; ++x)
    for (int y = 0; y < 9; ++y) set += s.Mask.GetPixel(x, y) != 0;
  EXPECT_EQ(set, 1);
  EXPECT_EQ(s.Mask.GetPixel(4, 4), 255);
  EXPECT_TRUE(s.HardMaskAt(4, 4));
}

// Each of these once read tables that were missing or too small; every one is
// followed by a dab so that the sanitizers see the reads.
TEST(BrushTables, EveryBrushStateHasTablesOfTheDiameter) {
  // Checks the table sizes, dabs, then flips between hard and soft and dabs again, so both kinds
  // of dab run from each starting state.
  auto dab = [](TKelSelect& s) {
    const TBrushTables& t = s.BrushTables();
    EXPECT_EQ(t.DistanceTable.Width(), t.Diameter);
    EXPECT_EQ(t.SoftMask.Width(), t.Diameter);
    EXPECT_EQ(t.Weights.Width(), t.Diameter);
    EXPECT_EQ(static_cast<int>(t.DiskFirst.size()), t.Diameter);
    s.BrushAt(20, 20);
    s.SetHardness(s.GetHardness() == 255 ? 0 : 255);
    s.BrushAt(21, 21);
  };
  {
    TKelSelect fresh(40, 40, true);
    fresh.SetOpacity(255);
    dab(fresh);
  }
  {
    TKelSelect zero(40, 40, true);
    zero.SetRadius(6);
    zero.SetRadius(0);
    dab(zero);
  }
  {
    TKelSelect hardFirst(40, 40, true);
    hardFirst.SetHardness(255);
    hardFirst.SetRadius(10);
    dab(hardFirst);
  }
  {
    TKelSelect hardChange(40, 40, true);
    hardChange.SetRadius(4);
    hardChange.SetHardness(255);
    // The mask was last built for radius 4, 9 entries wide, while the hard brush now has a
    // diameter of 25.
    hardChange.SetRadius(12);
    dab(hardChange);
  }
}

}  // namespace
}  // namespace vz
