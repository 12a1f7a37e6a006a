/*
 * Loads a shipped picture by one of two routes, chosen from the extension alone. Template files go
 * through TVxTIFFGraphic and may carry alpha; the others are read, inspected and decoded as opaque
 * RGB. Either route ends in a filled StoredPicture or an exception.
 */
#include "engine/stored_pictures.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "engine/picture_decoder.h"
#include "engine/vx_tiff_graphic.h"

namespace vz {

StoredPictureReader StoredPictureReaderFor(const QString& path) {
  const QString ext = QFileInfo(path).suffix().toLower();
  if (ext == QLatin1String("vxt") || ext == QLatin1String("vxi")) return StoredPictureReader::Template;
  if (ext == QLatin1String("vxj") || ext == QLatin1String("tmb")) return StoredPictureReader::Jpeg;
  return StoredPictureReader::Sniffed;
}

// The rows point into Bitmap's own memory, so this object must outlive them and Bitmap must stay
// unchanged while they are in use.
TArgbRows StoredPicture::Rows() const {
  TArgbRows rows;
  rows.Bits = Bitmap.constBits();
  rows.BytesPerLine = Bitmap.bytesPerLine();
  rows.Width = Bitmap.width();
  rows.Height = Bitmap.height();
  rows.HadAlpha = HasAlpha;
  return rows;
}

StoredPicture LoadStoredPicture(const QString& path) {
  if (!QFileInfo(path).isFile()) throw std::runtime_error("File not found: \"" + path.toStdString() + "\"");
  StoredPicture out;
  const StoredPictureReader reader = StoredPictureReaderFor(path);
  if (reader == StoredPictureReader::Template) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("File not found: \"" + path.toStdString() + "\"");
    TVxTIFFGraphic graphic;
    graphic.LoadFromStream(file);
    out.Bitmap = graphic.Bitmap();
    out.HasAlpha = graphic.HasAlpha();
    return out;
  }
  QByteArray bytes;
  PictureFileInfo info;
  // The order matters: inspection needs the bytes and decoding needs the info. A "vxj" file whose
  // content is not JPEG is refused before decoding.
  if (!ReadPictureBytes(path, bytes) || !InspectPicture(path, bytes, info) ||
      (reader == StoredPictureReader::Jpeg && info.format != PictureFormat::Jpeg) ||
      !DecodePictureRgb(bytes, info, out.Bitmap))
    throw std::runtime_error(kErrFormatNotSupported);
  out.HasAlpha = false;
  return out;
}

}  // namespace vz
