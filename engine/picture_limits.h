#pragma once
// The one cap on decoded pictures. Every decoder (Qt, ImageMagick, LibRaw)
// checks the header's size against it before allocating pixels; a picture
// beyond it is a load failure.

#include <cstdint>

namespace vz {

inline constexpr int64_t kMaxPictureSide = 32767;
inline constexpr int64_t kMaxPicturePixels = 250'000'000;
// Largest picture or profile file read into memory.
inline constexpr int64_t kMaxPictureFileBytes = int64_t{2} << 30;
inline constexpr int64_t kMaxProfileFileBytes = int64_t{64} << 20;

inline bool PictureSizeAllowed(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         width * height <= kMaxPicturePixels;
}

}  // namespace vz
