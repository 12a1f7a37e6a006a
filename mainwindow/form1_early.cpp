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

}  // namespace vz
