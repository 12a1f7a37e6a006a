// The one-click corrections in the real window: one step each with its
// caption, the modified flag, one undo restoring every byte, Black & White
// with and without a selection, the preference clips, and a failure that
// leaves the window usable and the picture as before.

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "dialogs/secondary_forms.h"
#include "mainwindow/retouch_fixture.h"
#include "platform/core/globals.h"

namespace vz::testing {
namespace {

// Adds to the retouch fixture a byte copy of the output and a second document that is driven
// directly through the engine as a reference.
class AutoCommandTest : public RetouchTest {
 protected:
  // Clears the failure hook and the changed preferences before the base class takes the window
  // down, so neither carries over into the next test. The null checks cover a setup that stopped
  // early.
  void TearDown() override {
    if (form) form->panelHookProbe = {};
    if (frmProperties) frmProperties->Values() = TPreferenceValues{};
    RetouchTest::TearDown();
  }
  std::vector<uint8_t> Output() const { return LayerBytes(form->filter->Output()); }
  // Builds a document from the same portrait planes the window shows, with or without the face
  // ellipse selected. Running the engine calls on it gives the bytes the window should produce.
  std::shared_ptr<TMyFilter> Twin(bool select) const {
    const PortraitPlanes p = MakeSmallPortrait();
    auto f = TMyFilter::Create(p.r.data(), p.g.data(), p.b.data(), kPortraitW, kPortraitH, nullptr);
    if (select) SelectFaceEllipse(f->GetSelection());
    return f;
  }
};

struct Command {
  const char* name;
  std::function<void(TForm1&)> run;
  const char* caption;
};

// Each of the four corrections is listed twice, once through its button and once through its
// action, and both ways must leave the same caption.
const Command kCommands[] = {
    {"btnAutoLevel2", [](TForm1& f) { f.btnAutoLevel2->click(); }, "Auto Levels"},
    {"btnAutoColor", [](TForm1& f) { f.btnAutoColor->click(); }, "Auto Color"},
    {"btnAutoBright", [](TForm1& f) { f.btnAutoBright->click(); }, "Auto Balance"},
    {"btnBlackWhite", [](TForm1& f) { f.btnBlackWhite->click(); }, "Desaturate"},
    {"actAutoLevel", [](TForm1& f) { f.actAutoLevel->trigger(); }, "Auto Levels"},
    {"actAutoColor", [](TForm1& f) { f.actAutoColor->trigger(); }, "Auto Color"},
    {"actAutoBalance", [](TForm1& f) { f.actAutoBalance->trigger(); }, "Auto Balance"},
    {"actDesaturate", [](TForm1& f) { f.actDesaturate->trigger(); }, "Desaturate"},
};

TEST_F(AutoCommandTest, EachCommandIsOneUndoableStepThatMarksThePictureModified) {
  OpenPortrait();
  // Each command replaces the previous one, which was undone.
  const int steps = form->lstHistory->count();
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.name);
    TMyFilter& f = *form->filter;
    // Reset in each round, because the flag left by the previous command would otherwise satisfy
    // the check.
    f.Modified = false;
    const std::vector<uint8_t> before = Output();
    c.run(*form);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->lstHistory->count(), steps + 1);
    EXPECT_EQ(HistoryCaptions().last(), c.caption);
    EXPECT_TRUE(f.Modified);
    EXPECT_NE(Output(), before);
    EXPECT_FALSE(f.IsHistoryBusy());
    f.Undo(1);
    EXPECT_EQ(Output(), before);
    EXPECT_TRUE(form->isEnabled());
    // A null override cursor shows that no wait cursor was left behind.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

TEST_F(AutoCommandTest, BlackAndWhiteGreysTheSelectionOrTheWholePicture) {
  OpenPortrait();
  TMyFilter& f = *form->filter;
  const auto grey = [&](int x, int y) {
    const TKelLayer& o = f.Output();
    return o.R.GetPixel(x, y) == o.G.GetPixel(x, y) && o.G.GetPixel(x, y) == o.B.GetPixel(x, y);
  };
  // Opening the portrait leaves the face selected, so the centre turns grey while (5, 5), outside
  // the ellipse, keeps its colour.
  form->btnBlackWhite->click();
  EXPECT_TRUE(grey(kFaceCx, kFaceCy));
  EXPECT_FALSE(grey(5, 5));
  EXPECT_FALSE(f.GetSelectionBounds().IsEmpty());
  f.Undo(1);
  // With no selection the command works on the whole picture, and it must not leave a selection
  // behind.
  f.ClearSelection();
  form->btnBlackWhite->click();
  EXPECT_TRUE(grey(kFaceCx, kFaceCy));
  EXPECT_TRUE(grey(5, 5));
  EXPECT_TRUE(f.GetSelectionBounds().IsEmpty());
}

TEST_F(AutoCommandTest, AutoBrightnessTakesTheBalanceClipsOfThePreferences) {
  OpenPortrait();
  // The two black clips get different values, 12.5 and 40, so a command that reads the other one's
  // preference gives different bytes.
  frmProperties->Values().AutoBalanceBlackClip = 12.5;
  frmProperties->Values().AutoColorBlackClip = 40;
  form->btnAutoBright->click();
  auto twin = Twin(true);
  // The twin brackets its call with the same history steps. Its caption differs, but only the
  // pixels are compared.
  twin->PrepareHistoryEvent(1);
  twin->AutoBalance(1, 12.5, 5.0);
  twin->AddHistoryEvent(1, "step", 2);
  EXPECT_EQ(Output(), LayerBytes(twin->Output()));

  // Auto Color passes the colour clips and flags.
  frmProperties->Values().AutoColorQuantityClip = true;
  frmProperties->Values().AutoColorLimited = false;
  // Neither document is undone in between, so Auto Color runs on the balanced picture in both, and
  // the order of calls on the twin has to match the window's.
  form->btnAutoColor->click();
  twin->PrepareHistoryEvent(1);
  twin->AutoColor(true, false, 40, 1.0);
  twin->AddHistoryEvent(1, "step", 2);
  EXPECT_EQ(Output(), LayerBytes(twin->Output()));
}

TEST_F(AutoCommandTest, AFailingOperationLeavesTheWindowUsableAndThePictureAsBefore) {
  OpenPortrait();
  form->panelHookProbe = [](const char* name) {
    // Throws for this one hook name only, so other hooks reached on the way still pass.
    if (std::string(name) == "AutoCorrection") throw std::runtime_error("made to fail");
  };
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.name);
    TMyFilter& f = *form->filter;
    const std::vector<uint8_t> before = Output();
    const int steps = form->lstHistory->count();
    // Counted anew in each round, since every command adds one error to the same list.
    const qsizetype errors = boxes.errors.size();
    c.run(*form);
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.errors.size(), errors + 1);
    EXPECT_EQ(boxes.errors.last(), "made to fail");
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(f.IsHistoryBusy());
    EXPECT_EQ(form->lstHistory->count(), steps);
    EXPECT_EQ(Output(), before);
  }
}

TEST_F(AutoCommandTest, PreferencesOkAppliesTheHistoryLimitNowAndLater) {
  OpenPortrait();
  const auto runDialog = [&](const std::function<void()>& act) {
    // Opening the dialog blocks in its own event loop, so the timer is queued first and fires
    // inside that loop. There it makes the change and presses OK.
    QTimer::singleShot(0, [&] {
      act();
      frmProperties->RzBitBtn1->click();
    });
    form->mnuProperties->trigger();
    QCoreApplication::processEvents();
  };
  runDialog([] { frmProperties->edtHistoryLimit->setText(QStringLiteral("5")); });
  EXPECT_EQ(Globals().HistoryLimit, 5);
  EXPECT_EQ(frmProperties->Values().HistoryLimit, 5);
  runDialog([] { frmProperties->chkUnlimHistory->click(); });
  // Unlimited history is stored as -1, not as a large number.
  EXPECT_EQ(Globals().HistoryLimit, -1);
  // Cancel applies nothing.
  QTimer::singleShot(0, [] {
    frmProperties->edtHistoryLimit->setText(QStringLiteral("9"));
    frmProperties->RzBitBtn2->click();
  });
  form->mnuProperties->trigger();
  EXPECT_EQ(Globals().HistoryLimit, -1);
}

}  // namespace
}  // namespace vz::testing
