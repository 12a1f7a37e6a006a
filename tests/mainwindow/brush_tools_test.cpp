// The brush tools: what the brush controls send to the engine (a table
// through the pure function), the fourteen tool actions through clicks on
// the real tool buttons, the brush slots, the size, opacity and sigma
// controls, the colour swatch and the colour-brush presets.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <functional>

#include "dialogs/secondary_forms.h"
#include "dialogs/small_dialogs.h"
#include "mainwindow/brush_params.h"
#include "mainwindow/canvas_fixture.h"
#include "platform/core/random.h"
#include "platform/widgets/own_state.h"
#include "support/layer_image.h"
#include "support/recording_color_dialogs.h"

namespace vz::testing {
namespace {

// ---- the pure function ------------------------------------------------------------------

BrushControls Brush() {
  // The base state that each table row alters. The current slot differs from the controls in
  // colour, size and opacity, so the expected slot shows which values were taken from the controls
  // and which were kept.
  BrushControls c;
  c.slot = 2;
  c.current = TBrushSlot{1, 2, 3, 200, 64, 0};
  c.documentOpen = true;
  c.selBrushSize = 40;
  c.brushSize = 101;
  c.brushOpacity = 128;
  c.stampOpacity = 200;
  c.R = 10;
  c.G = 20;
  c.B = 30;
  c.tool = 2;
  return c;
}

// Packs red into the low byte, then green, then blue: 10 + 20 * 256 + 30 * 65536 = 1971210.
constexpr TColor kShape = 10 | (20 << 8) | (30 << 16);

// One row changes the base controls through set and names the result: the slot to store, or
// nullopt if none is written, and the engine calls in their order.
struct PlanRow {
  const char* name;
  std::function<void(BrushControls&)> set;
  std::optional<TBrushSlot> slot;
  std::vector<BrushCall> calls;
};

TEST(BrushParams, TableOfControlsToSlotAndEngineCalls) {
  // The colour expected for preset items 1 and 2, packed with red lowest like kShape.
  const TColor eyes = 240 | (249 << 8) | (254 << 16);
  // Each call reads as half the brush size, hardness, opacity, colour and kind. Halving drops the
  // remainder, so the selection size 40 is sent as 20 and the brush size 101 as 50.
  const PlanRow rows[] = {
      {"brush",
       [](BrushControls&) {},
       TBrushSlot{10, 20, 30, 101, 128, 0},
       {{20, 255, 0, 0, 0}, {50, 0, 128, kShape, 1}, {50, 255, 0, 0, 3}}},
      {"hardness 300 is sent as 254; the heal button adds kind 4",
       [](BrushControls& c) {
         // Only the sent value is limited to 254; the slot keeps the 300 it had.
         c.current->hardness = 300;
         c.healDown = true;
       },
       TBrushSlot{10, 20, 30, 101, 128, 300},
       {{20, 255, 0, 0, 0}, {50, 254, 128, kShape, 1}, {50, 255, 0, 0, 3}, {50, 254, 0, 0, 4}}},
      {"hardness -5 is sent as 0",
       [](BrushControls& c) { c.current->hardness = -5; },
       TBrushSlot{10, 20, 30, 101, 128, -5},
       {{20, 255, 0, 0, 0}, {50, 0, 128, kShape, 1}, {50, 255, 0, 0, 3}}},
      {"stamp: slot 6 keeps the stamp bar, which is sent",
       [](BrushControls& c) {
         // The stamp bar's 200 takes the place of the brush bar's 128, both in the slot and in the
         // call of kind 1.
         c.slot = 6;
         c.tool = 15;
         c.stampDown = true;
       },
       TBrushSlot{10, 20, 30, 101, 200, 0},
       {{20, 255, 0, 0, 0}, {50, 0, 200, kShape, 1}, {50, 255, 0, 0, 3}}},
      {"selection slot keeps the selection size",
       [](BrushControls& c) {
         // The slot takes its size of 40 from the selection control and keeps its old opacity of
         // 64, while the calls still carry the brush size and the brush bar.
         c.slot = 0;
         c.tool = 0;
       },
       TBrushSlot{10, 20, 30, 40, 64, 0},
       {{20, 255, 0, 0, 0}, {50, 0, 128, kShape, 1}, {50, 255, 0, 0, 3}}},
      {"a typed size 5000 is read as 1000",
       [](BrushControls& c) {
         // Both sizes are limited before halving: 5000 becomes 1000 and is sent as 500, and -3 is
         // sent as 0.
         c.brushSize = 5000;
         c.selBrushSize = -3;
       },
       TBrushSlot{10, 20, 30, 1000, 128, 0},
       {{0, 255, 0, 0, 0}, {500, 0, 128, kShape, 1}, {500, 255, 0, 0, 3}}},
      {"no slot: nothing written, the last hardness sent again",
       [](BrushControls& c) {
         // With no slot there is no hardness to read, so lastHardness supplies the 77.
         c.slot = -1;
         c.current.reset();
         c.lastHardness = 77;
       },
       std::nullopt,
       {{20, 255, 0, 0, 0}, {50, 77, 128, kShape, 1}, {50, 255, 0, 0, 3}}},
      {"no document: the slot only",
       [](BrushControls& c) { c.documentOpen = false; },
       TBrushSlot{10, 20, 30, 101, 128, 0},
       {}},
  };
  for (const PlanRow& row : rows) {
    // Starts from fresh controls, because set changes them and one row must not affect the next.
    BrushControls c = Brush();
    row.set(c);
    const BrushPlan plan = PlanBrushParams(c);
    EXPECT_EQ(plan.slot, row.slot) << row.name;
    EXPECT_EQ(plan.calls, row.calls) << row.name;
  }

  // The automatic colour brush: items 0 to 3 with and without multiply, a user preset.
  const struct {
    int item;
    bool multiply;
    TColor colour;
    int32_t opacity;
  } autoRows[] = {
      {0, false, 246 | (201 << 8) | (178 << 16), 255},
      {1, false, eyes, 255},
      {2, false, eyes, 51},
      {3, false, 237 | (28 << 8) | (36 << 16), 14},
      {2, true, eyes, 128},
      {3, true, 237 | (28 << 8) | (36 << 16), 128},
      {4, false, kShape, 128},
      {-1, false, kShape, 128},
  };
  // Without multiply, items 0 to 3 bring their own colour and opacity. With multiply the colour
  // stays and the bar's 128 is sent. Items 4 and -1 fall back to the swatch colour and the bar.
  for (const auto& r : autoRows) {
    BrushControls c = Brush();
    c.slot = 7;
    c.tool = 20;
    c.autoColor = true;
    c.multiply = r.multiply;
    c.presetItem = r.item;
    c.brushSize = 70;
    const BrushPlan plan = PlanBrushParams(c);
    // Fatal on purpose, since the next line indexes the list. Entry 1 is the call of kind 1, the
    // one that carries colour and opacity.
    ASSERT_EQ(plan.calls.size(), 3u);
    EXPECT_EQ(plan.calls[1], (BrushCall{35, 0, r.opacity, r.colour, 1})) << r.item << " " << r.multiply;
    // Unchecked, or another tool: Shape1's colour and the bar.
    c.autoColor = false;
    EXPECT_EQ(PlanBrushParams(c).calls[1], (BrushCall{35, 0, 128, kShape, 1})) << r.item;
    c.autoColor = true;
    // The automatic colour is switched on again and only the tool differs, so this shows that the
    // flag has no effect outside tool 20.
    c.tool = 2;
    EXPECT_EQ(PlanBrushParams(c).calls[1], (BrushCall{35, 0, 128, kShape, 1})) << r.item;
  }
}

// ---- the window -------------------------------------------------------------------------

class BrushToolsTest : public CanvasTest {
 protected:
  // Points the preset folders at a temporary directory before a test creates the window, because
  // the window reads the colour presets while it is being built.
  void SetUp() override {
    CanvasTest::SetUp();
    ASSERT_TRUE(presetDir.isValid());
    QDir(presetDir.path()).mkpath(QStringLiteral("user"));
    QDir(presetDir.path()).mkpath(QStringLiteral("program"));
    // An empty file name yields the folder path with its closing slash, the same form as the
    // program folder beside it.
    SetPresetFolders(PresetFolders{UserFile(""), presetDir.filePath(QStringLiteral("program/")).toStdString()});
  }
  // The base class takes the window down first, while the folders still point at the temporary
  // directory; only then is the override removed.
  void TearDown() override {
    CanvasTest::TearDown();
    SetPresetFolders(std::nullopt);
  }
  std::string UserFile(const char* name) const {
    return presetDir.filePath(QStringLiteral("user/") + QString::fromUtf8(name)).toStdString();
  }
  // Returns a marker text when the file can't be opened, so a test can tell a file that was never
  // written from an empty one.
  QByteArray ReadUser(const char* name) const {
    QFile f(QString::fromStdString(UserFile(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  // The file is closed when the local object goes out of scope, so the bytes are in place when the
  // helper returns.
  void WriteUser(const char* name, const QByteArray& bytes) const {
    QFile f(QString::fromStdString(UserFile(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // A click on the tool button, as the user does it (page 3 shown).
  void Click(SpeedButton* button) {
    // The tool buttons sit on page 3, and a mouse click needs its target shown. The page is
    // changed only if another one is in front.
    if (form->PageControl1->currentIndex() != 3) form->PageControl1->setCurrentIndex(3);
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Leaves an edit after typing into it (its exit handler runs).
  void TypeAndLeave(NumericEdit* edit, const QString& text) {
    // The window must be active before the edit can take the focus; without focus, clearing it
    // later would not run the exit handler.
    form->activateWindow();
    edit->setFocus(Qt::MouseFocusReason);
    // Selects the old text so the typed text replaces it instead of being added to it.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    edit->clearFocus();
    QCoreApplication::processEvents();
  }
  // Runs Trigger; while the modal preset name dialog is open, Act runs on it.
  void WithNameDialog(const std::function<void()>& trigger, const std::function<void(TfrmRenamePreset&)>& act) {
    bool acted = false;
    std::function<void()> poll;
    poll = [&] {
      if (QApplication::activeModalWidget() == frmRenamePreset && frmRenamePreset->isVisible()) {
        acted = true;
        act(*frmRenamePreset);
      } else {
        QTimer::singleShot(5, poll);
      }
    };
    QTimer::singleShot(0, poll);
    trigger();
    // Fails the test if the trigger came back without the dialog ever being seen.
    EXPECT_TRUE(acted);
  }
  // Replaces the whole name and presses the accepting button, which lets the blocked trigger
  // return.
  static void TypeName(TfrmRenamePreset& d, const QString& name) {
    d.LabeledEdit1->selectAll();
    QTest::keyClicks(d.LabeledEdit1, name);
    QTest::mouseClick(d.RzBitBtn1, Qt::LeftButton);
  }

  QTemporaryDir presetDir;
  RecordingColorDialogs colours;
};

// A child's geometry is relative to its parent, so it is compared with a rectangle that starts at
// (0, 0) and not with the group's own position.
bool Inside(const QWidget* w, const QGroupBox* group) {
  return QRect(QPoint(0, 0), group->size()).contains(w->geometry());
}

TEST_F(BrushToolsTest, FourteenToolActionsThroughTheirButtons) {
  Open();
  // These two actions are enabled by hand, so their rows do not depend on the state the window
  // opens in.
  form->actLine->setEnabled(true);
  form->actReprocess->setEnabled(true);
  const struct {
    SpeedButton* button;
    int code;
    const char* caption;  // nullptr: the group stays hidden; "": not checked
    const LangKey* key;
    // A height of 0 ends the checks after the eyedropper panel, because such a row expects no
    // title or layout.
    int height;
    bool opacity, sigma, eyeDrop;
  } rows[] = {
      {form->btnBrushx, 2, "Brush Options ", &lang::brush_option_text, 150, true, false, true},
      {form->btnStampx, 15, "Stamp Option", &lang::stamp_option_text, 100, false, false, false},
      {form->btnHealx, 35, "Repair Brush Option", &lang::repair_brush_option_text, 100, true, false, false},
      {form->btnPimple, 52, "Pimple Remove Option", &lang::pimple_remove_option_text, 100, false, true, false},
      {form->btnHBrush, 3, nullptr, nullptr, 0, false, false, false},
      {form->btnEyedrop, 4, "", nullptr, 0, false, false, true},
      {form->btnLine, 13, nullptr, nullptr, 0, false, false, false},
      {form->btnColorBrush, 20, nullptr, nullptr, 0, false, false, false},
      {form->btnDodge, 24, nullptr, nullptr, 0, false, false, false},
      {form->btnBurn, 25, nullptr, nullptr, 0, false, false, false},
      {form->btnSatDesat, 27, nullptr, nullptr, 0, false, false, false},
      {form->btnReprocess, 17, nullptr, nullptr, 0, false, false, false},
      {form->btnBrush2, 40, nullptr, nullptr, 0, false, false, false},
      {form->btntestBrush, 29, nullptr, nullptr, 0, false, false, false},
  };
  for (const auto& r : rows) {
    const std::string name = r.button->objectName().toStdString();
    // The test brush raises no other button: it starts from none pressed.
    form->actHandExecute();
    if (r.code == 29) form->ReleaseToolButtons();
    Click(r.button);
    EXPECT_EQ(form->currentTool, r.code) << name;
    EXPECT_TRUE(r.button->isPressed()) << name;
    EXPECT_FALSE(form->btnHand->isPressed()) << name;
    QGroupBox* g = form->grpBrushOption;
    if (!r.caption) {
      // Tools without a caption must hide the option group, which the row before may have shown.
      EXPECT_FALSE(isShownFlag(g)) << name;
      continue;
    }
    EXPECT_TRUE(isShownFlag(g)) << name;
    EXPECT_FALSE(isShownFlag(form->grpSelOption)) << name;
    EXPECT_EQ(isShownFlag(form->PanelEyeDrop), r.eyeDrop) << name;
    if (r.height == 0) continue;
    // The language file's text, or the default when the key is missing.
    EXPECT_EQ(g->title(), form->ReadLanguage(*r.key, QString::fromUtf8(r.caption))) << name;
    EXPECT_EQ(g->height(), r.height) << name;
    EXPECT_EQ(isShownFlag(form->trbBrushOpacity), r.opacity) << name;
    EXPECT_EQ(isShownFlag(form->edtBrushOpacity), r.opacity) << name;
    EXPECT_EQ(isShownFlag(form->trbSigmaValue), r.sigma) << name;
    EXPECT_EQ(isShownFlag(form->edtSigmaValue), r.sigma) << name;
    EXPECT_EQ(isShownFlag(form->Label18), r.sigma) << name;
    // The two labels take turns: one is shown with the sigma controls, the other without them.
    EXPECT_EQ(isShownFlag(form->Label3), !r.sigma) << name;
    // Every row shown lies inside the group and no two shown rows overlap.
    std::vector<QWidget*> shown;
    // Only direct children are collected, since widgets nested deeper measure their place from
    // another parent and can't be compared with these.
    for (QWidget* w : g->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (isShownFlag(w)) shown.push_back(w);
    for (QWidget* w : shown) {
      EXPECT_TRUE(Inside(w, g)) << name << " " << w->objectName().toStdString();
      // Every pair is tested in both orders. That is redundant, but the failure text then names
      // each of the two widgets first once.
      for (QWidget* o : shown) {
        if (w == o) continue;
        EXPECT_FALSE(w->geometry().intersects(o->geometry()))
            << name << " " << w->objectName().toStdString() << " " << o->objectName().toStdString();
      }
    }
  }
  // The brush and the stamp end in select mode; the repair brush does not.
  Click(form->btnBrushx);
  EXPECT_TRUE(form->selectMode);
  Click(form->btnStampx);
  EXPECT_TRUE(form->selectMode);
  // Choosing the stamp leaves its source unset, so a source has to be picked before there is
  // anything to copy from.
  EXPECT_EQ(form->stampSource.X, UnsetCoord);
  // Blemish removal, chosen again, takes the selection brush size.
  Click(form->btnPimple);
  // The selection size is changed while the tool is already active; the second click must copy the
  // 77 to both the edit and the bar.
  form->edtSelBrushSize->setValue(77);
  Click(form->btnPimple);
  EXPECT_EQ(form->edtBrushSize->intValue(), 77);
  EXPECT_EQ(form->trbBrushSize->position(), 77);
  // The published reprocess member only follows the buttons.
  form->ReleaseToolButtons();
  // The button is pressed in code and not clicked, so tool 24 can only come from
  // actReprocessExecute reading which button is down.
  form->btnDodge->setPressed(true);
  form->actReprocessExecute();
  EXPECT_EQ(form->currentTool, 24);
}

// An eyebrow template placed and the gate's "Apply this change?" answered
// Cancel: every tool action stops after raising the tool buttons (the test
// brush after pressing its own), with only the dressing that comes before
// the gate done; the template, the tool, the slots and the picture stay.
TEST_F(BrushToolsTest, ARefusingModalToolsGateStopsEveryToolAction) {
  Open(240, 160);
  form->actLine->setEnabled(true);
  form->actReprocess->setEnabled(true);
  // Says what an action may already have changed when the question appears: nothing, the group's
  // caption and height, or the eyedropper panel.
  enum Dress { kNone, kCaption, kEyeDrop };
  const struct {
    QAction* action;
    SpeedButton* button;
    Dress dress;
    const LangKey* key;
    const char* caption;
  } rows[] = {
      {form->actBrush, form->btnBrushx, kNone, nullptr, nullptr},
      {form->actStamp, form->btnStampx, kCaption, &lang::stamp_option_text, "Stamp Option"},
      {form->actHealBrush, form->btnHealx, kCaption, &lang::repair_brush_option_text, "Repair Brush Option"},
      {form->actHealZit, form->btnPimple, kNone, nullptr, nullptr},
      {form->actHBrush, form->btnHBrush, kNone, nullptr, nullptr},
      {form->actEyeDrop, form->btnEyedrop, kEyeDrop, nullptr, nullptr},
      {form->actLine, form->btnLine, kNone, nullptr, nullptr},
      {form->actColorBrush, form->btnColorBrush, kNone, nullptr, nullptr},
      {form->actDodge, form->btnDodge, kNone, nullptr, nullptr},
      {form->actBurn, form->btnBurn, kNone, nullptr, nullptr},
      {form->ActSatDesat, form->btnSatDesat, kNone, nullptr, nullptr},
      {form->actReprocess, form->btnReprocess, kNone, nullptr, nullptr},
      {form->ActBrush2, form->btnBrush2, kNone, nullptr, nullptr},
      {form->Acttest, form->btntestBrush, kNone, nullptr, nullptr},
  };
  // The answer stays set for the whole loop, so the question is refused for every action.
  boxes.answer = MsgAnswer::Cancel;
  for (const auto& r : rows) {
    const std::string name = r.action->objectName().toStdString();
    SCOPED_TRACE(name);
    form->actHandExecute();
    form->edtSelBrushSize->setValue(31);  // the blemish action would copy it
    // Adding the template switches to tool 41. The assertion stops the test if the mode was not
    // entered, as the later checks would mean nothing.
    form->cmbEBselect->setCurrentIndex(8);
    form->actAddEBExecute();
    ASSERT_EQ(form->currentTool, 41);
    // Two separate clicks place the template, each one a press and a release at the same point.
    for (const TPoint p : {TPoint{60, 80}, TPoint{180, 80}}) {
      Press(p);
      Release(p);
    }
    QCoreApplication::processEvents();
    ASSERT_TRUE(form->ebTemplatePlaced);
    // The picture and settings are recorded after the template is placed, so the comparison covers
    // only what the refused action does.
    const QImage placed = LayerImage(form->filter->Output(), 240, 160);
    const int entries = form->lstHistory->count();
    const int32_t slot = form->brushSlot;
    // A copy by value, as a reference would change together with the form and always compare
    // equal.
    const auto savedSlots = form->brushSlots;
    const int32_t size = form->edtBrushSize->intValue();
    const bool selectMode = form->selectMode;
    const TPoint stampSource = form->stampSource;
    const qsizetype asked = boxes.questions.size();

    r.action->trigger();

    // Exactly one new question: none would mean the gate was skipped, two that the action asked
    // again.
    ASSERT_EQ(boxes.questions.size(), asked + 1);
    EXPECT_EQ(boxes.questions.back(), QStringLiteral("Apply this change?"));
    EXPECT_TRUE(form->ebAddingMode);
    EXPECT_TRUE(form->ebTemplatePlaced);
    EXPECT_EQ(form->currentTool, 41);
    // All buttons must be up, except the test brush's own button in the test brush's own row.
    for (const auto& o : rows) EXPECT_EQ(o.button->isPressed(), o.button == form->btntestBrush && &o == &r);
    EXPECT_EQ(isShownFlag(form->grpBrushOption), r.dress != kNone);
    EXPECT_EQ(isShownFlag(form->PanelEyeDrop), r.dress == kEyeDrop);
    if (r.caption) {
      EXPECT_EQ(form->grpBrushOption->title(), form->ReadLanguage(*r.key, QString::fromUtf8(r.caption)));
      EXPECT_EQ(form->grpBrushOption->height(), 100);
    }
    EXPECT_EQ(form->brushSlot, slot);
    // Compares the entire set, so the action must not have saved the current controls into another
    // slot either.
    EXPECT_EQ(form->brushSlots, savedSlots);
    EXPECT_EQ(form->edtBrushSize->intValue(), size);
    EXPECT_EQ(form->selectMode, selectMode);
    EXPECT_EQ(form->stampSource, stampSource);
    EXPECT_EQ(LayerImage(form->filter->Output(), 240, 160), placed);
    EXPECT_EQ(form->lstHistory->count(), entries);
    // Leaves the adding mode, so the next row can place its own template.
    form->btnCancelEBAdding->click();
    EXPECT_FALSE(form->ebAddingMode);
  }
}

TEST_F(BrushToolsTest, SlotsKeepEachToolsSettings) {
  Open();
  // Fresh start: brush 200 / 64, stamp 200 / 255, line 60 / 64.
  Click(form->btnBrushx);
  EXPECT_EQ(form->trbBrushSize->position(), 200);
  EXPECT_EQ(form->trbBrushOpacity->position(), 64);
  Click(form->btnStampx);
  EXPECT_EQ(form->trbBrushSize->position(), 200);
  EXPECT_EQ(form->trbStampBrushOpacity->position(), 255);
  // The line tool is enabled by hand so that its button reacts to the click.
  form->actLine->setEnabled(true);
  Click(form->btnLine);
  EXPECT_EQ(form->trbBrushSize->position(), 60);
  EXPECT_EQ(form->trbBrushOpacity->position(), 64);
  // A size changed on the brush comes back after the stamp.
  Click(form->btnBrushx);
  // Moving the bar also updates the brush edit and the selection brush's edit, and the slot of the
  // active tool takes the new size.
  form->trbBrushSize->setPosition(80);
  EXPECT_EQ(form->edtBrushSize->intValue(), 80);
  EXPECT_EQ(form->edtSelBrushSize->intValue(), 80);
  Click(form->btnStampx);
  EXPECT_EQ(form->trbBrushSize->position(), 200);
  Click(form->btnBrushx);
  EXPECT_EQ(form->trbBrushSize->position(), 80);
  EXPECT_EQ(form->edtBrushSize->intValue(), 80);
  // Slot 2 belongs to the brush and slot 6 to the stamp. The stamp still holds 200, so the brush's
  // 80 did not leak into it.
  EXPECT_EQ(form->brushSlots[2].size, 80);
  EXPECT_EQ(form->brushSlots[6].size, 200);
}

TEST_F(BrushToolsTest, WhatReachesTheEngine) {
  Open();
  Click(form->btnBrushx);
  // The recording engine is put in after the click, so the calls made while the tool was chosen
  // don't reach it.
  RecordingCanvasEngine& engine = Record();
  // Written straight into the slot; 300 lies above the limit, so the sent value has to be 254
  // while the slot keeps its own.
  form->brushSlots[2].hardness = 300;
  form->trbBrushOpacity->setPosition(128);
  // Throws away what the opacity change sent, leaving only the calls caused by the size.
  engine.Clear();
  form->trbBrushSize->setPosition(101);
  const QColor c = form->Shape1->brushColor();
  // Builds the packed colour from the swatch, red in the low byte, so the test doesn't depend on a
  // fixed starting colour.
  const TColor colour = TColor(c.red()) | (TColor(c.green()) << 8) | (TColor(c.blue()) << 16);
  const std::vector<std::string> expected = {"SetBrushParams(50,255,0,0,0)",
                                             "SetBrushParams(50,254,128," + std::to_string(colour) + ",1)",
                                             "SetBrushParams(50,255,0,0,3)"};
  // The size bar also moves the selection brush's bar and edit, whose own
  // change handlers send the same parameters again: every group is the plan.
  const std::vector<std::string> sizeCalls = engine.CallsOf("SetBrushParams");
  ASSERT_FALSE(sizeCalls.empty());
  // The list must divide evenly into groups of three, or the slices taken below would run past its
  // end.
  ASSERT_EQ(sizeCalls.size() % expected.size(), 0u);
  for (size_t i = 0; i < sizeCalls.size(); i += expected.size())
    EXPECT_EQ(std::vector<std::string>(sizeCalls.begin() + i, sizeCalls.begin() + i + expected.size()), expected) << i;
  // The repair brush adds kind 4 while its button is down.
  Click(form->btnHealx);
  engine.Clear();
  form->UpdateBrushParams();
  const std::vector<std::string> calls = engine.CallsOf("SetBrushParams");
  ASSERT_EQ(calls.size(), 4u);
  // The text after the last comma is the kind, so this looks at that argument alone.
  EXPECT_EQ(calls[3].substr(calls[3].rfind(',')), ",4)");
  // The hand has no slot: its updates send the last hardness again.
  Click(form->btnBrushx);
  form->actHandExecute();
  // With slot -1 there is no stored hardness. The next update therefore repeats the last one, the
  // brush's 300, again limited to 254.
  EXPECT_EQ(form->brushSlot, -1);
  engine.Clear();
  form->UpdateBrushParams();
  EXPECT_EQ(engine.CallsOf("SetBrushParams")[1].find("SetBrushParams(50,254,"), 0u);
}

TEST_F(BrushToolsTest, AutomaticColourBrush) {
  Open();
  Click(form->btnColorBrush);
  ASSERT_EQ(form->currentTool, 20);
  RecordingCanvasEngine& engine = Record();
  // Multiply is switched off first, because otherwise the opacity would come from the bar and not
  // from the preset.
  form->chkMultiplyColor->setChecked(false);
  form->chkAutoColorBrush->setChecked(true);
  EXPECT_TRUE(isShownFlag(form->cmbColorPreset));
  form->cmbColorPreset->setCurrentIndex(2);
  engine.Clear();
  // Calls the change handler directly after clearing the record, so the calls read below belong to
  // this update.
  form->cmbColorPresetChange();
  const TColor eyes = 240 | (249 << 8) | (254 << 16);
  const std::vector<std::string> calls = engine.CallsOf("SetBrushParams");
  ASSERT_FALSE(calls.empty());
  // The calls come in groups of three, so the last but one is the coloured call of the newest
  // group. Preset 2 has size 70, sent as 35, and opacity 51.
  EXPECT_EQ(calls[calls.size() - 2], "SetBrushParams(35,0,51," + std::to_string(eyes) + ",1)");
  EXPECT_EQ(form->trbBrushSize->position(), 70);
  // While the preset decides colour and opacity, the controls for both are switched off.
  EXPECT_FALSE(form->trbBrushOpacity->isEnabled());
  EXPECT_FALSE(form->edtBrushOpacity->isEnabled());
  EXPECT_FALSE(form->Shape1->isEnabled());
  // Multiply enables the opacity controls and sends the bar.
  engine.Clear();
  form->chkMultiplyColor->setChecked(true);
  EXPECT_TRUE(form->trbBrushOpacity->isEnabled());
  EXPECT_TRUE(form->edtBrushOpacity->isEnabled());
  const std::string bar = std::to_string(form->trbBrushOpacity->position());
  // The preset's colour stays, but the opacity now comes from the bar, whose position was read
  // just before.
  EXPECT_EQ(engine.CallsOf("SetBrushParams")[1], "SetBrushParams(35,0," + bar + "," + std::to_string(eyes) + ",1)");
}

TEST_F(BrushToolsTest, SizeOpacityAndSigmaControls) {
  Open();
  Click(form->btnBrushx);
  // Typed values, then the focus leaves.
  TypeAndLeave(form->edtBrushOpacity, QStringLiteral("100"));
  EXPECT_EQ(form->trbBrushOpacity->position(), 255);
  TypeAndLeave(form->edtBrushOpacity, QStringLiteral("50"));
  // The edit holds percent and the bar runs to 255: 50 percent is 127.5, rounded up to 128.
  EXPECT_EQ(form->trbBrushOpacity->position(), 128);
  EXPECT_EQ(form->edtBrushOpacity->intValue(), 50);
  TypeAndLeave(form->edtBrushOpacity, QStringLiteral("0"));
  // Zero percent is raised to 1, so the brush never becomes fully transparent through this edit.
  EXPECT_EQ(form->trbBrushOpacity->position(), 1);
  // Gives the bar a known value first, so the refused 5000 can be seen to fall back to 300 in both
  // the bar and the edit.
  form->trbBrushSize->setPosition(300);
  TypeAndLeave(form->edtBrushSize, QStringLiteral("5000"));
  EXPECT_EQ(form->trbBrushSize->position(), 300);
  EXPECT_EQ(form->edtBrushSize->intValue(), 300);
  TypeAndLeave(form->edtBrushSize, QStringLiteral("120"));
  EXPECT_EQ(form->trbBrushSize->position(), 120);
  EXPECT_EQ(form->brushSlots[2].size, 120);
  // A click at x 37 on a 118 wide bar: 255 x 30 / 100 = 76.5, half to even.
  form->trbBrushOpacity->resize(118, form->trbBrushOpacity->height());
  QTest::mouseClick(form->trbBrushOpacity, Qt::LeftButton, {}, QPoint(37, 10));
  EXPECT_EQ(form->trbBrushOpacity->position(), 76);
  // Integer division cuts the percentage: 76 * 100 / 255 is 29.8, shown as 29. The slot keeps the
  // exact 76.
  EXPECT_EQ(form->edtBrushOpacity->intValue(), 76 * 100 / 255);
  EXPECT_EQ(form->brushSlots[2].opacity, 76);
  // The stamp opacity edit has no range check (the bar clamps).
  Click(form->btnStampx);
  TypeAndLeave(form->edtStampBrushOpacity, QStringLiteral("50"));
  EXPECT_EQ(form->trbStampBrushOpacity->position(), 128);
  EXPECT_EQ(form->brushSlots[6].opacity, 128);
  // The sigma text is the shortest form of position / 10.
  form->trbSigmaValue->setPosition(30);
  EXPECT_EQ(form->edtSigmaValue->text(), QStringLiteral("3"));
  form->trbSigmaValue->setPosition(29);
  EXPECT_EQ(form->edtSigmaValue->text(), QStringLiteral("2.9"));
}

TEST_F(BrushToolsTest, ColourSwatchOpensTheColourDialog) {
  Open();
  Click(form->btnBrushx);
  RecordingCanvasEngine& engine = Record();
  form->Shape1->setBrushColor(QColor(1, 2, 3));
  // No answer stands for a cancelled dialog. It must open with the swatch's colour and leave that
  // colour alone.
  colours.answer.reset();
  QTest::mouseClick(form->Shape1, Qt::LeftButton);
  ASSERT_EQ(colours.initials.size(), 1);
  EXPECT_EQ(colours.initials[0], QColor(1, 2, 3));
  EXPECT_EQ(form->Shape1->brushColor(), QColor(1, 2, 3));
  colours.answer = QColor(200, 100, 50);
  engine.Clear();
  QTest::mouseClick(form->Shape1, Qt::LeftButton);
  EXPECT_EQ(form->Shape1->brushColor(), QColor(200, 100, 50));
  // Compares only the red part with the slot; the zeros for size, opacity and hardness play no
  // role.
  EXPECT_EQ((TBrushSlot{200, 100, 50, 0, 0, 0}.R), form->brushSlots[2].R);
  EXPECT_EQ(form->brushSlots[2].G, 100);
  EXPECT_EQ(form->brushSlots[2].B, 50);
  const TColor colour = 200 | (100 << 8) | (50 << 16);
  // The packed value is 200 + 100 * 256 + 50 * 65536 = 3302600. The surrounding commas and the
  // closing kind stop it from matching part of another number.
  const std::string colourArgs = std::string(",").append(std::to_string(colour)).append(",1)");
  EXPECT_NE(engine.CallsOf("SetBrushParams")[1].find(colourArgs), std::string::npos);
}

// Counts every draw of the random source it wraps.
class CountingRandom final : public RandomSource {
 public:
  // Keeps only a pointer to the caller's counter, so that counter has to outlive the source.
  explicit CountingRandom(int* count) : count_(count) {}
  double Uniform01() override {
    ++*count_;
    return 0.25;
  }
  int32_t UniformInt(int32_t n) override {
    ++*count_;
    // Stays inside the range 0 to n - 1: 10 gives 3 and 1 gives 0. Zero or a negative n also gives
    // 0.
    return n <= 0 ? 0 : n / 3;
  }
  double KeyedUniform01(uint64_t, uint64_t, uint64_t) const override {
    // This method is const, but the count can still grow because it is changed through the pointer
    // and is not part of the object.
    ++*count_;
    return 0.25;
  }
  int32_t KeyedUniformInt(int32_t n, uint64_t, uint64_t, uint64_t) const override {
    ++*count_;
    return n <= 0 ? 0 : n / 3;
  }

 private:
  int* count_;
};

TEST_F(BrushToolsTest, AnOpacityChangeDrawsNoRandomNumbers) {
  Open();
  Click(form->btnBrushx);
  int draws = 0;
  // Declared after the counter, so it is destroyed first and never counts into a variable that is
  // gone.
  const ScopedRandomSource source(std::make_unique<CountingRandom>(&draws));
  form->trbBrushSize->setPosition(41);
  // A new size may draw numbers, so the baseline is taken after it. Opacity changes, and a
  // repeated update at the same size, must not add to it.
  const int afterSize = draws;
  form->trbBrushOpacity->setPosition(10);
  form->trbBrushOpacity->setPosition(200);
  EXPECT_EQ(draws, afterSize);
  // The same size again rebuilds nothing either.
  form->UpdateBrushParams();
  EXPECT_EQ(draws, afterSize);
}

TEST_F(BrushToolsTest, ColourPresetsThroughTheWindow) {
  Open();
  Click(form->btnColorBrush);
  // The dialog is borrowed from another use and gets a new title while it is open, so the old one
  // is kept to check that it comes back.
  const QString oldCaption = frmRenamePreset->windowTitle();
  // Built-in items are fixed.
  form->cmbColorPreset->setCurrentIndex(1);
  // Triggered before the menu's aboutToShow has disabled the items, so the handlers themselves
  // have to refuse. Rename and delete report an error; update does nothing and says nothing.
  form->NRename->trigger();
  form->NDelete->trigger();
  form->NUpdate->trigger();
  EXPECT_EQ(boxes.errors, QStringList({QStringLiteral("Cannot Rename Default Color Preset. : error 28"),
                                       QStringLiteral("Cannot Delete Default Color Preset. : error 29")}));
  EXPECT_EQ(ReadUser("color.bps"), QByteArray("<missing>"));
  // Emitted by hand, because the enabled states are worked out when the menu is about to open and
  // a real popup would block the test.
  emit form->PopupColorPreset->aboutToShow();
  EXPECT_FALSE(form->NRename->isEnabled());
  EXPECT_FALSE(form->NDelete->isEnabled());
  EXPECT_FALSE(form->NUpdate->isEnabled());

  // New preset: the current slot (7) with the multiply flag.
  form->brushSlots[7] = TBrushSlot{1, 2, 3, 44, 55, 0};
  // Loads the slot into the controls, which are what a new preset is made from.
  form->ApplyToolPreset(7);
  form->chkMultiplyColor->setChecked(false);
  QString captionWhileOpen, labelWhileOpen;
  WithNameDialog([&] { QTest::mouseClick(form->btnColorPreset, Qt::LeftButton); },
                 [&](TfrmRenamePreset& d) {
                   // Title and label are read while the dialog is open, since the title is put
                   // back as soon as it closes.
                   captionWhileOpen = d.windowTitle();
                   labelWhileOpen = d.EditLabel->text();
                   TypeName(d, QStringLiteral("Warm skin"));
                 });
  EXPECT_EQ(captionWhileOpen, QStringLiteral("Enter Color Preset Name."));
  EXPECT_EQ(labelWhileOpen, QStringLiteral("Enter Color Preset Name."));
  EXPECT_EQ(frmRenamePreset->windowTitle(), oldCaption);
  EXPECT_TRUE(form->chkAutoColorBrush->isChecked());
  // Four built-in items plus the new one make five, so the first user preset has index 4.
  EXPECT_EQ(form->cmbColorPreset->count(), 5);
  EXPECT_EQ(form->cmbColorPreset->currentIndex(), 4);
  EXPECT_EQ(form->cmbColorPreset->itemText(4), QStringLiteral("Warm skin"));
  // Selecting a user preset checks multiply and applies the preset.
  EXPECT_TRUE(form->chkMultiplyColor->isChecked());
  EXPECT_EQ(form->trbBrushSize->position(), 44);
  EXPECT_EQ(form->Shape1->brushColor(), QColor(1, 2, 3));
  // The slot went through the percent edit: 55 -> 21 % -> 54.
  EXPECT_EQ(ReadUser("color.bps"), QByteArray("Warm skin\r\n0\r\n1\r\n2\r\n3\r\n44\r\n54\r\n"));

  // A second one, cancelled: nothing changes.
  WithNameDialog([&] { form->btnColorPresetClick(); },
                 [](TfrmRenamePreset& d) { QTest::mouseClick(d.RzBitBtn2, Qt::LeftButton); });
  EXPECT_EQ(frmRenamePreset->windowTitle(), oldCaption);
  EXPECT_EQ(form->cmbColorPreset->count(), 5);

  // Update writes the current slot and the multiply flag; nothing is refilled.
  emit form->PopupColorPreset->aboutToShow();
  EXPECT_TRUE(form->NRename->isEnabled());
  EXPECT_TRUE(form->NDelete->isEnabled());
  EXPECT_TRUE(form->NUpdate->isEnabled());
  form->trbBrushSize->setPosition(66);
  form->NUpdate->trigger();
  // The flag is now 1, because selecting the preset had checked multiply, and only the size was
  // changed by hand.
  EXPECT_EQ(ReadUser("color.bps"), QByteArray("Warm skin\r\n1\r\n1\r\n2\r\n3\r\n66\r\n54\r\n"));

  // Rename shows the old name, keeps the item.
  QString shownName;
  WithNameDialog([&] { form->NRename->trigger(); },
                 [&](TfrmRenamePreset& d) {
                   shownName = d.LabeledEdit1->text();
                   TypeName(d, QStringLiteral("Cool"));
                 });
  EXPECT_EQ(shownName, QStringLiteral("Warm skin"));
  EXPECT_EQ(form->cmbColorPreset->currentIndex(), 4);
  EXPECT_EQ(form->cmbColorPreset->itemText(4), QStringLiteral("Cool"));
  EXPECT_EQ(ReadUser("color.bps"), QByteArray("Cool\r\n1\r\n1\r\n2\r\n3\r\n66\r\n54\r\n"));
  EXPECT_EQ(frmRenamePreset->windowTitle(), oldCaption);

  // Delete of the last user preset selects the new last item and applies it.
  form->NDelete->trigger();
  EXPECT_EQ(form->cmbColorPreset->count(), 4);
  // The index moves from 4 to 3, the last built-in item, and its size of 150 shows that it was
  // applied and not merely highlighted.
  EXPECT_EQ(form->cmbColorPreset->currentIndex(), 3);
  EXPECT_EQ(form->trbBrushSize->position(), 150);
  // The file is still there but empty; a file that had been removed would read as the marker text.
  EXPECT_EQ(ReadUser("color.bps"), QByteArray());
  // Still only the two errors from the built-in items, so none of the later steps reported one.
  EXPECT_EQ(boxes.errors.size(), 2);
}

// The release of a reprocess stroke over a painted area opens the reprocess
// dialog after the release handler: OK rebuilds the area at the dialog's
// value and commits "Retouch2" on layer 8, Cancel drops the step.
TEST_F(BrushToolsTest, ReprocessReleaseAsksForTheSkinSize) {
  Open();
  form->actReprocess->setEnabled(true);
  Click(form->btnReprocess);
  ASSERT_EQ(form->currentTool, 17);
  ASSERT_NE(frmReprocess, nullptr);
  // Sets the dialog's range before it opens. With 4.0 and the dialog left untouched, the stroke is
  // rebuilt with 2.4.
  SetReprocessRange(frmReprocess, 4.0);
  RecordingCanvasEngine engine;  // recording only: no retouch to rebuild
  form->SetCanvasEngine(&engine);
  // The engine must report an area that is not empty, or the release would find nothing painted to
  // ask about.
  engine.selectionBounds = TRect{0, 0, 50, 50};
  for (const bool ok : {true, false}) {
    engine.Clear();
    bool opened = false;
    std::function<void()> poll;
    // The dialog opens only after the release handler has returned, so the poll keeps trying every
    // 5 ms and then presses the button for this round.
    poll = [&] {
      if (QApplication::activeModalWidget() == frmReprocess && frmReprocess->isVisible()) {
        opened = true;
        QTest::mouseClick(ok ? frmReprocess->btnOK : frmReprocess->btnCancel, Qt::LeftButton);
      } else {
        QTimer::singleShot(5, poll);
      }
    };
    QTimer::singleShot(0, poll);
    Stroke({{7, 8}});
    // Clearing the mask happens with either answer, so waiting for it shows that the dialog's
    // outcome has been dealt with. The limit is five seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.CallsOf("ClearReprocessMask").empty(); }, 5000)) << ok;
    EXPECT_TRUE(opened) << ok;
    // Keeps only the history calls and the stroke itself, in their order, so other engine calls
    // don't disturb the comparison.
    const std::vector<std::string> history = [&] {
      std::vector<std::string> out;
      for (const std::string& c : engine.Actions())
        if (c.find("History") != std::string::npos || c.rfind("ReprocessStroke", 0) == 0) out.push_back(c);
      return out;
    }();
    if (ok) {
      ASSERT_EQ(history.size(), 3u);
      EXPECT_EQ(history[0], "PrepareHistoryEvent(8)");
      EXPECT_EQ(history[1], "ReprocessStroke(2.4)");
      // Only the start is compared, as the arguments after the layer number are not the point
      // here.
      EXPECT_EQ(history[2].rfind("AddHistoryEvent(8,", 0), 0u) << history[2];
    } else {
      EXPECT_EQ(history, (std::vector<std::string>{"PrepareHistoryEvent(8)", "CancelHistoryEvent(8)"}));
    }
  }
  // The engine is a local variable while the form belongs to the fixture, so the form has to let
  // go of it before the test returns.
  form->SetCanvasEngine(nullptr);
}

class BrokenPresetsAtStartUp : public BrushToolsTest {};

TEST_F(BrokenPresetsAtStartUp, RecordsBeforeTheBadLineAreShownAndTheMessageComesOnceAfterTheWindow) {
  // The first record has all seven lines. The second has x where its multiply flag should be a
  // number, so reading stops there with only "one" added to the four built-in items.
  WriteUser("color.bps", QByteArray("one\r\n0\r\n1\r\n2\r\n3\r\n10\r\n20\r\ntwo\r\nx\r\n1\r\n2\r\n3\r\n4\r\n5\r\n"));
  bool shownAtError = false;
  // The error callback captures nothing and reaches the test through these two static pointers.
  // The second is set again in each run, because the flag it points to is a local variable.
  static TForm1* formSeen = nullptr;
  static bool* shown = nullptr;
  shown = &shownAtError;
  boxes.onError = [] {
    // Notes whether the window was visible at the moment of the error. Before Create returns, the
    // form pointer is null and the flag stays false.
    if (formSeen) *shown = formSeen->isVisible();
  };
  Create();
  formSeen = form.get();
  // The bad file was read during Create, but its message has to wait until the window is shown.
  EXPECT_TRUE(boxes.errors.isEmpty());
  EXPECT_EQ(form->cmbColorPreset->count(), 5);
  EXPECT_EQ(form->cmbColorPreset->itemText(4), QStringLiteral("one"));
  ShowAndSettle();
  // Gives the event loop time to deliver the postponed message, and a second one too if it were
  // sent by mistake.
  QTest::qWait(20);
  ASSERT_EQ(boxes.errors.size(), 1);
  EXPECT_TRUE(shownAtError);
  EXPECT_TRUE(boxes.errors[0].startsWith(QStringLiteral("Invalid numeric format\n")));
  // The message ends with the path of the .bak file, so the user learns which file to look for.
  EXPECT_TRUE(boxes.errors[0].endsWith(QString::fromStdString(UserFile("color.bps.bak"))));
  // Both are cleared so that a later error can't reach a form or flag that no longer exists.
  formSeen = nullptr;
  boxes.onError = nullptr;
}

}  // namespace
}  // namespace vz::testing
