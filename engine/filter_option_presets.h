#pragma once
// The filter option preset list that every document owns. Nothing fills,
// reads or saves it.

#include <string>
#include <vector>

namespace vz {

struct TFilterOptionPreset {
  std::string name;
};

class TFilterOptionPresetList {
 public:
  std::vector<TFilterOptionPreset> items;
};

}  // namespace vz
