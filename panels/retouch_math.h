#pragma once
// The arithmetic of the Retouch tab and of the automatic face selection,
// free of controls: the width class, the light table, the record read from
// the tab, the scaling of the record to the live preview, the image region
// of a zoomed preview, the values derived from a face width, the rubber line
// of the face-width tool and the colour-range square of two clicks.
//
// Round is half to even, Trunc toward zero and div integer division toward
// zero, as everywhere in the program.

#include <cstdint>
#include <optional>

#include "engine/retouch_params.h"
#include "platform/core/rect.h"

namespace vz::retouch {

// prRwidth from a face width: above 1200 gives 600, above 400 w div 2,
// otherwise (0 and -1 too) 200.
int32_t WidthClass(int32_t faceWidth);

// The values of the Retouch tab that the record is read from.
struct TabValues {
  double skinSize = 0;      // edtSkinSize value
  int32_t smoothness = 0;   // edtSmoothness integer value (S)
  int32_t skinSharp = 0;    // trbSkinSharp position
  double feather = 0;       // edtFeather value
  bool softLight = false;   // rbtnSoftLight2 checked ("Soft"), else "Medium1"
  bool natural = false;     // btnNatural down
  bool smooth = false;      // btnSmooth down
  bool texture = false;     // btnTexture down
  int32_t faceWidth = 0;    // TForm1::faceWidth
  uint32_t cutOut = 0;      // number read from edtCutout
  double preCutOutR = 0.0;  // number read from edtPreBlur
};

// The record of the Retouch tab (the light table with prlighttype 0 for both
// radios).
TRetouchParams ParamsFromTab(const TabValues& v);

// The hidden filter group's light table: radio 0 soft, 1 medium-soft, 2
// medium, 3 hard; B the blur value, W prRwidth. Writes prlighttype,
// prPostCutOutR, prBThreshold and prBR.
void FilterGroupLight(TRetouchParams& p, int32_t radio, int32_t blur);

// The record as the preview engine sees it and the percent it is built at.
struct PreviewScaling {
  TRetouchParams params;
  int32_t percent = 100;
};
// Zoom at most 100: the three radii times zoom / 100, prBWidth 0, prFwidth
// faceWidth x zoom div 100, prRwidth zoom x prRwidth div 100, percent zoom.
// Above 100: only prPreCutOutR times zoom / 100, prBWidth 0, prFwidth as
// above, percent 100.
PreviewScaling ScaleForPreview(const TRetouchParams& read, int32_t zoom, int32_t faceWidth);
// The first form at any zoom (the hidden filter group's small preview): the
// three radii times zoom / 100, prBWidth 0, prFwidth faceWidth x zoom div
// 100, prRwidth zoom x prRwidth div 100.
TRetouchParams ScaleToScreen(const TRetouchParams& read, int32_t zoom, int32_t faceWidth);

// The ratio handed to the preview build, from the unscaled record:
// prRwidth / faceWidth when the face width is above 0, else prRwidth over
// the selection bounds' width (0 when that is 0 too).
double PreviewRatio(const TRetouchParams& read, int32_t faceWidth, const TRect& bounds);

// The image region of a preview above 100 %: f = zoom / 100, ox =
// Round(origin.X / f), width Round((|origin.X| + viewWidth) / f) - |ox|, the
// same for y. Left and Top are ox and oy; Right and Bottom add the sizes.
TRect ZoomedRegion(int32_t zoom, TPoint origin, int32_t viewWidth, int32_t viewHeight);

// r and the feather from a face width w: L = w x w in 64 bits, r =
// max(1.2, ln(1.7 L) x 0.7756 - 7.7897), feather Round(ln(1.7 L) x 1.6665 -
// 15.88). Meaningful for w > 0 (the callers derive only then).
struct FaceDerivation {
  double r = 1.2;
  int32_t feather = 0;
};
FaceDerivation DeriveFromFaceWidth(int64_t w);
// The hidden presets' r and feather from the selection bounds' width and
// height: L = ln(w x h) with the product in 64 bits, r = max(1.2, L x 0.7756
// - 7.7897), feather Round(L x 1.6665 - 15.88). None when the bounds are
// empty (w or h at most 0), where the logarithm has no value.
std::optional<FaceDerivation> DeriveFromBounds(int64_t w, int64_t h);

// The preference values the derivation reads, chosen for the picture size.
struct FacePreset {
  double medPiw = 0;  // edtMedPiw value
  int32_t blur = 0;   // trbBlur and trbSmoothness
  bool highContrast = false;
  int32_t contrastOpacity = 0;  // edtContrastOpacity (percent)
};
struct FacePreferences {
  int32_t autoRetouchIndex = 1;
  int32_t blurLarge = 15, blurSmall = 15;
  double multiplierLarge = 1.0, multiplierSmall = 1.0;
  bool useHighContrastLarge = true, useHighContrastSmall = false;
  int32_t contrastOpaLarge = 77, contrastOpaSmall = 77;
};
// AutoRetouchIndex 1: r x MultiplierLarge and the Large values; any other:
// r x 1.5 x MultiplierSmall and the Small values. The opacity is percent:
// value x 100 div 255.
FacePreset PresetFor(double r, const FacePreferences& prefs);

// The colour-range square of the face-width clicks: e = max(1, Round(|x2 -
// x1| / 3)), cx = min(x1, x2) + Round(|x2 - x1| / 2), cy = y1 + Round((y2 -
// y1) / 2); the square (cx - e, cy - e, cx + e, cy + e).
TRect FaceWidthSquare(TPoint p1, TPoint p2);

// The rubber line between the first face-width point (image coordinates)
// and the mouse (view coordinates).
struct LineGeometry {
  int32_t left = 0, top = 0, width = 0, height = 0;
  bool slopeDown = false;
};
LineGeometry RubberLine(TPoint first, int32_t zoom, TPoint origin, TPoint mouse);

}  // namespace vz::retouch
