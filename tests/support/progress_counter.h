#pragma once
// Test helpers shared by the test binaries: a progress target that counts
// the parts it is told of (and notes a step from another thread), and one
// that installs itself as the process's progress target for a scope.

#include <cstdint>
#include <thread>

#include "platform/core/progress.h"

namespace vz::testing {

class CountingProgress final : public IProgress {
 public:
  void SetTotal(int64_t parts) override { total = parts; }
  void Step(int64_t parts) override {
    if (std::this_thread::get_id() != owner) offThread = true;
    count += parts;
  }
  // The parts counted since the last call.
  int64_t Take() {
    const int64_t c = count;
    count = 0;
    return c;
  }
  int64_t total = 0;
  int64_t count = 0;
  bool offThread = false;  // a step arrived from a thread other than the creator
  std::thread::id owner = std::this_thread::get_id();
};

// The progress target of the process while it lives.
struct ScopedProgress {
  CountingProgress bar;
  ScopedProgress() { SetProgressTargets(&bar, nullptr); }
  ~ScopedProgress() { SetProgressTargets(nullptr, nullptr); }
  ScopedProgress(const ScopedProgress&) = delete;
  ScopedProgress& operator=(const ScopedProgress&) = delete;
};

}  // namespace vz::testing
