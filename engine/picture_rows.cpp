/*
 * Allocates the layer for the turned picture, then passes each strip on to be turned into it.
 */
#include "engine/picture_rows.h"

#include <stdexcept>

namespace vz {

void TOriginalRows::Begin(int32_t width, int32_t height) {
  const bool across = turns_ == 1 || turns_ == 3;
  // Turns 1 and 3 swap the sides: 300 x 200 becomes a 200 x 300 layer.
  layer_ = std::make_unique<TKelLayer>(TKelLayer::CreateUnfilled(across ? height : width, across ? width : height));
  width_ = width;
  height_ = height;
}

void TOriginalRows::Rows(const uint8_t* rows, std::size_t stride, TRowLayout layout, int32_t firstRow, int32_t count) {
  if (!layer_) throw std::logic_error("TOriginalRows: rows before Begin");
  layer_->LoadDecodedRows(rows, stride, layout, width_, height_, firstRow, count, turns_);
}

}  // namespace vz
