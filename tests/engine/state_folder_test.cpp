/*
 * Saves documents to temporary folders with SaveState and reads them back with LoadState. A folder
 * holds the text file "param.par" beside the binary layer, selection and mask files, and the two
 * must agree in size and step. The tests pin the exact text written, compare snapshots taken
 * around a round trip in steps 1 to 3, feed hand-written parameter lines to the reader, and damage
 * folders to prove that a failed load alters nothing. Folder supplies the scratch directory and
 * SampleParams a shared set of retouch values.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <clocale>
#include <locale>
#include <stdexcept>

#include "engine/my_filter.h"
#include "engine_fixture.h"
#include "raster/kel_stream.h"

namespace vz {
namespace {

using test::MakeDoc;

// The directory is deleted with this object, so a Folder must outlive the saves and loads that use
// it. dir has to stay declared before path, because path is initialised from it. The trailing
// slash matters: file names are appended to path directly, as in path + "param.par".
struct Folder {
  QTemporaryDir dir;
  std::string path = dir.path().toStdString() + "/";
};

// Mixes fractions, a negative number and both boolean values, so a field that is dropped,
// truncated or stripped of its sign changes the result of a comparison.
TRetouchParams SampleParams() {
  TRetouchParams p;
  p.prCutOut = 3;
  p.prPreCutOutR = 1.5;
  p.prPostCutOutR = 6;
  p.prLR = 0.1;
  p.prOutSelection = 4;
  p.prUseCutOut = 1;
  p.prBWidth = 12;
  p.prUseHContrast = true;
  p.prHCOpacity = 200;
  p.prBR = -7;
  p.prBThreshold = 250;
  p.prFwidth = 640;
  p.prHPType = 2;
  p.pruseHLClip = false;
  p.prRwidth = 320;
  // The reader gives 1 when this line is absent, so 0 shows that the value really travelled
  // through the file.
  p.prlighttype = 0;
  return p;
}

// Compares the whole text at once, which fixes the order of the keys, the CRLF endings, booleans
// as 1 or 0, and fractions with a point. Adding or moving a key in SaveState breaks this test.
TEST(StateFolder, GoldenParamFile) {
  auto f = MakeDoc(5, 3);
  f->dpi = 300;
  f->fwidth = 10;
  f->fpos = TPoint{3, -4};
  f->rwidth = 200;
  f->isSelected = true;
  f->SetRetouchParams(SampleParams());
  Folder d;
  f->SaveState(d.path);
  EXPECT_EQ(test::ReadText(d.path + "param.par"),
            "size,5,3\r\ndpi,300\r\nstep,1\r\nprevstep,0\r\nfwidth,10\r\nfpos,3,-4\r\nrwidth,200\r\n"
            "isSelected,1\r\nprCutOut,3\r\nprPreCutOutR,1.5\r\nprPostCutOutR,6\r\nprLR,0.1\r\n"
            "prOutSelection,4\r\nprUseCutOut,1\r\nprBWidth,12\r\nprUseHContrast,1\r\nprHCOpacity,200\r\n"
            "prBR,-7\r\nprBThreshold,250\r\nprFwidth,640\r\nprHPType,2\r\npruseHLClip,0\r\nprRwidth,320\r\n"
            "prlighttype,0\r\n");
  for (const char* name : {"ori.vxl", "out.vxl", "LM.vxl", "HP.vxl", "SL.vxs"})
    EXPECT_FALSE(test::ReadAll(d.path + name).empty()) << name;
  // No saved mask was set on this document, so there must be no mask data in the folder.
  EXPECT_TRUE(test::ReadAll(d.path + "BS.vxs").empty());
}

TEST(StateFolder, RoundTripInStepOne) {
  auto f = MakeDoc(12, 9, 4);
  f->Output().AddAlpha();
  f->Output().Alpha()->SetPixel(3, 4, 17);
  f->Original().SetOffset(2, -1);
  TKelSelect& sel = f->GetSelection();
  // One pixel in the soft mask and one in the hard mask, so that the loss of either would show in
  // the snapshots.
  sel.Mask.SetPixel(5, 5, 200);
  (*sel.HardMask())[5][5] = 1;
  sel.HasSelection = true;
  f->dpi = 96;
  f->fwidth = 44;
  f->fpos = TPoint{7, 8};
  f->SetRetouchParams(SampleParams());
  Folder d;
  f->SaveState(d.path);
  const test::DocSnap saved = test::SnapDoc(*f, false);

  auto g = MakeDoc(3, 20, 9);  // another size: the folder's wins
  // Gives g a non-empty history rectangle before the load; otherwise the check below that the
  // rectangles are empty would pass even if LoadState left them alone.
  g->AddDirtyRect(0, 0, 2, 2);
  g->LoadState(d.path);
  EXPECT_EQ(test::SnapDoc(*g, false), saved);
  EXPECT_EQ(g->dpi, 96u);
  EXPECT_EQ(g->fwidth, 44);
  EXPECT_EQ(g->fpos, (TPoint{7, 8}));
  EXPECT_EQ(g->GetDisplayCode(), 1);
  EXPECT_EQ(g->MaskSource, 0);
  EXPECT_TRUE(g->HistoryRect().IsEmpty() && g->PendingRect().IsEmpty() && g->PaintRect().IsEmpty());
  EXPECT_EQ(g->StrokeCoverage().Width(), 12);
  // The output layer refers to the coverage and selection by pointer. After a load these must be
  // the objects g owns now, or painting would work on stale ones.
  EXPECT_EQ(g->Output().StrokeCoverage(), &g->StrokeCoverage());
  EXPECT_EQ(g->Output().Selection(), &g->GetSelection());
  // In step 1 the base layer is only a 1 pixel wide placeholder; the next test expects the full
  // width in step 2.
  EXPECT_EQ(g->Base().Width(), 1);
  EXPECT_EQ(g->GetStrokeMaskSelection().Width(), 12);
  // The saved selection had a hard mask, but the stroke mask selection takes only the new size and
  // must not inherit it.
  EXPECT_FALSE(g->GetStrokeMaskSelection().HasHardMask());
}

TEST(StateFolder, StepTwoShowsTheBaseLayer) {
  auto f = MakeDoc(10, 6);
  test::EnterStepThroughState(*f, 2, 3);
  EXPECT_EQ(f->GetStep(), 2);
  EXPECT_EQ(f->GetDisplayCode(), 9);
  EXPECT_EQ(f->MaskSource, 1);
  EXPECT_EQ(f->Base().Width(), 10);
  EXPECT_EQ(f->Detail().Height(), 6);
  EXPECT_EQ(f->Base().StrokeCoverage(), &f->StrokeCoverage());
  EXPECT_FALSE(f->isSelected);
  // Without a retouch area there is nothing to blend, so the output equals the original.
  EXPECT_EQ(test::Snap(&f->Output()), test::Snap(&f->Original()));

  // With a retouch area the output is recomposited from the layers read.
  auto g = MakeDoc(10, 6, 2);
  g->isSelected = true;
  TKelSelect& sel = g->GetSelection();
  // Fills a block with varied strengths. The values wrap at 256: (6, 4) gives 244, while (7, 1)
  // gives 281 - 256 = 25.
  for (int x = 2; x < 8; ++x)
    for (int y = 1; y < 5; ++y) sel.Mask.SetPixel(x, y, uint8_t(40 * x + y));
  sel.HasSelection = true;
  test::EnterStepThroughState(*g, 2, 3);
  EXPECT_TRUE(g->isSelected);
  EXPECT_TRUE(g->HasRetouchLayers());
  // Builds the expected output by hand: a copy of the original, blended under the same selection.
  // The layer is handed the address of selCopy, so the copy has to live as long as the layer uses
  // it.
  TKelLayer expect = g->Original();
  TKelSelect selCopy = g->GetSelection();
  expect.SetSelection(&selCopy);
  expect.BlendHighPass(g->Detail(), g->Base(), g->Original(), TChannel::TDetailBlend{.Gain = 0, .Opacity = 1.0}, false);
  EXPECT_EQ(test::Snap(&g->Output(), false), test::Snap(&expect, false));
  // Guards the comparison above: if the blend had no effect, a plain copy of the original would
  // pass it too.
  EXPECT_NE(test::Snap(&g->Output(), false), test::Snap(&g->Original(), false));
}

TEST(StateFolder, StepThreeSavedMask) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty);
    auto f = MakeDoc(10, 8);
    test::EnterStepThroughState(*f, 3, 5);
    ASSERT_EQ(f->GetStep(), 3);
    // Indexed as [x][y] and sized to the rectangle set below, whose right and bottom are
    // exclusive: 9 - 5 = 4 columns and 7 - 4 = 3 rows. The three set cells are not symmetric, so
    // swapped axes would be noticed.
    TBoolArray m(4, 3);
    m[0][0] = 1;
    m[3][2] = 1;
    m[2][1] = 1;
    if (!empty) f->SetSavedMask(TRect{5, 4, 9, 7}, m, 2.5);
    Folder d;
    f->SaveState(d.path);
    EXPECT_EQ(test::ReadAll(d.path + "BS.vxs").empty(), empty);
    auto g = MakeDoc(10, 8);
    // g starts with a mask of its own, so the empty case proves that loading clears it instead of
    // merely not setting one.
    g->SetSavedMask(TRect{0, 0, 2, 2}, TBoolArray(2, 2, 1), 9);
    g->LoadState(d.path);
    EXPECT_EQ(g->GetStep(), 3);
    EXPECT_EQ(g->GetDisplayCode(), 1);
    if (empty) {
      EXPECT_TRUE(g->SavedMaskRect().IsEmpty());
      continue;
    }
    EXPECT_EQ(g->SavedMaskRect(), (TRect{5, 4, 9, 7}));
    EXPECT_DOUBLE_EQ(g->SavedMaskFeather(), 2.5);
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 3; ++y) EXPECT_EQ(g->SavedMask()[size_t(x)][y], m[size_t(x)][y]) << x << "," << y;
  }
  // A stale "BS.vxs" of an earlier save is removed when the mask is empty.
  auto f = MakeDoc(10, 8);
  test::EnterStepThroughState(*f, 3, 5);
  f->SetSavedMask(TRect{1, 1, 3, 3}, TBoolArray(2, 2, 1), 1);
  Folder d;
  f->SaveState(d.path);
  // An empty rectangle and array take the mask away; the second save then goes into the same
  // folder.
  f->SetSavedMask(TRect{}, TBoolArray(), 0);
  f->SaveState(d.path);
  EXPECT_TRUE(test::ReadAll(d.path + "BS.vxs").empty());
}

// "param.par" lines as the reader takes them.
TEST(StateFolder, ParamParser) {
  // Saved once for its layer files. The cases replace only "param.par", so their size line has to
  // stay 6,4 to fit those layers.
  auto src = MakeDoc(6, 4);
  Folder d;
  src->SaveState(d.path);
  const std::string head = "size,6,4\r\nstep,1\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const TMyFilter&)> check;
  };
  auto params = [](const TMyFilter& f) {
    TRetouchParams p;
    f.GetRetouchParams(p);
    return p;
  };
  const std::vector<Case> cases = {
      {"capital key", head + "PRLR,2.5\r\n", [&](const TMyFilter& f) { EXPECT_DOUBLE_EQ(params(f).prLR, 2.5); }},
      {"booleans", head + "pruseHLClip,0\r\nprUseHContrast,1\r\n",
       [&](const TMyFilter& f) {
         EXPECT_TRUE(params(f).prUseHContrast);
         EXPECT_FALSE(params(f).pruseHLClip);
       }},
      {"boolean values above 1; isSelected False in step 1", head + "prUseHContrast,7\r\nisSelected,2\r\n",
       [&](const TMyFilter& f) {
         EXPECT_TRUE(params(f).prUseHContrast);
         EXPECT_FALSE(f.isSelected);  // no retouch layers outside steps 2 and 3
         EXPECT_FALSE(f.HasRetouchLayers());
       }},
      {"isSelected above 1 in step 2", "size,6,4\r\nstep,2\r\nisSelected,2\r\n",
       [&](const TMyFilter& f) {
         EXPECT_TRUE(f.isSelected);
         EXPECT_TRUE(f.HasRetouchLayers());
       }},
      {"defaults: prlighttype 1, the rest 0", head,
       [&](const TMyFilter& f) {
         TRetouchParams expect;
         expect.prlighttype = 1;
         EXPECT_EQ(params(f), expect);
         EXPECT_EQ(f.dpi, 0u);
         EXPECT_FALSE(f.isSelected);
       }},
      {"wrong item counts are ignored", head + "dpi,7,8\r\nfpos,3\r\nprLR,1,5\r\nprBR\r\n",
       [&](const TMyFilter& f) {
         EXPECT_EQ(f.dpi, 0u);
         EXPECT_EQ(f.fpos, (TPoint{0, 0}));
         // The values are split at commas, so "prLR,1,5" holds two items where one is expected and
         // the field keeps its default. It is not read as 1.5.
         EXPECT_DOUBLE_EQ(params(f).prLR, 0);
       }},
      {"unknown keys, LF endings, byte threshold", "size,6,4\nstep,1\nwhatever,1\nprBThreshold,300\nfpos,-2,9\n",
       [&](const TMyFilter& f) {
         // The threshold is kept as a byte and wraps instead of being clamped: 300 becomes 44, not
         // 255.
         EXPECT_EQ(params(f).prBThreshold, 300 % 256);
         EXPECT_EQ(f.fpos, (TPoint{-2, 9}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteText(d.path + "param.par", c.text);
    // A new document for each case, so no value read by one case can satisfy the next.
    auto f = MakeDoc(6, 4);
    f->LoadState(d.path);
    c.check(*f);
  }
}

// Runs f and returns the message of the runtime_error it throws, or a fixed text if it returns
// normally. An exception of another type passes through and fails the test.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// A failed load leaves the document as it was.
TEST(StateFolder, FailedLoadsChangeNothing) {
  auto src = MakeDoc(6, 4, 2);
  Folder good;
  src->SaveState(good.path);
  // The layers of a picture of another size.
  Folder other;
  // 4 x 6 has the same 24 pixels as 6 x 4, so a check of the pixel count alone would accept these
  // layers; width and height must be compared separately.
  MakeDoc(4, 6, 3)->SaveState(other.path);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    // Left null where the test asks only for some error and not for a certain file name.
    const char* named = nullptr;  // the file the message names
  };
  const std::vector<Case> cases = {
      {"no out.vxl", [](const std::string& p) { QFile::remove(QString::fromStdString(p + "out.vxl")); }},
      {"no param.par", [](const std::string& p) { QFile::remove(QString::fromStdString(p + "param.par")); }},
      {"size of one number", [](const std::string& p) { test::SetParam(p, "size", "6"); }},
      {"step 5", [](const std::string& p) { test::SetParam(p, "step", "5"); }},
      {"selection of another size", [](const std::string& p) { test::SetParam(p, "size", "7,4"); }},
      {"truncated layer",
       [](const std::string& p) {
         std::vector<uint8_t> b = test::ReadAll(p + "ori.vxl");
         b.resize(b.size() - 9);
         test::WriteAll(p + "ori.vxl", b);
       },
       "ori.vxl"},
      {"output layer of another picture",
       [&](const std::string& p) { test::WriteAll(p + "out.vxl", test::ReadAll(other.path + "out.vxl")); }, "out.vxl"},
      {"original layer of another picture",
       [&](const std::string& p) { test::WriteAll(p + "ori.vxl", test::ReadAll(other.path + "ori.vxl")); }, "ori.vxl"},
      {"step 2 without LM.vxl",
       [](const std::string& p) {
         test::SetParam(p, "step", "2");
         QFile::remove(QString::fromStdString(p + "LM.vxl"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder d;
    // Each case damages its own copy, which keeps the good folder intact and the cases
    // independent.
    for (const char* name : {"param.par", "ori.vxl", "out.vxl", "LM.vxl", "HP.vxl", "SL.vxs"})
      test::WriteAll(d.path + name, test::ReadAll(good.path + name));
    c.damage(d.path);
    // Differs from the folder in size and carries a dirty rectangle, so even a partly applied load
    // would show against the snapshot.
    auto f = MakeDoc(5, 5, 8);
    f->AddDirtyRect(1, 1, 2, 2);
    const test::DocSnap before = test::SnapDoc(*f);
    const std::string error = ErrorOf([&] { f->LoadState(d.path); });
    EXPECT_NE(error, "(no error)");
    if (c.named != nullptr) {
      EXPECT_NE(error.find(d.path + c.named), std::string::npos) << error;
    }
    EXPECT_EQ(test::SnapDoc(*f), before);
    EXPECT_EQ(f->HistoryRect(), (TRect{1, 1, 2, 2}));
  }
}

// Numbers in "param.par" do not depend on the locale.
TEST(StateFolder, CommaDecimalLocaleChangesNothing) {
  auto f = MakeDoc(6, 4);
  f->SetRetouchParams(SampleParams());
  // Large enough to reveal a thousands separator, should the locale's digit grouping reach the
  // file.
  f->dpi = 12000;
  Folder plain;
  f->SaveState(plain.path);
  const std::string expect = test::ReadText(plain.path + "param.par");

  Folder comma;
  auto g = MakeDoc(6, 4);
  {
    // Both the save and the load run under this locale. A fraction written as "1,5" would be split
    // into two items and ignored by the reader.
    test::ScopedCommaDecimalLocale locale;
    f->SaveState(comma.path);
    g->LoadState(comma.path);
  }

  EXPECT_EQ(test::ReadText(comma.path + "param.par"), expect);
  TRetouchParams p;
  g->GetRetouchParams(p);
  EXPECT_EQ(p, SampleParams());
  EXPECT_EQ(g->dpi, 12000u);
}

}  // namespace
}  // namespace vz
