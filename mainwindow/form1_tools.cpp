// Tool state of the canvas: the tool code derived from the pressed tool
// buttons and the held modifier keys, the switch into a tool (controls,
// cursor, brush slot), the circle cursor, the brush slots and their way into
// the engine, the tool actions, the edit and file buttons, the tool column's
// layouts, the page guard of PageControl1 and the history list.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>

#include "mainwindow/canvas_engine.h"
#include "mainwindow/form1.h"
#include "platform/core/globals.h"
#include "platform/core/numbers.h"
#include "platform/core/texts.h"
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

namespace vz {

// ---- the seam ------------------------------------------------------------------
ICanvasEngine& TForm1::CanvasEngine() { return canvasEngine_ ? *canvasEngine_ : *filterEngine_; }

// Passing null goes back to the filter-backed engine, which ConnectCanvas must have created by
// then, since CanvasEngine() dereferences it. Only the pointer is kept, so the caller owns the
// engine and must keep it alive while it is set.
void TForm1::SetCanvasEngine(ICanvasEngine* engine) { canvasEngine_ = engine; }

// ---- tool derivation and switch ---------------------------------------------------
int TForm1::UpdateToolFromButtons() {
  // This call settles a request deferred earlier; the flag goes up again below only if the mouse
  // is still held.
  toolChangePending = false;
  // A tool must not change in the middle of a stroke. The request is only noted here, and -1 tells
  // the caller that no code was derived.
  if (mouseHeld) {
    toolChangePending = true;
    return -1;
  }
  // DeriveToolCode works on a snapshot: pressed buttons, modifier keys, the current tool and the
  // state of the iron line are copied in first. A new tool button takes part in the derivation
  // only if it is in the table below.
  ToolInputs in;
  using B = ToolButton;
  const std::pair<B, SpeedButton*> buttons[] = {{B::PreviewPick, btnPreviewPick},
                                                {B::RedEyePick, btnRedEyePick},
                                                {B::Select, btnSelect},
                                                {B::SelectEye, btnSelectEyex},
                                                {B::ESelect, btnESelect},
                                                {B::Brush, btnBrushx},
                                                {B::ColorBrush, btnColorBrush},
                                                {B::HBrush, btnHBrush},
                                                {B::Eyedrop, btnEyedrop},
                                                {B::PickBlack, btnPickBlack},
                                                {B::PickWhite, btnPickWhite},
                                                {B::PickOrig, btnPickOrig},
                                                {B::SetFaceWidth, btnSetFaceWidth},
                                                {B::Zoom, btnZoom},
                                                {B::Hand, btnHand},
                                                {B::FillSelect, btnFillSelect},
                                                {B::Line, btnLine},
                                                {B::Stamp, btnStampx},
                                                {B::Burn, btnBurn},
                                                {B::Dodge, btnDodge},
                                                {B::SatDesat, btnSatDesat},
                                                {B::TestBrush, btntestBrush},
                                                {B::Move, btnMove},
                                                {B::Rotate, btnRotate},
                                                {B::Heal, btnHealx},
                                                {B::Pimple, btnPimple},
                                                {B::Reprocess, btnReprocess},
                                                {B::Brush2, btnBrush2},
                                                {B::MoveIWarp, btnMove_iWarp},
                                                {B::Shrink, btnShrink},
                                                {B::Grow, btnGrow},
                                                {B::SwirlCW, btnSwirl_CW},
                                                {B::SwirlCCW, btnSwirl_CCW},
                                                {B::Remove, btnRemove},
                                                {B::Iron, btnIron},
                                                {B::MSelect, btnMSelect},
                                                {B::MDeselect, BtnMDeselect}};
  for (const auto& [b, w] : buttons) in.Press(b, w->isPressed());
  // This entry has no button of its own: the adding mode, switched on by SetToolMode for code 41,
  // is fed in as if it were a pressed button.
  in.Press(B::EBAdding, ebAddingMode);
  in.currentTool = currentTool;
  in.alt = altHeld;
  in.ctrl = ctrlHeld;
  in.space = spaceHeld;
  in.ironFirstPointSet = ironFirstPointSet;
  in.ironLineDefined = ironLineDefined;
  const ToolDerivation d = DeriveToolCode(in);
  // Hidden before the switch, because SetToolMode shows the same line again when the new code is
  // 165.
  if (d.hideIronGuide) RzLine2->setVisible(false);
  ICanvasEngine& engine = CanvasEngine();
  // The switch needs a changed code, an engine that has something to work on and an idle history.
  // Otherwise currentTool stays, yet the derived code is still returned, so a caller must not take
  // the result for the tool in force.
  if (d.code != currentTool && engine.Exists() && !engine.IsHistoryBusy()) SetToolMode(d.code);
  // Codes 152 to 165 use the warp cursor. The test is on the derived code; if the switch was
  // refused and currentTool is still a warp code, UpdateBrushCursor finds that out itself and
  // hands over to UpdateWarpCursor.
  if (d.code >= 152 && d.code <= 165) {
    UpdateWarpCursor();
  } else {
    UpdateBrushCursor();
  }
  return d.code;
}

// A tool may be entered only while the control that stands for it is enabled; SetToolMode asks
// here before it changes anything. Codes without a case, such as 33 or 160, have no control to ask
// and are allowed.
bool TForm1::CheckControlEnabled(int code) const {
  QWidget* widget = nullptr;
  QAction* action = nullptr;
  switch (code) {
    case 0:
      widget = btnSelect;
      break;
    case 1:
      widget = btnESelect;
      break;
    case 2:
      widget = btnBrushx;
      break;
    case 3:
      widget = btnHBrush;
      break;
    case 4:
      widget = btnEyedrop;
      break;
    // Both zoom codes hang on the one zoom button; 15 and 16 share the stamp action in the same
    // way.
    case 5:
    case 6:
      widget = btnZoom;
      break;
    case 7:
      widget = btnHand;
      break;
    case 8:
      widget = btnFillSelect;
      break;
    case 9:
      action = actSelectAll;
      break;
    case 10:
      action = actDeselect;
      break;
    case 11:
      action = actLevel;
      break;
    case 13:
      action = actLine;
      break;
    case 14:
      action = actOrigLevel;
      break;
    case 15:
    case 16:
      action = actStamp;
      break;
    case 17:
      action = actReprocess;
      break;
    case 20:
      widget = btnColorBrush;
      break;
    case 23:
      action = actImageWarp;
      break;
    case 24:
      action = actDodge;
      break;
    case 25:
      action = actBurn;
      break;
    case 27:
      action = ActSatDesat;
      break;
    case 29:
      action = Acttest;
      break;
    case 30:
      action = ActMultiply;
      break;
    case 35:
      action = actHealBrush;
      break;
    case 40:
      widget = btnBrush2;
      break;
    case 41:
      action = actAddEB;
      break;
    case 45:
      widget = btnPickBlack;
      break;
    case 47:
      widget = btnPickOrig;
      break;
    case 50:
      widget = btnSelectEyex;
      break;
    case 51:
      widget = btnSetFaceWidth;
      break;
    case 52:
      action = actHealZit;
      break;
    default:
      return true;
  }
  // Each case sets exactly one of the two pointers and the default has already returned, so action
  // is set whenever widget is null. A new case that sets neither would dereference a null action
  // here.
  return widget ? isEnabledFlag(widget) : action->isEnabled();
}

// ToolCursorFor decides by code alone; the kinds that depend on the state of the window, such as
// points already set or the handle under the mouse, are resolved here.
QCursor TForm1::ToolCursorOf(int code) const {
  const ToolCursorChoice c = ToolCursorFor(code);
  switch (c.kind) {
    case ToolCursor::None:
      return QCursor(Qt::BlankCursor);
    case ToolCursor::Cross:
      return QCursor(Qt::CrossCursor);
    case ToolCursor::SizeAll:
      return QCursor(Qt::SizeAllCursor);
    case ToolCursor::HandPoint:
      return QCursor(Qt::PointingHandCursor);
    case ToolCursor::Arrow:
      return QCursor(Qt::ArrowCursor);
    case ToolCursor::Table:
      return CustomCursor(c.id);
    // These tools take two clicks: the left-hand cursor is shown until the first point is set, the
    // right-hand one after it.
    case ToolCursor::FaceWidth:
      return CustomCursor(toolPoints.clickPointSet ? kCursorRight : kCursorLeft);
    // Until the template is placed, this tool collects two clicks like the face width tool;
    // afterwards the cursor follows the part of the curve under the mouse.
    case ToolCursor::ByHandle: {
      if (!ebTemplatePlaced) return CustomCursor(toolPoints.clickPointSet ? kCursorRight : kCursorLeft);
      // mousePos counts from Image1's corner, the hit test from VxShape1's. With Image1 at x 12,
      // VxShape1 at x 4 and the mouse at 30, the test gets 30 - 4 + 12 = 38.
      const int h =
          VxShape1->CurveHitTest(mousePos.X - VxShape1->x() + Image1->x(), mousePos.Y - VxShape1->y() + Image1->y());
      // Results 0 and from 11 up count as no handle: the eyedropper appears if a colour change is
      // wanted, otherwise the default cursor. Of the handles, 1 and 2 get the move cursor, 5, 6, 9
      // and 10 the triangle, and the remaining 3, 4, 7 and 8 the cross below.
      if (h == 0 || h >= 11) return chkEBChangeColor->isChecked() ? CustomCursor(kCursorEyeDrop) : QCursor();
      if (h == 1 || h == 2) return QCursor(Qt::SizeAllCursor);
      if (h == 5 || h == 6 || h == 9 || h == 10) return CustomCursor(kCursorTriangle);
      return QCursor(Qt::CrossCursor);
    }
    case ToolCursor::Unchanged:
      break;
  }
  // Reached for Unchanged: handing back the present cursor makes the caller's setCursor leave
  // things as they are.
  return Image1->cursor();
}

// Both tests come before the first change of state, so a refused or repeated code leaves the tool,
// its controls and its cursor untouched. The cases below can therefore count on being run once per
// real change of tool.
void TForm1::SetToolMode(int code) {
  if (!CheckControlEnabled(code)) return;
  if (code == currentTool) return;

  // The last point belongs to the previous tool's movement and is marked unset, so that the new
  // tool does not take it for its own.
  toolPoints.lastPoint = {UnsetCoord, UnsetCoord};
  currentTool = code;
  autoDrag = false;
  // Every switch starts from one baseline: the options of single tools hidden, the common brush
  // controls enabled. The cases further down then state only where their tool departs from it.
  for (QWidget* w :
       std::initializer_list<QWidget*>{chkStampAlign, edtStampBrushOpacity, trbStampBrushOpacity, CmbLightZone,
                                       CmbSatDeSat, PnColorBrush, chkHealAlign, ShapeEB0, ShapeEB1, ShapeEB2})
    w->setVisible(false);
  for (QWidget* w :
       std::initializer_list<QWidget*>{Label3, trbBrushOpacity, edtBrushOpacity, trbBrushSize, edtBrushSize, Shape1})
    w->setEnabled(true);

  // An empty result means that the tool has no say in the select mode, which then stays as the
  // previous tool left it.
  if (const std::optional<bool> select = ToolSelectMode(code)) SetSelectMode(*select);
  Image1->setCursor(ToolCursorOf(code));
  // A tool without a slot keeps the slot of the tool before it, and that one is passed to
  // ApplyToolPreset at the end.
  if (const std::optional<int32_t> slot = ToolSlot(code); slot && *slot != brushSlot) {
    UpdateBrushCursor();
    brushSlot = *slot;
  }

  const auto disableOpacity = [this] {
    trbBrushOpacity->setEnabled(false);
    edtBrushOpacity->setEnabled(false);
  };
  switch (code) {
    case 4:
    case 5:
    case 6:
    case 7:
      CirCursor->setVisible(false);
      for (QWidget* w : std::initializer_list<QWidget*>{trbBrushSize, edtBrushSize, trbBrushOpacity, edtBrushOpacity})
        w->setEnabled(false);
      // Of the four codes here only the hand turns autoDrag on. Code 159 does so too, but leaves
      // the brush controls enabled.
      if (code == 7) autoDrag = true;
      break;
    case 159:
      autoDrag = true;
      break;
    case 12:
    case 49:
      CirCursor->setVisible(false);
      break;
    case 15:
    case 16:
      for (QWidget* w : std::initializer_list<QWidget*>{chkStampAlign, trbStampBrushOpacity, edtStampBrushOpacity})
        w->setVisible(true);
      // Code 16 shows the same stamp options as 15 but has no brush circle; 36 stands in the same
      // relation to 35 and 52 below.
      if (code == 16) CirCursor->setVisible(false);
      break;
    case 17:
      // Runs once on entering the tool, since a repeated code has already returned at the top.
      CanvasEngine().BeginReprocess();
      disableOpacity();
      break;
    case 20: {
      for (QWidget* w :
           std::initializer_list<QWidget*>{PnColorBrush, chkMultiplyColor, chkAutoColorBrush, btnColorPreset})
        w->setVisible(true);
      const bool autoColour = chkAutoColorBrush->isChecked();
      if (autoColour) cmbColorPreset->setVisible(true);
      // From index 4 on, the controls keep the enabled state of the baseline. Below that, opacity
      // is blocked only for automatic colour without multiply, and Shape1 for automatic colour in
      // general. With both boxes checked, opacity is therefore open while Shape1 is blocked.
      if (cmbColorPreset->currentIndex() < 4) {
        const bool opacity = !(autoColour && !chkMultiplyColor->isChecked());
        trbBrushOpacity->setEnabled(opacity);
        edtBrushOpacity->setEnabled(opacity);
        Shape1->setEnabled(!autoColour);
      }
      break;
    }
    case 24:
    case 25:
      CmbLightZone->setVisible(true);
      break;
    case 27:
      CmbSatDeSat->setVisible(true);
      break;
    case 32:
      CirCursor->setVisible(false);
      break;
    case 33:
      CirCursor->setVisible(false);
      // The rotate tool gets its view buffer on entry, built for the whole area of Image1 at the
      // present zoom and origin.
      CanvasEngine().BuildViewBuffer(zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()});
      break;
    case 35:
    case 52:
    case 36:
      disableOpacity();
      chkHealAlign->setVisible(true);
      if (code == 36) CirCursor->setVisible(false);
      break;
    case 41:
      // Sets the mode that UpdateToolFromButtons reads as a pressed button at its next derivation.
      SetEBAddingMode(true);
      UpdateBrushCursor();
      break;
    case 152:
    case 153:
    case 154:
    case 155:
    case 156:
    case 157:
    case 160:
      // These codes and 165 switch the mask overlay off, 163 and 164 switch it on. The other warp
      // codes, 158, 159, 161 and 162, have no call here and keep the overlay as they find it.
      SetWarpMaskOverlay(false);
      UpdateWarpCursor();
      break;
    case 163:
    case 164:
      SetWarpMaskOverlay(true);
      break;
    case 165:
      SetWarpMaskOverlay(false);
      // The guide line belongs to this tool alone; UpdateToolFromButtons takes it away when the
      // derivation asks for that.
      RzLine2->setVisible(true);
      break;
    default:
      break;
  }

  // Copied after the cases, because UpdateBrushCursor may have replaced Image1's cursor there. The
  // panel passes its mouse events on to the canvas, so both must show the same cursor.
  pnImage->setCursor(Image1->cursor());
  ApplyToolPreset(brushSlot);
  ArrangeSidePanels();
  // The widgets carry their own cursors; no override is kept either way.
  ScreenCursor::SetDefault();
  // The cursor position is in screen coordinates and has to be mapped before it is compared with
  // the panel's own rectangle. This comes last because a case may have shown the circle; after a
  // switch through UpdateToolFromButtons, that method's cursor update then decides about the
  // circle again.
  if (pnImage->rect().contains(pnImage->mapFromGlobal(QCursor::pos()))) CirCursor->setVisible(false);
}

void TForm1::ReleaseToolButtons() {
  // Nothing here derives a tool: currentTool keeps its value until a caller presses the wanted
  // button and runs UpdateToolFromButtons. The option groups that belong to single tools are
  // hidden along with the release.
  for (SpeedButton* b :
       {btnPreviewPick, btnRedEyePick, btnSelect,  btnSelectEyex, btnSetFaceWidth, btnESelect,    btnBrushx,
        btnColorBrush,  btnHBrush,     btnEyedrop, btnZoom,       btnHand,         btnFillSelect, btnLine,
        btnStampx,      btnBurn,       btnDodge,   btnSatDesat,   btntestBrush,    btnMove,       btnRotate,
        btnHealx,       btnReprocess,  btnBrush2,  btnPickBlack,  btnPickWhite,    btnPickOrig,   btnMove_iWarp,
        btnIron,        btnShrink,     btnGrow,    btnRemove,     btnMSelect,      BtnMDeselect,  btnPimple})
    b->setPressed(false);
  for (QWidget* w : std::initializer_list<QWidget*>{PanelEyeDrop, grpSelOption, grpBrushOption}) w->setVisible(false);
}

void TForm1::UpdateBrushCursor() {
  const int code = currentTool;
  // Warp tools have a cursor of their own. With this test in place callers may use
  // UpdateBrushCursor for whatever tool is current.
  if (code >= 152 && code <= 165) {
    UpdateWarpCursor();
    return;
  }
  // The circle's size comes from the brush size box or the selection brush size box, depending on
  // the code. An empty result means a tool without a circle.
  const std::optional<int32_t> d = CircleDiameter(code, edtBrushSize->intValue(), edtSelBrushSize->intValue());
  if (!d) {
    CirCursor->setVisible(false);
    return;
  }
  RzLine1->setVisible(false);
  // The lower limit of 1 keeps a zoom of zero out of the scaling; the source circle below is
  // protected in the same way.
  const int32_t s = CircleScreenDiameter(*d, std::max(1, zoomPercent));
  // For these tools the circle takes the place of the pointer. At 8 screen pixels or less it would
  // be hard to find, so a cross is shown with it.
  if (CircleHidesCursor(code)) {
    if (s > 8) {
      Image1->setCursor(Qt::BlankCursor);
    } else {
      ScreenCursor::SetDefault();
      Image1->setCursor(Qt::CrossCursor);
    }
  }
  updateLine();
  // The circle is placed in the coordinates of Image1's parent, centred on the mouse. With Image1
  // at x 10, the mouse at 100 and a diameter of 25, the left edge is 10 + 100 - 12 = 98, as 25 / 2
  // is cut to 12.
  const QRect circle(Image1->x() + mousePos.X - s / 2, Image1->y() + mousePos.Y - s / 2, s, s);
  CirCursor->setGeometry(circle);
  CirCursor->setVisible(true);
  // Only the stamp (15) and the healing tools (35 and 52) copy from a second place. For the others
  // the pointer is null and the source circle stays where it is.
  const TPoint* offset = code == 15 ? &stampOffset : (code == 35 || code == 52) ? &toolPoints.healOffset : nullptr;
  if (offset) {
    // The source lies at the brush position minus the offset, scaled to the screen. A shift of
    // (30, -10) puts the source circle 30 pixels to the left of the brush and 10 below it. It is
    // only moved here, not shown.
    const TPoint shift = SourceCircleShift(*offset, std::max(1, zoomPercent));
    StampOrigCursor->setGeometry(circle.translated(-shift.X, -shift.Y));
  }
}

// ---- buttons and layouts ------------------------------------------------------------
void TForm1::EnableEditButtons(bool enabled) {
  // The zoom buttons are not subject to the argument and end up enabled in either case, so the
  // picture can still be zoomed while editing is locked.
  for (QWidget* w : std::initializer_list<QWidget*>{btnUndo2, btnRedo2, btnClear, ToolRotateCW, ToolRotateCCW, ToolOpen,
                                                    ToolSave, btnResetHistory})
    w->setEnabled(enabled);
  for (QAction* a : {Open1, Saveas1, N12}) a->setEnabled(enabled);
  for (QWidget* w : std::initializer_list<QWidget*>{ToolZoomIn, ToolZoomOut, ToolZoomFit}) w->setEnabled(true);
  // Dropping a file follows the Open button's effective state, read back after the change: Qt
  // reports a widget as disabled while its parent is, whatever was set on the widget itself.
  setAcceptDrops(ToolOpen->isEnabled());
}

void TForm1::SetWarpMaskOverlay(bool on) {
  // The view is rendered only on a change, so tools with the same overlay state can follow one
  // another without a redraw. The new state is passed as an argument because the field is updated
  // afterwards.
  if (on != warpMaskOverlay)
    RenderWarpView(Image1, zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()}, false, false, on);
  warpMaskOverlay = on;
}

void TForm1::ShowRetouchSelectButtons(bool visible) {
  for (QWidget* w : std::initializer_list<QWidget*>{btnSetFaceWidth, btnSelect, btnESelect}) w->setVisible(visible);
}

void TForm1::ArrangeWarpToolButtons(bool visible) {
  // The column starts at btnSetFaceWidth's position, whose place it takes, and each entry goes 5
  // pixels below the one before. From y 10, a button 24 high puts the next at 39. Hidden entries
  // are placed as well, so the layout does not depend on visibility.
  int y = btnSetFaceWidth->y();
  QWidget* const stack[] = {btnMove_iWarp, btnIron, btnShrink, btnGrow, btnRemove, Bevel5, btnMSelect, BtnMDeselect};
  for (QWidget* w : stack) {
    w->move(w->x(), y);
    y = w->y() + w->height() + 5;
  }
  BitBtn1->move(BitBtn1->x(), y);
  // Only the first six entries follow the argument; btnMSelect and BtnMDeselect are positioned but
  // keep their visibility. The order of the stack matters for this reason too.
  for (int i = 0; i < 6; ++i) stack[i]->setVisible(visible);
}

void TForm1::SetToolbarMode(int mode) {
  // Mode 0 is the short toolbar, 1 the one with the retouch selection buttons and 2 the warp
  // column, during which the rotate buttons are locked. Modes 0 and 1 unlock them again; other
  // values change nothing.
  switch (mode) {
    case 0:
      PanelToolbar1->resize(PanelToolbar1->width(), 76);
      ShowRetouchSelectButtons(false);
      ArrangeWarpToolButtons(false);
      ToolRotateCW->setEnabled(true);
      ToolRotateCCW->setEnabled(true);
      break;
    case 1:
      PanelToolbar1->resize(PanelToolbar1->width(), 170);
      ShowRetouchSelectButtons(true);
      ArrangeWarpToolButtons(false);
      ToolRotateCW->setEnabled(true);
      ToolRotateCCW->setEnabled(true);
      // The selection tools and the retouch preview need a selection to work on, so they follow
      // the filter's present one. Without a filter they keep their state.
      if (filter) {
        const bool has = filter->GetSelection().HasSelection;
        actSelect->setEnabled(has);
        actESelect->setEnabled(has);
        btnPreviewRetouch->setEnabled(has);
      }
      break;
    case 2:
      ShowRetouchSelectButtons(false);
      ArrangeWarpToolButtons(true);
      PanelToolbar1->resize(PanelToolbar1->width(), 380);
      ToolRotateCW->setEnabled(false);
      ToolRotateCCW->setEnabled(false);
      break;
    default:
      break;
  }
}

// ---- page guard ------------------------------------------------------------------------
bool TForm1::PageControl1Changing(int newIndex) {
  // The leave-page steps copy the output into the original: a template
  // preview is settled before them.
  if ((ebAddingMode || btnSetFaceWidth->isPressed()) && !LeaveModalTools(true, true)) return false;
  // The guard runs before the tab widget changes, so currentIndex() is still the page being left;
  // newIndex is the one asked for.
  const int page = PageControl1->currentIndex();
  // The question comes only if a tool is listed and its preview is active. Yes runs the OK handler
  // of the open panel, No its cancel handler, and Cancel refuses the page change before either has
  // run.
  if (lstTool->count() > 0 && previewActive) {
    const MsgAnswer answer =
        AskQuestion(QString::fromStdString(LanguageText(lang::apply_change_y_nORc_dlg)), MsgButtons::YesNoCancel);
    if (answer == MsgAnswer::Cancel) return false;
    if (answer == MsgAnswer::Yes) {
      ToolRotateCW->setEnabled(true);
      ToolRotateCCW->setEnabled(true);
      if (LeaveModalTools(true, true)) {
        // Page 0 has a single handler for applying. On pages 1 and 2 several panels share the
        // page, and the one that is shown decides.
        if (page == 0) {
          btnRetouchOKClick();
        } else if (page == 1) {
          if (isShownFlag(PanelLevels)) {
            btnOKLevelsClick();
          } else if (isShownFlag(PanelAdjustColor)) {
            btnOkAdjustColorClick();
          }
        } else if (page == 2) {
          if (isShownFlag(PanelUnsharp)) {
            btnOkUnsharpClick();
          } else if (isShownFlag(PanelSoftBlur)) {
            btnOkSoftClick();
          } else if (isShownFlag(PanelDust)) {
            btnOkDustClick();
          } else if (isShownFlag(PanelRedeye)) {
            btnRedeyeOKClick();
          } else if (isShownFlag(PanelSepia)) {
            btnOK_SepiaClick();
          } else if (isShownFlag(PanelShadowH)) {
            btnOK_ShadowHClick();
          } else if (isShownFlag(PanelIwarp)) {
            btnOK_iwarpClick();
          }
        }
        previewActive = false;
      }
    } else {
      if (page == 0) {
        btnCancel_RetouchClick();
      } else if (page == 1) {
        btnCancelLevelsClick();
      } else if (page == 2) {
        if (isShownFlag(PanelUnsharp)) {
          btnCancelEffect1Click();
        } else if (isShownFlag(PanelSoftBlur)) {
          btnCancelEffect3Click();
        } else if (isShownFlag(PanelDust)) {
          btnCancelEffect2Click();
        } else if (isShownFlag(PanelRedeye)) {
          btnRedEyeCloseClick();
        } else if (isShownFlag(PanelSepia) || isShownFlag(PanelShadowH)) {
          // The sepia and shadow panels have no cancel handler of their own in this chain and use
          // the one of the levels panel.
          btnCancelLevelsClick();
        } else if (isShownFlag(PanelIwarp)) {
          btnCancel_iwarpClick();
        }
      }
    }
  } else if (isShownFlag(PanelIwarp)) {
    // No stroke since the opening or Reset: the workspace closes unasked.
    btnCancel_iwarpClick();
  }

  // Unasked, a pending retouch preview ends before the steps below copy the
  // output into the original.
  EndRetouchPreview();
  ICanvasEngine& engine = CanvasEngine();
  // Without a picture there is nothing to store or copy, but the page change itself is still
  // allowed.
  if (engine.Exists()) {
    // The selection must be stored before tool code 10, the deselect command, is applied. It is
    // what RestoreSelection brings back when the user returns to page 0.
    const auto leavePage = [&] {
      if (page == 0) engine.StoreSelection();
      ApplyToolAt(10, 0, 0);
      if (!selectMode) {
        SyncSelectionBorder();
        RedrawSelectionBorder(true);
      }
    };
    // Back on page 0 the retouch data is marked for a full rebuild, because the picture may have
    // been changed on another page. The stored selection is restored before its border is
    // synchronised and drawn.
    if (newIndex == 0) {
      Globals().RetouchRebuildAll = true;
      ClearToolsPageShortcuts();
      engine.RestoreSelection();
      selectMode = false;
      SyncSelectionBorder();
      RedrawSelectionBorder(true);
      showSelection = chkShowSelection2->isChecked();
      DrawOrEraseSelectionBorder(true);
    } else if (newIndex == 1 || newIndex == 2) {
      ClearToolsPageShortcuts();
      leavePage();
    } else if (newIndex == 3) {
      // The tools page is the only one with these shortcuts; the branches for the other pages
      // clear them.
      SetToolsPageShortcuts();
      leavePage();
    }
    // What has been applied so far becomes the new original, so the next page builds on it.
    // Previews must have ended before this, or they would be copied in as well.
    engine.RecreateOriginalFromOutput();
    engine.SetViewMode(2);
    RedrawImage(false);
  }
  // Codes 0 and 1 are the two selection tools, which would otherwise stay in select mode on the
  // new page.
  if (currentTool == 0 || currentTool == 1) {
    showSelection = chkShowSelection->isChecked();
    LeaveSelectMode();
    DrawOrEraseSelectionBorder(true);
  }
  return true;
}

void TForm1::PageControl1Change() {
  // Runs after the page has changed. With the list empty, the next page change asks no question
  // until a tool is listed again.
  lstTool->clear();
  if (CanvasEngine().Exists()) actHandExecute();
  switch (PageControl1->currentIndex()) {
    case 0:
      EnableEditButtons(true);
      SetToolbarMode(1);
      break;
    case 1:
      ShowColorLevelsPanel(0);
      break;
    case 2:
      ShowEffectPanel(0);
      break;
    case 3:
      EnableEditButtons(true);
      break;
    default:
      break;
  }
  // Pages other than the first get the short toolbar. It is set after the panel calls above, so it
  // has the last word on the toolbar's layout.
  if (PageControl1->currentIndex() >= 1) SetToolbarMode(0);
}

void TForm1::btnSelectClick() { UpdateToolFromButtons(); }

// ---- tool actions -------------------------------------------------------------------------
void TForm1::ToolActionPattern(SpeedButton* button) {
  // The button is pressed only once LeaveModalTools has agreed, and before UpdateToolFromButtons,
  // which reads the pressed buttons to find the tool. If leaving is refused, no tool button is
  // pressed and no tool is derived.
  ReleaseToolButtons();
  if (!LeaveModalTools(true, true)) return;
  button->setPressed(true);
  UpdateBrushCursor();
  UpdateToolFromButtons();
}

void TForm1::actFillExecute() { ToolActionPattern(btnFillSelect); }
void TForm1::actZoomExecute() { ToolActionPattern(btnZoom); }
void TForm1::actHandExecute() {
  // Besides choosing the tool, the hand ends the select mode and redraws the border by
  // chkShowSelection2. PageControl1Change relies on this to start a new page in a neutral tool.
  ToolActionPattern(btnHand);
  showSelection = chkShowSelection2->isChecked();
  LeaveSelectMode();
  DrawOrEraseSelectionBorder(true);
}

// ---- history list ------------------------------------------------------------------------------
void TForm1::FillHistoryList() {
  const HistoryListContent content = CanvasEngine().FillHistoryList();
  // Signals stay blocked to the end of the method: refilling the list and setting its row must not
  // look like the user choosing a history step.
  const QSignalBlocker block(lstHistory);
  lstHistory->clear();
  for (const std::string& caption : content.Captions) lstHistory->addItem(QString::fromStdString(caption));
  // An index outside the list, such as -1 or 3 with three captions, sets no row.
  if (content.Selected >= 0 && content.Selected < lstHistory->count()) lstHistory->setCurrentRow(content.Selected);
}

// ---- wiring ---------------------------------------------------------------------------------
void TForm1::ConnectCanvas() {
  // Has to exist before the first CanvasEngine() call that finds no other engine set.
  filterEngine_ = std::make_unique<FilterCanvasEngine>(filter);
  // Unset coordinates stand for no source chosen yet; the iron stroke uses (-1, -1) for its start
  // instead.
  stampSource = {UnsetCoord, UnsetCoord};
  toolPoints.healSource = {UnsetCoord, UnsetCoord};
  toolPoints.lastPoint = {UnsetCoord, UnsetCoord};
  ironStrokeStart = {-1, -1};

  connect(Image1, &ImageView::mousePressed, this,
          [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) { Image1MouseDown(b, m, x, y); });
  connect(Image1, &ImageView::mouseMoved, this,
          [this](Qt::MouseButtons b, Qt::KeyboardModifiers m, int x, int y) { Image1MouseMove(b, m, x, y); });
  connect(Image1, &ImageView::mouseReleased, this,
          [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) { Image1MouseUp(b, m, x, y); });
  // VxShape1 covers Image1 with the same geometry: its pixels are Image1's,
  // and its mouse events reach the canvas as Image1's do (the hand pan too).
  connect(VxShape1, &TVxShape::mousePressed, this,
          [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) { VxShape1MouseDown(b, m, x, y); });
  connect(VxShape1, &TVxShape::mouseMoved, this,
          [this](Qt::MouseButtons b, Qt::KeyboardModifiers m, int x, int y) { VxShape1MouseMove(b, m, x, y); });
  connect(VxShape1, &TVxShape::mouseReleased, this,
          [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) { VxShape1MouseUp(b, m, x, y); });
  // The guide lines lie over the image. Without this attribute a press on a line would end there
  // instead of reaching the widget beneath.
  for (QWidget* w : std::initializer_list<QWidget*>{RzLine1, RzLine2})
    w->setAttribute(Qt::WA_TransparentForMouseEvents);

  // One table for the tool actions keeps each action next to its handler; an action added to the
  // window does nothing until it has a row here or a connection elsewhere.
  const std::pair<QAction*, void (TForm1::*)()> actions[] = {{actBrush, &TForm1::actBrushExecute},
                                                             {actStamp, &TForm1::actStampExecute},
                                                             {actHealBrush, &TForm1::actHealBrushExecute},
                                                             {actHealZit, &TForm1::actHealZitExecute},
                                                             {actHBrush, &TForm1::actHBrushExecute},
                                                             {actEyeDrop, &TForm1::actEyeDropExecute},
                                                             {actLine, &TForm1::actLineExecute},
                                                             {actColorBrush, &TForm1::actColorBrushExecute},
                                                             {actDodge, &TForm1::actDodgeExecute},
                                                             {actBurn, &TForm1::actBurnExecute},
                                                             {ActSatDesat, &TForm1::ActSatDesatExecute},
                                                             {ActBrush2, &TForm1::ActBrush2Execute},
                                                             {actReprocess, &TForm1::actRepeocessExecute},
                                                             {Acttest, &TForm1::ActtestExecute},
                                                             {actSelect, &TForm1::actSelectExecute},
                                                             {actESelect, &TForm1::actESelectExecute},
                                                             {actFill, &TForm1::actFillExecute},
                                                             {actZoom, &TForm1::actZoomExecute},
                                                             {actHand, &TForm1::actHandExecute}};
  // The handler is copied into the lambda by name because C++17 does not allow a structured
  // binding to be captured directly.
  for (const auto& [action, handler] : actions)
    connect(action, &QAction::triggered, this, Guard([this, handler = handler] { (this->*handler)(); }));
  connect(btnSelect, &QAbstractButton::clicked, this, Guard([this] { btnSelectClick(); }));
  connect(tmrrepeatCommand, &QTimer::timeout, this, Guard([this] { tmrrepeatCommandTimer(); }));
  connect(tmrOrigLevelPreview, &QTimer::timeout, this, Guard([this] { tmrOrigLevelPreviewTimer(); }));
  connect(PageControl1, &QTabWidget::currentChanged, this, Guard([this] { PageControl1Change(); }));
  // Two filters are needed: clicks and wheel turns arrive at the tab bar, while CanvasEventFilter
  // looks for key presses at the tab widget.
  PageControl1->tabBar()->installEventFilter(this);
  PageControl1->installEventFilter(this);
}

namespace {

// The enabled page next to Index in direction Step (wrapping); Index when
// there is none.
int NextEnabledPage(const QTabWidget* tabs, int index, int step) {
  // The remainder is taken twice because C++ keeps the sign: with 4 pages, index 0 and step -1, -1
  // % 4 is -1, and (-1 + 4) % 4 gives page 3. The loop stops short of a full round, so the start
  // page is not tested.
  const int n = tabs->count();
  for (int i = 1; i < n; ++i) {
    const int k = ((index + step * i) % n + n) % n;
    if (tabs->isTabEnabled(k)) return k;
  }
  return index;
}

}  // namespace

bool TForm1::CanvasEventFilter(QObject* watched, QEvent* event) {
  // The page guard sees every way the user changes the page before the
  // change happens, and swallows a refused one.
  int target = -1;
  const int current = PageControl1->currentIndex();
  if (watched == PageControl1->tabBar()) {
    // A press beside the tabs gives -1 from tabAt and is passed on below like an event that
    // changes no page.
    if (event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) target = PageControl1->tabBar()->tabAt(mouse->position().toPoint());
    } else if (event->type() == QEvent::Wheel) {
      // Turning the wheel up leads to the previous page, down to the next. A purely horizontal
      // turn has a delta of 0 and is left alone.
      const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
      if (delta != 0) target = NextEnabledPage(PageControl1, current, delta > 0 ? -1 : 1);
    }
  } else if (watched == PageControl1 && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Qt reports Shift+Tab as Key_Backtab, so the way back needs its own key instead of a test for
    // Shift.
    if (key->modifiers() & Qt::ControlModifier) {
      if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_PageDown)
        target = NextEnabledPage(PageControl1, current, 1);
      if (key->key() == Qt::Key_Backtab || key->key() == Qt::Key_PageUp)
        target = NextEnabledPage(PageControl1, current, -1);
    }
  } else if (watched == pnImage) {
    // pnImage's own mouse events reach the canvas at Image1's offset.
    const auto at = [this](QMouseEvent* m) { return m->position().toPoint() - Image1->pos(); };
    // An event at (150, 90) in the panel with Image1 at (20, 10) reaches the canvas as (130, 80);
    // points left of or above Image1 become negative. Returning true ends the panel's own handling
    // of these three events, others go on as usual.
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(event);
        const QPoint p = at(m);
        Image1MouseDown(m->button(), m->modifiers(), p.x(), p.y());
        return true;
      }
      case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(event);
        const QPoint p = at(m);
        Image1MouseMove(m->buttons(), m->modifiers(), p.x(), p.y());
        return true;
      }
      case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(event);
        const QPoint p = at(m);
        Image1MouseUp(m->button(), m->modifiers(), p.x(), p.y());
        return true;
      }
      default:
        return false;
    }
  }
  // No target, the page already shown or a disabled page: there is nothing to ask, and the event
  // takes its normal course.
  if (target < 0 || target == current || !PageControl1->isTabEnabled(target)) return false;
  // Starts as true, so a guard call that ends without an answer does not block the page. An
  // allowed event is passed on, and Qt itself then changes the page, which leads to
  // PageControl1Change.
  bool allowed = true;
  Guarded([&] { allowed = PageControl1Changing(target); });
  return !allowed;
}

}  // namespace vz
