/*
 * Cuts a text into pieces by repeated searches from left to right.
 */
#include "platform/core/strings.h"

namespace vz {

void SplitString(std::vector<std::string>& list, const std::string& text, const std::string& separator) {
  list.clear();
  // An empty separator matches without moving start forward, so the loop below would never end.
  if (separator.empty()) {
    list.push_back(text);
    return;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      list.push_back(text.substr(start));
      return;
    }
    list.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

}  // namespace vz
