// The smallest forms of two view routines that opening and closing pictures
// need: the fit of a new picture and the switch between one and two views.
// The views work replaces them with their full bodies.

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QTimer>
#include <algorithm>

#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "platform/core/numbers.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/speed_button.h"

namespace vz {

void TForm1::ResetViewForNewImage() {
  SetSelectMode(false);
  tmrUpdateImage->start();
  tmrUpdateUI->start();
  chkShowSelection->setChecked(true);
  if (!filter) return;
  const double w = filter->GetWidth();
  const double h = filter->GetHeight();
  const double vw = std::max(1, Image1->width());
  const double vh = std::max(1, Image1->height());
  const double f = std::min(1.0, std::min(vw / w, vh / h) * 0.985);
  zoomPercent = std::max(1, RoundToInt(f * 100));
  const double shownW = w * zoomPercent / 100.0;
  const double shownH = h * zoomPercent / 100.0;
  viewOrigin.X = shownW < vw ? TruncToInt((vw - shownW) / 2) : 0;
  viewOrigin.Y = shownH < vh ? TruncToInt((vh - shownH) / 2) : 0;
  RedrawImage(false);
  UpdateBrushParams();
  UpdateBrushCursor();
}

void TForm1::SetTwoWindows(bool two) {
  mnuOneWindow->setChecked(!two);
  mnuTwoWindows->setChecked(two);
  ToolOneWindow->setPressed(!two);
  ToolTwoWindow->setPressed(two);
  Panel2->setVisible(two);
  if (two) Panel2->setFixedWidth(std::max(100, Panel1->width() / 2));
}

}  // namespace vz
