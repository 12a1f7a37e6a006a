#pragma once
// The secondary forms that the start-up creates and keeps for the whole run.
// These are stand-in shells (class, object name, title and the members the
// main window reads).

#include <QDialog>

#include "dialogs/about_box.h"

class QLineEdit;
class QPushButton;

namespace vz {

// Preset name dialog.
class TfrmRenamePreset : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmRenamePreset(QWidget* parent = nullptr);
  QLineEdit* LabeledEdit1 = nullptr;
  QPushButton* RzBitBtn1 = nullptr;  // OK
  QPushButton* RzBitBtn2 = nullptr;  // Cancel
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

// Type name dialog.
class TfrmRenTypes : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmRenTypes(QWidget* parent = nullptr);
  QString typeName;
};

// Fuzziness dialog.
class TFrmFuzzynessval : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmFuzzynessval(QWidget* parent = nullptr);
  int fuzzyness = 40;
  bool changed = false;
};

extern TfrmRenamePreset* frmRenamePreset;
extern TfrmAbout* frmAbout;
extern TfrmProperties* frmProperties;
extern TfrmBrushOptions* frmBrushOptions;
extern TfrmRenTypes* frmRenTypes;
extern TFrmFuzzynessval* FrmFuzzynessval;

}  // namespace vz
