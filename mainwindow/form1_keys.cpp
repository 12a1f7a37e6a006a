// The brush options poll: the values of the floating options window reach the
// side panel's controls and the brush slot while the window is active, and
// the window closes once it has lost the activation.

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "dialogs/secondary_forms.h"
#include "mainwindow/form1.h"
#include "platform/core/numbers.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/track_bar.h"

namespace vz {

namespace {
// Ticks in a row that must find the window inactive before it closes: the
// main window's activation can arrive a few milliseconds before the right
// press that caused it.
constexpr int32_t kInactiveTicksToClose = 10;
}  // namespace

void TForm1::tmrOrigLevelPreviewTimer() {
  TfrmBrushOptions* window = frmBrushOptions;
  if (!window) {
    tmrOrigLevelPreview->stop();
    return;
  }
  // A tool window may report itself active whenever its parent is: only the
  // application's active window counts.
  const bool active = window->isVisible() && QApplication::activeWindow() == window;
  if (!active) {
    // Until the window has been active once since it was shown, an inactive
    // tick means nothing: it becomes active some time after showing.
    if (!optionsWindowActivated) return;
    if (++optionsInactiveTicks < kInactiveTicksToClose) return;
    window->close();
    window->closed = true;
    tmrOrigLevelPreview->stop();
    return;
  }
  optionsWindowActivated = true;
  optionsInactiveTicks = 0;
  if (window->valuesChanged) {
    window->valuesChanged = false;
    const int code = currentTool;
    if (code == 0 || code == 1 || code == 50) {
      trbSelBrushSize->setPosition(window->brushSize);
      trbFeather->setPosition(window->feather);
      if (PageControl1->currentIndex() == 2) trbBrushSize_iwarp->setPosition(window->brushSize);
    } else if ((code >= 152 && code <= 157) || code == 160 || (code >= 163 && code <= 165)) {
      trbBrushSize_iwarp->setPosition(window->brushSize);
      trbBrushOpacity_iwarp->setPosition(window->brushOpacity);
    } else {
      trbBrushSize->setPosition(window->brushSize);
      if (std::isfinite(window->sigma) && std::fabs(window->sigma) < 1e8)
        trbSigmaValue->setPosition(TruncToInt(window->sigma * 10));
      if (brushSlot >= 0 && brushSlot <= 15)
        brushSlots[static_cast<size_t>(brushSlot)].hardness = std::min(window->brushHardness, 254);
      (code == 15 ? trbStampBrushOpacity : trbBrushOpacity)->setPosition(window->brushOpacity);
    }
    UpdateBrushParams();
  }
  if (window->mouseSeen) {
    window->mouseSeen = false;
    CirCursor->setVisible(false);
    ScreenCursor::SetDefault();
  }
  if (window->closed) {
    window->close();
    tmrOrigLevelPreview->stop();
  }
}

}  // namespace vz
