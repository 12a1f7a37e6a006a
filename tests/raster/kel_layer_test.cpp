/*
 * Checks that a layer keeps its colour planes, its optional alpha plane and its own size and
 * offset in step through copying, loading, storing, turning and resampling. Most tests paint
 * pixels whose values depend on position, run one operation, and compare with a plain per-pixel
 * formula, a copy saved beforehand or the same operation on a single plane. The block-wise
 * conversions are run at one and at eight threads and must give the same bytes. Malformed sizes,
 * strides and ranges are expected to throw std::invalid_argument.
 */
#include "raster/kel_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "raster/kel_select.h"
#include "tests/support/scoped_threads.h"

namespace vz {
namespace {

// Each plane gets its own mix of x and y, so swapped planes, swapped axes or a shifted copy change
// the values. Coordinates include the layer's offset, and the sums wrap modulo 256. Alpha is
// painted only if the layer already has it, so AddAlpha must come first.
void Paint(TKelLayer& l, int seed) {
  for (int x = l.X(); x < l.X() + l.Width(); ++x)
    for (int y = l.Y(); y < l.Y() + l.Height(); ++y) {
      l.R.SetPixel(x, y, static_cast<uint8_t>(x * 7 + y * 3 + seed));
      l.G.SetPixel(x, y, static_cast<uint8_t>(x * 5 + y * 11 + seed));
      l.B.SetPixel(x, y, static_cast<uint8_t>(x + y * 13 + seed));
      if (l.HasAlpha()) l.Alpha()->SetPixel(x, y, static_cast<uint8_t>(x * y + seed));
    }
}

bool SamePlane(const TChannel& a, const TChannel& b) {
  // Geometry is compared first; only then is it valid to read as many bytes from b as a holds.
  return a.SameGeometry(b) && std::memcmp(a.Data(), b.Data(), a.Pixels().Size()) == 0;
}

TEST(LayerLifeCycle, CreateSetSizeAndAlpha) {
  TKelLayer l = TKelLayer::CreateAt(4, 3, 10, 20);
  EXPECT_EQ(l.Area(), (TRect{10, 20, 14, 23}));
  EXPECT_EQ(l.R.Bounds(), l.Area());
  EXPECT_FALSE(l.HasAlpha());
  EXPECT_FALSE(l.HasStrokeCoverage());
  EXPECT_EQ(l.Selection(), nullptr);
  EXPECT_EQ(l.ToneLevelLow, 0.0);
  EXPECT_EQ(l.ToneLevelHigh, 0.0);

  l.R.SetPixel(11, 21, 42);
  l.SetSize(4, 3);  // unchanged size keeps the pixels
  EXPECT_EQ(l.R.GetPixel(11, 21), 42);

  l.AddAlpha();
  ASSERT_TRUE(l.HasAlpha());
  EXPECT_EQ(l.Alpha()->Bounds(), l.Area());
  EXPECT_EQ(l.Alpha()->GetPixel(13, 22), 255);
  // A new alpha plane takes over the corner points too, not just the bounds.
  EXPECT_EQ(l.Alpha()->Corner4, l.R.Corner4);
  l.Alpha()->SetPixel(13, 22, 3);
  l.FillAlpha();
  EXPECT_EQ(l.Alpha()->GetPixel(13, 22), 255);

  l.SetSize(6, 5);  // new size: content lost, every plane at the layer's offset
  EXPECT_EQ(l.Width(), 6);
  EXPECT_EQ(l.R.Bounds(), (TRect{10, 20, 16, 25}));
  EXPECT_EQ(l.B.Bounds(), l.R.Bounds());
  EXPECT_EQ(l.Alpha()->Bounds(), l.R.Bounds());
  EXPECT_EQ(l.R.GetPixel(11, 21), 0);
  // The alpha plane survives the size change but starts opaque again, while the colour planes
  // start at 0.
  EXPECT_EQ(l.Alpha()->GetPixel(15, 24), 255);
  l.RemoveAlpha();
  EXPECT_FALSE(l.HasAlpha());
}

TEST(LayerLifeCycle, StrokeCoverageAndSelectionAreOnlyReferenced) {
  // Both objects are declared outside the inner block, so they outlive the layer that points to
  // them. The coverage is read again after the layer is gone.
  TChannel coverage(20, 20);
  std::memset(coverage.MutableData(), 9, 400);
  TKelSelect sel(20, 20, false);
  {
    TKelLayer l(20, 20);
    l.ClearStrokeMaskRect(TRect{0, 0, 20, 20});  // no coverage: nothing
    l.SetStrokeMask(&coverage);
    l.SetSelection(&sel);
    EXPECT_TRUE(l.HasStrokeCoverage());
    EXPECT_EQ(l.Selection(), &sel);
    // Cut to the plane this clears x 0 to 3 and y 3 to 19; right and bottom are exclusive. The
    // checks below take two cleared corners and the nearest pixel past the right and above the top
    // edge.
    l.ClearStrokeMaskRect(TRect{-5, 3, 4, 25});
  }
  EXPECT_EQ(coverage.GetPixel(3, 3), 0);
  EXPECT_EQ(coverage.GetPixel(0, 19), 0);
  EXPECT_EQ(coverage.GetPixel(4, 3), 9);
  EXPECT_EQ(coverage.GetPixel(3, 2), 9);
}

TEST(LayerCopy, OverlapOnly) {
  TKelLayer dst(100, 100);
  // The source covers 50 to 149 on both axes, so only the quarter from (50, 50) to (99, 99)
  // overlaps.
  TKelLayer src = TKelLayer::CreateAt(100, 100, 50, 50);
  Paint(src, 1);
  Paint(dst, 77);
  const TKelLayer before = dst;
  dst.CopyFrom(src);
  for (int x = 0; x < 100; ++x)
    for (int y = 0; y < 100; ++y) {
      const bool inside = x >= 50 && y >= 50;
      ASSERT_EQ(dst.R.GetPixel(x, y), inside ? src.R.GetPixel(x, y) : before.R.GetPixel(x, y)) << x << "," << y;
      ASSERT_EQ(dst.B.GetPixel(x, y), inside ? src.B.GetPixel(x, y) : before.B.GetPixel(x, y)) << x << "," << y;
    }
  EXPECT_EQ(dst.Area(), (TRect{0, 0, 100, 100}));
  TKelLayer far = TKelLayer::CreateAt(10, 10, 500, 500);
  dst.CopyFrom(far);  // empty overlap
  EXPECT_EQ(dst.R.GetPixel(60, 60), src.R.GetPixel(60, 60));
  const TKelLayer again = dst;
  // Copying a layer onto itself must leave the pixels as they were.
  dst.CopyFrom(dst);
  EXPECT_TRUE(SamePlane(dst.G, again.G));
}

TEST(LayerCopy, AlphaRules) {
  struct Case {
    bool srcAlpha, dstAlpha;
    bool expectAlpha;
    int inside, outside;  // alpha after the copy, -1 for none
  };
  const Case cases[] = {
      {false, false, false, -1, -1},
      {false, true, true, 255, 255},  // the whole plane becomes 255, outside the overlap too
      {true, false, true, 60, 255},   // added (255), then the overlap copied
      {true, true, true, 60, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.srcAlpha << c.dstAlpha);
    // The source starts at (5, 5), so of the two pixels probed below (7, 7) lies in the overlap
    // and (1, 1) outside it.
    TKelLayer src = TKelLayer::CreateAt(10, 10, 5, 5);
    if (c.srcAlpha) {
      src.AddAlpha();
      std::memset(src.Alpha()->MutableData(), 60, 100);
    }
    TKelLayer dst(10, 10);
    if (c.dstAlpha) {
      dst.AddAlpha();
      std::memset(dst.Alpha()->MutableData(), 17, 100);
    }
    dst.CopyFrom(src);
    ASSERT_EQ(dst.HasAlpha(), c.expectAlpha);
    if (!c.expectAlpha) continue;
    EXPECT_EQ(dst.Alpha()->GetPixel(7, 7), c.inside);
    EXPECT_EQ(dst.Alpha()->GetPixel(1, 1), c.outside);
  }
}

TEST(LayerCopy, AssignPlanesSharesUntilTheFirstWrite) {
  TKelLayer history(6, 4);
  history.AddAlpha();
  Paint(history, 5);
  // These arrays are handles on the storage of the history planes, not separate pixel copies; the
  // checks below depend on a write through the layer detaching first.
  const TPixelArray r = history.R.Pixels(), g = history.G.Pixels(), b = history.B.Pixels(),
                    a = history.Alpha()->Pixels();
  TKelLayer l(2, 2);
  l.AssignPlanes(r, g, b, &a, 6, 4);
  EXPECT_EQ(l.Width(), 6);
  EXPECT_EQ(l.Height(), 4);
  ASSERT_TRUE(l.HasAlpha());
  EXPECT_TRUE(l.R.Pixels().SharesWith(r));
  l.R.SetPixel(1, 1, 222);
  l.Alpha()->SetPixel(1, 1, 1);
  // The first write must have given the layer its own storage: the painted value 1 * 7 + 1 * 3 + 5
  // = 15 is still in the shared array, and 222 only in the layer.
  EXPECT_EQ(r[1][1], history.R.GetPixel(1, 1));
  EXPECT_NE(r[1][1], 222);
  EXPECT_EQ(a[1][1], history.Alpha()->GetPixel(1, 1));
  EXPECT_EQ(l.R.GetPixel(1, 1), 222);
  EXPECT_EQ(l.G.GetPixel(2, 3), history.G.GetPixel(2, 3));

  const TPixelArray small(3, 3);
  EXPECT_THROW(l.AssignPlanes(small, g, b, nullptr, 6, 4), std::invalid_argument);
  EXPECT_THROW(l.AssignPlanes(r, g, b, &small, 6, 4), std::invalid_argument);
  // Without an alpha array, an alpha plane of another size would not cover the layer.
  l.AssignPlanes(small, small, small, nullptr, 3, 3);
  EXPECT_EQ(l.Alpha()->Width(), 3);
}

TEST(LayerLoad, PlanesAndDecodedPictures) {
  TKelLayer l(2, 2);
  const uint8_t r[4] = {1, 2, 3, 4}, g[4] = {5, 6, 7, 8}, b[4] = {9, 10, 11, 12};
  // The source is row by row, index y * 2 + x, so (1, 0) is entry 1 and (0, 1) is entry 2. The
  // count 4 has to match width times height, which is why 3 is refused below.
  l.LoadFromPlanes(r, g, b, 4, 2, 2);
  EXPECT_EQ(l.R.GetPixel(1, 0), 2);
  EXPECT_EQ(l.G.GetPixel(0, 1), 7);
  EXPECT_EQ(l.B.GetPixel(1, 1), 12);
  EXPECT_THROW(l.LoadFromPlanes(r, g, b, 3, 2, 2), std::invalid_argument);

  DecodedImage pic;
  pic.Width = 3;
  pic.Height = 1;
  pic.Rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  l.LoadFromIEBitmap(pic);
  EXPECT_EQ(l.Width(), 3);
  EXPECT_EQ(l.Height(), 1);
  EXPECT_EQ(l.R.GetPixel(0, 0), 1);
  EXPECT_EQ(l.G.GetPixel(0, 0), 2);
  EXPECT_EQ(l.B.GetPixel(2, 0), 9);
  EXPECT_FALSE(l.HasAlpha());
  pic.Alpha = {10, 20, 30};
  l.LoadFromIEBitmap(pic);
  ASSERT_TRUE(l.HasAlpha());
  EXPECT_EQ(l.Alpha()->GetPixel(1, 0), 20);
  pic.Alpha.clear();
  l.LoadFromIEBitmap(pic);  // no alpha in the picture: the layer's stays
  EXPECT_EQ(l.Alpha()->GetPixel(1, 0), 20);
  // A 3 x 1 picture needs 9 colour bytes; 8 must be refused rather than read past the end.
  pic.Rgb.resize(8);
  EXPECT_THROW(l.LoadFromIEBitmap(pic), std::invalid_argument);
}

// Sizes across the 16 x 16 tiles and the 256-row strips of the load, against
// a plain per-pixel loop.
TEST(LayerLoad, DecodedPictureEqualsAPlainLoop) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {17, 300}, {300, 17}, {33, 513}, {256, 256}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    DecodedImage pic;
    pic.Width = w;
    pic.Height = h;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    pic.Rgb.resize(n * 3);
    pic.Alpha.resize(n);
    // The i / 5 term breaks the 256-entry period of i * 7, so colour data taken from a wrong row
    // or tile is unlikely to match by chance.
    for (std::size_t i = 0; i < n * 3; ++i) pic.Rgb[i] = static_cast<uint8_t>((i * 7 + i / 5) & 0xFF);
    for (std::size_t i = 0; i < n; ++i) pic.Alpha[i] = static_cast<uint8_t>((i * 13 + 1) & 0xFF);
    TKelLayer l(1, 1);
    l.LoadFromIEBitmap(pic);
    ASSERT_TRUE(l.HasAlpha());
    bool same = true;
    // Stops at the first difference, so a broken load gives one message per size instead of one
    // per pixel.
    for (int y = 0; y < h && same; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        if (l.R.GetPixel(x, y) != pic.Rgb[i * 3] || l.G.GetPixel(x, y) != pic.Rgb[i * 3 + 1] ||
            l.B.GetPixel(x, y) != pic.Rgb[i * 3 + 2] || l.Alpha()->GetPixel(x, y) != pic.Alpha[i]) {
          ADD_FAILURE() << "first difference at (" << x << ", " << y << ")";
          same = false;
          break;
        }
      }
  }
}

// The BGR rows of a rectangle, through the blocked transpose, against a plain
// per-pixel loop: sizes across the 16 x 16 tiles and the 64 x 256 blocks,
// rectangles cut by the layer's edges, a layer at an offset, and planes that
// do not all cover the rectangle; at one and at eight threads.
TEST(LayerStore, BGRRowsEqualAPlainLoop) {
  struct Case {
    int w, h, left, top;
    TRect rect;
    bool shiftG;  // G moved one pixel right: it no longer covers the rectangle
  };
  const Case cases[] = {
      {1, 1, 0, 0, {0, 0, 1, 1}, false},           {1, 300, 0, 0, {0, 0, 1, 300}, false},
      {300, 1, 0, 0, {0, 0, 300, 1}, false},       {17, 300, 0, 0, {0, 0, 17, 300}, false},
      {600, 131, 0, 0, {0, 0, 600, 131}, false},   {513, 257, -7, 5, {-7, 5, 506, 262}, false},
      {513, 257, -7, 5, {3, 20, 400, 201}, false}, {260, 70, 0, 0, {1, 1, 259, 69}, false},
      {40, 30, 2, 3, {2, 3, 42, 33}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " at (" << c.left << ", " << c.top << ") rect "
                                      << c.rect.Left << "," << c.rect.Top << "," << c.rect.Right << "," << c.rect.Bottom
                                      << (c.shiftG ? " G shifted" : ""));
    TKelLayer l = TKelLayer::CreateAt(c.w, c.h, c.left, c.top);
    Paint(l, 17);
    // Only G moves, so column x = 2 of the rectangle lies outside it. The expected bytes come from
    // GetPixel there as well, which means StoreBGR has to agree with GetPixel for pixels a plane
    // does not hold.
    if (c.shiftG) l.G.SetOffset(c.left + 1, c.top);
    const int rw = static_cast<int>(c.rect.Width()), rh = static_cast<int>(c.rect.Height());
    // Built top to bottom with three bytes per pixel in the order blue, green, red, and no padding
    // between rows.
    std::vector<uint8_t> expected;
    for (int y = c.rect.Top; y < c.rect.Bottom; ++y)
      for (int x = c.rect.Left; x < c.rect.Right; ++x) {
        expected.push_back(l.B.GetPixel(x, y));
        expected.push_back(l.G.GetPixel(x, y));
        expected.push_back(l.R.GetPixel(x, y));
      }
    for (int threads : {1, 8}) {
      vz::testing::ScopedThreads scope(threads);
      // Prefilled with a marker, so that bytes StoreBGR skips show up as differences.
      std::vector<uint8_t> got(static_cast<std::size_t>(rw) * rh * 3, 0xA5);
      l.StoreBGR(c.rect, got.data());
      const auto diff = std::mismatch(got.begin(), got.end(), expected.begin());
      EXPECT_TRUE(diff.first == got.end())
          << threads << " threads: first difference at byte " << (diff.first - got.begin());
    }
  }
}

TEST(LayerStore, StoreRowsRefusesABlockOutsideThePlane) {
  TChannel c(10, 8);
  std::vector<uint8_t> rows(100);
  // The arguments are first column, column count, first row, row count, target and stride. Here 5
  // + 6 = 11 passes width 10, and in the next call 4 + 5 = 9 passes height 8.
  EXPECT_THROW(c.StoreRows(5, 6, 0, 1, rows.data(), 10), std::invalid_argument);
  EXPECT_THROW(c.StoreRows(0, 1, 4, 5, rows.data(), 10), std::invalid_argument);
  EXPECT_THROW(c.StoreRows(-1, 1, 0, 1, rows.data(), 10), std::invalid_argument);
  // Four columns need a stride of at least 4 bytes.
  EXPECT_THROW(c.StoreRows(0, 4, 0, 1, rows.data(), 3), std::invalid_argument);
  // An empty block at the far corner is valid, and since nothing is written the target may be
  // null.
  EXPECT_NO_THROW(c.StoreRows(10, 0, 8, 0, nullptr, 0));
}

// Decoded rows into the planes, turned, against the plain formulas: both
// pixel layouts, every quarter turn, sizes across the 16 x 16 tiles and the
// 64 x 256 blocks, rows padded past the width, the picture handed over whole
// and in strips (100 rows: across the blocks; 7 rows: across the tiles); at
// one and at eight threads. The planes are set to 0xA5 first, so that a
// pixel left unwritten shows.
TEST(LayerLoad, DecodedRowsEqualThePlainTurnFormulas) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {1, 37}, {37, 1}, {17, 300}, {300, 17}, {513, 131}, {256, 64}, {700, 300}};
  for (const TRowLayout layout : {TRowLayout::Bgrx, TRowLayout::Rgb}) {
    const int bytes = layout == TRowLayout::Bgrx ? 4 : 3;
    for (const Size& s : sizes) {
      // Five extra bytes per row make the stride differ from the pixel width; code that derives it
      // from the width would drift further with every row.
      const std::size_t stride = static_cast<std::size_t>(bytes * s.w + 5);
      std::vector<uint8_t> rows(stride * static_cast<std::size_t>(s.h));
      std::mt19937 rng(static_cast<unsigned>(s.w * 1000 + s.h + bytes));
      // The padding and the unused fourth byte of BGRX are random too, so reading either as colour
      // would show. The seed depends on size and layout, which keeps a failure repeatable.
      for (uint8_t& v : rows) v = static_cast<uint8_t>(rng());
      // Channel c (0 red, 1 green, 2 blue) of source pixel (x, y).
      const auto source = [&](int x, int y, int c) {
        const uint8_t* p = rows.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * bytes;
        // BGRX stores blue first, so red (c = 0) is at byte 2 and blue (c = 2) at byte 0.
        return layout == TRowLayout::Bgrx ? p[2 - c] : p[c];
      };
      for (int turns = 0; turns < 4; ++turns) {
        const bool across = turns % 2 == 1;
        // An odd number of quarter turns swaps the sides: a 300 x 17 picture needs planes of 17 x
        // 300.
        const int pw = across ? s.h : s.w, ph = across ? s.w : s.h;
        std::vector<uint8_t> expected[3];
        for (int c = 0; c < 3; ++c) {
          expected[c].resize(static_cast<std::size_t>(pw) * ph);
          for (int x = 0; x < pw; ++x)
            for (int y = 0; y < ph; ++y) {
              // Maps a plane pixel back to its source pixel; turns count clockwise. For 300 x 17
              // and one turn, plane pixel (0, 0) comes from source (0, 16), the bottom left
              // corner, and plane pixel (16, 0) from source (0, 0).
              const int sx = turns == 0 ? x : turns == 1 ? y : turns == 2 ? s.w - 1 - x : s.w - 1 - y;
              const int sy = turns == 0 ? y : turns == 1 ? s.h - 1 - x : turns == 2 ? s.h - 1 - y : x;
              // Planes are stored column by column, index x * height + y. The expected bytes
              // follow that order so that they can be compared with Data() directly.
              expected[c][static_cast<std::size_t>(x) * ph + y] = source(sx, sy, c);
            }
        }
        for (const int strip : {s.h, 100, 7})
          for (const int threads : {1, 8}) {
            SCOPED_TRACE(::testing::Message() << (bytes == 4 ? "BGRX " : "RGB ") << s.w << " x " << s.h << ", " << turns
                                              << " turns, strips of " << strip << ", " << threads << " threads");
            vz::testing::ScopedThreads scope(threads);
            TKelLayer l = TKelLayer::CreateUnfilled(pw, ph);
            for (TChannel* p : {&l.R, &l.G, &l.B}) std::memset(p->MutableData(), 0xA5, p->Pixels().Size());
            // Each call gets the full picture height and the strip's first row, because a turned
            // strip's place depends on both: after one turn, source row y0 ends up in column h - 1
            // - y0. The last strip may be shorter, such as 100 and then 31 rows of 131.
            for (int y0 = 0; y0 < s.h; y0 += strip)
              l.LoadDecodedRows(rows.data() + static_cast<std::size_t>(y0) * stride, stride, layout, s.w, s.h, y0,
                                std::min(strip, s.h - y0), turns);
            const TChannel* planes[3] = {&l.R, &l.G, &l.B};
            for (int c = 0; c < 3; ++c) {
              ASSERT_EQ(planes[c]->Width(), pw);
              ASSERT_EQ(planes[c]->Height(), ph);
              const uint8_t* got = planes[c]->Data();
              const auto diff = std::mismatch(expected[c].begin(), expected[c].end(), got);
              EXPECT_TRUE(diff.first == expected[c].end())
                  << "channel " << c << ": first difference at index " << (diff.first - expected[c].begin());
            }
          }
      }
    }
  }
}

TEST(LayerLoad, DecodedRowsRefuseWhatDoesNotFit) {
  // Exactly 4 rows of 6 BGRX pixels, so 24 is the smallest stride that fits.
  std::vector<uint8_t> rows(4 * 6 * 4);
  TKelLayer upright = TKelLayer::CreateUnfilled(6, 4);
  TKelLayer turned = TKelLayer::CreateUnfilled(4, 6);
  const auto load = [&](TKelLayer& l, std::size_t stride, int first, int count, int turns) {
    l.LoadDecodedRows(rows.data(), stride, TRowLayout::Bgrx, 6, 4, first, count, turns);
  };
  EXPECT_THROW(load(upright, 24, 0, 4, 1), std::invalid_argument);  // planes not turned
  // A half turn keeps the picture 6 x 4, so the 4 x 6 planes do not fit.
  EXPECT_THROW(load(turned, 24, 0, 4, 2), std::invalid_argument);
  EXPECT_THROW(load(upright, 24, 0, 4, 4), std::invalid_argument);
  EXPECT_THROW(load(upright, 24, 0, 4, -1), std::invalid_argument);
  EXPECT_THROW(load(upright, 24, 2, 3, 0), std::invalid_argument);  // past the last row
  EXPECT_THROW(load(upright, 24, -1, 1, 0), std::invalid_argument);
  EXPECT_THROW(load(upright, 23, 0, 1, 0), std::invalid_argument);  // rows shorter than 6 pixels
  EXPECT_THROW(upright.LoadDecodedRows(nullptr, 24, TRowLayout::Bgrx, 6, 4, 0, 1, 0), std::invalid_argument);
  // A strip of no rows starting just past the last one is accepted.
  EXPECT_NO_THROW(load(upright, 24, 4, 0, 0));
  EXPECT_NO_THROW(load(turned, 24, 0, 4, 3));
}

// Rows of ARGB words as the window toolkit's converted bitmap holds them.
struct ArgbPicture {
  int w, h;
  std::vector<uint32_t> words;
  // The result only points into words, so the picture must outlive it and words must not be
  // resized while it is in use. hadAlpha is passed separately because the words alone cannot tell
  // an unused top byte from a fully transparent one.
  TArgbRows Rows(bool hadAlpha) const {
    TArgbRows r;
    r.Bits = reinterpret_cast<const uint8_t*>(words.data());
    r.BytesPerLine = int64_t(w) * 4;
    r.Width = w;
    r.Height = h;
    r.HadAlpha = hadAlpha;
    return r;
  }
};

TEST(LayerLoad, BitmapAlphaSurvivesOnlyWithANonZeroByte) {
  // Every alpha byte starts at 0; the loop below changes only that of the last pixel.
  ArgbPicture pic{2, 2, {0x00010203u, 0x00000000u, 0x00FFFFFFu, 0x00102030u}};
  struct Case {
    bool hadAlpha;
    uint32_t alphaOfLast;
    bool keeps;
  };
  // Alpha is kept only when the bitmap is flagged as having it and at least one byte is not 0. A
  // flag with all zeros, or a 0xFF byte without the flag, gives a layer without alpha.
  const Case cases[] = {{false, 0, false}, {false, 0xFF, false}, {true, 0, false}, {true, 7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hadAlpha << " " << c.alphaOfLast);
    pic.words[3] = (c.alphaOfLast << 24) | 0x102030u;
    // Starting with an alpha plane shows that a load which keeps none also removes the old one.
    for (bool startWithAlpha : {false, true}) {
      TKelLayer l(2, 2);
      if (startWithAlpha) l.AddAlpha();
      l.LoadFromBitmap(pic.Rows(c.hadAlpha));
      ASSERT_EQ(l.HasAlpha(), c.keeps);
      EXPECT_EQ(l.R.GetPixel(0, 0), 1);
      EXPECT_EQ(l.G.GetPixel(0, 0), 2);
      EXPECT_EQ(l.B.GetPixel(0, 0), 3);
      EXPECT_EQ(l.R.GetPixel(1, 1), 0x10);
      EXPECT_EQ(l.B.GetPixel(1, 1), 0x30);
      if (c.keeps) {
        EXPECT_EQ(l.Alpha()->GetPixel(1, 1), 7);
        // Once alpha is kept, the zero bytes of the other pixels are taken as they are.
        EXPECT_EQ(l.Alpha()->GetPixel(0, 0), 0);
      }
    }
  }
  // The layer takes the bitmap's size first.
  TKelLayer other(5, 9);
  other.LoadFromBitmap(pic.Rows(false));
  EXPECT_EQ(other.Width(), 2);
  EXPECT_EQ(other.R.Height(), 2);
  TArgbRows bad = pic.Rows(false);
  // Two pixels of 4 bytes need 8 bytes per line.
  bad.BytesPerLine = 4;
  EXPECT_THROW(other.LoadFromBitmap(bad), std::invalid_argument);
}

TEST(LayerGeometry, OffsetCornersAndQuarterTurns) {
  TKelLayer l(5, 3);
  l.AddAlpha();
  Paint(l, 9);
  const TKelLayer old = l;
  l.SetOffset(7, -2);
  EXPECT_EQ(l.X(), 7);
  EXPECT_EQ(l.Alpha()->Left(), 7);
  EXPECT_EQ(l.G.Top(), -2);
  // Back to the origin before turning, so that the coordinates below start at 0 and the final
  // planes can match the bounds of the saved copy.
  l.SetOffset(0, 0);
  l.SetCorners({1, 2}, {3, 4}, {5, 6}, {7, 8});
  EXPECT_EQ(l.B.Corner3, (TPoint{5, 6}));
  EXPECT_EQ(l.Alpha()->Corner4, (TPoint{7, 8}));

  l.Rotate90(true);
  EXPECT_EQ(l.Width(), 3);
  EXPECT_EQ(l.Height(), 5);
  EXPECT_EQ(l.R.GetPixel(0, 0), old.R.GetPixel(4, 0));  // new(x, y) = old(W - 1 - y, x)
  // The opposite turn has to restore every plane exactly, alpha included; quarter turns move
  // pixels without resampling them.
  l.Rotate90(false);
  EXPECT_EQ(l.Width(), 5);
  EXPECT_TRUE(SamePlane(l.R, old.R));
  EXPECT_TRUE(SamePlane(l.G, old.G));
  EXPECT_TRUE(SamePlane(l.B, old.B));
  EXPECT_TRUE(SamePlane(*l.Alpha(), *old.Alpha()));
}

TEST(LayerGeometry, FreeRotationRecentresOnTheOldCentre) {
  TKelLayer zero = TKelLayer::CreateAt(100, 60, 3, 4);
  zero.Rotate(0);
  EXPECT_EQ(zero.Area(), (TRect{3, 4, 103, 64}));
  EXPECT_EQ(zero.R.Bounds(), zero.Area());

  for (double angle : {45.0, 30.0, -17.0}) {
    for (int x0 : {0, 1, -3}) {
      SCOPED_TRACE(::testing::Message() << angle << " at " << x0);
      TKelLayer l = TKelLayer::CreateAt(100, 61, x0, 5);
      l.AddAlpha();
      l.Rotate(angle);
      // The turned size is read from the plane, so the test fixes the layer's agreement with it
      // and the recentring, not the size formula.
      const int w = l.R.Width(), h = l.R.Height();
      EXPECT_EQ(l.Width(), w);
      EXPECT_EQ(l.Height(), h);
      // Old centre minus half the new width. nearbyint sends ties to the even neighbour by
      // default, so a result of -6.5 would become -6; rounding halves away from zero would shift
      // the layer by one pixel.
      EXPECT_EQ(l.X(), static_cast<int>(std::nearbyint(x0 + 100 / 2.0 - w / 2.0)));
      EXPECT_EQ(l.Y(), static_cast<int>(std::nearbyint(5 + 61 / 2.0 - h / 2.0)));
      EXPECT_EQ(l.B.Bounds(), l.Area());
      EXPECT_EQ(l.Alpha()->Bounds(), l.Area());
    }
  }
  TKelLayer square(100, 100);
  square.Rotate(45);
  // The diagonal of 100 x 100 is 141.4, which takes 142 columns; the left edge is then 50 - 71 =
  // -21.
  EXPECT_EQ(square.Width(), 142);
  EXPECT_EQ(square.X(), -21);
}

TEST(LayerGeometry, ResizeAndResizeToWidthFollowThePlanes) {
  TKelLayer l(40, 30);
  l.AddAlpha();
  Paint(l, 3);
  l.Resize(20, 15);
  EXPECT_EQ(l.Area(), (TRect{0, 0, 20, 15}));
  EXPECT_EQ(l.Alpha()->Width(), 20);
  // Heights that do not divide evenly by the change in width. No particular rounding is asked for,
  // only that the layer reports the height its planes really got.
  for (int h : {1000, 999, 7}) {
    for (int w = 1; w <= 12; ++w) {
      TKelLayer m(10, h);
      m.ResizeToWidth(w);
      ASSERT_EQ(m.Height(), m.R.Height()) << w << " of " << h;
      ASSERT_EQ(m.Width(), m.R.Width());
      ASSERT_EQ(m.G.Height(), m.R.Height());
    }
  }
}

TEST(LayerGeometry, ResampleFromRectFillsEveryPlaneAtItsOwnSize) {
  TKelLayer src(40, 40);
  src.AddAlpha();
  Paint(src, 1);
  TKelLayer dst(10, 10);
  dst.AddAlpha();
  dst.ResampleFromRect(src, TRect{0, 0, 20, 20});
  // The same resampling done on a lone plane of the target's size gives the expected pixels. It is
  // reused for alpha, which must come from the source's alpha plane and not from a colour.
  TChannel ref(10, 10);
  ref.ResampleFromRect(src.G, TRect{0, 0, 20, 20});
  EXPECT_TRUE(SamePlane(dst.G, ref));
  ref.ResampleFromRect(*src.Alpha(), TRect{0, 0, 20, 20});
  EXPECT_TRUE(SamePlane(*dst.Alpha(), ref));
  EXPECT_EQ(dst.Width(), 10);
}

}  // namespace
}  // namespace vz
