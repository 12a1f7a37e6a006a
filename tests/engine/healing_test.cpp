// Repair brush and blemish tool: heal spots, the finishing inpaint, and their
// marks, coverage, dirty rectangles and progress.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/my_filter.h"
#include "engine_fixture.h"
#include "platform/core/progress.h"
#include "platform/core/random.h"
#include "raster/inpaint.h"

namespace vz {
namespace {

// Documents whose history keeps every event.
std::unique_ptr<TMyFilter> MakeDoc(int32_t w, int32_t h, uint32_t seed = 1) {
  auto f = test::MakeDoc(w, h, seed);
  f->MemoryBudget = int64_t(1) << 40;
  return f;
}

struct RecordingProgress final : IProgress {
  std::vector<int64_t> totals;
  int64_t steps = 0;
  void SetTotal(int64_t parts) override { totals.push_back(parts), steps = 0; }
  void Step(int64_t parts) override { steps += parts; }
};

struct ScopedProgress {
  explicit ScopedProgress(IProgress* p) { SetProgressTargets(p, nullptr); }
  ~ScopedProgress() { SetProgressTargets(nullptr, nullptr); }
};

class Healing : public ::testing::Test {
 protected:
  void SetUp() override {
    f = MakeDoc(64, 48, 5);
    f->GetDisplayedLayer().SetHardness(255);
    f->GetDisplayedLayer().SetRadius(4);
  }
  std::vector<uint8_t> Coverage() { return test::PlaneBytes(f->StrokeCoverage()); }
  std::vector<uint8_t> Marks() { return test::PlaneBytes(f->GetStrokeMaskSelection().Mask); }
  ScopedRandomSource random{std::make_unique<ConstantRandomSource>()};
  std::unique_ptr<TMyFilter> f;
};

TEST_F(Healing, SpotRaisesCoverageTo254AndMarks253WhereTheBrushIsFull) {
  TKelLayer& op = f->GetDisplayedLayer();
  op.SetRadius(20);
  ASSERT_EQ(op.BrushTables().Weights[20][20], 255);
  HistoryTransaction tx(*f, 1);
  const test::LayerSnap before = test::Snap(&op);
  f->InpaintAt(30, 24, 5, 3, 255, -1, false, THealKind::Repair);
  EXPECT_EQ(f->StrokeCoverage().GetPixel(30, 24), 254);
  EXPECT_EQ(f->GetStrokeMaskSelection().Mask.GetPixel(30, 24), 253);
  const size_t at = size_t(30) * 48 + 24, from = size_t(25) * 48 + 21;
  EXPECT_EQ(op.R.GetPixel(30, 24), (before.r[at] * 2 + before.r[from] * 254) >> 8);
  EXPECT_EQ(op.B.GetPixel(30, 24), (before.b[at] * 2 + before.b[from] * 254) >> 8);
  // The spot's pending rectangle is emptied; the history rectangle has the square.
  EXPECT_TRUE(f->PendingRect().IsEmpty());
  EXPECT_EQ(f->HistoryRect(), (TRect{10, 4, 51, 45}));
  EXPECT_EQ(f->HealSpotUnion(), (TRect{10, 4, 51, 45}));
  // Opacity does not enter the spot.
  auto g = MakeDoc(64, 48, 5);
  g->GetDisplayedLayer().SetHardness(255);
  g->GetDisplayedLayer().SetRadius(20);
  HistoryTransaction ty(*g, 1);
  g->InpaintAt(30, 24, 5, 3, 0, 2.0, false, THealKind::Blemish);
  EXPECT_EQ(test::Snap(&g->GetDisplayedLayer()), test::Snap(&op));
  // The fill writes back (before x (256 - 253) + inpainted x 253) shr 8 there:
  // with the same source and target, 3/256 of the before-pixel stays.
  tx.Cancel();
  ty.Cancel();
}

// The engine's fill equals a fill of the same inputs with Margin rounded half
// to even: r = 10 at opacity 0 gives 3.5, which must reach the inpainter as 4.
TEST_F(Healing, FillPassesMarginRoundedHalfToEvenAndMarksTheWholeCrop) {
  TKelLayer& op = f->GetDisplayedLayer();
  op.SetRadius(10);
  HistoryTransaction tx(*f, 1);
  f->InpaintAt(30, 24, 0, 0, 0, 2.0, false, THealKind::Blemish);
  f->InpaintAt(36, 26, 0, 0, 0, 2.0, false, THealKind::Blemish);
  const TKelLayer before = f->History().BeforeLayer;
  // A blemish fill (texture >= 0) grows the marks by one pixel at full
  // strength (no selection is active here) before filling.
  TKelSelect marks = f->GetStrokeMaskSelection();
  const TRect spots = f->HealSpotUnion();
  marks.GrowMarks(TRect{spots.Left - 1, spots.Top - 1, spots.Right + 1, spots.Bottom + 1}, nullptr);
  auto reference = [&](int32_t margin, TInpaint& inp) {
    TKelLayer target = op;
    EXPECT_TRUE(inp.Fill(before, target, marks, 0, 0, margin, 2.0));
    return test::Snap(&target);
  };
  TInpaint four(64, 48), three(64, 48);
  const test::LayerSnap expected = reference(4, four);
  reference(3, three);
  ASSERT_NE(four.Crop, three.Crop);
  f->ResetPendingRect();
  f->InpaintAt(0, 0, 0, 0, 0, 2.0, true, THealKind::Blemish);
  EXPECT_EQ(test::Snap(&op), expected);
  // The crop's last column and row are in the dirty rectangle.
  EXPECT_EQ(f->PendingRect(), four.Crop.ToExclusive());
  // Marks and the raised coverage are cleared.
  EXPECT_EQ(Marks(), std::vector<uint8_t>(64 * 48, 0));
  EXPECT_EQ(Coverage(), std::vector<uint8_t>(64 * 48, 0));
  EXPECT_TRUE(f->HealSpotUnion().IsEmpty());
  tx.Commit("heal", 2);
}

// A blemish click with a small soft brush, as the window sets it up (brush
// radius 2 at hardness 0, the spot painted into the selection with the
// shrunk radius 1): the 3 x 3 spot under it is estimated and written back in
// full. The repair brush's fill keeps its soft marks, whatever texture
// setting it is given: the kind, not the texture, chooses the blemish marks.
TEST_F(Healing, SmallBlemishBrushRemovesTheWholeSpot) {
  auto run = [](double texture, THealKind kind) {
    auto g = MakeDoc(64, 48, 5);
    TKelLayer& op = g->GetDisplayedLayer();
    for (int x = 0; x < 64; ++x)
      for (int y = 0; y < 48; ++y) {
        const bool spot = x >= 29 && x <= 31 && y >= 23 && y <= 25;
        op.R.SetPixel(x, y, spot ? 20 : 150);
        op.G.SetPixel(x, y, spot ? 30 : 140);
        op.B.SetPixel(x, y, spot ? 25 : 130);
      }
    g->SetBrushParams(2, 255, 0, 0, 0);
    g->SetBrushParams(2, 0, 200, 0, 1);
    HistoryTransaction tx(*g, 1);
    g->SelectBrushAt(30, 24, true);
    g->InpaintAt(30, 24, 0, 0, 200, texture, false, kind);
    EXPECT_LT(g->GetStrokeMaskSelection().Mask.GetPixel(30, 24), 70);
    g->InpaintAt(0, 0, 0, 0, 200, texture, true, kind);
    test::LayerSnap out = test::Snap(&op);
    tx.Commit("blemish", 2);
    return out;
  };
  const test::LayerSnap blemish = run(3.0, THealKind::Blemish);
  for (int x = 29; x <= 31; ++x)
    for (int y = 23; y <= 25; ++y) {
      const size_t at = size_t(x) * 48 + y;
      EXPECT_NEAR(blemish.r[at], 150, 2) << x << "," << y;
      EXPECT_NEAR(blemish.g[at], 140, 2) << x << "," << y;
      EXPECT_NEAR(blemish.b[at], 130, 2) << x << "," << y;
    }
  // The repair brush's fill of the same marks blends only by their weights,
  // also with a texture setting.
  for (const double texture : {-1.0, 3.0}) {
    const test::LayerSnap repair = run(texture, THealKind::Repair);
    EXPECT_LT(repair.r[size_t(30) * 48 + 24], 100) << texture;
    EXPECT_EQ(repair.r[size_t(29) * 48 + 23], 20) << texture;
  }
}

TEST_F(Healing, BlemishStrokeSkipsOnlyAdjacentRepeatsAndDrivesTheBar) {
  const std::vector<TPoint> points = {{10, 10}, {10, 10}, {20, 12}, {10, 10}, {20, 12}, {20, 12}, {40, 40}};
  RecordingProgress bar;
  ScopedProgress scoped(&bar);
  // Count 6: the last point is not used.
  HistoryTransaction tx(*f, 1);
  f->InpaintStroke(points, 6, 255, 2.0, false);
  EXPECT_EQ(bar.totals, (std::vector<int64_t>{4 * 4 * 6}));
  const auto coverage = Coverage();
  EXPECT_EQ(f->StrokeCoverage().GetPixel(40, 40), 0);
  tx.Cancel();

  auto manual = [&](const std::vector<TPoint>& spots) {
    auto g = MakeDoc(64, 48, 5);
    g->GetDisplayedLayer().SetHardness(255);
    g->GetDisplayedLayer().SetRadius(4);
    g->PrepareHistoryEvent(1);
    for (const TPoint& p : spots) g->InpaintAt(p.X, p.Y, 0, 0, 255, 2.0, false, THealKind::Blemish);
    auto c = test::PlaneBytes(g->StrokeCoverage());
    g->CancelHistoryEvent(1);
    return c;
  };
  EXPECT_EQ(coverage, manual({{10, 10}, {20, 12}, {10, 10}, {20, 12}}));
  EXPECT_NE(coverage, manual({{10, 10}, {10, 10}, {20, 12}, {10, 10}, {20, 12}, {20, 12}}));
  // A count above the span uses the span.
  HistoryTransaction ty(*f, 1);
  f->InpaintStroke(std::span<const TPoint>(points.data(), 2), 99, 255, 2.0, false);
  EXPECT_EQ(bar.totals.back(), 4 * 4 * 2);
  ty.Cancel();
}

TEST_F(Healing, ClickAndStrokeEachRunOneFillAndTheBarFollowsTexture) {
  int fills = 0;
  f->InpaintStepHook = [&](int32_t step) { fills += step == 1; };
  RecordingProgress bar;
  ScopedProgress scoped(&bar);
  {
    // A click: one spot, one fill, texture >= 0 leaves the bar alone.
    HistoryTransaction tx(*f, 1);
    f->InpaintAt(30, 30, 0, 0, 255, 3.0, false, THealKind::Blemish);
    f->InpaintAt(30, 30, 0, 0, 255, 3.0, true, THealKind::Blemish);
    tx.Commit("blemish", 2);
  }
  EXPECT_EQ(fills, 1);
  EXPECT_TRUE(bar.totals.empty());
  {
    // A stroke: spots, then one fill.
    const std::vector<TPoint> pts = {{10, 10}, {14, 10}, {18, 12}};
    HistoryTransaction tx(*f, 1);
    f->InpaintStroke(pts, 3, 255, 3.0, false);
    f->InpaintStroke(pts, 3, 255, 3.0, true);
    tx.Commit("blemish", 2);
  }
  EXPECT_EQ(fills, 2);
  EXPECT_EQ(bar.totals, (std::vector<int64_t>{48, 48}));
  {
    // The repair brush's release (texture -1) drives the bar: r x r parts, then full.
    HistoryTransaction tx(*f, 1);
    f->InpaintAt(40, 30, 6, 0, 255, -1, false, THealKind::Repair);
    f->InpaintAt(0, 0, 6, 0, 128, -1, true, THealKind::Repair);
    tx.Commit("repair", 2);
  }
  EXPECT_EQ(bar.totals.back(), 16);
  EXPECT_GE(bar.steps, 16);
}

TEST_F(Healing, SecondBlemishHealsAgainAndBrushesPaintAtFullStrength) {
  TKelLayer& op = f->GetDisplayedLayer();
  op.SetRadius(12);
  ASSERT_EQ(op.BrushTables().Weights[12][12], 255);
  {
    HistoryTransaction tx(*f, 1);
    f->InpaintAt(20, 20, 0, 0, 255, 3.0, false, THealKind::Blemish);
    f->InpaintAt(0, 0, 0, 0, 255, 3.0, true, THealKind::Blemish);
    tx.Commit("blemish", 2);
  }
  EXPECT_EQ(f->StrokeCoverage().GetPixel(20, 20), 0);
  {
    HistoryTransaction tx(*f, 1);
    f->InpaintAt(20, 20, 0, 0, 255, 3.0, false, THealKind::Blemish);
    EXPECT_EQ(f->GetStrokeMaskSelection().Mask.GetPixel(20, 20), 253);
    f->InpaintAt(0, 0, 0, 0, 255, 3.0, true, THealKind::Blemish);
    tx.Commit("blemish", 2);
  }
  // A paint brush step over the healed place covers it as on untouched pixels.
  HistoryTransaction tx(*f, 1);
  op.PaintBrushAt(20, 20, f->History().BeforeLayer);
  op.PaintBrushAt(50, 34, f->History().BeforeLayer);
  EXPECT_GT(f->StrokeCoverage().GetPixel(20, 20), 0);
  EXPECT_EQ(f->StrokeCoverage().GetPixel(20, 20), f->StrokeCoverage().GetPixel(50, 34));
  tx.Cancel();
}

TEST_F(Healing, ReleaseWithNothingMarkedChangesNothing) {
  const test::DocSnap before = test::SnapDoc(*f);
  HistoryTransaction tx(*f, 1);
  f->InpaintAt(0, 0, 0, 0, 255, -1, true, THealKind::Repair);
  EXPECT_TRUE(f->HistoryRect().IsEmpty());
  EXPECT_TRUE(f->PendingRect().IsEmpty());
  tx.Commit("repair", 2);
  EXPECT_EQ(test::SnapDoc(*f), before);
  EXPECT_EQ(f->History().Top, 0);
}

TEST_F(Healing, FailingFillKeepsTheMarksAndRaises) {
  HistoryTransaction tx(*f, 1);
  f->InpaintAt(30, 30, 0, 0, 255, -1, false, THealKind::Repair);
  const auto marks = Marks();
  const test::LayerSnap op = test::Snap(&f->GetDisplayedLayer());
  f->InpaintStepHook = [](int32_t step) {
    if (step == 5) throw std::runtime_error("forced");
  };
  EXPECT_THROW(f->InpaintAt(0, 0, 0, 0, 255, -1, true, THealKind::Repair), std::runtime_error);
  EXPECT_EQ(Marks(), marks);
  EXPECT_EQ(test::Snap(&f->GetDisplayedLayer()), op);
  // The retry fills and clears them.
  f->InpaintStepHook = nullptr;
  f->InpaintAt(0, 0, 0, 0, 255, -1, true, THealKind::Repair);
  EXPECT_EQ(Marks(), std::vector<uint8_t>(64 * 48, 0));
  tx.Commit("repair", 2);
}

// Undo gives back every pixel, including the crop's last column and row.
TEST_F(Healing, UndoRestoresEveryPixel) {
  const test::DocSnap before = test::SnapDoc(*f);
  {
    HistoryTransaction tx(*f, 1);
    for (int x = 40; x <= 60; x += 3) f->InpaintAt(x, 44, 9, 5, 255, -1, false, THealKind::Repair);
    f->InpaintAt(0, 0, 9, 5, 200, -1, true, THealKind::Repair);
    tx.Commit("repair", 2);
  }
  ASSERT_NE(test::SnapDoc(*f), before);
  f->Undo(1);
  EXPECT_EQ(test::SnapDoc(*f), before);
}

}  // namespace
}  // namespace vz
