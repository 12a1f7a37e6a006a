#pragma once
// A guard that sets the OpenMP thread count for a scope, for the tests that
// check that the thread count never changes a result.

#include <omp.h>

namespace vz::testing {

// Sets the OpenMP thread count (0: every processor) and restores the
// previous one at the end of the scope.
struct ScopedThreads {
  int saved = omp_get_max_threads();
  explicit ScopedThreads(int n) { omp_set_num_threads(n == 0 ? omp_get_num_procs() : n); }
  ~ScopedThreads() { omp_set_num_threads(saved); }
  ScopedThreads(const ScopedThreads&) = delete;
  ScopedThreads& operator=(const ScopedThreads&) = delete;
};

}  // namespace vz::testing
