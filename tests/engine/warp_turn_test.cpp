// Warp working copy and rendering, the engine's warp brush, quarter turns of
// the document and the free rotation and transform of the displayed layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/my_filter.h"
#include "engine_fixture.h"
#include "platform/core/progress.h"
#include "platform/core/random.h"

namespace vz {
namespace {

// Documents whose history keeps every event.
std::unique_ptr<TMyFilter> MakeDoc(int32_t w, int32_t h, uint32_t seed = 1) {
  auto f = test::MakeDoc(w, h, seed);
  // The cast comes before the shift because shifting a 32-bit int by 40 is undefined. The
  // resulting budget of 2^40 is far above what these small pictures need, so old events are not
  // dropped to save memory.
  f->MemoryBudget = int64_t(1) << 40;
  return f;
}

// Registers itself as both the progress and the log target for as long as it lives, so a test
// declares it before the operation it watches. The destructor puts null back for both targets, or
// later operations would report into a dead stack object.
struct RecordingTargets final : IProgress, ILog {
  std::vector<int64_t> totals;
  std::vector<std::string> lines;
  void SetTotal(int64_t parts) override { totals.push_back(parts); }
  // Steps are dropped because the tests compare only the announced total and the log lines.
  void Step(int64_t) override {}
  void AddLine(const std::string& text) override { lines.push_back(text); }
  RecordingTargets() { SetProgressTargets(this, this); }
  ~RecordingTargets() override { SetProgressTargets(nullptr, nullptr); }
};

// ---- Warping ---------------------------------------------------------------

TEST(Warp, ApplyWarpMarksTheMappedAreaAndWritesTheLog) {
  struct Case {
    int32_t w, h;
    TRect expected;
  };
  // The source edges are divided by the scale, moved by the offset, and the far edges get one
  // extra pixel: 10 / 0.5 + 100 = 120 and 50 / 0.5 + 100 + 1 = 201. In the second case the 180 x
  // 160 picture cuts the far edges to its own size.
  for (const Case& c : {Case{400, 300, {120, 120, 201, 201}}, Case{180, 160, {120, 120, 180, 160}}}) {
    auto f = MakeDoc(c.w, c.h);
    RecordingTargets targets;
    TKelWVector field(60, 60);
    // The history rectangle is read while this transaction is still open; Cancel at the end of the
    // round drops the event, so nothing is committed.
    HistoryTransaction tx(*f, 1);
    f->ApplyWarp(field, TRect{10, 10, 50, 50}, 100, 100, 0.5, true);
    EXPECT_EQ(f->HistoryRect(), c.expected);
    EXPECT_TRUE(f->PendingRect().IsEmpty());
    const TRect& e = c.expected;
    // The whole list is compared, so an extra line, a missing pass or a changed order fails as
    // well. The first line must carry the clipped rectangle, not the requested one.
    EXPECT_EQ(targets.lines, (std::vector<std::string>{" - blend warp vector (" + std::to_string(e.Left) + "," +
                                                           std::to_string(e.Top) + "," + std::to_string(e.Right) + "," +
                                                           std::to_string(e.Bottom) + ")",
                                                       " * blend warp vector - pass", " - blur mouth edge - pass"}));
    ASSERT_FALSE(targets.totals.empty());
    // The total is the row count with three percent added and the fraction cut off: 81 rows give
    // 83.43, so 83, and the clipped 40 rows give 41.2, so 41.
    EXPECT_EQ(targets.totals.front(), static_cast<int64_t>((e.Bottom - e.Top) * 1.03));
    tx.Cancel();
  }
}

TEST(Warp, NothingToDoChangesNothing) {
  auto f = MakeDoc(64, 48);
  const test::DocSnap before = test::SnapDoc(*f);
  RecordingTargets targets;
  TKelWVector field(20, 20);
  field.SetRadius(5);
  // The field holds a brushed move, so an unchanged picture has to come from the refused areas and
  // scales below, not from an empty field.
  field.BrushAt(5, 5, 9, 8, 0);
  HistoryTransaction tx(*f, 1);
  // The panel's starting area (W, H, 0, 0), an area beyond the picture, bad scales.
  f->ApplyWarp(field, TRect{64, 48, 0, 0}, 0, 0, 1.0, true);
  // With scale 1 the area starts at x = 500, past the right edge at 64, so clipping leaves
  // nothing.
  f->ApplyWarp(field, TRect{0, 0, 10, 10}, 500, 0, 1.0, true);
  f->ApplyWarp(field, TRect{0, 0, 10, 10}, 0, 0, 0.0, true);
  f->ApplyWarp(field, TRect{0, 0, 10, 10}, 0, 0, -1.0, true);
  // NaN compares false with every number, so a plain test for a scale of zero or less would let it
  // through.
  f->ApplyWarp(field, TRect{0, 0, 10, 10}, 0, 0, std::nan(""), true);
  // Read before Cancel, while the transaction could still hold a marked area.
  EXPECT_TRUE(f->HistoryRect().IsEmpty());
  tx.Cancel();
  EXPECT_TRUE(targets.lines.empty());
  EXPECT_TRUE(targets.totals.empty());
  EXPECT_EQ(test::SnapDoc(*f), before);
}

TEST(Warp, UndoAfterAWarpRestoresThePicture) {
  auto f = MakeDoc(64, 48, 3);
  const test::DocSnap before = test::SnapDoc(*f);
  TKelWVector field(32, 24);
  field.SetRadius(6);
  field.BrushAt(10, 10, 16, 14, 0);
  {
    // The inner block ends the transaction before Undo runs, so the undo works on a finished
    // event.
    HistoryTransaction tx(*f, 1);
    // A 32 x 24 field at scale 0.5 covers 64 x 48, which is the entire picture.
    f->ApplyWarp(field, TRect{0, 0, 32, 24}, 0, 0, 0.5, true);
    tx.Commit("warp", 2);
  }
  // Without this check the undo comparison would also pass if the warp had changed nothing.
  ASSERT_NE(test::SnapDoc(*f), before);
  f->Undo(1);
  EXPECT_EQ(test::SnapDoc(*f), before);
}

TEST(Warp, WorkingCopyAtFortyPercent) {
  auto f = MakeDoc(4000, 3000);
  // Forty percent of 4000 x 3000 is 1600 x 1200; the layer and its selection must both have that
  // size.
  TMyFilter::TWarpWorkingCopy copy = f->BeginImageWarping(40);
  ASSERT_TRUE(copy.Layer && copy.Selection);
  EXPECT_EQ(copy.Layer->Width(), 1600);
  EXPECT_EQ(copy.Layer->Height(), 1200);
  EXPECT_FALSE(copy.Layer->HasAlpha());
  // The layer points at the very selection object held beside it in the copy, so the two have to
  // be kept together while the layer is used.
  EXPECT_EQ(copy.Layer->Selection(), copy.Selection.get());
  EXPECT_EQ(copy.Selection->Width(), 1600);
  EXPECT_EQ(copy.Selection->Height(), 1200);
  ASSERT_TRUE(copy.Selection->HasHardMask());
  const TBoolArray& hard = *copy.Selection->HardMask();
  // The cast makes the product a size_t before it is added to the pointer. Every byte must be
  // exactly 1, so the whole working copy starts out selected.
  EXPECT_TRUE(std::all_of(hard.Data(), hard.Data() + size_t(1600) * 1200, [](uint8_t v) { return v == 1; }));
  EXPECT_TRUE(copy.Selection->HasSelection);
  // The area is given in picture coordinates, not in those of the reduced copy.
  EXPECT_EQ(copy.Area, (TRect{0, 0, 4000, 3000}));
}

TEST(Warp, WorkingCopyIsClippedToThePicture) {
  auto f = MakeDoc(64, 48, 9);
  // The 64 x 48 layer now covers x from -10 to 54 and y from 5 to 53. Cut to the picture, that
  // leaves {0, 5, 54, 48}, which is 54 x 43 pixels.
  f->Output().SetOffset(-10, 5);
  TMyFilter::TWarpWorkingCopy copy = f->BeginImageWarping(100);
  ASSERT_TRUE(copy.Layer);
  EXPECT_EQ(copy.Area, (TRect{0, 5, 54, 48}));
  ASSERT_EQ(copy.Layer->Width(), 54);
  ASSERT_EQ(copy.Layer->Height(), 43);
  // The copy starts at (0, 0), while the output is read in picture coordinates. Only y therefore
  // needs the 5 added; the offset of -10 is already part of the output's lookup.
  for (int x = 0; x < 54; ++x)
    for (int y = 0; y < 43; ++y) ASSERT_EQ(copy.Layer->G.GetPixel(x, y), f->Output().G.GetPixel(x, y + 5));
  // A tiny percentage still gives 1 x 1; an area without width gives nothing.
  EXPECT_EQ(f->BeginImageWarping(1).Layer->Width(), 1);
  // At offset 64 the layer begins exactly where the picture ends, so the overlap has zero width
  // and the returned layer pointer is null.
  f->Output().SetOffset(64, 0);
  EXPECT_FALSE(f->BeginImageWarping(50).Layer);
}

TEST(Warp, MoveWarpVectorNeedsAnEffectBackup) {
  auto f = MakeDoc(64, 48, 2);
  // Radius, full opacity and full hardness are set first, so that the first move has no effect
  // because the backup is missing and not because the brush is too weak.
  f->GetDisplayedLayer().SetRadius(6);
  f->GetDisplayedLayer().SetOpacity(255);
  f->GetDisplayedLayer().SetHardness(255);
  const test::DocSnap before = test::SnapDoc(*f);
  f->MoveWarpVector(20, 20, 26, 22);
  EXPECT_EQ(test::SnapDoc(*f), before);
  EXPECT_EQ(f->WarpField(), nullptr);
  // BeginEffect makes the backup the warp depends on. The identical move is then repeated, so the
  // backup is the only difference between the two calls.
  f->BeginEffect(1);
  f->MoveWarpVector(20, 20, 26, 22);
  ASSERT_NE(f->WarpField(), nullptr);
  // The field is created by the first accepted move, at the size of the document and with the
  // radius of the displayed layer.
  EXPECT_EQ(f->WarpField()->Width(), 64);
  EXPECT_EQ(f->WarpField()->Height(), 48);
  EXPECT_EQ(f->WarpField()->GetRadius(), 6);
  EXPECT_NE(test::SnapDoc(*f), before);
  EXPECT_TRUE(f->PendingRect().IsEmpty());
  // Pixels outside the brush square stay.
  EXPECT_EQ(f->Output().R.GetPixel(5, 40), test::Snap(&f->OpenedCopy()).r[size_t(5) * 48 + 40]);
}

// ---- Quarter turns ---------------------------------------------------------

struct Turned {
  test::DocSnap doc;
  test::LayerSnap opened;
  TPoint fpos;
  std::vector<uint8_t> stored;  // the stored selection's mask
  // Kept because the bytes alone can't tell 40 x 26 from 26 x 40: both have 1040.
  int32_t storedWidth = 0;
};

Turned Capture(TMyFilter& f) {
  Turned t{test::SnapDoc(f), test::Snap(&f.OpenedCopy()), f.fpos, {}, 0};
  // The comma joins both assignments under the one condition. Without a stored selection the bytes
  // stay empty and the width stays 0, so two such captures compare equal.
  if (const TKelSelect* s = f.StoredSelection()) t.stored = test::PlaneBytes(s->Mask), t.storedWidth = s->Width();
  return t;
}

// Uses the non-fatal checks, so one run reports every part that differs.
void Expect(const Turned& a, const Turned& b) {
  EXPECT_EQ(a.doc, b.doc);
  EXPECT_EQ(a.opened, b.opened);
  EXPECT_EQ(a.fpos, b.fpos);
  EXPECT_EQ(a.stored, b.stored);
  EXPECT_EQ(a.storedWidth, b.storedWidth);
}

// A 40 x 26 document in Step with HP and LM smaller than the picture at odd
// offsets, a selection touching no edge, a saved mask and a face position.
std::unique_ptr<TMyFilter> TurnFixture(int32_t step) {
  auto f = MakeDoc(40, 26, 11);
  if (step > 1) test::EnterStepThroughState(*f, step, 21);
  if (step > 1) {
    const TKelLayer hp = test::RandomLayer(17, 9, 4), lm = test::RandomLayer(11, 13, 5);
    f->Detail().AssignPlanes(hp.R.Pixels(), hp.G.Pixels(), hp.B.Pixels(), nullptr, 17, 9);
    // The corners go top left, bottom left, top right, bottom right, and match the 17 x 9 planes
    // just assigned.
    f->Detail().SetCorners({0, 0}, {0, 9}, {17, 0}, {17, 9});
    // At (7, 3) the 17 x 9 piece ends at x = 24 and y = 12, inside the 40 x 26 picture. Unequal
    // sides and offsets make a swapped axis or a wrong edge visible.
    f->Detail().SetOffset(7, 3);
    f->Base().AssignPlanes(lm.R.Pixels(), lm.G.Pixels(), lm.B.Pixels(), nullptr, 11, 13);
    f->Base().SetCorners({0, 0}, {0, 13}, {11, 0}, {11, 13});
    f->Base().SetOffset(21, 5);
  }
  TKelSelect& sel = f->GetSelection();
  sel.SetRadius(3);
  sel.SetHardness(100);
  sel.SetOpacity(255);
  sel.BrushAt(12, 9);
  sel.HasSelection = true;
  f->StoreSelection();
  // Brushed after StoreSelection, so the live selection and the stored one differ and a turn that
  // mixes them up is noticed.
  sel.BrushAt(30, 20);
  TBoolArray mask(9, 5);
  // The mask is indexed column first. Its 9 x 5 size matches the rectangle from (5, 3) to (14, 8)
  // passed with it.
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 5; ++j) mask[size_t(i)][j] = uint8_t((i * 3 + j) % 2);
  f->SetSavedMask(TRect{5, 3, 14, 8}, mask, 2.0);
  f->fpos = TPoint{13, 19};
  return f;
}

TEST(Turn, QuarterTurnSwapsTheSizeAndEmptiesTheHistory) {
  auto f = MakeDoc(600, 400);
  {
    // Commits a real edit first, so the turn has a history to empty; afterwards a single caption
    // is left.
    HistoryTransaction tx(*f, 1);
    f->AddDirtyRect(0, 0, 10, 10);
    f->Output().R.SetPixel(1, 1, 7);
    tx.Commit("edit", 2);
  }
  f->Rotate90(false);
  EXPECT_EQ(f->GetWidth(), 400);
  EXPECT_EQ(f->GetHeight(), 600);
  EXPECT_EQ(f->FillHistoryList().Captions.size(), 1u);
  EXPECT_EQ(f->Output().Width(), 400);
  // Coverage and stroke mask have to follow the new size, since the brushes use them beside the
  // turned planes.
  EXPECT_EQ(f->StrokeCoverage().Width(), 400);
  EXPECT_EQ(f->GetStrokeMaskSelection().Width(), 400);
  EXPECT_EQ(f->GetStrokeMaskSelection().Height(), 600);
}

TEST(Turn, RoundTripsRestoreEveryElementInEachStep) {
  for (int32_t step : {1, 2, 3}) {
    SCOPED_TRACE(step);
    auto f = TurnFixture(step);
    // Makes sure the fixture really reached the step; otherwise the checks for a higher step would
    // run on the wrong state.
    ASSERT_EQ(f->GetStep(), step);
    const Turned start = Capture(*f);
    ASSERT_EQ(start.stored.size(), size_t(40 * 26));
    f->Rotate90(true);
    // One turn: the pieces land where the turn takes them.
    EXPECT_EQ(f->GetWidth(), 26);
    // A counterclockwise turn takes (x, y) to (y, 40 - 1 - x), so the point (13, 19) lands on (19,
    // 26).
    EXPECT_EQ(f->fpos, (TPoint{19, 40 - 1 - 13}));
    // Rectangle edges are exclusive, so they turn without the -1 used for pixels: {5, 3, 14, 8}
    // becomes {3, 26, 8, 35}.
    EXPECT_EQ(f->SavedMaskRect(), (TRect{3, 40 - 14, 8, 40 - 5}));
    EXPECT_EQ(f->Output().G.GetPixel(19, 40 - 1 - 13), start.doc.output.g[size_t(13) * 26 + 19]);
    ASSERT_NE(f->StoredSelection(), nullptr);
    EXPECT_EQ(f->StoredSelection()->Width(), 26);
    EXPECT_EQ(f->StoredSelection()->Mask.GetPixel(9, 40 - 1 - 12), start.stored[size_t(12) * 26 + 9]);
    if (step > 1) {
      EXPECT_EQ(f->Detail().X(), 3);
      // The right edge of the piece, at 7 + 17 = 24, becomes its top edge: 40 - 24 = 16.
      EXPECT_EQ(f->Detail().Y(), 40 - (7 + 17));
      // HP's pixel at picture (10, 5) turns to (5, 40 - 1 - 10).
      EXPECT_EQ(f->Detail().R.GetPixel(5, 29), start.doc.detail.r[size_t(10 - 7) * 9 + (5 - 3)]);
    }
    f->Rotate90(false);
    Expect(Capture(*f), start);
    // Four turns in the same direction make a full circle. This catches an error that a turn and
    // its opposite would cancel out.
    for (int k = 0; k < 4; ++k) f->Rotate90(false);
    Expect(Capture(*f), start);
  }
}

// Planes that shared their bytes before the turn (the output, the original
// and the as-opened copy of a fresh document) are turned once and share the
// turned bytes; each layer equals its own plane-by-plane turn, corners
// included. A plane written since (the output's red) is turned on its own.
TEST(Turn, SharedPlanesAreTurnedOnceAndStayShared) {
  for (const bool ccw : {false, true}) {
    SCOPED_TRACE(ccw);
    auto f = MakeDoc(40, 26, 3);
    // Writing one pixel separates the output's red plane from the original's, while green and blue
    // stay shared. The three assertions that follow confirm this starting state.
    f->Output().R.SetPixel(3, 4, 99);
    ASSERT_TRUE(f->Output().G.Pixels().SharesWith(f->Original().G.Pixels()));
    ASSERT_TRUE(f->OpenedCopy().B.Pixels().SharesWith(f->Original().B.Pixels()));
    ASSERT_FALSE(f->Output().R.Pixels().SharesWith(f->Original().R.Pixels()));
    std::vector<test::LayerSnap> expected;
    for (const TKelLayer* l : {&f->Original(), &f->Output(), &f->OpenedCopy()}) {
      // Turns a copy of each layer before the document is turned, so the expected result comes
      // from the plain layer turn without any sharing between layers.
      TKelLayer t = *l;
      t.Rotate90(ccw);
      expected.push_back(test::Snap(&t));
    }
    f->Rotate90(ccw);
    EXPECT_EQ(test::Snap(&f->Original()), expected[0]);
    EXPECT_EQ(test::Snap(&f->Output()), expected[1]);
    EXPECT_EQ(test::Snap(&f->OpenedCopy()), expected[2]);
    EXPECT_TRUE(f->Output().G.Pixels().SharesWith(f->Original().G.Pixels()));
    EXPECT_TRUE(f->Output().B.Pixels().SharesWith(f->OpenedCopy().B.Pixels()));
    EXPECT_FALSE(f->Output().R.Pixels().SharesWith(f->Original().R.Pixels()));
    // A write after the turn detaches the written plane only.
    f->Output().G.SetPixel(0, 0, uint8_t(f->Original().G.GetPixel(0, 0) + 1));
    EXPECT_NE(f->Output().G.GetPixel(0, 0), f->Original().G.GetPixel(0, 0));
  }
}

TEST(Turn, CoverageAndStrokeMaskKeepTheirObjectsAndEveryLayerStillPaints) {
  auto f = MakeDoc(64, 48, 6);
  f->RecreateOriginalFromOutput();
  f->RecreateViewBufferFromOriginal();
  // Both addresses are taken before the turn. Layers keep a raw pointer to the coverage, so
  // replacing the object would leave them pointing at the old one.
  TChannel* coverage = &f->StrokeCoverage();
  TKelSelect* strokeMask = &f->GetStrokeMaskSelection();
  f->BeginEffect(1);
  f->Rotate90(false);
  EXPECT_EQ(&f->StrokeCoverage(), coverage);
  EXPECT_EQ(&f->GetStrokeMaskSelection(), strokeMask);
  EXPECT_EQ(f->EffectBackup(), nullptr);
  EXPECT_EQ(coverage->Width(), 48);
  EXPECT_EQ(coverage->Height(), 64);
  for (TKelLayer* l : {&f->Original(), &f->Output(), f->ViewBuffer(), &f->Base()}) {
    ASSERT_NE(l, nullptr);
    if (l->HasStrokeCoverage()) {
      EXPECT_EQ(l->StrokeCoverage(), coverage);
    }
    // The document is now 48 x 64, so the brush at (40, 60) reaches rows that a buffer left at the
    // old height of 48 would not have.
    l->SetRadius(5);
    // Brush steps on every layer, near the turned picture's far corner.
    l->PaintBrushAt(40, 60, *l);
    l->SmoothBrushAt(3, 3);
  }
  // The heal brush marks the whole turned picture.
  f->GetDisplayedLayer().SetRadius(3);
  HistoryTransaction tx(*f, 1);
  f->ResetStrokeCoverage();
  f->StrokeCoverage().Clear();
  // Two of the points lie below row 48, the old height, so a mask that kept its former size could
  // not hold them.
  for (TPoint p : {TPoint{2, 2}, TPoint{45, 61}, TPoint{24, 50}})
    f->InpaintAt(p.X, p.Y, 0, 0, 255, -1, false, THealKind::Repair);
  EXPECT_GT(f->GetStrokeMaskSelection().Mask.GetPixel(45, 61), 0);
  EXPECT_GT(f->GetStrokeMaskSelection().Mask.GetPixel(24, 50), 0);
  f->InpaintAt(0, 0, 0, 0, 255, -1, true, THealKind::Repair);
  tx.Commit("repair", 2);
}

TEST(Turn, AFailurePartWayLeavesTheDocumentAsItWas) {
  // The hook gets the number of the element being turned, so these values stop the work at the
  // start and at later stages, when other elements have already been handled.
  for (int32_t failAt : {0, 2, 4, 6}) {
    SCOPED_TRACE(failAt);
    auto f = TurnFixture(2);
    const Turned start = Capture(*f);
    // Captures the number by value because the document keeps the function after this statement.
    f->RotateStepHook = [failAt](int32_t element) {
      if (element == failAt) throw std::bad_alloc();
    };
    EXPECT_THROW(f->Rotate90(false), std::bad_alloc);
    Expect(Capture(*f), start);
    // Coverage and stroke mask are not among the fields of Turned itself, so their widths are
    // checked here as well.
    EXPECT_EQ(f->StrokeCoverage().Width(), 40);
    EXPECT_EQ(f->GetStrokeMaskSelection().Width(), 40);
  }
}

// ---- Free rotation and transform -------------------------------------------

TEST(FreeTransform, AngleZeroAndUnitScalesOnlyMove) {
  auto f = MakeDoc(64, 48, 8);
  const test::LayerSnap before = test::Snap(&f->Output());
  f->ApplyFreeTransform(5, -3, 0.0, 1.0, 1.0);
  test::LayerSnap after = test::Snap(&f->Output());
  EXPECT_EQ(after.x, 5);
  EXPECT_EQ(after.y, -3);
  // The offset is the one permitted difference; copying the old one over lets the rest be compared
  // in a single step.
  after.x = before.x, after.y = before.y;
  EXPECT_EQ(after, before);
  EXPECT_TRUE(f->PendingRect().IsEmpty());
  // The rectangle joins the old place, {0, 0, 64, 48}, with the new one, {5, -3, 69, 45}, so undo
  // covers what was uncovered as well as what was drawn.
  EXPECT_EQ(f->HistoryRect(), (TRect{0, -3, 69, 48}));
}

TEST(FreeTransform, AScaleInsideTheDeadBandTakesTheBranchWithoutResizing) {
  auto f = MakeDoc(64, 48, 8);
  // 64 * 1.0001 is 64.0064, too little to change the size, whereas 1.5 and 0.5 below give 96 and
  // 24.
  f->ApplyFreeTransform(0, 0, 0.0, 1.0001, 1.0);
  EXPECT_EQ(f->Output().Width(), 64);
  EXPECT_EQ(f->Output().Height(), 48);
  f->ApplyFreeTransform(0, 0, 0.0, 1.5, 0.5);
  EXPECT_EQ(f->Output().Width(), 96);
  EXPECT_EQ(f->Output().Height(), 24);
}

TEST(FreeTransform, BadArgumentsChangeNothing) {
  auto f = MakeDoc(64, 48, 8);
  const test::DocSnap before = test::SnapDoc(*f);
  // Each call also asks for a move by (3, 3), so a refusal that still shifted the layer would show
  // up in the snapshot.
  f->ApplyFreeTransform(3, 3, std::nan(""), 1.0, 1.0);
  f->ApplyFreeTransform(3, 3, 0.0, 0.0, 1.0);
  f->ApplyFreeTransform(3, 3, 0.0, 1.0, -2.0);
  // Infinity is greater than zero, so a check of the sign alone would accept it.
  f->ApplyFreeTransform(3, 3, 0.0, HUGE_VAL, 1.0);
  // 64 * 0.001 is 0.064 of a pixel.
  f->ApplyFreeTransform(3, 3, 0.0, 0.001, 1.0);  // a width below 1
  EXPECT_EQ(test::SnapDoc(*f), before);
  EXPECT_TRUE(f->HistoryRect().IsEmpty());
}

TEST(FreeTransform, RotateDisplayedLayerGrowsToTheTurnedBox) {
  auto f = MakeDoc(64, 48, 8);
  f->RotateDisplayedLayer(90);
  EXPECT_EQ(f->Output().Width(), 48);
  EXPECT_EQ(f->Output().Height(), 64);
  EXPECT_TRUE(f->PendingRect().IsEmpty());
  // The layer is now only 48 wide, but the history area must still reach the old right edge at 64.
  EXPECT_EQ(f->HistoryRect().Right, 64);
}

}  // namespace
}  // namespace vz
