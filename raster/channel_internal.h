#pragma once
// Helpers shared by the plane operations: columns of other planes read in
// image coordinates, and band-parallel column loops that tick progress from
// the calling thread between chunks.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/core/progress.h"
#include "raster/channel.h"
#include "raster/parallel.h"

// The compiler's own AVX2 build of a plain loop beside the default one,
// chosen when the program starts (GCC on x86-64 only).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VZ_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VZ_VECTOR_CLONES
#endif

namespace vz::detail {

// Index of the first non-zero byte of p[0..n), or n.
inline std::size_t FirstNonZero(const uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  // 32 bytes a step (the compiler joins the four words into vector loads).
  for (; i + 32 <= n; i += 32) {
    uint64_t a, b, c, d;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + i + 8, 8);
    std::memcpy(&c, p + i + 16, 8);
    std::memcpy(&d, p + i + 24, 8);
    if ((a | b | c | d) != 0) break;
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w != 0) break;
  }
  for (; i < n; ++i)
    if (p[i] != 0) return i;
  return n;
}

// Index of the last non-zero byte of p[0..n), or n when there is none.
inline std::size_t LastNonZero(const uint8_t* p, std::size_t n) {
  std::size_t i = n;
  for (; i >= 32; i -= 32) {
    uint64_t a, b, c, d;
    std::memcpy(&a, p + i - 32, 8);
    std::memcpy(&b, p + i - 24, 8);
    std::memcpy(&c, p + i - 16, 8);
    std::memcpy(&d, p + i - 8, 8);
    if ((a | b | c | d) != 0) break;
  }
  for (; i >= 8; i -= 8) {
    uint64_t w;
    std::memcpy(&w, p + i - 8, 8);
    if (w != 0) break;
  }
  while (i > 0) {
    --i;
    if (p[i] != 0) return i;
  }
  return n;
}

// plane.Resize(width, height) with the output written into `spare` when it is
// a width x height array that nothing else holds (saves clearing a new one).
void ResizeInto(TChannel& plane, TPixelArray spare, int32_t width, int32_t height);

// dst[j x dstStride + i] = src[i x srcStride + j] for `lines` source lines of
// `length` bytes: rows into columns and back (16 x 16 tiles in registers).
void TransposeBytes(const uint8_t* src, std::size_t srcStride, int32_t length, int32_t lines, uint8_t* dst,
                    std::size_t dstStride);

// A rectangle clamped to a plane, in plane coordinates; empty as all zeros.
struct PlaneRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int32_t Width() const { return x1 - x0; }
  int32_t Height() const { return y1 - y0; }
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

inline PlaneRect ClampToPlane(const TChannel& plane, const TRect& rect) {
  PlaneRect p;
  p.x0 = static_cast<int32_t>(std::clamp<int64_t>(int64_t(rect.Left) - plane.Left(), 0, plane.Width()));
  p.x1 = static_cast<int32_t>(std::clamp<int64_t>(int64_t(rect.Right) - plane.Left(), 0, plane.Width()));
  p.y0 = static_cast<int32_t>(std::clamp<int64_t>(int64_t(rect.Top) - plane.Top(), 0, plane.Height()));
  p.y1 = static_cast<int32_t>(std::clamp<int64_t>(int64_t(rect.Bottom) - plane.Top(), 0, plane.Height()));
  if (p.Empty()) p = PlaneRect{};
  return p;
}

// The box reduction that plane.Resize(width, height) makes when it shrinks
// the width by 2 or more, read from `source` in place of the plane's bytes:
// a column-major array of the plane's size whose non-zero bytes count as 255
// when `binary` (a hard mask). The same pass finds the bounding rectangle of
// the source's non-zero bytes (plane coordinates; empty when there are none).
// Ticks no progress. An empty array (nothing done) where Resize would not
// average boxes, or for a height of 0.
TPixelArray BoxReduce(const TChannel& plane, const uint8_t* source, bool binary, int32_t width, int32_t height,
                      PlaneRect& nonZero);

// What Resize does to a plane once its new pixels are made: the corners
// scaled to the new size, then the pixels adopted.
void AssignResized(TChannel& plane, TPixelArray pixels);

// Rows [y0, y0 + n) (image coordinates) of image column x of `plane`, with 0
// where the plane does not cover them. Points into the plane when it covers
// the whole run, else into `scratch` (n bytes).
inline const uint8_t* ImageColumn(const TChannel& plane, int32_t x, int32_t y0, int32_t n, uint8_t* scratch) {
  const int64_t px = int64_t(x) - plane.Left();
  const int64_t py = int64_t(y0) - plane.Top();
  if (px >= 0 && px < plane.Width() && py >= 0 && py + n <= plane.Height())
    return plane.Column(static_cast<int32_t>(px)) + py;
  if (n <= 0) return scratch;
  std::memset(scratch, 0, static_cast<std::size_t>(n));
  if (px < 0 || px >= plane.Width()) return scratch;
  const int64_t first = std::max<int64_t>(0, -py);
  const int64_t last = std::min<int64_t>(n, int64_t(plane.Height()) - py);
  if (last > first)
    std::memcpy(scratch + first, plane.Column(static_cast<int32_t>(px)) + py + first,
                static_cast<std::size_t>(last - first));
  return scratch;
}

// body(first, last) over chunks of at most `chunk` indices of [first, last),
// handed out to the threads of one ParallelForBands team as they come free,
// so that a thread the system holds back does not hold up the others. Each
// chunk is independent, so results do not depend on who runs it.
template <typename Body>
void ParallelForChunks(int64_t first, int64_t last, int64_t chunk, int64_t work, Body&& body) {
  if (last <= first) return;
  chunk = std::max<int64_t>(1, chunk);
  const int64_t chunks = (last - first + chunk - 1) / chunk;
  if (work < kMinParallelWork || chunks <= 1) {
    body(first, last);
    return;
  }
  std::atomic<int64_t> next{0};
  const int64_t workers = std::min<int64_t>(omp_get_max_threads(), chunks);
  ParallelForBands(0, workers, work, [&](int64_t b, int64_t e) {
    for (int64_t wkr = b; wkr < e; ++wkr)
      for (int64_t c = next.fetch_add(1); c < chunks; c = next.fetch_add(1))
        body(first + c * chunk, std::min(last, first + (c + 1) * chunk));
  });
}

// ParallelForChunks over [first, last) that also advances Progress() by
// `parts` in all, in proportion to the indices done: only the calling thread
// ticks (between its chunks, and the remainder after the team ends), and
// the whole call is one thread team.
template <typename Body>
void ParallelForChunksTicking(int64_t first, int64_t last, int64_t chunk, int64_t work, int64_t parts, Body&& body) {
  const int64_t total = last - first;
  if (total <= 0) {
    if (parts > 0) Progress().Step(parts);
    return;
  }
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int64_t> done{0};
  int64_t ticked = 0;  // read and written by the calling thread only
  ParallelForChunks(first, last, chunk, work, [&](int64_t b, int64_t e) {
    body(b, e);
    const int64_t d = done.fetch_add(e - b) + (e - b);
    if (std::this_thread::get_id() != caller) return;
    const int64_t target = parts * d / total;
    if (target > ticked) {
      Progress().Step(target - ticked);
      ticked = target;
    }
  });
  if (parts > ticked) Progress().Step(parts - ticked);
}

// body(first, last) over chunks of columns of [first, last) in one thread
// team; with `tick`, Progress() advances by one part per column.
template <typename Body>
void ForColumnsTicking(int64_t first, int64_t last, int64_t workPerColumn, bool tick, Body&& body) {
  if (last <= first) return;
  const int64_t perColumn = std::max<int64_t>(1, workPerColumn);
  const int64_t chunk = std::max<int64_t>(1, (int64_t(1) << 16) / perColumn);
  const int64_t work = (last - first) * perColumn;
  if (tick)
    ParallelForChunksTicking(first, last, chunk, work, last - first, body);
  else
    ParallelForChunks(first, last, chunk, work, body);
}

}  // namespace vz::detail
