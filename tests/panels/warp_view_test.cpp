// The warp view renderer against a plain reference of its loops, its
// hand-computed cases, the workspace's rectangle rules and the warping
// panel's numbers.

#include "panels/warp_view.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/core/numbers.h"
#include "raster/channel.h"

namespace vz {
namespace {

// Three planes of reproducible noise: the same size and salt give the same pixels, so a failing
// case can be rerun. Red and blue take different bytes of one xorshift state while green is a ramp
// that wraps at 256, so swapped channels show up as wrong pixels.
struct Planes {
  TChannel r, g, b;
  Planes(int w, int h, int salt) : r(w, h), g(w, h), b(w, h) {
    // The xorshift state must not be zero, because the three steps below would then keep it at
    // zero forever.
    uint32_t s = 2463534242u + uint32_t(salt);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        r.SetPixel(x, y, uint8_t(s));
        g.SetPixel(x, y, uint8_t(x * 7 + y * 3 + salt));
        b.SetPixel(x, y, uint8_t(s >> 8));
      }
  }
};

// A tightly packed 32-bit canvas. The fill colour marks pixels that were never written, which is
// how the tests see where the renderer drew.
struct Bitmap {
  // Declared before px, because the initialiser computes the size of px from these two members.
  int w, h;
  std::vector<uint32_t> px;
  Bitmap(int width, int height, uint32_t fill = 0xFF102030u) : w(width), h(height), px(size_t(w) * h, fill) {}
  // Borrows the storage of px, so the target is usable only while this bitmap lives. The second
  // value is the row stride in bytes.
  TWarpViewTarget Target() { return {reinterpret_cast<uint8_t*>(px.data()), int64_t(w) * 4, w, h}; }
  uint8_t* Row(int y) { return reinterpret_cast<uint8_t*>(px.data() + size_t(y) * w); }
  uint32_t At(int x, int y) const { return px[size_t(y) * w + x]; }
};

// The display transform for the tests; n counts pixels, not bytes. Each colour byte changes
// differently, so a wrong byte order is noticed, and halving the third byte makes a second pass
// visible: 200 becomes 100, then 50. Byte 3 stays as it is.
void Invert(uint8_t* p, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    p[4 * i] = uint8_t(255 - p[4 * i]);
    p[4 * i + 1] = uint8_t(p[4 * i + 1] ^ 0x55);
    p[4 * i + 2] = uint8_t(p[4 * i + 2] / 2);
  }
}

// The renderer's steps written out literally, one pixel at a time.
void Reference(const TWarpViewSource& s, Bitmap& bmp, int zoom, TPoint o, TRect clip, bool partial, bool smooth,
               bool overlay, bool transform) {
  // Above 100 % a screen pixel covers less than one proxy pixel, so the averaging block could be
  // empty. At 400 % the step t is 0.25, the first block runs from 0 to 0, and the mean would
  // divide by n = 0.
  if (zoom > 100) smooth = false;
  // u takes proxy coordinates to the screen and t takes them back; at 50 % they are 0.5 and 2.
  const double u = zoom / 100.0, t = 100.0 / zoom;
  clip = Intersect(clip, TRect{0, 0, bmp.w, bmp.h});
  TRect d = clip;
  if (partial) {
    // The redraw area is scaled, moved to the origin and widened by one pixel on each side. For
    // left 10 and right 30 at 200 % from X = -5 this gives 20 - 5 - 1 = 14 and 60 - 5 + 1 = 56.
    d = TRect{int32_t(Trunc(s.redraw.Left * u)) + o.X - 1, int32_t(Trunc(s.redraw.Top * u)) + o.Y - 1,
              int32_t(Trunc(s.redraw.Right * u)) + o.X + 1, int32_t(Trunc(s.redraw.Bottom * u)) + o.Y + 1};
    d = Intersect(d, clip);
  }
  if (d.IsEmpty()) return;
  // The origin is added before truncating. Width 37 at 13 % from -17 gives 4.81 - 17 = -12.19 and
  // so -12, where truncating first would give -13.
  const TRect e{o.X, o.Y, int32_t(Trunc(s.width * u + o.X)), int32_t(Trunc(s.height * u + o.Y))};
  const TRect a = Intersect(e, d);
  // Grey is needed only where the drawn area sticks out of the image. It fills all of d first, and
  // the image loop then overwrites its own part.
  const bool inside = d.Left >= e.Left && d.Top >= e.Top && d.Right <= e.Right && d.Bottom <= e.Bottom;
  if (!inside)
    for (int y = d.Top; y < d.Bottom; ++y)
      for (int x = d.Left; x < d.Right; ++x) bmp.px[size_t(y) * bmp.w + x] = 0xFF7F7F7Fu;
  // An absent channel reads as 0: black for a colour plane, no overlay for the mask.
  const auto value = [](const TChannel* c, int x, int y) { return c ? int(c->GetPixel(x, y)) : 0; };
  for (int y = a.Top; y < a.Bottom; ++y) {
    const int sy = int(Trunc((y - o.Y) * t));
    // The column position is a running sum, while the row position is a fresh product. The two can
    // differ in the last bit, which is enough to pick another source pixel next to a whole number,
    // so the sum has to stay a sum for an exact comparison.
    double fx = (a.Left - o.X) * t;
    for (int x = a.Left; x < a.Right; ++x) {
      const int sx = int(Trunc(fx));
      int b, g, r;
      if (smooth) {
        // A block ends where the next one begins, so blocks tile the source without gaps. At 67 %
        // t is about 1.49 and the first three columns cover 1, 1 and 2 source pixels.
        const int ex = int(Trunc(fx + t)), ey = int(Trunc((y + 1 - o.Y) * t));
        int64_t sb = 0, sg = 0, sr = 0, n = 0;
        for (int yy = sy; yy < ey; ++yy)
          for (int xx = sx; xx < ex; ++xx) {
            sb += value(s.b, xx, yy);
            sg += value(s.g, xx, yy);
            sr += value(s.r, xx, yy);
            ++n;
          }
        b = int(sb / n);
        g = int(sg / n);
        r = int(sr / n);
      } else {
        b = value(s.b, sx, sy);
        g = value(s.g, sx, sy);
        r = value(s.r, sx, sy);
      }
      // The mask, like the restriction below, is read at the block's first pixel even when the
      // colours are averaged. Red reaches at most 127 + 127 = 254, so it still fits a byte.
      if (overlay && value(s.mask, sx, sy) != 0) {
        b = b / 2;
        g = g / 2;
        r = r / 2 + 127;
      }
      if (s.restrictionActive) {
        const int m = value(s.restriction, sx, sy);
        // Skipping 255 changes no result: the formula would give 192 >> 8 = 0 and k = 256, which
        // leaves a colour as it was.
        if (m != 255) {
          const int k = 256 - ((192 * (256 - m)) >> 8);
          b = (b * k) >> 8;
          g = (g * k) >> 8;
          r = (r * k) >> 8;
        }
      }
      bmp.px[size_t(y) * bmp.w + x] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
      fx += t;
    }
    // The transform runs once per finished row and only over image columns, after overlay and tint
    // have been applied.
    if (transform && a.Right > a.Left) Invert(bmp.Row(y) + 4 * a.Left, a.Right - a.Left);
  }
}

TEST(WarpView, MatchesTheReferenceSingleThreadedAndBanded) {
  const int W = 37, H = 23;
  Planes layer(W, H, 1), other(30, 29, 9);
  TChannel mask(W, H), restriction(W, H);
  // The two ends of the tint, its middle, and 254, the last value that still darkens.
  const uint8_t levels[] = {0, 128, 254, 255};
  for (int x = 0; x < W; ++x)
    for (int y = 0; y < H; ++y) {
      mask.SetPixel(x, y, uint8_t((x * 3 + y) % 5 == 0 ? 200 : 0));
      restriction.SetPixel(x, y, levels[(x + 2 * y) % 4]);
    }
  // The third area reaches past the 37 x 23 image, so the partial case also has to cope with a
  // redraw area that is partly outside.
  const TRect redraws[] = {{3, 4, 20, 17}, {0, 0, W, H}, {30, 20, 41, 26}};
  // The first origin pushes part of the image off the top left; the last leaves a margin there.
  const TPoint origins[] = {{-17, -9}, {0, 0}, {5, 11}};
  const int zooms[] = {1, 13, 33, 50, 67, 82, 100, 150, 400, 1600, 6000};
  // Smaller than the 260 x 200 bitmaps on all sides, so a write outside the clip would show in the
  // comparison.
  const TRect clip{2, 3, 251, 187};
  // Read before the loop changes the thread count, and at least 2, so a machine with one core runs
  // the multi-threaded pass too.
  const int threadCounts[] = {1, std::max(2, omp_get_max_threads())};
  int cases = 0;
  for (const int threads : threadCounts) {
    omp_set_num_threads(threads);
    for (const int zoom : zooms)
      for (size_t oi = 0; oi < std::size(origins); ++oi)
        for (int combo = 0; combo < 8; ++combo) {
          // Every zoom and origin sees eight of the flag combinations; the
          // zoom index turns them so that every combination meets every zoom.
          const int bits = (combo * 5 + zoom + int(oi) * 3) & 63;
          // For zoom 13, the second origin and combo 2, bits is 10 + 13 + 3 = 26, which switches
          // on smooth, tintOn and comparison.
          const bool partial = bits & 1, smooth = bits & 2, overlay = bits & 4, tintOn = bits & 8,
                     comparison = bits & 16, transform = bits & 32;
          const Planes& shown = comparison ? other : layer;
          TWarpViewSource s;
          s.r = &shown.r;
          s.g = &shown.g;
          s.b = &shown.b;
          s.mask = &mask;
          s.restriction = &restriction;
          s.restrictionActive = tintOn;
          s.width = W;
          s.height = H;
          s.redraw = redraws[(combo + oi) % std::size(redraws)];
          Bitmap ours(260, 200), ref(260, 200);
          RenderWarpViewInto(s, ours.Target(), zoom, origins[oi], clip, partial, smooth, overlay,
                             transform ? TWarpDisplayTransform(Invert) : TWarpDisplayTransform());
          Reference(s, ref, zoom, origins[oi], clip, partial, smooth, overlay, transform);
          ++cases;
          // Whole bitmaps are compared, so pixels that should have kept the fill count as well.
          ASSERT_EQ(ours.px, ref.px) << "threads " << threads << " zoom " << zoom << " origin " << oi << " bits "
                                     << bits;
        }
  }
  // The thread count outlives the test, so it is set again for the tests that follow.
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(cases, 2 * 11 * 3 * 8);
}

// These expectations are worked out apart from Reference, so a mistake shared by the renderer and
// the reference would still be found here.
TEST(WarpView, HandComputedPixels) {
  // 100 % without smoothing: one proxy pixel per screen pixel.
  Planes p(8, 6, 3);
  TWarpViewSource s{&p.r, &p.g, &p.b, nullptr, nullptr, false, 8, 6, {}};
  {
    Bitmap bmp(20, 20);
    RenderWarpViewInto(s, bmp.Target(), 100, {2, 1}, {0, 0, 20, 20}, false, false, false, {});
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(bmp.At(x + 2, y + 1), 0xFF000000u | uint32_t(p.r.GetPixel(x, y)) << 16 |
                                            uint32_t(p.g.GetPixel(x, y)) << 8 | p.b.GetPixel(x, y));
    // A view larger than the proxy is grey around it, byte 3 0xFF.
    EXPECT_EQ(bmp.At(0, 0), 0xFF7F7F7Fu);
    // The first pixel past the image's corner: 2 + 8 = 10 and 1 + 6 = 7.
    EXPECT_EQ(bmp.At(10, 7), 0xFF7F7F7Fu);
    EXPECT_EQ(bmp.At(19, 19), 0xFF7F7F7Fu);
  }
  // 50 % with smoothing: the truncated mean of a 2 x 2 block.
  {
    TChannel c(2, 2);
    c.SetPixel(0, 0, 10);
    c.SetPixel(1, 0, 11);
    c.SetPixel(0, 1, 12);
    c.SetPixel(1, 1, 14);
    TWarpViewSource one{&c, &c, &c, nullptr, nullptr, false, 2, 2, {}};
    Bitmap bmp(1, 1);
    RenderWarpViewInto(one, bmp.Target(), 50, {0, 0}, {0, 0, 1, 1}, false, true, false, {});
    // 47 / 4 = 11.75 is cut to 11, which is 0x0B; rounding would give 0x0C.
    EXPECT_EQ(bmp.At(0, 0), 0xFF0B0B0Bu);
  }
  // The restriction tint and the mask overlay.
  {
    struct Case {
      uint8_t value, m;
      bool overlay;
      uint32_t expected;
    };
    const Case cases[] = {
        {200, 0, false, 0xFF323232u},    // k = 64: 200 -> 50
        {200, 128, false, 0xFF7D7D7Du},  // k = 160: 200 x 160 >> 8 = 125
        {255, 254, false, 0xFFFEFEFEu},  // k = 255
        {255, 255, false, 0xFFFFFFFFu},  // untouched
        {255, 255, true, 0xFFFE7F7Fu},   // overlay on white: B 127, G 127, R 254
    };
    for (const Case& k : cases) {
      TChannel c(1, 1), m(1, 1), mask(1, 1);
      c.SetPixel(0, 0, k.value);
      m.SetPixel(0, 0, k.m);
      // The mask is set in all cases, so only the overlay flag decides, and 1 shows that a faint
      // mask counts as fully as a strong one.
      mask.SetPixel(0, 0, 1);
      TWarpViewSource one{&c, &c, &c, &mask, &m, true, 1, 1, {}};
      Bitmap bmp(1, 1);
      RenderWarpViewInto(one, bmp.Target(), 100, {0, 0}, {0, 0, 1, 1}, false, false, k.overlay, {});
      EXPECT_EQ(bmp.At(0, 0), k.expected) << int(k.value) << " " << int(k.m);
    }
  }
  // Partial: redraw (10, 20, 30, 40) at 200 % from (-5, 3) draws columns
  // 14..55 and rows 42..83 and nothing else.
  {
    Planes big(100, 100, 5);
    TWarpViewSource ps{&big.r, &big.g, &big.b, nullptr, nullptr, false, 100, 100, {10, 20, 30, 40}};
    // The fill's top byte is not 0xFF, so a drawn pixel differs from it whatever its colour.
    Bitmap bmp(120, 120, 0x12345678u);
    const TRect drawn = RenderWarpViewInto(ps, bmp.Target(), 200, {-5, 3}, {0, 0, 120, 120}, true, true, false, {});
    EXPECT_EQ(drawn, (TRect{14, 42, 56, 84}));
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 120; ++x) {
        const bool in = x >= 14 && x <= 55 && y >= 42 && y <= 83;
        ASSERT_EQ(bmp.At(x, y) != 0x12345678u, in) << x << "," << y;
      }
    // Clipped to the clip rectangle.
    Bitmap clipped(120, 120, 0x12345678u);
    // The clip lies wholly inside the area found above, so the returned rectangle is the clip
    // itself.
    EXPECT_EQ(RenderWarpViewInto(ps, clipped.Target(), 200, {-5, 3}, {20, 50, 30, 60}, true, false, false, {}),
              (TRect{20, 50, 30, 60}));
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 120; ++x)
        ASSERT_EQ(clipped.At(x, y) != 0x12345678u, x >= 20 && x < 30 && y >= 50 && y < 60) << x << "," << y;
  }
  // Without the planes nothing is drawn; a clip outside the bitmap writes nothing.
  {
    Bitmap bmp(10, 10, 0x12345678u);
    TWarpViewSource none;
    EXPECT_TRUE(RenderWarpViewInto(none, bmp.Target(), 100, {}, {0, 0, 10, 10}, false, false, false, {}).IsEmpty());
    EXPECT_TRUE(RenderWarpViewInto(s, bmp.Target(), 100, {}, {10, 0, 40, 10}, false, false, false, {}).IsEmpty());
    for (uint32_t v : bmp.px) ASSERT_EQ(v, 0x12345678u);
  }
}

TEST(WarpView, GreyMarginsAreNotTransformed) {
  Planes p(4, 4, 2);
  TWarpViewSource s{&p.r, &p.g, &p.b, nullptr, nullptr, false, 4, 4, {}};
  Bitmap bmp(10, 6);
  // The image covers columns 3 to 6 and rows 1 to 4, and the grey probes below sit in or just
  // beyond its edges. A transformed grey pixel would have blue 0x80 instead of 0x7F.
  RenderWarpViewInto(s, bmp.Target(), 100, {3, 1}, {0, 0, 10, 6}, false, false, false, Invert);
  EXPECT_EQ(bmp.At(0, 0), 0xFF7F7F7Fu);
  EXPECT_EQ(bmp.At(2, 2), 0xFF7F7F7Fu);
  EXPECT_EQ(bmp.At(7, 2), 0xFF7F7F7Fu);
  EXPECT_EQ(bmp.At(3, 5), 0xFF7F7F7Fu);
  EXPECT_EQ(bmp.At(3, 1) & 0xFF, uint32_t(255 - p.b.GetPixel(0, 0)));
}

TEST(WarpView, DirtyRectangleRules) {
  // After opening: the changed area (W, H, 0, 0) with previewActive set;
  // the first square replaces it by min/max.
  TWarpArea area;
  area.width = 100;
  area.height = 80;
  // An inverted rectangle is the neutral start for min/max: min(100, 0) = 0 and max(0, 15) = 15,
  // so the first square comes out unchanged.
  area.changed = {100, 80, 0, 0};
  bool active = true;
  AddWarpDirtyRect(area, active, {-5, 10, 15, 30});
  EXPECT_EQ(area.update, (TRect{0, 10, 15, 30}));
  EXPECT_EQ(area.redraw, area.update);
  EXPECT_EQ(area.changed, (TRect{0, 10, 15, 30}));
  // The update rectangle is unioned while not empty, clamped to the area.
  AddWarpDirtyRect(area, active, {90, 70, 110, 90});
  // The union reaches (0, 10, 110, 90) and is then cut to the 100 x 80 area.
  EXPECT_EQ(area.update, (TRect{0, 10, 100, 80}));
  EXPECT_EQ(area.changed, (TRect{0, 10, 100, 80}));
  // The opening with a sender cleared previewActive: the first square
  // becomes the changed area by the other branch.
  TWarpArea opened = {100, 80, {}, {}, {100, 80, 0, 0}};
  bool cleared = false;
  AddWarpDirtyRect(opened, cleared, {20, 20, 40, 40});
  EXPECT_TRUE(cleared);
  EXPECT_EQ(opened.changed, (TRect{20, 20, 40, 40}));
  // After Reset: (0, 0, 0, 0), previewActive cleared, replaced by the next square.
  TWarpArea reset = {100, 80, {}, {}, {}};
  // The flag has to be false here. Min/max with (0, 0, 0, 0) would give (0, 0, 60, 62) and drag
  // the area to the top left corner.
  bool afterReset = false;
  AddWarpDirtyRect(reset, afterReset, {50, 50, 60, 62});
  EXPECT_EQ(reset.changed, (TRect{50, 50, 60, 62}));
  EXPECT_TRUE(afterReset);
}

TEST(WarpView, PanelNumbers) {
  // Proxy percent: Round(160000 / L) half to even, at least 1, above 1600.
  const std::pair<int64_t, int32_t> percents[] = {{4000, 40},  {6000, 27},  {3200, 50},  {1600, 100},
                                                  {1601, 100}, {320000, 1}, {106667, 1}, {800, 100}};
  // 160000 / 6000 = 26.67 gives 27. For 320000 the quotient 0.5 rounds to 0 and is raised to 1,
  // and 800 is not above 1600, so it stays at 100.
  for (const auto& [l, s] : percents) EXPECT_EQ(WarpProxyPercent(l), s) << l;
  // The zoom round trip.
  EXPECT_EQ(WarpZoomIn(4000, 25), 62);
  EXPECT_EQ(WarpZoomOut(4000, 62), 25);
  EXPECT_EQ(WarpZoomIn(6000, 22), 82);
  EXPECT_EQ(WarpZoomOut(6000, 82), 22);
  EXPECT_EQ(WarpZoomIn(1600, 37), 37);
  EXPECT_EQ(WarpZoomIn(1601, 100), 100);
  EXPECT_EQ(WarpZoomIn(1601, 1000), 1001);  // 1000.625
  // For these sizes zooming in multiplies by more than 1, so its rounding error of at most a half
  // shrinks below a half on the way back and the old zoom returns.
  for (int64_t l : {1601, 2500, 4000, 6000, 12345})
    for (int z = 1; z <= 400; ++z) ASSERT_EQ(WarpZoomOut(l, WarpZoomIn(l, z)), z) << l << " " << z;
  // Opacity: 50 % -> Round(127.5) = 128; bar 128 shows 50, 127 shows 49.
  EXPECT_EQ(WarpOpacityPosition(50), 128);
  EXPECT_EQ(WarpOpacityPercent(128), 50);
  // 127 / 255 is 49.8 %, so the percentage is cut, not rounded, although the position is rounded.
  EXPECT_EQ(WarpOpacityPercent(127), 49);
  EXPECT_EQ(WarpOpacityPosition(100), 255);
  // Cursor: Round(0.9 size), the mask tools the size, 165 none.
  EXPECT_EQ(WarpCursorDiameter(152, 100), 90);
  // 90 x 62 / 100 = 55.8, rounded to 56. Tiny results are raised to 1, as the last two cursor
  // checks show.
  EXPECT_EQ(WarpCursorScreenSize(90, 62), 56);
  EXPECT_EQ(WarpCursorDiameter(153, 5), 4);  // 4.5 half to even
  EXPECT_EQ(WarpCursorDiameter(160, 200), 180);
  EXPECT_EQ(WarpCursorDiameter(163, 25), 25);
  EXPECT_EQ(WarpCursorDiameter(165, 25), 0);
  // -1 marks a tool outside the handled ones and differs from 0, which means no cursor circle.
  EXPECT_EQ(WarpCursorDiameter(50, 25), -1);
  EXPECT_EQ(WarpCursorScreenSize(1, 10), 1);
  EXPECT_EQ(WarpCursorScreenSize(0, 100), 1);
  // Mouth: box (200, 0, 300, 40) in 1600 x 1200 works over (190, 0, 310, 140).
  EXPECT_EQ(WarpMouthRect({200, 0, 300, 40}, 1600, 1200), (TRect{190, 0, 310, 140}));
  EXPECT_EQ(WarpMouthRect({5, 50, 25, 60}, 30, 70), (TRect{3, 30, 27, 70}));
  EXPECT_TRUE(WarpMouthRect({}, 1600, 1200).IsEmpty());
}

}  // namespace
}  // namespace vz
