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

}  // namespace vz
