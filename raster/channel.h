#pragma once
// TChannel: one 8-bit image plane placed at an offset in image coordinates.
//
// Every raster element is built from planes. A plane may cover only part of
// the picture: access from outside goes through image coordinates, reads
// outside the plane give 0 and writes there are ignored. The four corner
// points follow the plane through rotations and resizes so that the engine
// can tell where its first rectangle now lies; they are not clipped.
//
// The pixel array is shared copy-on-write storage (see arrays.h): copying a
// plane or AssignPixels shares it, a write detaches it. Hot loops take
// Column()/Data() for reading and MutableData() once for writing.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/core/rect.h"
#include "raster/arrays.h"

namespace vz {

class TChannel {
 public:
  TChannel() = default;
  // W x H zero pixels at (0, 0); Corner1 (0, 0), Corner2 (0, H), Corner3 (W, 0), Corner4 (W, H).
  TChannel(int32_t width, int32_t height);
  static TChannel Create(int32_t width, int32_t height) { return TChannel(width, height); }
  static TChannel CreateAt(int32_t width, int32_t height, int32_t left, int32_t top);
  // The same corners at (0, 0), the pixels not set (TPixelArray::Unfilled):
  // for a caller that writes every pixel before anything reads it.
  static TChannel CreateUnfilled(int32_t width, int32_t height);

  int32_t Width() const { return pixels_.Width(); }
  int32_t Height() const { return pixels_.Height(); }
  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }
  TRect Bounds() const {
    return TRect{left_, top_, static_cast<int32_t>(int64_t(left_) + Width()),
                 static_cast<int32_t>(int64_t(top_) + Height())};
  }
  bool SameGeometry(const TChannel& other) const {
    return left_ == other.left_ && top_ == other.top_ && Width() == other.Width() && Height() == other.Height();
  }

  // Every pixel := 0.
  void Clear();
  // Adopts (shares) Pixels; Width and Height come from it. Offset and corners unchanged.
  void AssignPixels(const TPixelArray& pixels);
  const TPixelArray& Pixels() const { return pixels_; }

  // Fills the plane from a row-major buffer: byte k of row y goes to [k][y].
  // Throws std::invalid_argument when the buffer holds fewer than
  // width x height bytes or the plane is smaller than width x height.
  void LoadFromBuffer(const uint8_t* buffer, std::size_t length, int32_t width, int32_t height);
  // Rows FirstRow .. FirstRow + RowCount - 1 of the plane, columns 0 ..
  // Width - 1, from RowCount row-major rows of Width bytes. Throws
  // std::invalid_argument when that block is not inside the plane.
  void LoadRows(const uint8_t* rows, int32_t width, int32_t firstRow, int32_t rowCount);
  // The reverse: the block of columns FirstColumn .. FirstColumn + Width - 1
  // and rows FirstRow .. FirstRow + RowCount - 1 (plane coordinates) as
  // RowCount row-major rows of Width bytes, row k at Rows + k x RowStride.
  // Throws std::invalid_argument when the block is not inside the plane or
  // RowStride is below Width.
  void StoreRows(int32_t firstColumn, int32_t width, int32_t firstRow, int32_t rowCount, uint8_t* rows,
                 std::size_t rowStride) const;

  // Image coordinates; 0 outside the plane.
  uint8_t GetPixel(int32_t x, int32_t y) const {
    const uint32_t px = static_cast<uint32_t>(int64_t(x) - left_);
    const uint32_t py = static_cast<uint32_t>(int64_t(y) - top_);
    if (int64_t(x) - left_ < 0 || int64_t(y) - top_ < 0 || px >= static_cast<uint32_t>(Width()) ||
        py >= static_cast<uint32_t>(Height()))
      return 0;
    return pixels_.Data()[static_cast<std::size_t>(px) * Height() + py];
  }
  // Image coordinates; ignored outside the plane.
  void SetPixel(int32_t x, int32_t y, uint8_t value);
  void SetOffset(int32_t left, int32_t top) {
    left_ = left;
    top_ = top;
  }

  // Bilinear sample at image coordinates, half to even; 255 for a missing
  // plane. Coordinates that are not finite or lie beyond +-2^30 give 0.
  static int32_t SampleBilinear(const TChannel* plane, double x, double y);
  int32_t SampleBilinear(double x, double y) const { return SampleBilinear(this, x, y); }

  // For every pixel of this plane: when Mask is absent or non-zero there,
  // this pixel := Source at the same image position.
  void CopyThroughMask(const TChannel& source, const TChannel* mask);

  // Raw access in plane coordinates for hot loops.
  const uint8_t* Data() const { return pixels_.Data(); }
  const uint8_t* Column(int32_t x) const { return pixels_.Column(x); }
  uint8_t* MutableData() { return pixels_.MutableData(); }
  uint8_t* MutableColumn(int32_t x) { return pixels_.MutableColumn(x); }

  // ---- Blurs and high-pass (channel_blur.cpp) ----
  //
  // Separable integer Gaussians over a rectangle (image coordinates, Right and
  // Bottom exclusive), written into this plane from Source, optionally through
  // a Mask: masked-out taps count as the centre value, masked-out pixels keep
  // Source. Taps are cut at the rectangle's edges and renormalised. Outside the
  // rectangle the plane becomes Source (where Source covers it). Source may be
  // this plane. Each pass ticks Progress() once per row / column of the
  // clamped rectangle. A NaN or infinite sigma writes nothing.

  // n := 2 Round(3 sigma) + 1 is always returned in `size`; the weights (tails
  // 1, centre largest) are built only when n div 2 > 0, else `kernel` is left
  // as it was.
  static void GaussianKernel(double sigma, dIntArray& kernel, int32_t& size);
  void GaussianBlurRect(const TChannel& source, const TChannel* mask, const TRect& rect, double sigma);
  // Each tap weighs K x T[tap value], T favouring bright values; Amount 0..100.
  void SoftBlurRect(const TChannel& source, const TChannel* mask, const TRect& rect, double sigma, int32_t amount);
  // Pixels whose Source value lies in lo..hi weigh taps by a tone window; the
  // others take the plain kernel.
  void ToneRangeBlurRect(const TChannel& source, const TChannel* mask, const TRect& rect, uint8_t lo, uint8_t hi,
                         double sigma);
  // 128 + floor((Source - blur) / 2) inside the mask (a missing mask is 255
  // everywhere). False when the kernel has a single tap (nothing written).
  bool HighPassRect(const TChannel& source, const TChannel* mask, const TRect& rect, double sigma);
  // High-pass mixed with a diagonal relief term; flat areas give 127. Source
  // must not be this plane.
  void TextureHighPassRect(const TChannel& source, const TChannel* mask, const TRect& rect, double sigma);
  // In place: blurs only spans around transitions away from pure 0 / 255,
  // replicating the rectangle's edge values. Column 0 and row 0 are never
  // touched.
  void EdgeBlurRect(const TRect& rect, double sigma);

  // ---- Tone, blend and geometry operations (channel_tone.cpp, channel_rotate.cpp,
  //      channel_resample.cpp, channel_morphology.cpp) ----
  //
  // Rectangles are in image coordinates (Right and Bottom exclusive) and are
  // clamped to this plane; the other planes are read in image coordinates (0
  // outside them). Outside the rectangle this plane is left untouched. Any
  // Source may be this plane. Masks weigh the new value (255 all of it);
  // what m = 0 writes is given per operation.

  // The four tone points of the tone-zone operations (made non-decreasing
  // before use).
  struct TTonePoints {
    int32_t t1 = 0;
    int32_t t2 = 0;
    int32_t t3 = 255;
    int32_t t4 = 255;
  };
  // Detail gain and opacity of BlendHighPassRect, named so that they cannot be
  // swapped silently.
  struct TDetailBlend {
    double Gain = 0.0;
    double Opacity = 1.0;
  };

  // Levels of Source through a lookup table. Writes nothing for the identity
  // (0, 255, 0, 255, Gamma 1) or when InHigh = InLow. With a Mask m: 0 leaves
  // the pixel, otherwise (lut x m + Source x (256 - m)) >> 8. Ticks Progress()
  // once per column of the clamped rectangle.
  void LevelsRect(const TChannel& source, uint8_t inLow, uint8_t inHigh, uint8_t outLow, uint8_t outHigh, double gamma,
                  const TChannel* mask, const TRect& rect);
  void Levels(const TChannel& source, uint8_t inLow, uint8_t inHigh, uint8_t outLow, uint8_t outHigh, double gamma,
              const TChannel* mask);
  // The 256-entry lookup table of LevelsRect (valid for every argument).
  static std::array<uint8_t, 256> LevelsTable(uint8_t inLow, uint8_t inHigh, uint8_t outLow, uint8_t outHigh,
                                              double gamma);

  // Base plus (Gain + 1) x (2 Detail - 256), blended by Opacity over Base and
  // by the Mask (missing: 255) over Original. UseClip passes Detail through
  // RecombinationClipTable() first.
  void BlendHighPassRect(const TChannel& detail, const TChannel& base, bool useClip, const TRect& rect,
                         const TDetailBlend& weights, const TChannel* mask, const TChannel& original);
  // Identity up to 133, bright detail limited to about 133..143.
  static const std::array<uint8_t, 256>& RecombinationClipTable();

  // m = 0 gives B, 255 gives A, else (m A + (256 - m) B) >> 8. A missing Mask
  // is 255 everywhere.
  void MixByMask(const TChannel& a, const TChannel& b, const TRect& rect, const TChannel* mask);

  // Weights 1..256 over 0..255 for the tone-zone operations.
  static std::array<int32_t, 256> ToneWindow(const TTonePoints& points);
  // overlay(A, B) blended over Base by the tone window at Lum, then by the
  // Mask (may be absent) over Base.
  void ToneZoneBlendRect(const TChannel& a, const TChannel& b, const TRect& rect, const TTonePoints& points,
                         const TChannel* mask, const TChannel& lum, const TChannel& base);
  // The same; the overlay is also written into Keep at every pixel written.
  void ToneZoneBlendKeepRect(const TChannel& a, const TChannel& b, const TRect& rect, const TTonePoints& points,
                             const TChannel* mask, TChannel& keep, const TChannel& lum, const TChannel& base);
  // P and Q mixed by the tone window at Lum, then by the Mask over P.
  void ToneZoneReblendRect(const TChannel& p, const TChannel& q, const TRect& rect, const TTonePoints& points,
                           const TChannel* mask, const TChannel& lum);

  // Quarter turns: size swapped, offset kept, corners reset to the new size.
  void Rotate90CW();
  void Rotate90CCW();
  // Free rotation by Angle degrees about the plane's centre into the bounding
  // box of the turned corners, then a light in-place sharpening. The offset
  // becomes the box's origin relative to the old plane. Ticks Progress() once
  // per new column sampled and once per column sharpened.
  void Rotate(double angle);
  // Box averaging when shrinking by 2 or more horizontally, else bilinear with
  // clamped extrapolation. Does nothing when the width or the new width is
  // <= 0 or the new height is negative. Ticks once per output row.
  void Resize(int32_t width, int32_t height);
  // Height in proportion (single precision). Does nothing when the width or
  // the new width is <= 0.
  void ResizeToWidth(int32_t width);
  // Fills this plane (own size) from Rect of Source. Ticks once per row.
  void ResampleFromRect(const TChannel& source, const TRect& rect);
  // Resamples to Width x Height and mixes the result with Other by Strength
  // (0..1) and the Mask (may be absent). Offset and corners are kept. Ticks
  // once per output row.
  void ResizeMix(int32_t width, int32_t height, double strength, const TChannel* mask, const TChannel& other);
  // Minimum / maximum over a disk of the radius (nothing for a negative
  // radius). Dilate keeps pixels where Guard equals GuardValue.
  void Erode(int32_t radius);
  void Dilate(int32_t radius, const TChannel* guard, uint8_t guardValue);
  // Filled ellipse centred at (CX, CY) in image coordinates.
  void FillEllipse(int32_t cx, int32_t cy, int32_t radiusX, int32_t radiusY, uint8_t value);

  TPoint Corner1;  // top-left, plane coordinates
  TPoint Corner2;  // bottom-left
  TPoint Corner3;  // top-right
  TPoint Corner4;  // bottom-right

 private:
  TPixelArray pixels_;
  int32_t left_ = 0;
  int32_t top_ = 0;
};

}  // namespace vz
