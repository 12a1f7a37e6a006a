#pragma once
// The image-file parameters of the opened picture that the engine keeps
// (resolution and orientation).

#include <cstdint>

namespace vz {

struct ImageIOParams {
  uint32_t Dpi = 0;             // horizontal resolution in dots per inch, 0 when unknown
  int32_t ExifOrientation = 1;  // EXIF orientation 1..8, 1 when absent
  int32_t ColourKind = 1;       // 1 RGB, 3 CMYK (as the colour record counts them)
  bool DataEndsEarly = false;   // a JPEG without an end marker after its scan data
  friend bool operator==(const ImageIOParams&, const ImageIOParams&) = default;
};

}  // namespace vz
