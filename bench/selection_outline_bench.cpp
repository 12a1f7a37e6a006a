// The selection outline of a 6000 x 4000 main selection with a complex mask:
// 20,000 discs of radius 8 + 142 u^60 pixels (u uniform from the seeded random
// source: mostly small, a few up to 150), every fourth one cut out again,
// giving about 550,000 edges. One tick is the animation step plus the
// draw into a 1920 x 1080 client of a 2560 x 1440 bitmap (what the image
// timer does with Show Selection on), at 100 % with the view centred and at
// the fit zoom (27 %), steady and with the origin moving 7 pixels on every
// tick. The peer "ref" is the plain loop: one stored record per screen point,
// the step increments every phase, the draw tests and writes every point.
// Build and Scale are timed alone; counters give the edge and point counts
// and the bytes of the outline's lists against 16 bytes per point.
#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <memory>

#include "mainwindow/selection_border.h"
#include "platform/core/random.h"
#include "raster/kel_select.h"
#include "tests/support/selection_border_reference.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;
constexpr int kClientW = 1920;
constexpr int kClientH = 1080;
constexpr int kFitZoom = 27;  // Round(min(1920 / 6000, 1080 / 4000) x 0.985 x 100)

struct Scene {
  vz::TKelSelect selection{kW, kH, false};
  Scene() {
    vz::ScopedRandomSource seeded(std::make_unique<vz::MtRandomSource>(19));
    uint8_t* mask = selection.Mask.MutableData();
    for (int d = 0; d < 20000; ++d) {
      const double u = vz::RandomUniform01();
      const int cx = vz::RandomInt(kW), cy = vz::RandomInt(kH), r = 8 + int(142 * std::pow(u, 60.0));
      const uint8_t v = (d % 4 == 3) ? 0 : 255;
      for (int x = std::max(0, cx - r); x <= std::min(kW - 1, cx + r); ++x) {
        int half = 0;
        while ((half + 1) * (half + 1) + (x - cx) * (x - cx) <= r * r) ++half;
        uint8_t* column = mask + size_t(x) * kH;
        std::fill(column + std::max(0, cy - half), column + std::min(kH - 1, cy + half) + 1, v);
      }
    }
    selection.HasSelection = true;
  }
};

const Scene& TheScene() {
  static const Scene scene;
  return scene;
}

// The picture centred in the client (it overhangs both sides at 100 %).
vz::TPoint OriginFor(int zoom) {
  const int64_t w = int64_t(kW) * zoom / 100, h = int64_t(kH) * zoom / 100;
  return vz::TPoint{int32_t((kClientW - w) / 2), int32_t((kClientH - h) / 2)};
}

QImage Bitmap() {
  QImage image(2560, 1440, QImage::Format_RGB32);
  image.fill(0xFF808080u);
  return image;
}

// Args: zoom, origin step per tick (0 steady, 7 moving).
void Ours(benchmark::State& s) {
  const int zoom = int(s.range(0)), move = int(s.range(1));
  vz::TSelectionBorder border(kW, kH);
  border.Build(TheScene().selection);
  border.Scale(zoom);
  QImage image = Bitmap();
  vz::TPoint origin = OriginFor(zoom);
  int sign = 1;
  for (auto _ : s) {
    origin.X += sign * move;
    sign = -sign;
    border.Step();
    border.Draw(image, kClientW, kClientH, origin);
    benchmark::DoNotOptimize(image.constBits());
  }
  s.counters["edges"] = border.EdgeCount();
  s.counters["points"] = double(border.ScreenCount());
}

void Ref(benchmark::State& s) {
  const int zoom = int(s.range(0)), move = int(s.range(1));
  vz::testing::ReferenceBorder border(kW, kH);
  border.Build(TheScene().selection);
  border.Scale(zoom);
  QImage image = Bitmap();
  vz::TPoint origin = OriginFor(zoom);
  int sign = 1;
  for (auto _ : s) {
    origin.X += sign * move;
    sign = -sign;
    border.Step();
    border.Draw(image, kClientW, kClientH, origin);
    benchmark::DoNotOptimize(image.constBits());
  }
  s.counters["points"] = double(border.points.size());
}

void Build(benchmark::State& s) {
  vz::TSelectionBorder border(kW, kH);
  for (auto _ : s) border.Build(TheScene().selection);
  s.counters["edges"] = border.EdgeCount();
}

void Scale(benchmark::State& s) {
  const int zoom = int(s.range(0));
  vz::TSelectionBorder border(kW, kH);
  border.Build(TheScene().selection);
  for (auto _ : s) border.Scale(zoom);
  s.counters["points"] = double(border.ScreenCount());
  s.counters["list_MB"] = double(border.MemoryBytes()) / 1048576.0;
  s.counters["per_point_list_MB"] = double(border.ScreenCount()) * 16.0 / 1048576.0;
}

}  // namespace

#define VZ_TICKS                      \
  ->Args({100, 0})                    \
      ->Args({kFitZoom, 0})           \
      ->Args({100, 7})                \
      ->Args({kFitZoom, 7})           \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()
BENCHMARK(Ours)->Name("outline_tick/ours") VZ_TICKS;
BENCHMARK(Ref)->Name("outline_tick/ref") VZ_TICKS;
BENCHMARK(Build)->Name("outline_build")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Scale)->Name("outline_scale")->Arg(100)->Arg(1600)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
