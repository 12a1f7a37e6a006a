#pragma once
// Rounding and integer helpers shared by every layer.
//
// Round is half to even (the default floating-point rounding mode; nothing
// in the program calls fesetround). Trunc truncates toward zero. The
// *ToInt variants clamp in floating point first so that no conversion is
// ever undefined: NaN gives 0, infinities and huge values saturate.

#include <cmath>
#include <cstdint>
#include <limits>

namespace vz {

inline double Round(double v) { return std::nearbyint(v); }
inline float Round(float v) { return std::nearbyintf(v); }
inline double Trunc(double v) { return std::trunc(v); }
inline float Trunc(float v) { return std::truncf(v); }

namespace detail {
template <typename F>
inline int32_t ClampToInt32(F v) {
  if (!(v == v)) return 0;  // NaN
  if (v >= static_cast<F>(2147483647.0)) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<F>(-2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
}  // namespace detail

// Half to even, then to int with saturation.
inline int32_t RoundToInt(double v) { return detail::ClampToInt32(std::nearbyint(v)); }
inline int32_t RoundToInt(float v) { return detail::ClampToInt32(static_cast<double>(std::nearbyintf(v))); }
// Toward zero, then to int with saturation.
inline int32_t TruncToInt(double v) { return detail::ClampToInt32(std::trunc(v)); }
inline int32_t TruncToInt(float v) { return detail::ClampToInt32(static_cast<double>(std::truncf(v))); }

// Exact quotient num / den rounded half to even. den must be > 0.
inline int64_t DivRoundHalfEven(int64_t num, int64_t den) {
  int64_t q = num / den;  // toward zero
  int64_t r = num % den;  // same sign as num
  if (r == 0) return q;
  // Compare 2|r| with den without overflow: |r| < den.
  const int64_t ar = r < 0 ? -r : r;
  const int64_t twice = ar - (den - ar);  // sign of 2|r| - den
  const int64_t step = num < 0 ? -1 : 1;
  if (twice > 0 || (twice == 0 && (q & 1) != 0)) q += step;
  return q;
}

// Floor division (the ⌊a / b⌋ of the formulas), b > 0.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

inline uint8_t ClampByte(int32_t value) { return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value)); }

}  // namespace vz
