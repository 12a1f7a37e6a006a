/*
 * Defines the global pointers to the secondary forms, null until other code assigns them; no
 * dialog is created or deleted here.
 */
#include "dialogs/secondary_forms.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vz {

TfrmRenamePreset* frmRenamePreset = nullptr;
TfrmAbout* frmAbout = nullptr;
TfrmProperties* frmProperties = nullptr;
TfrmBrushOptions* frmBrushOptions = nullptr;
TfrmRenTypes* frmRenTypes = nullptr;
TFrmFuzzynessval* FrmFuzzynessval = nullptr;

}  // namespace vz
