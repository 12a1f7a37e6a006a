#pragma once
// Readers of picture file structure that decode no pixels: the JPEG marker
// walker (APP0 JFIF density, APP1 EXIF, APP2 ICC chunks, SOF components, the
// end-of-image marker), the TIFF directory reader (also used for the TIFF
// structure inside EXIF) and the small BMP, PNG and PSD header checks.
//
// Every length and offset read from the bytes is checked against the bytes
// present in 64-bit arithmetic before it is used; a violation ends the walk
// and reports what was found so far ("no profile", "no orientation"), never a
// read outside the buffer. Standard library only, so the fuzz targets build
// with nothing else.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vz {

enum class PictureFormat { Unknown, Jpeg, Tiff, Bmp, Png, Psd, Raw };

// Chosen by the first bytes: JPEG FF D8 FF, TIFF "II*\0" or "MM\0*", BMP "BM",
// the PNG signature, PSD "8BPS". Raw files are recognised by extension
// elsewhere, never here.
PictureFormat SniffPictureFormat(const uint8_t* data, size_t size);

// ---- TIFF ----------------------------------------------------------------

enum TiffType : uint16_t {
  kTiffByte = 1,
  kTiffAscii = 2,
  kTiffShort = 3,
  kTiffLong = 4,
  kTiffRational = 5,
  kTiffSByte = 6,
  kTiffUndefined = 7,
  kTiffSShort = 8,
  kTiffSLong = 9,
  kTiffSRational = 10,
};

// One 12-byte directory entry. `field` keeps the 4 value bytes in file order;
// `value` is that field read as a LONG in the file's byte order (the offset
// of data longer than 4 bytes).
struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;
  uint8_t field[4] = {0, 0, 0, 0};
};

struct TiffDirectory {
  bool valid = false;  // header and first directory read
  bool bigEndian = false;
  std::vector<TiffEntry> entries;  // first directory only
  int directoryCount = 0;          // directories visited by the walk
  bool looped = false;             // a next offset led back to a directory already read

  const TiffEntry* Find(uint16_t tag) const;
};

// Reads the header and the first directory of a TIFF structure and walks the
// chain of directories after it. The walk stops at a next offset of 0, one
// below 8, one at or beyond the end of the bytes, or one already visited
// (which sets `looped`).
TiffDirectory ReadTiffDirectory(const uint8_t* data, size_t size);

// The first value of a SHORT or LONG entry (a SHORT sits in the first two
// bytes of the field whatever the byte order). False for other types or a
// count of 0.
bool TiffUnsigned(const TiffEntry& e, bool bigEndian, uint32_t& out);
// A RATIONAL entry's first value: numerator and denominator read at its
// offset, checked against the bytes present.
bool TiffRational(const uint8_t* data, size_t size, const TiffEntry& e, bool bigEndian, double& out);

// Tag 34675 of the first directory: count at least 128 and offset + count
// inside the bytes. Empty when absent or out of bounds.
std::vector<uint8_t> ReadTiffProfileBytes(const TiffDirectory& dir, const uint8_t* data, size_t size);

// ---- JPEG ----------------------------------------------------------------

struct JpegScanInfo {
  bool valid = false;  // begins with SOI and a frame header was read
  int32_t width = 0;   // from the frame header
  int32_t height = 0;
  int32_t components = 0;      // 1 grey, 3 YCbCr/RGB, 4 CMYK or YCCK
  bool sawScan = false;        // an SOS segment was found
  bool dataEndsEarly = false;  // the bytes end before an EOI marker follows the scan data
  // JFIF APP0 density: units 1 = per inch, 2 = per centimetre, 0 = aspect only.
  bool hasJfif = false;
  int32_t jfifUnits = 0;
  int32_t jfifXDensity = 0;
  // The payload of the first APP1 "Exif\0\0" segment (a TIFF structure).
  std::vector<uint8_t> exif;
  // The ICC profile joined from the APP2 "ICC_PROFILE" chunks, empty when the
  // chunks are absent or do not form a whole profile.
  std::vector<uint8_t> iccProfile;
};

JpegScanInfo ScanJpeg(const uint8_t* data, size_t size);

// APP2 ICC chunk assembly on its own (the chunks as they follow each other in
// the file: each one the segment's data after the length field). Validation:
// 1 <= sequence <= count, the same count in every chunk, at least 14 data
// bytes, no duplicate and no missing chunk, at least 128 bytes joined.
// Collection stops when as many chunks were found as the count says.
std::vector<uint8_t> JoinIccChunks(const std::vector<std::vector<uint8_t>>& app2Segments);

// ---- EXIF and resolution -------------------------------------------------

// Orientation 1..8 from a TIFF structure's first directory (tag 274), 0 when
// absent or out of range.
int32_t TiffOrientation(const TiffDirectory& dir);

// Horizontal resolution in dots per inch from XResolution (282) and
// ResolutionUnit (296: 2 inch, the default; 3 centimetre; 1 no unit). False
// when there is none or it is not a positive finite number.
bool TiffResolutionDpi(const TiffDirectory& dir, const uint8_t* data, size_t size, double& dpi);

// Pixels per metre of a BMP info header (header size at least 40), 0 when
// absent.
bool BmpPixelsPerMetre(const uint8_t* data, size_t size, int32_t& ppm);

// PSD colour mode (4 = CMYK) from the 26-byte header; false when the header
// is short.
bool PsdColourMode(const uint8_t* data, size_t size, int32_t& mode);
// PSD width and height from the header.
bool PsdSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height);

}  // namespace vz
