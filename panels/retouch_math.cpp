/*
 * Computes the numbers behind retouching: it fills a TRetouchParams record from settings, adapts
 * it to a preview zoom, and derives radii, feathers and rectangles from face widths, bounds and
 * clicks. ParamsFromTab builds a whole record, while FilterGroupLight changes an existing one and
 * needs its prRwidth set beforehand. The scaling functions return copies, so the record they read
 * stays unscaled for PreviewRatio. No state is shared between calls.
 */
#include "panels/retouch_math.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/core/numbers.h"

namespace vz::retouch {

// The steps join without a jump: 401 / 2 is 200 and 1200 / 2 is 600.
int32_t WidthClass(int32_t faceWidth) {
  if (faceWidth > 1200) return 600;
  if (faceWidth > 400) return faceWidth / 2;
  return 200;
}

namespace {
// prBThreshold is a byte: the table's values lie far inside it, clamping
// only keeps outside numbers from wrapping.
uint8_t ThresholdByte(double v) { return ClampByte(RoundToInt(v)); }
// The floor is applied after rounding and clamping, so 0 gives 10 and 300 gives 255.
uint8_t AtLeast10(double v) { return std::max<uint8_t>(10, ThresholdByte(v)); }
}  // namespace

TRetouchParams ParamsFromTab(const TabValues& v) {
  TRetouchParams p;
  p.prCutOut = v.cutOut;
  p.prPreCutOutR = v.preCutOutR;
  p.prPostCutOutR = 4.0;
  p.prLR = v.skinSize;
  p.prOutSelection = 0;
  p.prUseCutOut = 0;
  // A negative feather is raised to 0 before the cast, which would otherwise wrap it to a huge
  // unsigned width.
  p.prBWidth = static_cast<uint32_t>(std::max(0, RoundToInt(v.feather)));
  p.prUseHContrast = true;
  p.prHCOpacity = v.skinSharp;
  p.prFwidth = v.faceWidth;
  // If several buttons are down, natural wins over smooth and smooth over texture; none down gives
  // 0, the same as natural.
  p.prHPType = v.natural ? 0 : v.smooth ? 1 : v.texture ? 2 : 0;
  p.pruseHLClip = false;
  p.prRwidth = WidthClass(v.faceWidth);
  const double s = v.smoothness;
  p.prlighttype = 0;
  // Both branches need prRwidth from above. With face width 800 it is 400, so smoothness 30 gives
  // threshold 29 and prBR 24 when soft, otherwise 42 and 22.
  if (v.softLight) {
    p.prBThreshold = AtLeast10(s * 0.8 * 1.2);
    p.prBR = RoundToInt(s * 1.2 * p.prRwidth / 600);
  } else {
    p.prBThreshold = AtLeast10(s * 1.4);
    p.prBR = RoundToInt(s * 1.1 * p.prRwidth / 600);
  }
  return p;
}

void FilterGroupLight(TRetouchParams& p, int32_t radio, int32_t blur) {
  const double b = blur;
  const double w = p.prRwidth;
  switch (radio) {
    case 0:
      p.prlighttype = 0;
      p.prPostCutOutR = 4.0;
      p.prBThreshold = AtLeast10(b * 0.8 * 1.2);
      p.prBR = RoundToInt(b * 1.2 * w / 600);
      break;
    case 1:
      p.prlighttype = 0;
      p.prPostCutOutR = 4.0;
      p.prBThreshold = AtLeast10(b * 1.4);
      p.prBR = RoundToInt(b * 1.1 * w / 600);
      break;
    case 2:
      p.prlighttype = 1;
      p.prPostCutOutR = 4.0;
      // The doubled value is even, so above 8 means at least 10: blur 4 falls back to 10, blur 5
      // gives 10 and blur 6 gives 12.
      p.prBThreshold = 2 * int64_t(blur) > 8 ? ClampByte(2 * blur) : 10;
      p.prBR = RoundToInt(b * w / 600);
      break;
    // Any radio outside 0 to 2 lands here. Blur 50 at prRwidth 600 gives threshold 120 and prBR
    // 40.
    default:
      p.prlighttype = 2;
      p.prPostCutOutR = 6.0;
      p.prBThreshold = AtLeast10(b * 3 * 0.8);
      p.prBR = RoundToInt(b * 0.8 * w / 600);
      break;
  }
}

// Above 100 the preview is built at 100 percent, so the other radii stay unscaled. Zoom 200 with
// face width 500 gives prFwidth 1000 and doubles prPreCutOutR.
PreviewScaling ScaleForPreview(const TRetouchParams& read, int32_t zoom, int32_t faceWidth) {
  if (zoom <= 100) return PreviewScaling{ScaleToScreen(read, zoom, faceWidth), zoom};
  PreviewScaling out{read, 100};
  TRetouchParams& p = out.params;
  p.prBWidth = 0;
  p.prFwidth = static_cast<int32_t>(int64_t(faceWidth) * zoom / 100);
  p.prPreCutOutR = read.prPreCutOutR * (zoom / 100.0);
  return out;
}

TRetouchParams ScaleToScreen(const TRetouchParams& read, int32_t zoom, int32_t faceWidth) {
  TRetouchParams p = read;
  const double f = zoom / 100.0;
  p.prBWidth = 0;
  // The product is formed in 64 bits because width times zoom can exceed 32 bits before the
  // division.
  p.prFwidth = static_cast<int32_t>(int64_t(faceWidth) * zoom / 100);
  p.prPreCutOutR = read.prPreCutOutR * f;
  p.prPostCutOutR = read.prPostCutOutR * f;
  p.prLR = read.prLR * f;
  p.prRwidth = static_cast<int32_t>(int64_t(zoom) * read.prRwidth / 100);
  return p;
}

// A prRwidth of 400 over a face width of 800 gives 0.5; a face width of 0 or below falls back to
// the bounds.
double PreviewRatio(const TRetouchParams& read, int32_t faceWidth, const TRect& bounds) {
  if (faceWidth > 0) return static_cast<double>(read.prRwidth) / faceWidth;
  const int64_t w = bounds.Width();
  return w != 0 ? static_cast<double>(read.prRwidth) / static_cast<double>(w) : 0.0;
}

TRect ZoomedRegion(int32_t zoom, TPoint origin, int32_t viewWidth, int32_t viewHeight) {
  const double f = zoom / 100.0;
  const int32_t ox = RoundToInt(origin.X / f);
  const int32_t oy = RoundToInt(origin.Y / f);
  // The far edge is rounded and the near one subtracted, so Right lands on the rounded edge. At
  // zoom 300, origin 100 and view width 400, ox is 33, w is 167 - 33 = 134 and Right is 167;
  // rounding 400 / 3 alone would give 166.
  const int32_t w = RoundToInt((std::abs(double(origin.X)) + viewWidth) / f) - std::abs(ox);
  const int32_t h = RoundToInt((std::abs(double(origin.Y)) + viewHeight) / f) - std::abs(oy);
  return TRect{ox, oy, ox + w, oy + h};
}

// A width of 1000 gives a logarithm of about 14.35, hence r about 3.34 and feather 8.
FaceDerivation DeriveFromFaceWidth(int64_t w) {
  const double l = static_cast<double>(w * w);
  const double lg = std::log(1.7 * l);
  FaceDerivation d;
  d.r = lg * 0.7756 - 7.7897;
  // The negated test also catches a NaN, which a plain less-than would let through.
  if (!(d.r >= 1.2)) d.r = 1.2;
  d.feather = RoundToInt(lg * 1.6665 - 15.88);
  return d;
}

// Uses the plain area without the 1.7 factor: 1000 by 1000 gives r about 2.93 and feather 7.
std::optional<FaceDerivation> DeriveFromBounds(int64_t w, int64_t h) {
  if (w <= 0 || h <= 0) return std::nullopt;
  const double lg = std::log(static_cast<double>(w * h));
  FaceDerivation d;
  d.r = lg * 0.7756 - 7.7897;
  if (!(d.r >= 1.2)) d.r = 1.2;
  d.feather = RoundToInt(lg * 1.6665 - 15.88);
  return d;
}

FacePreset PresetFor(double r, const FacePreferences& prefs) {
  FacePreset out;
  if (prefs.autoRetouchIndex == 1) {
    out.medPiw = r * prefs.multiplierLarge;
    out.blur = prefs.blurLarge;
    out.highContrast = prefs.useHighContrastLarge;
    // Integer division drops the fraction: 77 becomes 30 percent.
    out.contrastOpacity = prefs.contrastOpaLarge * 100 / 255;
  } else {
    out.medPiw = r * 1.5 * prefs.multiplierSmall;
    out.blur = prefs.blurSmall;
    out.highContrast = prefs.useHighContrastSmall;
    out.contrastOpacity = prefs.contrastOpaSmall * 100 / 255;
  }
  return out;
}

// Clicks at (100, 200) and (400, 210) give e = 100 and centre (250, 205), so the square is (150,
// 105, 350, 305). Two clicks in one column still give a square 2 wide, as e is at least 1.
TRect FaceWidthSquare(TPoint p1, TPoint p2) {
  const int64_t d = std::llabs(int64_t(p2.X) - p1.X);
  const int64_t e = std::max<int64_t>(1, RoundToInt(d / 3.0));
  const int64_t cx = std::min(p1.X, p2.X) + int64_t(RoundToInt(d / 2.0));
  const int64_t cy = p1.Y + int64_t(RoundToInt((double(p2.Y) - p1.Y) / 2.0));
  // The sums are made in 64 bits and clamped here, so a square near the coordinate limits does not
  // wrap.
  const auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return TRect{clamp(cx - e), clamp(cy - e), clamp(cx + e), clamp(cy + e)};
}

LineGeometry RubberLine(TPoint first, int32_t zoom, TPoint origin, TPoint mouse) {
  const int32_t sx = TruncToInt(first.X * double(zoom) / 100 + origin.X);
  const int32_t sy = TruncToInt(first.Y * double(zoom) / 100 + origin.Y);
  LineGeometry g;
  // True when the line runs from upper left to lower right, whichever end the mouse holds;
  // horizontal and vertical lines give false.
  g.slopeDown = (mouse.X > sx && mouse.Y > sy) || (mouse.X < sx && mouse.Y < sy);
  g.left = std::min(sx, mouse.X) - 10;
  g.top = std::min(sy, mouse.Y) - 10;
  // The 20 covers the 10 taken off the left plus 10 on the right: from 50 to 120 the box starts at
  // 40 and is 90 wide.
  g.width = std::abs(mouse.X - sx) + 20;
  g.height = std::abs(mouse.Y - sy) + 20;
  return g;
}

}  // namespace vz::retouch
