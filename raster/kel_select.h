#pragma once
// TKelSelect: the selection of the editor.
//
// An 8-bit mask plane (0 outside, 255 inside, values between partly inside)
// and an optional hard mask that records the crisp selection drawn before
// feathering. The mask is addressed in image coordinates (reads outside the
// plane give 0, writes there are ignored); the hard mask in plane
// coordinates (x - X, y - Y). The hard mask keeps its own width and height:
// reads outside it give False and writes there are ignored (Resize and
// ResizeToWidth leave it at its old size; feathering resizes back before it
// reads it again).
//
// Fills are exact span fills along the contiguous columns; their front grows
// with the region's outline, never with the picture. Feathering blurs only
// around 0/255 transitions, at a quarter, fifth or eighth of the size for
// large amounts. The majority filter counts with a sliding window.

#include <cstdint>
#include <optional>

#include "platform/core/rect.h"
#include "raster/arrays.h"
#include "raster/channel.h"
#include "raster/decoded_image.h"
#include "raster/kel_base.h"

namespace vz {

class TKelSelect : public TKelBase {
 public:
  // An empty 0 x 0 selection.
  TKelSelect() = default;
  // Mask of Width x Height zeros at (0, 0); an all-False hard mask when asked.
  TKelSelect(int32_t width, int32_t height, bool withHardMask);
  TKelSelect(int32_t width, int32_t height, int32_t x, int32_t y, bool withHardMask);
  static TKelSelect Create(int32_t width, int32_t height, bool withHardMask) {
    return TKelSelect(width, height, withHardMask);
  }
  static TKelSelect CreateAt(int32_t width, int32_t height, int32_t x, int32_t y, bool withHardMask) {
    return TKelSelect(width, height, x, y, withHardMask);
  }

  // The selection is active; when False, masked operations treat the whole
  // picture as selected.
  bool HasSelection = false;
  // The 8-bit selection plane, normally of the selection's size at its offset.
  TChannel Mask;
  // The feather amount last applied by Feather (0 at creation).
  double FeatherAmount = 0.0;

  bool HasHardMask() const { return hardMask_.has_value(); }
  // The hard mask, [x][y] in plane coordinates, 1 = True; null when absent.
  TBoolArray* HardMask() { return hardMask_ ? &*hardMask_ : nullptr; }
  const TBoolArray* HardMask() const { return hardMask_ ? &*hardMask_ : nullptr; }
  // Reads outside the hard mask (or without one) give False.
  bool HardMaskAt(int32_t px, int32_t py) const;
  // A fresh all-False hard mask of the selection's size.
  void AllocateHardMask();
  void FreeHardMask() { hardMask_.reset(); }

  void SetHasSelection(bool flag) { HasSelection = flag; }
  // Mask := 0, hard mask := False; inactive.
  void Clear();
  // Mask := 255, hard mask := True; active.
  void SelectAll();

  // One selection brush step at image position (x, y), full disk (r²): at
  // hardness != 0 Mask := Opacity and HardMask := (Opacity != 0); at hardness
  // 0 Mask := (Mask (255 - g) + g Opacity) >> 8, g = Round(SoftMask x 255).
  void BrushAt(int32_t x, int32_t y);
  // The hard brush step where Other is inactive or Other's Mask is non-zero;
  // nothing is written at hardness 0. Other may be this selection.
  void BrushAtWithin(int32_t x, int32_t y, const TKelSelect& other);

  // 4-connected fill of the zero region around the seed with 255. Returns the
  // filled pixels' bounding rectangle (Right, Bottom exclusive), or the
  // sentinel (2147483647, 2147483647, -2147483647, -2147483647) when nothing
  // was filled. A seed one pixel outside the area takes part as a seed; a seed
  // further out fills nothing. Sets HasSelection.
  TRect FloodFill(int32_t x, int32_t y);
  // Sets the 8-connected component of Mask values outside lo..hi (inclusive)
  // around the seed to Value; the rectangle and seed rules as FloodFill.
  TRect LabelFill(int32_t x, int32_t y, uint8_t value, uint8_t lo, uint8_t hi);

  // Copies the overlap of the two areas (Mask, and the hard mask when Source
  // has one, allocating it here when missing); HasSelection := Source's. A
  // copy from itself does nothing.
  void CopyFrom(const TKelSelect& source);
  // Mask from a row-major byte buffer (TChannel::LoadFromBuffer).
  void LoadFromBytes(const uint8_t* buffer, std::size_t length, int32_t width, int32_t height);
  // Mask := red bytes; with a hard mask (fresh) HardMask := (green != 0),
  // without it the hard mask is freed. A picture of another size recreates
  // the mask plane at (0, 0). HasSelection is left as it was.
  void LoadFromIEBitmap(const DecodedImage& bitmap, bool withHardMask);
  // Hard mask rows FirstRow .. FirstRow + RowCount - 1, columns 0 .. Width -
  // 1, := (byte != 0) from RowCount row-major rows of Width bytes. Throws
  // std::invalid_argument without a hard mask or when the block is not
  // inside it.
  void LoadHardMaskRows(const uint8_t* rows, int32_t width, int32_t firstRow, int32_t rowCount);
  // HardMask[i][j] := Plane.GetPixel(i, j) > Threshold over the selection's
  // plane positions; allocates the hard mask when missing.
  void HardMaskFromChannel(const TChannel& plane, int32_t threshold);

  // The mask plane resampled (TChannel::Resize); the size follows the plane.
  // The hard mask keeps its size.
  void Resize(int32_t width, int32_t height);
  // Height := Round(Height x Width' / Width) in double precision, then Resize.
  void ResizeToWidth(int32_t width);
  // Quarter turn of the mask and the hard mask; Width and Height swap.
  void Rotate90(bool counterClockwise);

  // Bounding rectangle of the non-zero Mask over the selection's area, from
  // (X + W, Y + H, X, Y); HasSelection := (Left < Right).
  TRect GetBounds();
  // Copies Source and feathers it by an integer amount (the retouch
  // pipeline's form); Source may be this selection.
  void FeatherFrom(const TKelSelect& source, int32_t amount);
  // Feathers in place, rebuilding the Mask from the hard mask first.
  void Feather(double amount);
  void MajorityFilter(int32_t k);
  // The result is the same for every Rect (the whole selection is filtered).
  void MajorityFilterRect(int32_t k, const TRect& rect);

  // Grows marks by one pixel: within Rect (image coordinates, clipped to the
  // mask plane) every pixel that is marked (Mask non-zero) or has a marked
  // pixel among its eight neighbours takes the largest Strength value found
  // at those marked pixels (255 for each when Strength is null); the others
  // become 0. Marks outside Rect are read, never written.
  void GrowMarks(const TRect& rect, const TChannel* strength);

  // The selection's area in image coordinates.
  TRect Area() const {
    return TRect{x_, y_, static_cast<int32_t>(int64_t(x_) + width_), static_cast<int32_t>(int64_t(y_) + height_)};
  }

 private:
  std::optional<TBoolArray> hardMask_;
};

}  // namespace vz
