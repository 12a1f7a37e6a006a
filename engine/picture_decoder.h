#pragma once
// Picture files in: routing by extension (camera raw) or first bytes, the
// file's parameters without pixels, and decoding into a 32-bit bitmap or into
// native CMYK ink bytes.
//
// Decoders: Qt for JPEG, TIFF, BMP and PNG in RGB or grey; ImageMagick for
// PSD composites, TIFFs that Qt cannot read and native CMYK; LibRaw for camera
// raw. The coder is always forced from the sniffed format and the bytes are
// handed over in memory, never a path. The size in the file's header is
// checked against the project cap before any decoder allocates pixels. No
// decoder turns the picture: pixel (0, 0) is the file's stored first pixel,
// and the orientation is only reported.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <vector>

#include "engine/image_io_params.h"
#include "engine/picture_bytes.h"
#include "engine/picture_rows.h"

namespace vz {

enum class PictureColourKind { Rgb, Cmyk };

// What the file's bytes say, without decoding pixels.
struct PictureFileInfo {
  PictureFormat format = PictureFormat::Unknown;
  PictureColourKind colourKind = PictureColourKind::Rgb;
  int32_t width = 0;  // from the header, 0 when the header gives none
  int32_t height = 0;
  int32_t orientation = 0;  // EXIF value 1..8, 0 when absent
  bool hasDpi = false;
  double dpi = 0;                   // horizontal resolution, dots per inch
  bool dataEndsEarly = false;       // JPEG without an EOI after its scan data
  std::vector<uint8_t> iccProfile;  // the embedded profile (JPEG APP2 or TIFF tag 34675)
};

// The parameters that opening a picture reads besides its pixels.
struct PictureParams {
  int32_t orientation = 0;  // EXIF value 1..8, 0 when absent
  int32_t dpi = 72;         // rounded half to even; 72 when the file gives none
  PictureColourKind colourKind = PictureColourKind::Rgb;
  bool dataEndsEarly = false;
};

// ".crw", ".cr2", ".nef", ".raw", ".pef", ".raf", ".x3f", ".bay", ".orf",
// ".mrw", ".srf", compared in lower case.
bool IsRawExtension(const QString& fileName);

// Reads a whole picture file, refusing files above kMaxPictureFileBytes.
bool ReadPictureBytes(const QString& fileName, QByteArray& bytes);

// The format: raw by extension first, then by the first bytes.
PictureFormat ChoosePictureFormat(const QString& fileName, const QByteArray& bytes);

// Parses the file structure (raw: LibRaw's identification, no unpacking).
// False when the format is unknown or the header is unreadable.
bool InspectPicture(const QString& fileName, const QByteArray& bytes, PictureFileInfo& info);

// Whether the file can be read and its header parsed, with a size within
// the cap when the header gives one: the check made before an open picture
// is given up for another, so that a broken file leaves it as it was.
bool ProbePictureFile(const QString& fileName);

// Decodes into Format_RGB32 (memory bytes B, G, R, 0xFF). CMYK pictures are
// converted naively (Qt's JPEG reader; ImageMagick's sRGB conversion for TIFF
// and PSD). False, with `out` null, on any failure or a size above the cap.
bool DecodePictureRgb(const QByteArray& bytes, const PictureFileInfo& info, QImage& out);

// DecodePictureRgb's picture handed to Rows: a three-component JPEG (YCbCr
// or RGB) is decoded by libjpeg in strips as it reads, with the settings of
// Qt's JPEG reader (the same library: accurate integer DCT, fancy
// upsampling), so the bytes are the same; every other picture, and a JPEG
// that libjpeg stops on, goes through DecodePictureRgb and is handed over as
// one block. False on any failure or a size above the cap.
bool DecodePictureRows(const QByteArray& bytes, const PictureFileInfo& info, IPictureRows& rows);

// Native CMYK ink of a CMYK JPEG, TIFF or PSD, four bytes per pixel in C, M,
// Y, K order with 0 = full ink (the reversed 8-bit CMYK layout). False when
// the decoder gives no CMYK pixels.
bool DecodePictureCmyk(const QByteArray& bytes, const PictureFileInfo& info, std::vector<uint8_t>& ink, int32_t& width,
                       int32_t& height);

// The parameters reader: orientation, dpi, colour kind and the
// data-ends-early flag. False when the file cannot be read or inspected; the
// fields then keep their defaults.
bool ReadPictureParams(const QString& fileName, PictureParams& params);

// The same into the engine's parameter record: Dpi (72 when the file gives
// none), ExifOrientation as the raw value (0 when absent), ColourKind 1 or 3
// and DataEndsEarly. False leaves the record unchanged.
bool ReadImageIOParams(const QString& fileName, ImageIOParams& params);

// Sets the process-wide limits of Qt's image reader and ImageMagick from the
// cap. Called by every decoder; safe to call more than once.
void InitPictureDecoders();

}  // namespace vz
