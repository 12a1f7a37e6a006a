#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <cstring>
#include <random>
#include <stdexcept>

#include "engine/my_filter.h"
#include "engine_fixture.h"

namespace vz {
namespace {

using test::MakeDoc;

// One committed edit on the output's red plane inside Rect.
void PaintEvent(TMyFilter& f, const std::string& caption, TRect rect = TRect{0, 0, 4, 4}, int code = 1,
                uint8_t kind = 2) {
  f.PrepareHistoryEvent(code);
  TKelLayer* l = f.LayerByCode(code);
  for (int x = rect.Left; x < rect.Right; ++x)
    for (int y = rect.Top; y < rect.Bottom; ++y) l->R.SetPixel(x, y, uint8_t(l->R.GetPixel(x, y) + 1));
  f.AddDirtyRect(rect);
  f.AddHistoryEvent(code, caption, kind);
}

std::vector<std::string> Captions(const TMyFilter& f) { return f.FillHistoryList().Captions; }

TEST(History, LimitDropsTheOldestEvent) {
  test::ScopedHistoryLimit limit(3);
  test::FakeTexts texts;
  texts.texts[lang::act_Open.name] = "Open";
  test::ScopedTexts scoped(&texts);
  auto f = MakeDoc(16, 16);
  f->MemoryBudget = int64_t(1) << 40;
  for (const char* c : {"a", "b", "c", "d"}) PaintEvent(*f, c);
  const HistoryListContent list = f->FillHistoryList();
  EXPECT_EQ(list.Captions, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(list.Selected, 3);
  f->ClearHistory();
  EXPECT_EQ(Captions(*f), std::vector<std::string>{"Open"});
}

TEST(History, UndoRedoAndGoTo) {
  auto f = MakeDoc(16, 16);
  f->MemoryBudget = int64_t(1) << 40;
  const test::DocSnap s0 = test::SnapDoc(*f);
  PaintEvent(*f, "a");
  const test::DocSnap s1 = test::SnapDoc(*f);
  PaintEvent(*f, "b", TRect{2, 2, 9, 9});
  const test::DocSnap s2 = test::SnapDoc(*f);
  f->Undo(5);  // stops at the first event
  EXPECT_EQ(f->History().Top, 0);
  EXPECT_EQ(test::SnapDoc(*f), s0);
  EXPECT_TRUE(f->PendingRect().IsEmpty());
  EXPECT_TRUE(f->HistoryRect().IsEmpty());
  // The paint rectangle: the dirty rectangles of the two steps, grown by 1.
  EXPECT_EQ(f->PaintRect(), (TRect{-1, -1, 10, 10}));
  Globals().RetouchRebuildAll = false;
  f->GoToHistoryEntry(2 - 1);
  EXPECT_TRUE(Globals().RetouchRebuildAll);
  EXPECT_EQ(test::SnapDoc(*f), s2);
  Globals().RetouchRebuildAll = false;
  f->GoToHistoryEntry(2 - 1);  // no move: the flag stays
  EXPECT_FALSE(Globals().RetouchRebuildAll);
  f->GoToHistoryEntry(1 - 1);
  EXPECT_EQ(test::SnapDoc(*f), s1);
  Globals().RetouchRebuildAll = false;
  // A new edit after an undo drops the redo event.
  PaintEvent(*f, "c");
  EXPECT_EQ(f->History().Mark, 2);
  EXPECT_EQ(f->History().Top, 2);
  EXPECT_EQ(Captions(*f), (std::vector<std::string>{"", "a", "c"}));
  f->GoToHistoryEntry(-1);
  EXPECT_EQ(test::SnapDoc(*f), s0);
  Globals().RetouchRebuildAll = false;
}

TEST(History, EmptyAndOutsideRectangles) {
  auto f = MakeDoc(16, 16);
  f->MemoryBudget = int64_t(1) << 40;
  PaintEvent(*f, "a");
  PaintEvent(*f, "b");
  f->Undo(1);
  // Empty rectangle: nothing recorded, redo events kept.
  f->PrepareHistoryEvent(1);
  f->AddHistoryEvent(1, "x", 2);
  EXPECT_FALSE(f->IsHistoryBusy());
  EXPECT_EQ(f->History().Mark, 2);
  // Outside the layer: nothing recorded, but redo events dropped.
  f->PrepareHistoryEvent(1);
  f->AddDirtyRect(20, 20, 30, 30);
  f->AddHistoryEvent(1, "y", 2);
  EXPECT_EQ(f->History().Mark, 1);
  EXPECT_EQ(f->History().Top, 1);
  EXPECT_TRUE(f->HistoryRect().IsEmpty());
}

TEST(History, SelectionEventRestoresTheFlag) {
  auto f = MakeDoc(8, 8);
  f->MemoryBudget = int64_t(1) << 40;
  f->PrepareHistoryEvent(0);
  f->GetSelection().HasSelection = true;  // ToggleSelection: no mask pixel changes
  f->AddDirtyRect(0, 0, 8, 8);
  f->AddHistoryEvent(0, "toggle", 0);
  f->Undo(1);
  EXPECT_FALSE(f->GetSelection().HasSelection);
  EXPECT_TRUE(f->SelectionRestored);
  f->Redo(1);
  EXPECT_TRUE(f->GetSelection().HasSelection);
}

// Sizes by kind from the captured rectangles; the budget check uses the
// unclipped rectangle and an injected heap figure.
TEST(History, EventSizesAndBudgetEviction) {
  test::FakeTexts texts;
  texts.texts[lang::act_Open.name] = "Open";
  test::ScopedTexts scoped(&texts);
  auto f = MakeDoc(128, 128);
  int64_t heap = 0;
  f->SetHeapFigureSource([&] { return heap; });
  f->MemoryBudget = 1000000;
  struct K {
    uint8_t kind;
    int64_t size;
  } kinds[] = {{0, (2 * 4096 + 2 * 512) / 1024}, {1, 8}, {2, 24}, {3, 32}, {4, 0}};
  for (const K& k : kinds) {
    SCOPED_TRACE(int(k.kind));
    const int code = k.kind == 0 ? 0 : 1;
    if (k.kind == 1 || k.kind == 3) f->Output().AddAlpha();
    f->PrepareHistoryEvent(code);
    f->AddDirtyRect(-10, 0, 64, 64);  // clipped to 64 x 64
    f->AddHistoryEvent(code, "k", k.kind);
    EXPECT_EQ(f->History().Events[size_t(f->History().Top - 1)]->Size, k.size);
    f->Output().RemoveAlpha();
  }
  f->ClearHistory();

  // Five events of 24 KB each; a commit 100 KB over the budget frees events
  // until at least 105 KB are freed: five events (120 KB).
  for (int i = 0; i < 6; ++i) PaintEvent(*f, "e" + std::to_string(i), TRect{0, 0, 64, 64});
  ASSERT_EQ(f->History().Top, 6);
  // Budget check of the seventh: (64 x 64 x 6 + heap) div 1024 = 24 + heap div 1024.
  f->MemoryBudget = 1000;
  heap = (1000 + 100 - 24) * int64_t(1024);
  PaintEvent(*f, "e6", TRect{0, 0, 64, 64});
  EXPECT_EQ(Captions(*f), (std::vector<std::string>{"e4", "e5", "e6"}));
  EXPECT_EQ(f->History().Top, 2);
  EXPECT_EQ(f->History().Mark, 2);

  // Excess 10 KB -> 10 x 105 div 100 = 10: one event.
  heap = (1000 + 10 - 24) * int64_t(1024);
  PaintEvent(*f, "e7", TRect{0, 0, 64, 64});
  EXPECT_EQ(Captions(*f), (std::vector<std::string>{"e5", "e6", "e7"}));

  // Kind 4 and whole-state events skip the check.
  heap = int64_t(1) << 40;
  f->PrepareHistoryEvent(1);
  f->Output().SetOffset(1, 0);
  f->AddDirtyRect(0, 0, 10, 10);
  f->AddHistoryEvent(1, "move", 4);
  EXPECT_EQ(f->History().Top, 3);
  f->PrepareHistoryEvent(255);
  f->AddDirtyRect(0, 0, 1, 1);
  f->AddHistoryEvent(255, "state", 2);
  EXPECT_EQ(f->History().Top, 4);

  // A negative budget (the window's formula on a small machine) frees every
  // applied event at each commit.
  heap = 0;
  f->MemoryBudget = -33177;
  f->Undo(1);
  PaintEvent(*f, "last");
  EXPECT_EQ(Captions(*f), (std::vector<std::string>{"move", "last"}));
  EXPECT_EQ(f->History().Top, 1);
}

TEST(History, SetHistoryLimit) {
  test::ScopedHistoryLimit limit(5);
  auto make = [] {
    auto f = MakeDoc(8, 8);
    f->MemoryBudget = int64_t(1) << 40;
    for (const char* c : {"a", "b", "c", "d"}) PaintEvent(*f, c);
    f->Undo(1);  // top 3, mark 4
    return f;
  };
  struct Case {
    int n;
    int slotCount, top, mark;
    std::vector<std::string> captions;
  } cases[] = {
      {0, 5, 3, 4, {"", "a", "b", "c", "d"}}, {-1, 5, 3, 4, {"", "a", "b", "c", "d"}},
      {5, 5, 3, 4, {"", "a", "b", "c", "d"}}, {8, 8, 3, 4, {"", "a", "b", "c", "d"}},
      {2, 2, 2, 2, {"a", "b", "c"}},      // below top: the oldest go, redo events too
      {3, 3, 3, 3, {"", "a", "b", "c"}},  // n >= top: slots 3.. freed
      {4, 4, 3, 4, {"", "a", "b", "c", "d"}}, {5000, 1000, 3, 4, {"", "a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    auto f = make();
    f->setHistoryLimit(c.n);
    EXPECT_EQ(f->History().SlotCount(), c.slotCount);
    EXPECT_EQ(f->History().Top, c.top);
    EXPECT_EQ(f->History().Mark, c.mark);
    EXPECT_EQ(Captions(*f), c.captions);
  }
  // A limit of 0 or below 0 at creation.
  for (int l : {0, -1}) {
    test::ScopedHistoryLimit zero(l);
    auto f = MakeDoc(8, 8);
    EXPECT_EQ(f->History().SlotCount(), l == 0 ? 1 : 1000);
    f->MemoryBudget = int64_t(1) << 40;
    PaintEvent(*f, "a");
    PaintEvent(*f, "b");
    const std::vector<std::string> expect =
        l == 0 ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"", "a", "b"};
    EXPECT_EQ(Captions(*f), expect);
  }
}

template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(History, ErrorTexts) {
  auto f = MakeDoc(8, 8);
  f->MemoryBudget = int64_t(1) << 40;

  // Double call keeps the first preparation.
  f->PrepareHistoryEvent(2);
  EXPECT_EQ(ErrorOf([&] { f->PrepareHistoryEvent(1); }), kErrDoubleCall);
  EXPECT_TRUE(f->IsHistoryBusy());
  EXPECT_EQ(f->History().PendingCode, 2);
  EXPECT_EQ(ErrorOf([&] { f->ClearHistory(); }), kErrClearBusy);
  EXPECT_EQ(ErrorOf([&] { f->History().ResetForRotation(); }), kErrClearBusy);
  EXPECT_EQ(ErrorOf([&] { f->setHistoryLimit(4); }), kErrLimitBusy);
  // Cancel with another code and an empty rectangle: no error.
  EXPECT_EQ(ErrorOf([&] { f->CancelHistoryEvent(1); }), "(no error)");
  EXPECT_FALSE(f->IsHistoryBusy());

  f->PrepareHistoryEvent(2);
  f->AddDirtyRect(0, 0, 2, 2);
  EXPECT_EQ(ErrorOf([&] { f->CancelHistoryEvent(1); }), kErrCancelDifference);
  EXPECT_FALSE(f->IsHistoryBusy());

  f->PrepareHistoryEvent(2);
  EXPECT_EQ(ErrorOf([&] { f->AddHistoryEvent(1, "x", 2); }), kErrAddDifference);
  EXPECT_FALSE(f->IsHistoryBusy());
  EXPECT_EQ(f->History().Mark, 0);

  f->PrepareHistoryEvent(1);
  EXPECT_EQ(ErrorOf([&] { f->AddHistoryEvent(1, "x", 5); }), kErrUnsupportedKind);
  EXPECT_FALSE(f->IsHistoryBusy());
  EXPECT_EQ(f->History().Mark, 0);

  // Unsupported or absent codes leave the history idle.
  for (int code : {3, 5, 6, 7, 11, 13, 42, -1}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(ErrorOf([&] { f->PrepareHistoryEvent(code); }), kErrUnsupportedPrepare);
    EXPECT_FALSE(f->IsHistoryBusy());
  }
  f->ResetPendingRect();
  f->CancelHistoryEvent(1);
  EXPECT_EQ(ErrorOf([&] { f->AbortHistoryEvent(1); }), "(no error)");
}

// Whole-state events keep their folders in a private temporary folder; a
// folder pair goes with its event, a before folder with a cancelled prepare.
TEST(History, SnapshotFoldersFollowTheirEvents) {
  test::ScopedHistoryLimit limit(2);
  auto f = MakeDoc(8, 8);
  f->MemoryBudget = int64_t(1) << 40;
  auto state = [&](const char* caption) {
    f->PrepareHistoryEvent(255);
    f->GetSelection().Mask.SetPixel(1, 1, 9);
    f->AddDirtyRect(0, 0, 8, 8);
    f->AddHistoryEvent(255, caption, 4);
    const TEvent& e = *f->History().Events[size_t(f->History().Top - 1)];
    EXPECT_EQ(e.Rect, (TRect{0, 0, 1, 1}));
    EXPECT_TRUE(e.HasData);
    return std::make_pair(e.Before.StateFolder, e.After.StateFolder);
  };
  auto exists = [](const std::string& p) { return QDir(QString::fromStdString(p)).exists(); };
  const auto first = state("one");
  const auto second = state("two");
  EXPECT_NE(first.first, second.first);
  EXPECT_TRUE(exists(first.first) && exists(first.second) && exists(second.second));
  EXPECT_EQ(first.first.back(), '/');
  EXPECT_NE(first.first.find("/vestazide-history-"), std::string::npos);
  const std::string root = QDir(QString::fromStdString(first.first)).absoluteFilePath("..").toStdString();
  EXPECT_EQ(QFileInfo(QString::fromStdString(root)).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
  state("three");  // the limit drops the oldest event and its folders
  EXPECT_FALSE(exists(first.first) || exists(first.second));
  f->PrepareHistoryEvent(255);
  const std::string pending = f->History().PendingBeforeFolder;
  EXPECT_TRUE(exists(pending));
  f->CancelHistoryEvent(255);
  EXPECT_FALSE(exists(pending));
  f->ClearHistory();
  EXPECT_FALSE(exists(second.first) || exists(second.second));
  f.reset();
  EXPECT_FALSE(exists(root));
}

TEST(History, SnapshotFolderThatCannotBeMade) {
  const QByteArray old = qgetenv("TMPDIR");
  qputenv("TMPDIR", "/proc/self");  // exists, but nobody can make folders in it
  auto f = MakeDoc(4, 4);
  const std::string error = ErrorOf([&] { f->PrepareHistoryEvent(255); });
  qputenv("TMPDIR", old);
  EXPECT_EQ(error.rfind("Cannot create /proc/", 0), 0u) << error;
  EXPECT_EQ(error.back(), '/');
  EXPECT_FALSE(f->IsHistoryBusy());
}

TEST(History, ScopeGuardAbortsAFailedEdit) {
  auto f = MakeDoc(8, 8);
  f->MemoryBudget = int64_t(1) << 40;
  const test::DocSnap s0 = test::SnapDoc(*f);
  try {
    HistoryTransaction t(*f, 1);
    f->Output().R.SetPixel(1, 1, 0xAB);
    f->Output().AddAlpha();
    f->AddDirtyRect(0, 0, 3, 3);
    throw std::runtime_error("edit failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(f->IsHistoryBusy());
  EXPECT_EQ(test::SnapDoc(*f), s0);
  EXPECT_EQ(f->History().Mark, 0);
  EXPECT_TRUE(f->HistoryRect().IsEmpty());
  {
    HistoryTransaction t(*f, 0);
    f->GetSelection().SelectAll();
    f->AddDirtyRect(0, 0, 8, 8);
    t.Commit("all", 0);
  }
  EXPECT_EQ(f->History().Mark, 1);
  f->Undo(1);
  EXPECT_EQ(test::SnapDoc(*f), s0);
}

}  // namespace
}  // namespace vz
