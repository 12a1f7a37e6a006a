#pragma once
// The secondary forms that the start-up creates and keeps for the whole run.
// The small dialogs and the reprocess dialog have their own files; the rest
// here are stand-in shells (class, object name, title and the members the
// main window reads).

#include <QDialog>

#include "dialogs/about_box.h"
#include "dialogs/reprocess_dialog.h"
#include "dialogs/small_dialogs.h"

class QLineEdit;
class QPushButton;

namespace vz {

// Preferences.
class TfrmProperties : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmProperties(QWidget* parent = nullptr);
};

// The floating brush options window of the canvas.
// Brush options window. Its rows come with their own work; here it keeps the
// values the canvas gives it (clamped into the rows' ranges, the feather
// unchanged), the layout kind it was shown with and its closed flag.
class TfrmBrushOptions : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmBrushOptions(QWidget* parent = nullptr);
  void SetBrushSize(int v);
  void SetBrushOpacity(int v);
  void SetBrushHardness(int v);
  void SetSigmaValue(int v);
  void SetFeather(int v) { feather = v; }
  // Records the layout kind, sizes the window for it and shows it.
  void ShowForTool(int kind);
  // The window height of a layout kind (0 to 6); other kinds keep the height.
  static int HeightForKind(int kind, int current);

  int brushSize = 1;
  int brushOpacity = 0;
  int brushHardness = 0;
  int feather = 0;
  int sigmaPosition = 30;
  int kind = -1;
  bool closed = true;

 protected:
  void hideEvent(QHideEvent* event) override;
};

extern TfrmRenamePreset* frmRenamePreset;
extern TfrmAbout* frmAbout;
extern TfrmProperties* frmProperties;
extern TfrmBrushOptions* frmBrushOptions;
extern TfrmRenTypes* frmRenTypes;
extern TFrmFuzzynessval* FrmFuzzynessval;

}  // namespace vz
