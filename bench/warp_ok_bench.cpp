// The warping workspace's OK on the real main window (offscreen, a 1920 x
// 1080 screen) over a 6000 x 4000 picture (gradient plus noise) fitted to the
// view, with the workspace open (a 1620 x 1080 proxy). The field carries a
// smooth fractional displacement over the whole proxy (dx = 6 sin(2 pi y /
// 300) + 0.37, dy = 6 cos(2 pi x / 250) - 0.21), the changed area is the
// whole proxy and warpLayer is rendered from it.
//   warp_ok/ours    btnOK_iwarpClick to its return; between iterations,
//                   outside the timing: Undo(1) and reopening with the same
//                   field
//   warp_ok/ref     cv::remap INTER_CUBIC, BORDER_REPLICATE of the same
//                   picture as CV_8UC3 with CV_32FC1 maps carrying the same
//                   displacement at full size (built outside the timing)
//   warp_ok/apply   ApplyWarp alone (its history step prepared and aborted
//                   outside the timing): the OK's share, beside the rest
//                   (history, the rebuilt original, the redraws)
//   warp_full_render/ours  a full RenderWarpView of Image1's client, smoothed,
//                   at the workspace zoom (argument 0) and at half of it (1)
//   warp_full_render/ref   QPainter::drawImage with SmoothPixmapTransform of
//                   a Format_RGB32 copy of the proxy at the same zoom and origin
//   redeye_release/ours  one red-eye bar release (PreviewRedEye with
//                   re-measure) on a 6000 x 4000 picture at the fit zoom
//                   with two marks and expand 3; no peer
// Threads: VZ_THREADS or all cores, cv::setNumThreads matching.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <QElapsedTimer>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/helpers/window_bench_main.h"
#include "bench/helpers/window_scene.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "panels/warp_view.h"
#include "platform/settings_store.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/warp_field.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;

int Threads() {
  if (const char* v = std::getenv("VZ_THREADS")) {
    const int n = std::atoi(v);
    if (n > 0) return n;
  }
  return omp_get_num_procs();
}

double Dx(double y) { return 6 * std::sin(2 * std::numbers::pi * y / 300.0) + 0.37; }
double Dy(double x) { return 6 * std::cos(2 * std::numbers::pi * x / 250.0) - 0.21; }

struct Scene {
  QTemporaryDir dir;
  std::unique_ptr<vz::SettingsStore> store;
  std::unique_ptr<vz::TForm1> form;
  bool redEye = false;

  Scene() {
    store = std::make_unique<vz::SettingsStore>(dir.filePath("GlimoraVestaZide.conf"));
    form = vzbench::StartSettledWindow(*store);
    Load(vzbench::GradientNoisePlanes(kW, kH).ToImage());
  }
  void Load(const QImage& picture) {
    const QString path = dir.filePath("picture.bmp");
    picture.save(path, "BMP");
    if (form->filter) form->filter->Modified = false;
    form->LoadImage(path);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    form->FitToView();
  }
  // Opens the workspace and gives it the benchmark's field over the whole proxy.
  void OpenWithField() {
    form->PageControl1->setCurrentIndex(2);
    form->btnImageWarpingClick(form->btnImageWarping);
    QCoreApplication::processEvents();
    vz::TVectorArray& f = form->warpField->Field();
    const int w = form->warpArea.width, h = form->warpArea.height;
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        f.X[x][y] = float(Dx(y));
        f.Y[x][y] = float(Dy(x));
      }
    form->warpArea.changed = vz::TRect{0, 0, w, h};
    form->warpLayer->RenderWarp(*form->warpField, *form->warpSourceLayer, form->warpArea.changed, 0, 0, 1.0, 1);
  }
};

Scene& TheScene() { return vzbench::TheScene<Scene>(); }

void Ours(benchmark::State& state) {
  Scene& s = TheScene();
  omp_set_num_threads(Threads());
  for (auto _ : state) {
    s.OpenWithField();
    QElapsedTimer t;
    t.start();
    s.form->btnOK_iwarpClick();
    const double sec = t.nsecsElapsed() / 1e9;
    state.SetIterationTime(sec);
    s.form->filter->Undo(1);
    s.form->FillHistoryList();
  }
  state.counters["threads"] = Threads();
  state.counters["proxy_w"] = s.form->warpArea.width;
}

void Apply(benchmark::State& state) {
  Scene& s = TheScene();
  omp_set_num_threads(Threads());
  s.OpenWithField();
  vz::TMyFilter& f = *s.form->filter;
  const int32_t pct = vz::WarpProxyPercent(std::max(kW, kH));
  for (auto _ : state) {
    f.PrepareHistoryEvent(f.GetDisplayCode());
    QElapsedTimer t;
    t.start();
    f.ApplyWarp(*s.form->warpField, s.form->warpArea.changed, s.form->warpSourceRect.Left, s.form->warpSourceRect.Top,
                pct / 100.0, true);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    f.AbortHistoryEvent(f.GetDisplayCode());
  }
  s.form->btnCancel_iwarpClick();
  state.counters["threads"] = Threads();
}

struct Peer {
  cv::Mat src, mapX, mapY, dst;
  Peer() {
    const vzbench::GradientNoisePlanes p(kW, kH);
    src = cv::Mat(kH, kW, CV_8UC3);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t i = size_t(y) * kW + size_t(x);
        src.at<cv::Vec3b>(y, x) = cv::Vec3b(p.b[i], p.g[i], p.r[i]);
      }
    // The proxy's displacement at full size: proxy pixels are 1 / s picture
    // pixels.
    const double s = 0.27;
    mapX = cv::Mat(kH, kW, CV_32FC1);
    mapY = cv::Mat(kH, kW, CV_32FC1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        mapX.at<float>(y, x) = float(x + Dx(y * s) / s);
        mapY.at<float>(y, x) = float(y + Dy(x * s) / s);
      }
  }
};

void Ref(benchmark::State& state) {
  static Peer peer;
  cv::setNumThreads(Threads());
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    cv::remap(peer.src, peer.dst, peer.mapX, peer.mapY, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
  state.counters["threads"] = Threads();
}

// ---- full view renders --------------------------------------------------------------------------
int32_t RenderZoom(const Scene& s, const benchmark::State& state) {
  return state.range(0) == 0 ? s.form->zoomPercent : std::max(1, s.form->zoomPercent / 2);
}

void FullRender(benchmark::State& state) {
  Scene& s = TheScene();
  omp_set_num_threads(Threads());
  s.OpenWithField();
  const int32_t zoom = RenderZoom(s, state);
  const vz::TRect client{0, 0, s.form->Image1->width(), s.form->Image1->height()};
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    s.form->RenderWarpView(s.form->Image1, zoom, s.form->viewOrigin, client, false, true, false);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
  state.counters["zoom"] = zoom;
  state.counters["client_w"] = client.Right;
  s.form->btnCancel_iwarpClick();
}

void FullRenderRef(benchmark::State& state) {
  Scene& s = TheScene();
  s.OpenWithField();
  const int32_t zoom = RenderZoom(s, state);
  const vz::TKelLayer& l = *s.form->warpLayer;
  QImage proxy(l.Width(), l.Height(), QImage::Format_RGB32);
  for (int y = 0; y < l.Height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(proxy.scanLine(y));
    for (int x = 0; x < l.Width(); ++x) row[x] = qRgb(l.R.GetPixel(x, y), l.G.GetPixel(x, y), l.B.GetPixel(x, y));
  }
  QImage target(s.form->Image1->width(), s.form->Image1->height(), QImage::Format_RGB32);
  const QRectF to(s.form->viewOrigin.X, s.form->viewOrigin.Y, l.Width() * zoom / 100.0, l.Height() * zoom / 100.0);
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    QPainter p(&target);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(target.rect(), QColor(127, 127, 127));
    p.drawImage(to, proxy);
    p.end();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
  state.counters["zoom"] = zoom;
  s.form->btnCancel_iwarpClick();
}

// ---- red eye ------------------------------------------------------------------------------------
QImage RedEyePicture() {
  QImage img = vzbench::GradientNoisePlanes(kW, kH).ToImage();
  for (const QPoint e : {QPoint(2400, 1800), QPoint(3600, 1800)})
    for (int y = e.y() - 90; y <= e.y() + 90; ++y)
      for (int x = e.x() - 90; x <= e.x() + 90; ++x) {
        const int d2 = (x - e.x()) * (x - e.x()) + (y - e.y()) * (y - e.y());
        if (d2 <= 40 * 40)
          img.setPixel(x, y, qRgb(200, 40, 40));
        else if (d2 <= 90 * 90)
          img.setPixel(x, y, qRgb(70, 45, 35));
      }
  return img;
}

void RedEyeRelease(benchmark::State& state) {
  Scene& s = TheScene();
  omp_set_num_threads(Threads());
  if (!s.redEye) {
    s.Load(RedEyePicture());
    s.redEye = true;
    s.form->PageControl1->setCurrentIndex(2);
    s.form->btnRedEyeClick(s.form->btnRedEye);
    const int zoom = s.form->zoomPercent;
    const vz::TPoint o = s.form->viewOrigin;
    for (const vz::TPoint e : {vz::TPoint{2400, 1800}, vz::TPoint{3600, 1800}}) {
      vz::TRedEyeMark mark;
      mark.screen = {o.X + e.X * zoom / 100, o.Y + e.Y * zoom / 100};
      s.form->toolPoints.redEyeMarks.push_back(mark);
    }
    s.form->toolPoints.redEyeMarkCount = 2;
    s.form->EnableRedEyeControls();
    s.form->trbExpand->setPosition(3);
  }
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    s.form->PreviewRedEye(true);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
  state.counters["threads"] = Threads();
  state.counters["zoom"] = s.form->zoomPercent;
  state.counters["measure"] = s.form->toolPoints.redEyeMeasure;
}

}  // namespace

BENCHMARK(FullRender)
    ->Name("warp_full_render/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10);
BENCHMARK(FullRenderRef)
    ->Name("warp_full_render/ref")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10);
BENCHMARK(Ours)->Name("warp_ok/ours")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Ref)->Name("warp_ok/ref")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Apply)->Name("warp_ok/apply")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RedEyeRelease)->Name("redeye_release/ours")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  return vzbench::RunWindowBenchmarks(argc, argv, [] { vzbench::DropScene<Scene>(); });
}
