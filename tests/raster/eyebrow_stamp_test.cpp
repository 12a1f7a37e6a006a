// Eyebrow and eyelash stamps with synthetic templates: frame geometry,
// scaling and placement, blending, markers, the inclusive rectangle and the
// refused templates.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "layer_test_fixtures.h"
#include "platform/core/numbers.h"
#include "raster/eyebrow_stamps.h"
#include "raster/kel_layer.h"
#include "raster/layer_internal.h"
#include "tests/support/cpu_levels.h"
#include "tests/support/scoped_threads.h"

namespace vz {
namespace {

void Put(TKelLayer& l, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  l.R.SetPixel(x, y, r);
  l.G.SetPixel(x, y, g);
  l.B.SetPixel(x, y, b);
  l.Alpha()->SetPixel(x, y, a);
}

// The 36 x 12 left-hand template: a stroke at alpha 200, red (3, 6), blue
// (18, 5) or (18, 6) when straight, green (33, 6), the unique (1, 2, 3) at
// (32, 6). Mirrored for the right-hand side.
TKelLayer Template(bool straight, bool mirrored = false) {
  TKelLayer t(36, 12);
  t.AddAlpha();
  auto X = [&](int x) { return mirrored ? 35 - x : x; };
  for (int x = 0; x < 36; ++x)
    for (int y = 0; y < 12; ++y) Put(t, x, y, 0, 0, 0, 0);
  for (int x = 3; x <= 33; ++x)
    for (int y = 4; y <= 8; ++y) Put(t, X(x), y, 60, 40, 30, 200);
  Put(t, X(3), 6, 255, 0, 0, 255);
  Put(t, X(18), straight ? 6 : 5, 0, 0, 255, 255);
  Put(t, X(33), 6, 0, 255, 0, 255);
  Put(t, X(32), 6, 1, 2, 3, 255);
  return t;
}

TKelLayer Target(int w, int h, uint8_t v) {
  TKelLayer l(w, h);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) l.R.SetPixel(x, y, v), l.G.SetPixel(x, y, v), l.B.SetPixel(x, y, v);
  return l;
}

bool Unchanged(const TKelLayer& l, uint8_t v) {
  for (int x = 0; x < l.Width(); ++x)
    for (int y = 0; y < l.Height(); ++y)
      if (l.R.GetPixel(x, y) != v || l.G.GetPixel(x, y) != v || l.B.GetPixel(x, y) != v) return false;
  return true;
}

TEST(EyebrowStamp, LeftFrameScalesByTwoAndPlacesTheGreenMarkerOnTheAnchor) {
  // Anchor (100, 50), end (40, 50): L = 60, theta = 0, A' = (40, 50); markers
  // 30 columns apart give k = 2; the straight template's blue lands on
  // B'' = (70, 50) = B', so g = 0 and the box is the scaled template's own.
  TKelLayer stamp = Template(true);
  TKelLayer target = Target(200, 100, 200);
  TInclusiveRect rect{-1, -1, -1, -1};
  target.DrawEyebrowStamp(stamp, 100, 50, 70, 50, 40, 50, 255, rect, true, false, 0, 1.0, 0.0);
  EXPECT_EQ(stamp.Width(), 72);
  EXPECT_EQ(stamp.Height(), 24);
  EXPECT_EQ(stamp.X(), 34);
  EXPECT_EQ(stamp.Y(), 38);
  EXPECT_EQ(stamp.X() + 2 * 33, 100);  // green marker on the anchor
  EXPECT_EQ(stamp.Y() + 2 * 6, 50);
  EXPECT_EQ(rect, (TInclusiveRect{34, 38, 106, 62}));
  EXPECT_EQ(rect.ToExclusive(), (TRect{34, 38, 107, 63}));
  for (int x = 0; x < 200; ++x)
    for (int y = 0; y < 100; ++y)
      if (x < rect.Left || x > rect.Right || y < rect.Top || y > rect.Bottom) {
        ASSERT_EQ(target.R.GetPixel(x, y), 200);
      }
  // The stroke's middle at frame column 70 (the image, theta = 0).
  EXPECT_LT(target.R.GetPixel(70, 50), 200);

  TKelLayer preview = Template(true);
  TKelLayer t2 = Target(200, 100, 200);
  TInclusiveRect r2{-1, -1, -1, -1};
  t2.RedrawEyebrowStamp(preview, 100, 50, 70, 50, 40, 50, 255, r2, true, false, 0, 1.0);
  EXPECT_EQ(r2, (TInclusiveRect{34, 38, 106, 62}));
}

TEST(EyebrowStamp, InnerEndLandsBesideTheAnchorWithAlpha254) {
  // k = 1: L = 30. The unique pixel (32, 6) lands at (99, 50); alpha 255 at
  // opacity 255 gives a = 254 over the target's 200.
  TKelLayer stamp = Template(true);
  TKelLayer target = Target(200, 100, 200);
  TInclusiveRect rect;
  target.DrawEyebrowStamp(stamp, 100, 50, 85, 50, 70, 50, 255, rect, true, false, 0, 1.0, 0.0);
  EXPECT_EQ(target.R.GetPixel(99, 50), (1 * 254 + 2 * 200) >> 8);
  EXPECT_EQ(target.G.GetPixel(99, 50), (2 * 254 + 2 * 200) >> 8);
  EXPECT_EQ(target.B.GetPixel(99, 50), (3 * 254 + 2 * 200) >> 8);
  // The final drawing replaced the markers by their neighbours' mean: red
  // at (3, 6) has (0, 0, 0, 0) on the left and the stroke on three sides.
  EXPECT_EQ(stamp.Alpha()->GetPixel(67 + 3, 44 + 6), (0 + 200 * 3) >> 2);
  EXPECT_EQ(stamp.R.GetPixel(67 + 3, 44 + 6), (0 + 60 * 3) >> 2);
  // ... and shows it: the blend of (45, 150) at (70, 50).
  const int a = (255 * 150) >> 8;
  EXPECT_EQ(target.R.GetPixel(70, 50), (45 * a + (256 - a) * 200) >> 8);

  // The preview never shows the markers.
  TKelLayer preview = Template(true);
  TKelLayer t2 = Target(200, 100, 200);
  t2.RedrawEyebrowStamp(preview, 100, 50, 85, 50, 70, 50, 255, rect, true, false, 0, 1.0);
  EXPECT_EQ(t2.R.GetPixel(70, 50), 200);   // red
  EXPECT_EQ(t2.R.GetPixel(100, 50), 200);  // green
  EXPECT_EQ(t2.R.GetPixel(85, 50), 200);   // blue
  EXPECT_EQ(t2.R.GetPixel(99, 50), (1 * 254 + 2 * 200) >> 8);
}

TEST(EyebrowStamp, RightFrameTurnsTheChord) {
  // Anchor (100, 50), end (140, 80): L = 50, theta = 0.6435, A' = (150, 50)
  // goes to (140, 80). Right-hand template, k = 5/3, offset (97, 40).
  TKelLayer stamp = Template(true, true);
  TKelLayer target = Target(200, 120, 200);
  TInclusiveRect rect;
  const TKelLayer copy = Template(true, true);
  target.RedrawEyebrowStamp(stamp, 100, 50, 120, 65, 140, 80, 255, rect, false, false, 0, 1.0);
  EXPECT_TRUE(fixtures::SameLayer(stamp, copy));  // pixels and size kept, offset (0, 0)
  // (102, 51) has frame (102.2, 49.6): template (3, 6), the unique pixel.
  EXPECT_EQ(target.R.GetPixel(102, 51), (1 * 254 + 2 * 200) >> 8);
  // (138, 79) has frame (147.8, 50.4): template (30, 6), the stroke at alpha 200.
  const int a = (255 * 200) >> 8;
  EXPECT_EQ(target.R.GetPixel(138, 79), (60 * a + (256 - a) * 200) >> 8);
  EXPECT_LE(rect.Left, 100);
  EXPECT_GE(rect.Right, 140);
  EXPECT_GE(rect.Bottom, 80);
}

TEST(EyebrowStamp, BentStrokeFollowsTheBendPoint) {
  // A bend point 6 rows below the chord's middle moves the stroke down there.
  TKelLayer stamp = Template(true);
  TKelLayer target = Target(200, 100, 200);
  TInclusiveRect rect;
  target.RedrawEyebrowStamp(stamp, 100, 50, 70, 58, 40, 50, 255, rect, true, false, 0, 1.0);
  EXPECT_EQ(target.R.GetPixel(70, 46), 200);  // above the bent stroke
  EXPECT_LT(target.R.GetPixel(70, 57), 200);  // the stroke at its bent middle (unbent: clear)
  EXPECT_GE(rect.Bottom - rect.Top, 24 + 2 * 3);
}

TEST(EyebrowStamp, GammaOneRecolourKeepsLuma) {
  TKelLayer stamp(20, 7);
  stamp.AddAlpha();
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 7; ++y) Put(stamp, x, y, 100, 100, 100, 255);
  Put(stamp, 2, 3, 255, 0, 0, 255);
  Put(stamp, 9, 3, 0, 0, 255, 255);
  Put(stamp, 17, 3, 0, 255, 0, 255);
  TKelLayer target = Target(100, 60, 0);
  TInclusiveRect rect;
  target.RedrawEyebrowStamp(stamp, 60, 30, 50, 30, 45, 30, 255, rect, true, true, MakeColor(200, 50, 50), 1.0);
  const double y =
      0.299 * target.R.GetPixel(55, 30) + 0.587 * target.G.GetPixel(55, 30) + 0.114 * target.B.GetPixel(55, 30);
  EXPECT_NEAR(y, 100.0 * 254 / 256, 1.5);
  EXPECT_GT(target.R.GetPixel(55, 30), target.G.GetPixel(55, 30));
}

TEST(EyebrowStamp, LastRedMarkerFoundIsUsed) {
  // Reds at (3, 6), (5, 4) and (5, 8): the last found is (5, 8), so the
  // markers are 28 columns apart and L = 28 gives k = 1.
  TKelLayer stamp = Template(true);
  Put(stamp, 5, 4, 255, 0, 0, 255);
  Put(stamp, 5, 8, 255, 0, 0, 255);
  TKelLayer target = Target(200, 100, 200);
  TInclusiveRect rect;
  target.DrawEyebrowStamp(stamp, 100, 50, 86, 50, 72, 50, 255, rect, true, false, 0, 1.0, 1.0);
  EXPECT_EQ(stamp.Width(), 36);
  EXPECT_EQ(stamp.X(), 67);
}

// The direct forms of the preview and of the final drawing against their
// pixel-by-pixel references: noisy templates with and without alpha, both
// sides, bends up and down, turned chords, recolouring, partial opacity, a
// target at an offset and stamps cut by the target's edges; the final drawing
// with and without sharpening, at one and at eight threads; at every vector
// level.
TEST(EyebrowStamp, DirectFormsMatchTheirPixelByPixelReference) {
  test::ForEachCpuLevel([&](cpu::Level level) {
    struct Case {
      int x1, y1, x3, y3, x2, y2;
      bool left, recolour, alpha;
      uint8_t opacity;
    } cases[] = {{100, 50, 70, 58, 40, 50, true, false, true, 255},
                 {100, 50, 120, 40, 140, 80, false, false, true, 255},
                 {60, 30, 30, 20, 5, 33, true, true, true, 180},
                 {20, 70, 60, 95, 130, 85, false, true, false, 255},
                 {150, 10, 120, 30, 70, -15, true, false, true, 97},
                 {30, 40, 31, 41, 32, 42, false, false, true, 255},
                 {190, 90, 175, 60, 140, 110, true, true, true, 255},
                 // Large enough for column bands (about 230 x 100 pixels drawn).
                 {190, 60, 100, 30, 10, 75, true, true, true, 255},
                 {12, 80, 90, 104, 185, 50, false, false, true, 200},
                 // k = 2 exactly (markers 32 apart, L = 64), straight: the
                 // preview's quotients fall on half-integers (ties to even).
                 {100, 50, 70, 50, 36, 50, true, false, true, 255},
                 {30, 60, 62, 60, 94, 60, false, true, true, 255}};
    for (const bool final : {false, true})
      for (const double sharpen : final ? std::vector<double>{0.0, 1.0} : std::vector<double>{0.0})
        for (const int threads : {1, 8}) {
          vz::testing::ScopedThreads scope(threads);
          uint32_t seed = 3;
          for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << (final ? "final" : "preview") << " sharpen " << sharpen << " threads "
                                              << threads << " case " << seed << " level " << cpu::Name(level));
            std::mt19937 rng(seed++);
            TKelLayer stamp(41, 15);
            stamp.AddAlpha();
            for (int x = 0; x < 41; ++x)
              for (int y = 0; y < 15; ++y) {
                const uint32_t k = rng() % 4;
                Put(stamp, x, y, uint8_t(rng()), uint8_t(rng()), uint8_t(rng()),
                    uint8_t(k == 0   ? 0
                            : k == 1 ? 255
                                     : rng()));
              }
            const int red = c.left ? 4 : 36, green = c.left ? 36 : 4;
            Put(stamp, red, 7, 255, 0, 0, 255);
            Put(stamp, 20, 5, 0, 0, 255, 255);
            Put(stamp, green, 8, 0, 255, 0, 255);
            if (!c.alpha) stamp.RemoveAlpha();
            TKelLayer base = TKelLayer::CreateAt(200, 110, -3, 4);
            for (TChannel* p : {&base.R, &base.G, &base.B})
              for (int x = 0; x < 200; ++x)
                for (int y = 0; y < 110; ++y) p->SetPixel(x - 3, y + 4, uint8_t(rng()));
            TKelLayer fast = base, ref = base;
            TKelLayer s1 = stamp, s2 = stamp;
            TInclusiveRect r1, r2;
            // The direct preview takes the markers found before.
            const TKelLayer::TStampMarkers markers = TKelLayer::FindStampMarkers(s1);
            const auto draw = [&](TKelLayer& target, TKelLayer& s, TInclusiveRect& r) {
              if (final)
                target.DrawEyebrowStamp(s, c.x1, c.y1, c.x3, c.y3, c.x2, c.y2, c.opacity, r, c.left, c.recolour,
                                        MakeColor(180, 90, 60), 0.8, sharpen);
              else
                target.RedrawEyebrowStamp(s, c.x1, c.y1, c.x3, c.y3, c.x2, c.y2, c.opacity, r, c.left, c.recolour,
                                          MakeColor(180, 90, 60), 0.8, &s == &s1 ? &markers : nullptr);
            };
            draw(fast, s1, r1);
            TKelLayer::SetStampReference(true);
            draw(ref, s2, r2);
            TKelLayer::SetStampReference(false);
            EXPECT_TRUE(fixtures::SameLayer(fast, ref)) << fixtures::FirstDifference(fast, ref);
            EXPECT_FALSE(fixtures::SameLayer(fast, base)) << "drew nothing";
            EXPECT_TRUE(fixtures::SameLayer(s1, s2));  // the final drawing consumes the template alike
            EXPECT_EQ(r1.Left, r2.Left);
            EXPECT_EQ(r1.Top, r2.Top);
            EXPECT_EQ(r1.Right, r2.Right);
            EXPECT_EQ(r1.Bottom, r2.Bottom);
          }
        }
  });
}

// The preview's template pixel Round(fl(n / k)), half to even, taken
// without a division where the product by 1 / k decides it: numerators a few
// ulps either side of (m + 1/2) k, where the product and the quotient can
// round to different sides of the half (the table must hold such cases),
// exact ties, and random numerators up to and beyond 2^30 k, against the
// plain division at every vector level.
TEST(EyebrowStamp, PreviewQuotientsRoundAsThePlainDivision) {
  test::ForEachCpuLevel([&](cpu::Level level) {
    SCOPED_TRACE(cpu::Name(level));
    std::mt19937_64 rng(7);
    std::vector<double> ks = {2.0, 7.0 / 6.0, 1.4, 0.375, 1.0 / 3.0, 0.1, 19.99, 420.0 / 361.0};
    for (int i = 0; i < 300; ++i) ks.push_back(std::ldexp(double(rng() >> 11), -53) * 8.0 + 0.05);
    std::vector<double> numerators;
    int64_t straddling = 0;
    for (const double k : ks) {
      numerators.clear();
      for (int m = -45; m < 5000; m += 37) {
        double a = (m + 0.5) * k;
        for (int s = 0; s < 6; ++s) a = std::nextafter(a, -1e300);
        for (int s = 0; s < 13; ++s, a = std::nextafter(a, 1e300)) {
          numerators.push_back(a);
          straddling += RoundToInt(a * (1.0 / k)) != RoundToInt(a / k);
        }
      }
      for (int i = 0; i < 64; ++i) {
        const double span = std::ldexp(k, int(rng() % 33));
        numerators.push_back((std::ldexp(double(rng() >> 11), -53) * 2.0 - 1.0) * span);
      }
      while (numerators.size() % 4 != 0) numerators.push_back(0.0);
      for (std::size_t i = 0; i < numerators.size(); i += 4) {
        int32_t out[4];
        int bad = -1;
        detail::StampRoundQuotients(&numerators[i], k, out, bad);
        for (int l = 0; l < 4; ++l) {
          const double q = numerators[i + std::size_t(l)] / k;
          if (std::fabs(q) < 1073741824.0) {
            ASSERT_EQ((bad >> l) & 1, 0) << numerators[i + std::size_t(l)] << " / " << k;
            ASSERT_EQ(out[l], RoundToInt(q)) << numerators[i + std::size_t(l)] << " / " << k;
          } else {
            ASSERT_EQ((bad >> l) & 1, 1) << numerators[i + std::size_t(l)] << " / " << k;
          }
        }
      }
    }
    EXPECT_GT(straddling, 0);
  });
}

// Previews drawn in one go give what one after the other gives: stamps that
// overlap one another (order matters there), far apart (columns with no
// stamp between them), a refused template and a missing one among them, with
// and without recolouring, at one and at eight threads.
TEST(EyebrowStamp, PreviewsInOneGoMatchOneAfterTheOther) {
  std::mt19937 rng(17);
  auto noisy = [&](bool left) {
    TKelLayer t(41, 15);
    t.AddAlpha();
    for (int x = 0; x < 41; ++x)
      for (int y = 0; y < 15; ++y)
        Put(t, x, y, uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng() % 3 * 120));
    Put(t, left ? 4 : 36, 7, 255, 0, 0, 255);
    Put(t, 20, 5, 0, 0, 255, 255);
    Put(t, left ? 36 : 4, 8, 0, 255, 0, 255);
    return t;
  };
  TKelLayer stamps[5] = {noisy(true), noisy(false), noisy(true), noisy(false), noisy(true)};
  Put(stamps[4], 20, 5, 9, 9, 9, 255);  // no blue marker: refused
  struct Side {
    int x1, y1, x3, y3, x2, y2;
    bool left;
  } sides[6] = {{100, 50, 70, 40, 40, 52, true},    {100, 50, 75, 62, 38, 48, true},
                {160, 50, 250, 30, 300, 70, false}, {10, 100, 30, 90, 60, 104, false},
                {160, 52, 210, 66, 290, 55, false}, {120, 60, 90, 60, 60, 60, true}};
  const int which[6] = {0, 2, 1, 4, -1, 3};  // -1: no stamp loaded
  TKelLayer base = Target(320, 140, 0);
  for (TChannel* p : {&base.R, &base.G, &base.B})
    for (int x = 0; x < 320; ++x)
      for (int y = 0; y < 140; ++y) p->SetPixel(x, y, uint8_t(rng()));
  for (const bool recolour : {false, true})
    for (const int threads : {1, 8}) {
      SCOPED_TRACE(::testing::Message() << "recolour " << recolour << " threads " << threads);
      vz::testing::ScopedThreads scope(threads);
      TKelLayer oneByOne = base, inOneGo = base;
      TKelLayer::TStampMarkers markers[5];
      for (int i = 0; i < 5; ++i) markers[i] = TKelLayer::FindStampMarkers(stamps[i]);
      TInclusiveRect expected[6], got[6];
      std::vector<TStampPreviewJob> jobs;
      for (int i = 0; i < 6; ++i) {
        expected[i] = got[i] = TInclusiveRect{0, 0, -1, -1};
        const Side& s = sides[i];
        if (which[i] < 0) {
          jobs.push_back(TStampPreviewJob{nullptr, s.x1, s.y1, s.x3, s.y3, s.x2, s.y2, 200, s.left, nullptr, &got[i]});
          continue;
        }
        TKelLayer& t = stamps[which[i]];
        oneByOne.RedrawEyebrowStamp(t, s.x1, s.y1, s.x3, s.y3, s.x2, s.y2, 200, expected[i], s.left, recolour,
                                    MakeColor(40, 90, 160), 0.7, &markers[which[i]]);
        jobs.push_back(
            TStampPreviewJob{&t, s.x1, s.y1, s.x3, s.y3, s.x2, s.y2, 200, s.left, &markers[which[i]], &got[i]});
      }
      RedrawEyebrowStamps(inOneGo, jobs, recolour, MakeColor(40, 90, 160), 0.7);
      EXPECT_TRUE(fixtures::SameLayer(inOneGo, oneByOne)) << fixtures::FirstDifference(inOneGo, oneByOne);
      EXPECT_FALSE(fixtures::SameLayer(inOneGo, base));
      for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], expected[i]) << i;
      EXPECT_TRUE(got[3].IsEmpty());  // the refused template
      EXPECT_TRUE(got[4].IsEmpty());  // no stamp
    }
}

TEST(EyebrowStamp, NothingDrawnForZeroChordOrRefusedTemplates) {
  struct Case {
    const char* name;
    int w, h;
    int endX;
    void (*edit)(TKelLayer&);
  } cases[] = {
      {"zero chord", 200, 100, 100, [](TKelLayer&) {}},
      {"no blue", 200, 100, 40, [](TKelLayer& t) { Put(t, 18, 6, 60, 40, 30, 200); }},
      {"no red", 200, 100, 40, [](TKelLayer& t) { Put(t, 3, 6, 60, 40, 30, 200); }},
      {"red over green", 200, 100, 40,
       [](TKelLayer& t) {
         Put(t, 3, 6, 60, 40, 30, 200);
         Put(t, 33, 9, 255, 0, 0, 255);
       }},
      {"too large", 10, 10, 40, [](TKelLayer&) {}},
  };
  for (const Case& c : cases)
    for (bool final : {true, false}) {
      TKelLayer stamp = Template(true);
      c.edit(stamp);
      TKelLayer copy = Template(true);
      c.edit(copy);
      stamp.SetOffset(3, 4);
      copy.SetOffset(3, 4);
      TKelLayer target = Target(c.w, c.h, 200);
      TInclusiveRect rect{1, 2, 3, 4};
      if (final)
        target.DrawEyebrowStamp(stamp, 100, 50, 70, 50, c.endX, 50, 255, rect, true, false, 0, 1.0, 1.0);
      else
        target.RedrawEyebrowStamp(stamp, 100, 50, 70, 50, c.endX, 50, 255, rect, true, false, 0, 1.0);
      EXPECT_EQ(rect, (TInclusiveRect{1, 2, 3, 4})) << c.name;
      EXPECT_TRUE(Unchanged(target, 200)) << c.name;
      EXPECT_TRUE(fixtures::SameLayer(stamp, copy)) << c.name;
      EXPECT_EQ(stamp.X(), 3) << c.name;
    }
}

}  // namespace
}  // namespace vz
