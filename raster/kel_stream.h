#pragma once
// The marker-segmented stream format of layers (.vxl) and selections (.vxs).
//
// A stream is FF F0, then segments FF <marker> [payload], ended by FF F1:
// A0 skip (u16 length + bytes), A1 offset (u16 8, i32 X, i32 Y), A2 feather
// (u16 4, u32 feather x 100), F2 image (i32 W, i32 H, kind byte, pixels,
// FF F3). Numbers are little-endian. Layer pixels are rows of B, G, R(, A);
// a selection writes its mask (kind 3) as rows of bytes and its hard mask
// (kind 4) as a bit stream, most significant bit first, running on across
// rows.
//
// Streams come from outside (state folders), so the readers check every size
// against the bytes present before allocating, parse into a temporary and
// touch the element only when the whole stream was read: a failed read
// leaves the element as it was. Payloads are read by their length, never by
// scanning for FF (a negative offset contains FF bytes).

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <vector>

#include "raster/arrays.h"
#include "raster/channel.h"

namespace vz {

inline constexpr const char* kStreamFormatNotSupported = "File format not supported";
inline constexpr const char* kStreamUnexpectedEnd = "Unexpected end of image.";

class StreamFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a layer stream holds, in planes of the engine's layout.
struct LayerStreamData {
  int32_t X = 0;
  int32_t Y = 0;
  bool HasImage = false;  // an F2 segment of kind 1 or 2 was read
  bool HasAlpha = false;
  int32_t Width = 0;
  int32_t Height = 0;
  TPixelArray R, G, B, A;  // column-major Width x Height; A only with HasAlpha
};

// What a selection stream holds.
struct SelectStreamData {
  int32_t X = 0;
  int32_t Y = 0;
  uint32_t Feather = 0;  // feather x 100 (0 without an A2 segment)
  bool HasMask = false;  // an F2 segment of kind 3 was read
  int32_t Width = 0;
  int32_t Height = 0;
  TPixelArray Mask;
  bool HasHardMask = false;  // an F2 segment of kind 4 was read
  TBoolArray HardMask;
};

// Appends a layer stream. Alpha may be null. The planes must have the size
// Width x Height (their offset is not read).
void WriteLayerStream(std::vector<uint8_t>& out, int32_t x, int32_t y, int32_t width, int32_t height, const TChannel& r,
                      const TChannel& g, const TChannel& b, const TChannel* alpha);

// Appends a selection stream: the mask plane is read in plane coordinates
// when it has the selection's size, else in image coordinates at (X, Y). The
// hard mask (may be null) is read in plane coordinates, False outside it.
void WriteSelectStream(std::vector<uint8_t>& out, int32_t x, int32_t y, int32_t width, int32_t height,
                       double featherAmount, const TChannel& mask, const TBoolArray* hardMask);

// Parse a whole stream. *consumed (optional) receives the bytes read up to
// and including FF F1, or the whole size when there was none. Throws
// StreamFormatError with kStreamFormatNotSupported or kStreamUnexpectedEnd.
LayerStreamData ParseLayerStream(const uint8_t* data, std::size_t size, std::size_t* consumed = nullptr);
// CurrentWidth/CurrentHeight: the selection's size before reading; a hard
// mask must match the mask read before it, or this size without one.
SelectStreamData ParseSelectStream(const uint8_t* data, std::size_t size, int32_t currentWidth, int32_t currentHeight,
                                   std::size_t* consumed = nullptr);

// The rest of an input stream as bytes; the stream is left at its end.
std::vector<uint8_t> ReadRemainingBytes(std::istream& in);

class TKelLayer;
class TKelSelect;

// The element's stream (see above).
void SaveToStream(const TKelLayer& layer, std::vector<uint8_t>& out);
void SaveToStream(const TKelSelect& selection, std::vector<uint8_t>& out);
void SaveToStream(const TKelLayer& layer, std::ostream& out);
void SaveToStream(const TKelSelect& selection, std::ostream& out);

// Reads an element into an existing object; on failure the object is
// unchanged. A layer takes the stream's size, pixels, alpha presence and
// offset (new corner points when the size changes); a selection its mask,
// size, hard mask, feather and offset, never its HasSelection flag. The
// stream overloads leave the position after FF F1.
void LoadFromStream(TKelLayer& layer, const uint8_t* data, std::size_t size);
void LoadFromStream(TKelSelect& selection, const uint8_t* data, std::size_t size);
void LoadFromStream(TKelLayer& layer, std::istream& in);
void LoadFromStream(TKelSelect& selection, std::istream& in);

// Puts parsed data into an element (no checks left that can fail).
void ApplyLayerStream(TKelLayer& layer, LayerStreamData&& data);
void ApplySelectStream(TKelSelect& selection, SelectStreamData&& data);

}  // namespace vz
