/*
 * Hands a QImage's pixels to a raster layer as ARGB32 rows, noting the alpha flag before the
 * conversion adds a channel.
 */
#include "engine/layer_bitmap.h"

namespace vz {

void LoadFromBitmap(TKelLayer& layer, QImage& image) {
  const bool had = image.hasAlphaChannel();
  image.convertTo(QImage::Format_ARGB32);
  TArgbRows rows;
  rows.Bits = image.constBits();
  rows.BytesPerLine = image.bytesPerLine();
  rows.Width = image.width();
  rows.Height = image.height();
  rows.HadAlpha = had;
  layer.LoadFromBitmap(rows);
}

}  // namespace vz
