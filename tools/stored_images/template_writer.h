#pragma once
// Writers of the stored picture files: the prefixed TIFF templates of the
// eyebrow and eyelash stamps and the plain TIFF of the skin texture. Shared by
// the generator in this folder and by the tests, which patch the written
// fields to build malformed files. Standard library only.
//
// Template layout: "Vx", the byte order ("II" or "MM"), 42 and the first
// directory's offset, then a baseline TIFF whose every offset counts from the
// "V": the strips from offset 10, the out-of-line values, then the one
// directory with its entries sorted by tag. Pixels are 8 bits per sample,
// contiguous, uncompressed, in several strips; with alpha the fourth sample
// is unassociated (ExtraSamples 2). Orientation is 1.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vz::stored {

struct TiffWriteOptions {
  bool bigEndian = false;
  bool prefixed = true;  // "Vx" before the byte order; false writes a plain TIFF
  int32_t rowsPerStrip = 16;
};

// Where the writer put the fields that tests patch.
struct TiffWriteLayout {
  size_t directory = 0;     // offset of the directory (its entry count)
  size_t firstEntry = 0;    // offset of the first 12-byte entry
  size_t nextPointer = 0;   // offset of the next-directory link
  size_t stripOffsets = 0;  // offset of the StripOffsets array (or the inline field)
  int32_t strips = 0;
};

// Samples: row-major, Channels (3: RGB, 4: RGBA straight alpha) bytes a pixel.
inline std::vector<uint8_t> WriteTiff(const std::vector<uint8_t>& samples, int32_t width, int32_t height,
                                      int32_t channels, const TiffWriteOptions& opt = {},
                                      TiffWriteLayout* layout = nullptr) {
  const bool be = opt.bigEndian;
  std::vector<uint8_t> out;
  auto put16 = [&](uint32_t v) {
    if (be) {
      out.push_back(uint8_t(v >> 8)), out.push_back(uint8_t(v));
    } else {
      out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
    }
  };
  auto put32 = [&](uint32_t v) {
    if (be) {
      put16(v >> 16), put16(v & 0xFFFF);
    } else {
      put16(v & 0xFFFF), put16(v >> 16);
    }
  };
  auto set32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(be ? v >> (24 - 8 * i) : v >> (8 * i));
  };
  auto align = [&] {
    if (out.size() % 2) out.push_back(0);
  };
  if (opt.prefixed) out.push_back('V'), out.push_back('x');
  out.push_back(be ? 'M' : 'I');
  out.push_back(be ? 'M' : 'I');
  put16(42);
  const size_t firstAt = out.size();
  put32(0);

  const size_t rowBytes = size_t(width) * size_t(channels);
  const int32_t rps = opt.rowsPerStrip < 1 ? 1 : opt.rowsPerStrip;
  std::vector<uint32_t> stripAt, stripBytes;
  for (int32_t y = 0; y < height; y += rps) {
    const int32_t rows = y + rps <= height ? rps : height - y;
    align();
    stripAt.push_back(uint32_t(out.size()));
    stripBytes.push_back(uint32_t(rowBytes * size_t(rows)));
    out.insert(out.end(), samples.begin() + std::ptrdiff_t(rowBytes * size_t(y)),
               samples.begin() + std::ptrdiff_t(rowBytes * size_t(y + rows)));
  }
  align();
  const size_t bitsAt = out.size();
  for (int32_t c = 0; c < channels; ++c) put16(8);
  const size_t offsetsAt = out.size();
  for (uint32_t v : stripAt) put32(v);
  const size_t countsAt = out.size();
  for (uint32_t v : stripBytes) put32(v);
  align();

  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
    bool inlineShort;
  };
  const uint32_t strips = uint32_t(stripAt.size());
  std::vector<Entry> entries = {
      {256, 4, 1, uint32_t(width), false},
      {257, 4, 1, uint32_t(height), false},
      {258, 3, uint32_t(channels), uint32_t(bitsAt), false},
      {259, 3, 1, 1, true},
      {262, 3, 1, 2, true},
      {273, 4, strips, strips == 1 ? stripAt[0] : uint32_t(offsetsAt), false},
      {274, 3, 1, 1, true},
      {277, 3, 1, uint32_t(channels), true},
      {278, 4, 1, uint32_t(rps), false},
      {279, 4, strips, strips == 1 ? stripBytes[0] : uint32_t(countsAt), false},
      {284, 3, 1, 1, true},
  };
  if (channels == 4) entries.push_back({338, 3, 1, 2, true});
  if (channels * 2 <= 4) entries[2] = {258, 3, uint32_t(channels), 8u | (channels == 2 ? 8u << 16 : 0u), true};

  const size_t dirAt = out.size();
  put16(uint32_t(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    if (e.inlineShort) {
      put16(e.value & 0xFFFF);
      put16(e.value >> 16);
    } else {
      put32(e.value);
    }
  }
  const size_t nextAt = out.size();
  put32(0);
  set32(firstAt, uint32_t(dirAt));
  if (layout) {
    layout->directory = dirAt;
    layout->firstEntry = dirAt + 2;
    layout->nextPointer = nextAt;
    layout->stripOffsets = strips == 1 ? dirAt + 2 + 5 * 12 + 8 : offsetsAt;
    layout->strips = int32_t(strips);
  }
  return out;
}

// A template: RGBA, straight alpha, prefixed.
inline std::vector<uint8_t> WriteTemplate(const std::vector<uint8_t>& rgba, int32_t width, int32_t height,
                                          bool bigEndian = false, TiffWriteLayout* layout = nullptr) {
  TiffWriteOptions opt;
  opt.bigEndian = bigEndian;
  return WriteTiff(rgba, width, height, 4, opt, layout);
}

}  // namespace vz::stored
