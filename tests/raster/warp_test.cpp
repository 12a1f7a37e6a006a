// Warp field and warp rendering: samplers, the brush modes, mouth shaping,
// and the renderer against a plain loop of its formulas.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "layer_test_fixtures.h"
#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "platform/core/random.h"
#include "raster/colour_models.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/warp_field.h"
#include "tests/support/cpu_levels.h"
#include "tests/support/progress_counter.h"
#include "tests/support/scoped_threads.h"

namespace vz {
namespace {

using fixtures::RandomLayer;
using fixtures::SameLayer;

// Holds a scoped constant random source for its own lifetime. Tests declare it as their first
// local, so it outlives the fields and layers that follow, and a brush call and its reference see
// the same conditions.
struct ConstantRandom {
  ScopedRandomSource scope{std::make_unique<ConstantRandomSource>()};
};

// Draws X before Y, column by column, from a generator seeded here. The same seed, size and
// amplitude therefore give the same field, which the brush test needs to start two fields equal.
// Changing the loop or draw order changes the data of each test that calls this.
void FillField(TKelWVector& f, uint32_t seed, double amp) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-amp, amp);
  for (int x = 0; x < f.Width(); ++x)
    for (int y = 0; y < f.Height(); ++y) {
      f.Field().X[x][y] = static_cast<float>(u(rng));
      f.Field().Y[x][y] = static_cast<float>(u(rng));
    }
}

// ---- Field ----

TEST(WarpField, NewFieldIsZeroWithUnitScratchAndResetFreesMasks) {
  // Width and height differ so that swapped axes would show up.
  TKelWVector f(7, 5);
  EXPECT_EQ(f.Width(), 7);
  EXPECT_EQ(f.Height(), 5);
  for (int x = 0; x < 7; ++x)
    for (int y = 0; y < 5; ++y) {
      EXPECT_EQ(f.Field().X[x][y], 0.0f);
      EXPECT_EQ(f.Field().Y[x][y], 0.0f);
    }
  EXPECT_EQ(f.Scratch().X.Width(), 1);
  EXPECT_EQ(f.Scratch().Y.Height(), 1);
  EXPECT_FALSE(f.HasTemporaryMasks());
  TKelSelect empty(7, 5, false);
  // Even a mask with nothing in it creates the temporary masks. Later tests use this to get masks
  // without any mouth shape, and here it gives Reset something to free.
  f.BuildMouthWarp(empty);
  EXPECT_TRUE(f.HasTemporaryMasks());
  f.Field().X[3][2] = 4.0f;
  f.Reset();
  EXPECT_FALSE(f.HasTemporaryMasks());
  EXPECT_EQ(f.Field().X[3][2], 0.0f);
}

TEST(WarpField, SamplersFollowTheColumnZeroAndLastColumnRules) {
  TKelWVector f(4, 3);
  // dx = 10 x + y
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 3; ++y) {
      // The tens digit names the column and the units digit the row, so an expected value shows
      // which nodes were read. At (1.5, 1.5) the nodes are 11, 21, 12 and 22, whose mean is 16.5.
      // At (7.9, 2.7) the position is held at column 3, row 2, which is 32.
      f.Field().X[x][y] = static_cast<float>(10 * x + y);
      f.Field().Y[x][y] = static_cast<float>(-(10 * x + y));
    }
  struct Case {
    double x, y, expected;
  } cases[] = {
      {0.5, 1.0, 1.0},     // below 1: column 0, no fraction
      {0.5, 0.5, 0.0},     // both below 1
      {1.5, 1.0, 16.0},    // fraction in x
      {1.0, 1.5, 11.5},    // fraction in y
      {1.5, 1.5, 16.5},    // both
      {3.0, 1.0, 31.0},    // last column
      {7.9, 2.7, 32.0},    // beyond: last column and row
      {-5.0, 1.25, 1.25},  // negative x: column 0
      {std::nan(""), 1.0, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(f.SampleDx(c.x, c.y), c.expected) << c.x << "," << c.y;
    EXPECT_DOUBLE_EQ(f.SampleDy(c.x, c.y), -c.expected) << c.x << "," << c.y;
  }
  TKelSelect sel(4, 3, false);
  sel.SelectAll();
  // The mask is read at the truncated position, and a zero there cancels the whole sample. At
  // (1.5, 1.5) that is node (1, 1), so the result is 0; leaving out just that node's share would
  // have given 16.5 - 11 / 4 = 13.75. The sample at (2, 1) reads another mask pixel and keeps its
  // full 21.
  sel.Mask.SetPixel(1, 1, 0);
  f.SetSelection(&sel);
  EXPECT_EQ(f.SampleDx(1.5, 1.5), 0.0);
  EXPECT_DOUBLE_EQ(f.SampleDx(2.0, 1.0), 21.0);
  // The field reads the selection through the pointer, so clearing the flag takes effect without
  // another SetSelection call, although the mask still holds its zero. The selection has to
  // outlive the sampling.
  sel.HasSelection = false;
  EXPECT_DOUBLE_EQ(f.SampleDx(1.5, 1.5), 16.5);
}

// Reference of one brush application (no selection, no masks), two-phase,
// from the written steps; the sampler is the field's own (tested above).
void ReferenceBrush(TKelWVector& f, int prevX, int prevY, int X, int Y, int mode) {
  const TBrushTables& t = f.BrushTables();
  const int r = f.GetRadius();
  const int W = f.Width(), H = f.Height();
  // New vectors are collected here for the whole brush square and written back afterwards. Writing
  // at once would let later pixels sample vectors this application has already moved.
  std::vector<float> nx(static_cast<size_t>((2 * r + 1) * (2 * r + 1))), ny(nx.size());
  // Maps a pixel to its place in the square, column after column. With r = 6 the side is 13, the
  // pixel (X - r, Y - r) goes to 0 and the centre to 6 x 13 + 6 = 84. Pixels outside the field
  // keep unused slots, so clipping does not shift the index.
  auto idx = [&](int x, int y) { return static_cast<size_t>((x - X + r) * (2 * r + 1) + (y - Y + r)); };
  for (int x = std::max(X - r, 0); x <= std::min(X + r, W - 1); ++x)
    for (int y = std::max(Y - r, 0); y <= std::min(Y + r, H - 1); ++y) {
      // The table index is relative to the unclipped square: with X = 1 and r = 6 the loop starts
      // at x = 0, which reads table column 5.
      const double s = t.SoftMask[x - X + r][y - Y + r];
      // Weights up to 0.01 count as none at all. Above that the opacity scales them: weight 1 at
      // opacity 200 gives c = 200 / 255, about 0.784.
      const double c = s <= 0.01 ? 0 : s * f.GetOpacity() / 255.0;
      const double dx = f.Field().X[x][y], dy = f.Field().Y[x][y];
      // Mode 5 shrinks the stored vector towards zero and samples nothing. Full strength halves it
      // and c = 0 multiplies by 1, so this branch can come before the test for c = 0.
      if (mode == 5) {
        nx[idx(x, y)] = static_cast<float>(dx * (1 - 0.5 * c));
        ny[idx(x, y)] = static_cast<float>(dy * (1 - 0.5 * c));
        continue;
      }
      // A pixel the brush does not reach must skip the clamps below. A random vector of -3 at
      // column 0 points outside the field, and clamping it would change it to 0.
      if (c == 0) {
        nx[idx(x, y)] = static_cast<float>(dx);
        ny[idx(x, y)] = static_cast<float>(dy);
        continue;
      }
      double sx = 0, sy = 0;
      // The step points to where the picture is read from, not where it goes. Mode 0 looks back
      // along the drag, so content follows the brush. Modes 1 and 2 read further from and nearer
      // to the centre, and modes 3 and 4 read at right angles to the offset, in opposite
      // directions. For mode 1, a pixel 5 columns right of the centre gets sx = 0.5.
      if (mode == 0) sx = prevX - X, sy = prevY - Y;
      if (mode == 1) sx = 0.1 * (x - X), sy = 0.1 * (y - Y);
      if (mode == 2) sx = 0.1 * (X - x), sy = 0.1 * (Y - y);
      if (mode == 3) sx = 0.1 * (y - Y), sy = 0.1 * (X - x);
      if (mode == 4) sx = 0.1 * (Y - y), sy = 0.1 * (x - X);
      // The old vector is fetched at the stepped position and the step is added to it, so a new
      // stroke builds on the earlier ones. The position is clamped first, which keeps the sample
      // inside the field near its borders.
      const double px = std::clamp(x + c * sx, 0.0, W - 1.0), py = std::clamp(y + c * sy, 0.0, H - 1.0);
      double ndx = c * sx + f.SampleDx(px, py), ndy = c * sy + f.SampleDy(px, py);
      // Limits the vector so that x + dx stays in 0..W - 1. At x = 2 in a field 30 wide, dx may
      // run from -2 to 27.
      ndx = std::clamp(ndx, double(-x), double(W - 1 - x));
      ndy = std::clamp(ndy, double(-y), double(H - 1 - y));
      nx[idx(x, y)] = static_cast<float>(ndx);
      ny[idx(x, y)] = static_cast<float>(ndy);
    }
  // The second phase runs over the same clipped square, so each slot it reads was filled by the
  // first.
  for (int x = std::max(X - r, 0); x <= std::min(X + r, W - 1); ++x)
    for (int y = std::max(Y - r, 0); y <= std::min(Y + r, H - 1); ++y) {
      f.Field().X[x][y] = nx[idx(x, y)];
      f.Field().Y[x][y] = ny[idx(x, y)];
    }
}

// Compares exactly, with no tolerance, and a NaN on either side counts as a difference. The loops
// use the size of a, so b must be at least as large.
bool SameField(const TKelWVector& a, const TKelWVector& b) {
  for (int x = 0; x < a.Width(); ++x)
    for (int y = 0; y < a.Height(); ++y)
      if (a.Field().X[x][y] != b.Field().X[x][y] || a.Field().Y[x][y] != b.Field().Y[x][y]) return false;
  return true;
}

TEST(WarpField, BrushModesMatchTheTwoPhaseReferenceAndStayInside) {
  ConstantRandom rnd;
  for (int mode = 0; mode <= 5; ++mode)
    for (int hardness : {0, 128}) {
      TKelWVector f(30, 24), g(30, 24);
      for (TKelWVector* p : {&f, &g}) {
        // Both fields get the same brush settings and the same seed, so a later difference can
        // come from the brush code alone.
        p->SetHardness(hardness);
        p->SetRadius(6);
        p->SetOpacity(200);
        FillField(*p, 11, 3.0);
      }
      // Each entry is previous x, previous y, x, y. With radius 6 the second and third squares run
      // over opposite corners of the 30 x 24 field, and the last has a zero drag. The strokes are
      // applied one after another, so each one also works on the result of those before it.
      const int pts[][4] = {{10, 10, 12, 11}, {1, 2, 2, 1}, {26, 20, 28, 22}, {15, 12, 15, 12}};
      for (auto& q : pts) {
        f.BrushAt(q[0], q[1], q[2], q[3], mode);
        ReferenceBrush(g, q[0], q[1], q[2], q[3], mode);
      }
      // The floats must be identical, so a change in the order of arithmetic or in where values
      // are narrowed to float can fail here even if the result looks the same.
      EXPECT_TRUE(SameField(f, g)) << "mode " << mode << " hardness " << hardness;
    }
}

TEST(WarpField, TwoPhaseDiffersFromInPlaceAndStrokesStayInside) {
  ConstantRandom rnd;
  TKelWVector f(20, 20);
  f.SetHardness(0);
  f.SetRadius(5);
  f.SetOpacity(255);
  // Cycles through modes 0 to 4 around the middle of the field, so limits have to hold after
  // repeated strokes and not just after one.
  for (int i = 0; i < 40; ++i) f.BrushAt(10 - (i % 5), 10, 10 + (i % 3), 10 + (i % 4), i % 5);
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 20; ++y) {
      // No tolerance is needed: the brush clamps to whole numbers, which a float holds exactly at
      // this size, and the sum is made in double.
      const double px = x + double(f.Field().X[x][y]), py = y + double(f.Field().Y[x][y]);
      EXPECT_GE(px, 0.0);
      EXPECT_LE(px, 19.0);
      EXPECT_GE(py, 0.0);
      EXPECT_LE(py, 19.0);
    }
  // A hand-set ramp: the in-place update would sample vectors already moved.
  TKelWVector a(12, 12);
  a.SetHardness(0);
  a.SetRadius(3);
  a.SetOpacity(255);
  for (int x = 0; x < 12; ++x)
    for (int y = 0; y < 12; ++y) a.Field().X[x][y] = static_cast<float>(0.3 * x);
  TKelWVector inPlace(12, 12);
  inPlace.SetHardness(0);
  inPlace.SetRadius(3);
  inPlace.SetOpacity(255);
  for (int x = 0; x < 12; ++x)
    for (int y = 0; y < 12; ++y) inPlace.Field().X[x][y] = static_cast<float>(0.3 * x);
  // Drags two columns to the right, so each touched pixel reads to its left. With c = 1, column 6
  // reads the untouched value of column 4 and gets -2 + 0.3 x 4 = -0.8.
  a.BrushAt(4, 6, 6, 6, 0);
  // In place: each pixel written at once, later ones sample it.
  const TBrushTables& t = inPlace.CurrentTables();
  // Columns and rows 3 to 9 are the square of radius 3 around (6, 6). Going left to right matters:
  // the columns read from have already been rewritten, which is just the effect the two-phase
  // update avoids.
  for (int x = 3; x <= 9; ++x)
    for (int y = 3; y <= 9; ++y) {
      const double s = t.SoftMask[x - 3][y - 3];
      // Opacity 255 leaves the weight unscaled, so c is the table weight itself.
      const double c = s <= 0.01 ? 0 : s;
      if (c == 0) continue;
      const double px = std::clamp(x + c * -2.0, 0.0, 11.0);
      inPlace.Field().X[x][y] =
          static_cast<float>(std::clamp(c * -2.0 + inPlace.SampleDx(px, y), double(-x), double(11 - x)));
    }
  // This shows that the chosen ramp really separates the two update orders.
  EXPECT_FALSE(SameField(a, inPlace));
}

TEST(WarpField, ModeFiveHalvesAtTheCentreAndDragInPlaceChangesNothing) {
  ConstantRandom rnd;
  TKelWVector f(31, 31);
  f.SetHardness(255);
  f.SetRadius(10);
  f.SetOpacity(255);
  FillField(f, 3, 4.0);
  const float before = f.Field().X[15][15];
  // Index 10 is the centre of a radius 10 table. The exact half expected below holds only if the
  // weight there is exactly 1, so the test stops here otherwise.
  ASSERT_EQ(f.BrushTables().SoftMask[10][10], 1.0);
  f.BrushAt(15, 15, 15, 15, 5);
  EXPECT_EQ(f.Field().X[15][15], static_cast<float>(before * 0.5));

  TKelWVector g(31, 31);
  g.SetHardness(0);
  g.SetRadius(8);
  g.SetOpacity(255);
  for (int x = 0; x < 31; ++x)
    for (int y = 0; y < 31; ++y) {
      // The vectors are small enough that the brush's clamps do not touch them: over columns 7 to
      // 23 dx runs from 0.29 to -0.19.
      g.Field().X[x][y] = static_cast<float>(0.5 - 0.03 * x);
      g.Field().Y[x][y] = static_cast<float>(0.25 * std::sin(y));
    }
  TKelWVector h(31, 31);
  for (int x = 0; x < 31; ++x)
    for (int y = 0; y < 31; ++y) h.Field().X[x][y] = g.Field().X[x][y], h.Field().Y[x][y] = g.Field().Y[x][y];
  // Start and end of the drag coincide, so the step is zero and each pixel samples its own node at
  // whole coordinates, which returns the stored value unchanged.
  g.BrushAt(15, 15, 15, 15, 0);
  EXPECT_TRUE(SameField(g, h));
}

TEST(WarpField, RestrictingSelectionKeepsItsZeroHalf) {
  ConstantRandom rnd;
  TKelWVector f(30, 30);
  f.SetHardness(0);
  f.SetRadius(8);
  f.SetOpacity(255);
  TKelSelect sel(30, 30, false);
  sel.SelectAll();
  // Closes columns 0 to 14, which the brush square at column 15 with radius 8 overlaps from column
  // 7 on. The field starts at zero, so a zero there afterwards means the stroke did not write into
  // the closed half.
  for (int x = 0; x < 15; ++x)
    for (int y = 0; y < 30; ++y) sel.Mask.SetPixel(x, y, 0);
  f.SetSelection(&sel);
  f.BrushAt(15, 15, 15, 15, 1);
  bool changedRight = false;
  for (int x = 0; x < 30; ++x)
    for (int y = 0; y < 30; ++y) {
      if (x < 15) {
        EXPECT_EQ(f.Field().X[x][y], 0.0f);
        EXPECT_EQ(f.Field().Y[x][y], 0.0f);
      } else if (f.Field().X[x][y] != 0.0f) {
        // Column 15 cannot set this in mode 1, since its x step is zero at the brush centre. At
        // least one column further right has to move.
        changedRight = true;
      }
    }
  EXPECT_TRUE(changedRight);
}

TEST(WarpField, SetRadiusThroughTheBaseResizesTheScratch) {
  TKelWVector f(10, 10);
  TKelBase& base = f;
  // The call through the base must reach the field's own handling, because the scratch side
  // follows the radius: 2 x 4 + 1 = 9. A fresh field has a 1 x 1 scratch, too small for the stroke
  // below.
  base.SetRadius(4);
  EXPECT_EQ(f.Scratch().X.Width(), 9);
  EXPECT_EQ(f.Scratch().Y.Height(), 9);
  TKelBase* p = &f;
  // Setting the same radius again must leave the scratch at its full size.
  p->SetRadius(4);
  EXPECT_EQ(f.Scratch().X.Width(), 9);
  f.BrushAt(5, 5, 5, 5, 1);  // indexes the 9 x 9 scratch (AddressSanitizer)
}

TEST(WarpField, LipLineSurvivesAStrokeWhoseCornersCrossIt) {
  ConstantRandom rnd;
  TKelWVector f(40, 40);
  TKelSelect empty(40, 40, false);
  f.BuildMouthWarp(empty);  // creates the masks only
  ASSERT_TRUE(f.HasTemporaryMasks());
  // A lip line along row 20; mask 2 holds stale zeros.
  for (int x = 0; x < 40; ++x) f.TemporaryMask1()->Mask.SetPixel(x, 20, 200);
  f.SetHardness(0);
  f.SetRadius(6);
  f.SetOpacity(255);
  // Square corners (c = 0) at rows 14..26, columns 14 and 26 cross the line.
  f.BrushAt(18, 20, 20, 20, 0);
  // Column 14 is the left edge of the square, where the strength is zero. The old value has to be
  // carried over there; copying the square back from mask 2 without that would erase the line with
  // its zeros. Column 0 checks a pixel the stroke never reaches.
  EXPECT_EQ(f.TemporaryMask1()->Mask.GetPixel(14, 20), 200);
  EXPECT_EQ(f.TemporaryMask1()->Mask.GetPixel(0, 20), 200);
  // Mode 5 with D below 127 zeroes the value.
  for (int x = 0; x < 40; ++x) f.TemporaryMask1()->Mask.SetPixel(x, 5, 100);
  f.BrushAt(20, 5, 20, 5, 5);
  EXPECT_EQ(f.TemporaryMask1()->Mask.GetPixel(14, 5), 0);  // c = 0: D = 100
}

TEST(WarpField, BlendTowardVectorSkipsTheLastColumnAndRow) {
  ConstantRandom rnd;
  TKelWVector f(20, 20);
  f.SetHardness(0);
  f.SetRadius(3);
  f.SetOpacity(255);
  f.BlendTowardVector(10, 10, 2.0, -1.0);
  // The share is a tenth of the brush weight at full opacity, since 255 / 2550 = 0.1. Starting
  // from a zero field, the blend leaves the target times this share: 0.2 and -0.1 if the centre
  // weight is 1.
  const double l = 255 / 2550.0 * f.CurrentTables().SoftMask[3][3];
  EXPECT_EQ(f.Field().X[10][10], static_cast<float>(2.0 * l));
  EXPECT_EQ(f.Field().Y[10][10], static_cast<float>(-1.0 * l));
  // The square around 10 covers 7 to 13, so 13 is the last column and row in reach, and the loops
  // leave them out.
  for (int y = 0; y < 20; ++y) EXPECT_EQ(f.Field().X[13][y], 0.0f);
  for (int x = 0; x < 20; ++x) EXPECT_EQ(f.Field().X[x][13], 0.0f);
}

// Catches both infinities and NaN, which ordinary comparisons against limits could let through.
bool AllFinite(const TKelWVector& f) {
  for (int x = 0; x < f.Width(); ++x)
    for (int y = 0; y < f.Height(); ++y)
      if (!std::isfinite(f.Field().X[x][y]) || !std::isfinite(f.Field().Y[x][y])) return false;
  return true;
}

TEST(WarpField, MouthWarpOnARectangleStaysInItsGrownBox) {
  ConstantRandom rnd;
  TKelWVector f(100, 80);
  f.SetRadius(3);
  TKelSelect mouth(100, 80, false);
  const int left = 30, right = 60, top = 35, bottom = 45;  // exclusive right, bottom
  for (int x = left; x < right; ++x)
    for (int y = top; y < bottom; ++y) mouth.Mask.SetPixel(x, y, 255);
  mouth.HasSelection = true;
  f.BuildMouthWarp(mouth);
  ASSERT_TRUE(AllFinite(f));
  // Works out the box the warp may touch. The mouth is 30 wide, so the vertical reach R is 15 and
  // the side margin is 0.1 x 30 + 1 = 4. That gives columns 26 to 64 and rows 20 to 60, both ends
  // included.
  const int n = right - left, R = static_cast<int>(Round(n / 2.0));
  const int L = std::max(left - static_cast<int>(0.1 * n) - 1, 1);
  const int N = std::min(right + static_cast<int>(0.1 * n) + 1, 99);
  bool any = false;
  for (int x = 0; x < 100; ++x)
    for (int y = 0; y < 80; ++y) {
      // The mouth warp moves pixels vertically, so the x part stays zero even inside the box.
      EXPECT_EQ(f.Field().X[x][y], 0.0f);
      const bool inBox = x >= L && x <= N && y >= std::max(top - R, 0) && y <= std::min(bottom + R, 79);
      if (!inBox) {
        EXPECT_EQ(f.Field().Y[x][y], 0.0f) << x << "," << y;
      }
      // Without this flag a field left at zero would pass the checks on its limits.
      if (f.Field().Y[x][y] != 0.0f) any = true;
      // The lower limit has a small tolerance because the values come from averaged floats.
      EXPECT_GE(y + double(f.Field().Y[x][y]), -1e-3);
    }
  EXPECT_TRUE(any);
  EXPECT_TRUE(f.HasTemporaryMasks());
  // The lip line is drawn along the guide (0.2 bottom + 0.8 top ~ row 37).
  EXPECT_GT(f.TemporaryMask1()->Mask.GetPixel(45, 37), 0);
  // Building the warp must leave the scratch matching the radius set before it, 2 x 3 + 1 = 7.
  EXPECT_EQ(f.Scratch().X.Width(), 7);
}

TEST(WarpField, MouthWarpIsConstantDeepInsideARectangle) {
  ConstantRandom rnd;
  TKelWVector f(100, 120);
  TKelSelect mouth(100, 120, false);
  for (int x = 30; x < 60; ++x)
    for (int y = 20; y < 60; ++y) mouth.Mask.SetPixel(x, y, 255);
  // The low value is the distance from the guide to the lowest mask row, 59 - 27.8 = 31.2. The
  // block checked below keeps five columns away from each side of the mask and more than ten rows
  // from the ends of the constant stretch, so the edges of the running mean do not reach it.
  f.BuildMouthWarp(mouth);
  // top 20, bottom 59: guide g = 0.2 x 59 + 0.8 x 20 = 27.8 and low = 31.2 in
  // every column; R = 15, so rows 28..66 take low before the in-place running
  // mean, which keeps equal values far from the part's edges (the lip seam
  // rewrites rows 25..31 only).
  for (int x = 35; x <= 54; ++x)
    for (int y = 40; y <= 55; ++y) EXPECT_NEAR(f.Field().Y[x][y], 31.2, 1e-4) << x << "," << y;
}

TEST(WarpField, MouthWarpGuardsNarrowAndEdgeMasks) {
  ConstantRandom rnd;
  // Masks one and two columns wide must leave the field at zero, while three columns already
  // change it. The other cases touch the top, the bottom or both sides of the 40 x 40 field, where
  // neighbouring rows and columns run out.
  struct Case {
    int left, right, top, bottom;
    bool changes;
  } cases[] = {{20, 21, 10, 15, false},
               {20, 22, 10, 15, false},
               {10, 30, 0, 6, true},
               {0, 40, 30, 40, true},
               {5, 8, 38, 40, true}};
  for (const Case& c : cases) {
    TKelWVector f(40, 40);
    TKelSelect m(40, 40, false);
    for (int x = c.left; x < c.right; ++x)
      for (int y = c.top; y < c.bottom; ++y) m.Mask.SetPixel(x, y, 255);
    f.BuildMouthWarp(m);
    // Holds for the narrow masks too: the temporary masks are created even when no vector is
    // written.
    EXPECT_TRUE(f.HasTemporaryMasks());
    EXPECT_TRUE(AllFinite(f)) << c.left << "," << c.top;
    bool any = false;
    for (int x = 0; x < 40; ++x)
      for (int y = 0; y < 40; ++y) any = any || f.Field().Y[x][y] != 0.0f;
    if (!c.changes) {
      EXPECT_FALSE(any) << c.left << "," << c.right;
    }
  }
}

// ---- Rendering ----

// The written formulas, pixel by pixel, without the seam branch.
void ReferenceRender(TKelLayer& t, const TKelWVector& f, const TKelLayer& s, TRect rect, int offX, int offY,
                     double scale, int mode) {
  rect = ClampToArea(rect, t.X(), t.Y(), t.Width(), t.Height());
  const TKelSelect* sel = t.Selection();
  // The sizes decide which formula is used, not the scale. A field as large as the layer is read
  // directly and the scale is ignored.
  const bool same = f.Width() == t.Width() && f.Height() == t.Height();
  const int L = t.X(), T = t.Y(), W = t.Width(), H = t.Height();
  TChannel* out[4] = {&t.R, &t.G, &t.B, t.Alpha()};
  // A source without alpha leaves a null entry here, which the reader below turns into 255. The
  // target's entry may be null too, and is then never written because the plane loop stops at
  // three.
  const TChannel* in[4] = {&s.R, &s.G, &s.B, s.Alpha()};
  for (int y = rect.Top; y < rect.Bottom; ++y)
    for (int x = rect.Left; x < rect.Right; ++x) {
      const bool active = sel && sel->HasSelection;
      const int m = active ? sel->Mask.GetPixel(x, y) : 255;
      // A zero in the mask leaves the target's own pixel, not the source's.
      if (active && m == 0) continue;
      // The mask scales the vector and not the colour: a pixel at 128 is read from about half as
      // far away and is not mixed with the old target.
      const double k = active && m < 255 ? m / 255.0 : 1.0;
      double px, py;
      if (same) {
        // Subtracting the offset turns picture coordinates into field coordinates. The vector is
        // added to the target position, so it says where to read in the source.
        px = x + k * f.SampleDx(x - offX, y - offY);
        py = y + k * f.SampleDy(x - offX, y - offY);
      } else {
        // The position is scaled down to find the vector, and the vector is divided by the scale
        // to return to picture pixels. At scale 0.5 a stored 1 moves the read position by 2.
        px = x + k * (f.SampleDx(scale * (x - offX), scale * (y - offY)) / scale);
        py = y + k * (f.SampleDy(scale * (x - offX), scale * (y - offY)) / scale);
      }
      int cx, cy;
      double fx = 0, fy = 0;
      // Positions on or past an edge use the edge pixel with no fraction. Inside, 5.25 gives pixel
      // 5 and fraction 0.25. Truncation goes towards zero, so for layers placed left of or above 0
      // a position of -2.5 gives pixel -2 and fraction -0.5; using floor here would change the
      // expected values.
      if (px <= L)
        cx = L;
      else if (px >= L + W - 1)
        cx = L + W - 1;
      else
        cx = static_cast<int>(std::trunc(px)), fx = px - cx;
      if (py <= T)
        cy = T;
      else if (py >= T + H - 1)
        cy = T + H - 1;
      else
        cy = static_cast<int>(std::trunc(py)), fy = py - cy;
      // On the last column or row the neighbour is the pixel itself, so no read goes past the
      // layer.
      const int nx = std::min(cx + 1, L + W - 1), ny = std::min(cy + 1, T + H - 1);
      for (int p = 0; p < (t.HasAlpha() ? 4 : 3); ++p) {
        auto src = [&](int xx, int yy) -> double { return in[p] ? in[p]->GetPixel(xx, yy) : 255.0; };
        double v;
        // The cubic needs one pixel before and two after in both directions. Nearer the border,
        // mode 2 uses the bilinear formula: in a layer 20 wide starting at 0, the cubic covers
        // columns 1 to 17.
        if (mode == 2 && cx - 1 >= L && cx + 2 <= L + W - 1 && cy - 1 >= T && cy + 2 <= T + H - 1) {
          v = 0;
          for (int i = -1; i <= 2; ++i)
            for (int j = -1; j <= 2; ++j)
              v += src(cx + i, cy + j) * CubicBSplineWeight(i - fx) * CubicBSplineWeight(j - fy);
        } else {
          const double a = src(cx, cy) + fx * (src(nx, cy) - src(cx, cy));
          const double b = src(cx, ny) + fx * (src(nx, ny) - src(cx, ny));
          v = a + fy * (b - a);
        }
        // With the default rounding mode, halves go to the even neighbour, so 4.5 becomes 4 and
        // 5.5 becomes 6. The clamp comes before the narrowing so that a value outside 0..255
        // cannot wrap.
        out[p]->SetPixel(x, y, static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)));
      }
    }
}

TEST(WarpRender, MatchesTheReferenceOnRandomFieldsMasksAndRects) {
  struct Case {
    int fw, fh, offX, offY;
    double scale;
    bool alpha, sourceAlpha, selection, fieldSelection;
  } cases[] = {{40, 30, 5, 3, 1.0, false, false, false, false}, {40, 30, 5, 3, 1.0, true, false, true, false},
               {20, 15, 5, 3, 0.5, true, true, true, false},    {27, 19, 2, 7, 0.7, false, false, true, false},
               {40, 30, 0, 0, 1.0, true, true, false, false},   {40, 30, 5, 3, 1.0, false, false, true, true},
               {40, 30, 5, 3, 1.0, false, false, false, true},  {16, 12, 5, 3, 0.4, false, false, true, true}};
  test::ForEachCpuLevel([&](cpu::Level) {
    uint32_t seed = 1;
    for (const Case& c : cases)
      for (int mode : {1, 2}) {
        TKelLayer src = RandomLayer(40, 30, 5, 3, seed++, c.sourceAlpha);
        TKelLayer a = RandomLayer(40, 30, 5, 3, seed++, c.alpha);
        // Uses the seed just spent on a, so both targets start equal. This matters where the
        // selection keeps old pixels.
        TKelLayer b = RandomLayer(40, 30, 5, 3, seed - 1, c.alpha);
        TKelSelect sel(40, 30, 5, 3, false);
        fixtures::FillMask(sel, seed++);
        sel.HasSelection = true;
        if (c.selection) a.SetSelection(&sel), b.SetSelection(&sel);
        TKelWVector f(c.fw, c.fh);
        FillField(f, seed++, 6.0);
        TKelSelect fieldSel(c.fw, c.fh, false);
        if (c.fieldSelection) {
          fixtures::FillMask(fieldSel, seed++);
          fieldSel.HasSelection = true;
          f.SetSelection(&fieldSel);
        }
        // Reaches past the layer on each side, so the clipping to columns 5 to 44 and rows 3 to 32
        // is checked as well.
        const TRect rect{2, 1, 50, 40};
        a.RenderWarp(f, src, rect, c.offX, c.offY, c.scale, mode);
        ReferenceRender(b, f, src, rect, c.offX, c.offY, c.scale, mode);
        EXPECT_TRUE(SameLayer(a, b)) << fixtures::FirstDifference(a, b) << " mode " << mode << " scale " << c.scale;
      }
  });
}

// The face-warping workspace's paths on a picture large enough to be split
// into bands: a selection on the layer and on the field, same-size and
// reduced fields, at every vector level and at one and eight threads.
TEST(WarpRender, WorkspacePathsMatchTheReferenceAtEveryThreadCount) {
  // Also a field smaller than the reduced picture (positions past its last
  // row and column) and a layer selection whose mask covers part of the
  // layer only.
  struct Case {
    int fw, fh;
    double scale;
    bool layerSelection, fieldSelection, partialMask = false;
  } cases[] = {{261, 203, 1.0, true, true},       {261, 203, 1.0, false, true},     {105, 82, 0.4, true, true},
               {105, 82, 0.4, false, false},      {79, 61, 0.3, true, false},       {40, 30, 0.4, true, true},
               {105, 82, 0.4, true, false, true}, {261, 203, 1.0, true, true, true}};
  test::ForEachCpuLevel([&](cpu::Level level) {
    uint32_t seed = 90;
    for (const Case& c : cases)
      for (int mode : {1, 2}) {
        TKelLayer src = RandomLayer(261, 203, 4, 6, seed++);
        // The seed is not advanced here. The masks and the field take the next three values and
        // the step at the end of the loop moves past them, so no two inputs of a round share a
        // random stream.
        TKelLayer ref = RandomLayer(261, 203, 4, 6, seed);
        TKelSelect sel = c.partialMask ? TKelSelect(200, 150, 40, 30, false) : TKelSelect(261, 203, 4, 6, false);
        fixtures::FillMask(sel, seed + 1);
        sel.HasSelection = true;
        if (c.layerSelection) ref.SetSelection(&sel);
        TKelWVector f(c.fw, c.fh);
        // The amplitude follows the scale because rendering divides by it, so the read positions
        // move by up to 9 picture pixels at each scale.
        FillField(f, seed + 2, 9.0 * c.scale);
        TKelSelect fieldSel(c.fw, c.fh, false);
        fixtures::FillMask(fieldSel, seed + 3);
        fieldSel.HasSelection = true;
        if (c.fieldSelection) f.SetSelection(&fieldSel);
        // Overruns the layer on the left, top and right but stops at row 205. Rows 205 to 208 must
        // therefore keep their old content.
        const TRect rect{0, 3, 270, 205};
        // The copies have to be taken before the reference is drawn, since that writes into ref.
        TKelLayer one = ref, eight = ref;
        ReferenceRender(ref, f, src, rect, 4, 6, c.scale, mode);
        {
          testing::ScopedThreads t(1);
          one.RenderWarp(f, src, rect, 4, 6, c.scale, mode);
        }
        {
          testing::ScopedThreads t(8);
          eight.RenderWarp(f, src, rect, 4, 6, c.scale, mode);
        }
        EXPECT_TRUE(SameLayer(one, ref)) << fixtures::FirstDifference(one, ref) << " mode " << mode << " scale "
                                         << c.scale << " level " << cpu::Name(level);
        EXPECT_TRUE(SameLayer(eight, ref)) << fixtures::FirstDifference(eight, ref) << " mode " << mode;
        seed += 4;
      }
  });
}

// The warp's OK renders into a layer whose planes the history's before-copy
// shares, from that before-copy: the layer takes new arrays, and everything
// outside the area must still come from the old ones, which the other
// holders keep unchanged.
TEST(WarpRender, SharedPlanesKeepTheirBytesOutsideTheAreaAndForTheOtherHolders) {
  // An inner area, one larger than the layer, a strip 11 columns wide and a single row. The last
  // three also run over the layer's borders.
  const TRect rects[] = {{10, 12, 70, 50}, {0, 0, 200, 200}, {30, -5, 41, 300}, {-9, 40, 300, 41}};
  test::ForEachCpuLevel([&](cpu::Level level) {
    uint32_t seed = 300;
    for (const TRect& rect : rects)
      for (double scale : {1.0, 0.45})
        for (int mode : {1, 2})
          for (int threads : {1, 8}) {
            // The same seed gives three equal layers with planes of their own. Only the copy below
            // shares its planes with the target, so a write into shared memory cannot also change
            // the layers used for comparison.
            const TKelLayer pristine = RandomLayer(120, 90, 4, 6, seed, true);
            TKelLayer target = RandomLayer(120, 90, 4, 6, seed, true);
            const TKelLayer before = target;  // shares every plane
            TKelLayer ref = RandomLayer(120, 90, 4, 6, seed, true);
            // The reduced size is the layer's times 0.45, rounded: 54 by 41 from 120 by 90.
            TKelWVector f(scale == 1.0 ? 120 : 54, scale == 1.0 ? 90 : 41);
            FillField(f, seed + 1, 7.0 * scale);
            ReferenceRender(ref, f, pristine, rect, 4, 6, scale, mode);
            {
              testing::ScopedThreads t(threads);
              // The source shares its planes with the target at this point. Writing in place would
              // feed already warped pixels to later reads and would change the copy too.
              target.RenderWarp(f, before, rect, 4, 6, scale, mode);
            }
            EXPECT_TRUE(SameLayer(target, ref))
                << fixtures::FirstDifference(target, ref) << " rect " << rect.Left << "," << rect.Top << " scale "
                << scale << " mode " << mode << " threads " << threads << " level " << cpu::Name(level);
            EXPECT_TRUE(SameLayer(before, pristine)) << fixtures::FirstDifference(before, pristine);
            ++seed;
          }
  });
}

// The single-precision blocks (bilinear and cubic) against the double
// formulas where values land on or next to half-integers: ramps read at
// fractions that are multiples of 1/8, exactly and moved by 2^-22 or 2^-40;
// and the selection-aware paths with whole selections (taken as none), holes
// in them, partial masks and a field mask smaller than the field. Layers at
// offsets on both sides of 0, an odd picture split into bands, the area's
// edges and an inner rectangle.
TEST(WarpRender, LanePathsMatchTheReferenceAtHalfwayValuesAndOverSelections) {
  enum FieldKind { Dyadic, Smooth, Rough };
  enum SelectionKind { NoSelection, Whole, WholeWithHoles, Partial, SmallFieldMask };
  struct Case {
    int left, top;
    FieldKind kind;
    double eps;
    double scale;
    SelectionKind selection;
  } cases[] = {{3, 5, Dyadic, 0.0, 1.0, Whole},
               {3, 5, Dyadic, std::ldexp(1.0, -22), 1.0, Whole},
               {3, 5, Dyadic, -std::ldexp(1.0, -40), 1.0, NoSelection},
               {0, 0, Dyadic, 0.0, 0.5, NoSelection},
               {0, 0, Dyadic, std::ldexp(1.0, -22), 0.5, Whole},
               {3, 5, Smooth, 0.0, 1.0, WholeWithHoles},
               {3, 5, Smooth, 0.0, 0.5, WholeWithHoles},
               {0, 0, Rough, 0.0, 1.0, Whole},
               {3, 5, Smooth, 0.0, 1.0, SmallFieldMask},
               {-4, -2, Dyadic, 0.0, 1.0, Whole},
               {-4, -2, Smooth, 0.0, 0.5, Partial},
               {0, 0, Smooth, 0.0, 0.37, Partial}};
  const int W = 131, H = 97;
  test::ForEachCpuLevel([&](cpu::Level level) {
    uint32_t seed = 500;
    for (const Case& c : cases) {
      // Ramps of odd slopes: a fraction of 1/2 between neighbours lands on a
      // half-integer. B is noise.
      TKelLayer src(W, H, c.left, c.top);
      std::mt19937 rng(seed);
      for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y) {
          // Red rises by 3 per column and green by 5 per row, both odd, so the middle between two
          // neighbours ends in one half except where the value wraps at 256.
          src.R.MutableColumn(x)[y] = static_cast<uint8_t>((3 * x + y) % 256);
          src.G.MutableColumn(x)[y] = static_cast<uint8_t>((5 * y + x / 2) % 256);
          src.B.MutableColumn(x)[y] = static_cast<uint8_t>(rng());
        }
      const bool same = c.scale == 1.0;
      // The two extra columns and rows leave a margin beyond the scaled picture: 131 x 0.5 gives
      // 65, so the field is 67 wide.
      const int fw = same ? W : static_cast<int>(W * c.scale) + 2, fh = same ? H : static_cast<int>(H * c.scale) + 2;
      // The offset differs from the layer's corner on purpose. For the layer at (3, 5) at scale 1,
      // field columns run from 1 to 131 and rows from 8 to 104, past the last column 130 and last
      // row 96.
      const int offX = same ? 2 : c.left + 1, offY = same ? -3 : c.top + 2;
      TKelWVector f(fw, fh);
      for (int x = 0; x < fw; ++x)
        for (int y = 0; y < fh; ++y) {
          double dx = 0, dy = 0;
          if (c.kind == Dyadic) {
            // Gives multiples of 1/8 from -5 to 5, moved by eps in opposite directions for x and
            // y. After narrowing to float, a shift of 2^-40 survives only where the multiple is 0,
            // since floats near 1/8 are already at least 2^-27 apart. There it puts the position
            // just beside a whole pixel.
            dx = static_cast<int>(rng() % 81) / 8.0 - 5.0 + c.eps;
            dy = static_cast<int>(rng() % 81) / 8.0 - 5.0 - c.eps;
          } else if (c.kind == Smooth) {
            dx = 4.0 * std::sin(y / 9.0) + 0.37;
            dy = 3.0 * std::cos(x / 7.0) - 0.21;
          } else {
            dx = std::uniform_real_distribution<double>(-9.0, 9.0)(rng);
            dy = std::uniform_real_distribution<double>(-9.0, 9.0)(rng);
          }
          f.Field().X[x][y] = static_cast<float>(dx * c.scale);
          f.Field().Y[x][y] = static_cast<float>(dy * c.scale);
        }
      TKelSelect sel(W, H, c.left, c.top, false);
      // The small mask starts at (4, 3) and ends before the field does, leaving a rim of field
      // nodes it does not cover.
      TKelSelect fieldSel =
          c.selection == SmallFieldMask ? TKelSelect(fw - 10, fh - 8, 4, 3, false) : TKelSelect(fw, fh, false);
      if (c.selection == Partial) {
        fixtures::FillMask(sel, seed + 1);
        fixtures::FillMask(fieldSel, seed + 2);
      } else {
        std::fill_n(sel.Mask.MutableData(), std::size_t(W) * H, uint8_t{255});
        std::fill_n(fieldSel.Mask.MutableData(), std::size_t(fieldSel.Width()) * fieldSel.Height(), uint8_t{255});
      }
      if (c.selection == WholeWithHoles) {
        for (int y = 20; y < 24; ++y) fieldSel.Mask.SetPixel(10, y, 0);
        fieldSel.Mask.SetPixel(30, 0, 0);  // read by the rows clamped to the field's first row
        // One column at 254 is enough to make the selection no longer whole. Those pixels must use
        // 254 / 255 of the vector, and the single zero below must keep its target pixel.
        for (int y = 0; y < H; ++y) sel.Mask.SetPixel(c.left + 15, c.top + y, 254);
        sel.Mask.SetPixel(c.left + 40, c.top + 33, 0);
      }
      sel.HasSelection = true;
      fieldSel.HasSelection = true;
      if (c.selection != NoSelection) f.SetSelection(&fieldSel);
      for (int mode : {1, 2})
        for (const TRect& rect :
             {TRect{c.left, c.top, c.left + W, c.top + H}, TRect{c.left + 7, c.top + 4, c.left + 120, c.top + 90}}) {
          // Built anew for each mode and area from the same seed, because the previous round has
          // drawn over its copy.
          TKelLayer ref = fixtures::RandomLayer(W, H, c.left, c.top, seed + 3);
          if (c.selection != NoSelection) ref.SetSelection(&sel);
          TKelLayer one = ref, eight = ref;
          ReferenceRender(ref, f, src, rect, offX, offY, c.scale, mode);
          {
            testing::ScopedThreads t(1);
            one.RenderWarp(f, src, rect, offX, offY, c.scale, mode);
          }
          {
            testing::ScopedThreads t(8);
            eight.RenderWarp(f, src, rect, offX, offY, c.scale, mode);
          }
          EXPECT_TRUE(SameLayer(one, ref))
              << fixtures::FirstDifference(one, ref) << " case " << (&c - cases) << " mode " << mode << " rect "
              << rect.Left << " level " << cpu::Name(level);
          EXPECT_TRUE(SameLayer(eight, ref))
              << fixtures::FirstDifference(eight, ref) << " case " << (&c - cases) << " mode " << mode;
        }
      seed += 4;
    }
  });
}

// Red holds the column and green the row, so a rendered pixel shows where it was read from. This
// works up to 256 columns or rows, after which the byte wraps.
TKelLayer Ramp(int w, int h) {
  TKelLayer l(w, h);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      l.R.SetPixel(x, y, static_cast<uint8_t>(x));
      l.G.SetPixel(x, y, static_cast<uint8_t>(y));
      l.B.SetPixel(x, y, 100);
    }
  return l;
}

TEST(WarpRender, ZeroFieldReproducesTheSourceIncludingTheLastRowAndColumn) {
  TKelLayer src = RandomLayer(17, 13, 0, 0, 5, true);
  TKelLayer t(17, 13);
  t.AddAlpha();
  TKelWVector f(17, 13);
  // Bilinear is the mode to use here. The cubic weights at a whole position are 1/6, 4/6 and 1/6,
  // so mode 2 would smooth the picture even with a zero field.
  t.RenderWarp(f, src, TRect{0, 0, 17, 13}, 0, 0, 1.0, 1);
  EXPECT_TRUE(SameLayer(t, src)) << fixtures::FirstDifference(t, src);
}

TEST(WarpRender, TicksProgressOncePerRowOfTheClippedRect) {
  testing::ScopedProgress progress;
  TKelLayer src = RandomLayer(20, 12, 0, 0, 3);
  TKelLayer t(20, 12);
  TKelWVector f(20, 12);
  // The area is clipped before rows are counted: 4 to 40 becomes the eight rows 4 to 11 of a layer
  // 12 high.
  t.RenderWarp(f, src, TRect{-5, 4, 30, 40}, 0, 0, 1.0, 2);  // rows 4..11
  EXPECT_EQ(progress.bar.count, 8);
}

TEST(WarpRender, RampsGiveHalfToEvenBilinearAndExactCubic) {
  TKelLayer src = Ramp(30, 20);
  TKelWVector f(30, 20);
  for (int x = 0; x < 30; ++x)
    for (int y = 0; y < 20; ++y) f.Field().X[x][y] = 2.5f;
  TKelLayer t(30, 20);
  t.RenderWarp(f, src, TRect{0, 0, 30, 20}, 0, 0, 1.0, 1);
  // Stops where the read position would near the last column, since clamping there would break the
  // simple x + 2.5.
  for (int x = 0; x + 3 < 29; ++x)
    for (int y = 0; y < 20; ++y) {
      EXPECT_EQ(t.R.GetPixel(x, y), static_cast<int>(std::nearbyint(x + 2.5))) << x;
      EXPECT_EQ(t.G.GetPixel(x, y), y);
    }
  EXPECT_EQ(t.R.GetPixel(2, 5), 4);  // 4.5 -> 4
  EXPECT_EQ(t.R.GetPixel(3, 5), 6);  // 5.5 -> 6
  for (int x = 0; x < 30; ++x)
    for (int y = 0; y < 20; ++y) f.Field().X[x][y] = 2.25f;
  // The cubic weights reproduce a straight ramp, so x + 2.25 comes out unsmoothed and rounds to x
  // + 2. The loops below keep to pixels whose 4 x 4 neighbourhood lies inside the picture.
  t.RenderWarp(f, src, TRect{0, 0, 30, 20}, 0, 0, 1.0, 2);
  for (int x = 0; x + 2.25 + 2 <= 29; ++x)
    for (int y = 1; y + 2 <= 19; ++y) EXPECT_EQ(t.R.GetPixel(x, y), x + 2) << x << "," << y;
}

TEST(WarpRender, CubicKeepsTheFarEdgeTermsOnAConstantPicture) {
  TKelLayer src(20, 16);
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 16; ++y) src.R.SetPixel(x, y, 200), src.G.SetPixel(x, y, 90), src.B.SetPixel(x, y, 7);
  TKelWVector f(20, 16);
  // The weights add up to 1, so a constant picture must come back unchanged. With fraction 0.4 the
  // farthest column weighs 0.4^3 / 6, about 0.011, so losing it would lower 200 by about 2, enough
  // to see after rounding.
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 16; ++y) f.Field().X[x][y] = 0.4f, f.Field().Y[x][y] = 0.3f;
  TKelLayer t(20, 16);
  t.RenderWarp(f, src, TRect{0, 0, 20, 16}, 0, 0, 1.0, 2);
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 16; ++y) {
      ASSERT_EQ(t.R.GetPixel(x, y), 200) << x << "," << y;  // column W - 3 and row H - 3 included
      ASSERT_EQ(t.B.GetPixel(x, y), 7);
    }
}

TEST(WarpRender, HalfScaleFieldMovesByTwoPixelsPerUnit) {
  TKelLayer src = Ramp(60, 40);
  TKelWVector f(30, 20);
  for (int x = 0; x < 30; ++x)
    for (int y = 0; y < 20; ++y) f.Field().X[x][y] = 1.0f;
  TKelLayer t(60, 40);
  // With offset (4, 2) the first columns and rows fall before the field's start and take its edge
  // vectors, which are the same here, so the shift of 1 / 0.5 = 2 pixels holds there too.
  t.RenderWarp(f, src, TRect{0, 0, 60, 40}, 4, 2, 0.5, 1);
  for (int x = 0; x < 57; ++x)
    for (int y = 0; y < 40; ++y) EXPECT_EQ(t.R.GetPixel(x, y), x + 2) << x;
}

TEST(WarpRender, PartialMaskAppliesPartOfTheVectorAndZeroKeepsTarget) {
  TKelLayer src = Ramp(40, 10);
  TKelWVector f(40, 10);
  for (int x = 0; x < 40; ++x)
    for (int y = 0; y < 10; ++y) f.Field().X[x][y] = 4.0f;
  TKelLayer t(40, 10);
  for (int x = 0; x < 40; ++x)
    for (int y = 0; y < 10; ++y) t.R.SetPixel(x, y, 222);
  // The target's 222 cannot come from the source, whose red stops at 39, so finding it in the
  // lower rows proves they were left alone.
  TKelSelect sel(40, 10, false);
  for (int x = 0; x < 40; ++x)
    for (int y = 0; y < 10; ++y) sel.Mask.SetPixel(x, y, y < 5 ? 128 : 0);
  sel.HasSelection = true;
  t.SetSelection(&sel);
  t.RenderWarp(f, src, TRect{0, 0, 40, 10}, 0, 0, 1.0, 1);
  for (int x = 0; x < 30; ++x) {
    EXPECT_EQ(t.R.GetPixel(x, 2), x + 2);  // 4 x 128 / 255 = 2.008
    EXPECT_EQ(t.R.GetPixel(x, 7), 222);
  }
}

TEST(WarpRender, NoSeamAtScaleOneAndSeamBlendAtOtherScales) {
  ConstantRandom rnd;
  TKelWVector f(50, 40);
  TKelSelect mouth(50, 40, false);
  for (int x = 15; x < 35; ++x)
    for (int y = 18; y < 24; ++y) mouth.Mask.SetPixel(x, y, 255);
  f.BuildMouthWarp(mouth);
  ASSERT_TRUE(f.HasTemporaryMasks());
  TKelLayer src = RandomLayer(50, 40, 0, 0, 9);
  // Another size at Scale 1: no seam line, plain formulas.
  TKelLayer a = RandomLayer(60, 45, 0, 0, 10), b = RandomLayer(60, 45, 0, 0, 10);
  TKelLayer src2 = RandomLayer(60, 45, 0, 0, 11);
  // The sizes differ, so this goes through the scaled formula with a scale of 1. The field has lip
  // masks but the reference knows no seam, so equality means the masks had no effect.
  a.RenderWarp(f, src2, TRect{0, 0, 60, 45}, 0, 0, 1.0, 1);
  ReferenceRender(b, f, src2, TRect{0, 0, 60, 45}, 0, 0, 1.0, 1);
  EXPECT_TRUE(SameLayer(a, b)) << fixtures::FirstDifference(a, b);
  // Scale 0.5: pixels on the lip line differ from the plain formulas.
  TKelLayer big = RandomLayer(100, 80, 0, 0, 12);
  // Both targets start from the same seed, so the inequality below comes from the rendering.
  TKelLayer c = RandomLayer(100, 80, 0, 0, 13), d = RandomLayer(100, 80, 0, 0, 13);
  c.RenderWarp(f, big, TRect{0, 0, 100, 80}, 0, 0, 0.5, 1);
  ReferenceRender(d, f, big, TRect{0, 0, 100, 80}, 0, 0, 0.5, 1);
  EXPECT_FALSE(SameLayer(c, d));
}

TEST(WarpRender, BlurMouthEdgeNeedsLipMasksAndRestoresTheBrush) {
  ConstantRandom rnd;
  TKelLayer t = RandomLayer(100, 80, 0, 0, 21);
  t.SetHardness(200);
  t.SetRadius(5);
  t.SetOpacity(150);
  const TKelLayer before = RandomLayer(100, 80, 0, 0, 21);
  TKelWVector plain(50, 40);
  // A field without lip masks must leave the pixels and the three brush settings as they were.
  t.BlurMouthEdge(plain, 0, 0, 0.5);
  EXPECT_TRUE(SameLayer(t, before));
  EXPECT_EQ(t.GetRadius(), 5);
  EXPECT_EQ(t.GetOpacity(), 150);
  EXPECT_EQ(t.GetHardness(), 200);

  TKelWVector f(50, 40);
  TKelSelect mouth(50, 40, false);
  for (int x = 10; x < 40; ++x)
    for (int y = 18; y < 24; ++y) mouth.Mask.SetPixel(x, y, 255);
  f.BuildMouthWarp(mouth);
  // On a flat picture plain averaging changes nothing, so darker pixels found below must come from
  // the darkening at the mouth edge.
  TKelLayer flat(100, 80);
  for (int x = 0; x < 100; ++x)
    for (int y = 0; y < 80; ++y) flat.R.SetPixel(x, y, 200), flat.G.SetPixel(x, y, 200), flat.B.SetPixel(x, y, 200);
  flat.SetHardness(200);
  flat.SetRadius(5);
  flat.SetOpacity(150);
  flat.BlurMouthEdge(f, 0, 0, 0.5);
  EXPECT_EQ(flat.GetRadius(), 5);
  EXPECT_EQ(flat.GetOpacity(), 150);
  EXPECT_EQ(flat.GetHardness(), 200);
  // A degenerate scale does nothing (no brush of radius 2 / Scale is built).
  TKelLayer tiny = flat;
  // Here 2 / Scale would be 2e9, and a brush side of twice that no longer fits an int. The
  // snapshot was taken after the first blur, so it shows whether this second call adds anything.
  flat.BlurMouthEdge(f, 0, 0, 1e-9);
  EXPECT_TRUE(SameLayer(flat, tiny));
  EXPECT_EQ(flat.GetRadius(), 5);
  int darker = 0;
  for (int x = 0; x < 100; ++x)
    for (int y = 0; y < 80; ++y) {
      EXPECT_LE(flat.R.GetPixel(x, y), 200);
      // Counts darkened pixels, because the upper limit alone would also hold if the first call
      // had done nothing.
      darker += flat.R.GetPixel(x, y) < 200;
    }
  EXPECT_GT(darker, 0);
}

}  // namespace
}  // namespace vz
