#pragma once
// TVxTIFFGraphic: the reader of the prefixed TIFF templates (layout in
// engine/template_tiff.h) over a QIODevice. Its base is the device's position
// when a call starts; every offset in the template counts from there.
//
// Decoding: the bytes from the base to the end are checked by
// ReadTemplateImageInfo, copied with the header rewritten as a plain TIFF
// (TemplateAsPlainTiff) and decoded by ImageMagick with the TIFF coder forced
// and only the first image read. The pixels are exported byte for byte as
// straight (unassociated) alpha, never premultiplied and never
// colour-managed: templates are data.
//
// It reads only; SaveToStream does nothing.

#include <QIODevice>
#include <QImage>
#include <cstdint>

#include "engine/template_tiff.h"
#include "raster/kel_layer.h"

namespace vz {

inline constexpr const char* kErrInvalidTemplateImage =
    "Cannot load image. Invalid or unexpected TIF/TIFF image format.";

class TVxTIFFGraphic {
 public:
  // Whether the device holds a template from its current position (more
  // than 10 bytes, "Vx", "II" or "MM", version 42, a first-directory offset
  // below the bytes left). The position is restored.
  static bool IsTemplateStream(QIODevice& stream);
  // The properties of image ImageIndex (0 = the first) into
  // ImageProperties(); false when the bytes are not such a template or the
  // image does not exist. The position is restored.
  bool ReadImageInfo(QIODevice& stream, int32_t imageIndex);
  // Decodes the first image; std::runtime_error(kErrInvalidTemplateImage)
  // for anything that is not a readable template. The device is left at its
  // end.
  void LoadFromStream(QIODevice& stream);
  void SaveToStream(QIODevice&) const {}

  const TemplateImageInfo& ImageProperties() const { return info_; }
  // The decoded picture in Format_ARGB32 (straight alpha, 0xAARRGGBB words).
  const QImage& Bitmap() const { return bitmap_; }
  // The file has an alpha sample.
  bool HasAlpha() const { return hasAlpha_; }

 private:
  TemplateImageInfo info_;
  QImage bitmap_;
  bool hasAlpha_ = false;
};

}  // namespace vz
