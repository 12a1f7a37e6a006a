// The retouch pipeline of the engine: step machine, full build, recomposite,
// reprocess stroke and preview builds, without a window.

#include <gtest/gtest.h>
#include <omp.h>

#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/layer_codes.h"
#include "engine/my_filter.h"
#include "engine/texture_store.h"
#include "engine_fixture.h"
#include "platform/core/globals.h"
#include "platform/core/progress.h"
#include "platform/core/random.h"
#include "platform/folders.h"
#include "raster/kel_stream.h"

namespace vz {
namespace {

using test::MakeDoc;
namespace lc = layer_code;

// Fills three constant planes of w x h bytes and hands them to Create. On a flat picture a blur
// gives the same colour back, so tests can state exact bytes instead of comparing with a reference
// run.
std::unique_ptr<TMyFilter> FlatDoc(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> pr(size_t(w) * h, r), pg(size_t(w) * h, g), pb(size_t(w) * h, b);
  return TMyFilter::Create(pr.data(), pg.data(), pb.data(), w, h, nullptr);
}

// A soft-edged ellipse made with the selection's own operations: hard mask
// and mask 255 inside, active.
void SelectEllipse(TKelSelect& sel, int32_t cx, int32_t cy, int32_t rx, int32_t ry) {
  // Clearing first drops what an earlier call left. A test may call this twice on the same SEL,
  // and the second ellipse must not be merged with the first.
  sel.Clear();
  TBoolArray& hard = *sel.HardMask();
  for (int32_t x = 0; x < sel.Width(); ++x)
    for (int32_t y = 0; y < sel.Height(); ++y) {
      // The points at distance exactly 1 belong to the ellipse, so it spans cx - rx to cx + rx
      // inclusive. Centre (20, 15) with radii 10 and 8 covers columns 10 to 30 and rows 7 to 23,
      // which as a half-open rectangle is {10, 7, 31, 24}.
      const double dx = double(x - cx) / rx, dy = double(y - cy) / ry;
      if (dx * dx + dy * dy <= 1.0) {
        sel.Mask.SetPixel(x, y, 255);
        hard[size_t(x)][y] = 1;
      }
    }
  sel.HasSelection = true;
}

// Right and Bottom are exclusive, so TRect{5, 5, 20, 15} selects 15 x 10 pixels. There is no
// clipping here: the rectangle has to lie inside the selection's planes. Mask and hard mask are
// written together, as in SelectEllipse.
void SelectBox(TKelSelect& sel, const TRect& r) {
  sel.Clear();
  for (int32_t x = r.Left; x < r.Right; ++x)
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
      sel.Mask.SetPixel(x, y, 255);
      (*sel.HardMask())[size_t(x)][y] = 1;
    }
  sel.HasSelection = true;
}

// Small radii and a working width of 30 suit pictures of a few dozen pixels. With prFwidth 0 the
// working width is prRwidth itself, and prHPType 0 is the plain detail that needs no texture.
// Tests change single fields from here.
TRetouchParams Params() {
  TRetouchParams p;
  p.prLR = 2.0;
  p.prPostCutOutR = 2.0;
  p.prBWidth = 2;
  p.prBR = 3;
  p.prBThreshold = 20;
  p.prFwidth = 0;
  p.prRwidth = 30;
  p.prHPType = 0;
  return p;
}

// The rebuild flags live in process-wide globals. Resetting on both ends of the scope protects
// this test from what ran before and later tests from this one, also when an assertion returns
// early or an exception unwinds.
struct ResetFlags {
  ResetFlags() { ResetGlobals(); }
  ~ResetFlags() { ResetGlobals(); }
};

// The state the engine leaves when there is no retouch: a 1 x 1 layer at the origin, still bound
// to the document's own selection. The selection is compared by address, so a layer bound to an
// equal copy does not pass.
bool IsPlaceholder(const TKelLayer& l, const TKelSelect& sel) {
  return l.Width() == 1 && l.Height() == 1 && l.X() == 0 && l.Y() == 0 && l.Selection() == &sel;
}

// A document in step 2 with flat LM and HP read from a state folder.
void EnterStepTwoWith(TMyFilter& f, const TKelLayer& base, const TKelLayer& detail) {
  // The folder is removed when this object goes out of scope, so saving, patching and loading all
  // have to happen within this function.
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString() + "/";
  // Set before SaveState so that the saved state already describes a document with a retouch. Then
  // the step and the two layer files are overwritten, and LoadState brings in LM and HP with known
  // bytes without running a build.
  f.isSelected = true;
  f.SaveState(folder);
  test::SetParam(folder, "step", "2");
  std::vector<uint8_t> bytes;
  SaveToStream(base, bytes);
  test::WriteAll(folder + "LM.vxl", bytes);
  // Emptied between the two layers so that nothing of the LM stream can end up in the HP file.
  bytes.clear();
  SaveToStream(detail, bytes);
  test::WriteAll(folder + "HP.vxl", bytes);
  f.LoadState(folder);
}

// Each channel's whole buffer is set to v, so the layer is a neutral grey of that value and all
// three channels must give equal results.
TKelLayer Flat(int32_t w, int32_t h, uint8_t v) {
  TKelLayer l(w, h);
  for (TChannel* c : {&l.R, &l.G, &l.B}) std::memset(c->MutableData(), v, c->Pixels().Size());
  return l;
}

// ---- Step machine ----

TEST(RetouchSteps, TransitionTable) {
  ResetFlags flags;
  // 1 -> 2 with an empty SEL.
  {
    // With nothing selected the step still changes to 2, but no layers are built: OP stays equal
    // to OR and stays the displayed layer.
    auto f = MakeDoc(40, 30, 1);
    f->SetRetouchParams(Params());
    f->SetStep(2);
    EXPECT_EQ(f->GetStep(), 2);
    EXPECT_FALSE(f->isSelected);
    EXPECT_FALSE(f->HasRetouchLayers());
    EXPECT_EQ(test::Snap(&f->Output()), test::Snap(&f->Original()));
    EXPECT_EQ(f->GetDisplayCode(), lc::kOutput);
    EXPECT_TRUE(f->CanGoBackToStep1());
  }
  // 1 -> 2 with a selection, 2 -> 3 -> 2, then back to 1.
  auto f = MakeDoc(40, 30, 2);
  TRetouchParams p = Params();
  p.prBWidth = 3;
  f->SetRetouchParams(p);
  TKelSelect& sel = f->GetSelection();
  SelectEllipse(sel, 20, 15, 10, 8);
  // The expected mask is computed on a copy, before the step change feathers the real SEL in
  // place. The width 3 has to match prBWidth above.
  TKelSelect feathered = sel;
  feathered.FeatherFrom(feathered, 3);
  // Records a selection event so that the history has something to lose at the step change. The
  // brush at (1, 1) alters SEL, so the ellipse is selected again afterwards to match the copy
  // taken above.
  f->PrepareHistoryEvent(lc::kSelection);
  f->SelectBrushAt(1, 1, false);
  f->AddHistoryEvent(lc::kSelection, "x", 0);
  SelectEllipse(sel, 20, 15, 10, 8);
  f->SetStep(2);
  EXPECT_EQ(test::PlaneBytes(sel.Mask), test::PlaneBytes(feathered.Mask));  // feathered in place
  EXPECT_EQ(&f->GetSelection(), &sel);
  EXPECT_TRUE(f->isSelected);
  EXPECT_TRUE(f->HasRetouchLayers());
  EXPECT_EQ(f->GetDisplayCode(), lc::kBase);
  EXPECT_EQ(&f->GetDisplayedLayer(), &f->Base());
  EXPECT_EQ(f->MaskSource, 1);
  // A cleared list still has one caption, the starting state; one recorded event would make it
  // two.
  EXPECT_EQ(f->FillHistoryList().Captions.size(), 1u);  // cleared
  EXPECT_TRUE(f->CanGoBackToStep1());
  // The layers cover the bounds of the feathered mask, so the reference rectangle is taken after
  // feathering and not from the ellipse itself.
  const TRect bounds = feathered.GetBounds();
  EXPECT_EQ(f->Detail().Area(), bounds);
  EXPECT_EQ(f->Base().Area(), bounds);
  // OP, HP and LM all point to the one SEL object of the document. Comparing addresses shows that
  // later edits of SEL reach all three without being copied over.
  EXPECT_EQ(f->Output().Selection(), &sel);
  EXPECT_EQ(f->Detail().Selection(), &sel);
  EXPECT_EQ(f->Base().Selection(), &sel);
  EXPECT_EQ(f->Base().StrokeCoverage(), &f->StrokeCoverage());
  EXPECT_EQ(f->RetouchStats().Recomposites, 1);
  EXPECT_NE(test::Snap(&f->Output()), test::Snap(&f->Original()));

  // A copy of the hard mask, 40 x 30 bytes, because step 3 clears SEL and the way back has to
  // restore it byte for byte. The feather amount gets an unusual value for the same purpose.
  const std::vector<uint8_t> hard(sel.HardMask()->Data(), sel.HardMask()->Data() + 40 * 30);
  sel.FeatherAmount = 1.5;
  f->SetStep(3);
  EXPECT_EQ(f->GetStep(), 3);
  EXPECT_FALSE(sel.HasSelection);
  // The kept rectangle is half-open: columns 20 - 10 to 20 + 10 and rows 15 - 8 to 15 + 8, with
  // one added to right and bottom.
  EXPECT_EQ(f->SavedMaskRect(), (TRect{10, 7, 31, 24}));
  EXPECT_EQ(f->GetDisplayCode(), lc::kOutput);
  EXPECT_EQ(f->MaskSource, 0);
  EXPECT_TRUE(f->CanGoBackToStep1());
  f->Output().R.SetPixel(20, 15, 1);  // OP changes in step 3 ...
  // Going back to step 2 reuses the LM built earlier, so the build count must stay put while OP is
  // made anew.
  const int64_t builds = f->RetouchStats().BaseBuilds;
  f->SetStep(2);  // ... and is recomposited on the way back
  EXPECT_EQ(std::vector<uint8_t>(sel.HardMask()->Data(), sel.HardMask()->Data() + 40 * 30), hard);
  EXPECT_DOUBLE_EQ(sel.FeatherAmount, 1.5);
  EXPECT_TRUE(sel.HasSelection);
  EXPECT_EQ(f->RetouchStats().BaseBuilds, builds);
  // The reference works on its own copy of SEL and starts from a copy of OR, then blends the
  // document's HP and LM over it. Gain 0 and opacity 1.0 stand for high contrast switched off.
  TKelSelect expectSel = sel;
  EXPECT_EQ(f->GetDisplayCode(), lc::kBase);
  TKelLayer expect = f->Original();
  expect.SetSelection(&expectSel);
  expect.BlendHighPass(f->Detail(), f->Base(), f->Original(), TChannel::TDetailBlend{.Gain = 0, .Opacity = 1.0}, false);
  EXPECT_EQ(test::Snap(&f->Output(), false), test::Snap(&expect, false));

  // 3 -> 1 puts the area back; any -> 1 leaves placeholders.
  f->SetStep(3);
  f->SetStep(1);
  EXPECT_EQ(f->GetStep(), 1);
  EXPECT_FALSE(f->isSelected);
  EXPECT_FALSE(f->HasRetouchLayers());
  EXPECT_TRUE(IsPlaceholder(f->Base(), sel));
  EXPECT_TRUE(IsPlaceholder(f->Detail(), sel));
  EXPECT_EQ(test::Snap(&f->Output()), test::Snap(&f->Original()));
  EXPECT_FALSE(f->CanGoBackToStep1());
  EXPECT_EQ(f->GetDisplayCode(), lc::kOutput);
  EXPECT_EQ(std::vector<uint8_t>(sel.HardMask()->Data(), sel.HardMask()->Data() + 40 * 30), hard);
  EXPECT_TRUE(sel.HasSelection);
  // Once the area is back in SEL the saved copy is released, down to a width of 0.
  EXPECT_TRUE(f->SavedMask().Width() == 0);

  // 3 with an empty SEL, then 2: SEL stays cleared.
  auto g = MakeDoc(20, 20, 3);
  g->SetRetouchParams(Params());
  SelectBox(g->GetSelection(), TRect{4, 4, 12, 12});
  g->SetStep(2);
  // SEL is emptied after the retouch was built, so step 3 has no area to keep and its rectangle is
  // empty. Returning to step 2 must then not bring the old box back: all 20 x 20 = 400 mask bytes
  // stay 0.
  g->GetSelection().Clear();
  g->SetStep(3);
  EXPECT_TRUE(g->SavedMaskRect().IsEmpty());
  g->SetStep(2);
  EXPECT_FALSE(g->GetSelection().HasSelection);
  EXPECT_EQ(test::PlaneBytes(g->GetSelection().Mask), std::vector<uint8_t>(400, 0));
}

// Step 2 placeholders from construction and a step-1 load never count as a
// retouch; step 1 leaves placeholders at (0, 0) whatever the layers were.
TEST(RetouchSteps, StepOneAlwaysLeavesPlaceholders) {
  auto f = MakeDoc(12, 10, 5);
  f->isSelected = true;
  test::EnterStepThroughState(*f, 2, 7);
  // Moves LM away from the origin. Going to step 1 has to replace the layer or reset its offset;
  // otherwise the placeholder check at (0, 0) fails.
  f->Base().SetOffset(3, 2);
  f->SetStep(1);
  EXPECT_TRUE(IsPlaceholder(f->Base(), f->GetSelection()));
  EXPECT_TRUE(IsPlaceholder(f->Detail(), f->GetSelection()));
  EXPECT_FALSE(f->isSelected);
  EXPECT_FALSE(f->HasRetouchLayers());
}

// Runs all nine pairs, including a change to the step the document is already in. The refusal has
// to come before anything is touched: the snapshot, the displayed layer and the open event must
// all be as they were.
TEST(RetouchSteps, BusyHistoryRefusesEveryStepChange) {
  for (int32_t from : {1, 2, 3}) {
    for (int32_t to : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
      auto f = MakeDoc(20, 16, 4);
      f->SetRetouchParams(Params());
      SelectBox(f->GetSelection(), TRect{3, 3, 15, 12});
      // Step 3 is reached through step 2, so that the document has retouch layers and a kept
      // selection which a half-done change could damage.
      if (from >= 2) f->SetStep(2);
      if (from == 3) f->SetStep(3);
      // An event that is prepared but not yet added keeps the history busy. The snapshot is taken
      // after this call, so it includes whatever the call itself changed.
      f->PrepareHistoryEvent(lc::kOutput);
      const test::DocSnap before = test::SnapDoc(*f);
      const int32_t shown = f->GetDisplayCode();
      try {
        f->SetStep(to);
        // Reached only if SetStep returned normally. It records the failure without throwing, so
        // the checks below still run.
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kErrClearBusy);
      }
      EXPECT_EQ(test::SnapDoc(*f), before);
      EXPECT_EQ(f->GetDisplayCode(), shown);
      EXPECT_TRUE(f->IsHistoryBusy());
      // Closes the open event, so the document is not destroyed in the middle of one.
      f->CancelHistoryEvent(lc::kOutput);
    }
  }
}

// ---- Regressions of the recomposite outside step 2 ----

TEST(RetouchSteps, StrokesOutsideStepTwoAreNotRecomposited) {
  // Paints the stroke twice: first on a copy of the displayed layer with the raster routine alone,
  // then through the engine. The returned snapshot is the pure brush result, so a difference to
  // the document's layer means that something else, such as a recomposite, wrote to it.
  auto colourStroke = [](TMyFilter& f, int32_t code, int x, int y) {
    f.SetBrushParams(6, 200, 255, MakeColor(250, 240, 230), 1);
    TKelLayer before = f.GetDisplayedLayer();
    TKelLayer ref = f.GetDisplayedLayer();
    // The reference gets its own coverage plane and its own copy of SEL, so that painting it
    // leaves no trace in the document before the real stroke starts.
    TChannel coverage(f.GetWidth(), f.GetHeight());
    ref.SetStrokeMask(&coverage);
    TKelSelect sel = f.GetSelection();
    ref.SetSelection(&sel);
    {
      // The inner scope ends this random source before the next one is made with the same seed.
      // Both strokes then draw the same numbers from the beginning.
      ScopedRandomSource seeded(std::make_unique<MtRandomSource>(4));
      ref.ColorBrushAt(before, x, y);
    }
    ScopedRandomSource seeded(std::make_unique<MtRandomSource>(4));
    f.PrepareHistoryEvent(code);
    f.ColorBrushAt(x, y);
    f.AddHistoryEvent(code, "c", 0);
    return test::Snap(&ref);
  };
  // 2 -> 1, then a stroke inside SEL: exactly the brush, nothing darkened.
  {
    auto f = MakeDoc(40, 30, 6);
    f->SetRetouchParams(Params());
    SelectEllipse(f->GetSelection(), 20, 15, 12, 9);
    f->SetStep(2);
    f->SetStep(1);
    const int64_t n = f->RetouchStats().Recomposites;
    const test::LayerSnap expect = colourStroke(*f, lc::kOutput, 20, 15);
    EXPECT_EQ(test::Snap(&f->Output()), expect);
    EXPECT_EQ(f->RetouchStats().Recomposites, n);
  }
  // ApplyRetouch in step 1, then a stroke on OP: the stroke stays; growing
  // SEL beyond the retouch leaves OP as it is.
  {
    auto f = MakeDoc(40, 30, 7);
    f->SetRetouchParams(Params());
    SelectEllipse(f->GetSelection(), 20, 15, 8, 6);
    f->ApplyRetouch();
    EXPECT_EQ(f->GetStep(), 1);
    EXPECT_TRUE(f->isSelected);
    const int64_t n = f->RetouchStats().Recomposites;
    const test::LayerSnap expect = colourStroke(*f, lc::kOutput, 20, 15);
    EXPECT_EQ(test::Snap(&f->Output()), expect);
    const test::LayerSnap op = test::Snap(&f->Output());
    f->SetBrushParams(2, 255, 255, 0, 1);
    f->PrepareHistoryEvent(lc::kSelection);
    // (2, 2) lies outside the ellipse, which spans columns 12 to 28 and rows 9 to 21, so the
    // growth adds pixels for which the retouch has no detail. A recomposite here would change OP.
    f->SelectSimilarColorAt(2, 2, 100);
    f->AddHistoryEvent(lc::kSelection, "s", 0);
    EXPECT_EQ(test::Snap(&f->Output()), op);
    EXPECT_EQ(f->RetouchStats().Recomposites, n);
  }
  // 2 -> 3, then the highlight clip and a tonal stroke on OR: the kept
  // retouch survives.
  {
    auto f = MakeDoc(40, 30, 8);
    f->SetRetouchParams(Params());
    SelectEllipse(f->GetSelection(), 20, 15, 12, 9);
    f->SetStep(2);
    f->SetStep(3);
    const test::LayerSnap op = test::Snap(&f->Output());
    // Both changes, the clip setting and a stroke on OR, alter inputs of the recomposite. In step
    // 3 neither may trigger it, or OP would lose what was kept.
    f->SetHighlightClip(true);
    f->SetDisplayedLayer(lc::kOriginal);
    colourStroke(*f, lc::kOriginal, 20, 15);
    EXPECT_EQ(test::Snap(&f->Output()), op);
  }
}

// Which steps recomposite: step 2 with LM displayed, not with OP displayed,
// never in step 1 after ApplyRetouch.
TEST(RetouchSteps, RecompositeColumnOfTheBrushTable) {
  // The flag tonal marks brushes that must be followed by a recomposite when they paint on LM in
  // step 2. Paint and clone are listed with false because they must not cause one.
  struct Step {
    const char* name;
    std::function<void(TMyFilter&)> run;
    bool tonal;
  };
  const std::vector<Step> steps = {
      {"colour", [](TMyFilter& f) { f.ColorBrushAt(15, 12); }, true},
      {"multiply", [](TMyFilter& f) { f.MultiplyColorBrushAt(15, 12); }, true},
      {"auto colour", [](TMyFilter& f) { f.AutoColorBrushAt(15, 12); }, true},
      {"burn", [](TMyFilter& f) { f.BurnBrushAt(15, 12, 1); }, true},
      {"dodge", [](TMyFilter& f) { f.DodgeBrushAt(15, 12, 1); }, true},
      {"saturate", [](TMyFilter& f) { f.SaturateBrushAt(15, 12); }, true},
      {"desaturate", [](TMyFilter& f) { f.DesaturateBrushAt(15, 12); }, true},
      {"history", [](TMyFilter& f) { f.HistoryBrushAt(15, 12); }, true},
      {"line", [](TMyFilter& f) { f.LineStroke(5, 5, 25, 20); }, true},
      {"paint", [](TMyFilter& f) { f.PaintBrushAt(15, 12); }, false},
      {"clone", [](TMyFilter& f) { f.CloneStampAt(15, 12, 3, 3); }, false},
  };
  for (const Step& s : steps) {
    // Mode 0 is step 2 with LM displayed, mode 1 is step 2 with OP displayed, and mode 2 is step 1
    // after ApplyRetouch. Only mode 0 with a tonal brush may raise the counter, and by exactly
    // one.
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(std::string(s.name) + " mode " + std::to_string(mode));
      auto f = MakeDoc(30, 24, 9);
      f->SetRetouchParams(Params());
      SelectBox(f->GetSelection(), TRect{4, 4, 26, 20});
      if (mode == 2)
        f->ApplyRetouch();
      else
        f->SetStep(2);
      if (mode == 1) f->SetDisplayedLayer(lc::kOutput);
      f->SetBrushParams(4, 200, 255, MakeColor(10, 200, 30), 1);
      const int64_t n = f->RetouchStats().Recomposites;
      const test::LayerSnap op = test::Snap(&f->Output());
      // The event is opened for the layer being displayed, since that is the one the brush paints
      // on; adding it uses the same code.
      f->PrepareHistoryEvent(f->GetDisplayCode());
      s.run(*f);
      f->AddHistoryEvent(f->GetDisplayCode(), "b", 0);
      const bool expect = s.tonal && mode == 0;
      EXPECT_EQ(f->RetouchStats().Recomposites - n, expect ? 1 : 0);
      if (mode == 0 && s.tonal) {
        EXPECT_NE(test::Snap(&f->Output()), op);
      }
      if (mode == 2) {
        EXPECT_NE(test::Snap(&f->Output()), op);  // the stroke itself stays on OP
      }
    }
  }
  // The colour growth recomposites in step 2 whatever layer is displayed.
  for (bool showOutput : {false, true}) {
    auto f = MakeDoc(30, 24, 9);
    f->SetRetouchParams(Params());
    SelectBox(f->GetSelection(), TRect{4, 4, 26, 20});
    f->SetStep(2);
    if (showOutput) f->SetDisplayedLayer(lc::kOutput);
    const int64_t n = f->RetouchStats().Recomposites;
    // Growing SEL changes where the retouch applies, not the pixels of one layer, so OP has to
    // follow even when OP itself is displayed.
    f->PrepareHistoryEvent(lc::kSelection);
    f->SelectSimilarColorAt(10, 10, 30);
    f->AddHistoryEvent(lc::kSelection, "s", 0);
    EXPECT_EQ(f->RetouchStats().Recomposites - n, 1);
  }
}

// ---- Full build ----

// HP is 128 wherever the mask is non-zero and LM is the flat colour, so the
// recomposite gives the picture back, whatever the area, feather and gain.
TEST(RetouchBuild, FlatPictureComesBackUnchanged) {
  struct Shape {
    const char* name;
    std::function<void(TKelSelect&)> select;
  };
  const std::vector<Shape> shapes = {
      {"ellipse", [](TKelSelect& s) { SelectEllipse(s, 30, 20, 14, 10); }},
      {"corner box",
       [](TKelSelect& s) {
         SelectBox(s, TRect{0, 0, 9, 7});
       }},
      {"one pixel",
       [](TKelSelect& s) {
         SelectBox(s, TRect{59, 39, 60, 40});
       }},
      {"everything", [](TKelSelect& s) { s.SelectAll(); }},
      {"thin column",
       [](TKelSelect& s) {
         SelectBox(s, TRect{44, 2, 46, 38});
       }},
  };
  // 5 shapes x 3 feather widths x 3 gains, 45 builds. The shapes touch the picture's corners and
  // edges, where blur and high-pass have no neighbours on one side.
  for (const Shape& shape : shapes)
    for (uint32_t feather : {0u, 3u, 12u})
      for (int32_t gain : {-1, 0, 255}) {
        SCOPED_TRACE(std::string(shape.name) + " feather " + std::to_string(feather) + " gain " + std::to_string(gain));
        auto f = FlatDoc(60, 40, 180, 120, 90);
        TRetouchParams p = Params();
        p.prBWidth = feather;
        // A gain of -1 means high contrast off; 0 and 255 are the two ends of its range with it
        // switched on.
        p.prUseHContrast = gain >= 0;
        p.prHCOpacity = gain;
        f->SetRetouchParams(p);
        shape.select(f->GetSelection());
        f->ApplyRetouch();  // (a feathered single pixel may vanish: no retouch)
        EXPECT_EQ(test::Snap(&f->Output()), test::Snap(&f->Original()));
        const TKelSelect& sel = f->GetSelection();
        const TKelLayer& hp = f->Detail();
        int bad = 0;
        // Walks the layer in picture coordinates, starting at its offset, so the same x and y
        // serve for mask and HP. Pixels with mask 0 are not counted, which also passes the
        // placeholder at the origin when no retouch was made.
        for (int x = hp.X(); x < hp.X() + hp.Width(); ++x)
          for (int y = hp.Y(); y < hp.Y() + hp.Height(); ++y)
            if (sel.Mask.GetPixel(x, y) != 0 && hp.G.GetPixel(x, y) != 128) ++bad;
        EXPECT_EQ(bad, 0);
      }
}

TEST(RetouchBuild, ApplyRetouchKeepsTheStepAndMarksTheBounds) {
  auto f = MakeDoc(50, 40, 3);
  f->SetRetouchParams(Params());
  SelectBox(f->GetSelection(), TRect{10, 8, 30, 25});
  f->ApplyRetouch();
  EXPECT_EQ(f->GetStep(), 1);
  EXPECT_EQ(f->GetDisplayCode(), lc::kOutput);
  EXPECT_TRUE(f->isSelected);
  EXPECT_TRUE(f->HasRetouchLayers());
  const TRect b = f->Detail().Area();
  // The rectangles for history and repainting must equal the built area; a smaller one would leave
  // changed pixels out of undo or off the screen.
  EXPECT_EQ(f->HistoryRect(), b);
  EXPECT_EQ(f->PaintRect(), b);

  // Empty bounds: no retouch, OP a copy of OR.
  auto g = MakeDoc(50, 40, 3);
  g->SetRetouchParams(Params());
  // Makes OP differ from OR in one pixel. Without this, OP would equal OR even if ApplyRetouch did
  // nothing for an empty selection.
  g->Output().R.SetPixel(3, 3, 0);
  g->ApplyRetouch();
  EXPECT_FALSE(g->isSelected);
  EXPECT_FALSE(g->HasRetouchLayers());
  EXPECT_EQ(test::Snap(&g->Output()), test::Snap(&g->Original()));
  EXPECT_TRUE(IsPlaceholder(g->Base(), g->GetSelection()));
}

// The textured high-pass of a flat 100 gives 127, so l = 98 and the result
// (255 x 98 + 100) >> 8 = 98, away from HP's three-pixel border; every
// other type than 0 and 2 gives the same bytes.
TEST(RetouchBuild, TexturedDetailTypes) {
  auto f = FlatDoc(40, 40, 100, 100, 100);
  TRetouchParams p = Params();
  p.prHPType = 1;
  // No feathering, so the mask is 255 up to the picture's edge and the arithmetic above holds for
  // each pixel away from the HP border.
  p.prBWidth = 0;
  f->SetRetouchParams(p);
  f->GetSelection().SelectAll();
  f->ApplyRetouch();
  EXPECT_EQ(f->Detail().R.GetPixel(20, 20), 127);
  EXPECT_EQ(f->Output().R.GetPixel(20, 20), 98);
  // In a picture of 40 rows the three border rows at the bottom are 37 to 39, so (3, 36) is the
  // corner pixel just inside the border on two sides.
  EXPECT_EQ(f->Output().B.GetPixel(3, 36), 98);

  // Picture, selection and seed are the same in each run, so two results can differ only through
  // the detail type.
  auto run = [](int32_t type) {
    auto d = MakeDoc(40, 30, 12);
    TRetouchParams q = Params();
    q.prHPType = type;
    d->SetRetouchParams(q);
    SelectEllipse(d->GetSelection(), 20, 15, 12, 10);
    ScopedRandomSource seeded(std::make_unique<MtRandomSource>(1));
    d->ApplyRetouch();
    return std::make_pair(test::Snap(&d->Detail()), test::Snap(&d->Output()));
  };
  const auto one = run(1);
  EXPECT_EQ(run(5), one);
  EXPECT_EQ(run(-3), one);
  EXPECT_NE(run(0), one);
  // The shipped texture changes the detail; without it the type gives exactly the plain detail.
  EXPECT_NE(run(2), run(0));
  TextureStore::Shared().SetPath("/nonexistent/Texture.ptx");
  // Changing the path is not enough, because the store keeps what it has already loaded; Forget
  // makes the next use read from the new path. Both calls are repeated below to restore the store,
  // which is shared by the whole process.
  TextureStore::Shared().Forget();
  EXPECT_EQ(run(2), run(0));
  TextureStore::Shared().SetPath(ProgramPath("StoredImages/Patterns/Texture.ptx"));
  TextureStore::Shared().Forget();
}

// A radius too small for one tap, zero, negative or not finite: detail 128,
// never black or picture values.
TEST(RetouchBuild, NoDetailIsNeutralDetail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Zero, negative and NaN must take the same way out as a radius that is merely too small. 1/7
  // lies just below the smallest useful radius; the 0.17 used further down is just above it.
  for (double lr : {0.0, 0.1, 1.0 / 7, -2.0, nan})
    for (int32_t type : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(lr) + " type " + std::to_string(type));
      auto f = MakeDoc(30, 20, 5);
      TRetouchParams p = Params();
      p.prLR = lr;
      p.prHPType = type;
      f->SetRetouchParams(p);
      SelectBox(f->GetSelection(), TRect{5, 5, 20, 15});
      f->ApplyRetouch();
      const TKelLayer& hp = f->Detail();
      EXPECT_EQ(test::PlaneBytes(hp.R), std::vector<uint8_t>(size_t(hp.Width()) * hp.Height(), 128));
      EXPECT_EQ(test::PlaneBytes(hp.B), std::vector<uint8_t>(size_t(hp.Width()) * hp.Height(), 128));
    }
  // The smallest radius with three taps gives detail.
  auto f = MakeDoc(30, 20, 5);
  TRetouchParams p = Params();
  p.prLR = 0.17;
  f->SetRetouchParams(p);
  SelectBox(f->GetSelection(), TRect{5, 5, 20, 15});
  f->ApplyRetouch();
  // The box {5, 5, 20, 15} gives an HP of 15 x 10 pixels.
  EXPECT_NE(test::PlaneBytes(f->Detail().R), std::vector<uint8_t>(15 * 10, 128));
}

TEST(RetouchBuild, WorkingSizes) {
  struct Case {
    int32_t fwidth, rwidth;
    TRect area;
    int32_t w, h;  // expected working size
  };
  // Without a face width the working width is rwidth and the height follows the shape: 300 / 900 x
  // 600 = 200. With one the scale is rwidth / fwidth, so 300 / 450 x 900 = 600. For the tiny face
  // width 200 / 19 is about 10.5, held to 4, hence 1200 x 4 = 4800 and 4 x 4 = 16. In the last row
  // 2100 x 4 = 8400 is cut to 8192.
  const std::vector<Case> cases = {
      {0, 300, TRect{0, 0, 900, 600}, 300, 200}, {450, 300, TRect{0, 0, 900, 600}, 600, 400},
      {400, 200, TRect{3, 2, 8, 7}, 2, 2},        // 2.5 rounds to even
      {19, 200, TRect{0, 1, 1200, 5}, 4800, 16},  // a tiny face width: 4 x the area
      {0, 0, TRect{10, 10, 40, 30}, 1, 1},        // at least 1
      {0, -50, TRect{10, 10, 40, 30}, 1, 1},     {1, 9000, TRect{0, 0, 2100, 4}, 8192, 16},  // at most 8192
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fwidth) + "/" + std::to_string(c.rwidth));
    auto f = FlatDoc(std::max(c.area.Right, 20), std::max(c.area.Bottom, 20), 90, 90, 90);
    TRetouchParams p = Params();
    p.prFwidth = c.fwidth;
    p.prRwidth = c.rwidth;
    // Feather 0 keeps the bounds equal to the selected box, on which the expected sizes are based.
    // The small radii keep the builds on wide areas quick.
    p.prBWidth = 0;
    p.prBR = 1;
    p.prPostCutOutR = 0;
    f->SetRetouchParams(p);
    SelectBox(f->GetSelection(), c.area);
    f->ApplyRetouch();
    EXPECT_EQ(f->rwidth, c.w);
    EXPECT_EQ(f->RetouchStats().WorkWidth, c.w);
    EXPECT_EQ(f->RetouchStats().WorkHeight, c.h);
    EXPECT_EQ(f->Base().Area(), c.area);
    // A flat picture survives any scaling down and up again, so a change in OP would come from
    // wrong sizes or offsets.
    EXPECT_EQ(test::Snap(&f->Output()), test::Snap(&f->Original()));
  }
}

// The random numbers used in the build must not depend on how the work is divided among threads,
// and no thread may read what another is still writing. Either would show as different bytes
// between one thread and one per processor.
TEST(RetouchBuild, SameSeedSameOutputAtEveryThreadCount) {
  auto run = [](int threads) {
    // The thread count is a setting that outlives this function, so it is put back before
    // returning.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    auto f = MakeDoc(320, 240, 21);
    TRetouchParams p = Params();
    p.prBR = 7;
    p.prRwidth = 200;
    p.prPostCutOutR = 4;
    p.prLR = 3;
    p.prBWidth = 6;
    p.prUseHContrast = true;
    p.prHCOpacity = 90;
    f->SetRetouchParams(p);
    SelectEllipse(f->GetSelection(), 160, 120, 110, 90);
    ScopedRandomSource seeded(std::make_unique<MtRandomSource>(77));
    f->ApplyRetouch();
    omp_set_num_threads(saved);
    return test::Snap(&f->Output());
  };
  EXPECT_EQ(run(1), run(omp_get_num_procs()));
}

// OR 100, LM 50, HP 140, highlight clip off.
TEST(RetouchRecomposite, ValueTable) {
  // The blended value is 73 with high contrast off and 97 with it at 255; the mask then mixes it
  // with OR. At mask 128 that gives (128 x 73 + 128 x 100) >> 8 = 86 and (128 x 97 + 128 x 100) >>
  // 8 = 98. At mask 0 OR's 100 remains.
  struct Case {
    bool use;
    int32_t opacity;
    uint8_t at255, at128, at0;
  };
  // The first two cases differ only in the opacity, which must have no effect while high contrast
  // is off.
  for (const Case& c : {Case{false, 0, 73, 86, 100}, Case{false, 255, 73, 86, 100}, Case{true, 255, 97, 98, 100}}) {
    SCOPED_TRACE(std::to_string(c.use) + " " + std::to_string(c.opacity));
    auto f = FlatDoc(3, 2, 100, 100, 100);
    TKelSelect& sel = f->GetSelection();
    // Three mask strengths side by side in the top row: 255, 128 and an untouched 0. The second
    // row stays 0 as well.
    sel.Mask.SetPixel(0, 0, 255);
    sel.Mask.SetPixel(1, 0, 128);
    sel.HasSelection = true;
    TRetouchParams p;
    p.prUseHContrast = c.use;
    p.prHCOpacity = c.opacity;
    f->SetRetouchParams(p);
    EnterStepTwoWith(*f, Flat(3, 2, 50), Flat(3, 2, 140));
    ASSERT_EQ(f->GetStep(), 2);
    for (TChannel* ch : {&f->Output().R, &f->Output().G, &f->Output().B}) {
      EXPECT_EQ(ch->GetPixel(0, 0), c.at255);
      EXPECT_EQ(ch->GetPixel(1, 0), c.at128);
      EXPECT_EQ(ch->GetPixel(2, 0), c.at0);
      EXPECT_EQ(ch->GetPixel(0, 1), c.at0);
    }
  }
}

TEST(RetouchRecomposite, PendingOrWholeAndOnlyInStepTwo) {
  auto f = FlatDoc(8, 6, 100, 100, 100);
  f->GetSelection().SelectAll();
  EnterStepTwoWith(*f, Flat(8, 6, 50), Flat(8, 6, 140));
  ASSERT_EQ(f->Output().R.GetPixel(4, 4), 73);
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 6; ++y) f->Output().R.SetPixel(x, y, 7);
  // Left, top, right, bottom with the last two exclusive: columns 2 and 3, rows 1 and 2. These
  // four pixels alone may turn to 73.
  f->AddDirtyRect(2, 1, 4, 3);
  f->RefreshOutput(true);
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 6; ++y)
      EXPECT_EQ(f->Output().R.GetPixel(x, y), (x >= 2 && x < 4 && y >= 1 && y < 3) ? 73 : 7) << x << "," << y;
  f->ResetPendingRect();
  f->RefreshOutput(true);  // empty pending rectangle: nothing
  EXPECT_EQ(f->Output().R.GetPixel(0, 0), 7);
  // Whole: OR outside SEL.
  f->GetSelection().Mask.SetPixel(7, 5, 0);
  f->RefreshOutput(false);
  EXPECT_EQ(f->Output().R.GetPixel(0, 0), 73);
  EXPECT_EQ(f->Output().R.GetPixel(7, 5), 100);

  // SetHighContrast stores only; SetHighlightClip stores and recomposites.
  const int64_t n = f->RetouchStats().Recomposites;
  // The stored contrast reaches OP at the next recomposite: the pixel still reads 73 after this
  // call and becomes 97 once SetHighlightClip has triggered one.
  f->SetHighContrast(true, 255);
  EXPECT_TRUE(f->RetouchParams().prUseHContrast);
  EXPECT_EQ(f->RetouchParams().prHCOpacity, 255);
  EXPECT_EQ(f->RetouchStats().Recomposites, n);
  EXPECT_EQ(f->Output().R.GetPixel(0, 0), 73);
  f->SetHighlightClip(false);
  EXPECT_EQ(f->RetouchStats().Recomposites, n + 1);
  EXPECT_EQ(f->Output().R.GetPixel(0, 0), 97);

  // Not while isSelected is False, nor outside step 2, nor over placeholders.
  f->ClearIsSelected();
  EXPECT_FALSE(f->isSelected);
  f->RefreshOutput(false);
  EXPECT_EQ(f->RetouchStats().Recomposites, n + 1);
  f->isSelected = true;
  f->SetStep(3);
  f->RefreshOutput(false);
  EXPECT_EQ(f->RetouchStats().Recomposites, n + 1);
  f->SetStep(1);
  // Forces the flag back on in step 1, where the layers are placeholders. The flag alone must not
  // be enough to start a recomposite.
  f->isSelected = true;
  f->RefreshOutput(false);
  EXPECT_EQ(f->RetouchStats().Recomposites, n + 1);
}

// ---- Reprocess stroke ----

TEST(RetouchReprocess, NewDetailInsideTheFeatheredStroke) {
  auto f = MakeDoc(40, 30, 14);
  TRetouchParams p = Params();
  p.prBWidth = 4;
  f->SetRetouchParams(p);
  SelectEllipse(f->GetSelection(), 20, 15, 15, 12);
  f->SetStep(2);
  ASSERT_TRUE(f->isSelected);
  // Nothing without a retouch area, only the progress with an empty stroke.
  const test::LayerSnap hp0 = test::Snap(&f->Detail());
  f->SetBrushParams(7, 255, 0, 0, 3);
  // No stroke has been painted yet, so there is no area to reprocess and HP must keep its bytes.
  f->ReprocessStroke(3.0);
  EXPECT_EQ(test::Snap(&f->Detail()), hp0);
  f->PrepareHistoryEvent(lc::kDetail);
  f->ReprocessBrushAt(18, 14);
  f->ReprocessBrushAt(21, 15);
  // Copies of the raw stroke and of the old HP, taken before ReprocessStroke works on them. The
  // reference below needs both as they were.
  const TKelSelect strokeBefore = f->GetStrokeMaskSelection();
  const TKelLayer old = f->Detail();
  const int64_t n = f->RetouchStats().Recomposites;
  f->ReprocessStroke(3.0);
  f->AddHistoryEvent(lc::kDetail, "r", 0);

  // Reference from the raster routines.
  TKelSelect stroke = strokeBefore;
  // The reference follows the engine's order: feather the stroke, take its bounds, copy OR within
  // them and run the high-pass there. Taking the bounds before feathering could give another
  // rectangle, and with it other values at the edge.
  stroke.Feather(2.0);
  const TRect b = stroke.GetBounds();
  TKelLayer source(int32_t(b.Width()), int32_t(b.Height()), b.Left, b.Top);
  source.SetSelection(&stroke);
  source.CopyFrom(f->Original());
  TKelLayer fresh(int32_t(b.Width()), int32_t(b.Height()), b.Left, b.Top);
  fresh.SetSelection(&stroke);
  fresh.HighPassRect(source, b, 3.0);
  int inner = 0, outer = 0, between = 0;
  for (int x = 0; x < 40; ++x)
    for (int y = 0; y < 30; ++y) {
      const int m = stroke.Mask.GetPixel(x, y);
      const int o = old.R.GetPixel(x, y), nw = fresh.R.GetPixel(x, y), got = f->Detail().R.GetPixel(x, y);
      // Mask 0 keeps the old detail and 255 takes the new one outright. In between the weights add
      // up to 256: with m = 128, new 140 and old 120 the result is (17920 + 15360) >> 8 = 130.
      const int expect = m == 0 ? o : m == 255 ? nw : (m * nw + (256 - m) * o) >> 8;
      EXPECT_EQ(got, expect) << x << "," << y;
      (m == 0 ? outer : m == 255 ? inner : between)++;
    }
  // The three counts prove that the stroke really had a core, a soft edge and an untouched
  // outside, so each branch of the formula was checked.
  EXPECT_GT(inner, 0);
  EXPECT_GT(between, 0);
  EXPECT_GT(outer, 0);
  // While it works, the engine has to mask by the stroke; afterwards HP must be bound to SEL
  // again, or later blends would use the wrong area.
  EXPECT_EQ(f->Detail().Selection(), &f->GetSelection());
  EXPECT_EQ(f->RetouchStats().Recomposites, n + 1);
  EXPECT_TRUE(f->PendingRect().IsEmpty());
  EXPECT_EQ(f->PaintRect(), b);
  f->ClearReprocessMask();

  // Without isSelected: nothing at all.
  f->ClearIsSelected();
  f->PrepareHistoryEvent(lc::kDetail);
  // The flag is on just while the brush marks a stroke. With a stroke present and the flag off
  // again, isSelected is the one thing left that can stop the call.
  f->isSelected = true;
  f->ReprocessBrushAt(10, 10);
  f->isSelected = false;
  const test::LayerSnap hp1 = test::Snap(&f->Detail());
  f->ReprocessStroke(3.0);
  EXPECT_EQ(test::Snap(&f->Detail()), hp1);
  f->CancelHistoryEvent(lc::kDetail);
}

// ---- Preview builds ----

struct PreviewEngine {
  std::unique_ptr<TMyFilter> f;
  explicit PreviewEngine(uint32_t seed = 31) {
    f = MakeDoc(64, 48, seed);
    TRetouchParams p = Params();
    p.prBR = 4;
    p.prLR = 2.0;
    p.prRwidth = 60;
    p.prPostCutOutR = 3.0;
    f->SetRetouchParams(p);
    SelectEllipse(f->GetSelection(), 30, 24, 20, 16);
  }
};

TEST(RetouchPreview, BuildOnAFreshEngine) {
  ResetFlags flags;
  PreviewEngine e;
  TMyFilter& f = *e.f;
  f.BuildRetouchPreview(50, 0.5);
  EXPECT_EQ(f.GetStep(), 2);
  EXPECT_EQ(f.ViewMode, 1);
  EXPECT_TRUE(f.isSelected);
  EXPECT_TRUE(f.HasRetouchLayers());
  const TRect b{10, 8, 51, 41};
  EXPECT_EQ(f.Detail().Area(), b);
  EXPECT_EQ(f.Base().Area(), b);
  EXPECT_EQ(f.GetStrokeMaskSelection().Area(), b);
  EXPECT_EQ(f.RetouchStats().WorkWidth, 20);  // Round(0.5 x 41) = 20
  // 0.5 x 33 = 16.5, which also rounds to the even neighbour, 16.
  EXPECT_EQ(f.RetouchStats().WorkHeight, 16);
  // Unlike the LM built by the step change, the preview's LM has no stroke coverage plane
  // attached.
  EXPECT_EQ(f.Base().StrokeCoverage(), nullptr);
  EXPECT_EQ(f.Base().Selection(), &f.GetSelection());
  EXPECT_NE(test::Snap(&f.Output()), test::Snap(&f.Original()));

  PreviewEngine empty;
  empty.f->GetSelection().Clear();
  // Set beforehand so that the check sees the build switch it off, and not merely a flag that was
  // false from the start.
  empty.f->isSelected = true;
  empty.f->BuildRetouchPreview(50, 0.5);
  EXPECT_FALSE(empty.f->isSelected);
}

TEST(RetouchPreview, UpdateRebuildsByTheFlags) {
  // The first three flags are the input, the last two the expected rebuilds. The flag all asks for
  // both layers whatever the other two say.
  struct Case {
    const char* name;
    bool detail, base, all;
    bool rebuildBase, rebuildDetail;
  };
  const std::vector<Case> cases = {
      {"none", false, false, false, false, false}, {"base", false, true, false, true, false},
      {"detail", true, false, false, false, true}, {"both", true, true, false, true, true},
      {"all", false, false, true, true, true},     {"all and base", false, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFlags flags;
    PreviewEngine e;
    TMyFilter& f = *e.f;
    f.BuildRetouchPreview(100, 0.5);
    // The addresses are kept because a rebuild has to refill the same layer objects; a pointer
    // held elsewhere must stay valid.
    TKelLayer* const lm = &f.Base();
    TKelLayer* const hp = &f.Detail();
    const test::LayerSnap lm0 = test::Snap(lm), hp0 = test::Snap(hp);
    const auto stats = f.RetouchStats();
    // A changed picture shows which layer was rebuilt.
    for (int x = 0; x < 64; ++x)
      for (int y = 0; y < 48; ++y) f.Original().G.SetPixel(x, y, uint8_t(x * y));
    Globals().RetouchDetailDirty = c.detail;
    Globals().RetouchBaseDirty = c.base;
    Globals().RetouchRebuildAll = c.all;
    f.UpdateRetouchPreview(100, 0.5);
    EXPECT_EQ(&f.Base(), lm);
    EXPECT_EQ(&f.Detail(), hp);
    EXPECT_EQ(test::Snap(lm) != lm0, c.rebuildBase);
    EXPECT_EQ(test::Snap(hp) != hp0, c.rebuildDetail);
    EXPECT_EQ(f.RetouchStats().BaseBuilds - stats.BaseBuilds, c.rebuildBase ? 1 : 0);
    EXPECT_EQ(f.RetouchStats().DetailBuilds - stats.DetailBuilds, c.rebuildDetail ? 1 : 0);
    // One recomposite in each case, even when neither layer was rebuilt.
    EXPECT_EQ(f.RetouchStats().Recomposites - stats.Recomposites, 1);
    EXPECT_FALSE(Globals().RetouchDetailDirty || Globals().RetouchBaseDirty || Globals().RetouchRebuildAll);
  }
}

// Stands in for a progress bar and can fail on demand. throwAt counts steps from 1, and 0 means no
// failure. The step count is not reset by SetTotal and passes throwAt once, so the target fails a
// single time and accepts what the engine reports while cleaning up.
class RecordingProgress final : public IProgress {
 public:
  void SetTotal(int64_t parts) override {
    total = parts;
    position = 0;
  }
  void Step(int64_t parts) override {
    ++steps;
    if (throwAt > 0 && steps == throwAt) {
      // The failing step does not move the position. With total 10 and position 8, a refused step
      // of 2 would have filled the bar, so Full still accepts it.
      refused = position + parts >= total;
      throw std::runtime_error("progress target failed");
    }
    position += parts;
  }
  // Full, or the step that would have filled it was the one that failed.
  bool Full() const { return total > 0 && (position >= total || refused); }
  int64_t total = 0, position = 0, steps = 0, throwAt = 0;
  bool refused = false;
};

// The target is registered process-wide as a plain pointer. Declare this after the progress
// object: it is then destroyed first and the pointer is withdrawn while the object still exists.
struct ScopedProgress {
  explicit ScopedProgress(IProgress* p) { SetProgressTargets(p, nullptr); }
  ~ScopedProgress() { SetProgressTargets(nullptr, nullptr); }
};

TEST(RetouchPreview, StopGeometryAndRadius) {
  // A plain high-pass that writes nothing stops the update, flags left set.
  {
    ResetFlags flags;
    PreviewEngine e;
    TMyFilter& f = *e.f;
    f.BuildRetouchPreview(100, 0.5);
    TRetouchParams p = f.RetouchParams();
    // Radius 0 leaves the plain high-pass with nothing to write, which is what stops the update
    // here.
    p.prLR = 0;
    f.SetRetouchParams(p);
    const test::DocSnap before = test::SnapDoc(f);
    const auto stats = f.RetouchStats();
    Globals().RetouchDetailDirty = true;
    Globals().RetouchBaseDirty = true;
    RecordingProgress progress;
    ScopedProgress scoped(&progress);
    f.UpdateRetouchPreview(100, 0.5);
    // Even a stopped update has to fill its bar, otherwise the display would stay at a partial
    // value. The total for this picture is (64 + 48) x 9 + 600 = 1608.
    EXPECT_TRUE(progress.Full());
    EXPECT_EQ(progress.total, (64 + 48) * 9 + 600);
    EXPECT_EQ(f.RetouchStats().Recomposites, stats.Recomposites);
    // The flags stay set because the work they ask for was not done; the next successful update
    // has to pick it up.
    EXPECT_TRUE(Globals().RetouchDetailDirty && Globals().RetouchBaseDirty);
    EXPECT_EQ(test::SnapDoc(f), before);
    // The textured detail takes 128 instead.
    p.prHPType = 1;
    f.SetRetouchParams(p);
    f.UpdateRetouchPreview(100, 0.5);
    EXPECT_FALSE(Globals().RetouchDetailDirty);
    EXPECT_EQ(test::PlaneBytes(f.Detail().R), std::vector<uint8_t>(41 * 33, 128));
  }
  // A moved selection rebuilds both without flags.
  {
    ResetFlags flags;
    PreviewEngine e;
    TMyFilter& f = *e.f;
    f.BuildRetouchPreview(100, 0.5);
    const auto stats = f.RetouchStats();
    // Moves the centre from (30, 24) to (34, 22), so the bounds become columns 14 to 54 and rows 6
    // to 38. No flag is set: the engine has to notice that its layers no longer fit the selection.
    SelectEllipse(f.GetSelection(), 34, 22, 20, 16);
    f.UpdateRetouchPreview(100, 0.5);
    EXPECT_EQ(f.RetouchStats().BaseBuilds - stats.BaseBuilds, 1);
    EXPECT_EQ(f.RetouchStats().DetailBuilds - stats.DetailBuilds, 1);
    EXPECT_EQ(f.Detail().Area(), (TRect{14, 6, 55, 39}));
    EXPECT_EQ(f.Base().Area(), (TRect{14, 6, 55, 39}));
  }
  // The blur radius is Round(prBR x Percent / 100), at least 1.
  {
    // Returns LM for a radius and a percentage, with a fixed seed, so equal snapshots mean equal
    // effective blur radii.
    auto base = [](int32_t br, int32_t percent) {
      ResetFlags flags;
      PreviewEngine e;
      TRetouchParams p = e.f->RetouchParams();
      p.prBR = br;
      e.f->SetRetouchParams(p);
      ScopedRandomSource seeded(std::make_unique<MtRandomSource>(5));
      e.f->BuildRetouchPreview(percent, 0.5);
      return test::Snap(&e.f->Base());
    };
    EXPECT_EQ(base(1, 25), base(1, 100));  // 0.25 -> at least 1
    EXPECT_EQ(base(0, 100), base(1, 100));
    EXPECT_EQ(base(5, 50), base(2, 100));  // 2.5 rounds to even
    // Guards the line above: if radii 2 and 3 gave the same LM, the rounding check would prove
    // nothing.
    EXPECT_NE(base(5, 50), base(3, 100));
  }
}

// ---- Failure safety ----

TEST(RetouchFailure, AFailingProgressTargetLeavesAConsistentDocument) {
  ResetFlags flags;
  // The counts place the failure early, in the middle and late in the work. A build with fewer
  // steps than n finishes normally, which is why the checks for a failed state depend on threw.
  for (int64_t n : {1, 2, 3, 5, 8, 20, 60, 150}) {
    SCOPED_TRACE(n);
    // Full build.
    {
      auto f = MakeDoc(48, 40, 3);
      f->SetRetouchParams(Params());
      SelectEllipse(f->GetSelection(), 24, 20, 16, 14);
      RecordingProgress progress;
      progress.throwAt = n;
      ScopedProgress scoped(&progress);
      bool threw = false;
      try {
        f->ApplyRetouch();
      } catch (const std::runtime_error&) {
        threw = true;
      }
      EXPECT_TRUE(progress.Full());
      if (threw) {
        EXPECT_TRUE(IsPlaceholder(f->Base(), f->GetSelection()));
        EXPECT_TRUE(IsPlaceholder(f->Detail(), f->GetSelection()));
        EXPECT_FALSE(f->HasRetouchLayers());
        EXPECT_FALSE(f->isSelected);
        EXPECT_EQ(test::Snap(&f->Output()), test::Snap(&f->Original()));
      }
      // The same document must remain usable after the failure: a stroke can be opened and
      // recorded, giving the starting caption plus one.
      progress.throwAt = 0;
      f->SetBrushParams(5, 128, 255, MakeColor(1, 2, 3), 1);
      f->PrepareHistoryEvent(f->GetDisplayCode());
      f->ColorBrushAt(10, 10);
      f->AddHistoryEvent(f->GetDisplayCode(), "c", 0);
      EXPECT_EQ(f->FillHistoryList().Captions.size(), 2u);
    }
    // Step 2 through a failing build.
    {
      auto f = MakeDoc(48, 40, 3);
      f->SetRetouchParams(Params());
      SelectEllipse(f->GetSelection(), 24, 20, 16, 14);
      RecordingProgress progress;
      progress.throwAt = n;
      ScopedProgress scoped(&progress);
      try {
        f->SetStep(2);
      } catch (const std::runtime_error&) {
        // The step change itself stands even when the build fails. The document is then in step 2
        // without a retouch, as it would be with an empty SEL, and shows OP.
        EXPECT_EQ(f->GetDisplayCode(), lc::kOutput);
        EXPECT_FALSE(f->isSelected);
      }
      EXPECT_TRUE(progress.Full());
      EXPECT_EQ(f->GetStep(), 2);
      EXPECT_FALSE(f->IsHistoryBusy());
    }
    // Preview build.
    {
      PreviewEngine e;
      RecordingProgress progress;
      progress.throwAt = n;
      ScopedProgress scoped(&progress);
      // Requests both layers on an engine that has none yet. After a failure the flag must still
      // be set, so that the next update tries again.
      Globals().RetouchRebuildAll = true;
      bool threw = false;
      try {
        e.f->UpdateRetouchPreview(100, 0.5);
      } catch (const std::runtime_error&) {
        threw = true;
      }
      EXPECT_TRUE(progress.Full());
      if (threw) {
        EXPECT_TRUE(IsPlaceholder(e.f->Base(), e.f->GetSelection()));
        EXPECT_FALSE(e.f->HasRetouchLayers());
        EXPECT_FALSE(e.f->isSelected);
        EXPECT_TRUE(Globals().RetouchRebuildAll);
      }
      // A failed run leaves the rebuild flag on by design, so it is reset here before the next
      // count; the ResetFlags object acts only at the ends of the whole test.
      ResetGlobals();
    }
    // Reprocess.
    {
      auto f = MakeDoc(48, 40, 3);
      f->SetRetouchParams(Params());
      SelectEllipse(f->GetSelection(), 24, 20, 16, 14);
      f->SetStep(2);
      f->SetBrushParams(5, 255, 0, 0, 3);
      f->PrepareHistoryEvent(lc::kDetail);
      f->ReprocessBrushAt(24, 20);
      const test::LayerSnap hp = test::Snap(&f->Detail());
      RecordingProgress progress;
      progress.throwAt = n;
      ScopedProgress scoped(&progress);
      bool threw = false;
      try {
        f->ReprocessStroke(2.0);
      } catch (const std::runtime_error&) {
        threw = true;
      }
      EXPECT_TRUE(progress.Full());
      EXPECT_EQ(f->Detail().Selection(), &f->GetSelection());
      if (threw) {
        // A failed reprocess stroke keeps the retouch, unlike a failed build: HP has its old
        // bytes, isSelected stays true and the layers are not replaced by placeholders.
        EXPECT_EQ(test::Snap(&f->Detail()), hp);
        EXPECT_TRUE(f->isSelected);
      }
      f->CancelHistoryEvent(lc::kDetail);
    }
  }
}

// Without a texture file the textured detail type equals the plain one at all
// three places that fill the texture: the full build, the rebuild inside a
// reprocess stroke and the preview engine's build; one report for them all.
TEST(RetouchTexture, MissingTextureSkipsTheBlendAtEveryCallSite) {
  // Counts error messages instead of showing them.
  struct Messages final : IMessageTarget {
    int count = 0;
    void ShowError(const std::string&) override { ++count; }
  } messages;
  SetMessageTarget(&messages);
  TextureStore::Shared().SetPath("/nonexistent/Texture.ptx");
  TextureStore::Shared().Forget();
  // HP shows the texture directly and OP shows it after the recomposite; comparing both catches a
  // blend that is skipped in one place only.
  auto snap = [](TMyFilter& f) { return std::make_pair(test::Snap(&f.Detail()), test::Snap(&f.Output())); };
  auto full = [&](int32_t type) {
    auto d = MakeDoc(40, 30, 12);
    TRetouchParams q = Params();
    q.prHPType = type;
    d->SetRetouchParams(q);
    SelectEllipse(d->GetSelection(), 20, 15, 12, 10);
    ScopedRandomSource seeded(std::make_unique<MtRandomSource>(1));
    d->ApplyRetouch();
    return snap(*d);
  };
  auto stroke = [&](int32_t type) {
    auto d = MakeDoc(40, 30, 14);
    TRetouchParams q = Params();
    q.prBWidth = 4;
    q.prHPType = type;
    d->SetRetouchParams(q);
    SelectEllipse(d->GetSelection(), 20, 15, 15, 12);
    // Seeded before the step change, so the build and the reprocess stroke draw from one sequence
    // that is the same for each type.
    ScopedRandomSource seeded(std::make_unique<MtRandomSource>(1));
    d->SetStep(2);
    d->SetBrushParams(7, 255, 0, 0, 3);
    d->PrepareHistoryEvent(lc::kDetail);
    d->ReprocessBrushAt(18, 14);
    d->ReprocessBrushAt(21, 15);
    d->ReprocessStroke(3.0);
    d->AddHistoryEvent(lc::kDetail, "r", 0);
    return snap(*d);
  };
  auto preview = [&](int32_t type) {
    PreviewEngine e;
    TRetouchParams q = e.f->RetouchParams();
    q.prHPType = type;
    e.f->SetRetouchParams(q);
    ScopedRandomSource seeded(std::make_unique<MtRandomSource>(1));
    e.f->BuildRetouchPreview(50, 0.5);
    return snap(*e.f);
  };
  // Many builds with the file missing, before the comparisons. If each failed load were reported,
  // the count below would be at least 20 instead of 1.
  for (int i = 0; i < 20; ++i) preview(2);
  EXPECT_EQ(full(2), full(0));
  EXPECT_EQ(stroke(2), stroke(0));
  EXPECT_EQ(preview(2), preview(0));
  EXPECT_EQ(messages.count, 1);
  // With the texture the three places do blend it.
  TextureStore::Shared().SetPath(ProgramPath("StoredImages/Patterns/Texture.ptx"));
  // Drops the remembered failed load, so the restored path is tried and the following runs get the
  // real texture.
  TextureStore::Shared().Forget();
  EXPECT_NE(full(2), full(0));
  EXPECT_NE(stroke(2), stroke(0));
  EXPECT_NE(preview(2), preview(0));
  // Still the one message from before: loading the existing texture reports nothing.
  EXPECT_EQ(messages.count, 1);
  // The message target is a local object, so it has to be unregistered before the function returns
  // and destroys it.
  SetMessageTarget(nullptr);
}

}  // namespace
}  // namespace vz
