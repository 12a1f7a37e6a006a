#pragma once
// The secondary forms that the start-up creates and keeps for the whole run.
// The small dialogs, the brush options window and the reprocess dialog have
// their own files; the rest here are stand-in shells (class, object name,
// title and the members the main window reads).

#include <QDialog>
#include <cstdint>

#include "dialogs/about_box.h"
#include "dialogs/brush_options.h"
#include "dialogs/reprocess_dialog.h"
#include "dialogs/small_dialogs.h"

class QLineEdit;
class QPushButton;

namespace vz {

// The preference values that the automatic face selection reads, with
// their defaults.
struct TPreferenceValues {
  int32_t AutoRetouchIndex = 1;  // 1 large picture, any other small
  int32_t BlurLarge = 15;
  int32_t BlurSmall = 15;
  double MultiplierLarge = 1.0;
  double MultiplierSmall = 1.0;
  bool UseHighContrastLarge = true;
  bool UseHighContrastSmall = false;
  int32_t ContrastOpaLarge = 77;
  int32_t ContrastOpaSmall = 77;
};

// Preferences.
class TfrmProperties : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmProperties(QWidget* parent = nullptr);
  TPreferenceValues& Values() { return values_; }
  const TPreferenceValues& Values() const { return values_; }

 private:
  TPreferenceValues values_;
};

extern TfrmRenamePreset* frmRenamePreset;
extern TfrmAbout* frmAbout;
extern TfrmProperties* frmProperties;
extern TfrmBrushOptions* frmBrushOptions;
extern TfrmRenTypes* frmRenTypes;
extern TFrmFuzzynessval* FrmFuzzynessval;

}  // namespace vz
