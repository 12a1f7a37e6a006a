// The splash screen and the about box with the version seam: the version
// table, the spinner sequence, the window flags and the language text of the
// close button read at every showing.

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <map>

#include "dialogs/about_box.h"
#include "dialogs/cms_first_time.h"
#include "dialogs/splash_screen.h"
#include "platform/core/globals.h"
#include "platform/core/texts.h"
#include "platform/file_version.h"

namespace vz {
namespace {

// TearDown runs after the test body has returned, so it drops a text lookup that lived on the
// test's stack as well as the two other process-wide settings. Without it the next test would
// start with a foreign version string or a dangling lookup pointer.
class VersionSeam : public ::testing::Test {
 protected:
  void TearDown() override {
    SetFileVersionStringForTest(std::nullopt);
    SetTextLookup(nullptr);
    ResetGlobals();
  }
};

struct VersionRow {
  const char* file;
  const char* program;
  const char* splash;
  const char* about;
};

constexpr VersionRow kVersions[] = {
    {"2.5.0.17", "2.5", "Version 2.5", "Version 2.5.0.17"},
    {"1.05.0.0", "1.05", "Version 1.05", "Version 1.05.0.0"},
    {"", ".", "Version .", "Version "},
};

TEST_F(VersionSeam, SplashAndAboutFollowTheVersionTable) {
  for (const VersionRow& row : kVersions) {
    SCOPED_TRACE(row.file);
    SetFileVersionStringForTest(QString::fromLatin1(row.file));
    EXPECT_EQ(GetProgramVersion(), row.program);
    // Emptied for each row, or the value left by the row before would hide whether this splash
    // screen wrote its own.
    Globals().ProgramVersion.clear();
    TFrmSplashScreen splash;
    EXPECT_TRUE(Globals().ProgramVersion.empty());  // set by the showing
    splash.show();
    EXPECT_EQ(Globals().ProgramVersion, row.program);
    EXPECT_EQ(splash.Label3->text(), row.splash);
    EXPECT_EQ(splash.Label1->text(), "Loading...");
    TfrmAbout about;
    about.show();
    EXPECT_EQ(about.VersionTxt->text(), row.about);
    about.hide();
  }
}

TEST_F(VersionSeam, SplashFormAndSpinner) {
  TFrmSplashScreen splash;
  EXPECT_EQ(splash.size(), QSize(429, 230));
  const Qt::WindowFlags flags = splash.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  // The window type is a value made of several bits that other types share, so it is masked out
  // and compared whole instead of tested as one flag.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::SplashScreen);
  splash.show();
  EXPECT_FALSE(splash.Image1->isHidden());
  EXPECT_FALSE(splash.Image1->pixmap().isNull());
  EXPECT_TRUE(splash.Image3->isHidden());
  EXPECT_TRUE(splash.ProgressBar1->isHidden());
  EXPECT_EQ(splash.Timer2->interval(), 1000);
  EXPECT_TRUE(splash.Timer2->isActive());
  EXPECT_EQ(splash.spinnerIndex, 1);
  QStringList seen;
  // The slot is called directly, so five steps take no time and the one-second timer, which needs
  // the event loop, cannot tick in between. The fifth text equals the first: the cycle has four
  // steps.
  for (int i = 0; i < 5; ++i) {
    splash.Timer2Timer();
    seen << splash.Label2->text();
  }
  EXPECT_EQ(seen, (QStringList{"\\", "|", "/", "- -", "\\"}));
  splash.SetStatus("Initializing workspace.");
  EXPECT_EQ(splash.Label1->text(), "Initializing workspace.");
}

class MapLookup : public ITextLookup {
 public:
  std::string Text(const std::string& key) const override {
    const auto it = texts.find(key);
    // An unknown key gives an empty string, and find, unlike operator[], adds no entry.
    return it == texts.end() ? std::string() : it->second;
  }
  std::map<std::string, std::string> texts;
};

TEST_F(VersionSeam, AboutBoxTextsAreReadAtEveryShowing) {
  TfrmAbout about;
  about.show();
  EXPECT_EQ(about.windowTitle(), "Marvane Glimora - Vesta Strova Zide");
  EXPECT_EQ(about.Label1->text(), "Marvane Glimora - Vesta Strova Zide");
  EXPECT_EQ(about.Button1->text(), "Close");
  EXPECT_TRUE(about.Image3->isHidden());
  // A widget that is already visible gets no new show event, so it has to be hidden before the
  // second showing can read the texts again.
  about.hide();
  MapLookup lookup;
  lookup.texts = {{"Close_text", "Schliessen"}};
  SetTextLookup(&lookup);
  about.show();
  EXPECT_EQ(about.Button1->text(), "Schliessen");
  about.Button1->click();
  EXPECT_EQ(about.result(), QDialog::Accepted);
  EXPECT_FALSE(about.isVisible());
}

}  // namespace
}  // namespace vz

namespace vz {
namespace {

TEST(CmsFirstTime, FixedUntitledButtonsAndEscapeAnswersNo) {
  TFrmCMSFirstTime form;
  EXPECT_EQ(form.windowTitle(), "Marvane Glimora - Vesta Strova Zide");
  EXPECT_EQ(form.size(), QSize(353, 161));
  // Equal minimum and maximum sizes are what keep the user from resizing the form.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  const Qt::WindowFlags flags = form.windowFlags();
  // This hint switches off the default title bar buttons, so a button would appear just where its
  // own hint is set as well.
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinMaxButtonsHint));
  form.show();
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  // Rejected is also the result of a dialog that was never answered, so the form being hidden is
  // what shows that Escape closed it.
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace vz
