/*
 * Checks the small containers and tables the raster code builds on: a fixed-capacity point queue,
 * the neighbour offsets, the histogram test and the two-dimensional arrays. The queue tests cover
 * order across the wrap and that a refused call throws without altering the contents.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "raster/arrays.h"

namespace vz {

TEST(PointQueue, WrapsAroundInFirstInFirstOutOrder) {
  TPointQueue q(3);
  q.Push(1, 1);
  q.Push(2, 2);
  q.Push(3, 3);
  TPointQueue::Point p{};
  q.Pop(p);
  EXPECT_EQ(p.x, 1);
  q.Push(4, 4);  // tail wraps to 0
  for (int expected : {2, 3, 4}) {
    q.Pop(p);
    EXPECT_EQ(p.x, expected);
    EXPECT_EQ(p.y, expected);
  }
  EXPECT_TRUE(q.IsEmpty());
}

TEST(PointQueue, OverflowAndUnderflowLeaveTheQueueUnchanged) {
  TPointQueue q(2);
  TPointQueue::Point p{};
  try {
    q.Pop(p);
    // Reached only if Pop did not throw, so a missing exception fails the test.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TPointQueue underflow");
  }
  EXPECT_TRUE(q.IsEmpty());
  q.Push(5, 6);
  q.Push(7, 8);
  try {
    q.Push(9, 9);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TPointQueue overflow");
  }
  // The refused third point must not have replaced either stored one, as the two pops below
  // confirm.
  EXPECT_EQ(q.Count(), 2);
  q.Pop(p);
  EXPECT_EQ(p.x, 5);
  q.Pop(p);
  EXPECT_EQ(p.y, 8);
  q.Clear();
  EXPECT_TRUE(q.IsEmpty());
}

TEST(NeighbourOffsets, FourNeighbourhoodLeadsTheEightInTheSameOrder) {
  const TOffset expected[8] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}, {1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(NeighbourOffsets8[i].dx, expected[i].dx);
    EXPECT_EQ(NeighbourOffsets8[i].dy, expected[i].dy);
  }
  for (int i = 0; i < 4; ++i) {
    // Both tables are held to the same first four entries, so index i means the same direction in
    // either.
    EXPECT_EQ(NeighbourOffsets4[i].dx, expected[i].dx);
    EXPECT_EQ(NeighbourOffsets4[i].dy, expected[i].dy);
  }
}

TEST(HistogramsNonEmpty, IgnoresTheLargestBinEntry) {
  int32_t full[257] = {}, empty[257] = {};
  full[10] = 3;
  // Entry 256 lies past the 256 bins, so even 99 there leaves this histogram empty.
  empty[256] = 99;
  EXPECT_TRUE(HistogramsNonEmpty(full, full, full));
  EXPECT_FALSE(HistogramsNonEmpty(full, empty, full));
  EXPECT_FALSE(HistogramsNonEmpty(full, full, empty));
}

TEST(Arrays, LayoutIsColumnMajorAndSizesAreChecked) {
  dIntArray2 a(3, 4);
  a[2][3] = 7;
  // Column 2, row 3 with height 4 is element 2 x 4 + 3 = 11.
  EXPECT_EQ(a.Data()[2 * 4 + 3], 7);
  EXPECT_THROW(TPixelArray(-1, 3), std::invalid_argument);
  EXPECT_THROW(doubleArray2(2, -3), std::invalid_argument);
  TPixelArray empty(0, 5);
  EXPECT_TRUE(empty.Empty());
  TVectorArray v{Array2D<float>(2, 2), Array2D<float>(2, 2)};
  v.X[1][0] = 0.5f;
  EXPECT_EQ(v.X.Data()[2], 0.5f);
}

}  // namespace vz
