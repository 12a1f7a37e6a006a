#pragma once
// The one place that chooses the hand-written vector path.
//
// The processor's level (plain code, AVX2, AVX-512 with the BW, VL and DQ
// extensions) is detected once. One process-wide cap lowers it: tests force
// every narrower path through it, and the environment variable VZ_CPU_LEVEL
// ("scalar", "avx2", "avx512" or 0, 1, 2), read at the first use, reproduces
// a report from a processor with fewer extensions. An operation reads
// Active() once when it starts and passes the level down to its kernels, so
// a call runs one path from start to end and no kernel reads the cap per
// pixel.
//
// Kernels are compiled only where VZ_X86_SIMD is defined (x86-64 with GCC or
// Clang); elsewhere the level is always plain code.

#include <string_view>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VZ_X86_SIMD 1
#include <immintrin.h>
// Attributes of the kernels of each level.
#define VZ_TARGET_AVX2 __attribute__((target("avx2")))
#define VZ_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq")))
#endif

namespace vz::cpu {

// Avx2 includes FMA; Avx512 is F, BW, VL and DQ.
enum class Level : int { Scalar = 0, Avx2 = 1, Avx512 = 2 };

// The widest level this processor runs (detected once; Scalar where no
// kernels are compiled).
Level ProcessorLevel();

// The process-wide cap (Avx512 unless lowered by VZ_CPU_LEVEL or a test).
Level Cap();
// Sets the cap; safe to call while other threads read it. A call already
// running keeps the level it read when it started.
void SetCap(Level cap);

// min(ProcessorLevel(), Cap()): the level an operation runs at.
Level Active();

// "scalar", "avx2", "avx512".
const char* Name(Level level);
// A level from its name or number; false for anything else.
bool Parse(std::string_view text, Level& level);

}  // namespace vz::cpu
