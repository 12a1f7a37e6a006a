#pragma once
// (p / q) raised to a double exponent as an exact fraction, where it is one.
//
// Formulas such as ((v - InLow) / (InHigh - InLow))^Gamma x (OutHigh - OutLow)
// + OutLow rounded half to even meet exact ties (52.5, 2.5) that a double
// evaluation moves by one ulp to the wrong side. The power of a fraction is
// rational only where the exponent is an integer, or a half or a quarter of
// one with both terms perfect squares or fourth powers (a double exponent is
// M / 2^K, and p / q in lowest terms with p, q < 2^8 is a 2^K-th power for
// K >= 3 only at 0 and 1). Those cases are computed in integers; everywhere
// else the value is irrational, cannot be a tie, and double is safe.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>

namespace vz {

namespace detail {

// Exact integer root r with r^(2^k) = v, k in 0..2; false when none.
inline bool PerfectPowerRoot(int64_t v, int k, int64_t& r) {
  if (k == 0) {
    r = v;
    return true;
  }
  const int64_t guess = static_cast<int64_t>(std::llround(std::pow(static_cast<double>(v), 1.0 / (1 << k))));
  for (int64_t c = std::max<int64_t>(0, guess - 1); c <= guess + 1; ++c) {
    int64_t x = c;
    for (int i = 0; i < k; ++i) x *= x;
    if (x == v) {
      r = c;
      return true;
    }
  }
  return false;
}

// base^m with a bound: false when the result would pass `limit`.
inline bool BoundedPower(int64_t base, int64_t m, int64_t limit, int64_t& out) {
  out = 1;
  for (int64_t i = 0; i < m; ++i) {
    if (base != 0 && out > limit / base) return false;
    out *= base;
  }
  return true;
}

}  // namespace detail

// (p / q)^gamma = num / den exactly (den > 0), for 0 <= p <= q < 2^8.
// False when the value is irrational or its terms would pass 2^40 (callers
// multiply them by a byte range).
inline bool ExactPower(int64_t p, int64_t q, double gamma, int64_t& num, int64_t& den) {
  if (!(q > 0) || p < 0 || !std::isfinite(gamma)) return false;
  if (p == 0) {
    if (gamma <= 0) return false;  // 0^0 and 0^negative stay with the double formula
    num = 0;
    den = 1;
    return true;
  }
  int k = 0;
  double scaled = gamma;
  while (k <= 2 && scaled != std::trunc(scaled)) {
    scaled *= 2;  // exact
    ++k;
  }
  if (k > 2 || std::fabs(scaled) > 64) return false;
  int64_t m = static_cast<int64_t>(scaled);
  const int64_t g = std::gcd(p, q);
  p /= g;
  q /= g;
  int64_t a = 0, b = 0;
  if (!detail::PerfectPowerRoot(p, k, a) || !detail::PerfectPowerRoot(q, k, b)) return false;
  if (m < 0) {
    std::swap(a, b);
    m = -m;
  }
  constexpr int64_t kLimit = int64_t(1) << 40;
  return detail::BoundedPower(a, m, kLimit, num) && detail::BoundedPower(b, m, kLimit, den);
}

}  // namespace vz
