// Layer brush steps: hand-computed dabs, bit-exact comparison with plain
// reference loops over a table of windows and gates, random draw order.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "layer_brush_reference.h"
#include "platform/core/random.h"
#include "raster/colour_models.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "support/scoped_threads.h"

namespace vz {
namespace {

// Bitwise CRC-32 with the reflected polynomial, all ones at the start and an inversion at the end.
// The inner mask is all ones when the low bit is set and 0 otherwise, which applies the polynomial
// without a branch.
uint32_t Crc32(const std::array<uint8_t, 256>& t) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : t) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The returned guard has to be kept in a local for the whole test; a discarded temporary would be
// destroyed at the end of its statement.
ScopedRandomSource Constant() { return ScopedRandomSource(std::make_unique<ConstantRandomSource>()); }

void Fill(TChannel& c, uint8_t v) {
  for (int32_t x = c.Left(); x < c.Left() + c.Width(); ++x)
    for (int32_t y = c.Top(); y < c.Top() + c.Height(); ++y) c.SetPixel(x, y, v);
}
// Takes one draw per pixel, column by column, and keeps its low byte. The order of the fill calls
// therefore decides the picture for a given seed.
void FillRandom(TChannel& c, std::mt19937& rng) {
  for (int32_t x = c.Left(); x < c.Left() + c.Width(); ++x)
    for (int32_t y = c.Top(); y < c.Top() + c.Height(); ++y) c.SetPixel(x, y, static_cast<uint8_t>(rng()));
}
void FillRgb(TKelLayer& l, uint8_t r, uint8_t g, uint8_t b) {
  Fill(l.R, r);
  Fill(l.G, g);
  Fill(l.B, b);
}
// Copies the channel as one block of Width x Height bytes, so a comparison also covers the pixels
// a dab should have left alone.
std::vector<uint8_t> Bytes(const TChannel& c) {
  return std::vector<uint8_t>(c.Data(), c.Data() + std::size_t(c.Width()) * c.Height());
}
struct Rgb {
  int r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
Rgb At(const TKelLayer& l, int32_t x, int32_t y) {
  return {l.R.GetPixel(x, y), l.G.GetPixel(x, y), l.B.GetPixel(x, y)};
}
// Lives in the same namespace as Rgb so that the test library finds it by argument lookup and
// prints the three channels on a failure.
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// A brush: hardness first, so that "hard" builds the hard soft mask.
void SetBrush(TKelLayer& l, int32_t radius, int32_t hardness, int32_t opacity) {
  l.SetHardness(hardness);
  l.SetRadius(radius);
  l.SetOpacity(opacity);
  // Asking for the tables here has them ready before a test counts draws or copies the layer.
  l.BrushTables();
}

// A 40 x 40 picture: layer, before-copy, coverage and selection at (0, 0).
struct Dab {
  TKelLayer layer{40, 40};
  TKelLayer source{40, 40};
  TChannel cov{40, 40};
  TKelSelect sel{40, 40, false};
  Dab(int32_t hardness, int32_t radius = 10) {
    SetBrush(layer, radius, hardness, 255);
    // The layer receives the addresses of this object's own coverage and selection. The selection
    // has no effect until a test turns HasSelection on.
    layer.SetStrokeMask(&cov);
    layer.SetSelection(&sel);
  }
};

// The sum and the last entry give readable failures, while the CRC also notices two entries that
// have changed places. The burn sums are used again for the dodge curves below.
TEST(BrushCurves, TablesMatchTheirChecks) {
  struct Case {
    const std::array<uint8_t, 256>* t;
    int sum;
    uint32_t crc;
    int last;
  };
  const Case cases[] = {{&TKelLayer::BurnCurve(1), 26217, 0xb022b17e, 205},
                        {&TKelLayer::BurnCurve(2), 28384, 0x6e15973f, 255},
                        {&TKelLayer::BurnCurve(3), 26370, 0x40bba776, 255},
                        {&TKelLayer::MultiplyWeightCurve(), 31443, 0x8636d399, 241}};
  for (const Case& c : cases) {
    int sum = 0;
    for (uint8_t v : *c.t) sum += v;
    EXPECT_EQ(sum, c.sum);
    EXPECT_EQ(Crc32(*c.t), c.crc);
    EXPECT_EQ((*c.t)[255], c.last);
  }
}

// The dodge curves mirror the burn curves: zone 1 is 255 - burn 3[255 - c],
// zone 2 is 2c - burn 2[c], zone 3 is 255 - burn 1[255 - c]. Their sums
// follow from the burn sums above (256 x 255 = 65280, 2 x (0 + ... + 255) =
// 65280); the entries are worked out from the burn tables' values.
TEST(BrushCurves, DodgeCurvesMirrorTheBurnCurves) {
  struct Entry {
    int c, zone1, zone2, zone3;
  };
  const Entry entries[] = {{0, 0, 0, 50},          // 255 - 255; 0 - 0; 255 - 205
                           {1, 1, 1, 51},          // 255 - 254; 2 - 1; 255 - 204
                           {64, 79, 83, 102},      // 255 - 176; 128 - 45; 255 - 153
                           {128, 159, 153, 153},   // 255 - 96; 256 - 103; 255 - 102
                           {200, 248, 217, 211},   // 255 - 7; 400 - 183; 255 - 44
                           {255, 255, 255, 255}};  // 255 - 0; 510 - 255; 255 - 0
  for (const Entry& e : entries) {
    EXPECT_EQ(TKelLayer::DodgeCurve(1)[e.c], e.zone1) << e.c;
    EXPECT_EQ(TKelLayer::DodgeCurve(2)[e.c], e.zone2) << e.c;
    EXPECT_EQ(TKelLayer::DodgeCurve(3)[e.c], e.zone3) << e.c;
  }
  // Zone 1 is paired with the sum of burn 3 and zone 3 with that of burn 1. Reading a table
  // backwards does not alter its sum, so subtracting it from 256 x 255 is enough.
  const int sums[] = {65280 - 26370, 65280 - 28384, 65280 - 26217};  // 38910, 36896, 39063
  for (int zone = 1; zone <= 3; ++zone) {
    int sum = 0;
    for (uint8_t v : TKelLayer::DodgeCurve(zone)) sum += v;
    EXPECT_EQ(sum, sums[zone - 1]) << "zone " << zone;
  }
}

// The low byte of a colour is red, so 0x0000FF paints red. Weight 255 takes coverage from 0 to
// 254, the alpha becomes (254 x 255) >> 8 = 253, and red becomes (3 x 100 + 253 x 255) >> 8 = 253.
// Green falls to 150 >> 8 = 0. The second dab cannot raise 254 any further and must leave the
// pixel as it is.
TEST(PaintBrush, HardDabCoverageAndColourByteOrder) {
  auto rs = Constant();
  Dab d(255);
  EXPECT_EQ(d.layer.BrushTables().Weights[10][10], 255);
  FillRgb(d.source, 100, 50, 0);
  d.layer.CopyFrom(d.source);
  d.layer.SetBrushColor(0x0000FF);
  d.layer.PaintBrushAt(20, 20, d.source);
  EXPECT_EQ(d.cov.GetPixel(20, 20), 254);
  EXPECT_EQ(At(d.layer, 20, 20), (Rgb{253, 0, 0}));
  d.layer.PaintBrushAt(20, 20, d.source);
  EXPECT_EQ(d.cov.GetPixel(20, 20), 254);
  EXPECT_EQ(At(d.layer, 20, 20), (Rgb{253, 0, 0}));

  Dab h(255);
  FillRgb(h.source, 100, 50, 0);
  h.layer.CopyFrom(h.source);
  h.layer.SetBrushColor(0x0000FF);
  h.sel.HasSelection = true;
  Fill(h.sel.Mask, 128);
  // This pixel is 5 columns from the centre and so inside the disk; only its mask can keep it
  // unchanged. At the centre, mask 128 lowers the alpha to 126, and red becomes (130 x 100 + 126 x
  // 255) >> 8 = 176.
  h.sel.Mask.SetPixel(25, 20, 0);
  h.layer.PaintBrushAt(20, 20, h.source);
  EXPECT_EQ(At(h.layer, 20, 20), (Rgb{176, 25, 0}));
  EXPECT_EQ(At(h.layer, 25, 20), (Rgb{100, 50, 0}));
  EXPECT_EQ(h.cov.GetPixel(25, 20), 0);
}

// The centre weight of a fully soft brush is 171, not 255. Coverage becomes (171 x 255) >> 8 =
// 170, the alpha (170 x 255) >> 8 = 169, and red over black (169 x 255) >> 8 = 168.
TEST(PaintBrush, SoftDabOverBlack) {
  auto rs = Constant();
  Dab d(0);
  EXPECT_EQ(d.layer.BrushTables().Weights[10][10], 171);
  d.layer.SetBrushColor(MakeColor(255, 0, 0));
  d.layer.PaintBrushAt(20, 20, d.source);
  EXPECT_EQ(d.cov.GetPixel(20, 20), 170);
  EXPECT_EQ(d.layer.R.GetPixel(20, 20), 168);  // a = 169
}

TEST(HistoryBrush, SecondDabAddsNothingAndArgumentsKeepTheirRoles) {
  auto rs = Constant();
  Dab d(255);
  TKelLayer history(40, 40);
  FillRgb(d.source, 10, 20, 30);
  FillRgb(history, 200, 100, 50);
  d.layer.CopyFrom(d.source);
  // The two layers differ in every channel, so swapped arguments would show at once: red is 197 as
  // called and would be 12 the other way round.
  d.layer.HistoryBrushAt(20, 20, d.source, history);
  EXPECT_EQ(d.cov.GetPixel(20, 20), 254);
  // a = 253: (3 x source + 253 x history) >> 8.
  EXPECT_EQ(At(d.layer, 20, 20), (Rgb{(3 * 10 + 253 * 200) >> 8, (3 * 20 + 253 * 100) >> 8, (3 * 30 + 253 * 50) >> 8}));
  const Rgb first = At(d.layer, 20, 20);
  d.layer.HistoryBrushAt(20, 20, d.source, history);
  EXPECT_EQ(At(d.layer, 20, 20), first);
  EXPECT_EQ(d.cov.GetPixel(20, 20), 254);
}

// The alpha of 253 is weakened by the curve entry for grey 200: (253 x 214) >> 8 = 211. Red's
// product is 128 x 200 / 256 = 100, giving (100 x 211 + 200 x 45) >> 8 = 117. Green has product
// 199 and stays at 199; blue has product 0 and keeps 9000 >> 8 = 35.
TEST(MultiplyBrush, HandDab) {
  auto rs = Constant();
  Dab d(255);
  FillRgb(d.source, 200, 200, 200);
  d.layer.CopyFrom(d.source);
  d.layer.SetBrushColor(MakeColor(128, 255, 0));
  d.layer.MultiplyColorBrushAt(d.source, 20, 20);
  EXPECT_EQ(TKelLayer::MultiplyWeightCurve()[200], 214);
  EXPECT_EQ(At(d.layer, 20, 20), (Rgb{117, 199, 35}));
}

TEST(ColourBrush, UsesOpacityPlusOneAndKeepsTheLuma) {
  auto rs = Constant();
  Dab d(255);
  FillRgb(d.source, 100, 100, 100);
  d.layer.CopyFrom(d.source);
  d.layer.SetBrushColor(MakeColor(200, 100, 50));
  d.layer.ColorBrushAt(d.source, 20, 20);
  // a = (256 x 254) >> 8 = 254, not 253.
  uint8_t r = (100 * 2 + 200 * 254) >> 8, g = (100 * 2 + 100 * 254) >> 8, b = (100 * 2 + 50 * 254) >> 8;
  // Red tells the two alphas apart: 254 gives 51000 >> 8 = 199, while 253 would give 50900 >> 8 =
  // 198.
  EXPECT_EQ(r, 199);
  SetLuminance(r, g, b, 100.0);
  EXPECT_EQ(At(d.layer, 20, 20), (Rgb{r, g, b}));
  // The disk reaches 6 pixels, so the row covers both painted pixels and untouched ones at its
  // ends. The tolerance of 1 allows for rounding the channels to bytes.
  for (int32_t x = 12; x <= 28; ++x) {
    const Rgb c = At(d.layer, x, 20);
    EXPECT_NEAR(0.299 * c.r + 0.587 * c.g + 0.114 * c.b, 100.0, 1.0);
  }
}

TEST(AutoColourBrush, ResetsToneLevelsAndKeepsTheLuma) {
  auto rs = Constant();
  Dab d(255);
  FillRgb(d.source, 120, 90, 70);
  d.layer.CopyFrom(d.source);
  // The dab stores corrected levels on the layer, which is why they can be read back afterwards.
  // The second half uses 230, the upper limit itself, to show that it still counts as inside.
  d.layer.AutoColorBrushAt(d.source, 20, 20, 0, 0, 0);
  EXPECT_EQ(d.layer.ToneLevelLow, 100);
  EXPECT_EQ(d.layer.ToneLevelHigh, 200);
  const double y = 0.299 * 120 + 0.587 * 90 + 0.114 * 70;
  const Rgb c = At(d.layer, 20, 20);
  EXPECT_NE(c, (Rgb{120, 90, 70}));
  EXPECT_NEAR(0.299 * c.r + 0.587 * c.g + 0.114 * c.b, y, 1.0);
  // Levels inside 80..230 stay.
  d.layer.ToneLevelLow = 90;
  d.layer.ToneLevelHigh = 230;
  d.layer.AutoColorBrushAt(d.source, 20, 20, 0, 0, 0);
  EXPECT_EQ(d.layer.ToneLevelLow, 90);
  EXPECT_EQ(d.layer.ToneLevelHigh, 230);
}

TEST(AutoColourBrush, TablesFollowTheirDefinition) {
  TKelLayer l(1, 1);
  l.BuildAutoColorTables(100, 200, 0, 0, 0);
  // mid 150, l = 16.67, top 183, bottom 116.
  auto expect = [&](int i, double t, double u, double s) {
    // t and u are luminance and hue in 240ths, scaled to the 0..1 range that HslToRgb takes; s is
    // already a fraction.
    double r, g, b;
    HslToRgb(u / 240, s, t / 240, r, g, b);
    EXPECT_EQ(l.AutoColorTabR[i], std::nearbyint(r * 255)) << i;
    EXPECT_EQ(l.AutoColorTabG[i], std::nearbyint(g * 255)) << i;
    EXPECT_EQ(l.AutoColorTabB[i], std::nearbyint(b * 255)) << i;
  };
  expect(0, 160, 18, 0.5);
  // Entry 160 lies 10 above the mid level, on a stretch of 33 that takes the luminance from 160 to
  // 200, so t = 172.12. The hue falls from 18 to 11 over the 67 steps from bottom to top; 44 of
  // them give 13.40. Saturation rises with the index, here to 0.5 + 0.2 x 160 / 255 = 0.6255.
  expect(160, 160 + 10 * 40.0 / 33, 18 + 7.0 * (116 - 160) / 67, 0.5 + 0.2 * 160 / 255);
  expect(255, 200, 11, 0.7);
  // A negative hue shift keeps the saturation flat.
  l.BuildAutoColorTables(100, 200, -1, 0, 0);
  double r, g, b;
  HslToRgb((-1 + 11) / 240.0, 0.5, 200 / 240.0, r, g, b);
  EXPECT_EQ(l.AutoColorTabR[255], std::nearbyint(r * 255));
}

TEST(BurnDodgeBrush, ZoneThreeFixtures) {
  auto rs = Constant();
  Dab d(255);
  for (int32_t x = 0; x < 40; ++x)
    for (int32_t y = 0; y < 40; ++y) {
      // Red and green stay below 50 over the whole picture, while blue passes 50 towards the far
      // corner. The check below therefore always finds dark values to examine.
      d.source.R.SetPixel(x, y, static_cast<uint8_t>(y));
      d.source.G.SetPixel(x, y, static_cast<uint8_t>(49 - y));
      d.source.B.SetPixel(x, y, static_cast<uint8_t>(x + y));
    }
  d.layer.CopyFrom(d.source);
  d.layer.BurnBrushAt(d.source, 20, 20, 3);
  // Counts the channel values checked, so the loop cannot pass without having compared anything.
  // One fully covered pixel already adds 2, for red and green.
  int full = 0;
  for (int32_t x = 0; x < 40; ++x)
    for (int32_t y = 0; y < 40; ++y) {
      if (d.cov.GetPixel(x, y) != 254) continue;  // full alpha only where the mask is 1
      for (const TChannel* c : {&d.source.R, &d.source.G, &d.source.B})
        if (c->GetPixel(x, y) < 50) {
          EXPECT_EQ((c == &d.source.R ? d.layer.R : c == &d.source.G ? d.layer.G : d.layer.B).GetPixel(x, y), 0);
          ++full;
        }
    }
  EXPECT_GE(full, 2);
  Dab k(255);
  k.layer.DodgeBrushAt(k.source, 20, 20, 3);
  // The dodge curve of zone 3 lifts 0 to 50, and the alpha of 253 leaves (253 x 50) >> 8 = 49.
  EXPECT_EQ(At(k.layer, 20, 20), (Rgb{49, 49, 49}));
}

TEST(BurnDodgeBrush, ZoneOutsideOneToThreeChangesNothing) {
  auto rs = Constant();
  for (int zone : {0, 4, -1}) {
    Dab d(0);
    FillRgb(d.source, 90, 90, 90);
    d.layer.CopyFrom(d.source);
    d.layer.BurnBrushAt(d.source, 20, 20, zone);
    d.layer.DodgeBrushAt(d.source, 20, 20, zone);
    // Without coverage the brushes work directly on the layer, so the zone check has to hold on
    // that path too.
    d.layer.SetStrokeMask(nullptr);
    d.layer.BurnBrushAt(d.source, 20, 20, zone);
    EXPECT_EQ(At(d.layer, 20, 20), (Rgb{90, 90, 90}));
    EXPECT_EQ(d.cov.GetPixel(20, 20), 0);
  }
}

TEST(SpongeBrush, DirectModeFactor) {
  auto rs = Constant();
  for (bool saturate : {false, true}) {
    Dab d(255);
    d.layer.SetStrokeMask(nullptr);
    // Direct mode reads the layer and not Source, so the colour goes into the layer here.
    FillRgb(d.layer, 180, 120, 90);
    if (saturate)
      d.layer.SaturateBrushAt(d.source, 20, 20);
    else
      d.layer.DesaturateBrushAt(d.source, 20, 20);
    double h, s, l;
    RgbToHsl(180 / 255.0, 120 / 255.0, 90 / 255.0, h, s, l);
    // At opacity 255 the saturation changes by 255 x 0.0015686 = 0.399993 of itself, up or down.
    const double f = saturate ? 1.399993 : 0.600007;
    EXPECT_NEAR(1 + (saturate ? 1 : -1) * 255 * 0.0015686, f, 1e-9);
    double r, g, b;
    HslToRgb(h, std::min(1.0, s * f), l, r, g, b);
    EXPECT_EQ(At(d.layer, 20, 20),
              (Rgb{int(std::nearbyint(r * 255)), int(std::nearbyint(g * 255)), int(std::nearbyint(b * 255))}));
  }
}

TEST(CloneStamp, CopiesFromFiveColumnsLeftAndNeverFromOutside) {
  auto rs = Constant();
  Dab d(255, 6);
  std::mt19937 rng(5);
  FillRandom(d.source.R, rng);
  FillRandom(d.source.G, rng);
  FillRandom(d.source.B, rng);
  d.layer.CopyFrom(d.source);
  d.layer.CloneStampAt(20, 20, 5, 0, d.source, true);
  // Radius 6 at hardness 255 has a squared limit of 16, which gives exactly the 9 columns from 16
  // to 24. The alpha is rebuilt from the stored coverage, and the assertion that it exceeds 0
  // keeps the comparison from being empty.
  for (int32_t x = 16; x <= 24; ++x) {
    const int a = (d.cov.GetPixel(x, 20) * 255) >> 8;
    ASSERT_GT(a, 0);
    const int s = d.source.R.GetPixel(x - 5, 20), t = d.source.R.GetPixel(x, 20);
    EXPECT_EQ(d.layer.R.GetPixel(x, 20), ((256 - a) * t + a * s) >> 8) << x;
  }
  // At the left edge the source columns would lie outside: nothing there.
  Dab e(255, 6);
  // Column x takes its pixel from x - 5, which is negative for columns 0 to 4. Column 5 reads
  // column 0 and is the first that can be stamped.
  e.layer.CloneStampAt(2, 20, 5, 0, e.source, true);
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(e.cov.GetPixel(x, 20), 0) << x;
  EXPECT_GT(e.cov.GetPixel(5, 20), 0);
  // DX = DY = 0 does nothing.
  Dab z(255, 6);
  z.layer.CloneStampAt(20, 20, 0, 0, z.source, true);
  EXPECT_EQ(z.cov.GetPixel(20, 20), 0);
}

TEST(CloneStamp, FromItselfEqualsFromAnUnmodifiedCopy) {
  std::mt19937 rng(9);
  for (auto [dx, dy] : {std::pair{5, 0}, {-4, 0}, {0, 3}, {0, -3}, {3, 4}, {-2, -5}, {6, -1}}) {
    auto rs = ScopedRandomSource(std::make_unique<MtRandomSource>(3));
    Dab a(0, 7), b(0, 7);
    a.layer.SetOpacity(200);
    b.layer = a.layer;
    // After the assignment, b is tied to its own coverage and selection, so the two stamps cannot
    // raise each other's coverage.
    b.layer.SetStrokeMask(&b.cov);
    b.layer.SetSelection(&b.sel);
    FillRandom(a.layer.R, rng);
    FillRandom(a.layer.G, rng);
    FillRandom(a.layer.B, rng);
    a.layer.AddAlpha();
    FillRandom(*a.layer.Alpha(), rng);
    b.layer.CopyFrom(a.layer);
    const TKelLayer copy = a.layer;
    // The layer is its own Source, and the disk is wider than the offset, so origins and targets
    // overlap. With dx = 5, column 25 reads column 20, which is itself a target; column 25 has to
    // be written first. The stamp on b reads a frozen copy and shows what the result must be.
    a.layer.CloneStampAt(20, 20, dx, dy, a.layer, true);
    b.layer.CloneStampAt(20, 20, dx, dy, copy, true);
    EXPECT_EQ(Bytes(a.layer.R), Bytes(b.layer.R)) << dx << "," << dy;
    EXPECT_EQ(Bytes(a.layer.B), Bytes(b.layer.B)) << dx << "," << dy;
    EXPECT_EQ(Bytes(*a.layer.Alpha()), Bytes(*b.layer.Alpha())) << dx << "," << dy;
  }
}

TEST(SmoothBrush, FlatAreaStaysFlat) {
  auto rs = Constant();
  Dab d(0);
  FillRgb(d.layer, 77, 140, 3);
  d.layer.SmoothBrushAt(20, 20);
  // This dab is cut by the left and top edges. On a flat picture an average over any set of valid
  // neighbours returns the same colour, so a wrong pixel count or a read beyond the layer would
  // tend to show here.
  d.layer.SmoothBrushAt(3, 3);
  for (int32_t x = 0; x < 40; ++x)
    for (int32_t y = 0; y < 40; ++y) ASSERT_EQ(At(d.layer, x, y), (Rgb{77, 140, 3}));
}

// Mask 0 blocks every member (the smoothing brush and CloneStampAt without
// UseSelection excepted, which raises the coverage there).
TEST(BrushGates, MaskZeroBlocks) {
  auto rs = Constant();
  using Fn = std::function<void(Dab&)>;
  const std::vector<std::pair<std::string, Fn>> members = {
      {"history", [](Dab& d) { d.layer.HistoryBrushAt(20, 20, d.source, d.source); }},
      {"line", [](Dab& d) { d.layer.LineBrushAt(20, 20); }},
      {"paint", [](Dab& d) { d.layer.PaintBrushAt(20, 20, d.source); }},
      {"multiply", [](Dab& d) { d.layer.MultiplyColorBrushAt(d.source, 20, 20); }},
      {"colour", [](Dab& d) { d.layer.ColorBrushAt(d.source, 20, 20); }},
      {"auto", [](Dab& d) { d.layer.AutoColorBrushAt(d.source, 20, 20, 0, 0, 0); }},
      {"burn", [](Dab& d) { d.layer.BurnBrushAt(d.source, 20, 20, 2); }},
      {"dodge", [](Dab& d) { d.layer.DodgeBrushAt(d.source, 20, 20, 2); }},
      {"desaturate", [](Dab& d) { d.layer.DesaturateBrushAt(d.source, 20, 20); }},
      {"saturate", [](Dab& d) { d.layer.SaturateBrushAt(d.source, 20, 20); }},
      {"clone", [](Dab& d) { d.layer.CloneStampAt(20, 20, 3, 0, d.source, true); }},
  };
  for (const auto& [name, fn] : members) {
    Dab d(255);
    FillRgb(d.source, 100, 150, 60);
    // One differing pixel at the origin of the clone, 3 columns left of the centre. On an entirely
    // flat picture a stamp that ignored the mask would leave the colours equal.
    d.source.R.SetPixel(17, 20, 30);
    d.layer.CopyFrom(d.source);
    d.layer.SetBrushColor(MakeColor(10, 250, 90));
    d.sel.HasSelection = true;
    d.layer.ToneLevelLow = 100;
    d.layer.ToneLevelHigh = 200;
    fn(d);
    for (int32_t x = 0; x < 40; ++x)
      for (int32_t y = 0; y < 40; ++y) {
        ASSERT_EQ(At(d.layer, x, y), At(d.source, x, y)) << name;
        // The colours alone would not expose the history brush, since its Source and History are
        // the same picture here and any alpha returns the old value. Its coverage does.
        ASSERT_EQ(d.cov.GetPixel(x, y), 0) << name;
      }
  }
  Dab c(255);
  c.sel.HasSelection = true;
  // Without the selection flag the zero mask no longer blocks the pixel, and its coverage climbs
  // to the usual 254 of a hard centre.
  c.layer.CloneStampAt(20, 20, 3, 0, c.source, false);
  EXPECT_EQ(c.cov.GetPixel(20, 20), 254);
}

// ---------------------------------------------------------------------------
// Every routine against its reference loop over a table of windows and gates.

struct Routine {
  std::string name;
  // Both functions take the layer, Source, History and the centre in this order. The entries
  // rearrange them, because the brush methods do not agree on whether Source or the position comes
  // first.
  std::function<void(TKelLayer&, const TKelLayer&, const TKelLayer&, int32_t, int32_t)> fast;
  std::function<void(TKelLayer&, const TKelLayer&, const TKelLayer&, int32_t, int32_t)> ref;
};

std::vector<Routine> Routines() {
  std::vector<Routine> v = {
      {"history",
       [](TKelLayer& l, const TKelLayer& s, const TKelLayer& h, int x, int y) { l.HistoryBrushAt(x, y, s, h); },
       [](TKelLayer& l, const TKelLayer& s, const TKelLayer& h, int x, int y) { ref::History(l, x, y, s, h); }},
      {"line", [](TKelLayer& l, const TKelLayer&, const TKelLayer&, int x, int y) { l.LineBrushAt(x, y); },
       [](TKelLayer& l, const TKelLayer&, const TKelLayer&, int x, int y) { ref::Line(l, x, y); }},
      {"paint", [](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { l.PaintBrushAt(x, y, s); },
       [](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { ref::Paint(l, x, y, s); }},
      {"multiply",
       [](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { l.MultiplyColorBrushAt(s, x, y); },
       [](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { ref::Multiply(l, s, x, y); }},
      {"colour", [](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { l.ColorBrushAt(s, x, y); },
       [](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { ref::Colour(l, s, x, y, false); }},
      {"auto",
       [](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { l.AutoColorBrushAt(s, x, y, 0, 0, 0); },
       [](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { ref::Colour(l, s, x, y, true); }},
      {"smooth", [](TKelLayer& l, const TKelLayer&, const TKelLayer&, int x, int y) { l.SmoothBrushAt(x, y); },
       [](TKelLayer& l, const TKelLayer&, const TKelLayer&, int x, int y) { ref::Smooth(l, x, y); }},
      {"desaturate",
       [](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { l.DesaturateBrushAt(s, x, y); },
       [](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { ref::Tone(l, s, x, y, 2, 0); }},
      {"saturate", [](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { l.SaturateBrushAt(s, x, y); },
       [](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { ref::Tone(l, s, x, y, 3, 0); }},
  };
  // Zone 4 is included on purpose: both sides must leave layer and coverage unchanged there.
  for (int zone = 1; zone <= 4; ++zone) {
    v.push_back(
        {"burn" + std::to_string(zone),
         [zone](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { l.BurnBrushAt(s, x, y, zone); },
         [zone](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { ref::Tone(l, s, x, y, 0, zone); }});
    v.push_back(
        {"dodge" + std::to_string(zone),
         [zone](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { l.DodgeBrushAt(s, x, y, zone); },
         [zone](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) { ref::Tone(l, s, x, y, 1, zone); }});
  }
  // The offsets cover both walking directions, and the last has no horizontal part, so the row
  // direction alone protects its overlap. The lambdas capture by value because they outlive the
  // loop variables.
  for (auto [dx, dy] : {std::pair{4, -3}, {-5, 2}, {0, 6}}) {
    for (bool useSel : {true, false})
      v.push_back({"clone" + std::to_string(dx) + "," + std::to_string(dy) + (useSel ? "" : "-nosel"),
                   [=](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) {
                     l.CloneStampAt(x, y, dx, dy, s, useSel);
                   },
                   [=](TKelLayer& l, const TKelLayer& s, const TKelLayer&, int x, int y) {
                     ref::Clone(l, x, y, dx, dy, s, useSel);
                   }});
  }
  return v;
}

// A 30 x 24 layer at (5, 5) inside a 45 x 40 picture; dabs at every edge of
// the layer and of the picture, and in the middle, overlapping. Selection:
// none attached, attached but inactive, active with a partial mask; coverage
// attached or not; alpha everywhere or nowhere; soft or hard; Source and
// History at the layer's offset or shifted.
TEST(BrushReference, EveryRoutineMatchesItsPlainLoop) {
  const std::vector<std::pair<int, int>> centres = {{5, 5},   {20, 5},  {34, 16}, {20, 28}, {5, 20}, {0, 0},
                                                    {44, 39}, {20, 16}, {22, 17}, {36, 30}, {3, 38}};
  int configs = 0;
  for (int selection = 0; selection < 3; ++selection)
    for (bool coverage : {true, false})
      for (bool alpha : {false, true})
        for (int hardness : {0, 255})
          for (bool shifted : {false, true}) {
            ++configs;
            // Seeding with the configuration number gives each combination its own picture and
            // makes a failure repeatable.
            std::mt19937 rng(1000 + configs);
            TKelLayer base = TKelLayer::CreateAt(30, 24, 5, 5);
            SetBrush(base, 6, hardness, 200);
            base.SetBrushColor(MakeColor(230, 40, 120));
            const int sx = shifted ? 7 : 5, sy = shifted ? 2 : 5;
            TKelLayer source = TKelLayer::CreateAt(30, 24, sx, sy);
            TKelLayer history = TKelLayer::CreateAt(30, 24, sx, sy);
            for (TKelLayer* l : {&base, &source, &history}) {
              if (alpha) l->AddAlpha();
              FillRandom(l->R, rng);
              FillRandom(l->G, rng);
              FillRandom(l->B, rng);
              if (alpha) FillRandom(*l->Alpha(), rng);
            }
            TKelSelect sel(45, 40, false);
            for (int32_t x = 0; x < 45; ++x)
              for (int32_t y = 0; y < 40; ++y) {
                // A quarter of the pixels each get 0, 128 and 255, and the rest a random byte. The
                // two ends matter most, as 0 blocks a pixel and 255 bypasses the scaling of alpha.
                const uint32_t k = rng() % 4;
                sel.Mask.SetPixel(x, y, static_cast<uint8_t>(k == 0 ? 0 : k == 1 ? 128 : k == 2 ? 255 : rng()));
              }
            sel.HasSelection = selection == 2;
            // About one pixel in seven starts at 255 and must be skipped by the coverage test. The
            // others start below 60, so the dabs have room to raise them, often more than once
            // where they overlap.
            TChannel covInit(45, 40);
            for (int32_t x = 0; x < 45; ++x)
              for (int32_t y = 0; y < 40; ++y)
                covInit.SetPixel(x, y, static_cast<uint8_t>(rng() % 7 == 0 ? 255 : rng() % 60));
            for (const Routine& rt : Routines()) {
              // Each routine starts again from the same layer and coverage, so no result depends
              // on the order of the list.
              TKelLayer a = base, b = base;
              TChannel ca = covInit, cb = covInit;
              a.SetStrokeMask(coverage ? &ca : nullptr);
              b.SetStrokeMask(coverage ? &cb : nullptr);
              a.SetSelection(selection ? &sel : nullptr);
              b.SetSelection(selection ? &sel : nullptr);
              {
                // Both runs use a generator with the same seed, and the inner scope ends the first
                // before the second is installed. One draw too many or in another place shifts the
                // numbers for the pixels and dabs that follow, so equal bytes also confirm the
                // order of the draws.
                auto rs = ScopedRandomSource(std::make_unique<MtRandomSource>(77));
                for (auto [x, y] : centres) rt.fast(a, source, history, x, y);
              }
              {
                auto rs = ScopedRandomSource(std::make_unique<MtRandomSource>(77));
                for (auto [x, y] : centres) rt.ref(b, source, history, x, y);
              }
              const std::string what = rt.name + " sel " + std::to_string(selection) + " cov " +
                                       std::to_string(coverage) + " alpha " + std::to_string(alpha) + " hard " +
                                       std::to_string(hardness) + " shifted " + std::to_string(shifted);
              ASSERT_EQ(Bytes(a.R), Bytes(b.R)) << what;
              ASSERT_EQ(Bytes(a.G), Bytes(b.G)) << what;
              ASSERT_EQ(Bytes(a.B), Bytes(b.B)) << what;
              if (alpha) {
                ASSERT_EQ(Bytes(*a.Alpha()), Bytes(*b.Alpha())) << what;
              }
              ASSERT_EQ(Bytes(ca), Bytes(cb)) << what;
              // The auto colour brush may correct the tone levels on the layer, and that side
              // effect has to agree as well.
              ASSERT_EQ(a.ToneLevelLow, b.ToneLevelLow) << what;
            }
          }
}

// The smoothing step keeps running sums over five columns; wide brushes
// (ragged disk ends) and dabs cut by every edge of a layer at an offset give
// the plain loop's bytes.
TEST(SmoothBrush, WideDabsMatchThePlainLoop) {
  // Radius 1 leaves nothing to smooth after the inset of 2, and radius 2 leaves the centre alone.
  // At radius 31 the window of 63 is taller than the layer's 53 rows, so one dab is cut at the top
  // and bottom together.
  for (int32_t radius : {1, 2, 5, 13, 31})
    for (int32_t hardness : {0, 180}) {
      std::mt19937 rng(uint32_t(radius * 7 + hardness));
      TKelLayer base = TKelLayer::CreateAt(71, 53, 9, -4);
      SetBrush(base, radius, hardness, 230);
      FillRandom(base.R, rng);
      FillRandom(base.G, rng);
      FillRandom(base.B, rng);
      TKelLayer a = base, b = base;
      // The layer spans 9..79 by -4..48, so the second and third centres are its opposite corners.
      // The one at (60, -10) lies above the layer and reaches it only with the larger radii.
      const std::vector<std::pair<int, int>> centres = {{40, 20}, {9, -4}, {79, 48}, {12, 30}, {60, -10}, {45, 22}};
      {
        auto rs = ScopedRandomSource(std::make_unique<MtRandomSource>(5));
        for (auto [x, y] : centres) a.SmoothBrushAt(x, y);
      }
      {
        auto rs = ScopedRandomSource(std::make_unique<MtRandomSource>(5));
        for (auto [x, y] : centres) ref::Smooth(b, x, y);
      }
      const std::string what = "radius " + std::to_string(radius) + " hardness " + std::to_string(hardness);
      ASSERT_EQ(Bytes(a.R), Bytes(b.R)) << what;
      ASSERT_EQ(Bytes(a.G), Bytes(b.G)) << what;
      ASSERT_EQ(Bytes(a.B), Bytes(b.B)) << what;
    }
}

// The same steps on several threads give the serial bytes.
TEST(BrushReference, ThreadCountDoesNotChangeTheBytes) {
  std::mt19937 rng(4);
  // Dabs start threads only above about a million pixels.
  constexpr int32_t kSide = 1060;
  TKelLayer base(kSide, kSide), source(kSide, kSide);
  std::vector<uint8_t> bytes(std::size_t(kSide) * kSide);
  auto fill = [&](TChannel& c) {
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    c.LoadFromBuffer(bytes.data(), bytes.size(), kSide, kSide);
  };
  for (TKelLayer* l : {&base, &source}) {
    fill(l->R);
    fill(l->G);
    fill(l->B);
  }
  // Radius 520 gives a window of 1041 x 1041 = 1083681 pixels, enough to pass the threading limit.
  // The centres used below keep that window inside the picture, so clipping does not bring it back
  // under the limit.
  SetBrush(base, 520, 0, 230);
  TKelSelect sel(kSide, kSide, false);
  fill(sel.Mask);
  sel.HasSelection = true;
  base.SetSelection(&sel);
  auto run = [&](int threads, bool coverage) {
    testing::ScopedThreads scoped(threads);
    TKelLayer l = base;
    TChannel cov(kSide, kSide);
    l.SetStrokeMask(coverage ? &cov : nullptr);
    // None of these five routines draws random numbers, so no source has to be installed. Without
    // coverage the history brush and the clone return at once, and that pass compares multiply,
    // burn and dodge in their direct mode.
    l.HistoryBrushAt(525, 530, source, base);
    l.MultiplyColorBrushAt(source, 535, 525);
    l.BurnBrushAt(source, 530, 530, 1);
    l.DodgeBrushAt(source, 528, 533, 2);
    l.CloneStampAt(530, 530, 7, -9, source, true);
    std::vector<uint8_t> out = Bytes(l.R);
    const auto g = Bytes(l.G), b = Bytes(l.B), c = Bytes(cov);
    out.insert(out.end(), g.begin(), g.end());
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), c.begin(), c.end());
    return out;
  };
  for (bool coverage : {true, false}) EXPECT_EQ(run(1, coverage), run(4, coverage));
}

// Many dabs of one stroke at random centres: every changed pixel is the
// formula applied to its Source pixel, its final coverage and its mask.
TEST(PaintBrush, StrokeDepositsOnlyWhatTheFinalCoverageAllows) {
  auto rs = ScopedRandomSource(std::make_unique<MtRandomSource>(11));
  std::mt19937 rng(12);
  Dab d(0, 8);
  d.layer.SetOpacity(180);
  d.layer.SetBrushColor(MakeColor(250, 20, 140));
  FillRandom(d.source.R, rng);
  FillRandom(d.source.G, rng);
  FillRandom(d.source.B, rng);
  FillRandom(d.sel.Mask, rng);
  d.sel.HasSelection = true;
  d.layer.CopyFrom(d.source);
  // Every dab that raises a pixel's coverage writes it anew from Source. The order of the dabs
  // therefore drops out, and the final coverage is enough to predict the colour.
  for (int k = 0; k < 60; ++k)
    d.layer.PaintBrushAt(static_cast<int32_t>(rng() % 40), static_cast<int32_t>(rng() % 40), d.source);
  int changed = 0;
  for (int32_t x = 0; x < 40; ++x)
    for (int32_t y = 0; y < 40; ++y) {
      const int cov = d.cov.GetPixel(x, y), m = d.sel.Mask.GetPixel(x, y);
      // Pixels missed by all dabs and those with mask 0 both end here and must still equal Source.
      if (cov == 0) {
        EXPECT_EQ(At(d.layer, x, y), At(d.source, x, y));
        continue;
      }
      int a = (cov * 180) >> 8;
      // Very low coverage can round to no alpha at all: 1 gives 180 >> 8 = 0, while 2 gives 360 >>
      // 8 = 1. Such pixels are left out of the comparison and of the count.
      if (a <= 0) continue;
      if (m != 255) a = (a * m) >> 8;
      const Rgb s = At(d.source, x, y);
      const Rgb want{((256 - a) * s.r + a * 250) >> 8, ((256 - a) * s.g + a * 20) >> 8,
                     ((256 - a) * s.b + a * 140) >> 8};
      ASSERT_EQ(At(d.layer, x, y), want) << x << "," << y;
      ++changed;
    }
  EXPECT_GT(changed, 500);
}

// ---------------------------------------------------------------------------
// Random draws

class ScriptedSource final : public RandomSource {
 public:
  // Scripted values are used in turn and start again at the end of the list. An empty list gives
  // 0.5, which cancels both the jitter and the noise.
  std::vector<double> u;
  std::vector<int32_t> ints;
  int64_t uniformCalls = 0, intCalls = 0, filled = 0;
  double Uniform01() override {
    ++uniformCalls;
    return u.empty() ? 0.5 : u[static_cast<std::size_t>(uniformCalls - 1) % u.size()];
  }
  int32_t UniformInt(int32_t n) override {
    ++intCalls;
    // A scripted integer is returned whatever n is, so a test has to supply values below the
    // caller's limit.
    return ints.empty() ? n / 2 : ints[static_cast<std::size_t>(intCalls - 1) % ints.size()];
  }
  void FillUniform01(double* out, std::size_t count) override {
    // Counts the numbers delivered and not the calls, so a routine may split a block without
    // changing the total.
    filled += static_cast<int64_t>(count);
    for (std::size_t k = 0; k < count; ++k) out[k] = 0.5;
  }
  double KeyedUniform01(uint64_t, uint64_t, uint64_t) const override { return 0.5; }
  int32_t KeyedUniformInt(int32_t n, uint64_t, uint64_t, uint64_t) const override { return n / 2; }
};

TEST(BrushRandom, PaintJitterMovesTheDab) {
  // The raw pointer is kept for reading the counters, while ownership passes to the guard two
  // lines below. It must not be used after the guard is gone.
  auto* src = new ScriptedSource;
  src->u = {0.99, 0.0};  // r = 10: spread 2
  ScopedRandomSource rs{std::unique_ptr<RandomSource>(src)};
  Dab d(255);
  d.layer.SetBrushColor(MakeColor(255, 255, 255));
  d.layer.PaintBrushAt(20, 20, d.source);
  EXPECT_EQ(src->uniformCalls, 2);
  // Centre moved by (Round(0.49 x 2), Round(-0.5 x 2)) = (1, -1): the disk
  // (6 pixels either side at hardness 255) now spans columns 15..27.
  EXPECT_EQ(d.cov.GetPixel(21, 19), 254);
  EXPECT_GT(d.cov.GetPixel(27, 19), 0);
  EXPECT_GT(d.cov.GetPixel(15, 19), 0);
  EXPECT_EQ(d.cov.GetPixel(14, 19), 0);
}

TEST(BrushRandom, AutoColourPullTowardRed) {
  // The two draws stand on either side of the limit: 2 pulls the colour towards red, 3 leaves the
  // table entry as it is.
  for (int32_t draw : {2, 3}) {
    auto* src = new ScriptedSource;
    src->ints = {draw};
    ScopedRandomSource rs{std::unique_ptr<RandomSource>(src)};
    // Radius 0 touches the centre pixel alone, so the expected colour involves a single draw.
    Dab d(255, 0);
    FillRgb(d.source, 150, 150, 150);
    d.layer.AutoColorBrushAt(d.source, 20, 20, 0, 0, 0);
    const int k = 150;
    // The tables can be read only after the dab, which builds them. Grey 150 has luma 150 and so
    // selects entry 150.
    int r = d.layer.AutoColorTabR[k], g = d.layer.AutoColorTabG[k], b = d.layer.AutoColorTabB[k];
    if (draw < 3) {
      r = (r * 240 + 3792) >> 8;
      g = (g * 240 + 448) >> 8;
      b = (b * 240 + 576) >> 8;
    }
    const int a = 254;
    uint8_t o[3] = {static_cast<uint8_t>((150 * 2 + r * a) >> 8), static_cast<uint8_t>((150 * 2 + g * a) >> 8),
                    static_cast<uint8_t>((150 * 2 + b * a) >> 8)};
    SetLuminance(o[0], o[1], o[2], 150.0);
    EXPECT_EQ(At(d.layer, 20, 20), (Rgb{o[0], o[1], o[2]})) << draw;
  }
}

TEST(BrushRandom, DrawCountsPerDab) {
  struct Case {
    std::string name;
    std::function<void(Dab&)> fn;
    int64_t uniform, ints, filled;
  };
  // Hard r = 10: the disk (L = 44) holds 137 pixels; the selection blocks
  // its middle column (13 of them).
  const int64_t disk = 137, blocked = 13;
  // Of the 137 disk pixels, 124 pass the selection. Line draws for all of them, as it ignores
  // coverage. Colour draws its noise after the coverage test and loses the one saturated pixel,
  // giving 123. Auto colour draws its integer before that test, so it takes 124 integers but 123
  // uniform numbers. Smoothing looks at neither selection nor coverage and fetches all 137 as a
  // block, which is why they appear under filled.
  const std::vector<Case> cases = {
      {"paint", [](Dab& d) { d.layer.PaintBrushAt(20, 20, d.source); }, 2, 0, 0},
      {"line", [](Dab& d) { d.layer.LineBrushAt(20, 20); }, disk - blocked, 0, 0},
      {"colour", [](Dab& d) { d.layer.ColorBrushAt(d.source, 20, 20); }, disk - blocked - 1, 0, 0},
      {"auto", [](Dab& d) { d.layer.AutoColorBrushAt(d.source, 20, 20, 0, 0, 0); }, disk - blocked - 1, disk - blocked,
       0},
      {"smooth", [](Dab& d) { d.layer.SmoothBrushAt(20, 20); }, 0, 0, disk},
      {"clone", [](Dab& d) { d.layer.CloneStampAt(20, 20, 2, 1, d.source, true); }, 0, 0, 0},
      {"burn", [](Dab& d) { d.layer.BurnBrushAt(d.source, 20, 20, 1); }, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Dab d(255);  // builds the brush tables before the count starts
    auto* src = new ScriptedSource;
    ScopedRandomSource rs{std::unique_ptr<RandomSource>(src)};
    int64_t n = 0;
    for (int32_t x = 0; x < 40; ++x)
      for (int32_t y = 0; y < 40; ++y) n += (x - 20) * (x - 20) + (y - 20) * (y - 20) <= 44;
    ASSERT_EQ(n, disk);
    Fill(d.sel.Mask, 255);
    // Column 20 runs through the centre and holds 13 disk pixels, from y = 14 to y = 26.
    for (int32_t y = 0; y < 40; ++y) d.sel.Mask.SetPixel(20, y, 0);
    d.sel.HasSelection = true;
    d.cov.SetPixel(22, 22, 255);  // one gated pixel is skipped by its coverage
    c.fn(d);
    EXPECT_EQ(src->uniformCalls, c.uniform) << c.name;
    EXPECT_EQ(src->intCalls, c.ints) << c.name;
    EXPECT_EQ(src->filled, c.filled) << c.name;
  }
}

}  // namespace
}  // namespace vz
