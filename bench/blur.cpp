// Plane blurs on a 6000 x 4000 plane filled from a fixed seed, against
// cv::GaussianBlur on the same bytes (the column-major plane seen as its
// transpose, which the symmetric blur treats alike). Pairs "<pair>/ours" and
// "<pair>/ref" at one thread and at the machine's core count; the soft,
// high-pass, masked and edge blurs are measured alone.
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

constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;
constexpr std::size_t kBytes = std::size_t(kW) * kH;

// Built on the first call and kept for the whole run. The fixed seed gives the same bytes on every
// run, so timings from different runs compare the same work.
const vz::TChannel& Source() {
  static const vz::TChannel plane = [] {
    std::vector<uint8_t> v(kBytes);
    std::mt19937 rng(12345);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    vz::TChannel c(kW, kH);
    c.LoadFromBuffer(v.data(), v.size(), kW, kH);
    return c;
  }();
  return plane;
}

// 255 over the left half, 0 over the right.
const vz::TChannel& HalfMask() {
  static const vz::TChannel mask = [] {
    vz::TChannel m(kW, kH);
    uint8_t* d = m.MutableData();
    // Columns lie one after another, kH bytes each, so the first 3000 * 4000 bytes are exactly
    // columns 0 to 2999.
    std::fill(d, d + std::size_t(kW / 2) * kH, uint8_t(255));
    return m;
  }();
  return mask;
}

// Soft-edged blobs: discs of 255 on 0 with a ramp of a few pixels.
const vz::TChannel& Blobs() {
  static const vz::TChannel mask = [] {
    vz::TChannel m(kW, kH);
    uint8_t* d = m.MutableData();
    std::mt19937 rng(777);
    for (int i = 0; i < 400; ++i) {
      const int cx = int(rng() % kW), cy = int(rng() % kH), r = 40 + int(rng() % 200);
      // The box reaches past the radius to take in the ramp and is clipped to the plane, since a
      // centre may lie close to an edge.
      for (int x = std::max(0, cx - r - 4); x < std::min(kW, cx + r + 4); ++x)
        for (int y = std::max(0, cy - r - 4); y < std::min(kH, cy + r + 4); ++y) {
          const double dist = std::hypot(x - cx, y - cy);
          // With r = 40 the value is 255 up to distance 40 and 0 from 44 on; at distance 42 it is
          // int(255 * 2 / 4) = 127.
          const int v = dist <= r ? 255 : (dist >= r + 4 ? 0 : int(255 * (r + 4 - dist) / 4));
          uint8_t& p = d[std::size_t(x) * kH + y];
          // Discs may overlap. Keeping the larger value stops the ramp of a later disc from
          // cutting into an earlier one.
          p = uint8_t(std::max<int>(p, v));
        }
    }
    return m;
  }();
  return mask;
}

int Threads(bool all) { return all ? omp_get_num_procs() : 1; }

// Sets both libraries together so that the two halves of a pair run with equal thread counts. The
// setting outlives a benchmark, so each one sets it again before its loop.
void SetThreads(int n) {
  omp_set_num_threads(n);
  cv::setNumThreads(n);
}

const vz::TRect kWhole{0, 0, kW, kH};

void Ours(benchmark::State& state, double sigma, bool all) {
  SetThreads(Threads(all));
  vz::TChannel dst(kW, kH);
  for (auto _ : state) {
    dst.GaussianBlurRect(Source(), nullptr, kWhole, sigma);
    benchmark::ClobberMemory();
  }
}

void Ref(benchmark::State& state, double sigma, bool all) {
  SetThreads(Threads(all));
  // Wraps the plane's bytes without copying. The Mat has kW rows of kH bytes, so one picture
  // column is one Mat row; the const_cast only satisfies the constructor, as the blur just reads
  // its source.
  const cv::Mat src(kW, kH, CV_8UC1, const_cast<uint8_t*>(Source().Data()));
  cv::Mat dst(kW, kH, CV_8UC1);
  for (auto _ : state) {
    // An empty kernel size makes OpenCV derive it from sigma.
    cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma, sigma);
    benchmark::ClobberMemory();
  }
}

void MaskedHalf(benchmark::State& state, bool all) {
  SetThreads(Threads(all));
  vz::TChannel dst(kW, kH);
  for (auto _ : state) {
    dst.GaussianBlurRect(Source(), &HalfMask(), kWhole, 8);
    benchmark::ClobberMemory();
  }
}

void Soft(benchmark::State& state, bool all) {
  SetThreads(Threads(all));
  vz::TChannel dst(kW, kH);
  for (auto _ : state) {
    dst.SoftBlurRect(Source(), nullptr, kWhole, 8, 50);
    benchmark::ClobberMemory();
  }
}

void HighPass(benchmark::State& state, bool all) {
  SetThreads(Threads(all));
  vz::TChannel dst(kW, kH);
  for (auto _ : state) {
    // The returned value is handed to DoNotOptimize so that the compiler cannot discard its
    // computation.
    benchmark::DoNotOptimize(dst.HighPassRect(Source(), nullptr, kWhole, 8));
    benchmark::ClobberMemory();
  }
}

// This blur works in place, so each iteration starts from a new copy of the blobs; otherwise it
// would blur the result of the previous one.
void EdgeBlur(benchmark::State& state, bool all) {
  SetThreads(Threads(all));
  vz::TChannel plane(kW, kH);
  for (auto _ : state) {
    state.PauseTiming();
    plane = Blobs();
    plane.MutableData();  // detach outside the timing
    state.ResumeTiming();
    plane.EdgeBlurRect(kWhole, 8);
    benchmark::ClobberMemory();
  }
}

void Register() {
  for (bool all : vzbench::Sizes({false, true})) {
    const std::string t = all ? "_all_threads" : "_1_thread";
    for (double sigma : vzbench::Sizes({2.0, 8.0, 30.0})) {
      const std::string pair = "gaussian_sigma" + std::to_string(int(sigma)) + t;
      // Real time is reported because the work is spread over threads, and the main thread's CPU
      // time would leave out the workers. A full name reads "gaussian_sigma8_all_threads/ours".
      benchmark::RegisterBenchmark((pair + "/ours").c_str(), Ours, sigma, all)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark((pair + "/ref").c_str(), Ref, sigma, all)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("gaussian_sigma8_half_mask" + t).c_str(), MaskedHalf, all)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("soft_blur_sigma8_amount50" + t).c_str(), Soft, all)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("high_pass_sigma8" + t).c_str(), HighPass, all)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("edge_blur_sigma8_blobs" + t).c_str(), EdgeBlur, all)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Source();  // build the inputs before any timing
  HalfMask();
  Blobs();
  // Registration has to come before RunSpecifiedBenchmarks, which runs only what is already
  // registered and matches the filter that Initialize read from the command line.
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
