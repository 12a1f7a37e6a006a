// Plane access yardsticks on a 6000 x 4000 plane, one thread, against memcpy
// of the same bytes. Pairs for scripts/bench are named "<pair>/ours" and
// "<pair>/ref".
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "raster/channel.h"

namespace {

// Times copying, loading, per-pixel reading and rotated sampling of a plane. The source bytes come
// from one random buffer that is filled on first use and then shared, either directly or through a
// plane loaded from it. Sums and written memory are handed to the benchmark library's barriers so
// the compiler cannot drop the loops. Copies count bytes and pixel reads count items, both
// 24,000,000 per iteration.
constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;
// The cast comes before the product so that it is taken in std::size_t: 6000 * 4000 gives
// 24,000,000, one byte per pixel.
constexpr std::size_t kBytes = std::size_t(kW) * kH;

// The fixed seed gives the same bytes in each run, and the cast keeps the low 8 bits of each draw.
std::vector<uint8_t> RandomBytes() {
  std::vector<uint8_t> v(kBytes);
  std::mt19937 rng(12345);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

const std::vector<uint8_t>& Bytes() {
  static const std::vector<uint8_t> bytes = RandomBytes();
  return bytes;
}

vz::TChannel FilledPlane() {
  vz::TChannel c(kW, kH);
  c.LoadFromBuffer(Bytes().data(), Bytes().size(), kW, kH);
  return c;
}

void Memcpy(benchmark::State& state) {
  std::vector<uint8_t> dst(kBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), Bytes().data(), kBytes);
    // Makes the compiler treat the copied bytes as observed; dst is otherwise never read, so the
    // copy could be removed.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void CopyThroughMask(benchmark::State& state) {
  const vz::TChannel src = FilledPlane();
  vz::TChannel dst(kW, kH);
  for (auto _ : state) {
    dst.CopyThroughMask(src, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void LoadFromBuffer(benchmark::State& state) {
  vz::TChannel dst(kW, kH);
  for (auto _ : state) {
    dst.LoadFromBuffer(Bytes().data(), Bytes().size(), kW, kH);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// The loops start at the offset given to the plane, so x runs from 17 to 6016 and y from 9 to
// 4008. With y innermost the walk goes down one column at a time.
void GetPixelTraversal(benchmark::State& state) {
  vz::TChannel src = FilledPlane();
  src.SetOffset(17, 9);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int32_t x = 17; x < 17 + kW; ++x)
      for (int32_t y = 9; y < 9 + kH; ++y) sum += src.GetPixel(x, y);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// Maps each target pixel back through a 10 degree turn about the centre (3000, 2000). Pixel (0, 0)
// lands near (392.9, -490.6), so coordinates outside the plane also reach SampleBilinear.
void SampleBilinearRotation(benchmark::State& state) {
  const vz::TChannel src = FilledPlane();
  const double a = 10.0 * M_PI / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const double cx = kW / 2.0, cy = kH / 2.0;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int32_t x = 0; x < kW; ++x)
      for (int32_t y = 0; y < kH; ++y) {
        const double sx = cx + (x - cx) * c - (y - cy) * s;
        const double sy = cy + (x - cx) * s + (y - cy) * c;
        sum += static_cast<uint64_t>(src.SampleBilinear(sx, sy));
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

}  // namespace

// Memcpy is registered once per pair, under four names, so that each "ours" has a "ref" of its
// own.
BENCHMARK(Memcpy)->Name("copy_through_mask/ref")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyThroughMask)->Name("copy_through_mask/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Memcpy)->Name("load_from_buffer/ref")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadFromBuffer)->Name("load_from_buffer/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Memcpy)->Name("get_pixel_traversal/ref")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GetPixelTraversal)->Name("get_pixel_traversal/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Memcpy)->Name("sample_bilinear_rotate10/ref")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SampleBilinearRotation)->Name("sample_bilinear_rotate10/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  omp_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
