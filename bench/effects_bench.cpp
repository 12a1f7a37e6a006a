// Effect operations of the document. Previews: a 6000 x 4000 document with a
// 1920 x 1080 view buffer at zoom 100 and its effect backup; each iteration
// restores the view buffer and runs the preview, beside the OpenCV peer of
// the same kind on the same 1920 x 1080 pixels. Applied: the operation on
// the displayed layer (no selection) beside the raster routine it wraps,
// called alone on the same layer. Both libraries use the same thread count.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <array>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "engine/layer_codes.h"
#include "engine/my_filter.h"

namespace {

using vz::TKelLayer;
using vz::TMyFilter;
namespace code = vz::layer_code;

constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;
constexpr int32_t kVW = 1920;
constexpr int32_t kVH = 1080;

int Threads(bool all) { return all ? omp_get_num_procs() : 1; }

// Both libraries get the same count, so a pair differs in its code and not in its share of the
// cores. The setting stays in force after a benchmark ends, so each one sets it before its loop.
void SetThreads(int n) {
  omp_set_num_threads(n);
  cv::setNumThreads(n);
}

struct Planes {
  std::vector<uint8_t> r, g, b;
};

const Planes& Picture() {
  static const Planes p = [] {
    Planes out;
    const size_t n = size_t(kW) * kH;
    out.r.resize(n), out.g.resize(n), out.b.resize(n);
    std::mt19937 rng(5);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        // These input planes are stored row by row, kW bytes per row.
        const size_t i = size_t(y) * kW + x;
        const uint32_t v = rng();
        // The ramp gives 0 to 199 and the noise adds 0 to 31, so x = 3000 yields 100 to 131. Each
        // plane takes its noise from different bits of the same draw, which keeps the three noises
        // apart with one random number per pixel.
        out.r[i] = uint8_t(std::min<uint32_t>(255, uint32_t(x) * 200 / kW + (v & 31)));
        out.g[i] = uint8_t(std::min<uint32_t>(255, uint32_t(y) * 200 / kH + ((v >> 8) & 31)));
        out.b[i] = uint8_t(std::min<uint32_t>(255, 60 + uint32_t(x + y) * 100 / (kW + kH) + ((v >> 16) & 63)));
      }
    return out;
  }();
  return p;
}

// Every call makes a new document from the same shared planes, so changes made by one benchmark
// cannot reach the next.
std::unique_ptr<TMyFilter> Doc() {
  const Planes& p = Picture();
  return TMyFilter::Create(p.r.data(), p.g.data(), p.b.data(), kW, kH, nullptr);
}

// The order matters: the view buffer has to exist before BeginEffect is called on it, and the
// RestoreEffectTarget calls in the loops return to the state held at that point.
std::unique_ptr<TMyFilter> PreviewDoc(int32_t zoom = 100) {
  auto f = Doc();
  f->BuildViewBuffer(zoom, vz::TPoint{0, 0}, vz::TRect{0, 0, kVW, kVH});
  f->BeginEffect(code::kViewBuffer);
  return f;
}

cv::Mat Bgr(const TKelLayer& l) {
  std::vector<uint8_t> packed;
  vz::LayerRectToBGR(l, packed, l.Area());
  // The Mat built on packed only borrows its bytes, and packed is freed on return, so clone gives
  // the result its own memory.
  return cv::Mat(l.Height(), l.Width(), CV_8UC3, packed.data()).clone();
}

// The pixels are copied from a preview document before any effect runs, so the OpenCV peers start
// from the same picture as the previews. The document itself is dropped once the copy is made.
const cv::Mat& ViewBgr() {
  static const cv::Mat m = [] {
    auto f = PreviewDoc();
    return Bgr(*f->ViewBuffer());
  }();
  return m;
}

const cv::Mat& BigBgr() {
  static const cv::Mat m = [] {
    auto f = Doc();
    return Bgr(f->Output());
  }();
  return m;
}

vz::TKelLayer::TToneZone Zone(int32_t t1, int32_t t2, int32_t t3, int32_t t4, double gamma, double opacity) {
  vz::TKelLayer::TToneZone z;
  z.Points = vz::TChannel::TTonePoints{t1, t2, t3, t4};
  z.Gamma = gamma;
  z.Opacity = opacity;
  return z;
}

// Only the two opacities vary between cases: w goes to the shadow zone and t to the highlight
// zone. Everything else is fixed, so two calls with different w differ in nothing but the shadow
// opacity.
TMyFilter::TShadowHighlightSettings Sh(double w, double t) {
  TMyFilter::TShadowHighlightSettings s;
  s.Saturation = 20;
  s.Radius = 60;
  s.Shadow = Zone(0, 30, 70, 120, 0.7, w);
  s.Highlight = Zone(140, 190, 230, 255, 1.4, t);
  return s;
}

const std::array<int32_t, 4> kRed{10, -20, 5, 0}, kGreen{-7, 12, 30, 0}, kBlue{0, 4, -25, 0};

using Op = void (*)(TMyFilter&, int32_t);

// Restoring first keeps the effect from piling up on its own output. It happens inside the timed
// region, so its cost is part of the figure. Op is a plain function pointer, so the lambdas passed
// here cannot capture anything; cases that need a captured value or extra preparation write out
// their own loop.
void Preview(benchmark::State& state, bool all, Op op) {
  SetThreads(Threads(all));
  auto f = PreviewDoc();
  for (auto _ : state) {
    f->RestoreEffectTarget();
    op(*f, code::kViewBuffer);
    benchmark::ClobberMemory();
  }
}

// Unlike in Preview, the restore is kept out of the timing, so the figure covers the operation
// alone and can be set beside Routine.
void Applied(benchmark::State& state, bool all, Op op) {
  SetThreads(Threads(all));
  auto f = Doc();
  f->BeginEffect(code::kOutput);
  for (auto _ : state) {
    state.PauseTiming();
    f->RestoreEffectTarget();
    f->Output().R.MutableData();  // detach outside the timed region
    f->Output().G.MutableData();
    f->Output().B.MutableData();
    state.ResumeTiming();
    op(*f, code::kOutput);
    benchmark::ClobberMemory();
  }
}

// Times a raster routine on a separate layer that is filled again from the untouched document
// before each run. The template accepts any callable that takes the layer.
template <typename Fn>
void Routine(benchmark::State& state, bool all, Fn fn) {
  SetThreads(Threads(all));
  auto f = Doc();
  TKelLayer l(kW, kH);
  for (auto _ : state) {
    state.PauseTiming();
    l.CopyFrom(f->Output());
    // The selection belongs to f, which is declared before l and is therefore destroyed after it.
    l.SetSelection(&f->GetSelection());
    state.ResumeTiming();
    fn(l);
    benchmark::ClobberMemory();
  }
}

// Converts to HLS and back with no adjustment in between, so it measures the colour conversion
// that such an effect is compared with, not an equal result.
void HlsRef(benchmark::State& state, bool all, const cv::Mat& m) {
  SetThreads(Threads(all));
  cv::Mat a, b;
  for (auto _ : state) {
    cv::cvtColor(m, a, cv::COLOR_BGR2HLS);
    cv::cvtColor(a, b, cv::COLOR_HLS2BGR);
  }
}

// The second conversion brings the grey picture back to three channels, the same shape as the
// input.
void GreyRef(benchmark::State& state, bool all, const cv::Mat& m) {
  SetThreads(Threads(all));
  cv::Mat a, b;
  for (auto _ : state) {
    cv::cvtColor(m, a, cv::COLOR_BGR2GRAY);
    cv::cvtColor(a, b, cv::COLOR_GRAY2BGR);
  }
}

void HsvRef(benchmark::State& state, bool all, const cv::Mat& m) {
  SetThreads(Threads(all));
  cv::Mat a;
  for (auto _ : state) cv::cvtColor(m, a, cv::COLOR_BGR2HSV);
}

void LutRef(benchmark::State& state, bool all, const cv::Mat& m) {
  SetThreads(Threads(all));
  cv::Mat lut(1, 256, CV_8UC3), out;
  // Each channel gets its own curve, in B, G, R order: input 100 maps to 155, 50 and 100. The
  // table is filled before the loop and is not timed.
  for (int i = 0; i < 256; ++i) lut.at<cv::Vec3b>(0, i) = cv::Vec3b(uint8_t(255 - i), uint8_t(i / 2), uint8_t(i));
  for (auto _ : state) cv::LUT(m, lut, out);
}

// The radius becomes an odd kernel width: 1, 5 and 10 give 3, 11 and 21. The cap takes effect only
// from a radius of 128.
void MedianRef(benchmark::State& state, bool all, const cv::Mat& m, int r) {
  SetThreads(Threads(all));
  cv::Mat out;
  // OpenCV's median of 8-bit pictures accepts kernels above 5 only up to 255.
  for (auto _ : state) cv::medianBlur(m, out, std::min(2 * r + 1, 255));
}

// Shrinks the picture, blurs it there, enlarges it and sharpens the original against the result.
// Sigma shrinks with the picture: 10 at scale 0.23 becomes 2.3, and 3 at scale 0.5 becomes 1.5.
// The lower bound of 0.5 keeps the reduced sigma from vanishing.
void ReducedBlurRef(benchmark::State& state, bool all, const cv::Mat& m, double scale, double sigma) {
  SetThreads(Threads(all));
  cv::Mat small, blur, back, out;
  for (auto _ : state) {
    cv::resize(m, small, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::GaussianBlur(small, blur, cv::Size(), std::max(sigma * scale, 0.5));
    // The target size is given outright because the reduced size was rounded to whole pixels;
    // scaling back by a factor could miss the original size, and addWeighted needs equal sizes.
    cv::resize(blur, back, m.size(), 0, 0, cv::INTER_LINEAR);
    cv::addWeighted(m, 1.5, back, -0.5, 0, out);
  }
}

void Register() {
  for (bool all : {false, true}) {
    const std::string t = all ? "_all_threads" : "_1_thread";
    auto reg = [&](const std::string& name, auto fn) {
      // Wall-clock time is reported, as the main thread's CPU time would not include the work of
      // the other threads.
      benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    // Called inside the benchmark bodies, so the picture is built only when a peer runs, not
    // during registration. It returns a Mat by value, which shares the pixels instead of copying
    // them. As a function argument it is evaluated before the peer's timed loop.
    auto view = [] { return ViewBgr(); };
    // ---- Previews on 1920 x 1080 ----
    reg("preview_adjust_color" + t + "/ours", [all](benchmark::State& s) {
      Preview(s, all,
              [](TMyFilter& f, int32_t c) { f.ApplyAdjustColor(kRed, kGreen, kBlue, 9, -6, 14, 140, 11, true, c); });
    });
    reg("preview_adjust_color" + t + "/ref", [all, view](benchmark::State& s) { HlsRef(s, all, view()); });
    reg("preview_levels" + t + "/ours", [all](benchmark::State& s) {
      Preview(s, all, [](TMyFilter& f, int32_t c) { f.ApplyLevels(0, 255, 0, 255, {}, {}, {}, 1.2, c); });
    });
    reg("preview_levels" + t + "/ref", [all, view](benchmark::State& s) { LutRef(s, all, view()); });
    reg("preview_desaturate" + t + "/ours",
        [all](benchmark::State& s) { Preview(s, all, [](TMyFilter& f, int32_t c) { f.Desaturate(c); }); });
    reg("preview_desaturate" + t + "/ref", [all, view](benchmark::State& s) { GreyRef(s, all, view()); });
    reg("preview_sepia" + t + "/ours",
        [all](benchmark::State& s) { Preview(s, all, [](TMyFilter& f, int32_t c) { f.ApplySepia(30, 25, 0, c); }); });
    reg("preview_sepia" + t + "/ref", [all, view](benchmark::State& s) { HlsRef(s, all, view()); });
    reg("preview_red_eye" + t + "/ours", [all](benchmark::State& s) {
      SetThreads(Threads(all));
      auto f = PreviewDoc();
      // The view's selection is filled first so that the effect covers the whole view, as the peer
      // converts every pixel. This extra step is why the case does not go through Preview.
      f->ViewSelection()->SelectAll();
      for (auto _ : s) {
        f->RestoreEffectTarget();
        f->ApplyRedEye(25, 0.34, code::kViewBuffer);
      }
    });
    reg("preview_red_eye" + t + "/ref", [all, view](benchmark::State& s) { HsvRef(s, all, view()); });
    for (int r : {1, 5, 10}) {
      const std::string n = "preview_dust_r" + std::to_string(r) + t;
      // The radius is captured by value because the body runs long after this loop has ended.
      reg(n + "/ours", [all, r](benchmark::State& s) {
        SetThreads(Threads(all));
        auto f = PreviewDoc();
        for (auto _ : s) {
          f->RestoreEffectTarget();
          f->ApplyDustRemoval(r, 10, code::kViewBuffer);
        }
      });
      reg(n + "/ref", [all, view, r](benchmark::State& s) { MedianRef(s, all, view(), r); });
    }
    reg("preview_dust_r40_zoom400" + t, [all](benchmark::State& s) {
      SetThreads(Threads(all));
      // The view buffer is built at zoom 400 instead of the default 100. This case has no peer and
      // is read alone.
      auto f = PreviewDoc(400);
      for (auto _ : s) {
        f->RestoreEffectTarget();
        f->ApplyDustRemoval(40, 10, code::kViewBuffer);
      }
    });
    reg("preview_soft_blur" + t + "/ours", [all](benchmark::State& s) {
      SetThreads(Threads(all));
      auto f = PreviewDoc();
      // The scaled preview has to be built before its backup is made. Each iteration then restores
      // both the view buffer and the scaled preview, so that every run starts from unblurred data.
      f->BuildScaledPreview();
      f->MakePreviewBackup();
      for (auto _ : s) {
        f->RestoreEffectTarget();
        f->RestorePreviewBackup();
        f->PreviewSoftBlur(3, 20, 10, 0.3, 20, 1.0);
      }
    });
    reg("preview_soft_blur" + t + "/ref",
        [all, view](benchmark::State& s) { ReducedBlurRef(s, all, view(), 0.23, 10); });
    for (bool rebuild : {true, false}) {
      const std::string n = std::string("preview_unsharp_") + (rebuild ? "rebuild" : "reapply") + t;
      reg(n + "/ours", [all, rebuild](benchmark::State& s) {
        SetThreads(Threads(all));
        auto f = PreviewDoc();
        f->BeginUnsharp();
        // This untimed call always passes true, so the reapply case, which passes false in the
        // loop, follows one full run with the same settings.
        f->PreviewUnsharp(2, true, 3, 0.5, 1);
        for (auto _ : s) {
          f->RestoreEffectTarget();
          f->PreviewUnsharp(2, rebuild, 3, 0.5, 1);
        }
      });
      reg(n + "/ref", [all, view](benchmark::State& s) { ReducedBlurRef(s, all, view(), 0.5, 3); });
    }
    // The five flags are passed on in this order as the last arguments of PreviewShadowHighlight;
    // w is the shadow opacity used in the timed calls.
    struct ShCase {
      const char* name;
      bool flags[5];
      double w;
    };
    for (const ShCase c : {ShCase{"all_flags", {true, true, true, true, true}, 0.6},
                           ShCase{"zone1_reblend", {true, false, true, false, false}, 0.6},
                           ShCase{"strength_only", {false, false, false, false, false}, 0.5}}) {
      reg(std::string("preview_shadow_highlight_") + c.name + t, [all, c](benchmark::State& s) {
        SetThreads(Threads(all));
        auto f = PreviewDoc();
        f->BeginShadowHighlight();
        // Runs once with every flag set and opacity 0.6 before the timing, so the cases that leave
        // flags off have a complete earlier result behind them. The strength_only case then asks
        // for 0.5 with no flag set.
        f->PreviewShadowHighlight(Sh(0.6, 0.4), 1, true, true, true, true, true);
        for (auto _ : s) {
          f->RestoreEffectTarget();
          f->PreviewShadowHighlight(Sh(c.w, 0.4), 1, c.flags[0], c.flags[1], c.flags[2], c.flags[3], c.flags[4]);
        }
      });
    }
    // ---- Applied on 6000 x 4000: the operation beside its routine alone ----
    reg("apply_adjust_color" + t + "/ours", [all](benchmark::State& s) {
      Applied(s, all,
              [](TMyFilter& f, int32_t c) { f.ApplyAdjustColor(kRed, kGreen, kBlue, 9, -6, 14, 140, 11, true, c); });
    });
    reg("apply_adjust_color" + t + "/ref", [all](benchmark::State& s) {
      Routine(s, all, [](TKelLayer& l) { l.ColorBalance(kRed, kGreen, kBlue, 9, -6, 14, 140, 11, true, true); });
    });
    reg("apply_levels" + t + "/ours", [all](benchmark::State& s) {
      Applied(s, all, [](TMyFilter& f, int32_t c) { f.ApplyLevels(0, 255, 0, 255, {}, {}, {}, 1.2, c); });
    });
    reg("apply_levels" + t + "/ref", [all](benchmark::State& s) {
      Routine(s, all, [](TKelLayer& l) {
        // Two routines stand beside the single document call: channel levels with empty settings
        // and 1.0 first, then the overall levels with the same 0 to 255 ranges and 1.2.
        l.ApplyChannelLevels(l, {}, {}, {}, 1.0, false);
        l.ApplyLevels(l, 0, 255, 0, 255, 1.2, false);
      });
    });
    reg("apply_desaturate" + t + "/ours",
        [all](benchmark::State& s) { Applied(s, all, [](TMyFilter& f, int32_t c) { f.Desaturate(c); }); });
    reg("apply_desaturate" + t + "/ref",
        [all](benchmark::State& s) { Routine(s, all, [](TKelLayer& l) { l.Desaturate(false); }); });
    reg("apply_sepia" + t + "/ours",
        [all](benchmark::State& s) { Applied(s, all, [](TMyFilter& f, int32_t c) { f.ApplySepia(30, 25, 0, c); }); });
    reg("apply_sepia" + t + "/ref",
        [all](benchmark::State& s) { Routine(s, all, [](TKelLayer& l) { l.SepiaTone(30, 25, 0, l.Area()); }); });
    reg("apply_unsharp" + t + "/ours", [all](benchmark::State& s) {
      Applied(s, all, [](TMyFilter& f, int32_t c) { f.ApplyUnsharp(2, c, 3, 0.5, 1); });
    });
    reg("apply_unsharp" + t + "/ref", [all](benchmark::State& s) {
      Routine(s, all, [](TKelLayer& l) { l.UnsharpMask(2, l.Area(), TKelLayer::TUnsharpSettings{3, 0.5, 1}); });
    });
    // The same operation as apply_levels, registered under a second name so that it can be paired
    // with OpenCV's table lookup on the full picture as well as with the raster routine.
    reg("apply_levels_peer" + t + "/ours", [all](benchmark::State& s) {
      Applied(s, all, [](TMyFilter& f, int32_t c) { f.ApplyLevels(0, 255, 0, 255, {}, {}, {}, 1.2, c); });
    });
    reg("apply_levels_peer" + t + "/ref", [all](benchmark::State& s) { LutRef(s, all, BigBgr()); });
    // From here on the operations have no peer. Those that take no layer code leave that parameter
    // unnamed, yet keep it so that the lambda still converts to Op.
    reg("apply_auto_level" + t,
        [all](benchmark::State& s) { Applied(s, all, [](TMyFilter& f, int32_t) { f.AutoLevel(); }); });
    reg("apply_auto_color" + t, [all](benchmark::State& s) {
      Applied(s, all, [](TMyFilter& f, int32_t) { f.AutoColor(false, true, 1.0, 1.0); });
    });
    reg("apply_auto_balance" + t,
        [all](benchmark::State& s) { Applied(s, all, [](TMyFilter& f, int32_t c) { f.AutoBalance(c, 5.0, 5.0); }); });
    reg("apply_soft_blur" + t, [all](benchmark::State& s) {
      Applied(s, all, [](TMyFilter& f, int32_t) { f.ApplySoftBlur(3, 0, 10, 0.3, 0); });
    });
  }
}

// Initialising this constant runs Register before main starts; the comma expression merely
// supplies a value. Registration stores only names and callables, and the large pictures are built
// when a benchmark first needs them.
const int kRegistered = (Register(), 0);

}  // namespace

BENCHMARK_MAIN();
