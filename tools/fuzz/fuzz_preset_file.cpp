// libFuzzer target of the preset file reader: any input parses under each of
// the three record layouts into records whose names hold no line break or
// NUL and whose byte fields lie in 0..255; what parsed is written and read
// back to the same bytes.
// Build and run: tools/fuzz/run_fuzz.sh preset_file [seconds]

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "panels/preset_format.h"

using namespace vz;

namespace {

void Check(std::string_view input, std::span<const PresetField> layout) {
  const PresetParseResult first = ParsePresetBytes(input, layout);
  for (const PresetRawRecord& r : first.records) {
    if (r.name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) std::abort();
    if (r.values.size() > layout.size()) std::abort();
    for (std::size_t i = 0; i < r.values.size(); ++i)
      if (layout[i] == PresetField::Byte && (r.values[i] < 0 || r.values[i] > 255)) std::abort();
  }
  // Written and read back: the same records, and the same bytes once more
  // (a leading byte-order mark in the first name is skipped on reading).
  const std::string bytes = WritePresetRecords(first.records, layout);
  const PresetParseResult second = ParsePresetBytes(bytes, layout);
  if (second.badValue || second.records.size() != first.records.size()) std::abort();
  std::string_view expected(bytes);
  if (expected.substr(0, 3) == "\xEF\xBB\xBF") expected.remove_prefix(3);
  if (WritePresetRecords(second.records, layout) != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Check(input, kBrushPresetLayout);
  Check(input, kSepiaPresetLayout);
  Check(input, kColorBalancePresetLayout);
  return 0;
}
