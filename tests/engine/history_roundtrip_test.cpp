// Random edit sequences against deep snapshots: undo all, redo all and jumps
// to random entries must give back the document exactly as it was after
// each edit.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/my_filter.h"
#include "engine_fixture.h"

namespace vz {
namespace {

// Makes random committed edits on one filter. Two editors with the same seed on equal documents
// make the same edits, so a failing seed can be replayed. The filter is held by reference and must
// outlive the editor.
class Editor {
 public:
  Editor(TMyFilter& f, uint32_t seed) : f_(f), rng_(seed) {}

  int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // A rectangle that often crosses the area's edges.
  TRect RandomRect(const TRect& area) {
    // The area must not be empty. The smallest size is chosen so that the rectangle still covers
    // the area's first column and row. With area.Left 0 and l -6 the width is at least 7, so the
    // right edge is at least 1. The upper limit, w / 2 + 8, stays above that minimum.
    const int w = int(area.Width()), h = int(area.Height());
    const int l = Rand(area.Left - 6, area.Right - 1);
    const int t = Rand(area.Top - 6, area.Bottom - 1);
    return TRect{l, t, l + Rand(std::max(1, area.Left - l + 1), w / 2 + 8),
                 t + Rand(std::max(1, area.Top - t + 1), h / 2 + 8)};
  }

  // Takes document coordinates and clips them to the channel, so callers may pass overhanging
  // rectangles. Pixels lie column by column: in a channel at (0, 0) of height 48, pixel (2, 5) is
  // byte 2 * 48 + 5 = 101.
  void Fill(TChannel& c, const TRect& rect) {
    const TRect r = Intersect(rect, c.Bounds());
    if (r.IsEmpty()) return;
    uint8_t* d = c.MutableData();
    for (int x = r.Left; x < r.Right; ++x)
      for (int y = r.Top; y < r.Bottom; ++y)
        d[size_t(x - c.Left()) * size_t(c.Height()) + size_t(y - c.Top())] = uint8_t(rng_());
  }

  TPixelArray RandomArray(int w, int h) {
    TPixelArray a(w, h);
    uint8_t* d = a.MutableData();
    for (size_t i = 0; i < a.Size(); ++i) d[i] = uint8_t(rng_());
    return a;
  }

  // Edit dereferences LayerByCode without a check, so a code may be listed only while its layer
  // exists. That is why 8, 9 and 6 depend on the document's state.
  std::vector<int> LayerCodes() {
    std::vector<int> codes = {1, 2};
    if (f_.Detail().Width() > 1) codes.insert(codes.end(), {8, 9});
    if (f_.Background()) codes.push_back(6);
    return codes;
  }

  // One committed edit; returns its description.
  std::string Edit() {
    const int op = Rand(0, 9);
    // Must branch off before the prepare call below, because SelectionEdit prepares its own event
    // and a second prepare while one is pending throws. Three of the ten values go there.
    if (op >= 7) return SelectionEdit(op);
    const std::vector<int> codes = LayerCodes();
    const int code = codes[size_t(Rand(0, int(codes.size()) - 1))];
    TKelLayer& l = *f_.LayerByCode(code);
    // Has to come before any change, since undo must return to the layer as it is at this point.
    f_.PrepareHistoryEvent(code);
    uint8_t kind = 2;
    std::string what;
    switch (op) {
      case 0:
      case 1: {  // paint colour (and alpha with kind 3)
        const TRect r = RandomRect(l.Area());
        kind = Rand(0, 1) ? 2 : 3;
        for (TChannel* c : {&l.R, &l.G, &l.B}) Fill(*c, r);
        if (kind == 3 && l.HasAlpha()) Fill(*l.Alpha(), r);
        f_.AddDirtyRect(r);
        what = "paint";
        break;
      }
      case 2: {  // alpha only; adds the plane when missing
        const TRect r = RandomRect(l.Area());
        // The event then also covers the plane's existence: undo has to take the plane away again,
        // not just restore its pixels.
        if (!l.HasAlpha()) l.AddAlpha();
        Fill(*l.Alpha(), r);
        f_.AddDirtyRect(r);
        kind = 1;
        what = "alpha";
        break;
      }
      case 3: {  // alpha removed
        l.RemoveAlpha();
        f_.AddDirtyRect(l.Area());
        kind = Rand(0, 1) ? 1 : 3;
        what = "no alpha";
        break;
      }
      case 4: {  // move
        // Read before the offset changes, because the dirty rectangle must cover both the old and
        // the new place. A 64 wide layer moved from 0 to 3 gives 0 to 67.
        const TRect old = l.Area();
        l.SetOffset(l.X() + Rand(-5, 5), l.Y() + Rand(-5, 5));
        l.SetCorners({Rand(-9, 9), Rand(-9, 9)}, {1, 2}, {3, Rand(0, 99)}, {5, 6});
        f_.AddDirtyRect(std::min(old.Left, l.X()), std::min(old.Top, l.Y()), std::max(old.Right, l.Area().Right),
                        std::max(old.Bottom, l.Area().Bottom));
        kind = 4;
        what = "move";
        break;
      }
      default: {  // resize (shrink or grow) with a move
        const int w = Rand(std::max(1, l.Width() / 2), l.Width() * 3 / 2 + 1);
        const int h = Rand(std::max(1, l.Height() / 2), l.Height() * 3 / 2 + 1);
        // Remembered before the planes are replaced, so that a layer keeps or lacks alpha as it
        // did before the resize.
        const bool alpha = l.HasAlpha();
        TPixelArray r = RandomArray(w, h), g = RandomArray(w, h), b = RandomArray(w, h), a = RandomArray(w, h);
        l.AssignPlanes(r, g, b, alpha ? &a : nullptr, w, h);
        l.SetOffset(l.X() + Rand(-4, 4), l.Y() + Rand(-4, 4));
        l.SetCorners({0, 0}, {0, h}, {w, 0}, {w, h});
        const TRect small{l.X(), l.Y(), l.X() + 1, l.Y() + 1};  // announces less than changed
        f_.AddDirtyRect(small);
        // Kind 2 is left out for layers with alpha, whose alpha plane changes too. Kind 1 is
        // allowed although the colours change as well, so a size change must bring back all planes
        // whatever the kind.
        kind = alpha ? (Rand(0, 1) ? 1 : 3) : uint8_t(Rand(1, 3));
        what = "resize";
        break;
      }
    }
    const std::string caption = what + " " + std::to_string(code) + " k" + std::to_string(kind);
    f_.AddHistoryEvent(code, caption, kind);
    return caption;
  }

  std::string SelectionEdit(int op) {
    TKelSelect& s = f_.GetSelection();
    f_.PrepareHistoryEvent(0);
    const TRect all{0, 0, f_.GetWidth(), f_.GetHeight()};
    std::string what;
    if (op == 7) {
      const TRect r = RandomRect(all);
      Fill(s.Mask, r);
      // Fill clips by itself, but HardMask is indexed directly and needs coordinates inside the
      // document.
      const TRect c = Intersect(r, all);
      for (int x = c.Left; x < c.Right; ++x)
        for (int y = c.Top; y < c.Bottom; ++y) (*s.HardMask())[size_t(x)][y] = uint8_t(Rand(0, 1));
      s.HasSelection = true;
      f_.AddDirtyRect(r);
      what = "brush";
    } else if (op == 8) {
      s.SelectAll();
      f_.AddDirtyRect(all);
      what = "fill";
    } else {
      s.Clear();
      f_.AddDirtyRect(all);
      what = "clear";
    }
    f_.AddHistoryEvent(0, what, 0);
    return what;
  }

 private:
  TMyFilter& f_;
  std::mt19937 rng_;
};

// snaps[i] holds the document after i edits, with snaps[0] the untouched start, so there are edits
// + 1 snapshots. The caller must set a history limit and budget that let every event survive.
void CheckRoundTrip(TMyFilter& f, uint32_t seed, int edits) {
  Editor ed(f, seed);
  std::vector<test::DocSnap> snaps{test::SnapDoc(f)};
  for (int i = 0; i < edits; ++i) {
    const std::string what = ed.Edit();
    ASSERT_FALSE(f.IsHistoryBusy());
    snaps.push_back(test::SnapDoc(f));
    // Fails if an edit was not recorded or an older event was dropped; either would break the
    // match between snapshot index and Top.
    ASSERT_EQ(f.History().Top, i + 1) << what;
  }
  // Asks for more steps than exist, 45 for 40 edits, to check that undo and redo stop at the ends.
  f.Undo(edits + 5);
  ASSERT_EQ(test::SnapDoc(f), snaps.front()) << "undo all";
  f.Redo(edits + 5);
  ASSERT_EQ(test::SnapDoc(f), snaps.back()) << "redo all";
  std::mt19937 rng(seed * 7 + 1);
  for (int k = 0; k < 12; ++k) {
    const int i = int(rng() % uint32_t(edits + 1));
    // The entry number is one below the resulting Top: i = 0 passes -1 and gives the start state,
    // i = 40 passes 39 and gives the last edit.
    f.GoToHistoryEntry(i - 1);
    ASSERT_EQ(f.History().Top, i);
    ASSERT_EQ(test::SnapDoc(f), snaps[size_t(i)]) << "entry " << i;
  }
  // The flag is global and history moves set it, so it is cleared for the tests that follow.
  Globals().RetouchRebuildAll = false;
}

TEST(HistoryRoundTrip, StepOneLayersAndSelection) {
  // A limit of -1 gives 1000 slots, far more than the 40 edits need.
  test::ScopedHistoryLimit limit(-1);
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    auto f = test::MakeDoc(64, 48, seed);
    f->MemoryBudget = int64_t(1) << 40;
    CheckRoundTrip(*f, seed, 40);
  }
}

TEST(HistoryRoundTrip, StepTwoBaseAndDetail) {
  test::ScopedHistoryLimit limit(-1);
  for (uint32_t seed : {4u, 5u}) {
    SCOPED_TRACE(seed);
    auto f = test::MakeDoc(64, 48, seed);
    test::EnterStepThroughState(*f, 2, seed);
    // LayerCodes offers 8 and 9 only when the detail layer is wider than 1, so without this check
    // the test could pass without editing them.
    ASSERT_EQ(f->Detail().Width(), 64);
    f->MemoryBudget = int64_t(1) << 40;
    CheckRoundTrip(*f, seed, 40);
  }
}

TEST(HistoryRoundTrip, StepFourBackground) {
  test::ScopedHistoryLimit limit(-1);
  for (uint32_t seed : {6u, 7u}) {
    SCOPED_TRACE(seed);
    auto f = test::MakeDoc(64, 48, seed);
    QImage bg(50, 60, QImage::Format_RGB32);
    bg.fill(qRgb(int(seed), 2, 3));
    f->SetBackgroundImage(bg);
    f->MemoryBudget = int64_t(1) << 40;
    CheckRoundTrip(*f, seed, 40);
  }
}

// A layer restored whole by a size-changing undo shares the event's arrays;
// painting it must not reach the recorded event.
TEST(HistoryRoundTrip, PaintingARestoredLayerLeavesTheEvent) {
  auto f = test::MakeDoc(32, 24, 9);
  f->MemoryBudget = int64_t(1) << 40;
  const test::DocSnap s0 = test::SnapDoc(*f);
  f->PrepareHistoryEvent(1);
  TKelLayer& out = f->Output();
  const TKelLayer bigger = test::RandomLayer(40, 30, 3);
  out.AssignPlanes(bigger.R.Pixels(), bigger.G.Pixels(), bigger.B.Pixels(), nullptr, 40, 30);
  out.SetOffset(-3, 2);
  f->AddDirtyRect(0, 0, 1, 1);
  f->AddHistoryEvent(1, "grow", 2);
  const test::DocSnap s1 = test::SnapDoc(*f);
  for (int round = 0; round < 2; ++round) {
    f->Undo(1);
    ASSERT_EQ(test::SnapDoc(*f), s0);
    f->PrepareHistoryEvent(1);
    for (TChannel* c : {&out.R, &out.G, &out.B}) {
      // MutableData must give the channel its own bytes here, as the planes may still be shared
      // with the event after the undo.
      uint8_t* d = c->MutableData();
      std::fill(d, d + c->Pixels().Size(), uint8_t(0x5A));
    }
    f->AddDirtyRect(0, 0, 32, 24);
    f->CancelHistoryEvent(1);
    f->Redo(1);
    ASSERT_EQ(test::SnapDoc(*f), s1);
    // The next round's redo would show these flipped bits if they had reached the event, which is
    // why the loop runs twice.
    for (TChannel* c : {&out.R, &out.G, &out.B}) c->MutableData()[0] ^= 1;  // after a redo too
  }
  f->Undo(1);
  EXPECT_EQ(test::SnapDoc(*f), s0);
}

// Whole-state events, compared on what the state folder keeps.
class StateEditor {
 public:
  StateEditor(TMyFilter& f, uint32_t seed) : f_(f), ed_(f, seed), rng_(seed) {}
  void Edit() {
    f_.PrepareHistoryEvent(255);
    switch (rng_() % 4) {
      case 0: {
        const TRect r = ed_.RandomRect(f_.Output().Area());
        for (TChannel* c : {&f_.Output().R, &f_.Output().G, &f_.Output().B}) ed_.Fill(*c, r);
        break;
      }
      case 1: {
        TRetouchParams p;
        f_.GetRetouchParams(p);
        p.prLR = double(rng_() % 1000) / 8.0;  // exact in the 15 digits the state file keeps
        p.prBThreshold = uint8_t(rng_());
        // Flipped rather than drawn, so the parameters differ from the previous ones even if the
        // random values repeat.
        p.pruseHLClip = !p.pruseHLClip;
        f_.SetRetouchParams(p);
        break;
      }
      case 2: {
        TKelSelect& s = f_.GetSelection();
        const TRect r = Intersect(ed_.RandomRect(TRect{0, 0, f_.GetWidth(), f_.GetHeight()}),
                                  TRect{0, 0, f_.GetWidth(), f_.GetHeight()});
        for (int x = r.Left; x < r.Right; ++x)
          for (int y = r.Top; y < r.Bottom; ++y) {
            // Gives 1 to 255, so no painted mask pixel is left at 0.
            s.Mask.SetPixel(x, y, uint8_t(1 + rng_() % 255));
            (*s.HardMask())[size_t(x)][y] = uint8_t(rng_() & 1);
          }
        s.HasSelection = true;
        break;
      }
      default:
        f_.Original().SetOffset(int(rng_() % 5) - 2, 0);
        f_.Original().AddAlpha();
        break;
    }
    // The rectangle must not be empty or nothing would be recorded; one pixel is enough for a
    // whole-state event.
    f_.AddDirtyRect(0, 0, 1, 1);
    f_.AddHistoryEvent(255, "state", 4);
  }

 private:
  TMyFilter& f_;
  Editor ed_;
  std::mt19937 rng_;
};

TEST(HistoryRoundTrip, WholeStateEventsInStepsOneTwoThree) {
  test::ScopedHistoryLimit limit(-1);
  for (int step : {1, 2, 3}) {
    SCOPED_TRACE(step);
    auto f = test::MakeDoc(24, 16, uint32_t(step));
    if (step > 1) test::EnterStepThroughState(*f, step, 11);
    if (step == 3) {
      TBoolArray m(3, 2);
      m[1][1] = 1;
      // The rectangle is 3 by 2, matching the array's size.
      f->SetSavedMask(TRect{4, 5, 7, 7}, m, 1.5);
    }
    f->MemoryBudget = int64_t(1) << 40;
    StateEditor ed(*f, 20u + uint32_t(step));
    std::vector<test::DocSnap> snaps{test::SnapDoc(*f, false)};
    for (int i = 0; i < 8; ++i) {
      ed.Edit();
      snaps.push_back(test::SnapDoc(*f, false));
    }
    // Cleared first, so that the check below proves the undo itself set both flags.
    f->RetouchParamsReloaded = f->StateReloaded = false;
    f->Undo(100);
    EXPECT_TRUE(f->RetouchParamsReloaded && f->StateReloaded);
    // The one-pixel dirty rectangle of the events, grown by 1 on each side.
    EXPECT_EQ(f->PaintRect(), (TRect{-1, -1, 2, 2}));
    ASSERT_EQ(test::SnapDoc(*f, false), snaps.front());
    f->Redo(100);
    ASSERT_EQ(test::SnapDoc(*f, false), snaps.back());
    for (int i : {3, 0, 8, 5}) {
      f->GoToHistoryEntry(i - 1);
      ASSERT_EQ(test::SnapDoc(*f, false), snaps[size_t(i)]) << i;
    }
    Globals().RetouchRebuildAll = false;
  }
}

}  // namespace
}  // namespace vz
