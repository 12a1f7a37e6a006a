// The window's keyboard: the application-wide key hook with its gates, the
// canvas keys (Space, F4, F5, the zoom keys, the bracket keys, Enter, Esc,
// Delete and the modifiers), the Tools page's shortcuts, and the brush
// options poll, which carries the values of the floating options window into
// the side panel's controls and the brush slot while that window is active
// and closes it once it has lost the activation.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <string>

#include "dialogs/secondary_forms.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "mainwindow/key_codes.h"
#include "mainwindow/tool_rules.h"
#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"
#include "platform/widgets/vx_shape.h"

namespace vz {

namespace {

bool In(int code, std::initializer_list<int> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The codes for which "]" steps a brush size.
bool BracketStepsFor(int code) {
  return (code >= 0 && code <= 3) || code == 13 || (code >= 15 && code <= 17) || code == 20 ||
         (code >= 23 && code <= 25) || In(code, {27, 29, 30, 35, 36, 40, 50, 52}) || (code >= 152 && code <= 157) ||
         In(code, {160, 163, 164});
}

// Ticks in a row that must find the window inactive before it closes: the
// main window's activation can arrive a few milliseconds before the right
// press that caused it.
constexpr int32_t kInactiveTicksToClose = 10;
}  // namespace

// ---- the key hook ---------------------------------------------------------------------------
// Qt passes one key event through the application's filters once for the
// QWindow and once for each widget it propagates to: only widget receivers
// count, a handled key is consumed at the first one, and an unhandled key
// has no effect on its way to the parents.
bool TForm1::ApplicationEvents1Message(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      break;
    case QEvent::ApplicationStateChange:
      if (static_cast<QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive)
        Guarded([this] { ApplicationDeactivated(); });
      return false;
    case QEvent::ApplicationDeactivate:
      Guarded([this] { ApplicationDeactivated(); });
      return false;
    case QEvent::MouseButtonRelease:
      if (watched->isWidgetType() && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton && ebAddingMode &&
          ebTemplatePlaced && QApplication::activeWindow() == this && isEnabled() && !viewSettling)
        VxShape1->setVisible(true);
      return false;
    default:
      return false;
  }
  if (!watched->isWidgetType()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const bool press = event->type() == QEvent::KeyPress;
  // A held key repeats as release and press pairs: the releases are dropped,
  // the presses count as presses.
  if (!press && key->isAutoRepeat()) return false;
  const std::optional<int32_t> code = WindowsKeyCode(key->key(), key->modifiers() & Qt::KeypadModifier);
  bool handled = false;
  bool failed = true;
  if (!press) {
    // Releases act whatever the window's state, once.
    Guarded([&] {
      HandleKeyUp(code.value_or(0), handled);
      failed = false;
    });
    return handled || failed;
  }
  const bool activeForm = QApplication::activeWindow() == this && QApplication::activePopupWidget() == nullptr;
  // Keys typed into another window (a dialog over this one) are its own.
  const bool ours = static_cast<QWidget*>(watched)->window() == this;
  if (!activeForm || !ours || !isEnabled() || viewSettling) return false;
  Guarded([&] {
    if (filter) Edit2->setText(QString::number(code.value_or(key->key())));
    HandleKeyDown(code.value_or(0), handled);
    failed = false;
  });
  // A key whose handling raised counts as handled (the error box is posted).
  return handled || failed;
}

void TForm1::HandleKeyDown(int32_t key, bool& handled) {
  handled = false;
  if (!filter) return;
  handled = true;
  const int code = currentTool;
  switch (key) {
    case 32:
      spaceHeld = true;
      break;
    case 115:
      // F4 shows the as-opened picture while held; no tool update follows.
      if (!showOriginalHeld) {
        btnShowtmp_OrigMouseDown();
        showOriginalByKey = showOriginalHeld;
      }
      return;
    case 116:
      SetTwoWindows(!isShownFlag(Panel2));
      break;
    case 18:
      altHeld = true;
      break;
    case 17:
      ctrlHeld = true;
      break;
    case 16:
      shiftHeld = true;
      break;
    case 187:
    case 107:
    case 189:
    case 109: {
      if (!ctrlHeld) {
        handled = false;
        break;
      }
      const bool up = key == 187 || key == 107;
      Log().AddLine(std::to_string(key));
      if (previewActive) {
        // The timer zooms the view once, after the last press.
        tmrZoomKey->start();
        zoomPercent = ZoomStep(zoomPercent, up);
        cmbZoom->setEditText(QString::number(zoomPercent) + QStringLiteral("%"));
      } else {
        ZoomAboutViewCentre(ZoomStep(zoomPercent, up));
      }
      break;
    }
    case 219:
    case 221: {
      const bool up = key == 221;
      if (up && !BracketStepsFor(code)) {
        handled = false;
        break;
      }
      if (code == 0 || code == 1 || code == 50) {
        trbSelBrushSize->setPosition(BrushSizeStep(edtSelBrushSize->intValue(), up));
      } else if (In(code, {2, 3, 13, 15, 16, 17, 20, 23, 24, 25, 27, 29, 30, 35, 36, 40, 52})) {
        trbBrushSize->setPosition(BrushSizeStep(edtBrushSize->intValue(), up));
      } else if ((code >= 152 && code <= 157) || code == 160 || code == 163 || code == 164) {
        trbBrushSize_iwarp->setPosition(WarpBrushSizeStep(edtBrushSize_iwarp->intValue(), up));
      }
      break;
    }
    case 13: {
      QWidget* focus = QApplication::focusWidget();
      if (focus && (focus == cmbZoom || focus == cmbZoom->lineEdit())) {
        cmbZoomKeyDown();
      } else if (ebAddingMode) {
        LeaveModalTools(true, false);
      } else if (focus && (focus == edtSkinSize || focus == edtSmoothness || focus == edtSkinSharp)) {
        RerunRetouch();
      }
      break;
    }
    case 27:
      if (ebAddingMode || btnSetFaceWidth->isPressed()) LeaveModalTools(false, false);
      if (btnIron->isPressed()) {
        RzLine2->setGeometry(0, 0, 0, 0);
        ironFirstPointSet = false;
        RzLine2->setVisible(false);
      }
      break;
    case 46:
      if (code == 13) {
        toolPoints.clickPointSet = false;
        RzLine1->setVisible(false);
      } else {
        handled = false;
      }
      break;
    default:
      handled = false;
      break;
  }
  if (handled) UpdateToolFromButtons();
}

void TForm1::HandleKeyUp(int32_t key, bool& handled) {
  handled = true;
  switch (key) {
    case 32:
      spaceHeld = false;
      break;
    case 115:
      if (!showOriginalHeld) {
        handled = false;
        return;
      }
      btnShowtmp_OrigMouseUp();
      return;
    case 18:
      altHeld = false;
      break;
    case 17:
      ctrlHeld = false;
      break;
    case 16:
      shiftHeld = false;
      break;
    default:
      handled = false;
      break;
  }
  if (handled) UpdateToolFromButtons();
}

// Another program cannot deliver the key releases to this one: nothing stays
// held, and a keyboard F4 ends as on its release.
void TForm1::ApplicationDeactivated() {
  altHeld = ctrlHeld = shiftHeld = spaceHeld = false;
  if (showOriginalHeld && showOriginalByKey) btnShowtmp_OrigMouseUp();
  UpdateToolFromButtons();
}

// ---- the Tools page's shortcuts -----------------------------------------------------------------
// Where the Tools page would give a sequence that a design shortcut holds
// (Ctrl+L, Ctrl+O), the design shortcut keeps it: Qt runs neither of two
// enabled actions that share one.
void TForm1::SetToolsPageShortcuts() {
  actStamp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  actBrush->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
  actDodge->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  actFill->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  actHBrush->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  actReset->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  actLevel->setShortcut(QKeySequence());
  ActSatDesat->setShortcut(QKeySequence());
}

void TForm1::ClearToolsPageShortcuts() {
  for (QAction* a : {actStamp, actBrush, actDodge, actFill, actHBrush, actLevel, actReset, ActSatDesat})
    a->setShortcut(QKeySequence());
}

// ---- the brush options poll -------------------------------------------------------------------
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
