// The one vector-level choice: names, the cap, and reads from many threads.
#include "raster/cpu_level.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cpu_levels.h"

namespace vz {
namespace {

TEST(CpuLevel, NamesAndNumbersParse) {
  struct Case {
    const char* text;
    bool ok;
    cpu::Level level;
  } cases[] = {{"scalar", true, cpu::Level::Scalar}, {"0", true, cpu::Level::Scalar},
               {"avx2", true, cpu::Level::Avx2},     {"1", true, cpu::Level::Avx2},
               {"avx512", true, cpu::Level::Avx512}, {"2", true, cpu::Level::Avx512},
               {"", false, cpu::Level::Scalar},      {"3", false, cpu::Level::Scalar},
               {"AVX2 ", false, cpu::Level::Scalar}, {"-1", false, cpu::Level::Scalar}};
  for (const Case& c : cases) {
    cpu::Level level = cpu::Level::Scalar;
    EXPECT_EQ(cpu::Parse(c.text, level), c.ok) << '"' << c.text << '"';
    // A refused text is checked only for the false return; its level column is filler, and nothing
    // is asserted about what Parse leaves in level.
    if (c.ok) {
      EXPECT_EQ(level, c.level) << c.text;
    }
  }
  for (cpu::Level l : {cpu::Level::Scalar, cpu::Level::Avx2, cpu::Level::Avx512}) {
    cpu::Level back = cpu::Level::Scalar;
    EXPECT_TRUE(cpu::Parse(cpu::Name(l), back));
    EXPECT_EQ(back, l);
  }
}

TEST(CpuLevel, TheCapLowersButNeverRaisesTheProcessorLevel) {
  // The cap outlives this test, so it is saved here. The checks are EXPECT rather than ASSERT, so
  // a failure still reaches the SetCap(saved) below.
  const cpu::Level saved = cpu::Cap();
  for (cpu::Level l : {cpu::Level::Scalar, cpu::Level::Avx2, cpu::Level::Avx512}) {
    cpu::SetCap(l);
    EXPECT_EQ(cpu::Cap(), l);
    // On an Avx2 processor, a cap of Scalar lowers Active to Scalar, while a cap of Avx512 leaves
    // it at Avx2.
    EXPECT_EQ(static_cast<int>(cpu::Active()), std::min(static_cast<int>(l), static_cast<int>(cpu::ProcessorLevel())));
  }
  cpu::SetCap(saved);
  std::vector<cpu::Level> seen;
  test::ForEachCpuLevel([&](cpu::Level l) {
    EXPECT_EQ(cpu::Active(), l);
    seen.push_back(l);
  });
  EXPECT_EQ(seen, test::CpuLevels());
  EXPECT_EQ(seen.front(), cpu::Level::Scalar);
  EXPECT_EQ(cpu::Cap(), saved);  // restored
}

// VZ_CPU_LEVEL sets the cap at the first use; a value that does not parse
// leaves the highest. Checked in a child run of this binary.
TEST(CpuLevel, EnvironmentSetsTheCap) {
  // The child takes this branch: it prints its cap and returns. Without it, each child would start
  // children of its own.
  if (std::getenv("VZ_CPU_LEVEL_PROBE") != nullptr) {
    std::printf("cap=%s\n", cpu::Name(cpu::Cap()));
    return;
  }
  // Rows compare the cap, not the active level, so avx512 is expected even on a processor that
  // lacks it.
  struct Case {
    const char* value;
    const char* cap;
  } cases[] = {{"scalar", "scalar"}, {"1", "avx2"}, {"avx512", "avx512"}, {"fast", "avx512"}};
  for (const Case& c : cases) {
    // Resolved here because inside the shell that popen starts, /proc/self would no longer mean
    // this test binary.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string run = std::string("VZ_CPU_LEVEL='") + c.value + "' VZ_CPU_LEVEL_PROBE=1 '" + self +
                            "' --gtest_filter=CpuLevel.EnvironmentSetsTheCap";
    FILE* pipe = popen(run.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // pclose waits for the child and gives its exit status, so 0 also means that its own test run
    // passed.
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_NE(output.find(std::string("cap=") + c.cap + "\n"), std::string::npos) << c.value << ": " << output;
  }
}

}  // namespace
}  // namespace vz
