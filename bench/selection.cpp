// Selection yardsticks on a 6000 x 4000 selection: brush dabs, soft-mask
// rebuilds, flood fills and feathering, each against a plain pass over the
// same bytes. Pairs for scripts/bench are named "<pair>/ours" and
// "<pair>/ref"; the suffix T<n> is the thread count.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/quick.h"
#include "raster/kel_select.h"

namespace {

// The mask holds one byte per pixel, column after column, so pixel (x, y) lies at x * kH + y and a
// full pass covers 24,000,000 bytes.
constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;

// One thread and all processors. On a single-processor machine the list {1, all} would hold 1
// twice and register each T1 name twice, hence the separate case.
std::vector<int> ThreadCounts() {
  const int all = omp_get_num_procs();
  return all > 1 ? vzbench::Sizes({1, all}) : std::vector<int>{1};
}

// Dab centres spread over the selection, the same for both sides of a pair.
std::vector<std::pair<int, int>> Centres() {
  std::vector<std::pair<int, int>> c;
  // Keeps x in 300..5699 and y in 300..3699, so squares up to radius 300 stay inside the mask;
  // DabRef has no bounds check and relies on this. For i = 6: 5622 % 5400 = 222 gives x = 522, and
  // 3678 % 3400 = 278 gives y = 578.
  for (int i = 0; i < 64; ++i) c.push_back({300 + (i * 937) % (kW - 600), 300 + (i * 613) % (kH - 600)});
  return c;
}

// The brush is set up once, before the loop, so the timing covers BrushAt alone. The selection is
// not reset between dabs: after 64 iterations the centres repeat over areas already painted.
void DabOurs(benchmark::State& state, int r, int hardness) {
  vz::TKelSelect s(kW, kH, true);
  s.SetHardness(hardness);
  s.SetRadius(r);
  s.SetOpacity(255);
  const auto centres = Centres();
  std::size_t k = 0;
  for (auto _ : state) {
    const auto [x, y] = centres[k++ % centres.size()];
    s.BrushAt(x, y);
    benchmark::ClobberMemory();
  }
}

// Reads and writes every byte of the (2r+1)² square once through raw column pointers.
void DabRef(benchmark::State& state, int r) {
  vz::TKelSelect s(kW, kH, true);
  const auto centres = Centres();
  std::size_t k = 0;
  uint8_t* data = s.Mask.MutableData();
  for (auto _ : state) {
    const auto [x, y] = centres[k++ % centres.size()];
    for (int i = x - r; i <= x + r; ++i) {
      uint8_t* col = data + static_cast<std::size_t>(i) * kH;
      // Moves the byte a quarter of the way to 255, rounding down: 0 becomes 63, then 111.
      // Repeated dabs settle at 252, since (252 * 3 + 255) >> 2 is 252 again.
      for (int j = y - r; j <= y + r; ++j) col[j] = static_cast<uint8_t>((col[j] * 3 + 255) >> 2);
    }
    benchmark::ClobberMemory();
  }
}

void RebuildOurs(benchmark::State& state, int r) {
  vz::TKelSelect s(16, 16, false);
  s.SetRadius(r);
  bool flip = false;
  for (auto _ : state) {
    // Alternates r + 1 and r, starting with r + 1 because r is already set, so no call is given
    // the radius that is already current.
    flip = !flip;
    s.SetRadius(flip ? r + 1 : r);
    benchmark::ClobberMemory();
  }
}

void FloodEmpty(benchmark::State& state) {
  vz::TKelSelect s(kW, kH, false);
  for (auto _ : state) {
    state.PauseTiming();
    // Without this each fill after the first would start on the result of the one before. It is
    // paused out because clearing is not part of the flood.
    s.Mask.Clear();
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.FloodFill(kW / 2, kH / 2));
    benchmark::ClobberMemory();
  }
}

void FloodRing(benchmark::State& state) {
  vz::TKelSelect ring(kW, kH, false);
  // Draws a closed circle three pixels thick, radii 1500 to 1502. The outer circumference is about
  // 9,437 pixels, so 60,000 angles give some six samples per pixel and leave no gap along it.
  for (int a = 0; a < 60000; ++a) {
    const double t = a * 2 * M_PI / 60000;
    for (int d = 0; d < 3; ++d)
      ring.Mask.SetPixel(static_cast<int>(kW / 2 + (1500 + d) * std::cos(t)),
                         static_cast<int>(kH / 2 + (1500 + d) * std::sin(t)), 255);
  }
  // The fills work on this copy; ring itself stays unfilled and restores the mask before each
  // iteration.
  vz::TKelSelect s = ring;
  for (auto _ : state) {
    state.PauseTiming();
    s.Mask = ring.Mask;
    s.Mask.MutableData();  // detach (copy) outside the timing
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.FloodFill(kW / 2, kH / 2));
    benchmark::ClobberMemory();
  }
}

// One plain pass that writes every mask byte.
void WritePass(benchmark::State& state) {
  vz::TKelSelect s(kW, kH, false);
  uint8_t* data = s.Mask.MutableData();
  const std::size_t n = s.Mask.Pixels().Size();
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) data[i] = 255;
    benchmark::ClobberMemory();
  }
}

// One plain read-and-write pass over the mask.
void ReadWritePass(benchmark::State& state) {
  vz::TKelSelect s(kW, kH, false);
  uint8_t* data = s.Mask.MutableData();
  const std::size_t n = s.Mask.Pixels().Size();
  for (auto _ : state) {
    // The xor changes every byte on each pass, so each write depends on a read; two passes restore
    // the old values.
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(data[i] ^ 0x5A);
    benchmark::ClobberMemory();
  }
}

vz::TKelSelect Ellipse() {
  vz::TKelSelect s(kW, kH, true);
  vz::TBoolArray& hm = *s.HardMask();
  for (int x = 0; x < kW; ++x)
    for (int y = 0; y < kH; ++y) {
      // Half axes of 1500 and 1000 pixels around the centre. Pixel (1500, 2000) gives u = -1, v =
      // 0 and is just inside.
      const double u = (x - kW / 2.0) / 1500.0, v = (y - kH / 2.0) / 1000.0;
      hm[x][y] = u * u + v * v <= 1.0;
    }
  // The loop writes the hard mask directly, so the flag has to be set by hand.
  s.HasSelection = true;
  return s;
}

void FeatherOurs(benchmark::State& state, double amount) {
  vz::TKelSelect s = Ellipse();
  for (auto _ : state) {
    s.Feather(amount);
    benchmark::ClobberMemory();
  }
}

void FeatherFromOurs(benchmark::State& state, int amount) {
  vz::TKelSelect source = Ellipse();
  source.Feather(0);
  vz::TKelSelect s(kW, kH, false);
  for (auto _ : state) {
    s.FeatherFrom(source, amount);
    benchmark::ClobberMemory();
  }
}

template <typename F>
void Register(const std::string& name, int threads, F body) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [threads, body](benchmark::State& state) {
                                 // Set when the benchmark runs, not when it is registered:
                                 // registration finishes for all thread counts first, and the last
                                 // count would then apply to all.
                                 omp_set_num_threads(threads);
                                 body(state);
                               })
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

void RegisterAll() {
  for (int t : ThreadCounts()) {
    const std::string ts = "T" + std::to_string(t);
    for (int r : vzbench::Sizes({10, 50, 200})) {
      for (int h : {255, 0}) {
        const std::string pair = "DabR" + std::to_string(r) + "H" + std::to_string(h) + ts;
        Register(pair + "/ours", t, [r, h](benchmark::State& s) { DabOurs(s, r, h); });
        // DabRef takes no hardness, yet it is registered for both values so that each "/ours" name
        // has its own "/ref" partner.
        Register(pair + "/ref", t, [r](benchmark::State& s) { DabRef(s, r); });
      }
      const std::string pair = "RebuildR" + std::to_string(r) + ts;
      Register(pair + "/ours", t, [r](benchmark::State& s) { RebuildOurs(s, r); });
      Register(pair + "/ref", t, [r](benchmark::State& s) { DabRef(s, r); });
    }
    Register("FloodEmpty" + ts + "/ours", t, FloodEmpty);
    Register("FloodEmpty" + ts + "/ref", t, WritePass);
    Register("FloodRing" + ts + "/ours", t, FloodRing);
    Register("FloodRing" + ts + "/ref", t, WritePass);
    for (double a : vzbench::Sizes({5.0, 15.0, 25.0, 40.0})) {
      const std::string pair = "Feather" + std::to_string(static_cast<int>(a)) + ts;
      Register(pair + "/ours", t, [a](benchmark::State& s) { FeatherOurs(s, a); });
      Register(pair + "/ref", t, ReadWritePass);
    }
    Register("FeatherFrom15" + ts + "/ours", t, [](benchmark::State& s) { FeatherFromOurs(s, 15); });
    Register("FeatherFrom15" + ts + "/ref", t, ReadWritePass);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the run, which only sees benchmarks already registered.
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
