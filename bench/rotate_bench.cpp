// The quarter turns on the real main window (offscreen, one 1920 x 1080
// screen): a deterministic 6000 x 4000 picture at step 1 with a main
// selection, at the fit zoom, colour management off.
//   rotate/ours     ActRotateCWExecute and ActRotateCCWExecute, alternating
//   rotate/ref      cv::rotate (ROTATE_90_CLOCKWISE) of every distinct 8-bit
//                   plane that the turn writes, summed
//   rotate_engine   the engine's Rotate90 alone (no target)
//   rotate_redraw   the full redraw after a turn (no target)
//   rotate_outline  the outline rebuilt for the new size (no target)
//   rotate_tool     the rotate tool's release work: RotateDisplayedLayer of
//                   7 degrees inside a history step (no target)
// Counter planes: the distinct planes the turn writes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <vector>

#include "app/startup.h"
#include "bench/helpers/window_bench_main.h"
#include "bench/helpers/window_scene.h"
#include "dialogs/cms_first_time.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "platform/settings_store.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;

struct Scene {
  QTemporaryDir dir;
  std::unique_ptr<vz::SettingsStore> store;
  std::unique_ptr<vz::TForm1> form;
  bool clockwiseNext = true;

  Scene() {
    std::vector<uint8_t> r(size_t(kW) * kH), g(r.size()), b(r.size());
    std::mt19937 rng(5);
    for (size_t i = 0; i < r.size(); ++i) {
      const uint32_t v = rng();
      r[i] = uint8_t(v), g[i] = uint8_t(v >> 8), b[i] = uint8_t(v >> 16);
    }
    store = std::make_unique<vz::SettingsStore>(dir.filePath("GlimoraVestaZide.conf"));
    vz::SetGlobalCMS(nullptr);
    form = vzbench::StartSettledWindow(*store);
    form->filter = vz::TMyFilter::Create(r.data(), g.data(), b.data(), kW, kH, nullptr);
    form->EnableWorkspace(1);
    vz::TKelSelect& sel = form->filter->GetSelection();
    for (int x = 1000; x < 5000; ++x)
      for (int y = 800; y < 3200; ++y) sel.Mask.SetPixel(x, y, 255);
    sel.HasSelection = true;
    form->SyncSelectionBorder();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    form->FitToView();
  }

  // The distinct planes a turn writes (shared planes count once).
  std::vector<const vz::TChannel*> Planes() {
    vz::TMyFilter& f = *form->filter;
    std::vector<const vz::TChannel*> all;
    for (vz::TKelLayer* l : {&f.Original(), &f.Output(), &f.OpenedCopy()})
      for (const vz::TChannel* c : {&l->R, &l->G, &l->B}) all.push_back(c);
    all.push_back(&f.GetSelection().Mask);
    std::vector<const vz::TChannel*> out;
    std::set<const uint8_t*> seen;
    for (const vz::TChannel* c : all)
      if (seen.insert(c->Data()).second) out.push_back(c);
    return out;
  }
};

Scene& TheScene() { return vzbench::TheScene<Scene>(); }

void Ours(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    if (s.clockwiseNext) {
      s.form->ActRotateCWExecute();
    } else {
      s.form->ActRotateCCWExecute();
    }
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    s.clockwiseNext = !s.clockwiseNext;
  }
  state.counters["planes"] = double(s.Planes().size());
}

void Ref(benchmark::State& state) {
  Scene& s = TheScene();
  const std::vector<const vz::TChannel*> planes = s.Planes();
  // The planes are columns of height H: a (W x H) plane is an H-wide,
  // W-high row-major matrix.
  std::vector<cv::Mat> in, out(planes.size());
  for (const vz::TChannel* c : planes)
    in.emplace_back(c->Width(), c->Height(), CV_8UC1, const_cast<uint8_t*>(c->Data()));
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    for (size_t i = 0; i < in.size(); ++i) cv::rotate(in[i], out[i], cv::ROTATE_90_CLOCKWISE);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
  state.counters["planes"] = double(planes.size());
}

void Engine(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    s.form->filter->Rotate90(!s.clockwiseNext);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    s.clockwiseNext = !s.clockwiseNext;
  }
}

void Redraw(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    s.form->RedrawImage(false);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
}

void Outline(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    s.form->RecreateSelectionBorder();
    s.form->SyncSelectionBorder();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
}

void RotateTool(benchmark::State& state) {
  Scene& s = TheScene();
  vz::TMyFilter& f = *s.form->filter;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    f.PrepareHistoryEvent(f.GetDisplayCode());
    f.RotateDisplayedLayer(7.0);
    f.AddHistoryEvent(f.GetDisplayCode(), "Rotate Canvas", 2);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    f.Undo(1);
  }
}

}  // namespace

BENCHMARK(Ours)->Name("rotate/ours")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(Ref)->Name("rotate/ref")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(Engine)->Name("rotate_engine")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(Redraw)->Name("rotate_redraw")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(Outline)->Name("rotate_outline")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(RotateTool)->Name("rotate_tool")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
  return vzbench::RunWindowBenchmarks(argc, argv, [] { vzbench::DropScene<Scene>(); });
}
