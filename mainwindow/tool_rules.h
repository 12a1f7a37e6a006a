#pragma once
// The arithmetic and tables of the canvas tools, kept free of widgets so that
// they can be checked on their own: the step tables of the brush size and
// the zoom, the tool code derived from the pressed tool buttons and the held
// modifier keys, the image point of a mouse position, the spacing of a
// stroke's moves, the size of the circle cursor, the history caption of a
// stroke, and the per-code slot, select mode, cursor and options layout.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/core/language_keys.h"
#include "platform/core/rect.h"

namespace vz {

// UnsetCoord: the value of a point coordinate that is not set.
constexpr int32_t UnsetCoord = -2147483647;

// ---- step tables -----------------------------------------------------------
inline constexpr std::array<int32_t, 31> BrushSizeSteps{1,   3,   5,   7,   9,   10,  15,  20,  25,  30,  35,
                                                        40,  45,  50,  60,  70,  80,  90,  100, 125, 150, 175,
                                                        200, 250, 300, 350, 400, 500, 600, 800, 1000};
// The first 27 values of BrushSizeSteps (1 to 400).
inline constexpr size_t WarpBrushSizeStepCount = 27;
inline constexpr std::array<int32_t, 24> ZoomSteps{1,  2,   3,   4,   5,   6,   8,   13,  17,  25,  33,   50,
                                                   67, 100, 150, 200, 300, 400, 500, 600, 700, 800, 1200, 1600};

// One step of a table up or down from Value (a value between entries goes to
// the entry at or above it going up, to the one below going down).
int32_t BrushSizeStep(int32_t value, bool up);
int32_t WarpBrushSizeStep(int32_t value, bool up);
int32_t ZoomStep(int32_t value, bool up);

// ---- tool buttons ------------------------------------------------------------
// The tool buttons (and the eyebrow mode) in the order in which the first
// pressed one gives the tool code.
enum class ToolButton : uint8_t {
  PreviewPick,   // 12
  RedEyePick,    // 49
  Select,        // 0
  SelectEye,     // 50
  ESelect,       // 1
  Brush,         // 2
  ColorBrush,    // 20
  HBrush,        // 3
  Eyedrop,       // 4
  PickBlack,     // 45
  PickWhite,     // 46
  PickOrig,      // 47
  SetFaceWidth,  // 51
  Zoom,          // 5
  Hand,          // 7
  FillSelect,    // 8
  Line,          // 13
  Stamp,         // 15
  Burn,          // 25
  Dodge,         // 24
  SatDesat,      // 27
  TestBrush,     // 29
  Move,          // 32
  Rotate,        // 33
  Heal,          // 35
  Pimple,        // 52
  Reprocess,     // 17
  Brush2,        // 40
  EBAdding,      // 41 (the eyebrow adding mode, not a button)
  MoveIWarp,     // 152
  Shrink,        // 153
  Grow,          // 154
  SwirlCW,       // 155
  SwirlCCW,      // 156
  Remove,        // 157
  Iron,          // 160
  MSelect,       // 163
  MDeselect,     // 164
  Count
};
inline constexpr size_t ToolButtonCount = static_cast<size_t>(ToolButton::Count);

// The tool code that a pressed button selects.
int32_t ToolButtonCode(ToolButton button);

struct ToolInputs {
  std::bitset<ToolButtonCount> pressed;
  int32_t currentTool = -1;
  bool alt = false, ctrl = false, space = false;
  bool ironFirstPointSet = false, ironLineDefined = false;

  bool Pressed(ToolButton b) const { return pressed.test(static_cast<size_t>(b)); }
  void Press(ToolButton b, bool down = true) { pressed.set(static_cast<size_t>(b), down); }
};

struct ToolDerivation {
  int32_t code = -1;
  // The iron guide line is to be hidden.
  bool hideIronGuide = false;
};

// The code of the first pressed button (or the current tool when none is
// pressed), then the Alt, iron and Space rules.
ToolDerivation DeriveToolCode(const ToolInputs& in);

// ---- canvas geometry -----------------------------------------------------------
// Image pixel under a position of Image1: Trunc((X - origin) x 100 / zoom),
// in floating point (so -1 at 200 % gives 0). Zoom must be at least 1.
TPoint ImagePointOf(int32_t x, int32_t y, TPoint viewOrigin, int32_t zoomPercent);

// Spacing step r of the moves of a stroke, by code. Radius is the displayed
// layer's brush radius, selRadius the main selection's and warpRadius the
// warp layer's.
double SpacingStep(int32_t code, int32_t radius, int32_t selRadius, int32_t warpRadius);

// True when a move to P applies the tool again: the squared distance from
// Last is greater than r² (at least r² for the move and rotate tools 32 and
// 33). An unset Last always passes; the distance is taken in 64 bits.
bool SpacingPasses(int32_t code, TPoint last, TPoint p, double r);

// ---- circle cursor ----------------------------------------------------------------
// Diameter of the circle cursor in image pixels for a code, from the brush
// size edit and the selection brush size edit; none: the circle is hidden.
// The warp codes (152 to 165) have their own cursor and give none here.
std::optional<int32_t> CircleDiameter(int32_t code, int32_t brushSize, int32_t selBrushSize);
// Round(d x zoom / 100), at least 1.
int32_t CircleScreenDiameter(int32_t diameter, int32_t zoomPercent);
// The codes whose circle replaces the mouse cursor when it is larger than
// 8 px (smaller circles show the cross cursor as well).
bool CircleHidesCursor(int32_t code);
// Screen offset of the stamp or heal source circle: Round(offset x zoom / 100).
TPoint SourceCircleShift(TPoint offset, int32_t zoomPercent);

// ---- per-code tables -----------------------------------------------------------
struct HistoryCaption {
  const LangKey* key;  // nullptr: the default is used without a lookup
  const char* englishDefault;
  int32_t layer;  // -1: the engine's displayed layer at the moment of the call
  uint8_t sizeKind;
};
// The caption of the release of a stroke tool; none for codes without one.
std::optional<HistoryCaption> StrokeCaption(int32_t code);

// The layout kind of the brush options window opened by a right click.
std::optional<int32_t> OptionsWindowKind(int32_t code);

// The brush slot a tool switch takes (-1: none); none: the slot is kept.
std::optional<int32_t> ToolSlot(int32_t code);

// The select mode a tool switch sets; none: unchanged.
std::optional<bool> ToolSelectMode(int32_t code);

enum class ToolCursor : uint8_t {
  Unchanged,
  None,
  Cross,
  SizeAll,
  HandPoint,
  Arrow,
  Table,      // a cursor of the cursor table, id in ToolCursorId
  ByHandle,   // 41: chosen by the handle under the mouse
  FaceWidth,  // 51: 9 when the first point is set, else 8
};
struct ToolCursorChoice {
  ToolCursor kind = ToolCursor::Unchanged;
  int32_t id = 0;
};
ToolCursorChoice ToolCursorFor(int32_t code);

// Stroke points in the order the blemish release heals them: by x, ties by
// y, so that repeated points are adjacent.
void SortStrokePoints(std::vector<TPoint>& points);

}  // namespace vz
