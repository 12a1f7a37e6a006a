// The canvas's mouse dispatch and the application of a tool code at one
// image point. A left press opens the history step of the layer the tool
// changes and applies the tool once; moves apply it again at the tool's
// spacing; the release commits the step under its caption. Any exception
// inside a stroke puts the prepared layer back (AbortHistoryEvent), ends the
// stroke and shows the error box, so the history never stays busy. Messages
// raised by a press are posted, never shown inside the press's mouse grab.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "dialogs/secondary_forms.h"
#include "mainwindow/canvas_engine.h"
#include "mainwindow/form1.h"
#include "mainwindow/frame_drag.h"
#include "platform/core/numbers.h"
#include "platform/core/texts.h"
#include "platform/folders.h"
#include "platform/widgets/cursor_table.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"
#include "platform/widgets/vx_shape.h"
#include "raster/colour_models.h"
#include "raster/kel_layer.h"

namespace vz {

namespace {

// Turns mouse events on the picture into tool strokes. The three Image1 handlers catch errors and
// pass the event to the LeftButton and RightButton methods, which choose by currentTool;
// ApplyToolAt does the work of a tool code at one point and keeps that point as lastPoint, from
// which the next move measures its spacing. PrepareStroke opens a history step and notes its layer
// in strokeLayer_, and CommitStroke or FailStroke ends it. mouseHeld ties press, moves and release
// together, so a press that starts no stroke has to clear it. Mouse positions arrive in Image1
// pixels and most tools use them after ImagePointOf has turned them into image points, but a few
// cases keep the screen values.
bool IsSet(const TPoint& p) { return p.X != UnsetCoord && p.Y != UnsetCoord; }

QString Text(const LangKey& key) { return QString::fromStdString(LanguageText(key)); }

}  // namespace

// ---- stroke bookkeeping --------------------------------------------------------------
void TForm1::PrepareStroke(int32_t layer) {
  // A stroke on a picture layer paints the output that a pending retouch
  // preview replaced: the preview ends first (a selection stroke keeps it).
  if (layer != 0 && EndRetouchPreview()) RedrawImage(false);
  // The layer is noted only after the engine has accepted the step. If this call throws,
  // FailStroke finds strokeLayer_ empty and does not abort a step that was never opened.
  CanvasEngine().PrepareHistoryEvent(layer);
  strokeLayer_ = layer;
}

// Closes the step under the caption of the tool code. A code without a caption returns at once and
// leaves the step and strokeLayer_ untouched.
void TForm1::CommitStroke(int code) {
  const std::optional<HistoryCaption> caption = StrokeCaption(code);
  if (!caption) return;
  ICanvasEngine& engine = CanvasEngine();
  // A negative layer in the caption stands for the displayed layer.
  const int32_t layer = caption->layer < 0 ? engine.GetDisplayCode() : caption->layer;
  const std::string text =
      caption->key ? LanguageText(*caption->key, caption->englishDefault) : std::string(caption->englishDefault);
  engine.AddHistoryEvent(layer, text, caption->sizeKind);
  // Cleared only after AddHistoryEvent has succeeded. If that throws, strokeLayer_ still names the
  // layer and FailStroke can put it back.
  strokeLayer_.reset();
  FillHistoryList();
}

// Brings the canvas back to rest after an error. Abort and redraw each swallow their own
// exceptions, so a second failure cannot stop the rest of the cleanup or hide the first error
// text.
void TForm1::FailStroke(const QString& text) {
  if (strokeLayer_) {
    const int32_t layer = *strokeLayer_;
    // Emptied before the abort, so the same step is not aborted twice if this method runs again.
    strokeLayer_.reset();
    try {
      CanvasEngine().AbortHistoryEvent(layer);
    } catch (...) {
    }
  }
  mouseHeld = false;
  stampStrokeActive = false;
  healStrokeActive = false;
  StampOrigCursor->setVisible(false);
  tmrrepeatCommand->stop();
  try {
    RedrawImage(false);
  } catch (...) {
  }
  // Shown last, when no stroke flag is set and the repeat timer is stopped, because other events
  // can be handled while the box is open.
  ShowErrorBox(text);
}

// A zero timer fires from the event loop once the current handler has returned. The text is
// captured by value because the caller's string may be gone by then.
void TForm1::PostMessage(const QString& text) {
  QTimer::singleShot(0, this, [text] { Guarded([&] { ShowMessage(text); }); });
}

// The reprocess dialog of a released reprocess stroke: OK rebuilds the
// painted area at the dialog's skin size and commits "Retouch2" on layer 8,
// Cancel drops the step.
void TForm1::RunReprocessDialog() {
  ICanvasEngine& engine = CanvasEngine();
  try {
    const bool ok = frmReprocess && frmReprocess->exec() == QDialog::Accepted;
    // Cleared only when the dialog has closed. While it is open, Image1MouseDown turns left
    // presses away, so no second stroke can start on the step that is still prepared.
    reprocessPending_ = false;
    if (ok) {
      const ScreenCursorGuard busy(QCursor(Qt::WaitCursor));
      engine.ReprocessStroke(frmReprocess->Value());
      CommitStroke(17);
    } else {
      // Layer 8 is the one the press of tool 17 prepared. strokeLayer_ is emptied as well, or a
      // later failure would abort a step that is already gone.
      engine.CancelHistoryEvent(8);
      strokeLayer_.reset();
    }
    // Both answers come through here, so the mask of this stroke does not reach the next one.
    engine.ClearReprocessMask();
    RedrawSelectionBorder(true);
    RedrawImage(false);
  } catch (...) {
    reprocessPending_ = false;
    FailStroke(CurrentExceptionText());
  }
}

void TForm1::ClearStrokePoints() {
  strokePoints.clear();
  strokePoints.reserve(40);
  strokeMoved = false;
}

void TForm1::AddStrokePoint(int x, int y) { strokePoints.push_back({x, y}); }

// ---- mouse handlers ----------------------------------------------------------------------
void TForm1::Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y) {
  // LeftButtonDown receives no modifiers. It reads them from here and combines them with shiftHeld
  // and ctrlHeld.
  pressModifiers_ = modifiers;
  // A press is where the mouse is, also when no move came before it (the
  // warp tools' repeat timer works at this point).
  mousePos = {x, y};
  if (button == Qt::RightButton) {
    // An error here goes through Guarded and not FailStroke, so a failing right click does not
    // abort a left stroke that is in progress.
    Guarded([&] { RightButtonDown(QApplication::mouseButtons(), x, y); });
    return;
  }
  if (button != Qt::LeftButton || !CanvasEngine().Exists()) return;
  // A press is ignored during an automatic drag, inside a running stroke and while the reprocess
  // dialog is awaited. Each of these would otherwise meet a stroke or step that is not finished.
  if (autoDrag || mouseHeld || reprocessPending_) return;
  try {
    LeftButtonDown(x, y);
  } catch (...) {
    FailStroke(CurrentExceptionText());
  }
}

void TForm1::Image1MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers, int x, int y) {
  if (!CanvasEngine().Exists()) {
    // The position is kept up to date even without a picture, since mousePos is also read outside
    // this handler.
    mousePos = {x, y};
    return;
  }
  if (autoDrag && (buttons & Qt::LeftButton)) return;
  try {
    LeftButtonMove(buttons, x, y);
  } catch (...) {
    FailStroke(CurrentExceptionText());
  }
}

void TForm1::Image1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
  try {
    if (button == Qt::RightButton) {
      // Brings back the template outline that RightButtonDown hid for as long as the right button
      // was down.
      if (ebAddingMode && ebTemplatePlaced) VxShape1->setVisible(true);
    } else if (button == Qt::LeftButton && mouseHeld && CanvasEngine().Exists()) {
      LeftButtonUp(x, y);
    }
  } catch (...) {
    FailStroke(CurrentExceptionText());
  }
  if (button == Qt::LeftButton || button == Qt::RightButton) {
    // A tool change left pending takes effect here, after the stroke has been finished or failed
    // under the old tool code.
    if (toolChangePending) Guarded([this] { UpdateToolFromButtons(); });
  }
}

void TForm1::RightButtonDown(Qt::MouseButtons buttons, int x, int y) {
  if (!(buttons & Qt::LeftButton) && currentTool == 12) UpdateToolFromButtons();
  if (ebAddingMode && ebTemplatePlaced) VxShape1->setVisible(false);
  if (ebAddingMode || btnSetFaceWidth->isPressed()) LeaveModalTools(false, false);
  // Drops a line of which only the first point was set; the next click then counts as a first
  // point again.
  if (btnIron->isPressed()) {
    RzLine2->setGeometry(0, 0, 0, 0);
    ironFirstPointSet = false;
    RzLine2->setVisible(false);
  }
  // The timer stands still while the window is closed or refilled, and starts again only after
  // ShowForTool.
  tmrOrigLevelPreview->stop();
  TfrmBrushOptions* window = frmBrushOptions;
  if (!window) return;
  // A right click works as a switch: if the options window is open it closes it and does nothing
  // more.
  if (!window->closed) {
    window->close();
    window->closed = true;
    return;
  }
  const std::optional<int32_t> kind = OptionsWindowKind(currentTool);
  QString caption;
  // The first group that is shown gives the caption, in this order. With none shown the caption is
  // empty.
  if (isShownFlag(grpSelOption)) {
    caption = grpSelOption->title();
  } else if (isShownFlag(grpBrushOption)) {
    caption = grpBrushOption->title();
  } else if (isShownFlag(PanelIwarp)) {
    caption = grpBrushOption_iwarp->title();
  }
  window->setWindowTitle(caption);
  if (!kind) return;
  // The window places itself with the height of the layout it shows.
  window->SetPlacement(pnImage->mapToGlobal(QPoint(x, y)), pnImage->mapToGlobal(QPoint(0, pnImage->height())).y());
  const TBrushSlot slot =
      (brushSlot >= 0 && brushSlot <= 15) ? brushSlots[static_cast<size_t>(brushSlot)] : TBrushSlot{};
  const int code = currentTool;
  if (code == 0 || code == 1 || code == 50) {
    window->SetBrushSize(slot.size);
    window->SetFeather(edtFeather->intValue());
  } else if (code >= 152) {
    // The warp arrays start at tool 152: code 152 reads entry 0 and code 160 entry 8. The codes
    // that get here are limited by OptionsWindowKind, which has already returned for a tool
    // without a window.
    const size_t i = static_cast<size_t>(code - 152);
    window->SetBrushSize(warpBrushSizes[i]);
    window->SetBrushOpacity(warpBrushOpacities[i]);
  } else if (code == 52) {
    window->SetBrushSize(slot.size);
    window->SetSigmaValue(trbSigmaValue->position());
  } else {
    window->SetBrushSize(slot.size);
    window->SetBrushOpacity(slot.opacity);
    window->SetBrushHardness(slot.hardness);
  }
  optionsWindowActivated = false;
  optionsInactiveTicks = 0;
  window->ShowForTool(*kind);
  tmrOrigLevelPreview->start();
}

void TForm1::LeftButtonDown(int x, int y) {
  // Set before the switch, so that the cases which start no stroke can clear it again.
  mouseHeld = true;
  const TPoint p = ImagePointOf(x, y, viewOrigin, zoomPercent);
  ICanvasEngine& engine = CanvasEngine();
  const int code = currentTool;
  const QString noSource = Text(lang::stamp_warning_message_text);
  switch (code) {
    case 0:
    case 1:
    case 8:
      // These codes change the selection, which is layer 0. PrepareStroke leaves a retouch preview
      // in place for that layer.
      PrepareStroke(0);
      ApplyToolAt(code, p);
      break;
    case 2:
    case 3:
    case 20:
    case 24:
    case 25:
    case 27:
    case 29:
    case 30:
    case 40:
      PrepareStroke(engine.GetDisplayCode());
      ApplyToolAt(code, p);
      break;
    case 17:
      PrepareStroke(8);
      ApplyToolAt(code, p);
      break;
    case 23:
      break;
    case 15:
      if (!IsSet(stampSource)) {
        // Without a source no step is opened, so the release must not try to commit one.
        mouseHeld = false;
        PostMessage(noSource);
      } else {
        stampStrokeActive = true;
        PrepareStroke(engine.GetDisplayCode());
        const bool align = chkStampAlign->isChecked();
        // The offset is the press point minus the source: source (100, 50) and press (160, 90)
        // give (60, 40). With align ticked, the first press fixes it for later strokes; otherwise
        // it is measured again at each press.
        if (!align || !stampAlignStarted) {
          stampOffset = {p.X - stampSource.X, p.Y - stampSource.Y};
          if (align) stampAlignStarted = true;
        }
        StampOrigCursor->setVisible(true);
        UpdateBrushCursor();
      }
      // Also called without a source: it then paints nothing and only records lastPoint.
      ApplyToolAt(15, p);
      break;
    case 35:
      if (!IsSet(toolPoints.healSource)) {
        mouseHeld = false;
        PostMessage(noSource);
      } else {
        healStrokeActive = true;
        PrepareStroke(engine.GetDisplayCode());
        const bool align = chkHealAlign->isChecked();
        // Same rule as for the stamp, with the repair brush's own source, offset and align flag.
        if (!align || !healAlignStarted) {
          toolPoints.healOffset = {p.X - toolPoints.healSource.X, p.Y - toolPoints.healSource.Y};
          if (align) healAlignStarted = true;
        }
        StampOrigCursor->setVisible(true);
        UpdateBrushCursor();
      }
      ApplyToolAt(35, p);
      break;
    case 52:
      ClearStrokePoints();
      // The blemish tool needs no chosen source. The press point is stored here, with offset zero,
      // and serves in LeftButtonUp if the list of stroke points is empty.
      toolPoints.healSource = p;
      toolPoints.lastPoint = p;
      toolPoints.healOffset = {0, 0};
      healStrokeActive = true;
      PrepareStroke(engine.GetDisplayCode());
      StampOrigCursor->setVisible(true);
      UpdateBrushCursor();
      // While the button is down this tool only marks the area as a selection and collects points.
      // The repair itself happens in LeftButtonUp, which also clears the selection again.
      selectMode = true;
      engine.SetViewMode(3);
      featherPending = false;
      engine.SelectBrushAt(p.X, p.Y, true);
      AddStrokePoint(p.X, p.Y);
      break;
    case 49:
      // The band is kept in Image1 pixels and not in image points, because it positions a widget.
      // It starts 10 by 10 so that it can be seen before the first move.
      toolPoints.redEyeBand = {x, y, x + 10, y + 10};
      RzBorder1->setVisible(true);
      ApplyToolAt(code, p);
      break;
    case 50: {
      TRedEyeMark mark;
      // Each mark keeps the press in both systems, screen and image, together with the brush
      // rectangle at the current zoom.
      mark.screen = {x, y};
      mark.image = p;
      mark.rect = engine.GetSelectionBrushRect(x, y, zoomPercent);
      toolPoints.redEyeMarks.push_back(mark);
      toolPoints.redEyeMarkCount = static_cast<int32_t>(toolPoints.redEyeMarks.size());
      EnableRedEyeControls();
      ApplyToolAt(code, p);
      break;
    }
    case 152:
    case 153:
    case 154:
    case 155:
    case 156:
      ApplyToolAt(code, p);
      // Repeats the warp every 200 ms while the button is held, even if the mouse rests. The first
      // application has already been made on the line above.
      tmrrepeatCommand->start(200);
      break;
    case 160:
      if (ironLineDefined) {
        ApplyToolAt(code, p);
        RzLine2->setVisible(true);
        tmrrepeatCommand->start(200);
        // Set by the first press only; a negative X means that no start has been recorded yet.
        if (ironStrokeStart.X < 0) ironStrokeStart = p;
      } else {
        mouseHeld = false;
        PostMessage(Text(lang::frmIwarp_setvect_message));
      }
      break;
    case 32:
      MoveToolDown(x, y, p, shiftHeld || (pressModifiers_ & Qt::ShiftModifier));
      break;
    case 33:
      toolPoints.dragStart = {x, y};
      ApplyToolAt(33, p);
      break;
    case 41:
      // Until the template is placed, presses are the two clicks that define its position and go
      // to ApplyToolAt. Afterwards they move the template.
      if (ebTemplatePlaced) {
        EBMouseDown(x, y, p, ctrlHeld || (pressModifiers_ & Qt::ControlModifier));
      } else {
        ApplyToolAt(41, p);
      }
      break;
    default:
      ApplyToolAt(code, p);
      break;
  }
  if (frmBrushOptions && !frmBrushOptions->closed) {
    frmBrushOptions->close();
    frmBrushOptions->closed = true;
    tmrOrigLevelPreview->stop();
  }
}

void TForm1::LeftButtonMove(Qt::MouseButtons buttons, int x, int y) {
  if (isShownFlag(Edit1) || isShownFlag(Edit2)) {
    // The text shows how a coordinate is converted. At zoom 200 with origin 100, position 300
    // reads "300 / 2 [150] - 50 = 100", so the image point is 100.
    const double z = zoomPercent / 100.0;
    const auto debug = [z](int v, int origin) {
      return QStringLiteral("%1 / %2 [%3] - %4 = %5").arg(v).arg(z).arg(v / z).arg(origin / z).arg((v - origin) / z);
    };
    Edit1->setText(debug(x, viewOrigin.X));
    Edit2->setText(debug(y, viewOrigin.Y));
  }
  const bool leftDown = buttons & Qt::LeftButton;
  // Also covers a release that never arrived here: the first move without the button stops the
  // repeating tool.
  if (!leftDown) tmrrepeatCommand->stop();
  mousePos = {x, y};
  // Both are needed: the button may be down although its press was refused or has already been
  // dealt with, and then the move must not paint.
  const bool left = leftDown && mouseHeld;
  ICanvasEngine& engine = CanvasEngine();
  const int code = currentTool;
  const TPoint p = ImagePointOf(x, y, viewOrigin, zoomPercent);
  const bool warp = code >= 152 && code <= 165;
  // The warp tools measure spacing by the radius of the warp layer, so the engine's brush radius
  // is not asked for and zero is passed.
  const double r = SpacingStep(code, warp ? 0 : engine.GetBrushRadius(1), warp ? 0 : engine.GetBrushRadius(0),
                               warpLayer ? warpLayer->GetRadius() : 0);
  // Worked out before the switch, since ApplyToolAt overwrites lastPoint with the new position.
  const bool passes = SpacingPasses(code, toolPoints.lastPoint, p, r);
  if (chkPixelinfo->isChecked() && !leftDown) ShowPixelInfo(p.X, p.Y);

  switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 16:
    case 17:
    case 20:
    case 24:
    case 25:
    case 27:
    case 29:
    case 30:
    case 40:
    case 50:
      // The system cursor is hidden because UpdateBrushCursor shows the brush in its place.
      Image1->setCursor(Qt::BlankCursor);
      UpdateBrushCursor();
      if (left && code != 50 && passes) ApplyToolAt(code, p);
      break;
    case 4:
      if (left && passes) ApplyToolAt(code, p);
      if (isShownFlag(GroupBox3) && passes) ShowPixelInfo(p.X, p.Y);
      break;
    case 12:
      if (left) ApplyToolAt(code, p);
      break;
    case 13:
      UpdateBrushCursor();
      break;
    case 51:
      // With the button up, the line from the first click follows the mouse until the second
      // click.
      if (!leftDown) updateLine();
      break;
    case 41:
      if (left && ebTemplatePlaced) {
        EBMouseMove(p);
      } else if (!leftDown) {
        updateLine();
      }
      break;
    case 32:
      if (left) MoveToolMove(p);
      break;
    case 33:
      if (left) {
        // The differences are 64-bit so that their squares cannot overflow a 32-bit number.
        const int64_t dx = int64_t(x) - toolPoints.lastPoint.X, dy = int64_t(y) - toolPoints.lastPoint.Y;
        // The spacing compares the last point (image pixels at the press)
        // with Image1 pixels.
        if (frame::RepeatStepReached(dx * dx + dy * dy)) {
          // A large enough move is applied at once and the timer is dropped. A smaller one
          // restarts the 200 ms wait, so a slow drag is still applied when the mouse comes to
          // rest.
          tmrrepeatCommand->stop();
          ApplyToolAt(33, x, y);
        } else {
          tmrrepeatCommand->start(200);
        }
      }
      break;
    case 15:
    case 35:
      Image1->setCursor(Qt::BlankCursor);
      UpdateBrushCursor();
      if (left && (code == 15 ? stampStrokeActive : healStrokeActive) && passes) ApplyToolAt(code, p);
      break;
    case 23:
      Image1->setCursor(Qt::BlankCursor);
      UpdateBrushCursor();
      if (left && passes) {
        // The vector runs from lastPoint to the new point, so it has to be moved before
        // ApplyToolAt replaces lastPoint.
        engine.MoveWarpVector(toolPoints.lastPoint.X, toolPoints.lastPoint.Y, p.X, p.Y);
        ApplyToolAt(23, p);
      }
      break;
    case 52:
      Image1->setCursor(Qt::BlankCursor);
      UpdateBrushCursor();
      if (left && healStrokeActive && passes) {
        engine.SelectBrushAt(p.X, p.Y, true);
        RedrawImage(true);
        AddStrokePoint(p.X, p.Y);
        strokeMoved = true;
        // This tool does not go through ApplyToolAt while it is dragged, so it has to advance
        // lastPoint itself or the spacing would be measured from the press throughout.
        toolPoints.lastPoint = p;
      }
      break;
    case 49:
      if (isShownFlag(RzBorder1)) {
        TRect& band = toolPoints.redEyeBand;
        band.Right = x;
        band.Bottom = y;
        // The band may be dragged left or upwards, which makes right minus left negative; a widget
        // needs the absolute size.
        RzBorder1->resize(std::abs(band.Right - band.Left), std::abs(band.Bottom - band.Top));
        Edit1->setText(QStringLiteral("%1 - %2").arg(band.Left).arg(band.Right));
        Edit2->setText(QStringLiteral("%1 - %2").arg(band.Top).arg(band.Bottom));
      }
      break;
    case 152:
    case 160:
      UpdateWarpCursor();
      Image1->setCursor(QCursor());
      if (left && passes) {
        if (code == 152 && warpLayer && warpField) {
          // The field is dragged from the last point, then re-rendered.
          const int32_t wr = warpLayer->GetRadius();
          // The changed area is the square of the warp radius around the new point: p.X 300 with
          // radius 40 covers 260 to 340. It is noted first, then the field is moved, and the
          // ApplyToolAt call below comes last because it replaces lastPoint.
          AddWarpDirtyRect(p.X - wr, p.Y - wr, p.X + wr, p.Y + wr);
          warpField->BrushAt(toolPoints.lastPoint.X, toolPoints.lastPoint.Y, p.X, p.Y, 0);
        }
        ApplyToolAt(code, p);
      }
      break;
    case 153:
    case 154:
    case 155:
    case 156:
    case 157:
    case 163:
    case 164:
      Image1->setCursor(Qt::BlankCursor);
      UpdateWarpCursor();
      if (left && passes) ApplyToolAt(code, p);
      break;
    case 165:
      UpdateWarpCursor();
      Image1->setCursor(Qt::CrossCursor);
      break;
    default:
      break;
  }
}

void TForm1::LeftButtonUp(int x, int y) {
  // Stopped before anything is committed, so that no repeated application lands after the step has
  // been closed.
  tmrrepeatCommand->stop();
  ICanvasEngine& engine = CanvasEngine();
  const int code = currentTool;
  switch (code) {
    case 0:
    case 1:
    case 8:
      CommitStroke(code);
      break;
    case 2:
    case 3:
    case 20:
    case 24:
    case 25:
    case 27:
    case 29:
    case 30:
    case 40:
      engine.ResetStrokeCoverage();
      CommitStroke(code);
      break;
    case 15:
      engine.ResetStrokeCoverage();
      if (IsSet(stampSource)) {
        CommitStroke(15);
        StampOrigCursor->setVisible(false);
        stampStrokeActive = false;
      }
      break;
    case 35:
      engine.ResetStrokeCoverage();
      if (IsSet(toolPoints.healSource)) {
        engine.InpaintAt(x, y, toolPoints.healOffset.X, toolPoints.healOffset.Y, trbStampBrushOpacity->position(), -1,
                         true, THealKind::Repair);
        RedrawImage(true);
        engine.SetModified();
        CommitStroke(35);
        StampOrigCursor->setVisible(false);
        healStrokeActive = false;
      }
      break;
    case 52: {
      engine.ResetStrokeCoverage();
      // The bar counts in tenths and runs against sigma: position 10 gives 6.0 - 1.0 = 5.0,
      // position 40 gives 2.0.
      const double sigma = 6.0 - trbSigmaValue->position() / 10.0;
      const int32_t opacity = trbStampBrushOpacity->position();
      // A dragged stroke is repaired in two passes over the sorted points.
      // RecreateOriginalFromOutput stands between them, so the order of these calls matters; only
      // the last pass is made with true.
      if (strokeMoved) {
        SortStrokePoints(strokePoints);
        engine.InpaintStroke(strokePoints, opacity, sigma, false);
        RedrawImage(true);
        engine.RecreateOriginalFromOutput();
        RedrawImage(false);
        engine.InpaintStroke(strokePoints, opacity, sigma, true);
      } else {
        // A click without movement repairs a single point. The second InpaintAt call, with zero
        // coordinates and true, ends this branch as the last pass ends the other one.
        const TPoint first = strokePoints.empty() ? toolPoints.healSource : strokePoints.front();
        engine.InpaintAt(first.X, first.Y, 0, 0, opacity, sigma, false, THealKind::Blemish);
        engine.InpaintAt(0, 0, 0, 0, opacity, sigma, true, THealKind::Blemish);
        RedrawImage(true);
        RedrawImage(false);
      }
      RedrawImage(true);
      engine.SetModified();
      CommitStroke(52);
      StampOrigCursor->setVisible(false);
      healStrokeActive = false;
      // Clears the selection that only marked the painted area. It comes after the commit, as the
      // step belongs to the picture layer and not to the selection.
      ApplyToolAt(10, 0, 0);
      selectMode = false;
      ProgressBar1->setValue(ProgressBar1->maximum());
      break;
    }
    case 17:
      // An empty selection means the stroke marked nothing, so the prepared step is dropped
      // without asking the user.
      if (engine.GetSelectionBounds().IsEmpty()) {
        engine.CancelHistoryEvent(8);
        strokeLayer_.reset();
        RedrawSelectionBorder(true);
        RedrawImage(false);
      } else {
        // The dialog opens once this handler has returned (never inside the
        // mouse grab); until it is answered the step stays prepared.
        reprocessPending_ = true;
        QTimer::singleShot(0, this, [this] { RunReprocessDialog(); });
      }
      break;
    case 12:
      MakeRetouchPreview();
      break;
    case 49:
      RzBorder1->setVisible(false);
      PreviewRedEye(true);
      break;
    case 50:
      PreviewRedEye(true);
      break;
    case 160:
      RzLine2->setVisible(false);
      break;
    case 32:
      MoveToolUp();
      break;
    case 33:
      RotateToolUp(x, y);
      break;
    case 41:
      if (ebTemplatePlaced) EBMouseUp();
      break;
    default:
      break;
  }
  // Reached only when the tool's ending succeeded; if it threw, FailStroke clears the flag.
  mouseHeld = false;
}

// ---- tool application -----------------------------------------------------------------------
void TForm1::ApplyToolAt(int code, int x, int y) {
  // Recorded for every code before any work is done, including codes such as 10 and 19 that are
  // called with (0, 0) and do not use the point.
  toolPoints.lastPoint = {x, y};
  ICanvasEngine& engine = CanvasEngine();
  switch (code) {
    case 0:
      engine.SelectBrushAt(x, y, false);
      RedrawImage(true);
      break;
    case 1:
      engine.EraseSelectionAt(x, y);
      RedrawImage(true);
      break;
    case 2:
    case 40:
      engine.PaintBrushAt(x, y);
      RedrawImage(true);
      engine.SetModified();
      break;
    case 3:
      engine.HistoryBrushAt(x, y);
      RedrawImage(true);
      engine.SetModified();
      break;
    case 4:
      EyedropperAt(x, y);
      break;
    case 5:
    case 6:
      ZoomClickAt(code, x, y);
      break;
    case 8:
      engine.FillSelectionAt(x, y);
      RedrawImage(true);
      break;
    case 9:
      engine.SelectAll();
      showSelection = chkShowSelection->isChecked();
      RedrawImage(false);
      break;
    case 10:
      engine.ClearSelection();
      RedrawImage(false);
      break;
    case 12: {
      SetSelectMode(false);
      // Places the clicked point in the middle of the preview. With a preview 200 wide, x 300 and
      // zoom 50 the origin is 100 - 150 = -50, and the point is drawn at -50 + 150 = 100.
      toolPoints.previewOrigin = {imgPreview->width() / 2 - TruncToInt(x * static_cast<double>(zoomPercent) / 100.0),
                                  imgPreview->height() / 2 - TruncToInt(y * static_cast<double>(zoomPercent) / 100.0)};
      const TRect client{0, 0, imgPreview->width(), imgPreview->height()};
      engine.PaintView(imgPreview->Bitmap(), zoomPercent, toolPoints.previewOrigin, client, false, false, -1, true);
      imgPreview->update();
      break;
    }
    case 13:
      // The first click only stores its point. The second one opens the step, draws the line and
      // closes the step at once, all within the press.
      if (!toolPoints.clickPointSet) {
        toolPoints.clickPoint1 = {x, y};
        toolPoints.clickPointSet = true;
        RzLine1->setVisible(true);
      } else {
        PrepareStroke(engine.GetDisplayCode());
        engine.LineStroke(toolPoints.clickPoint1.X, toolPoints.clickPoint1.Y, x, y);
        engine.ResetStrokeCoverage();
        RedrawImage(true);
        engine.AddHistoryEvent(engine.GetDisplayCode(), LanguageText(lang::act_Line, "Nose Line Tool"), 2);
        strokeLayer_.reset();
        FillHistoryList();
        engine.SetModified();
        toolPoints.clickPointSet = false;
        RzLine1->setVisible(false);
      }
      // Both clicks are complete at this point, so the release must not be treated as the end of a
      // stroke.
      mouseHeld = false;
      UpdateBrushCursor();
      break;
    case 15:
      if (IsSet(stampSource)) {
        engine.CloneStampAt(x, y, stampOffset.X, stampOffset.Y);
        RedrawImage(true);
        engine.SetModified();
        engine.SetViewMode(1);
      }
      break;
    case 16:
      // A new source ends the old alignment, so the next stroke measures its offset afresh even
      // with align ticked.
      stampAlignStarted = false;
      stampSource = {x, y};
      break;
    case 17:
      engine.ReprocessBrushAt(x, y);
      RedrawImage(true);
      engine.SetModified();
      break;
    case 19:
      // Opens no history step of its own: actDesaturateExecute calls this code inside its own
      // transaction.
      engine.Desaturate(1);
      RedrawImage(false);
      engine.SetModified();
      break;
    case 20:
      // Multiply wins over automatic colour. The automatic brush is used only with combo entry 0;
      // any other entry paints with the plain colour brush.
      if (chkMultiplyColor->isChecked()) {
        engine.MultiplyColorBrushAt(x, y);
      } else if (chkAutoColorBrush->isChecked() && cmbColorPreset->currentIndex() == 0) {
        engine.AutoColorBrushAt(x, y);
      } else {
        engine.ColorBrushAt(x, y);
      }
      RedrawImage(true);
      engine.SetModified();
      break;
    case 23:
      RedrawImage(false);
      engine.SetModified();
      break;
    case 24:
    case 25: {
      const int zone = CmbLightZone->currentIndex() + 1;
      // The combo index plus one is the zone. Nothing selected gives 0 and paints nothing.
      if (zone >= 1 && zone <= 3) {
        if (code == 24) {
          engine.DodgeBrushAt(x, y, zone);
        } else {
          engine.BurnBrushAt(x, y, zone);
        }
      }
      RedrawImage(true);
      engine.SetModified();
      break;
    }
    case 27:
      if (CmbSatDeSat->currentIndex() == 0) {
        engine.DesaturateBrushAt(x, y);
      } else if (CmbSatDeSat->currentIndex() == 1) {
        engine.SaturateBrushAt(x, y);
      }
      RedrawImage(true);
      engine.SetModified();
      break;
    case 29:
      engine.SelectSimilarColorAt(x, y, trbBrushOpacity->position());
      RedrawImage(true);
      engine.SetModified();
      break;
    case 30:
      engine.MultiplyColorBrushAt(x, y);
      RedrawImage(true);
      engine.SetModified();
      break;
    case 31:
      engine.ToggleSelection();
      RedrawImage(false);
      break;
    case 35:
      if (IsSet(toolPoints.healSource)) {
        engine.SetViewMode(1);
        engine.InpaintAt(x, y, toolPoints.healOffset.X, toolPoints.healOffset.Y, trbBrushOpacity->position(), -1, false,
                         THealKind::Repair);
        RedrawImage(true);
        engine.SetModified();
      }
      break;
    case 36:
      healAlignStarted = false;
      toolPoints.healSource = {x, y};
      break;
    case 41:
      // Once the template is placed, further clicks must not start a new pair of points.
      if (ebTemplatePlaced) break;
      if (!toolPoints.clickPointSet) {
        toolPoints.clickPoint1 = {x, y};
        toolPoints.clickPointSet = true;
        RzLine1->setVisible(true);
        Image1->setCursor(CustomCursor(kCursorRight));
        pnImage->setCursor(CustomCursor(kCursorRight));
      } else {
        toolPoints.clickPointSet = false;
        toolPoints.clickPoint2 = {x, y};
        Image1->setCursor(QCursor());
        pnImage->setCursor(QCursor());
        ScreenCursor::SetDefault();
        // The preview and the applied templates are drawn into the displayed
        // layer: the view shows that layer (a page change leaves it on the
        // original, where neither would be seen).
        engine.SetViewMode(1);
        PlaceEBTemplate();
        engine.BeginEffect(engine.GetDisplayCode());
        cmbEBselectChange();
        RzLine1->setVisible(false);
      }
      updateLine();
      mouseHeld = false;
      break;
    case 45:
    case 46:
      if (x >= 0 && x < engine.Width() && y >= 0 && y < engine.Height()) {
        // The low byte of a TColor is red, then green, then blue: 0x0000FF is pure red.
        // PickColorAt is called only for points inside the picture.
        const TColor c = engine.PickColorAt(x, y);
        (code == 45 ? Shape4 : Shape5)->setBrushColor(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
        if (code == 45) {
          SetLevelsBlackPoint();
        } else {
          SetLevelsWhitePoint();
        }
      }
      break;
    case 47:
      if (x >= 0 && x < engine.Width() && y >= 0 && y < engine.Height()) {
        const TColor c = engine.PickColorAt(x, y);
        ShapeColor1->setBrushColor(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
        PickColorMatchSource();
      }
      break;
    case 49: {
      const TRect& band = toolPoints.redEyeBand;
      RzBorder1->setGeometry(band.Left, band.Top, std::abs(band.Right - band.Left), std::abs(band.Bottom - band.Top));
      break;
    }
    case 51:
      if (!btnSetFaceWidth->isPressed()) break;
      if (!toolPoints.clickPointSet) {
        toolPoints.clickPoint1 = {x, y};
        toolPoints.clickPointSet = true;
        RzLine1->setVisible(true);
        Image1->setCursor(CustomCursor(kCursorRight));
        pnImage->setCursor(CustomCursor(kCursorRight));
        updateLine();
        mouseHeld = false;
        UpdateBrushCursor();
      } else {
        toolPoints.clickPointSet = false;
        toolPoints.clickPoint2 = {x, y};
        Image1->setCursor(QCursor());
        pnImage->setCursor(QCursor());
        RzLine1->setVisible(false);
        btnSetFaceWidth->setPressed(false);
        // Only the horizontal distance counts, with 200 as the least: clicks at x 500 and 620 give
        // 200, clicks at 500 and 900 give 400. The subtraction is done in 64 bits so that it
        // cannot overflow.
        const int64_t width = std::abs(int64_t(toolPoints.clickPoint2.X) - toolPoints.clickPoint1.X);
        engine.SetFixedFaceWidth(static_cast<int32_t>(std::clamp<int64_t>(width, 200, INT32_MAX)));
        btnSelClrRangeClick();
        // The fixed width serves this one search only; setting it back to zero keeps it out of
        // later ones.
        engine.SetFixedFaceWidth(0);
        updateLine();
        mouseHeld = false;
        UpdateBrushCursor();
        actHandExecute();
      }
      break;
    case 152:
    case 153:
    case 154:
    case 155:
    case 156:
    case 157:
    case 160:
    case 163:
    case 164:
      ApplyWarpStep(code, x, y);
      break;
    case 165:
      // Two clicks define the line: grey after the first, red after the second. ironLineDefined is
      // false in between, so tool 160 refuses to work with half a line.
      if (ironFirstPointSet) {
        ironLine[1] = {x, y};
        ironFirstPointSet = false;
        ironLineDefined = true;
        RzLine2->setLineColor(QColor(255, 0, 0));
        UpdateToolFromButtons();
      } else {
        ironLine[0] = {x, y};
        ironFirstPointSet = true;
        ironLineDefined = false;
        RzLine2->setLineColor(QColor(0xA0, 0xA0, 0xA4));
      }
      break;
    default:
      break;
  }
}

void TForm1::EyedropperAt(int x, int y) {
  ICanvasEngine& engine = CanvasEngine();
  if (x >= 0 && x < engine.Width() && y >= 0 && y < engine.Height()) {
    const TColor c = engine.PickColorAt(x, y);
    const uint8_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    Shape1->setBrushColor(QColor(r, g, b));
    if (ebAddingMode && chkEBChangeColor->isChecked()) {
      double h = 0, s = 0, l = 0;
      RgbBytesToHsl(r, g, b, h, s, l);
      // Hue and saturation arrive as fractions, so a bar with maximum 240 goes to 120 for 0.5.
      trbEBHue->setPosition(RoundToInt(trbEBHue->max() * h));
      trbEBSat->setPosition(RoundToInt(trbEBSat->max() * s));
      Shape3->setBrushColor(QColor(r, g, b));
      RedrawEBPreview(true);
    }
    if (CheckBox1->isChecked()) AppendColorLog(c);
  }
  // Runs for a point outside the picture too; the swatch is then unchanged and the same colour is
  // sent again.
  UpdateBrushParams();
}

void TForm1::AppendColorLog(uint32_t colour) {
  double yy = 0, cb = 0, cr = 0;
  RgbBytesToYCbCr(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, yy, cb, cr);
  SkinChromaNormalize(yy, cb, cr);
  // asprintf formats in the C locale whatever the program's locale is.
  const QByteArray line = QString::asprintf("%.1f,%.1f\r\n", cb, cr).toLatin1();
  QFile file(QString::fromStdString(WritableDataPath("cbcrdata.txt")));
  const bool ok =
      file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(line) == line.size() && file.flush();
  if (ok) return;
  const QString error = file.errorString();
  // Unticking the box stops further attempts for each picked colour. The flag below keeps the
  // message to a single one even if the user ticks the box again and writing fails once more.
  CheckBox1->setChecked(false);
  if (colorLogFailed_) return;
  colorLogFailed_ = true;
  PostMessage(error + QStringLiteral("\n") + file.fileName());
}

void TForm1::ZoomClickAt(int code, int x, int y) {
  const bool up = code == 5;
  ICanvasEngine& engine = CanvasEngine();
  // With a preview active the view is not redrawn at each click. The zoom steps on, the last point
  // is remembered and the 500 ms timer is started again, so that quick clicks are followed by one
  // update.
  if (previewActive) {
    if (viewSettling) return;
    zoomKeyPointPending = true;
    zoomKeyPoint = {x, y};
    tmrZoomKey->start(500);
    zoomPercent = ZoomStep(zoomPercent, up);
    cmbZoom->setEditText(QString::number(zoomPercent) + QStringLiteral("%"));
    return;
  }
  const int32_t z = ZoomStep(zoomPercent, up);
  if (x >= 0 && x < engine.Width() && y >= 0 && y < engine.Height()) {
    // SetZoom is given the clicked point in the pixels of the new zoom: x 150 at zoom 200 becomes
    // 300.
    SetZoom(z, RoundToInt(x * static_cast<double>(z) / 100.0), RoundToInt(y * static_cast<double>(z) / 100.0));
  } else {
    // Outside the picture the zoom steps about the view centre.
    const double old = std::max(1, zoomPercent);
    // The image point in the middle of the view: with Image1 800 wide, origin 100 and zoom 200 it
    // is (400 - 100) * 100 / 200 = 150. It is then scaled to the new zoom like a clicked point.
    const TPoint centre{TruncToInt((Image1->width() / 2 - viewOrigin.X) * 100.0 / old),
                        TruncToInt((Image1->height() / 2 - viewOrigin.Y) * 100.0 / old)};
    SetZoom(z, RoundToInt(z * static_cast<double>(centre.X) / 100.0),
            RoundToInt(z * static_cast<double>(centre.Y) / 100.0));
  }
  RefreshPanelPreview(false);
}

void TForm1::ShowPixelInfo(int x, int y) {
  ICanvasEngine& engine = CanvasEngine();
  // Outside the picture the labels keep the values of the last point that was inside.
  if (x < 0 || x >= engine.Width() || y < 0 || y >= engine.Height()) return;
  Position->setText(QString::asprintf("Pos : (%d, %d)", x, y));
  const TColor c = engine.PickColorAt(x, y);
  const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  Shape2->setBrushColor(QColor(r, g, b));
  RGBinfo->setText(QString::asprintf("RGB : %d, %d, %d", r, g, b));
  double h = 0, s = 0, l = 0;
  // RgbToHsl takes fractions from 0 to 1, while the HSV and YCbCr conversions below take bytes.
  // The hue comes back as a fraction here and is multiplied by 360, but the HSV hue is printed as
  // it is.
  RgbToHsl(r / 255.0, g / 255.0, b / 255.0, h, s, l);
  const QString ring = QString(QChar(0x00B0));
  HSLinfo->setText(QString::asprintf("HSL : %d  ", RoundToInt(h * 360)) + ring +
                   QString::asprintf(", %.2f, %.2f ", s, l));
  double hv = 0, sv = 0, v = 0;
  RgbBytesToHsv(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), hv, sv, v);
  HSVinfo->setText(QString::asprintf("HSV : %d  ", RoundToInt(hv)) + ring + QString::asprintf(", %.2f, %.2f ", sv, v));
  LumInfo->setText(QString::asprintf("Lum : %.2f", 0.299 * r + 0.587 * g + 0.114 * b));
  double yy = 0, cb = 0, cr = 0;
  RgbBytesToYCbCr(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), yy, cb, cr);
  YCbCrinfo->setText(QString::asprintf("YCbCr : %.1f, %.1f, %.1f ", yy, cb, cr));
  // Changes the three values in place, so the plain YCbCr text has to be written before this call.
  SkinChromaNormalize(yy, cb, cr);
  Yncbncrinfo->setText(QString::asprintf("YCb'Cr' : %.1f, %.1f, %.1f ", yy, cb, cr));
  Selectinfo->setText(QString::asprintf("Selection : %d", engine.SelectionMaskAt(x, y)));
}

}  // namespace vz
