// Effect operations of the document on the view buffer (previews) and on the
// displayed layer (applied), and the sharpen and shadow/highlight caches.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>

#include "engine/effect_errors.h"
#include "engine/layer_codes.h"
#include "engine/my_filter.h"
#include "engine_fixture.h"
#include "platform/core/progress.h"

namespace vz {
namespace {

using test::MakeDoc;

// Joins the R, G and B planes one after the other, so a w x h layer gives 3 * w * h bytes. Alpha
// is left out: a test that compares two results of this function says nothing about the alpha
// plane.
std::vector<uint8_t> Rgb(const TKelLayer& l) {
  std::vector<uint8_t> v;
  for (const TChannel* c : {&l.R, &l.G, &l.B}) {
    const auto b = test::PlaneBytes(*c);
    v.insert(v.end(), b.begin(), b.end());
  }
  return v;
}

// SEL with mask values 0, partial and 255 over a 64 x 48 picture.
void MixedSelection(TMyFilter& f) {
  // The mask is cleared first and the hard mask is derived last, because HardMaskFromChannel reads
  // the finished mask.
  TKelSelect& sel = f.GetSelection();
  sel.Clear();
  // Columns 6 to 19 are fully selected. From column 20 on the value varies and wraps at 256: (20,
  // 5) gives 140 + 15 = 155, while (28, 20) gives 196 + 60 = 256, which becomes 0. Unselected
  // pixels therefore also occur inside the painted block, not just around it.
  for (int32_t x = 6; x < 50; ++x)
    for (int32_t y = 5; y < 40; ++y) sel.Mask.SetPixel(x, y, uint8_t(x < 20 ? 255 : (x * 7 + y * 3) % 256));
  sel.HasSelection = true;
  sel.HardMaskFromChannel(sel.Mask, 0);
}

TKelLayer::TToneZone Zone(int32_t t1, int32_t t2, int32_t t3, int32_t t4, double gamma, double opacity) {
  TKelLayer::TToneZone z;
  z.Points = TChannel::TTonePoints{t1, t2, t3, t4};
  z.Gamma = gamma;
  z.Opacity = opacity;
  return z;
}

// Only the two strengths vary between tests: w is the opacity of the shadow zone, which the cache
// tests count as zone 1, and t that of the highlight zone, zone 2. A strength of 0 is the case in
// which a zone's pass can be skipped.
TMyFilter::TShadowHighlightSettings Settings(double w, double t) {
  TMyFilter::TShadowHighlightSettings s;
  s.Saturation = 20;
  s.Radius = 6;
  s.Shadow = Zone(0, 30, 70, 120, 0.7, w);
  s.Highlight = Zone(140, 190, 230, 255, 1.4, t);
  return s;
}

// Runs one operation with the same arguments on the view buffer and then on the output layer, and
// expects identical colour bytes. A new effect can be covered by adding a row to the table, as
// long as its target code can be passed in.
TEST(EffectOperations, PreviewEqualsApply) {
  using Op = std::function<void(TMyFilter&, int32_t)>;
  const std::array<int32_t, 4> red{10, -20, 5, 0}, green{-7, 12, 30, 0}, blue{0, 4, -25, 0};
  const struct {
    const char* name;
    Op op;
  } cases[] = {
      {"adjust colour",
       [&](TMyFilter& f, int32_t t) { f.ApplyAdjustColor(red, green, blue, 9, -6, 14, 140, 11, true, t); }},
      {"levels",
       [](TMyFilter& f, int32_t t) {
         f.ApplyLevels(10, 240, 5, 250, {0, 255, 10, 255}, {20, 230, 0, 255}, {0, 200, 0, 240}, 1.3, t);
       }},
      {"desaturate", [](TMyFilter& f, int32_t t) { f.Desaturate(t); }},
      {"sepia", [](TMyFilter& f, int32_t t) { f.ApplySepia(30, 25, 0, t); }},
      {"red eye", [](TMyFilter& f, int32_t t) { f.ApplyRedEye(25, 0.34, t); }},
      {"unsharp", [](TMyFilter& f, int32_t t) { f.ApplyUnsharp(2, t, 3.0, 0.8, 1.0); }},
      {"shadow/highlight", [](TMyFilter& f, int32_t t) { f.ApplyShadowHighlight(Settings(0.6, 0.5), 1.0, t); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = MakeDoc(64, 48, 21);
    MixedSelection(*f);
    // Scale 100 over the full 64 x 48 rectangle gives a view buffer of the document's size, so the
    // two results can be compared byte by byte without any scaling in between.
    f->BuildViewBuffer(100, TPoint{0, 0}, TRect{0, 0, 64, 48});
    ASSERT_EQ(f->ViewBuffer()->Width(), 64);
    f->BeginEffect(layer_code::kViewBuffer);
    c.op(*f, layer_code::kViewBuffer);
    // Taken after the preview and before the applied call, so the difference checked below comes
    // from the applied call alone.
    const std::vector<uint8_t> before = Rgb(f->Output());
    c.op(*f, layer_code::kOutput);
    EXPECT_NE(Rgb(f->Output()), before) << "the operation changes the picture";
    EXPECT_EQ(Rgb(*f->ViewBuffer()), Rgb(f->Output()));
  }
}

// Checks a rejected target first and a selected one afterwards on the same document, which works
// because the rejected call must leave the document unchanged.
TEST(EffectOperations, DesaturateTargets) {
  auto f = MakeDoc(30, 20, 2);
  const test::DocSnap before = test::SnapDoc(*f);
  try {
    f->Desaturate(layer_code::kOriginal);
    // ADD_FAILURE records the failure without throwing or returning, so the snapshot comparison
    // below still runs.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Desaturate: Unsupported Layer");
  }
  EXPECT_EQ(test::SnapDoc(*f), before);

  TKelSelect& sel = f->GetSelection();
  // Selects six pixels in a single row, x = 3 to 8 at y = 4.
  for (int32_t x = 3; x < 9; ++x) sel.Mask.SetPixel(x, 4, 255);
  sel.HasSelection = true;
  f->Desaturate(layer_code::kOutput);
  for (int32_t x = 0; x < 30; ++x)
    for (int32_t y = 0; y < 20; ++y) {
      const bool inside = y == 4 && x >= 3 && x < 9;
      const TKelLayer& o = f->Output();
      const bool changed = o.R.GetPixel(x, y) != f->Original().R.GetPixel(x, y) ||
                           o.G.GetPixel(x, y) != f->Original().G.GetPixel(x, y) ||
                           o.B.GetPixel(x, y) != f->Original().B.GetPixel(x, y);
      // Strict only outside the selection, where every channel must still equal the original.
      // Nothing is asserted here about the selected pixels.
      if (!inside) {
        ASSERT_FALSE(changed) << x << "," << y;
      }
    }
  // The rectangle is half open: the last selected column is 8, so Right is 9.
  EXPECT_EQ(f->PaintRect().Left, 3);
  EXPECT_EQ(f->PaintRect().Right, 9);
}

// With both opacities at 0 the call must also leave no history or pending rectangle behind, not
// merely produce an identical picture.
TEST(EffectOperations, ShadowHighlightWithBothStrengthsZeroDoesNothingOnTheLayer) {
  auto f = MakeDoc(40, 30, 3);
  const test::DocSnap before = test::SnapDoc(*f);
  f->ApplyShadowHighlight(Settings(0, 0), 1.0, layer_code::kOutput);
  EXPECT_EQ(test::SnapDoc(*f), before);
  EXPECT_TRUE(f->HistoryRect().IsEmpty());
  EXPECT_TRUE(f->PendingRect().IsEmpty());
}

TEST(EffectOperations, DustRemovalTargets) {
  auto f = MakeDoc(40, 30, 4);
  const test::DocSnap before = test::SnapDoc(*f);
  // Code 3 is not an effect target; BeginEffect remembers it as -1 in the effect backup tests. The
  // call has to return without touching the document.
  f->ApplyDustRemoval(2, 10, 3);
  f->ApplyDustRemoval(2, 10, layer_code::kViewBuffer);  // no view buffer, no backup
  EXPECT_EQ(test::SnapDoc(*f), before);
  EXPECT_TRUE(f->HistoryRect().IsEmpty());

  // On the layer, inside a prepared history event: the before-copy is the source.
  TKelLayer expect(40, 30);
  // The expected picture is computed before the operation, while the output layer still holds the
  // unfiltered pixels that RemoveDust reads as its source.
  expect.CopyFrom(f->Output());
  expect.RemoveDust(f->Output(), 2, 10);
  {
    HistoryTransaction tx(*f, layer_code::kOutput);
    // The transaction must have prepared the event before the filter runs, since the filter takes
    // its source pixels from the event's before-copy.
    ASSERT_TRUE(f->History().Busy);
    f->ApplyDustRemoval(2, 10, layer_code::kOutput);
    // Without a selection the history rectangle covers the whole 40 x 30 picture.
    EXPECT_EQ(f->HistoryRect(), (TRect{0, 0, 40, 30}));
    EXPECT_TRUE(f->PendingRect().IsEmpty());
    tx.Commit("dust", 0);
  }
  EXPECT_EQ(Rgb(f->Output()), Rgb(expect));

  // The preview reads the view buffer's own backup.
  f->BuildViewBuffer(100, TPoint{0, 0}, TRect{0, 0, 40, 30});
  f->BeginEffect(layer_code::kViewBuffer);
  // Computed before the preview call, which overwrites the view buffer. BeginEffect has just made
  // the backup, so source and target still hold the same pixels here.
  TKelLayer view(40, 30);
  view.CopyFrom(*f->ViewBuffer());
  view.RemoveDust(*f->EffectBackup(), 2, 10);
  f->ApplyDustRemoval(2, 10, layer_code::kViewBuffer);
  EXPECT_EQ(Rgb(*f->ViewBuffer()), Rgb(view));
}

TEST(EffectOperations, SoftBlurWorksOnATenthSizeCopy) {
  auto f = MakeDoc(1000, 800, 5);
  int32_t seenW = 0, seenH = 0;
  double seenSigma = 0;
  TRect seenRect;
  // The probe reports the working layer, its rectangle and the sigma from inside the operation,
  // values that the finished picture cannot show.
  f->EffectProbes.SoftBlur = [&](const TKelLayer& work, const TRect& rect, double sigma) {
    seenW = work.Width(), seenH = work.Height(), seenSigma = sigma, seenRect = rect;
  };
  const std::vector<uint8_t> before = Rgb(f->Output());
  f->ApplySoftBlur(3, 7, 20.0, 0.6, 11);
  // Size and sigma shrink by the same factor of ten: 1000 x 800 becomes 100 x 80, and sigma 20.0
  // becomes 2.0.
  EXPECT_EQ(seenW, 100);
  EXPECT_EQ(seenH, 80);
  EXPECT_DOUBLE_EQ(seenSigma, 2.0);
  EXPECT_EQ(seenRect, (TRect{0, 0, 100, 80}));
  EXPECT_NE(Rgb(f->Output()), before);
  // The history rectangle is in document coordinates, not in those of the small working copy.
  EXPECT_EQ(f->HistoryRect(), (TRect{0, 0, 1000, 800}));
}

// An active selection whose mask is empty (a detection that found no face):
// nothing changes and the flags stay on.
TEST(EffectOperations, ActiveButEmptySelectionChangesNothing) {
  auto f = MakeDoc(48, 32, 6);
  f->GetSelection().Clear();
  // The flag is set after Clear and before BuildViewBuffer, so that the view's own selection is
  // active too; the assertion below confirms it.
  f->GetSelection().HasSelection = true;
  f->BuildViewBuffer(100, TPoint{0, 0}, TRect{0, 0, 48, 32});
  ASSERT_TRUE(f->ViewSelection()->HasSelection);
  f->BeginEffect(layer_code::kViewBuffer);
  const std::vector<uint8_t> view = Rgb(*f->ViewBuffer());
  const test::DocSnap doc = test::SnapDoc(*f);
  // Looks at the document's selection and the view's selection, because an operation could switch
  // off either one.
  auto flagsOn = [&] { return f->GetSelection().HasSelection && f->ViewSelection()->HasSelection; };
  const std::array<int32_t, 4> r{20, 0, 0, 0};
  std::vector<std::function<void(int32_t)>> ops = {
      [&](int32_t t) { f->ApplyAdjustColor(r, r, r, 10, 0, 0, 128, 20, false, t); },
      [&](int32_t t) { f->ApplyLevels(20, 200, 0, 255, {}, {}, {}, 1.5, t); },
      [&](int32_t t) { f->Desaturate(t == layer_code::kViewBuffer ? t : layer_code::kOutput); },
      [&](int32_t t) { f->ApplySepia(30, 25, 0, t); },
      [&](int32_t t) { f->ApplyRedEye(25, 0.3, t); },
      [&](int32_t t) { f->ApplyUnsharp(0, t, 3, 1.0, 1.0); },
      [&](int32_t t) { f->ApplyShadowHighlight(Settings(0.5, 0.5), 1.0, t); },
  };
  for (std::size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    // Puts the backup into the view buffer before each preview, so a change made by one operation
    // cannot be blamed on the next.
    f->RestoreEffectTarget();
    EXPECT_NO_THROW(ops[i](layer_code::kViewBuffer));
    EXPECT_TRUE(flagsOn());
    EXPECT_EQ(Rgb(*f->ViewBuffer()), view);
    EXPECT_NO_THROW(ops[i](layer_code::kOutput));
    EXPECT_TRUE(flagsOn());
    EXPECT_EQ(test::SnapDoc(*f), doc);
  }
  // The cached preview paths are exercised separately from the direct operations above. Unsharp
  // runs once with a rebuild and once without, and its session is ended before the
  // shadow/highlight session begins.
  ASSERT_TRUE(f->BeginUnsharp());
  f->PreviewUnsharp(0, true, 3, 1, 1);
  f->PreviewUnsharp(0, false, 3, 1, 1);
  f->EndUnsharp();
  ASSERT_TRUE(f->BeginShadowHighlight());
  f->PreviewShadowHighlight(Settings(0.5, 0.5), 1.0, true, true, true, true, true);
  f->EndShadowHighlight();
  EXPECT_TRUE(flagsOn());
  EXPECT_EQ(Rgb(*f->ViewBuffer()), view);
}

// The expected picture comes from calling ColorBalance directly on a copy of the output layer with
// the same arguments. In steps 2 and 3 the adjustment must survive as it is, without being
// replaced by a recomposite.
TEST(EffectOperations, AdjustColorOutsideStepOneKeepsTheAdjustment) {
  for (int32_t step : {2, 3}) {
    SCOPED_TRACE(step);
    auto f = MakeDoc(24, 16, 7);
    f->isSelected = true;
    test::EnterStepThroughState(*f, step, 40);
    ASSERT_EQ(f->GetStep(), step);
    // Displaying the output layer makes it the layer that is adjusted; the next test shows that a
    // displayed base layer leads to a recomposite instead.
    f->SetDisplayedLayer(layer_code::kOutput);
    TKelLayer expect(24, 16);
    expect.CopyFrom(f->Output());
    const std::array<int32_t, 4> r{30, 0, 0, 0}, z{0, 0, 0, 0};
    expect.ColorBalance(r, z, z, 0, 0, 0, 128, 0, false, false);
    f->ApplyAdjustColor(r, z, z, 0, 0, 0, 128, 0, false, layer_code::kOutput);
    EXPECT_EQ(Rgb(f->Output()), Rgb(expect));
    EXPECT_TRUE(f->PendingRect().IsEmpty());
  }
}

// In step 2 only an input of the recomposite (here LM) is recomposited after
// the adjustment, over the pending rectangle; OP displayed is not.
TEST(EffectOperations, StepTwoRecompositesOnlyAnInputOfTheRecomposite) {
  const std::array<int32_t, 4> r{30, 0, 0, 0}, z{0, 0, 0, 0};
  for (int32_t shown : {layer_code::kBase, layer_code::kOutput}) {
    SCOPED_TRACE(shown);
    auto f = MakeDoc(24, 16, 7);
    TKelSelect& sel = f->GetSelection();
    sel.Clear();
    for (int32_t x = 4; x < 12; ++x)
      for (int32_t y = 3; y < 9; ++y) sel.Mask.SetPixel(x, y, 255);
    sel.HasSelection = true;
    sel.HardMaskFromChannel(sel.Mask, 0);
    f->isSelected = true;
    test::EnterStepThroughState(*f, 2, 40);
    ASSERT_EQ(f->GetStep(), 2);
    f->SetDisplayedLayer(shown);
    ASSERT_EQ(f->GetDisplayCode(), shown);
    // Only the difference of this counter is used, since entering step 2 may already have
    // recomposited.
    const int64_t before = f->RetouchStats().Recomposites;
    const std::vector<uint8_t> output = Rgb(f->Output());
    f->ApplyAdjustColor(r, z, z, 0, 0, 0, 128, 0, false, layer_code::kOutput);
    // With the base layer displayed the output is rebuilt once from the changed input. With the
    // output displayed a rebuild would overwrite the adjustment, so the count must stay the same.
    EXPECT_EQ(f->RetouchStats().Recomposites - before, shown == layer_code::kBase ? 1 : 0);
    EXPECT_NE(Rgb(f->Output()), output) << "OP shows the adjustment either way";
    EXPECT_TRUE(f->PendingRect().IsEmpty());
  }
}

// Dust removal on OR in step 2 recomposites the whole picture.
TEST(EffectOperations, DustRemovalOnTheOriginalRecompositesInStepTwo) {
  auto f = MakeDoc(24, 16, 12);
  f->GetSelection().SelectAll();
  f->isSelected = true;
  test::EnterStepThroughState(*f, 2, 41);
  ASSERT_EQ(f->GetStep(), 2);
  const int64_t before = f->RetouchStats().Recomposites;
  {
    HistoryTransaction tx(*f, layer_code::kOriginal);
    f->ApplyDustRemoval(1, 5, layer_code::kOriginal);
    EXPECT_EQ(f->HistoryRect(), (TRect{0, 0, 24, 16}));
    tx.Commit("dust", 0);
  }
  // Read after the transaction has closed, so the count of one covers the filter, the commit and
  // the end of the transaction together.
  EXPECT_EQ(f->RetouchStats().Recomposites - before, 1);
}

// ---- Caches ----

struct ShFixture {
  // Holds a document with a view buffer and an effect backup, ready for a shadow/highlight
  // session. The selection has to be set before the view buffer is built so that the view gets it
  // as well. Calling BeginShadowHighlight is left to each test.
  std::unique_ptr<TMyFilter> f = MakeDoc(80, 60, 8);
  explicit ShFixture(bool selection = false) {
    if (selection) MixedSelection(*f);
    f->BuildViewBuffer(100, TPoint{0, 0}, TRect{0, 0, 80, 60});
    f->BeginEffect(layer_code::kViewBuffer);
  }
  // The flags mean, in order: zone 1 changed, zone 1 full, zone 1 re-blend, zone 2 full, zone 2
  // re-blend. The view is restored first, so successive previews do not pile up on each other.
  std::vector<uint8_t> Preview(const TMyFilter::TShadowHighlightSettings& s, bool a, bool b, bool c, bool d, bool e) {
    f->RestoreEffectTarget();
    f->PreviewShadowHighlight(s, 1.0, a, b, c, d, e);
    return Rgb(*f->ViewBuffer());
  }
  // Reference result of the uncached operation, made from the same restored view as Preview.
  std::vector<uint8_t> Applied(const TMyFilter::TShadowHighlightSettings& s) {
    f->RestoreEffectTarget();
    f->ApplyShadowHighlight(s, 1.0, layer_code::kViewBuffer);
    return Rgb(*f->ViewBuffer());
  }
  std::array<int64_t, 4> Passes() const {
    const auto& p = f->EffectProbes;
    return {p.Zone1Full, p.Zone1Reblend, p.Zone2Full, p.Zone2Reblend};
  }
};

TEST(ShadowHighlightCache, AllFlagsGiveTheAppliedPicture) {
  for (bool selection : {false, true}) {
    SCOPED_TRACE(selection);
    ShFixture x(selection);
    ASSERT_TRUE(x.f->BeginShadowHighlight());
    const auto s = Settings(0.6, 0.45);
    // Both calls restore the view first and return their own copy of the bytes, so the order in
    // which the compiler evaluates them does not matter.
    EXPECT_EQ(x.Preview(s, true, true, true, true, true), x.Applied(s));
  }
}

TEST(ShadowHighlightCache, AFreshBeginGivesTheAllFlagsPictureWhateverTheFlags) {
  const auto s = Settings(0.6, 0.45);
  std::vector<uint8_t> all;
  {
    ShFixture x;
    ASSERT_TRUE(x.f->BeginShadowHighlight());
    all = x.Preview(s, true, true, true, true, true);
  }
  // Runs through all 32 combinations of the five flags, bit 0 being the first flag. Mask 0 claims
  // that nothing changed, yet after a fresh begin the caches hold nothing to reuse and must be
  // built anyway.
  for (int mask = 0; mask < 32; ++mask) {
    SCOPED_TRACE(mask);
    ShFixture x;
    ASSERT_TRUE(x.f->BeginShadowHighlight());
    // Each masked bit converts to bool: mask 9, for example, sets the first and the fourth flag.
    EXPECT_EQ(x.Preview(s, mask & 1, mask & 2, mask & 4, mask & 8, mask & 16), all);
  }
}

TEST(ShadowHighlightCache, PassesFollowTheFlags) {
  ShFixture x;
  ASSERT_TRUE(x.f->BeginShadowHighlight());
  x.Preview(Settings(0.6, 0.45), true, true, true, true, true);
  struct Case {
    const char* name;
    double w, t;
    bool flags[5];
    std::array<int64_t, 4> passes;  // zone-1 full, zone-1 re-blend, zone-2 full, zone-2 re-blend
  };
  // Zone 2 works on the result of zone 1, so a changed zone 1 forces a full zone-2 pass even when
  // no zone-2 flag is set. A zone with strength 0 is skipped: the row with w = 0 has no zone-1
  // pass, and the rows with t = 0 have no zone-2 pass. A change of t alone needs no pass at all.
  const Case cases[] = {
      {"only t", 0.6, 0.3, {false, false, false, false, false}, {0, 0, 0, 0}},
      {"zone 2 re-blend", 0.6, 0.3, {false, false, false, false, true}, {0, 0, 0, 1}},
      {"zone 2 full", 0.6, 0.3, {false, false, false, true, false}, {0, 0, 1, 0}},
      {"zone 2 full, t = 0", 0.6, 0.0, {false, false, false, true, false}, {0, 0, 0, 0}},
      {"zone 1 strength", 0.3, 0.3, {true, false, false, false, false}, {0, 0, 1, 0}},
      {"zone 1 strength, t = 0", 0.3, 0.0, {true, false, false, false, false}, {0, 0, 0, 0}},
      {"zone 1 re-blend", 0.6, 0.3, {true, false, true, false, false}, {0, 1, 1, 0}},
      {"zone 1 full", 0.6, 0.3, {true, true, false, false, false}, {1, 0, 1, 0}},
      {"zone 1 full, w = 0", 0.0, 0.3, {true, true, false, false, false}, {0, 0, 1, 0}},
      {"zone 1 full, w = 0, t = 0", 0.0, 0.0, {true, true, false, false, false}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Valid caches for these strengths first.
    x.Preview(Settings(c.w, c.t), true, true, true, true, true);
    // Read after the caches have been filled, so only the passes of the flagged preview are
    // counted.
    const auto before = x.Passes();
    const auto got = x.Preview(Settings(c.w, c.t), c.flags[0], c.flags[1], c.flags[2], c.flags[3], c.flags[4]);
    const auto after = x.Passes();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i] - before[i], c.passes[i]) << "pass " << i;
    // Skipping passes must not change the picture. Applied runs after both counter readings and so
    // cannot disturb them.
    EXPECT_EQ(got, x.Applied(Settings(c.w, c.t)));
  }
  // w = 0, t = 0 with zone 1 changed and full leaves the view as restored.
  x.f->RestoreEffectTarget();
  const auto restored = Rgb(*x.f->ViewBuffer());
  x.f->PreviewShadowHighlight(Settings(0, 0), 1.0, true, true, false, false, false);
  EXPECT_EQ(Rgb(*x.f->ViewBuffer()), restored);
}

// Compares previews that ask to reuse the cache with ones that ask for a rebuild, each on its own
// document from the same seed.
TEST(UnsharpCache, ReapplyAfterAFreshBeginEqualsARebuild) {
  auto run = [](bool rebuildFirst, double amount) {
    auto f = MakeDoc(70, 50, 9);
    f->BuildViewBuffer(100, TPoint{0, 0}, TRect{0, 0, 70, 50});
    f->BeginEffect(layer_code::kViewBuffer);
    // EXPECT_TRUE rather than ASSERT_TRUE, because the fatal form returns without a value and
    // cannot be used in a lambda that returns one.
    EXPECT_TRUE(f->BeginUnsharp());
    if (rebuildFirst) {
      f->PreviewUnsharp(2, true, 3.0, 0.5, 1.0);
      // The second preview has to start from the untouched view, as the rebuilt reference does.
      f->RestoreEffectTarget();
    }
    f->PreviewUnsharp(2, false, 3.0, amount, 1.0);
    return Rgb(*f->ViewBuffer());
  };
  auto rebuilt = [](double amount) {
    auto f = MakeDoc(70, 50, 9);
    f->BuildViewBuffer(100, TPoint{0, 0}, TRect{0, 0, 70, 50});
    f->BeginEffect(layer_code::kViewBuffer);
    EXPECT_TRUE(f->BeginUnsharp());
    f->PreviewUnsharp(2, true, 3.0, amount, 1.0);
    return Rgb(*f->ViewBuffer());
  };
  // The first line asks for reuse on a fresh cache, which must build it. The second fills the
  // cache at amount 0.5 and reuses it at 0.9, so the cached data must not depend on the amount.
  EXPECT_EQ(run(false, 0.5), rebuilt(0.5));
  EXPECT_EQ(run(true, 0.9), rebuilt(0.9));
  auto f = MakeDoc(10, 10, 1);
  // Without a view buffer there is nothing to preview: both begin calls report false, and the
  // previews after them must do nothing.
  EXPECT_FALSE(f->BeginUnsharp());
  EXPECT_FALSE(f->BeginShadowHighlight());
  f->PreviewUnsharp(2, false, 3, 1, 1);  // no cache, no view buffer: nothing
  f->PreviewShadowHighlight(Settings(0.5, 0.5), 1, true, true, true, true, true);
}

}  // namespace
}  // namespace vz
