// The colour settings dialog through TmyCMS::ShowSettingsDialog on a real
// colour manager, with generated profiles in a temporary colour folder and a
// scripted file dialog and message boxes.

#include "dialogs/cms_setting_dlg.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>

#include "engine/my_cms.h"
#include "engine/profile_catalogue.h"
#include "platform/core/texts.h"
#include "support/icc_fixtures.h"
#include "support/recording_message_boxes.h"

namespace vz {
namespace {

using testing::WriteCmykProfile;
using testing::WriteGrayProfile;
using testing::WriteRgbProfile;

// The tests run the modal colour settings dialog against a real colour manager and then compare
// what the manager holds with what was selected. Showing the dialog blocks, so each test first
// queues its steps with WhenOpen, which run inside the dialog's own event loop. Profiles in the
// scanned folder fill the lists, while those outside it get in through a stored path or the
// scripted file chooser. Colour folders, chooser and text lookup are set through free functions
// and outlive a fixture, so TearDown clears them.
class MapLookup : public ITextLookup {
 public:
  std::string Text(const std::string& key) const override {
    const auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  }
  std::map<std::string, std::string> texts;
};

// Runs Body on the dialog once it is open (modal), then lets it close.
void WhenOpen(std::function<void(TmyCMSsettingDlg&)> body) {
  // The timer is queued before the dialog exists and fires once its modal loop handles events. The
  // body is moved into the lambda because WhenOpen has returned by then. Locals that a body
  // captures by reference stay valid, since the test waits in ShowSettingsDialog.
  QTimer::singleShot(0, [body = std::move(body)] {
    auto* dlg = qobject_cast<TmyCMSsettingDlg*>(QApplication::activeModalWidget());
    // A fatal assertion leaves just this lambda; the test function itself goes on after the dialog
    // call returns.
    ASSERT_NE(dlg, nullptr);
    body(*dlg);
    // A body that clicked OK or Cancel has already closed the dialog. Otherwise it is rejected
    // here, since the blocking call would not return, and the caller then gets false.
    if (dlg->isVisible()) dlg->reject();
  });
}

class CmsSettingDlgTest : public ::testing::Test {
 protected:
  // The expected list sizes rest on these files: in the scanned folder two RGB, two CMYK, one grey
  // and one unreadable profile. A profile added here changes the counts in the tests below.
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    folder = tmp.path() + "/icc";
    outside = tmp.path() + "/outside";
    QDir().mkpath(folder + "/sub");
    QDir().mkpath(outside);
    ASSERT_TRUE(WriteRgbProfile(folder + "/sRGB Color Space Profile.icm", cmsSigDisplayClass, L"Default sRGB"));
    ASSERT_TRUE(WriteRgbProfile(folder + "/work.icc", cmsSigColorSpaceClass, L"Work space"));
    ASSERT_TRUE(WriteCmykProfile(folder + "/USWebCoatedSWOP.icc", L"Default CMYK"));
    // Lies one level down, so a CMYK count of 2 also shows that subfolders are scanned.
    ASSERT_TRUE(WriteCmykProfile(folder + "/sub/press.icc", L"Press CMYK"));
    ASSERT_TRUE(WriteGrayProfile(folder + "/gray.icc", L"Grey"));
    ASSERT_TRUE(WriteRgbProfile(outside + "/printer_rgb.icc", cmsSigOutputClass, L"Outside printer"));
    ASSERT_TRUE(WriteCmykProfile(outside + "/cmyk.icc", L"Outside CMYK"));
    QFile bad(folder + "/broken.icc");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("broken");
    // Closing flushes the buffered bytes, so the copy made next has the full content.
    bad.close();
    QFile::copy(folder + "/broken.icc", outside + "/broken.icc");
    SetColourFoldersForTest({folder});
    // The last callback counts redraw requests: one is expected after OK and none after Cancel or
    // Escape.
    InstallCmsSettingsDialog(
        cms, [] { return nullptr; }, [this] { ++redraws; });
  }
  void TearDown() override {
    SetColourFoldersForTest({});
    SetProfileFileChooser({});
    SetTextLookup(nullptr);
  }

  // Returns a copy, so a snapshot taken before the dialog runs stays unchanged for the later
  // comparison.
  TICCProfileProperties Props() const {
    TICCProfileProperties p;
    cms.GetProperties(p);
    return p;
  }

  QTemporaryDir tmp;
  QString folder, outside;
  TmyCMS cms;
  int redraws = 0;
  vz::testing::RecordingMessageBoxes boxes;
};

TEST_F(CmsSettingDlgTest, OpensCollapsedWithTheSelectionRuleAndSilentScan) {
  TICCProfileProperties p = Props();
  p.WorkingSpaceProfile = folder + "/work.icc";      // listed
  p.RGBInputProfile = outside + "/printer_rgb.icc";  // outside, exists, opens: appended
  p.CMYKInputProfile = folder + "/missing.icc";      // missing: default candidate
  p.MonitorProfile = outside + "/broken.icc";        // does not open: default candidate
  p.ProofProfile = "";
  // The dialog takes its first selection from the manager's properties, so all five cases have to
  // be stored before it opens.
  cms.RebuildDisplayTransform(p);
  bool ran = false;
  WhenOpen([&](TmyCMSsettingDlg& d) {
    ran = true;
    EXPECT_EQ(d.windowTitle(), "Color Setting");
    EXPECT_FALSE(d.CheckBox1->isChecked());
    EXPECT_TRUE(d.GroupBox2->isHidden());
    // Measured while the advanced group is hidden. The events processed after unfolding let the
    // new layout take effect before the heights are compared.
    const int collapsed = d.height();
    d.CheckBox1->setChecked(true);
    EXPECT_FALSE(d.GroupBox2->isHidden());
    QApplication::processEvents();
    EXPECT_GT(d.height(), collapsed);
    // The entry text is the description written into the profile plus one trailing blank.
    EXPECT_EQ(d.cmbWorking->currentText(), "Work space ");
    EXPECT_EQ(d.cmbRGBin->currentText(), "Outside printer ");
    EXPECT_EQ(d.cmbRGBin->currentIndex(), d.cmbRGBin->count() - 1);
    EXPECT_EQ(d.cmbRGBin->currentData().toString(), outside + "/printer_rgb.icc");
    // The missing file is not added to the list. Of the two CMYK profiles found, the selection
    // falls on this one and not on press.icc.
    EXPECT_EQ(d.cmbCMYKin->currentData().toString(), folder + "/USWebCoatedSWOP.icc");
    EXPECT_EQ(d.cmbOut->currentData().toString(), folder + "/sRGB Color Space Profile.icm");
    // An empty stored path ends at the same default as a monitor profile that does not open.
    EXPECT_EQ(d.cmbProof->currentData().toString(), folder + "/sRGB Color Space Profile.icm");
    EXPECT_EQ(d.cmbCMYKin->count(), 2);
    // Of the two RGB profiles in the folder, the one written with the display class is listed
    // here; work.icc has the colour space class and stays out.
    EXPECT_EQ(d.cmbOut->count(), 1);
    EXPECT_EQ(d.cmbProof->count(), 5);  // 2 CMYK, grey, 2 RGB
    EXPECT_EQ(d.cmbWorking->itemData(0, Qt::ToolTipRole).toString(), d.cmbWorking->itemData(0).toString());
  });
  EXPECT_FALSE(cms.ShowSettingsDialog());
  // Without this flag the test could pass although none of the expectations in the body had run.
  EXPECT_TRUE(ran);
  // The folder holds broken.icc, so empty lists here mean that the scan skipped it without a
  // message.
  EXPECT_TRUE(boxes.messages.isEmpty());
  EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(CmsSettingDlgTest, OkStoresExactlyTheEditedFields) {
  TICCProfileProperties before = Props();
  // These four fields are not edited in the body and must come back from OK unchanged.
  before.ImageFile = "/pictures/a.jpg";
  before.ImageColourKind = 3;
  before.DisplayFormat = 1;
  before.ProofSelector = 3;
  before.Intent = 7;     // outside the list: shows and stores 0
  before.RGBPolicy = 5;  // the same
  cms.RebuildDisplayTransform(before);
  cms.SetEmbedOnSave(false);
  WhenOpen([&](TmyCMSsettingDlg& d) {
    EXPECT_EQ(d.cmbIntent->currentIndex(), 0);
    EXPECT_EQ(d.cmbrgbpolicies->currentIndex(), 0);
    EXPECT_FALSE(d.chkEmbedtofile->isChecked());
    d.CheckBox1->setChecked(true);
    // Looked up by path, so the test does not depend on the order in which the scan lists
    // profiles.
    d.cmbWorking->setCurrentIndex(d.cmbWorking->findData(folder + "/work.icc"));
    // A list without a selection is stored as an empty path, not as the previous one.
    d.cmbRGBin->setCurrentIndex(-1);
    d.ChkUseBlackComp->setChecked(false);
    d.chkUseProof->setChecked(true);
    d.chkEmbedtofile->setChecked(true);
    QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
  });
  EXPECT_TRUE(cms.ShowSettingsDialog());
  EXPECT_EQ(redraws, 1);
  TICCProfileProperties expected = before;
  expected.WorkingSpaceProfile = folder + "/work.icc";
  expected.RGBInputProfile = "";
  // The CMYK, monitor and proof lists are not touched in the body, so OK stores the entries that
  // were selected on opening.
  expected.CMYKInputProfile = folder + "/USWebCoatedSWOP.icc";
  expected.MonitorProfile = folder + "/sRGB Color Space Profile.icm";
  expected.ProofProfile = folder + "/sRGB Color Space Profile.icm";
  expected.Intent = 0;
  expected.RGBPolicy = 0;
  expected.BlackPointCompensation = false;
  expected.UseProof = true;
  // Comparing the whole structure also catches a change to a field that the dialog should leave
  // alone.
  EXPECT_EQ(Props(), expected);
  EXPECT_TRUE(cms.GetEmbedOnSave());
  EXPECT_TRUE(cms.GetEnabled());
}

TEST_F(CmsSettingDlgTest, EmptyFoldersStoreEmptyPathsAndFallBackToSrgb) {
  // This folder is never created, so the scan finds nothing at all.
  SetColourFoldersForTest({tmp.path() + "/empty"});
  WhenOpen([&](TmyCMSsettingDlg& d) {
    for (QComboBox* c : {d.cmbWorking, d.cmbRGBin, d.cmbCMYKin, d.cmbOut, d.cmbProof}) {
      EXPECT_EQ(c->count(), 0);
      EXPECT_EQ(c->currentIndex(), -1);
    }
    QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
  });
  EXPECT_TRUE(cms.ShowSettingsDialog());
  const TICCProfileProperties p = Props();
  for (const QString& s :
       {p.WorkingSpaceProfile, p.RGBInputProfile, p.CMYKInputProfile, p.MonitorProfile, p.ProofProfile})
    EXPECT_TRUE(s.isEmpty());
  // A display transform exists even though the monitor path is empty, so an empty path does not
  // switch the transform off.
  EXPECT_TRUE(cms.HasDisplayTransform());
  EXPECT_TRUE(boxes.messages.isEmpty());
}

TEST_F(CmsSettingDlgTest, OkWithColourManagementOffKeepsTheEmbedChoice) {
  cms.SetEnabled(false);
  cms.SetEmbedOnSave(true);
  WhenOpen([&](TmyCMSsettingDlg& d) {
    EXPECT_FALSE(d.chkEnableCMS->isChecked());
    EXPECT_TRUE(d.chkEmbedtofile->isChecked());
    QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
  });
  EXPECT_TRUE(cms.ShowSettingsDialog());
  EXPECT_FALSE(cms.GetEnabled());
  EXPECT_TRUE(cms.GetEmbedOnSave());
  // The stored choice and the effective answer differ: with colour management off nothing is to be
  // embedded, yet the choice is kept for when it is on again.
  EXPECT_FALSE(cms.GetEmbedToFile());
}

TEST_F(CmsSettingDlgTest, CancelAndEscapeChangeNothing) {
  const TICCProfileProperties before = Props();
  WhenOpen([&](TmyCMSsettingDlg& d) {
    d.cmbWorking->setCurrentIndex(-1);
    d.chkEnableCMS->setChecked(false);
    QTest::mouseClick(d.BitBtn2, Qt::LeftButton);
  });
  EXPECT_FALSE(cms.ShowSettingsDialog());
  WhenOpen([&](TmyCMSsettingDlg& d) {
    d.chkEmbedtofile->setChecked(false);
    QTest::keyClick(&d, Qt::Key_Escape);
  });
  EXPECT_FALSE(cms.ShowSettingsDialog());
  // One snapshot serves both runs, so neither Cancel nor Escape may have stored the edits made
  // before it.
  EXPECT_EQ(Props(), before);
  EXPECT_TRUE(cms.GetEnabled());
  EXPECT_TRUE(cms.GetEmbedOnSave());
  EXPECT_EQ(redraws, 0);
}

TEST_F(CmsSettingDlgTest, DotsButtonsCheckTheColourSpaceOnly) {
  QString chosen;
  QString filterSeen;
  // Both variables are captured by reference, so each case sets the next answer by assigning to
  // chosen.
  SetProfileFileChooser([&](QWidget*, const QString& filter) {
    filterSeen = filter;
    return chosen;
  });
  struct Case {
    const char* button;
    QString file;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {"Button1", outside + "/broken.icc", "Error : cannot read this ICC/ICM file."},
      {"Button1", outside + "/cmyk.icc", "Invalid RGB color space."},
      {"Button3", outside + "/cmyk.icc", "Invalid RGB color space."},
      {"Button5", outside + "/cmyk.icc", "Invalid RGB color space."},
      {"Button2", outside + "/printer_rgb.icc", "Invalid CMYK color space."},
      {"Button3", outside + "/printer_rgb.icc", nullptr},  // no class check
      {"Button2", outside + "/cmyk.icc", nullptr},
      {"Button4", folder + "/gray.icc", nullptr},  // proof: any space
  };
  // One dialog serves all cases and accepted files stay in its lists, so count and index are read
  // again for each case.
  WhenOpen([&](TmyCMSsettingDlg& d) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.button) + " " + c.file.toStdString());
      auto* button = d.findChild<QPushButton*>(c.button);
      ASSERT_NE(button, nullptr);
      // The names are compared as QString because == on two char pointers would compare addresses.
      // Button5 is the remaining case and belongs to the working space list.
      QComboBox* combo = c.button == QString("Button1")   ? d.cmbRGBin
                         : c.button == QString("Button2") ? d.cmbCMYKin
                         : c.button == QString("Button3") ? d.cmbOut
                         : c.button == QString("Button4") ? d.cmbProof
                                                          : d.cmbWorking;
      const int count = combo->count();
      const int index = combo->currentIndex();
      // The recorder collects over all cases; without clearing it, an earlier message would break
      // the comparison.
      boxes.messages.clear();
      chosen = c.file;
      d.CheckBox1->setChecked(true);
      QTest::mouseClick(button, Qt::LeftButton);
      if (c.message) {
        EXPECT_EQ(boxes.messages, QStringList{c.message});
        EXPECT_EQ(combo->count(), count);
        EXPECT_EQ(combo->currentIndex(), index);
      } else {
        EXPECT_TRUE(boxes.messages.isEmpty());
        // The grey profile is already in the proof list from the folder scan, yet choosing it adds
        // another entry: duplicates are not merged.
        EXPECT_EQ(combo->count(), count + 1);
        // The new entry goes to the end and is selected, so its index equals the old count.
        EXPECT_EQ(combo->currentIndex(), count);
        EXPECT_EQ(combo->currentData().toString(), c.file);
      }
    }
  });
  cms.ShowSettingsDialog();
  EXPECT_EQ(filterSeen, "ICC Profiles (*.icm *.icc *.ICM *.ICC)");
}

TEST_F(CmsSettingDlgTest, LanguageTextsReplaceCaptionsAndBecomeHints) {
  MapLookup lookup;
  lookup.texts = {{"frm_cmsSettingDlg_CMSSetting_text", "Farbeinstellung"},
                  {"frm_cmsSettingDlg_Advance_text", "Erweitert"},
                  {"OK_text", "Gut"}};
  // Set before the dialog is built, because its texts are checked without showing it. The lookup
  // is declared ahead of the dialog and so outlives it.
  SetTextLookup(&lookup);
  TmyCMSsettingDlg d;
  EXPECT_EQ(d.windowTitle(), "Farbeinstellung");
  EXPECT_EQ(d.CheckBox1->text(), "Erweitert");
  EXPECT_EQ(d.CheckBox1->toolTip(), "Erweitert");
  EXPECT_EQ(d.BitBtn1->text(), "Gut");
  // A missing key: the built-in caption and an empty hint.
  EXPECT_EQ(d.chkEmbedtofile->text(), "Embed profile when save");
  EXPECT_TRUE(d.chkEmbedtofile->toolTip().isEmpty());
  EXPECT_EQ(d.BitBtn2->text(), "Cancel");
  // List entries fall back to built-in texts in the same way as captions.
  EXPECT_EQ(d.cmbIntent->itemText(2), "Relative Colorimatric");
  EXPECT_EQ(d.cmbrgbpolicies->itemText(1), "Convert image's color to the working space.");
}

}  // namespace
}  // namespace vz
