/*
 * Places the frame and curve handles, tells which handle or box lies under a point, and samples
 * quadratic curves. The functions keep no state: callers pass the handles into the hit tests.
 * Handles are tested in list order, so where they overlap the earlier entry wins, and 0 means
 * nothing was hit.
 */
#include "platform/widgets/vx_shape_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vz {

namespace {

TPoint Mid(TPoint a, TPoint b) { return TPoint{(a.X + b.X) / 2, (a.Y + b.Y) / 2}; }

int RoundHalfEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// Strict, and widened to 64 bits before subtracting: reach 5 accepts offsets -4 to 4.
bool Near(TPoint h, int x, int y, int reach) {
  return std::abs(int64_t(x) - h.X) < reach && std::abs(int64_t(y) - h.Y) < reach;
}

// Strictly inside the box spanned by the points.
bool InsideBox(const std::array<TPoint, 4>& pts, std::size_t count, int x, int y) {
  int left = pts[0].X, right = pts[0].X, top = pts[0].Y, bottom = pts[0].Y;
  for (std::size_t i = 1; i < count; ++i) {
    left = std::min(left, pts[i].X);
    right = std::max(right, pts[i].X);
    top = std::min(top, pts[i].Y);
    bottom = std::max(bottom, pts[i].Y);
  }
  return x > left && x < right && y > top && y < bottom;
}

}  // namespace

TFrameHandles MakeFrameHandles(TPoint c0, TPoint c1, TPoint c2, TPoint c3, TPoint centre) {
  TFrameHandles f;
  f.C0 = c0;
  f.C1 = c1;
  f.C2 = c2;
  f.C3 = c3;
  f.centre = centre;
  f.M01 = Mid(c0, c1);
  f.M13 = Mid(c1, c3);
  f.M32 = Mid(c3, c2);
  f.M20 = Mid(c2, c0);
  // Lies 30 percent of the way from M20 to the centre: 0 and 100 give 30.
  f.rotation = TPoint{RoundHalfEven(0.7 * f.M20.X + 0.3 * centre.X), RoundHalfEven(0.7 * f.M20.Y + 0.3 * centre.Y)};
  return f;
}

int FrameHitTest(const TFrameHandles& f, int x, int y) {
  const std::pair<TPoint, int> handles[] = {{f.C0, 2},  {f.C1, 3},  {f.C2, 4},  {f.C3, 5},
                                            {f.M01, 6}, {f.M13, 7}, {f.M32, 9}, {f.M20, 8}};
  for (const auto& [h, code] : handles)
    if (Near(h, x, y, 5)) return code;
  if (Near(f.rotation, x, y, 10)) return 1;
  return 0;
}

TCurveHandles DefaultCurveHandles(int w, int h) {
  TCurveHandles c;
  c.P = {TPoint{w / 2 - 5, h - h / 4}, TPoint{w / 4, h / 4}, TPoint{0, h / 2}, TPoint{w / 4, h}};
  c.Q = {TPoint{w, h / 2}, TPoint{w - w / 4, h / 4}, TPoint{w / 2 + 5, h - h / 4}, TPoint{w - w / 4, h}};
  return c;
}

int CurveHitTest(const TCurveHandles& c, bool eyeShape, int x, int y) {
  const std::pair<TPoint, int> handles[] = {{c.P[0], 3}, {c.Q[0], 4}, {c.P[1], 5}, {c.Q[1], 6},
                                            {c.P[2], 7}, {c.Q[2], 8}, {c.P[3], 9}, {c.Q[3], 10}};
  // The fourth points stand last in the list, so a count of 6 leaves them out.
  const std::size_t count = eyeShape ? 8 : 6;
  for (std::size_t i = 0; i < count; ++i)
    if (Near(handles[i].first, x, y, 7)) return handles[i].second;
  const std::size_t corners = eyeShape ? 4 : 3;
  // Boxes come after handles, so a handle inside its box keeps its own code; a point in both boxes
  // gives 1.
  if (InsideBox(c.P, corners, x, y)) return 1;
  if (InsideBox(c.Q, corners, x, y)) return 2;
  return 0;
}

std::array<TPoint, 21> QuadraticCurvePoints(TPoint p0, TPoint p1, TPoint p2) {
  std::array<TPoint, 21> pts{};
  pts[0] = p0;
  // The weights a, b and d add up to 1. Control values 0, 20 and 0 give 0.5 * 20 = 10 at i = 10,
  // and i = 20 gives exactly p2.
  for (int i = 1; i <= 20; ++i) {
    const double t = i / 20.0;
    const double a = (1 - t) * (1 - t);
    const double b = 2 * t * (1 - t);
    const double d = t * t;
    pts[static_cast<std::size_t>(i)] =
        TPoint{RoundHalfEven(a * p0.X + b * p1.X + d * p2.X), RoundHalfEven(a * p0.Y + b * p1.Y + d * p2.Y)};
  }
  return pts;
}

}  // namespace vz
