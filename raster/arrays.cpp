/*
 * Allocates pixel storage and separates it before writes, runs a bounded point queue and tests
 * histograms for content. Copies of a pixel array share one block until MutableData finds other
 * holders and gives the caller's holder a block of its own. The queue keeps its points in a vector
 * of fixed size, with head, tail and count moving round it.
 */
#include "raster/arrays.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vz {

TPixelArray::TPixelArray(int32_t width, int32_t height) : width_(width), height_(height) {
  const std::size_t n = detail::CheckedArea(width, height);
  if (n == 0) return;
  // calloc, not a zero fill: a large block comes zeroed from the system, and
  // its pages are only made when first touched, so a plane that stays mostly
  // empty (a selection, a coverage plane) costs little.
  auto* bytes = static_cast<uint8_t*>(std::calloc(n, 1));
  if (bytes == nullptr) throw std::bad_alloc();
  data_ = std::shared_ptr<uint8_t[]>(bytes, [](uint8_t* p) { std::free(p); });
}

TPixelArray TPixelArray::Unfilled(int32_t width, int32_t height) {
  TPixelArray a;
  const std::size_t n = detail::CheckedArea(width, height);
  a.width_ = width;
  a.height_ = height;
  if (n > 0) a.data_ = std::shared_ptr<uint8_t[]>(new uint8_t[n]);  // default-initialised: not set
  return a;
}

uint64_t TPixelArray::NewWriteStamp() {
  // The counter fills the upper 32 bits and leaves the lower 32 for MutableData's increments.
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed) << 32;
}

uint8_t* TPixelArray::MutableData() {
  // Raised even when no copy follows, since the caller may write through the returned pointer.
  ++writeStamp_;
  if (IsShared()) {
    const std::size_t n = Size();
    std::shared_ptr<uint8_t[]> copy(new uint8_t[n]);
    std::memcpy(copy.get(), data_.get(), n);
    data_ = std::move(copy);
  }
  return data_.get();
}

TPointQueue::TPointQueue(int64_t capacity) {
  if (capacity < 0) throw std::invalid_argument("Negative queue capacity");
  items_.resize(static_cast<std::size_t>(capacity));
  capacity_ = capacity;
}

void TPointQueue::Clear() {
  head_ = 0;
  tail_ = 0;
  count_ = 0;
}

void TPointQueue::Push(int32_t x, int32_t y) {
  if (IsFull()) throw std::runtime_error("TPointQueue overflow");
  items_[static_cast<std::size_t>(tail_)] = {x, y};
  // With capacity 4, a push into slot 3 sets the tail back to 0. At capacity 0 the full test
  // throws before anything is indexed.
  if (++tail_ == capacity_) tail_ = 0;
  ++count_;
}

void TPointQueue::Pop(Point& point) {
  if (IsEmpty()) throw std::runtime_error("TPointQueue underflow");
  point = items_[static_cast<std::size_t>(head_)];
  if (++head_ == capacity_) head_ = 0;
  --count_;
}

bool HistogramsNonEmpty(const int32_t* histR, const int32_t* histG, const int32_t* histB) {
  auto nonEmpty = [](const int32_t* h) {
    // 64 bits, as 256 large 32-bit bins could overflow a 32-bit sum.
    int64_t sum = 0;
    for (int i = 0; i < 256; ++i) sum += h[i];
    return sum != 0;
  };
  return nonEmpty(histR) && nonEmpty(histG) && nonEmpty(histB);
}

}  // namespace vz
