// The red-eye panel's numbers against values worked out by hand.

#include "panels/redeye_math.h"

#include <gtest/gtest.h>

namespace vz {
namespace {

TEST(RedEyeMath, ThresholdsFeatherAndClamps) {
  // Size bar 0, 20, 50 -> edit 30, 50, 80 -> b 0.8, 0.48, 0.3.
  EXPECT_DOUBLE_EQ(RedEyeSaturation(30), 0.8);
  EXPECT_DOUBLE_EQ(RedEyeSaturation(50), 0.48);
  EXPECT_DOUBLE_EQ(RedEyeSaturation(80), 0.3);
  // A typed 0 or 1000 reads clamped into 30..80.
  EXPECT_DOUBLE_EQ(RedEyeSaturation(0), 0.8);
  EXPECT_DOUBLE_EQ(RedEyeSaturation(1000), 0.3);
  EXPECT_EQ(RedEyeExpandCount(100000), 6);
  EXPECT_EQ(RedEyeExpandCount(-3), 0);
  EXPECT_EQ(RedEyeExpandCount(3), 3);
  // Measures 100 and 300 feather by 300 / 140; nothing counted: 1.0.
  EXPECT_NEAR(RedEyeFeather(300), 2.142857, 1e-6);
  EXPECT_DOUBLE_EQ(RedEyeFeather(0), 1.0);
  EXPECT_DOUBLE_EQ(RedEyeFeather(139), 1.0);
}

TEST(RedEyeMath, MarkPoints) {
  // 100 % -> 200 % with the origin at (-50, 0): image (100, 40) shows at
  // screen (150, 80) and measures back to (100, 40).
  EXPECT_EQ(RedEyeScreenPoint({100, 40}, {-50, 0}, 2.0), (TPoint{150, 80}));
  EXPECT_EQ(RedEyeImagePoint({150, 80}, {-50, 0}, 200), (TPoint{100, 40}));
  // Below 100 % a mark snaps to the first image pixel of its screen pixel.
  EXPECT_EQ(RedEyeImagePoint({10, 11}, {0, 0}, 33), (TPoint{30, 33}));
  // Trunc toward zero also for negative offsets (a click in the grey margin).
  EXPECT_EQ(RedEyeImagePoint({3, 1}, {10, 10}, 200), (TPoint{-3, -4}));
}

TEST(RedEyeMath, ExpandRectangleIsTheShownImageArea) {
  // 200 %, origin (-800, -600), client 400 x 300 -> (400, 300, 600, 450).
  EXPECT_EQ(RedEyeExpandRect(400, 300, {-800, -600}, 200, 4000, 3000), (TRect{400, 300, 600, 450}));
  // 100 % from (0, 0): the client rectangle itself, clipped to the picture.
  EXPECT_EQ(RedEyeExpandRect(400, 300, {0, 0}, 100, 4000, 3000), (TRect{0, 0, 400, 300}));
  EXPECT_EQ(RedEyeExpandRect(400, 300, {0, 0}, 100, 250, 3000), (TRect{0, 0, 250, 300}));
  // A centred small picture: the margins clip away.
  EXPECT_EQ(RedEyeExpandRect(400, 300, {100, 50}, 100, 200, 200), (TRect{0, 0, 200, 200}));
}

}  // namespace
}  // namespace vz
