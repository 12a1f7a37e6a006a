#pragma once
// The array types of planes, masks, kernels and vector fields.
//
// Two-dimensional arrays are indexed [x][y]: one contiguous block per array,
// column after column, so column x starts at x * Height. Sizes are 32-bit,
// their products 64-bit and indices std::size_t. A negative size throws
// std::invalid_argument; a zero size gives an empty array that nothing
// indexes.
//
// TPixelArray is shared storage with copy on write: copying a TPixelArray
// shares the bytes (history snapshots rely on it); the first write through a
// holder while the bytes are shared copies them first. Reading never copies.
// Take a mutable pointer once before a loop (never per pixel), and never
// inside a parallel region: the use count is not a synchronisation point.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vz {

namespace detail {
inline std::size_t CheckedArea(int32_t width, int32_t height) {
  if (width < 0 || height < 0) throw std::invalid_argument("Negative array size");
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}
}  // namespace detail

template <typename T>
class Array2D {
 public:
  Array2D() = default;
  Array2D(int32_t width, int32_t height, T fill = T{})
      : data_(detail::CheckedArea(width, height), fill), width_(width), height_(height) {}

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Empty() const { return data_.empty(); }
  T* Data() { return data_.data(); }
  const T* Data() const { return data_.data(); }
  T* operator[](std::size_t x) { return data_.data() + x * static_cast<std::size_t>(height_); }
  const T* operator[](std::size_t x) const { return data_.data() + x * static_cast<std::size_t>(height_); }
  void Fill(T value) { std::fill(data_.begin(), data_.end(), value); }

 private:
  std::vector<T> data_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

using dIntArray = std::vector<int32_t>;
using dIntArray2 = Array2D<int32_t>;
using doubleArray2 = Array2D<double>;
// Hard selection masks: one byte per pixel (0 or 1), contiguous columns.
using TBoolArray = Array2D<uint8_t>;

// A displacement field: horizontal and vertical components, [x][y].
struct TVectorArray {
  Array2D<float> X;
  Array2D<float> Y;
};

class TPixelArray {
 public:
  TPixelArray() = default;
  // W columns of H zero bytes.
  TPixelArray(int32_t width, int32_t height);
  // W columns of H bytes whose values are not set: only for a caller that
  // writes every byte before anything reads it (it saves the zero fill).
  static TPixelArray Unfilled(int32_t width, int32_t height);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  std::size_t Size() const { return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_); }
  bool Empty() const { return Size() == 0; }

  const uint8_t* Data() const { return data_.get(); }
  const uint8_t* Column(int32_t x) const { return data_.get() + static_cast<std::size_t>(x) * height_; }
  const uint8_t* operator[](std::size_t x) const { return data_.get() + x * static_cast<std::size_t>(height_); }

  // Writable access; copies the bytes first when another holder shares them.
  uint8_t* MutableData();
  uint8_t* MutableColumn(int32_t x) { return MutableData() + static_cast<std::size_t>(x) * height_; }

  bool IsShared() const { return data_ && data_.use_count() > 1; }
  bool SharesWith(const TPixelArray& other) const { return data_ && data_ == other.data_; }
  // This holder and Other share the bytes and nothing else holds them.
  bool SharedOnlyWith(const TPixelArray& other) const {
    return data_ && data_ == other.data_ && data_.use_count() == 2;
  }

  // A value that changes with every MutableData() call through this holder
  // and differs between holders: unchanged, with the same Data(), means that
  // nothing was written through this holder meanwhile (its bytes may still
  // change through another holder that owns them alone).
  uint64_t WriteStamp() const { return writeStamp_; }

  TPixelArray(const TPixelArray& other)
      : data_(other.data_), width_(other.width_), height_(other.height_), writeStamp_(NewWriteStamp()) {}
  TPixelArray& operator=(const TPixelArray& other) {
    data_ = other.data_;
    width_ = other.width_;
    height_ = other.height_;
    writeStamp_ = NewWriteStamp();
    return *this;
  }
  TPixelArray(TPixelArray&&) noexcept = default;
  TPixelArray& operator=(TPixelArray&&) noexcept = default;

 private:
  // Holders start 2^32 apart, so that the stamps of two holders never meet.
  static uint64_t NewWriteStamp();

  std::shared_ptr<uint8_t[]> data_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint64_t writeStamp_ = NewWriteStamp();
};

// A fixed-capacity ring buffer of points for region fills.
class TPointQueue {
 public:
  struct Point {
    int32_t x;
    int32_t y;
  };
  explicit TPointQueue(int64_t capacity);

  bool IsEmpty() const { return count_ == 0; }
  bool IsFull() const { return count_ >= capacity_; }
  int64_t Count() const { return count_; }
  int64_t Capacity() const { return capacity_; }
  void Clear();
  // Throws std::runtime_error("TPointQueue overflow") when full; the queue is unchanged.
  void Push(int32_t x, int32_t y);
  // Throws std::runtime_error("TPointQueue underflow") when empty; the queue is unchanged.
  void Pop(Point& point);

 private:
  std::vector<Point> items_;
  int64_t head_ = 0;
  int64_t tail_ = 0;
  int64_t capacity_ = 0;
  int64_t count_ = 0;
};

struct TOffset {
  int32_t dx;
  int32_t dy;
};
// The first four entries of the 8-neighbourhood are the 4-neighbourhood in
// the same order; code that walks only those relies on it.
inline constexpr TOffset NeighbourOffsets8[8] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}, {1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
inline constexpr TOffset NeighbourOffsets4[4] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};

// Histograms of 257 entries: bins 0..255 and the largest bin at 256. True when
// bins 0..255 are not all zero in each of the three.
bool HistogramsNonEmpty(const int32_t* histR, const int32_t* histG, const int32_t* histB);

}  // namespace vz
