/*
 * Reads template pictures from a seekable device by taking the remaining bytes into memory,
 * checking their structure and letting ImageMagick decode a plain TIFF copy. The header test and
 * the property reader put the device position back, while a load moves it to the end. Properties,
 * bitmap and alpha flag stay in the object until the next call that replaces them.
 */
#include "engine/vx_tiff_graphic.h"

#include <bit>
#include <stdexcept>

#include "engine/picture_decoder_magick.h"
#include "engine/picture_limits.h"

namespace vz {

// "BGRA" bytes are a native 0xAARRGGBB word only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "BGRA export needs a little-endian platform");

namespace {

// The bytes from the current position to the end (at most the file cap);
// the position is restored. False for a sequential device or too few bytes.
bool ReadRest(QIODevice& stream, qint64 minimum, QByteArray& bytes) {
  bytes.clear();
  if (!stream.isOpen() || stream.isSequential()) return false;
  const qint64 start = stream.pos();
  const qint64 left = stream.size() - start;
  // The length is tested before reading, so an oversized file is refused without being loaded.
  if (left < minimum || left > kMaxPictureFileBytes) return false;
  bytes = stream.read(left);
  stream.seek(start);
  return bytes.size() == left;
}

const uint8_t* Data(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

}  // namespace

// Ten bytes are read, but the full remaining length is passed on, so the first-directory offset is
// judged against the whole stream.
bool TVxTIFFGraphic::IsTemplateStream(QIODevice& stream) {
  if (!stream.isOpen() || stream.isSequential()) return false;
  const qint64 start = stream.pos();
  const qint64 left = stream.size() - start;
  if (left <= static_cast<qint64>(kTemplateHeaderBytes)) return false;
  const QByteArray head = stream.read(kTemplateHeaderBytes);
  stream.seek(start);
  if (head.size() != static_cast<qsizetype>(kTemplateHeaderBytes)) return false;
  return IsTemplateHeader(Data(head), static_cast<uint64_t>(left));
}

// This writes the same info_ that LoadFromStream fills for image 0, so ImageProperties() reflects
// whichever call ran last.
bool TVxTIFFGraphic::ReadImageInfo(QIODevice& stream, int32_t imageIndex) {
  info_ = TemplateImageInfo{};
  QByteArray bytes;
  if (!ReadRest(stream, kTemplateHeaderBytes + 1, bytes)) return false;
  return ReadTemplateImageInfo(Data(bytes), static_cast<size_t>(bytes.size()), imageIndex, info_);
}

void TVxTIFFGraphic::LoadFromStream(QIODevice& stream) {
  bitmap_ = QImage();
  hasAlpha_ = false;
  QByteArray bytes;
  if (!ReadRest(stream, kTemplateHeaderBytes + 1, bytes) ||
      !ReadTemplateImageInfo(Data(bytes), static_cast<size_t>(bytes.size()), 0, info_))
    throw std::runtime_error(kErrInvalidTemplateImage);
  // ReadRest put the position back at the base, so the end is set here, before decoding, and holds
  // even if decoding throws.
  stream.seek(stream.size());

  const std::vector<uint8_t> plain = TemplateAsPlainTiff(Data(bytes), static_cast<size_t>(bytes.size()));
  bytes = QByteArray(reinterpret_cast<const char*>(plain.data()), static_cast<qsizetype>(plain.size()));
  Magick::Image img;
  if (!MagickReadPicture(bytes, PictureFormat::Tiff, img, true)) throw std::runtime_error(kErrInvalidTemplateImage);
  const int64_t w = static_cast<int64_t>(img.columns());
  const int64_t h = static_cast<int64_t>(img.rows());
  // The decoder must agree with the directory that was checked, and the size is tested again
  // before the pixels are allocated.
  if (w != info_.width || h != info_.height || !PictureSizeAllowed(w, h))
    throw std::runtime_error(kErrInvalidTemplateImage);
  QImage result(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32);
  if (result.isNull()) throw std::bad_alloc();
  try {
    const MagickCore::ColorspaceType cs = img.colorSpace();
    // RGB and grey pictures keep their values. Others, such as CMYK, are converted, because the
    // export below writes blue, green and red channels.
    if (cs != MagickCore::sRGBColorspace && cs != MagickCore::RGBColorspace && cs != MagickCore::GRAYColorspace)
      img.colorSpace(MagickCore::sRGBColorspace);
    const bool alpha = img.matte();
    // A Format_ARGB32 row is exactly 4 x width bytes, so the rows are contiguous.
    img.write(0, 0, static_cast<size_t>(w), static_cast<size_t>(h), "BGRA", Magick::CharPixel, result.bits());
    hasAlpha_ = alpha;
  } catch (const std::exception&) {
    throw std::runtime_error(kErrInvalidTemplateImage);
  }
  // The bitmap is stored last, so a load that throws leaves a null image and a false alpha flag.
  bitmap_ = std::move(result);
}

}  // namespace vz
