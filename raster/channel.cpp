#include "raster/channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "raster/channel_internal.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vz {

namespace detail {

// Transposes `lines` source lines of `length` bytes (line i at src + i x
// srcStride) into `length` destination lines (dst[j x dstStride + i] =
// src[i x srcStride + j]). Row-major bytes go into column-major planes this
// way, and columns come back out as rows. 16 x 16 tiles are transposed in
// registers: four rounds of byte interleaving (unpack of vector i with vector
// i + 8) rotate the 8-bit (vector, lane) index by one bit each, and four
// rounds swap its halves.
void TransposeBytes(const uint8_t* src, std::size_t srcStride, int32_t length, int32_t lines, uint8_t* dst,
                    std::size_t dstStride) {
  int32_t j0 = 0;
#ifdef __SSE2__
  // Strips of 512 source lines keep the source lines' cache lines hot while
  // four tiles use them, and write 512 bytes of each destination line at a
  // visit (taller strips left the first-level cache and the page tables
  // behind; shorter ones paid a page-table miss per few destination bytes);
  // 16 x 16 tiles inside.
  const int32_t fullLines = lines & ~15;
  const int32_t fullLength = length & ~15;
  for (int32_t s0 = 0; s0 < fullLines; s0 += 512) {
    const int32_t s1 = std::min(fullLines, s0 + 512);
    for (int32_t jt = 0; jt < fullLength; jt += 16) {
      for (int32_t i0 = s0; i0 < s1; i0 += 16) {
        __m128i a[16];
        for (int i = 0; i < 16; ++i)
          a[i] = _mm_loadu_si128(
              reinterpret_cast<const __m128i*>(src + (static_cast<std::size_t>(i0) + i) * srcStride + jt));
        for (int round = 0; round < 4; ++round) {
          __m128i b[16];
          for (int i = 0; i < 8; ++i) {
            b[2 * i] = _mm_unpacklo_epi8(a[i], a[i + 8]);
            b[2 * i + 1] = _mm_unpackhi_epi8(a[i], a[i + 8]);
          }
          for (int i = 0; i < 16; ++i) a[i] = b[i];
        }
        for (int i = 0; i < 16; ++i)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (static_cast<std::size_t>(jt) + i) * dstStride + i0), a[i]);
      }
    }
  }
  for (int32_t i = fullLines; i < lines; ++i)
    for (int32_t j = 0; j < fullLength; ++j)
      dst[static_cast<std::size_t>(j) * dstStride + i] = src[static_cast<std::size_t>(i) * srcStride + j];
  j0 = fullLength;
#endif
  for (int32_t j = j0; j < length; ++j) {
    uint8_t* d = dst + static_cast<std::size_t>(j) * dstStride;
    const uint8_t* s = src + j;
    for (int32_t i = 0; i < lines; ++i, s += srcStride) d[i] = *s;
  }
}

}  // namespace detail

TChannel::TChannel(int32_t width, int32_t height)
    : Corner1{0, 0}, Corner2{0, height}, Corner3{width, 0}, Corner4{width, height}, pixels_(width, height) {}

TChannel TChannel::CreateAt(int32_t width, int32_t height, int32_t left, int32_t top) {
  TChannel c(width, height);
  c.SetOffset(left, top);
  return c;
}

TChannel TChannel::CreateUnfilled(int32_t width, int32_t height) {
  TChannel c;
  c.Corner1 = {0, 0};
  c.Corner2 = {0, height};
  c.Corner3 = {width, 0};
  c.Corner4 = {width, height};
  c.pixels_ = TPixelArray::Unfilled(width, height);
  return c;
}

void TChannel::Clear() {
  if (pixels_.Empty()) return;
  if (pixels_.IsShared()) {
    pixels_ = TPixelArray(Width(), Height());  // fresh zeros; no need to copy first
    return;
  }
  std::memset(pixels_.MutableData(), 0, pixels_.Size());
}

void TChannel::AssignPixels(const TPixelArray& pixels) { pixels_ = pixels; }

void TChannel::LoadFromBuffer(const uint8_t* buffer, std::size_t length, int32_t width, int32_t height) {
  if (width < 0 || height < 0) throw std::invalid_argument("LoadFromBuffer: negative size");
  const std::size_t need = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (length < need || (buffer == nullptr && need > 0))
    throw std::invalid_argument("LoadFromBuffer: buffer smaller than width x height");
  if (Width() < width || Height() < height)
    throw std::invalid_argument("LoadFromBuffer: plane smaller than width x height");
  if (need == 0) return;
  detail::TransposeBytes(buffer, static_cast<std::size_t>(width), width, height, pixels_.MutableData(),
                         static_cast<std::size_t>(Height()));
}

void TChannel::LoadRows(const uint8_t* rows, int32_t width, int32_t firstRow, int32_t rowCount) {
  if (width < 0 || firstRow < 0 || rowCount < 0 || width > Width() || int64_t(firstRow) + rowCount > Height())
    throw std::invalid_argument("LoadRows: rows outside the plane");
  if (width == 0 || rowCount == 0) return;
  if (rows == nullptr) throw std::invalid_argument("LoadRows: no rows");
  detail::TransposeBytes(rows, static_cast<std::size_t>(width), width, rowCount, pixels_.MutableData() + firstRow,
                         static_cast<std::size_t>(Height()));
}

void TChannel::StoreRows(int32_t firstColumn, int32_t width, int32_t firstRow, int32_t rowCount, uint8_t* rows,
                         std::size_t rowStride) const {
  if (firstColumn < 0 || width < 0 || firstRow < 0 || rowCount < 0 || int64_t(firstColumn) + width > Width() ||
      int64_t(firstRow) + rowCount > Height())
    throw std::invalid_argument("StoreRows: block outside the plane");
  if (width == 0 || rowCount == 0) return;
  if (rows == nullptr || rowStride < static_cast<std::size_t>(width))
    throw std::invalid_argument("StoreRows: no room for the rows");
  const std::size_t h = static_cast<std::size_t>(Height());
  detail::TransposeBytes(Data() + static_cast<std::size_t>(firstColumn) * h + static_cast<std::size_t>(firstRow), h,
                         rowCount, width, rows, rowStride);
}

void TChannel::SetPixel(int32_t x, int32_t y, uint8_t value) {
  const int64_t px = int64_t(x) - left_;
  const int64_t py = int64_t(y) - top_;
  if (px < 0 || py < 0 || px >= Width() || py >= Height()) return;
  pixels_.MutableData()[static_cast<std::size_t>(px) * Height() + static_cast<std::size_t>(py)] = value;
}

int32_t TChannel::SampleBilinear(const TChannel* plane, double x, double y) {
  if (plane == nullptr) return 255;
  constexpr double kLimit = 1073741824.0;  // 2^30
  if (!(std::fabs(x) <= kLimit) || !(std::fabs(y) <= kLimit)) return 0;
  // |x|, |y| <= 2^30: the conversions truncate toward zero without overflow.
  int32_t ix = static_cast<int32_t>(x);
  if (x < 0) --ix;
  int32_t iy = static_cast<int32_t>(y);
  if (y < 0) --iy;
  const double fx = x - ix;
  const double fy = y - iy;
  double a, b, c, d;
  const int64_t px = int64_t(ix) - plane->Left();
  const int64_t py = int64_t(iy) - plane->Top();
  if (px >= 0 && py >= 0 && px + 1 < plane->Width() && py + 1 < plane->Height()) {
    const std::size_t h = static_cast<std::size_t>(plane->Height());
    const uint8_t* p = plane->Data() + static_cast<std::size_t>(px) * h + static_cast<std::size_t>(py);
    a = p[0];
    c = p[1];
    b = p[h];
    d = p[h + 1];
  } else {
    a = plane->GetPixel(ix, iy);
    b = plane->GetPixel(ix + 1, iy);
    c = plane->GetPixel(ix, iy + 1);
    d = plane->GetPixel(ix + 1, iy + 1);
  }
  const double top = a + fx * (b - a);
  const double bottom = c + fx * (d - c);
  return static_cast<int32_t>(std::nearbyint(top + fy * (bottom - top)));
}

namespace {

// The rows [first, last) of column px of `plane` that `other` covers, and the
// other plane's column (null when it does not cover the column).
struct CoveredColumn {
  const uint8_t* column = nullptr;
  int32_t first = 0;
  int32_t last = 0;
  int64_t shift = 0;  // other row = this row + shift
};

CoveredColumn Cover(const TChannel& plane, int32_t px, const TChannel& other) {
  CoveredColumn c;
  const int64_t ox = int64_t(px) + plane.Left() - other.Left();
  if (ox < 0 || ox >= other.Width() || other.Height() == 0) return c;
  c.shift = int64_t(plane.Top()) - other.Top();
  c.first = static_cast<int32_t>(std::clamp<int64_t>(-c.shift, 0, plane.Height()));
  c.last = static_cast<int32_t>(std::clamp<int64_t>(int64_t(other.Height()) - c.shift, 0, plane.Height()));
  if (c.last > c.first) c.column = other.Column(static_cast<int32_t>(ox));
  return c;
}

}  // namespace

void TChannel::CopyThroughMask(const TChannel& source, const TChannel* mask) {
  if (&source == this || pixels_.Empty()) return;  // copying a plane onto itself changes nothing
  const int32_t w = Width();
  const int32_t h = Height();
  if (mask == nullptr && SameGeometry(source)) {
    std::memcpy(pixels_.MutableData(), source.Data(), pixels_.Size());
    return;
  }
  uint8_t* dst = pixels_.MutableData();
  for (int32_t px = 0; px < w; ++px) {
    uint8_t* col = dst + static_cast<std::size_t>(px) * h;
    const CoveredColumn s = Cover(*this, px, source);
    if (mask == nullptr) {
      std::memset(col, 0, static_cast<std::size_t>(h));
      if (s.column)
        std::memcpy(col + s.first, s.column + (s.first + s.shift), static_cast<std::size_t>(s.last - s.first));
      continue;
    }
    const CoveredColumn m = Cover(*this, px, *mask);
    if (!m.column) continue;  // mask 0 over the whole column
    for (int32_t py = m.first; py < m.last; ++py) {
      if (m.column[py + m.shift] == 0) continue;
      col[py] = (s.column && py >= s.first && py < s.last) ? s.column[py + s.shift] : 0;
    }
  }
}

}  // namespace vz
