#pragma once
// The one way raster operations use threads: split an index range into
// contiguous bands and run them under OpenMP, but only when the work is large
// enough to pay for a thread team. Band boundaries never change a result:
// callers give each band its own scratch and write disjoint output.
//
// Progress is never ticked from inside a band; tick from the calling thread
// after the parallel call (or between chunks of it).

#include <omp.h>

#include <algorithm>
#include <cstdint>

namespace vz {

// Work (in elementary operations, roughly pixels x taps) below which a loop
// runs on the calling thread alone.
inline constexpr int64_t kMinParallelWork = 1 << 16;

// Calls body(begin, end) over [first, last) split into at most one band per
// thread. `work` is the caller's estimate of the whole loop's cost.
template <typename Body>
void ParallelForBands(int64_t first, int64_t last, int64_t work, Body&& body) {
  const int64_t n = last - first;
  if (n <= 0) return;
  const int threads = (work >= kMinParallelWork && n > 1) ? std::min<int64_t>(omp_get_max_threads(), n) : 1;
  if (threads <= 1) {
    body(first, last);
    return;
  }
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int t = 0; t < threads; ++t) {
    const int64_t b = first + n * t / threads;
    const int64_t e = first + n * (t + 1) / threads;
    if (b < e) body(b, e);
  }
}

}  // namespace vz
