/*
 * Works out the numbers behind the eyebrow and eyelash tool without touching a widget. Two clicks
 * become the eight key points of a left and a right curve, and a combo item becomes its template
 * file names and error number. Slider positions are turned into percents, gammas and colours by
 * small pure functions. A drag starts with a hit code, which HandleModeOf turns into a mode.
 * DragCurves then uses that mode to pick the curve and point to move. Nothing here keeps state, so
 * results depend on the arguments alone.
 */
#include "mainwindow/eb_template.h"

#include <cmath>
#include <cstdio>

#include "platform/core/numbers.h"
#include "raster/colour_models.h"

namespace vz::eb {

// Every point is p1 plus a share of the click vector and of its perpendicular, so the shape turns
// and scales with the clicks. For clicks (100,100) and (200,100) the eyelash left curve is
// (130,100), (115,90), (100,100), (115,112); the brow's is (140,100), (110,90), (100,100),
// (110,110).
KeyPoints DeriveKeyPoints(TPoint click1, TPoint click2, bool eyelash) {
  // On equal x the second click is the left end.
  const bool firstIsLeft = click1.X < click2.X;
  const TPoint p1 = firstIsLeft ? click1 : click2;
  const TPoint p2 = firstIsLeft ? click2 : click1;
  const int64_t x1 = p1.X, y1 = p1.Y;
  // Widened before subtracting, so neither the difference nor the products below, such as 17 * dx,
  // can overflow 32 bits.
  const int64_t dx = int64_t(p2.X) - x1, dy = int64_t(p2.Y) - y1;
  const auto pt = [](int64_t x, int64_t y) { return TPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)}; };
  KeyPoints k;
  if (eyelash) {
    const double fdx = static_cast<double>(dx), fdy = static_cast<double>(dy);
    k.left[0] = pt(x1 + 3 * dx / 10, y1 + 3 * dy / 10);
    k.left[1] = pt(x1 + (3 * dx + 2 * dy) / 20, y1 + (3 * dy - 2 * dx) / 20);
    k.left[2] = p1;
    // The left bend rounds the whole coordinate, while right[3] rounds the offset and then adds
    // x1. On an exact half the two can differ: offset 1.5 at x1 = 1 gives 2 here, but 3 the other
    // way.
    k.left[3] = TPoint{RoundToInt(0.15 * fdx - 0.12 * fdy + static_cast<double>(x1)),
                       RoundToInt(0.15 * fdy + 0.12 * fdx + static_cast<double>(y1))};
    k.right[0] = pt(x1 + 7 * dx / 10, y1 + 7 * dy / 10);
    k.right[1] = pt(x1 + (17 * dx + 2 * dy) / 20, y1 + (17 * dy - 2 * dx) / 20);
    k.right[2] = p2;
    k.right[3] = pt(x1 + RoundToInt(0.85 * fdx - 0.12 * fdy), y1 + RoundToInt(0.85 * fdy + 0.12 * fdx));
  } else {
    k.left[0] = pt(x1 + 2 * dx / 5, y1 + 2 * dy / 5);
    k.left[1] = pt(x1 + (dx + dy) / 10, y1 + (dy - dx) / 10);
    k.left[2] = p1;
    k.left[3] = pt(x1 + (dx - dy) / 10, y1 + (dy + dx) / 10);
    k.right[0] = pt(x1 + 3 * dx / 5, y1 + 3 * dy / 5);
    k.right[1] = pt(x1 + (9 * dx + dy) / 10, y1 + (9 * dy - dx) / 10);
    k.right[2] = p2;
    k.right[3] = pt(x1 + (9 * dx - dy) / 10, y1 + (9 * dy + dx) / 10);
  }
  return k;
}

TemplateItem TemplateItemOf(int item) {
  static const char* const kLashes[8][4] = {
      {"EyeULeft.vxt", "EyeURight.vxt", "EyeLLeft.vxt", "EyeLRight.vxt"},
      {"n006ULeft.vxt", "n006URight.vxt", "n006LLeft.vxt", "n006LRight.vxt"},
      {"n007ULeft.vxt", "n007URight.vxt", "n007LLeft.vxt", "n007LRight.vxt"},
      {"EyeHLeft.vxt", "EyeHRight.vxt", "EyeLLeft.vxt", "EyeLRight.vxt"},
      {"EL005_LU.vxt", "EL005_RU.vxt", "EL005_LL.vxt", "EL005_RL.vxt"},
      {"EL006_LU.vxt", "EL006_RU.vxt", "EL006_LL.vxt", "EL006_RL.vxt"},
      {"EL007_LU.vxt", "EL007_RU.vxt", "EL007_LL.vxt", "EL007_RL.vxt"},
      {"EL008_LU.vxt", "EL008_RU.vxt", "EL008_LL.vxt", "EL008_RL.vxt"},
  };
  // Items 1 and 2 share error number 33.
  static const int kLashErrors[8] = {32, 33, 33, 34, 35, 36, 37, 38};
  TemplateItem t;
  if (IsEyelashItem(item)) {
    t.eyelash = true;
    t.files.assign(std::begin(kLashes[item]), std::end(kLashes[item]));
    t.errorNumber = kLashErrors[item];
    return t;
  }
  // Eyelash items have already returned, so the first test catches negative items only.
  if (item < 8 || item >= kItemCount) item = 8;
  char prefix = 'm';
  int number = item - 7;  // m001 for item 8
  if (item >= 21) {
    prefix = 'w';
    // Items 21 to 31 give w001 to w011, and item 32 gives w011 as well; only their error numbers,
    // 62 and 63, differ.
    number = item == 32 ? 11 : item - 20;
  }
  char left[16], right[16];
  std::snprintf(left, sizeof left, "%c%03dl.vxt", prefix, number);
  std::snprintf(right, sizeof right, "%c%03dr.vxt", prefix, number);
  t.files = {left, right};
  t.errorNumber = 31 + item;
  return t;
}

std::string MissingTemplateMessage(const std::string& firstPath, const std::string& secondPath, int errorNumber) {
  return "Error: file- '" + firstPath + "' and '" + secondPath + "' are missing. : error " +
         std::to_string(errorNumber);
}

int32_t DefaultOpacity(bool eyelash, int32_t max) { return max * (eyelash ? 70 : 60) / 100; }
int32_t OpacityPercent(int32_t position) { return position * 100 / 255; }
// Both conversions truncate, so a round trip can lose one: 70 percent gives position 178, which
// reads back as 69.
int32_t OpacityPosition(int32_t percent) { return static_cast<int32_t>(int64_t(percent) * 255 / 100); }

// Position 0 gives 1, -210 gives 3.034 and 210 gives 1 / 3.034, about 0.33.
double GammaOf(int32_t position) {
  const double q = std::abs(static_cast<double>(position)) / 210.0;
  const double g = 1.0 + 2.034 * q * q;
  return position > 0 ? 1.0 / g : g;
}

uint32_t SwatchColour(int32_t hue, int32_t hueMax, int32_t sat, int32_t satMax) {
  // A bar with a maximum of zero counts as fraction 0, which avoids a division by zero.
  const double h = hueMax > 0 ? static_cast<double>(hue) / hueMax : 0.0;
  const double s = satMax > 0 ? static_cast<double>(sat) / satMax : 0.0;
  uint8_t r = 0, g = 0, b = 0;
  HslToRgbBytes(h, s, 0.5, r, g, b);
  return uint32_t(r) + uint32_t(g) * 256u + uint32_t(b) * 65536u;
}

int HandleModeOf(int hitCode) {
  // Hit codes alternate between the curves while modes group them, hence the shuffled middle: code
  // 4 becomes mode 6 and code 5 becomes mode 4.
  static const int kModes[11] = {0, 1, 2, 3, 6, 4, 7, 5, 8, 9, 10};
  return hitCode >= 0 && hitCode <= 10 ? kModes[hitCode] : 0;
}

bool ModeOnFirstCurve(int mode) { return mode == 1 || mode == 3 || mode == 4 || mode == 5 || mode == 9; }
bool ModeOnSecondCurve(int mode) { return mode == 2 || mode == 6 || mode == 7 || mode == 8 || mode == 10; }

int ModePointIndex(int mode) {
  switch (mode) {
    case 3:
    case 6:
      return 0;
    case 4:
    case 7:
      return 1;
    case 5:
    case 8:
      return 2;
    case 9:
    case 10:
      return 3;
    default:
      return -1;
  }
}

void DragCurves(int mode, const std::array<TPoint, 4>& copy1, const std::array<TPoint, 4>& copy2, TPoint start,
                TPoint m, std::array<TPoint, 4>& curve1, std::array<TPoint, 4>& curve2) {
  // The offset is taken from the press position and applied to the press copies, so repeated mouse
  // moves do not add up.
  const int32_t dx = m.X - start.X, dy = m.Y - start.Y;
  const auto moved = [dx, dy](TPoint p) { return TPoint{p.X + dx, p.Y + dy}; };
  if (mode == 1 || mode == 2) {
    const std::array<TPoint, 4>& copy = mode == 1 ? copy1 : copy2;
    std::array<TPoint, 4>& curve = mode == 1 ? curve1 : curve2;
    for (size_t i = 0; i < 4; ++i) curve[i] = moved(copy[i]);
    return;
  }
  const int i = ModePointIndex(mode);
  // Mode 0 and unknown modes leave both curves as they are; past this line the mode is 3 to 10.
  if (i < 0) return;
  if (ModeOnFirstCurve(mode)) {
    curve1[size_t(i)] = moved(copy1[size_t(i)]);
  } else {
    curve2[size_t(i)] = moved(copy2[size_t(i)]);
  }
}

}  // namespace vz::eb
