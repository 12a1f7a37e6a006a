// Brush steps on a 6000 x 4000 layer, one dab at a time, against a plain loop
// that reads and writes R, G and B once over the same (2r + 1)² square
// through raw column pointers. Every timed dab meets zero coverage: the
// centre marches across the picture in steps of 2r + 1 and the coverage
// plane is cleared (untimed) when the march wraps. Pairs "<routine>_r<r>_t<n>"
// run at one thread and at every core.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "bench/quick.h"
#include "platform/core/random.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace {

constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;

struct Scene {
  vz::TKelLayer layer{kW, kH};
  vz::TKelLayer source{kW, kH};
  vz::TChannel coverage{kW, kH};
  vz::TKelSelect selection{kW, kH, false};
  Scene() {
    std::mt19937 rng(7);
    for (vz::TChannel* c : {&layer.R, &layer.G, &layer.B}) {
      uint8_t* d = c->MutableData();
      const int32_t k = c == &layer.R ? 1 : c == &layer.G ? 2 : 3;
      for (int32_t x = 0; x < kW; ++x)
        for (int32_t y = 0; y < kH; ++y)
          d[std::size_t(x) * kH + y] = static_cast<uint8_t>((x * k / 40 + y / 30) % 200 + rng() % 50);
    }
    source = layer;
    std::memset(selection.Mask.MutableData(), 255, std::size_t(kW) * kH);
    selection.HasSelection = true;
    layer.SetStrokeMask(&coverage);
    layer.SetSelection(&selection);
    layer.SetHardness(0);
    layer.SetOpacity(255);
  }
};

Scene& TheScene() {
  static Scene s;
  return s;
}

// Marches the dab centre; returns false (and clears the coverage) on a wrap.
struct March {
  int32_t r, x, y;
  explicit March(int32_t radius) : r(radius), x(radius), y(radius) {}
  bool Next() {
    x += 2 * r + 1;
    if (x + r < kW) return true;
    x = r;
    y += 2 * r + 1;
    if (y + r < kH) return true;
    y = r;
    return false;
  }
};

void RunDabs(benchmark::State& state, int32_t r, int threads,
             const std::function<void(Scene&, int32_t, int32_t, int32_t)>& dab) {
  omp_set_num_threads(threads);
  Scene& s = TheScene();
  s.layer.SetRadius(r);
  s.layer.BrushTables();
  s.coverage.Clear();
  vz::ScopedRandomSource rs(std::make_unique<vz::MtRandomSource>(1));
  March m(r);
  for (auto _ : state) {
    dab(s, m.x, m.y, r);
    if (!m.Next()) {
      state.PauseTiming();
      s.coverage.Clear();
      state.ResumeTiming();
    }
  }
  s.coverage.Clear();
}

void PlainLoop(benchmark::State& state, int32_t r, int threads) {
  omp_set_num_threads(threads);
  Scene& s = TheScene();
  uint8_t* planes[3] = {s.layer.R.MutableData(), s.layer.G.MutableData(), s.layer.B.MutableData()};
  March m(r);
  for (auto _ : state) {
    for (uint8_t* p : planes)
      for (int32_t x = m.x - r; x <= m.x + r; ++x) {
        uint8_t* col = p + std::size_t(x) * kH;
        for (int32_t y = m.y - r; y <= m.y + r; ++y) col[y] = static_cast<uint8_t>(col[y] + 1);
      }
    benchmark::ClobberMemory();
    m.Next();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int all = omp_get_num_procs();
  struct Routine {
    const char* name;
    std::function<void(Scene&, int32_t, int32_t, int32_t)> dab;
  };
  const Routine routines[] = {
      {"paint", [](Scene& s, int32_t x, int32_t y, int32_t) { s.layer.PaintBrushAt(x, y, s.source); }},
      {"clone",
       [](Scene& s, int32_t x, int32_t y, int32_t r) { s.layer.CloneStampAt(x, y, r, r / 2, s.source, true); }},
      {"burn", [](Scene& s, int32_t x, int32_t y, int32_t) { s.layer.BurnBrushAt(s.source, x, y, 2); }},
      {"dodge", [](Scene& s, int32_t x, int32_t y, int32_t) { s.layer.DodgeBrushAt(s.source, x, y, 2); }},
      {"smooth", [](Scene& s, int32_t x, int32_t y, int32_t) { s.layer.SmoothBrushAt(x, y); }},
  };
  for (int threads : vzbench::Sizes({1, all})) {
    if (threads == all && all == 1) break;
    for (int32_t r : vzbench::Sizes<int32_t>({10, 50, 200}))
      for (const Routine& rt : routines) {
        const std::string pair = std::string(rt.name) + "_r" + std::to_string(r) + "_t" + std::to_string(threads);
        benchmark::RegisterBenchmark((pair + "/ours").c_str(),
                                     [=](benchmark::State& st) { RunDabs(st, r, threads, rt.dab); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((pair + "/ref").c_str(), [=](benchmark::State& st) { PlainLoop(st, r, threads); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
