#pragma once
// Vector levels in the tests. ForEachCpuLevel runs a body at every level this
// processor has (up to a cap set by VZ_CPU_LEVEL), forced through the
// process-wide cap, so a differential test checks the plain code and every
// vector path against the same reference. A binary that includes this header
// prints once, at its end, which levels its tests ran, so a pass on a
// processor without AVX-512 says so.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "raster/cpu_level.h"

namespace vz::test {

inline std::set<cpu::Level>& CpuLevelsRun() {
  static std::set<cpu::Level> levels;
  return levels;
}

// Plain code up to the level calls run at now.
inline std::vector<cpu::Level> CpuLevels() {
  std::vector<cpu::Level> levels;
  for (int l = 0; l <= static_cast<int>(cpu::Active()); ++l) levels.push_back(static_cast<cpu::Level>(l));
  return levels;
}

template <typename Body>
void ForEachCpuLevel(Body&& body) {
  struct Restore {
    cpu::Level cap;
    ~Restore() { cpu::SetCap(cap); }
  } restore{cpu::Cap()};
  for (cpu::Level level : CpuLevels()) {
    cpu::SetCap(level);
    CpuLevelsRun().insert(level);
    SCOPED_TRACE(std::string("vector level ") + cpu::Name(level));
    body(level);
  }
}

class CpuLevelReport : public ::testing::Environment {
 public:
  void TearDown() override {
    std::set<cpu::Level> levels = CpuLevelsRun();
    levels.insert(cpu::Active());  // every other test ran at this one
    std::string names;
    for (cpu::Level l : levels) names += std::string(names.empty() ? "" : " ") + cpu::Name(l);
    std::printf("Vector levels run: %s (processor: %s, cap: %s)\n", names.c_str(), cpu::Name(cpu::ProcessorLevel()),
                cpu::Name(cpu::Cap()));
  }
};

inline ::testing::Environment* const kCpuLevelReport = ::testing::AddGlobalTestEnvironment(new CpuLevelReport);

}  // namespace vz::test
