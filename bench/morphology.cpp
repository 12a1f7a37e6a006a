// Disk erosion and dilation on a 6000 x 4000 plane filled from a fixed seed,
// against OpenCV's erode and dilate with the same disk as the kernel anchored
// at its centre, at one thread and at the machine's core count. Free
// rotation is measured alone (no yardstick).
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

// Times erosion, dilation and rotation of one noise plane, which Big() builds once and the
// benchmarks leave unchanged. main registers the entries through Register, which passes thread
// count and radius as benchmark arguments; the functions read them back as range(0) and range(1).
// Our side changes a copy of the plane in place, while OpenCV reads the plane itself through AsMat
// and writes to its own matrix.
constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;

const vz::TChannel& Big() {
  static const vz::TChannel plane = [] {
    std::vector<uint8_t> bytes(std::size_t(kW) * kH);
    std::mt19937 rng(12345);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    vz::TChannel c(kW, kH);
    c.LoadFromBuffer(bytes.data(), bytes.size(), kW, kH);
    return c;
  }();
  return plane;
}

// Wraps the plane without copying. The plane is stored column by column, so width is given as the
// row count and OpenCV sees the picture transposed; a disk is symmetric, so the neighbourhoods
// stay the same. The matrix shares Big()'s memory despite the const_cast and must serve as a
// source only.
cv::Mat AsMat(const vz::TChannel& c) { return cv::Mat(c.Width(), c.Height(), CV_8UC1, const_cast<uint8_t*>(c.Data())); }

cv::Mat Disk(int r) {
  cv::Mat k(2 * r + 1, 2 * r + 1, CV_8UC1);
  // Radius 2 gives a 5 x 5 kernel: (0, 2) is set, since 4 + 0 <= 4, and (0, 1) is not, since 4 + 1
  // > 4.
  for (int i = 0; i <= 2 * r; ++i)
    for (int j = 0; j <= 2 * r; ++j) k.at<uint8_t>(i, j) = (i - r) * (i - r) + (j - r) * (j - r) <= r * r;
  return k;
}

void SetThreads(int n) {
  omp_set_num_threads(n);
  cv::setNumThreads(n);
}

void OursErode(benchmark::State& s) {
  SetThreads(static_cast<int>(s.range(0)));
  const int r = static_cast<int>(s.range(1));
  for (auto _ : s) {
    // Erode overwrites its channel, so each iteration needs a new copy; making it counts in the
    // measured time.
    vz::TChannel c = Big();
    c.Erode(r);
    benchmark::DoNotOptimize(c.Data());
  }
}
void OursDilate(benchmark::State& s) {
  SetThreads(static_cast<int>(s.range(0)));
  const int r = static_cast<int>(s.range(1));
  for (auto _ : s) {
    vz::TChannel c = Big();
    c.Dilate(r, nullptr, 0);
    benchmark::DoNotOptimize(c.Data());
  }
}
void RefErode(benchmark::State& s) {
  SetThreads(static_cast<int>(s.range(0)));
  const int r = static_cast<int>(s.range(1));
  const cv::Mat k = Disk(r);
  cv::Mat dst;
  for (auto _ : s) cv::erode(AsMat(Big()), dst, k, cv::Point(r, r));
}
void RefDilate(benchmark::State& s) {
  SetThreads(static_cast<int>(s.range(0)));
  const int r = static_cast<int>(s.range(1));
  const cv::Mat k = Disk(r);
  cv::Mat dst;
  for (auto _ : s) cv::dilate(AsMat(Big()), dst, k, cv::Point(r, r));
}
void OursRotate7(benchmark::State& s) {
  SetThreads(static_cast<int>(s.range(0)));
  for (auto _ : s) {
    vz::TChannel c = Big();
    c.Rotate(7);
    benchmark::DoNotOptimize(c.Data());
  }
}

void Register(const std::string& name, void (*fn)(benchmark::State&), int threads, int r) {
  benchmark::RegisterBenchmark(name.c_str(), fn)->Args({threads, r})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  const int cores = omp_get_num_procs();
  benchmark::DoNotOptimize(Big().Data());  // filled before timing starts
  for (int t : vzbench::Sizes({1, cores})) {
    const std::string suffix = "_t" + std::to_string(t);
    for (int r : vzbench::Sizes({2, 8})) {
      const std::string rs = "_r" + std::to_string(r);
      Register("erode" + rs + suffix + "/ours", OursErode, t, r);
      Register("erode" + rs + suffix + "/ref", RefErode, t, r);
      Register("dilate" + rs + suffix + "/ours", OursDilate, t, r);
      Register("dilate" + rs + suffix + "/ref", RefDilate, t, r);
    }
    // Rotation has no radius; the 0 only fills the second argument, which OursRotate7 does not
    // read.
    Register("rotate7" + suffix, OursRotate7, t, 0);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
