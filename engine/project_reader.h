#pragma once
// The project file (.vxf): a tagged little-endian header with the document's
// numbers, retouch parameters, colour profile and saved step-3 mask, ended
// by the tag 0xFFFF, then a layered Photoshop image whose layers, named "OR",
// "LM", "HP", "OP" and "SEL[,true|false[,feather]]", hold the original, base,
// detail and output layers and the main selection.
//
// Both readers work on bytes in memory and check every length against the
// bytes present in 64 bits; nothing is allocated from an unchecked number.
// The PSD reader handles what projects hold: version 1, 8 bits per channel,
// RGB, layers of 3 to 5 channels (transparency -1), raw and PackBits data,
// the Pascal name and the Unicode name ("luni", which wins). Anything else
// fails with "File format not supported".

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/retouch_params.h"
#include "raster/decoded_image.h"

namespace vz {

inline constexpr const char* kProjectFormatError = "File format not supported";

// A project that breaks the format's rules.
class ProjectFormatError : public std::runtime_error {
 public:
  ProjectFormatError() : std::runtime_error(kProjectFormatError) {}
};

struct TMyFilterParams {
  std::string name;
  int32_t width = 0, height = 0;
  bool hasSize = false;  // tag 1 was read
  int32_t step = 0, prevstep = 0;
  int32_t fwidth = 0, fposX = 0, fposY = 0;
  uint32_t dpi = 0;
  TRetouchParams retouch;
  QByteArray mask;      // tag 18
  QByteArray ioParams;  // tag 16, kept opaque
  QByteArray profile;   // tag 17
};

// Reads tagged items from `bytes` at `pos` until the end marker. True when
// the marker was reached (pos just after it), false when the bytes ended
// first. Tags 1 to 15 take their fixed fields whatever their length says.
// Throws ProjectFormatError for a negative length or one beyond the bytes left.
bool ReadProjectHeader(const QByteArray& bytes, std::size_t& pos, TMyFilterParams& params);

// Whether the file can be read and holds a whole project header with a size
// within the cap: the check made before an open picture is given up for a
// project. Shows nothing.
bool ProbeProjectFile(const QString& fileName);

// One channel of a PSD layer, still encoded: its block in the PSD bytes
// (the compression word, then its rows).
struct PsdChannel {
  int16_t id = 0;  // 0, 1, 2: R, G, B; -1: transparency; others are not read
  const uint8_t* data = nullptr;
  std::size_t length = 0;
};

// A layer record with its channel blocks, its size checked against the
// picture size cap (0 x 0 allowed).
struct PsdLayerRecord {
  std::string name;  // UTF-8
  int32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<PsdChannel> channels;
};

// The layer records of a PSD image in file order, every length checked
// against the bytes present; no channel is decoded. Throws
// ProjectFormatError. The records point into Data.
std::vector<PsdLayerRecord> ReadPsdLayerRecords(const uint8_t* data, std::size_t size);

// Receives RowCount decoded rows of a channel, Width bytes each, starting at
// row FirstRow; the bytes are valid only during the call.
using PsdRowsSink = std::function<void(int32_t firstRow, int32_t rowCount, const uint8_t* rows)>;

// Decodes a Width x Height channel in strips of rows (raw rows are handed
// over straight from the PSD bytes). Throws ProjectFormatError for a
// compression other than raw and PackBits, or data that ends early or does
// not fill its rows. A channel of no pixels reads its compression word only.
void DecodePsdChannel(const PsdChannel& channel, int32_t width, int32_t height, const PsdRowsSink& rows);

struct PsdLayer {
  std::string name;  // UTF-8
  int32_t left = 0, top = 0;
  DecodedImage image;
};

// The layers of a PSD image in file order, decoded into row-major pictures;
// throws ProjectFormatError. Documents are built from the records directly
// (CreateFromProjectFile); this form serves checks of the format.
std::vector<PsdLayer> ReadPsdLayers(const uint8_t* data, std::size_t size);

}  // namespace vz
