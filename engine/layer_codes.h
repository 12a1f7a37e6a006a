#pragma once
// Layer codes: the small integers that name a layer or selection of a document
// in history, effect, histogram and display calls. Stored files and the history
// carry these values, so they never change.

#include <cstdint>

namespace vz::layer_code {

inline constexpr int32_t kSelection = 0;     // main selection SEL
inline constexpr int32_t kOutput = 1;        // output layer OP
inline constexpr int32_t kOriginal = 2;      // original layer OR
inline constexpr int32_t kViewBuffer = 5;    // visible part at screen scale
inline constexpr int32_t kBackground = 6;    // background layer (step 4)
inline constexpr int32_t kJacket = 7;        // jacket layer; never created
inline constexpr int32_t kDetail = 8;        // detail layer HP (high-pass)
inline constexpr int32_t kBase = 9;          // base layer LM (smoothed)
inline constexpr int32_t kSpare = 11;        // spare layer; never created
inline constexpr int32_t kAsOpened = 13;     // output as it was after opening
inline constexpr int32_t kWholeState = 255;  // the whole editing state (history only)

// Paint sources of the view painter that name no layer of their own.
inline constexpr int32_t kViewMode = -1;       // the engine's view mode
inline constexpr int32_t kOutputTinted = 3;    // as kOutput, then the selection tint
inline constexpr int32_t kDisplayedAlpha = 4;  // alpha of the displayed layer as grey
inline constexpr int32_t kUnsharpWork = 12;    // unsharp work layer

}  // namespace vz::layer_code
