/*
 * Traces the edge of a selection mask in document pixels, expands it to screen points at one zoom,
 * and paints or removes those points in an image. Build fills the edge list and Scale turns it
 * into points, so the old points stay in use after a new Build until Scale runs. Step and Draw
 * need the points alone, while Erase also reads edges and a layer. Scale restarts every phase, so
 * earlier steps do not carry over.
 */
#pragma once
// The selection outline as a plain loop, for tests and benchmarks: every
// screen point is stored with its own phase, Step increments every phase, and
// Draw and Erase test and write every point in order.

#include <QImage>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/core/rect.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace vz::testing {

class ReferenceBorder {
 public:
  struct Edge {
    int32_t x, y;
    uint8_t sides;
  };
  struct Point {
    int32_t x, y, edge;
    uint8_t phase;
  };

  ReferenceBorder(int32_t w, int32_t h) : W(w), H(h) {}

  void Build(const TKelSelect& sel) {
    edges.clear();
    if (!sel.HasSelection) return;
    auto m = [&](int32_t x, int32_t y) { return sel.Mask.GetPixel(x, y); };
    // The outermost pixels are left out so that all four neighbours exist. The edge is stored on
    // the unselected pixel: with only (5, 5) selected, (4, 5) gets side 2 and (5, 4) gets side 8.
    for (int32_t x = 1; x <= W - 2; ++x)
      for (int32_t y = 1; y <= H - 2; ++y) {
        if (m(x, y) >= 128) continue;
        uint8_t sides = 0;
        if (m(x + 1, y) >= 128) sides |= 2;
        if (m(x, y - 1) >= 128) sides |= 1;
        if (m(x - 1, y) >= 128) sides |= 4;
        if (m(x, y + 1) >= 128) sides |= 8;
        if (sides) edges.push_back({x, y, sides});
      }
    // At the picture's border no outer pixel can hold the line, so the selected pixel carries it
    // itself. A selected corner is stored twice, here and in the loop over x.
    for (int32_t y = 0; y < H; ++y) {
      if (m(0, y) > 128) edges.push_back({0, y, 4});
      if (m(W - 1, y) > 128) edges.push_back({W - 1, y, 2});
    }
    for (int32_t x = 0; x < W; ++x) {
      if (m(x, 0) > 128) edges.push_back({x, 0, 1});
      if (m(x, H - 1) > 128) edges.push_back({x, H - 1, 8});
    }
  }

  void Scale(int32_t zoom) {
    points.clear();
    const double s = zoom / 100.0;
    const int32_t W2 = static_cast<int32_t>(std::nearbyint(W * s));
    const int32_t H2 = static_cast<int32_t>(std::nearbyint(H * s));
    for (int32_t i = 0; i < static_cast<int32_t>(edges.size()); ++i) {
      const Edge& e = edges[static_cast<std::size_t>(i)];
      int32_t x0 = static_cast<int32_t>(std::trunc(s * e.x));
      int32_t y0 = static_cast<int32_t>(std::trunc(s * e.y));
      // x1 and y1 are inclusive. At zoom 300 column 2 covers 6 to 8; at zoom 50 it gives x0 = 1
      // and x1 = 0, raised to 1 below so that one point remains.
      int32_t x1 = static_cast<int32_t>(std::trunc(s * (e.x + 1))) - 1;
      int32_t y1 = static_cast<int32_t>(std::trunc(s * (e.y + 1))) - 1;
      if (x0 > W2 - 1) x0 = W2 - 1;
      if (x1 > W2 - 1) x1 = W2 - 1;
      if (y0 > H2 - 1) y0 = H2 - 1;
      if (y1 > H2 - 1) y1 = H2 - 1;
      if (x1 < x0) x1 = x0;
      if (y1 < y0) y1 = y0;
      const uint8_t phase = static_cast<uint8_t>(e.x + e.y);
      if (e.sides & 1)
        for (int32_t i2 = x0; i2 <= x1; ++i2) points.push_back({i2, y0, i, phase});
      if (e.sides & 2)
        for (int32_t j = y0; j <= y1; ++j) points.push_back({x1, j, i, phase});
      if (e.sides & 4)
        for (int32_t j = y0; j <= y1; ++j) points.push_back({x0, j, i, phase});
      if (e.sides & 8)
        for (int32_t i2 = x0; i2 <= x1; ++i2) points.push_back({i2, y1, i, phase});
    }
  }

  void Step() {
    ++steps;
    // The byte can wrap at 256 without a jump, since Draw's pattern repeats every 8: phases 0 to 3
    // are white, 4 to 7 black.
    for (Point& p : points) ++p.phase;
  }

  void Draw(QImage& image, int32_t cw, int32_t ch, TPoint origin) const {
    for (const Point& p : points) {
      const int32_t px = origin.X + p.x, py = origin.Y + p.y;
      if (px >= 0 && px < cw && py >= 0 && py < ch)
        reinterpret_cast<uint32_t*>(image.scanLine(py))[px] = (p.phase & 4) ? 0xFF000000u : 0xFFFFFFFFu;
    }
  }

  // The edge list is read at the point's edge index; `edgeStorage` is the
  // outline's edge storage, whose entries past the count are left from
  // earlier builds.
  void Erase(QImage& image, int32_t cw, int32_t ch, TPoint origin, const TKelLayer& layer,
             const std::vector<Edge>& edgeStorage) const {
    for (const Point& p : points) {
      const int32_t px = origin.X + p.x, py = origin.Y + p.y;
      if (px < 0 || px >= cw || py < 0 || py >= ch) continue;
      // All points of an edge take the colour of its one document pixel.
      const Edge& e = edgeStorage[static_cast<std::size_t>(p.edge)];
      if (e.x < 0 || e.y < 0 || e.x >= layer.R.Width() || e.y >= layer.R.Height()) continue;
      uint32_t& q = reinterpret_cast<uint32_t*>(image.scanLine(py))[px];
      q = (q & 0xFF000000u) | (uint32_t(layer.R.Column(e.x)[e.y]) << 16) | (uint32_t(layer.G.Column(e.x)[e.y]) << 8) |
          layer.B.Column(e.x)[e.y];
    }
  }

  int32_t W, H;
  std::vector<Edge> edges;
  std::vector<Point> points;
  uint8_t steps = 0;
};

}  // namespace vz::testing
