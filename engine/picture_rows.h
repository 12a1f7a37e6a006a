#pragma once
// Decoded pictures handed over strip by strip: the receiver interface of
// the decoders (DecodePictureRows, TmyCMS::LoadImageWithCMS) and the
// receiver that builds a new document's original layer from the rows, so
// that a picture is never held whole beside its planes.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "raster/kel_layer.h"

namespace vz {

class IPictureRows {
 public:
  virtual ~IPictureRows() = default;
  // The picture's size, before its rows. Called again, with the rows coming
  // again from the first, when a decode that failed part way is started over
  // by another decoder.
  virtual void Begin(int32_t width, int32_t height) = 0;
  // Count rows from FirstRow, row k at Rows + k x Stride; the bytes are
  // valid only during the call.
  virtual void Rows(const uint8_t* rows, std::size_t stride, TRowLayout layout, int32_t firstRow, int32_t count) = 0;
};

// The rows into the R, G, B planes of a layer at (0, 0), turned clockwise by
// QuarterTurns (0..3) on the way (TKelLayer::LoadDecodedRows): the layer
// that LayerFromBitmap makes of the whole bitmap.
class TOriginalRows final : public IPictureRows {
 public:
  explicit TOriginalRows(int32_t quarterTurns) : turns_(quarterTurns) {}
  void Begin(int32_t width, int32_t height) override;
  void Rows(const uint8_t* rows, std::size_t stride, TRowLayout layout, int32_t firstRow, int32_t count) override;
  // The layer (null before Begin); every pixel is set once every row has come.
  std::unique_ptr<TKelLayer> Take() { return std::move(layer_); }

 private:
  int32_t turns_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::unique_ptr<TKelLayer> layer_;
};

}  // namespace vz
