// View painting against a plain reference: one loop per screen pixel with the
// formulas as written (running sums of the scale, truncation, shifts), no
// row or column copies and no threads. Targets and mask outputs are compared
// bit for bit over a table of zooms, origins, codes and layer set-ups, with
// the pool and with one thread.

#include <gtest/gtest.h>
#include <omp.h>

#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "support/picture_fixtures.h"
#include "support/scoped_threads.h"
#include "support/view_reference.h"

namespace vz {
namespace {

constexpr int kW = 37;
constexpr int kH = 23;

std::unique_ptr<TMyFilter> MakeDoc(int w = kW, int h = kH) {
  std::vector<uint8_t> r(size_t(w) * h), g(r.size()), b(r.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      r[i] = uint8_t(x * 7 + y * 3);
      g[i] = uint8_t(x * 2 + y * 11 + 40);
      b[i] = uint8_t((x * y) % 251);
    }
  auto f = TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr);
  // An active main selection with a mask ramp and a hard mask on part of it;
  // a stroke mask on another part.
  TKelSelect& sel = f->GetSelection();
  uint8_t* m = sel.Mask.MutableData();
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      m[size_t(x) * h + y] = uint8_t((x * 9 + y * 5) % 256);
      if ((x + y) % 3 == 0 && sel.HardMask()) (*sel.HardMask())[size_t(x)][y] = 1;
    }
  sel.HasSelection = true;
  TKelSelect& stroke = f->GetStrokeMaskSelection();
  uint8_t* sm = stroke.Mask.MutableData();
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) sm[size_t(x) * h + y] = (x > w / 2 && y % 2) ? 200 : 0;
  stroke.HasSelection = true;
  return f;
}

void AddAlphaRamp(TKelLayer& layer) {
  layer.AddAlpha();
  uint8_t* a = layer.Alpha()->MutableData();
  const int h = layer.Height();
  for (int x = 0; x < layer.Width(); ++x)
    for (int y = 0; y < h; ++y) a[size_t(x) * h + y] = uint8_t((x * 13 + y * 29) % 256);
}

QImage Target(int w, int h) {
  QImage t(w, h, QImage::Format_RGB32);
  t.fill(0xFF123456u);
  return t;
}

std::string Diff(const QImage& a, const QImage& b) {
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (std::memcmp(a.constScanLine(y) + 4 * x, b.constScanLine(y) + 4 * x, 4) != 0)
        return "first difference at " + std::to_string(x) + "," + std::to_string(y);
  return "";
}

// ---- the table -----------------------------------------------------------

enum class Scene { Step1, Step1AlphaOffset, Step2StrokeTint, Step4 };

std::unique_ptr<TMyFilter> Prepare(Scene setup, int w = kW, int h = kH) {
  auto f = MakeDoc(w, h);
  switch (setup) {
    case Scene::Step1:
      break;
    case Scene::Step1AlphaOffset:
      AddAlphaRamp(f->Output());
      AddAlphaRamp(f->Original());
      f->OpenedCopy().SetOffset(4, 3);
      f->BuildViewBuffer(100, TPoint{0, 0}, TRect{0, 0, w / 2, h / 2});  // an alpha-carrying code-5 source
      break;
    case Scene::Step2StrokeTint:
      f->MaskSource = 1;
      break;
    case Scene::Step4: {
      QImage bg(w, h, QImage::Format_RGB32);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bg.setPixel(x, y, qRgb(x * 5, 200 - y * 3, 90));
      f->SetBackgroundImage(bg);
      AddAlphaRamp(f->Output());
      break;
    }
  }
  return f;
}

void RunTable(Scene setup, bool oneThread, const TmyCMS* cms) {
  testing::ScopedThreads threads(oneThread ? 1 : omp_get_max_threads());
  auto f = Prepare(setup);
  const int tw = 200, th = 140;
  const TRect client{2, 1, 190, 134};
  const std::vector<int> zooms = {1, 13, 25, 33, 50, 67, 100, 150, 400};
  const std::vector<TPoint> origins = {{-9, -6}, {0, 0}, {17, 11}};
  const std::vector<int> codes = {0, 1, 2, 3, 4, 5, 13, -1};
  int cases = 0;
  for (int zoom : zooms)
    for (TPoint o : origins)
      for (int code : codes)
        for (int variant = 0; variant < 4; ++variant) {
          const bool partial = variant & 1, smooth = variant & 2;
          const TRect paintRect{3, 2, 21, 15};
          f->ViewMode = 3;
          f->SetCheckerboard(zoom);
          QImage ours = Target(tw, th), ref = Target(tw, th);
          std::vector<uint8_t> maskOurs(size_t(tw) * th, 7), maskRef(size_t(tw) * th, 7);
          // Half the cases paint without a mask output (the plain colour path).
          const bool withMask = ((zoom / 10 + variant + code + o.X) & 1) == 0;
          f->SetPaintRect(paintRect);
          f->PaintView(ours, withMask ? std::span<uint8_t>(maskOurs) : std::span<uint8_t>(), zoom, o, client, partial,
                       smooth, code, cms != nullptr);
          EXPECT_TRUE(f->PaintRect().IsEmpty());
          Reference(*f, ref, withMask ? &maskRef : nullptr, {zoom, o, client, partial, paintRect, smooth, code, cms});
          const std::string d = Diff(ours, ref);
          ASSERT_TRUE(d.empty()) << d << " zoom " << zoom << " origin " << o.X << "," << o.Y << " code " << code
                                 << " partial " << partial << " smooth " << smooth;
          ASSERT_EQ(maskOurs, maskRef) << "zoom " << zoom << " code " << code;
          ++cases;
        }
  EXPECT_EQ(cases, 9 * 3 * 8 * 4);
}

// A source with alpha is blended over the checkerboard, but an opaque
// pixel (alpha 255) shows its own colour on both kinds of cell, as the same
// pixel of a source without alpha does; alpha 254 still blends. The view
// buffer always carries alpha, so a panel's preview and the picture after
// its OK paint alike.
TEST(PaintView, OpaquePixelsOfASourceWithAlphaShowTheirOwnColour) {
  auto f = MakeDoc();
  TKelLayer& out = f->Output();
  for (TChannel* c : {&out.R, &out.G, &out.B}) std::memset(c->MutableData(), 200, c->Pixels().Size());
  out.AddAlpha();
  std::memset(out.Alpha()->MutableData(), 255, out.Alpha()->Pixels().Size());
  f->SetCheckerboard(100);
  QImage t = Target(kW, kH);
  f->PaintView(t, {}, 100, TPoint{0, 0}, TRect{0, 0, kW, kH}, false, false, 1, false);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_EQ(t.constScanLine(y)[4 * x], 200) << x << "," << y;
  // Alpha 254 on a grey cell (column 8, row 0): (200 x 254 + 180 x 2) shr 8.
  ASSERT_NE(f->ColumnParity(8), f->RowParity(0));
  out.Alpha()->SetPixel(8, 0, 254);
  f->PaintView(t, {}, 100, TPoint{0, 0}, TRect{0, 0, kW, kH}, false, false, 1, false);
  EXPECT_EQ(t.constScanLine(0)[4 * 8], (200 * 254 + 180 * 2) >> 8);
}

TEST(PaintView, MatchesReferenceStep1) { RunTable(Scene::Step1, false, nullptr); }
TEST(PaintView, MatchesReferenceAlphaAndOffsetOneThread) { RunTable(Scene::Step1AlphaOffset, true, nullptr); }
TEST(PaintView, MatchesReferenceAlphaAndOffset) { RunTable(Scene::Step1AlphaOffset, false, nullptr); }
TEST(PaintView, MatchesReferenceStrokeTint) { RunTable(Scene::Step2StrokeTint, false, nullptr); }
TEST(PaintView, MatchesReferenceStep4) { RunTable(Scene::Step4, false, nullptr); }

TEST(PaintView, ColourManagedRowsMatchReference) {
  // A display transform from compatibleWithAdobeRGB1998 to sRGB.
  QTemporaryDir dir;
  const QString icc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  ASSERT_TRUE(QFile::exists(icc)) << "install the Debian package icc-profiles-free (scripts/setup)";
  QFile pf(icc);
  ASSERT_TRUE(pf.open(QIODevice::ReadOnly));
  const testing::Bytes profile = testing::ToBytes(pf.readAll());
  const QString path = dir.filePath("a.jpg");
  testing::WriteFileBytes(path, testing::SpliceAfterSoi(testing::EncodeImage(testing::TwoHalves(8, 8, 1, 2), "JPEG"),
                                                        testing::IccChunks(profile, 1, {1})));
  TmyCMS cms;
  QImage img;
  ASSERT_TRUE(cms.LoadImageWithCMS(path, img));
  std::vector<uint8_t> row = {0, 200, 0, 255};
  cms.TransformForDisplay(row.data(), row.data(), 1);
  ASSERT_NE(row[1], 200);  // visibly not the identity
  SetGlobalCMS(&cms);
  RunTable(Scene::Step1AlphaOffset, false, &cms);
  RunTable(Scene::Step4, true, &cms);  // the composition stays unconverted
  SetGlobalCMS(nullptr);
}

TEST(PaintView, EdgeReadsStayDefined) {
  // The composition's R and Q reach the right and bottom edge, smooth, 50 %.
  auto f = Prepare(Scene::Step4, 1000, 9);
  f->SetCheckerboard(50);
  QImage t = Target(520, 12), ref = Target(520, 12);
  f->PaintView(t, {}, 50, TPoint{0, 0}, TRect{0, 0, 520, 12}, false, true, 1, false);
  Reference(*f, ref, nullptr, {50, TPoint{0, 0}, TRect{0, 0, 520, 12}, false, {}, true, 1, nullptr});
  EXPECT_EQ(Diff(t, ref), "");
  // Code 5 at 400 % of a view buffer narrower than the view.
  auto g = Prepare(Scene::Step1);
  g->BuildViewBuffer(100, TPoint{0, 0}, TRect{0, 0, 10, 6});
  g->SetCheckerboard(400);
  QImage t5 = Target(80, 40), r5 = Target(80, 40);
  g->PaintView(t5, {}, 400, TPoint{3, 2}, TRect{0, 0, 80, 40}, false, false, 5, false);
  Reference(*g, r5, nullptr, {400, TPoint{3, 2}, TRect{0, 0, 80, 40}, false, {}, false, 5, nullptr});
  EXPECT_EQ(Diff(t5, r5), "");
}

TEST(PaintView, CheckerboardCellsAndParity) {
  auto f = MakeDoc();
  const struct { int zoom, cell; } cells[] = {{100, 8}, {200, 4}, {50, 16}, {25, 32}};
  for (auto c : cells) {
    f->SetCheckerboard(c.zoom);
    for (int i = 0; i < 3 * c.cell; ++i) EXPECT_EQ(f->ColumnParity(i), (i / c.cell) % 2 == 0) << c.zoom << " " << i;
    // Beyond the picture as well.
    EXPECT_EQ(f->ColumnParity(kW + 5 * c.cell), ((kW + 5 * c.cell) / c.cell) % 2 == 0);
    EXPECT_EQ(f->RowParity(kH + 3), ((kH + 3) / c.cell) % 2 == 0);
  }
  f->SetCheckerboard(0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(f->ColumnParity(i), f->RowParity(i + 7));  // every cell 255
}

TEST(PaintView, FourHundredPercentRepeatsEachSourceRow) {
  auto f = MakeDoc();
  QImage t = Target(100, 60);
  f->PaintView(t, {}, 400, TPoint{0, 0}, TRect{0, 0, 100, 60}, false, false, 2, false);
  for (int y = 0; y < 60; y += 4)
    for (int k = 1; k < 4; ++k) EXPECT_EQ(std::memcmp(t.constScanLine(y), t.constScanLine(y + k), 400), 0) << y;
  EXPECT_NE(std::memcmp(t.constScanLine(0), t.constScanLine(4), 400), 0);
}

TEST(PaintView, PartialWithEmptyPaintRectTouchesTwoByTwo) {
  auto f = MakeDoc();
  const TPoint o{20, 15};
  QImage t = Target(80, 60);
  const QImage before = t;
  f->ResetPaintRect();
  f->PaintView(t, {}, 100, o, TRect{0, 0, 80, 60}, true, false, 2, false);
  int changed = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x)
      if (std::memcmp(t.constScanLine(y) + 4 * x, before.constScanLine(y) + 4 * x, 4) != 0) {
        ++changed;
        EXPECT_TRUE(x >= o.X - 1 && x <= o.X && y >= o.Y - 1 && y <= o.Y) << x << "," << y;
      }
  EXPECT_EQ(changed, 4);
}

TEST(PaintView, GuardsAgainstBadArguments) {
  auto f = MakeDoc();
  QImage t = Target(30, 20);
  const QImage before = t;
  f->PaintView(t, {}, 0, TPoint{0, 0}, TRect{0, 0, 30, 20}, false, false, 2, false);
  EXPECT_EQ(Diff(t, before), "");
  // A stale client rectangle larger than the bitmap, and a mask of the wrong size.
  std::vector<uint8_t> small(10, 9);
  f->PaintView(t, small, 100, TPoint{-3, -2}, TRect{-50, -50, 500, 500}, false, false, 2, false);
  EXPECT_EQ(small, std::vector<uint8_t>(10, 9));
  QImage ref = Target(30, 20);
  Reference(*f, ref, nullptr, {100, TPoint{-3, -2}, TRect{-50, -50, 500, 500}, false, {}, false, 2, nullptr});
  EXPECT_EQ(Diff(t, ref), "");
}

// ---- transform preview ---------------------------------------------------

class CaptureText : public ITextSink {
 public:
  void SetText(const std::string& t) override { text = t; }
  std::string text;
};

TEST(PaintTransformPreview, MoveShiftsTheLayerOverTheCheckerboard) {
  auto f = MakeDoc();  // an output without alpha: no blend over the checkerboard
  CaptureText sink;
  SetDebugTextTarget(&sink);
  f->SetCheckerboard(100);
  QImage t = Target(60, 40);
  f->PaintTransformPreview(t, 10, 0, 0.0, 1.0, 1.0, 100, TPoint{0, 0}, TRect{0, 0, 60, 40}, 0, 1);
  SetDebugTextTarget(nullptr);
  EXPECT_EQ(sink.text.rfind("Paint Time 2: ", 0), 0u) << sink.text;
  EXPECT_EQ(sink.text.substr(sink.text.size() - 3), " ms");
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* p = t.constScanLine(y) + 4 * x;
      if (x >= 10) {
        EXPECT_EQ(p[2], f->Output().R.GetPixel(x - 10, y)) << x << "," << y;
        EXPECT_EQ(p[1], f->Output().G.GetPixel(x - 10, y));
        EXPECT_EQ(p[0], f->Output().B.GetPixel(x - 10, y));
      } else {
        const int c = f->ColumnParity(x) == f->RowParity(y) ? 255 : 180;
        EXPECT_EQ(p[0], c);
        EXPECT_EQ(p[1], c);
        EXPECT_EQ(p[2], c);
      }
    }
  // Outside the image extent the margin is grey 127.
  EXPECT_EQ(t.constScanLine(30)[4 * 50], 127);
}

TEST(PaintTransformPreview, CoarsenessGivesBlocks) {
  auto f = MakeDoc();
  QImage t = Target(kW, kH);
  f->PaintTransformPreview(t, 0, 0, 0.0, 1.0, 1.0, 100, TPoint{0, 0}, TRect{0, 0, kW, kH}, 2, 2);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 36; ++x) {
      const uint8_t* p = t.constScanLine(y) + 4 * x;
      EXPECT_EQ(p[2], f->Original().R.GetPixel(x & ~3, y & ~3)) << x << "," << y;
    }
}

// ---- view buffer and scaled preview --------------------------------------

TEST(ViewBuffer, MatchesPlainFormulas) {
  // Moved: the displayed layer's planes lie off the picture's origin, so
  // edge columns and rows sample outside them (zero) through the checked
  // path, the rest straight.
  for (int variant = 0; variant < 4; ++variant) {
    const Scene setup = variant == 0 ? Scene::Step1AlphaOffset : variant == 1 ? Scene::Step4 : Scene::Step1;
    const bool moved = variant == 3;
    for (int zoom : {25, 33, 50, 67, 100, 150}) {
      for (TPoint o : {TPoint{-5, -4}, TPoint{6, 3}}) {
        auto f = Prepare(setup);
        if (moved) f->Output().SetOffset(3, -2);
        const TRect client{0, 0, 40, 30};
        f->BuildViewBuffer(zoom, o, client);
        const TKelLayer& vb = *f->ViewBuffer();
        const TKelSelect& vs = *f->ViewSelection();
        const int ox = std::min(o.X, 0), oy = std::min(o.Y, 0);
        const double zz = zoom / 100.0, fi = 1 / zz;
        const TRect region =
            Intersect(client, TRect{ox, oy, int(std::trunc(zz * kW + ox)), int(std::trunc(zz * kH + oy))});
        ASSERT_EQ(vb.Width(), region.Right - region.Left);
        ASSERT_EQ(vb.Height(), region.Bottom - region.Top);
        ASSERT_EQ(f->ViewBuffer()->Selection(), f->ViewSelection());
        const TKelLayer& d = f->GetDisplayedLayer();
        const TKelSelect& sel = f->GetSelection();
        for (int k = 0; k < vb.Width(); ++k)
          for (int r = 0; r < vb.Height(); ++r) {
            const double sx = (region.Left - ox) * fi + k * fi;
            const int x0 = int(std::trunc(sx)), x1 = int(std::trunc(sx + fi));
            const int y0 = int(std::trunc(fi * (region.Top + r - oy))),
                      y1 = int(std::trunc(fi * (region.Top + r - oy + 1)));
            int eb = 0, eg = 0, er = 0, em = 0;
            if (setup == Scene::Step4) {
              std::vector<std::pair<int, int>> pts;
              if (zoom >= 100)
                pts = {{x0, y0}};
              else if (zoom < 50) {
                const int R1 = x1 - 1, Q1 = y1 - 1;
                pts = {{x0, y0},
                       {x0, (y0 + Q1) >> 1},
                       {x0, Q1},
                       {R1, y0},
                       {(x0 + R1) >> 1, y0},
                       {R1, (y0 + Q1) >> 1},
                       {(x0 + R1) >> 1, Q1},
                       {R1, Q1}};
              } else
                pts = {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}};
              for (auto [x, y] : pts) {
                uint8_t ub, ug, ur;
                f->CompositePixel(x, y, ub, ug, ur);
                eb += ub, eg += ug, er += ur;
              }
              const int n = int(pts.size()) == 8 ? 3 : (pts.size() == 4 ? 2 : 0);
              eb >>= n, eg >>= n, er >>= n;
              const int oa = f->Output().Alpha()->GetPixel(x0, y0);
              em = (255 * oa) >> 8;  // display code 1
              if (sel.HasSelection) em = std::min(em, int(sel.Mask.GetPixel(x0, y0)));
              EXPECT_TRUE(vs.HasSelection);
            } else {
              std::vector<std::pair<int, int>> pts;
              const int R1 = x1 - 1, Q1 = y1 - 1;
              if (zoom >= 100)
                pts = {{x0, y0}};
              else if (zoom < 50)
                pts = {{x0, y0},
                       {x0, (y0 + Q1) >> 1},
                       {x0, Q1},
                       {R1, y0},
                       {(x0 + R1) >> 1, y0},
                       {R1, (y0 + Q1) >> 1},
                       {(x0 + R1) >> 1, Q1},
                       {R1, Q1}};
              else
                pts = {{x0, y0}, {x0, Q1}, {R1, y0}, {R1, Q1}};
              int ea = 0;
              for (auto [x, y] : pts) {
                eb += d.B.GetPixel(x, y), eg += d.G.GetPixel(x, y), er += d.R.GetPixel(x, y);
                if (d.HasAlpha()) ea += d.Alpha()->GetPixel(x, y);
                em += sel.Mask.GetPixel(x, y);
              }
              const int n = pts.size() == 8 ? 3 : (pts.size() == 4 ? 2 : 0);
              eb >>= n, eg >>= n, er >>= n, ea >>= n, em >>= n;
              if (d.HasAlpha()) {
                EXPECT_EQ(vb.Alpha()->GetPixel(k, r), ea);
              }
            }
            ASSERT_EQ(vb.R.GetPixel(k, r), er) << int(setup) << " zoom " << zoom << " " << k << "," << r;
            ASSERT_EQ(vb.G.GetPixel(k, r), eg);
            ASSERT_EQ(vb.B.GetPixel(k, r), eb);
            ASSERT_EQ(vs.Mask.GetPixel(k, r), em) << int(setup) << " zoom " << zoom << " " << k << "," << r;
          }
      }
    }
  }
  // An empty region gives an empty buffer; building again frees the old one.
  auto f = MakeDoc();
  f->BuildViewBuffer(100, TPoint{0, 0}, TRect{50, 50, 60, 60});
  ASSERT_NE(f->ViewBuffer(), nullptr);
  EXPECT_EQ(f->ViewBuffer()->Width(), 0);
  f->BuildViewBuffer(100, TPoint{0, 0}, TRect{0, 0, 10, 10});
  EXPECT_EQ(f->ViewBuffer()->Width(), 10);
  f->FreeViewBuffer();
  EXPECT_EQ(f->ViewBuffer(), nullptr);
  EXPECT_EQ(f->ViewSelection(), nullptr);
}

// The turn is about the layer's centre (18.5, 11.5) as real numbers: at 90
// degrees the buffer pixel (M, K) shows the layer at (K + 7, 30 - M), at 180
// degrees at (37 - M, 23 - K); positions outside the layer read 0.
TEST(ViewBuffer, RotatedBufferTurnsAboutTheCentre) {
  auto f = MakeDoc();
  const TRect client{0, 0, kW, kH};
  f->BuildViewBuffer(100, TPoint{0, 0}, client);
  const TKelLayer& d = f->GetDisplayedLayer();
  auto layerR = [&](int x, int y) { return x >= 0 && x < kW && y >= 0 && y < kH ? d.R.GetPixel(x, y) : 0; };
  f->BuildRotatedViewBuffer(100, TPoint{0, 0}, client, 90.0);
  for (int M = 0; M < kW; ++M)
    for (int K = 0; K < kH; ++K)
      ASSERT_EQ(f->ViewBuffer()->R.GetPixel(M, K), layerR(K + 7, 30 - M)) << "90: " << M << "," << K;
  // MakeDoc's red is 7x + 3y: (10, 5) shows (12, 20), 84 + 60; (0, 0) shows (7, 30), outside.
  EXPECT_EQ(f->ViewBuffer()->R.GetPixel(10, 5), 144);
  EXPECT_EQ(f->ViewBuffer()->R.GetPixel(0, 0), 0);
  f->BuildRotatedViewBuffer(100, TPoint{0, 0}, client, 180.0);
  for (int M = 0; M < kW; ++M)
    for (int K = 0; K < kH; ++K)
      ASSERT_EQ(f->ViewBuffer()->R.GetPixel(M, K), layerR(37 - M, 23 - K)) << "180: " << M << "," << K;

  // Step 4 turns the output (the displayed layer) and lays it, by its alpha
  // 13x + 29y, over the background left in place (red 5x, green 200 - 3y,
  // blue 90). (10, 5) takes the output at (12, 20): alpha 736 mod 256 = 224
  // over 31 of the background, red (224 x 144 + 31 x 50) >> 8 = 132, green
  // (224 x 28 + 31 x 185) >> 8 = 46, blue (224 x 240 + 31 x 90) >> 8 = 220.
  // Where the turned position leaves the output, the whole weight 255 goes to
  // the background, (255 c) >> 8: (0, 0) gives (0, 199, 89) and (36, 22)
  // gives (179, 133, 89). The grey fill 110 belongs to a composition without
  // a background, which step 4 never lacks.
  auto g = Prepare(Scene::Step4);
  g->BuildViewBuffer(100, TPoint{0, 0}, client);
  g->BuildRotatedViewBuffer(100, TPoint{0, 0}, client, 90.0);
  const TKelLayer& v = *g->ViewBuffer();
  struct Pixel {
    int x, y, r, g, b;
  };
  for (const Pixel& p : {Pixel{10, 5, 132, 46, 220}, Pixel{0, 0, 0, 199, 89}, Pixel{36, 22, 179, 133, 89}}) {
    EXPECT_EQ(v.R.GetPixel(p.x, p.y), p.r) << p.x << "," << p.y;
    EXPECT_EQ(v.G.GetPixel(p.x, p.y), p.g) << p.x << "," << p.y;
    EXPECT_EQ(v.B.GetPixel(p.x, p.y), p.b) << p.x << "," << p.y;
  }
  EXPECT_TRUE(g->ViewSelection()->HasSelection);
}

TEST(ScaledPreview, SizesAndBackup) {
  struct Case {
    int w, h, pw, ph;
  } cases[] = {{200, 100, 200, 100}, {1000, 1000, 316, 316}};
  for (auto c : cases) {
    auto f = MakeDoc(c.w, c.h);
    f->BuildViewBuffer(100, TPoint{0, 0}, TRect{0, 0, c.w, c.h});
    f->BuildScaledPreview();
    ASSERT_NE(f->ScaledPreview(), nullptr);
    EXPECT_EQ(f->ScaledPreview()->Width(), c.pw);
    EXPECT_EQ(f->ScaledPreview()->Height(), c.ph);
    EXPECT_EQ(f->PreviewSelection()->Mask.Width(), c.pw);
    EXPECT_EQ(f->ScaledPreview()->Selection(), f->PreviewSelection());
    EXPECT_EQ(f->PreviewSelection()->HasSelection, f->ViewSelection()->HasSelection);
  }
  auto f = MakeDoc();
  f->RestorePreviewBackup();  // nothing to restore: nothing happens
  f->BuildViewBuffer(100, TPoint{0, 0}, TRect{0, 0, 20, 10});
  f->BuildScaledPreview();
  EXPECT_NEAR(f->PreviewScale, std::sqrt(100000.0 / 200), 1e-12);
  f->MakePreviewBackup();
  const uint8_t before = f->ScaledPreview()->R.GetPixel(3, 3);
  f->ScaledPreview()->R.SetPixel(3, 3, uint8_t(before + 1));
  f->RestorePreviewBackup();
  EXPECT_EQ(f->ScaledPreview()->R.GetPixel(3, 3), before);
  f->FreePreviewBackup();
  EXPECT_EQ(f->PreviewBackup(), nullptr);
  f->FreePreview();
  EXPECT_EQ(f->ScaledPreview(), nullptr);
}

}  // namespace
}  // namespace vz

namespace vz {
namespace {

// The transform preview as written: one loop per screen pixel, no copies.
void ReferenceTransform(TMyFilter& f, QImage& t, int moveX, int moveY, double angle, double scaleX, double scaleY,
                        int zoom, TPoint o, TRect client, int coarseness, int code) {
  const double s = 100.0 / zoom, z = zoom / 100.0;
  if (code == -1) code = f.ViewMode;
  const bool comp = (code == 1 || code == 3) && f.GetStep() == 4;
  const TKelLayer* layer = nullptr;
  switch (code) {
    case 2:
      layer = &f.Original();
      break;
    case 13:
      layer = &f.OpenedCopy();
      break;
    default:
      layer = &f.Output();
      break;
  }
  const TRect region = Intersect(client, TRect{0, 0, t.width(), t.height()});
  const TRect extent{o.X, o.Y, int(std::trunc(f.GetWidth() * z + o.X)), int(std::trunc(f.GetHeight() * z + o.Y))};
  if (!(region.Left >= extent.Left && region.Top >= extent.Top && region.Right <= extent.Right &&
        region.Bottom <= extent.Bottom))
    for (int y = region.Top; y < region.Bottom; ++y)
      for (int x = region.Left; x < region.Right; ++x) {
        uint8_t* p = t.scanLine(y) + 4 * x;
        p[0] = p[1] = p[2] = 127, p[3] = 255;
      }
  const TKelLayer& d = f.GetDisplayedLayer();
  const double t0 = std::atan2(double(d.R.Corner3.Y - d.R.Corner1.Y), double(d.R.Corner3.X - d.R.Corner1.X));
  const double th = t0 + angle;
  const TKelLayer& fr = comp ? d : *layer;
  const int w = fr.Width(), h = fr.Height(), L = fr.X(), T = fr.Y();
  const int cw = w / 2, ch = h / 2;
  const double ex = std::nearbyint(scaleX * w / 2) + L, ey = std::nearbyint(scaleY * h / 2) + T;
  const TRect P = Intersect(region, extent);
  double sy = (P.Top - o.Y) * s;
  for (int row = P.Top; row < P.Bottom; ++row, sy += s) {
    const int Y = (int(std::trunc(sy)) >> coarseness) << coarseness;
    double sx = (P.Left - o.X) * s;
    for (int col = P.Left; col < P.Right; ++col, sx += s) {
      const int X = (int(std::trunc(sx)) >> coarseness) << coarseness;
      const int c = f.ColumnParity(X) == f.RowParity(Y) ? 255 : 180;
      double u, v;
      if (angle == 0) {
        u = std::nearbyint((X - moveX - L) / scaleX);
        v = std::nearbyint((Y - moveY - T) / scaleY);
      } else {
        const double dx = X - moveX - ex, dy = Y - moveY - ey;
        u = std::nearbyint((dx * std::cos(th) + dy * std::sin(th) + ex - L) / scaleX);
        v = std::nearbyint((dy * std::cos(th) - dx * std::sin(th) + ey - T) / scaleY);
      }
      if (t0 != 0) {
        const double u2 = std::nearbyint((u - cw) * std::cos(-t0) + (v - ch) * std::sin(-t0) + cw);
        const double v2 = std::nearbyint((v - ch) * std::cos(-t0) - (u - cw) * std::sin(-t0) + ch);
        u = u2, v = v2;
      }
      int b, g, r;
      if (comp) {
        // Output displayed over the background; the output sampled at (L + u, T + v).
        const int sx2 = L + int(u), sy2 = T + int(v);
        const TKelLayer& out = f.Output();
        const int a = out.Alpha()->GetPixel(sx2, sy2);
        const TKelLayer& bg = *f.Background();
        b = (a * out.B.GetPixel(sx2, sy2) + (255 - a) * bg.B.GetPixel(X, Y)) >> 8;
        g = (a * out.G.GetPixel(sx2, sy2) + (255 - a) * bg.G.GetPixel(X, Y)) >> 8;
        r = (a * out.R.GetPixel(sx2, sy2) + (255 - a) * bg.R.GetPixel(X, Y)) >> 8;
      } else if (u < 0 || v < 0 || u >= w || v >= h) {
        b = g = r = c;
      } else {
        const int px = L + int(u), py = T + int(v);
        b = layer->B.GetPixel(px, py), g = layer->G.GetPixel(px, py), r = layer->R.GetPixel(px, py);
        if (layer->HasAlpha()) {
          const int a = layer->Alpha()->GetPixel(px, py);
          if (a < 255)
            b = (b * a + c * (256 - a)) >> 8, g = (g * a + c * (256 - a)) >> 8, r = (r * a + c * (256 - a)) >> 8;
        }
      }
      const TKelSelect& sel = f.GetSelection();
      if (code == 3 && sel.HasSelection && sel.HardMaskAt(X - sel.X(), Y - sel.Y()))
        r = (3 * r + 255) >> 2, g = 3 * g >> 2, b = 3 * b >> 2;
      uint8_t* p = t.scanLine(row) + 4 * col;
      p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r), p[3] = 255;
    }
  }
}

TEST(PaintTransformPreview, MatchesReferenceWithRotationScaleAndComposition) {
  for (Scene scene : {Scene::Step1, Scene::Step1AlphaOffset, Scene::Step4}) {
    for (bool preRotated : {false, true}) {
      auto f = Prepare(scene);
      if (preRotated) {
        // The displayed layer's corner points say it is already turned.
        TChannel& red = f->GetDisplayedLayer().R;
        red.Corner1 = TPoint{0, 3};
        red.Corner3 = TPoint{30, 0};
      }
      int cases = 0;
      for (double angle : {0.0, 0.35})
        for (auto [sxx, syy] : {std::pair{1.0, 1.0}, std::pair{1.5, 0.8}})
          for (auto [mx, my] : {std::pair{10, 0}, std::pair{-3, 4}})
            for (int zoom : {50, 100, 200})
              for (int coarse : {0, 2})
                for (int code : {1, 2, 3}) {
                  f->SetCheckerboard(zoom);
                  QImage ours = Target(90, 60), ref = Target(90, 60);
                  const TRect client{1, 1, 88, 58};
                  f->PaintTransformPreview(ours, mx, my, angle, sxx, syy, zoom, TPoint{-4, 2}, client, uint8_t(coarse),
                                           code);
                  ReferenceTransform(*f, ref, mx, my, angle, sxx, syy, zoom, TPoint{-4, 2}, client, coarse, code);
                  ASSERT_EQ(Diff(ours, ref), "")
                      << int(scene) << " rotated " << preRotated << " angle " << angle << " scale " << sxx << " move "
                      << mx << " zoom " << zoom << " coarse " << coarse << " code " << code;
                  ++cases;
                }
      EXPECT_EQ(cases, 2 * 2 * 2 * 3 * 2 * 3);
    }
  }
}

// ---- the kept view buffer ---------------------------------------------------

struct ViewSnap {
  std::vector<uint8_t> r, g, b, a, m;
  int w = 0, h = 0;
  bool selection = false;
  friend bool operator==(const ViewSnap&, const ViewSnap&) = default;
};

ViewSnap Snap(TMyFilter& f) {
  const TKelLayer& v = *f.ViewBuffer();
  const TKelSelect& s = *f.ViewSelection();
  auto bytes = [](const TChannel& c) { return std::vector<uint8_t>(c.Data(), c.Data() + c.Pixels().Size()); };
  return {bytes(v.R), bytes(v.G), bytes(v.B), bytes(*v.Alpha()), bytes(s.Mask), v.Width(), v.Height(), s.HasSelection};
}

uint64_t ViewStamp(TMyFilter& f) { return f.ViewBuffer()->R.Pixels().WriteStamp(); }

// A rebuild after FreeViewBuffer takes the kept buffer back only when the
// zoom, the region and every plane it was sampled from are unchanged and
// nothing wrote the buffer; otherwise it samples again. Either way the
// buffer equals a build from scratch (the expected one is built after a
// build at another zoom, which drops what was kept).
TEST(BuildViewBuffer, KeptBufferComesBackOnlyWhileItsSourcesAreUnchanged) {
  const TRect client{0, 0, 40, 30};
  const struct {
    const char* name;
    void (*change)(TMyFilter&);
    int zoom;
    TPoint origin;
    bool reused;
  } cases[] = {
      {"nothing", [](TMyFilter&) {}, 33, {-5, -4}, true},
      {"displayed layer written",
       [](TMyFilter& f) { f.GetDisplayedLayer().R.MutableData()[7] ^= 0x5A; },
       33,
       {-5, -4},
       false},
      {"view buffer written", [](TMyFilter& f) { f.ViewBuffer()->G.MutableData()[3] ^= 0x5A; }, 33, {-5, -4}, false},
      {"selection mask written",
       [](TMyFilter& f) { f.GetSelection().Mask.MutableData()[11] ^= 0x5A; },
       33,
       {-5, -4},
       false},
      {"selection dropped", [](TMyFilter& f) { f.GetSelection().HasSelection = false; }, 33, {-5, -4}, false},
      {"other layer displayed", [](TMyFilter& f) { f.SetDisplayedLayer(2); }, 33, {-5, -4}, false},
      {"other zoom", [](TMyFilter&) {}, 67, {-5, -4}, false},
      {"other origin", [](TMyFilter&) {}, 33, {-6, -4}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = Prepare(Scene::Step1);
    f->Original().G.MutableData()[5] ^= 0x33;  // the original differs from the output
    f->BuildViewBuffer(33, TPoint{-5, -4}, client);
    const uint64_t built = ViewStamp(*f);
    c.change(*f);
    f->FreeViewBuffer();
    EXPECT_EQ(f->ViewBuffer(), nullptr);
    f->BuildViewBuffer(c.zoom, c.origin, client);
    EXPECT_EQ(ViewStamp(*f) == built, c.reused);
    EXPECT_EQ(f->ViewBuffer()->Selection(), f->ViewSelection());
    const ViewSnap got = Snap(*f);
    f->BuildViewBuffer(c.zoom == 50 ? 25 : 50, c.origin, client);
    f->BuildViewBuffer(c.zoom, c.origin, client);
    EXPECT_NE(ViewStamp(*f), built);
    EXPECT_TRUE(got == Snap(*f));
  }
  // The composited step never keeps its buffer.
  auto f = Prepare(Scene::Step4);
  f->BuildViewBuffer(33, TPoint{0, 0}, client);
  const uint64_t built = ViewStamp(*f);
  f->FreeViewBuffer();
  f->BuildViewBuffer(33, TPoint{0, 0}, client);
  EXPECT_NE(ViewStamp(*f), built);
}

// A panel's preview writes the view buffer (the effect target 5), while the
// effect backup, taken from the buffer as built, still holds the built
// bytes: FreeViewBuffer puts them back, so that the panel opened again on the
// same view takes the buffer back instead of sampling the picture. Only a
// backup made from this very buffer as built, and unwritten since, is put
// back; whatever happens, the buffer equals a build from scratch.
TEST(BuildViewBuffer, BufferWrittenByAPreviewIsKeptFromTheEffectBackup) {
  const TRect client{0, 0, 40, 30};
  const auto write = [](TChannel& c) { c.MutableData()[3] ^= 0x5A; };
  const struct {
    const char* name;
    std::function<void(TMyFilter&)> between;  // from the build to FreeViewBuffer
    int rebuildZoom;
    bool reused;
  } cases[] = {
      {"preview wrote colour and alpha",
       [&](TMyFilter& f) {
         f.BeginEffect(5);
         write(f.ViewBuffer()->G);
         write(*f.ViewBuffer()->Alpha());
       },
       33, true},
      {"preview, then the backup put back (Cancel)",
       [&](TMyFilter& f) {
         f.BeginEffect(5);
         write(f.ViewBuffer()->R);
         f.RestoreEffectTarget();
       },
       33, true},
      {"backup written",
       [&](TMyFilter& f) {
         f.BeginEffect(5);
         write(f.ViewBuffer()->B);
         write(f.EffectBackup()->R);
       },
       33, false},
      {"buffer written before the backup was taken",
       [&](TMyFilter& f) {
         write(f.ViewBuffer()->B);
         f.BeginEffect(5);
       },
       33, false},
      {"view selection written",
       [&](TMyFilter& f) {
         f.BeginEffect(5);
         write(f.ViewBuffer()->B);
         write(f.ViewSelection()->Mask);
       },
       33, false},
      {"another effect target",
       [&](TMyFilter& f) {
         f.BeginEffect(5);
         write(f.ViewBuffer()->B);
         f.BeginEffect(1);
       },
       33, false},
      // The backup belongs to the first buffer, not to the one written.
      {"a buffer of another zoom built after the backup",
       [&](TMyFilter& f) {
         f.BeginEffect(5);
         f.BuildViewBuffer(50, TPoint{-5, -4}, TRect{0, 0, 40, 30});
         write(f.ViewBuffer()->B);
       },
       50, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = Prepare(Scene::Step1);
    f->BuildViewBuffer(33, TPoint{-5, -4}, client);
    c.between(*f);
    const int64_t samplings = f->EffectProbes.ViewBufferSamplings;
    f->FreeViewBuffer();
    f->FreeEffectBackup();
    f->BuildViewBuffer(c.rebuildZoom, TPoint{-5, -4}, client);
    EXPECT_EQ(f->EffectProbes.ViewBufferSamplings == samplings, c.reused);
    EXPECT_EQ(f->ViewBuffer()->Selection(), f->ViewSelection());
    const ViewSnap got = Snap(*f);
    f->BuildViewBuffer(c.rebuildZoom == 50 ? 25 : 50, TPoint{-5, -4}, client);
    f->BuildViewBuffer(c.rebuildZoom, TPoint{-5, -4}, client);
    EXPECT_TRUE(got == Snap(*f));
  }
}

}  // namespace
}  // namespace vz
