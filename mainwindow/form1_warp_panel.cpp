// The warping panel's window side: the handlers, the warp tool actions with
// their own sizes and opacities, the size and opacity controls, the circle
// cursor and the iron guide, and the window steps that the workspace
// (panels/warp_workspace) takes through the window interface.

#include <QCheckBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <string>

#include "dialogs/secondary_forms.h"
#include "engine/my_filter.h"
#include "mainwindow/canvas_engine.h"
#include "mainwindow/form1.h"
#include "mainwindow/form1_panel_window.h"
#include "mainwindow/tool_rules.h"
#include "panels/panel_framework.h"
#include "panels/warp_view.h"
#include "panels/warp_workspace.h"
#include "platform/core/numbers.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"
#include "platform/widgets/window_disable.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/warp_field.h"

namespace vz {

// ---- wiring ------------------------------------------------------------------------------------
void TForm1::ConnectWarp() {
  // Passing the button as sender makes Open() receive true. A call with a null sender reaches the
  // same method with false, so the argument must stay.
  connect(btnImageWarping, &QPushButton::clicked, this, Guard([this] { btnImageWarpingClick(btnImageWarping); }));
  connect(actMove_iWarp, &QAction::triggered, this, Guard([this] { actMove_iWarpExecute(); }));
  connect(actShrink, &QAction::triggered, this, Guard([this] { actShrinkExecute(); }));
  connect(actGrow, &QAction::triggered, this, Guard([this] { actGrowExecute(); }));
  connect(actRemove, &QAction::triggered, this, Guard([this] { actRemoveExecute(); }));
  connect(actIron, &QAction::triggered, this, Guard([this] { actIronExecute(); }));
  // The menu action and the button on the next line end in the same call, because
  // actMselectExecute() forwards to btnMSelectClick().
  connect(actMselect, &QAction::triggered, this, Guard([this] { actMselectExecute(); }));
  connect(btnMSelect, &SpeedButton::clicked, this, Guard([this] { btnMSelectClick(); }));
  connect(BtnMDeselect, &SpeedButton::clicked, this, Guard([this] { BtnMDeselectClick(); }));
  connect(BitBtn1, &QAbstractButton::clicked, this, Guard([this] { BitBtn1Click(); }));
  connect(BtnReset, &QPushButton::clicked, this, Guard([this] { BtnResetClick(); }));
  connect(btnOK_iwarp, &QPushButton::clicked, this, Guard([this] { btnOK_iwarpClick(); }));
  connect(btnCancel_iwarp, &QPushButton::clicked, this, Guard([this] { btnCancel_iwarpClick(); }));
  connect(trbBrushSize_iwarp, &TrackBar::changed, this, Guard([this] { trbBrushSize_iwarpChange(); }));
  connect(trbBrushOpacity_iwarp, &TrackBar::changed, this, Guard([this] { trbBrushOpacity_iwarpChange(); }));
  connect(edtBrushSize_iwarp, &NumericEdit::exited, this, Guard([this] { edtBrushSize_iwarpExit(); }));
  connect(edtBrushOpacity_iwarp, &NumericEdit::exited, this, Guard([this] { edtBrushOpacity_iwarpExit(); }));
  for (TrackBar* bar : {trbBrushSize_iwarp, trbBrushOpacity_iwarp}) bar->setJumpFormula(TrackBar::FixedMarginJump());
}

// ---- freeing -------------------------------------------------------------------------------------
void TForm1::FreeWarpObjects() {
  // Once warpLayer is null, RenderWarpView() draws nothing and the repeat timer skips its warp
  // tools, so a late paint or tick finds nothing to work on.
  warpSourceLayer.reset();
  warpBackupLayer.reset();
  warpLayer.reset();
  warpField.reset();
  warpMask.reset();
  warpSelection.reset();
}

// A shown warp panel is closed by the same route as its Cancel button, so its cleanup exists once.
// The red-eye marks are cleared whether or not the warp panel was up.
void TForm1::EndWarpAndRedEyePanels() {
  if (isShownFlag(PanelIwarp)) btnCancel_iwarpClick();
  ClearRedEyeMarks();
}

// ---- the workspace over this window's objects --------------------------------------------------------
WarpWorkspace TForm1::Warp() {
  // The initialisers are matched by position, so their order must follow the declaration of
  // TWarpObjects. Two neighbours of the same type could be swapped without a compile error.
  const TWarpObjects objects{warpSourceLayer, warpLayer,       warpBackupLayer, warpSelection,
                             warpMask,        warpField,       warpArea,        warpSourceRect,
                             warpShowResult,  warpMaskOverlay, warpBrushSizes,  warpBrushOpacities};
  // The workspace is returned by value and each caller here uses it for a single call, so whatever
  // must last between calls has to live in the window's members. panelWindow_ is dereferenced, so
  // it must be set before the first call.
  return WarpWorkspace(PanelEngine(), *panelWindow_, objects);
}

// The preview timer is stopped first, so no tick of it follows the closing. The brush options form
// may not exist yet, and its closed flag is set here so that a second call leaves it alone.
void TForm1::CloseFloatingTools() {
  tmrOrigLevelPreview->stop();
  if (frmBrushOptions && !frmBrushOptions->closed) {
    frmBrushOptions->close();
    frmBrushOptions->closed = true;
  }
}

// ---- opening ---------------------------------------------------------------------------------------
void TForm1::btnImageWarpingClick(QObject* sender) { Warp().Open(sender != nullptr); }

// Unlike btnImageWarpingClick(), which goes through Open(), this calls the Begin() step directly.
void TForm1::BeginWarpWorkspace() { Warp().Begin(); }

// ---- tool actions ---------------------------------------------------------------------------------
void TForm1::WarpToolAction(SpeedButton* button, int code, const LangKey* caption, const char* defaultCaption,
                            bool opacity) {
  // The other buttons are released before this one is pressed, since UpdateToolFromButtons() takes
  // the tool from the button state. If LeaveModalTools() refuses, the method ends with the tool,
  // sizes and title untouched by the steps below.
  ReleaseToolButtons();
  if (!LeaveModalTools(true, true)) return;
  button->setPressed(true);
  // The tool first: the bars' change handlers store into the current tool.
  UpdateToolFromButtons();
  // The selection tools 163 and 164 pass no caption, so the group box keeps the title of the tool
  // used before. The null default caption is never read in that case.
  if (caption != nullptr) grpBrushOption_iwarp->setTitle(ReadLanguage(*caption, QString::fromUtf8(defaultCaption)));
  // Tool codes start at 152, so code 157 reads slot 5. The same offset is used when the change
  // handlers store a value, and both must change together.
  const size_t i = static_cast<size_t>(code - 152);
  trbBrushSize_iwarp->setPosition(warpBrushSizes[i]);
  // The field is filled from the bar and not from the stored number, so the two controls agree on
  // whatever position the bar took.
  edtBrushSize_iwarp->setValue(trbBrushSize_iwarp->position());
  if (opacity) {
    // The slot holds the bar's raw position, while the field shows the percentage derived from it.
    // Storing the percentage instead would shift the opacity at each tool change.
    trbBrushOpacity_iwarp->setPosition(warpBrushOpacities[i]);
    edtBrushOpacity_iwarp->setValue(WarpOpacityPercent(trbBrushOpacity_iwarp->position()));
  }
  // Parameters and cursor are refreshed last, because both depend on the tool and on the controls
  // set above.
  UpdateWarpBrushParams();
  UpdateWarpCursor();
}

// The five brush tools below differ only in button, code and caption. The code must be the one
// that UpdateToolFromButtons() yields for that button, otherwise the values would be loaded from
// one slot and stored in another.
void TForm1::actMove_iWarpExecute() {
  WarpToolAction(btnMove_iWarp, 152, &lang::Iwarp_text_option, "Warp Option ", true);
}
void TForm1::actShrinkExecute() {
  WarpToolAction(btnShrink, 153, &lang::Iwarp_shrink_text_option, "Shrink Option", true);
}
void TForm1::actGrowExecute() { WarpToolAction(btnGrow, 154, &lang::Iwarp_grow_text_option, "Grow Option", true); }
void TForm1::actRemoveExecute() {
  WarpToolAction(btnRemove, 157, &lang::Iwarp_Hbrush_text_option, "History Brush Option", true);
}
void TForm1::actIronExecute() { WarpToolAction(btnIron, 160, &lang::Iwarp_Slim_text_option, "Slimming Option", true); }
// No caption and no opacity: the selection brushes have a size of their own but leave the opacity
// bar as the previous tool set it.
void TForm1::btnMSelectClick() { WarpToolAction(btnMSelect, 163, nullptr, nullptr, false); }
void TForm1::actMselectExecute() { btnMSelectClick(); }
void TForm1::BtnMDeselectClick() { WarpToolAction(BtnMDeselect, 164, nullptr, nullptr, false); }

// ---- size and opacity ---------------------------------------------------------------------------------
namespace {
// Guards the slot arrays: codes 152 to 167 map to indexes 0 to 15. With another tool current, the
// handlers below still update the controls but store nothing.
bool IsWarpSlot(int code) { return code >= 152 && code <= 167; }
}  // namespace

// The field follows the bar first, because UpdateWarpCursor() reads the size from the field and
// would otherwise draw the circle at the old size.
void TForm1::trbBrushSize_iwarpChange() {
  edtBrushSize_iwarp->setValue(trbBrushSize_iwarp->position());
  if (IsWarpSlot(currentTool)) warpBrushSizes[size_t(currentTool - 152)] = trbBrushSize_iwarp->position();
  UpdateWarpBrushParams();
  UpdateWarpCursor();
}

// A typed size counts only if it lies within the bar's limits, both ends included. Anything else
// is replaced by the bar's present position, so the field does not keep a size that the bar cannot
// show.
void TForm1::edtBrushSize_iwarpExit() {
  const int v = edtBrushSize_iwarp->intValue();
  if (v >= trbBrushSize_iwarp->min() && v <= trbBrushSize_iwarp->max())
    trbBrushSize_iwarp->setPosition(v);
  else
    edtBrushSize_iwarp->setValue(trbBrushSize_iwarp->position());
  // Stored here as well, so the slot is right even if setting the bar to the position it already
  // had raises no change.
  if (IsWarpSlot(currentTool)) warpBrushSizes[size_t(currentTool - 152)] = trbBrushSize_iwarp->position();
  UpdateWarpBrushParams();
  UpdateWarpCursor();
}

// Bar and slot work in positions, the field in percent. WarpOpacityPercent() converts for display
// and WarpOpacityPosition() converts typed values back.
void TForm1::trbBrushOpacity_iwarpChange() {
  edtBrushOpacity_iwarp->setValue(WarpOpacityPercent(trbBrushOpacity_iwarp->position()));
  if (IsWarpSlot(currentTool)) warpBrushOpacities[size_t(currentTool - 152)] = trbBrushOpacity_iwarp->position();
  UpdateWarpBrushParams();
  UpdateWarpCursor();
}

// The typed percentage is turned into a bar position first, and the slot then takes what the bar
// reports, not the typed number.
void TForm1::edtBrushOpacity_iwarpExit() {
  trbBrushOpacity_iwarp->setPosition(WarpOpacityPosition(edtBrushOpacity_iwarp->intValue()));
  if (IsWarpSlot(currentTool)) warpBrushOpacities[size_t(currentTool - 152)] = trbBrushOpacity_iwarp->position();
  UpdateWarpBrushParams();
  UpdateWarpCursor();
}

void TForm1::UpdateWarpBrushParams() { Warp().UpdateBrushParams(); }

// ---- cursor and iron guide -------------------------------------------------------------------------------
void TForm1::UpdateWarpCursor() {
  const int code = currentTool;
  // The result has three cases. A negative diameter hides the circle and ends the method at once,
  // zero still updates the iron guide and the mouse shape but shows no circle, and a positive one
  // does all of it.
  const int32_t d = WarpCursorDiameter(code, edtBrushSize_iwarp->intValue());
  if (d < 0) {
    CirCursor->setVisible(false);
    return;
  }
  // The iron guide, between screen points Round(p x zoom / 100 + origin).
  const auto screen = [this](TPoint p) {
    // Iron points are kept in image coordinates so that they survive zooming and scrolling. At
    // zoom 50 with origin 10, image x 200 lands at 200 x 50 / 100 + 10 = 110.
    return TPoint{RoundToInt(p.X * zoomPercent / 100.0 + viewOrigin.X),
                  RoundToInt(p.Y * zoomPercent / 100.0 + viewOrigin.Y)};
  };
  std::optional<std::pair<TPoint, TPoint>> line;
  // Tool 165 draws the line. After the first point the guide runs from there to the mouse, which
  // is already in view coordinates and must not pass through screen(). With both points known, it
  // shows the finished line.
  if (code == 165) {
    if (ironFirstPointSet)
      line = {{screen(ironLine[0]), mousePos}};
    else if (ironLineDefined)
      line = {{screen(ironLine[0]), screen(ironLine[1])}};
  } else if (code == 160 && ironLineDefined) {
    // Tool 160 uses the line, so it shows only a complete one and never the half-drawn state.
    line = {{screen(ironLine[0]), screen(ironLine[1])}};
  }
  // Hiding matters here because the guide may still be visible from the tool or line shown before.
  if (!line) {
    RzLine2->setVisible(false);
  } else {
    const TPoint a = line->first, b = line->second;
    const int dx = b.X - a.X, dy = b.Y - a.Y;
    // The line widget knows only its rectangle, so the diagonal has to be chosen. Screen y grows
    // downwards: dx 30 and dy 40 have the same sign and give Down, dx -30 and dy 40 give Up. Zero
    // counts as positive.
    const bool down = (dx >= 0) == (dy >= 0);
    RzLine2->setSlope(down ? LightLine::Slope::Down : LightLine::Slope::Up);
    // The arrow belongs at b, the second point. The choice goes by x alone, so a vertical line
    // takes AtStart.
    RzLine2->setArrow(a.X < b.X ? LightLine::Arrow::AtEnd : LightLine::Arrow::AtStart);
    // mapTo() needs the guide's parent to be an ancestor of Image1. Moving either widget elsewhere
    // in the widget tree breaks this mapping.
    const QPoint topLeft = Image1->mapTo(RzLine2->parentWidget(), QPoint(std::min(a.X, b.X), std::min(a.Y, b.Y)));
    // The margin of 4 pixels on each side keeps a flat line from collapsing: from (10, 20) to (50,
    // 20) the widget is 48 by 8 rather than 40 by 0.
    RzLine2->setGeometry(topLeft.x() - 4, topLeft.y() - 4, std::abs(dx) + 8, std::abs(dy) + 8);
    RzLine2->setVisible(true);
    RzLine2->raise();
    // Logged only while the second point is still following the mouse.
    if (code == 165 && ironFirstPointSet)
      Memo1->appendPlainText(QStringLiteral("x0=%1 x1=%2 %3")
                                 .arg(a.X)
                                 .arg(b.X)
                                 .arg(a.X < b.X ? QStringLiteral("saEnd") : QStringLiteral("saStart")));
  }
  const int32_t v = WarpCursorScreenSize(d, zoomPercent);
  // Only these tools change the mouse shape here; the others keep the one Image1 already has.
  // Above 8 screen pixels the circle replaces the pointer, and at 8 or less a cross keeps the
  // position visible.
  if ((code >= 153 && code <= 157) || code == 163 || code == 164) {
    if (v > 8) {
      Image1->setCursor(Qt::BlankCursor);
    } else {
      Image1->setCursor(Qt::CrossCursor);
    }
  }
  // Tested only now, so that a tool without a circle still gets its guide line and mouse shape.
  if (d == 0) {
    CirCursor->setVisible(false);
    return;
  }
  // The circle is a sibling widget laid over the picture, not something painted into it, so the
  // mouse position must be mapped into the coordinates of its parent.
  const QPoint centre = Image1->mapTo(CirCursor->parentWidget(), QPoint(mousePos.X, mousePos.Y));
  CirCursor->setGeometry(centre.x() - v / 2, centre.y() - v / 2, v, v);
  CirCursor->setVisible(true);
  CirCursor->raise();
}

// ---- the warp steps, mouth warp, Reset, OK, Cancel and settings ----------------------------------------
void TForm1::ApplyWarpStep(int code, int x, int y) {
  // The end points are passed only when the line is complete; otherwise the step gets null. The
  // pointer refers to the window's own array and so stays valid throughout the call.
  Warp().ApplyStep(code, x, y, ironLineDefined ? ironLine.data() : nullptr);
}

void TForm1::BitBtn1Click() { Warp().MouthWarp(); }

void TForm1::BtnResetClick() { Warp().Reset(); }

void TForm1::btnOK_iwarpClick() { Warp().Ok(); }

void TForm1::btnCancel_iwarpClick() { Warp().Cancel(); }

void TForm1::LoadWarpSettings() { Warp().LoadSettings(); }

void TForm1::SaveWarpSettings() { Warp().SaveSettings(); }

// ---- the window as the workspace and the red-eye panel see it ----------------------------------------------
bool TForm1::PanelWindow::LeaveModalTools(bool apply, bool ask) { return f_.LeaveModalTools(apply, ask); }
void TForm1::PanelWindow::SetFreeTransformMode(bool on) { f_.SetFreeTransformMode(on); }
void TForm1::PanelWindow::SetToolbarMode(int32_t mode) { f_.SetToolbarMode(mode); }
void TForm1::PanelWindow::CloseFloatingTools() { f_.CloseFloatingTools(); }
void TForm1::PanelWindow::ClearLog() { f_.Memo1->clear(); }
void TForm1::PanelWindow::AppendLog(const std::string& line) {
  f_.Memo1->appendPlainText(QString::fromStdString(line));
}
// Sets the number alone, with no redraw or scrolling from here. SetZoom() below goes through the
// window's own zoom routine instead.
void TForm1::PanelWindow::SetZoomPercent(int32_t zoom) { f_.zoomPercent = zoom; }
void TForm1::PanelWindow::SetZoom(int32_t zoom, int32_t x, int32_t y) { f_.SetZoom(zoom, x, y); }
void TForm1::PanelWindow::SetViewOrigin(TPoint origin) { f_.viewOrigin = origin; }
// Both coordinates are passed on by reference, so the window's routine can change the caller's
// values.
void TForm1::PanelWindow::ScrollWarpImageTo(int32_t& x, int32_t& y) { f_.ScrollWarpImageTo(x, y); }
void TForm1::PanelWindow::ScrollImageTo(int32_t& x, int32_t& y) { f_.ScrollImageTo(x, y); }
// The pointer leads to the bitmap held by the view, so the caller must not delete it. An unknown
// view number, or view 2 while Image2 does not exist, gives null, which callers must test.
QImage* TForm1::PanelWindow::ViewBitmapOf(int32_t view) {
  if (view == 1) return &f_.Image1->Bitmap();
  if (view == 2 && f_.Image2 != nullptr) return &f_.Image2->Bitmap();
  return nullptr;
}
void TForm1::PanelWindow::UpdateViewRect(int32_t view, const TRect& rect) {
  // A missing second view and an unknown number both end up as null, and the update is then
  // skipped.
  ImageView* image = view == 1 ? f_.Image1 : view == 2 ? f_.Image2 : nullptr;
  if (image != nullptr)
    image->update(rect.Left, rect.Top, static_cast<int>(rect.Width()), static_cast<int>(rect.Height()));
}
void TForm1::PanelWindow::RedrawSecondView() { f_.RedrawSecondView(); }
void TForm1::PanelWindow::RefreshPanelPreview(bool redraw) { f_.RefreshPanelPreview(redraw); }
bool TForm1::PanelWindow::PreviewActive() const { return f_.previewActive; }
bool TForm1::PanelWindow::WarpPanelShown() const { return isShownFlag(f_.PanelIwarp); }
// Forgets the mouse and iron state of earlier work. With ironLineDefined false, UpdateWarpCursor()
// shows no old guide and ApplyWarpStep() passes no line, so a line from a previous picture cannot
// steer a new stroke.
void TForm1::PanelWindow::StartWarpInput() {
  f_.tmrUpdateUI->start();
  f_.ironFirstPointSet = false;
  f_.ironLineDefined = false;
  f_.ironLine = {};
  f_.ironStrokeStart = {-1, -1};
  f_.handDragging = false;
  f_.mouseHeld = false;
  f_.toolChangePending = false;
}
// Takes the same route as the user's action, so the button, slot values, title and cursor are all
// set together.
void TForm1::PanelWindow::SelectWarpPushTool() { f_.actMove_iWarpExecute(); }
// The size comes from the field but the opacity from the bar, so the opacity is a raw position and
// not the percentage shown to the user.
int32_t TForm1::PanelWindow::WarpBrushSize() const { return f_.edtBrushSize_iwarp->intValue(); }
int32_t TForm1::PanelWindow::WarpBrushOpacity() const { return f_.trbBrushOpacity_iwarp->position(); }
void TForm1::PanelWindow::FillProgress() { f_.ProgressBar1->setValue(f_.ProgressBar1->maximum()); }
SettingsStore& TForm1::PanelWindow::Settings() { return f_.settings; }
// The border data is brought up to date before it is redrawn; the other order would draw the old
// outline.
void TForm1::PanelWindow::RebuildSelectionOutline() {
  f_.SyncSelectionBorder();
  f_.RedrawSelectionBorder(true);
}
void TForm1::PanelWindow::ShowSelectionOutline(bool show) {
  // The flag is set before the mode is left and the border is drawn, so both calls already see the
  // new state.
  f_.showSelection = show;
  f_.LeaveSelectMode();
  f_.DrawOrEraseSelectionBorder(true);
}
// Returns a copy of the control values at this moment; later changes in the panel do not reach it.
TRedEyeControls TForm1::PanelWindow::RedEyeControls() const {
  TRedEyeControls c;
  c.sizeEdit = f_.edtSelectionSize->intValue();
  c.expandEdit = f_.edtExpand->intValue();
  c.darkness = f_.trbDarkness->position();
  c.valueBar = f_.RzTrackBar1->position();
  c.showSelection = f_.chkShowSelection3->isChecked();
  c.findRedEye = f_.chkFindRedEye->isChecked();
  return c;
}
void TForm1::PanelWindow::EnableRotateButtons() {
  f_.ToolRotateCW->setEnabled(true);
  f_.ToolRotateCCW->setEnabled(true);
}

}  // namespace vz
