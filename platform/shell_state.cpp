/*
 * Keeps the one shared state object, built on first use.
 */
#include "platform/shell_state.h"

namespace vz {

ShellState& Shell() {
  static ShellState state;
  return state;
}

void ResetShellState() { Shell() = ShellState{}; }

}  // namespace vz
