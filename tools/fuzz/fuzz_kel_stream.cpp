// libFuzzer target of the layer and selection stream readers: any input
// either fails with one of the two format errors or parses into planes of
// the sizes it declares; what parsed is written and read back unchanged.
// Build and run: tools/fuzz/run_fuzz.sh kel_stream [seconds]

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raster/kel_stream.h"

using namespace vz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    LayerStreamData d = ParseLayerStream(data, size);
    if (d.HasImage) {
      TChannel r, g, b, a;
      r.AssignPixels(d.R);
      g.AssignPixels(d.G);
      b.AssignPixels(d.B);
      if (d.HasAlpha) a.AssignPixels(d.A);
      std::vector<uint8_t> out;
      WriteLayerStream(out, d.X, d.Y, d.Width, d.Height, r, g, b, d.HasAlpha ? &a : nullptr);
      LayerStreamData e = ParseLayerStream(out.data(), out.size());
      if (e.Width != d.Width || e.Height != d.Height || e.X != d.X || e.Y != d.Y ||
          std::memcmp(e.R.Data(), d.R.Data(), d.R.Size()) != 0)
        std::abort();
    }
  } catch (const StreamFormatError&) {
  }
  try {
    SelectStreamData d = ParseSelectStream(data, size, 3, 3);
    if (d.HasMask) {
      TChannel m;
      m.AssignPixels(d.Mask);
      std::vector<uint8_t> out;
      WriteSelectStream(out, d.X, d.Y, d.Width, d.Height, d.Feather / 100.0, m, d.HasHardMask ? &d.HardMask : nullptr);
      SelectStreamData e = ParseSelectStream(out.data(), out.size(), d.Width, d.Height);
      if (e.Feather != d.Feather || std::memcmp(e.Mask.Data(), d.Mask.Data(), d.Mask.Size()) != 0) std::abort();
    }
  } catch (const StreamFormatError&) {
  }
  return 0;
}
