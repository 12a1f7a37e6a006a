#pragma once
// The numbers of an editing-state folder's "param.par": one "key,value" line
// per number (the size and the face position take two values), keys compared
// without case, blanks around items ignored, "\r\n" or "\n" line ends.
// Standard library only, so that the fuzz target builds it on its own.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/retouch_params.h"
#include "platform/core/rect.h"

namespace vz {

struct StateParams {
  int32_t Width = 0, Height = 0;
  uint32_t Dpi = 0;
  int32_t Step = 0, PrevStep = 0, FWidth = 0, RWidth = 0;
  TPoint FPos;
  bool IsSelected = false;
  TRetouchParams Retouch;

  StateParams() { Retouch.prlighttype = 1; }
};

// Reads the lines of "param.par". Unknown keys and lines whose values do not
// parse are skipped (the number keeps its default); a size outside 32 bits
// leaves both sides 0. Never throws on any bytes; the caller checks the size
// and the step.
StateParams ParseStateParams(const uint8_t* data, std::size_t size);

// The text of "param.par" for these numbers, as SaveState writes it; reading
// it back gives the same numbers (doubles to 15 significant digits).
std::string FormatStateParams(const StateParams& p);

}  // namespace vz
