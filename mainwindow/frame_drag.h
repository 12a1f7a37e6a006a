#pragma once
// The widget-free geometry of the move tool's layer frame and of the rotate
// tool: the drag mode of a frame hit, the frame after a drag step, the
// angle between two points about a centre and the free-transform preview's
// coarseness by zoom.

#include <array>
#include <cstdint>

#include "platform/core/rect.h"

namespace vz::frame {

// C0 top left, C1 top right, C2 bottom left, C3 bottom right, the centre.
using Frame = std::array<TPoint, 5>;

// The drag mode of frame hit code Hit (0 nothing, 1 rotation handle, 2..5
// corners C0..C3, 6 top, 7 right, 8 left, 9 bottom midpoints) and, for the
// corners and sides, the anchor (a corner of Frame): 0 move, 1 rotate,
// 2 uniform scale, 3..6 corner with Shift (C0..C3), 7 top, 8 right,
// 9 bottom, 10 left.
struct ModeChoice {
  int mode = 0;
  TPoint anchor;
};
ModeChoice FrameModeOf(int hit, bool shift, const Frame& frame);

// The references of one drag, taken at the press: the press point is the
// rotation and the scale reference; `start` is advanced by mode 0.
struct Drag {
  int mode = 0;
  TPoint anchor;
  Frame copy{};
  TPoint rotationRef;
  TPoint scaleRef;
  TPoint start;
};

// One drag step to image point M. Returns false and leaves Frame unchanged
// when the step divides by zero or gives a value that is not finite. Mode 0
// moves the frame by M - start and advances start.
bool DragFrame(Drag& drag, Frame& frame, TPoint m);

// The angle in degrees from S to E about C (atan2 in screen coordinates, y
// downwards: a quarter turn clockwise on screen is +90).
double TurnDegrees(TPoint s, TPoint e, TPoint c);

// The move tool's repeat rule: a step of d² >= 2500 applies at once.
inline bool RepeatStepReached(int64_t d2) { return d2 >= 2500; }

// The free-transform preview's coarseness: 0 above 100 %, 1 for 51..100,
// 2 for 26..50, 3 at 25 and below.
int TransformCoarseness(int32_t zoom);

// |B - A| by Sqrt.
double Length(TPoint a, TPoint b);

// The free-transform state from the frame: angle (radians) of C0-C2 minus
// the initial angle, x scale |C2 - C0| / initialLeft, y scale |C1 - C0| /
// initialTop.
struct TransformState {
  double angle = 0.0, scaleX = 1.0, scaleY = 1.0;
};
TransformState TransformOf(const Frame& frame, double initialAngle, double initialLeft, double initialTop);

}  // namespace vz::frame
