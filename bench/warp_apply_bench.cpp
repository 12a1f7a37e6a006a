// ApplyWarp of the document engine: a 6000 x 4000 displayed layer rendered
// from a 1620 x 1080 field (27 %, what the warping panel passes for this
// size) carrying a smooth fractional displacement, Scale 0.27, offsets 0, no
// lip masks; against cv::remap of the same picture (CV_8UC3,
// BORDER_REPLICATE) with full-size CV_32FC1 maps built outside the timing.
// Pairs: "WarpApplyCubic/ours|ref" (INTER_CUBIC) and "WarpApplyLinear/ours|ref"
// (INTER_LINEAR). Threads: VZ_THREADS or all cores.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "engine/my_filter.h"

namespace {

// The field is the picture at 27 %: 6000 * 0.27 = 1620 and 4000 * 0.27 = 1080. A change to one of
// the five numbers needs the others adjusted, or the field no longer spans the whole picture.
constexpr int kW = 6000, kH = 4000, kFW = 1620, kFH = 1080;
constexpr double kScale = 0.27;

// A VZ_THREADS that is not a number reads as 0 and is raised to 1, so it gives one thread and not
// all cores.
int Threads() {
  const char* t = std::getenv("VZ_THREADS");
  return t ? std::max(1, std::atoi(t)) : omp_get_num_procs();
}
void SetThreads() {
  omp_set_num_threads(Threads());
  cv::setNumThreads(Threads());
}

// Row by row, y * kW + x. The largest value is 199 + 39 = 238, so no byte wraps. The seed depends
// on k alone, which gives Ours and Ref identical planes.
std::vector<uint8_t> Plane(int k) {
  std::vector<uint8_t> p(std::size_t(kW) * kH);
  std::mt19937 rng(77 + k);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) p[std::size_t(y) * kW + x] = uint8_t((x / (5 + k) + y / 9) % 200 + rng() % 40);
  return p;
}

double Dx(double, double y) { return 4.0 * std::sin(2 * std::numbers::pi * y / 300.0) + 0.37; }
double Dy(double x, double) { return 4.0 * std::cos(2 * std::numbers::pi * x / 250.0) - 0.21; }

vz::TKelWVector& Field() {
  static vz::TKelWVector f = [] {
    vz::TKelWVector v(kFW, kFH);
    for (int x = 0; x < kFW; ++x)
      for (int y = 0; y < kFH; ++y) {
        // Field pixel x stands for picture pixel x / 0.27, and the displacement is scaled down to
        // field pixels: 4.37 picture pixels are stored as about 1.18.
        v.Field().X[x][y] = static_cast<float>(Dx(x / kScale, y / kScale) * kScale);
        v.Field().Y[x][y] = static_cast<float>(Dy(x / kScale, y / kScale) * kScale);
      }
    return v;
  }();
  return f;
}

void Ours(benchmark::State& state, bool cubic) {
  SetThreads();
  const auto r = Plane(0), g = Plane(1), b = Plane(2);
  auto f = vz::TMyFilter::Create(r.data(), g.data(), b.data(), kW, kH, nullptr);
  // The cast comes before the shift because 1 << 40 does not fit a 32-bit int.
  f->MemoryBudget = int64_t(1) << 40;
  f->PrepareHistoryEvent(1);
  for (auto _ : state) f->ApplyWarp(Field(), vz::TRect{0, 0, kFW, kFH}, 0, 0, kScale, cubic);
  f->CancelHistoryEvent(1);
}

void Ref(benchmark::State& state, int interpolation) {
  SetThreads();
  const auto r = Plane(0), g = Plane(1), b = Plane(2);
  cv::Mat src(kH, kW, CV_8UC3), dst;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = src.ptr<uint8_t>(y) + 3 * x;
      const std::size_t k = std::size_t(y) * kW + x;
      p[0] = b[k], p[1] = g[k], p[2] = r[k];
    }
  cv::Mat mx(kH, kW, CV_32FC1), my(kH, kW, CV_32FC1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // cv::remap wants absolute source positions, so the pixel's own coordinate is added: the
      // entry for (0, 0) is (0.37, 3.79).
      mx.at<float>(y, x) = static_cast<float>(x + Dx(x, y));
      my.at<float>(y, x) = static_cast<float>(y + Dy(x, y));
    }
  for (auto _ : state) cv::remap(src, dst, mx, my, interpolation, cv::BORDER_REPLICATE);
}

}  // namespace

BENCHMARK_CAPTURE(Ours, cubic, true)->Name("WarpApplyCubic/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ref, cubic, cv::INTER_CUBIC)->Name("WarpApplyCubic/ref")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, linear, false)->Name("WarpApplyLinear/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ref, linear, cv::INTER_LINEAR)->Name("WarpApplyLinear/ref")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
