// libFuzzer target of the "param.par" reader of the editing-state folder:
// any bytes parse without failing, and the numbers read, written as the
// program writes them and read again, come back the same (the written text
// is a fixed point after one round).
// Build and run: tools/fuzz/run_fuzz.sh state_params [seconds]

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/state_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vz;
  const StateParams first = ParseStateParams(data, size);
  const std::string text = FormatStateParams(first);
  const StateParams second = ParseStateParams(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (FormatStateParams(second) != text) std::abort();
  if (second.Width != first.Width || second.Height != first.Height || second.Step != first.Step ||
      !(second.FPos == first.FPos) || second.IsSelected != first.IsSelected)
    std::abort();
  return 0;
}
