// libFuzzer target of the project readers: the tagged header and the PSD
// layer reader either fail with the format error or give fields and layers
// whose pixel buffers match the sizes they declare.
// Build and run: tools/fuzz/run_fuzz.sh project_header [seconds]

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "engine/project_reader.h"

using namespace vz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    TMyFilterParams p;
    std::size_t pos = 0;
    ReadProjectHeader(bytes, pos, p);
    if (pos > size) std::abort();
    for (const PsdLayer& l : ReadPsdLayers(data + pos, size - pos)) {
      const size_t n = static_cast<size_t>(l.image.Width) * static_cast<size_t>(l.image.Height);
      if (l.image.Rgb.size() != n * 3) std::abort();
      if (!l.image.Alpha.empty() && l.image.Alpha.size() != n) std::abort();
    }
  } catch (const ProjectFormatError&) {
  }
  return 0;
}
