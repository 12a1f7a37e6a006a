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

struct PsdLayer {
  std::string name;  // UTF-8
  int32_t left = 0, top = 0;
  DecodedImage image;
};

// The layers of a PSD image in file order; throws ProjectFormatError.
std::vector<PsdLayer> ReadPsdLayers(const uint8_t* data, std::size_t size);

}  // namespace vz
