// One slider change on the Retouch tab of the real main window (offscreen,
// a 2560 x 1600 screen, Image1's client area 1920 x 1080) over the 6000 x
// 4000 portrait of the retouch benchmark, opened through LoadImage untimed,
// the face ellipse selected and the controls derived for a face width of
// 1800, the display transform on (compatibleWithAdobeRGB1998 to sRGB).
//
// One iteration moves a bar to the other of two positions (skin size 42 and
// 43, smoothness 15 and 16), runs its release handler and processEvents(), so
// that the repaint is inside the timing.
//   retouch_<bar>_<zoom>/ours   the window
//   retouch_<bar>_<zoom>/ref    the engine alone: UpdateRetouchPreview with
//                               the same flag on a preview engine of the
//                               same region
//   redraw_<zoom>/ours          one RedrawImage(False) of the same view
//   preview_paint_<zoom>/ours   the paint of the preview engine into Image1
//                               alone (the window's share includes it)
//   first_preview_<zoom>/ours   the first preview after a face selection (a
//                               new engine, both layers), no target
// Zoom 0 is the fit of the picture; 100 is centred on the face. Every case
// runs at every core (last argument 0) and at one thread (1).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/startup.h"
#include "bench/helpers/window_scene.h"
#include "dialogs/cms_first_time.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "panels/retouch_math.h"
#include "platform/core/globals.h"
#include "platform/core/random.h"
#include "platform/settings_store.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/track_bar.h"

namespace {

constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;
constexpr int32_t kFaceX = 3000, kFaceY = 2000, kFaceRx = 900, kFaceRy = 1200;

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The portrait of the retouch benchmark: background gradient with noise, a
// skin-toned face ellipse with shading and pore noise, eyes and a mouth.
QImage MakePortrait() {
  QImage img(kW, kH, QImage::Format_RGB32);
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  for (int32_t y = 0; y < kH; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int32_t x = 0; x < kW; ++x) {
      const double dx = double(x - kFaceX) / kFaceRx, dy = double(y - kFaceY) / kFaceRy;
      double R, G, B;
      if (dx * dx + dy * dy <= 1.0) {
        const double shade = 18.0 * std::sin(x / 310.0) * std::cos(y / 270.0) - 25.0 * dy;
        const double pore = 7.0 * noise(rng);
        R = 214 + shade + pore, G = 168 + shade * 0.9 + pore, B = 140 + shade * 0.8 + pore;
        const double ex1 = double(x - (kFaceX - 330)) / 150, ex2 = double(x - (kFaceX + 330)) / 150;
        const double ey = double(y - (kFaceY - 250)) / 70;
        if (ex1 * ex1 + ey * ey <= 1.0 || ex2 * ex2 + ey * ey <= 1.0) R = 40 + pore, G = 30 + pore, B = 28 + pore;
        if (std::abs(y - (kFaceY + 600)) < 45 && std::abs(x - kFaceX) < 320) R = 190 + pore, G = 50 + pore, B = 60;
      } else {
        const double n2 = 10.0 * noise(rng);
        R = 60 + 80.0 * x / kW + n2, G = 90 + 60.0 * y / kH + n2, B = 120 + n2;
      }
      row[x] = qRgb(Clamp(R), Clamp(G), Clamp(B));
    }
  }
  return img;
}

void SelectEllipse(vz::TKelSelect& sel) {
  sel.Clear();
  vz::TBoolArray& hard = *sel.HardMask();
  uint8_t* mask = sel.Mask.MutableData();
  const int32_t h = sel.Height();
  for (int32_t x = kFaceX - kFaceRx; x <= kFaceX + kFaceRx; ++x)
    for (int32_t y = kFaceY - kFaceRy; y <= kFaceY + kFaceRy; ++y) {
      const double dx = double(x - kFaceX) / kFaceRx, dy = double(y - kFaceY) / kFaceRy;
      if (dx * dx + dy * dy <= 1.0) {
        mask[std::size_t(x) * h + y] = 255;
        hard[std::size_t(x)][y] = 1;
      }
    }
  sel.HasSelection = true;
}

struct Scene {
  QTemporaryDir dir;
  std::unique_ptr<vz::SettingsStore> store;
  std::unique_ptr<vz::TForm1> form;
  vz::TmyCMS cms;

  Scene() {
    store = std::make_unique<vz::SettingsStore>(dir.filePath("GlimoraVestaZide.conf"));
    form = vzbench::StartSettledWindow(*store);
    // Image1's client area 1920 x 1080.
    vzbench::SizeImageViewTo(*form, {1920, 1080});
    const QString path = dir.filePath("portrait.bmp");
    MakePortrait().save(path, "BMP");
    form->LoadImage(path);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    SelectEllipse(form->filter->GetSelection());
    form->DeriveRetouchControls(1800, true);
    vzbench::PrepareAdobeRgbDisplay(cms, dir);
    vz::SetGlobalCMS(&cms);
  }

  void View(int zoom) {
    if (zoom == 0) {
      form->ResetViewForNewImage();
    } else {
      form->SetZoom(zoom, kFaceX * zoom / 100, kFaceY * zoom / 100);
    }
    QCoreApplication::processEvents();
  }
};

Scene& TheScene() { return vzbench::TheScene<Scene>(); }

void Threads(int64_t one) { omp_set_num_threads(one ? 1 : omp_get_num_procs()); }

vz::TrackBar* Bar(Scene& s, int which) { return which == 0 ? s.form->trbSkinSize : s.form->trbSmoothness; }
int Position(int which, int64_t i) { return which == 0 ? 42 + int(i & 1) : 15 + int(i & 1); }

// Arguments: bar (0 skin size, 1 smoothness), zoom (0 fit).
void Window(benchmark::State& state) {
  Scene& s = TheScene();
  const int which = int(state.range(0));
  s.View(int(state.range(1)));
  Threads(state.range(2));
  s.form->RerunRetouch();  // the preview engine of this view
  int64_t i = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    Bar(s, which)->setPosition(Position(which, ++i));
    s.form->RerunRetouch();  // the bar's release
    QCoreApplication::processEvents();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
}

// The engine alone on an engine of the same region with the same flag.
void Engine(benchmark::State& state) {
  Scene& s = TheScene();
  const int which = int(state.range(0));
  const int zoom = std::max(1, int(state.range(1)));
  s.View(int(state.range(1)));
  Threads(state.range(2));
  s.form->RerunRetouch();
  vz::TMyFilter& doc = *s.form->filter;
  const int32_t z = s.form->zoomPercent;
  const int32_t vw = s.form->Image1->width(), vh = s.form->Image1->height();
  int32_t w = vw, h = vh;
  vz::TPoint origin = s.form->viewOrigin;
  if (z > 100) {
    const vz::TRect region = vz::retouch::ZoomedRegion(z, origin, vw, vh);
    w = int32_t(region.Width()), h = int32_t(region.Height());
    origin = {region.Left, region.Top};
  }
  QImage bitmap(w, h, QImage::Format_RGB32);
  std::vector<uint8_t> mask(size_t(w) * h);
  doc.PaintView(bitmap, mask, z > 100 ? 100 : z, origin, vz::TRect{0, 0, w, h}, false, z <= 100, -1, true);
  std::vector<uint8_t> r, g, b;
  vz::SplitBitmapToPlanes(bitmap, r, g, b);
  auto engine = vz::TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr);
  engine->SelectAll();
  engine->GetSelection().LoadFromBytes(mask.data(), mask.size(), w, h);
  const vz::TRetouchParams read = doc.RetouchParams();
  const double ratio = vz::retouch::PreviewRatio(read, s.form->faceWidth, doc.GetSelectionBounds());
  vz::retouch::PreviewScaling sc = vz::retouch::ScaleForPreview(read, z, s.form->faceWidth);
  engine->SetRetouchParams(sc.params);
  engine->UpdateRetouchPreview(sc.percent, ratio);
  int64_t i = 0;
  for (auto _ : state) {
    const int p = Position(which, ++i);
    vz::TRetouchParams q = read;
    if (which == 0) {
      q.prLR = p / 10.0;
      vz::Globals().RetouchDetailDirty = true;
    } else {
      q.prBR = p;  // a changed base
      vz::Globals().RetouchBaseDirty = true;
    }
    sc = vz::retouch::ScaleForPreview(q, z, s.form->faceWidth);
    QElapsedTimer t;
    t.start();
    engine->SetRetouchParams(sc.params);
    engine->UpdateRetouchPreview(sc.percent, ratio);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
  (void)zoom;
}

void Redraw(benchmark::State& state) {
  Scene& s = TheScene();
  s.View(int(state.range(0)));
  Threads(state.range(1));
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    s.form->RedrawImage(false);
    QCoreApplication::processEvents();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
}

void PreviewPaint(benchmark::State& state) {
  Scene& s = TheScene();
  s.View(int(state.range(0)));
  Threads(state.range(1));
  s.form->RerunRetouch();
  const int32_t z = s.form->zoomPercent;
  const vz::TRect client{0, 0, s.form->Image1->width(), s.form->Image1->height()};
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    s.form->previewFilter->PaintView(s.form->Image1->Bitmap(), {}, z > 100 ? z : 100, vz::TPoint{0, 0}, client, false,
                                     false, -1, false);
    s.form->Image1->update();
    QCoreApplication::processEvents();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
}

void FirstPreview(benchmark::State& state) {
  Scene& s = TheScene();
  s.View(int(state.range(0)));
  Threads(state.range(1));
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    s.form->previewFilter.reset();  // as after a face selection: a new engine, both layers
    vz::Globals().RetouchBaseDirty = vz::Globals().RetouchDetailDirty = true;
    s.form->RerunRetouch();
    QCoreApplication::processEvents();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
}

void ZoomArgs(benchmark::internal::Benchmark* b) {
  for (int which : {0, 1})
    for (int zoom : {0, 100, 200})
      for (int threads : {0, 1}) b->Args({which, zoom, threads});
}
void ViewArgs(benchmark::internal::Benchmark* b) {
  for (int zoom : {0, 100, 200})
    for (int threads : {0, 1}) b->Args({zoom, threads});
}

}  // namespace

BENCHMARK(Window)
    ->Name("retouch_slider/ours")
    ->Apply(ZoomArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
BENCHMARK(Engine)
    ->Name("retouch_slider/ref")
    ->Apply(ZoomArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
BENCHMARK(Redraw)->Name("redraw/ours")->Apply(ViewArgs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(PreviewPaint)
    ->Name("preview_paint/ours")
    ->Apply(ViewArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
BENCHMARK(FirstPreview)
    ->Name("first_preview/ours")
    ->Apply(ViewArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv) {
  // A 2560 x 1600 offscreen screen unless the caller chose a platform.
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
