/*
 * Works out, from one snapshot of the brush controls, what the current slot should hold and which
 * brush calls the engine should get. Nothing is sent or stored here: the caller applies the plan
 * and passes its hardness back as lastHardness next time. The slot update and the calls use the
 * same clamped sizes.
 */
#include "mainwindow/brush_params.h"

#include <algorithm>

namespace vz {

const std::array<TBrushSlot, 4>& BuiltInColorPresets() {
  static const std::array<TBrushSlot, 4> table{{
      {246, 201, 178, 150, 255, 0},
      {240, 249, 254, 150, 255, 0},
      {240, 249, 254, 70, 51, 0},
      {237, 28, 36, 150, 14, 0},
  }};
  return table;
}

namespace {

// Red takes the lowest byte: 237, 28, 36 packs to 0x241CED.
TColor Pack(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}

}  // namespace

BrushPlan PlanBrushParams(const BrushControls& c) {
  BrushPlan plan;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow. A range of 10 to 5 yields 10.
  const int32_t selSize = std::clamp(c.selBrushSize, c.selBrushMin, std::max(c.selBrushMin, c.selBrushMax));
  const int32_t size = std::clamp(c.brushSize, c.brushMin, std::max(c.brushMin, c.brushMax));
  const bool hasSlot = c.slot >= 0 && c.slot <= 15 && c.current.has_value();

  // 1. The current slot takes the controls.
  if (hasSlot) {
    // Starting from a copy keeps the fields not set below, such as the hardness and, for slots 0
    // and 1, the opacity.
    TBrushSlot s = *c.current;
    s.R = c.R;
    s.G = c.G;
    s.B = c.B;
    if (c.slot == 0 || c.slot == 1) {
      s.size = selSize;
    } else {
      s.size = size;
      s.opacity = c.slot == 6 ? c.stampOpacity : c.brushOpacity;
    }
    plan.slot = s;
  }

  // 3. Hardness.
  plan.hardness = hasSlot ? std::clamp(c.current->hardness, 0, 254) : c.lastHardness;

  // 4. Colour: a built-in row for the automatic colour brush.
  const bool autoBrush = c.autoColor && c.tool == 20;
  const bool builtIn = autoBrush && c.presetItem >= 0 && c.presetItem <= 3;
  const TBrushSlot* row = builtIn ? &BuiltInColorPresets()[static_cast<size_t>(c.presetItem)] : nullptr;
  const TColor colour = row ? Pack(row->R, row->G, row->B) : Pack(c.R, c.G, c.B);

  // 5. Opacity.
  int32_t opacity = c.brushOpacity;
  // The stamp's opacity wins over a preset's. With multiply on, the preset still gives the colour
  // but the opacity stays the brush's own.
  if (c.stampDown) {
    opacity = c.stampOpacity;
  } else if (autoBrush && !c.multiply && row) {
    opacity = row->opacity;
  }

  // 2 and 6. The engine calls.
  if (c.documentOpen) {
    // Sizes are halved into radii by integer division, so 25 gives 12 and 1 gives 0.
    plan.calls.push_back({selSize / 2, 255, 0, 0, 0});
    const int32_t r = size / 2;
    plan.calls.push_back({r, plan.hardness, opacity, colour, 1});
    plan.calls.push_back({r, 255, 0, 0, 3});
    if (c.healDown) plan.calls.push_back({r, plan.hardness, 0, 0, 4});
  }
  return plan;
}

}  // namespace vz
