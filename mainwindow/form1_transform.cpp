// The free transform of the displayed layer with its frame (the move tool,
// 32), the rotate tool (33), the quarter turns of the document and the
// hidden background controls. No visible control selects the move or rotate
// tool or enters the free transform; they are reached by direct calls.

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "engine/my_filter.h"
#include "engine/picture_decoder.h"
#include "mainwindow/canvas_engine.h"
#include "mainwindow/form1.h"
#include "mainwindow/frame_drag.h"
#include "platform/core/numbers.h"
#include "platform/core/texts.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/file_dialogs.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/vx_shape.h"
#include "platform/widgets/window_disable.h"
#include "raster/kel_layer.h"

namespace vz {

// The Open command's filters (form1_files.cpp).
QStringList OpenDialogFilters();

namespace {

// Scales an image point by the zoom percentage and then adds the view origin, which is already in
// screen pixels. At zoom 200 and origin 10, image x 50 becomes 50 * 200 / 100 + 10 = 110. The
// double keeps fractions until the final rounding.
TPoint FrameScreenPoint(TPoint p, int32_t zoom, TPoint origin) {
  return {RoundToInt(p.X * static_cast<double>(zoom) / 100.0 + origin.X),
          RoundToInt(p.Y * static_cast<double>(zoom) / 100.0 + origin.Y)};
}

}  // namespace

// ---- free transform -------------------------------------------------------------------------
void TForm1::SetFreeTransformMode(bool on) {
  // Callers may switch the mode off without knowing whether it is on: only a real change goes
  // further. Switching off leads to EndFreeTransform, which asks the user whether to apply.
  if (freeTransformMode == on) return;
  freeTransformMode = on;
  if (!on) {
    EndFreeTransform(true, true);
    return;
  }
  if (!filter) return;
  ftScaleX = ftScaleY = 1.0;
  ftAngle = 0.0;
  dragHandleMode = 0;
  VxShape1->SetShape(TShapeType::stLayerFrame);
  VxShape1->setVisible(true);
  VxShape1->raise();
  auto& f = toolPoints.frameCorners;
  // Entries 0 to 3 are the corners and 4 the centre of the frame, all in image coordinates.
  f[4] = filter->GetDisplayCentre();
  filter->GetDisplayCorners(f[0], f[1], f[2], f[3]);
  // The frame's untouched state is the yardstick for later angles and scales: the direction and
  // length from corner 0 to corner 2, and the length from corner 0 to corner 1. Corners (0, 0),
  // (0, 50) and (100, 0) in the order 0, 1, 2 give angle 0 and lengths 100 and 50.
  ftInitialAngle = std::atan2(static_cast<double>(f[2].Y) - f[0].Y, static_cast<double>(f[2].X) - f[0].X);
  ftInitialLeft = frame::Length(f[0], f[2]);
  ftInitialTop = frame::Length(f[0], f[1]);
  UpdateFreeTransform(false);
}

void TForm1::UpdateFreeTransform(bool render) {
  const auto& f = toolPoints.frameCorners;
  // A frame whose initial side has no length has no scale: nothing is
  // computed or painted.
  if (render && filter && ftInitialLeft > 0 && ftInitialTop > 0) {
    const frame::TransformState t = frame::TransformOf(f, ftInitialAngle, ftInitialLeft, ftInitialTop);
    // A frame dragged into a shape without a finite angle or scale keeps the last good values and
    // paints nothing.
    if (std::isfinite(t.angle) && std::isfinite(t.scaleX) && std::isfinite(t.scaleY)) {
      ftAngle = t.angle;
      ftScaleX = t.scaleX;
      ftScaleY = t.scaleY;
      const TPoint c = filter->GetDisplayCentre();
      TKelLayer& active = filter->GetActiveLayer();
      const double l = active.X(), top = active.Y();
      // Scaling about the layer's corner moves the centre too; the offset is what remains to reach
      // the frame's centre. With the layer at x 10, its centre at 60 and scale 2, the centre lands
      // at (60 - 10) * 2 + 10 = 110. A frame centre at 130 then gives an offset of 20.
      toolPoints.moveOffset = {RoundToInt(f[4].X - ((c.X - l) * ftScaleX + l)),
                               RoundToInt(f[4].Y - ((c.Y - top) * ftScaleY + top))};
      const TRect client{0, 0, Image1->width(), Image1->height()};
      filter->PaintTransformPreview(Image1->Bitmap(), toolPoints.moveOffset.X, toolPoints.moveOffset.Y, ftAngle,
                                    ftScaleX, ftScaleY, zoomPercent, viewOrigin, client,
                                    static_cast<uint8_t>(frame::TransformCoarseness(zoomPercent)), -1);
      Image1->update();
    }
  }
  // The frame follows in every call, also without rendering, which keeps dragging quick.
  VxShape1->SetFramePoints(
      FrameScreenPoint(f[0], zoomPercent, viewOrigin), FrameScreenPoint(f[1], zoomPercent, viewOrigin),
      FrameScreenPoint(f[2], zoomPercent, viewOrigin), FrameScreenPoint(f[3], zoomPercent, viewOrigin),
      FrameScreenPoint(f[4], zoomPercent, viewOrigin));
}

void TForm1::EndFreeTransform(bool apply, bool ask) {
  // When the user is asked, the answer replaces the apply argument.
  if (ask) apply = AskQuestion(ReadLanguage(lang::Exit_Freetransform_text), MsgButtons::YesNo) == MsgAnswer::Yes;
  // A failure is kept until the end, so that the frame is hidden, the tool released and the image
  // redrawn before the exception goes on.
  std::exception_ptr failure;
  if (apply && filter) {
    try {
      HistoryTransaction step(*filter, filter->GetDisplayCode());
      const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
      const WindowDisableGuard disabled(this);
      double angle = ftAngle;
      // Tiny angles left over from the drag count as none: 0.0005 becomes 0, and the step below
      // can still be recorded as a plain move.
      if (angle > -0.001 && angle < 0.001) angle = 0.0;
      const auto& f = toolPoints.frameCorners;
      // The smallest x and y of the four corners give the top left of the box around the frame,
      // whichever corner has ended up there after turning.
      const int32_t x = std::min({f[0].X, f[1].X, f[2].X, f[3].X});
      const int32_t y = std::min({f[0].Y, f[1].Y, f[2].Y, f[3].Y});
      filter->ApplyFreeTransform(x, y, angle, ftScaleX, ftScaleY);
      Memo1->appendPlainText(QString::asprintf("angle = %f , rw = %f , rh = %f", angle, ftScaleX, ftScaleY));
      // Kind 4 is used for a pure move, 2 as soon as the layer was turned or scaled.
      const uint8_t kind = (angle != 0.0 || ftScaleX != 1.0 || ftScaleY != 1.0) ? 2 : 4;
      step.Commit(LanguageText(lang::act_Freetransform), kind);
      filter->Modified = true;
      FillHistoryList();
      ProgressBar1->setValue(ProgressBar1->maximum());
    } catch (...) {
      failure = std::current_exception();
    }
  }
  VxShape1->setVisible(false);
  if (btnMove->isPressed()) {
    // Cleared before the tool switch, so that a SetFreeTransformMode(false) on the way returns at
    // once instead of asking again.
    freeTransformMode = false;
    ReleaseToolButtons();
    btnHand->setPressed(true);
    UpdateToolFromButtons();
  }
  Guarded([this] { RedrawImage(false); });
  if (failure) std::rethrow_exception(failure);
}

void TForm1::BeginSelectModeChange() {}
void TForm1::EndSelectModeChange() {}

// ---- the move and rotate tools ------------------------------------------------------------
void TForm1::actMoveExecute() {
  ReleaseToolButtons();
  btnMove->setPressed(true);
  if (!LeaveModalTools(true, true)) return;
  UpdateBrushCursor();
  UpdateToolFromButtons();
}

void TForm1::ActFreerotateExecute() {
  ReleaseToolButtons();
  btnRotate->setPressed(true);
  if (!LeaveModalTools(true, true)) return;
  UpdateBrushCursor();
  UpdateToolFromButtons();
}

void TForm1::MoveToolDown(int x, int y, TPoint p, bool shift) {
  toolPoints.dragStart = p;
  frameRotationRef_ = p;
  frameScaleRef_ = p;
  // The corners at the press are kept as the base of the drag, next to the reference points for
  // turning and scaling.
  toolPoints.frameCornersCopy = toolPoints.frameCorners;
  const frame::ModeChoice choice = frame::FrameModeOf(VxShape1->FrameHitTest(x, y), shift, toolPoints.frameCorners);
  dragHandleMode = choice.mode;
  handleAnchor = choice.anchor;
  UpdateFreeTransform(false);
  ApplyToolAt(32, p);
}

void TForm1::MoveToolMove(TPoint m) {
  // Widened before the subtraction, because squares outgrow 32 bits quickly: 50000 pixels already
  // give 2,500,000,000.
  const int64_t dx = int64_t(m.X) - toolPoints.lastPoint.X, dy = int64_t(m.Y) - toolPoints.lastPoint.Y;
  const int64_t d2 = dx * dx + dy * dy;
  if (d2 >= 1) {
    frame::Drag drag{dragHandleMode,    handleAnchor,   toolPoints.frameCornersCopy,
                     frameRotationRef_, frameScaleRef_, toolPoints.dragStart};
    frame::DragFrame(drag, toolPoints.frameCorners, m);
    // The drag state is a local copy, so a start point moved by DragFrame must be written back for
    // the next mouse move.
    toolPoints.dragStart = drag.start;
    UpdateFreeTransform(false);
  }
  // A long enough step is applied at once. Shorter ones restart the 200 ms timer each time, so its
  // handler gets its turn only when the mouse rests.
  if (frame::RepeatStepReached(d2)) {
    tmrrepeatCommand->stop();
    ApplyToolAt(32, m);
  } else {
    tmrrepeatCommand->start(200);
  }
}

void TForm1::MoveToolUp() {
  // Stopped first, so that no delayed step follows the final rendering.
  tmrrepeatCommand->stop();
  UpdateFreeTransform(true);
}

void TForm1::RotateToolUp(int x, int y) {
  tmrrepeatCommand->stop();
  if (!filter) return;
  double angle = 0.0;
  {
    const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
    const WindowDisableGuard disabled(this);
    HistoryTransaction step(*filter, filter->GetDisplayCode());
    // Press and release points are both converted to image coordinates, as the centre is, so the
    // angle between them does not depend on zoom or scrolling.
    const TPoint s = ImagePointOf(toolPoints.dragStart.X, toolPoints.dragStart.Y, viewOrigin, zoomPercent);
    const TPoint e = ImagePointOf(x, y, viewOrigin, zoomPercent);
    angle = frame::TurnDegrees(s, e, filter->GetDisplayCentre());
    filter->RotateDisplayedLayer(angle);
    step.Commit(LanguageText(lang::Menu_AdjustMents_Rotate, "Rotate Canvas"), 2);
    filter->Modified = true;
    FillHistoryList();
    RedrawImage(false);
  }
  Memo1->appendPlainText(QString::asprintf("Rotate with angle %2f succeed", angle));
}

// ---- quarter turns ------------------------------------------------------------------------------
void TForm1::ActRotateCCWExecute() { TurnCommand(1, true); }
void TForm1::ActRotateCWExecute() { TurnCommand(2, true); }
void TForm1::ActRotate180Execute() { TurnCommand(3, false); }

void TForm1::TurnCommand(int32_t tag, bool refillHistory) {
  if (!filter) return;
  // Only this step can refuse the turn, so it comes first. The transform and the preview must be
  // finished before the picture is turned under them.
  if (!LeaveModalTools(true, true)) return;
  SetFreeTransformMode(false);
  EndRetouchPreview();
  actRotateTag = tag;
  actRotateExecute();
  if (refillHistory) FillHistoryList();
}

void TForm1::actRotateExecute() {
  const int32_t tag = actRotateTag;
  // The tag is used up at once: the plain actRotate action, triggered without TurnCommand, finds 0
  // and does nothing.
  actRotateTag = 0;
  if (!filter || tag < 1 || tag > 3) return;
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  const WindowDisableGuard disabled(this);
  // 1 counter-clockwise, 2 clockwise, 3 two counter-clockwise turns.
  const auto byTag = [tag](const std::function<void(bool)>& turn) {
    // The picture, the warp layers and the backup layer all go through this one rule, so they
    // cannot end up turned differently.
    if (tag == 2) {
      turn(false);
    } else {
      turn(true);
      if (tag == 3) turn(true);
    }
  };
  byTag([this](bool ccw) { filter->Rotate90(ccw); });
  filter->Modified = true;
  // The picture is already turned by now, so a failure in the warp layers is held back until the
  // view has been brought up to date.
  std::exception_ptr failure;
  if (isShownFlag(PanelIwarp)) {
    try {
      byTag([this](bool ccw) { RotateWarpLayers(ccw); });
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (warpBackupLayer) {
    // Turned into a new layer; one that cannot be turned is dropped (the next
    // opening of the warping panel rebuilds it) rather than kept unturned.
    try {
      auto turned = std::make_shared<TKelLayer>();
      turned->CopyFrom(*warpBackupLayer);
      byTag([&turned](bool ccw) { turned->Rotate90(ccw); });
      warpBackupLayer = std::move(turned);
    } catch (...) {
      warpBackupLayer.reset();
      if (!failure) failure = std::current_exception();
    }
  }
  SyncSelectionBorder();
  // A quarter turn swaps width and height, so the old origin no longer fits; it is reset before
  // SetZoom lays out the view again.
  viewOrigin = {0, 0};
  SetZoom(zoomPercent, 0, 0);
  RefreshPanelPreview(false);
  RedrawImage(false);
  UpdateBrushCursor();
  RedrawSelectionBorder(true);
  StatusPanel0->setText(QString::asprintf("%dx%d px", filter->GetWidth(), filter->GetHeight()));
  if (failure) std::rethrow_exception(failure);
}

// ---- the hidden background controls -------------------------------------------------------------
void TForm1::RadioGroup1Click() {
  if (!LeaveModalTools(true, true)) return;
  SetFreeTransformMode(false);
  if (filter) {
    // Button 1 selects layer 6 and button 2 layer 7; everything else, including -1 for no checked
    // button, shows layer 1.
    const int item = RadioGroup1Buttons->checkedId();
    filter->SetDisplayedLayer(item == 1 ? 6 : item == 2 ? 7 : 1);
  }
  UpdateBrushParams();
}

void TForm1::BtnOpenBackgroundClick() {
  if (!LeaveModalTools(true, true)) return;
  SetFreeTransformMode(false);
  if (!filter) return;
  const std::optional<QString> chosen = Dialogs().OpenFile(OpenDialogFilters());
  if (!chosen) return;
  try {
    InitPictureDecoders();  // the decoding layer's allocation limit
    QImageReader reader(*chosen);
    reader.setAutoTransform(false);
    const QByteArray format = reader.format().toLower();
    // The format is tested before the picture is decoded, so that nothing but BMP and JPEG is read
    // in.
    if (format != "bmp" && format != "jpeg") throw std::runtime_error("File format not supported");
    const QImage picture = reader.read();
    if (picture.isNull()) throw std::runtime_error(reader.errorString().toStdString());
    filter->SetBackgroundImage(picture.convertToFormat(QImage::Format_RGB32));
  } catch (...) {
    Guarded([this] { RedrawImage(false); });
    throw;
  }
  RedrawImage(false);
}

// ---- wiring -------------------------------------------------------------------------------------
void TForm1::ConnectTransforms() {
  connect(actMove, &QAction::triggered, this, Guard([this] { actMoveExecute(); }));
  connect(ActFreerotate, &QAction::triggered, this, Guard([this] { ActFreerotateExecute(); }));
  connect(ActRotateCW, &QAction::triggered, this, Guard([this] { ActRotateCWExecute(); }));
  connect(ActRotateCCW, &QAction::triggered, this, Guard([this] { ActRotateCCWExecute(); }));
  connect(ActRotate180, &QAction::triggered, this, Guard([this] { ActRotate180Execute(); }));
  connect(actRotate, &QAction::triggered, this, Guard([this] { actRotateExecute(); }));
  // idToggled fires for the button going off as well as for the one going on; handling only the
  // latter gives one run per choice.
  connect(RadioGroup1Buttons, &QButtonGroup::idToggled, this, Guard([this](int, bool checked) {
            if (checked) RadioGroup1Click();
          }));
  connect(BtnOpenBackground, &QAbstractButton::clicked, this, Guard([this] { BtnOpenBackgroundClick(); }));
}

}  // namespace vz
