// The red-eye panel: the marks that the "Click at red eye" tool records, the
// measure of the red pupils around them, the preview on the view buffer and
// OK and Cancel.

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>

#include "engine/my_filter.h"
#include "mainwindow/canvas_engine.h"
#include "mainwindow/form1.h"
#include "panels/panel_framework.h"
#include "panels/redeye_math.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"
#include "platform/widgets/window_disable.h"
#include "raster/kel_select.h"

namespace vz {

namespace {

double ValueThreshold(const TrackBar* bar) { return bar->position() / 100.0; }

}  // namespace

void TForm1::ConnectRedEye() {
  connect(btnRedEye, &QPushButton::clicked, this, Guard([this] { btnRedEyeClick(btnRedEye); }));
  connect(btnRedeyeOK, &QPushButton::clicked, this, Guard([this] { btnRedeyeOKClick(); }));
  connect(btnRedEyeClose, &QPushButton::clicked, this, Guard([this] { btnRedEyeCloseClick(); }));
  connect(ActSelectEye, &QAction::triggered, this, Guard([this] { ActSelectEyeExecute(); }));
  connect(btnRedEyePick, &SpeedButton::clicked, this, Guard([this] { btnRedEyePickClick(); }));
  connect(chkShowSelection3, &QCheckBox::clicked, this, Guard([this] { chkShowSelection3Click(); }));
  connect(trbSelectionSize, &TrackBar::changed, this,
          Guard([this] { edtSelectionSize->setValue(trbSelectionSize->position() + 30); }));
  connect(trbExpand, &TrackBar::changed, this, Guard([this] { edtExpand->setValue(trbExpand->position()); }));
  connect(trbDarkness, &TrackBar::changed, this, Guard([this] { edtDarkness->setValue(trbDarkness->position()); }));
  for (TrackBar* bar : {trbSelectionSize, trbExpand, trbDarkness}) {
    bar->setJumpFormula(TrackBar::FixedMarginJump());
    connect(bar, &TrackBar::mouseUp, this, Guard([this] { PreviewRedEye(true); }));
  }
  connect(RzTrackBar1, &TrackBar::mouseUp, this, Guard([this] {
            Label70->setText(QString::number(RzTrackBar1->position() / 100.0));
            PreviewRedEye(true);
          }));
}

void TForm1::ClearRedEyeMarks() {
  toolPoints.redEyeMarks.clear();
  toolPoints.redEyeMarkCount = 0;
  toolPoints.redEyeMeasure = 0;
}

// ---- opening ---------------------------------------------------------------------------------------
void TForm1::btnRedEyeClick(QObject* sender) {
  if (!filter) return;
  const auto refreshViewBuffer = [this] {
    filter->FreeViewBuffer();
    filter->FreeEffectBackup();
    filter->BuildViewBuffer(zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()});
    filter->BeginEffect(5);
  };
  IPendingIds& ids = PendingIds();
  if (!ids.Empty() && ids.Last() != 48) {
    ApplyPendingCommand(ids.Last());
    refreshViewBuffer();
    ids.Clear();
  } else if (ids.Empty()) {
    refreshViewBuffer();
  }
  ids.Append(48);
  if (sender != nullptr)
    ShowEffectPanel(48);
  else
    PreviewRedEye(false);
}

void TForm1::EnableRedEyeControls() {
  const bool any = toolPoints.redEyeMarkCount > 0;
  for (QWidget* w : std::initializer_list<QWidget*>{trbSelectionSize, edtSelectionSize, trbExpand, edtExpand,
                                                    trbDarkness, edtDarkness, chkShowSelection3})
    w->setEnabled(any);
}

void TForm1::ScaleRedEyeMarks(double factor) {
  if (factor <= 0) return;
  for (TRedEyeMark& mark : toolPoints.redEyeMarks) {
    const TPoint s = RedEyeScreenPoint(mark.image, viewOrigin, factor);
    mark.screen = s;
  }
}

// ---- measuring ---------------------------------------------------------------------------------------
void TForm1::MeasureRedEyeMarks() {
  if (!filter) return;
  const double a = ValueThreshold(RzTrackBar1);
  const double b = RedEyeSaturation(edtSelectionSize->intValue());
  int32_t m = 0;
  for (TRedEyeMark& mark : toolPoints.redEyeMarks) {
    mark.image = RedEyeImagePoint(mark.screen, viewOrigin, zoomPercent);
    const int32_t r = filter->SelectRedEyeAt(mark.image.X, mark.image.Y, a, b);
    if (r < 20000) m = std::max(m, r);
  }
  toolPoints.redEyeMeasure = m;
  const TRect shown = RedEyeExpandRect(Image1->width(), Image1->height(), viewOrigin, zoomPercent, filter->GetWidth(),
                                       filter->GetHeight());
  filter->GrowSelectionInRect(shown, RedEyeExpandCount(edtExpand->intValue()));
}

void TForm1::PreviewRedEye(bool remeasure) {
  if (!filter) return;
  if (toolPoints.redEyeMarks.empty() && filter->GetSelectionBounds().IsEmpty()) return;
  previewActive = true;
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  const WindowDisableGuard disabled(this);
  filter->RestoreEffectTarget();
  if (remeasure) {
    filter->ClearSelection();
    MeasureRedEyeMarks();
  }
  SyncSelectionBorder();
  RedrawSelectionBorder(true);
  showSelection = chkShowSelection3->isChecked();
  LeaveSelectMode();
  DrawOrEraseSelectionBorder(true);
  filter->GetSelection().Feather(RedEyeFeather(toolPoints.redEyeMeasure));
  filter->FreeViewBuffer();
  filter->FreeEffectBackup();
  filter->BuildViewBuffer(zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()});
  filter->BeginEffect(5);
  filter->ApplyRedEye(trbDarkness->position(), ValueThreshold(RzTrackBar1), 5);
  filter->PaintView(Image1->Bitmap(), {}, 100, TPoint{std::max(0, viewOrigin.X), std::max(0, viewOrigin.Y)},
                    TRect{0, 0, Image1->width(), Image1->height()}, false, false, 5, true);
  Image1->update();
}

// ---- OK and Cancel ------------------------------------------------------------------------------------------
void TForm1::btnRedeyeOKClick() {
  if (!filter) return;
  {
    const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
    const WindowDisableGuard disabled(this);
    {
      HistoryTransaction step(*filter, filter->GetDisplayCode());
      filter->ClearSelection();
      if (chkFindRedEye->isChecked()) MeasureRedEyeMarks();
      SyncSelectionBorder();
      RedrawSelectionBorder(true);
      filter->GetSelection().Feather(RedEyeFeather(toolPoints.redEyeMeasure));
      filter->FreeViewBuffer();
      filter->FreeEffectBackup();
      filter->BuildViewBuffer(zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()});
      filter->BeginEffect(5);
      filter->ApplyRedEye(trbDarkness->position(), ValueThreshold(RzTrackBar1), 1);
      if (PageControl1->currentIndex() != 0) filter->RecreateOriginalFromOutput();
      RedrawImage(false);
      filter->Modified = true;
      step.Commit(ReadLanguage(lang::act_RedEye, QStringLiteral("RedEye Removal")).toStdString(), 2);
    }
    FillHistoryList();
    filter->ClearSelection();
    showSelection = false;
    LeaveSelectMode();
    DrawOrEraseSelectionBorder(true);
    ClearRedEyeMarks();
    ToolRotateCW->setEnabled(true);
    ToolRotateCCW->setEnabled(true);
    actHandExecute();
    filter->FreeViewBuffer();
    filter->FreeEffectBackup();
  }
  lstTool->clear();
  ShowEffectPanel(0);
  CanvasEngine().SetViewMode(1);
  RedrawImage(false);
}

void TForm1::btnRedEyeCloseClick() {
  if (filter && !PendingIds().Empty()) {
    lstTool->clear();
    filter->RestoreEffectTarget();
    filter->PaintView(Image1->Bitmap(), {}, 100, TPoint{std::max(0, viewOrigin.X), std::max(0, viewOrigin.Y)},
                      TRect{0, 0, Image1->width(), Image1->height()}, false, false, 5, true);
    Image1->update();
  }
  lstTool->clear();
  if (filter) {
    filter->FreeViewBuffer();
    filter->FreeEffectBackup();
  }
  ShowEffectPanel(0);
  if (filter) filter->ClearSelection();
  showSelection = false;
  LeaveSelectMode();
  DrawOrEraseSelectionBorder(true);
  ClearRedEyeMarks();
  ToolRotateCW->setEnabled(true);
  ToolRotateCCW->setEnabled(true);
  if (filter) {
    CanvasEngine().SetViewMode(1);
    RedrawImage(false);
  }
  actHandExecute();
}

// ---- tools and the show-selection box ---------------------------------------------------------------------
void TForm1::ActSelectEyeExecute() {
  ReleaseToolButtons();
  if (!LeaveModalTools(true, true)) return;
  btnSelectEyex->setPressed(true);
  UpdateBrushCursor();
  UpdateToolFromButtons();
}

void TForm1::btnRedEyePickClick() {
  ReleaseToolButtons();
  btnRedEyePick->setPressed(true);
  LeaveSelectMode();
  UpdateToolFromButtons();
}

void TForm1::chkShowSelection3Click() {
  const int page = PageControl1->currentIndex();
  if (page == 2) {
    chkShowSelection->setChecked(chkShowSelection3->isChecked());
    showSelection = chkShowSelection3->isChecked();
    LeaveSelectMode();
    DrawOrEraseSelectionBorder(true);
  } else if (page == 1) {
    chkShowSelection2Click();
  }
}

}  // namespace vz
