// The warping workspace of the main window: the warp view and rectangle
// members over the workspace (panels/warp_workspace), the repeat timer of the
// held tools and the quarter turn of the warp work objects.

#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "mainwindow/tool_rules.h"
#include "panels/warp_view.h"
#include "panels/warp_workspace.h"
#include "platform/core/progress.h"
#include "platform/widgets/image_view.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/warp_field.h"

namespace vz {

// ---- the warp view ------------------------------------------------------------------------
void TForm1::RenderWarpView(ImageView* image, int32_t zoom, TPoint origin, const TRect& clipRect, bool partial,
                            bool smooth, bool maskOverlay) {
  const int32_t view = image == Image1 ? 1 : image == Image2 ? 2 : 0;
  if (warpLayer && view != 0) Warp().Render(view, zoom, origin, clipRect, partial, smooth, maskOverlay);
}

void TForm1::RenderWarpView() {
  RenderWarpView(Image1, zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()}, false, true,
                 warpMaskOverlay);
}

void TForm1::AddWarpDirtyRect(int left, int top, int right, int bottom) {
  Warp().AddDirtyRect(TRect{left, top, right, bottom});
}

void TForm1::ClearWarpDirtyRect() { Warp().ClearDirtyRect(); }

// ---- repeat timer ----------------------------------------------------------------------------
void TForm1::tmrrepeatCommandTimer() {
  switch (currentTool) {
    case 32:
      UpdateFreeTransform(true);
      tmrrepeatCommand->stop();
      break;
    case 33: {
      tmrrepeatCommand->stop();
      if (!filter || filter->IsHistoryBusy()) break;
      const TPoint s = ImagePointOf(toolPoints.dragStart.X, toolPoints.dragStart.Y, viewOrigin, zoomPercent);
      const TPoint e = ImagePointOf(mousePos.X, mousePos.Y, viewOrigin, zoomPercent);
      const TPoint c = filter->GetDisplayCentre();
      const double angle =
          (std::atan2(double(e.Y) - c.Y, double(e.X) - c.X) - std::atan2(double(s.Y) - c.Y, double(s.X) - c.X)) *
          180.0 / std::numbers::pi;
      const TRect client{0, 0, Image1->width(), Image1->height()};
      filter->BuildRotatedViewBuffer(zoomPercent, viewOrigin, client, angle);
      filter->PaintView(Image1->Bitmap(), {}, 100, TPoint{std::max(0, viewOrigin.X), std::max(0, viewOrigin.Y)}, client,
                        false, false, 5, true);
      Image1->update();
      break;
    }
    case 153:
    case 154:
    case 155:
    case 156:
    case 160:
      // The opening disables the window while it replaces the work objects;
      // a tick then does nothing.
      if (!warpLayer || !isEnabled()) break;
      ApplyToolAt(currentTool, ImagePointOf(mousePos.X, mousePos.Y, viewOrigin, zoomPercent));
      break;
    default:
      break;
  }
}

// ---- quarter turn -----------------------------------------------------------------------------
void TForm1::RotateWarpLayers(bool counterClockwise) { Warp().RotateLayers(counterClockwise); }

}  // namespace vz
