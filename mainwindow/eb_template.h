#pragma once
// The widget-free arithmetic of the eyebrow and eyelash tool: the key points
// derived from the two clicks, the template items with their files and
// error numbers, the opacity and colour controls' values, and the handle
// drag modes. The window's members call these; the tests call them without
// a window.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/rect.h"

namespace vz::eb {

// The two curves of a template: A, B, C, D (left) and E, F, G, H (right).
// C and G are the two clicks; A and E the inner ends; B and F the upper
// bends; D and H the lower bends (eyelash) or the brows' lower handles.
struct KeyPoints {
  std::array<TPoint, 4> left{};   // A, B, C, D
  std::array<TPoint, 4> right{};  // E, F, G, H
};

// The key points from two clicks in image pixels. The click with the smaller
// x is the left end (on equal x, the second click). "div" truncates toward
// zero and the eyelash lower bends round half to even.
KeyPoints DeriveKeyPoints(TPoint click1, TPoint click2, bool eyelash);

// The combo has 33 items: 0..7 eyelash sets, 8..32 eyebrow pairs.
inline constexpr int kItemCount = 33;
inline bool IsEyelashItem(int item) { return item >= 0 && item <= 7; }

struct TemplateItem {
  // File names in the templates' folder: upper left, upper right, lower
  // left, lower right (eyelash), or left, right (eyebrow).
  std::vector<std::string> files;
  bool eyelash = false;
  int errorNumber = 0;
};
// The files and the error number of an item (an item outside 0..32 is
// treated as item 8).
TemplateItem TemplateItemOf(int item);

// "Error: file- '<first>' and '<second>' are missing. : error <n>", with the
// first two paths of the item given in full.
std::string MissingTemplateMessage(const std::string& firstPath, const std::string& secondPath, int errorNumber);

// The opacity bars' start: Max x 70 div 100 (eyelash) or Max x 60 div 100.
int32_t DefaultOpacity(bool eyelash, int32_t max);
// The percent shown for a bar position: position x 100 div 255.
int32_t OpacityPercent(int32_t position);
// The bar position for a percent: value x 255 div 100.
int32_t OpacityPosition(int32_t percent);
// The gamma of a gamma-bar position p: 1 + 2.034 (|p| / 210)^2, inverted
// for p > 0.
double GammaOf(int32_t position);
// The swatch colour for the hue and saturation bars (lightness 0.5),
// truncated bytes, as R + G x 256 + B x 65536.
uint32_t SwatchColour(int32_t hue, int32_t hueMax, int32_t sat, int32_t satMax);

// The drag mode of a curve hit code: 1, 2 the boxes; 3..10 the handles
// (P0 3, Q0 6, P1 4, Q1 7, P2 5, Q2 8, P3 9, Q3 10); 0 for no handle
// (0, or 11 and above).
int HandleModeOf(int hitCode);
// Whether a mode moves points of the first (left) curve or the second.
bool ModeOnFirstCurve(int mode);
bool ModeOnSecondCurve(int mode);
// The point index a single-point mode moves (-1 for the box modes 1 and 2
// and for 0): modes 3, 4, 5, 9 move points 0, 1, 2, 3 of the first curve;
// 6, 7, 8, 10 those of the second.
int ModePointIndex(int mode);
// Every point that the mode moves := its press copy + (m - start).
void DragCurves(int mode, const std::array<TPoint, 4>& copy1, const std::array<TPoint, 4>& copy2, TPoint start,
                TPoint m, std::array<TPoint, 4>& curve1, std::array<TPoint, 4>& curve2);

}  // namespace vz::eb
