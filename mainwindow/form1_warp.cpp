// The warping workspace of the main window: the repeat timer of the held
// tools and the quarter turn of the warp work objects.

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
#include "platform/core/progress.h"
#include "platform/widgets/image_view.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/warp_field.h"

namespace vz {

// ---- the warp view ------------------------------------------------------------------------
void TForm1::RenderWarpView(ImageView* image, int32_t zoom, TPoint origin, const TRect& clipRect, bool partial,
                            bool smooth, bool maskOverlay) {
  if (!warpLayer || image == nullptr) return;
  const TKelLayer* shown = warpShowResult != 0 ? warpLayer.get() : warpBackupLayer.get();
  if (shown == nullptr) return;
  TWarpViewSource source;
  source.r = &shown->R;
  source.g = &shown->G;
  source.b = &shown->B;
  source.mask = warpMask ? &warpMask->Mask : nullptr;
  source.restriction = warpSelection ? &warpSelection->Mask : nullptr;
  source.restrictionActive = warpSelection && warpSelection->HasSelection;
  source.width = warpArea.width;
  source.height = warpArea.height;
  source.redraw = warpArea.redraw;
  QImage& bitmap = image->Bitmap();
  if (bitmap.isNull()) return;
  const TWarpViewTarget target{bitmap.bits(), bitmap.bytesPerLine(), bitmap.width(), bitmap.height()};
  TWarpDisplayTransform transform;
  if (GlobalCMS().GetEnabled()) {
    const TmyCMS* cms = &GlobalCMS();
    transform = [cms](uint8_t* pixels, int32_t count) { cms->TransformForDisplay(pixels, pixels, count); };
  }
  const TRect drawn =
      RenderWarpViewInto(source, target, zoom, origin, clipRect, partial, smooth, maskOverlay, transform);
  if (!drawn.IsEmpty())
    image->update(drawn.Left, drawn.Top, static_cast<int>(drawn.Width()), static_cast<int>(drawn.Height()));
}

void TForm1::RenderWarpView() {
  RenderWarpView(Image1, zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()}, false, true,
                 warpMaskOverlay);
}

void TForm1::AddWarpDirtyRect(int left, int top, int right, int bottom) {
  vz::AddWarpDirtyRect(warpArea, previewActive, TRect{left, top, right, bottom});
}

void TForm1::ClearWarpDirtyRect() { ResetRect(warpArea.update); }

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
void TForm1::RotateWarpLayers(bool counterClockwise) {
  IProgress& progress = Progress();
  progress.SetTotal(2);
  if (warpSourceLayer) warpSourceLayer->Rotate90(counterClockwise);
  progress.Step();
  if (warpLayer) warpLayer->Rotate90(counterClockwise);
  progress.Step();
  if (warpSelection) warpSelection->Rotate90(counterClockwise);
  // The painted mask turns too, and the area takes the turned size, so that
  // every later read stays inside the planes (the field's samplers clamp).
  if (warpMask) warpMask->Rotate90(counterClockwise);
  std::swap(warpArea.width, warpArea.height);
  progress.Step();
  ProgressBar1->setValue(ProgressBar1->maximum());
}

}  // namespace vz
