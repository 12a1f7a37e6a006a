#pragma once
// The warping workspace's area record: the size of the warp layers and the
// three rectangles that the strokes keep, in the proxy's pixel coordinates
// (Right and Bottom exclusive).

#include <cstdint>

#include "platform/core/rect.h"

namespace vz {

struct TWarpArea {
  int32_t width = 0;
  int32_t height = 0;
  // The area touched since the last warp pass; emptied after each pass.
  TRect update;
  // A copy of the update rectangle for the next partial render.
  TRect redraw;
  // Everything touched since the workspace opened (or since Reset): the
  // region that OK warps.
  TRect changed;
};

}  // namespace vz
