// The brush options window alone on the offscreen platform: its layouts,
// setters, edits typed with real keys, the sigma text, the bar jumps at
// exact halves, its texts, its placement and its closed flag.

#include "dialogs/brush_options.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/core/texts.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/track_bar.h"

namespace vz::testing {
namespace {

class Texts final : public ITextLookup {
 public:
  Texts() { SetTextLookup(this); }
  ~Texts() override { SetTextLookup(nullptr); }
  std::string Text(const std::string& key) const override {
    const auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  }
  std::map<std::string, std::string> texts;
};

// Hide and show events as the window system sends them (the main window
// minimised and restored).
struct SpontaneousHide : QHideEvent {
  SpontaneousHide() { QSpontaneKeyEvent::setSpontaneous(this); }
};
struct SpontaneousShow : QShowEvent {
  SpontaneousShow() { QSpontaneKeyEvent::setSpontaneous(this); }
};

TEST(BrushOptions, EachLayoutShowsItsRowsAtTheirTopsAndHeight) {
  TfrmBrushOptions w;
  struct Case {
    int kind;
    std::vector<QWidget*> shown;
    std::vector<std::pair<QWidget*, int>> tops;
    int height;
  };
  const std::vector<Case> cases = {
      {0,
       {w.Label1, w.trbBrushSize, w.edtBrushSize, w.Label2, w.Label4, w.trbBrushOpacity, w.edtBrushOpacity},
       {{w.Label1, 14},
        {w.trbBrushSize, 34},
        {w.edtBrushSize, 10},
        {w.Label2, 67},
        {w.trbBrushOpacity, 87},
        {w.edtBrushOpacity, 63}},
       150},
      {1,
       {w.Label1, w.trbBrushSize, w.edtBrushSize, w.Label2, w.Label4, w.trbBrushOpacity, w.edtBrushOpacity, w.Label3,
        w.Label5, w.trbBrushHardness, w.edtBrushHardness},
       {{w.Label3, 121}, {w.Label5, 121}, {w.trbBrushHardness, 141}, {w.edtBrushHardness, 117}},
       205},
      {2,
       {w.Label1, w.trbBrushSize, w.edtBrushSize, w.Label6, w.trbFeather, w.edtFeather},
       {{w.Label6, 67}, {w.trbFeather, 87}, {w.edtFeather, 63}},
       150},
      {3, {w.Label1, w.trbBrushSize, w.edtBrushSize}, {}, 98},
      {4,
       {w.Label1, w.trbBrushSize, w.edtBrushSize, w.Label3, w.Label5, w.trbBrushHardness, w.edtBrushHardness},
       {{w.Label3, 67}, {w.Label5, 67}, {w.trbBrushHardness, 87}, {w.edtBrushHardness, 63}},
       150},
      {5,
       {w.Label7, w.Label8, w.trbMagicwandFuzzy, w.edtMagicwandFuzzy},
       {{w.Label7, 14}, {w.Label8, 14}, {w.trbMagicwandFuzzy, 34}, {w.edtMagicwandFuzzy, 10}},
       98},
      {6,
       {w.Label1, w.trbBrushSize, w.edtBrushSize, w.Label9, w.trbSigmaValue, w.edtSigmaValue},
       {{w.Label9, 67}, {w.trbSigmaValue, 87}, {w.edtSigmaValue, 63}},
       150},
      // Any other kind: no row, the height kept (the 150 of kind 6), shown.
      {9, {}, {}, 150},
  };
  const std::vector<QWidget*> all = {w.Label1,          w.Label2,
                                     w.Label3,          w.Label4,
                                     w.Label5,          w.Label6,
                                     w.Label7,          w.Label8,
                                     w.Label9,          w.trbBrushSize,
                                     w.trbBrushOpacity, w.trbBrushHardness,
                                     w.trbFeather,      w.trbMagicwandFuzzy,
                                     w.trbSigmaValue,   w.edtBrushSize,
                                     w.edtBrushOpacity, w.edtBrushHardness,
                                     w.edtFeather,      w.edtMagicwandFuzzy,
                                     w.edtSigmaValue};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    w.ShowForTool(c.kind);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.closed);
    EXPECT_EQ(w.height(), c.height);
    for (QWidget* x : all) {
      const bool expected = std::find(c.shown.begin(), c.shown.end(), x) != c.shown.end();
      EXPECT_EQ(isShownFlag(x), expected) << x->objectName().toStdString();
    }
    for (const auto& [x, top] : c.tops) EXPECT_EQ(x->y(), top) << x->objectName().toStdString();
    w.hide();
    EXPECT_TRUE(w.closed);
  }
}

TEST(BrushOptions, SettersClampExceptTheFeather) {
  TfrmBrushOptions w;
  w.SetBrushSize(0);
  EXPECT_EQ(w.trbBrushSize->position(), 1);
  w.SetBrushSize(2000);
  EXPECT_EQ(w.trbBrushSize->position(), 1000);
  EXPECT_EQ(w.edtBrushSize->text(), QStringLiteral("1000"));
  EXPECT_EQ(w.brushSize, 1000);
  w.SetBrushOpacity(300);
  EXPECT_EQ(w.trbBrushOpacity->position(), 255);
  EXPECT_EQ(w.edtBrushOpacity->text(), QStringLiteral("100"));
  w.SetBrushHardness(-4);
  EXPECT_EQ(w.trbBrushHardness->position(), 0);
  w.SetSigmaValue(5);
  EXPECT_EQ(w.trbSigmaValue->position(), 10);
  EXPECT_EQ(w.edtSigmaValue->text(), QStringLiteral("1"));
  w.SetSigmaValue(29);
  EXPECT_EQ(w.edtSigmaValue->text(), QStringLiteral("2.9"));
  EXPECT_DOUBLE_EQ(w.sigma, 2.9);
  w.SetFeather(15);
  EXPECT_EQ(w.trbFeather->position(), 15);
  EXPECT_EQ(w.feather, 15);
  EXPECT_TRUE(w.valuesChanged);
}

// Typed with real keys into a fresh window whose size and opacity bars stand
// at 200 and 64; the bar moves at each key release.
TEST(BrushOptions, EditsMoveTheirBarsOnKeyRelease) {
  struct Case {
    const char* name;
    bool opacity;  // else the size row
    const char* typed;
    int bar;
    const char* shows;
  };
  const std::vector<Case> cases = {
      {"opacity 100", true, "100", 255, "100"}, {"opacity 0", true, "0", 1, "0"},
      {"opacity 50", true, "50", 128, "50"},    {"size 2000", false, "2000", 1000, "1000"},
      {"size 0", false, "0", 1, "1"},           {"opacity emptied", true, "", 64, ""},
      {"size emptied", false, "", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TfrmBrushOptions w;
    w.SetBrushSize(200);
    w.SetBrushOpacity(64);
    NumericEdit* edit = c.opacity ? w.edtBrushOpacity : w.edtBrushSize;
    TrackBar* bar = c.opacity ? w.trbBrushOpacity : w.trbBrushSize;
    const int sizeBefore = w.brushSize;
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QString::fromLatin1(c.typed));
    EXPECT_EQ(bar->position(), c.bar);
    EXPECT_EQ(edit->text(), QString::fromLatin1(c.shows));
    // An edit that does not parse keeps the value it gave before.
    if (!c.opacity && c.typed[0] == '\0') {
      w.SetBrushOpacity(10);
      EXPECT_EQ(w.brushSize, sizeBefore);
    }
  }
}

TEST(BrushOptions, SigmaTextFollowsEachKeystroke) {
  TfrmBrushOptions w;
  QLineEdit* e = w.edtSigmaValue;
  e->selectAll();
  QTest::keyClick(e, Qt::Key_Backspace);
  std::vector<int> bars;
  for (const char* key : {"4", ".", "5"}) {
    QTest::keyClicks(e, QString::fromLatin1(key));
    bars.push_back(w.trbSigmaValue->position());
  }
  EXPECT_EQ(bars, (std::vector<int>{40, 40, 45}));
  EXPECT_EQ(e->text(), QStringLiteral("4.5"));
  EXPECT_DOUBLE_EQ(w.sigma, 4.5);
  // At most three characters, only digits and ".".
  QTest::keyClicks(e, QStringLiteral("7a"));
  EXPECT_EQ(e->text(), QStringLiteral("4.5"));
  // Backspace still works: "4." moves the bar to 40, whose change writes "4".
  QTest::keyClick(e, Qt::Key_Backspace);
  EXPECT_EQ(w.trbSigmaValue->position(), 40);
  EXPECT_EQ(e->text(), QStringLiteral("4"));
  // An emptied edit keeps the value; a lone "." gives the bar's position / 10.
  e->selectAll();
  QTest::keyClick(e, Qt::Key_Backspace);
  EXPECT_EQ(e->text(), QString());
  EXPECT_DOUBLE_EQ(w.sigma, 4.0);
  QTest::keyClicks(e, QStringLiteral("."));
  EXPECT_EQ(e->text(), QStringLiteral("4"));
  EXPECT_EQ(w.trbSigmaValue->position(), 40);
}

// One exact half per formula: Round(62.5) = 62; 10 + Round(2.5) = 12.
TEST(BrushOptions, BarJumpsRoundHalvesToEven) {
  TfrmBrushOptions w;
  w.trbBrushSize->resize(124, 24);
  EXPECT_EQ(w.trbBrushSize->JumpTarget(13), 62);
  w.trbSigmaValue->resize(178, 24);
  EXPECT_EQ(w.trbSigmaValue->JumpTarget(17), 12);
  // The opacity bar: Round((x - 6) x 255 / (Width - 12)), no Min term.
  w.trbBrushOpacity->resize(522, 24);
  EXPECT_EQ(w.trbBrushOpacity->JumpTarget(7), 0);  // 255 / 510 = 0.5 -> 0
  // The fuzziness bar: Min + Round((Max - Min) x (x - T) / (Width - 2T)).
  w.trbMagicwandFuzzy->resize(210, 24);
  EXPECT_EQ(w.trbMagicwandFuzzy->JumpTarget(7), 1 + 0);  // 99 / 198 = 0.5 -> 0
  EXPECT_EQ(w.trbMagicwandFuzzy->JumpTarget(9), 1 + 2);  // 297 / 198 = 1.5 -> 2
}

TEST(BrushOptions, TextsAreReadAtEachShow) {
  TfrmBrushOptions w;
  {
    Texts texts;
    w.ShowForTool(1);
    EXPECT_EQ(w.Label1->text(), QStringLiteral("Brush Size"));
    EXPECT_EQ(w.Label2->text(), QStringLiteral("Opacity"));
    EXPECT_EQ(w.Label3->text(), QStringLiteral("Hardness"));
    EXPECT_EQ(w.Label6->text(), QStringLiteral("Feather"));
    EXPECT_EQ(w.Label7->text(), QStringLiteral("Magic Wand"));
    EXPECT_EQ(w.Label9->text(), QStringLiteral("Skin Size"));
    EXPECT_TRUE(w.mouseSeen);
    w.hide();
    texts.texts["brush_size_text"] = "Pinselgröße";
    texts.texts["brush_Skin_Size"] = "Hautgröße";
    w.ShowForTool(6);
    EXPECT_EQ(w.Label1->text(), QString::fromUtf8("Pinselgröße"));
    EXPECT_EQ(w.Label9->text(), QString::fromUtf8("Hautgröße"));
    w.hide();
  }
}

TEST(BrushOptions, PlacedAtThePointWithOnlyTheBottomKeptIn) {
  TfrmBrushOptions w;
  w.SetPlacement(QPoint(300, 200), 1000);
  w.ShowForTool(1);
  EXPECT_EQ(w.pos(), QPoint(300, 200));
  w.hide();
  // Near the bottom: the bottom of the 98-pixel layout meets the limit.
  w.SetPlacement(QPoint(5000, 950), 1000);
  w.ShowForTool(3);
  EXPECT_EQ(w.x(), 5000);
  EXPECT_EQ(w.y() + w.frameGeometry().height(), 1000);
  w.hide();
}

TEST(BrushOptions, ClosedFollowsEveryNonSpontaneousHide) {
  TfrmBrushOptions w;
  EXPECT_TRUE(w.closed);
  w.ShowForTool(0);
  EXPECT_FALSE(w.closed);
  w.valuesChanged = false;
  // Esc while the window is active, with the focus in an edit.
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.edtBrushSize->setFocus();
  QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.closed);
  // The title-bar button (a close request).
  w.ShowForTool(0);
  EXPECT_TRUE(w.valuesChanged);  // the show reads the values
  EXPECT_FALSE(w.closed);
  w.close();
  EXPECT_TRUE(w.closed);
  // A spontaneous hide and show (the parent minimised) leave it alone.
  w.ShowForTool(0);
  SpontaneousHide hide;
  qApp->notify(&w, &hide);  // sendEvent would clear the flag
  EXPECT_FALSE(w.closed);
  w.mouseSeen = false;
  SpontaneousShow show;
  qApp->notify(&w, &show);
  EXPECT_FALSE(w.mouseSeen);
  w.hide();
  EXPECT_TRUE(w.closed);
}

TEST(BrushOptions, MouseMovesOverAControlSetMouseSeen) {
  TfrmBrushOptions w;
  w.ShowForTool(1);
  w.mouseSeen = false;
  QTest::mouseMove(w.trbBrushHardness, QPoint(20, 10));
  EXPECT_TRUE(w.mouseSeen);
  w.hide();
}

}  // namespace
}  // namespace vz::testing
