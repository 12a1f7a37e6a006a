#pragma once
// The picture decoding layer's ImageMagick read, for engine readers that hand
// ImageMagick bytes they have already checked (the template reader). Engine
// sources only: the header brings in Magick++.

#include <Magick++.h>

#include <QByteArray>

#include "engine/picture_bytes.h"

namespace vz {

// Reads Bytes with the coder forced from Format, under the resource limits
// of InitPictureDecoders (called here). PSD, or FirstImageOnly, decodes only
// the first image (subImage 0, subRange 1). Warnings are not failures. False
// on any error or a size above the cap.
bool MagickReadPicture(const QByteArray& bytes, PictureFormat format, Magick::Image& img, bool firstImageOnly);

// ImageMagick's TIFF coder installs libtiff's process-wide warning and error
// handlers, and they write into the exception of the ImageMagick call that is
// running; a libtiff message outside such a call (Qt's TIFF reader shares the
// library) would write into a freed exception and abort the program. After
// InitPictureDecoders, libtiff's messages reach ImageMagick only on a thread
// inside one of these scopes; elsewhere they are dropped (the reader that
// caused them reports its failure itself). Every ImageMagick read or write
// that may reach the TIFF coder runs inside one.
class MagickTiffScope {
 public:
  MagickTiffScope();
  ~MagickTiffScope();
  MagickTiffScope(const MagickTiffScope&) = delete;
  MagickTiffScope& operator=(const MagickTiffScope&) = delete;
};

}  // namespace vz
