/*
 * Takes the red-eye tool from opening to OK or Cancel: clicked marks become image points, a pupil
 * selection is made around them in the engine, and the red-eye effect is applied there. Preview
 * and Ok share one order: select, outline, feather, rebuild the view buffer, apply. They differ in
 * the code given to ApplyRedEye, 5 against 1, and Ok works inside a PanelTransaction. The measure
 * that Measure stores sets the feather, so measuring has to come before feathering. Id 48 in the
 * pending list stands for this panel until Ok or Cancel clears the list.
 */
#include "panels/redeye_panel.h"

#include <QCursor>
#include <algorithm>

#include "panels/panel_engine.h"
#include "panels/panel_framework.h"
#include "panels/workspace_window.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/window_disable.h"

namespace vz {

namespace {

// A bar value of 40 gives 0.4. Measure and ApplyRedEye both take the threshold from here, so
// selecting and darkening agree.
double ValueThreshold(const TRedEyeControls& c) { return c.valueBar / 100.0; }

}  // namespace

void RedEyePanel::ClearMarks() {
  s_.marks.clear();
  s_.markCount = 0;
  s_.measure = 0;
}

void RedEyePanel::RebuildViewBuffer() {
  engine_.FreeViewBuffer();
  engine_.FreeEffectBackup();
  engine_.BuildViewBuffer(window_.Zoom(), window_.ViewOrigin(), window_.ViewClient());
  // The 5 matches the code that Preview later passes to ApplyRedEye.
  engine_.BeginEffect(5);
}

void RedEyePanel::PaintViewBuffer() { PanelFramework(engine_, window_).PaintViewBuffer(); }

// ---- opening ---------------------------------------------------------------------------------------
void RedEyePanel::Open(bool withSender) {
  if (!engine_.Exists()) return;
  IPendingIds& ids = window_.Pending();
  // Three cases: if another id is last, its command is applied before the buffer is rebuilt; if
  // the list is empty, only the buffer is built; if 48 is already last, buffer and backup stay and
  // 48 is appended again.
  if (!ids.Empty() && ids.Last() != 48) {
    window_.ApplyPendingCommand(ids.Last());
    RebuildViewBuffer();
    ids.Clear();
  } else if (ids.Empty()) {
    RebuildViewBuffer();
  }
  ids.Append(48);
  if (withSender)
    window_.ShowPanel(2, 48);
  else
    Preview(false);
}

void RedEyePanel::ScaleMarks(double factor) {
  if (factor <= 0) return;
  const TPoint origin = window_.ViewOrigin();
  // Working from the image point instead of the old screen point keeps rounding from piling up
  // over repeated zooms.
  for (TRedEyeMark& mark : s_.marks) mark.screen = RedEyeScreenPoint(mark.image, origin, factor);
}

// ---- measuring ---------------------------------------------------------------------------------------
void RedEyePanel::Measure() {
  if (!engine_.Exists()) return;
  const TRedEyeControls c = window_.RedEyeControls();
  const double a = ValueThreshold(c);
  const double b = RedEyeSaturation(c.sizeEdit);
  const TPoint origin = window_.ViewOrigin();
  const int32_t zoom = window_.Zoom();
  int32_t m = 0;
  for (TRedEyeMark& mark : s_.marks) {
    mark.image = RedEyeImagePoint(mark.screen, origin, zoom);
    const int32_t r = engine_.SelectRedEyeAt(mark.image.X, mark.image.Y, a, b);
    // Results of 20000 or more do not count: 300, 25000 and 1200 leave 1200.
    if (r < 20000) m = std::max(m, r);
  }
  s_.measure = m;
  const TRect client = window_.ViewClient();
  const TRect shown = RedEyeExpandRect(static_cast<int32_t>(client.Width()), static_cast<int32_t>(client.Height()),
                                       origin, zoom, engine_.PictureWidth(), engine_.PictureHeight());
  engine_.GrowSelectionInRect(shown, RedEyeExpandCount(c.expandEdit));
}

void RedEyePanel::Preview(bool remeasure) {
  if (!engine_.Exists()) return;
  // A selection without marks can still be previewed; only when both are missing is there nothing
  // to do.
  if (s_.marks.empty() && engine_.SelectionBounds().IsEmpty()) return;
  window_.SetPreviewActive(true);
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  const WindowDisableGuard disabled(window_.MainWindow());
  engine_.RestoreEffectTarget();
  // Without a remeasure, the existing selection and the last stored measure are used.
  if (remeasure) {
    engine_.ClearSelection();
    Measure();
  }
  const TRedEyeControls c = window_.RedEyeControls();
  window_.RebuildSelectionOutline();
  window_.ShowSelectionOutline(c.showSelection);
  engine_.FeatherSelection(RedEyeFeather(s_.measure));
  RebuildViewBuffer();
  engine_.ApplyRedEye(c.darkness, ValueThreshold(c), 5);
  PaintViewBuffer();
}

// ---- OK and Cancel ------------------------------------------------------------------------------------------
void RedEyePanel::Ok() {
  if (!engine_.Exists()) return;
  {
    const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
    const WindowDisableGuard disabled(window_.MainWindow());
    {
      // The inner scope ends the transaction before the history list is filled.
      PanelTransaction step(engine_, engine_.DisplayCode());
      engine_.ClearSelection();
      if (window_.RedEyeControls().findRedEye) Measure();
      window_.RebuildSelectionOutline();
      engine_.FeatherSelection(RedEyeFeather(s_.measure));
      RebuildViewBuffer();
      const TRedEyeControls c = window_.RedEyeControls();
      engine_.ApplyRedEye(c.darkness, ValueThreshold(c), 1);
      if (window_.ActivePage() != 0) engine_.RecreateOriginalFromOutput();
      window_.RedrawImage(false);
      engine_.SetModified(true);
      step.Commit(window_.Caption(lang::act_RedEye, "RedEye Removal"), 2);
    }
    window_.FillHistoryList();
    engine_.ClearSelection();
    window_.ShowSelectionOutline(false);
    ClearMarks();
    window_.EnableRotateButtons();
    window_.SelectHandTool();
    engine_.FreeViewBuffer();
    engine_.FreeEffectBackup();
  }
  window_.Pending().Clear();
  window_.ShowPanel(2, 0);
  engine_.SetViewMode(1);
  window_.RedrawImage(false);
}

void RedEyePanel::Cancel() {
  const bool open = engine_.Exists();
  // Restoring and painting have to come before the view buffer and the effect backup are freed
  // below.
  if (open && !window_.Pending().Empty()) {
    window_.Pending().Clear();
    engine_.RestoreEffectTarget();
    PaintViewBuffer();
  }
  window_.Pending().Clear();
  // Without a document the engine calls are skipped, but the window's panel, outline, marks and
  // tool are still reset.
  if (open) {
    engine_.FreeViewBuffer();
    engine_.FreeEffectBackup();
  }
  window_.ShowPanel(2, 0);
  if (open) engine_.ClearSelection();
  window_.ShowSelectionOutline(false);
  ClearMarks();
  window_.EnableRotateButtons();
  if (open) {
    engine_.SetViewMode(1);
    window_.RedrawImage(false);
  }
  window_.SelectHandTool();
}

}  // namespace vz
