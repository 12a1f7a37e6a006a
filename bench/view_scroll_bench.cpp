// The view's pan: a 6000 x 4000 document (gradient plus noise, step 1, view
// mode 1, smooth on) shown in a 1920 x 1080 client of a 2560 x 1440 bitmap,
// the display transform off and on (compatibleWithAdobeRGB1998 to sRGB).
// One frame is one scroll by 7 pixels (the shown pixels move, the two strips
// are painted), horizontally or vertically, at 100 % and at 33 %; at 33 % the
// picture is only a little larger than the view and the pan turns back at
// its edge so that every frame still moves 7 pixels. The time is the median
// of 100 frames.
// Peers: "ref" repaints the whole client at the same zoom and origin (what
// the strips save); "shift" is the bare move of the client's pixels (the
// floor).
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "bench/helpers/test_picture.h"
#include "bench/quick.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "mainwindow/view_scroll.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;
constexpr int kClientW = 1920;
constexpr int kClientH = 1080;
constexpr int kBitmapW = 2560;
constexpr int kBitmapH = 1440;
constexpr int kStep = 7;

struct Scene {
  std::unique_ptr<vz::TMyFilter> doc;
  vz::TmyCMS cms;
  QTemporaryDir dir;
  Scene() {
    const vzbench::GradientNoisePlanes planes(kW, kH);
    doc = vz::TMyFilter::Create(planes.r.data(), planes.g.data(), planes.b.data(), kW, kH, nullptr);
    doc->ViewMode = 1;
    // The display transform: a picture carrying compatibleWithAdobeRGB1998,
    // loaded without rebuilding the display side first.
    const QString path = vzbench::WriteAdobeRgbJpeg(dir);
    QImage loaded;
    if (!path.isEmpty()) cms.LoadImageWithCMS(path, loaded);
    vz::SetGlobalCMS(&cms);
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

enum class Kind { Ours, FullRepaint, Shift };

// range(0): zoom; range(1): 0 horizontal, 1 vertical; range(2): display
// transform off / on.
void Pan(benchmark::State& state, Kind kind) {
  Scene& s = TheScene();
  vz::TMyFilter& f = *s.doc;
  const int zoom = static_cast<int>(state.range(0));
  const bool vertical = state.range(1) != 0;
  const bool cms = state.range(2) != 0;
  QImage bitmap(kBitmapW, kBitmapH, QImage::Format_RGB32);
  bitmap.fill(0xFF808080u);
  f.SetCheckerboard(zoom);
  const vz::TRect client{0, 0, kClientW, kClientH};
  vz::TPoint origin = vz::ClampViewOrigin({static_cast<int32_t>((kClientW - int64_t(kW) * zoom / 100) / 2),
                                           static_cast<int32_t>((kClientH - int64_t(kH) * zoom / 100) / 2)},
                                          kW, kH, zoom, kClientW, kClientH);
  f.PaintView(bitmap, {}, zoom, origin, client, false, true, -1, cms);
  int step = -kStep;
  const int frames = vzbench::Count(100);
  std::vector<double> times(size_t(frames), 0.0);
  for (auto _ : state) {
    for (int frame = 0; frame < frames; ++frame) {
      vz::TPoint next = vertical ? vz::TPoint{origin.X, origin.Y + step} : vz::TPoint{origin.X + step, origin.Y};
      if (!(vz::ClampViewOrigin(next, kW, kH, zoom, kClientW, kClientH) == next)) {
        step = -step;
        next = vertical ? vz::TPoint{origin.X, origin.Y + step} : vz::TPoint{origin.X + step, origin.Y};
      }
      const auto t0 = std::chrono::steady_clock::now();
      switch (kind) {
        case Kind::Ours:
          origin = vz::ScrollView(bitmap, kClientW, kClientH, origin, next, kW, kH, zoom,
                                  [&](const vz::TRect& strip, vz::TPoint o) {
                                    f.PaintView(bitmap, {}, zoom, o, strip, false, true, -1, cms);
                                  });
          break;
        case Kind::FullRepaint:
          origin = next;
          f.SetCheckerboard(zoom);
          f.PaintView(bitmap, {}, zoom, origin, client, false, true, -1, cms);
          break;
        case Kind::Shift:
          vz::ShiftViewPixels(bitmap, kClientW, kClientH, next.X - origin.X, next.Y - origin.Y);
          origin = next;
          break;
      }
      const auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(bitmap.constBits());
      times[size_t(frame)] = std::chrono::duration<double>(t1 - t0).count();
    }
    std::nth_element(times.begin(), times.begin() + frames / 2, times.end());
    state.SetIterationTime(times[size_t(frames / 2)]);
  }
}

void Ours(benchmark::State& s) { Pan(s, Kind::Ours); }
void Full(benchmark::State& s) { Pan(s, Kind::FullRepaint); }
void Shift(benchmark::State& s) { Pan(s, Kind::Shift); }

void Cases(benchmark::internal::Benchmark* b) {
  for (int zoom : vzbench::Sizes({100, 33}))
    for (int vertical : vzbench::Sizes({0, 1}))
      for (int cms : vzbench::Sizes({0, 1})) b->Args({zoom, vertical, cms});
}

}  // namespace

#define VZ_CASES ->Apply(Cases)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(vzbench::Count(5))
BENCHMARK(Ours)->Name("pan/ours") VZ_CASES;
BENCHMARK(Full)->Name("pan/ref") VZ_CASES;
BENCHMARK(Shift)->Name("pan_shift") VZ_CASES;

BENCHMARK_MAIN();
