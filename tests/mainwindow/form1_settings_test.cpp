// The window's stored settings: a round trip through the real store, the
// edge values of the stored table and the first-run colour question.

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QRadioButton>
#include <functional>

#include "engine/my_cms.h"
#include "form1_fixture.h"
#include "platform/settings_keys.h"

namespace vz::testing {
namespace {

using namespace keys;

// Each test fills the store, starts the window on it, and then reads either the controls or the
// store. Closing the window writes its values, and resetting the form destroys it, so a later
// start or a second SettingsStore on the same file sees what was stored. Values meant for a start
// must be written and synced before Start(). The fixture counts the colour questions and settings
// dialogs, and those counts run on across restarts within one test.
TEST_F(Form1Test, FirstStartAsksOnceAndCloseWritesEveryValue) {
  cmsAnswer = false;
  Start();
  EXPECT_EQ(cmsQuestions, 1);
  EXPECT_FALSE(GlobalCMS().GetEnabled());
  // The answer takes effect at once but is not stored yet; the colour key appears only with the
  // close below.
  EXPECT_FALSE(store->KeyExists(kCMS));
  form->close();
  form.reset();
  SettingsStore reread(store->FileName());
  for (const char* name : {kLightType, kPimple, kSkin, kEdge, kSBlurRadius, kSelectBrush, kBrushSize, kBrushOpacity,
                           kStampOpacity, kConstrastOpacity, kUseHighlightclip, kOneWindow})
    EXPECT_TRUE(reread.ValueExists(kMain, name)) << name;
  // Sixteen slots with three values each, so 48 names are checked here.
  for (int n = 0; n < 16; ++n)
    for (const char* prefix : {kBrushSizePrefix, kBrushOpacityPrefix, kBrushHardnessPrefix})
      EXPECT_TRUE(reread.ValueExists(kMain, BrushSlotValue(prefix, n))) << prefix << n;
  for (const char* name : {kWorkingICC, kInputICC, kCMYKICC, kMonitorICC, kProofICC, kBPCompensation, kUseProof,
                           kIntent, kRGBPolicies, kEmbedtofile, kEnableCMS})
    EXPECT_TRUE(reread.ValueExists(kCMS, name)) << name;
  // The stored No is also what keeps the second start from asking.
  EXPECT_EQ(reread.ReadBool(kCMS, kEnableCMS), false);

  // The second start asks nothing.
  store = std::make_unique<SettingsStore>(reread.FileName());
  Start();
  // Still 1 because the counter was not reset, so a second question would make it 2.
  EXPECT_EQ(cmsQuestions, 1);
}

TEST_F(Form1Test, FirstStartYesTurnsColourManagementOn) {
  cmsAnswer = true;
  Start();
  EXPECT_EQ(cmsQuestions, 1);
  // Yes opens the colour settings dialog; its Cancel leaves colour
  // management on.
  EXPECT_EQ(cmsSettingsDialogs, 1);
  EXPECT_TRUE(GlobalCMS().GetEnabled());
}

TEST_F(Form1Test, SplashStaysHiddenThroughTheQuestionAndTheSettingsDialog) {
  TFrmSplashScreen splash;
  // The window reaches the splash through this global pointer. It must be cleared before the local
  // splash is destroyed, or it would dangle.
  FrmSplashScreen = &splash;
  splash.show();
  // Starts as true so that the test fails if the hook never runs.
  bool splashVisibleInQuestion = true;
  // Replaces the fixture's scripted answer. Returning true matters, since only a Yes leads on to
  // the settings dialog checked below.
  SetCmsFirstTimeHook([&] {
    splashVisibleInQuestion = splash.isVisible();
    return true;
  });
  Create();
  FrmSplashScreen = nullptr;
  EXPECT_FALSE(splashVisibleInQuestion);
  EXPECT_EQ(cmsSettingsDialogs, 1);
  EXPECT_FALSE(splashVisibleInSettingsDialog);
  // Hidden only for the two dialogs: the splash is back once the window has been created.
  EXPECT_TRUE(splash.isVisible());
}

TEST_F(Form1Test, StoredValuesRoundTrip) {
  Start();
  form->rbtnMediumSoftLight2->setChecked(true);
  form->trbSigmaValue->setPosition(41);
  form->edtSkinSize->setValue(3.5);
  // A tie on purpose: 7.5 lies halfway between two bar positions, which shows the rounding after
  // the restart.
  form->edtFeather->setValue(7.5);
  form->edtSmoothness->setValue(12);
  form->edtBrushSize->setValue(321);
  form->edtBrushOpacity->setValue(60);
  form->edtSkinSharp->setValue(40);
  form->chkHighlightClip->setChecked(true);
  // The last three members are size, opacity and hardness. Each slot gets its own numbers, for
  // example 16, 106 and 26 for slot 6, so swapped slots or members would show.
  for (int n = 0; n < 16; ++n) form->brushSlots[static_cast<size_t>(n)] = {0, 0, 0, 10 + n, 100 + n, 20 + n};
  form->SetTwoWindows(true);
  form->close();
  form.reset();

  Start();
  EXPECT_TRUE(form->rbtnMediumSoftLight2->isChecked());
  EXPECT_EQ(form->trbSigmaValue->position(), 41);
  EXPECT_DOUBLE_EQ(form->edtSkinSize->value(), 3.5);
  // This bar counts in tenths: 3.5 gives 35.
  EXPECT_EQ(form->trbSkinSize->position(), 35);
  // The bar takes the edit's whole value, rounded half to even, and the bar's
  // change writes its position back into the edit.
  EXPECT_EQ(form->trbFeather->position(), 8);
  EXPECT_DOUBLE_EQ(form->edtFeather->value(), 8);
  EXPECT_DOUBLE_EQ(form->edtSmoothness->value(), 12);
  EXPECT_EQ(form->trbSmoothness->position(), 12);
  EXPECT_DOUBLE_EQ(form->edtBrushSize->value(), 321);
  EXPECT_EQ(form->trbBrushSize->position(), 321);
  EXPECT_DOUBLE_EQ(form->edtBrushOpacity->value(), 60);
  EXPECT_DOUBLE_EQ(form->edtSkinSharp->value(), 40);
  // The bar runs on a scale of 255: 40 x 255 / 100 = 102.
  EXPECT_EQ(form->trbSkinSharp->position(), 102);
  EXPECT_TRUE(form->chkHighlightClip->isChecked());
  for (int n = 0; n < 16; ++n) {
    EXPECT_EQ(form->brushSlots[static_cast<size_t>(n)].size, 10 + n);
    EXPECT_EQ(form->brushSlots[static_cast<size_t>(n)].opacity, 100 + n);
    EXPECT_EQ(form->brushSlots[static_cast<size_t>(n)].hardness, 20 + n);
  }
  // Slot 0's size overwrites the stored selection brush.
  EXPECT_DOUBLE_EQ(form->edtSelBrushSize->value(), 10);
  // The stamp opacity comes from slot 6, converted from 255 to percent by integer division: 106 x
  // 100 / 255 gives 41.
  EXPECT_DOUBLE_EQ(form->edtStampBrushOpacity->value(), 106 * 100 / 255);
  EXPECT_TRUE(form->mnuTwoWindows->isChecked());
  EXPECT_FALSE(form->mnuOneWindow->isChecked());
}

TEST_F(Form1Test, StoredEdgeValues) {
  struct Case {
    const char* name;
    std::function<void(SettingsStore&)> write;
    std::function<void(TForm1&)> check;
  };
  // The "missing" cases write an unrelated value, so the store is not empty but lacks the value
  // under test. Light types 0, 1, 2 and 7 all select the same button, and only 3 selects another.
  // An opacity of 128 gives 128 x 100 / 255 = 50 after truncation.
  const Case cases[] = {
      {"LightType 0", [](SettingsStore& s) { s.WriteInteger(kMain, kLightType, 0); },
       [](TForm1& f) { EXPECT_TRUE(f.rbtnSoftLight2->isChecked()); }},
      {"LightType 1", [](SettingsStore& s) { s.WriteInteger(kMain, kLightType, 1); },
       [](TForm1& f) { EXPECT_TRUE(f.rbtnSoftLight2->isChecked()); }},
      {"LightType 2", [](SettingsStore& s) { s.WriteInteger(kMain, kLightType, 2); },
       [](TForm1& f) { EXPECT_TRUE(f.rbtnSoftLight2->isChecked()); }},
      {"LightType 3", [](SettingsStore& s) { s.WriteInteger(kMain, kLightType, 3); },
       [](TForm1& f) { EXPECT_TRUE(f.rbtnMediumSoftLight2->isChecked()); }},
      {"LightType 7", [](SettingsStore& s) { s.WriteInteger(kMain, kLightType, 7); },
       [](TForm1& f) { EXPECT_TRUE(f.rbtnSoftLight2->isChecked()); }},
      {"OneWindow 0", [](SettingsStore& s) { s.WriteBool(kMain, kOneWindow, false); },
       [](TForm1& f) { EXPECT_TRUE(f.mnuTwoWindows->isChecked()); }},
      {"OneWindow 1", [](SettingsStore& s) { s.WriteBool(kMain, kOneWindow, true); },
       [](TForm1& f) { EXPECT_TRUE(f.mnuOneWindow->isChecked()); }},
      {"OneWindow missing", [](SettingsStore& s) { s.WriteInteger(kMain, kPimple, 20); },
       [](TForm1& f) { EXPECT_TRUE(f.mnuOneWindow->isChecked()); }},
      {"brushOpacity6 255",
       [](SettingsStore& s) { s.WriteInteger(kMain, BrushSlotValue(kBrushOpacityPrefix, 6), 255); },
       [](TForm1& f) { EXPECT_EQ(f.edtStampBrushOpacity->intValue(), 100); }},
      {"brushOpacity6 128",
       [](SettingsStore& s) { s.WriteInteger(kMain, BrushSlotValue(kBrushOpacityPrefix, 6), 128); },
       [](TForm1& f) { EXPECT_EQ(f.edtStampBrushOpacity->intValue(), 50); }},
      {"Skin 3.25", [](SettingsStore& s) { s.WriteFloat(kMain, kSkin, 3.25); },
       [](TForm1& f) {
         // 3.25 is 32.5 in tenths, and both bars that show this size settle on 32.
         EXPECT_EQ(f.trbSkinSize->position(), 32);
         EXPECT_EQ(f.trbMedPiw->position(), 32);
       }},
      {"ConstrastOpacity 50", [](SettingsStore& s) { s.WriteFloat(kMain, kConstrastOpacity, 50); },
       [](TForm1& f) {
         // 50 x 255 / 100 = 127.5 becomes 128, while the edit keeps the stored 50.
         EXPECT_EQ(f.trbSkinSharp->position(), 128);
         EXPECT_DOUBLE_EQ(f.edtSkinSharp->value(), 50);
       }},
      {"UseHighlightclip missing", [](SettingsStore& s) { s.WriteInteger(kMain, kPimple, 20); },
       [](TForm1& f) { EXPECT_FALSE(f.chkHighlightClip->isChecked()); }},
      {"Skin not a number", [](SettingsStore& s) { s.WriteString(kMain, kSkin, "abc"); },
       [](TForm1& f) { EXPECT_DOUBLE_EQ(f.edtSkinSize->value(), 0.5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an absent file and a new store object, so no value leaks from the
    // case before.
    QFile::remove(store->FileName());
    store = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("GlimoraVestaZide.conf")));
    c.write(*store);
    // With this value present the first-run question is not asked.
    store->WriteBool(kCMS, kEnableCMS, false);
    store->Sync();
    Start();
    c.check(*form);
    // The window goes before the next pass replaces the store.
    form.reset();
  }
}

TEST_F(Form1Test, ColourPathsKeptWhileColourManagementIsOff) {
  store->WriteBool(kCMS, kEnableCMS, false);
  // Neither path is expected to name a real profile: the window must hand back the stored text
  // rather than drop a profile it cannot load.
  store->WriteString(kCMS, kWorkingICC, "/nowhere/working.icc");
  store->WriteString(kCMS, kMonitorICC, "/nowhere/monitor.icc");
  store->WriteInteger(kCMS, kRGBPolicies, 1);
  store->Sync();
  Start();
  EXPECT_EQ(cmsQuestions, 0);
  form->close();
  form.reset();
  SettingsStore reread(store->FileName());
  EXPECT_EQ(reread.ReadString(kCMS, kWorkingICC), "/nowhere/working.icc");
  EXPECT_EQ(reread.ReadString(kCMS, kMonitorICC), "/nowhere/monitor.icc");
  EXPECT_EQ(reread.ReadInteger(kCMS, kRGBPolicies), 1);
  EXPECT_EQ(reread.ReadBool(kCMS, kEnableCMS), false);
  // Not stored before the start, so this value comes from the close.
  EXPECT_EQ(reread.ReadBool(kCMS, kEmbedtofile), false);
}

}  // namespace
}  // namespace vz::testing
