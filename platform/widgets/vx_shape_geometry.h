#pragma once
// Geometry of the shape-handle control without a widget: the layer frame's
// midpoints and rotation handle, the quadratic curve through its handles and
// the two hit tests. The control and the tests call these.

#include <array>

#include "platform/core/rect.h"

namespace vz {

// The layer frame: four corners and the centre, with the derived handles.
struct TFrameHandles {
  TPoint C0, C1, C2, C3;  // top left, top right, bottom left, bottom right
  TPoint centre;
  TPoint M01, M13, M32, M20;  // midpoints of the top, right, bottom and left sides
  TPoint rotation;            // 70 % of the way from the centre to M20
};

// Stores the corners and the centre and derives the handles: each midpoint
// coordinate is (a + b) / 2 rounded toward zero; the rotation handle is
// (Round(0.7 M20.x + 0.3 centre.x), Round(0.7 M20.y + 0.3 centre.y)), half to
// even.
TFrameHandles MakeFrameHandles(TPoint c0, TPoint c1, TPoint c2, TPoint c3, TPoint centre);

// Hit codes of FrameHitTest: 0 nothing, 1 rotation handle, 2..5 corners C0..C3,
// 6 top (M01), 7 right (M13), 8 left (M20), 9 bottom (M32).
// A handle is hit when |x - hx| < 5 and |y - hy| < 5 (< 10 for the rotation
// handle); corners first, then the midpoints M01, M13, M32, M20, then the
// rotation handle.
int FrameHitTest(const TFrameHandles& frame, int x, int y);

// The handles of the two curves: P0, P2 the ends, P1 the control point of the
// upper arc, P3 that of the lower arc (eye shape only); the same for Q.
struct TCurveHandles {
  std::array<TPoint, 4> P{};
  std::array<TPoint, 4> Q{};
};

// The handles a Width x Height control starts with (integer division):
// P0 (w/2 - 5, h - h/4), P1 (w/4, h/4), P2 (0, h/2), P3 (w/4, h);
// Q0 (w, h/2), Q1 (w - w/4, h/4), Q2 (w/2 + 5, h - h/4), Q3 (w - w/4, h).
TCurveHandles DefaultCurveHandles(int width, int height);

// Hit codes of CurveHitTest: 3 P0, 4 Q0, 5 P1, 6 Q1, 7 P2, 8 Q2 and, with the
// eye shape, 9 P3 and 10 Q3 (|dx| < 7 and |dy| < 7, in that order); then 1
// strictly inside the first curve's box (P0..P2, and P3 with the eye shape),
// 2 strictly inside the second's; otherwise 0.
int CurveHitTest(const TCurveHandles& curves, bool eyeShape, int x, int y);

// The quadratic curve from p0 to p2 with control point p1 as 21 points:
// point i = Round((1 - t)^2 p0 + 2 t (1 - t) p1 + t^2 p2) per coordinate,
// t = i / 20, half to even.
std::array<TPoint, 21> QuadraticCurvePoints(TPoint p0, TPoint p1, TPoint p2);

}  // namespace vz
