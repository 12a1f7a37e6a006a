// Opening a panel of the effect page on the real main window (offscreen, a
// 2560 x 1600 screen, Image1's client area 1920 x 1080) over a 6000 x 4000
// picture opened through LoadImage, with the display transform on. One
// iteration is a click on the opener from the chooser, until the return and
// processEvents(); Cancel runs untimed between iterations.
//   panel_open/ours/<kind>/<zoom>/<threads>  the opener: basic (dust),
//                             sharpen, soften, shadow and highlight
//   panel_open/ref/<kind>/<zoom>/<threads>   one RedrawImage(False) of the
//                             same view (the kind plays no part), the peer
//   reopen/ours/<threads>     a click on the button of the open panel
//   soften_after_sharpen/ours/<threads>  opening Soften while a Sharpen is
//                             pending (a full-size ApplyUnsharp), no target
// Zoom 0 is the fit of the picture; threads 0 is every core, 1 one thread.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <memory>
#include <random>

#include "app/startup.h"
#include "bench/helpers/window_scene.h"
#include "dialogs/cms_first_time.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "platform/settings_store.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/track_bar.h"

namespace {

constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;

struct Scene {
  QTemporaryDir dir;
  std::unique_ptr<vz::SettingsStore> store;
  std::unique_ptr<vz::TForm1> form;
  vz::TmyCMS cms;

  Scene() {
    store = std::make_unique<vz::SettingsStore>(dir.filePath("GlimoraVestaZide.conf"));
    form = vzbench::StartSettledWindow(*store);
    vzbench::SizeImageViewTo(*form, {1920, 1080});
    const QString path = dir.filePath("picture.bmp");
    vzbench::GradientNoisePlanes(kW, kH).ToImage().save(path, "BMP");
    form->LoadImage(path);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    form->PageControl1->setCurrentIndex(2);
    QCoreApplication::processEvents();
    vzbench::PrepareAdobeRgbDisplay(cms, dir);
    vz::SetGlobalCMS(&cms);
  }
  void View(int zoom) {
    if (zoom == 0)
      form->ResetViewForNewImage();
    else
      form->SetZoom(zoom, kW / 2 * zoom / 100, kH / 2 * zoom / 100);
    QCoreApplication::processEvents();
  }
  // A click on the opener. Shadow and highlight's opener, btnMirror, is a
  // hidden button that stays disabled, so a click() would do nothing: its
  // handler is called as the click would call it.
  void ClickOpener(int kind) {
    switch (kind) {
      case 0:
        form->btnDust->click();
        break;
      case 1:
        form->btnUnsharp->click();
        break;
      case 2:
        form->btnSoftBlur->click();
        break;
      default:
        form->btnMirrorClick(form->btnMirror);
        break;
    }
  }
  void Cancel(int kind) {
    switch (kind) {
      case 0:
        form->btnCancelEffect2Click();
        break;
      case 1:
        form->btnCancelEffect1Click();
        break;
      case 2:
        form->btnCancelEffect3Click();
        break;
      default:
        form->btnCancelLevelsClick();
        break;
    }
    QCoreApplication::processEvents();
  }
};

void Threads(int64_t one) { omp_set_num_threads(one ? 1 : omp_get_num_procs()); }

Scene& TheScene() { return vzbench::TheScene<Scene>(); }

// Arguments: kind (0 basic, 1 sharpen, 2 soften, 3 shadow and highlight),
// zoom (0 fit).
void Open(benchmark::State& state) {
  Scene& s = TheScene();
  const int kind = int(state.range(0));
  s.View(int(state.range(1)));
  Threads(state.range(2));
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    s.ClickOpener(kind);
    QCoreApplication::processEvents();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    s.Cancel(kind);
  }
}

void Redraw(benchmark::State& state) {
  Scene& s = TheScene();
  s.View(int(state.range(1)));
  Threads(state.range(2));
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    s.form->RedrawImage(false);
    QCoreApplication::processEvents();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
}

void Reopen(benchmark::State& state) {
  Scene& s = TheScene();
  s.View(100);
  Threads(state.range(0));
  s.form->btnDust->click();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    s.form->btnDust->click();
    QCoreApplication::processEvents();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
  s.Cancel(0);
}

void SoftenAfterSharpen(benchmark::State& state) {
  Scene& s = TheScene();
  s.View(100);
  Threads(state.range(0));
  for (auto _ : state) {
    s.form->btnUnsharp->click();
    s.form->trbAmountUnsharp->setPosition(s.form->trbAmountUnsharp->max());
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    s.form->btnSoftBlur->click();
    QCoreApplication::processEvents();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    s.Cancel(2);
    s.form->filter->Undo(1);
  }
}

void KindArgs(benchmark::internal::Benchmark* b) {
  for (int kind : {0, 1, 2, 3})
    for (int zoom : {100, 0})
      for (int threads : {0, 1}) b->Args({kind, zoom, threads});
}

}  // namespace

BENCHMARK(Open)
    ->Name("panel_open/ours")
    ->Apply(KindArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(Redraw)
    ->Name("panel_open/ref")
    ->Apply(KindArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(Reopen)->Name("reopen/ours")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SoftenAfterSharpen)
    ->Name("soften_after_sharpen/ours")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

int main(int argc, char** argv) {
  QTemporaryDir config;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    const QString path = config.filePath("screen.json");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
      f.write(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 2560, "height": 1600,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    f.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toLocal8Bit());
  }
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Marvane");
  QCoreApplication::setApplicationName("GlimoraVestaZide");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vz::SetGlobalCMS(nullptr);
  vzbench::DropScene<Scene>();
  return 0;
}
