// Layer filters on a 6000 x 4000 RGB layer against OpenCV on the same pixels
// as one CV_8UC3 matrix (converted once, outside the timed region). Both
// sides run at the same thread count: one thread and every core. The OpenCV
// routines are yardsticks of time only; they compute other results.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

#include "bench/quick.h"
#include "platform/core/random.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace {

// Times layer filters in pairs. main builds a list of cases, each with a name, a mask flag and two
// callables, and registers an "/ours" and a "/ref" entry from it. Ours and Peer set the thread
// count, fetch the one shared Scene and only then run their callable in the timed loop, so
// building the Scene is not timed. Target, selection and dst are shared between entries and keep
// what the last run left in them.
constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;

struct Scene {
  vz::TKelLayer source{kW, kH};
  vz::TKelLayer target{kW, kH};
  vz::TKelSelect selection{kW, kH, false};
  cv::Mat src;
  cv::Mat dst;
  // Fills both layouts from the same values. A layer plane runs column by column (x * kH + y),
  // while the matrix runs row by row with three interleaved bytes per pixel.
  Scene() {
    std::mt19937 rng(3);
    src.create(kH, kW, CV_8UC3);
    for (vz::TChannel* c : {&source.R, &source.G, &source.B}) {
      uint8_t* d = c->MutableData();
      const int32_t k = c == &source.R ? 0 : c == &source.G ? 1 : 2;
      for (int32_t x = 0; x < kW; ++x)
        for (int32_t y = 0; y < kH; ++y) {
          // The pattern stays below 200 and the noise below 40, so the sum is at most 238 and fits
          // a byte. At x = 300, y = 200 in G the pattern is 10 + 10 + 40 = 60.
          const uint8_t v = static_cast<uint8_t>((x / 30 + y / 20 + 40 * k) % 200 + rng() % 40);
          d[std::size_t(x) * kH + y] = v;
          // OpenCV's order is blue first: R (k = 0) lands at offset 2 and B (k = 2) at offset 0.
          src.ptr<uint8_t>(y)[3 * x + (2 - k)] = v;
        }
    }
    target = source;
    std::memset(selection.Mask.MutableData(), 255, std::size_t(kW) * kH);
    selection.HasSelection = true;
  }
};

Scene& TheScene() {
  static Scene s;
  return s;
}

void SetThreads(int n) {
  omp_set_num_threads(n);
  cv::setNumThreads(n);
}

void Ours(benchmark::State& state, int threads, bool withMask, const std::function<void(Scene&)>& op) {
  SetThreads(threads);
  Scene& s = TheScene();
  // Set on each run, also to null, because the shared target would otherwise keep the selection of
  // an earlier case.
  s.target.SetSelection(withMask ? &s.selection : nullptr);
  vz::ScopedRandomSource rs(std::make_unique<vz::MtRandomSource>(1));
  for (auto _ : state) {
    op(s);
    benchmark::ClobberMemory();
  }
}

void Peer(benchmark::State& state, int threads, const std::function<void(Scene&)>& op) {
  SetThreads(threads);
  Scene& s = TheScene();
  for (auto _ : state) {
    op(s);
    benchmark::ClobberMemory();
  }
}

// Kernel width reaching three sigmas to either side of the centre pixel, hence odd, as
// GaussianBlur demands: sigma 2 gives 13, sigma 5 gives 31, sigma 20 gives 121.
int GaussSize(double sigma) { return 2 * static_cast<int>(std::nearbyint(3 * sigma)) + 1; }

}  // namespace

int main(int argc, char** argv) {
  const int all = omp_get_num_procs();
  struct Case {
    std::string name;
    bool mask;
    std::function<void(Scene&)> ours;
    std::function<void(Scene&)> peer;
  };
  std::vector<Case> cases;
  auto gauss = [](double sigma) {
    return [sigma](Scene& s) {
      const int n = GaussSize(sigma);
      cv::GaussianBlur(s.src, s.dst, cv::Size(n, n), sigma, sigma);
    };
  };
  for (double sigma : vzbench::Sizes({2.0, 5.0, 20.0}))
    cases.push_back({"gaussian_s" + std::to_string(int(sigma)), false,
                     [sigma](Scene& s) { s.target.GaussianBlurRect(s.source, s.target.Area(), sigma); }, gauss(sigma)});
  for (double sigma : vzbench::Sizes({2.0, 5.0}))
    cases.push_back({"highpass_s" + std::to_string(int(sigma)), true,
                     [sigma](Scene& s) { s.target.HighPass(s.source, sigma); }, gauss(sigma)});
  for (double sigma : vzbench::Sizes({2.0, 5.0}))
    cases.push_back({"softblur_s" + std::to_string(int(sigma)), false,
                     [sigma](Scene& s) { s.target.SoftBlurRect(s.source, 50, sigma, s.target.Area()); }, gauss(sigma)});
  for (int radius : vzbench::Sizes({4, 10}))
    cases.push_back({"selective_r" + std::to_string(radius), true,
                     [radius](Scene& s) { s.target.SelectiveBlur(s.source, radius, 20); },
                     [radius](Scene& s) { cv::bilateralFilter(s.src, s.dst, 2 * radius + 1, 20, radius); }});
  for (int radius : vzbench::Sizes({2, 8}))
    cases.push_back({"dust_r" + std::to_string(radius), false,
                     [radius](Scene& s) { s.target.RemoveDust(s.source, radius, 20); },
                     [radius](Scene& s) { cv::medianBlur(s.src, s.dst, 2 * radius + 1); }});
  for (int threads : vzbench::Sizes({1, all})) {
    if (threads == all && all == 1) break;
    for (const Case& c : cases) {
      const std::string pair = c.name + "_t" + std::to_string(threads);
      // The lambda copies threads and the case, since it runs from RunSpecifiedBenchmarks, after
      // these loop variables are gone.
      benchmark::RegisterBenchmark((pair + "/ours").c_str(),
                                   [=](benchmark::State& st) { Ours(st, threads, c.mask, c.ours); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(vzbench::Count(2));
      benchmark::RegisterBenchmark((pair + "/ref").c_str(), [=](benchmark::State& st) { Peer(st, threads, c.peer); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(vzbench::Count(2));
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
