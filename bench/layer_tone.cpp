// Layer tone, colour and local-contrast operations. The HSL point operations
// and the colour balance are paired with OpenCV's BGR -> HLS -> BGR round
// trip of the same pixels (the nearest library equivalent of one HSL round
// trip); the preview caches are paired with their full passes (re-blend
// against the cached zone pass, reapply against the buffered unsharp mask).
// Every entry of one run uses the same thread count for both libraries.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

#include "bench/quick.h"
#include "raster/hue_saturation.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace {

// Times tone and colour operations on a large layer and preview operations on a screen-sized one.
// Register runs during static initialisation and binds a thread choice to each benchmark function;
// BENCHMARK_MAIN then runs the entries. The large-layer operations go through OnBigLayer, which
// hands them a fresh copy of Big(), and the OpenCV side reads the same pixels through BigBgr().
// The preview functions work on copies of Preview() and pass a cache or work layer from a full
// pass to its cheaper follow-up. Source pictures are built once, on first use.
constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;

// Seeded noise over gradients.
vz::TKelLayer MakeLayer(int32_t w, int32_t h) {
  vz::TKelLayer l(w, h);
  std::mt19937 rng(99);
  uint8_t* r = l.R.MutableData();
  uint8_t* g = l.G.MutableData();
  uint8_t* b = l.B.MutableData();
  for (int32_t x = 0; x < w; ++x)
    for (int32_t y = 0; y < h; ++y) {
      // Planes are stored column by column, so the inner loop over y walks consecutive bytes.
      const std::size_t i = std::size_t(x) * h + y;
      // One draw serves all three channels, which take their noise from separate bits: 0 to 4 for
      // red, 8 to 12 for green, 16 to 21 for blue.
      const uint32_t n = rng();
      // The ramp ends at 199 and the noise at 31, so red peaks at 230 and the cap of 255 is not
      // reached. Blue peaks at 99 + 60 + 63 = 222.
      r[i] = uint8_t(std::min<uint32_t>(255, uint32_t(x) * 200 / w + (n & 31)));
      g[i] = uint8_t(std::min<uint32_t>(255, uint32_t(y) * 200 / h + ((n >> 8) & 31)));
      b[i] = uint8_t(std::min<uint32_t>(255, uint32_t(x + y) * 100 / (w + h) + 60 + ((n >> 16) & 63)));
    }
  return l;
}

const vz::TKelLayer& Big() {
  static const vz::TKelLayer l = MakeLayer(kW, kH);
  return l;
}

// Big() as an interleaved matrix. The loops go row by row to suit OpenCV, so the index into the
// layer's planes jumps by kH from one x to the next.
const cv::Mat& BigBgr() {
  static const cv::Mat m = [] {
    cv::Mat bgr(kH, kW, CV_8UC3);
    const vz::TKelLayer& l = Big();
    for (int32_t y = 0; y < kH; ++y) {
      uint8_t* row = bgr.ptr<uint8_t>(y);
      for (int32_t x = 0; x < kW; ++x) {
        const std::size_t i = std::size_t(x) * kH + y;
        row[3 * x] = l.B.Data()[i];
        row[3 * x + 1] = l.G.Data()[i];
        row[3 * x + 2] = l.R.Data()[i];
      }
    }
    return bgr;
  }();
  return m;
}

int Threads(bool all) { return all ? omp_get_num_procs() : 1; }

// Both settings are global to the process and outlast a benchmark, so the benchmark functions set
// them again before their loops.
void SetThreads(int n) {
  omp_set_num_threads(n);
  cv::setNumThreads(n);
}

// Runs op on an unmodified picture in every iteration. The operations change the layer in place,
// so without the new copy a second iteration would work on the first one's result. Copying (72
// million bytes of pixels) happens while the timer is paused.
template <typename Op>
void OnBigLayer(benchmark::State& state, bool all, Op op) {
  SetThreads(Threads(all));
  vz::TKelLayer l(kW, kH);
  for (auto _ : state) {
    state.PauseTiming();
    l.CopyFrom(Big());
    state.ResumeTiming();
    op(l);
    benchmark::ClobberMemory();
  }
}

// Shared yardstick of four pairs. The two matrices live outside the loop, so OpenCV allocates them
// in the first iteration and reuses them afterwards.
void HslRoundTripRef(benchmark::State& state, bool all) {
  SetThreads(Threads(all));
  cv::Mat hls, back;
  for (auto _ : state) {
    cv::cvtColor(BigBgr(), hls, cv::COLOR_BGR2HLS);
    cv::cvtColor(hls, back, cv::COLOR_HLS2BGR);
    benchmark::ClobberMemory();
  }
}

void HueSaturationApply(benchmark::State& state, bool all) {
  vz::THueSaturation hs;
  // The settings are made once, before the timed loop; only Apply is measured.
  hs.SetRange(0, 0, 30, 0);
  OnBigLayer(state, all, [&](vz::TKelLayer& l) { hs.Apply(l.R, l.G, l.B, kW, kH); });
}

void ShiftHsl(benchmark::State& state, bool all) {
  OnBigLayer(state, all, [](vz::TKelLayer& l) { l.ShiftHsl(10, 20, 5, false); });
}

void Sepia(benchmark::State& state, bool all) {
  OnBigLayer(state, all, [](vz::TKelLayer& l) { l.SepiaTone(30, 25, 0, l.Area()); });
}

void ColorBalance(benchmark::State& state, bool all) {
  OnBigLayer(state, all, [](vz::TKelLayer& l) {
    l.ColorBalance({10, -5, 8, -12}, {-6, 9, 0, 4}, {3, 0, -9, 15}, 12, -8, 5, 128, 0, true, false);
  });
}

void ShadowHighlight(benchmark::State& state, bool all) {
  vz::TKelLayer::TToneZone z1, z2;
  z1.Points = {0, 30, 80, 130};
  z1.Gamma = 1.3;
  z1.Opacity = 0.8;
  z2.Points = {120, 170, 255, 255};
  z2.Gamma = 0.8;
  z2.Opacity = 0.6;
  OnBigLayer(state, all, [&](vz::TKelLayer& l) { l.ShadowHighlight(20, 60, l.Area(), z1, z2); });
}

// ---- Preview caches on 1920 x 1080 ----

constexpr int32_t kPw = 1920;
constexpr int32_t kPh = 1080;

const vz::TKelLayer& Preview() {
  static const vz::TKelLayer l = MakeLayer(kPw, kPh);
  return l;
}

vz::TKelLayer::TToneZone PreviewZone() {
  vz::TKelLayer::TToneZone z;
  z.Points = {0, 30, 80, 130};
  z.Gamma = 1.3;
  return z;
}

// The full pass, serving as the "/ref" side for ZoneReblend. Key and cache start out
// default-constructed and are handed to the call again in each iteration.
void ZoneCached(benchmark::State& state, bool all) {
  SetThreads(Threads(all));
  vz::TKelLayer source = Preview();
  vz::TKelSelect sel(kPw, kPh, false);
  source.SetSelection(&sel);
  vz::TKelLayer result(kPw, kPh), cache;
  vz::TKelSelect rs(kPw, kPh, false);
  result.SetSelection(&rs);
  vz::TChannel key;
  for (auto _ : state) {
    result.ToneZonePassCached(source, key, PreviewZone(), 20, source.Area(), 15, cache);
    benchmark::ClobberMemory();
  }
}

void ZoneReblend(benchmark::State& state, bool all) {
  SetThreads(Threads(all));
  vz::TKelLayer source = Preview();
  vz::TKelSelect sel(kPw, kPh, false);
  source.SetSelection(&sel);
  vz::TKelLayer result(kPw, kPh), cache;
  vz::TKelSelect rs(kPw, kPh, false);
  result.SetSelection(&rs);
  vz::TChannel key;
  // Untimed full pass that supplies the key and cache the loop reads. It has to come before
  // ReblendToneZone and use the same source and area.
  result.ToneZonePassCached(source, key, PreviewZone(), 20, source.Area(), 15, cache);
  for (auto _ : state) {
    // The four points differ from PreviewZone's {0, 30, 80, 130}, as when a user moves the zone's
    // limits after the full pass.
    result.ReblendToneZone(source, cache, key, {10, 40, 90, 150}, source.Area());
    benchmark::ClobberMemory();
  }
}

void UnsharpBuffered(benchmark::State& state, bool all) {
  SetThreads(Threads(all));
  vz::TKelLayer l = Preview();
  vz::TKelSelect sel(kPw, kPh, false);
  l.SetSelection(&sel);
  vz::TKelLayer work(kPw, kPh);
  vz::TKelSelect ws(kPw, kPh, false);
  work.SetSelection(&ws);
  for (auto _ : state) {
    l.UnsharpMaskBuffered(4, l.Area(), {8, 1.2, 1}, work);
    benchmark::ClobberMemory();
  }
}

void UnsharpReapply(benchmark::State& state, bool all) {
  SetThreads(Threads(all));
  vz::TKelLayer l = Preview();
  vz::TKelSelect sel(kPw, kPh, false);
  l.SetSelection(&sel);
  vz::TKelLayer work(kPw, kPh);
  vz::TKelSelect ws(kPw, kPh, false);
  work.SetSelection(&ws);
  // Leaves in work what ReapplyUnsharpMask starts from, so the loop times the reapplication
  // without this pass.
  l.UnsharpMaskBuffered(4, l.Area(), {8, 1.2, 1}, work);
  for (auto _ : state) {
    // Called with 6 and 0.8 where the buffered pass had 8 and 1.2; the 4 of that pass is not given
    // again.
    l.ReapplyUnsharpMask(work, 6, 0.8, l.Area());
    benchmark::ClobberMemory();
  }
}

void Register() {
  for (bool all : vzbench::Sizes({false, true})) {
    const std::string t = all ? "_all_threads" : "_1_thread";
    // Binds the current thread choice as the function's second argument. Wall time is used because
    // CPU time of the main thread alone would miss the work of the other threads.
    auto reg = [&](const std::string& name, void (*fn)(benchmark::State&, bool)) {
      benchmark::RegisterBenchmark(name.c_str(), fn, all)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    reg("hue_saturation_apply_sat30" + t + "/ours", HueSaturationApply);
    reg("hue_saturation_apply_sat30" + t + "/ref", HslRoundTripRef);
    reg("shift_hsl" + t + "/ours", ShiftHsl);
    reg("shift_hsl" + t + "/ref", HslRoundTripRef);
    reg("sepia_tone" + t + "/ours", Sepia);
    reg("sepia_tone" + t + "/ref", HslRoundTripRef);
    reg("color_balance_preserve" + t + "/ours", ColorBalance);
    reg("color_balance_preserve" + t + "/ref", HslRoundTripRef);
    reg("zone_reblend_vs_cached_1920x1080" + t + "/ours", ZoneReblend);
    reg("zone_reblend_vs_cached_1920x1080" + t + "/ref", ZoneCached);
    reg("unsharp_reapply_vs_buffered_1920x1080" + t + "/ours", UnsharpReapply);
    reg("unsharp_reapply_vs_buffered_1920x1080" + t + "/ref", UnsharpBuffered);
    // Measured alone, so its name has neither "/ours" nor "/ref".
    reg("shadow_highlight_radius60" + t, ShadowHighlight);
  }
}

// The comma expression exists to call Register before main starts; the stored 0 has no use.
const int kRegistered = (Register(), 0);

}  // namespace

BENCHMARK_MAIN();
