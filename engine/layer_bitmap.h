#pragma once
// The window toolkit's 32-bit bitmap into a raster layer.

#include <QImage>

#include "raster/kel_layer.h"

namespace vz {

// Loads `image` into `layer` (TKelLayer::LoadFromBitmap). The image is
// converted in place to Format_ARGB32, as the caller's bitmap changes format.
// "32 bits" means the picture had an alpha channel: Format_RGB32 counts as
// 24-bit (its padding byte is 0xFF, which would otherwise keep an all-opaque
// alpha plane).
void LoadFromBitmap(TKelLayer& layer, QImage& image);

}  // namespace vz
