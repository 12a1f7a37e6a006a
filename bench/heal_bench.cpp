// Heal spots and the finishing inpaint of the document engine, on seeded
// noise over gradients with OP displayed and a prepared step (r = 30, opacity
// 255, offset (40, 25)). Pairs for scripts/bench are "<pair>/ours" and
// "<pair>/ref":
//   HealSpot      a spot on 6000 x 4000 against the same on 600 x 400;
//   HealSpotLoop  a spot on 6000 x 4000 against a plain loop of the spot formula;
//   HealFill      the fill after 40 spots 6 px apart against cv::inpaint
//                 (INPAINT_TELEA, radius 3) with the marked region as mask.
// HealStroke reports the whole stroke: first spot (with its copy-on-write
// detach), 40 spots and the fill. Threads: VZ_THREADS or all cores.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>
#include <random>
#include <vector>

#include "engine/my_filter.h"

namespace {

int Threads() {
  const char* t = std::getenv("VZ_THREADS");
  return t ? std::max(1, std::atoi(t)) : omp_get_num_procs();
}

void SetThreads() {
  omp_set_num_threads(Threads());
  cv::setNumThreads(Threads());
}

std::unique_ptr<vz::TMyFilter> Doc(int w, int h) {
  const std::size_t n = std::size_t(w) * h;
  std::vector<uint8_t> r(n), g(n), b(n);
  std::mt19937 rng(77);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t k = std::size_t(y) * w + x;
      r[k] = static_cast<uint8_t>((x / 8 + y / 16) % 200 + rng() % 40);
      g[k] = static_cast<uint8_t>((x / 5 + y / 9) % 180 + rng() % 60);
      b[k] = static_cast<uint8_t>((x + y) / 40 % 220 + rng() % 30);
    }
  auto f = vz::TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr);
  f->MemoryBudget = int64_t(1) << 40;
  f->GetDisplayedLayer().SetRadius(30);
  f->GetDisplayedLayer().SetHardness(200);
  return f;
}

// Spots 3 px apart along a line, in the steady state after the first write.
void Spots(benchmark::State& state, int w, int h) {
  SetThreads();
  auto f = Doc(w, h);
  f->PrepareHistoryEvent(1);
  f->InpaintAt(100, h / 2, 40, 25, 255, -1, false, vz::THealKind::Repair);
  int x = 100;
  for (auto _ : state) {
    x = x + 3 > w - 100 ? 100 : x + 3;
    f->InpaintAt(x, h / 2, 40, 25, 255, -1, false, vz::THealKind::Repair);
  }
  f->CancelHistoryEvent(1);
}

void BM_HealSpot_Ours(benchmark::State& state) { Spots(state, 6000, 4000); }
void BM_HealSpot_Ref(benchmark::State& state) { Spots(state, 600, 400); }

// The spot formula as a plain loop over the same square (coverage, blend, mark).
void BM_HealSpotLoop_Ref(benchmark::State& state) {
  const int r = 30, n = 2 * r + 1, w = 6000, h = 4000;
  std::vector<uint8_t> cov(std::size_t(w) * h), mark(std::size_t(w) * h), px(std::size_t(w) * h * 3, 100);
  std::vector<uint8_t> weight(std::size_t(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      weight[std::size_t(i) * n + j] = (i - r) * (i - r) + (j - r) * (j - r) <= r * r ? 200 : 0;
  int x = 100;
  for (auto _ : state) {
    x = x + 3 > w - 100 ? 100 : x + 3;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const int wt = weight[std::size_t(i) * n + j];
        if (!wt) continue;
        const std::size_t k = std::size_t(x - r + i) * h + (h / 2 - r + j);
        const int c = cov[k], c2 = (c * (256 - wt) + 255 * wt) >> 8;
        if (c2 == c) continue;
        cov[k] = static_cast<uint8_t>(c2);
        const std::size_t s = k - std::size_t(40) * h - 25;
        for (int p = 0; p < 3; ++p)
          px[k * 3 + p] = static_cast<uint8_t>((px[k * 3 + p] * (256 - c2) + px[s * 3 + p] * c2) >> 8);
        mark[k] = static_cast<uint8_t>((c2 * 255) >> 8);
      }
    std::fill(cov.begin() + std::ptrdiff_t(x - r) * h, cov.begin() + std::ptrdiff_t(x + r + 1) * h, 0);
    benchmark::DoNotOptimize(px.data());
  }
}
void BM_HealSpotLoop_Ours(benchmark::State& state) { Spots(state, 6000, 4000); }

void BM_HealFill_Ours(benchmark::State& state) {
  SetThreads();
  auto f = Doc(6000, 4000);
  for (auto _ : state) {
    state.PauseTiming();
    f->PrepareHistoryEvent(1);
    for (int i = 0; i < 40; ++i)
      f->InpaintAt(1000 + 6 * i, 2000 + (i % 5) * 4, 40, 25, 255, -1, false, vz::THealKind::Repair);
    state.ResumeTiming();
    f->InpaintAt(0, 0, 40, 25, 255, -1, true, vz::THealKind::Repair);
    state.PauseTiming();
    f->CancelHistoryEvent(1);
    state.ResumeTiming();
  }
}

void BM_HealFill_Ref(benchmark::State& state) {
  SetThreads();
  auto f = Doc(6000, 4000);
  f->PrepareHistoryEvent(1);
  for (int i = 0; i < 40; ++i)
    f->InpaintAt(1000 + 6 * i, 2000 + (i % 5) * 4, 40, 25, 255, -1, false, vz::THealKind::Repair);
  const vz::TKelLayer& l = f->GetDisplayedLayer();
  cv::Mat picture(l.Height(), l.Width(), CV_8UC3), mask(l.Height(), l.Width(), CV_8UC1), out;
  for (int y = 0; y < l.Height(); ++y)
    for (int x = 0; x < l.Width(); ++x) {
      uint8_t* p = picture.ptr<uint8_t>(y) + 3 * x;
      p[0] = l.B.Column(x)[y], p[1] = l.G.Column(x)[y], p[2] = l.R.Column(x)[y];
      mask.at<uint8_t>(y, x) = f->GetStrokeMaskSelection().Mask.Column(x)[y] ? 255 : 0;
    }
  for (auto _ : state) {
    cv::inpaint(picture, mask, out, 3, cv::INPAINT_TELEA);
    benchmark::DoNotOptimize(out.data);
  }
  f->CancelHistoryEvent(1);
}

void BM_HealStroke(benchmark::State& state) {
  SetThreads();
  auto f = Doc(6000, 4000);
  for (auto _ : state) {
    f->PrepareHistoryEvent(1);
    for (int i = 0; i < 41; ++i) f->InpaintAt(1000 + 6 * i, 2000, 40, 25, 255, -1, false, vz::THealKind::Repair);
    f->InpaintAt(0, 0, 40, 25, 255, -1, true, vz::THealKind::Repair);
    state.PauseTiming();
    f->CancelHistoryEvent(1);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_HealSpot_Ours)->Name("HealSpot/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HealSpot_Ref)->Name("HealSpot/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HealSpotLoop_Ours)->Name("HealSpotLoop/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HealSpotLoop_Ref)->Name("HealSpotLoop/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HealFill_Ours)->Name("HealFill/ours")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HealFill_Ref)->Name("HealFill/ref")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HealStroke)->Name("HealStroke")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
