/*
 * Turns mouse drags on a four-cornered frame into new corner positions. A hit number becomes a
 * mode and an anchor through FrameModeOf(), DragFrame() applies that mode to each mouse position,
 * and TransformOf() reads angle and scales back from the result. Apart from plain moves, new
 * corners are computed from the copy held in the drag state, so rounding does not build up from
 * one mouse position to the next. A step whose result is not finite or does not fit an int is
 * refused, and the frame stays as it was.
 */
#include "mainwindow/frame_drag.h"

#include <cmath>
#include <limits>
#include <optional>

#include "platform/core/numbers.h"

namespace vz::frame {

namespace {

// C0 and C1 form the top side, C2 and C3 the bottom, so C0 lies diagonally opposite C3 and C1
// opposite C2. The fifth point is the centre.
constexpr size_t kC0 = 0, kC1 = 1, kC2 = 2, kC3 = 3, kCentre = 4;

// Round of a finite value that fits an int; nothing otherwise.
std::optional<int32_t> SafeRound(double v) {
  // Converting NaN, an infinity or an oversized double to int is undefined in C++, so these are
  // caught before the cast.
  if (!std::isfinite(v)) return std::nullopt;
  const double r = std::nearbyint(v);
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(r);
}

std::optional<TPoint> SafePoint(double x, double y) {
  const auto rx = SafeRound(x), ry = SafeRound(y);
  if (!rx || !ry) return std::nullopt;
  return TPoint{*rx, *ry};
}

// Widening before subtracting keeps differences of far apart coordinates from overflowing an int.
double D(int32_t v) { return static_cast<double>(v); }

// The corners next to corner I along the frame's sides.
std::array<size_t, 2> Neighbours(size_t i) {
  // The corner left out is the diagonal one, which serves as anchor when a corner is dragged.
  switch (i) {
    case kC0:
      return {kC1, kC2};
    case kC1:
      return {kC0, kC3};
    case kC2:
      return {kC0, kC3};
    default:
      return {kC1, kC2};
  }
}

}  // namespace

double Length(TPoint a, TPoint b) {
  const double dx = D(b.X) - a.X, dy = D(b.Y) - a.Y;
  return std::sqrt(dx * dx + dy * dy);
}

namespace {

void RecomputeCentre(Frame& f) {
  // Summed in 64 bits, as four large coordinates can exceed an int. The division truncates towards
  // zero: 7 / 4 gives 1 and -7 / 4 gives -1.
  const int64_t sx = int64_t(f[kC0].X) + f[kC1].X + f[kC2].X + f[kC3].X;
  const int64_t sy = int64_t(f[kC0].Y) + f[kC1].Y + f[kC2].Y + f[kC3].Y;
  f[kCentre] = {static_cast<int32_t>(sx / 4), static_cast<int32_t>(sy / 4)};
}

}  // namespace

ModeChoice FrameModeOf(int hit, bool shift, const Frame& f) {
  switch (hit) {
    case 1:
      return {1, {}};
    case 2:
      // The anchor is the corner diagonally opposite the grabbed one. Shift selects free resizing
      // (modes 3 to 6), otherwise mode 2 keeps the proportions.
      return {shift ? 3 : 2, f[kC3]};
    case 3:
      return {shift ? 4 : 2, f[kC2]};
    case 4:
      return {shift ? 5 : 2, f[kC1]};
    case 5:
      return {shift ? 6 : 2, f[kC0]};
    case 6:
      return {7, f[kC3]};
    case 7:
      return {8, f[kC0]};
    case 8:
      // Hits 8 and 9 map crosswise to modes 10 and 9: left side and bottom side.
      return {10, f[kC3]};
    case 9:
      return {9, f[kC0]};
    default:
      return {0, {}};
  }
}

bool DragFrame(Drag& drag, Frame& frame, TPoint m) {
  const Frame& c = drag.copy;
  // Work goes into a copy, so a refusal halfway through leaves no half-moved frame.
  Frame next = frame;
  switch (drag.mode) {
    case 0: {
      const int64_t dx = int64_t(m.X) - drag.start.X, dy = int64_t(m.Y) - drag.start.Y;
      for (TPoint& p : next) {
        const int64_t x = p.X + dx, y = p.Y + dy;
        if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max() ||
            y < std::numeric_limits<int32_t>::min() || y > std::numeric_limits<int32_t>::max())
          return false;
        p = {static_cast<int32_t>(x), static_cast<int32_t>(y)};
      }
      frame = next;
      // The shift is applied to the current frame, so the start must advance with it. From 10 to
      // 13 moves by 3, then on to 15 by 2 more.
      drag.start = m;
      return true;
    }
    case 1: {
      const TPoint centre = frame[kCentre];
      const TPoint k = c[kCentre];
      // The turn is the angle from the reference point to the mouse, seen from the centre. With y
      // downwards a positive angle turns clockwise on screen: offset (5, 0) turned by 90 degrees
      // becomes (0, 5).
      const double theta = std::atan2(D(m.Y) - centre.Y, D(m.X) - centre.X) -
                           std::atan2(D(drag.rotationRef.Y) - centre.Y, D(drag.rotationRef.X) - centre.X);
      const double cs = std::cos(theta), sn = std::sin(theta);
      for (size_t i = 0; i < 4; ++i) {
        const double x = D(c[i].X) - k.X, y = D(c[i].Y) - k.Y;
        const auto p = SafePoint(x * cs - y * sn + k.X, x * sn + y * cs + k.Y);
        if (!p) return false;
        next[i] = *p;
      }
      break;
    }
    case 2: {
      const TPoint a = drag.anchor;
      double ratio;
      // The axis on which the mouse is farther from the anchor decides. With anchor (0, 0),
      // reference (100, 50) and mouse (150, 60), the ratio is 1.5 and the corner goes to (150,
      // 75). Crossing the anchor makes it negative and mirrors the frame.
      if (std::abs(int64_t(m.Y) - a.Y) < std::abs(int64_t(m.X) - a.X)) {
        ratio = (D(m.X) - a.X) / (D(drag.scaleRef.X) - a.X);
      } else {
        ratio = (D(m.Y) - a.Y) / (D(drag.scaleRef.Y) - a.Y);
      }
      // A reference level with the anchor on the chosen axis divides by zero and is refused here.
      if (!std::isfinite(ratio)) return false;
      for (size_t i = 0; i < 5; ++i) {
        const auto p = SafePoint(a.X + ratio * (D(c[i].X) - a.X), a.Y + ratio * (D(c[i].Y) - a.Y));
        if (!p) return false;
        next[i] = *p;
      }
      break;
    }
    case 3:
    case 4:
    case 5:
    case 6: {
      // Modes 3 to 6 stand for corners C0 to C3.
      const size_t dragged = size_t(drag.mode - 3);
      const TPoint a = drag.anchor;
      next[dragged] = m;
      for (size_t n : Neighbours(dragged)) {
        const double nx = D(c[n].X) - a.X, ny = D(c[n].Y) - a.Y;
        const double len2 = nx * nx + ny * ny;
        // Projects the mouse onto the original side from the anchor, which keeps the side
        // directions. With anchor (0, 0), neighbour (100, 0) and mouse (60, 80), t is 0.6 and the
        // neighbour moves to (60, 0). A side of zero length gives no finite t.
        const double t = ((D(m.X) - a.X) * nx + (D(m.Y) - a.Y) * ny) / len2;
        if (!std::isfinite(t)) return false;
        const auto p = SafePoint(a.X + t * nx, a.Y + t * ny);
        if (!p) return false;
        next[n] = *p;
      }
      break;
    }
    case 7:
    case 8:
    case 9:
    case 10: {
      // Dragged side's corners with their partners on the opposite side, and E.
      size_t s0, s1, p0, p1;
      TPoint e0, e1;  // E = e0 - e1
      switch (drag.mode) {
        case 7:  // top: C0 from C2, C1 from C3; E = C0 - C2
          s0 = kC0, p0 = kC2, s1 = kC1, p1 = kC3, e0 = c[kC0], e1 = c[kC2];
          break;
        case 8:  // right: C1 from C0, C3 from C2; E = C1 - C0
          s0 = kC1, p0 = kC0, s1 = kC3, p1 = kC2, e0 = c[kC1], e1 = c[kC0];
          break;
        case 9:  // bottom: C2 from C0, C3 from C1; E = C2 - C0
          s0 = kC2, p0 = kC0, s1 = kC3, p1 = kC1, e0 = c[kC2], e1 = c[kC0];
          break;
        default:  // left: C0 from C1, C2 from C3; E = C0 - C1
          s0 = kC0, p0 = kC1, s1 = kC2, p1 = kC3, e0 = c[kC0], e1 = c[kC1];
          break;
      }
      const double msx = (D(c[s0].X) + c[s1].X) / 2, msy = (D(c[s0].Y) + c[s1].Y) / 2;
      const double mox = (D(c[p0].X) + c[p1].X) / 2, moy = (D(c[p0].Y) + c[p1].Y) / 2;
      const double ex = D(e0.X) - e1.X, ey = D(e0.Y) - e1.Y;
      // Measures the mouse along the line joining the midpoints of both sides; t = 1 leaves the
      // dragged side in place. For a top side at y 0, a bottom at 100 and the mouse at -50, t is
      // 1.5 and the top moves to -50.
      const double t = ((m.X - mox) * (msx - mox) + (m.Y - moy) * (msy - moy)) / (ex * ex + ey * ey);
      if (!std::isfinite(t)) return false;
      for (auto [s, p] : {std::pair{s0, p0}, std::pair{s1, p1}}) {
        const auto q = SafePoint(c[p].X + t * (D(c[s].X) - c[p].X), c[p].Y + t * (D(c[s].Y) - c[p].Y));
        if (!q) return false;
        next[s] = *q;
      }
      break;
    }
    default:
      return false;
  }
  // Mode 1 keeps the centre and mode 2 scales it with the corners; the later modes move only some
  // corners, so it is averaged anew.
  if (drag.mode >= 3) RecomputeCentre(next);
  frame = next;
  return true;
}

// The difference is not wrapped: from 170 to -170 degrees it gives -340, the same turn as 20.
double TurnDegrees(TPoint s, TPoint e, TPoint c) {
  const double a0 = std::atan2(D(s.Y) - c.Y, D(s.X) - c.X);
  const double a1 = std::atan2(D(e.Y) - c.Y, D(e.X) - c.X);
  return (a1 - a0) * 180.0 / 3.14159265358979323846;
}

// The limits belong to the coarser step: zoom 100 gives 1, 50 gives 2 and 25 gives 3.
int TransformCoarseness(int32_t zoom) {
  if (zoom > 100) return 0;
  if (zoom > 50) return 1;
  if (zoom > 25) return 2;
  return 3;
}

// The angle is in radians, unlike TurnDegrees(), and follows the left side from C0 to C2. scaleX
// comes from that left side and scaleY from the top side. Both initial lengths must be non-zero,
// as they are divisors.
TransformState TransformOf(const Frame& f, double initialAngle, double initialLeft, double initialTop) {
  TransformState t;
  t.angle = std::atan2(D(f[kC2].Y) - f[kC0].Y, D(f[kC2].X) - f[kC0].X) - initialAngle;
  t.scaleX = Length(f[kC0], f[kC2]) / initialLeft;
  t.scaleY = Length(f[kC0], f[kC1]) / initialTop;
  return t;
}

}  // namespace vz::frame
