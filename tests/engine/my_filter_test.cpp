/*
 * Drives documents through their public methods and checks layers, selections, dirty rectangles
 * and compositing, then the bitmap helpers and the memory figures. Many tests build a small
 * document with MakeDoc, change it and compare snapshots, so a change to pixels or layer state
 * shows without checking each field. Steps other than 1 are reached by editing a saved state or by
 * setting a background. Progress targets and the text lookup are shared outside the document, so
 * tests that set them clear them again. Threaded code is compared with a plain loop or a simpler
 * route to the same result.
 */
#include "engine/my_filter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTransform>
#include <random>

#include "engine/memorystatus.h"
#include "engine_fixture.h"
#include "platform/core/progress.h"
#include "support/progress_counter.h"
#include "support/scoped_threads.h"

namespace vz {
namespace {

using test::MakeDoc;
using testing::CountingProgress;

TEST(MyFilter, ConstructionBuildsTheStepOneDocument) {
  test::FakeTexts texts;
  texts.texts[lang::act_Open.name] = "Open";
  test::ScopedTexts scoped(&texts);
  CountingProgress progress;
  // The target is a local object, so it is cleared again right after construction. That also
  // limits the count of seven to what building the document reports.
  SetProgressTargets(&progress, nullptr);
  auto f = MakeDoc(5, 3, 7);
  SetProgressTargets(nullptr, nullptr);
  EXPECT_EQ(progress.count, 7);

  EXPECT_EQ(f->GetWidth(), 5);
  EXPECT_EQ(f->GetHeight(), 3);
  EXPECT_EQ(f->GetStep(), 1);
  EXPECT_EQ(f->prevstep, 0);
  EXPECT_EQ(f->ViewMode, 1);
  EXPECT_EQ(f->MaskSource, 0);
  EXPECT_EQ(f->GetDisplayCode(), 1);
  // Display code 1 stands for the output layer; the test compares addresses because the three full
  // layers have equal contents at this point.
  EXPECT_EQ(&f->GetDisplayedLayer(), &f->Output());
  EXPECT_EQ(f->dpi, 72u);
  EXPECT_FALSE(f->isSelected);
  EXPECT_FALSE(f->CanGoBackToStep1());
  EXPECT_EQ(f->MemoryBudget, 0);
  EXPECT_EQ(test::Snap(&f->Output()), test::Snap(&f->Original()));
  EXPECT_EQ(test::Snap(&f->OpenedCopy()), test::Snap(&f->Original()));
  // Base and detail are not of picture size yet: each has an extent of 1 although the picture is 5
  // x 3.
  EXPECT_EQ(f->Base().Width(), 1);
  EXPECT_EQ(f->Detail().Height(), 1);
  EXPECT_TRUE(f->GetSelection().HasHardMask());
  EXPECT_FALSE(f->GetSelection().HasSelection);
  EXPECT_FALSE(f->GetStrokeMaskSelection().HasHardMask());
  // The layers point at the document's own coverage plane and selection instead of holding copies,
  // so a change made through the document is seen by them.
  EXPECT_EQ(f->Output().StrokeCoverage(), &f->StrokeCoverage());
  EXPECT_EQ(f->Output().Selection(), &f->GetSelection());
  EXPECT_EQ(f->Original().Selection(), &f->GetSelection());
  EXPECT_TRUE(f->HistoryRect().IsEmpty() && f->PaintRect().IsEmpty() && f->PendingRect().IsEmpty());
  const HistoryListContent list = f->FillHistoryList();
  EXPECT_EQ(list.Captions, std::vector<std::string>{"Open"});
  EXPECT_EQ(list.Selected, 0);
  TRetouchParams zero;
  f->GetRetouchParams(zero);
  EXPECT_EQ(zero, TRetouchParams{});
  // Checkerboard cells start out 8 pixels wide: column 7 is still in the first cell, column 8 in
  // the second.
  EXPECT_TRUE(f->ColumnParity(7));
  EXPECT_FALSE(f->ColumnParity(8));
  EXPECT_FALSE(f->IOParams().has_value());

  // No language file: the base caption is empty. A 1 x 1 picture constructs.
  SetTextLookup(nullptr);
  auto one = MakeDoc(1, 1);
  EXPECT_EQ(one->FillHistoryList().Captions, std::vector<std::string>{""});
  EXPECT_EQ(one->Base().Width(), 1);
}

TEST(MyFilter, ConstructionCopiesIOParams) {
  ImageIOParams io;
  io.Dpi = 300;
  io.ExifOrientation = 6;
  // One byte can serve as all three planes, since a 1 x 1 picture reads a single sample from each.
  const uint8_t p = 0;
  auto f = TMyFilter::Create(&p, &p, &p, 1, 1, &io);
  ASSERT_TRUE(f->IOParams().has_value());
  EXPECT_EQ(*f->IOParams(), io);
}

TEST(RetouchParams, CopiedWholeInAndOut) {
  auto f = MakeDoc(2, 2);
  TRetouchParams p;
  // This value lies above 2147483647, so it fits only an unsigned or wider field; prBR below is
  // negative and needs a signed one.
  p.prCutOut = 4000000000u;
  p.prPreCutOutR = 1.25;
  p.prPostCutOutR = 6.0;
  p.prLR = 3.3;
  p.prOutSelection = 7;
  p.prUseCutOut = 1;
  p.prBWidth = 12;
  p.prUseHContrast = true;
  p.prHCOpacity = 200;
  p.prBR = -3;
  p.prBThreshold = 250;
  p.prFwidth = 640;
  p.prHPType = 2;
  p.pruseHLClip = true;
  p.prRwidth = 320;
  p.prlighttype = 2;
  f->SetRetouchParams(p);
  TRetouchParams out;
  f->GetRetouchParams(out);
  EXPECT_EQ(out, p);
}

TEST(MyFilter, DirtyRectangles) {
  auto f = MakeDoc(100, 100);
  f->AddDirtyRect(-5, -5, 16, 16);
  // The pending and paint rectangles are clamped to the picture, so -5 becomes 0, while the
  // history rectangle keeps the coordinates as given.
  EXPECT_EQ(f->PendingRect(), (TRect{0, 0, 16, 16}));
  EXPECT_EQ(f->PaintRect(), (TRect{0, 0, 16, 16}));
  EXPECT_EQ(f->HistoryRect(), (TRect{-5, -5, 16, 16}));
  // A second call unions with the clamped pending rectangle.
  f->AddDirtyRect(90, 95, 120, 101);
  // The union of {0, 0, 16, 16} and {90, 95, 120, 101} is {0, 0, 120, 101}, which the clamp to 100
  // x 100 cuts to {0, 0, 100, 100}.
  EXPECT_EQ(f->PendingRect(), (TRect{0, 0, 100, 100}));
  EXPECT_EQ(f->HistoryRect(), (TRect{-5, -5, 120, 101}));
  f->SetPaintRect(TRect{-1, -2, 3, 4});
  // A paint rectangle set directly is stored without clamping.
  EXPECT_EQ(f->PaintRect(), (TRect{-1, -2, 3, 4}));
  // A pending rectangle that is empty (not all zero) takes the argument as is.
  f->ResetPendingRect();
  f->AddDirtyRect(10, 10, 10, 20);
  // A union with the all-zero rectangle would have given {0, 0, 10, 20}, so a reset rectangle is
  // replaced and not extended.
  EXPECT_EQ(f->PendingRect(), (TRect{10, 10, 10, 20}));
  f->AddDirtyRect(3, 4, 5, 6);
  // Left equals right in the pending rectangle, so it counts as empty and is dropped; extending it
  // would have given {3, 4, 10, 20}.
  EXPECT_EQ(f->PendingRect(), (TRect{3, 4, 5, 6}));
  TRect r{1, 2, 3, 4};
  TMyFilter::ResetRect(r);
  EXPECT_EQ(r, TRect{});
}

// Step 4 is reached through a background, step 2 through a state folder.
TEST(MyFilter, SetDisplayedLayerTable) {
  // Each row below lists, in this order, the code that ends up displayed when the code here is
  // requested. A code that the step does not offer falls back to 1, the output; 42 stands for an
  // unknown code.
  const int codes[] = {1, 2, 6, 7, 8, 9, 11, 13, 42};
  struct Row {
    int step;
    int shown[9];
  };
  const Row rows[] = {
      {1, {1, 2, 1, 1, 1, 1, 1, 13, 1}},
      {2, {1, 1, 1, 1, 8, 9, 1, 1, 1}},
      {3, {1, 2, 1, 1, 1, 1, 1, 13, 1}},
      {4, {1, 1, 6, 1, 1, 1, 1, 1, 1}},
  };
  for (bool withBackground : {false, true}) {
    for (const Row& row : rows) {
      auto f = MakeDoc(6, 4);
      if (row.step == 2 || row.step == 3) {
        QTemporaryDir dir;
        // The file name is appended directly, so the folder has to end with a slash.
        const std::string folder = dir.path().toStdString() + "/";
        f->SaveState(folder);
        QFile par(QString::fromStdString(folder + "param.par"));
        ASSERT_TRUE(par.open(QIODevice::ReadOnly));
        QByteArray text = par.readAll();
        par.close();
        // A new document saves itself in step 1, so this text is what the file holds. Had nothing
        // been replaced, the step check further down would stop the test.
        text.replace("step,1", QByteArray("step,") + QByteArray::number(row.step));
        ASSERT_TRUE(par.open(QIODevice::WriteOnly | QIODevice::Truncate));
        par.write(text);
        par.close();
        f->LoadState(folder);
      }
      if (row.step == 4 || withBackground) {
        QImage bg(6, 4, QImage::Format_RGB32);
        bg.fill(Qt::red);
        // Setting a background moves the document to step 4, which is why the row for step 4 needs
        // no saved state.
        f->SetBackgroundImage(bg);
        if (row.step != 4) continue;  // a background exists only in step 4 here
      }
      ASSERT_EQ(f->GetStep(), row.step);
      for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(::testing::Message() << "step " << row.step << " code " << codes[i]);
        f->SetDisplayedLayer(codes[i]);
        const int expect = (row.shown[i] == 6 && !f->Background()) ? 1 : row.shown[i];
        EXPECT_EQ(f->GetDisplayCode(), expect);
        // Compares addresses, so the displayed layer has to be the very layer of that code and not
        // one with equal pixels.
        EXPECT_EQ(&f->GetDisplayedLayer(), f->LayerByCode(expect));
      }
    }
  }
}

TEST(MyFilter, CompositePixel) {
  auto f = MakeDoc(20, 20);
  // Transparent output, no background: checkerboard of 8-pixel cells.
  f->Output().AddAlpha();
  f->Output().Alpha()->Clear();
  uint8_t b, g, r;
  QImage bg(20, 20, QImage::Format_RGB32);
  bg.fill(qRgb(30, 60, 90));
  f->SetBackgroundImage(bg);
  EXPECT_EQ(f->GetStep(), 4);
  f->CompositePixel(3, 3, b, g, r);
  // The blend is (alpha * output + (255 - alpha) * below) >> 8. Shifting divides by 256, not 255,
  // so even full weight loses one: 255 * 90 = 22950 gives 89.
  EXPECT_EQ(int(b), (255 * 90) >> 8);
  // Alpha 128 over the background.
  f->Output().Alpha()->SetPixel(4, 5, 128);
  f->CompositePixel(4, 5, b, g, r);
  const int ob = f->Output().B.GetPixel(4, 5), og = f->Output().G.GetPixel(4, 5), orr = f->Output().R.GetPixel(4, 5);
  // With alpha 128 the background weighs 255 - 128 = 127; the weights add up to 255, not 256.
  EXPECT_EQ(int(b), (128 * ob + 127 * 90) >> 8);
  EXPECT_EQ(int(g), (128 * og + 127 * 60) >> 8);
  EXPECT_EQ(int(r), (128 * orr + 127 * 30) >> 8);
  // The background shows where the output layer is absent.
  f->Output().SetOffset(100, 100);
  f->CompositePixel(4, 5, b, g, r);
  EXPECT_EQ(int(g), (255 * 60) >> 8);
  f->Output().SetOffset(0, 0);
  // Opaque: the output itself.
  f->Output().Alpha()->SetPixel(4, 5, 255);
  f->CompositePixel(4, 5, b, g, r);
  // An opaque pixel goes through the same shift, so a nonzero output value comes back lower by
  // one.
  EXPECT_EQ(int(b), (255 * ob) >> 8);
}

TEST(MyFilter, CompositeCheckerboardWithoutBackground) {
  uint8_t b, g, r;
  auto plain = MakeDoc(20, 20);
  plain->Output().AddAlpha();
  plain->Output().Alpha()->Clear();
  // Without a background the composition shows the grey checkerboard:
  // 255 where column and row parity agree, 180 elsewhere.
  struct Case {
    int x, y, v;
  } cases[] = {{0, 0, 255}, {7, 7, 255}, {8, 0, 180}, {0, 8, 180}, {8, 8, 255}, {15, 3, 180}, {16, 3, 255}};
  for (const Case& c : cases) {
    plain->CompositePixel(c.x, c.y, b, g, r);
    // The checkerboard values are expected exactly, without the loss of one seen over a
    // background. For (15, 3), 15 / 8 = 1 and 3 / 8 = 0 differ in parity, giving 180; at column 16
    // the cell is 2, which agrees again.
    EXPECT_EQ(int(b), c.v) << c.x << "," << c.y;
    EXPECT_EQ(int(r), c.v);
  }
  // Zoom 0: every parity False, so every cell agrees.
  plain->SetCheckerboard(0);
  plain->CompositePixel(8, 0, b, g, r);
  EXPECT_EQ(int(g), 255);
  // The cell size works out as 800 / zoom: 800 / 200 = 4 here and 800 / 25 = 32 below.
  plain->SetCheckerboard(200);  // cell 4
  plain->CompositePixel(4, 0, b, g, r);
  EXPECT_EQ(int(g), 180);
  plain->SetCheckerboard(25);  // cell 32; defined beyond the picture
  EXPECT_TRUE(plain->ColumnParity(31));
  EXPECT_FALSE(plain->ColumnParity(32));
  // Row 64 lies in cell 64 / 32 = 2, an even one, though the picture has only 20 rows.
  EXPECT_TRUE(plain->RowParity(64));
}

TEST(MyFilter, SelectionBounds) {
  auto f = MakeDoc(10, 8);
  // No selection is reported as an inverted rectangle: left and top hold the picture size, right
  // and bottom are 0. Callers can tell it from a real one because left is greater than right.
  EXPECT_EQ(f->GetSelectionBounds(), (TRect{10, 8, 0, 0}));
  TKelSelect& sel = f->GetSelection();
  (*sel.HardMask())[3][2] = 1;
  (*sel.HardMask())[6][5] = 1;
  // A point in the soft mask alone does not widen the bounds; if it counted, the result below
  // would be {3, 2, 10, 8}.
  sel.Mask.SetPixel(9, 7, 255);
  EXPECT_EQ(f->GetSelectionBounds(), (TRect{10, 8, 0, 0}));  // flag off
  sel.HasSelection = true;
  // Right and bottom are exclusive, so the points (3, 2) and (6, 5) give 7 and 6. The hard mask is
  // indexed by column first, then row.
  EXPECT_EQ(f->GetSelectionBounds(), (TRect{3, 2, 7, 6}));
  sel.FreeHardMask();
  EXPECT_EQ(f->GetSelectionBounds(), (TRect{10, 8, 0, 0}));  // a missing hard mask is "not set"
}

// The bounds against a plain scan of the hard mask, with the selection moved
// both ways, points in the eight-byte tails of a column and a mask larger
// than the picture, on one thread and on all.
TEST(MyFilter, SelectionBoundsMatchAPlainScan) {
  // Neither size is a multiple of eight: 203 rows are 25 groups of eight and a tail of three, rows
  // 200 to 202, which the points at the lower edge reach.
  const int w = 301, h = 203;
  const struct {
    int sx, sy;
    std::vector<std::pair<int, int>> points;  // in mask coordinates
  } cases[] = {
      {0, 0, {}},
      {0, 0, {{0, 0}}},
      {0, 0, {{300, 202}}},
      {0, 0, {{17, 195}, {17, 196}, {150, 7}, {151, 8}, {299, 100}}},
      {-7, -3, {{3, 1}, {9, 2}, {40, 200}, {307, 205}}},  // some fall outside the picture
      {5, 9, {{0, 0}, {295, 193}, {296, 194}, {120, 63}}},
  };
  for (int threads : {1, 0}) {
    testing::ScopedThreads scoped(threads);
    for (const auto& c : cases) {
      auto f = MakeDoc(w, h);
      TKelSelect& sel = f->GetSelection();
      sel.SetOffset(c.sx, c.sy);
      sel.HasSelection = true;
      TBoolArray& hard = *sel.HardMask();
      for (auto [x, y] : c.points)
        if (x < hard.Width() && y < hard.Height()) hard[size_t(x)][y] = 1;
      int left = w, top = h, right = 0, bottom = 0;
      for (int x = 0; x < hard.Width(); ++x)
        for (int y = 0; y < hard.Height(); ++y) {
          const int px = x + c.sx, py = y + c.sy;
          // Mask coordinates become picture coordinates by adding the offset. With (5, 9), the
          // point (295, 193) lands on the last pixel (300, 202), while (296, 194) lands on (301,
          // 203) and is left out.
          if (!hard[size_t(x)][y] || px < 0 || py < 0 || px >= w || py >= h) continue;
          left = std::min(left, px), right = std::max(right, px + 1);
          top = std::min(top, py), bottom = std::max(bottom, py + 1);
        }
      // Any point inside makes right at least left + 1, so left >= right happens only when nothing
      // was found, and the inverted rectangle is expected.
      const TRect expected = left < right ? TRect{left, top, right, bottom} : TRect{w, h, 0, 0};
      EXPECT_EQ(f->GetSelectionBounds(), expected) << c.sx << "," << c.sy << " threads " << threads;
    }
  }
}

TEST(MyFilter, LayerCopiesAndAccessors) {
  auto f = MakeDoc(9, 7, 3);
  // The offset, alpha and corners set here make the copies below prove that they carry more than
  // colour planes.
  f->Output().SetOffset(2, 1);
  f->Output().AddAlpha();
  f->Output().Alpha()->SetPixel(3, 3, 5);
  f->Output().SetCorners({1, 1}, {1, 8}, {10, 1}, {10, 8});
  // The opened copy is put on display before it is rebuilt, so the display has to follow the new
  // layer and not keep pointing at the old one.
  f->SetDisplayedLayer(13);
  f->RecreateOpenedCopy();
  EXPECT_EQ(&f->GetDisplayedLayer(), &f->OpenedCopy());
  EXPECT_EQ(test::Snap(&f->OpenedCopy()), test::Snap(&f->Output()));
  TPoint c0, c1, c2, c3;
  f->GetDisplayCorners(c0, c1, c2, c3);
  // The layer's offset (2, 1) is added to its corners: (1, 1) becomes (3, 2) and (10, 8) becomes
  // (12, 9).
  EXPECT_EQ(c0, (TPoint{3, 2}));
  EXPECT_EQ(c3, (TPoint{12, 9}));
  // The centre is the offset plus half the size in whole numbers: 9 / 2 = 4 and 7 / 2 = 3.
  EXPECT_EQ(f->GetDisplayCentre(), (TPoint{2 + 4, 1 + 3}));

  f->RecreateOriginalFromOutput();
  EXPECT_EQ(test::Snap(&f->Original()), test::Snap(&f->Output()));
  // A rebuilt original has to be tied to the document's selection and coverage again, or later
  // edits through it would miss them.
  EXPECT_EQ(f->Original().Selection(), &f->GetSelection());
  EXPECT_EQ(f->Original().StrokeCoverage(), &f->StrokeCoverage());
  // Writing the copy leaves the source alone (the arrays are shared).
  f->Original().R.MutableData()[0] ^= 0xFF;
  EXPECT_NE(f->Original().R.Data()[0], f->Output().R.Data()[0]);

  f->RecreateViewBufferFromOriginal();
  ASSERT_NE(f->ViewBuffer(), nullptr);
  EXPECT_EQ(test::Snap(f->ViewBuffer()), test::Snap(&f->Original()));

  f->Output().R.SetPixel(2, 1, 77);
  f->RecreateOutputFromOriginal();
  EXPECT_EQ(test::Snap(&f->Output()), test::Snap(&f->Original()));

  f->GetSelection().SelectAll();
  f->Output().G.SetPixel(4, 4, 1);
  // With everything selected, the commit carries the changed pixel into the original and then
  // drops the selection.
  f->CommitOutputToOriginal();
  EXPECT_EQ(f->Original().G.GetPixel(4, 4), 1);
  EXPECT_FALSE(f->GetSelection().HasSelection);

  // Effect target 5 without a view buffer, and unknown targets, do nothing.
  f->EffectTarget = 1;
  f->RestoreEffectTarget();  // no backup: nothing
  f->ViewMode = 2;
  // View mode 2 makes the original the active layer; the unknown mode 7 falls back to the output.
  EXPECT_EQ(&f->GetActiveLayer(), &f->Original());
  f->ViewMode = 7;
  EXPECT_EQ(&f->GetActiveLayer(), &f->Output());
}

TEST(MyFilter, StrokeCoverageResetClearsTheHistoryRectangle) {
  auto f = MakeDoc(10, 10);
  f->StrokeCoverage().SetPixel(2, 2, 9);
  f->StrokeCoverage().SetPixel(8, 8, 9);
  // Only the area recorded here is cleared by the reset: (2, 2) lies inside and goes to 0, (8, 8)
  // lies outside and keeps its 9. Coverage written without reporting a dirty rectangle therefore
  // survives a reset.
  f->AddDirtyRect(0, 0, 5, 5);
  f->ResetStrokeCoverage();
  EXPECT_EQ(f->StrokeCoverage().GetPixel(2, 2), 0);
  EXPECT_EQ(f->StrokeCoverage().GetPixel(8, 8), 9);
  EXPECT_TRUE(f->PendingRect().IsEmpty());
}

// Row bands on all threads give the plain loop's planes.
TEST(Bitmaps, SplitOfALargeBitmapMatchesAPlainLoop) {
  const int w = 413, h = 297;
  QImage img(w, h, QImage::Format_ARGB32);
  uint32_t v = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Unsigned arithmetic wraps at 32 bits by definition, so the sequence, alpha bytes included,
      // is the same on every run.
      v = v * 1664525u + 1013904223u;
      img.setPixel(x, y, v);
    }
  std::vector<uint8_t> r(7, 1), g, b;  // stale contents are overwritten
  SplitBitmapToPlanes(img, r, g, b);
  ASSERT_EQ(r.size(), size_t(w) * h);
  // Taking the reference through RGB32 fixes the rule for pixels with alpha: the planes have to
  // equal Qt's own conversion.
  const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb p = rgb.pixel(x, y);
      const size_t i = size_t(y) * w + x;
      ASSERT_EQ(r[i], qRed(p));
      ASSERT_EQ(g[i], qGreen(p));
      ASSERT_EQ(b[i], qBlue(p));
    }
}

TEST(Bitmaps, SplitAndLayerRect) {
  // Three 3-byte pixels take 9 bytes, but QImage aligns lines to 12, so a split that ignored the
  // line length would misread the second row.
  QImage img(3, 2, QImage::Format_RGB888);
  img.setPixel(0, 0, qRgb(1, 2, 3));
  img.setPixel(2, 1, qRgb(10, 20, 30));
  std::vector<uint8_t> r, g, b;
  SplitBitmapToPlanes(img, r, g, b);
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(g[0], 2);
  EXPECT_EQ(b[0], 3);
  // The planes are row-major without padding, so pixel (2, 1) is at 1 * 3 + 2 = 5.
  EXPECT_EQ(r[5], 10);
  EXPECT_EQ(b[5], 30);

  auto f = TMyFilter::Create(r.data(), g.data(), b.data(), 3, 2, nullptr);
  std::vector<uint8_t> bgr;
  const TRect clip = LayerRectToBGR(f->Output(), bgr, TRect{1, -4, 9, 2});
  // The request is clipped to the 3 x 2 layer, leaving 2 x 2 pixels, or 12 bytes with no row
  // padding. The last pixel fills bytes 9 to 11 in blue, green, red order.
  EXPECT_EQ(clip, (TRect{1, 0, 3, 2}));
  ASSERT_EQ(bgr.size(), 12u);
  EXPECT_EQ(bgr[9], 30);
  EXPECT_EQ(bgr[10], 20);
  EXPECT_EQ(bgr[11], 10);
}

// A decoded bitmap straight into the planes, turned, equals the way the open
// went before: the bitmap turned by QImage's quarter turns, split into
// row-major planes, then loaded into a layer. 32-bit bitmaps with and without
// alpha and a grey one (converted first), every turn, one and all threads.
TEST(Bitmaps, LayerFromBitmapEqualsTheSplitOfTheTurnedBitmap) {
  std::mt19937 rng(5);
  QImage rgb(301, 157, QImage::Format_RGB32);
  QImage grey(67, 300, QImage::Format_Grayscale8);
  for (QImage* img : {&rgb, &grey})
    for (int y = 0; y < img->height(); ++y) {
      uint8_t* row = img->scanLine(y);
      // The noise also fills the line padding of the grey picture (67 pixels in 68 bytes) and the
      // unused fourth byte of the RGB one, so a result that depended on either would differ.
      for (int i = 0; i < img->bytesPerLine(); ++i) row[i] = static_cast<uint8_t>(rng());
    }
  QImage argb = rgb;
  // The bytes stay the same and only their meaning changes: the noise in the fourth byte now
  // counts as alpha.
  argb.reinterpretAsFormat(QImage::Format_ARGB32);
  for (const QImage* img : {&rgb, &argb, &grey})
    for (int turns = 0; turns < 4; ++turns) {
      const QImage turned =
          turns == 0 ? *img : img->transformed(QTransform().rotate(90 * turns), Qt::FastTransformation);
      std::vector<uint8_t> r, g, b;
      SplitBitmapToPlanes(turned, r, g, b);
      // Odd turns swap the sides, 301 x 157 becoming 157 x 301, so the expected layer takes its
      // size from the turned picture.
      TKelLayer expected(turned.width(), turned.height());
      expected.LoadFromPlanes(r.data(), g.data(), b.data(), r.size(), turned.width(), turned.height());
      for (int threads : {1, 0}) {
        SCOPED_TRACE(::testing::Message() << img->format() << ", " << turns << " turns, " << threads << " threads");
        vz::testing::ScopedThreads scope(threads);
        const std::unique_ptr<TKelLayer> got = LayerFromBitmap(*img, turns);
        EXPECT_EQ(test::Snap(got.get()), test::Snap(&expected));
      }
    }
}

TEST(Bitmaps, OrientationTable) {
  // Within 1 to 8 the result is (o - 1) % 4, so 7 gives 6 % 4 = 2. Values outside that range, here
  // 0, 9 and -6, give no turn.
  const int32_t expected[] = {0, 0, 1, 2, 3, 0, 1, 2, 3, 0};
  for (int32_t o = 0; o <= 9; ++o) EXPECT_EQ(OrientationQuarterTurns(o), expected[o]) << o;
  EXPECT_EQ(OrientationQuarterTurns(-6), 0);
}

// The document built from a loaded layer is the document built from
// row-major planes, part for part: the layers, the clear selections, the
// coverage plane and the seven progress steps. The output and the as-opened
// copy share the original's planes.
TEST(MyFilter, DocumentFromALayerEqualsTheDocumentFromPlanes) {
  std::mt19937 rng(9);
  const int32_t w = 37, h = 21;
  std::vector<uint8_t> r(w * h), g(w * h), b(w * h);
  for (std::size_t i = 0; i < r.size(); ++i) {
    r[i] = static_cast<uint8_t>(rng());
    g[i] = static_cast<uint8_t>(rng());
    b[i] = static_cast<uint8_t>(rng());
  }
  ImageIOParams io;
  io.Dpi = 240;
  io.ExifOrientation = 6;
  auto fromPlanes = TMyFilter::Create(r.data(), g.data(), b.data(), w, h, &io);
  auto layer = std::make_unique<TKelLayer>(TKelLayer::CreateUnfilled(w, h));
  // The layer is created without defined contents, so it has to be loaded before it is handed
  // over; Create then takes ownership of it.
  layer->LoadFromPlanes(r.data(), g.data(), b.data(), r.size(), w, h);
  CountingProgress progress;
  SetProgressTargets(&progress, nullptr);
  auto fromLayer = TMyFilter::Create(std::move(layer), &io);
  SetProgressTargets(nullptr, nullptr);
  EXPECT_EQ(progress.count, 7);

  EXPECT_EQ(test::SnapDoc(*fromLayer), test::SnapDoc(*fromPlanes));
  EXPECT_EQ(test::Snap(&fromLayer->OpenedCopy()), test::Snap(&fromPlanes->OpenedCopy()));
  const std::vector<uint8_t> zeros(static_cast<std::size_t>(w * h), 0);
  EXPECT_EQ(test::PlaneBytes(fromLayer->GetSelection().Mask), zeros);
  EXPECT_EQ(test::SnapDoc(*fromLayer).hard, zeros);
  EXPECT_EQ(test::PlaneBytes(fromLayer->GetStrokeMaskSelection().Mask), zeros);
  EXPECT_EQ(test::PlaneBytes(fromLayer->StrokeCoverage()), zeros);
  // The document holds its three full layers on one set of planes, so a copy costs memory only
  // once a plane is written.
  EXPECT_TRUE(fromLayer->Output().R.Pixels().SharesWith(fromLayer->Original().R.Pixels()));
  EXPECT_TRUE(fromLayer->OpenedCopy().B.Pixels().SharesWith(fromLayer->Original().B.Pixels()));
  EXPECT_EQ(fromLayer->IOParams()->Dpi, 240u);

  // Only a layer of at least 1 x 1 at (0, 0) without alpha makes a document.
  EXPECT_THROW(TMyFilter::Create(nullptr, nullptr), std::invalid_argument);
  // The cases break one condition each: a width of 0, a layer at (1, 0), and below that an alpha
  // plane.
  EXPECT_THROW(TMyFilter::Create(std::make_unique<TKelLayer>(0, 3), nullptr), std::invalid_argument);
  EXPECT_THROW(TMyFilter::Create(std::make_unique<TKelLayer>(3, 3, 1, 0), nullptr), std::invalid_argument);
  auto withAlpha = std::make_unique<TKelLayer>(3, 3);
  withAlpha->AddAlpha();
  EXPECT_THROW(TMyFilter::Create(std::move(withAlpha), nullptr), std::invalid_argument);
}

TEST(MemoryStatus, BudgetFormulaAndFigures) {
  EXPECT_EQ(HistoryMemoryBudgetKB(int64_t(16) << 30), 15007334);
  // Both figures fit nine tenths of the memory in KB less 92160, cut towards zero: 65536 * 0.9 -
  // 92160 = -33177.6 gives -33177. A small machine thus gets a negative budget, not zero.
  EXPECT_EQ(HistoryMemoryBudgetKB(int64_t(64) << 20), -33177);
  EXPECT_GT(TotalPhysicalBytes(), 0);
  const int64_t before = ProcessHeapBytes();
  std::vector<uint8_t> big(64 << 20, 1);
  // The vector holds 64 MiB, and the limit of 60 leaves room for other heap blocks released
  // meanwhile.
  EXPECT_GE(ProcessHeapBytes(), before + (60 << 20));
  // Reading the vector after the measurement keeps its memory in use until then.
  EXPECT_EQ(big[123], 1);
}

}  // namespace
}  // namespace vz
