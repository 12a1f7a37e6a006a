#pragma once
// The real window with a real portrait open, and what a user sees of it.

#include <QAction>
#include <QFile>
#include <QImage>
#include <QLabel>

#include "engine/my_filter.h"
#include "mainwindow/canvas_fixture.h"
#include "raster/kel_layer.h"
#include "support/layer_image.h"

namespace vz::testing {

// astronaut.png of Debian's python3-skimage: a public-domain portrait.
inline QString PortraitPath() { return QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png"); }

class AcceptanceTest : public CanvasTest {
 protected:
  // Opens the file through the Open action, as a user picks it in the dialog.
  void OpenThroughAction(const QString& path) {
    fileDialogs.openNames.push_back(path);
    form->Fileopen1->trigger();
    QCoreApplication::processEvents();
  }
  QImage Output() const {
    return LayerImage(form->filter->Output(), form->filter->Output().Width(), form->filter->Output().Height());
  }
  QStringList AllBoxes() const { return boxes.messages + boxes.errors; }
};

}  // namespace vz::testing
