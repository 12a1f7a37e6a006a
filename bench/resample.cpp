// Resampler yardsticks on a 6000 x 4000 plane filled from a fixed seed,
// against OpenCV's resize on the same bytes (the column-major plane seen as
// its transpose), at one thread and at the machine's core count. Pairs for
// scripts/bench are named "<pair>/ours" and "<pair>/ref".
#include <benchmark/benchmark.h>
#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/quick.h"
#include "raster/channel.h"

namespace {

// Times TChannel's resizing against OpenCV calls that do matching work. main builds three shared
// source planes, then registers an ours/ref pair per operation and thread count, and the library
// calls each function later. Each function hands its work to Run, which sets the thread count and
// repeats the body. The sources stay constant, so bodies that resize in place start from their own
// channel.
constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;

// Keeps the low 8 bits of each draw. The standard fixes the mt19937 sequence, so a seed gives the
// same bytes on every platform.
vz::TChannel RandomPlane(int32_t w, int32_t h, uint32_t seed) {
  std::vector<uint8_t> bytes(std::size_t(w) * h);
  std::mt19937 rng(seed);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  vz::TChannel c(w, h);
  c.LoadFromBuffer(bytes.data(), bytes.size(), w, h);
  return c;
}

const vz::TChannel& Big() {
  static const vz::TChannel plane = RandomPlane(kW, kH, 12345);
  return plane;
}
// A quarter of Big on each side, so enlarging it to kW x kH is exactly x4: 6000 / 1500 = 4000 /
// 1000 = 4.
const vz::TChannel& Small() {
  static const vz::TChannel plane = RandomPlane(1500, 1000, 777);
  return plane;
}
const vz::TChannel& Other() {
  static const vz::TChannel plane = RandomPlane(kW, kH, 999);
  return plane;
}

// The plane's bytes as OpenCV sees them: W rows of H bytes.
cv::Mat AsMat(const vz::TChannel& c) { return cv::Mat(c.Width(), c.Height(), CV_8UC1, const_cast<uint8_t*>(c.Data())); }

// OpenMP and OpenCV keep separate, process-wide settings that outlast a benchmark. Both are set so
// that the two sides of a pair compete on equal terms.
void SetThreads(int n) {
  omp_set_num_threads(n);
  cv::setNumThreads(n);
}

template <typename Body>
void Run(benchmark::State& state, Body&& body) {
  // range(0) is the value Register passes to Arg; a benchmark registered without an argument can't
  // use Run.
  SetThreads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
}

void OursResizeBox(benchmark::State& s) {
  Run(s, [] {
    // Resize changes c itself, so every pass needs a new full-size c; otherwise the second would
    // start at 1500 x 1000. Making c is inside the timing.
    vz::TChannel c = Big();
    c.Resize(1500, 1000);
    benchmark::DoNotOptimize(c.Data());
  });
}
void OursResizeToWidth(benchmark::State& s) {
  Run(s, [] {
    vz::TChannel c = Big();
    c.ResizeToWidth(1500);
    benchmark::DoNotOptimize(c.Data());
  });
}
void RefArea(benchmark::State& s) {
  cv::Mat dst;
  // cv::Size is width first, and the matrix is transposed, so a 1500 x 1000 plane becomes
  // Size(1000, 1500). dst lives outside the loop, so later passes reuse its buffer.
  Run(s, [&] { cv::resize(AsMat(Big()), dst, cv::Size(1000, 1500), 0, 0, cv::INTER_AREA); });
}
void OursResizeLinear(benchmark::State& s) {
  Run(s, [] {
    vz::TChannel c = Big();
    c.Resize(4200, 2800);
    benchmark::DoNotOptimize(c.Data());
  });
}
void RefLinearShrink(benchmark::State& s) {
  cv::Mat dst;
  Run(s, [&] { cv::resize(AsMat(Big()), dst, cv::Size(2800, 4200), 0, 0, cv::INTER_LINEAR); });
}
void OursResampleFromRect(benchmark::State& s) {
  // The target is made once, outside the timing, at its final size.
  vz::TChannel c(kW, kH);
  Run(s, [&] { c.ResampleFromRect(Small(), Small().Bounds()); });
}
void RefLinearEnlarge(benchmark::State& s) {
  cv::Mat dst;
  Run(s, [&] { cv::resize(AsMat(Small()), dst, cv::Size(kH, kW), 0, 0, cv::INTER_LINEAR); });
}
void OursResizeMix(benchmark::State& s) {
  Run(s, [] {
    vz::TChannel c = Small();
    c.ResizeMix(kW, kH, 0.5, nullptr, Other());
    benchmark::DoNotOptimize(c.Data());
  });
}
void RefResizeAddWeighted(benchmark::State& s) {
  cv::Mat up, out;
  Run(s, [&] {
    cv::resize(AsMat(Small()), up, cv::Size(kH, kW), 0, 0, cv::INTER_LINEAR);
    // Needs up to have the size and type of the other plane, hence Size(kH, kW) above.
    cv::addWeighted(up, 0.5, AsMat(Other()), 0.5, 0.0, out);
  });
}

void Register(const std::string& pair, void (*fn)(benchmark::State&), int threads) {
  // Wall time is used because CPU time of the calling thread would leave out the work of the other
  // threads.
  benchmark::RegisterBenchmark(pair.c_str(), fn)->Arg(threads)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  const int cores = omp_get_num_procs();
  // The planes are filled before timing starts.
  benchmark::DoNotOptimize(Big().Data());
  benchmark::DoNotOptimize(Small().Data());
  benchmark::DoNotOptimize(Other().Data());
  for (int t : vzbench::Sizes({1, cores})) {
    const std::string suffix = "_t" + std::to_string(t);
    Register("resize_box_1500x1000" + suffix + "/ours", OursResizeBox, t);
    Register("resize_box_1500x1000" + suffix + "/ref", RefArea, t);
    Register("resize_to_width_1500" + suffix + "/ours", OursResizeToWidth, t);
    Register("resize_to_width_1500" + suffix + "/ref", RefArea, t);
    Register("resize_linear_4200x2800" + suffix + "/ours", OursResizeLinear, t);
    Register("resize_linear_4200x2800" + suffix + "/ref", RefLinearShrink, t);
    Register("resample_from_rect_x4" + suffix + "/ours", OursResampleFromRect, t);
    Register("resample_from_rect_x4" + suffix + "/ref", RefLinearEnlarge, t);
    Register("resize_mix_x4" + suffix + "/ours", OursResizeMix, t);
    Register("resize_mix_x4" + suffix + "/ref", RefResizeAddWeighted, t);
  }
  // Registration only records the functions; a filter given on the command line is applied when
  // they are run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
