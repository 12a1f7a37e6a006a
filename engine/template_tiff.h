#pragma once
// Structure of the prefixed TIFF templates (eyebrow and eyelash stamps): a
// baseline TIFF whose header starts with the two signature bytes "Vx" before
// the byte-order mark, and whose stored offsets all count from the "V".
//
//   bytes 0..1  "Vx"
//   bytes 2..3  "II" or "MM"
//   bytes 4..5  42
//   bytes 6..9  offset of the first directory
//
// Everything here works on bytes already in memory, with byte 0 the first
// signature byte (the stream position where reading started). Every offset
// and count read from the bytes is checked in 64 bits against the bytes
// present; the directory walk stops at an offset it already visited; the
// picture size passes the project's cap before a caller allocates pixels.
// Standard library only, so the fuzz target builds with nothing else.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/picture_bytes.h"

namespace vz {

// Bytes of the template header.
inline constexpr size_t kTemplateHeaderBytes = 10;

// The properties of one image of a template, as the directory gives them.
struct TemplateImageInfo {
  bool bigEndian = false;
  uint16_t version = 0;
  uint32_t firstDirectory = 0;
  uint32_t directory = 0;          // offset of the image's own directory
  std::vector<TiffEntry> entries;  // that directory, sorted by tag
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitsPerSample = 1;
  uint16_t samplesPerPixel = 1;
  uint16_t compression = 1;
  uint16_t photometric = 0;
  uint16_t planarConfig = 1;
  uint16_t orientation = 1;
  uint16_t extraSampleCount = 0;
  uint16_t extraSample = 0;  // the first ExtraSamples value (2: unassociated alpha)
  bool tiled = false;
  uint32_t pieces = 0;  // strips or tiles
};

// The header test: more than 10 bytes, "Vx", "II" or "MM", version 42 and a
// first-directory offset below the byte count.
bool IsTemplateBytes(const uint8_t* data, size_t size);
// The same on the ten header bytes alone, with Available the bytes from the
// first signature byte to the end.
bool IsTemplateHeader(const uint8_t* header, uint64_t available);

// The properties of image ImageIndex (0 = the first). False for a header
// that fails IsTemplateBytes, a first directory inside the header, a
// directory, entry, value, strip or tile outside the bytes, a directory chain
// that ends or loops before ImageIndex, a missing or zero width or height, a
// size the cap refuses, or no strips and no tiles.
bool ReadTemplateImageInfo(const uint8_t* data, size_t size, int32_t imageIndex, TemplateImageInfo& info);

// The bytes as a plain TIFF: a copy with bytes 0..9 rewritten as byte order,
// 42, the same first-directory offset and two zero bytes. Every offset
// already counts from byte 0, so nothing else moves.
std::vector<uint8_t> TemplateAsPlainTiff(const uint8_t* data, size_t size);

}  // namespace vz
