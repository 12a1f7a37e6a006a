// Hand-computed fixtures of the plane blurs and high-pass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/core/progress.h"
#include "raster/channel.h"
#include "support/progress_counter.h"

namespace vz {
namespace {

TChannel Filled(int32_t w, int32_t h, uint8_t v, int32_t left = 0, int32_t top = 0) {
  TChannel c = TChannel::CreateAt(w, h, left, top);
  for (int32_t x = 0; x < w; ++x)
    for (int32_t y = 0; y < h; ++y) c.SetPixel(left + x, top + y, v);
  return c;
}

std::vector<uint8_t> Bytes(const TChannel& c) {
  return std::vector<uint8_t>(c.Data(), c.Data() + std::size_t(c.Width()) * c.Height());
}

TEST(GaussianKernel, Weights) {
  struct Case {
    double sigma;
    int32_t n;
    std::vector<int32_t> weights;  // empty: not built
  };
  const Case cases[] = {
      {1.0, 7, {1, 12, 55, 90, 55, 12, 1}},
      {0.5, 5, {1, 403, 2981, 403, 1}},
      {0.1, 1, {}},
      {0.0, 1, {}},
      {-2.0, -11, {}},
      {std::numeric_limits<double>::quiet_NaN(), 1, {}},
      {std::numeric_limits<double>::infinity(), 1, {}},
  };
  for (const Case& c : cases) {
    dIntArray k = {7, 7};
    int32_t n = 0;
    TChannel::GaussianKernel(c.sigma, k, n);
    EXPECT_EQ(n, c.n) << c.sigma;
    if (c.weights.empty())
      EXPECT_EQ(k, (dIntArray{7, 7})) << c.sigma;
    else
      EXPECT_EQ(k, c.weights) << c.sigma;
  }
  dIntArray k;
  int32_t n = 0;
  TChannel::GaussianKernel(1.5, k, n);  // 4.5 goes to 4
  EXPECT_EQ(n, 9);
  ASSERT_EQ(k.size(), 9u);
  EXPECT_EQ(k.front(), 1);
  EXPECT_EQ(k.back(), 1);
  TChannel::GaussianKernel(0.17, k, n);  // just above 1/6: [1, c, 1] with c about 3.3e7
  ASSERT_EQ(n, 3);
  EXPECT_EQ(k[0], 1);
  EXPECT_GT(k[1], 30000000);
}

TEST(BlurFixtures, FlatAndDegenerateCases) {
  const TChannel flat = Filled(12, 10, 100, 5, 7);
  const TRect whole{5, 7, 17, 17};
  const TChannel mask255 = Filled(12, 10, 255, 5, 7);
  const TChannel mask0 = Filled(12, 10, 0, 5, 7);
  TChannel src = flat;
  src.SetPixel(9, 9, 30);
  src.SetPixel(10, 12, 250);

  TChannel hp = Filled(12, 10, 0, 5, 7);
  EXPECT_TRUE(hp.HighPassRect(flat, &mask255, whole, 2.0));
  EXPECT_EQ(Bytes(hp), Bytes(Filled(12, 10, 128)));

  TChannel tex = Filled(12, 10, 0, 5, 7);
  tex.TextureHighPassRect(flat, nullptr, whole, 2.0);
  for (int32_t x = 0; x < 12; ++x)
    for (int32_t y = 0; y < 10; ++y) {
      const bool interior = x >= 3 && x <= 12 - 4 && y >= 3 && y <= 10 - 4;
      EXPECT_EQ(tex.GetPixel(5 + x, 7 + y), interior ? 127 : 128) << x << "," << y;
    }

  // Mask 0 everywhere: Source inside the rectangle (and outside it).
  TChannel g = Filled(12, 10, 9, 5, 7);
  g.GaussianBlurRect(src, &mask0, TRect{6, 8, 12, 12}, 1.5);
  EXPECT_EQ(Bytes(g), Bytes(src));

  // Sigma 0.1: one tap, nothing written; the high-pass says so.
  TChannel untouched = Filled(12, 10, 9, 5, 7);
  untouched.GaussianBlurRect(src, nullptr, whole, 0.1);
  EXPECT_TRUE(untouched.HighPassRect(src, nullptr, whole, 0.1) == false);
  EXPECT_EQ(Bytes(untouched), Bytes(Filled(12, 10, 9)));

  // Sigma 0: Source through the mask over the whole plane, whatever the rectangle.
  TChannel copy = Filled(12, 10, 9, 5, 7);
  EXPECT_TRUE(copy.HighPassRect(src, nullptr, TRect{0, 0, 1, 1}, 0.0));
  EXPECT_EQ(Bytes(copy), Bytes(src));

  // Sigma just above 1/6 over 255: the 64-bit sums give 255 back.
  const TChannel white = Filled(12, 10, 255, 5, 7);
  TChannel w = Filled(12, 10, 0, 5, 7);
  w.GaussianBlurRect(white, nullptr, whole, 0.17);
  EXPECT_EQ(Bytes(w), Bytes(white));
}

// A rectangle two columns wide: the horizontal taps stop at its edges and the
// sum is renormalised by the weights used (sigma 1: 1 12 55 90 55 12 1).
TEST(BlurFixtures, TwoColumnRectangleUsesOnlyItsTaps) {
  TChannel src(4, 3);
  for (int32_t y = 0; y < 3; ++y) {
    src.SetPixel(0, y, 255);
    src.SetPixel(1, y, 0);
    src.SetPixel(2, y, 90);
    src.SetPixel(3, y, 255);
  }
  TChannel dst(4, 3);
  dst.GaussianBlurRect(src, nullptr, TRect{1, 0, 3, 3}, 1.0);
  for (int32_t y = 0; y < 3; ++y) {
    EXPECT_EQ(dst.GetPixel(0, y), 255);
    EXPECT_EQ(dst.GetPixel(1, y), 34);  // (90 x 0 + 55 x 90) / 145 = 34.1
    EXPECT_EQ(dst.GetPixel(2, y), 56);  // (55 x 0 + 90 x 90) / 145 = 55.9
    EXPECT_EQ(dst.GetPixel(3, y), 255);
  }
}

// Column 4 is 254 on 255. The horizontal pass turns it into 255 in the buffer,
// which then holds no transition below row 4 (the first vertical span starts
// from row 0, which the blur never touches): rows 5 on keep the plane's 254.
TEST(BlurFixtures, EdgeBlurKeepsPixelsOutsideEveryVerticalSpan) {
  TChannel plane = Filled(9, 12, 255);
  for (int32_t y = 0; y < 12; ++y) plane.SetPixel(4, y, 254);
  {
    testing::ScopedProgress progress;
    plane.EdgeBlurRect(TRect{0, 0, 9, 12}, 1.0);
    EXPECT_EQ(progress.bar.count, 11 + 1);  // rows 1..11, one vertical span
  }
  for (int32_t x = 0; x < 9; ++x)
    for (int32_t y = 0; y < 12; ++y) {
      const int expected = (x == 4 && (y == 0 || y >= 5)) ? 254 : 255;
      EXPECT_EQ(plane.GetPixel(x, y), expected) << x << "," << y;
    }
  // No transition anywhere: nothing changes.
  TChannel zeros = Filled(9, 12, 0);
  zeros.EdgeBlurRect(TRect{0, 0, 9, 12}, 2.0);
  EXPECT_EQ(Bytes(zeros), Bytes(Filled(9, 12, 0)));
}

// Under the sanitizers: planes without pixels, non-finite sigmas, extreme
// rectangles. Nothing is written where the kernel has a single tap.
// The soft table T[v] = Trunc(v (1 - Amount / 100) + R) is exact: at Amount 32,
// T[250] = 250 x 0.68 + 82 = 252 (a double evaluation gives 251.999... -> 251).
TEST(BlurFixtures, SoftBlurTableIsExact) {
  TChannel src = Filled(2, 1, 1);
  src.SetPixel(0, 0, 250);
  TChannel out = Filled(2, 1, 0);
  out.SoftBlurRect(src, nullptr, src.Bounds(), 0.5, 32);
  EXPECT_EQ(out.GetPixel(0, 0), 240);
  EXPECT_EQ(out.GetPixel(1, 0), 74);
}

TEST(BlurFixtures, DegenerateInputs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const TRect huge{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  for (const auto& size : {std::pair{0, 0}, std::pair{0, 5}, std::pair{5, 0}, std::pair{1, 1}}) {
    TChannel empty = TChannel::CreateAt(size.first, size.second, -3, 2);
    const TChannel src = Filled(size.first, size.second, 77, -3, 2);
    for (double sigma : {0.0, 2.0, 30.0}) {
      empty.GaussianBlurRect(src, &src, huge, sigma);
      empty.SoftBlurRect(src, nullptr, huge, sigma, 50);
      empty.ToneRangeBlurRect(src, nullptr, huge, 10, 200, sigma);
      EXPECT_TRUE(empty.HighPassRect(src, nullptr, huge, sigma));
      empty.TextureHighPassRect(src, nullptr, huge, sigma);
      empty.EdgeBlurRect(huge, sigma);
    }
  }
  const TChannel src = Filled(6, 5, 40, 1, 1);
  for (double sigma : {nan, inf, -inf, -1.0}) {
    TChannel plane = Filled(6, 5, 9, 1, 1);
    plane.GaussianBlurRect(src, nullptr, huge, sigma);
    EXPECT_FALSE(plane.HighPassRect(src, nullptr, huge, sigma));
    plane.TextureHighPassRect(src, nullptr, huge, sigma);
    plane.EdgeBlurRect(huge, sigma);
    EXPECT_EQ(Bytes(plane), Bytes(Filled(6, 5, 9))) << sigma;
    if (std::isnan(sigma) || sigma > 0) {  // the soft blurs raise smaller sigmas to 0.5
      plane.SoftBlurRect(src, nullptr, huge, sigma, 50);
      plane.ToneRangeBlurRect(src, nullptr, huge, 0, 255, sigma);
      EXPECT_EQ(Bytes(plane), Bytes(Filled(6, 5, 9))) << sigma;
    }
  }
}

}  // namespace
}  // namespace vz
