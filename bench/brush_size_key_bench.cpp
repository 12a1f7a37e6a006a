// One brush size step on the real main window (offscreen, one 1920 x 1080
// screen) over a deterministic 6000 x 4000 picture opened through LoadImage,
// the brush (code 2) current and the default random source seeded. Each case
// alternates two sizes, so that every step rebuilds the brush tables:
// 100 <-> 125, 400 <-> 500 and 800 <-> 1000.
//   key/ours/<a>    "]" then "[" sent through windowHandle(), each followed
//                   by processEvents() (one step per iteration)
//   poll/ours/<a>   the brush options window shown and active: its size bar
//                   set, then one tick of the main window's poll
//   key/ref/<a>, poll/ref/<a>
//                   the engine's SetBrushParams calls that one step of that
//                   path makes, recorded once through the canvas engine seam
//                   and replayed directly on the same document
// Counters: "calls" (SetBrushParams calls per step) and "identical" (1 when,
// from the same state and seed, the brush tables of the selection, the
// displayed layer and the stroke mask after a window step equal bit for bit
// those after the replayed calls; checked once per case, untimed).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/startup.h"
#include "bench/helpers/brush_tables.h"
#include "bench/helpers/window_bench_main.h"
#include "bench/helpers/window_scene.h"
#include "dialogs/brush_options.h"
#include "dialogs/cms_first_time.h"
#include "dialogs/secondary_forms.h"
#include "engine/my_filter.h"
#include "mainwindow/canvas_engine.h"
#include "mainwindow/form1.h"
#include "mainwindow/recording_canvas_engine.h"
#include "platform/core/random.h"
#include "platform/settings_store.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;

QImage MakePicture() {
  QImage img(kW, kH, QImage::Format_RGB32);
  std::mt19937 rng(11);
  for (int y = 0; y < kH; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < kW; ++x) {
      const int n = int(rng() % 24);
      row[x] = qRgb(180 + n, 140 + n, 120 + n);
    }
  }
  return img;
}

using vzbench::SameTables;

struct BrushCall {
  int32_t radius, hardness, opacity;
  vz::TColor colour;
  uint8_t kind;
};

// "SetBrushParams(r,h,o,c,k)" as the recording engine writes it.
BrushCall ParseCall(const std::string& text) {
  long long v[5] = {};
  std::sscanf(text.c_str(), "SetBrushParams(%lld,%lld,%lld,%lld,%lld)", &v[0], &v[1], &v[2], &v[3], &v[4]);
  return {int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), vz::TColor(v[3]), uint8_t(v[4])};
}

enum class Path { Key, Poll };

struct Scene {
  QTemporaryDir dir;
  std::unique_ptr<vz::SettingsStore> store;
  std::unique_ptr<vz::TForm1> form;

  Scene() {
    store = std::make_unique<vz::SettingsStore>(dir.filePath("GlimoraVestaZide.conf"));
    form = vzbench::StartSettledWindow(*store);
    const QString path = dir.filePath("picture.bmp");
    MakePicture().save(path, "BMP");
    form->LoadImage(path);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    form->SetZoom(100, kW / 2, kH / 2);
    // Start-up seeds the source with the clock: seed it again.
    vz::SeedRandom(7);
    form->actBrushExecute();
    ActivateMain();
  }
  static bool Activate(QWidget* w) {
    w->activateWindow();
    for (int i = 0; i < 500 && QApplication::activeWindow() != w; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return QApplication::activeWindow() == w;
  }
  // Keys act only while the main window is the active one.
  bool ActivateMain() { return Activate(form.get()); }
  // The options window, opened by a right click on the picture, active; the
  // poll is driven by hand.
  bool ActivateOptions() {
    vz::TfrmBrushOptions* w = vz::frmBrushOptions;
    if (!w) return false;
    if (!w->isVisible()) {
      ActivateMain();
      const QPoint at(form->Image1->width() / 2, form->Image1->height() / 2);
      QTest::mousePress(form->Image1, Qt::RightButton, {}, at);
      QTest::mouseRelease(form->Image1, Qt::RightButton, {}, at);
    }
    form->tmrOrigLevelPreview->stop();
    return w->isVisible() && Activate(w);
  }
  int Size() const { return form->trbBrushSize->position(); }
  // One step of a path from the current size to To (the other size of the pair).
  void Step(Path path, int to) {
    if (path == Path::Key) {
      QTest::keyClick(form->windowHandle(), to > Size() ? Qt::Key_BracketRight : Qt::Key_BracketLeft);
      QCoreApplication::processEvents();
    } else {
      vz::frmBrushOptions->trbBrushSize->setPosition(to);
      form->tmrOrigLevelPreviewTimer();
    }
  }
  // The SetBrushParams calls of one step, through the recording seam.
  std::vector<BrushCall> Record(Path path, int to) {
    vz::FilterCanvasEngine inner(form->filter);
    vz::testing::RecordingCanvasEngine recorder(&inner);
    form->SetCanvasEngine(&recorder);
    Step(path, to);
    form->SetCanvasEngine(nullptr);
    std::vector<BrushCall> calls;
    for (const std::string& c : recorder.CallsOf("SetBrushParams")) calls.push_back(ParseCall(c));
    return calls;
  }
  void Replay(const std::vector<BrushCall>& calls) {
    vz::TMyFilter& f = *form->filter;
    for (const BrushCall& c : calls) f.SetBrushParams(c.radius, c.hardness, c.opacity, c.colour, c.kind);
  }
  struct Tables {
    vz::TBrushTables sel, layer, mask;
  };
  Tables Take() {
    vz::TMyFilter& f = *form->filter;
    return {f.GetSelection().CurrentTables(), f.GetDisplayedLayer().CurrentTables(),
            f.GetStrokeMaskSelection().CurrentTables()};
  }
};

Scene& TheScene() { return vzbench::TheScene<Scene>(); }

// The pair of sizes of a case: the argument and the next size "]" gives.
int Other(int a) { return a == 100 ? 125 : a == 400 ? 500 : 1000; }

struct Case {
  bool ready = false;
  bool identical = false;
  std::vector<BrushCall> up, down;  // the calls of a step to the larger / smaller size
};

Case Prepare(Scene& s, Path path, int a) {
  Case c;
  const int b = Other(a);
  if (!(path == Path::Key ? s.ActivateMain() : s.ActivateOptions())) return c;
  s.Step(path, a);
  if (s.Size() != a) s.form->trbBrushSize->setPosition(a);
  c.up = s.Record(path, b);
  c.down = s.Record(path, a);
  if (s.Size() != a || c.up.empty() || c.down.empty()) return c;
  // The window's step and the replayed calls from the same state and seed.
  vz::SeedRandom(7);
  s.Step(path, b);
  const Scene::Tables window = s.Take();
  s.Step(path, a);
  vz::SeedRandom(7);
  s.Replay(c.up);
  const Scene::Tables direct = s.Take();
  s.Replay(c.down);  // the engine back at A, where the controls are
  c.identical = s.Size() == a && window.layer.Radius == b / 2 && SameTables(window.sel, direct.sel) &&
                SameTables(window.layer, direct.layer) && SameTables(window.mask, direct.mask);
  c.ready = true;
  return c;
}

void Ours(benchmark::State& state, Path path) {
  Scene& s = TheScene();
  const int a = int(state.range(0)), b = Other(a);
  const Case c = Prepare(s, path, a);
  if (!c.ready) {
    state.SkipWithError("the window could not be prepared (activation or size)");
    return;
  }
  bool toB = true;
  for (auto _ : state) {
    s.Step(path, toB ? b : a);
    toB = !toB;
  }
  state.counters["calls"] = double(c.up.size());
  state.counters["identical"] = c.identical ? 1 : 0;
}

void Ref(benchmark::State& state, Path path) {
  Scene& s = TheScene();
  const int a = int(state.range(0));
  const Case c = Prepare(s, path, a);
  if (!c.ready) {
    state.SkipWithError("the window could not be prepared (activation or size)");
    return;
  }
  bool toB = true;
  for (auto _ : state) {
    s.Replay(toB ? c.up : c.down);
    toB = !toB;
  }
  state.counters["calls"] = double(c.up.size());
  state.counters["identical"] = c.identical ? 1 : 0;
}

void Register() {
  for (const Path path : {Path::Key, Path::Poll}) {
    const std::string name = path == Path::Key ? "key" : "poll";
    benchmark::RegisterBenchmark((name + "/ours").c_str(), [path](benchmark::State& st) { Ours(st, path); })
        ->Arg(100)
        ->Arg(400)
        ->Arg(800)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/ref").c_str(), [path](benchmark::State& st) { Ref(st, path); })
        ->Arg(100)
        ->Arg(400)
        ->Arg(800)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return vzbench::RunWindowBenchmarks(argc, argv, [] { vzbench::DropScene<Scene>(); });
}
