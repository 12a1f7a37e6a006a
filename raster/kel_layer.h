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

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/core/rect.h"
#include "raster/arrays.h"
#include "raster/channel.h"
#include "raster/decoded_image.h"
#include "raster/kel_base.h"

namespace vz {

class TKelSelect;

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

 private:
  std::optional<TChannel> alpha_;
  TChannel* strokeCoverage_ = nullptr;
  TKelSelect* selection_ = nullptr;
};

}  // namespace vz
