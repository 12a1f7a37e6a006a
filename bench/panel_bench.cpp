// The tone and effect panels on the real main window (offscreen, a 2560 x
// 1600 screen, Image1's client area 1920 x 1080) over a 6000 x 4000 picture
// (gradient plus noise) opened through LoadImage, zoom 100 around the
// centre, colour management off.
//   preview_<case>/ours  one control change as the user makes it (a bar's
//                        release or an edit's key-up) to the repainted
//                        Image1, processEvents() inside the timing
//   preview_<case>/ref   the same engine calls made directly on the same
//                        view buffer: RestoreEffectTarget (and
//                        RestorePreviewBackup for soften), the operation,
//                        PaintView of source 5 into a 1920 x 1080 QImage
//   ok_<case>/ours       the OK click on the whole layer, to the handler's
//                        return (no selection)
//   ok_<case>/ref        the engine steps without the window: prepare, the
//                        operation on target 1, RecreateOriginalFromOutput,
//                        AddHistoryEvent
//   ok_<case>/opencv     the OpenCV peer on CV_8UC3 pixels converted outside
//                        the timing
// Cases: levels (gamma), sepia (hue), sharpen (amount, reapplied), dust
// (radius 1 and 5), soften (radius), shadow/highlight (strength only), and
// Black & White among the OK cases.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>

#include "app/startup.h"
#include "bench/helpers/window_scene.h"
#include "dialogs/cms_first_time.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "platform/settings_store.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"

namespace {

constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;

struct Scene {
  QTemporaryDir dir;
  std::unique_ptr<vz::SettingsStore> store;
  std::unique_ptr<vz::TForm1> form;
  cv::Mat bgr;

  Scene() {
    store = std::make_unique<vz::SettingsStore>(dir.filePath("GlimoraVestaZide.conf"));
    form = vzbench::StartSettledWindow(*store);
    vzbench::SizeImageViewTo(*form, {1920, 1080});
    if (form->Image1->width() != 1920 || form->Image1->height() != 1080)
      throw std::runtime_error("Image1 is not 1920 x 1080");
    const QString path = dir.filePath("picture.bmp");
    const QImage picture = vzbench::GradientNoisePlanes(kW, kH).ToImage();
    picture.save(path, "BMP");
    form->LoadImage(path);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    form->SetZoom(100, kW / 2, kH / 2);
    QCoreApplication::processEvents();
    const QImage rgb = picture.convertToFormat(QImage::Format_BGR888);
    bgr = cv::Mat(kH, kW, CV_8UC3, const_cast<uchar*>(rgb.constBits()), rgb.bytesPerLine()).clone();
  }
  void Page(int page) {
    form->PageControl1->setCurrentIndex(page);
    QCoreApplication::processEvents();
  }
  // The direct path's paint of the view buffer.
  void PaintDirect(QImage& out) {
    const vz::TPoint o = form->viewOrigin;
    form->filter->PaintView(out, {}, 100, vz::TPoint{std::max(0, o.X), std::max(0, o.Y)}, vz::TRect{0, 0, 1920, 1080},
                            false, false, 5, true);
  }
};

std::unique_ptr<Scene>& SceneSlot() {
  static std::unique_ptr<Scene> scene;
  return scene;
}
Scene& TheScene() {
  if (!SceneSlot()) SceneSlot() = std::make_unique<Scene>();
  return *SceneSlot();
}

void Release(vz::TrackBar* bar) {
  emit bar->mouseUp(0, 0, Qt::LeftButton);
  QCoreApplication::processEvents();
}

// ---- live previews --------------------------------------------------------------------------
enum Case { kLevels, kSepia, kSharpen, kDust1, kDust5, kSoften, kShadow };

void OpenCase(Scene& s, int c) {
  vz::TForm1& f = *s.form;
  switch (c) {
    case kLevels:
      s.Page(1);
      f.btnLevels->click();
      break;
    case kSepia:
      s.Page(2);
      f.btnSepia->click();
      break;
    case kSharpen:
      s.Page(2);
      f.btnUnsharp->click();
      break;
    case kDust1:
    case kDust5:
      s.Page(2);
      f.btnDust->click();
      f.trbRadiusDust->setPosition(c == kDust1 ? 1 : 5);
      break;
    case kSoften:
      s.Page(2);
      f.btnSoftBlur->click();
      break;
    default:
      s.Page(2);
      f.btnMirrorClick(f.btnMirror);
      break;
  }
  QCoreApplication::processEvents();
}

void CloseCase(Scene& s, int c) {
  vz::TForm1& f = *s.form;
  switch (c) {
    case kSharpen:
      f.btnCancelEffect1Click();
      break;
    case kDust1:
    case kDust5:
      f.btnCancelEffect2Click();
      break;
    case kSoften:
      f.btnCancelEffect3Click();
      break;
    default:
      f.btnCancelLevelsClick();
      break;
  }
  QCoreApplication::processEvents();
}

// One control change as the user makes it.
void Change(Scene& s, int c, int i) {
  vz::TForm1& f = *s.form;
  switch (c) {
    case kLevels:
      f.trbGamma->setPosition(i % 2 ? 108 : 300);
      Release(f.trbGamma);
      break;
    case kSepia:
      f.trbHue->setPosition(i % 2 ? 30 : 60);
      Release(f.trbHue);
      break;
    case kSharpen:
      f.trbAmountUnsharp->setPosition(i % 2 ? 98 : 150);
      Release(f.trbAmountUnsharp);
      break;
    case kDust1:
    case kDust5:
      f.trbThresholdDust->setPosition(i % 2 ? 10 : 20);
      Release(f.trbThresholdDust);
      break;
    case kSoften:
      f.trbRadiusSoft->setPosition(i % 2 ? 100 : 120);
      Release(f.trbRadiusSoft);
      break;
    default:
      f.trbAmount->setPosition(i % 2 ? 50 : 60);
      Release(f.trbAmount);
      break;
  }
}

// The same engine calls made directly.
void Direct(Scene& s, int c, QImage& out) {
  vz::TForm1& f = *s.form;
  vz::TMyFilter& e = *f.filter;
  e.RestoreEffectTarget();
  switch (c) {
    case kLevels:
      e.ApplyLevels(0, 255, 0, 255, {}, {}, {}, 0.5, 5);
      break;
    case kSepia:
      e.ApplySepia(30, 25, 0, 5);
      break;
    case kSharpen:
      e.PreviewUnsharp(1, false, 3.0, 0.5, 1.0);
      break;
    case kDust1:
    case kDust5:
      e.ApplyDustRemoval(c == kDust1 ? 1 : 5, 10, 5);
      break;
    case kSoften:
      e.RestorePreviewBackup();
      e.PreviewSoftBlur(1, 0, 10.0, 0.3, 0, 1.0);
      break;
    default: {
      vz::TMyFilter::TShadowHighlightSettings st;
      st.Radius = 60;
      st.Shadow.Points = {0, 100, 100, 200};
      st.Shadow.Gamma = 0.2;
      st.Shadow.Opacity = 0.5;
      st.Highlight.Points = {55, 155, 155, 255};
      st.Highlight.Gamma = 1.11;
      e.PreviewShadowHighlight(st, 1.0, true, false, false, false, false);
      break;
    }
  }
  s.PaintDirect(out);
}

void PreviewOurs(benchmark::State& state) {
  Scene& s = TheScene();
  const int c = int(state.range(0));
  OpenCase(s, c);
  int i = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    Change(s, c, ++i);
    QCoreApplication::processEvents();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
  CloseCase(s, c);
}

void PreviewRef(benchmark::State& state) {
  Scene& s = TheScene();
  const int c = int(state.range(0));
  OpenCase(s, c);
  QImage out(1920, 1080, QImage::Format_RGB32);
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    Direct(s, c, out);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
  CloseCase(s, c);
}

// ---- OK on the whole layer ----------------------------------------------------------------
enum OkCase { kOkLevels, kOkSepia, kOkDust, kOkBlackWhite };

void OkOurs(benchmark::State& state) {
  Scene& s = TheScene();
  vz::TForm1& f = *s.form;
  const int c = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    if (c != kOkBlackWhite) OpenCase(s, c == kOkLevels ? kLevels : c == kOkSepia ? kSepia : kDust1);
    state.ResumeTiming();
    QElapsedTimer t;
    t.start();
    switch (c) {
      case kOkLevels:
        f.btnOKLevelsClick();
        break;
      case kOkSepia:
        f.btnOK_SepiaClick();
        break;
      case kOkDust:
        f.btnOkDustClick();
        break;
      default:
        f.btnBlackWhiteClick();
        break;
    }
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    f.filter->Undo(1);
    QCoreApplication::processEvents();
  }
}

void OkRef(benchmark::State& state) {
  Scene& s = TheScene();
  vz::TMyFilter& e = *s.form->filter;
  const int c = int(state.range(0));
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    e.PrepareHistoryEvent(1);
    switch (c) {
      case kOkLevels:
        e.SelectAll();
        e.ApplyLevels(0, 255, 0, 255, {}, {}, {}, 1.0, 1);
        break;
      case kOkSepia:
        e.ApplySepia(30, 25, 0, 1);
        break;
      case kOkDust:
        e.ApplyDustRemoval(1, 10, 1);
        break;
      default:
        e.SelectAll();
        e.Desaturate(1);
        break;
    }
    e.RecreateOriginalFromOutput();
    e.AddHistoryEvent(1, "step", 2);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    e.Undo(1);
    e.ClearSelection();
  }
}

void OkOpenCv(benchmark::State& state) {
  Scene& s = TheScene();
  const int c = int(state.range(0));
  cv::Mat out, tmp;
  cv::Mat lut(1, 256, CV_8UC3);
  for (int i = 0; i < 256; ++i) lut.at<cv::Vec3b>(0, i) = cv::Vec3b(uchar(i), uchar(255 - i), uchar(i / 2));
  for (auto _ : state) {
    switch (c) {
      case kOkLevels:
        cv::LUT(s.bgr, lut, out);
        break;
      case kOkSepia:
        cv::cvtColor(s.bgr, tmp, cv::COLOR_BGR2HLS);
        cv::cvtColor(tmp, out, cv::COLOR_HLS2BGR);
        break;
      case kOkDust:
        cv::medianBlur(s.bgr, out, 3);
        break;
      default:
        cv::cvtColor(s.bgr, tmp, cv::COLOR_BGR2GRAY);
        cv::cvtColor(tmp, out, cv::COLOR_GRAY2BGR);
        break;
    }
    benchmark::DoNotOptimize(out.data);
  }
}

void PreviewArgs(benchmark::internal::Benchmark* b) {
  for (int c = kLevels; c <= kShadow; ++c) b->Arg(c);
}
void OkArgs(benchmark::internal::Benchmark* b) {
  for (int c = kOkLevels; c <= kOkBlackWhite; ++c) b->Arg(c);
}

}  // namespace

BENCHMARK(PreviewOurs)
    ->Name("preview/ours")
    ->Apply(PreviewArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
BENCHMARK(PreviewRef)
    ->Name("preview/ref")
    ->Apply(PreviewArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
BENCHMARK(OkOurs)->Name("ok/ours")->Apply(OkArgs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(OkRef)->Name("ok/ref")->Apply(OkArgs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(OkOpenCv)->Name("ok/opencv")->Apply(OkArgs)->Unit(benchmark::kMillisecond)->Iterations(2);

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
  SceneSlot().reset();
  return 0;
}
