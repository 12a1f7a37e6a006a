/*
 * Reads facts out of picture bytes without decoding pixels: the format, TIFF directory entries,
 * JPEG segments and fixed-offset BMP and PSD header fields. ReadTiffDirectory yields a directory
 * that the orientation, resolution and profile readers query by tag; those that follow offsets
 * need the same buffer again. ScanJpeg extracts the EXIF payload, itself a TIFF structure for that
 * reader, and passes its APP2 segments to JoinIccChunks. Nothing is kept between calls, and a
 * failed read shows as false, 0, an empty vector or an unset valid flag.
 */
#include "engine/picture_bytes.h"

#include <cmath>
#include <cstring>
#include <set>

namespace vz {

namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
  // Each byte is widened before its shift; as a promoted int, a first byte of 0x80 or more would
  // overflow at << 24.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
// The bytes 01 2C give 300 when be is true and 11265 when it is false.
uint16_t U16(const uint8_t* p, bool be) { return be ? Be16(p) : Le16(p); }
uint32_t U32(const uint8_t* p, bool be) { return be ? Be32(p) : Le32(p); }

// True when [offset, offset + length) lies inside the buffer.
bool Inside(uint64_t offset, uint64_t length, size_t size) {
  // Comparing offset first keeps the subtraction from wrapping. With size 100, offset 96 and
  // length 4 pass; offset 97 fails because 3 bytes are left.
  return offset <= size && length <= static_cast<uint64_t>(size) - offset;
}

bool IsSofMarker(uint8_t m) {
  // C4, C8 and CC are left out: they mark Huffman tables, a reserved extension and arithmetic
  // conditioning, not frame headers.
  return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF);
}

// Bounds the time and the visited set when a file chains a huge number of tiny directories.
constexpr size_t kMaxTiffDirectories = 65536;

}  // namespace

PictureFormat SniffPictureFormat(const uint8_t* data, size_t size) {
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return PictureFormat::Jpeg;
  // The length is explicit because both signatures contain a zero byte, which would end a string
  // comparison.
  if (size >= 4 && ((std::memcmp(data, "II*\0", 4) == 0) || (std::memcmp(data, "MM\0*", 4) == 0)))
    return PictureFormat::Tiff;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return PictureFormat::Png;
  if (size >= 4 && std::memcmp(data, "8BPS", 4) == 0) return PictureFormat::Psd;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return PictureFormat::Bmp;
  return PictureFormat::Unknown;
}

// ---- TIFF ----------------------------------------------------------------

const TiffEntry* TiffDirectory::Find(uint16_t tag) const {
  // The first of duplicate tags wins. The pointer refers into entries, so it lasts only as long as
  // that vector is alive and unchanged.
  for (const TiffEntry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

TiffDirectory ReadTiffDirectory(const uint8_t* data, size_t size) {
  TiffDirectory dir;
  if (size < 8) return dir;
  if (data[0] == 'I' && data[1] == 'I') {
    dir.bigEndian = false;
  } else if (data[0] == 'M' && data[1] == 'M') {
    dir.bigEndian = true;
  } else {
    return dir;
  }
  const bool be = dir.bigEndian;
  // Held in 64 bits so that adding the entry table's length to an offset near 0xFFFFFFFF cannot
  // wrap.
  uint64_t offset = U32(data + 4, be);
  std::set<uint64_t> visited;
  while (visited.size() < kMaxTiffDirectories) {
    // Matters for the header's offset; later ones have passed the same test at the bottom of the
    // loop.
    if (offset < 8 || offset >= size) break;
    if (!visited.insert(offset).second) {  // a cycle back to a directory already read
      dir.looped = true;
      break;
    }
    if (!Inside(offset, 2, size)) break;
    const uint32_t n = U16(data + offset, be);
    const uint64_t entriesAt = offset + 2;
    if (dir.directoryCount == 0) {
      // The entries that are present; a directory cut short keeps its whole ones.
      const uint64_t whole = (static_cast<uint64_t>(size) - entriesAt) / 12;
      // A directory that claims 10 entries with 50 bytes left yields 4, so the reserve is bounded
      // by the file and not by the claim.
      const uint64_t take = n < whole ? n : whole;
      dir.entries.reserve(static_cast<size_t>(take));
      for (uint64_t i = 0; i < take; ++i) {
        const uint8_t* p = data + entriesAt + i * 12;
        TiffEntry e;
        e.tag = U16(p, be);
        e.type = U16(p + 2, be);
        e.count = U32(p + 4, be);
        e.value = U32(p + 8, be);
        std::memcpy(e.field, p + 8, 4);
        dir.entries.push_back(e);
      }
      // Set even when the directory was cut short or has no entries, so callers still have to
      // handle missing tags.
      dir.valid = true;
    }
    ++dir.directoryCount;
    // Uses the claimed n, not take: a truncated directory puts nextAt past the end and the check
    // below stops the walk.
    const uint64_t nextAt = entriesAt + static_cast<uint64_t>(n) * 12;
    if (!Inside(nextAt, 4, size)) break;
    const uint64_t next = U32(data + nextAt, be);
    // A directory pointing at itself is flagged here, since the break below leaves before the
    // visited test could see it.
    if (next == offset) dir.looped = true;
    if (next == 0 || next == offset || next < 8 || next >= size) break;
    offset = next;
  }
  return dir;
}

namespace {

// Bytes of one value of a TIFF type; 0 for unknown types.
uint32_t TiffTypeSize(uint16_t type) {
  switch (type) {
    case kTiffByte:
    case kTiffAscii:
    case kTiffSByte:
    case kTiffUndefined:
      return 1;
    case kTiffShort:
    case kTiffSShort:
      return 2;
    case kTiffLong:
    case kTiffSLong:
      return 4;
    case kTiffRational:
    case kTiffSRational:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

bool TiffUnsigned(const TiffEntry& e, bool bigEndian, uint32_t& out) {
  if (e.count == 0) return false;
  if (e.type == kTiffShort) {
    // A big-endian SHORT 6 is stored as 00 06 00 00: value would be 393216, while the first two
    // field bytes give 6.
    out = U16(e.field, bigEndian);
    return true;
  }
  if (e.type == kTiffLong) {
    out = e.value;
    return true;
  }
  return false;
}

bool TiffRational(const uint8_t* data, size_t size, const TiffEntry& e, bool bigEndian, double& out) {
  if (e.count == 0 || e.type != kTiffRational || TiffTypeSize(e.type) != 8) return false;
  // Eight bytes do not fit the field, so value is an offset from the start of the TIFF structure.
  // For EXIF, data must therefore point at the payload, not at the JPEG.
  if (!Inside(e.value, 8, size)) return false;
  const uint32_t num = U32(data + e.value, bigEndian);
  const uint32_t den = U32(data + e.value + 4, bigEndian);
  if (den == 0) return false;
  out = static_cast<double>(num) / static_cast<double>(den);
  return true;
}

std::vector<uint8_t> ReadTiffProfileBytes(const TiffDirectory& dir, const uint8_t* data, size_t size) {
  const TiffEntry* e = dir.Find(34675);
  // An ICC header alone takes 128 bytes. A count this large also means that value is an offset
  // rather than inline data.
  if (e == nullptr || e->count < 128) return {};
  if (!Inside(e->value, e->count, size)) return {};
  return std::vector<uint8_t>(data + e->value, data + e->value + e->count);
}

// ---- JPEG ----------------------------------------------------------------

std::vector<uint8_t> JoinIccChunks(const std::vector<std::vector<uint8_t>>& app2Segments) {
  static const char kSignature[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0'};
  int count = -1;
  int found = 0;
  std::vector<const std::vector<uint8_t>*> bySequence;
  for (const std::vector<uint8_t>& seg : app2Segments) {
    // A chunk is 12 signature bytes, the sequence number, the chunk count, then profile data from
    // byte 14. Other APP2 segments are passed over.
    if (seg.size() < 12 || std::memcmp(seg.data(), kSignature, 12) != 0) continue;
    if (seg.size() < 14) return {};
    const int sequence = seg[12];
    const int chunks = seg[13];
    if (count < 0) {
      count = chunks;
      // Slot 0 stays unused so that the 1-based sequence indexes directly. The pointers refer to
      // the caller's segments.
      bySequence.assign(static_cast<size_t>(count) + 1, nullptr);
    } else if (chunks != count) {
      return {};
    }
    if (sequence < 1 || sequence > count) return {};
    if (bySequence[static_cast<size_t>(sequence)] != nullptr) return {};
    bySequence[static_cast<size_t>(sequence)] = &seg;
    // Segments after a complete set are not examined, so a repeated set does not count as
    // duplicates.
    if (++found == count) break;
  }
  // count is still -1 when no segment carried the signature.
  if (count <= 0 || found != count) return {};
  size_t total = 0;
  for (int i = 1; i <= count; ++i) total += bySequence[static_cast<size_t>(i)]->size() - 14;
  if (total < 128) return {};
  std::vector<uint8_t> joined;
  joined.reserve(total);
  for (int i = 1; i <= count; ++i) {
    const std::vector<uint8_t>& seg = *bySequence[static_cast<size_t>(i)];
    joined.insert(joined.end(), seg.begin() + 14, seg.end());
  }
  return joined;
}

JpegScanInfo ScanJpeg(const uint8_t* data, size_t size) {
  JpegScanInfo info;
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return info;
  std::vector<std::vector<uint8_t>> app2;
  bool sawEoi = false;
  bool sawFrame = false;
  size_t pos = 2;
  while (pos < size) {
    // Garbage between segments is skipped up to the next marker, as decoders do.
    while (pos < size && data[pos] != 0xFF) ++pos;
    while (pos < size && data[pos] == 0xFF) ++pos;
    if (pos >= size) break;
    const uint8_t marker = data[pos++];
    if (marker == 0xD9) {
      sawEoi = true;
      break;
    }
    // These markers stand alone; reading a length after them would swallow the bytes that follow.
    if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) continue;
    if (!Inside(pos, 2, size)) break;
    const uint32_t length = Be16(data + pos);
    // The length counts its own two bytes, so 16 means 14 bytes of payload and anything below 2 is
    // malformed.
    if (length < 2 || !Inside(pos, length, size)) break;
    const uint8_t* seg = data + pos + 2;
    const size_t segLength = length - 2;
    if (marker == 0xE0 && !info.hasJfif && segLength >= 12 && std::memcmp(seg, "JFIF\0", 5) == 0) {
      info.hasJfif = true;
      info.jfifUnits = seg[7];
      info.jfifXDensity = Be16(seg + 8);
    } else if (marker == 0xE1 && info.exif.empty() && segLength > 6 && std::memcmp(seg, "Exif\0\0", 6) == 0) {
      // Dropping the six-byte identifier makes offsets inside the EXIF data count from its byte
      // order mark.
      info.exif.assign(seg + 6, seg + segLength);
    } else if (marker == 0xE2) {
      app2.emplace_back(seg, seg + segLength);
    } else if (IsSofMarker(marker) && !sawFrame && segLength >= 6) {
      sawFrame = true;
      // Byte 0 is the sample precision, and height comes before width.
      info.height = Be16(seg + 1);
      info.width = Be16(seg + 3);
      info.components = seg[5];
    }
    // pos still stands on the length field, so this lands just past the segment.
    pos += length;
    if (marker == 0xDA) {
      info.sawScan = true;
      // Entropy-coded data runs to the next marker other than a restart
      // marker or a stuffed zero.
      bool markerFound = false;
      // Stops on the FF itself so that the outer loop reads the marker, which lets files with
      // several scans continue. In a run of FF bytes it advances until the last one is paired with
      // the marker code.
      while (pos + 1 < size) {
        if (data[pos] == 0xFF) {
          const uint8_t next = data[pos + 1];
          if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) {
            markerFound = true;
            break;
          }
        }
        ++pos;
      }
      if (!markerFound) break;
    }
  }
  info.valid = sawFrame;
  // A file cut before its first scan leaves this false.
  info.dataEndsEarly = info.sawScan && !sawEoi;
  info.iccProfile = JoinIccChunks(app2);
  return info;
}

// ---- EXIF and resolution -------------------------------------------------

int32_t TiffOrientation(const TiffDirectory& dir) {
  const TiffEntry* e = dir.Find(274);
  uint32_t v = 0;
  if (e == nullptr || !TiffUnsigned(*e, dir.bigEndian, v)) return 0;
  return (v >= 1 && v <= 8) ? static_cast<int32_t>(v) : 0;
}

bool TiffResolutionDpi(const TiffDirectory& dir, const uint8_t* data, size_t size, double& dpi) {
  const TiffEntry* x = dir.Find(282);
  double v = 0;
  if (x == nullptr || !TiffRational(data, size, *x, dir.bigEndian, v)) return false;
  uint32_t unit = 2;
  if (const TiffEntry* u = dir.Find(296)) {
    // A unit entry of the wrong type or with no values counts as inches, like a missing one.
    if (!TiffUnsigned(*u, dir.bigEndian, unit)) unit = 2;
  }
  if (unit == 3) {
    // 118 pixels per centimetre become 299.72 dpi.
    v *= 2.54;
  } else if (unit != 2) {
    return false;
  }
  if (!std::isfinite(v) || v <= 0) return false;
  dpi = v;
  return true;
}

bool BmpPixelsPerMetre(const uint8_t* data, size_t size, int32_t& ppm) {
  if (size < 14 + 4 || data[0] != 'B' || data[1] != 'M') return false;
  const uint32_t headerSize = Le32(data + 14);
  // The 12-byte header variant has no resolution fields. Byte 38 is 24 bytes into the info header,
  // which follows the 14-byte file header.
  if (headerSize < 40 || size < 14 + 40) return false;
  // Stored signed, so it can be zero or negative; true says only that the field was present.
  ppm = static_cast<int32_t>(Le32(data + 38));
  return true;
}

bool PsdColourMode(const uint8_t* data, size_t size, int32_t& mode) {
  if (size < 26 || std::memcmp(data, "8BPS", 4) != 0) return false;
  mode = Be16(data + 24);
  return true;
}

bool PsdSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height) {
  if (size < 26 || std::memcmp(data, "8BPS", 4) != 0) return false;
  const uint32_t h = Be32(data + 14);
  const uint32_t w = Be32(data + 18);
  // Larger values would turn negative in int32_t. Both outputs stay untouched on failure.
  if (h > 0x7FFFFFFF || w > 0x7FFFFFFF) return false;
  height = static_cast<int32_t>(h);
  width = static_cast<int32_t>(w);
  return true;
}

}  // namespace vz
