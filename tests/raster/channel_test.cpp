/*
 * Checks the pixel plane TChannel through its public calls: placement in image coordinates, reads
 * and writes beyond the edges, bilinear sampling, masked copying, loading from row-ordered bytes,
 * and sharing of pixel storage. Each test builds its own planes, often with Ramp, so no state
 * passes between tests. Several compare raw bytes, which depends on columns being stored one after
 * another: pixel (x, y) of the plane sits at x * height + y.
 */
#include "raster/channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace vz {
namespace {

// Gives each pixel of the small planes used here a different value, none of them 0, so a misplaced
// read cannot pass for the 0 returned outside the plane.
TChannel Ramp(int32_t w, int32_t h, int32_t left, int32_t top) {
  TChannel c = TChannel::CreateAt(w, h, left, top);
  for (int32_t x = 0; x < w; ++x)
    for (int32_t y = 0; y < h; ++y) c.SetPixel(left + x, top + y, uint8_t(1 + x * 10 + y));
  return c;
}

TEST(Channel, CreationSetsSizeOffsetAndCorners) {
  const TChannel c = TChannel::CreateAt(5, 3, 10, 20);
  EXPECT_EQ(c.Width(), 5);
  EXPECT_EQ(c.Height(), 3);
  EXPECT_EQ(c.Left(), 10);
  EXPECT_EQ(c.Top(), 20);
  EXPECT_EQ(c.Corner1, (TPoint{0, 0}));
  // Corners are relative to the plane and leave out the offset 10, 20. The second is the bottom
  // left and the third the top right.
  EXPECT_EQ(c.Corner2, (TPoint{0, 3}));
  EXPECT_EQ(c.Corner3, (TPoint{5, 0}));
  EXPECT_EQ(c.Corner4, (TPoint{5, 3}));
  EXPECT_EQ(c.GetPixel(12, 21), 0);
  EXPECT_THROW(TChannel(-1, 2), std::invalid_argument);
  const TChannel empty(0, 0);
  // A plane without pixels is valid and still answers reads.
  EXPECT_EQ(empty.GetPixel(0, 0), 0);
}

TEST(Channel, ImageCoordinatesReadZeroAndIgnoreWritesOutside) {
  TChannel c = Ramp(5, 5, 10, 20);
  EXPECT_EQ(c.GetPixel(10, 20), c.Column(0)[0]);
  EXPECT_EQ(c.GetPixel(14, 24), c.Column(4)[4]);
  // The plane covers columns 10..14 and rows 20..24, so the first four points miss by one. The
  // extreme ones would overflow a 32-bit subtraction of the offset, as in INT32_MIN - 10.
  const int32_t outside[][2] = {{9, 20}, {15, 20}, {10, 19}, {10, 25}, {INT32_MIN, 20}, {INT32_MAX, INT32_MAX}};
  for (const auto& p : outside) {
    EXPECT_EQ(c.GetPixel(p[0], p[1]), 0);
    const std::vector<uint8_t> before(c.Data(), c.Data() + 25);
    c.SetPixel(p[0], p[1], 99);
    EXPECT_EQ(std::vector<uint8_t>(c.Data(), c.Data() + 25), before);
  }
  c.SetPixel(11, 22, 200);
  EXPECT_EQ(c.Column(1)[2], 200);
  // Moving the offset leaves the pixels alone: what was image point (11, 22) is now (1, 2).
  c.SetOffset(0, 0);
  EXPECT_EQ(c.GetPixel(1, 2), 200);
  EXPECT_EQ(c.Corner4, (TPoint{5, 5}));
}

TEST(Channel, SampleBilinear) {
  TChannel c = TChannel::CreateAt(2, 2, 10, 20);
  c.SetPixel(10, 20, 5);
  c.SetPixel(11, 20, 100);
  c.SetPixel(10, 21, 50);
  c.SetPixel(11, 21, 9);
  EXPECT_EQ(c.SampleBilinear(10, 20), 5);
  EXPECT_EQ(c.SampleBilinear(11, 21), 9);
  EXPECT_EQ(c.SampleBilinear(9.5, 20), 2);    // half of 5, tie to even
  EXPECT_EQ(c.SampleBilinear(10.5, 20), 52);  // 52.5 -> 52
  // The middle of all four pixels: (5 + 100 + 50 + 9) / 4 = 41.
  EXPECT_EQ(c.SampleBilinear(10.5, 20.5), 41);
  // A null plane samples as 255, unlike a point outside an existing plane, which reads 0.
  EXPECT_EQ(TChannel::SampleBilinear(nullptr, 3, 4), 255);

  // An integral negative coordinate samples the same pixel as a floor would.
  TChannel n = TChannel::CreateAt(3, 1, -2, 0);
  n.SetPixel(-2, 0, 10);
  n.SetPixel(-1, 0, 30);
  EXPECT_EQ(n.SampleBilinear(-1, 0), 30);
  EXPECT_EQ(n.SampleBilinear(-2, 0), 10);
  EXPECT_EQ(n.SampleBilinear(-1.5, 0), 20);

  const double inf = std::numeric_limits<double>::infinity();
  // Non-finite coordinates and those beyond the int32_t range must give 0; -3e9 is finite but
  // below INT32_MIN.
  for (double bad : {std::nan(""), inf, -inf, 1e300, -3e9}) EXPECT_EQ(c.SampleBilinear(bad, 20), 0) << bad;
}

TEST(Channel, CopyThroughMask) {
  // Source covers columns 2..7 and rows 3..8, so it meets the 4 x 4 destination only at columns 2
  // and 3 of row 3.
  const TChannel src = Ramp(6, 6, 2, 3);
  TChannel dst = Ramp(4, 4, 0, 0);
  const std::vector<uint8_t> before(dst.Data(), dst.Data() + 16);

  TChannel zeroMask = TChannel::CreateAt(4, 4, 0, 0);
  dst.CopyThroughMask(src, &zeroMask);
  EXPECT_EQ(std::vector<uint8_t>(dst.Data(), dst.Data() + 16), before);

  // A mask at another offset: pixels outside it count as masked out.
  TChannel mask = TChannel::CreateAt(2, 4, 2, 0);
  for (int32_t x = 2; x < 4; ++x)
    for (int32_t y = 0; y < 4; ++y) mask.SetPixel(x, y, 255);
  dst.CopyThroughMask(src, &mask);
  for (int32_t x = 0; x < 4; ++x)
    for (int32_t y = 0; y < 4; ++y) {
      // Where the mask is set, a Source pixel out of reach still overwrites the destination with
      // 0, as in rows 0 to 2. The index into before is column times height plus row.
      const uint8_t expected = x >= 2 ? src.GetPixel(x, y) : before[size_t(x) * 4 + size_t(y)];
      EXPECT_EQ(dst.GetPixel(x, y), expected) << x << "," << y;
    }

  // No mask: every pixel takes Source, 0 where Source does not reach.
  dst.CopyThroughMask(src, nullptr);
  for (int32_t x = 0; x < 4; ++x)
    for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(dst.GetPixel(x, y), src.GetPixel(x, y));

  // With equal size and offset the copy must match byte for byte.
  TChannel same = TChannel::CreateAt(6, 6, 2, 3);
  same.CopyThroughMask(src, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(same.Data(), same.Data() + 36), std::vector<uint8_t>(src.Data(), src.Data() + 36));
}

TEST(Channel, LoadFromBufferTransposesRowsAndRefusesShortInput) {
  // Sizes that are not multiples of the tile size; the taller and wider ones
  // span several strips of rows (loading) and of columns (storing back).
  const std::pair<int32_t, int32_t> sizes[] = {{70, 67}, {37, 1100}, {1300, 21}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    std::vector<uint8_t> rows(size_t(w) * h);
    // i * 7 alone repeats every 256 bytes; the i / 251 term breaks that period, so swapped blocks
    // show up.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 7 + i / 251);
    // The plane is larger than the input both ways, so loading has to step by the plane's own
    // column height and leave column w at 0.
    TChannel c(w + 1, h + 2);
    c.LoadFromBuffer(rows.data(), rows.size(), w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t k = 0; k < w; ++k) ASSERT_EQ(c.Column(k)[y], rows[size_t(y) * w + size_t(k)]);
    EXPECT_EQ(c.Column(w)[0], 0);
    std::vector<uint8_t> back(rows.size());
    c.StoreRows(0, w, 0, h, back.data(), size_t(w));
    ASSERT_EQ(back, rows);
    // One byte too few, and below one column too few, must be refused with an exception.
    EXPECT_THROW(c.LoadFromBuffer(rows.data(), rows.size() - 1, w, h), std::invalid_argument);
    TChannel small(w - 1, h);
    EXPECT_THROW(small.LoadFromBuffer(rows.data(), rows.size(), w, h), std::invalid_argument);
  }
}

TEST(Channel, CopyOnWriteKeepsHoldersApart) {
  TChannel a = Ramp(4, 3, 0, 0);
  TChannel b(1, 1);
  b.AssignPixels(a.Pixels());
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Height(), 3);
  EXPECT_EQ(b.Data(), a.Data());  // shared, not copied
  // The first write to shared pixels has to give b its own copy; a keeps the 1 that Ramp put
  // there.
  b.SetPixel(0, 0, 77);
  EXPECT_EQ(b.GetPixel(0, 0), 77);
  EXPECT_EQ(a.GetPixel(0, 0), 1);

  TChannel c(1, 1);
  c.AssignPixels(a.Pixels());
  // Clearing one holder must also detach it: c still reads 1 + 1 x 10 + 1 = 12.
  a.Clear();
  EXPECT_EQ(c.GetPixel(1, 1), 12);
  EXPECT_EQ(a.GetPixel(1, 1), 0);

  // A sole holder writes in place.
  TChannel solo = Ramp(3, 3, 0, 0);
  const uint8_t* data = solo.Data();
  solo.SetPixel(1, 1, 9);
  solo.Clear();
  EXPECT_EQ(solo.Data(), data);

  // An array without columns gives a 0 x 0 plane.
  TChannel d(2, 2);
  d.AssignPixels(TPixelArray());
  EXPECT_EQ(d.Width(), 0);
  EXPECT_EQ(d.Height(), 0);
  EXPECT_EQ(d.GetPixel(0, 0), 0);
}

}  // namespace
}  // namespace vz
