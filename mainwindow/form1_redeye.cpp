// The red-eye panel's window side: its handlers and controls, over the panel
// (panels/redeye_panel: the marks, the measure, the preview, OK and Cancel).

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
#include "mainwindow/form1_panel_window.h"
#include "panels/panel_framework.h"
#include "panels/redeye_math.h"
#include "panels/redeye_panel.h"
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

// Connects the red-eye controls and passes their work to a RedEyePanel that is built anew for each
// call over the marks, count and measure in toolPoints. What must outlast one click therefore
// lives in toolPoints and the controls, not in the panel object. Moving a bar rewrites the number
// beside it, while the preview waits for the mouse button to be released.
void TForm1::ConnectRedEye() {
  connect(btnRedEye, &QPushButton::clicked, this, Guard([this] { btnRedEyeClick(btnRedEye); }));
  connect(btnRedeyeOK, &QPushButton::clicked, this, Guard([this] { btnRedeyeOKClick(); }));
  connect(btnRedEyeClose, &QPushButton::clicked, this, Guard([this] { btnRedEyeCloseClick(); }));
  connect(ActSelectEye, &QAction::triggered, this, Guard([this] { ActSelectEyeExecute(); }));
  connect(btnRedEyePick, &SpeedButton::clicked, this, Guard([this] { btnRedEyePickClick(); }));
  connect(chkShowSelection3, &QCheckBox::clicked, this, Guard([this] { chkShowSelection3Click(); }));
  // The bar starts at an offset of 30: position 0 is shown as 30 and position 20 as 50.
  connect(trbSelectionSize, &TrackBar::changed, this,
          Guard([this] { edtSelectionSize->setValue(trbSelectionSize->position() + 30); }));
  connect(trbExpand, &TrackBar::changed, this, Guard([this] { edtExpand->setValue(trbExpand->position()); }));
  connect(trbDarkness, &TrackBar::changed, this, Guard([this] { edtDarkness->setValue(trbDarkness->position()); }));
  // The preview runs on release, not on each change, so a drag costs one run. The true asks for
  // the marks to be measured again.
  for (TrackBar* bar : {trbSelectionSize, trbExpand, trbDarkness}) {
    bar->setJumpFormula(TrackBar::FixedMarginJump());
    connect(bar, &TrackBar::mouseUp, this, Guard([this] { PreviewRedEye(true); }));
  }
  // The label shows hundredths, so position 150 reads 1.5. It is rewritten on release, together
  // with the preview.
  connect(RzTrackBar1, &TrackBar::mouseUp, this, Guard([this] {
            Label70->setText(QString::number(RzTrackBar1->position() / 100.0));
            PreviewRedEye(true);
          }));
}

// The returned panel works on the state for one call. panelWindow_ is dereferenced here, so it
// must exist before any red-eye handler runs.
RedEyePanel TForm1::RedEye() {
  const TRedEyeState state{toolPoints.redEyeMarks, toolPoints.redEyeMarkCount, toolPoints.redEyeMeasure};
  return RedEyePanel(PanelEngine(), *panelWindow_, state);
}

// The three values are reset together, so that the count and the measure do not describe marks
// that are gone.
void TForm1::ClearRedEyeMarks() {
  toolPoints.redEyeMarks.clear();
  toolPoints.redEyeMarkCount = 0;
  toolPoints.redEyeMeasure = 0;
}

// ---- opening ---------------------------------------------------------------------------------------
void TForm1::btnRedEyeClick(QObject* sender) { RedEye().Open(sender != nullptr); }

// The controls act on marks, so they are enabled from the first mark on and disabled at a count of
// 0.
void TForm1::EnableRedEyeControls() {
  const bool any = toolPoints.redEyeMarkCount > 0;
  for (QWidget* w : std::initializer_list<QWidget*>{trbSelectionSize, edtSelectionSize, trbExpand, edtExpand,
                                                    trbDarkness, edtDarkness, chkShowSelection3})
    w->setEnabled(any);
}

void TForm1::ScaleRedEyeMarks(double factor) { RedEye().ScaleMarks(factor); }

// ---- measuring, preview, OK and Cancel ------------------------------------------------------------------------
void TForm1::MeasureRedEyeMarks() { RedEye().Measure(); }

void TForm1::PreviewRedEye(bool remeasure) { RedEye().Preview(remeasure); }

void TForm1::btnRedeyeOKClick() { RedEye().Ok(); }

void TForm1::btnRedEyeCloseClick() { RedEye().Cancel(); }

// ---- tools and the show-selection box ---------------------------------------------------------------------
void TForm1::ActSelectEyeExecute() {
  // If the modal tools cannot be left, the method ends here without pressing the eye button or
  // choosing a new tool.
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
  // The box does different work on each tab. On page 2 its state goes to the main box and
  // showSelection, and the border is redrawn; on page 1 chkShowSelection2Click runs the open
  // effect panel's handler again. Other pages ignore the click.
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
