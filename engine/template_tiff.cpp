/*
 * Parses the directory structure of a prefixed TIFF held in memory and can turn such bytes into a
 * plain TIFF. ReadTemplateImageInfo tests the header, follows the directory chain to the wanted
 * image, loads and sorts its entries, then reads the picture properties and checks the strips or
 * tiles. The small helpers share one convention: they take the byte order as a flag and test a
 * range before reading it. TemplateAsPlainTiff does not repeat those checks, so it belongs after a
 * successful parse.
 */
#include "engine/template_tiff.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/picture_limits.h"

namespace vz {

namespace {

// The bytes 00 2A give 42 when be is set, and 2A 00 give 42 when it is not.
uint16_t U16(const uint8_t* p, bool be) {
  return be ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p, bool be) {
  // The bytes are widened to 32 unsigned bits first, because a byte promoted to int and shifted
  // left by 24 could run into the sign bit.
  const uint32_t a = p[0], b = p[1], c = p[2], d = p[3];
  return be ? (a << 24) | (b << 16) | (c << 8) | d : a | (b << 8) | (c << 16) | (d << 24);
}

// [offset, offset + length) lies inside the bytes.
bool Inside(uint64_t offset, uint64_t length, size_t size) {
  // Subtracting after the first test cannot wrap, whereas offset + length could. With size 100 and
  // offset 96, a length of 4 passes and 5 fails.
  return offset <= size && length <= static_cast<uint64_t>(size) - offset;
}

// Zero marks an unknown type. The directory reader keeps such an entry without a range test, and
// UnsignedAt refuses to read a value from it.
uint64_t TypeSize(uint16_t type) {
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
    case 11:  // FLOAT
      return 4;
    case kTiffRational:
    case kTiffSRational:
    case 12:  // DOUBLE
      return 8;
    default:
      return 0;
  }
}

// The first match wins. As the entries are sorted stably, that is the earliest one in the file
// when a tag is repeated. The pointer goes into the vector and lasts only while the vector is
// unchanged.
const TiffEntry* Find(const std::vector<TiffEntry>& entries, uint16_t tag) {
  for (const TiffEntry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// Value i of a SHORT or LONG entry, inline or at its checked offset.
bool UnsignedAt(const uint8_t* data, size_t size, const TiffEntry& e, bool be, uint32_t i, uint32_t& out) {
  if (i >= e.count) return false;
  const uint64_t unit = e.type == kTiffShort ? 2 : e.type == kTiffLong ? 4 : 0;
  if (unit == 0) return false;
  const uint64_t total = unit * e.count;
  const uint8_t* p;
  // Values of up to four bytes in total sit in the entry itself. Two SHORTs fit there; three need
  // 6 bytes, so the field is then an offset to them.
  if (total <= 4) {
    p = e.field + unit * i;
  } else {
    if (!Inside(e.value, total, size)) return false;
    p = data + e.value + unit * i;
  }
  out = unit == 2 ? U16(p, be) : U32(p, be);
  return true;
}

// An absent tag counts as success and leaves the default in place, while a tag that is present but
// unreadable or above 65535 fails the whole parse. Just the first value is read, so BitsPerSample
// comes from the first sample.
bool ReadSmall(const uint8_t* data, size_t size, const std::vector<TiffEntry>& entries, uint16_t tag, bool be,
               uint16_t& out) {
  const TiffEntry* e = Find(entries, tag);
  if (e == nullptr) return true;  // the default stays
  uint32_t v = 0;
  if (!UnsignedAt(data, size, *e, be, 0, v) || v > 0xFFFF) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

// Offsets and byte counts of the strips or tiles: both present, equal counts,
// every piece inside the bytes.
bool CheckPieces(const uint8_t* data, size_t size, const std::vector<TiffEntry>& entries, bool be, uint16_t offsetTag,
                 uint16_t countTag, uint32_t& pieces) {
  const TiffEntry* offsets = Find(entries, offsetTag);
  const TiffEntry* counts = Find(entries, countTag);
  if (offsets == nullptr || counts == nullptr) return false;
  if (offsets->count == 0 || offsets->count != counts->count) return false;
  // Each value takes at least two bytes, so a count the bytes cannot hold is refused before the loop.
  if (offsets->count > size / 2) return false;
  for (uint32_t i = 0; i < offsets->count; ++i) {
    uint32_t at = 0, n = 0;
    if (!UnsignedAt(data, size, *offsets, be, i, at) || !UnsignedAt(data, size, *counts, be, i, n)) return false;
    // A piece may not start in the ten header bytes, because TemplateAsPlainTiff rewrites them.
    if (at < kTemplateHeaderBytes || !Inside(at, n, size)) return false;
  }
  pieces = offsets->count;
  return true;
}

}  // namespace

bool IsTemplateBytes(const uint8_t* data, size_t size) { return data != nullptr && IsTemplateHeader(data, size); }

// The size is tested before a byte is touched. Only the first ten bytes are read, so size may
// describe a longer stream than the buffer holds.
bool IsTemplateHeader(const uint8_t* data, uint64_t size) {
  if (size <= kTemplateHeaderBytes) return false;
  if (data[0] != 'V' || data[1] != 'x') return false;
  bool be;
  if (data[2] == 'I' && data[3] == 'I') {
    be = false;
  } else if (data[2] == 'M' && data[3] == 'M') {
    be = true;
  } else {
    return false;
  }
  if (U16(data + 4, be) != 42) return false;
  return U32(data + 6, be) < size;
}

bool ReadTemplateImageInfo(const uint8_t* data, size_t size, int32_t imageIndex, TemplateImageInfo& info) {
  info = TemplateImageInfo{};
  if (!IsTemplateBytes(data, size) || imageIndex < 0) return false;
  const bool be = data[2] == 'M';
  info.bigEndian = be;
  info.version = U16(data + 4, be);
  info.firstDirectory = U32(data + 6, be);

  uint64_t offset = info.firstDirectory;
  std::set<uint64_t> visited;
  uint16_t count = 0;
  for (;;) {
    if (offset < kTemplateHeaderBytes || !visited.insert(offset).second) return false;
    if (!Inside(offset, 2, size)) return false;
    count = U16(data + offset, be);
    // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link to the next one, so 3
    // entries take 2 + 36 + 4 = 42 bytes. This test also covers the link read below.
    if (!Inside(offset + 2, uint64_t{count} * 12 + 4, size)) return false;
    if (imageIndex == 0) break;
    // The index counts down one link at a time: image 2 is reached after following two links, and
    // a zero link before that means the image does not exist.
    --imageIndex;
    const uint64_t next = U32(data + offset + 2 + uint64_t{count} * 12, be);
    if (next == 0) return false;
    offset = next;
  }
  info.directory = static_cast<uint32_t>(offset);

  info.entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = data + offset + 2 + uint64_t{i} * 12;
    TiffEntry e;
    e.tag = U16(p, be);
    e.type = U16(p + 2, be);
    e.count = U32(p + 4, be);
    e.value = U32(p + 8, be);
    // The raw bytes are kept beside the decoded value because inline SHORTs must be picked out in
    // file order.
    std::memcpy(e.field, p + 8, 4);
    // A value longer than four bytes must lie inside the bytes.
    const uint64_t unit = TypeSize(e.type);
    if (unit != 0 && unit * e.count > 4 && !Inside(e.value, unit * e.count, size)) return false;
    info.entries.push_back(e);
  }
  std::stable_sort(info.entries.begin(), info.entries.end(),
                   [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });

  const std::vector<TiffEntry>& entries = info.entries;
  uint32_t width = 0, height = 0;
  const TiffEntry* w = Find(entries, 256);
  const TiffEntry* h = Find(entries, 257);
  if (w == nullptr || h == nullptr) return false;
  if (!UnsignedAt(data, size, *w, be, 0, width) || !UnsignedAt(data, size, *h, be, 0, height)) return false;
  if (!PictureSizeAllowed(width, height)) return false;
  info.width = static_cast<int32_t>(width);
  info.height = static_cast<int32_t>(height);

  if (!ReadSmall(data, size, entries, 258, be, info.bitsPerSample)) return false;
  if (!ReadSmall(data, size, entries, 259, be, info.compression)) return false;
  if (!ReadSmall(data, size, entries, 262, be, info.photometric)) return false;
  if (!ReadSmall(data, size, entries, 274, be, info.orientation)) return false;
  if (!ReadSmall(data, size, entries, 277, be, info.samplesPerPixel)) return false;
  if (!ReadSmall(data, size, entries, 284, be, info.planarConfig)) return false;
  if (const TiffEntry* x = Find(entries, 338)) {
    // The count is capped before narrowing, since 65536 would otherwise become 0.
    info.extraSampleCount = static_cast<uint16_t>(std::min<uint32_t>(x->count, 0xFFFF));
    uint32_t v = 0;
    if (!UnsignedAt(data, size, *x, be, 0, v) || v > 0xFFFF) return false;
    info.extraSample = static_cast<uint16_t>(v);
  }

  // Either strip tag commits the image to strips. A lone offset or count tag then fails in
  // CheckPieces instead of falling back to tiles.
  if (Find(entries, 273) != nullptr || Find(entries, 279) != nullptr) {
    if (!CheckPieces(data, size, entries, be, 273, 279, info.pieces)) return false;
  } else {
    if (!CheckPieces(data, size, entries, be, 324, 325, info.pieces)) return false;
    info.tiled = true;
  }
  return true;
}

// The length stays the same. For example "VxII", 2A 00 and the offset become "II", 2A 00, the
// offset and two zeros. Byte 2 alone decides the byte order here.
std::vector<uint8_t> TemplateAsPlainTiff(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(data, data + size);
  if (size < kTemplateHeaderBytes) return out;
  const bool be = data[2] == 'M';
  const uint8_t offset[4] = {data[6], data[7], data[8], data[9]};
  out[0] = be ? 'M' : 'I';
  out[1] = be ? 'M' : 'I';
  out[2] = be ? 0 : 42;
  out[3] = be ? 42 : 0;
  std::memcpy(out.data() + 4, offset, 4);
  out[8] = 0;
  out[9] = 0;
  return out;
}

}  // namespace vz
