// The main window's views: the zoom and the scroll origin of Image1, the
// strips a scroll repaints, the second view, the zoom buttons, keys and
// combo, the hand pan, the fit of a new picture, the resize, the two view
// timers, the buttons that show the original while held and the view radios.
// The arithmetic lives in view_scroll.{h,cpp}; these members apply it to
// the window.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstring>

#include "engine/memorystatus.h"
#include "engine/my_filter.h"
#include "mainwindow/canvas_engine.h"
#include "mainwindow/form1.h"
#include "mainwindow/view_scroll.h"
#include "platform/core/globals.h"
#include "platform/core/numbers.h"
#include "platform/shell_state.h"
#include "platform/widgets/cursor_table.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/vx_shape.h"
#include "raster/kel_layer.h"
#include "raster/parallel.h"

namespace vz {

namespace {

// Keeps one zoom and one origin, zoomPercent and viewOrigin, for both picture panes, and turns
// clicks, typed zooms, drags, resizes and timer ticks into changes of that pair. The origin is
// where the picture's top left corner lies in Image1, in view pixels, so it is negative once the
// picture is scrolled past that corner. Zoom changes end in SetZoom, which repaints the whole
// view; pans go through ScrollViewTo, which repaints strips. Zoom buttons and pan moves only
// record the request, and a timer carries it out. RefreshPanelPreview has to follow, because a
// panel's preview buffer is built for one zoom and origin.
QString ZoomText(int32_t zoom) { return QString::number(zoom) + QLatin1Char('%'); }

}  // namespace

// ---- zoom and scroll ------------------------------------------------------------------------
bool TForm1::WarpPanelShown() const { return isShownFlag(PanelIwarp); }

// x and y name the picture point to put at the view's centre, measured in pixels of the new zoom,
// not of the picture. With a view 1000 wide and picture column 400 at 200%, x is 800 and the
// origin becomes 500 - 800 = -300 before clamping.
void TForm1::SetZoom(int zoom, int x, int y) {
  viewOrigin = {Image1->width() / 2 - x, Image1->height() / 2 - y};
  // The range is enforced before anything is painted, since the clamping and painting below all
  // read zoomPercent.
  zoomPercent = std::clamp(zoom, 1, 1600);
  if (WarpPanelShown()) {
    ClampWarpOrigin();
    RenderWarpView();
  } else {
    // A full repaint follows, so the scroll only clamps the origin.
    ICanvasEngine& engine = CanvasEngine();
    if (engine.Exists())
      viewOrigin =
          ClampViewOrigin(viewOrigin, engine.Width(), engine.Height(), zoomPercent, Image1->width(), Image1->height());
    if (isShownFlag(PanelRedeye)) ScaleRedEyeMarks(zoomPercent / 100.0);
    if (freeTransformMode) {
      UpdateFreeTransform(true);
    } else {
      RedrawImage(false);
      RedrawSelectionBorder(true);
    }
    // Drawn after the picture, because the redraw above would paint over it.
    if (ebAddingMode && ebTemplatePlaced) RedrawEBPreview(false);
  }
  // Shows the clamped value, so a request for 5000 reads 1600% here.
  cmbZoom->setEditText(ZoomText(zoomPercent));
  RedrawSecondView();
}

void TForm1::ClampWarpOrigin() {
  if (!warpLayer) return;
  viewOrigin = ClampViewOrigin(viewOrigin, warpLayer->Width(), warpLayer->Height(), zoomPercent, Image1->width(),
                               Image1->height());
}

// Shared by the picture and warp scrolls. x and y go in as the wanted origin and come back as the
// one ScrollView settled on. The after step runs even when the origin did not move; the repaint
// count and the widget update do not.
void TForm1::ScrollViewTo(int& x, int& y, int32_t imageW, int32_t imageH,
                          const std::function<void(const TRect&)>& paint, const std::function<void()>& after) {
  const int32_t cw = Image1->width(), ch = Image1->height();
  const TPoint before = viewOrigin;
  viewOrigin = ScrollView(Image1->Bitmap(), cw, ch, before, {x, y}, imageW, imageH, zoomPercent,
                          [this, &paint](const TRect& strip, TPoint origin) {
                            // Must be set before paint runs: the paint callbacks take no origin
                            // and read viewOrigin themselves, so a strip would otherwise be drawn
                            // for the old position.
                            viewOrigin = origin;
                            paint(strip);
                          });
  x = viewOrigin.X;
  y = viewOrigin.Y;
  if (after) after();
  if (!(viewOrigin == before)) {
    // ShowOriginalUp compares this count with the one it noted on the press, to learn whether its
    // kept picture is still current.
    ++viewRepaints;
    Image1->update(0, 0, cw, ch);
  }
}

// Chooses what paints the uncovered strips: the free transform preview while that mode is on and a
// filter exists, otherwise the engine's normal view. Nothing happens, and x and y stay untouched,
// when no picture is open.
void TForm1::ScrollImageTo(int& x, int& y) {
  ICanvasEngine& engine = CanvasEngine();
  if (!engine.Exists()) return;
  std::function<void(const TRect&)> paint;
  std::function<void()> after;
  if (freeTransformMode && filter) {
    // The smaller the zoom, the higher the coarse level: 25% gives 3, 50% gives 2, 100% gives 1
    // and 101% or more gives 0.
    const uint8_t coarse = zoomPercent < 26 ? 3 : zoomPercent < 51 ? 2 : zoomPercent < 101 ? 1 : 0;
    paint = [this, coarse](const TRect& strip) {
      filter->PaintTransformPreview(Image1->Bitmap(), 0, 0, 0.0, 1.0, 1.0, zoomPercent, viewOrigin, strip, coarse, -1);
    };
    after = [this] { UpdateFreeTransform(false); };
  } else {
    paint = [this, &engine](const TRect& strip) {
      engine.PaintView(Image1->Bitmap(), zoomPercent, viewOrigin, strip, false, chkNoiseFix->isChecked(), -1, true);
    };
  }
  if (ebAddingMode && ebTemplatePlaced) {
    // The lambda captures a copy of the earlier after, so assigning the result back does not make
    // it call itself. That copy is empty outside the free transform, hence the test.
    after = [this, after] {
      if (after) after();
      RedrawEBPreview(false);
    };
  }
  ScrollViewTo(x, y, engine.Width(), engine.Height(), paint, after);
}

void TForm1::ScrollWarpImageTo(int& x, int& y) {
  if (!warpLayer) return;
  ScrollViewTo(x, y, warpLayer->Width(), warpLayer->Height(),
               [this](const TRect& strip) {
                 RenderWarpView(Image1, zoomPercent, viewOrigin, strip, false, true, warpMaskOverlay);
               },
               {});
}

// Paints all of Image2 with Image1's size, zoom and origin, so both panes show the same part of
// the picture. The bitmap is sized even while Panel2 is hidden; the painting is skipped then.
void TForm1::RedrawSecondView() {
  Image2->SetBitmapSize(std::max(1, Image1->width()), std::max(1, Image1->height()));
  if (!isShownFlag(Panel2)) return;
  if (WarpPanelShown()) {
    // warpShowResult is a member that RenderWarpView picks up, so it is lowered for this one call
    // and set back to 1, or later renders of Image1 would show the original too.
    warpShowResult = 0;
    RenderWarpView(Image2, zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()}, false, true, false);
    warpShowResult = 1;
    return;
  }
  ICanvasEngine& engine = CanvasEngine();
  if (!engine.Exists()) return;
  const TRect client{0, 0, Image1->width(), Image1->height()};
  engine.PaintView(Image2->Bitmap(), zoomPercent, viewOrigin, client, false, chkNoiseFix->isChecked(), 13, true);
  Image2->update();
}

// Switches between one and two panes, then scrolls to the present origin so that it is fitted to
// Image1's new width. With no picture open only the layout, the menu checks and the buttons
// change.
void TForm1::SetTwoWindows(bool two) {
  // Half of Panel1 less 120: a width of 1000 gives 380, while 200 would give -20 and is held at 0.
  Panel2->setFixedWidth(std::max(0, RoundToInt(Panel1->width() / 2.0) - 120));
  Image2->SetBitmapSize(std::max(1, Image1->width()), std::max(1, Image1->height()));
  mnuOneWindow->setChecked(!two);
  mnuTwoWindows->setChecked(two);
  ToolOneWindow->setPressed(!two);
  ToolTwoWindow->setPressed(two);
  Panel2->setVisible(two);
  // The sizes below are read right after the change.
  if (Panel1->layout()) Panel1->layout()->activate();
  if (!CanvasEngine().Exists()) return;
  // Copies, because the scroll functions write the accepted origin back through their arguments.
  int x = viewOrigin.X, y = viewOrigin.Y;
  if (WarpPanelShown())
    ScrollWarpImageTo(x, y);
  else
    ScrollImageTo(x, y);
  UpdateToolFromButtons();
  RedrawSecondView();
  if (isShownFlag(PanelRedeye)) ScaleRedEyeMarks(zoomPercent / 100.0);
  if (!two) RefreshPanelPreview(true);
}

void TForm1::ToolOneWindowClick() { SetTwoWindows(false); }
void TForm1::ToolTwoWindowClick() { SetTwoWindows(true); }

// Finds the picture point now at the centre using the old zoom, then rescales it for SetZoom. The
// point has to be read first, since SetZoom replaces both the zoom and the origin.
void TForm1::ZoomAboutViewCentre(int32_t zoom) {
  const TPoint p = ImagePointAtViewCentre(viewOrigin, zoomPercent, Image1->width(), Image1->height());
  SetZoom(zoom, RoundToInt(zoom * static_cast<double>(p.X) / 100.0),
          RoundToInt(zoom * static_cast<double>(p.Y) / 100.0));
  RefreshPanelPreview(false);
}

// Changes only the number and the combo text; the picture follows when tmrZoomKey fires. Each
// further click restarts the timer, so a quick run of clicks ends in one repaint. Clicks are
// dropped while viewSettling is set, and nothing changes if LeaveModalTools answers false.
void TForm1::ZoomButtonStep(bool up) {
  if (!CanvasEngine().Exists() || viewSettling) return;
  ReleaseToolButtons();
  if (!LeaveModalTools(true, true)) return;
  // Starting before the change is harmless: the timeout arrives through the event loop, after
  // zoomPercent holds the new step.
  tmrZoomKey->start();
  zoomPercent = ZoomStep(zoomPercent, up);
  cmbZoom->setEditText(ZoomText(zoomPercent));
}

void TForm1::ToolZoomInClick() { ZoomButtonStep(true); }
void TForm1::ToolZoomOutClick() { ZoomButtonStep(false); }

// Second half of a zoom step: stops the timer so that it fires once, then applies the zoomPercent
// already stored, either about a pending picture point or with the origin kept.
void TForm1::tmrZoomKeyTimer() {
  tmrZoomKey->stop();
  ICanvasEngine& engine = CanvasEngine();
  if (!engine.Exists()) return;
  const int32_t z = std::max(1, zoomPercent);
  TPoint p;
  if (zoomKeyPointPending) {
    // The point is in picture pixels. One outside the picture falls back to (0, 0), its top left
    // corner.
    const bool inside = zoomKeyPoint.X >= 0 && zoomKeyPoint.X < engine.Width() && zoomKeyPoint.Y >= 0 &&
                        zoomKeyPoint.Y < engine.Height();
    p = inside ? zoomKeyPoint : TPoint{};
    zoomKeyPointPending = false;
  } else {
    // The new zoom with the old origin: the origin stays where it was.
    p = ImagePointAtViewCentre(viewOrigin, z, Image1->width(), Image1->height());
  }
  // Stays set on return, so ZoomButtonStep ignores clicks and EndHandDrag skips its own refresh
  // until it is cleared elsewhere.
  viewSettling = true;
  SetZoom(z, RoundToInt(z * static_cast<double>(p.X) / 100.0), RoundToInt(z * static_cast<double>(p.Y) / 100.0));
  RefreshPanelPreview(false);
  // Selects the zoom or the hand tool again, whichever matches the button that is pressed now.
  if (btnZoom->isPressed())
    actZoomExecute();
  else
    actHandExecute();
  TimerCheck->start();
}

// Text that cannot be parsed is replaced by the current zoom; a number is clamped to 1 to 1600.
// Several events may call this for one entry: after the first has applied the value it equals
// zoomPercent, and the later calls redraw nothing. Without a picture the value is returned but not
// applied.
int TForm1::ApplyZoomCombo() {
  const QString text = NormalizedZoomText(cmbZoom->currentText());
  cmbZoom->setEditText(text);
  const std::optional<int32_t> parsed = ParseZoomText(text);
  int32_t value = zoomPercent;
  if (!parsed)
    cmbZoom->setEditText(ZoomText(zoomPercent));
  else
    value = std::clamp(*parsed, 1, 1600);
  if (value != zoomPercent && CanvasEngine().Exists()) ZoomAboutViewCentre(value);
  return value;
}

void TForm1::cmbZoomSelect() { ApplyZoomCombo(); }
void TForm1::cmbZoomKeyDown() { ApplyZoomCombo(); }
void TForm1::cmbZoomExit() { ApplyZoomCombo(); }

void TForm1::ToolZoomFitClick() {
  if (!CanvasEngine().Exists()) return;
  viewSettling = true;
  // The destructor clears viewSettling on every way out, including the early return below and an
  // exception.
  struct Release {
    bool& flag;
    ~Release() { flag = false; }
  } release{viewSettling};
  ReleaseToolButtons();
  if (!LeaveModalTools(true, true)) return;
  FitToView();
  RefreshPanelPreview(false);
  actHandExecute();
}

// Needs an open picture, as it reads the engine's size unchecked; both callers here test Exists
// first. The (0, 0) given to SetZoom is only a starting point, which its clamp then adjusts.
void TForm1::FitToView() {
  ICanvasEngine& engine = CanvasEngine();
  viewOrigin = {0, 0};
  SetZoom(FitZoom(engine.Width(), engine.Height(), Image1->width(), Image1->height()), 0, 0);
}

void TForm1::ResetViewForNewImage() {
  featherPending = false;
  SyncSelectionBorder();
  // The answer is ignored here, unlike in the zoom commands: a new picture cannot be held back by
  // an open tool.
  LeaveModalTools(false, false);
  SetSelectMode(false);
  tmrUpdateImage->start();
  tmrUpdateUI->start();
  chkShowSelection->setChecked(true);
  if (CanvasEngine().Exists()) FitToView();
  RefreshPanelPreview(false);
  UpdateBrushParams();
  UpdateBrushCursor();
  VxShape1->setVisible(false);
  freeTransformMode = false;
}

// Brings the open panel's preview in line with the current zoom, origin and picture. The redraw
// argument counts only while no preview is active; otherwise the preview itself does the painting.
// On pages 1 and 2 the warp panel comes first, and after it only the first shown panel in the
// chain is handled.
void TForm1::RefreshPanelPreview(bool redraw) {
  if (!previewActive) {
    if (redraw) RedrawImage(false);
    return;
  }
  const int page = PageControl1->currentIndex();
  if (page == 0) {
    Globals().RetouchDetailDirty = true;
    Globals().RetouchBaseDirty = true;
    RerunRetouch();
    return;
  }
  if (page != 1 && page != 2) return;
  if (WarpPanelShown()) {
    RenderWarpView();
    return;
  }
  // Replaces the buffer with one for the visible area. The old buffer and effect backup are freed
  // first, since both belong to the previous zoom and origin.
  const auto rebuildViewBuffer = [this] {
    if (!filter) return;
    filter->FreeViewBuffer();
    filter->FreeEffectBackup();
    filter->BuildViewBuffer(zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()});
    filter->BeginEffect(5);
  };
  if (isShownFlag(PanelLevels)) {
    rebuildViewBuffer();
    PreviewPanel("PreviewLevels");
  } else if (isShownFlag(PanelAdjustColor)) {
    rebuildViewBuffer();
    PreviewPanel("PreviewAdjustColor");
  } else if (isShownFlag(PanelDust)) {
    rebuildViewBuffer();
    PreviewPanel("PreviewDust");
  } else if (isShownFlag(PanelRedeye)) {
    rebuildViewBuffer();
    PreviewRedEye(true);
  } else if (isShownFlag(PanelSepia)) {
    rebuildViewBuffer();
    PreviewPanel("PreviewSepia");
  } else if (isShownFlag(PanelShadowH)) {
    rebuildViewBuffer();
    PreviewPanel("PreviewShadowHighlight");
  } else if (isShownFlag(PanelUnsharp)) {
    // The running effect is ended before its buffer is replaced. Layer 2 is displayed only while
    // the buffer is built, and layer 1 is put back before the preview starts.
    PreviewPanel("EndUnsharp");
    if (filter) filter->SetDisplayedLayer(2);
    rebuildViewBuffer();
    if (filter) filter->SetDisplayedLayer(1);
    PreviewPanel("PreviewUnsharp");
  } else if (isShownFlag(PanelSoftBlur)) {
    rebuildViewBuffer();
    if (filter) {
      // This panel also keeps a scaled preview with a backup. Both are remade after the view
      // buffer, and the backup last, because it is made from the new preview.
      filter->FreePreview();
      filter->FreePreviewBackup();
      filter->BuildScaledPreview();
      filter->MakePreviewBackup();
    }
    PreviewPanel("PreviewSoftBlur");
  }
}

// ---- hand pan ---------------------------------------------------------------------------------
void TForm1::StartHandDrag(ImageView* view, QPoint global) {
  // Only these two tool numbers pan; a press with another tool leaves handDragging false, so later
  // moves and the release are ignored.
  if (currentTool != 7 && currentTool != 159) return;
  if (!CanvasEngine().Exists()) return;
  handDragging = true;
  panView_ = view;
  panCursorBefore_ = view->cursor();
  view->setCursor(CustomCursor(kCursorHand));
  dragStartCursor = {global.x(), global.y()};
  panCursor_ = dragStartCursor;
  dragStartOrigin = viewOrigin;
}

void TForm1::Image1StartDrag(QPoint global) { StartHandDrag(Image1, global); }
void TForm1::Image2StartDrag(QPoint global) { StartHandDrag(Image2, global); }

void TForm1::HandDragMoved(QPoint global) {
  // Only notes the position. Scrolling waits for the timer or the release, so a burst of mouse
  // moves costs one scroll.
  if (handDragging) panCursor_ = {global.x(), global.y()};
}

// Works from the whole distance since the press, not from step to step, so a stretch cut off at
// the picture's edge adds no drift. Pressed at (500, 300) with origin (-200, -100) and now at
// (540, 290), the target is (-160, -110).
void TForm1::FollowHandDrag() {
  int x = panCursor_.X - dragStartCursor.X + dragStartOrigin.X;
  int y = panCursor_.Y - dragStartCursor.Y + dragStartOrigin.Y;
  if (x == viewOrigin.X && y == viewOrigin.Y) return;
  if (WarpPanelShown())
    ScrollWarpImageTo(x, y);
  else
    ScrollImageTo(x, y);
}

void TForm1::EndHandDrag(QPoint global) {
  if (!handDragging) return;
  HandDragMoved(global);
  handDragging = false;
  if (panView_) panView_->setCursor(panCursorBefore_);
  panView_ = nullptr;
  // Applies the last position at once, since no timer tick may have come after the final move.
  FollowHandDrag();
  if (isShownFlag(PanelRedeye)) ScaleRedEyeMarks(zoomPercent / 100.0);
  // The scroll is done by now; only the costly preview refresh is left out while an earlier change
  // is settling.
  if (viewSettling) return;
  viewSettling = true;
  RefreshPanelPreview(false);
  RedrawSecondView();
  if (PageControl1->currentIndex() != 3 && !WarpPanelShown()) {
    actHandExecute();
    btnShowtmp_Orig->setFocus();
  }
  TimerCheck->start();
}

// ---- timers -------------------------------------------------------------------------------------
bool TForm1::ViewTimerMayRun() const {
  // The cast is needed because CanvasEngine() is not a const member; only queries are made through
  // it.
  ICanvasEngine& engine = const_cast<TForm1*>(this)->CanvasEngine();
  return engine.Exists() && !engine.IsHistoryBusy() && !mouseHeld;
}

void TForm1::tmrUpdateUITimer() {
  if (workflowStep == 0 || !ViewTimerMayRun()) return;
  if (!isActiveWindow() && !timersIgnoreActivity) return;
  if (handDragging) FollowHandDrag();
  if (!pnImage->rect().contains(pnImage->mapFromGlobal(QCursor::pos()))) CirCursor->setVisible(false);
  if (filter && filter->RetouchParamsReloaded) {
    // Each reload flag is cleared before it is acted on, so one reload is handled once.
    filter->RetouchParamsReloaded = false;
    ShowRetouchParams();
  }
  if (filter && filter->StateReloaded) {
    filter->StateReloaded = false;
    // A picture smaller than the view is centred, and a larger one may not leave a gap at its left
    // or top. For a width of 2000 at 25%, 500 pixels are shown, and in a view of 800 the origin
    // becomes 150.
    const auto recentre = [](int32_t& origin, int64_t shown, int32_t view) {
      if (shown < view)
        origin = static_cast<int32_t>((view - shown) / 2);
      else if (origin > 0)
        origin = 0;
    };
    // The product is taken in 64 bits: at 1600% a side above 1342177 pixels would overflow 32.
    recentre(viewOrigin.X, int64_t(filter->GetWidth()) * zoomPercent / 100, Image1->width());
    recentre(viewOrigin.Y, int64_t(filter->GetHeight()) * zoomPercent / 100, Image1->height());
    RedrawImage(false);
  }
}

QString TForm1::MemoryStatusText() {
  // Bytes divided by 1048576, so a heap of 52428800 bytes reads 50.0.
  return QString::asprintf("Memory: %.1f/%.1f MB", static_cast<double>(ProcessHeapBytes()) / 1048576.0,
                           static_cast<double>(ProcessAddressSpaceBytes()) / 1048576.0);
}

// ---- resize ---------------------------------------------------------------------------------------
void TForm1::FormResize() {
  if (isShownFlag(Panel2)) {
    Panel2->setFixedWidth(std::max(0, RoundToInt(Panel1->width() / 2.0) - 120));
    Image2->SetBitmapSize(std::max(1, Image1->width()), std::max(1, Image1->height()));
  }
  if (Shell().MainFormClosing) return;
  ICanvasEngine& engine = CanvasEngine();
  if (!engine.Exists()) {
    QImage& bitmap = Image1->Bitmap();
    // With no picture the view is cleared to white; the size test skips a bitmap that has no
    // pixels yet.
    if (bitmap.width() >= 1 && bitmap.height() >= 1) bitmap.fill(0xFFFFFFFFu);
    Image1->update();
    return;
  }
  int x = viewOrigin.X, y = viewOrigin.Y;
  ScrollImageTo(x, y);
  RedrawSecondView();
  if (WarpPanelShown()) {
    if (warpLayer && isVisible()) {
      SetZoom(zoomPercent, viewOrigin.X, viewOrigin.Y);
      RefreshPanelPreview(false);
      warpShowResult = 0;
      if (isShownFlag(Panel2))
        RenderWarpView(Image2, zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()}, false, true,
                       false);
      warpShowResult = 1;
      RenderWarpView();
      UpdateWarpBrushParams();
    }
    PanelToolbar1->resize(PanelToolbar1->width(), 380);
  } else if (isShownFlag(PanelRedeye)) {
    ScaleRedEyeMarks(zoomPercent / 100.0);
  } else {
    // Centres a picture that fits, and otherwise closes a gap at the right or bottom edge. With
    // 1000 pixels shown in a view of 800, an origin of -300 would end the picture at 700, so it
    // becomes -200.
    const auto axis = [](int32_t& origin, int64_t shown, int32_t view) {
      if (view >= shown)
        origin = static_cast<int32_t>((view - shown) / 2);
      else if (shown + origin < view)
        origin = static_cast<int32_t>(view - shown);
    };
    axis(viewOrigin.X, int64_t(engine.Width()) * zoomPercent / 100, Image1->width());
    axis(viewOrigin.Y, int64_t(engine.Height()) * zoomPercent / 100, Image1->height());
    RefreshPanelPreview(true);
  }
}

// ---- the original while a button is held ------------------------------------------------------------
void TForm1::ShowOriginalDown(int32_t mode, bool keepPicture) {
  // A second press while one is held must not get further: it would save the temporary mode as the
  // one to restore.
  if (showOriginalHeld) return;
  ICanvasEngine& engine = CanvasEngine();
  if (!engine.Exists()) return;
  showOriginalHeld = true;
  savedViewMode_ = engine.GetViewMode();
  showOriginalWarp_ = keepPicture && WarpPanelShown();
  if (showOriginalWarp_) {
    warpShowResult = 0;
    RenderWarpView(Image1, zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()}, false, true, false);
    return;
  }
  // A separate copy of the pixels, taken before the redraw below writes the original into the same
  // bitmap.
  keptPicture_ = keepPicture ? Image1->Bitmap().copy() : QImage();
  engine.SetViewMode(mode);
  RedrawImage(false);
  // Read after the redraw, so this function's own repaint does not make the kept picture look
  // stale.
  showOriginalRepaints = viewRepaints;
}

void TForm1::ShowOriginalUp() {
  if (!showOriginalHeld) return;
  // Cleared before the engine is tested, so a picture closed during the hold does not block the
  // next press.
  showOriginalHeld = false;
  showOriginalByKey = false;
  if (showOriginalWarp_) {
    showOriginalWarp_ = false;
    warpShowResult = 1;
    RenderWarpView();
    return;
  }
  ICanvasEngine& engine = CanvasEngine();
  if (!engine.Exists()) return;
  engine.SetViewMode(savedViewMode_);
  // A kept picture is stale once anything repainted the view meanwhile (a
  // zoom, a scroll, a stroke): the view is redrawn instead.
  if (viewRepaints != showOriginalRepaints) keptPicture_ = QImage();
  if (!keptPicture_.isNull()) {
    // The picture shown before the press comes back as it was, outline included.
    QImage& bitmap = Image1->Bitmap();
    // The smaller of both sizes bounds the copy, so neither image is overrun if they differ. The
    // factor 4 relies on four bytes per pixel.
    const int w = std::min(bitmap.width(), keptPicture_.width());
    const int h = std::min(bitmap.height(), keptPicture_.height());
    for (int y = 0; y < h; ++y) std::memcpy(bitmap.scanLine(y), keptPicture_.constScanLine(y), size_t(w) * 4);
    keptPicture_ = QImage();
    Image1->update();
  } else {
    RedrawImage(false);
  }
}

void TForm1::btnShowOrigMouseDown() { ShowOriginalDown(2, false); }
void TForm1::btnShowOrigMouseUp() { ShowOriginalUp(); }
void TForm1::btnShowtmp_OrigMouseDown() { ShowOriginalDown(13, true); }
void TForm1::btnShowtmp_OrigMouseUp() { ShowOriginalUp(); }

void TForm1::RadioButton1Click() {
  ICanvasEngine& engine = CanvasEngine();
  const std::pair<QRadioButton*, int32_t> modes[] = {
      {RadioButton1, 1}, {RadioButton4, 2}, {RadioButton5, 3}, {RadioButton6, 0}, {RadioButton7, 4}};
  for (const auto& [radio, mode] : modes) {
    // The radios share one handler, so the checked one is looked up here; the first match sets the
    // mode.
    if (!radio->isChecked()) continue;
    if (engine.Exists()) engine.SetViewMode(mode);
    break;
  }
  RedrawImage(false);
}

void TForm1::Button5Click() { ShowMessage(QString::fromStdString(Globals().ProgramVersion)); }

// ---- wiring ---------------------------------------------------------------------------------------------
void TForm1::ConnectViews() {
  connect(tmrUpdateUI, &QTimer::timeout, this, Guard([this] { tmrUpdateUITimer(); }));
  connect(tmrZoomKey, &QTimer::timeout, this, Guard([this] { tmrZoomKeyTimer(); }));
  connect(ToolZoomIn, &QToolButton::clicked, this, Guard([this] { ToolZoomInClick(); }));
  connect(ToolZoomOut, &QToolButton::clicked, this, Guard([this] { ToolZoomOutClick(); }));
  connect(ToolZoomFit, &QToolButton::clicked, this, Guard([this] { ToolZoomFitClick(); }));
  connect(ToolOneWindow, &QToolButton::clicked, this, Guard([this] { ToolOneWindowClick(); }));
  connect(ToolTwoWindow, &QToolButton::clicked, this, Guard([this] { ToolTwoWindowClick(); }));
  // Typed zooms stay out of the list.
  cmbZoom->setInsertPolicy(QComboBox::NoInsert);
  // Typed text is taken as it stands, without completion from the list.
  cmbZoom->setCompleter(nullptr);
  connect(cmbZoom, &QComboBox::activated, this, Guard([this] { cmbZoomSelect(); }));
  if (QLineEdit* edit = cmbZoom->lineEdit()) {
    connect(edit, &QLineEdit::returnPressed, this, Guard([this] { ApplyZoomCombo(); }));
    // ViewEventFilter depends on this: it lets the window see the line edit lose the focus.
    edit->installEventFilter(this);
  }
  connect(btnShowOrig, &QPushButton::pressed, this, Guard([this] { btnShowOrigMouseDown(); }));
  connect(btnShowOrig, &QPushButton::released, this, Guard([this] { btnShowOrigMouseUp(); }));
  connect(btnShowtmp_Orig, &QPushButton::pressed, this, Guard([this] { btnShowtmp_OrigMouseDown(); }));
  connect(btnShowtmp_Orig, &QPushButton::released, this, Guard([this] { btnShowtmp_OrigMouseUp(); }));
  for (QRadioButton* r : {RadioButton1, RadioButton4, RadioButton5, RadioButton6, RadioButton7})
    connect(r, &QRadioButton::toggled, this, Guard([this](bool checked) {
              // A change of choice toggles two radios, the old one off and the new one on; acting
              // only on the checked one gives a single redraw.
              if (checked) RadioButton1Click();
            }));
  connect(Button5, &QPushButton::clicked, this, Guard([this] { Button5Click(); }));

  // The pan: a left press of the hand tools on Image1, and on Image2 (whose
  // presses reach nothing else), follows the grabbed moves to the release.
  const auto press = [this](ImageView* view, Qt::MouseButton b, int x, int y) {
    if (b != Qt::LeftButton) return;
    // Image1 also serves the other tools and pans only when autoDrag allows it. Image2 has no such
    // condition.
    if (view == Image1 && !autoDrag) return;
    Guarded([&] { StartHandDrag(view, view->mapToGlobal(QPoint(x, y))); });
  };
  const auto move = [this](ImageView* view, int x, int y) {
    // Moves count only for the view where the drag began.
    if (handDragging && panView_ == view) HandDragMoved(view->mapToGlobal(QPoint(x, y)));
  };
  const auto release = [this](ImageView* view, Qt::MouseButton b, int x, int y) {
    if (b != Qt::LeftButton || !handDragging || panView_ != view) return;
    Guarded([&] { EndHandDrag(view->mapToGlobal(QPoint(x, y))); });
  };
  for (ImageView* view : {Image1, Image2}) {
    // The view's rows reach the window's backing store in bands.
    view->SetBands([](int64_t count, int64_t work, const std::function<void(int64_t, int64_t)>& body) {
      ParallelForBands(0, count, work, body);
    });
    // The helper lambdas are captured by value, because they are locals of this function and the
    // connections outlive it.
    connect(view, &ImageView::mousePressed, this,
            [press, view](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) { press(view, b, x, y); });
    connect(view, &ImageView::mouseMoved, this,
            [move, view](Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) { move(view, x, y); });
    connect(view, &ImageView::mouseReleased, this,
            [release, view](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) { release(view, b, x, y); });
  }
}

bool TForm1::ViewEventFilter(QObject* watched, QEvent* event) {
  if (cmbZoom && watched == cmbZoom->lineEdit() && event->type() == QEvent::FocusOut) {
    auto* focus = static_cast<QFocusEvent*>(event);
    // The list of the combo taking the focus is not leaving it.
    if (focus->reason() != Qt::PopupFocusReason) Guarded([this] { cmbZoomExit(); });
  }
  // False lets the event go on to the line edit, which still has to handle its own loss of focus.
  return false;
}

}  // namespace vz
