#pragma once
// TKelWVector: the displacement field of the warping tools.
//
// For every pixel of the picture a vector (dx, dy): the rendered pixel (x, y)
// takes its colour from the source at (x + dx, y + dy). The field lies at the
// picture's origin and is stored as two [x][y] float planes; arithmetic is in
// double and each write is stored as float (in-place smoothings read the
// stored floats back). Every vector the brush and the mouth shaping write is
// finite and keeps x + dx, y + dy inside the field.
//
// Brush strokes compose: a step computes every pixel of the brush square into
// a scratch pair from the old field (the step plus the old vector sampled one
// step further), then writes the square back, so that successive strokes
// accumulate like a chain of displacements. The mouth shaping adds vertical
// vectors shaped by the selected mouth's top and bottom outline, and draws a
// lip line into a temporary mask that the renderer uses to keep the seam
// between the lips sharp.

#include <cstdint>
#include <memory>

#include "raster/arrays.h"
#include "raster/kel_base.h"
#include "raster/kel_select.h"

namespace vz {

class TKelWVector : public TKelBase {
 public:
  // A zeroed field of Width x Height (negative sizes as 0); a 1 x 1 scratch
  // pair; no temporary masks.
  TKelWVector(int32_t width, int32_t height);
  static TKelWVector Create(int32_t width, int32_t height) { return TKelWVector(width, height); }
  TKelWVector(const TKelWVector&) = delete;
  TKelWVector& operator=(const TKelWVector&) = delete;
  TKelWVector(TKelWVector&&) = default;
  TKelWVector& operator=(TKelWVector&&) = default;
  ~TKelWVector() override = default;

  // Every vector := (0, 0); the temporary masks are freed.
  void Reset();

  // Bilinear samples of dx and dy. Positions below 1 use column (row) 0
  // without a fraction, positions at or beyond the last column (row) the last
  // one; 0 where an active restricting selection is 0.
  double SampleDx(double x, double y) const { return Sample(field_.X, x, y); }
  double SampleDy(double x, double y) const { return Sample(field_.Y, x, y); }

  // One warp brush application at (X, Y). Mode: 0 drag from (PrevX, PrevY),
  // 1 outward, 2 inward, 3 and 4 rotation, 5 decay toward zero; other modes
  // change nothing.
  void BrushAt(int32_t prevX, int32_t prevY, int32_t x, int32_t y, int32_t mode);
  // Pulls the vectors under the brush (the square's last column and row
  // excluded) toward (TargetDx, TargetDy).
  void BlendTowardVector(int32_t x, int32_t y, double targetDx, double targetDy);
  // The restricting selection (not owned; null for none).
  void SetSelection(const TKelSelect* selection) { selection_ = selection; }
  const TKelSelect* Selection() const { return selection_; }
  // Adds vertical vectors shaping the selected mouth; creates the temporary
  // masks first. A selection box narrower than 3 columns adds nothing.
  void BuildMouthWarp(const TKelSelect& selection);

  // Stores a changed radius (rebuilding the distance table, and the soft mask
  // at hardness 0); always resizes the scratch pair to (2r + 1)².
  void SetRadius(int32_t radius) override;

  TVectorArray& Field() { return field_; }
  const TVectorArray& Field() const { return field_; }
  const TVectorArray& Scratch() const { return scratch_; }
  bool HasTemporaryMasks() const { return mask1_ != nullptr; }
  // Temporary mask 1 carries the lip line; null without temporary masks.
  TKelSelect* TemporaryMask1() { return mask1_.get(); }
  const TKelSelect* TemporaryMask1() const { return mask1_.get(); }
  TKelSelect* TemporaryMask2() { return mask2_.get(); }
  const TKelSelect* TemporaryMask2() const { return mask2_.get(); }
  // Bilinear sample of temporary mask 1 at a field position; 2 x 2
  // neighbourhoods that leave the mask (and a field without masks) give 0.
  double SampleLipMask(double x, double y) const;

 private:
  double Sample(const Array2D<float>& v, double x, double y) const;
  bool Allowed(int32_t x, int32_t y) const;
  void ResizeScratch();

  TVectorArray field_;
  TVectorArray scratch_;
  std::unique_ptr<TKelSelect> mask1_;
  std::unique_ptr<TKelSelect> mask2_;
  const TKelSelect* selection_ = nullptr;
};

}  // namespace vz
