#pragma once
// The secondary forms that the start-up creates and keeps for the whole run.
// The small dialogs and the reprocess dialog have their own files; the rest
// here are stand-in shells (class, object name, title and the members the
// main window reads).

#include <QDialog>

#include "dialogs/reprocess_dialog.h"
#include "dialogs/small_dialogs.h"

class QLineEdit;
class QPushButton;

namespace vz {

class TfrmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmAbout(QWidget* parent = nullptr);
};

// Preferences.
class TfrmProperties : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmProperties(QWidget* parent = nullptr);
};

// The floating brush options window of the canvas.
class TfrmBrushOptions : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmBrushOptions(QWidget* parent = nullptr);
  bool closed = true;
};

extern TfrmRenamePreset* frmRenamePreset;
extern TfrmAbout* frmAbout;
extern TfrmProperties* frmProperties;
extern TfrmBrushOptions* frmBrushOptions;
extern TfrmRenTypes* frmRenTypes;
extern TFrmFuzzynessval* FrmFuzzynessval;

}  // namespace vz
