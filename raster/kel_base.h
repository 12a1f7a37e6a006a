#pragma once
// TKelBase: size, offset and round brush shared by the paintable raster
// elements (layer, selection, warp field).
//
// The brush is a disk of radius r tested against a squared-distance table
// measured from the centre pixel (r, r), and a soft mask of weights 0..1
// measured from the centre pixel's corner (r + 0.5, r + 0.5). The soft mask is
// a hard-edged radial profile blurred with the plane Gaussian and sampled
// bilinearly, with a faint grain (+-5 %) from the process random source; the
// grain is drawn anew whenever the mask is rebuilt, never per brush step.
//
// The tables are always valid for the current diameter: construction builds
// the radius-0 tables, and BrushTables() rebuilds a soft mask of the wrong
// size (a brush that turned hard keeps its last mask, which a radius change
// then leaves too small) before handing the tables out. Every brush step
// reads the tables through BrushTables().

#include <cstdint>
#include <vector>

#include "raster/arrays.h"

namespace vz {

// R in bits 0-7, G in bits 8-15, B in bits 16-23.
using TColor = uint32_t;
inline constexpr uint8_t ColorR(TColor c) { return static_cast<uint8_t>(c & 0xFF); }
inline constexpr uint8_t ColorG(TColor c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
inline constexpr uint8_t ColorB(TColor c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }
inline constexpr TColor MakeColor(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}

// The brush tables and the data derived from them, rebuilt only together.
// A brush step centred at (X, Y) visits X - r .. X + r by Y - r .. Y + r; the
// pixel (x, y) has table indices i = x - (X - r), j = y - (Y - r).
struct TBrushTables {
  int32_t Radius = 0;
  int32_t Diameter = 1;  // 2r + 1
  // Disk limit L: r² below hardness 255, Round((0.6667 r)²) at 255.
  int64_t Limit = 0;
  // r²: the selection brush always uses the full disk.
  int64_t FullLimit = 0;
  // [i][j] := (r - i)² + (r - j)², Diameter x Diameter.
  dIntArray2 DistanceTable{1, 1, 0};
  // [i][j] weights in 0..1, Diameter x Diameter (see BrushTables()).
  doubleArray2 SoftMask{1, 1, 1.0};
  // [i][j] := Round(SoftMask[i][j] x 255).
  Array2D<uint8_t> Weights{1, 1, 255};
  // Per column i: the rows DiskFirst[i]..DiskLast[i] (inclusive) are those with
  // DistanceTable[i][j] <= Limit; FullFirst/FullLast the same for FullLimit.
  // An empty column has first > last.
  std::vector<int32_t> DiskFirst{0};
  std::vector<int32_t> DiskLast{0};
  std::vector<int32_t> FullFirst{0};
  std::vector<int32_t> FullLast{0};
};

class TKelBase {
 public:
  TKelBase() = default;
  virtual ~TKelBase() = default;
  TKelBase(const TKelBase&) = default;
  TKelBase& operator=(const TKelBase&) = default;
  TKelBase(TKelBase&&) = default;
  TKelBase& operator=(TKelBase&&) = default;

  // Element size and offset (image coordinates of the left and top edge).
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t X() const { return x_; }
  int32_t Y() const { return y_; }

  // Nothing when R equals the radius; else stores R (a negative R as 0),
  // rebuilds the distance table and, below hardness 255, the soft mask.
  virtual void SetRadius(int32_t radius);
  // Nothing when H equals the hardness; else stores H (clamped to 0..255),
  // rebuilds the distance table and, below hardness 255, the soft mask.
  virtual void SetHardness(int32_t hardness);
  // Opacity := ClampByte(O).
  virtual void SetOpacity(int32_t opacity);
  virtual int32_t GetRadius() const { return radius_; }
  virtual TColor GetBrushColor() const { return brushColor_; }

  int32_t GetHardness() const { return hardness_; }
  int32_t GetOpacity() const { return opacity_; }
  int32_t Diameter() const { return tables_.Diameter; }
  // Disk limit L of the current hardness (see TBrushTables).
  int64_t DiskLimit() const { return tables_.Limit; }

  void SetBrushColor(TColor color) { brushColor_ = color; }
  // Stores the offset only (the layer's SetOffset also moves its planes).
  void SetOffset(int32_t x, int32_t y) {
    x_ = x;
    y_ = y;
  }

  // Distance table, disk limits and disk spans for the current radius and
  // hardness.
  void BuildDistanceTable();
  // Soft mask and its byte weights for the current radius and hardness: one
  // uniform draw per entry, i outer, j inner. Radius 0 gives the 1 x 1 mask 1.0
  // and draws nothing.
  void BuildSoftMask();

  // The tables every brush step reads. When the soft mask's size differs from
  // the diameter it is rebuilt first (BuildSoftMask at the current radius and
  // hardness); otherwise nothing is rebuilt and nothing is drawn.
  const TBrushTables& BrushTables();
  // The tables as they are, without the size check (inspection, tests).
  const TBrushTables& CurrentTables() const { return tables_; }

 protected:
  void SetSizeFields(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
  }

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t x_ = 0;
  int32_t y_ = 0;
  TColor brushColor_ = 0;
  int32_t radius_ = 0;
  int32_t hardness_ = 0;
  int32_t opacity_ = 0;
  TBrushTables tables_;
};

}  // namespace vz
