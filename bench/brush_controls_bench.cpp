// One brush size change through the real main window (offscreen, a 1920 x
// 1080 screen) over a 6000 x 4000 picture (ramps with noise) whose centre
// carries a built retouch (step 2, so that the stroke-mask call acts), the
// brush tool current, seeded random source. Each iteration moves
// trbBrushSize to the other of two sizes whose radii differ, which runs the
// bar's change handler, UpdateBrushParams (the slot and the engine calls)
// and UpdateBrushCursor.
//   brush_size/ours   the window: trbBrushSize->setPosition
//   brush_size/ref    the same SetBrushParams calls made directly on the
//                     same engine with the same values
// Argument: the smaller size of the pair (20/22, 400/402, 998/1000). Counters:
// "identical" (1 when the brush tables after the window path equal, bit for
// bit, those of the direct calls with the same seed, checked once in the
// set-up) and the document's "step" (2).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/helpers/brush_tables.h"
#include "bench/helpers/test_picture.h"
#include "bench/helpers/window_bench_main.h"
#include "bench/helpers/window_scene.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "platform/core/random.h"
#include "platform/settings_store.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/track_bar.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;

using vzbench::SameTables;

struct Scene {
  QTemporaryDir dir;
  std::unique_ptr<vz::SettingsStore> store;
  std::unique_ptr<vz::TForm1> form;
  bool identical = false;
  int step = 0;

  Scene() {
    const vzbench::GradientNoisePlanes planes(kW, kH);
    store = std::make_unique<vz::SettingsStore>(dir.filePath("GlimoraVestaZide.conf"));
    form = vzbench::StartSettledWindow(*store);
    form->filter = vz::TMyFilter::Create(planes.r.data(), planes.g.data(), planes.b.data(), kW, kH, nullptr);
    form->EnableWorkspace(1);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    form->SetZoom(100, kW / 2, kH / 2);
    // The retouch over a disc of radius 600 at the centre: step 2.
    vz::TMyFilter& f = *form->filter;
    f.SetBrushParams(600, 255, 0, 0, 0);
    f.SelectBrushAt(kW / 2, kH / 2, false);
    f.SetStep(2);
    form->EnableWorkspace(2);
    step = f.GetStep();
    form->actBrushExecute();
    identical = CheckIdentical();
    if (!identical)
      std::fprintf(stderr, "brush_controls_bench: the window's brush tables differ from the direct calls\n");
  }

  // The calls UpdateBrushParams makes for the brush at Size.
  void Direct(int size) {
    vz::TMyFilter& f = *form->filter;
    const QColor c = form->Shape1->brushColor();
    const vz::TColor colour = vz::MakeColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
    const int32_t h = std::clamp(form->brushSlots[2].hardness, 0, 254);
    f.SetBrushParams(size / 2, 255, 0, 0, 0);
    f.SetBrushParams(size / 2, h, form->trbBrushOpacity->position(), colour, 1);
    f.SetBrushParams(size / 2, 255, 0, 0, 3);
  }

  struct Tables {
    vz::TBrushTables sel, layer, mask;
  };
  Tables Take() {
    vz::TMyFilter& f = *form->filter;
    return {f.GetSelection().CurrentTables(), f.GetDisplayedLayer().CurrentTables(),
            f.GetStrokeMaskSelection().CurrentTables()};
  }

  bool CheckIdentical() {
    form->trbBrushSize->setPosition(300);
    vz::SeedRandom(7);
    form->trbBrushSize->setPosition(402);
    const Tables window = Take();
    form->trbBrushSize->setPosition(300);
    vz::SeedRandom(7);
    Direct(402);
    const Tables direct = Take();
    return window.sel.Radius == 201 && window.mask.Radius == 201 && SameTables(window.sel, direct.sel) &&
           SameTables(window.layer, direct.layer) && SameTables(window.mask, direct.mask);
  }
};

Scene& TheScene() { return vzbench::TheScene<Scene>(); }

void Ours(benchmark::State& state) {
  Scene& s = TheScene();
  const int a = static_cast<int>(state.range(0));
  const int b = a + 2;
  vz::SeedRandom(5);
  s.form->trbBrushSize->setPosition(b);
  bool toA = true;
  for (auto _ : state) {
    s.form->trbBrushSize->setPosition(toA ? a : b);
    toA = !toA;
  }
  state.counters["identical"] = s.identical ? 1 : 0;
  state.counters["step"] = s.step;
}

void Ref(benchmark::State& state) {
  Scene& s = TheScene();
  const int a = static_cast<int>(state.range(0));
  const int b = a + 2;
  vz::SeedRandom(5);
  s.Direct(b);
  bool toA = true;
  for (auto _ : state) {
    s.Direct(toA ? a : b);
    toA = !toA;
  }
  state.counters["identical"] = s.identical ? 1 : 0;
  state.counters["step"] = s.step;
}

}  // namespace

BENCHMARK(Ours)->Name("brush_size/ours")->Unit(benchmark::kMillisecond)->Arg(20)->Arg(400)->Arg(998);
BENCHMARK(Ref)->Name("brush_size/ref")->Unit(benchmark::kMillisecond)->Arg(20)->Arg(400)->Arg(998);

// The window goes before the application object.
int main(int argc, char** argv) {
  return vzbench::RunWindowBenchmarks(argc, argv, [] { vzbench::DropScene<Scene>(); });
}
