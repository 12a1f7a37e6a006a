// The view arithmetic without a window: the origin clamp, the exposed
// strips, the pixel shift, the fit zoom and the zoom text; and scrolls
// (shift plus strips painted by the engine) against a full repaint, or at
// zooms whose scale is not exact in binary against the same shift and strips
// replayed with the plain painter.

#include "mainwindow/view_scroll.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <iostream>
#include <memory>

#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "support/picture_fixtures.h"
#include "support/view_reference.h"

namespace vz {
namespace {

constexpr uint32_t kSentinel = 0xFF3A5C7Eu;

std::unique_ptr<TMyFilter> MakeDoc(int w, int h) {
  std::vector<uint8_t> r(size_t(w) * h), g(r.size()), b(r.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      r[i] = uint8_t(x * 7 + y * 3 + (x * y) / 17);
      g[i] = uint8_t(x * 2 + y * 11 + 40);
      b[i] = uint8_t((x * y) % 251);
    }
  return TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr);
}

std::string FirstDiff(const QImage& a, const QImage& b, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (std::memcmp(a.constScanLine(y) + 4 * x, b.constScanLine(y) + 4 * x, 4) != 0)
        return std::to_string(x) + "," + std::to_string(y);
  return {};
}

// Every pixel outside the client still holds the sentinel.
bool OutsideUntouched(const QImage& t, int cw, int ch) {
  for (int y = 0; y < t.height(); ++y)
    for (int x = 0; x < t.width(); ++x)
      if ((x >= cw || y >= ch) && reinterpret_cast<const uint32_t*>(t.constScanLine(y))[x] != kSentinel) return false;
  return true;
}

// The shift written as a plain copy per pixel.
void PlainShift(QImage& t, int cw, int ch, int dx, int dy) {
  if (std::abs(dx) >= cw || std::abs(dy) >= ch) return;
  const QImage old = t.copy();
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      const int sx = x - dx, sy = y - dy;
      if (sx < 0 || sx >= cw || sy < 0 || sy >= ch) continue;
      std::memcpy(t.scanLine(y) + 4 * x, old.constScanLine(sy) + 4 * sx, 4);
    }
}

// A display transform from compatibleWithAdobeRGB1998 to sRGB, installed as
// the global colour manager while it lives.
class ScopedDisplayTransform {
 public:
  ScopedDisplayTransform() {
    const QString icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    QFile pf(icc);
    if (!pf.open(QIODevice::ReadOnly)) return;
    const testing::Bytes profile = testing::ToBytes(pf.readAll());
    const QString path = dir_.filePath("a.jpg");
    testing::WriteFileBytes(path, testing::SpliceAfterSoi(testing::EncodeImage(testing::TwoHalves(8, 8, 1, 2), "JPEG"),
                                                          testing::IccChunks(profile, 1, {1})));
    QImage img;
    ok_ = cms_.LoadImageWithCMS(path, img);
    if (ok_) SetGlobalCMS(&cms_);
  }
  ~ScopedDisplayTransform() {
    if (ok_) SetGlobalCMS(nullptr);
  }
  bool ok() const { return ok_; }
  const TmyCMS* cms() const { return &cms_; }

 private:
  QTemporaryDir dir_;
  TmyCMS cms_;
  bool ok_ = false;
};

TEST(ViewScroll, OriginClamp) {
  struct Case {
    TPoint requested;
    int w, h, zoom, vw, vh;
    TPoint expected;
  } const cases[] = {
      // A smaller picture is centred whatever is asked.
      {{-500, 900}, 300, 200, 100, 1000, 600, {350, 200}},
      {{0, 0}, 301, 201, 100, 1000, 600, {349, 199}},
      // A larger one: at most 0, and never past its far edge.
      {{40, -20}, 4000, 3000, 100, 1000, 600, {0, -20}},
      {{-3500, -2500}, 4000, 3000, 100, 1000, 600, {-3000, -2400}},
      // The shown size is size x zoom div 100: 733 x 33 div 100 = 241.
      {{-200, 0}, 733, 541, 33, 120, 90, {-121, 0}},
      // Exactly the view's size is not smaller: the origin is 0.
      {{5, 5}, 1000, 600, 100, 1000, 600, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClampViewOrigin(c.requested, c.w, c.h, c.zoom, c.vw, c.vh), c.expected)
        << c.requested.X << "," << c.requested.Y << " zoom " << c.zoom;
}

TEST(ViewScroll, StripsOfEveryDirection) {
  struct Case {
    int dx, dy;
    TRect rows, columns;
  } const cases[] = {
      {30, 0, {0, 90, 120, 90}, {0, 0, 30, 90}},      // picture moved right: the left strip
      {-30, 0, {0, 90, 120, 90}, {90, 0, 120, 90}},   // moved left: the right strip
      {0, 17, {0, 0, 120, 17}, {120, 0, 120, 90}},    // down: the top rows
      {0, -17, {0, 73, 120, 90}, {120, 0, 120, 90}},  // up: the bottom rows
      {5, -9, {0, 81, 120, 90}, {0, 0, 5, 90}},      {-7, 4, {0, 0, 120, 4}, {113, 0, 120, 90}},
      {200, 0, {0, 90, 120, 90}, {0, 0, 120, 90}},  // farther than the client: all of it
      {0, -150, {0, 0, 120, 90}, {120, 0, 120, 90}},
  };
  for (const Case& c : cases) {
    const ExposedStrips s = StripsForScroll(c.dx, c.dy, 120, 90);
    EXPECT_EQ(s.rows, c.rows) << c.dx << "," << c.dy;
    EXPECT_EQ(s.columns, c.columns) << c.dx << "," << c.dy;
  }
}

TEST(ViewScroll, ShiftMatchesPlainCopyAndWritesOnlyTheClient) {
  const int cw = 23, ch = 17;
  for (const auto& [dx, dy] : std::initializer_list<std::pair<int, int>>{{3, 0},
                                                                         {-3, 0},
                                                                         {0, 4},
                                                                         {0, -4},
                                                                         {5, 6},
                                                                         {-5, 6},
                                                                         {5, -6},
                                                                         {-5, -6},
                                                                         {22, 16},
                                                                         {23, 0},
                                                                         {0, -17},
                                                                         {-40, 3}}) {
    QImage t(31, 25, QImage::Format_RGB32);
    t.fill(kSentinel);
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) t.setPixel(x, y, 0xFF000000u | uint32_t(x * 977 + y * 31));
    QImage expected = t.copy();
    PlainShift(expected, cw, ch, dx, dy);
    ShiftViewPixels(t, cw, ch, dx, dy);
    EXPECT_EQ(FirstDiff(t, expected, t.width(), t.height()), "") << dx << "," << dy;
    EXPECT_TRUE(OutsideUntouched(t, cw, ch)) << dx << "," << dy;
  }
  // An empty client and a client larger than the bitmap.
  QImage t(4, 3, QImage::Format_RGB32);
  t.fill(kSentinel);
  ShiftViewPixels(t, 0, 3, 1, 1);
  ShiftViewPixels(t, 4, 0, 1, 1);
  ShiftViewPixels(t, 400, 300, 2, 1);
  EXPECT_EQ(t.pixel(3, 2), kSentinel);
}

TEST(ViewScroll, FitZoom) {
  struct Case {
    int w, h, vw, vh, zoom;
  } const cases[] = {
      {4000, 3000, 1000, 600, 20},   // min(0.25, 0.2) x 0.985 = 0.197
      {300, 200, 1000, 600, 100},    // at most 1
      {30000, 20, 100, 100, 1},      // 0.0033 rounds to 0: at least 1
      {4000, 3000, 0, 0, 1},         // a view before its first layout
      {2000, 1000, 1015, 1000, 50},  // 0.5075 x 0.985 = 0.4999 -> 50
      {1000, 1000, 1000, 1000, 98},  // 98.5 rounds half to even
  };
  for (const Case& c : cases) EXPECT_EQ(FitZoom(c.w, c.h, c.vw, c.vh), c.zoom) << c.w << "x" << c.h;
}

TEST(ViewScroll, ZoomText) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
    const char* normalized;
  } const cases[] = {
      {"250%", 250, "250%"}, {"250", 250, "250%"},     {" 75 ", 75, "75%"}, {"abc%", {}, "abc%"},
      {"0%", 0, "0%"},       {"5000%", 5000, "5000%"}, {"", {}, "%"},       {"99999999999%", {}, "99999999999%"},
      {"12%%", {}, "12%%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseZoomText(QString::fromLatin1(c.text)), c.value) << c.text;
    EXPECT_EQ(NormalizedZoomText(QString::fromLatin1(c.text)), QString::fromLatin1(c.normalized)) << c.text;
  }
}

TEST(ViewScroll, ImagePointAtViewCentreTruncatesTowardZero) {
  // (60 - 100) x 100 / 33 = -121.2 -> -121 (not -122).
  EXPECT_EQ(ImagePointAtViewCentre({100, 45}, 33, 120, 90), (TPoint{-121, 0}));
  EXPECT_EQ(ImagePointAtViewCentre({-200, -30}, 150, 120, 90), (TPoint{173, 50}));
}

// Chained scrolls at zooms whose scale is exact in binary: the client equals a
// fresh full repaint at the new origin, and nothing outside it is written.
TEST(ViewScroll, ScrollsEqualAFullRepaint) {
  auto f = MakeDoc(733, 541);
  f->ViewMode = 1;
  ScopedDisplayTransform transform;
  ASSERT_TRUE(transform.ok()) << "install the Debian package icc-profiles-free (scripts/setup)";
  const int cw = 120, ch = 90;
  const TPoint moves[] = {{30, 0}, {-30, 0}, {0, 17}, {0, -17}, {5, -9}, {200, 0}, {0, -150}};
  for (const int zoom : {25, 50, 100, 200, 400})
    for (const bool cms : {false, true}) {
      f->SetCheckerboard(zoom);
      QImage view(160, 130, QImage::Format_RGB32);
      view.fill(kSentinel);
      TPoint origin = ClampViewOrigin({-40, -30}, 733, 541, zoom, cw, ch);
      const TRect client{0, 0, cw, ch};
      f->PaintView(view, {}, zoom, origin, client, false, true, -1, cms);
      for (const TPoint m : moves) {
        const TPoint requested{origin.X + m.X, origin.Y + m.Y};
        origin = ScrollView(view, cw, ch, origin, requested, 733, 541, zoom, [&](const TRect& strip, TPoint o) {
          f->PaintView(view, {}, zoom, o, strip, false, true, -1, cms);
        });
        QImage full(160, 130, QImage::Format_RGB32);
        full.fill(kSentinel);
        f->PaintView(full, {}, zoom, origin, client, false, true, -1, cms);
        ASSERT_EQ(FirstDiff(view, full, view.width(), view.height()), "")
            << "zoom " << zoom << " cms " << cms << " move " << m.X << "," << m.Y;
        ASSERT_TRUE(OutsideUntouched(view, cw, ch));
      }
    }
}

// At 33 % and 150 % a scrolled column may take the neighbouring source pixel
// where a full repaint would not; the scroll equals the same shift and strips
// replayed with the plain painter.
TEST(ViewScroll, InexactZoomsEqualThePlainReplay) {
  auto f = MakeDoc(733, 541);
  f->ViewMode = 1;
  const int cw = 120, ch = 90;
  const TRect client{0, 0, cw, ch};
  const TPoint moves[] = {{30, 0}, {-30, 0}, {0, 17}, {0, -17}, {5, -9}, {200, 0}, {0, -150}, {-7, 7}};
  for (const int zoom : {33, 150}) {
    f->SetCheckerboard(zoom);
    QImage view(150, 100, QImage::Format_RGB32), ref(150, 100, QImage::Format_RGB32);
    view.fill(kSentinel);
    ref.fill(kSentinel);
    TPoint origin = ClampViewOrigin({-40, -30}, 733, 541, zoom, cw, ch);
    f->PaintView(view, {}, zoom, origin, client, false, true, -1, false);
    Reference(*f, ref, nullptr, {zoom, origin, client, false, {}, true, 1, nullptr});
    for (const TPoint m : moves) {
      const TPoint before = origin;
      origin = ScrollView(
          view, cw, ch, origin, {origin.X + m.X, origin.Y + m.Y}, 733, 541, zoom,
          [&](const TRect& strip, TPoint o) { f->PaintView(view, {}, zoom, o, strip, false, true, -1, false); });
      const int dx = origin.X - before.X, dy = origin.Y - before.Y;
      PlainShift(ref, cw, ch, dx, dy);
      TRect a = client, b = client;
      if (dx < 1)
        b.Left = std::max(0, cw + dx);
      else
        b.Right = std::min(cw, dx);
      if (dy < 1)
        a.Top = std::max(0, ch + dy);
      else
        a.Bottom = std::min(ch, dy);
      if (dx != 0 || dy != 0) {
        if (!a.IsEmpty()) Reference(*f, ref, nullptr, {zoom, origin, a, false, {}, true, 1, nullptr});
        if (!b.IsEmpty()) Reference(*f, ref, nullptr, {zoom, origin, b, false, {}, true, 1, nullptr});
      }
      ASSERT_EQ(FirstDiff(view, ref, view.width(), view.height()), "")
          << "zoom " << zoom << " move " << m.X << "," << m.Y;
    }
  }
}

// The 100-frame pan of 7 pixels at 33 % and 150 %: how many columns of the
// scrolled view differ from a full repaint (reported, not asserted).
TEST(ViewScroll, ColumnsThatDifferAfterAHundredFramePan) {
  auto f = MakeDoc(733, 541);
  f->ViewMode = 1;
  const int cw = 120, ch = 90;
  const TRect client{0, 0, cw, ch};
  for (const int zoom : {33, 150}) {
    f->SetCheckerboard(zoom);
    QImage view(cw, ch, QImage::Format_RGB32);
    TPoint origin = ClampViewOrigin({0, 0}, 733, 541, zoom, cw, ch);
    Reference(*f, view, nullptr, {zoom, origin, client, false, {}, true, 1, nullptr});
    int step = -7;
    for (int frame = 0; frame < 100; ++frame) {
      TPoint next{origin.X + step, origin.Y};
      if (ClampViewOrigin(next, 733, 541, zoom, cw, ch).X != next.X) {
        step = -step;
        next = {origin.X + step, origin.Y};
      }
      const TPoint before = origin;
      origin = ScrollView(view, cw, ch, origin, next, 733, 541, zoom, [&](const TRect& strip, TPoint o) {
        Reference(*f, view, nullptr, {zoom, o, strip, false, {}, true, 1, nullptr});
      });
      ASSERT_EQ(std::abs(origin.X - before.X), 7);
    }
    QImage full(cw, ch, QImage::Format_RGB32);
    Reference(*f, full, nullptr, {zoom, origin, client, false, {}, true, 1, nullptr});
    int columns = 0;
    for (int x = 0; x < cw; ++x)
      for (int y = 0; y < ch; ++y)
        if (view.pixel(x, y) != full.pixel(x, y)) {
          ++columns;
          break;
        }
    std::cout << "[ view pan ] zoom " << zoom << "%: " << columns << " of " << cw
              << " columns differ from a full repaint after 100 frames\n";
  }
}

}  // namespace
}  // namespace vz
