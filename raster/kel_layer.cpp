/*
 * Keeps a picture as separate red, green and blue planes, with an optional alpha plane and an
 * optional stroke coverage plane, and moves pixels between them and other layers, bitmaps and
 * decoded rows. The planes are column-major, so loaders and StoreBGR work in strips or blocks and
 * transpose between row order and column order. Rectangles are in image coordinates, and a plane
 * index comes from subtracting that plane's offset. Operations that change the plane size
 * generally end with SetSizeFields, because the base class holds its own copy of width and height.
 * Alpha is created, refilled or dropped along the way, so code here tests for it before use.
 */
#include "raster/kel_layer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/core/numbers.h"
#include "raster/channel_internal.h"
#include "raster/parallel.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vz {
namespace {

// Copies the rectangle `overlap` (image coordinates) from `src` into `dst`,
// where plane column 0 / row 0 of each lies at the element offset given with
// it. Columns and rows outside either plane are skipped.
void CopyOverlap(TChannel& dst, int32_t dstX, int32_t dstY, const TChannel& src, int32_t srcX, int32_t srcY,
                 const TRect& overlap) {
  // The right and bottom edges are summed in 64 bits and capped at INT32_MAX, so a plane placed
  // near the end of the coordinate range gives a shortened rectangle, not an overflow.
  const TRect dr{dstX, dstY, static_cast<int32_t>(std::min<int64_t>(int64_t(dstX) + dst.Width(), INT32_MAX)),
                 static_cast<int32_t>(std::min<int64_t>(int64_t(dstY) + dst.Height(), INT32_MAX))};
  const TRect sr{srcX, srcY, static_cast<int32_t>(std::min<int64_t>(int64_t(srcX) + src.Width(), INT32_MAX)),
                 static_cast<int32_t>(std::min<int64_t>(int64_t(srcY) + src.Height(), INT32_MAX))};
  // After both intersections each x and y in r is valid in both planes, which the unchecked
  // pointer arithmetic below depends on.
  const TRect r = Intersect(Intersect(overlap, dr), sr);
  if (r.IsEmpty()) return;
  uint8_t* d = dst.MutableData();
  const uint8_t* s = src.Data();
  const std::size_t dh = static_cast<std::size_t>(dst.Height()), sh = static_cast<std::size_t>(src.Height());
  const std::size_t len = static_cast<std::size_t>(r.Height());
  // One column's overlap is a contiguous run, so a single memcpy per column is enough. With dstX =
  // 10 and srcX = 4, image column 12 goes from source column 8 to destination column 2.
  for (int64_t x = r.Left; x < r.Right; ++x)
    std::memcpy(d + static_cast<std::size_t>(x - dstX) * dh + static_cast<std::size_t>(int64_t(r.Top) - dstY),
                s + static_cast<std::size_t>(x - srcX) * sh + static_cast<std::size_t>(int64_t(r.Top) - srcY), len);
}

// Sets the whole plane, whatever its offset. The emptiness test keeps memset from being handed the
// data pointer of a plane without pixels.
void Fill(TChannel& plane, uint8_t value) {
  if (!plane.Pixels().Empty()) std::memset(plane.MutableData(), value, plane.Pixels().Size());
}

}  // namespace

TKelLayer::TKelLayer(int32_t width, int32_t height) : TKelLayer(width, height, 0, 0) {}

// The size fields are set by hand because the layer starts out default-constructed and its planes
// are swapped in afterwards. The layer offset stays (0, 0).
TKelLayer TKelLayer::CreateUnfilled(int32_t width, int32_t height) {
  TKelLayer l;
  l.R = TChannel::CreateUnfilled(width, height);
  l.G = TChannel::CreateUnfilled(width, height);
  l.B = TChannel::CreateUnfilled(width, height);
  l.SetSizeFields(width, height);
  return l;
}

// The planes are created at (left, top) already, so only the base class still has to store the
// offset. The qualified call does that without moving the planes a second time.
TKelLayer::TKelLayer(int32_t width, int32_t height, int32_t left, int32_t top)
    : R(TChannel::CreateAt(width, height, left, top)),
      G(TChannel::CreateAt(width, height, left, top)),
      B(TChannel::CreateAt(width, height, left, top)) {
  SetSizeFields(width, height);
  TKelBase::SetOffset(left, top);
}

// An unchanged size returns early and keeps the pixels. Any other size replaces the planes, so old
// pixels are not carried over, and an existing alpha plane comes back fully opaque at the new
// size.
void TKelLayer::SetSize(int32_t width, int32_t height) {
  if (width == width_ && height == height_) return;
  R = TChannel::CreateAt(width, height, x_, y_);
  G = TChannel::CreateAt(width, height, x_, y_);
  B = TChannel::CreateAt(width, height, x_, y_);
  SetSizeFields(width, height);
  if (alpha_) {
    alpha_ = TChannel::CreateAt(width, height, x_, y_);
    Fill(*alpha_, 255);
  }
}

// Replaces any alpha plane already present with an opaque one. The corners are taken from R so
// that all the planes of the layer describe the same quadrilateral.
void TKelLayer::AddAlpha() {
  alpha_ = TChannel::CreateAt(width_, height_, x_, y_);
  Fill(*alpha_, 255);
  alpha_->Corner1 = R.Corner1;
  alpha_->Corner2 = R.Corner2;
  alpha_->Corner3 = R.Corner3;
  alpha_->Corner4 = R.Corner4;
}

void TKelLayer::FillAlpha() {
  if (alpha_) Fill(*alpha_, 255);
}

// The rectangle is in image coordinates and is clipped to the coverage plane, so it may reach
// outside. Without a coverage plane nothing happens.
void TKelLayer::ClearStrokeMaskRect(const TRect& rect) {
  if (!strokeCoverage_) return;
  TChannel& c = *strokeCoverage_;
  const TRect r = Intersect(rect, c.Bounds());
  if (r.IsEmpty()) return;
  uint8_t* d = c.MutableData();
  const std::size_t h = static_cast<std::size_t>(c.Height());
  // Only the rows of the clipped rectangle are zeroed in each column, as one run starting at r.Top
  // - c.Top().
  for (int64_t x = r.Left; x < r.Right; ++x)
    std::memset(d + static_cast<std::size_t>(x - c.Left()) * h + static_cast<std::size_t>(int64_t(r.Top) - c.Top()), 0,
                static_cast<std::size_t>(r.Height()));
}

// Copies only where the two areas overlap; this layer keeps its size and offset. Alpha is settled
// first: a source with alpha gives this layer an opaque plane to copy into, while a source without
// alpha makes the existing plane opaque everywhere, even outside the overlap.
void TKelLayer::CopyFrom(const TKelLayer& source) {
  if (&source == this) return;
  if (source.HasAlpha() && !HasAlpha())
    AddAlpha();
  else if (HasAlpha() && !source.HasAlpha())
    FillAlpha();
  const TRect overlap = Intersect(Area(), source.Area());
  if (overlap.IsEmpty()) return;
  CopyOverlap(R, x_, y_, source.R, source.x_, source.y_, overlap);
  CopyOverlap(G, x_, y_, source.G, source.x_, source.y_, overlap);
  CopyOverlap(B, x_, y_, source.B, source.x_, source.y_, overlap);
  // The source having alpha implies that alpha_ exists here, since AddAlpha ran above if it was
  // missing.
  if (source.HasAlpha()) CopyOverlap(*alpha_, x_, y_, *source.alpha_, source.x_, source.y_, overlap);
}

// All array sizes are checked before the first assignment, so a mismatch throws with the layer
// untouched. When a is null, an alpha plane that already has the new size keeps its values.
void TKelLayer::AssignPlanes(const TPixelArray& r, const TPixelArray& g, const TPixelArray& b, const TPixelArray* a,
                             int32_t width, int32_t height) {
  auto fits = [width, height](const TPixelArray& p) { return p.Width() == width && p.Height() == height; };
  if (!fits(r) || !fits(g) || !fits(b) || (a && !fits(*a)))
    throw std::invalid_argument("AssignPlanes: an array differs from the given size");
  R.AssignPixels(r);
  G.AssignPixels(g);
  B.AssignPixels(b);
  if (a) {
    if (!alpha_) {
      // Starts as an empty plane that only carries the layer's offset and R's corners;
      // AssignPixels below brings in the pixels.
      alpha_ = TChannel::CreateAt(0, 0, x_, y_);
      alpha_->Corner1 = R.Corner1;
      alpha_->Corner2 = R.Corner2;
      alpha_->Corner3 = R.Corner3;
      alpha_->Corner4 = R.Corner4;
    }
    alpha_->AssignPixels(*a);
  } else if (alpha_ && (alpha_->Width() != width || alpha_->Height() != height)) {
    // An alpha plane of the old size would no longer cover the layer.
    const TChannel old = *alpha_;
    alpha_ = TChannel::CreateAt(width, height, old.Left(), old.Top());
    Fill(*alpha_, 255);
  }
  SetSizeFields(width, height);
}

void TKelLayer::LoadFromPlanes(const uint8_t* rBuffer, const uint8_t* gBuffer, const uint8_t* bBuffer,
                               std::size_t length, int32_t width, int32_t height) {
  R.LoadFromBuffer(rBuffer, length, width, height);
  G.LoadFromBuffer(gBuffer, length, width, height);
  B.LoadFromBuffer(bBuffer, length, width, height);
}

// Takes 32-bit pixels with alpha in the top byte. Sizes and row length are checked before SetSize,
// so a bad bitmap leaves the layer as it was. The alpha plane is made ready before the copy and
// removed at the end if it proved to carry nothing.
void TKelLayer::LoadFromBitmap(const TArgbRows& bitmap) {
  const int32_t w = bitmap.Width, h = bitmap.Height;
  if (w < 0 || h < 0) throw std::invalid_argument("LoadFromBitmap: negative size");
  if (w > 0 && h > 0 && (bitmap.Bits == nullptr || bitmap.BytesPerLine < int64_t(w) * 4))
    throw std::invalid_argument("LoadFromBitmap: rows shorter than the width");
  SetSize(w, h);
  const bool had = bitmap.HadAlpha;
  if (!HasAlpha()) AddAlpha();
  if (!had) FillAlpha();

  // Pixels land at image (x, y); the part of the bitmap outside the planes
  // (a layer away from the origin) is not written.
  const int64_t px0 = std::max<int64_t>(0, R.Left()), px1 = std::min<int64_t>(w, int64_t(R.Left()) + R.Width());
  // If R.Top() is 4 and both heights are 10, the planes cover image rows 4 to 13, so bitmap rows 4
  // to 9 are copied and land in plane rows 0 to 5.
  const int64_t py0 = std::max<int64_t>(0, R.Top()), py1 = std::min<int64_t>(h, int64_t(R.Top()) + R.Height());
  // The scan covers the whole bitmap, including pixels that fall outside the planes, so whether
  // alpha is kept does not depend on the layer's offset.
  uint8_t maxAlpha = 0;
  if (had) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = bitmap.Bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap.BytesPerLine);
      for (int32_t x = 0; x < w; ++x) {
        uint32_t word;
        // memcpy reads the word without asking for four-byte alignment of the row.
        std::memcpy(&word, row + static_cast<std::size_t>(x) * 4, 4);
        maxAlpha = std::max(maxAlpha, static_cast<uint8_t>(word >> 24));
      }
    }
  }
  if (px0 < px1 && py0 < py1) {
    uint8_t* pr = R.MutableData();
    uint8_t* pg = G.MutableData();
    uint8_t* pb = B.MutableData();
    uint8_t* pa = had ? alpha_->MutableData() : nullptr;
    const std::size_t ph = static_cast<std::size_t>(R.Height());
    // Alpha is indexed with its own height and offset, not with those of R.
    const std::size_t ah = had ? static_cast<std::size_t>(alpha_->Height()) : 0;
    // Blocks of rows, so that each column receives a contiguous run.
    constexpr int64_t kBlock = 16;
    for (int64_t y0 = py0; y0 < py1; y0 += kBlock) {
      const int64_t y1 = std::min(py1, y0 + kBlock);
      for (int64_t x = px0; x < px1; ++x) {
        const std::size_t col = static_cast<std::size_t>(x - R.Left()) * ph;
        const std::size_t acol = had ? static_cast<std::size_t>(x - alpha_->Left()) * ah : 0;
        for (int64_t y = y0; y < y1; ++y) {
          uint32_t word;
          std::memcpy(&word,
                      bitmap.Bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap.BytesPerLine) +
                          static_cast<std::size_t>(x) * 4,
                      4);
          const std::size_t py = static_cast<std::size_t>(y - R.Top());
          // Red sits in bits 16 to 23 here, the reverse of TColor, where it is in the low byte. A
          // word 0x80FF4020 gives alpha 128, red 255, green 64 and blue 32.
          pr[col + py] = static_cast<uint8_t>(word >> 16);
          pg[col + py] = static_cast<uint8_t>(word >> 8);
          pb[col + py] = static_cast<uint8_t>(word);
          if (pa) pa[acol + static_cast<std::size_t>(y - alpha_->Top())] = static_cast<uint8_t>(word >> 24);
        }
      }
    }
  }
  // maxAlpha is also 0 when HadAlpha is false, because the scan is skipped then. Both a bitmap
  // without alpha and one whose alpha is zero throughout therefore leave a layer without an alpha
  // plane.
  if (maxAlpha == 0) RemoveAlpha();
}

// Pixels go in by plane index, so the layer's offset plays no part, unlike in LoadFromBitmap. The
// picture is checked before anything is resized.
void TKelLayer::LoadFromIEBitmap(const DecodedImage& bitmap) {
  CheckDecodedImage(bitmap);
  const int32_t w = bitmap.Width, h = bitmap.Height;
  if (w != width_ || h != height_) SetSize(w, h);
  const std::size_t stride = static_cast<std::size_t>(w);
  // Strips of rows are split into row-major planes and transposed tile by
  // tile into the column-major channels; a pixel-by-pixel scatter would touch
  // one cache line of every column for each row.
  constexpr int32_t kStrip = 256;
  {
    // Limiting the copy to the plane size keeps LoadRows within R.
    const int32_t cw = std::min(w, R.Width()), ch = std::min(h, R.Height());
    if (cw > 0 && ch > 0) {
      // The scratch is sized for the tallest strip and reused for each one.
      const std::size_t n = static_cast<std::size_t>(cw) * static_cast<std::size_t>(std::min(kStrip, ch));
      std::vector<uint8_t> r(n), g(n), b(n);
      for (int32_t y0 = 0; y0 < ch; y0 += kStrip) {
        // The last strip may be shorter: 600 rows are taken as 256, 256 and 88.
        const int32_t rows = std::min(kStrip, ch - y0);
        for (int32_t y = 0; y < rows; ++y) {
          // Source rows are packed RGB triples with no padding; stride counts pixels, hence the
          // factor 3.
          const uint8_t* row = bitmap.Rgb.data() + static_cast<std::size_t>(y0 + y) * stride * 3;
          const std::size_t o = static_cast<std::size_t>(y) * static_cast<std::size_t>(cw);
          for (int32_t x = 0; x < cw; ++x) {
            r[o + static_cast<std::size_t>(x)] = row[3 * x];
            g[o + static_cast<std::size_t>(x)] = row[3 * x + 1];
            b[o + static_cast<std::size_t>(x)] = row[3 * x + 2];
          }
        }
        R.LoadRows(r.data(), cw, y0, rows);
        G.LoadRows(g.data(), cw, y0, rows);
        B.LoadRows(b.data(), cw, y0, rows);
      }
    }
  }
  if (bitmap.HasAlpha()) {
    if (!alpha_) AddAlpha();
    TChannel& a = *alpha_;
    // The limits are computed again from the alpha plane's own size.
    const int32_t cw = std::min(w, a.Width()), ch = std::min(h, a.Height());
    if (cw > 0 && ch > 0) {
      std::vector<uint8_t> strip(static_cast<std::size_t>(cw) * static_cast<std::size_t>(std::min(kStrip, ch)));
      for (int32_t y0 = 0; y0 < ch; y0 += kStrip) {
        const int32_t rows = std::min(kStrip, ch - y0);
        for (int32_t y = 0; y < rows; ++y)
          std::memcpy(strip.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(cw),
                      bitmap.Alpha.data() + static_cast<std::size_t>(y0 + y) * stride, static_cast<std::size_t>(cw));
        a.LoadRows(strip.data(), cw, y0, rows);
      }
    }
  }
}

namespace {

// Pixels X0 .. X0 + N - 1 of a decoded row split into runs of red, green and
// blue bytes; Reversed puts pixel X0 + N - 1 first.
template <TRowLayout L, bool Reversed>
void SplitRun(const uint8_t* __restrict row, int64_t x0, int32_t n, uint8_t* __restrict r, uint8_t* __restrict g,
              uint8_t* __restrict b) {
  // Bgrx pixels are four bytes with blue first and the last byte ignored; Rgb pixels are three
  // bytes with red first. Green is byte 1 in both, so it needs no constant.
  constexpr int kBytes = L == TRowLayout::Bgrx ? 4 : 3;
  constexpr int kR = L == TRowLayout::Bgrx ? 2 : 0;
  constexpr int kB = L == TRowLayout::Bgrx ? 0 : 2;
  const uint8_t* __restrict p = row + x0 * kBytes;
  int32_t i = 0;
#ifdef __SSE2__
  // Only the forward Bgrx case has a vector path; the other combinations go entirely through the
  // scalar loop below.
  if constexpr (L == TRowLayout::Bgrx && !Reversed) {
    // Sixteen 32-bit words at a time: each byte lane shifted down, masked and
    // packed back to bytes (every value fits both saturating packs).
    const __m128i low = _mm_set1_epi32(0xFF);
    // Runs only while 16 whole pixels remain, so it never reads past the run. For n = 100 it
    // handles 96 pixels and leaves 4 to the scalar loop.
    for (; i + 16 <= n; i += 16, p += 64) {
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
      const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
      // Shifts of 0, 8 and 16 select blue, green and red. The packs keep the order v0 to v3, so
      // output byte i + k belongs to pixel k of this group.
      const auto lane = [&](int shift) {
        const __m128i s = _mm_cvtsi32_si128(shift);
        const __m128i a0 = _mm_and_si128(_mm_srl_epi32(v0, s), low);
        const __m128i a1 = _mm_and_si128(_mm_srl_epi32(v1, s), low);
        const __m128i a2 = _mm_and_si128(_mm_srl_epi32(v2, s), low);
        const __m128i a3 = _mm_and_si128(_mm_srl_epi32(v3, s), low);
        return _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
      };
      _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), lane(0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(g + i), lane(8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), lane(16));
    }
  }
#endif
  // Carries on from where i and p were left. When reversed with n = 4, source pixels 0, 1, 2, 3
  // are stored at 3, 2, 1, 0.
  for (; i < n; ++i, p += kBytes) {
    const int32_t k = Reversed ? n - 1 - i : i;
    r[k] = p[kR];
    g[k] = p[1];
    b[k] = p[kB];
  }
}

// See TKelLayer::LoadDecodedRows; the planes are pr, pg, pb, already checked.
template <TRowLayout L>
void LoadTurnedRows(const uint8_t* rows, std::size_t stride, int32_t w, int32_t h, int32_t firstRow, int32_t rowCount,
                    int32_t turns, uint8_t* pr, uint8_t* pg, uint8_t* pb) {
  // The number of bytes written to the three planes, computed in 64 bits because the product can
  // exceed 32.
  const int64_t work = int64_t(w) * rowCount * 3;
  if (turns == 1 || turns == 3) {
    // A source row is a whole plane column (W bytes): column H - 1 - y for a
    // clockwise turn, column y reversed for a counter-clockwise one.
    detail::ParallelForChunks(0, rowCount, 8, work, [&](int64_t first, int64_t last) {
      // k counts within the rows passed in and y within the whole picture. Each source row fills a
      // column of its own, so chunks never write the same bytes. With h = 100 and firstRow = 10,
      // row k = 0 becomes column 89 for a clockwise turn and column 10 for the other.
      for (int64_t k = first; k < last; ++k) {
        const uint8_t* row = rows + static_cast<std::size_t>(k) * stride;
        const int64_t y = firstRow + k;
        const std::size_t col =
            static_cast<std::size_t>(turns == 1 ? int64_t(h) - 1 - y : y) * static_cast<std::size_t>(w);
        if (turns == 1)
          SplitRun<L, false>(row, 0, w, pr + col, pg + col, pb + col);
        else
          SplitRun<L, true>(row, 0, w, pr + col, pg + col, pb + col);
      }
    });
    return;
  }
  // No turn or a half turn: blocks of 64 source rows x 256 plane columns are
  // split into row-major scratch, then transposed into the column-major
  // planes (64 rows are one cache line of each column). A half turn reads
  // each block's pixels and rows in reverse.
  constexpr int32_t kRows = 64;
  constexpr int32_t kCols = 256;
  // Both block counts round up, so a partial block at the bottom or right edge is still visited.
  const int64_t rowBlocks = (int64_t(rowCount) + kRows - 1) / kRows;
  const int64_t colBlocks = (int64_t(w) + kCols - 1) / kCols;
  const std::size_t ph = static_cast<std::size_t>(h);
  detail::ParallelForChunks(0, rowBlocks * colBlocks, 4, work, [&](int64_t first, int64_t last) {
    // Each chunk allocates its own scratch, one block per colour, so threads share only the
    // planes, where their blocks do not overlap.
    std::vector<uint8_t> scratch(static_cast<std::size_t>(3 * kRows * kCols));
    uint8_t* sr = scratch.data();
    uint8_t* sg = sr + kRows * kCols;
    uint8_t* sb = sg + kRows * kCols;
    for (int64_t t = first; t < last; ++t) {
      // Blocks are numbered along a row first. With w = 600 there are 3 blocks across, so t = 5
      // gives r0 = 64, c0 = 512 and a narrow block of m = 88 columns.
      const int32_t r0 = static_cast<int32_t>(t / colBlocks) * kRows;
      const int32_t c0 = static_cast<int32_t>(t % colBlocks) * kCols;
      const int32_t n = std::min(kRows, rowCount - r0);
      const int32_t m = std::min(kCols, w - c0);
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t* row = rows + static_cast<std::size_t>(r0 + i) * stride;
        if (turns == 0) {
          SplitRun<L, false>(row, c0, m, sr + i * kCols, sg + i * kCols, sb + i * kCols);
        } else {
          // Plane column c0 + j is source column W - 1 - c0 - j; source row
          // firstRow + r0 + i is plane row H - 1 - (firstRow + r0 + i).
          const int32_t j = n - 1 - i;
          // The source run ends where the c0 columns already taken from the right begin. With w =
          // 600, c0 = 512 and m = 88 it starts at source column 0, and its last pixel comes first
          // in the scratch.
          SplitRun<L, true>(row, int64_t(w) - c0 - m, m, sr + j * kCols, sg + j * kCols, sb + j * kCols);
        }
      }
      // For a half turn the block's last source row is its top plane row. With h = 100, firstRow =
      // 0, r0 = 64 and n = 36 the block starts at plane row 0; the block with r0 = 0 and n = 64
      // starts at row 36.
      const int64_t y0 = turns == 0 ? int64_t(firstRow) + r0 : int64_t(h) - firstRow - r0 - n;
      const std::size_t at = static_cast<std::size_t>(c0) * ph + static_cast<std::size_t>(y0);
      // The scratch rows are kCols apart even when the block is narrower, while neighbouring plane
      // columns are ph bytes apart.
      detail::TransposeBytes(sr, kCols, m, n, pr + at, ph);
      detail::TransposeBytes(sg, kCols, m, n, pg + at, ph);
      detail::TransposeBytes(sb, kCols, m, n, pb + at, ph);
    }
  });
}

// Both rectangles exclude their right and bottom edges, so equal edges still count as covered.
bool PlaneCovers(const TChannel& plane, const TRect& rect) {
  const TRect b = plane.Bounds();
  return rect.Left >= b.Left && rect.Top >= b.Top && rect.Right <= b.Right && rect.Bottom <= b.Bottom;
}

}  // namespace

// Writes one strip of a picture, so a decoder can deliver it in several calls. firstRow places the
// strip in the unturned picture, and rows points at the strip's first row. The planes must already
// have the turned size, and all checks come before the first write. Alpha is not touched.
void TKelLayer::LoadDecodedRows(const uint8_t* rows, std::size_t stride, TRowLayout layout, int32_t sourceWidth,
                                int32_t sourceHeight, int32_t firstRow, int32_t rowCount, int32_t quarterTurns) {
  if (quarterTurns < 0 || quarterTurns > 3) throw std::invalid_argument("LoadDecodedRows: turn outside 0..3");
  if (sourceWidth < 0 || sourceHeight < 0 || firstRow < 0 || rowCount < 0 ||
      int64_t(firstRow) + rowCount > sourceHeight)
    throw std::invalid_argument("LoadDecodedRows: rows outside the picture");
  // An odd number of quarter turns swaps the sides: a 600 x 400 picture needs planes 400 wide and
  // 600 high.
  const bool across = quarterTurns == 1 || quarterTurns == 3;
  const int32_t pw = across ? sourceHeight : sourceWidth;
  const int32_t ph = across ? sourceWidth : sourceHeight;
  for (const TChannel* c : {&R, &G, &B})
    if (c->Width() != pw || c->Height() != ph)
      throw std::invalid_argument("LoadDecodedRows: planes of another size than the turned picture");
  // An empty strip returns before the buffer is looked at, so rows may be null then.
  if (sourceWidth == 0 || rowCount == 0) return;
  const std::size_t pixelBytes = layout == TRowLayout::Bgrx ? 4 : 3;
  if (rows == nullptr || stride < pixelBytes * static_cast<std::size_t>(sourceWidth))
    throw std::invalid_argument("LoadDecodedRows: rows shorter than the width");
  // The pointers are fetched here, before the work is split up, and the chunks then write through
  // them directly.
  uint8_t* pr = R.MutableData();
  uint8_t* pg = G.MutableData();
  uint8_t* pb = B.MutableData();
  // The layout becomes a template argument, so the pixel loops contain no test for it.
  if (layout == TRowLayout::Bgrx)
    LoadTurnedRows<TRowLayout::Bgrx>(rows, stride, sourceWidth, sourceHeight, firstRow, rowCount, quarterTurns, pr, pg,
                                     pb);
  else
    LoadTurnedRows<TRowLayout::Rgb>(rows, stride, sourceWidth, sourceHeight, firstRow, rowCount, quarterTurns, pr, pg,
                                    pb);
}

// Writes the rectangle, given in image coordinates, as packed BGR rows without padding; out must
// hold width x height x 3 bytes. Alpha is ignored.
void TKelLayer::StoreBGR(const TRect& rect, uint8_t* out) const {
  if (rect.IsEmpty()) return;
  const int32_t w = static_cast<int32_t>(rect.Width());
  const int32_t h = static_cast<int32_t>(rect.Height());
  const std::size_t outRow = static_cast<std::size_t>(w) * 3;
  // The block path below addresses plane columns directly and needs the rectangle inside all three
  // planes. A rectangle that sticks out of one of them is read through GetPixel, pixel by pixel.
  if (!PlaneCovers(R, rect) || !PlaneCovers(G, rect) || !PlaneCovers(B, rect)) {
    uint8_t* d = out;
    for (int32_t y = rect.Top; y < rect.Bottom; ++y)
      for (int32_t x = rect.Left; x < rect.Right; ++x) {
        *d++ = B.GetPixel(x, y);
        *d++ = G.GetPixel(x, y);
        *d++ = R.GetPixel(x, y);
      }
    return;
  }
  // Blocks of 64 rows x 256 columns: each plane's block is transposed into
  // row-major scratch (64 rows are one cache line of each column), then the
  // three are interleaved. Reading the column-major planes pixel by pixel
  // along a row would touch a cache line per pixel.
  constexpr int32_t kRows = 64;
  constexpr int32_t kCols = 256;
  const int64_t strips = (int64_t(h) + kRows - 1) / kRows;
  // The work is divided by strips of 64 rows. Each strip owns its rows of out, so bands do not
  // write to the same bytes.
  ParallelForBands(0, strips, int64_t(w) * h * 3, [&](int64_t first, int64_t last) {
    std::vector<uint8_t> scratch(static_cast<std::size_t>(3 * kRows * kCols));
    uint8_t* sb = scratch.data();
    uint8_t* sg = sb + kRows * kCols;
    uint8_t* sr = sg + kRows * kCols;
    for (int64_t strip = first; strip < last; ++strip) {
      const int32_t y0 = rect.Top + static_cast<int32_t>(strip * kRows);
      // The last strip takes what is left: a height of 100 gives strips of 64 and 36 rows.
      const int32_t rows = static_cast<int32_t>(std::min<int64_t>(kRows, int64_t(rect.Bottom) - y0));
      for (int32_t x0 = rect.Left; x0 < rect.Right; x0 += kCols) {
        const int32_t cols = static_cast<int32_t>(std::min<int64_t>(kCols, int64_t(rect.Right) - x0));
        // Each plane subtracts its own offset to turn image coordinates into plane indices.
        B.StoreRows(x0 - B.Left(), cols, y0 - B.Top(), rows, sb, kCols);
        G.StoreRows(x0 - G.Left(), cols, y0 - G.Top(), rows, sg, kCols);
        R.StoreRows(x0 - R.Left(), cols, y0 - R.Top(), rows, sr, kCols);
        for (int32_t k = 0; k < rows; ++k) {
          // The block's place in out is relative to the rectangle, not to the image: in a
          // rectangle starting at x = 10, the second block has x0 = 266 and begins 768 bytes into
          // the row.
          uint8_t* d =
              out + static_cast<std::size_t>(y0 - rect.Top + k) * outRow + static_cast<std::size_t>(x0 - rect.Left) * 3;
          const uint8_t* pb = sb + k * kCols;
          const uint8_t* pg = sg + k * kCols;
          const uint8_t* pr = sr + k * kCols;
          for (int32_t c = 0; c < cols; ++c) {
            d[3 * c] = pb[c];
            d[3 * c + 1] = pg[c];
            d[3 * c + 2] = pr[c];
          }
        }
      }
    }
  });
}

// Keeps the base fields and the planes' offsets equal. The base version is not virtual, so a call
// through a TKelBase reference would change the fields alone and leave the planes behind.
void TKelLayer::SetOffset(int32_t x, int32_t y) {
  TKelBase::SetOffset(x, y);
  R.SetOffset(x, y);
  G.SetOffset(x, y);
  B.SetOffset(x, y);
  if (alpha_) alpha_->SetOffset(x, y);
}

void TKelLayer::SetCorners(const TPoint& p1, const TPoint& p2, const TPoint& p3, const TPoint& p4) {
  // Alpha() is null for a layer without alpha, so each pointer is tested; the later loops of this
  // form rely on the same test.
  for (TChannel* c : {&R, &G, &B, Alpha()}) {
    if (!c) continue;
    c->Corner1 = p1;
    c->Corner2 = p2;
    c->Corner3 = p3;
    c->Corner4 = p4;
  }
}

void TKelLayer::Rotate90(bool counterClockwise) {
  for (TChannel* c : {&R, &G, &B, Alpha()}) {
    if (!c) continue;
    if (counterClockwise)
      c->Rotate90CCW();
    else
      c->Rotate90CW();
  }
  // A quarter turn swaps width and height, so the size is read back from a turned plane.
  SetSizeFields(R.Width(), R.Height());
}

// Rotates every plane, then moves the layer so that its centre stays put although the planes may
// have changed size.
void TKelLayer::Rotate(double angle) {
  const int32_t w = width_, h = height_;
  for (TChannel* c : {&R, &G, &B, Alpha()})
    if (c) c->Rotate(angle);
  const int32_t nw = R.Width(), nh = R.Height();
  // Old left edge plus half the old width gives the centre, and half the new width is taken off
  // again. With x_ = 10, w = 100 and nw = 140 the new left edge is 10 + 50 - 70 = -10.
  const int32_t nx = RoundToInt(static_cast<double>(x_) + w / 2.0 - nw / 2.0);
  const int32_t ny = RoundToInt(static_cast<double>(y_) + h / 2.0 - nh / 2.0);
  SetOffset(nx, ny);
  SetSizeFields(nw, nh);
}

void TKelLayer::Resize(int32_t width, int32_t height) {
  for (TChannel* c : {&R, &G, &B, Alpha()})
    if (c) c->Resize(width, height);
  // The size comes from R, not from the arguments, so the fields match what the plane really
  // became.
  SetSizeFields(R.Width(), R.Height());
}

void TKelLayer::ResizeToWidth(int32_t width) {
  for (TChannel* c : {&R, &G, &B, Alpha()})
    if (c) c->ResizeToWidth(width);
  // The height follows from the plane's own resize, so it can only be learned from R afterwards.
  SetSizeFields(R.Width(), R.Height());
}

// Alpha is resampled only when both layers have it; it is neither added nor removed here.
void TKelLayer::ResampleFromRect(const TKelLayer& source, const TRect& rect) {
  R.ResampleFromRect(source.R, rect);
  G.ResampleFromRect(source.G, rect);
  B.ResampleFromRect(source.B, rect);
  if (alpha_ && source.alpha_) alpha_->ResampleFromRect(*source.alpha_, rect);
}

}  // namespace vz
