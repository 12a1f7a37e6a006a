// The main window's selection outline: the outline object of the picture's
// size, its rebuild after selection changes, its drawing into Image1's
// bitmap (or its removal) and its animation step on the image timer.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>

#include "engine/my_filter.h"
#include "mainwindow/canvas_engine.h"
#include "mainwindow/form1.h"
#include "mainwindow/selection_border.h"
#include "platform/widgets/image_view.h"

namespace vz {

namespace {

// Keeps the selection outline in step with the picture and paints both into Image1's bitmap.
// SyncSelectionBorder rebuilds the outline from the filter's selection, the two drawing methods
// scale it on request and draw it, and the timer advances it by one step and redraws it. Each
// drawing path passes Image1 just the rectangle that changed, except the warp view, which is
// rendered whole.
QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, int(r.Width()), int(r.Height())); }

}  // namespace

void TForm1::RecreateSelectionBorder() {
  if (!filter) {
    selectionBorder.reset();
    return;
  }
  selectionBorder = std::make_shared<TSelectionBorder>(filter->GetWidth(), filter->GetHeight());
}

// Only the shape is rebuilt here; scaling and drawing are left to a later redraw with rescale set.
void TForm1::SyncSelectionBorder() {
  if (!filter) return;
  // An outline object is tied to the size it was created with, so a picture of another size needs
  // a new one. The filter is known to exist here, so the recreated outline is never null when
  // Build is called.
  if (!selectionBorder || selectionBorder->GetWidth() != filter->GetWidth() ||
      selectionBorder->GetHeight() != filter->GetHeight())
    RecreateSelectionBorder();
  selectionBorder->Build(filter->GetSelection());
}

void TForm1::RedrawSelectionBorder(bool rescale) {
  if (!filter || !selectionBorder) return;
  if (rescale) selectionBorder->Scale(zoomPercent);
  if (showSelection) {
    const TRect r = selectionBorder->Draw(Image1->Bitmap(), Image1->width(), Image1->height(), viewOrigin);
    if (r.Width() > 0) Image1->update(ToQRect(r));
  } else if (rescale) {
    // A hidden outline needs no drawing, but a new zoom still requires the whole view to be
    // repainted.
    RedrawImage(false);
  }
}

// Differs from RedrawSelectionBorder when the outline is hidden: on a rescale it erases the
// outline using the active layer instead of repainting the view.
void TForm1::DrawOrEraseSelectionBorder(bool rescale) {
  if (!filter || !selectionBorder) return;
  if (rescale) selectionBorder->Scale(zoomPercent);
  TRect r;
  if (showSelection)
    r = selectionBorder->Draw(Image1->Bitmap(), Image1->width(), Image1->height(), viewOrigin);
  else if (rescale)
    r = selectionBorder->Erase(Image1->Bitmap(), Image1->width(), Image1->height(), viewOrigin,
                               filter->GetActiveLayer());
  if (r.Width() > 0) Image1->update(ToQRect(r));
}

void TForm1::RedrawImage(bool partial) {
  ICanvasEngine& engine = CanvasEngine();
  if (!engine.Exists()) return;
  ++viewRepaints;
  if (!partial) engine.SetCheckerboard(zoomPercent);
  // The warp view replaces the normal painting, so this branch ignores partial and returns before
  // PaintView.
  if (PageControl1->currentIndex() == 2 && WarpPanelShown()) {
    RenderWarpView(Image1, zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()}, false,
                   chkNoiseFix->isChecked(), warpMaskOverlay);
    return;
  }
  const TRect client{0, 0, Image1->width(), Image1->height()};
  // Only the rectangle the engine repainted is shown again.
  const TRect changed =
      engine.PaintView(Image1->Bitmap(), zoomPercent, viewOrigin, client, partial, chkNoiseFix->isChecked(), -1, true);
  if (changed.Width() > 0 && changed.Height() > 0) Image1->update(ToQRect(changed));
}

void TForm1::tmrUpdateImageTimer() {
  // Set before the checks, so the memory text is refreshed even without a picture.
  StatusPanel1->setText(MemoryStatusText());
  // The timer can fire while a long command lets events run.
  if (!filter || filter->IsHistoryBusy()) return;
  if (workflowStep == 0 || !selectionBorder || (selectMode && workflowStep == 1)) return;
  QElapsedTimer clock;
  clock.start();
  selectionBorder->Step();
  RedrawSelectionBorder(false);
  outlineTickSumMs_ += clock.elapsed();
  // Shows the mean over 20 steps: a sum of 50 ms gives 2.5. Elapsed time counts whole
  // milliseconds, so very short steps can add up to 0, and then the old text stays.
  if (++outlineTickCount_ >= 20) {
    if (outlineTickSumMs_ > 0) Edit1->setText(QString::number(double(outlineTickSumMs_) / 20.0));
    outlineTickSumMs_ = 0;
    outlineTickCount_ = 0;
  }
}

}  // namespace vz
