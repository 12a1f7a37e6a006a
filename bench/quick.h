// Quick runs of the benchmarks (scripts/bench --quick sets VZ_BENCH_QUICK=1):
// every benchmark still runs, but each list of sizes, radii, zooms and
// thread counts keeps only its first entry, and fixed iteration or
// repetition counts drop to one. The figures of a quick run only show that
// each benchmark builds, starts and finishes; they are not measurements.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace vzbench {

inline bool Quick() {
  const char* q = std::getenv("VZ_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

// The whole list, or in a quick run its first entry (the smallest size,
// or one thread: lists are written smallest first).
template <typename T>
std::vector<T> Sizes(std::initializer_list<T> all) {
  if (Quick() && all.size() > 0) return {*all.begin()};
  return std::vector<T>(all);
}

// A fixed count of iterations or repetitions, or one in a quick run.
inline int Count(int n) { return Quick() ? 1 : n; }

}  // namespace vzbench
