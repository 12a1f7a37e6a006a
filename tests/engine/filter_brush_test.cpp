// Brush steps, the line, the picker, the brush settings and the selection
// commands of the engine, without a window.

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/layer_codes.h"
#include "engine/my_filter.h"
#include "engine/texture_store.h"
#include "engine_fixture.h"
#include "platform/core/random.h"
#include "platform/folders.h"
#include "tests/support/rect_text.h"

namespace vz {
namespace {

using test::MakeDoc;
namespace lc = layer_code;

std::string Str(const TRect& r) { return testing::RectText(r); }

// Brush radius 10 on every element, a colour and opacity on the displayed
// layer, and a main selection with some contents.
void SetUpBrushes(TMyFilter& f, int32_t r) {
  // The last argument chooses the target: 1 is the displayed layer, 0 the main selection, 4 the
  // stroke mask selection. They keep separate settings, so the radius has to be given to all three
  // before a mixed table of steps can run.
  f.SetBrushParams(r, 128, 200, MakeColor(200, 40, 90), 1);
  f.SetBrushParams(r, 0, 0, 0, 0);
  f.SetBrushParams(r, 255, 0, 0, 4);
}

// One row per brush step, shared by the test of exact rectangles and the test that looks for
// changes outside them.
struct StepCase {
  const char* name;
  int32_t code;  // history code prepared around the step
  // Takes the document and the centre. Further arguments of a step, such as a strength or a clone
  // offset, are fixed inside the lambda.
  std::function<void(TMyFilter&, int32_t, int32_t)> step;
  int32_t half;  // half-size of the marked square for r = 10
};

// Half-sizes are for radius 10. Most steps mark exactly the radius; the paint brush adds a margin
// for its jitter, and the shrinking selection brush works at six tenths of the radius, which gives
// 6.
std::vector<StepCase> StepCases() {
  return {
      {"PaintBrushAt", lc::kOutput, [](TMyFilter& f, int x, int y) { f.PaintBrushAt(x, y); }, 11},
      {"MultiplyColorBrushAt", lc::kOutput, [](TMyFilter& f, int x, int y) { f.MultiplyColorBrushAt(x, y); }, 10},
      {"ColorBrushAt", lc::kOutput, [](TMyFilter& f, int x, int y) { f.ColorBrushAt(x, y); }, 10},
      {"AutoColorBrushAt", lc::kOutput, [](TMyFilter& f, int x, int y) { f.AutoColorBrushAt(x, y); }, 10},
      {"BurnBrushAt", lc::kOutput, [](TMyFilter& f, int x, int y) { f.BurnBrushAt(x, y, 2); }, 10},
      {"DodgeBrushAt", lc::kOutput, [](TMyFilter& f, int x, int y) { f.DodgeBrushAt(x, y, 3); }, 10},
      {"SaturateBrushAt", lc::kOutput, [](TMyFilter& f, int x, int y) { f.SaturateBrushAt(x, y); }, 10},
      {"DesaturateBrushAt", lc::kOutput, [](TMyFilter& f, int x, int y) { f.DesaturateBrushAt(x, y); }, 10},
      {"HistoryBrushAt", lc::kOutput, [](TMyFilter& f, int x, int y) { f.HistoryBrushAt(x, y); }, 10},
      {"CloneStampAt", lc::kOutput, [](TMyFilter& f, int x, int y) { f.CloneStampAt(x, y, 7, -4); }, 10},
      {"SelectSimilarColorAt", lc::kSelection, [](TMyFilter& f, int x, int y) { f.SelectSimilarColorAt(x, y, 60); },
       10},
      {"EraseSelectionAt", lc::kSelection, [](TMyFilter& f, int x, int y) { f.EraseSelectionAt(x, y); }, 10},
      {"SelectBrushAt", lc::kSelection, [](TMyFilter& f, int x, int y) { f.SelectBrushAt(x, y, false); }, 10},
      {"SelectBrushAt shrink", lc::kSelection, [](TMyFilter& f, int x, int y) { f.SelectBrushAt(x, y, true); }, 6},
      {"ReprocessBrushAt", lc::kSelection, [](TMyFilter& f, int x, int y) { f.ReprocessBrushAt(x, y); }, 10},
  };
}

// Every step at (5, 5) with r 10 on a 100 x 100 document: the pending
// rectangle clamped for the recomposite (the paint rectangle keeps it), the
// history rectangle unclamped, the pending rectangle emptied.
TEST(EngineBrushSteps, DirtyRectanglesOfEveryStep) {
  for (const StepCase& c : StepCases()) {
    SCOPED_TRACE(c.name);
    auto f = MakeDoc(100, 100, 3);
    f->isSelected = true;  // the reprocess brush paints only then
    SetUpBrushes(*f, 10);
    // Has to come before the step: it opens the history event, and the layer brushes read the
    // before-copy that belongs to it.
    f->PrepareHistoryEvent(c.code);
    c.step(*f, 5, 5);
    const int32_t h = c.half;
    // Right and bottom edges are exclusive, hence the extra 1. For half-size 11 the square runs
    // from -6 to 17 and is cut to 0 to 17 here.
    EXPECT_EQ(Str(f->PaintRect()), Str(TRect{0, 0, 5 + h + 1, 5 + h + 1}));
    // Keeps the part beyond the border: the same step gives -6 to 17.
    EXPECT_EQ(Str(f->HistoryRect()), Str(TRect{5 - h, 5 - h, 5 + h + 1, 5 + h + 1}));
    EXPECT_TRUE(f->PendingRect().IsEmpty());
    // Closes the event without recording it.
    f->CancelHistoryEvent(c.code);
  }
}

TEST(EngineBrushSteps, PaintBrushMarksHalfSizeThirtyFiveForRadiusThirtyTwo) {
  auto f = MakeDoc(200, 200, 4);
  SetUpBrushes(*f, 32);
  f->PrepareHistoryEvent(lc::kOutput);
  f->PaintBrushAt(100, 100);
  // The margin grows with the radius: 1 at radius 10 but 3 at radius 32. The edges are 100 - 35 =
  // 65 and 100 + 35 + 1 = 136.
  EXPECT_EQ(Str(f->HistoryRect()), Str(TRect{65, 65, 136, 136}));
  f->CancelHistoryEvent(lc::kOutput);
}

// What undo captures: no pixel of the painted element changes outside the
// history rectangle, for any radius, near the edges or inside, whatever the
// jitter of the paint brush.
TEST(EngineBrushSteps, EveryChangedPixelLiesInsideTheHistoryRectangle) {
  // Different extents, so that exchanged axes would give wrong indices or rectangles instead of
  // passing unnoticed.
  const int32_t W = 70, H = 50;
  // Two opposite corners, an inner point, centres beyond the left and right borders, and one near
  // the bottom edge.
  const std::vector<TPoint> points = {{0, 0}, {W - 1, H - 1}, {35, 25}, {-3, 20}, {W + 2, 3}, {12, H - 2}};
  for (const StepCase& c : StepCases()) {
    if (std::string(c.name) == "SelectSimilarColorAt") continue;  // grows beyond its square by design
    // From a single-pixel radius to one far larger than the document, where the square covers the
    // whole picture.
    for (int32_t r : {1, 8, 32, 200}) {
      for (const TPoint& p : points) {
        SCOPED_TRACE(std::string(c.name) + " r " + std::to_string(r) + " at " + std::to_string(p.X) + "," +
                     std::to_string(p.Y));
        // The seed is built from radius and point, so a failing combination repeats exactly.
        // Radius 1 at (-3, 20) gives 131 - 21 + 20 = 130.
        ScopedRandomSource seeded(std::make_unique<MtRandomSource>(uint64_t(r) * 131 + p.X * 7 + p.Y));
        auto f = MakeDoc(W, H, 11);
        // OP differs from OR so that the history brush changes something.
        f->Output().R.SetPixel(p.X, p.Y, 3);
        f->isSelected = true;
        SetUpBrushes(*f, r);
        // The reprocess brush paints only inside SEL.
        f->GetSelection().SelectAll();
        // Matches names that begin with "Select", both variants of the selection brush, which need
        // an empty mask for their additions to show. The erasing step does not match and keeps the
        // full mask it needs.
        if (std::string(c.name).rfind("Select", 0) == 0) f->GetSelection().Clear();
        // Output pixels, selection and stroke mask are all captured, since different steps in the
        // table write to different ones.
        const test::LayerSnap before = test::Snap(&f->Output());
        const std::vector<uint8_t> selBefore = test::PlaneBytes(f->GetSelection().Mask);
        const std::vector<uint8_t> strokeBefore = test::PlaneBytes(f->GetStrokeMaskSelection().Mask);
        f->PrepareHistoryEvent(c.code);
        c.step(*f, p.X, p.Y);
        const TRect hr = f->HistoryRect();
        // Half-open like the rectangles themselves: left and top belong to it, right and bottom do
        // not.
        auto inside = [&](int x, int y) { return x >= hr.Left && x < hr.Right && y >= hr.Top && y < hr.Bottom; };
        const test::LayerSnap after = test::Snap(&f->Output());
        const std::vector<uint8_t> selAfter = test::PlaneBytes(f->GetSelection().Mask);
        const std::vector<uint8_t> strokeAfter = test::PlaneBytes(f->GetStrokeMaskSelection().Mask);
        // Counted instead of asserted per pixel, so a failure yields one message with the
        // rectangle.
        int outside = 0;
        for (int x = 0; x < W; ++x)
          for (int y = 0; y < H; ++y) {
            // These snapshots are ordered by column, x times the height plus y, unlike the row
            // order of the planes a document is created from.
            const size_t i = size_t(x) * H + y;
            const bool changed = before.r[i] != after.r[i] || before.g[i] != after.g[i] || before.b[i] != after.b[i] ||
                                 selBefore[i] != selAfter[i] || strokeBefore[i] != strokeAfter[i];
            if (changed && !inside(x, y)) ++outside;
          }
        EXPECT_EQ(outside, 0) << Str(hr);
        f->CancelHistoryEvent(c.code);
      }
    }
  }
}

// Undo leaves no stroke state behind: a stroke of overlapping dabs (radius
// 50, whose jitter spreads the centre by up to 4 pixels), undone and painted
// again from the same point of the random stream, gives the same bytes, and
// the committed stroke leaves no coverage raised.
TEST(EngineBrushSteps, AStrokeAfterUndoPaintsTheSameBytes) {
  auto f = MakeDoc(300, 240, 5);
  SetUpBrushes(*f, 50);
  // Replaces the displayed layer's settings alone: hardness 0, opacity 255, white. The two
  // selections keep the values set just before.
  f->SetBrushParams(50, 0, 255, MakeColor(255, 255, 255), 1);
  const test::LayerSnap before = test::Snap(&f->Output());
  auto stroke = [&] {
    // Seeded anew on each call of the lambda, so both strokes receive the same jitter.
    ScopedRandomSource seeded(std::make_unique<MtRandomSource>(9));
    f->PrepareHistoryEvent(lc::kOutput);
    // 31 dabs from (40, 30) to (220, 210), 6 pixels apart on each axis. At radius 50 they overlap
    // heavily, so coverage left over from an earlier stroke would alter the result.
    for (int i = 0; i <= 30; ++i) f->PaintBrushAt(40 + 6 * i, 30 + 6 * i);
    f->ResetStrokeCoverage();
    // Commits the stroke as one history entry, which is what the later Undo(1) takes back.
    f->AddHistoryEvent(lc::kOutput, "Brush Tool", 2);
    return test::Snap(&f->Output());
  };
  const test::LayerSnap first = stroke();
  // Fatal: if the stroke painted nothing, the comparisons after it would hold without proving
  // anything.
  ASSERT_NE(first.r, before.r);
  EXPECT_EQ(test::PlaneBytes(f->StrokeCoverage()), std::vector<uint8_t>(300 * 240, 0));
  f->Undo(1);
  EXPECT_EQ(test::Snap(&f->Output()).r, before.r);
  const test::LayerSnap second = stroke();
  EXPECT_EQ(second.r, first.r);
  EXPECT_EQ(second.g, first.g);
  EXPECT_EQ(second.b, first.b);
}

// Each layer step is the raster routine on the displayed layer with the
// before-copy as its source; the history brush blends OR over it.
TEST(EngineBrushSteps, LayerStepsPaintFromTheBeforeCopy) {
  // Pairs an engine command with the raster call it should amount to. The raster side gets the
  // before-copy and the original explicitly, where the engine finds them itself.
  struct Call {
    const char* name;
    std::function<void(TMyFilter&)> engine;
    std::function<void(TKelLayer&, const TKelLayer& before, const TKelLayer& original)> raster;
  };
  // The numeric arguments have to be the same on both sides of a pair, for instance strength 1 for
  // burn or the offset -6, 3 for clone.
  const std::vector<Call> calls = {
      {"paint", [](TMyFilter& f) { f.PaintBrushAt(20, 14); },
       [](TKelLayer& l, const TKelLayer& b, const TKelLayer&) { l.PaintBrushAt(20, 14, b); }},
      {"colour", [](TMyFilter& f) { f.ColorBrushAt(20, 14); },
       [](TKelLayer& l, const TKelLayer& b, const TKelLayer&) { l.ColorBrushAt(b, 20, 14); }},
      {"auto colour", [](TMyFilter& f) { f.AutoColorBrushAt(20, 14); },
       [](TKelLayer& l, const TKelLayer& b, const TKelLayer&) { l.AutoColorBrushAt(b, 20, 14, 0, 0, 0); }},
      {"multiply", [](TMyFilter& f) { f.MultiplyColorBrushAt(20, 14); },
       [](TKelLayer& l, const TKelLayer& b, const TKelLayer&) { l.MultiplyColorBrushAt(b, 20, 14); }},
      {"burn", [](TMyFilter& f) { f.BurnBrushAt(20, 14, 1); },
       [](TKelLayer& l, const TKelLayer& b, const TKelLayer&) { l.BurnBrushAt(b, 20, 14, 1); }},
      {"dodge", [](TMyFilter& f) { f.DodgeBrushAt(20, 14, 2); },
       [](TKelLayer& l, const TKelLayer& b, const TKelLayer&) { l.DodgeBrushAt(b, 20, 14, 2); }},
      {"saturate", [](TMyFilter& f) { f.SaturateBrushAt(20, 14); },
       [](TKelLayer& l, const TKelLayer& b, const TKelLayer&) { l.SaturateBrushAt(b, 20, 14); }},
      {"desaturate", [](TMyFilter& f) { f.DesaturateBrushAt(20, 14); },
       [](TKelLayer& l, const TKelLayer& b, const TKelLayer&) { l.DesaturateBrushAt(b, 20, 14); }},
      {"history", [](TMyFilter& f) { f.HistoryBrushAt(20, 14); },
       [](TKelLayer& l, const TKelLayer& b, const TKelLayer& o) { l.HistoryBrushAt(20, 14, b, o); }},
      {"clone", [](TMyFilter& f) { f.CloneStampAt(20, 14, -6, 3); },
       [](TKelLayer& l, const TKelLayer& b, const TKelLayer&) { l.CloneStampAt(20, 14, -6, 3, b, true); }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    auto f = MakeDoc(40, 30, 5);
    // OP differs from OR (the history brush) and from what a second step
    // would read: the first step changes OP, the second must still read the
    // before-copy.
    {
      TKelLayer other = test::RandomLayer(40, 30, 99);
      f->Output().CopyFrom(other);
    }
    SetUpBrushes(*f, 6);
    // Copied after the brush setup, because nothing configures these copies later: ref has to
    // bring the radius, hardness, opacity and colour with it.
    TKelLayer before = f->Output();
    TKelLayer ref = f->Output();
    // The reference gets a coverage plane and a selection copy of its own, so its result does not
    // depend on what the engine run leaves in the document.
    TChannel coverage(40, 30);
    ref.SetStrokeMask(&coverage);
    TKelSelect sel = f->GetSelection();
    ref.SetSelection(&sel);
    {
      // Both runs start from seed 7. Brushes that draw random numbers therefore see the same
      // sequence, provided they draw equally often.
      ScopedRandomSource seeded(std::make_unique<MtRandomSource>(7));
      f->PrepareHistoryEvent(lc::kOutput);
      c.engine(*f);
      c.engine(*f);
      // Cancelling does not put the pixels back, and the comparisons below depend on that: they
      // read the painted output.
      f->CancelHistoryEvent(lc::kOutput);
    }
    {
      ScopedRandomSource seeded(std::make_unique<MtRandomSource>(7));
      c.raster(ref, before, f->Original());
      c.raster(ref, before, f->Original());
    }
    EXPECT_EQ(test::Snap(&f->Output()), test::Snap(&ref));
    // Excludes the case in which neither side changed anything and equality meant nothing.
    EXPECT_NE(test::Snap(&f->Output()), test::Snap(&before));
  }
}

TEST(EngineBrushSteps, SelectBrushShrinksAndStartsAfreshWhenInactive) {
  auto f = MakeDoc(100, 100, 2);
  TKelSelect& sel = f->GetSelection();
  f->SetBrushParams(25, 0, 0, 0, 0);
  // Set while the selection is inactive. The next brush step must drop this pixel instead of
  // adding to it.
  sel.Mask.SetPixel(90, 90, 255);
  sel.HasSelection = false;
  f->PrepareHistoryEvent(lc::kSelection);
  f->SelectBrushAt(50, 50, true);
  // Shrinking uses 25 x 0.6 = 15, so the square runs from 50 - 15 = 35 to 50 + 15 + 1 = 66.
  EXPECT_EQ(Str(f->HistoryRect()), Str(TRect{35, 35, 66, 66}));
  // The smaller radius applies to the one step; the stored setting stays at 25.
  EXPECT_EQ(sel.GetRadius(), 25);
  EXPECT_EQ(sel.Mask.GetPixel(90, 90), 0);  // flag off: the old mask is discarded
  EXPECT_EQ(sel.Mask.GetPixel(50, 65), 255);
  EXPECT_EQ(sel.Mask.GetPixel(50, 66), 0);  // radius 15
  EXPECT_TRUE(sel.HasSelection);
  sel.Mask.SetPixel(90, 90, 255);
  f->SelectBrushAt(10, 10, false);  // flag on: added to
  EXPECT_EQ(sel.Mask.GetPixel(90, 90), 255);
  // The earlier dab is still there, so an active selection accumulates.
  EXPECT_EQ(sel.Mask.GetPixel(50, 50), 255);
  // Without shrinking the full radius applies: 10 + 25 = 35 is the last row reached.
  EXPECT_EQ(sel.Mask.GetPixel(10, 35), 255);
  f->EraseSelectionAt(50, 50);
  EXPECT_EQ(sel.Mask.GetPixel(50, 50), 0);
  // Erasing has to leave the selection's opacity at 0, the value SetBrushParams gives it too.
  EXPECT_EQ(sel.GetOpacity(), 0);
  f->CancelHistoryEvent(lc::kSelection);
}

TEST(EngineBrushSteps, ReprocessBrushWaitsForARetouchArea) {
  auto f = MakeDoc(50, 50, 2);
  f->SetBrushParams(5, 255, 0, 0, 4);
  f->GetSelection().SelectAll();
  f->PrepareHistoryEvent(lc::kSelection);
  f->ReprocessBrushAt(20, 20);
  // With isSelected still off the step is a complete no-op: no rectangle is marked, and the mask
  // checked below stays empty.
  EXPECT_TRUE(f->HistoryRect().IsEmpty() && f->PaintRect().IsEmpty());
  EXPECT_EQ(f->GetStrokeMaskSelection().Mask.GetPixel(20, 20), 0);
  f->isSelected = true;
  f->GetSelection().Clear();
  // A weak mask value of 9 is enough to admit the brush, which then writes 255 and does not scale
  // by the selection.
  f->GetSelection().Mask.SetPixel(20, 20, 9);
  f->GetSelection().HasSelection = true;
  f->ReprocessBrushAt(20, 20);  // limited to SEL
  EXPECT_EQ(f->GetStrokeMaskSelection().Mask.GetPixel(20, 20), 255);
  // Within the radius of 5 but outside the selection, so it must stay clear.
  EXPECT_EQ(f->GetStrokeMaskSelection().Mask.GetPixel(21, 20), 0);
  f->ClearReprocessMask();
  EXPECT_EQ(f->GetStrokeMaskSelection().Mask.GetPixel(20, 20), 0);
  f->CancelHistoryEvent(lc::kSelection);
}

// A uniform patch grows far beyond the brush square; only the square is marked.
TEST(EngineBrushSteps, SelectSimilarColourMarksOnlyTheBrushSquare) {
  // One uniform colour, so similarity by itself would set no limit to how far the selection can
  // grow.
  std::vector<uint8_t> r(80 * 60, 150), g(80 * 60, 110), b(80 * 60, 90);
  auto f = TMyFilter::Create(r.data(), g.data(), b.data(), 80, 60, nullptr);
  // Kind 1 sets the displayed layer's brush, and its radius of 3 is what the marked square
  // follows: 40 - 3 = 37 to 40 + 3 + 1 = 44.
  f->SetBrushParams(3, 255, 255, 0, 1);
  f->PrepareHistoryEvent(lc::kSelection);
  f->SelectSimilarColorAt(40, 30, 50);
  EXPECT_EQ(Str(f->HistoryRect()), Str(TRect{37, 27, 44, 34}));
  // Twenty rows below the centre and well outside the marked square, yet selected.
  EXPECT_GT(f->GetSelection().Mask.GetPixel(40, 50), 0);
  f->CancelHistoryEvent(lc::kSelection);
}

// ---- Line ----

TEST(EngineLineStroke, EqualEndPointsAreOnePaintStep) {
  auto a = MakeDoc(60, 40, 8), b = MakeDoc(60, 40, 8);
  for (TMyFilter* f : {a.get(), b.get()}) {
    // Created inside the loop, so both documents start from the same point of the random stream.
    ScopedRandomSource seeded(std::make_unique<MtRandomSource>(3));
    SetUpBrushes(*f, 7);
    f->PrepareHistoryEvent(lc::kOutput);
    if (f == a.get())
      a->LineStroke(30, 20, 30, 20);
    else
      b->PaintBrushAt(30, 20);
  }
  EXPECT_EQ(test::Snap(&a->Output()), test::Snap(&b->Output()));
  EXPECT_EQ(a->HistoryRect(), b->HistoryRect());
  // A line of zero length takes the ordinary brush path and keeps hardness 128, whereas a real
  // line leaves it at 0, as the next test checks.
  EXPECT_EQ(a->GetDisplayedLayer().GetHardness(), 128);
}

// From (0, 0) to (100, 0) with r 10: the first spot lies more than 5 pixels
// from (-1, -1), the next ones 6 apart: x = 4, 10, ..., 100.
TEST(EngineLineStroke, SeventeenSpotsAlongAHundredPixels) {
  auto a = MakeDoc(120, 30, 8), b = MakeDoc(120, 30, 8);
  for (TMyFilter* f : {a.get(), b.get()}) {
    SetUpBrushes(*f, 10);
    f->PrepareHistoryEvent(lc::kOutput);
  }
  {
    ScopedRandomSource seeded(std::make_unique<MtRandomSource>(5));
    a->LineStroke(0, 0, 100, 0);
  }
  std::vector<int> spots;
  {
    ScopedRandomSource seeded(std::make_unique<MtRandomSource>(5));
    // LineStroke works with hardness 0, so the reference has to set it before its first spot.
    b->Output().SetHardness(0);
    // A spot needs a distance of more than 10 x 0.1 x 5 = 5 from the last one. At x = 3 the
    // squared distance to (-1, -1) is 17, at x = 4 it is 26, above 25. After that whole-pixel
    // steps give 6.
    for (int x = 4; x <= 100; x += 6) {
      b->Output().LineBrushAt(x, 0);
      spots.push_back(x);
    }
  }
  EXPECT_EQ(spots.size(), 17u);
  EXPECT_EQ(test::Snap(&a->Output()), test::Snap(&b->Output()));
  // The union of the spots: 4 - 10 = -6 on the left, 100 + 10 + 1 = 111 on the right, and -10 to
  // 11 vertically, not clamped.
  EXPECT_EQ(Str(a->HistoryRect()), Str(TRect{-6, -10, 111, 11}));
  // The line does not restore the hardness, so a brush used afterwards needs its parameters set
  // again.
  EXPECT_EQ(a->Output().GetHardness(), 0);
  // Unlike the single brush steps, the line leaves its area pending, already clamped to the
  // document.
  EXPECT_EQ(Str(a->PendingRect()), Str(TRect{0, 0, 111, 11}));  // not emptied
  EXPECT_NE(test::Snap(&a->Output()), test::Snap(&a->Original()));
}

// Diagonal and reversed lines: positions advance by repeated addition and are
// truncated toward zero (a reference loop of the same arithmetic).
TEST(EngineLineStroke, SpotsFollowTruncatedRepeatedSteps) {
  struct Line {
    int x0, y0, x1, y1, r;
  };
  // The first line runs left and up, the second starts and ends outside the picture, and the third
  // is steep, so that y sets the number of steps.
  for (const Line& l : {Line{50, 40, 3, 7, 4}, Line{-5, 10, 30, -8, 3}, Line{2, 2, 9, 40, 2}}) {
    SCOPED_TRACE(std::to_string(l.x0) + "," + std::to_string(l.y0) + " -> " + std::to_string(l.x1) + "," +
                 std::to_string(l.y1));
    auto a = MakeDoc(64, 48, 1), b = MakeDoc(64, 48, 1);
    for (TMyFilter* f : {a.get(), b.get()}) {
      SetUpBrushes(*f, l.r);
      f->PrepareHistoryEvent(lc::kOutput);
    }
    {
      ScopedRandomSource seeded(std::make_unique<MtRandomSource>(9));
      a->LineStroke(l.x0, l.y0, l.x1, l.y1);
    }
    {
      ScopedRandomSource seeded(std::make_unique<MtRandomSource>(9));
      b->Output().SetHardness(0);
      // The minimum spacing is half the radius: radius 4 gives 2, radius 3 gives 1.5.
      const double s = l.r * 0.1 * 5.0;
      // Counts steps along the longer axis, which then moves one pixel at a time. It would be zero
      // for equal end points, which have their own test above.
      const int n = std::max(std::abs(l.x1 - l.x0), std::abs(l.y1 - l.y0));
      const double dx = double(l.x1 - l.x0) / n, dy = double(l.y1 - l.y0) / n;
      double x = l.x0, y = l.y0;
      // The last spot starts at (-1, -1), not at the start of the line, so a line beginning near
      // that corner skips its first positions.
      long lx = -1, ly = -1;
      // Stops once either axis has gone past its end. The sums carry rounding errors that can
      // decide whether the end point is reached, so positions must be added up here and not
      // calculated as start plus i times step.
      while (std::abs(l.x0 - x) <= std::abs(l.x1 - l.x0) && std::abs(l.y0 - y) <= std::abs(l.y1 - l.y0)) {
        // The conversion truncates toward zero, which matters once a line leaves the picture. On
        // the second line y is about -0.29 after 20 steps and gives row 0, where rounding down
        // would give -1.
        const long px = long(x), py = long(y);
        if (double((px - lx) * (px - lx) + (py - ly) * (py - ly)) > s * s) {
          lx = px, ly = py;
          b->Output().LineBrushAt(int(px), int(py));
        }
        x += dx;
        y += dy;
      }
    }
    EXPECT_EQ(test::Snap(&a->Output()), test::Snap(&b->Output()));
  }
}

// ---- Picker, selection brush rectangle, brush settings ----

TEST(EnginePicker, MeanOfTheDisplayedLayerOrOfTheComposite) {
  auto f = MakeDoc(6, 5, 12);
  // Two opposite corners and an inner point, so incomplete neighbourhoods are covered too.
  for (TPoint p : {TPoint{0, 0}, TPoint{3, 2}, TPoint{5, 4}})
    EXPECT_EQ(f->PickColorAt(p.X, p.Y), f->Output().PickColorAt(p.X, p.Y, 1));
  f->SetDisplayedLayer(lc::kOriginal);
  // Makes the original differ from the output at the picked point, so reading the wrong layer
  // would show.
  f->Original().R.SetPixel(3, 2, 0);
  EXPECT_EQ(f->PickColorAt(3, 2), f->Original().PickColorAt(3, 2, 1));

  // Step 4: the nine composited pixels, always divided by 9 (the border
  // reads the checkerboard beyond the picture).
  f->Output().AddAlpha();
  f->Output().Alpha()->SetPixel(1, 1, 100);
  QImage bg(3, 3, QImage::Format_RGB32);
  bg.fill(qRgb(10, 200, 77));
  f->SetBackgroundImage(bg);
  // Fatal, because the expectations below hold only in step 4, where the picker averages
  // composited pixels instead of one layer.
  ASSERT_EQ(f->GetStep(), 4);
  for (TPoint p : {TPoint{0, 0}, TPoint{1, 1}, TPoint{3, 2}, TPoint{5, 4}}) {
    // Integers, as nine bytes can add up to 2295.
    int sr = 0, sg = 0, sb = 0;
    // Runs past the border on purpose: at (0, 0) it covers -1 to 1 on both axes, nine pixels like
    // everywhere else.
    for (int x = p.X - 1; x <= p.X + 1; ++x)
      for (int y = p.Y - 1; y <= p.Y + 1; ++y) {
        uint8_t b = 0, g = 0, r = 0;
        f->CompositePixel(x, y, b, g, r);
        sr += r, sg += g, sb += b;
      }
    // The division truncates: a sum of 1000 gives 111.
    EXPECT_EQ(f->PickColorAt(p.X, p.Y), MakeColor(uint8_t(sr / 9), uint8_t(sg / 9), uint8_t(sb / 9)))
        << p.X << "," << p.Y;
  }
}

TEST(EnginePicker, SelectionBrushRectangleRoundsHalfToEven) {
  auto f = MakeDoc(10, 10);
  f->SetBrushParams(5, 0, 0, 0, 0);
  struct Case {
    int percent, h;
  };
  // With radius 5, 50 percent is 2.5 and gives 2, 150 percent is 7.5 and gives 8, and 30 percent
  // is 1.5 and gives 2. Rounding halves upward would fail the first case.
  for (const Case& c : {Case{50, 2}, Case{150, 8}, Case{100, 5}, Case{30, 2}, Case{0, 0}}) {
    TRect out;
    const TRect r = f->GetSelectionBrushRect(40, -3, c.percent, out);
    // The right and bottom edges lack the extra pixel that the dirty rectangles have. The negative
    // top shows that nothing is clamped.
    EXPECT_EQ(Str(r), Str(TRect{40 - c.h, -3 - c.h, 40 + c.h, -3 + c.h})) << c.percent;
    EXPECT_EQ(out, r);
  }
}

// Counts the draws of the process random source.
class CountingRandom final : public RandomSource {
 public:
  // The comma operator counts the draw and then returns the constant, so results stay predictable
  // while the count grows.
  double Uniform01() override { return ++draws, 0.25; }
  // Half of n stays within the range from 0 to n - 1 for a positive n.
  int32_t UniformInt(int32_t n) override { return ++draws, n / 2; }
  // The keyed variants are const and do not advance the stream, so they are left out of the count.
  double KeyedUniform01(uint64_t, uint64_t, uint64_t) const override { return 0.25; }
  int32_t KeyedUniformInt(int32_t n, uint64_t, uint64_t, uint64_t) const override { return n / 2; }
  int64_t draws = 0;
};

TEST(EngineBrushSettings, KindTable) {
  auto f = MakeDoc(20, 20);
  TKelSelect& sel = f->GetSelection();
  TKelSelect& stroke = f->GetStrokeMaskSelection();
  TKelLayer& shown = f->GetDisplayedLayer();
  // A non-zero start, so the 0 expected below has to come from SetBrushParams.
  sel.SetOpacity(77);
  f->SetBrushParams(9, 20, 180, MakeColor(1, 2, 3), 0);
  EXPECT_EQ(sel.GetRadius(), 9);
  EXPECT_EQ(sel.GetHardness(), 255);  // forced
  EXPECT_EQ(sel.GetOpacity(), 0);
  f->SetBrushParams(7, 30, 180, MakeColor(1, 2, 3), 1);
  EXPECT_EQ(shown.GetRadius(), 7);
  EXPECT_EQ(shown.GetHardness(), 30);
  EXPECT_EQ(shown.GetOpacity(), 180);
  EXPECT_EQ(shown.GetBrushColor(), MakeColor(1, 2, 3));
  f->SetBrushParams(6, 40, 90, 0, 3);  // outside step 2: nothing
  // Still the initial radius, so the ignored call left nothing behind.
  EXPECT_EQ(stroke.GetRadius(), 0);
  stroke.SetOpacity(50);
  f->SetBrushParams(6, 40, 90, 0, 4);
  EXPECT_EQ(stroke.GetRadius(), 6);
  EXPECT_EQ(stroke.GetHardness(), 40);
  // The opacity argument of 90 is not used for this kind: the result is 0, whatever was set
  // before.
  EXPECT_EQ(stroke.GetOpacity(), 0);
  // Kinds without a target are ignored, including the largest byte value. The following lines
  // check that the three radii set earlier have survived.
  for (uint8_t kind : {uint8_t(2), uint8_t(5), uint8_t(255)}) f->SetBrushParams(30, 1, 1, 1, kind);
  EXPECT_EQ(sel.GetRadius(), 9);
  EXPECT_EQ(shown.GetRadius(), 7);
  EXPECT_EQ(stroke.GetRadius(), 6);

  test::EnterStepThroughState(*f, 2, 4);
  f->SetBrushParams(12, 40, 90, 0, 3);
  // Kind 3 takes effect in step 2 and forces hardness 255 in place of the 40 passed in.
  EXPECT_EQ(f->GetStrokeMaskSelection().GetRadius(), 12);
  EXPECT_EQ(f->GetStrokeMaskSelection().GetHardness(), 255);

  // Settings applied through the brush model's setters: repeating them
  // rebuilds nothing and draws no random numbers.
  auto g = MakeDoc(20, 20);
  // Runs before the counting source is installed, so the draws of the first build are not counted.
  g->SetBrushParams(8, 100, 50, MakeColor(9, 9, 9), 1);
  auto counting = std::make_unique<CountingRandom>();
  // Ownership moves to the scope below, so the plain pointer is taken first. It may be used only
  // while that scope exists.
  CountingRandom* c = counting.get();
  ScopedRandomSource scope(std::move(counting));
  // Radius and hardness are unchanged; opacity and colour differ but need no rebuild.
  g->SetBrushParams(8, 100, 60, MakeColor(4, 4, 4), 1);
  EXPECT_EQ(c->draws, 0);
  // A new radius forces a rebuild, which draws. This also proves that the counter is connected, so
  // the zero above means something.
  g->SetBrushParams(9, 100, 60, MakeColor(4, 4, 4), 1);
  EXPECT_GT(c->draws, 0);
}

// ---- Selection commands ----

TEST(EngineSelectionCommands, DirtyMarking) {
  struct Case {
    const char* name;
    // Runs before the history event is opened, so its direct edits of the mask count as the
    // starting state and not as marks.
    std::function<void(TMyFilter&)> prepare;
    std::function<void(TMyFilter&)> command;
    TRect expect;  // the paint and history rectangle; empty: nothing marked
  };
  // Clearing marks the bounds of the non-zero mask: (3, 4) and (10, 20) give {3, 4, 11, 21}.
  // Select all and toggle mark the whole document. A fill from a point that is already selected
  // marks nothing, and neither does feathering.
  const std::vector<Case> cases = {
      {"clear: the mask's bounds",
       [](TMyFilter& f) {
         // The lowest non-zero value counts towards the bounds as much as 255 does.
         f.GetSelection().Mask.SetPixel(3, 4, 1);
         f.GetSelection().Mask.SetPixel(10, 20, 255);
       },
       [](TMyFilter& f) { f.ClearSelection(); }, TRect{3, 4, 11, 21}},
      {"clear: nothing set", [](TMyFilter&) {}, [](TMyFilter& f) { f.ClearSelection(); }, TRect{}},
      {"clear: the mask, not the hard mask",
       [](TMyFilter& f) {
         (*f.GetSelection().HardMask())[1][1] = 1;
         f.GetSelection().Mask.SetPixel(30, 2, 5);
       },
       [](TMyFilter& f) { f.ClearSelection(); }, TRect{30, 2, 31, 3}},
      {"fill: the filled area",
       [](TMyFilter& f) {
         // A full-height wall at x = 20 divides the picture. The fill starts at (5, 5) and cannot
         // cross it, so the marked area ends at 20, exclusive.
         for (int y = 0; y < 40; ++y) f.GetSelection().Mask.SetPixel(20, y, 255);
       },
       [](TMyFilter& f) { f.FillSelectionAt(5, 5); }, TRect{0, 0, 20, 40}},
      {"fill: nothing filled", [](TMyFilter& f) { f.GetSelection().SelectAll(); },
       [](TMyFilter& f) { f.FillSelectionAt(5, 5); }, TRect{}},
      {"select all", [](TMyFilter&) {}, [](TMyFilter& f) { f.SelectAll(); }, TRect{0, 0, 50, 40}},
      {"toggle", [](TMyFilter&) {}, [](TMyFilter& f) { f.ToggleSelection(); }, TRect{0, 0, 50, 40}},
      {"feather", [](TMyFilter& f) { f.GetSelection().SelectAll(); }, [](TMyFilter& f) { f.FeatherSelection(3); },
       TRect{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = MakeDoc(50, 40);
    c.prepare(*f);
    f->PrepareHistoryEvent(lc::kSelection);
    c.command(*f);
    EXPECT_EQ(Str(f->HistoryRect()), Str(c.expect));
    EXPECT_EQ(Str(f->PaintRect()), Str(c.expect));
    // The command has to recomposite by itself and leave nothing waiting.
    EXPECT_TRUE(f->PendingRect().IsEmpty());
    f->CancelHistoryEvent(lc::kSelection);
  }
}

TEST(EngineSelectionCommands, ToggleGrowAndRedEye) {
  auto f = MakeDoc(30, 30, 6);
  TKelSelect& sel = f->GetSelection();
  sel.Mask.SetPixel(10, 10, 255);
  // 127 and 128 stand on either side of the hard mask threshold.
  sel.Mask.SetPixel(20, 20, 127);
  sel.Mask.SetPixel(21, 20, 128);
  sel.HasSelection = true;
  const std::vector<uint8_t> mask = test::PlaneBytes(sel.Mask);
  f->ToggleSelection();
  EXPECT_FALSE(sel.HasSelection);
  f->ToggleSelection();
  EXPECT_TRUE(sel.HasSelection);
  // Toggling switches the flag and keeps the mask, so a hidden selection comes back intact.
  EXPECT_EQ(test::PlaneBytes(sel.Mask), mask);

  sel.HasSelection = false;
  // Growing by 0 leaves the mask bytes alone but still switches the selection on and brings the
  // hard mask into line with the mask.
  EXPECT_EQ(f->GrowSelectionInRect(TRect{0, 0, 30, 30}, 0), 0);
  EXPECT_EQ(test::PlaneBytes(sel.Mask), mask);
  EXPECT_TRUE(sel.HasSelection);
  EXPECT_TRUE(sel.HardMaskAt(10, 10));
  EXPECT_FALSE(sel.HardMaskAt(20, 20));  // 127: not above the threshold
  EXPECT_TRUE(sel.HardMaskAt(21, 20));
  EXPECT_EQ(f->GrowSelectionInRect(TRect{5, 5, 15, 15}, 2), 0);
  // Growing by 2 reaches two pixels to the right of (10, 10), and two above it in the next check.
  EXPECT_EQ(sel.Mask.GetPixel(12, 10), 255);
  EXPECT_EQ(sel.Mask.GetPixel(10, 8), 255);
  // A direct neighbour of the pixel at (21, 20). It stays clear because growth is confined to the
  // rectangle from 5 to 15.
  EXPECT_EQ(sel.Mask.GetPixel(22, 20), 0);  // outside the rectangle
  EXPECT_TRUE(sel.HardMaskAt(12, 10));

  // The displayed layer's own result.
  auto a = MakeDoc(30, 30, 6), b = MakeDoc(30, 30, 6);
  // A red square in both documents, so the call through the engine can be compared with the same
  // call made directly on the layer.
  for (int x = 10; x < 16; ++x)
    for (int y = 10; y < 16; ++y)
      for (TMyFilter* d : {a.get(), b.get()}) {
        d->Output().R.SetPixel(x, y, 230);
        d->Output().G.SetPixel(x, y, 20);
        d->Output().B.SetPixel(x, y, 30);
      }
  const int32_t expect = b->Output().SelectRedEyeAt(12, 12, 0.2, 0.3);
  EXPECT_EQ(a->SelectRedEyeAt(12, 12, 0.2, 0.3), expect);
  // Equality alone would also hold if neither call found anything.
  EXPECT_GT(expect, 0);
  EXPECT_EQ(test::PlaneBytes(a->GetSelection().Mask), test::PlaneBytes(b->GetSelection().Mask));
}

TEST(EngineSelectionCommands, StoredSelectionComesBackIntoTheSameSelection) {
  auto f = MakeDoc(40, 30, 2);
  TKelSelect& sel = f->GetSelection();
  // The layers refer to this selection object by address, so restoring has to copy into it;
  // putting another object in its place would leave them with the old one.
  const TKelSelect* const identity = &sel;
  f->RestoreSelection();  // nothing stored: untouched
  EXPECT_FALSE(sel.HasSelection);
  EXPECT_EQ(f->StoredSelection(), nullptr);

  f->SetBrushParams(6, 255, 0, 0, 0);
  f->PrepareHistoryEvent(lc::kSelection);
  f->SelectBrushAt(20, 15, false);
  f->AddHistoryEvent(lc::kSelection, "Select", 0);
  const std::vector<uint8_t> mask = test::PlaneBytes(sel.Mask);
  // The hard mask is saved as well, because restoring must bring back both masks and not the soft
  // one alone.
  const std::vector<uint8_t> hard(sel.HardMask()->Data(), sel.HardMask()->Data() + 40 * 30);
  f->StoreSelection();
  ASSERT_NE(f->StoredSelection(), nullptr);
  EXPECT_EQ(test::PlaneBytes(f->StoredSelection()->Mask), mask);

  // Changes the live selection twice, by clearing it and by setting a new pixel, to show that the
  // stored one does not follow.
  f->ClearSelection();
  sel.Mask.SetPixel(1, 1, 80);
  EXPECT_EQ(test::PlaneBytes(f->StoredSelection()->Mask), mask);  // the stored copy is its own
  f->RestoreSelection();
  EXPECT_EQ(&f->GetSelection(), identity);
  EXPECT_TRUE(sel.HasSelection);
  EXPECT_EQ(test::PlaneBytes(sel.Mask), mask);
  EXPECT_EQ(std::vector<uint8_t>(sel.HardMask()->Data(), sel.HardMask()->Data() + 40 * 30), hard);
  // Every layer holding SEL sees it.
  for (TKelLayer* l : {&f->Output(), &f->Original(), &f->Detail(), &f->Base()}) {
    ASSERT_EQ(l->Selection(), identity);
    EXPECT_EQ(l->Selection()->Mask.GetPixel(20, 15), 255);
  }
  f->FreeStoredSelection();
  EXPECT_EQ(f->StoredSelection(), nullptr);
  sel.Clear();
  // With the stored copy released, this has to do nothing again, so the cleared mask stays clear.
  f->RestoreSelection();
  EXPECT_EQ(sel.Mask.GetPixel(20, 15), 0);
  // Carries no check of its own: it has to run through with no selection stored.
  f->BeginReprocess();
}

TEST(EngineSkinTexture, WithoutATextureTheLayerStaysAsItWas) {
  // The store is shared by the whole process, so the path set here would affect later tests. The
  // last lines of this test put the program folder's path back.
  TextureStore::Shared().SetPath("/nonexistent/StoredImages/Patterns/Texture.ptx");
  // Drops a texture loaded earlier. Otherwise the missing file might go unnoticed.
  TextureStore::Shared().Forget();
  auto f = MakeDoc(8, 8);
  TKelLayer layer = test::RandomLayer(5, 4, 3);
  layer.SetOffset(2, 1);
  const test::LayerSnap before = test::Snap(&layer);
  // False tells the caller that nothing was filled, and the layer must then be identical to its
  // snapshot.
  EXPECT_FALSE(f->FillSkinTexture(layer));
  EXPECT_EQ(test::Snap(&layer), before);
  TextureStore::Shared().SetPath(ProgramPath("StoredImages/Patterns/Texture.ptx"));
  TextureStore::Shared().Forget();
}

}  // namespace
}  // namespace vz
