// Automatic corrections of the document and the histograms they read.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/layer_codes.h"
#include "engine/my_filter.h"
#include "engine_fixture.h"
#include "platform/core/progress.h"

namespace vz {
namespace {

// Keeps the log lines in memory in the order they were written, so a test can compare their number
// and their text.
class RecordingLog final : public ILog {
 public:
  void AddLine(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

struct ScopedLog {
  RecordingLog log;
  ScopedLog() { SetProgressTargets(nullptr, &log); }
  // A destructor's body runs before the members are destroyed, so the global target is cleared
  // while the log still exists.
  ~ScopedLog() { SetProgressTargets(nullptr, nullptr); }
};

// Puts the three planes one after the other, all of R, then G, then B, so one comparison covers
// the whole picture.
std::vector<uint8_t> Rgb(const TKelLayer& l) {
  std::vector<uint8_t> v;
  for (const TChannel* c : {&l.R, &l.G, &l.B}) {
    const auto b = test::PlaneBytes(*c);
    v.insert(v.end(), b.begin(), b.end());
  }
  return v;
}

// A document filled with one colour, painted further by the caller.
struct Canvas {
  // w and h must stay declared before the planes: members are initialised in the order of
  // declaration, and the plane sizes are computed from them.
  int32_t w, h;
  std::vector<uint8_t> r, g, b;
  Canvas(int32_t width, int32_t height, uint8_t R, uint8_t G, uint8_t B)
      : w(width), h(height), r(size_t(w) * h, R), g(size_t(w) * h, G), b(size_t(w) * h, B) {}
  // The right and bottom edges are excluded, so (40, 40, 50, 50) paints 100 pixels. Nothing is
  // clipped; the rectangle has to lie inside the canvas.
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t R, uint8_t G, uint8_t B) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) {
        const size_t i = size_t(y) * w + x;
        r[i] = R, g[i] = G, b[i] = B;
      }
  }
  std::unique_ptr<TMyFilter> Doc() const { return TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr); }
};

TEST(ComputeHistograms, LayerByCodeAndSelection) {
  auto f = test::MakeDoc(20, 10, 3);
  TKelLayer::THistogram r{}, g{}, b{};
  f->ComputeHistograms(r, g, b, layer_code::kOutput);
  int64_t n = 0;
  for (int v = 0; v < 256; ++v) n += r[size_t(v)];
  EXPECT_EQ(n, 200);
  TKelSelect& sel = f->GetSelection();
  sel.Mask.SetPixel(1, 1, 255);
  sel.Mask.SetPixel(2, 1, 255);
  // The mask alone does not limit the count; this flag makes the selection active.
  sel.HasSelection = true;
  f->ComputeHistograms(r, g, b, layer_code::kOriginal);
  n = 0;
  for (int v = 0; v < 256; ++v) n += g[size_t(v)];
  EXPECT_EQ(n, 2) << "only selected pixels while the selection is active";
  TKelLayer::THistogram mark{};
  // No count can be negative, so a histogram still full of -7 proves that it was not touched,
  // whereas one filled with zeros could have been cleared.
  mark.fill(-7);
  for (int32_t code : {0, 3, 5, 6, 7, 8, 11, 13, 255}) {
    TKelLayer::THistogram x = mark, y = mark, z = mark;
    f->ComputeHistograms(x, y, z, code);  // 6 has no background here
    EXPECT_EQ(x, mark) << code;
  }
}

TEST(AutoLevel, FewCountsLeaveThePicture) {
  auto f = test::MakeDoc(40, 40, 4);  // 3 x 1600 counts: s = 0
  // 3 x 1600 x 0.0005 / 3 is 0.8, cut to 0. The picture then stays as it is, but the whole area
  // still goes into the history rectangle and the pending one is emptied.
  const auto before = Rgb(f->Output());
  f->AutoLevel();
  EXPECT_EQ(Rgb(f->Output()), before);
  EXPECT_EQ(f->HistoryRect(), (TRect{0, 0, 40, 40}));
  EXPECT_TRUE(f->PendingRect().IsEmpty());
}

// 200 x 200 of grey 128 (s = Trunc(3 x 40000 x 0.0005 / 3) = 20) with
// constructed low ends: R stops on a bin of 30 at 5 (low 4), G on the running
// sum reaching 4s after five bins of 19 at 2..6 (low 5), B on nothing (low 0).
TEST(AutoLevel, WalksStopOnABinOrOnTheSum) {
  Canvas c(200, 200, 128, 128, 128);
  int32_t k = 0;
  auto put = [&](int channel, uint8_t v) {
    const size_t i = size_t(k++);
    (channel == 0 ? c.r : c.g)[i] = v;
  };
  // A bin of 30 is above s = 20, so it ends the walk by itself, and the low end is the value just
  // below it, 4.
  for (int i = 0; i < 30; ++i) put(0, 5);
  // G starts again at the first pixel. The channels are counted apart, so sharing pixels with R
  // does no harm.
  k = 0;
  // No bin of 19 reaches 20 alone. The running sum goes 19, 38, 57, 76, 95 and passes 4 x 20 = 80
  // at value 6, so the low end is 5.
  for (uint8_t v = 2; v <= 6; ++v)
    for (int i = 0; i < 19; ++i) put(1, v);
  auto f = c.Doc();
  // The expected picture goes through the engine's own level mapping, so this test checks which
  // levels are chosen and not how they are applied. The copy has to be taken before AutoLevel
  // changes the output.
  TKelLayer expect(200, 200);
  expect.CopyFrom(f->Output());
  // High ends: every channel stops on the grey bin's neighbourhood: 254 walks
  // down while bins are empty and the sum is 0, to 128, so high = 129.
  expect.ApplyChannelLevels(expect, {4, 129, 0, 255}, {5, 129, 0, 255}, {127, 129, 0, 255}, 1.0, false);
  f->AutoLevel();
  EXPECT_EQ(Rgb(f->Output()), Rgb(expect));
}

TEST(AutoBalance, GammaAndLiftTable) {
  struct Case {
    int32_t r;
    int32_t cHigh;
    double gamma;
  };
  // The values lie on straight pieces: 95 gives 1 - 0.225 x 63 / 64 = 0.778515625, 111 gives 0.775
  // + 0.075 x 15 / 16 = 0.8453125, and from 128 on the gamma rises above 1. With a cHigh of 80 the
  // distance from 1 is halved, so 96 gives 0.8875 instead of 0.775.
  for (const Case c :
       {Case{31, 255, 1.0}, Case{95, 255, 0.778515625}, Case{96, 255, 0.775}, Case{111, 255, 0.8453125},
        Case{112, 255, 0.85}, Case{128, 255, 1.0}, Case{255, 255, 1 + 0.22 * 127 / 128}, Case{96, 80, 1 - 0.225 / 2}}) {
    EXPECT_NEAR(TMyFilter::AutoBalanceGamma(c.r, c.cHigh), c.gamma, 1e-12) << c.r << " " << c.cHigh;
  }
  EXPECT_EQ(TMyFilter::AutoBalanceLift(0.9), 3);
  EXPECT_EQ(TMyFilter::AutoBalanceLift(0.96), 0);
  EXPECT_EQ(TMyFilter::AutoBalanceLift(0.8), 10);
  // The same lift as for 0.8: it grows as the gamma falls, but not between these two.
  EXPECT_EQ(TMyFilter::AutoBalanceLift(0.79), 10);
}

TEST(AutoBalance, EarlyExitsChangeNothing) {
  struct Case {
    const char* name;
    Canvas canvas;
  };
  const Case cases[] = {
      {"black: T = 0", Canvas(40, 40, 0, 0, 0)},
      {"narrower than 4 px", Canvas(3, 40, 90, 100, 110)},
      {"no central block: Tl < 1", Canvas(8, 8, 90, 100, 110)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = c.canvas.Doc();
    // A pending rectangle is set up beforehand because it tells the two outcomes apart: a run that
    // gets past the early exits empties it, even when no pixel changes.
    f->AddDirtyRect(1, 1, 2, 2);
    const auto before = Rgb(f->Output());
    ScopedLog log;
    f->AutoBalance(layer_code::kOutput, 5, 5);
    EXPECT_EQ(Rgb(f->Output()), before);
    EXPECT_TRUE(log.log.lines.empty());
    EXPECT_FALSE(f->PendingRect().IsEmpty()) << "an early exit leaves the pending rectangle";
  }
}

TEST(AutoBalance, ModesAndLogLine) {
  // A dark picture with some spread: brightened by a gamma below 1.
  Canvas c(64, 64, 40, 40, 40);
  // Each row gets its own colour: R runs from 20 to 83, G from 25 to 88 and B from 30 to 61.
  for (int32_t y = 0; y < 64; ++y) c.Fill(0, y, 64, y + 1, uint8_t(20 + y), uint8_t(25 + y), uint8_t(30 + y / 2));
  {
    auto f = c.Doc();
    f->AddDirtyRect(1, 1, 2, 2);
    const auto before = Rgb(f->Output());
    ScopedLog log;
    f->AutoBalance(3, 5, 5);  // another mode: no change, the pending rectangle reset
    EXPECT_EQ(Rgb(f->Output()), before);
    EXPECT_TRUE(f->PendingRect().IsEmpty());
    ASSERT_EQ(log.log.lines.size(), 1u);
    // rfind with position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(log.log.lines[0].rfind("Balance m=", 0), 0u);
  }
  auto f = c.Doc();
  // At 100 percent and full size the view holds the same pixels as the picture, which is what
  // allows the comparison byte for byte below.
  f->BuildViewBuffer(100, TPoint{0, 0}, TRect{0, 0, 64, 64});
  f->AutoBalance(layer_code::kViewBuffer, 5, 5);  // no backup: nothing
  f->BeginEffect(layer_code::kViewBuffer);
  f->AutoBalance(layer_code::kViewBuffer, 5, 5);
  f->AutoBalance(layer_code::kOutput, 5, 5);
  EXPECT_NE(Rgb(f->Output()), Rgb(f->Original()));
  EXPECT_EQ(Rgb(*f->ViewBuffer()), Rgb(f->Output())) << "the preview is the applied picture";
  // A second preview starts again from the backup.
  f->AutoBalance(layer_code::kViewBuffer, 5, 5);
  // Corrected on top of the first preview, the view would carry the change twice and no longer
  // match the output, which was corrected once.
  EXPECT_EQ(Rgb(*f->ViewBuffer()), Rgb(f->Output()));
}

TEST(AutoCorrectionLogs, TwoDecimalsWithAPointWhateverTheLocale) {
  test::ScopedCommaDecimalLocale locale;
  EXPECT_EQ(TMyFilter::AutoBalanceLogLine(96, 3, 250, 0.775), "Balance m=96 level- (3, 250, 0.78)");
  EXPECT_EQ(TMyFilter::AutoColorLogLine("BP", 12, 40, {3, 4, 5}, {1.5, 0.0, 12.346}),
            "BP@(12,40)-(3,4,5)[1.50,0.00,12.35]");
  Canvas c(100, 100, 120, 120, 120);
  c.Fill(40, 40, 50, 50, 200, 200, 60);
  c.Fill(60, 60, 70, 70, 80, 10, 70);
  auto f = c.Doc();
  ScopedLog log;
  f->AutoColor(false, false, 1.0, 1.0);
  ASSERT_EQ(log.log.lines.size(), 2u);
  EXPECT_EQ(log.log.lines[0].rfind("BP@(", 0), 0u);
  EXPECT_EQ(log.log.lines[1].rfind("WP@(", 0), 0u);
  const std::string shares = log.log.lines[1].substr(log.log.lines[1].find('['));
  EXPECT_NE(shares.find('.'), std::string::npos);
  // From the first point to the second lie the point itself, two decimals, the comma and one
  // digit, which makes 5. A decimal comma or a third decimal would break the distance.
  EXPECT_EQ(shares.find(".", shares.find('.') + 1) - shares.find('.'), 5u) << shares;  // "x.xx,y.yy"
}

TEST(AutoColor, BlackBands) {
  struct Case {
    double hue, lo, hi;
  };
  // The band is lowest at hue 90 and the same 45 degrees to either side of it; in each row the
  // upper end is twice the lower.
  for (const Case c : {Case{45, 12, 24}, Case{90, 8, 16}, Case{135, 12, 24}, Case{200, 16, 32}}) {
    double lo, hi;
    TMyFilter::AutoColorBlackBand(c.hue, lo, hi);
    EXPECT_DOUBLE_EQ(lo, c.lo) << c.hue;
    EXPECT_DOUBLE_EQ(hi, c.hi) << c.hue;
  }
}

// Grey 120 with a bright patch (200, 200, 60) and a dark patch (80, 10, 70):
// the white and black points are the patches; blue's black value (70) is not
// below its white value (60), so blue keeps the identity.
TEST(AutoColor, CrossedChannelKeepsTheIdentity) {
  Canvas c(500, 500, 120, 120, 120);
  c.Fill(200, 200, 250, 250, 200, 200, 60);
  c.Fill(300, 300, 350, 350, 80, 10, 70);
  auto f = c.Doc();
  TKelLayer expect(500, 500);
  expect.CopyFrom(f->Output());
  // R is stretched from 80..200 and G from 10..200, black patch to white patch. The empty braces
  // leave blue's levels at their defaults, the identity.
  expect.ApplyChannelLevels(expect, {80, 200, 0, 255}, {10, 200, 0, 255}, {}, 1.0, false);
  ScopedLog log;
  f->AutoColor(false, false, 1.0, 1.0);
  // Positions are logged in thousandths of the picture size, so the patch that starts at pixel 300
  // of 500 reads 600. The shares from the bracket on are left out of the comparison.
  EXPECT_EQ(log.log.lines[0].substr(0, log.log.lines[0].find('[')), "BP@(600,600)-(80,10,70)");
  EXPECT_EQ(log.log.lines[1].substr(0, log.log.lines[1].find('[')), "WP@(400,400)-(200,200,60)");
  EXPECT_EQ(Rgb(f->Output()), Rgb(expect));
  EXPECT_EQ(f->HistoryRect(), (TRect{0, 0, 500, 500}));
}

TEST(AutoColor, LimitedWhiteOfSpreadFiftyBecomesWhite) {
  Canvas c(500, 500, 120, 120, 120);
  // The spread is the largest channel minus the smallest, 250 - 200 = 50. With the second argument
  // set, the log shows pure white in place of the patch's own colour.
  c.Fill(200, 200, 250, 250, 250, 235, 200);
  c.Fill(300, 300, 350, 350, 10, 10, 10);
  auto f = c.Doc();
  ScopedLog log;
  f->AutoColor(false, true, 1.0, 1.0);
  EXPECT_EQ(log.log.lines[1].substr(0, log.log.lines[1].find('[')), "WP@(400,400)-(255,255,255)");
}

TEST(AutoColor, NoCandidateLeavesThePicture) {
  Canvas c(100, 100, 0, 0, 0);  // nothing strictly between g = 2.55 and f = 252.45
  auto f = c.Doc();
  f->AddDirtyRect(3, 3, 4, 4);
  const auto before = Rgb(f->Output());
  ScopedLog log;
  f->AutoColor(false, false, 1.0, 1.0);
  EXPECT_EQ(Rgb(f->Output()), before);
  EXPECT_EQ(log.log.lines.size(), 2u);
  // Just the rectangle marked beforehand reaches the history. A correction that was applied would
  // have recorded the whole picture, as the test with the two patches shows.
  EXPECT_EQ(f->HistoryRect(), (TRect{3, 3, 4, 4}));
}

TEST(AutoColor, QuantityClipOffUsesFixedLevels) {
  // L = 2.67 lies above g = 2.55 and is the black candidate; L = 2.33 is not.
  for (bool above : {true, false}) {
    Canvas c(500, 500, 120, 120, 120);
    c.Fill(200, 200, 250, 250, 240, 240, 240);
    // L is the mean of the channels: (3 + 3 + 2) / 3 = 2.67 and (3 + 2 + 2) / 3 = 2.33. One step
    // in green therefore decides whether the dark patch counts.
    c.Fill(300, 300, 350, 350, 3, above ? 3 : 2, 2);
    auto f = c.Doc();
    ScopedLog log;
    f->AutoColor(false, false, 1.0, 1.0);
    const std::string bp = log.log.lines[0].substr(0, log.log.lines[0].find('['));
    // Without the patch the darkest candidate is the grey ground, reported at pixel 50, 50, which
    // is 100 in thousandths of 500.
    EXPECT_EQ(bp, above ? "BP@(600,600)-(3,3,2)" : "BP@(100,100)-(120,120,120)");
  }
}

}  // namespace
}  // namespace vz
