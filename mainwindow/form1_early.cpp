// Early forms of routines whose full behaviour belongs to other parts of the
// window (views, selection mode, modal tools, panels, the warp workspace).
// Each does what the canvas needs of it now and says so.

#include <QCheckBox>
#include <QComboBox>
#include <QTimer>
#include <algorithm>

#include "mainwindow/canvas_engine.h"
#include "mainwindow/form1.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/speed_button.h"

namespace vz {

void TForm1::EarlyHook(const char* name) {
  if (panelHookProbe) panelHookProbe(name);
}

// ---- modal tools ---------------------------------------------------------
// No modal tool exists yet: always agrees.
bool TForm1::LeaveModalTools(bool, bool) { return true; }
void TForm1::SetFreeTransformMode(bool on) { freeTransformMode = on; }

// ---- warp workspace: nothing while the warping panel's layers do not exist ----------------

// ---- the red-eye marks and the free-transform frame: nothing while their
// panels do not exist ---------------------------------------------------------------------
void TForm1::UpdateFreeTransform(bool) { EarlyHook("UpdateFreeTransform"); }

// ---- panel and modal hooks: nothing yet ------------------------------------------------------
void TForm1::MakeRetouchPreview() { EarlyHook("MakeRetouchPreview"); }
void TForm1::PickColorMatchSource() { EarlyHook("PickColorMatchSource"); }
void TForm1::SetEBAddingMode(bool) { EarlyHook("SetEBAddingMode"); }
void TForm1::PlaceEBTemplate() { EarlyHook("PlaceEBTemplate"); }
void TForm1::RedrawEBPreview(bool) { EarlyHook("RedrawEBPreview"); }
void TForm1::cmbEBselectChange() { EarlyHook("cmbEBselectChange"); }

}  // namespace vz
