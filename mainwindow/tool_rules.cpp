/*
 * Holds the tool rules as functions without state. DeriveToolCode reduces buttons and modifier
 * keys to one numeric tool code, and most of the other functions look up what such a code means
 * for spacing, brush circle, caption, options, slot or cursor. The rest step through size and zoom
 * tables, convert coordinates and sort points. A new code has to be entered in each lookup that
 * should know it, since each has its own fallback.
 */
#include "mainwindow/tool_rules.h"

#include <algorithm>
#include <span>

#include "platform/core/numbers.h"

namespace vz {

namespace {

// i := the first 1-based position with t[i] >= value, or n; up: t[min(n,
// i + 1)] when value = t[i], else t[i]; down: t[max(1, i - 1)].
int32_t TableStep(std::span<const int32_t> t, int32_t value, bool up) {
  // The table must be ascending and not empty, as t[i - 1] is read without a check. In a table 10,
  // 20, 30 the value 15 goes up to 20 and down to 10, while 20 goes up to 30. At either end the
  // result stays on the last or first entry.
  const size_t n = t.size();
  size_t i = n;
  for (size_t k = 0; k < n; ++k) {
    if (t[k] >= value) {
      i = k + 1;
      break;
    }
  }
  if (up) return value == t[i - 1] ? t[std::min(n, i + 1) - 1] : t[i - 1];
  return t[std::max<size_t>(1, i - 1) - 1];
}

// Indexed by the ToolButton value, so the order here must match that enum. It also sets the
// priority in DeriveToolCode, where the first pressed button wins.
constexpr std::array<int32_t, ToolButtonCount> kButtonCodes{12, 49, 0,  50,  1,   2,   20,  3,   4,   45,  46,  47, 51,
                                                            5,  7,  8,  13,  15,  25,  24,  27,  29,  32,  33,  35, 52,
                                                            17, 40, 41, 152, 153, 154, 155, 156, 157, 160, 163, 164};

bool In(int32_t code, std::initializer_list<int32_t> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

int32_t BrushSizeStep(int32_t value, bool up) { return TableStep(BrushSizeSteps, value, up); }

int32_t WarpBrushSizeStep(int32_t value, bool up) {
  // Uses just the leading part of the brush table, so stepping up stops at the last entry of that
  // part.
  return TableStep(std::span<const int32_t>(BrushSizeSteps.data(), WarpBrushSizeStepCount), value, up);
}

int32_t ZoomStep(int32_t value, bool up) { return TableStep(ZoomSteps, value, up); }

int32_t ToolButtonCode(ToolButton button) { return kButtonCodes[static_cast<size_t>(button)]; }

ToolDerivation DeriveToolCode(const ToolInputs& in) {
  ToolDerivation out;
  int32_t code = in.currentTool;
  // If no button is pressed, the current tool's code stays.
  for (size_t b = 0; b < ToolButtonCount; ++b) {
    if (in.pressed.test(b)) {
      code = kButtonCodes[b];
      break;
    }
  }
  const bool iron = in.Pressed(ToolButton::Iron);
  // Alt swaps the tool for a temporary one, and a pressed Iron button overrides that choice. Code
  // 12 is exempt from the swap, but with Iron pressed it still reaches the branch below.
  if (in.alt && code != 12) {
    if (in.Pressed(ToolButton::Zoom)) {
      code = 6;
    } else if (in.Pressed(ToolButton::Stamp)) {
      code = 16;
    } else if (in.Pressed(ToolButton::Heal)) {
      code = 36;
    } else if (code != 0 && code != 1) {
      code = 4;
    }
    if (iron) code = 165;
  } else if (iron) {
    // Without Alt, code 165 applies just between setting the first point and defining the line;
    // otherwise the code is kept and the guide is hidden.
    if (in.ironFirstPointSet && !in.ironLineDefined) {
      code = 165;
    } else {
      out.hideIronGuide = true;
    }
  }
  // Space is handled last and so overrides all choices above; Alt is tested before Ctrl, so with
  // both held the code is 6.
  if (in.space) code = in.alt ? 6 : (in.ctrl ? 5 : 7);
  out.code = code;
  return out;
}

TPoint ImagePointOf(int32_t x, int32_t y, TPoint viewOrigin, int32_t zoomPercent) {
  const double zoom = zoomPercent;
  // Widening to 64 bits comes before the subtraction and the factor 100, so neither overflows. At
  // 200 % screen x = 50 with origin 10 gives 4000 / 200 = 20. The zoom must not be zero.
  return {TruncToInt(static_cast<double>((int64_t(x) - viewOrigin.X) * 100) / zoom),
          TruncToInt(static_cast<double>((int64_t(y) - viewOrigin.Y) * 100) / zoom)};
}

double SpacingStep(int32_t code, int32_t radius, int32_t selRadius, int32_t warpRadius) {
  if (In(code, {0, 1, 50})) return 0.1 * selRadius;
  if (In(code, {2, 40, 15, 17, 35})) return 0.1 * radius;
  if (In(code, {3, 24, 25, 29, 30})) return 0.2 * radius;
  if (code == 20) {
    // The factor changes by range, so the spacing jumps at the limits: radius 149 gives 14.9, but
    // 150 gives 60.
    if (radius < 60) return 0.07 * radius;
    if (radius < 150) return 0.1 * radius;
    return 0.4 * radius;
  }
  if (code == 23) return 0.05 * radius;
  if (code == 27) return 0.4 * radius;
  if (code == 4) return 5;
  if (code == 32 || code == 33) return 50;
  if (code == 152) return 0.5 * warpRadius;
  if (In(code, {153, 154, 155, 156, 157, 160, 163})) return 0.1 * warpRadius;
  // Passed on to SpacingPasses, a spacing of 0 accepts any point that differs from the last one.
  return 0;
}

bool SpacingPasses(int32_t code, TPoint last, TPoint p, double r) {
  // With no previous point recorded there is nothing to measure from, so the point passes.
  if (last.X == UnsetCoord || last.Y == UnsetCoord) return true;
  const int64_t dx = int64_t(p.X) - last.X;
  const int64_t dy = int64_t(p.Y) - last.Y;
  // Below 2^31 each square is below 2^62 and the sum fits 64 bits; a longer
  // step is farther than any spacing.
  constexpr int64_t kLimit = int64_t(1) << 31;
  if (dx >= kLimit || dx <= -kLimit || dy >= kLimit || dy <= -kLimit) return true;
  const double d2 = static_cast<double>(dx * dx + dy * dy);
  const double r2 = r * r;
  // Squares are compared to avoid a root. Codes 32 and 33 also accept the exact distance: a step
  // of (30, 40) gives 2500 and passes at spacing 50, which the strict test would refuse.
  return (code == 32 || code == 33) ? d2 >= r2 : d2 > r2;
}

std::optional<int32_t> CircleDiameter(int32_t code, int32_t brushSize, int32_t selBrushSize) {
  if (code == 0 || code == 1) return selBrushSize;
  if (code == 17) return brushSize;
  if (code == 50) return 1;
  if (In(code, {2, 3, 13, 15, 20, 23, 24, 25, 27, 29, 30, 35, 40, 52})) return RoundToInt(0.6 * brushSize);
  return std::nullopt;
}

int32_t CircleScreenDiameter(int32_t diameter, int32_t zoomPercent) {
  // The lower limit of 1 keeps a small circle from vanishing: diameter 3 at 10 % is 0.3 and
  // becomes 1.
  return std::max(1, RoundToInt(static_cast<double>(diameter) * zoomPercent / 100.0));
}

bool CircleHidesCursor(int32_t code) {
  return In(code,
            {0, 1, 2, 3, 13, 15, 17, 20, 23, 24, 25, 27, 29, 30, 35, 40, 50, 52, 153, 154, 155, 156, 157, 163, 164});
}

TPoint SourceCircleShift(TPoint offset, int32_t zoomPercent) {
  // An offset is a difference between points, so it is scaled without adding the view origin.
  return {RoundToInt(static_cast<double>(offset.X) * zoomPercent / 100.0),
          RoundToInt(static_cast<double>(offset.Y) * zoomPercent / 100.0)};
}

std::optional<HistoryCaption> StrokeCaption(int32_t code) {
  switch (code) {
    case 0:
      return HistoryCaption{&lang::act_select, "Select Tool", 0, 0};
    case 1:
      return HistoryCaption{&lang::act_Erase_Select, "Erase Selection Tool", 0, 0};
    case 2:
      return HistoryCaption{&lang::act_Brush, "Brush Tool", -1, 2};
    case 3:
      return HistoryCaption{&lang::act_HBrush, "History Brush Tool", -1, 2};
    case 8:
      return HistoryCaption{&lang::act_Fill_select, "Fill Selection Tool", 0, 0};
    case 15:
      return HistoryCaption{&lang::act_Stamp, "Stamp Tool", -1, 2};
    case 17:
      return HistoryCaption{&lang::act_Retouch2, "Retouch2", 8, 2};
    case 20:
      return HistoryCaption{&lang::act_color_brush, "Color Brush Tool", -1, 2};
    case 24:
      return HistoryCaption{&lang::act_dodge, "Dodge Tool", -1, 2};
    case 25:
      return HistoryCaption{&lang::act_burn, "Burn Tool", -1, 2};
    case 27:
      return HistoryCaption{&lang::act_Sponge, "Sponge Tool", -1, 2};
    case 29:
      // The text pointer is null here, so a reader of the caption must test it before use.
      return HistoryCaption{nullptr, "test test", -1, 2};
    case 30:
      return HistoryCaption{&lang::act_multiply_brush, "Multiply Color", -1, 2};
    case 33:
      return HistoryCaption{&lang::Menu_AdjustMents_Rotate, "Rotate Canvas", -1, 2};
    case 35:
      return HistoryCaption{&lang::act_HealBrush, "Repair Brush", -1, 2};
    case 40:
      return HistoryCaption{&lang::act_Pencil, "Pencil", -1, 2};
    case 52:
      return HistoryCaption{&lang::act_HealZit, "Blemish Removal", -1, 2};
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> OptionsWindowKind(int32_t code) {
  // Kind 0 is a real answer for some codes, so callers must tell it apart from the empty result.
  if (In(code, {0, 1, 50})) return 2;
  if (In(code, {2, 3, 15, 20, 24, 25, 27, 40})) return 1;
  if (code == 13) return 0;
  if (code == 17) return 3;
  if (code == 35) return 4;
  if (code == 52) return 6;
  if (In(code, {152, 153, 154, 157, 160})) return 0;
  if (code == 163 || code == 164) return 3;
  return std::nullopt;
}

// Several codes share a slot, such as 35, 36 and 52, so a slot cannot be turned back into a code.
// A result of -1 means a known code without a slot, an empty one an unlisted code.
std::optional<int32_t> ToolSlot(int32_t code) {
  switch (code) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 5;
    case 13:
      return 4;
    case 15:
      return 6;
    case 17:
      return 3;
    case 20:
      return 7;
    case 24:
      return 9;
    case 25:
      return 10;
    case 27:
      return 8;
    case 29:
      return 2;
    case 30:
      return 11;
    case 35:
    case 36:
    case 52:
      return 12;
    case 40:
      return 13;
    case 50:
      return 0;
    case 5:
    case 6:
    case 7:
    case 8:
    case 12:
    case 16:
    case 23:
    case 32:
    case 33:
    case 49:
      return -1;
    default:
      return std::nullopt;
  }
}

std::optional<bool> ToolSelectMode(int32_t code) {
  // An optional holding false still tests as true, so check for a value first and then read it.
  if (In(code, {0, 1, 8, 17, 50})) return true;
  if (In(code, {2, 3, 4, 13, 15, 20, 23, 24, 25, 27, 29, 30, 32, 35, 40, 41, 45, 46, 47, 52})) return false;
  return std::nullopt;
}

ToolCursorChoice ToolCursorFor(int32_t code) {
  switch (code) {
    case 4:
    case 12:
    case 45:
    case 46:
    case 47:
    case 49:
      return {ToolCursor::Table, 5};
    case 5:
      return {ToolCursor::Table, 1};
    case 6:
      return {ToolCursor::Table, 2};
    case 7:
    case 159:
      return {ToolCursor::Table, 3};
    case 8:
      return {ToolCursor::Table, 4};
    case 13:
    case 16:
    case 36:
    case 165:
      return {ToolCursor::Cross, 0};
    case 32:
      return {ToolCursor::SizeAll, 0};
    case 33:
      return {ToolCursor::HandPoint, 0};
    case 41:
      return {ToolCursor::ByHandle, 0};
    case 51:
      return {ToolCursor::FaceWidth, 0};
    case 152:
    case 160:
      return {ToolCursor::Arrow, 0};
    default:
      break;
  }
  if (In(code, {0, 1, 2, 3, 15, 17, 20, 23, 24, 25, 27, 29, 30, 35, 40, 50, 52, 153, 154, 155, 156, 157, 163, 164}))
    return {ToolCursor::None, 0};
  return {};
}

void SortStrokePoints(std::vector<TPoint>& points) {
  // Orders by X and then Y, so (2, 9) comes before (3, 1); duplicates are kept side by side.
  std::sort(points.begin(), points.end(),
            [](const TPoint& a, const TPoint& b) { return a.X != b.X ? a.X < b.X : a.Y < b.Y; });
}

}  // namespace vz
