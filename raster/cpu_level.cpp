/*
 * Picks the vector level as the smaller of two values, each held in a function-local static: the
 * detected level, fixed after its first use, and an atomic cap that starts from the environment
 * and can be replaced at run time.
 */
#include "raster/cpu_level.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace vz::cpu {
namespace {

Level DetectLevel() {
#ifdef VZ_X86_SIMD
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512dq"))
    return Level::Avx512;
  // The AVX2 level includes FMA (every processor with AVX2 has it), so that
  // kernels built for "avx2,fma" need no check of their own.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Level::Avx2;
#endif
  return Level::Scalar;
}

int InitialCap() {
  Level level = Level::Avx512;
  const char* text = std::getenv("VZ_CPU_LEVEL");
  // An unset or unrecognised variable lowers nothing.
  if (text != nullptr && !Parse(text, level)) level = Level::Avx512;
  return static_cast<int>(level);
}

// The environment is read on the first call, even one from SetCap, whose value then replaces it.
std::atomic<int>& CapValue() {
  static std::atomic<int> cap{InitialCap()};
  return cap;
}

}  // namespace

Level ProcessorLevel() {
  static const Level level = DetectLevel();
  return level;
}

Level Cap() { return static_cast<Level>(CapValue().load(std::memory_order_relaxed)); }

void SetCap(Level cap) { CapValue().store(static_cast<int>(cap), std::memory_order_relaxed); }

// Relies on the enumerators rising with vector width: processor 2 and cap 1 give 1.
Level Active() { return static_cast<Level>(std::min(static_cast<int>(ProcessorLevel()), static_cast<int>(Cap()))); }

const char* Name(Level level) {
  switch (level) {
    case Level::Avx2:
      return "avx2";
    case Level::Avx512:
      return "avx512";
    default:
      return "scalar";
  }
}

bool Parse(std::string_view text, Level& level) {
  for (Level l : {Level::Scalar, Level::Avx2, Level::Avx512}) {
    // The match is exact and case-sensitive: "2" gives Avx512, "02" fails.
    if (text == Name(l) || (text.size() == 1 && text[0] == '0' + static_cast<int>(l))) {
      level = l;
      return true;
    }
  }
  return false;
}

}  // namespace vz::cpu
