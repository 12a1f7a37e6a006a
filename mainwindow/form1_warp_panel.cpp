// The warping panel: opening the workspace on a proxy of the picture, the
// warp tool actions with their own sizes and opacities, the warp steps of
// the strokes, the cursor and the iron guide, the mouth warp, Reset, OK and
// Cancel, and the tool values kept in the settings.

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
#include "mainwindow/tool_rules.h"
#include "panels/panel_framework.h"
#include "panels/warp_view.h"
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

namespace {

int64_t LongerSide(int32_t w, int32_t h) { return h >= w ? h : w; }

}  // namespace

// ---- wiring ------------------------------------------------------------------------------------
void TForm1::ConnectWarp() {
  connect(btnImageWarping, &QPushButton::clicked, this, Guard([this] { btnImageWarpingClick(btnImageWarping); }));
  connect(actMove_iWarp, &QAction::triggered, this, Guard([this] { actMove_iWarpExecute(); }));
  connect(actShrink, &QAction::triggered, this, Guard([this] { actShrinkExecute(); }));
  connect(actGrow, &QAction::triggered, this, Guard([this] { actGrowExecute(); }));
  connect(actRemove, &QAction::triggered, this, Guard([this] { actRemoveExecute(); }));
  connect(actIron, &QAction::triggered, this, Guard([this] { actIronExecute(); }));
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
  warpSourceLayer.reset();
  warpBackupLayer.reset();
  warpLayer.reset();
  warpField.reset();
  warpMask.reset();
  warpSelection.reset();
}

void TForm1::EndWarpAndRedEyePanels() {
  if (isShownFlag(PanelIwarp)) btnCancel_iwarpClick();
  ClearRedEyeMarks();
}

// ---- opening ---------------------------------------------------------------------------------------
void TForm1::btnImageWarpingClick(QObject* sender) {
  if (!filter) return;
  if (!LeaveModalTools(true, true)) return;
  SetFreeTransformMode(false);
  LeaveSelectMode();
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  {
    WindowDisableGuard disabled(this);
    SetToolbarMode(2);
    tmrOrigLevelPreview->stop();
    if (frmBrushOptions && !frmBrushOptions->closed) {
      frmBrushOptions->close();
      frmBrushOptions->closed = true;
    }
    Memo1->clear();
    Memo1->appendPlainText(QStringLiteral("start image warping"));

    const int32_t s = WarpProxyPercent(LongerSide(filter->GetWidth(), filter->GetHeight()));
    TMyFilter::TWarpWorkingCopy work = filter->BeginImageWarping(s);
    if (!work.Layer || !work.Selection) {
      // The displayed layer lies wholly outside the picture: nothing opens.
      SetToolbarMode(0);
      ShowEffectPanel(0);
      return;
    }
    // The comparison is made once per document, from the as-opened picture
    // at the same scale; its own selection is dropped, the working one is
    // never touched.
    std::shared_ptr<TKelLayer> backup = warpBackupLayer;
    if (!backup) {
      const int32_t before = filter->GetDisplayCode();
      struct DisplayBack {
        TMyFilter& f;
        int32_t code;
        ~DisplayBack() { f.SetDisplayedLayer(code); }
      };
      TMyFilter::TWarpWorkingCopy copy;
      {
        const DisplayBack back{*filter, before};
        filter->SetDisplayedLayer(13);
        copy = filter->BeginImageWarping(s);
      }
      if (copy.Layer) {
        copy.Layer->SetSelection(nullptr);
        backup = std::shared_ptr<TKelLayer>(std::move(copy.Layer));
      }
    }
    // Every new object is built before any replaces the old ones.
    std::shared_ptr<TKelSelect> selection(std::move(work.Selection));
    std::shared_ptr<TKelLayer> layer(std::move(work.Layer));
    layer->SetSelection(selection.get());
    auto source = std::make_shared<TKelLayer>(layer->Width(), layer->Height());
    source->CopyFrom(*layer);
    if (!backup) {
      backup = std::make_shared<TKelLayer>(layer->Width(), layer->Height());
      backup->CopyFrom(*layer);
    }
    auto mask = std::make_shared<TKelSelect>(layer->Width(), layer->Height(), false);
    auto field = std::make_shared<TKelWVector>(layer->Width(), layer->Height());
    field->SetSelection(selection.get());

    warpField = field;
    warpLayer = layer;
    warpSelection = selection;
    warpSourceLayer = source;
    warpBackupLayer = backup;
    warpMask = mask;
    warpSourceRect = work.Area;
    warpArea = TWarpArea{layer->Width(), layer->Height(), {}, {}, {}};
  }
  BeginWarpWorkspace();
  PendingIds().Append(152);
  if (sender != nullptr) ShowEffectPanel(152);
}

void TForm1::BeginWarpWorkspace() {
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  warpShowResult = 1;
  warpMaskOverlay = false;
  previewActive = true;
  warpArea.changed = TRect{warpArea.width, warpArea.height, 0, 0};
  ResetRect(warpArea.update);
  ResetRect(warpArea.redraw);
  tmrUpdateUI->start();
  ironFirstPointSet = false;
  ironLineDefined = false;
  ironLine = {};
  ironStrokeStart = {-1, -1};
  handDragging = false;
  LoadWarpSettings();
  UpdateWarpBrushParams();
  mouseHeld = false;
  toolChangePending = false;
  actMove_iWarpExecute();
  if (filter) zoomPercent = WarpZoomIn(LongerSide(filter->GetWidth(), filter->GetHeight()), zoomPercent);
  const TRect client{0, 0, Image1->width(), Image1->height()};
  RenderWarpView(Image1, zoomPercent, viewOrigin, client, false, true, warpMaskOverlay);
  int x = viewOrigin.X, y = viewOrigin.Y;
  ScrollWarpImageTo(x, y);
  warpShowResult = 0;
  RenderWarpView(Image2, zoomPercent, viewOrigin, client, false, true, false);
  warpShowResult = 1;
}

// ---- tool actions ---------------------------------------------------------------------------------
void TForm1::WarpToolAction(SpeedButton* button, int code, const LangKey* caption, const char* defaultCaption,
                            bool opacity) {
  ReleaseToolButtons();
  if (!LeaveModalTools(true, true)) return;
  button->setPressed(true);
  // The tool first: the bars' change handlers store into the current tool.
  UpdateToolFromButtons();
  if (caption != nullptr) grpBrushOption_iwarp->setTitle(ReadLanguage(*caption, QString::fromUtf8(defaultCaption)));
  const size_t i = static_cast<size_t>(code - 152);
  trbBrushSize_iwarp->setPosition(warpBrushSizes[i]);
  edtBrushSize_iwarp->setValue(trbBrushSize_iwarp->position());
  if (opacity) {
    trbBrushOpacity_iwarp->setPosition(warpBrushOpacities[i]);
    edtBrushOpacity_iwarp->setValue(WarpOpacityPercent(trbBrushOpacity_iwarp->position()));
  }
  UpdateWarpBrushParams();
  UpdateWarpCursor();
}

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
void TForm1::btnMSelectClick() { WarpToolAction(btnMSelect, 163, nullptr, nullptr, false); }
void TForm1::actMselectExecute() { btnMSelectClick(); }
void TForm1::BtnMDeselectClick() { WarpToolAction(BtnMDeselect, 164, nullptr, nullptr, false); }

// ---- size and opacity ---------------------------------------------------------------------------------
namespace {
bool IsWarpSlot(int code) { return code >= 152 && code <= 167; }
}  // namespace

void TForm1::trbBrushSize_iwarpChange() {
  edtBrushSize_iwarp->setValue(trbBrushSize_iwarp->position());
  if (IsWarpSlot(currentTool)) warpBrushSizes[size_t(currentTool - 152)] = trbBrushSize_iwarp->position();
  UpdateWarpBrushParams();
  UpdateWarpCursor();
}

void TForm1::edtBrushSize_iwarpExit() {
  const int v = edtBrushSize_iwarp->intValue();
  if (v >= trbBrushSize_iwarp->min() && v <= trbBrushSize_iwarp->max())
    trbBrushSize_iwarp->setPosition(v);
  else
    edtBrushSize_iwarp->setValue(trbBrushSize_iwarp->position());
  if (IsWarpSlot(currentTool)) warpBrushSizes[size_t(currentTool - 152)] = trbBrushSize_iwarp->position();
  UpdateWarpBrushParams();
  UpdateWarpCursor();
}

void TForm1::trbBrushOpacity_iwarpChange() {
  edtBrushOpacity_iwarp->setValue(WarpOpacityPercent(trbBrushOpacity_iwarp->position()));
  if (IsWarpSlot(currentTool)) warpBrushOpacities[size_t(currentTool - 152)] = trbBrushOpacity_iwarp->position();
  UpdateWarpBrushParams();
  UpdateWarpCursor();
}

void TForm1::edtBrushOpacity_iwarpExit() {
  trbBrushOpacity_iwarp->setPosition(WarpOpacityPosition(edtBrushOpacity_iwarp->intValue()));
  if (IsWarpSlot(currentTool)) warpBrushOpacities[size_t(currentTool - 152)] = trbBrushOpacity_iwarp->position();
  UpdateWarpBrushParams();
  UpdateWarpCursor();
}

void TForm1::UpdateWarpBrushParams() {
  if (PageControl1->currentIndex() != 2 || !warpLayer) return;
  const int32_t r = edtBrushSize_iwarp->intValue() / 2;
  const int32_t o = trbBrushOpacity_iwarp->position();
  warpLayer->SetHardness(0);
  warpLayer->SetRadius(r);
  warpLayer->SetOpacity(o);
  if (warpField) {
    warpField->SetHardness(0);
    warpField->SetRadius(r);
    warpField->SetOpacity(o);
  }
  if (warpMask) {
    warpMask->SetHardness(1);
    warpMask->SetRadius(r);
  }
}

// ---- cursor and iron guide -------------------------------------------------------------------------------
void TForm1::UpdateWarpCursor() {
  const int code = currentTool;
  const int32_t d = WarpCursorDiameter(code, edtBrushSize_iwarp->intValue());
  if (d < 0) {
    CirCursor->setVisible(false);
    return;
  }
  // The iron guide, between screen points Round(p x zoom / 100 + origin).
  const auto screen = [this](TPoint p) {
    return TPoint{RoundToInt(p.X * zoomPercent / 100.0 + viewOrigin.X),
                  RoundToInt(p.Y * zoomPercent / 100.0 + viewOrigin.Y)};
  };
  std::optional<std::pair<TPoint, TPoint>> line;
  if (code == 165) {
    if (ironFirstPointSet)
      line = {{screen(ironLine[0]), mousePos}};
    else if (ironLineDefined)
      line = {{screen(ironLine[0]), screen(ironLine[1])}};
  } else if (code == 160 && ironLineDefined) {
    line = {{screen(ironLine[0]), screen(ironLine[1])}};
  }
  if (!line) {
    RzLine2->setVisible(false);
  } else {
    const TPoint a = line->first, b = line->second;
    const int dx = b.X - a.X, dy = b.Y - a.Y;
    const bool down = (dx >= 0) == (dy >= 0);
    RzLine2->setSlope(down ? LightLine::Slope::Down : LightLine::Slope::Up);
    RzLine2->setArrow(a.X < b.X ? LightLine::Arrow::AtEnd : LightLine::Arrow::AtStart);
    const QPoint topLeft = Image1->mapTo(RzLine2->parentWidget(), QPoint(std::min(a.X, b.X), std::min(a.Y, b.Y)));
    RzLine2->setGeometry(topLeft.x() - 4, topLeft.y() - 4, std::abs(dx) + 8, std::abs(dy) + 8);
    RzLine2->setVisible(true);
    RzLine2->raise();
    if (code == 165 && ironFirstPointSet)
      Memo1->appendPlainText(QStringLiteral("x0=%1 x1=%2 %3")
                                 .arg(a.X)
                                 .arg(b.X)
                                 .arg(a.X < b.X ? QStringLiteral("saEnd") : QStringLiteral("saStart")));
  }
  const int32_t v = WarpCursorScreenSize(d, zoomPercent);
  if ((code >= 153 && code <= 157) || code == 163 || code == 164) {
    if (v > 8) {
      Image1->setCursor(Qt::BlankCursor);
    } else {
      Image1->setCursor(Qt::CrossCursor);
    }
  }
  if (d == 0) {
    CirCursor->setVisible(false);
    return;
  }
  const QPoint centre = Image1->mapTo(CirCursor->parentWidget(), QPoint(mousePos.X, mousePos.Y));
  CirCursor->setGeometry(centre.x() - v / 2, centre.y() - v / 2, v, v);
  CirCursor->setVisible(true);
  CirCursor->raise();
}

// ---- the warp steps of the strokes -------------------------------------------------------------------------
void TForm1::ApplyWarpStep(int code, int x, int y) {
  if (!warpLayer || !warpSourceLayer || !warpField || !warpMask) return;
  const TRect client{0, 0, Image1->width(), Image1->height()};
  const auto render = [&] {
    warpLayer->RenderWarp(*warpField, *warpSourceLayer, warpArea.update, 0, 0, 1.0, 1);
    ClearWarpDirtyRect();
    RenderWarpView(Image1, zoomPercent, viewOrigin, client, true, true, false);
  };
  switch (code) {
    case 152:
      render();
      break;
    case 153:
    case 154:
    case 155:
    case 156:
    case 157: {
      const int32_t r = warpLayer->GetRadius();
      AddWarpDirtyRect(x - r, y - r, x + r, y + r);
      warpField->BrushAt(x, y, x, y, code - 152);
      render();
      break;
    }
    case 160:
      if (ironLineDefined) {
        const int32_t r = warpLayer->GetRadius();
        AddWarpDirtyRect(x - r, y - r, x + r, y + r);
        warpField->BlendTowardVector(x, y, 0.7 * (double(ironLine[0].X) - ironLine[1].X),
                                     0.7 * (double(ironLine[0].Y) - ironLine[1].Y));
        render();
      }
      break;
    case 163:
    case 164: {
      const int32_t r = warpMask->GetRadius();
      AddWarpDirtyRect(x - r, y - r, x + r, y + r);
      warpMask->SetOpacity(code == 163 ? 255 : 0);
      warpMask->BrushAt(x, y);
      ClearWarpDirtyRect();
      RenderWarpView(Image1, zoomPercent, viewOrigin, client, true, true, true);
      break;
    }
    default:
      break;
  }
}

// ---- mouth warp and Reset ------------------------------------------------------------------------------------
void TForm1::BitBtn1Click() {
  if (!warpLayer || !warpField || !warpMask || !warpSourceLayer) return;
  // The bounding box of the painted mask.
  const TChannel& m = warpMask->Mask;
  TRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int32_t x = 0; x < m.Width(); ++x) {
    const uint8_t* col = m.Column(x);
    for (int32_t y = 0; y < m.Height(); ++y) {
      if (col[y] == 0) continue;
      box.Left = std::min(box.Left, x + m.Left());
      box.Right = std::max(box.Right, x + m.Left() + 1);
      box.Top = std::min(box.Top, y + m.Top());
      box.Bottom = std::max(box.Bottom, y + m.Top() + 1);
    }
  }
  if (box.IsEmpty()) return;
  warpField->BuildMouthWarp(*warpMask);
  const TRect r = WarpMouthRect(box, warpArea.width, warpArea.height);
  warpMask->Mask.Clear();
  AddWarpDirtyRect(r.Left, r.Top, r.Right, r.Bottom);
  warpLayer->RenderWarp(*warpField, *warpSourceLayer, r, 0, 0, 1.0, 1);
  ClearWarpDirtyRect();
  RenderWarpView(Image1, zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()}, true, false,
                 warpMaskOverlay);
}

void TForm1::BtnResetClick() {
  if (!warpLayer || !warpField || !warpSourceLayer) return;
  warpField->Reset();
  warpLayer->CopyFrom(*warpSourceLayer);
  previewActive = false;
  ResetRect(warpArea.changed);
  RenderWarpView(Image1, zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()}, false, true,
                 warpMaskOverlay);
}

// ---- OK and Cancel ---------------------------------------------------------------------------------------------
void TForm1::btnOK_iwarpClick() {
  if (!isShownFlag(PanelIwarp) || !LeaveModalTools(true, true)) return;
  if (!filter || !warpField) return;
  std::optional<QString> settingsError;
  {
    const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
    const WindowDisableGuard disabled(this);
    const int64_t l = LongerSide(filter->GetWidth(), filter->GetHeight());
    const int32_t s = WarpProxyPercent(l);
    filter->GetSelection().SetHasSelection(false);
    if (!warpArea.changed.IsEmpty()) {
      // The step is prepared for the layer ApplyWarp writes: the displayed one.
      HistoryTransaction step(*filter, filter->GetDisplayCode());
      filter->ApplyWarp(*warpField, warpArea.changed, warpSourceRect.Left, warpSourceRect.Top, s / 100.0, true);
      ApplyToolAt(23, toolPoints.lastPoint);
      filter->RecreateOriginalFromOutput();
      step.Commit(ReadLanguage(lang::act_IWarp, QStringLiteral("Glimora Warping")).toStdString(), 2);
      FillHistoryList();
    }
    ProgressBar1->setValue(ProgressBar1->maximum());
    lstTool->clear();
    ShowEffectPanel(0);
    const TPoint origin = viewOrigin;
    const int32_t zoom = WarpZoomOut(l, zoomPercent);
    SetZoom(zoom, Image1->width() / 2 - origin.X, Image1->height() / 2 - origin.Y);
    RefreshPanelPreview(false);
    viewOrigin = origin;
    SetToolbarMode(0);
    CanvasEngine().SetViewMode(1);
    RedrawImage(false);
    actHandExecute();
    try {
      SaveWarpSettings();
    } catch (const std::exception& e) {
      settingsError = QString::fromUtf8(e.what());
    }
    RedrawSecondView();
  }
  if (settingsError) ShowMessage(*settingsError);
}

void TForm1::btnCancel_iwarpClick() {
  std::optional<QString> settingsError;
  lstTool->clear();
  const TPoint origin = viewOrigin;
  const int32_t zoom =
      filter ? WarpZoomOut(LongerSide(filter->GetWidth(), filter->GetHeight()), zoomPercent) : zoomPercent;
  // The panel is hidden first, so that the zoom and the redraws below are
  // those of the picture.
  ShowEffectPanel(0);
  if (filter) {
    SetZoom(zoom, Image1->width() / 2 - origin.X, Image1->height() / 2 - origin.Y);
    RefreshPanelPreview(false);
  }
  viewOrigin = origin;
  SetToolbarMode(0);
  actHandExecute();
  if (filter) {
    CanvasEngine().SetViewMode(1);
    RedrawImage(false);
    int x = origin.X, y = origin.Y;
    ScrollImageTo(x, y);
  }
  RedrawSecondView();
  try {
    SaveWarpSettings();
  } catch (const std::exception& e) {
    settingsError = QString::fromUtf8(e.what());
  }
  if (settingsError) ShowMessage(*settingsError);
}

// ---- settings -----------------------------------------------------------------------------------------------------
void TForm1::LoadWarpSettings() {
  for (int n = 0; n < 16; ++n) {
    const std::string suffix = std::to_string(n);
    if (const auto size = settings.ReadInteger(keys::kWarping, keys::kBrushSizePrefix + suffix))
      warpBrushSizes[size_t(n)] = std::clamp(*size, 1, 400);
    if (const auto opacity = settings.ReadInteger(keys::kWarping, keys::kBrushOpacityPrefix + suffix))
      warpBrushOpacities[size_t(n)] = std::clamp(*opacity, 0, 255);
  }
}

void TForm1::SaveWarpSettings() {
  for (int n = 0; n < 16; ++n) {
    const std::string suffix = std::to_string(n);
    settings.WriteInteger(keys::kWarping, keys::kBrushSizePrefix + suffix, warpBrushSizes[size_t(n)]);
    settings.WriteInteger(keys::kWarping, keys::kBrushOpacityPrefix + suffix, warpBrushOpacities[size_t(n)]);
  }
  settings.Sync();
}

}  // namespace vz
