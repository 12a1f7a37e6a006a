// Hand-computed fixtures for the plane tone, blend and geometry operations,
// and degenerate inputs (run under the sanitizers).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "platform/core/progress.h"
#include "raster/channel.h"
#include "support/progress_counter.h"
#include "tone_geometry_reference.h"

namespace vz {
namespace {

uint32_t Crc32(const uint8_t* data, std::size_t n) {
  uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TChannel Flat(int32_t w, int32_t h, uint8_t v, int32_t left = 0, int32_t top = 0) {
  return reference::MakePlane(w, h, left, top, [&](int32_t, int32_t) { return v; });
}

std::vector<uint8_t> Bytes(const TChannel& c) {
  return std::vector<uint8_t>(c.Data(), c.Data() + std::size_t(c.Width()) * c.Height());
}

TEST(ToneFixtures, RecombinationClipTable) {
  const auto& t = TChannel::RecombinationClipTable();
  for (int v = 0; v <= 133; ++v) EXPECT_EQ(t[v], v);
  EXPECT_EQ(std::accumulate(t.begin(), t.end(), 0), 26040);
  EXPECT_EQ(Crc32(t.data(), t.size()), 0x8843caa2u);
  EXPECT_EQ(t[134], 133);
  EXPECT_EQ(t[255], 140);
}

TEST(ToneFixtures, LevelsIdentityWritesNothingAndGammaTwoHalvesMidGrey) {
  const TChannel src = Flat(4, 3, 128);
  TChannel dst = Flat(4, 3, 77);
  dst.LevelsRect(src, 0, 255, 0, 255, 1.0, nullptr, dst.Bounds());
  EXPECT_EQ(dst.GetPixel(2, 1), 77);
  dst.LevelsRect(src, 40, 40, 0, 255, 0.5, nullptr, dst.Bounds());  // InHigh = InLow
  EXPECT_EQ(dst.GetPixel(2, 1), 77);
  dst.LevelsRect(src, 0, 255, 0, 255, 2.0, nullptr, dst.Bounds());
  EXPECT_EQ(dst.GetPixel(2, 1), 64);  // (128/255)^2 x 255 = 64.25
  // Mask 255: (lut x 255 + Source) >> 8 = (64 x 255 + 128) >> 8 = 64; mask 0 leaves it.
  TChannel mask = Flat(4, 3, 255);
  mask.SetPixel(0, 0, 0);
  TChannel d2 = Flat(4, 3, 9);
  d2.LevelsRect(src, 0, 255, 0, 255, 2.0, &mask, d2.Bounds());
  EXPECT_EQ(d2.GetPixel(1, 1), 64);
  EXPECT_EQ(d2.GetPixel(0, 0), 9);
  // InHigh < InLow: OutLow below InHigh, OutHigh from InHigh on.
  const auto lut = TChannel::LevelsTable(200, 100, 10, 250, 1.0);
  EXPECT_EQ(lut[99], 10);
  EXPECT_EQ(lut[100], 250);
  EXPECT_EQ(lut[150], 250);
  // A negative Gamma (pow(0, Gamma) infinite) is clamped before conversion.
  const auto neg = TChannel::LevelsTable(0, 255, 0, 255, -1.0);
  EXPECT_EQ(neg[0], 255);
  const auto flat = TChannel::LevelsTable(0, 255, 30, 30, -1.0);  // inf x 0 = NaN gives OutLow
  EXPECT_EQ(flat[0], 30);
}

// Formulas of exact rational values meet exact ties ("to the nearest integer,
// ties to even"), which a double evaluation moves by one ulp.
TEST(ToneFixtures, LevelsTableRoundsExactTiesToEven) {
  struct Case {
    uint8_t inLow, inHigh, outLow, outHigh;
    double gamma;
    int v, expected;
  } cases[] = {
      {0, 10, 175, 0, 1.0, 7, 52},      // 0.7 x (-175) + 175 = 52.5
      {225, 235, 0, 250, 2.0, 226, 2},  // (1/10)^2 x 250 = 2.5
      {0, 100, 0, 45, 0.5, 49, 32},     // (49/100)^(1/2) x 45 = 31.5
      {0, 196, 0, 245, 0.5, 9, 52},     // (9/196)^(1/2) x 245 = 52.5
      {0, 10, 0, 255, 1.0, 1, 26},      // 25.5
      {0, 4, 1, 4, 1.0, 1, 2},          // 1.75: no tie
  };
  for (const Case& c : cases)
    EXPECT_EQ(TChannel::LevelsTable(c.inLow, c.inHigh, c.outLow, c.outHigh, c.gamma)[c.v], c.expected)
        << int(c.inLow) << ".." << int(c.inHigh) << " -> " << int(c.outLow) << ".." << int(c.outHigh) << " gamma "
        << c.gamma << " at " << c.v;
}

TEST(ToneFixtures, LevelsTicksOnePartPerColumn) {
  testing::ScopedProgress progress;
  const TChannel src = Flat(10, 6, 100, 3, 4);
  TChannel dst = Flat(10, 6, 0, 3, 4);
  dst.LevelsRect(src, 0, 255, 0, 255, 2.0, nullptr, TRect{0, 0, 8, 100});  // clamped to columns 3..7
  EXPECT_EQ(progress.bar.count, 5);
  dst.LevelsRect(src, 0, 255, 0, 255, 1.0, nullptr, TRect{0, 0, 8, 100});  // identity: nothing written
  EXPECT_EQ(progress.bar.count, 5);
}

TEST(ToneFixtures, BlendHighPassMixAndToneWindow) {
  const TChannel detail128 = Flat(2, 2, 128), base = Flat(2, 2, 90), original = Flat(2, 2, 33);
  const TChannel m255 = Flat(2, 2, 255), m0 = Flat(2, 2, 0);
  TChannel out = Flat(2, 2, 1);
  out.BlendHighPassRect(detail128, base, false, out.Bounds(), {.Gain = 0.0, .Opacity = 1.0}, &m255, original);
  EXPECT_EQ(out.GetPixel(1, 1), 90);
  const TChannel detail255 = Flat(2, 2, 255), base0 = Flat(2, 2, 0);
  out.BlendHighPassRect(detail255, base0, false, out.Bounds(), {.Gain = 1.0, .Opacity = 1.0}, &m255, original);
  EXPECT_EQ(out.GetPixel(0, 0), 254);  // l = 255, (255 x 255 + 0) >> 8
  out.BlendHighPassRect(detail255, base0, false, out.Bounds(), {.Gain = 1.0, .Opacity = 1.0}, &m0, original);
  EXPECT_EQ(out.GetPixel(0, 0), 33);
  // A missing mask acts as 255.
  out.BlendHighPassRect(detail128, base, false, out.Bounds(), {.Gain = 0.0, .Opacity = 1.0}, nullptr, original);
  EXPECT_EQ(out.GetPixel(0, 1), 90);

  const TChannel a = Flat(1, 1, 200), b = Flat(1, 1, 100), m128 = Flat(1, 1, 128);
  TChannel mix = Flat(1, 1, 0);
  mix.MixByMask(a, b, mix.Bounds(), &m128);
  EXPECT_EQ(mix.GetPixel(0, 0), 150);

  const auto w = TChannel::ToneWindow({.t1 = 50, .t2 = 100, .t3 = 150, .t4 = 200});
  EXPECT_EQ(w[75], 128);
  EXPECT_EQ(w[125], 256);
  EXPECT_EQ(w[250], 1);
  EXPECT_EQ(w[50], 1);
  const auto all = TChannel::ToneWindow({.t1 = 0, .t2 = 0, .t3 = 255, .t4 = 255});
  for (int v = 0; v < 256; ++v) EXPECT_EQ(all[v], 256) << v;
  const auto step = TChannel::ToneWindow({.t1 = 80, .t2 = 80, .t3 = 120, .t4 = 120});
  EXPECT_EQ(step[80], 256);  // t1 = t2
  EXPECT_EQ(step[120], 1);   // t3 = t4 < 255
  EXPECT_EQ(step[79], 1);
  // Points out of order are made non-decreasing.
  EXPECT_EQ(TChannel::ToneWindow({.t1 = 100, .t2 = 50, .t3 = 150, .t4 = 200}),
            reference::ToneWindow(100, 50, 150, 200));
}

// Corner points scale by x W' / W with one rounding: 57 x 13 / 6 = 123.5 -> 124.
TEST(GeometryFixtures, ResizeRoundsCornerTiesToEven) {
  TChannel c = Flat(6, 2, 50);
  c.Corner1 = {57, 3};
  c.Corner2 = {-57, 1};
  c.Resize(13, 2);
  EXPECT_EQ(c.Corner1, (TPoint{124, 3}));
  EXPECT_EQ(c.Corner2, (TPoint{-124, 1}));
  EXPECT_EQ(c.Corner4, (TPoint{13, 2}));
  TChannel d = Flat(4, 4, 50);
  d.Corner3 = {3, 1};  // 3 x 2 / 4 = 1.5 -> 2; 1 x 6 / 4 = 1.5 -> 2
  d.Corner4 = {1, 5};  // 0.5 -> 0; 7.5 -> 8
  d.Resize(2, 6);
  EXPECT_EQ(d.Corner3, (TPoint{2, 2}));
  EXPECT_EQ(d.Corner4, (TPoint{0, 8}));
}

TEST(GeometryFixtures, QuarterTurnsAndRotate) {
  TChannel c = reference::MakePlane(4, 2, 7, 9, [](int32_t x, int32_t y) { return 10 * x + y + 1; });
  TChannel cw = c;
  cw.Rotate90CW();
  EXPECT_EQ(cw.Width(), 2);
  EXPECT_EQ(cw.Height(), 4);
  EXPECT_EQ(cw.Left(), 7);
  EXPECT_EQ(reference::At(cw, 0, 0), reference::At(c, 0, 1));  // new(x, y) = old(y, H - 1 - x)
  EXPECT_EQ(cw.Corner4, (TPoint{2, 4}));
  TChannel back = cw;
  back.Rotate90CCW();
  EXPECT_EQ(Bytes(back), Bytes(c));

  TChannel r = c;
  r.Rotate(90);
  EXPECT_EQ(r.Width(), 2);
  EXPECT_EQ(r.Height(), 4);

  // Rotate(0) keeps the size and still sharpens: a 100/150 checkerboard
  // changes, a 0/255 one clamps back to itself.
  auto board = [](uint8_t lo, uint8_t hi) {
    return reference::MakePlane(6, 5, 0, 0, [=](int32_t x, int32_t y) { return (x + y) % 2 ? hi : lo; });
  };
  TChannel soft = board(100, 150), hard = board(0, 255);
  const auto softBefore = Bytes(soft), hardBefore = Bytes(hard);
  soft.Rotate(0);
  hard.Rotate(0);
  EXPECT_EQ(soft.Width(), 6);
  EXPECT_EQ(soft.Height(), 5);
  EXPECT_NE(Bytes(soft), softBefore);
  EXPECT_EQ(Bytes(hard), hardBefore);
}

// The rotation's sharpening rounds c + 0.04 K as c + Round(0.04 K): equal for
// every centre value and neighbour sum.
TEST(GeometryFixtures, SharpeningRoundsTheSameFromATable) {
  for (int c = 0; c < 256; ++c)
    for (int k = -2040; k <= 2040; ++k)
      ASSERT_EQ(std::nearbyint(double(c) + 0.04 * double(k)), c + std::nearbyint(0.04 * double(k))) << c << " " << k;
}

TEST(GeometryFixtures, ResamplerCases) {
  const TChannel ramp = reference::MakePlane(8, 6, 0, 0, [](int32_t x, int32_t y) { return 20 * x + 3 * y; });
  TChannel same = ramp;
  same.Resize(8, 6);
  EXPECT_EQ(Bytes(same), Bytes(ramp));
  // Exactly one half: 3 x 3 windows Round(sx - 1)..Round(sx + 1) clamped.
  TChannel half = ramp;
  half.Resize(4, 3);
  int64_t n;
  const int64_t s = reference::BoxSum(ramp, 1, 3, 1, 3, n);  // output (1, 1): sx = sy = 2
  EXPECT_EQ(n, 9);
  EXPECT_EQ(half.GetPixel(1, 1), int32_t(std::nearbyint(double(s) / 9)));
  EXPECT_EQ(half.GetPixel(0, 0), reference::BoxSingle(ramp, 0, 1, 0, 1));  // Round(-1) = -1 clamps to 0

  // From a rectangle twice as wide: box averaging; twice as high: interpolation.
  TChannel boxed = TChannel::CreateAt(4, 6, 0, 0);
  boxed.ResampleFromRect(ramp, TRect{0, 0, 8, 6});
  EXPECT_EQ(boxed.GetPixel(1, 2),
            reference::BoxSingle(ramp, 1, 3, 2, 2));  // sx = 2: Round(1)..Round(3); sy = 2: Round(1.5)..Round(2.5)
  TChannel interp = TChannel::CreateAt(8, 3, 0, 0);
  interp.ResampleFromRect(ramp, TRect{0, 0, 8, 6});
  EXPECT_EQ(interp.GetPixel(3, 1), ramp.GetPixel(3, 2));  // sy = 2 exactly
}

TEST(GeometryFixtures, ErodeDilateAndEllipse) {
  // The disk is laid from the window's first row and column near the top and
  // left edges: at (0, 0) it takes (0, 1), (1, 0) and (1, 1), not (0, 0).
  TChannel e = reference::MakePlane(3, 3, 0, 0, [](int32_t x, int32_t y) { return x == 1 && y == 1 ? 50 : 200; });
  e.Erode(1);
  EXPECT_EQ(e.GetPixel(0, 0), 50);

  TChannel dots = Flat(7, 7, 0);
  dots.SetPixel(3, 3, 200);
  TChannel eroded = dots;
  eroded.Erode(1);
  EXPECT_EQ(eroded.GetPixel(3, 3), 0);

  TChannel guard = Flat(7, 7, 9);
  TChannel dil = dots;
  dil.Dilate(1, &guard, 9);
  EXPECT_EQ(Bytes(dil), Bytes(dots));
  dil.Dilate(1, nullptr, 0);
  EXPECT_EQ(dil.GetPixel(3, 4), 200);
  TChannel neg = dots;
  neg.Erode(-1);
  EXPECT_EQ(Bytes(neg), Bytes(dots));

  TChannel el = Flat(9, 5, 0, 2, 3);
  el.FillEllipse(6, 3, 2, 2, 7);  // centre on row 0 of the plane
  EXPECT_EQ(el.GetPixel(6, 3), 7);
  EXPECT_EQ(el.GetPixel(4, 3), 7);
  EXPECT_EQ(el.GetPixel(3, 3), 0);
  EXPECT_EQ(el.GetPixel(6, 5), 7);  // row cy + 2, half-width 0
  EXPECT_EQ(el.GetPixel(5, 5), 0);
  // RadiusY 0: the single centre row of half-width RadiusX.
  TChannel flat = Flat(9, 5, 0);
  flat.FillEllipse(4, 2, 3, 0, 5);
  for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(flat.GetPixel(x, 2), (x >= 1 && x <= 7) ? 5 : 0) << x;
  EXPECT_EQ(flat.GetPixel(4, 1), 0);
  // An ellipse wholly beside the plane writes nothing (no stray edge column).
  TChannel beside = Flat(9, 5, 0);
  beside.FillEllipse(-10, 2, 3, 2, 5);
  beside.FillEllipse(30, 2, 3, 2, 5);
  beside.FillEllipse(4, -20, 3, 2, 5);
  EXPECT_EQ(Bytes(beside), Bytes(Flat(9, 5, 0)));
}

TEST(GeometryFixtures, DegenerateInputsDoNothingOrStayInBounds) {
  TChannel empty;
  empty.Resize(5, 5);
  EXPECT_EQ(empty.Width(), 0);
  empty.ResizeToWidth(5);
  empty.ResizeMix(5, 5, 0.5, nullptr, empty);
  empty.Erode(2);
  empty.Dilate(2, nullptr, 0);
  empty.FillEllipse(0, 0, 3, 3, 1);
  empty.Rotate90CW();
  empty.Rotate(33.3);
  empty.Rotate(std::numeric_limits<double>::quiet_NaN());
  TChannel one = Flat(1, 1, 77);
  one.Resize(0, 4);
  EXPECT_EQ(one.Width(), 1);
  one.Resize(3, -1);
  EXPECT_EQ(one.Width(), 1);
  one.ResizeToWidth(0);
  EXPECT_EQ(one.Width(), 1);
  TChannel up = one;
  up.Resize(5, 4);  // one-pixel plane: every extrapolation repeats the pixel
  for (uint8_t v : Bytes(up)) EXPECT_EQ(v, 77);
  TChannel up2 = one;
  up2.ResizeMix(5, 4, 1.0, nullptr, up2);
  TChannel tgt = TChannel::CreateAt(6, 4, 0, 0);
  tgt.ResampleFromRect(one, TRect{-3, -3, 5, 5});
  TChannel zero = TChannel::CreateAt(0, 3, 0, 0);
  zero.ResampleFromRect(one, TRect{0, 0, 1, 1});
  TChannel rot = one;
  rot.Rotate(std::numeric_limits<double>::infinity());
  TChannel ero = one;
  ero.Erode(1);  // no position of the shifted disk exists: the pixel is kept
  EXPECT_EQ(ero.GetPixel(0, 0), 77);
  TChannel src = Flat(3, 3, 10);
  TChannel lv = TChannel::CreateAt(0, 0, 0, 0);
  lv.LevelsRect(src, 0, 255, 0, 255, 2.0, nullptr, TRect{0, 0, 3, 3});
  lv.MixByMask(src, src, TRect{0, 0, 3, 3}, nullptr);
}

}  // namespace
}  // namespace vz
