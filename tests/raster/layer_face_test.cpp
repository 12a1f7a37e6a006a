/*
 * These tests run a layer's skin, eye, mouth, red-eye, selection-growth and healing operations on
 * small synthetic images and compare the results with exact values. A typical test paints a layer,
 * attaches a selection with SetSelection, calls one operation, then reads the selection mask, the
 * returned count or the pixels. The selection and the coverage plane are attached by pointer and
 * written through it, so a test can look at its own local objects after the call. Red-eye fill and
 * healing are also checked against plain reference loops kept here, which run on a second
 * selection or layer prepared in the same way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <random>

#include "platform/core/random.h"
#include "raster/colour_models.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "tests/raster/layer_test_fixtures.h"

namespace vz {
namespace {

// Pixels are addressed in absolute coordinates: a layer 8 wide at left 10 has columns 10 to 17.
// The loops therefore start at left and top, not at 0.
TKelLayer Flat(int w, int h, int r, int g, int b, int left = 0, int top = 0) {
  TKelLayer l(w, h, left, top);
  for (int x = left; x < left + w; ++x)
    for (int y = top; y < top + h; ++y) {
      l.R.SetPixel(x, y, uint8_t(r));
      l.G.SetPixel(x, y, uint8_t(g));
      l.B.SetPixel(x, y, uint8_t(b));
    }
  return l;
}

// The rectangle is half-open, so x1 and y1 are not painted. Nothing is clipped here; callers pass
// rectangles that lie inside the layer.
void FillRect(TKelLayer& l, int x0, int y0, int x1, int y1, int r, int g, int b) {
  for (int x = x0; x < x1; ++x)
    for (int y = y0; y < y1; ++y) {
      l.R.SetPixel(x, y, uint8_t(r));
      l.G.SetPixel(x, y, uint8_t(g));
      l.B.SetPixel(x, y, uint8_t(b));
    }
}

int Selected(const TKelSelect& s) {
  int n = 0;
  // Counts fully selected pixels only. A partial mask value such as 254 does not count.
  for (int x = s.X(); x < s.X() + s.Width(); ++x)
    for (int y = s.Y(); y < s.Y() + s.Height(); ++y) n += s.Mask.GetPixel(x, y) == 255;
  return n;
}

// ---- Skin ----

// The probability table against its description: the cells of at least 26
// form one run per Cr row from 135 to 187 (rows 132-134 and 188-193 hold
// none), 2,012 cells in all (the sum of the 53 run lengths), and a few runs
// end where described: each end cell in, the cell beyond it out.
TEST(SkinTone, ProbabilityTableRunsEndWhereDescribed) {
  const auto& t = TKelLayer::SkinProbabilityTable();
  // Rows are Cr from 132 and columns are Cb from 69, 68 to a row, so Cr 135, Cb 102 is cell 3 * 68
  // + 33 = 237. The Cb check makes 68 and 137 read as outside instead of wrapping into a
  // neighbouring row. Cr is not checked, so callers must keep it within 132 to 193.
  auto in = [&](int cr, int cb) { return cb >= 69 && cb <= 136 && t[(cr - 132) * 68 + (cb - 69)] >= 26; };
  int cells = 0;
  for (int cr = 132; cr <= 193; ++cr) {
    int runs = 0;
    for (int cb = 69; cb <= 136; ++cb) {
      cells += in(cr, cb);
      // A run is counted at its first cell, one that is in while the cell to its left is out. A
      // row with a gap would therefore give 2 and fail.
      runs += in(cr, cb) && !in(cr, cb - 1);
    }
    EXPECT_EQ(runs, cr >= 135 && cr <= 187 ? 1 : 0) << "Cr " << cr;
  }
  EXPECT_EQ(cells, 2012);
  struct Run {
    // cr picks the row; first and last are the Cb values at both ends of the run, inclusive.
    int cr, first, last;
  };
  for (const Run& r : {Run{135, 102, 105}, Run{141, 91, 127}, Run{148, 85, 132}, Run{167, 75, 121}, Run{176, 76, 114},
                       Run{187, 87, 94}}) {
    EXPECT_FALSE(in(r.cr, r.first - 1)) << r.cr;
    EXPECT_TRUE(in(r.cr, r.first)) << r.cr;
    EXPECT_TRUE(in(r.cr, r.last)) << r.cr;
    EXPECT_FALSE(in(r.cr, r.last + 1)) << r.cr;
  }
}

void Chroma(int r, int g, int b, double& cb, double& cr) {
  double y;
  // The conversion has to come first because the normalisation takes the luma it produces along
  // with the chroma. The tests use this to work out the centre values they pass in or expect back.
  RgbBytesToYCbCr(uint8_t(r), uint8_t(g), uint8_t(b), y, cb, cr);
  SkinChromaNormalize(y, cb, cr);
}

TEST(SkinTone, SelectsASkinPixelAndNeverReadsPastTheTable) {
  TKelLayer l = Flat(8, 8, 200, 150, 120);
  TKelSelect sel(8, 8, false);
  l.SetSelection(&sel);
  double cb, cr;
  Chroma(200, 150, 120, cb, cr);
  // The centres are shifted slightly from the pixel's own chroma, by 2 and 3, to show that a near
  // match still selects all 8 * 8 = 64 pixels.
  int cbc = int(std::nearbyint(cb)) + 2, crc = int(std::nearbyint(cr)) - 3;
  EXPECT_EQ(l.SelectSkinTone(l.Area(), false, cbc, crc), 64);
  EXPECT_TRUE(sel.HasSelection);
  EXPECT_EQ(Selected(sel), 64);

  // Pixels whose rounded Cr is 194 or rounded Cb is 137 have probability 0.
  int found = 0;
  // A coarse search in steps of 3 for colours whose chroma falls just past the table, stopping
  // after six. The check on found after the loops keeps the test from passing without having tried
  // one.
  for (int r = 0; r < 256 && found < 6; r += 3)
    for (int g = 0; g < 256 && found < 6; g += 3)
      for (int b = 0; b < 256 && found < 6; b += 3) {
        Chroma(r, g, b, cb, cr);
        // Cr 194 would be the row after the last, and Cb 137 the column after the last. Unchecked,
        // Cb 137 would land on the first cell of the next row, or at Cr 193 on cell 61 * 68 + 68 =
        // 4216, one past the 62 * 68 cells.
        const bool edge = (std::nearbyint(cr) == 194 && cb >= 69 && cb <= 137) ||
                          (std::nearbyint(cb) == 137 && cr >= 132 && cr <= 194);
        if (!edge || r + 2 * g + b <= 160) continue;
        ++found;
        TKelLayer p = Flat(1, 1, r, g, b);
        TKelSelect ps(1, 1, false);
        p.SetSelection(&ps);
        // The centre is the pixel's own rounded chroma, so distance from the centre cannot be what
        // keeps it unselected.
        int pcb = int(std::nearbyint(cb)), pcr = int(std::nearbyint(cr));
        EXPECT_EQ(p.SelectSkinToneWide(p.Area(), false, pcb, pcr), 0) << r << "," << g << "," << b;
      }
  EXPECT_GT(found, 0);
}

TEST(SkinTone, CentresReceiveTheEstimateOnlyWhenBothAreZero) {
  TKelLayer l = Flat(16, 16, 200, 150, 120);
  TKelSelect sel(16, 16, false);
  l.SetSelection(&sel);
  double cb, cr;
  Chroma(200, 150, 120, cb, cr);
  // With the estimate requested, zero in both centres asks for the estimated values to be written
  // back.
  int cbc = 0, crc = 0;
  EXPECT_EQ(l.SelectSkinTone(l.Area(), true, cbc, crc), 256);
  EXPECT_EQ(cbc, int(std::nearbyint(cb)));
  EXPECT_EQ(crc, int(std::nearbyint(cr)));
  sel.Clear();
  int far1 = 10, far2 = 10;  // far away, but the estimate is used
  EXPECT_EQ(l.SelectSkinTone(l.Area(), true, far1, far2), 256);
  EXPECT_EQ(far1, 10);
  EXPECT_EQ(far2, 10);
  sel.Clear();
  // The same far centres without the estimate select nothing, which shows that the 256 above came
  // from the estimate and not from the values passed in.
  EXPECT_EQ(l.SelectSkinTone(l.Area(), false, far1, far2), 0);
  TKelLayer none = Flat(4, 4, 200, 150, 120);
  EXPECT_EQ(none.SelectSkinTone(none.Area(), true, far1, far2), 0);  // no selection attached
  // The rectangle is cut to the layer: columns -2 to 5 become 0 to 5 and rows 3 to 30 become 3 to
  // 16, leaving 5 * 13 pixels.
  EXPECT_EQ(l.SelectRect(TRect{-2, 3, 5, 30}), 5 * 13);
}

// ---- Eyes and mouth ----

TKelLayer FaceBand(int w, int h, int left, int top) {
  // An even, light background, so that only the boxes a test paints on it stand out as dark.
  TKelLayer l = Flat(w, h, 200, 150, 120, left, top);
  return l;
}

TEST(FindEyes, TwoDarkBoxesGiveTheirCentres) {
  TKelLayer l = FaceBand(100, 60, 10, 5);
  // The expected centre is the truncated mean of the half-open edges. This box spans x 28 to 37
  // and y 30 to 38, giving (65 / 2, 68 / 2) = (32, 34), in absolute coordinates and not relative
  // to the layer's corner.
  FillRect(l, 10 + 18, 5 + 25, 10 + 27, 5 + 33, 20, 20, 20);
  FillRect(l, 10 + 74, 5 + 24, 10 + 83, 5 + 33, 20, 20, 20);
  TPoint e1, e2;
  l.FindEyes(l.Area(), e1, e2);
  EXPECT_EQ(e1, (TPoint{10 + 22, 5 + 29}));
  EXPECT_EQ(e2, (TPoint{10 + 78, 5 + 28}));
}

TEST(FindEyes, NoBlobAndSingleBlobAreMirrored) {
  TKelLayer l = FaceBand(100, 60, 10, 5);
  TPoint e1, e2;
  l.FindEyes(TRect{0, 0, 200, 200}, e1, e2);  // clipped to 10..110, 5..65
  EXPECT_EQ(e1, (TPoint{-1000, -1000}));
  // The missing second eye is the first mirrored across the area, left + right - x. With the
  // not-found value -1000 that is 10 + 110 + 1000 = 1120, so callers can get an x far to the right
  // as well as one far to the left.
  EXPECT_EQ(e2, (TPoint{10 + 110 + 1000, -1000}));
  FillRect(l, 10 + 36, 5 + 26, 10 + 45, 5 + 33, 20, 20, 20);  // centre (50, 34)
  l.FindEyes(l.Area(), e1, e2);
  EXPECT_EQ(e1, (TPoint{50, 34}));
  // One blob serves as the first eye, and its mirror image is the second: 120 - 50 = 70, on the
  // same row.
  EXPECT_EQ(e2, (TPoint{120 - 50, 34}));
}

TEST(FindEyes, SecondPassFindsTheFainterEyeAndATiltedPair) {
  // Pass 1 (contrast sum < 30) sees only the very dark box; both eyes are
  // that box, too close, so pass 2 (sum < 90) also takes the fainter one.
  TKelLayer l = FaceBand(100, 60, 0, 0);
  FillRect(l, 18, 25, 27, 33, 20, 20, 20);
  FillRect(l, 74, 24, 83, 33, 35, 30, 30);
  TPoint e1, e2;
  l.FindEyes(l.Area(), e1, e2);
  EXPECT_EQ(e1, (TPoint{22, 29}));
  EXPECT_EQ(e2, (TPoint{78, 28}));
  // A pair tilted beyond 0.524 rad runs pass 2, which finds the same boxes.
  TKelLayer t = FaceBand(100, 60, 0, 0);
  // The centres are 56 columns and 35 rows apart, and atan(35 / 56) is about 0.56 rad, just beyond
  // the limit.
  FillRect(t, 18, 10, 27, 17, 20, 20, 20);
  FillRect(t, 74, 45, 83, 52, 20, 20, 20);
  t.FindEyes(t.Area(), e1, e2);
  EXPECT_EQ(e1, (TPoint{22, 13}));
  EXPECT_EQ(e2, (TPoint{78, 48}));
}

TEST(FindEyes, ManyDotsPastTheLabelCapFinishWithTheNearestDots) {
  // 20 x 16 = 320 dark 2 x 2 dots every 8 pixels: labels reach the cap.
  const int w = 160, h = 128;
  TKelLayer l = FaceBand(w, h, 0, 0);
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 16; ++j) FillRect(l, 3 + 8 * i, 3 + 8 * j, 5 + 8 * i, 5 + 8 * j, 20, 20, 20);
  TPoint e1, e2;
  l.FindEyes(l.Area(), e1, e2);
  // The nearest counting dot to each target, first in column order on ties.
  const double t1x = w * 22 / 100, t2x = w * 78 / 100, ty = h / 2;
  double b1 = 1e18, b2 = 1e18;
  TPoint x1, x2;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 16; ++j) {
      const int L = 3 + 8 * i, T = 3 + 8 * j, R = L + 2, B = T + 2;
      // A dot counts if it is clear of the side margins, or if it lies below the top 15 percent
      // and is not too tall. Dots in column 0 start at x = 3, inside the 8-pixel margin, so they
      // count only from T = 27 down; T = 19 is still above 19.2.
      const bool counts = (L > 0.05 * w && R < 0.95 * w) || (T > 0.15 * h && B - T < h / 3.0);
      if (!counts) continue;
      const double cx = (L + R) / 2.0, cy = (T + B) / 2.0;
      const double d1 = (cx - t1x) * (cx - t1x) + (cy - ty) * (cy - ty);
      const double d2 = (cx - t2x) * (cx - t2x) + (cy - ty) * (cy - ty);
      // The strict comparison keeps the earlier dot on a tie. For the first target, the dots
      // centred at (36, 60) and (36, 68) are both at squared distance 1 + 16 = 17, and the upper
      // one wins because rows are visited downwards.
      if (d1 < b1) b1 = d1, x1 = TPoint{(L + R) / 2, (T + B) / 2};
      if (d2 < b2) b2 = d2, x2 = TPoint{(L + R) / 2, (T + B) / 2};
    }
  EXPECT_EQ(e1, x1);
  EXPECT_EQ(e2, x2);
}

TEST(FindMouth, RowOfARedBarAndTheGuards) {
  TKelLayer l = FaceBand(100, 100, 0, 0);
  // The bar covers rows 70 and 71. The result may lie one row to either side, since the test fixes
  // the column exactly but the row only to 69 to 72.
  FillRect(l, 20, 70, 80, 72, 210, 40, 70);
  TKelSelect sel(100, 100, false);
  l.SetSelection(&sel);
  TPoint mouth{-1000, -1000};
  l.FindMouth(l.Area(), TPoint{22, 30}, TPoint{78, 30}, mouth);
  EXPECT_EQ(mouth, (TPoint{-1000, -1000}));  // no selected pixel: untouched
  // Only selected pixels feed the search, so the same call that left mouth untouched now finds the
  // bar. The column is the midpoint between the eyes, (22 + 78) / 2 = 50.
  sel.SelectAll();
  l.FindMouth(l.Area(), TPoint{22, 30}, TPoint{78, 30}, mouth);
  EXPECT_EQ(mouth.X, 50);
  EXPECT_GE(mouth.Y, 69);
  EXPECT_LE(mouth.Y, 72);
  // Eyes one above the other: the middle column.
  l.FindMouth(l.Area(), TPoint{50, 20}, TPoint{50, 40}, mouth);
  EXPECT_EQ(mouth.X, 50);
  // A profile read wholly outside the layer is all zero: the first row.
  l.FindMouth(TRect{0, 10, 100, 90}, TPoint{400, 30}, TPoint{600, 30}, mouth);
  EXPECT_EQ(mouth, (TPoint{500, 10}));
}

// ---- Red eye ----

// The red test and the fill written from their text.
int RefRedFill(const TKelLayer& l, TKelSelect& s, int x, int y, double minV, double minS) {
  x = std::clamp(x, l.X() + 3, l.X() + l.Width() - 4);
  y = std::clamp(y, l.Y() + 3, l.Y() + l.Height() - 4);
  if (s.Mask.GetPixel(x, y) != 0) return 0;
  s.Mask.SetPixel(x, y, 255);
  std::deque<std::pair<int, int>> q{{x, y}};
  int count = 0, bl = INT32_MAX, br = INT32_MIN, bt = INT32_MAX, bb = INT32_MIN;
  const int off[4][2] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
  while (!q.empty()) {
    auto [px, py] = q.front();
    q.pop_front();
    for (auto& o : off) {
      const int nx = px + o[0], ny = py + o[1];
      if (nx < s.X() || ny < s.Y() || nx >= s.X() + s.Width() || ny >= s.Y() + s.Height()) continue;
      // The mask doubles as the visited set, so each pixel is queued at most once. Any non-zero
      // value, even a partial one left by an earlier selection, also blocks the fill.
      if (s.Mask.GetPixel(nx, ny) != 0) continue;
      int r = 0, g = 0, b = 0;
      // Inside the layer, the test uses the mean of the eight surrounding pixels without the pixel
      // itself, so a single odd pixel does not break the fill. The two outermost rows and columns
      // use the pixel's own colour.
      if (l.X() + 1 < nx && nx < l.X() + l.Width() - 2 && l.Y() + 1 < ny && ny < l.Y() + l.Height() - 2) {
        for (int dx = -1; dx <= 1; ++dx)
          for (int dy = -1; dy <= 1; ++dy)
            if (dx || dy)
              r += l.R.GetPixel(nx + dx, ny + dy), g += l.G.GetPixel(nx + dx, ny + dy),
                  b += l.B.GetPixel(nx + dx, ny + dy);
        r >>= 3, g >>= 3, b >>= 3;
      } else {
        r = l.R.GetPixel(nx, ny), g = l.G.GetPixel(nx, ny), b = l.B.GetPixel(nx, ny);
      }
      double H, S, V;
      RgbToHsv(r, g, b, H, S, V);
      // Hue is in degrees and wraps around red, hence the two ranges. The disc colour (180, 30,
      // 40) has hue 356, saturation 0.83 and value 0.71 and passes; a grey has saturation 0 and
      // fails. The value must also stay below 1, which shuts out pixels whose brightest channel is
      // 255.
      if (!((H < 20 || H > 300) && minV < V && V < 1 && S > minS)) continue;
      s.Mask.SetPixel(nx, ny, 255);
      ++count;
      q.push_back({nx, ny});
      bl = std::min(bl, nx), br = std::max(br, nx), bt = std::min(bt, ny), bb = std::max(bb, ny);
    }
  }
  // The box covers the added pixels without the seed. If nothing was added, or all of it lies in
  // one column, bl is not below br and the filter is skipped.
  if (bl < br) s.MajorityFilterRect(1, TRect{bl, bt, br, bb});
  return count;
}

TEST(RedEye, DiscFillCountsWithoutTheSeedAndFiltersTheWholeSelection) {
  TKelLayer l = Flat(40, 40, 10, 10, 10, 3, 2);
  for (int x = 3; x < 43; ++x)
    for (int y = 2; y < 42; ++y)
      if ((x - 20) * (x - 20) + (y - 20) * (y - 20) <= 36) FillRect(l, x, y, x + 1, y + 1, 180, 30, 40);
  TKelSelect sel(40, 40, 3, 2, false);
  sel.Mask.SetPixel(38, 6, 255);  // a stray pixel elsewhere
  l.SetSelection(&sel);
  TKelSelect ref(40, 40, 3, 2, false);
  ref.Mask.SetPixel(38, 6, 255);
  const int n = l.SelectRedEyeAt(20, 21, 0.1, 0.3);
  EXPECT_EQ(n, RefRedFill(l, ref, 20, 21, 0.1, 0.3));
  EXPECT_GE(n, 112);  // the disc of 113 pixels less the seed, at least
  EXPECT_TRUE(fixtures::SamePlane(sel.Mask, ref.Mask));
  // The stray pixel lies outside the filled disc's box, yet it is expected to be gone: the
  // filter's effect is not confined to the rectangle it is given.
  EXPECT_EQ(sel.Mask.GetPixel(38, 6), 0);
  EXPECT_TRUE(sel.HasSelection);
  // A seed already selected changes nothing.
  const TChannel before = sel.Mask;
  // This seed was selected by the first fill, so the call returns at once without filling or
  // filtering.
  EXPECT_EQ(l.SelectRedEyeAt(20, 20, 0.1, 0.3), 0);
  EXPECT_TRUE(fixtures::SamePlane(sel.Mask, before));
}

TEST(RedEye, SeedClampAndNarrowLayers) {
  TKelLayer l = Flat(20, 12, 10, 10, 10, 5, 5);
  TKelSelect sel(20, 12, 5, 5, false);
  l.SetSelection(&sel);
  // Seeds are kept at least 3 pixels from each edge. Here x may run from 8 to 21 and y from 8 to
  // 13.
  EXPECT_EQ(l.SelectRedEyeAt(6, 6, 0.1, 0.3), 0);  // one pixel in: moved to (8, 8)
  EXPECT_EQ(sel.Mask.GetPixel(8, 8), 255);
  EXPECT_EQ(sel.Mask.GetPixel(6, 6), 0);
  EXPECT_EQ(l.SelectRedEyeAt(100, 100, 0.1, 0.3), 0);  // clamped to (21, 13)
  EXPECT_EQ(sel.Mask.GetPixel(21, 13), 255);
  // At 6 pixels the allowed seed range is empty, from 3 to 2, so both operations must leave the
  // mask and the flag alone even though the whole layer is red.
  for (auto [w, h] : {std::pair{6, 20}, std::pair{20, 6}}) {
    TKelLayer n = Flat(w, h, 180, 30, 40);
    TKelSelect ns(w, h, false);
    n.SetSelection(&ns);
    EXPECT_EQ(n.SelectRedEyeAt(2, 2, 0.1, 0.3), 0);
    n.GrowSelectionByColor(2, 2, 50);
    EXPECT_EQ(Selected(ns), 0);
    EXPECT_FALSE(ns.HasSelection);
  }
}

TEST(RedEye, ApplyLowersByMaskBand) {
  struct Case {
    // m is the mask value, and lower is how much the grey is reduced for a pixel that is not red.
    // The values sit on both sides of each band edge, such as 150 and 151.
    int m, lower;
  };
  const Case cases[] = {{254, 0}, {253, 2}, {201, 2}, {200, 2}, {151, 2}, {150, 1}, {101, 1}, {100, 1}, {1, 1}, {0, 0}};
  TKelLayer l = Flat(static_cast<int>(std::size(cases)) + 1, 2, 100, 120, 90);
  TKelSelect sel(l.Width(), 2, false);
  sel.HasSelection = false;  // the mask is used whatever the flag
  l.SetSelection(&sel);
  for (int i = 0; i < int(std::size(cases)); ++i) {
    sel.Mask.SetPixel(i, 0, uint8_t(cases[i].m));
    sel.Mask.SetPixel(i, 1, uint8_t(cases[i].m));
    FillRect(l, i, 1, i + 1, 2, 180, 30, 40);  // red row
  }
  sel.Mask.SetPixel(int(std::size(cases)), 0, 255);
  const TKelLayer orig = l;
  l.ApplyRedEye(5, 0.1, l.Area());
  for (int i = 0; i < int(std::size(cases)); ++i) {
    const int m = cases[i].m;
    // The grey is (3000 + 7080 + 990) / 100 = 110. At mask 200 it is lowered by 2 to 108, and red
    // becomes (100 * 56 + 200 * 108) >> 8 = 106. At mask 0 the blend gives back the old value.
    const int g = (30 * 100 + 59 * 120 + 11 * 90) / 100 - cases[i].lower;
    EXPECT_EQ(l.R.GetPixel(i, 0), (100 * (256 - m) + m * g) >> 8) << m;
    EXPECT_EQ(l.G.GetPixel(i, 0), (120 * (256 - m) + m * g) >> 8) << m;
    const int gr = (30 * 180 + 59 * 30 + 11 * 40) / 100 - 5;  // red: always by Darken
    EXPECT_EQ(l.B.GetPixel(i, 1), (40 * (256 - m) + m * gr) >> 8) << m;
  }
  // Mask 255 too goes through the blend: (c + 255 g) >> 8.
  const int g = (30 * 100 + 59 * 120 + 11 * 90) / 100 - 5;
  // With g = 105 this is (100 + 26775) >> 8 = 104, not 105: weights out of 256 leave a trace of
  // the old colour even at full mask.
  EXPECT_EQ(l.R.GetPixel(int(std::size(cases)), 0), (100 + 255 * g) >> 8);
}

// ---- Growth ----

TEST(GrowSelection, OnceReachesFiveOffsetsAndPromotes254) {
  TKelLayer l(10, 10);
  TKelSelect sel(10, 10, false);
  l.SetSelection(&sel);
  sel.Mask.SetPixel(5, 5, 255);
  sel.Mask.SetPixel(1, 8, 254);
  EXPECT_EQ(l.GrowSelectionOnce(l.Area()), 0);
  // The seed, its five neighbours and the promoted 254 make 7. The call still returns 0, so its
  // result is not a count of the added pixels.
  EXPECT_EQ(Selected(sel), 7);
  for (auto [x, y] : {std::pair{5, 5}, {6, 5}, {5, 4}, {4, 5}, {5, 6}, {6, 4}, {1, 8}})
    EXPECT_EQ(sel.Mask.GetPixel(x, y), 255);
  EXPECT_EQ(sel.Mask.GetPixel(4, 4), 0);
  EXPECT_EQ(sel.Mask.GetPixel(2, 8), 0);  // a 254 does not grow
}

TEST(GrowSelection, ByColourStopsAtAnEdgeAndThroughDrift) {
  TKelLayer l = Flat(40, 30, 200, 150, 120);
  FillRect(l, 25, 0, 40, 30, 40, 90, 200);
  TKelSelect sel(40, 30, false);
  l.SetSelection(&sel);
  l.GrowSelectionByColor(10, 15, 30);
  EXPECT_TRUE(sel.HasSelection);
  // Rejected candidates along the edge pull the reference too, so the
  // region may stop short of the edge; it never crosses it.
  int inside = 0;
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 30; ++y) inside += sel.Mask.GetPixel(x, y) == 255;
  // Asks for more than 480 of the 600 pixels in columns 0 to 19, leaving room for the region to
  // stop short.
  EXPECT_GT(inside, 20 * 30 * 8 / 10);
  EXPECT_EQ(sel.Mask.GetPixel(10, 15), 255);
  for (int x = 25; x < 40; ++x)
    for (int y = 0; y < 30; ++y) ASSERT_EQ(sel.Mask.GetPixel(x, y), 0) << x << "," << y;

  // A slow hue ramp: each step is within the tolerance, the drift is not.
  TKelLayer ramp(120, 9);
  for (int x = 0; x < 120; ++x) {
    double r, g, b;
    HslToRgb(x / 400.0, 0.6, 0.5, r, g, b);
    FillRect(ramp, x, 0, x + 1, 9, int(r * 255), int(g * 255), int(b * 255));
  }
  TKelSelect rs(120, 9, false);
  ramp.SetSelection(&rs);
  ramp.GrowSelectionByColor(4, 4, 20);
  EXPECT_EQ(rs.Mask.GetPixel(5, 4), 255);
  // Column 119 is 115 / 400 of the hue circle away from the seed in column 4, although
  // neighbouring columns differ by only 1 / 400.
  EXPECT_EQ(rs.Mask.GetPixel(119, 4), 0);
}

// ---- Healing brush ----

// The heal spot as written, pixel by pixel through GetPixel and SetPixel.
void ReferenceHeal(TKelLayer& l, int32_t x, int32_t y, int32_t dx, int32_t dy, const TKelLayer& source,
                   TKelSelect& mask) {
  const TKelSelect* sel = l.Selection();
  TChannel* coverage = l.StrokeCoverage();
  if (!sel || !coverage) return;
  const TBrushTables& tb = l.BrushTables();
  const int32_t r = tb.Radius;
  const TRect a = l.Area();
  // A pixel is healed only if both it and the pixel it copies from, at px - dx, lie in the layer.
  // The second condition gives the limits moved by dx. The sums are done in 64 bits so that large
  // coordinates or offsets cannot overflow.
  const int64_t x0 = std::max<int64_t>({int64_t(x) - r, a.Left, int64_t(a.Left) + dx});
  const int64_t x1 = std::min<int64_t>({int64_t(x) + r, int64_t(a.Right) - 1, int64_t(a.Right) - 1 + dx});
  const int64_t y0 = std::max<int64_t>({int64_t(y) - r, a.Top, int64_t(a.Top) + dy});
  const int64_t y1 = std::min<int64_t>({int64_t(y) + r, int64_t(a.Bottom) - 1, int64_t(a.Bottom) - 1 + dy});
  for (int64_t cx = 0; cx <= x1 - x0; ++cx) {
    // The walk runs against the offset. With dx = 5 the copied pixel lies to the left, so going
    // from right to left reads it before it is overwritten when source is the layer itself. The
    // rows follow the same rule, which matters when dx is 0.
    const int32_t px = static_cast<int32_t>(dx > 0 ? x1 - cx : x0 + cx);
    for (int64_t cy = 0; cy <= y1 - y0; ++cy) {
      const int32_t py = static_cast<int32_t>(dy > 0 ? y1 - cy : y0 + cy);
      const int i = px - (x - r), j = py - (y - r);
      if (tb.DistanceTable[std::size_t(i)][j] > int64_t(r) * r) continue;
      const int m = sel->Mask.GetPixel(px, py);
      if (sel->HasSelection && m == 0) continue;
      const int c = coverage->GetPixel(px, py), w = tb.Weights[std::size_t(i)][j];
      // Coverage moves towards 255 by the brush weight: from 0 with w = 128 it becomes 127. A
      // pixel already at 255 stays there and is skipped, as is one where the weight is too small
      // to change the value.
      const int c2 = (c * (256 - w) + 255 * w) >> 8;
      if (c2 == c) continue;
      coverage->SetPixel(px, py, uint8_t(c2));
      // The stored coverage is the unscaled value; a partial selection only weakens this pixel's
      // blend. Scaling before storing would apply the selection again on each later spot.
      int q = c2;
      if (sel->HasSelection && m != 255) q = (m * q) >> 8;
      if (q <= 0) continue;
      for (auto [out, in] : {std::pair{&l.R, &source.R}, {&l.G, &source.G}, {&l.B, &source.B}})
        out->SetPixel(px, py, uint8_t((in->GetPixel(px, py) * (256 - q) + in->GetPixel(px - dx, py - dy) * q) >> 8));
      // The mark is overwritten with the current strength, not added up. Even q = 255 is stored as
      // 254.
      mask.Mask.SetPixel(px, py, uint8_t((q * 255) >> 8));
    }
  }
}

// Heal spots in every direction, cut by the layer's edges, on a layer at an
// offset, with and without an active partial selection, over random
// coverage, from a separate source, from a source sharing the layer's bytes
// and from the layer itself, against the plain loop.
TEST(HealBrush, SpotsMatchThePlainLoop) {
  ScopedRandomSource constant(std::make_unique<ConstantRandomSource>());  // the same brush tables for both
  struct Case {
    int32_t dx, dy;
    bool active;
    int source;  // 0 separate, 1 sharing the layer's bytes, 2 the layer itself
  } cases[] = {{6, -3, true, 0},  {-5, 4, false, 0}, {0, 7, true, 1}, {4, 0, false, 1},
               {-3, -6, true, 2}, {5, 5, true, 2},   {0, 0, true, 0}};
  const std::vector<std::pair<int, int>> centres = {{20, 15}, {6, 8}, {43, 33}, {8, 34}, {40, 9}, {25, 20}};
  uint32_t seed = 11;
  for (const Case& c : cases)
    for (int32_t radius : {2, 7}) {
      std::mt19937 rng(seed++);
      TKelLayer base = fixtures::RandomLayer(40, 30, 5, 4, seed);
      const TKelLayer other = fixtures::RandomLayer(40, 30, 5, 4, seed + 100);
      TKelSelect sel(40, 30, 5, 4, false);
      fixtures::FillMask(sel, seed + 200);
      sel.HasSelection = c.active;
      TChannel covInit = TChannel::CreateAt(40, 30, 5, 4);
      // About one pixel in five starts at full coverage, which the brush must leave alone; the
      // rest start below 90 and still have room to grow.
      for (int x = 5; x < 45; ++x)
        for (int y = 4; y < 34; ++y) covInit.SetPixel(x, y, uint8_t(rng() % 5 == 0 ? 255 : rng() % 90));
      TKelLayer a = base, b = base;
      TChannel ca = covInit, cb = covInit;
      TKelSelect ma(40, 30, 5, 4, false), mb(40, 30, 5, 4, false);
      for (TKelLayer* l : {&a, &b}) {
        l->SetSelection(&sel);
        l->SetRadius(radius);
        l->SetHardness(radius == 2 ? 255 : 0);
      }
      a.SetStrokeMask(&ca);
      b.SetStrokeMask(&cb);
      for (auto [x, y] : centres) {
        const TKelLayer* sa = c.source == 0 ? &other : c.source == 2 ? &a : nullptr;
        const TKelLayer* sb = c.source == 0 ? &other : c.source == 2 ? &b : nullptr;
        TKelLayer sharedA, sharedB;
        if (c.source == 1) {
          // The copy is taken anew for each spot, so the source holds the layer as it stood just
          // before that spot, unlike case 2, where the source changes during the spot.
          sharedA = a;  // shares a's bytes until a's first write
          sharedB = b;
          sa = &sharedA;
          sb = &sharedB;
        }
        a.HealBrushAt(x, y, c.dx, c.dy, *sa, ma);
        ReferenceHeal(b, x, y, c.dx, c.dy, *sb, mb);
      }
      const std::string what = "dx " + std::to_string(c.dx) + " dy " + std::to_string(c.dy) + " source " +
                               std::to_string(c.source) + " radius " + std::to_string(radius);
      EXPECT_TRUE(fixtures::SameLayer(a, b)) << fixtures::FirstDifference(a, b) << " " << what;
      EXPECT_TRUE(fixtures::SamePlane(ca, cb)) << what;
      EXPECT_TRUE(fixtures::SamePlane(ma.Mask, mb.Mask)) << what;
      // Guards against an empty match, where both versions agree only because neither changed a
      // pixel.
      EXPECT_FALSE(fixtures::SameLayer(a, base)) << what << " healed nothing";
    }
}

TEST(HealBrush, BlendsFromSourceByCoverageAndNeverAccumulates) {
  ScopedRandomSource constant(std::make_unique<ConstantRandomSource>());
  const TKelLayer source = fixtures::RandomLayer(30, 30, 0, 0, 5);
  TKelLayer l = source;
  TKelSelect sel(30, 30, false);
  TChannel coverage(30, 30);
  TKelSelect marks(30, 30, false);
  l.SetSelection(&sel);
  l.SetStrokeMask(&coverage);
  l.SetRadius(4);
  l.SetHardness(0);
  l.HealBrushAt(15, 15, 6, -3, source, marks);
  // One spot from no coverage: c' = (255 w) >> 8 with w the brush weight.
  const int w = l.CurrentTables().Weights[4][4];
  const int c = (255 * w) >> 8;
  EXPECT_GT(w, 0);
  EXPECT_EQ(coverage.GetPixel(15, 15), c);
  EXPECT_EQ(marks.Mask.GetPixel(15, 15), (c * 255) >> 8);
  // Offsets are subtracted to find the copied pixel: (15 - 6, 15 + 3) = (9, 18).
  EXPECT_EQ(l.G.GetPixel(15, 15), (source.G.GetPixel(15, 15) * (256 - c) + source.G.GetPixel(9, 18) * c) >> 8);
  const TKelLayer once = l;
  for (int k = 0; k < 4; ++k) l.HealBrushAt(15, 15, 6, -3, source, marks);
  for (int x = 0; x < 30; ++x)
    for (int y = 0; y < 30; ++y) {
      const int q = coverage.GetPixel(x, y);
      if (q == 0) {
        ASSERT_EQ(l.R.GetPixel(x, y), source.R.GetPixel(x, y));
        continue;
      }
      // Both terms come from the untouched source, not from the layer's current pixels, so after
      // five spots the result depends only on the final coverage. Blending into the layer's own
      // pixels would make it drift with each pass.
      ASSERT_EQ(l.R.GetPixel(x, y), (source.R.GetPixel(x, y) * (256 - q) + source.R.GetPixel(x - 6, y + 3) * q) >> 8);
    }
  // Full coverage under the whole brush: nothing changes.
  std::memset(coverage.MutableData(), 255, 900);
  const TKelLayer before = l;
  l.HealBrushAt(12, 10, 2, 2, source, marks);
  EXPECT_TRUE(fixtures::SameLayer(l, before));
  // Without a coverage plane nothing happens.
  l.SetStrokeMask(nullptr);
  // Coverage is emptied so that the unchanged layer is explained by the detached plane and not by
  // coverage that is already full.
  coverage.Clear();
  l.HealBrushAt(12, 10, 2, 2, source, marks);
  EXPECT_TRUE(fixtures::SameLayer(l, before));
  (void)once;
}

}  // namespace
}  // namespace vz
