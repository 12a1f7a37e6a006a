#pragma once
#include <string>
#include <vector>

namespace vz {

// Cuts Text at each occurrence of Separator. Empty pieces stay: "" gives
// [""], "a,,b" gives ["a", "", "b"], "a," gives ["a", ""]. An empty
// Separator gives one piece, the whole Text.
void SplitString(std::vector<std::string>& list, const std::string& text, const std::string& separator);

}  // namespace vz
