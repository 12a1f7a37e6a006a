// libFuzzer target for the prefixed TIFF template structure: the header test
// and the directory reader with its strip and tile checks, for the first
// three images, then the header rewrite to a plain TIFF.
// Build and run: tools/fuzz/run_template_fuzz.sh [seconds]

#include <cstddef>
#include <cstdint>

#include "engine/template_tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vz;
  const bool header = IsTemplateBytes(data, size);
  for (int32_t index = 0; index < 3; ++index) {
    TemplateImageInfo info;
    if (ReadTemplateImageInfo(data, size, index, info)) {
      // A readable image implies the header test and a size within the cap.
      if (!header || info.width < 1 || info.height < 1) __builtin_trap();
    }
  }
  if (header) (void)TemplateAsPlainTiff(data, size);
  return 0;
}
