#pragma once
// Helpers shared by the plane operations: columns of other planes read in
// image coordinates, and band-parallel column loops that tick progress from
// the calling thread between chunks.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/core/progress.h"
#include "raster/channel.h"
#include "raster/parallel.h"

namespace vz::detail {

// The widest hand-written vector kernels the plane operations may use: 0
// plain code, 1 AVX2, 2 AVX-512 (each only where the processor has it).
// Tests lower it to check every path against the same reference.
inline int& VectorLevelCap() {
  static int cap = 2;
  return cap;
}

// Rows [y0, y0 + n) (image coordinates) of image column x of `plane`, with 0
// where the plane does not cover them. Points into the plane when it covers
// the whole run, else into `scratch` (n bytes).
inline const uint8_t* ImageColumn(const TChannel& plane, int32_t x, int32_t y0, int32_t n, uint8_t* scratch) {
  const int64_t px = int64_t(x) - plane.Left();
  const int64_t py = int64_t(y0) - plane.Top();
  if (px >= 0 && px < plane.Width() && py >= 0 && py + n <= plane.Height())
    return plane.Column(static_cast<int32_t>(px)) + py;
  std::memset(scratch, 0, static_cast<std::size_t>(n));
  if (px < 0 || px >= plane.Width()) return scratch;
  const int64_t first = std::max<int64_t>(0, -py);
  const int64_t last = std::min<int64_t>(n, int64_t(plane.Height()) - py);
  if (last > first)
    std::memcpy(scratch + first, plane.Column(static_cast<int32_t>(px)) + py + first,
                static_cast<std::size_t>(last - first));
  return scratch;
}

// body(first, last) over column bands of [first, last), parallel within
// chunks; after each chunk Progress() advances by the chunk's columns when
// `tick` is set. `workPerColumn` sizes the chunks and the thread threshold.
template <typename Body>
void ForColumnsTicking(int64_t first, int64_t last, int64_t workPerColumn, bool tick, Body&& body) {
  if (last <= first) return;
  const int64_t perColumn = std::max<int64_t>(1, workPerColumn);
  if (!tick) {
    ParallelForBands(first, last, (last - first) * perColumn, body);
    return;
  }
  // Chunks of about 4 M units keep the bar moving without many barriers.
  const int64_t chunk = std::max<int64_t>(1, (int64_t(1) << 22) / perColumn);
  for (int64_t c = first; c < last; c += chunk) {
    const int64_t e = std::min(last, c + chunk);
    ParallelForBands(c, e, (e - c) * perColumn, body);
    Progress().Step(e - c);
  }
}

}  // namespace vz::detail
