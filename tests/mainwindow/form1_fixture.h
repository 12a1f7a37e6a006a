#pragma once
// Builds the real main window through the start-up function, with the
// settings store in a temporary folder and the message boxes recorded.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/startup.h"
#include "dialogs/cms_first_time.h"
#include "dialogs/cms_setting_dlg.h"
#include "dialogs/splash_screen.h"
#include "mainwindow/form1.h"
#include "platform/core/globals.h"
#include "platform/folders.h"
#include "platform/settings_store.h"
#include "platform/shell_state.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"
#include "platform/widgets/vx_shape.h"
#include "support/recording_message_boxes.h"
#include "support/scripted_file_dialogs.h"

namespace vz::testing {

inline std::optional<std::string> ExeFolderForTest() { return ExeFolder(); }

class Form1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGlobals();
    ResetShellState();
    ASSERT_TRUE(dir.isValid());
    // The update timer's sweep of old installers works in this test's own
    // cache folder, never one that parallel tests share.
    savedCacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());
    store = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("GlimoraVestaZide.conf")));
    // The first-run colour question is answered here; a real box would block.
    SetCmsFirstTimeHook([this] {
      ++cmsQuestions;
      return cmsAnswer;
    });
    // The colour settings dialog that Yes opens is cancelled here.
    SetCmsSettingsDialogRunnerForTest([this](TmyCMS&) {
      ++cmsSettingsDialogs;
      splashVisibleInSettingsDialog = FrmSplashScreen != nullptr && FrmSplashScreen->isVisible();
      return false;
    });
  }
  void TearDown() override {
    form.reset();
    SetCmsFirstTimeHook({});
    SetCmsSettingsDialogRunnerForTest({});
    ResetShellState();
    qputenv("XDG_CACHE_HOME", savedCacheHome);
  }
  // Creates the forms without showing the main window.
  void Create() { form = RunStartup(*store); }
  // Shows the window and waits until the one-shot start-up timer has run.
  void ShowAndSettle() {
    form->show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->zoomPercent == 100; }, 10000));
  }
  void Start() {
    Create();
    ShowAndSettle();
  }

  QTemporaryDir dir;
  QByteArray savedCacheHome;
  RecordingMessageBoxes boxes;
  // No real file dialog opens in a test: without queued names it cancels.
  ScriptedFileDialogs fileDialogs;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<TForm1> form;
  int cmsQuestions = 0;
  bool cmsAnswer = false;
  int cmsSettingsDialogs = 0;
  bool splashVisibleInSettingsDialog = false;
};

}  // namespace vz::testing
