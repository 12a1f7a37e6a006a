#pragma once
// What the brush controls send to the engine: the choices of
// UpdateBrushParams (which slot is written, the colour, the opacity and the
// brush calls) as one pure function of the control values, so that they can
// be checked without a window.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "panels/preset_lists.h"
#include "raster/kel_base.h"

namespace vz {

// The built-in colours of the colour brush (items 0 to 3 of cmbColorPreset):
// skin, hair, eyes/eyebrows/teeth, lips.
const std::array<TBrushSlot, 4>& BuiltInColorPresets();

// One engine call, in the engine's argument order.
struct BrushCall {
  int32_t radius = 0;
  int32_t hardness = 0;
  int32_t opacity = 0;
  TColor colour = 0;
  uint8_t kind = 0;
  bool operator==(const BrushCall&) const = default;
};

// The control values that UpdateBrushParams reads.
struct BrushControls {
  int32_t slot = -1;                  // the current brush slot; -1: none
  std::optional<TBrushSlot> current;  // that slot's values before the update
  bool documentOpen = false;
  int32_t selBrushSize = 0;                     // edtSelBrushSize, integer value
  int32_t selBrushMin = 1, selBrushMax = 1000;  // trbSelBrushSize's range
  int32_t brushSize = 0;                        // edtBrushSize, integer value
  int32_t brushMin = 1, brushMax = 1000;        // trbBrushSize's range
  int32_t brushOpacity = 0;                     // trbBrushOpacity
  int32_t stampOpacity = 0;                     // trbStampBrushOpacity
  uint8_t R = 0, G = 0, B = 0;                  // Shape1
  bool autoColor = false;                       // chkAutoColorBrush
  bool multiply = false;                        // chkMultiplyColor
  int32_t tool = 0;                             // the current tool code
  int32_t presetItem = -1;                      // cmbColorPreset's item
  bool stampDown = false;                       // btnStampx
  bool healDown = false;                        // btnHealx
  int32_t lastHardness = 0;                     // the hardness sent last (0 before any)
};

struct BrushPlan {
  std::optional<TBrushSlot> slot;  // the current slot after the update; none without a slot
  std::vector<BrushCall> calls;    // in order; none without a document
  int32_t hardness = 0;            // the hardness sent (kept for the next update)
};

// Sizes are read clamped to their bars' ranges and the clamped size is what
// the slot keeps; the hardness sent is the slot's clamped to 0..254, or the
// last one sent when no slot is current.
BrushPlan PlanBrushParams(const BrushControls& c);

}  // namespace vz
