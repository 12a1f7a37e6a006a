// The environment that CTest gives every test case: all the variables of the
// test tree's list arrive, not only the first.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vz {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "<unset>";
}

TEST(TestEnvironment, EveryListedVariableReachesTheCase) {
  const std::string config = Env("XDG_CONFIG_HOME");
  const std::string suffix = "/test-home/config";
  if (config.size() < suffix.size() || config.compare(config.size() - suffix.size(), suffix.size(), suffix) != 0)
    GTEST_SKIP() << "not run by CTest";
  const std::string home = config.substr(0, config.size() - std::string("/config").size());
  EXPECT_EQ(Env("XDG_DATA_HOME"), home + "/data");
  EXPECT_EQ(Env("XDG_CACHE_HOME"), home + "/cache");
  EXPECT_EQ(Env("XDG_RUNTIME_DIR"), home + "/runtime");
  EXPECT_EQ(Env("HOME"), home);
  EXPECT_EQ(Env("QT_QPA_PLATFORM"), "offscreen");
  EXPECT_NE(Env("VZ_TEST_DATA"), "<unset>");
}

}  // namespace
}  // namespace vz
