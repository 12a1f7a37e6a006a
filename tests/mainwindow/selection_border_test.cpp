// The selection outline: edge list order and thresholds, the screen points
// at several zooms, the colours and the step, the erase, and the fast draw
// against the plain loop.

#include "mainwindow/selection_border.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <random>
#include <vector>

#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "support/selection_border_reference.h"

namespace vz {
namespace {

using testing::ReferenceBorder;
using Edge = TSelectionBorder::TEdge;
using Point = TSelectionBorder::TScreenPoint;

TKelSelect MaskOf(int32_t w, int32_t h, const std::vector<std::pair<TPoint, uint8_t>>& pixels) {
  TKelSelect sel(w, h, false);
  for (const auto& [p, v] : pixels) sel.Mask.SetPixel(p.X, p.Y, v);
  sel.HasSelection = true;
  return sel;
}

std::vector<Edge> EdgesOf(const TSelectionBorder& b) {
  std::vector<Edge> edges;
  for (int32_t i = 0; i < b.EdgeCount(); ++i) edges.push_back(b.EdgeAt(i));
  return edges;
}

MATCHER_P3(IsEdge, x, y, sides, "") { return arg.x == x && arg.y == y && arg.sides == sides; }

TEST(SelectionBorderBuild, SinglePixelGivesFourEdgesInOrder) {
  TSelectionBorder b(12, 10);
  EXPECT_EQ(b.EdgeCapacity(), 44u);
  b.Build(MaskOf(12, 10, {{{5, 5}, 255}}));
  EXPECT_THAT(EdgesOf(b), ::testing::ElementsAre(IsEdge(4, 5, 2), IsEdge(5, 4, 8), IsEdge(5, 6, 1), IsEdge(6, 5, 4)));
}

TEST(SelectionBorderBuild, Thresholds) {
  struct Case {
    TPoint at;
    uint8_t value;
    int32_t edges;
  } const cases[] = {
      {{5, 5}, 127, 0},   // inner neighbour below 128: not selected
      {{5, 5}, 128, 4},   // 128 is selected for inner edges
      {{0, 5}, 128, 1},   // a frame pixel of 128 is not (only its inner neighbour (1, 5) gets a side)
      {{0, 5}, 129, 2},   // 129 is: plus the frame edge (0, 5) side 4
      {{11, 0}, 129, 2},  // a corner: the frame edges (11, 0) side 2 and side 1, no inner neighbour
  };
  for (const Case& c : cases) {
    TSelectionBorder b(12, 10);
    b.Build(MaskOf(12, 10, {{c.at, c.value}}));
    ReferenceBorder ref(12, 10);
    ref.Build(MaskOf(12, 10, {{c.at, c.value}}));
    ASSERT_EQ(b.EdgeCount(), static_cast<int32_t>(ref.edges.size())) << c.at.X << "," << int(c.value);
    EXPECT_EQ(b.EdgeCount(), c.edges) << c.at.X << "," << int(c.value);
  }
  // The frame pixel of 129 at (0, 5): inner (1, 5) side 4 first, then the frame edge.
  TSelectionBorder b(12, 10);
  b.Build(MaskOf(12, 10, {{{0, 5}, 129}}));
  EXPECT_THAT(EdgesOf(b), ::testing::ElementsAre(IsEdge(1, 5, 4), IsEdge(0, 5, 4)));
}

TEST(SelectionBorderBuild, WholeSelectionEmptySelectionAndTinyMasks) {
  for (const auto& [w, h] :
       std::initializer_list<std::pair<int32_t, int32_t>>{{12, 10}, {1, 1}, {2, 5}, {5, 2}, {3, 3}}) {
    TKelSelect all(w, h, false);
    all.SelectAll();
    TSelectionBorder b(w, h);
    b.Build(all);
    EXPECT_EQ(b.EdgeCount(), 2 * (w + h)) << w << "x" << h;
    for (const Edge& e : EdgesOf(b))
      EXPECT_TRUE(e.x == 0 || e.y == 0 || e.x == w - 1 || e.y == h - 1) << e.x << "," << e.y;
    ReferenceBorder ref(w, h);
    ref.Build(all);
    ASSERT_EQ(ref.edges.size(), static_cast<std::size_t>(b.EdgeCount()));
    for (std::size_t i = 0; i < ref.edges.size(); ++i)
      EXPECT_THAT(b.EdgeAt(static_cast<int32_t>(i)), IsEdge(ref.edges[i].x, ref.edges[i].y, ref.edges[i].sides));
    all.HasSelection = false;
    b.Build(all);
    EXPECT_EQ(b.EdgeCount(), 0);
  }
  TSelectionBorder one(1, 1);
  one.Build(MaskOf(1, 1, {{{0, 0}, 255}}));
  EXPECT_THAT(EdgesOf(one), ::testing::ElementsAre(IsEdge(0, 0, 4), IsEdge(0, 0, 2), IsEdge(0, 0, 1), IsEdge(0, 0, 8)));
}

// Random masks of the thresholds' values, with mask planes that cover the
// picture, part of it or lie offset, against the plain loop.
TEST(SelectionBorderBuild, MatchesThePlainLoop) {
  std::mt19937 rng(7);
  const uint8_t values[] = {0, 0, 0, 127, 128, 129, 255, 255, 255};
  struct Case {
    int32_t w, h, mw, mh, mx, my;
  } const cases[] = {{40, 30, 40, 30, 0, 0}, {40, 30, 20, 50, 7, -5}, {17, 3, 17, 3, 0, 0},
                     {3, 17, 10, 10, -2, 4}, {2, 9, 2, 9, 0, 0},      {64, 64, 30, 30, 40, 40}};
  for (const Case& c : cases) {
    TKelSelect sel(c.mw, c.mh, c.mx, c.my, false);
    for (int32_t x = 0; x < c.mw; ++x)
      for (int32_t y = 0; y < c.mh; ++y) sel.Mask.SetPixel(c.mx + x, c.my + y, values[rng() % 9]);
    sel.HasSelection = true;
    TSelectionBorder b(c.w, c.h);
    b.Build(sel);
    ReferenceBorder ref(c.w, c.h);
    ref.Build(sel);
    ASSERT_EQ(static_cast<std::size_t>(b.EdgeCount()), ref.edges.size()) << c.w << "x" << c.h;
    for (std::size_t i = 0; i < ref.edges.size(); ++i)
      ASSERT_THAT(b.EdgeAt(static_cast<int32_t>(i)), IsEdge(ref.edges[i].x, ref.edges[i].y, ref.edges[i].sides)) << i;
    EXPECT_GE(b.EdgeCapacity(), ref.edges.size() + 10);
  }
}

std::vector<Point> ReferencePoints(const ReferenceBorder& ref) {
  std::vector<Point> pts;
  for (const auto& p : ref.points) pts.push_back({p.x, p.y, p.edge, p.phase});
  return pts;
}

TEST(SelectionBorderScale, PointsAtSeveralZooms) {
  const TKelSelect single = MaskOf(12, 10, {{{5, 5}, 255}});
  TSelectionBorder b(12, 10);
  b.Build(single);
  b.Scale(300);
  const std::vector<Point> at300 = b.ScreenPoints();
  ASSERT_EQ(at300.size(), 12u);
  EXPECT_EQ(b.ScreenCount(), 12);
  EXPECT_EQ(at300[0], (Point{14, 15, 0, 9}));
  EXPECT_EQ(at300[1], (Point{14, 16, 0, 9}));
  EXPECT_EQ(at300[2], (Point{14, 17, 0, 9}));
  EXPECT_EQ(at300[3], (Point{15, 14, 1, 9}));  // (5, 4) side 8: the bottom row y1 = 14

  b.Scale(50);
  const std::vector<Point> at50 = b.ScreenPoints();
  ASSERT_EQ(at50.size(), 4u);
  EXPECT_EQ(at50[0], (Point{2, 2, 0, 9}));
  EXPECT_EQ(at50[1], (Point{2, 2, 1, 9}));  // shares (2, 2) with the first edge
  EXPECT_EQ(at50[2], (Point{2, 3, 2, 11}));
  EXPECT_EQ(at50[3], (Point{3, 2, 3, 11}));

  // A full selection 13 wide: W' = Round(6.5) = 6, so the right frame column
  // x = 12 lands on 5, not 6.
  TKelSelect all(13, 4, false);
  all.SelectAll();
  TSelectionBorder f(13, 4);
  f.Build(all);
  f.Scale(50);
  for (const Point& p : f.ScreenPoints()) {
    EXPECT_LE(p.x, 5);
    EXPECT_LE(p.y, 1);
  }
  const std::vector<Point> fp = f.ScreenPoints();
  EXPECT_EQ(fp[1], (Point{5, 0, 1, 12}));  // (12, 0) side 2
}

TEST(SelectionBorderScale, MatchesThePlainLoopAtEveryZoomOfTheTable) {
  std::mt19937 rng(11);
  TKelSelect sel(37, 23, false);
  for (int i = 0; i < 60; ++i) sel.Mask.SetPixel(int32_t(rng() % 37), int32_t(rng() % 23), 255);
  sel.HasSelection = true;
  TSelectionBorder b(37, 23);
  b.Build(sel);
  ReferenceBorder ref(37, 23);
  ref.Build(sel);
  for (int32_t zoom : {1, 7, 25, 33, 50, 67, 100, 150, 300, 400, 1600}) {
    b.Scale(zoom);
    ref.Scale(zoom);
    EXPECT_EQ(b.ScreenCount(), static_cast<int64_t>(ref.points.size())) << zoom;
    EXPECT_EQ(b.ScreenPoints(), ReferencePoints(ref)) << zoom;
  }
}

QImage Canvas(int w, int h, uint32_t fill = 0xFF336699u) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(fill);
  return image;
}

TEST(SelectionBorderDraw, ColoursStepsAndClientBounds) {
  // A 6 x 1 selected row gives a run of edges along x; the colour of a point
  // is bit 2 of (x + y + steps).
  TKelSelect sel(20, 5, false);
  for (int32_t x = 2; x < 18; ++x) sel.Mask.SetPixel(x, 2, 255);
  sel.HasSelection = true;
  TSelectionBorder b(20, 5);
  b.Build(sel);
  b.Scale(100);
  const TPoint origin{3, 1};
  const int cw = 18, ch = 5;  // the client is narrower than the bitmap
  const QImage before = Canvas(30, 8);
  QImage start = before;
  b.Draw(start, cw, ch, origin);
  for (int step = 0; step <= 8; ++step) {
    QImage image = before;
    const TRect r = b.Draw(image, cw, ch, origin);
    int written = 0;
    for (const Point& p : b.ScreenPoints()) {
      const int px = origin.X + p.x, py = origin.Y + p.y;
      const uint32_t got = reinterpret_cast<const uint32_t*>(image.constScanLine(py))[px];
      if (px >= cw || py >= ch) {
        EXPECT_EQ(got, 0xFF336699u) << px;  // outside the client: untouched
        continue;
      }
      const Edge e = b.EdgeAt(p.edge);
      const bool black = ((e.x + e.y + step) & 4) != 0;
      EXPECT_EQ(got, black ? 0xFF000000u : 0xFFFFFFFFu) << px << "," << py << " step " << step;
      EXPECT_GE(px, r.Left);
      EXPECT_LT(px, r.Right);
      EXPECT_GE(py, r.Top);
      EXPECT_LT(py, r.Bottom);
      ++written;
    }
    EXPECT_GT(written, 0);
    if (step == 8) {
      EXPECT_EQ(image, start);  // period of eight steps
    }
    b.Step();
  }
  // The step counter wraps at 256.
  for (int i = b.Steps(); i < 256; ++i) b.Step();
  EXPECT_EQ(b.Steps(), 0);
  QImage wrapped = before;
  b.Draw(wrapped, cw, ch, origin);
  EXPECT_EQ(wrapped, start);

  // A client larger than the bitmap writes only inside the bitmap, at 100 %
  // and above (the pixel list and the per-edge spans).
  for (const int32_t zoom : {100, 300}) {
    b.Scale(zoom);
    QImage small = Canvas(12, 4);
    const TRect r = b.Draw(small, 500, 500, {-2, 0});
    EXPECT_LE(r.Right, 12);
    EXPECT_LE(r.Bottom, 4);
    TKelLayer layer(20, 5);
    b.Erase(small, 500, 500, {-2, 0}, layer);
  }
}

// A complex mask at several zooms and origins: Draw and Erase after Steps,
// Scales, origin changes and a Build without a Scale equal the plain loop
// byte for byte (the pixels outside the client included).
TEST(SelectionBorderDraw, FastDrawAndStepEqualThePlainLoop) {
  const int32_t W = 61, H = 47;
  std::mt19937 rng(3);
  auto randomSelection = [&] {
    TKelSelect sel(W, H, false);
    for (int d = 0; d < 12; ++d) {
      const int cx = int(rng() % W), cy = int(rng() % H), r = 1 + int(rng() % 9);
      const uint8_t v = (d % 4 == 3) ? 0 : 255;
      for (int x = cx - r; x <= cx + r; ++x)
        for (int y = cy - r; y <= cy + r; ++y)
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) sel.Mask.SetPixel(x, y, v);
    }
    sel.Mask.SetPixel(0, 0, 200);
    sel.Mask.SetPixel(W - 1, 10, 255);
    sel.HasSelection = true;
    return sel;
  };
  TKelLayer layer(W - 9, H - 5);  // smaller planes: some edge pixels lie outside them
  for (int32_t x = 0; x < W - 9; ++x)
    for (int32_t y = 0; y < H - 5; ++y) {
      layer.R.SetPixel(x, y, uint8_t(x * 3));
      layer.G.SetPixel(x, y, uint8_t(y * 5));
      layer.B.SetPixel(x, y, uint8_t(x + y));
    }

  TSelectionBorder fast(W, H);
  ReferenceBorder ref(W, H);
  std::vector<ReferenceBorder::Edge> storage;  // the edge storage with its stale tail
  auto build = [&](const TKelSelect& sel) {
    fast.Build(sel);
    ref.Build(sel);
    if (storage.size() < ref.edges.size()) storage.resize(ref.edges.size());
    std::copy(ref.edges.begin(), ref.edges.end(), storage.begin());
  };
  const int cw = 90, ch = 70;
  QImage a = Canvas(120, 100), r = Canvas(120, 100);
  auto compare = [&](const char* what) {
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) ASSERT_EQ(a.pixel(x, y), r.pixel(x, y)) << what << " at " << x << "," << y;
    for (int y = 0; y < a.height(); ++y)
      for (int x = cw; x < a.width(); ++x)
        ASSERT_EQ(reinterpret_cast<const uint32_t*>(a.constScanLine(y))[x], 0xFF336699u) << what;
  };

  build(randomSelection());
  struct Op {
    int32_t zoom;
    TPoint origin;
    int steps;
  } const ops[] = {{100, {5, 3}, 1},     {100, {-7, 2}, 3},  {33, {0, 0}, 2}, {50, {10, 20}, 5},
                   {300, {-40, -50}, 4}, {150, {-3, -9}, 1}, {67, {2, 5}, 9}, {1600, {-500, -300}, 2}};
  int k = 0;
  for (const Op& op : ops) {
    fast.Scale(op.zoom);
    ref.Scale(op.zoom);
    for (int s = 0; s < op.steps; ++s) {
      fast.Step();
      ref.Step();
      fast.Draw(a, cw, ch, op.origin);
      ref.Draw(r, cw, ch, op.origin);
      compare("draw");
    }
    fast.Erase(a, cw, ch, op.origin, layer);
    ref.Erase(r, cw, ch, op.origin, layer, storage);
    compare("erase");
    fast.Draw(a, cw, ch, op.origin);
    ref.Draw(r, cw, ch, op.origin);
    compare("draw after erase");
    if (++k % 3 == 0) {
      // A new selection without a Scale: the old points are drawn and erased
      // with the edge list as it now stands.
      build(randomSelection());
      fast.Step();
      ref.Step();
      fast.Draw(a, cw, ch, {op.origin.X + 7, op.origin.Y});
      ref.Draw(r, cw, ch, {op.origin.X + 7, op.origin.Y});
      compare("draw after build");
      fast.Erase(a, cw, ch, {op.origin.X + 7, op.origin.Y}, layer);
      ref.Erase(r, cw, ch, {op.origin.X + 7, op.origin.Y}, layer, storage);
      compare("erase after build");
    }
  }
}

TEST(SelectionBorderErase, RestoresThePlaneValuesInsideTheArraysOnly) {
  const TKelSelect sel = MaskOf(12, 10, {{{5, 5}, 255}, {{9, 5}, 255}});
  TSelectionBorder b(12, 10);
  b.Build(sel);
  b.Scale(200);
  TKelLayer layer(9, 10, 40, 40);  // offset planes: read by array index; x = 9 and 10 lie outside
  for (int32_t x = 0; x < 9; ++x)
    for (int32_t y = 0; y < 10; ++y) {
      layer.R.MutableColumn(x)[y] = uint8_t(10 + x);
      layer.G.MutableColumn(x)[y] = uint8_t(20 + y);
      layer.B.MutableColumn(x)[y] = 30;
    }
  QImage image = Canvas(40, 30, 0xFF000000u);
  b.Draw(image, 40, 30, {1, 1});
  const QImage drawn = image;
  b.Erase(image, 40, 30, {1, 1}, layer);
  for (const Point& p : b.ScreenPoints()) {
    const Edge e = b.EdgeAt(p.edge);
    const uint32_t got = reinterpret_cast<const uint32_t*>(image.constScanLine(1 + p.y))[1 + p.x];
    const uint32_t was = reinterpret_cast<const uint32_t*>(drawn.constScanLine(1 + p.y))[1 + p.x];
    if (e.x >= 9) {
      EXPECT_EQ(got, was) << e.x;  // left as drawn
    } else {
      EXPECT_EQ(got, 0xFF000000u | uint32_t(10 + e.x) << 16 | uint32_t(20 + e.y) << 8 | 30u) << e.x << "," << e.y;
    }
  }
}

}  // namespace
}  // namespace vz
