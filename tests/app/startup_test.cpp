/*
 * Starts the main window from a temporary settings file and checks that the history limit, version
 * and title arrive; the globals are reset before and after, so that no state leaks between tests.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "dialogs/cms_first_time.h"
#include "mainwindow/form1.h"
#include "platform/core/globals.h"
#include "platform/settings_store.h"
#include "support/build_version.h"

namespace vz {

TEST(Startup, ReadsTheHistoryLimitAndTitlesTheWindow) {
  QTemporaryDir dir;
  const QString file = dir.filePath("GlimoraVestaZide.conf");
  {
    // The block closes the file, so its text is on disk before the store opens it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Properties]\nHistoryLimit=7\n");
  }
  ResetGlobals();
  SettingsStore store(file);
  SetCmsFirstTimeHook([] { return false; });
  auto window = RunStartup(store);
  window->show();
  EXPECT_EQ(Globals().HistoryLimit, 7);
  EXPECT_EQ(Globals().ProgramVersion, testing::BuildMajorMinor());
  EXPECT_EQ(window->windowTitle(), testing::BuildWindowTitle());
  window.reset();
  SetCmsFirstTimeHook({});
  ResetGlobals();
}

}  // namespace vz
