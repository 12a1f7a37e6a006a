// Inpainting: crop and scale numbers, the eikonal step, initial flags, one
// estimate by hand and a textured hole against a plain reference, the
// flat-background heal with and without texture, and the guards.

#include "raster/inpaint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "layer_test_fixtures.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace vz {
namespace {

TKelLayer Flat(int w, int h, uint8_t v) {
  TKelLayer l(w, h);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) l.R.SetPixel(x, y, v), l.G.SetPixel(x, y, v), l.B.SetPixel(x, y, v);
  return l;
}

void Box(TKelSelect& s, int l, int t, int r, int b, uint8_t v = 255) {  // inclusive
  for (int x = l; x <= r; ++x)
    for (int y = t; y <= b; ++y) s.Mask.SetPixel(x, y, v);
  s.HasSelection = true;
}

TEST(Inpaint, CropScaleAndGrowth) {
  TKelLayer src(600, 400);
  {
    TInpaint ip(600, 400);
    TKelSelect s(600, 400, false);
    Box(s, 150, 100, 249, 159);  // 100 x 60
    ASSERT_TRUE(ip.ComputeCrop(src, s, 0, 0, 0));
    EXPECT_DOUBLE_EQ(ip.Scale, 20.0 / 59.0);
    const int grow = 30;  // Round(10 x 59 / 20 = 29.5) = 30
    EXPECT_EQ(ip.Crop, (TInclusiveRect{150 - grow, 100 - grow, 249 + grow, 159 + grow}));
    EXPECT_EQ(ip.SourceRect, ip.Crop);
  }
  {
    // 99.5 rounds to 100, the margin is added on its own; clamped to >= 1.
    TInpaint ip(600, 400);
    TKelSelect s(600, 400, false);
    Box(s, 100, 150, 299, 349);
    ASSERT_TRUE(ip.ComputeCrop(src, s, 0, 0, 3));
    EXPECT_EQ(ip.Crop, (TInclusiveRect{1, 47, 402, 399}));
  }
  {
    // Touching the left edge: Left 0 before growing, 1 after.
    TInpaint ip(600, 400);
    TKelSelect s(600, 400, false);
    Box(s, 0, 100, 9, 109);
    ASSERT_TRUE(ip.ComputeCrop(src, s, 0, 0, 0));
    EXPECT_DOUBLE_EQ(ip.Scale, 1.0);
    EXPECT_EQ(ip.Crop, (TInclusiveRect{1, 90, 19, 119}));
  }
  {
    // A clone offset near an edge moves the matching crop edge; sizes stay equal.
    TInpaint ip(600, 400);
    TKelSelect s(600, 400, false);
    Box(s, 20, 20, 39, 39);
    ASSERT_TRUE(ip.ComputeCrop(src, s, 15, -7, 0));
    EXPECT_EQ(ip.SourceRect, (TInclusiveRect{1, 17, 34, 56}));
    EXPECT_EQ(ip.Crop, (TInclusiveRect{16, 10, 49, 49}));
    TInpaint ip2(600, 400);
    ASSERT_TRUE(ip2.ComputeCrop(src, s, -570, 0, 0));
    EXPECT_EQ(ip2.SourceRect.Right, 599);
    EXPECT_EQ(ip2.Crop.Right, 29);
    EXPECT_EQ(ip2.Crop.Right - ip2.Crop.Left, ip2.SourceRect.Right - ip2.SourceRect.Left);
  }
  {
    // A one-row selection: zero height uses Scale 1.
    TInpaint ip(600, 400);
    TKelSelect s(600, 400, false);
    Box(s, 100, 100, 300, 100);
    ASSERT_TRUE(ip.ComputeCrop(src, s, 0, 0, 0));
    EXPECT_EQ(ip.Scale, 1.0);
  }
}

TEST(Inpaint, EikonalAndInitialFlags) {
  TInpaint ip(7, 7);
  TKelSelect ws(7, 7, false);
  Box(ws, 2, 2, 4, 4);
  ip.InitFlags(ws);
  int band = 0, inside = 0;
  for (int x = 0; x < 7; ++x)
    for (int y = 0; y < 7; ++y) {
      band += ip.Flags[x][y] == TInpaint::kBand;
      inside += ip.Flags[x][y] == TInpaint::kInside;
    }
  EXPECT_EQ(band, 8);
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(ip.Times[3][3], 4294967295.0);
  ASSERT_EQ(ip.Band.size(), 8u);
  EXPECT_EQ(ip.Band.front().X, 2);
  EXPECT_EQ(ip.Band.front().Y, 2);
  EXPECT_EQ(ip.Band.back().X, 4);
  EXPECT_EQ(ip.Band.back().Y, 4);
  // (2,2) band, (3,3) inside, (0,0) known.
  EXPECT_EQ(ip.SolveEikonal(2, 2, 3, 3), 4294967295.0);
  ip.Times[0][0] = 3.0;
  EXPECT_EQ(ip.SolveEikonal(2, 2, 0, 0), 4.0);
  EXPECT_EQ(ip.SolveEikonal(0, 0, 3, 3), 4.0);
  EXPECT_DOUBLE_EQ(ip.SolveEikonal(1, 0, 0, 1), std::sqrt(2.0) / 2.0);
  ip.Times[1][0] = 0.0;
  ip.Times[0][1] = 5.0;  // d² > 2: r = 0, t = 2.5 < 5, then 2.5 again: infinity
  EXPECT_EQ(ip.SolveEikonal(1, 0, 0, 1), 4294967295.0);
}

TEST(Inpaint, ThreeByThreeRegionEstimatesOnlyItsCentre) {
  TInpaint ip(9, 9);
  TKelSelect ws(9, 9, false);
  Box(ws, 3, 3, 5, 5);
  TKelLayer work = fixtures::RandomLayer(9, 9, 0, 0, 31);
  const TKelLayer before = fixtures::RandomLayer(9, 9, 0, 0, 31);
  ip.InitFlags(ws);
  const std::vector<TInpaint::TBandRecord> initial = ip.Band;
  ip.MarchTimes();
  ip.SmoothTimes();
  ip.Flags = ip.InitialFlags;
  ip.Band = initial;
  ip.MarchFill(work);
  int changed = 0;
  for (int x = 0; x < 9; ++x)
    for (int y = 0; y < 9; ++y) {
      const bool differs = work.R.GetPixel(x, y) != before.R.GetPixel(x, y) ||
                           work.G.GetPixel(x, y) != before.G.GetPixel(x, y) ||
                           work.B.GetPixel(x, y) != before.B.GetPixel(x, y);
      if (x != 4 || y != 4) {
        EXPECT_FALSE(differs) << x << "," << y;
      }
      changed += differs;
    }
  EXPECT_LE(changed, 1);
  EXPECT_EQ(ip.Flags[4][4], TInpaint::kKnown);
}

// One estimate by hand. Radius 2 leaves p = (3, 3) the four diagonal
// neighbours (the same row and column are never used; (±1, ±2) lie at
// distance √5 > 2), all at dist = √2. The time gradient at p is
// ((2 - 0) / 4, (2 - 0) / 4) = (0.5, 0.5), so dir = |r·gT| / √2 is 1/√2 for
// r = ±(1, 1) and 0 for r = ±(1, -1) (the g / dist² branch). T(p) = 1.
//   q       r        level weight g                  w
//   (2, 2)  ( 1,  1) known at start: 1/(√2 + 1 + 1)  g (1/√2) / 2 = 0.103553
//   (4, 2)  (-1,  1) known at start: 1/(√2 + 2)      g / 2        = 0.146447
//   (2, 4)  ( 1, -1) T(q) = 3: 1/(|3 - 1| + 1)       g / 2        = 1/6
//   (4, 4)  (-1, -1) T(q) = 1: 1/(|1 - 1| + 1)       g (1/√2) / 2 = 0.353553
// Each q contributes c(q) + ((c(q.x+1) - c(q.x-1)) / 4, (c(q.y+1) - c(q.y-1)) / 4)·r:
//   R = 20x + 10y + 5: 80, 100, 90, 110        -> 76.8198 / 0.770220 = 99.74  -> 100
//   G = 200 + 12x - 25y: 167.5, 179.5, 142.5, 154.5 -> 158.40                -> 158
//   B = checker 40 / 200: every diagonal is 40, its gradient 0              -> 40
// Equal weights would give R 95 and G 161, and dropping dir R 103: only the
// text's weighting gives (100, 158, 40).
TEST(Inpaint, EstimateOnARampFollowsTheWeightsByHand) {
  TInpaint ip(7, 7);
  ip.Radius = 2;
  ip.WorkWidth = 7;
  ip.WorkHeight = 7;
  ip.Flags = Array2D<int32_t>(7, 7, TInpaint::kKnown);
  ip.InitialFlags = Array2D<int32_t>(7, 7, TInpaint::kKnown);
  ip.Times = T2DDouble(7, 7, 0.0);
  ip.Flags[3][3] = TInpaint::kBand;  // as the filling wave leaves it
  ip.InitialFlags[3][3] = TInpaint::kInside;
  ip.InitialFlags[2][4] = ip.InitialFlags[4][4] = TInpaint::kBand;
  ip.Times[3][3] = 1;
  ip.Times[4][3] = 2, ip.Times[2][3] = 0, ip.Times[3][4] = 2, ip.Times[3][2] = 0;
  ip.Times[2][4] = 3, ip.Times[4][4] = 1;
  TKelLayer work(7, 7);
  for (int x = 0; x < 7; ++x)
    for (int y = 0; y < 7; ++y) {
      work.R.SetPixel(x, y, uint8_t(20 * x + 10 * y + 5));
      work.G.SetPixel(x, y, uint8_t(200 + 12 * x - 25 * y));
      work.B.SetPixel(x, y, (x + y) % 2 == 0 ? 40 : 200);
    }
  work.R.SetPixel(3, 3, 0), work.G.SetPixel(3, 3, 0), work.B.SetPixel(3, 3, 0);
  ip.InpaintPixel(work, 3, 3);
  EXPECT_EQ(work.R.GetPixel(3, 3), 100);
  EXPECT_EQ(work.G.GetPixel(3, 3), 158);
  EXPECT_EQ(work.B.GetPixel(3, 3), 40);

  // A neighbour next to a pixel still inside does not count: with (3, 2)
  // inside, (2, 2) and (4, 2) drop out and R is (90 w3 + 110 w4) / (w3 + w4)
  // = 103.59 -> 104.
  ip.Flags[3][2] = TInpaint::kInside;
  ip.InpaintPixel(work, 3, 3);
  EXPECT_EQ(work.R.GetPixel(3, 3), 104);
}

// A plain reference of the marching stages, written from the method's
// description: initial flags, arrival times wave by wave, their smoothing,
// and the filling waves with the weighted estimate. Fronts are taken in the
// order (time, x, y).
struct ReferenceMarch {
  static constexpr double kInf = 4294967295.0;
  enum { Band = 0, Known = 1, Inside = 2 };
  int W, H, radius = 10;
  int estimates = 0;  // pixels written by the estimate
  std::vector<int> flag, initial;
  std::vector<double> t;
  std::vector<std::array<int, 2>> front, firstFront;

  int& F(int x, int y) { return flag[x * H + y]; }
  double& T(int x, int y) { return t[x * H + y]; }

  explicit ReferenceMarch(const TKelSelect& sel) : W(sel.Width()), H(sel.Height()) {
    flag.assign(W * H, Known);
    t.assign(W * H, 0.0);
    for (int x = 0; x < W; ++x)
      for (int y = 0; y < H; ++y) {
        if (sel.Mask.GetPixel(x, y) == 0) continue;
        if (x == 0 || y == 0 || x == W - 1 || y == H - 1) {
          F(x, y) = Band;
          continue;
        }
        const bool open = sel.Mask.GetPixel(x + 1, y) == 0 || sel.Mask.GetPixel(x - 1, y) == 0 ||
                          sel.Mask.GetPixel(x, y + 1) == 0 || sel.Mask.GetPixel(x, y - 1) == 0;
        F(x, y) = open ? Band : Inside;
        T(x, y) = open ? 0.0 : kInf;
      }
    initial = flag;
    Rebuild();
    firstFront = front;
  }
  void Rebuild() {
    front.clear();
    for (int x = 0; x < W; ++x)
      for (int y = 0; y < H; ++y)
        if (F(x, y) == Band) front.push_back({x, y});
    std::sort(front.begin(), front.end(), [&](const std::array<int, 2>& a, const std::array<int, 2>& b) {
      const double ta = T(a[0], a[1]), tb = T(b[0], b[1]);
      return ta != tb ? ta < tb : a < b;
    });
  }
  double Eikonal(int ax, int ay, int bx, int by) {
    const bool ka = F(ax, ay) == Known, kb = F(bx, by) == Known;
    if (!ka && !kb) return kInf;
    if (!ka) return T(bx, by) + 1;
    if (!kb) return T(ax, ay) + 1;
    const double a = T(ax, ay), b = T(bx, by), d = a - b;
    const double r = d * d <= 2 ? std::sqrt(2 - d * d) : 0.0;
    const double s = (a + b - r) / 2;
    if (s >= a && s >= b) return s;
    if (s + r >= a && s + r >= b) return s + r;
    return kInf;
  }
  static constexpr int kStep[4][2] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
  template <typename Visit>
  void Waves(Visit visit) {
    while (!front.empty()) {
      for (const auto& p : front) {
        F(p[0], p[1]) = Known;
        for (const auto& o : kStep) {
          const int nx = p[0] + o[0], ny = p[1] + o[1];
          if (nx >= 1 && nx <= W - 3 && ny >= 1 && ny <= H - 3) visit(nx, ny);
        }
      }
      Rebuild();
    }
  }
  void Times() {
    Waves([&](int x, int y) {
      if (F(x, y) == Known) return;
      F(x, y) = Band;
      T(x, y) = std::min({kInf, Eikonal(x - 1, y, x, y - 1), Eikonal(x + 1, y, x, y - 1), Eikonal(x - 1, y, x, y + 1),
                          Eikonal(x + 1, y, x, y + 1)});
    });
    for (int x = 1; x <= W - 2; ++x)
      for (int y = 1; y <= H - 2; ++y)
        T(x, y) = 0.5 * T(x, y) + 0.125 * (T(x - 1, y - 1) + T(x + 1, y - 1) + T(x - 1, y + 1) + T(x + 1, y + 1));
    flag = initial;
    front = firstFront;  // the first front in its first order, not by the smoothed times
  }
  void Fill(TKelLayer& l) {
    TChannel* planes[3] = {&l.R, &l.G, &l.B};
    Waves([&](int x, int y) {
      if (F(x, y) != Inside) return;
      F(x, y) = Band;
      double sw = 0, sc[3] = {0, 0, 0};
      const double gtx = (T(x + 1, y) - T(x - 1, y)) / 4, gty = (T(x, y + 1) - T(x, y - 1)) / 4;
      for (int qx = 0; qx < W; ++qx)
        for (int qy = 0; qy < H; ++qy) {
          const int rx = x - qx, ry = y - qy;
          if (rx * rx + ry * ry > radius * radius || rx == 0 || ry == 0 || F(qx, qy) != Known) continue;
          if (qx == 0 || qy == 0 || qx == W - 1 || qy == H - 1) continue;
          if (F(qx + 1, qy) == Inside || F(qx - 1, qy) == Inside || F(qx, qy + 1) == Inside || F(qx, qy - 1) == Inside)
            continue;
          const double dist = std::sqrt(double(rx * rx + ry * ry));
          const double g = initial[qx * H + qy] == Known ? 1 / (std::fabs(dist + T(x, y)) + 1)
                                                         : 1 / (std::fabs(T(qx, qy) - T(x, y)) + 1);
          const double dir = std::fabs((gtx * rx + gty * ry) / dist);
          const double w = dir != 0 ? g * dir / (dist * dist) : g / (dist * dist);
          for (int c = 0; c < 3; ++c) {
            const TChannel& p = *planes[c];
            const double gx = (p.GetPixel(qx + 1, qy) - p.GetPixel(qx - 1, qy)) / 4.0;
            const double gy = (p.GetPixel(qx, qy + 1) - p.GetPixel(qx, qy - 1)) / 4.0;
            sc[c] += (p.GetPixel(qx, qy) + (gx * rx + gy * ry)) * w;
          }
          sw += w;
        }
      if (sw == 0) return;
      ++estimates;
      for (int c = 0; c < 3; ++c)
        planes[c]->SetPixel(x, y, uint8_t(std::clamp(std::nearbyint(sc[c] / sw), 0.0, 255.0)));
    });
  }
};

// A textured work area (a ramp in R, a steep ramp in G, a checker in B) with
// a hole: flat fixtures fill to the same value under any normalised
// weighting, these do not. Every stage agrees with the reference, bit for
// bit, and every pixel inside the hole's rim is written by the estimate.
TEST(Inpaint, TexturedHoleFillsAsThePlainReference) {
  struct Hole {
    int w, h, l, t, r, b;
  };
  for (const Hole& c : {Hole{12, 10, 4, 3, 8, 6}, Hole{14, 13, 3, 3, 10, 9}, Hole{9, 9, 3, 3, 5, 5}}) {
    TKelSelect ws(c.w, c.h, false);
    Box(ws, c.l, c.t, c.r, c.b);
    TKelLayer work(c.w, c.h);
    for (int x = 0; x < c.w; ++x)
      for (int y = 0; y < c.h; ++y) {
        const bool hole = x >= c.l && x <= c.r && y >= c.t && y <= c.b;
        work.R.SetPixel(x, y, hole ? 0 : uint8_t(12 * x + 7 * y + 9));
        work.G.SetPixel(x, y, hole ? 255 : uint8_t(std::clamp(250 - 19 * y + 3 * x, 0, 255)));
        work.B.SetPixel(x, y, hole ? 128 : (x + y) % 2 == 0 ? 30 : 220);
      }
    TKelLayer expected(c.w, c.h);
    expected.R.AssignPixels(work.R.Pixels());
    expected.G.AssignPixels(work.G.Pixels());
    expected.B.AssignPixels(work.B.Pixels());

    ReferenceMarch ref(ws);
    TInpaint ip(c.w, c.h);
    ip.InitFlags(ws);
    for (int x = 0; x < c.w; ++x)
      for (int y = 0; y < c.h; ++y) ASSERT_EQ(ip.Flags[x][y], ref.F(x, y)) << x << "," << y;
    const std::vector<TInpaint::TBandRecord> initial = ip.Band;
    ip.MarchTimes();
    ip.SmoothTimes();
    ref.Times();
    for (int x = 0; x < c.w; ++x)
      for (int y = 0; y < c.h; ++y) ASSERT_EQ(ip.Times[x][y], ref.T(x, y)) << x << "," << y;
    ip.Flags = ip.InitialFlags;
    ip.Band = initial;
    ip.MarchFill(work);
    ref.Fill(expected);
    EXPECT_TRUE(fixtures::SameLayer(work, expected)) << fixtures::FirstDifference(work, expected);

    EXPECT_EQ(ref.estimates, (c.r - c.l - 1) * (c.b - c.t - 1)) << "hole " << c.w << "x" << c.h;
  }
}

TEST(Inpaint, FlatBackgroundHealsExactlyWithoutTexture) {
  const uint8_t v = 180, b = 60;
  TKelLayer src = Flat(120, 90, v);
  TKelSelect s(120, 90, false);
  Box(s, 50, 40, 61, 51);  // 12 x 12, short side 11: Scale 1, crop 32 x 32
  for (int x = 53; x <= 58; ++x)
    for (int y = 43; y <= 48; ++y) src.R.SetPixel(x, y, b), src.G.SetPixel(x, y, b), src.B.SetPixel(x, y, b);
  TKelLayer target = Flat(120, 90, 7);
  TInpaint ip(120, 90);
  ASSERT_TRUE(ip.Fill(src, target, s, 0, 0, 0, 1.0));
  EXPECT_EQ(ip.Crop, (TInclusiveRect{40, 30, 71, 61}));
  for (int x = 0; x < 120; ++x)
    for (int y = 0; y < 90; ++y) {
      const bool sel = x >= 50 && x <= 61 && y >= 40 && y <= 51;
      const bool blob = x >= 53 && x <= 58 && y >= 43 && y <= 48;
      const int expected = !sel ? 7 : blob ? (b + 255 * v) >> 8 : v;
      ASSERT_EQ(target.R.GetPixel(x, y), expected) << x << "," << y;
      ASSERT_EQ(target.B.GetPixel(x, y), expected) << x << "," << y;
    }
  // The same input twice gives the same output.
  TKelLayer again = Flat(120, 90, 7);
  TInpaint ip2(120, 90);
  ip2.Fill(src, again, s, 0, 0, 0, 1.0);
  EXPECT_TRUE(fixtures::SameLayer(target, again));
}

TEST(Inpaint, FlatBackgroundHealsExactlyWithTextureFromAFlatArea) {
  const uint8_t v = 150, b = 30;
  TKelLayer src = Flat(300, 200, v);
  TKelSelect s(300, 200, false);
  Box(s, 100, 80, 139, 119);  // 40 x 40: Scale 20/39, crop 80 x 80
  for (int x = 112; x <= 127; ++x)
    for (int y = 92; y <= 107; ++y) src.R.SetPixel(x, y, b), src.G.SetPixel(x, y, b), src.B.SetPixel(x, y, b);
  for (double divisor : {1.0, 0.0}) {
    TKelLayer target = Flat(300, 200, 7);
    TInpaint ip(300, 200);
    ASSERT_TRUE(ip.Fill(src, target, s, -90, 0, 0, divisor));
    EXPECT_GT(ip.Crop.Right - ip.Crop.Left + 1, 40);
    for (int x = 0; x < 300; ++x)
      for (int y = 0; y < 200; ++y) {
        const bool sel = x >= 100 && x <= 139 && y >= 80 && y <= 119;
        const bool blob = x >= 112 && x <= 127 && y >= 92 && y <= 107;
        const int expected = !sel ? 7 : blob ? (b + 255 * v) >> 8 : v;
        ASSERT_EQ(target.G.GetPixel(x, y), expected) << x << "," << y << " divisor " << divisor;
      }
  }
}

TEST(Inpaint, RandomPicturesKeepUnselectedPixelsAndRepeat) {
  std::mt19937 rng(5);
  for (int round = 0; round < 4; ++round) {
    const int w = 90 + round * 13, h = 70 + round * 7;
    TKelLayer src = fixtures::RandomLayer(w, h, 0, 0, 100 + round);
    TKelSelect s(w, h, false);
    const int cx = 10 + int(rng() % (w - 20)), cy = 10 + int(rng() % (h - 20)), r = 3 + int(rng() % (8 + round * 6));
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) s.Mask.SetPixel(x, y, uint8_t(1 + rng() % 255));
    s.HasSelection = true;
    TKelLayer a = fixtures::RandomLayer(w, h, 0, 0, 200 + round), b = fixtures::RandomLayer(w, h, 0, 0, 200 + round);
    const TKelLayer before = fixtures::RandomLayer(w, h, 0, 0, 200 + round);
    TInpaint p1(w, h), p2(w, h);
    p1.Fill(src, a, s, int(rng() % 9) - 4, int(rng() % 9) - 4, 2, 1.5);
    p2.Fill(src, b, s, 0, 0, 2, 1.5);
    TInpaint p3(w, h);
    TKelLayer c = fixtures::RandomLayer(w, h, 0, 0, 200 + round);
    p3.Fill(src, c, s, 0, 0, 2, 1.5);
    EXPECT_TRUE(fixtures::SameLayer(b, c));
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        const bool changed =
            b.R.GetPixel(x, y) != before.R.GetPixel(x, y) || b.G.GetPixel(x, y) != before.G.GetPixel(x, y);
        if (s.Mask.GetPixel(x, y) == 0) {
          ASSERT_FALSE(changed) << x << "," << y;
          ASSERT_EQ(a.R.GetPixel(x, y), before.R.GetPixel(x, y));
        }
        if (changed) {
          ASSERT_GE(x, p2.Crop.Left);
          ASSERT_LE(x, p2.Crop.Right);
          ASSERT_GE(y, p2.Crop.Top);
          ASSERT_LE(y, p2.Crop.Bottom);
        }
      }
  }
}

TEST(Inpaint, GuardsLeaveTargetUnchanged) {
  TKelLayer src = fixtures::RandomLayer(60, 50, 0, 0, 1);
  const TKelLayer before = fixtures::RandomLayer(60, 50, 0, 0, 2);
  TKelLayer target = fixtures::RandomLayer(60, 50, 0, 0, 2);
  TKelSelect empty(60, 50, false);
  TInpaint ip(60, 50);
  EXPECT_FALSE(ip.Fill(src, target, empty, 0, 0, 0, 1.0));
  EXPECT_EQ(ip.Crop, (TInclusiveRect{60, 50, 0, 0}));
  EXPECT_TRUE(fixtures::SameLayer(target, before));

  TKelSelect s(60, 50, false);
  Box(s, 20, 20, 30, 30);
  TKelLayer moved = fixtures::RandomLayer(60, 50, 3, 0, 1);
  EXPECT_FALSE(ip.Fill(moved, target, s, 0, 0, 0, 1.0));
  EXPECT_TRUE(fixtures::SameLayer(target, before));

  // A failure inside Fill frees everything and leaves Target as it was.
  for (int step : {2, 4, 7, 10, 13}) {
    TInpaint f(60, 50);
    f.StepHook = [step](int32_t k) {
      if (k == step) throw std::runtime_error("forced");
    };
    EXPECT_THROW(f.Fill(src, target, s, 0, 0, 0, 1.0), std::runtime_error);
    EXPECT_TRUE(fixtures::SameLayer(target, before));
  }
}

}  // namespace
}  // namespace vz
