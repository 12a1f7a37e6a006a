// The editing-state commands (save the whole editing state into the private
// per-user folder "Vx/" and read it back) and the refresh of the Retouch
// tab's hidden filter group from the engine's retouch parameters.

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>
#include <stdexcept>

#include "dialogs/reprocess_dialog.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "platform/core/numbers.h"
#include "platform/private_folder.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/screen_cursor.h"

namespace vz {

// The folder of the editing state: "<cache>/Vx/", created with mode 0700.
// Refused when it is a symbolic link, belongs to another user or is open to
// others (a shared or planted folder could be read or swapped).
std::string EditingStateFolder() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (base.isEmpty()) base = QDir::tempPath();
  const QString folder = base + QStringLiteral("/Vx");
  const std::string path = folder.toStdString() + "/";
  if (!PreparePrivateFolder(folder, true)) throw std::runtime_error("Cannot create " + path);
  return path;
}

void TForm1::ActSaveStateExecute() {
  if (!filter) return;
  // The state holds the displayed layer: a template preview is settled first.
  if (!LeaveModalTools(true, true)) return;
  if (EndRetouchPreview()) RedrawImage(false);
  const std::string folder = EditingStateFolder();
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  filter->SaveState(folder);
}

void TForm1::actLoadStateExecute() {
  if (!filter) return;
  const std::string folder = EditingStateFolder();
  {
    const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
    filter->LoadState(folder);
    // Undo would otherwise write the old document's rectangles into this one.
    filter->ClearHistory();
  }
  FillHistoryList();
  loadedPrevStep = filter->prevstep;
  EnableWorkspace(filter->GetStep());
  SyncSelectionBorder();
  RedrawImage(false);
  ShowRetouchParams();
}

void TForm1::ShowRetouchParams() {
  if (!filter) return;
  // A copy: the exit handlers below write the engine's record.
  const TRetouchParams p = filter->RetouchParams();
  QRadioButton* lights[] = {rbtnSoftLight, RbtnMediumLight, RbtnHardLight, rbtnMediumSoftLight};
  int light = 0;
  double factor = 500;
  switch (p.prlighttype) {
    case 3:
      light = 3;
      factor = 545;
      break;
    case 2:
      light = 2;
      factor = 750;
      break;
    case 1:
      light = 1;
      factor = 600;
      break;
    default:
      break;
  }
  lights[light]->setChecked(true);
  if (p.prRwidth != 0) {
    const int64_t product = static_cast<int64_t>(p.prBR) * static_cast<int64_t>(factor);
    edtBlur->setValue(RoundToInt(static_cast<double>(product) / p.prRwidth));
    edtBlurExit();
  }
  edtMedPiw->setValue(p.prLR);
  edtMedPiwExit();
  SetReprocessRange(frmReprocess, p.prLR);
  edtFeather->setValue(p.prBWidth);
  edtFeatherExit();
  QRadioButton* types[] = {rbtnNatural, rbtnSmooth, rbtnTexture};
  if (p.prHPType >= 0 && p.prHPType <= 2) {
    types[p.prHPType]->setChecked(true);
  } else {
    // Auto-exclusive radios cannot all be off.
    for (QRadioButton* r : types) {
      r->setAutoExclusive(false);
      r->setChecked(false);
      r->setAutoExclusive(true);
    }
  }
  chkHighlightClip->setChecked(p.pruseHLClip);
  edtContrastOpacity->setValue(p.prHCOpacity * 100 / 255);
  edtContrastOpacityExit();
  chkHighContrast->setChecked(p.prUseHContrast);
  // The contrast-opacity exit switched the high contrast on with the bar's
  // opacity: showing the record leaves the engine's record as it was read.
  filter->SetHighContrast(p.prUseHContrast, p.prHCOpacity);
}

}  // namespace vz
