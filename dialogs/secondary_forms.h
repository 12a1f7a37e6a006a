#pragma once
// The secondary forms that the start-up creates and keeps for the whole run.
// The small dialogs, the brush options window and the reprocess dialog have
// their own files; the rest here are stand-in shells (class, object name,
// title and the members the main window reads).

#include <QDialog>
#include <cstdint>

#include "dialogs/about_box.h"
#include "dialogs/brush_options.h"
#include "dialogs/properties_dialog.h"
#include "dialogs/reprocess_dialog.h"
#include "dialogs/small_dialogs.h"

class QLineEdit;
class QPushButton;

namespace vz {

extern TfrmRenamePreset* frmRenamePreset;
extern TfrmAbout* frmAbout;
extern TfrmProperties* frmProperties;
extern TfrmBrushOptions* frmBrushOptions;
extern TfrmRenTypes* frmRenTypes;
extern TFrmFuzzynessval* FrmFuzzynessval;

}  // namespace vz
