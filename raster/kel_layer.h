#pragma once
// TKelLayer: the colour raster element of the editor.
//
// Three byte planes R, G, B, an optional alpha plane (255 = opaque), the
// brush of TKelBase, and two references the layer does not own: a
// stroke-coverage plane recording how much of each pixel the current stroke
// has covered, and a selection that gates brush steps and masked operations.
// The layer's Width and Height always equal its planes' size. Pixels are
// addressed in image coordinates through the planes (0 outside a plane,
// writes there ignored).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/core/rect.h"
#include "raster/arrays.h"
#include "raster/channel.h"
#include "raster/decoded_image.h"
#include "raster/inclusive_rect.h"
#include "raster/kel_base.h"

namespace vz {

class TKelSelect;
class TKelWVector;

// Rows of 32-bit ARGB words (0xAARRGGBB in native byte order), as the window
// toolkit's 32-bit bitmap holds them. HadAlpha: the picture was 32 bits with
// an alpha channel before it was converted.
struct TArgbRows {
  const uint8_t* Bits = nullptr;  // first row
  int64_t BytesPerLine = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  bool HadAlpha = false;
};

// How the pixels of decoded rows are laid out.
enum class TRowLayout : uint8_t {
  Bgrx,  // 4 bytes a pixel: blue, green, red, unused (a 32-bit xRGB word on little-endian)
  Rgb,   // 3 bytes a pixel: red, green, blue
};

class TKelLayer : public TKelBase {
 public:
  // An empty 0 x 0 layer.
  TKelLayer() = default;
  // R, G, B of Width x Height zeros at (0, 0); no alpha, no coverage, no selection.
  TKelLayer(int32_t width, int32_t height);
  // The same with the planes and the layer at (Left, Top).
  TKelLayer(int32_t width, int32_t height, int32_t left, int32_t top);
  static TKelLayer Create(int32_t width, int32_t height) { return TKelLayer(width, height); }
  static TKelLayer CreateAt(int32_t width, int32_t height, int32_t left, int32_t top) {
    return TKelLayer(width, height, left, top);
  }
  // R, G, B of Width x Height at (0, 0) whose pixels are not set, for a
  // caller that writes every pixel before anything reads it (a decoded
  // picture through LoadDecodedRows).
  static TKelLayer CreateUnfilled(int32_t width, int32_t height);

  TChannel R;
  TChannel G;
  TChannel B;
  // Tone levels of the auto colour brush; 0 at creation.
  double ToneLevelLow = 0.0;
  double ToneLevelHigh = 0.0;

  bool HasAlpha() const { return alpha_.has_value(); }
  // The alpha plane; null without one.
  TChannel* Alpha() { return alpha_ ? &*alpha_ : nullptr; }
  const TChannel* Alpha() const { return alpha_ ? &*alpha_ : nullptr; }

  bool HasStrokeCoverage() const { return strokeCoverage_ != nullptr; }
  TChannel* StrokeCoverage() const { return strokeCoverage_; }
  TKelSelect* Selection() const { return selection_; }

  // Nothing when the size is unchanged; else R, G, B (and alpha, filled with
  // 255) are recreated empty at the layer's offset. The content is lost.
  void SetSize(int32_t width, int32_t height);

  // A fresh alpha plane of the layer's size at its offset, 255 everywhere,
  // with R's corner points.
  void AddAlpha();
  // Alpha := 255 everywhere (when there is an alpha plane).
  void FillAlpha();
  void RemoveAlpha() { alpha_.reset(); }

  // Attaches (not owned) the stroke-coverage plane; null detaches it.
  void SetStrokeMask(TChannel* plane) { strokeCoverage_ = plane; }
  // Zeroes the coverage plane inside Rect (image coordinates) clipped to it.
  void ClearStrokeMaskRect(const TRect& rect);
  // Attaches (not owned) the selection; null detaches it.
  void SetSelection(TKelSelect* selection) { selection_ = selection; }

  // Copies the overlap of the two layers' areas, alpha rules first (see the
  // .cpp). A copy from itself does nothing.
  void CopyFrom(const TKelLayer& source);
  // R, G, B (and alpha when A is given, adding the plane if missing) adopt
  // the arrays, shared until the first write. Every array must be Width x
  // Height (std::invalid_argument otherwise).
  void AssignPlanes(const TPixelArray& r, const TPixelArray& g, const TPixelArray& b, const TPixelArray* a,
                    int32_t width, int32_t height);
  // Each plane from its row-major buffer of `length` bytes (TChannel::LoadFromBuffer).
  void LoadFromPlanes(const uint8_t* rBuffer, const uint8_t* gBuffer, const uint8_t* bBuffer, std::size_t length,
                      int32_t width, int32_t height);
  // The window toolkit's 32-bit bitmap; the layer takes the bitmap's size
  // first. Alpha survives only for a picture with alpha and at least one
  // non-zero alpha byte. Pixels are written at image (x, y).
  void LoadFromBitmap(const TArgbRows& bitmap);
  // A decoded picture: R, G, B into plane [x][y]; alpha when the picture has
  // one (an existing alpha plane stays when it has none).
  void LoadFromIEBitmap(const DecodedImage& bitmap);
  // Rows FirstRow .. FirstRow + RowCount - 1 of a decoded picture of
  // SourceWidth x SourceHeight pixels (row k of them at Rows + k x Stride),
  // turned clockwise by QuarterTurns x 90 degrees, into R, G and B in plane
  // coordinates. With W x H the source size, the turned picture's (x, y) is
  //   0: source (x, y)                 1: source (y, H - 1 - x)
  //   2: source (W - 1 - x, H - 1 - y)  3: source (W - 1 - y, x)
  // so the planes must be W x H (0 or 2 turns) or H x W (1 or 3 turns).
  // Calls for every row fill the planes whole; alpha is not touched. Throws
  // std::invalid_argument when QuarterTurns is outside 0..3, the rows lie
  // outside the source or the planes do not have the turned size.
  void LoadDecodedRows(const uint8_t* rows, std::size_t stride, TRowLayout layout, int32_t sourceWidth,
                       int32_t sourceHeight, int32_t firstRow, int32_t rowCount, int32_t quarterTurns);

  // Rect (image coordinates) as row-major rows of B, G, R bytes, 3 x
  // Rect's width bytes a row, into Out (room for all of them); 0 where a
  // plane does not cover a pixel.
  void StoreBGR(const TRect& rect, uint8_t* out) const;

  // Stores the offset and moves every plane to it.
  void SetOffset(int32_t x, int32_t y);
  // Corner1..Corner4 of every plane.
  void SetCorners(const TPoint& p1, const TPoint& p2, const TPoint& p3, const TPoint& p4);
  void Rotate90(bool counterClockwise);
  // Free rotation by Angle degrees into the bounding box, re-centred on the
  // old centre (Round half to even).
  void Rotate(double angle);
  void Resize(int32_t width, int32_t height);
  // Height follows the resized R plane.
  void ResizeToWidth(int32_t width);
  // R, G, B (at this layer's size) from Rect of Source; alpha when both have one.
  void ResampleFromRect(const TKelLayer& source, const TRect& rect);

  // The layer's area in image coordinates.
  TRect Area() const {
    return TRect{x_, y_, static_cast<int32_t>(int64_t(x_) + width_), static_cast<int32_t>(int64_t(y_) + height_)};
  }

  // ---- Brush routines (layer_brushes.cpp) ----
  //
  // One brush step each, centred at image (X, Y), with this layer's brush.
  // Source is the stroke's before-copy (it may be this layer); its planes are
  // read in image coordinates (0 outside). A missing selection acts as an
  // inactive one; a missing alpha plane reads as 255. Paint, History, Clone,
  // Colour and AutoColour need the stroke-coverage plane and do nothing
  // without it; Multiply, Burn, Dodge, Desaturate and Saturate then paint
  // directly from the layer's current values. Random draws, in this order:
  // PaintBrushAt u1 then u2 per step; LineBrushAt one per gated pixel;
  // ColorBrushAt one per painted pixel; AutoColorBrushAt UniformInt(10) per
  // gated pixel, then one per painted pixel; SmoothBrushAt one per disk pixel
  // (one bulk fill). Pixels are visited x outer, y inner.
  void HistoryBrushAt(int32_t x, int32_t y, const TKelLayer& source, const TKelLayer& history);
  void LineBrushAt(int32_t x, int32_t y);
  void PaintBrushAt(int32_t x, int32_t y, const TKelLayer& source);
  void MultiplyColorBrushAt(const TKelLayer& source, int32_t x, int32_t y);
  void ColorBrushAt(const TKelLayer& source, int32_t x, int32_t y);
  void AutoColorBrushAt(const TKelLayer& source, int32_t x, int32_t y, int32_t hueShift, int32_t hueOffset,
                        int32_t satOffset);
  // AutoColorTabR/G/B from the two tone levels.
  void BuildAutoColorTables(double low, double high, int32_t hueShift, int32_t hueOffset, int32_t satOffset);
  void SmoothBrushAt(int32_t x, int32_t y);
  // Zone 1..3; any other zone changes nothing.
  void BurnBrushAt(const TKelLayer& source, int32_t x, int32_t y, int32_t zone);
  void DodgeBrushAt(const TKelLayer& source, int32_t x, int32_t y, int32_t zone);
  void DesaturateBrushAt(const TKelLayer& source, int32_t x, int32_t y);
  void SaturateBrushAt(const TKelLayer& source, int32_t x, int32_t y);
  // Nothing when DX = DY = 0. Source may be this layer.
  void CloneStampAt(int32_t x, int32_t y, int32_t dx, int32_t dy, const TKelLayer& source, bool useSelection);

  // The constant curves of the burn and dodge brushes (zone 1..3) and the
  // multiply brush's weight curve.
  static const std::array<uint8_t, 256>& BurnCurve(int32_t zone);
  static const std::array<uint8_t, 256>& DodgeCurve(int32_t zone);
  static const std::array<uint8_t, 256>& MultiplyWeightCurve();

  // Colour per luma of the auto colour brush (BuildAutoColorTables).
  std::array<uint8_t, 256> AutoColorTabR{};
  std::array<uint8_t, 256> AutoColorTabG{};
  std::array<uint8_t, 256> AutoColorTabB{};

  // ---- Layer filters (layer_filters.cpp) ----
  //
  // The target is this layer, Source a layer over the same image area (read
  // in image coordinates). Rects are in image coordinates, Right and Bottom
  // exclusive. Two mask rules: GaussianBlurRect, SoftBlurRect, RemoveDustRect
  // and ResizeMix (RGB) use the selection's mask only when its flag is set;
  // HighPassRect, TextureHighPassRect, BlendHighPassRect, SelectiveBlurRect
  // and ResizeMix (alpha) use it whatever the flag. No attached selection
  // means no mask (255 everywhere).
  void GaussianBlur(const TKelLayer& source, double sigma);
  // R, G, B, then alpha when this layer has one (a missing Source alpha
  // reads as 255). Source may be this layer.
  void GaussianBlurRect(const TKelLayer& source, const TRect& rect, double sigma);
  void HighPass(const TKelLayer& source, double sigma);
  // False (G and B untouched) when R's kernel has a single tap.
  bool HighPassRect(const TKelLayer& source, const TRect& rect, double sigma);
  // Source must not be this layer.
  void TextureHighPassRect(const TKelLayer& source, const TRect& rect, double sigma);
  void BlendHighPass(const TKelLayer& detail, const TKelLayer& base, const TKelLayer& original,
                     const TChannel::TDetailBlend& weights, bool clipHighlights);
  void BlendHighPassRect(const TKelLayer& detail, const TKelLayer& base, const TKelLayer& original,
                         const TChannel::TDetailBlend& weights, const TRect& rect, bool clipHighlights);
  void SelectiveBlur(const TKelLayer& source, int32_t radius, uint8_t threshold);
  // Edge-preserving mean; Source must not be this layer. Ticks Progress()
  // once per column.
  void SelectiveBlurRect(const TKelLayer& source, int32_t radius, uint8_t threshold, const TRect& rect);
  // R, G, B only. Source may be this layer.
  void SoftBlurRect(const TKelLayer& source, int32_t amount, double sigma, const TRect& rect);
  // Resamples this layer to Width x Height mixed with Other; Selection (may
  // be null) becomes the attached selection when one is attached.
  void ResizeMix(int32_t width, int32_t height, const TKelLayer& other, TKelSelect* selection, double strength);
  // RemoveDustRect over the layer area inset by Radius.
  void RemoveDust(const TKelLayer& source, int32_t radius, int32_t threshold);
  // Sliding-window order statistic against dust; Source must not be this
  // layer. Ticks Progress() once per row but the first.
  void RemoveDustRect(const TKelLayer& source, int32_t radius, int32_t threshold, const TRect& rect);
  // Mode 0: the pixel; 1: the mean of it and its in-layer 8-neighbours
  // (truncated); other: 0. R in bits 0-7.
  TColor PickColorAt(int32_t x, int32_t y, int32_t mode) const;

  // ---- Tone and colour, sharpening, skin and face features (layer_tone.cpp, layer_sharpen.cpp, layer_face.cpp) ----
  //
  // Image coordinates throughout, Right and Bottom exclusive. Tone and
  // sharpening without an attached selection act as with an inactive one;
  // the skin, face and red-eye routines write into the selection and do
  // nothing (returning 0) without one. Each routine keeps its own mask rule
  // (see the .cpp files).

  // Histograms: elements 0..255 count pixels per value, 256 holds the largest.
  using THistogram = std::array<int32_t, 257>;
  // One levels setting of one plane.
  struct TLevelsSetting {
    uint8_t InLow = 0;
    uint8_t InHigh = 255;
    uint8_t OutLow = 0;
    uint8_t OutHigh = 255;
  };
  // Radius, amount and scale of the unsharp mask, named so that they cannot
  // be swapped silently.
  struct TUnsharpSettings {
    double Radius = 0.0;
    double Amount = 0.0;
    double Scale = 1.0;
  };
  // One shadow/highlight zone: tone points P1..P4 (Points.t1..t4), gamma,
  // preview scale and opacity (0..1).
  struct TToneZone {
    TChannel::TTonePoints Points;
    double Gamma = 1.0;
    double Scale = 1.0;
    double Opacity = 0.0;
  };

  // R, G, B := levels of Source's planes (Source may be this layer). With
  // UseSelection the attached selection's mask blends whatever its flag.
  void ApplyLevels(const TKelLayer& source, uint8_t inLow, uint8_t inHigh, uint8_t outLow, uint8_t outHigh,
                   double gamma, bool useSelection);
  void ApplyChannelLevels(const TKelLayer& source, const TLevelsSetting& red, const TLevelsSetting& green,
                          const TLevelsSetting& blue, double gamma, bool useSelection);
  // One low and one high point from the summed histograms of values 1..254.
  void AutoLevels();
  // A where Selection's mask is 255, B where 0, (m A + (256 - m) B) >> 8 between.
  void MixByMask(const TKelLayer& a, const TKelLayer& b, const TKelSelect& selection, const TRect& rect);
  // Offsets, deltas and Brightness saturate to -128..127 and Tone to 0..255.
  void ColorBalance(const std::array<int32_t, 4>& red, const std::array<int32_t, 4>& green,
                    const std::array<int32_t, 4>& blue, int32_t redDelta, int32_t greenDelta, int32_t blueDelta,
                    int32_t tone, int32_t brightness, bool preserveLuminosity, bool useSelection);
  // UseSelection would only let a pixel whose mask is 0 be skipped early; the
  // store through the selection's mask leaves such a pixel unchanged anyway,
  // so ColorBalance and Desaturate give the same pixels either way.
  void Desaturate(bool useSelection);
  void GetHistograms(THistogram& histR, THistogram& histG, THistogram& histB, bool useSelection) const;
  // The sampling step of GetHistograms for a pixel count.
  static int32_t HistogramStep(int64_t pixels);
  void ShiftHsl(int32_t hue, int32_t saturation, int32_t lightness, bool onlySelected);
  void SepiaTone(int32_t hue, int32_t saturation, int32_t lightness, const TRect& rect);

  // Working-scale factor of the reduced blurs for an area and an effective
  // radius, and the same in thousandths (exact: the table's factors and their
  // products are whole thousandths, so reduced sizes are computed in integers).
  static double WorkingScale(int64_t area, double radius);
  static int32_t WorkingScalePerMille(int64_t area, double radius);
  // Sharpens R, G, B (and alpha) over the rect clipped to the layer.
  void UnsharpMask(int32_t threshold, const TRect& rect, const TUnsharpSettings& settings);
  // R, G, B only; WorkLayer (the caller's) keeps the blurred copy.
  void UnsharpMaskBuffered(int32_t threshold, const TRect& rect, const TUnsharpSettings& settings,
                           TKelLayer& workLayer);
  // R, G, B against the blurred copy already in WorkLayer.
  void ReapplyUnsharpMask(const TKelLayer& workLayer, int32_t threshold, double amount, const TRect& rect);
  // Up to two zone passes (a zone with Opacity 0 is skipped); one Radius for both.
  void ShadowHighlight(int32_t saturation, double radius, const TRect& rect, const TToneZone& first,
                       const TToneZone& second);
  // One zone from Source into Work; this layer's selection gates the blend.
  void ToneZonePass(const TKelLayer& source, TKelLayer& work, const TToneZone& zone, int32_t saturation,
                    const TRect& rect, double radius);
  // One zone into this layer (no opacity step), keeping the blurred key in
  // Key and the overlay values in Cache.
  void ToneZonePassCached(const TKelLayer& source, TChannel& key, const TToneZone& zone, int32_t saturation,
                          const TRect& rect, double radius, TKelLayer& cache);
  // This layer's R, G, B from Source and Cache with new tone points.
  void ReblendToneZone(const TKelLayer& source, const TKelLayer& cache, const TChannel& key,
                       const TChannel::TTonePoints& points, const TRect& rect);

  // Skin by chroma; the centres are in and out (see the .cpp). Results: pixels selected.
  int32_t SelectSkinTone(const TRect& rect, bool estimate, int32_t& cbCentre, int32_t& crCentre);
  int32_t SelectSkinToneWide(const TRect& rect, bool estimate, int32_t& cbCentre, int32_t& crCentre);
  int32_t SelectRect(const TRect& rect);
  // 62 x 68 skin probabilities x 256, [(Cr - 132) x 68 + (Cb - 69)].
  static const std::array<uint8_t, 62 * 68>& SkinProbabilityTable();
  void FindEyes(const TRect& rect, TPoint& eye1, TPoint& eye2);
  // Mouth is untouched when the rect holds no selected pixel.
  void FindMouth(const TRect& rect, const TPoint& eye1, const TPoint& eye2, TPoint& mouth);
  // Pixels added (the seed not counted).
  int32_t SelectRedEyeAt(int32_t x, int32_t y, double minValue, double minSaturation);
  void ApplyRedEye(int32_t darken, double minValue, const TRect& rect);
  int32_t GrowSelectionOnce(const TRect& rect);
  void GrowSelectionByColor(int32_t x, int32_t y, int32_t tolerance);
  // One healing-brush spot; reads Source only and marks Mask where it painted.
  void HealBrushAt(int32_t x, int32_t y, int32_t dx, int32_t dy, const TKelLayer& source, TKelSelect& mask);

  // ---- Warp rendering and stamps (warp_render.cpp, eyebrow_stamp.cpp) ----
  //
  // RenderWarp renders this layer over Rect (image coordinates, exclusive)
  // from Source through Field: Mode 1 bilinear, 2 cubic B-spline, other modes
  // change nothing. Target pixel (x, y) reads the field at (Scale (x - OffX),
  // Scale (y - OffY)); a field of the layer's size is read at (x - OffX,
  // y - OffY). Alpha is rendered when this layer has it (a missing Source
  // alpha reads as 255). Ticks Progress() once per row of the clipped rect.
  void RenderWarp(const TKelWVector& field, const TKelLayer& source, const TRect& rect, int32_t offX, int32_t offY,
                  double scale, int32_t mode);
  // Darkens and smooths the lip seam of a mouth warp; nothing (not even the
  // brush settings) when the field has no temporary masks.
  void BlurMouthEdge(const TKelWVector& field, int32_t offX, int32_t offY, double scale);
  // Eyebrow and eyelash stamps: anchor (X1, Y1), bend (X3, Y3), end (X2,
  // Y2). Rect receives the inclusive rectangle worked on; it and the target
  // stay untouched when nothing is drawn (anchor = end, a template lacking a
  // marker, red and green markers in one column, or a scaled template above
  // four times this layer's pixel count). Colour: R in the low byte. The
  // final drawing consumes the template (resized, moved, markers replaced);
  // the preview only sets its offset to (0, 0). BeforeWrite (optional) is
  // called once with Rect before the final drawing writes this layer, which
  // it writes only inside Rect.
  void DrawEyebrowStamp(TKelLayer& stamp, int32_t x1, int32_t y1, int32_t x3, int32_t y3, int32_t x2, int32_t y2,
                        uint8_t opacity, TInclusiveRect& rect, bool extendsLeft, bool recolour, TColor colour,
                        double gamma, double sharpenRadius,
                        const std::function<void(const TInclusiveRect&)>* beforeWrite = nullptr);
  // The positions of a template's red, green and blue marker pixels (the
  // last of each colour in x-outer order), as the stamps find them.
  struct TStampMarkers {
    bool HasRed = false, HasGreen = false, HasBlue = false;
    TPoint Red, Green, Blue;
  };
  static TStampMarkers FindStampMarkers(const TKelLayer& stamp);
  // Markers (optional): FindStampMarkers of this template, found before, in
  // place of the preview's own scan.
  void RedrawEyebrowStamp(TKelLayer& stamp, int32_t x1, int32_t y1, int32_t x3, int32_t y3, int32_t x2, int32_t y2,
                          uint8_t opacity, TInclusiveRect& rect, bool extendsLeft, bool recolour, TColor colour,
                          double gamma, const TStampMarkers* markers = nullptr);
  // For tests: the preview and the final drawing pixel by pixel through
  // GetPixel, SetPixel and SampleBilinear, the reference of their direct
  // forms (off by default).
  static void SetStampReference(bool on);

 private:
  std::optional<TChannel> alpha_;
  TChannel* strokeCoverage_ = nullptr;
  TKelSelect* selection_ = nullptr;
};

}  // namespace vz
