/*
 * Pins down the rounding, division, clamping and rectangle arithmetic that other code builds on.
 * The cases sit where implementations tend to differ: halves, negative numbers, values beyond the
 * int range, NaN and empty rectangles. The functions keep no state, so the tests can run in any
 * order.
 */
#include "platform/core/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/core/rect.h"

namespace vz {

TEST(Numbers, RoundIsHalfToEvenAndTruncTowardZero) {
  const struct {
    double in;
    double out;
  } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {2.4999, 2}};
  for (const auto& c : cases) EXPECT_EQ(Round(c.in), c.out) << c.in;
  // A float argument must follow the same rule for halves as a double.
  EXPECT_EQ(Round(2.5f), 2.0f);
  EXPECT_EQ(Trunc(-1.7), -1.0);
  EXPECT_EQ(Trunc(1.7), 1.0);
}

TEST(Numbers, DivRoundHalfEvenIsTheExactQuotientRounded) {
  const struct {
    int64_t num, den, out;
  } cases[] = {{5, 2, 2},
               {7, 2, 4},
               {-5, 2, -2},
               {-7, 2, -4},
               {0, 3, 0},
               {4, 3, 1},
               {5, 3, 2},
               {-4, 3, -1},
               {-5, 3, -2},
               {255 * 128, 256, 128},
               {INT64_MAX, 1, INT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(DivRoundHalfEven(c.num, c.den), c.out) << c.num << "/" << c.den;
  // With numbers this small a double represents halves exactly, and nearbyint in the default
  // rounding mode sends them to the even neighbour, so it can serve as the reference.
  for (int64_t num = -1000; num <= 1000; ++num)
    for (int64_t den = 1; den <= 17; ++den)
      ASSERT_EQ(DivRoundHalfEven(num, den), static_cast<int64_t>(std::nearbyint(double(num) / double(den))))
          << num << "/" << den;
}

TEST(Numbers, FloorDivMatchesTheMathematicalFloor) {
  // The built-in division cuts toward zero and would give 0 here.
  EXPECT_EQ(FloorDiv(-1, 2), -1);
  EXPECT_EQ(FloorDiv(-2, 2), -1);
  EXPECT_EQ(FloorDiv(3, 2), 1);
  EXPECT_EQ(FloorDiv(-3, 4), -1);
}

TEST(Numbers, ConversionsToIntAreDefinedForEveryDouble) {
  const double inf = std::numeric_limits<double>::infinity();
  // Converting NaN or an out-of-range double to int is undefined in C++, so these functions return
  // 0 or the nearest limit instead.
  EXPECT_EQ(RoundToInt(std::nan("")), 0);
  EXPECT_EQ(RoundToInt(inf), INT32_MAX);
  EXPECT_EQ(RoundToInt(-inf), INT32_MIN);
  EXPECT_EQ(RoundToInt(1e300), INT32_MAX);
  EXPECT_EQ(TruncToInt(-1e300), INT32_MIN);
  EXPECT_EQ(TruncToInt(std::nanf("")), 0);
  EXPECT_EQ(RoundToInt(2.5), 2);
  EXPECT_EQ(RoundToInt(-3.5f), -4);
  EXPECT_EQ(TruncToInt(-2.9), -2);
}

TEST(Numbers, ClampByte) {
  EXPECT_EQ(ClampByte(-1), 0);
  EXPECT_EQ(ClampByte(0), 0);
  EXPECT_EQ(ClampByte(255), 255);
  EXPECT_EQ(ClampByte(256), 255);
  EXPECT_EQ(ClampByte(INT32_MIN), 0);
}

TEST(Rect, EmptinessAndIntersection) {
  const TRect unset{1000, 800, 0, 0};
  EXPECT_TRUE(unset.IsEmpty());
  const TRect extreme{2147483647, 2147483647, -2147483647, -2147483647};
  EXPECT_TRUE(extreme.IsEmpty());
  // The width is -4294967294, which does not fit 32 bits, so the subtraction has to be done in 64.
  EXPECT_EQ(extreme.Width(), -int64_t(2147483647) * 2);
  const TRect huge{-2147483647, -2147483647, 2147483647, 2147483647};
  EXPECT_FALSE(huge.IsEmpty());
  EXPECT_EQ(huge.Width(), int64_t(2147483647) * 2);

  TRect r{1, 2, 3, 4};
  ResetRect(r);
  EXPECT_EQ(r, TRect{});
  EXPECT_EQ(Intersect(TRect{0, 0, 10, 10}, TRect{5, 5, 20, 20}), (TRect{5, 5, 10, 10}));
  // Right edges are exclusive, so rectangles that touch at x = 10 share nothing, and the result is
  // the all-zero rectangle.
  EXPECT_EQ(Intersect(TRect{0, 0, 10, 10}, TRect{10, 0, 20, 10}), TRect{});
  // The area starts at (10, 0) and is 5 x 5, so left -5 rises to 10, right 100 falls to 15 and
  // bottom 3 is already inside.
  EXPECT_EQ(ClampToArea(TRect{-5, -5, 100, 3}, 10, 0, 5, 5), (TRect{10, 0, 15, 3}));
}

}  // namespace vz
