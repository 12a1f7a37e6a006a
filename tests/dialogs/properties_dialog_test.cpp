// The preferences dialog on the offscreen platform: the first-start values,
// the round trip of every value through the settings file, what OK, Cancel,
// Escape and the close button write, the typed values and their clamps, the
// update interval and the language texts.

#include "dialogs/properties_dialog.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "platform/core/globals.h"
#include "platform/core/texts.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/shell_state.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"
#include "support/recording_message_boxes.h"
#include "support/scripted_file_dialogs.h"

namespace vz::testing {
namespace {

// The tests check how preference values travel between the settings file, the dialog's Values()
// and its controls. Make builds a dialog that loads the file, Show brings the values into the
// controls, and the OK button takes them back and writes them. Cancel, Escape and closing leave
// the file alone, although a few controls act on the values at once. The update interval is kept
// apart in the shell state, which the fixture resets around each test.
class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGlobals();
    ResetShellState();
    ASSERT_TRUE(dir.isValid());
    store = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("GlimoraVestaZide.conf")));
    // Has to follow ResetShellState, which would otherwise replace it. The first-start test relies
    // on it for the checked update box.
    Shell().AutoUpdateSetting = 1;
  }
  void TearDown() override {
    // The dialog goes before the shell state is reset, so it never sees the reset values.
    dialog.reset();
    ResetShellState();
  }
  // A new dialog as the start-up makes it (the history limit read first).
  TfrmProperties& Make() {
    // Ends the life of the previous dialog, so references from an earlier Make or Show must not be
    // used after this call.
    dialog.reset();
    LoadHistoryLimit(*store);
    dialog = std::make_unique<TfrmProperties>(*store);
    return *dialog;
  }
  TfrmProperties& Show() {
    // An existing dialog is shown again, not rebuilt. Its values therefore carry over from one
    // show to the next, as within one run of the program, and references to it stay valid.
    TfrmProperties& d = dialog ? *dialog : Make();
    d.show();
    QCoreApplication::processEvents();
    return d;
  }
  // Replaces the whole text through real key events, so input checks and change handlers run for
  // each character. Typing "40" passes through "4" on the way.
  static void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    QCoreApplication::processEvents();
  }
  // Asks whether the key is present, not for its value, since a read could return a default for a
  // key that was never written.
  bool Written(const char* name) const { return store->ValueExists(keys::kProperties, name); }

  QTemporaryDir dir;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<TfrmProperties> dialog;
  RecordingMessageBoxes boxes;
  ScriptedFileDialogs fileDialogs;
};

TEST_F(PropertiesTest, FirstStartShowsTheDefaults) {
  TfrmProperties& d = Show();
  EXPECT_EQ(d.edtBlurLarge->text(), "15");
  EXPECT_EQ(d.trbBlurLarge->position(), 15);
  EXPECT_EQ(d.edtMultiplierLarge->text(), "x 1.0");
  EXPECT_EQ(d.edtHistoryLimit->text(), "20");
  EXPECT_FALSE(d.chkUnlimHistory->isChecked());
  EXPECT_EQ(d.edtBlackclip->text(), "1.0%");
  EXPECT_EQ(d.edtWhiteClip->text(), "1.0%");
  EXPECT_EQ(d.edtAutoBalanceBlack->text(), "5.0 %");
  EXPECT_EQ(d.edtAutoBalanceWhite->text(), "5.0 %");
  EXPECT_TRUE(d.chkLimitAdjust->isChecked());
  EXPECT_EQ(d.chkLimitAdjust->text(), "Limit Auto Color Adjustment");
  EXPECT_TRUE(d.autoupdateCheckBox->isChecked());
  EXPECT_TRUE(d.chkHighContrastLarge->isChecked());
  // The bar counts 0 to 255 while the edit shows a percentage: 77 / 255 is 30.2 %, shown as 30%.
  EXPECT_EQ(d.trbContrastLarge->position(), 77);
  EXPECT_EQ(d.edtContrastLarge->text(), "30%");
  EXPECT_EQ(d.windowTitle(), "Preferences");
  EXPECT_EQ(d.size(), QSize(721, 303));
  // The English first line is wider than its box in this platform's font:
  // it goes on in the second line's label, and the limit box sits 18 below
  // that label (25 below the quantity box without a second line: see below).
  EXPECT_EQ(d.chkQuantityClip->text() + " " + d.Label6->text(), "Use percentage of pixels for clipping");
  EXPECT_EQ(d.chkLimitAdjust->y(), d.Label6->y() + 18);
}

TEST_F(PropertiesTest, OkWritesEveryValueAndTheNextStartShowsThemBitForBit) {
  TfrmProperties& d = Make();
  // A reference into the dialog: the assignments below change its values directly, before the
  // first show brings them into the controls.
  TPreferenceValues& v = d.Values();
  v.SaveMethod = 1;
  v.SaveFolder = "/a/b/";
  v.SaveVxMethod = 2;
  v.SaveVxFolder = "/c/";
  v.BlurLarge = 7;
  v.BlurSmall = 29;
  v.MultiplierLarge = 1.25;
  v.MultiplierSmall = 0.55;
  v.UseHighContrastLarge = false;
  v.UseHighContrastSmall = true;
  v.ContrastOpaLarge = 12;
  v.ContrastOpaSmall = 200;
  v.AutoRetouchIndex = 0;
  // 0.1 has no exact binary form, so the exact comparison further down fails if the file keeps too
  // few digits.
  v.AutoColorBlackClip = 0.1;
  v.AutoColorWhiteClip = 2.5;
  v.AutoColorQuantityClip = true;
  v.AutoColorLimited = false;
  v.AutoBalanceBlackClip = 0.3;
  v.AutoBalanceWhiteClip = 7.0;
  v.UseFixSaveFolder = true;
  v.FixSaveFolder = "/fixed";
  v.HistoryLimit = 44;
  // Has to be a copy, because v refers into the dialog that Make later destroys.
  const TPreferenceValues want = v;
  Show();
  d.RzBitBtn1->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  for (const char* name : {keys::kUseFixSaveFolder,
                           keys::kFixSaveFolder,
                           keys::kHistoryLimit,
                           keys::kSaveMethod,
                           keys::kSaveFolder,
                           keys::kSaveVxMethod,
                           keys::kSaveVxFolder,
                           keys::kBlurLarge,
                           keys::kBlurSmall,
                           keys::kMultiplierLarge,
                           keys::kMultiplierSmall,
                           keys::kUseHighContrastLarge,
                           keys::kUseHighContrastSmall,
                           keys::kContrastOpaLarge,
                           keys::kContrastOpaSmall,
                           keys::kAutoRetouchIndex,
                           keys::kAutoBalanceBlackClip,
                           keys::kAutoBalanceWhiteClip,
                           keys::kAutoColorBlackClip,
                           keys::kAutoColorWhiteClip,
                           keys::kAutoColorQuantityClip,
                           keys::kAutoColorLimited})
    EXPECT_TRUE(Written(name)) << name;
  // The interval lies in another section than the other values and comes from the shell state,
  // which SetUp put at 1.
  EXPECT_EQ(store->ReadInteger(keys::kMain, keys::kAutoUpdate), 1);

  // Opens the same file through a new store, so the values below come from what was written and
  // not from the memory of the first store.
  store = std::make_unique<SettingsStore>(store->FileName());
  const TPreferenceValues& back = Make().Values();
  EXPECT_EQ(back.SaveMethod, want.SaveMethod);
  EXPECT_EQ(back.SaveFolder, want.SaveFolder);
  EXPECT_EQ(back.SaveVxMethod, want.SaveVxMethod);
  EXPECT_EQ(back.SaveVxFolder, want.SaveVxFolder);
  EXPECT_EQ(back.BlurLarge, want.BlurLarge);
  EXPECT_EQ(back.BlurSmall, want.BlurSmall);
  // Compared with == and no tolerance: a value such as 1.25 or 0.55 must survive the trip through
  // the file unchanged.
  EXPECT_EQ(back.MultiplierLarge, want.MultiplierLarge);
  EXPECT_EQ(back.MultiplierSmall, want.MultiplierSmall);
  EXPECT_EQ(back.UseHighContrastLarge, want.UseHighContrastLarge);
  EXPECT_EQ(back.UseHighContrastSmall, want.UseHighContrastSmall);
  EXPECT_EQ(back.ContrastOpaLarge, want.ContrastOpaLarge);
  EXPECT_EQ(back.ContrastOpaSmall, want.ContrastOpaSmall);
  EXPECT_EQ(back.AutoRetouchIndex, want.AutoRetouchIndex);
  EXPECT_EQ(back.AutoColorBlackClip, want.AutoColorBlackClip);
  EXPECT_EQ(back.AutoColorWhiteClip, want.AutoColorWhiteClip);
  EXPECT_EQ(back.AutoColorQuantityClip, want.AutoColorQuantityClip);
  EXPECT_EQ(back.AutoColorLimited, want.AutoColorLimited);
  EXPECT_EQ(back.AutoBalanceBlackClip, want.AutoBalanceBlackClip);
  EXPECT_EQ(back.AutoBalanceWhiteClip, want.AutoBalanceWhiteClip);
  EXPECT_EQ(back.UseFixSaveFolder, want.UseFixSaveFolder);
  EXPECT_EQ(back.FixSaveFolder, want.FixSaveFolder);
  EXPECT_EQ(back.HistoryLimit, want.HistoryLimit);
}

TEST_F(PropertiesTest, CancelEscapeAndCloseWriteNothingButResetStaysForTheRun) {
  TfrmProperties& d = Show();
  Type(d.edtBlurLarge, "9");
  d.RzBitBtn2->click();
  EXPECT_FALSE(Written(keys::kBlurLarge));
  // The same dialog opens again, so d stays valid for Escape and for the close that follows.
  Show();
  QTest::keyClick(&d, Qt::Key_Escape);
  Show();
  d.close();
  // The whole section is missing, which is stronger than checking single keys.
  EXPECT_FALSE(store->KeyExists(keys::kProperties));
  EXPECT_FALSE(store->ValueExists(keys::kMain, keys::kAutoUpdate));
  // The typed 9 stayed in the edit; without OK it did not reach the values.
  EXPECT_EQ(d.Values().BlurLarge, 15);

  d.Values().BlurLarge = 22;
  d.Values().HistoryLimit = 50;
  Show();
  // Reset changes the values at once, so the Cancel that follows does not bring back 22 and 50.
  // The next show has 15 and 20, while the file still has no section.
  d.btnResetClick();
  d.RzBitBtn2->click();
  Show();
  EXPECT_EQ(d.trbBlurLarge->position(), 15);
  EXPECT_EQ(d.edtHistoryLimit->text(), "20");
  EXPECT_FALSE(store->KeyExists(keys::kProperties));
}

TEST_F(PropertiesTest, UnlimitedIsStoredAsMinusOneAndShownDisabledAtThree) {
  TfrmProperties& d = Show();
  d.chkUnlimHistory->click();
  EXPECT_FALSE(d.edtHistoryLimit->isEnabled());
  d.RzBitBtn1->click();
  // No separate key marks an unlimited history; the limit itself carries it as -1.
  EXPECT_EQ(store->ReadInteger(keys::kProperties, keys::kHistoryLimit), -1);
  TfrmProperties& again = Make();
  Show();
  EXPECT_TRUE(again.chkUnlimHistory->isChecked());
  EXPECT_FALSE(again.edtHistoryLimit->isEnabled());
  // The disabled edit cannot show -1, so it shows 3, the smallest limit that can be typed.
  EXPECT_EQ(again.edtHistoryLimit->text(), "3");

  // A stored -5 is shown as unlimited too.
  store->WriteInteger(keys::kProperties, keys::kHistoryLimit, -5);
  // The file is read when a dialog is built, so the changed entry needs a new one. This also ends
  // the dialog behind again.
  TfrmProperties& five = Make();
  // Negative limits are brought to the one value -1 on loading, so later code need not deal with
  // -5.
  EXPECT_EQ(five.Values().HistoryLimit, -1);
  Show();
  EXPECT_TRUE(five.chkUnlimHistory->isChecked());
}

TEST_F(PropertiesTest, TypedValuesAreClampedAndUnparsableTextKeepsTheValue) {
  TfrmProperties& d = Show();
  Type(d.edtHistoryLimit, "0");
  d.RzBitBtn1->click();
  // The lower bound is 3: a typed 0 becomes 3 and does not mean unlimited.
  EXPECT_EQ(d.Values().HistoryLimit, 3);
  EXPECT_EQ(store->ReadInteger(keys::kProperties, keys::kHistoryLimit), 3);
  Show();
  // A lone minus sign or point can be typed but is not a number, so OK keeps the earlier 3 and the
  // default 1.0.
  Type(d.edtHistoryLimit, "-");
  Type(d.edtBlackclip, ".");
  d.RzBitBtn1->click();
  EXPECT_EQ(d.Values().HistoryLimit, 3);
  EXPECT_EQ(d.Values().AutoColorBlackClip, 1.0);
  Show();
  Type(d.edtWhiteClip, "250");
  Type(d.edtMultiplierLarge, "7");
  d.RzBitBtn1->click();
  // Clip values are percentages and end at 100, so 250 becomes 100. The multiplier ends at 2, so 7
  // becomes 2.
  EXPECT_EQ(d.Values().AutoColorWhiteClip, 100.0);
  EXPECT_EQ(d.Values().MultiplierLarge, 2.0);

  // Edits and bars.
  Show();
  Type(d.edtBlurLarge, "40");
  // The bar follows while typing, before OK, and stays within its range of 5 to 30: 40 gives 30
  // and 2 gives 5.
  EXPECT_EQ(d.trbBlurLarge->position(), 30);
  Type(d.edtBlurLarge, "2");
  EXPECT_EQ(d.trbBlurLarge->position(), 5);
  Type(d.edtMultiplierLarge, "1.25");
  // The bar counts hundredths, so a multiplier of 1.25 is position 125.
  EXPECT_EQ(d.trbMultiplierLarge->position(), 125);
  d.RzBitBtn1->click();
  EXPECT_EQ(d.Values().MultiplierLarge, 1.25);
  EXPECT_EQ(d.Values().BlurLarge, 5);

  // Values read from the file are clamped too.
  store->WriteInteger(keys::kProperties, keys::kBlurLarge, 99);
  store->WriteFloat(keys::kProperties, keys::kMultiplierSmall, 0.01);
  store->WriteInteger(keys::kProperties, keys::kContrastOpaLarge, 900);
  store->WriteFloat(keys::kProperties, keys::kAutoColorBlackClip, -4);
  // The same limits hold on loading: 99 becomes 30, 0.01 becomes 0.5, 900 becomes 255 and -4
  // becomes 0.
  const TPreferenceValues& read = Make().Values();
  EXPECT_EQ(read.BlurLarge, 30);
  EXPECT_EQ(read.MultiplierSmall, 0.5);
  EXPECT_EQ(read.ContrastOpaLarge, 255);
  EXPECT_EQ(read.AutoColorBlackClip, 0.0);
}

TEST_F(PropertiesTest, TheUpdateIntervalChosenEarlierSurvivesAnOk) {
  // The update dialog chose 30 ("AutoUpdate" and the process's copy).
  Shell().AutoUpdateSetting = 30;
  store->WriteInteger(keys::kMain, keys::kAutoUpdate, 30);
  TfrmProperties& d = Show();
  EXPECT_TRUE(d.autoupdateCheckBox->isChecked());
  d.RzBitBtn1->click();
  // The box knows just on and off. OK must therefore keep the interval of 30 and not write 1 for a
  // checked box.
  EXPECT_EQ(store->ReadInteger(keys::kMain, keys::kAutoUpdate), 30);
  // Changed while the dialog is closed; the next show reads the shell state again and clears the
  // box.
  Shell().AutoUpdateSetting = 0;
  Show();
  EXPECT_FALSE(d.autoupdateCheckBox->isChecked());
  // Checking gives the interval of the update dialog, or 1.
  Shell().AutoUpdateMode = 7;
  d.autoupdateCheckBox->click();
  // Checking the box copies AutoUpdateMode into the setting, here 7. Clearing it stores 0, and
  // with a mode of 0 checking falls back to 1.
  EXPECT_EQ(Shell().AutoUpdateSetting, 7);
  d.autoupdateCheckBox->click();
  EXPECT_EQ(Shell().AutoUpdateSetting, 0);
  Shell().AutoUpdateMode = 0;
  d.autoupdateCheckBox->click();
  EXPECT_EQ(Shell().AutoUpdateSetting, 1);
  d.RzBitBtn2->click();
  EXPECT_EQ(Shell().AutoUpdateSetting, 1);  // the box acts at once, Cancel or not
}

TEST_F(PropertiesTest, ABlankExportFolderWarnsStoresZeroAndStillSaves) {
  TfrmProperties& d = Show();
  // The third choice saves to a folder of its own, so it enables the folder edit.
  d.RadioGrpSaveItem[2]->click();
  EXPECT_TRUE(d.edtPsFolder->isEnabled());
  d.edtPsFolder->clear();
  d.RzBitBtn1->click();
  // Exactly one warning appears, and OK still closes the dialog. The choice falls back to 0
  // because it cannot be used without a folder.
  EXPECT_EQ(boxes.messages.size(), 1);
  EXPECT_EQ(d.Values().SaveMethod, 0);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(store->ReadInteger(keys::kProperties, keys::kSaveMethod), 0);

  // The browse button and the edit keep the folder field at once.
  Show();
  d.RadioGrpAlbumraItem[2]->click();
  // The answer has to be queued before the click, since the browse handler asks for it straight
  // away.
  fileDialogs.folderNames.push_back(QStringLiteral("/tmp/x"));
  d.btnBrowse3->click();
  // A trailing slash is added to the chosen folder: "/tmp/x" becomes "/tmp/x/" in the value and in
  // the edit.
  EXPECT_EQ(d.Values().SaveVxFolder, "/tmp/x/");
  EXPECT_EQ(d.edtVxFolder->text(), "/tmp/x/");
  d.RzBitBtn2->click();
  // The browse button wrote to the values directly, so Cancel does not take the folder back.
  EXPECT_EQ(d.Values().SaveVxFolder, "/tmp/x/");
}

// Registers itself as the text lookup for its own lifetime. In the test below it ends before the
// fixture's dialog, so the destructor has to clear the pointer that the dialog code would
// otherwise still use.
class FakeTexts final : public ITextLookup {
 public:
  FakeTexts() { SetTextLookup(this); }
  ~FakeTexts() override { SetTextLookup(nullptr); }
  std::string Text(const std::string& key) const override {
    const auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  }
  std::map<std::string, std::string> texts;
};

TEST_F(PropertiesTest, TextsAreReadAtEveryShowAndMoveTheLimitBox) {
  FakeTexts texts;
  texts.texts = {{"form_Preference_AutocolorParam_useQuantity", "Use percentage"}};
  TfrmProperties& d = Show();
  // The short caption fits its box, so nothing runs over into the second label and the limit box
  // moves up to 25 below the quantity box.
  EXPECT_EQ(d.Label6->text(), "");
  EXPECT_EQ(d.chkLimitAdjust->y(), d.chkQuantityClip->y() + 25);
  // Texts are read when the dialog is shown, and showing a visible dialog does nothing, so it has
  // to be hidden first.
  d.hide();
  texts.texts = {{"form_Preference_AutocolorParam_useQuantity2", "second line"}, {"OK_text", "Agree"}};
  Show();
  EXPECT_EQ(d.Label6->text(), "second line");
  EXPECT_EQ(d.chkLimitAdjust->y(), d.Label6->y() + 18);
  EXPECT_EQ(d.RzBitBtn1->text(), "Agree");
  // A first line wider than its box and no second line: the words that do
  // not fit go on in the second line's label, and the limit box moves.
  d.hide();
  const QString longLine = QStringLiteral("Use percentage of pixels for clipping the darkest and brightest");
  texts.texts = {{"form_Preference_AutocolorParam_useQuantity", longLine.toStdString()}};
  Show();
  // The size hint is the width that the text needs; it must not exceed the box, or the caption
  // would be cut off.
  EXPECT_LE(d.chkQuantityClip->sizeHint().width(), d.chkQuantityClip->width());
  EXPECT_FALSE(d.Label6->text().isEmpty());
  // The caption is split at a blank between words, so joining both parts with one blank gives back
  // the full text.
  EXPECT_EQ(d.chkQuantityClip->text() + " " + d.Label6->text(), longLine);
  EXPECT_EQ(d.chkLimitAdjust->y(), d.Label6->y() + 18);
  // A caption wider than the update box: the box and its text fit its group.
  texts.texts = {};
  Show();
  EXPECT_LE(d.autoupdateCheckBox->sizeHint().width(), d.autoupdateCheckBox->width());
  EXPECT_LE(d.autoupdateCheckBox->geometry().right(), d.RzGroupBox7->width());
}

}  // namespace
}  // namespace vz::testing
