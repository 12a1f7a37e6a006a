#pragma once
// Writes the picture that Save As names: 8-bit RGB JPEG (quality 95) or TIFF
// (LZW), with the resolution in pixels per inch and, when given, an embedded
// ICC profile. The file is written through a temporary file that replaces
// the target only when complete, so a failed write leaves any existing file
// intact.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <stdexcept>

namespace vz {

class TKelLayer;

enum class SavedPictureKind { Jpeg = 0, Tiff = 1 };

// The text of a failed write: the system's error text, a line feed and the
// file name.
class PictureWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Encodes the layer over (0, 0, width, height) into the bytes of a file.
QByteArray EncodePicture(const TKelLayer& layer, int32_t width, int32_t height, SavedPictureKind kind, uint32_t dpi,
                         const QByteArray& iccProfile);

// EncodePicture, then the bytes go to fileName; throws PictureWriteError.
void WritePicture(const QString& fileName, const TKelLayer& layer, int32_t width, int32_t height, SavedPictureKind kind,
                  uint32_t dpi, const QByteArray& iccProfile);

}  // namespace vz
