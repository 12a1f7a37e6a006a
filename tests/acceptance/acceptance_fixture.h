#pragma once
// The real window with a real portrait open, and what a user sees of it.

#include <QAction>
#include <QFile>
#include <QImage>
#include <QLabel>

#include "engine/my_filter.h"
#include "mainwindow/canvas_fixture.h"
#include "raster/kel_layer.h"

namespace vz::testing {

// astronaut.png of Debian's python3-skimage: a public-domain portrait.
inline QString PortraitPath() { return QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png"); }

// The layer's pixels over its whole area as an image.
inline QImage LayerPixels(const TKelLayer& layer, int w, int h) {
  std::vector<uint8_t> bgr;
  LayerRectToBGR(layer, bgr, TRect{0, 0, w, h});
  QImage out(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &bgr[(static_cast<size_t>(y) * w + x) * 3];
      out.setPixel(x, y, qRgb(p[2], p[1], p[0]));
    }
  return out;
}

class AcceptanceTest : public CanvasTest {
 protected:
  // Opens the file through the Open action, as a user picks it in the dialog.
  void OpenThroughAction(const QString& path) {
    fileDialogs.openNames.push_back(path);
    form->Fileopen1->trigger();
    QCoreApplication::processEvents();
  }
  QImage Output() const {
    return LayerPixels(form->filter->Output(), form->filter->Output().Width(), form->filter->Output().Height());
  }
  QStringList AllBoxes() const { return boxes.messages + boxes.errors; }
};

}  // namespace vz::testing
