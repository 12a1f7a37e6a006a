#include "raster/channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vz {

TChannel::TChannel(int32_t width, int32_t height)
    : Corner1{0, 0}, Corner2{0, height}, Corner3{width, 0}, Corner4{width, height}, pixels_(width, height) {}

TChannel TChannel::CreateAt(int32_t width, int32_t height, int32_t left, int32_t top) {
  TChannel c(width, height);
  c.SetOffset(left, top);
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
  uint8_t* dst = pixels_.MutableData();
  const std::size_t h = static_cast<std::size_t>(Height());
  // Transposition in square tiles, so that both sides stay in cache.
  constexpr int32_t kTile = 64;
  for (int32_t y0 = 0; y0 < height; y0 += kTile) {
    const int32_t y1 = std::min(height, y0 + kTile);
    for (int32_t x0 = 0; x0 < width; x0 += kTile) {
      const int32_t x1 = std::min(width, x0 + kTile);
      for (int32_t x = x0; x < x1; ++x) {
        uint8_t* col = dst + static_cast<std::size_t>(x) * h;
        const uint8_t* src = buffer + static_cast<std::size_t>(y0) * width + x;
        for (int32_t y = y0; y < y1; ++y, src += width) col[y] = *src;
      }
    }
  }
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
  int32_t ix = static_cast<int32_t>(std::trunc(x));
  if (x < 0) --ix;
  int32_t iy = static_cast<int32_t>(std::trunc(y));
  if (y < 0) --iy;
  const double fx = x - ix;
  const double fy = y - iy;
  const double a = plane->GetPixel(ix, iy);
  const double b = plane->GetPixel(ix + 1, iy);
  const double c = plane->GetPixel(ix, iy + 1);
  const double d = plane->GetPixel(ix + 1, iy + 1);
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
