#pragma once
// Pictures the program ships in its folder (the stamp templates, the skin
// texture), loaded as data: never colour-managed, never turned, alpha kept
// straight. The reader follows the file's extension, case-insensitively:
//
//   "vxt", "vxi"  the prefixed TIFF template reader (TVxTIFFGraphic)
//   "vxj", "tmb"  JPEG, through the picture decoding layer
//   "ptx"         TIFF, found by the decoding layer's content sniffing
//   other         the decoding layer's content sniffing

#include <QImage>
#include <QString>

#include "raster/kel_layer.h"

namespace vz {

enum class StoredPictureReader { Template, Jpeg, Sniffed };

StoredPictureReader StoredPictureReaderFor(const QString& path);

struct StoredPicture {
  // Format_ARGB32 (straight alpha) from the template reader, Format_RGB32
  // from the decoding layer.
  QImage Bitmap;
  bool HasAlpha = false;
  // The rows for TKelLayer::LoadFromBitmap.
  TArgbRows Rows() const;
};

inline constexpr const char* kErrFormatNotSupported = "File format is not supported";

// Loads Path. Raises std::runtime_error: "File not found: \"<path>\"" when
// it does not exist, the template reader's error for a bad template, and
// kErrFormatNotSupported for a picture the decoding layer cannot read.
StoredPicture LoadStoredPicture(const QString& path);

}  // namespace vz
