#pragma once
// The warp view renderer: draws the warping workspace's proxy (or its
// unwarped comparison) from its R, G, B planes into a 32-bit view bitmap at
// a zoom, with the painted warp mask tinted red and a darkening wherever the
// warp restriction is below full. Nearest sampling by a running column
// position; a box mean below 101 % when smoothing is asked. Widget-free: the
// caller gives the target rows and the display transform.
//
// Also here: the workspace's rectangle rules and the pure numbers of the
// warping panel (proxy percent, zoom rescale, brush mappings, cursor size,
// mouth rectangle).

#include <cstdint>
#include <functional>

#include "panels/warp_area.h"
#include "platform/core/rect.h"

namespace vz {

class TChannel;

struct TWarpViewSource {
  // The shown layer's planes (warpLayer, or the comparison warpBackupLayer).
  const TChannel* r = nullptr;
  const TChannel* g = nullptr;
  const TChannel* b = nullptr;
  // The painted warp mask (may be null: reads 0).
  const TChannel* mask = nullptr;
  // The restriction's plane and its has-selection flag (null: reads 0).
  const TChannel* restriction = nullptr;
  bool restrictionActive = false;
  // The proxy's extent and the partial redraw rectangle (warpArea).
  int32_t width = 0;
  int32_t height = 0;
  TRect redraw;
};

// Format_RGB32 rows: bytes blue, green, red, 0xFF.
struct TWarpViewTarget {
  uint8_t* bits = nullptr;
  int64_t bytesPerLine = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// In-place display transform of Count pixels (may run on several threads at
// once); empty: none.
using TWarpDisplayTransform = std::function<void(uint8_t* pixels, int32_t count)>;

// Draws the view; returns the screen rectangle drawn (empty: nothing).
// Margins around the proxy are grey 127; the transform converts only the
// inner span of each row. Nothing is written outside ClipRect or the target.
TRect RenderWarpViewInto(const TWarpViewSource& source, const TWarpViewTarget& target, int32_t zoom, TPoint origin,
                         const TRect& clipRect, bool partial, bool smooth, bool maskOverlay,
                         const TWarpDisplayTransform& transform);

// ---- rectangle rules ----
// Adds a brush square to the update rectangle (replaced when empty, else the
// union), clamps it to the area, copies it into the redraw rectangle and
// grows the changed area by plain min/max while PreviewActive, else makes it
// the changed area and sets PreviewActive.
void AddWarpDirtyRect(TWarpArea& area, bool& previewActive, const TRect& square);

// ---- pure numbers ----
// The proxy percent of a picture whose longer side is L: Round(160000 / L)
// (at least 1) above 1600, else 100.
int32_t WarpProxyPercent(int64_t longerSide);
// The workspace zoom for a picture zoom (only when L > 1600):
// Round(L x zoom / 1600); and the way back, Round(zoom / (L / 1600)).
int32_t WarpZoomIn(int64_t longerSide, int32_t zoom);
int32_t WarpZoomOut(int64_t longerSide, int32_t zoom);
// The opacity edit (percent) of a bar position: position x 100 div 255; the
// bar position of a typed percent: Round(value x 255 / 100).
int32_t WarpOpacityPercent(int32_t position);
int32_t WarpOpacityPosition(int32_t percent);
// The cursor's diameter for a tool and a brush size (0: no circle; -1: not a
// warp cursor tool), and the circle on screen: max(1, Round(d x zoom / 100)).
int32_t WarpCursorDiameter(int32_t tool, int32_t size);
int32_t WarpCursorScreenSize(int32_t diameter, int32_t zoom);
// The area of a mouth warp from the mask's bounding box (empty box: empty).
TRect WarpMouthRect(const TRect& box, int32_t width, int32_t height);

}  // namespace vz
