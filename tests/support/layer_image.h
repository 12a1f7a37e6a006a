#pragma once
// A layer's pixels over (0, 0, w, h) as an RGB32 image, for comparing what a
// document holds with pictures read from files.

#include <QImage>
#include <cstdint>
#include <vector>

#include "engine/my_filter.h"
#include "raster/kel_layer.h"

namespace vz::testing {

inline QImage LayerImage(const TKelLayer& layer, int w, int h) {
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

}  // namespace vz::testing
