// libFuzzer target for the picture structure readers: the JPEG marker walker
// (with the ICC chunk joiner and the EXIF directory inside APP1), the TIFF
// directory reader with its tag readers, and the BMP and PSD header checks.
// Build and run: tools/fuzz/run_fuzz.sh picture_bytes [seconds]

#include <cstddef>
#include <cstdint>

#include "engine/picture_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vz;
  (void)SniffPictureFormat(data, size);

  const JpegScanInfo jpeg = ScanJpeg(data, size);
  if (!jpeg.exif.empty()) {
    const TiffDirectory exif = ReadTiffDirectory(jpeg.exif.data(), jpeg.exif.size());
    (void)TiffOrientation(exif);
    double dpi = 0;
    (void)TiffResolutionDpi(exif, jpeg.exif.data(), jpeg.exif.size(), dpi);
  }

  const TiffDirectory dir = ReadTiffDirectory(data, size);
  (void)TiffOrientation(dir);
  (void)ReadTiffProfileBytes(dir, data, size);
  double dpi = 0;
  (void)TiffResolutionDpi(dir, data, size, dpi);
  for (const TiffEntry& e : dir.entries) {
    uint32_t v = 0;
    double r = 0;
    (void)TiffUnsigned(e, dir.bigEndian, v);
    (void)TiffRational(data, size, e, dir.bigEndian, r);
  }

  int32_t a = 0, b = 0;
  (void)BmpPixelsPerMetre(data, size, a);
  (void)PsdColourMode(data, size, a);
  (void)PsdSize(data, size, a, b);
  return 0;
}
