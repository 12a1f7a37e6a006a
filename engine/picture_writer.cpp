#include "engine/picture_writer.h"

#include <Magick++.h>

#include <QSaveFile>
#include <vector>

#include "engine/my_filter.h"
#include "engine/picture_decoder.h"
#include "engine/picture_decoder_magick.h"
#include "raster/kel_layer.h"

namespace vz {

QByteArray EncodePicture(const TKelLayer& layer, int32_t width, int32_t height, SavedPictureKind kind, uint32_t dpi,
                         const QByteArray& iccProfile) {
  InitPictureDecoders();
  std::vector<uint8_t> bgr;
  const TRect rect = LayerRectToBGR(layer, bgr, TRect{0, 0, width, height});
  const int32_t w = rect.Right - rect.Left;
  const int32_t h = rect.Bottom - rect.Top;
  if (w <= 0 || h <= 0) throw std::runtime_error("Nothing to save.");
  try {
    Magick::Image image(static_cast<size_t>(w), static_cast<size_t>(h), "BGR", Magick::CharPixel, bgr.data());
    image.depth(8);
    if (kind == SavedPictureKind::Jpeg) {
      image.magick("JPEG");
      image.quality(95);
    } else {
      image.magick("TIFF");
      image.compressType(Magick::LZWCompression);
    }
    image.resolutionUnits(Magick::PixelsPerInchResolution);
    image.density(Magick::Geometry(dpi, dpi));
    if (!iccProfile.isEmpty()) image.profile("ICC", Magick::Blob(iccProfile.constData(), iccProfile.size()));
    Magick::Blob blob;
    const MagickTiffScope tiffMessages;
    image.write(&blob);
    return QByteArray(static_cast<const char*>(blob.data()), static_cast<qsizetype>(blob.length()));
  } catch (const Magick::Exception& e) {
    throw std::runtime_error(e.what());
  }
}

void WritePicture(const QString& fileName, const TKelLayer& layer, int32_t width, int32_t height, SavedPictureKind kind,
                  uint32_t dpi, const QByteArray& iccProfile) {
  QByteArray bytes;
  try {
    bytes = EncodePicture(layer, width, height, kind, dpi, iccProfile);
  } catch (const std::exception& e) {
    throw PictureWriteError(std::string(e.what()) + "\n" + fileName.toStdString());
  }
  QSaveFile file(fileName);
  const bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
  if (!ok) throw PictureWriteError(file.errorString().toStdString() + "\n" + fileName.toStdString());
}

}  // namespace vz
