// The tone and effect panels on the real main window (offscreen, a 2560 x
// 1600 screen, Image1's client area 1920 x 1080) over a 6000 x 4000 picture
// (gradient plus noise) opened through LoadImage, zoom 100 around the
// centre, colour management off unless a case says otherwise.
//
// Every case runs at all cores (threads 0) and at one thread (threads 1),
// both sides of a pair on the same count.
//   preview/ours/<case>/<zoom>/<threads>/<cms>
//        one control change as the user makes it (a bar's release, a click
//        on the picture) to the repainted Image1, processEvents() inside
//   preview/ref/<case>/<zoom>/<threads>/<cms>
//        the same engine calls made directly on the same view buffer:
//        RestoreEffectTarget (and RestorePreviewBackup for soften), the
//        operation with the panel's current values, PaintView of source 5
//        into a 1920 x 1080 QImage
//   Zoom 100 carries the targets; zoom 0 (the fit) and dust at 400 % are
//   reported without. Colour management on (cms 1): levels at 100 %.
//   open/ours/<panel>/<threads>   the opener's click from the chooser
//   ok/ours/<case>/<threads>      the OK (or the command's) click on the whole
//                                 layer (no selection), to the handler's return
//   ok/ref/<case>/<threads>       the engine steps without the window:
//                                 prepare, the operation on target 1,
//                                 RecreateOriginalFromOutput, AddHistoryEvent
//   ok/opencv/<case>/<threads>    the OpenCV peer on CV_8UC3 pixels converted
//                                 outside the timing (none for shadow and
//                                 highlight and the automatic commands)
// The set-up of every preview pair checks once that the panel path's Image1
// equals the direct path's QImage, and reports an error otherwise.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "app/startup.h"
#include "bench/helpers/window_scene.h"
#include "dialogs/cms_first_time.h"
#include "dialogs/secondary_forms.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "platform/core/numbers.h"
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
  vz::TmyCMS managed;  // a display transform that is not the identity
  vz::TmyCMS* plain = nullptr;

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
    const QImage rgb = picture.convertToFormat(QImage::Format_BGR888);
    bgr = cv::Mat(kH, kW, CV_8UC3, const_cast<uchar*>(rgb.constBits()), rgb.bytesPerLine()).clone();
    plain = &vz::GlobalCMS();
    vzbench::PrepareAdobeRgbDisplay(managed, dir);
  }
  void Page(int page) {
    form->PageControl1->setCurrentIndex(page);
    QCoreApplication::processEvents();
  }
  // Zoom 0 is the fit of the picture; others centre the picture.
  void View(int zoom) {
    if (zoom == 0) {
      form->ResetViewForNewImage();
    } else {
      form->SetZoom(zoom, kW * zoom / 200, kH * zoom / 200);
    }
    QCoreApplication::processEvents();
  }
  void Cms(bool on) {
    vz::SetGlobalCMS(on ? &managed : plain);
    form->RedrawImage(false);
    QCoreApplication::processEvents();
  }
  // The direct path's paint of the view buffer.
  void PaintDirect(QImage& out) {
    const vz::TPoint o = form->viewOrigin;
    form->filter->PaintView(out, {}, 100, vz::TPoint{std::max(0, o.X), std::max(0, o.Y)}, vz::TRect{0, 0, 1920, 1080},
                            false, false, 5, true);
  }
};

Scene& TheScene() { return vzbench::TheScene<Scene>(); }

void Threads(int64_t one) { omp_set_num_threads(one ? 1 : omp_get_num_procs()); }

void Release(vz::TrackBar* bar) {
  emit bar->mouseUp(0, 0, Qt::LeftButton);
  QCoreApplication::processEvents();
}

// A click on Image1 at a point of the view, as the mouse makes it.
void ClickView(vz::TForm1& f, QPoint at) {
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, QPointF(at), f.Image1->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(f.Image1, &e);
  }
}

// ---- live previews --------------------------------------------------------------------------
enum Case {
  kLevels,          // gamma
  kAdjustOffset,    // a red offset with preserve on and contrast 20
  kAdjustPick,      // a click on the face with the face eyedropper
  kSepia,           // hue
  kShadowStrength,  // shadow strength only
  kShadowTone,      // the shadow tone point
  kShadowRadius,    // the radius (both zones recomputed)
  kSharpenAmount,   // reapplied on the kept blur
  kSharpenRadius,   // the blur rebuilt
  kSoften,          // radius
  kDust1,
  kDust5,
  kDust10,
};

int DustRadius(int c) { return c == kDust1 ? 1 : c == kDust5 ? 5 : 10; }

void OpenCase(Scene& s, int c) {
  vz::TForm1& f = *s.form;
  switch (c) {
    case kLevels:
      s.Page(1);
      f.btnLevels->click();
      break;
    case kAdjustOffset:
    case kAdjustPick:
      s.Page(1);
      f.btnAdjustColor->click();
      QCoreApplication::processEvents();
      if (c == kAdjustOffset) {
        f.trbContrast->setPosition(51);  // 20
        Release(f.trbContrast);
        f.chkPreserve->click();
      }
      break;
    case kSepia:
      s.Page(2);
      f.btnSepia->click();
      break;
    case kShadowStrength:
    case kShadowTone:
    case kShadowRadius:
      s.Page(2);
      f.btnMirrorClick(f.btnMirror);
      break;
    case kSharpenAmount:
    case kSharpenRadius:
      s.Page(2);
      f.btnUnsharp->click();
      break;
    case kSoften:
      s.Page(2);
      f.btnSoftBlur->click();
      break;
    default:
      s.Page(2);
      f.btnDust->click();
      f.trbRadiusDust->setPosition(DustRadius(c));
      Release(f.trbRadiusDust);
      break;
  }
  QCoreApplication::processEvents();
}

void CloseCase(Scene& s, int c) {
  vz::TForm1& f = *s.form;
  switch (c) {
    case kSharpenAmount:
    case kSharpenRadius:
      f.btnCancelEffect1Click();
      break;
    case kDust1:
    case kDust5:
    case kDust10:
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

// One control change as the user makes it; I alternates between two values.
void Change(Scene& s, int c, int64_t i) {
  vz::TForm1& f = *s.form;
  const bool odd = i % 2 != 0;
  switch (c) {
    case kLevels:
      f.trbGamma->setPosition(odd ? 108 : 300);
      Release(f.trbGamma);
      break;
    case kAdjustOffset:
      f.trbred->setPosition(odd ? 51 : 77);
      Release(f.trbred);
      break;
    case kAdjustPick:
      ClickView(f, odd ? QPoint(700, 400) : QPoint(1200, 700));
      QCoreApplication::processEvents();
      break;
    case kSepia:
      f.trbHue->setPosition(odd ? 30 : 60);
      Release(f.trbHue);
      break;
    case kShadowStrength:
      f.trbAmount->setPosition(odd ? 50 : 60);
      Release(f.trbAmount);
      break;
    case kShadowTone:
      f.trbGraphSd->setPosition(odd ? 50 : 60);
      Release(f.trbGraphSd);
      break;
    case kShadowRadius:
      f.trbRadius->setPosition(odd ? 120 : 140);
      Release(f.trbRadius);
      break;
    case kSharpenAmount:
      f.trbAmountUnsharp->setPosition(odd ? 98 : 150);
      Release(f.trbAmountUnsharp);
      break;
    case kSharpenRadius:
      f.trbRadiusUnsharp->setPosition(odd ? 84 : 100);
      Release(f.trbRadiusUnsharp);
      break;
    case kSoften:
      f.trbRadiusSoft->setPosition(odd ? 100 : 120);
      Release(f.trbRadiusSoft);
      break;
    default:
      f.trbThresholdDust->setPosition(odd ? 10 : 20);
      Release(f.trbThresholdDust);
      break;
  }
}

// The same engine calls made directly, with the panel's current values.
void Direct(Scene& s, int c, QImage& out) {
  vz::TForm1& f = *s.form;
  vz::TMyFilter& e = *f.filter;
  const double scale = f.zoomPercent / 100.0;
  e.RestoreEffectTarget();
  switch (c) {
    case kLevels:
      f.ApplyLevelsTo(5);
      break;
    case kAdjustOffset:
    case kAdjustPick:
      f.ApplyAdjustColorTo(5);
      break;
    case kSepia:
      f.ApplySepiaTo(5);
      break;
    case kShadowStrength:
    case kShadowTone:
    case kShadowRadius: {
      // The flags the window raises for this control.
      vz::TForm1::TShadowHighlightFlags& flags = f.shadowHighlightFlags;
      flags.shadowChanged = true;
      flags.shadowWindowChanged = c == kShadowTone;
      flags.shadowRecompute = flags.highlightRecompute = c == kShadowRadius;
      f.RunShadowHighlightPreview();
      break;
    }
    case kSharpenAmount:
    case kSharpenRadius:
      e.PreviewUnsharp(1, c == kSharpenRadius, f.edtRadiusUnsharp->value(), f.edtAmountUnsharp->intValue() / 100.0,
                       scale);
      break;
    case kSoften:
      e.RestorePreviewBackup();
      e.PreviewSoftBlur(1, f.edtBrightnessSoft->intValue(), f.trbRadiusSoft->position() / 10.0,
                        f.trbOpacitySoft->position() / 100.0, f.edtContrastSoft->intValue(), scale);
      break;
    default:
      e.ApplyDustRemoval(vz::RoundToInt(f.trbRadiusDust->position() * scale), f.trbThresholdDust->position(), 5);
      break;
  }
  s.PaintDirect(out);
}

struct PreviewArgsOf {
  int c, zoom;
  int64_t threads;
  bool cms;
};
PreviewArgsOf ArgsOf(const benchmark::State& state) {
  return {int(state.range(0)), int(state.range(1)), state.range(2), state.range(3) != 0};
}

void PreviewOurs(benchmark::State& state) {
  Scene& s = TheScene();
  const PreviewArgsOf a = ArgsOf(state);
  Threads(a.threads);
  s.Cms(a.cms);
  s.View(a.zoom);
  OpenCase(s, a.c);
  int64_t i = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    Change(s, a.c, ++i);
    QCoreApplication::processEvents();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
  // Exactness: the direct path on the panel's last values gives Image1.
  const QImage window = s.form->Image1->Bitmap().copy(0, 0, 1920, 1080);
  QImage direct = window;
  Direct(s, a.c, direct);
  if (direct != window) state.SkipWithError("the panel path's Image1 differs from the direct path");
  CloseCase(s, a.c);
  s.Cms(false);
}

void PreviewRef(benchmark::State& state) {
  Scene& s = TheScene();
  const PreviewArgsOf a = ArgsOf(state);
  Threads(a.threads);
  s.Cms(a.cms);
  s.View(a.zoom);
  OpenCase(s, a.c);
  Change(s, a.c, 1);
  QImage out(1920, 1080, QImage::Format_RGB32);
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    Direct(s, a.c, out);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
  CloseCase(s, a.c);
  s.Cms(false);
}

// ---- opening ----------------------------------------------------------------------------------
void OpenOurs(benchmark::State& state) {
  Scene& s = TheScene();
  const int c = int(state.range(0));
  Threads(state.range(1));
  s.View(100);
  for (auto _ : state) {
    state.PauseTiming();
    s.Page(c == kLevels || c == kAdjustOffset ? 1 : 2);
    state.ResumeTiming();
    vz::TForm1& f = *s.form;
    QElapsedTimer t;
    t.start();
    switch (c) {
      case kLevels:
        f.btnLevels->click();
        break;
      case kAdjustOffset:
        f.btnAdjustColor->click();
        break;
      case kSepia:
        f.btnSepia->click();
        break;
      case kShadowStrength:
        f.btnMirrorClick(f.btnMirror);
        break;
      case kSharpenAmount:
        f.btnUnsharp->click();
        break;
      case kSoften:
        f.btnSoftBlur->click();
        break;
      default:
        f.btnDust->click();
        break;
    }
    QCoreApplication::processEvents();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    CloseCase(s, c);
  }
}

// ---- OK on the whole layer ----------------------------------------------------------------
enum OkCase {
  kOkLevels,
  kOkAdjustColor,
  kOkSepia,
  kOkShadowHighlight,
  kOkSharpen,
  kOkSoften,
  kOkDust,
  kOkBlackWhite,
  kOkAutoLevels,
  kOkAutoColor,
  kOkAutoBrightness,
};

int PanelOf(int ok) {
  switch (ok) {
    case kOkLevels:
      return kLevels;
    case kOkAdjustColor:
      return kAdjustOffset;
    case kOkSepia:
      return kSepia;
    case kOkShadowHighlight:
      return kShadowStrength;
    case kOkSharpen:
      return kSharpenAmount;
    case kOkSoften:
      return kSoften;
    case kOkDust:
      return kDust1;
    default:
      return -1;
  }
}

void OkOurs(benchmark::State& state) {
  Scene& s = TheScene();
  vz::TForm1& f = *s.form;
  const int c = int(state.range(0));
  Threads(state.range(1));
  s.View(100);
  for (auto _ : state) {
    state.PauseTiming();
    f.filter->ClearSelection();
    const int panel = PanelOf(c);
    if (panel >= 0) {
      OpenCase(s, panel);
    } else {
      s.Page(1);
    }
    state.ResumeTiming();
    QElapsedTimer t;
    t.start();
    switch (c) {
      case kOkLevels:
        f.btnOKLevelsClick();
        break;
      case kOkAdjustColor:
        f.btnOkAdjustColorClick();
        break;
      case kOkSepia:
        f.btnOK_SepiaClick();
        break;
      case kOkShadowHighlight:
        f.btnOK_ShadowHClick();
        break;
      case kOkSharpen:
        f.btnOkUnsharpClick();
        break;
      case kOkSoften:
        f.btnOkSoftClick();
        break;
      case kOkDust:
        f.btnOkDustClick();
        break;
      case kOkBlackWhite:
        f.btnBlackWhiteClick();
        break;
      case kOkAutoLevels:
        f.btnAutoLevel2_Click();
        break;
      case kOkAutoColor:
        f.btnAutoColor_Click();
        break;
      default:
        f.btnAutoBright_Click();
        break;
    }
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    state.PauseTiming();
    f.filter->Undo(1);
    f.FillHistoryList();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}

void OkRef(benchmark::State& state) {
  Scene& s = TheScene();
  vz::TForm1& f = *s.form;
  vz::TMyFilter& e = *f.filter;
  const int c = int(state.range(0));
  Threads(state.range(1));
  const vz::TPreferenceValues prefs = vz::frmProperties ? vz::frmProperties->Values() : vz::TPreferenceValues{};
  vz::TMyFilter::TShadowHighlightSettings sh;
  sh.Radius = 60;
  sh.Shadow.Points = {0, 100, 100, 200};
  sh.Shadow.Gamma = 0.2;
  sh.Shadow.Opacity = 0.5;
  sh.Highlight.Points = {55, 155, 155, 255};
  sh.Highlight.Gamma = 1.11;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    e.PrepareHistoryEvent(1);
    switch (c) {
      case kOkLevels:
        e.SelectAll();
        e.ApplyLevels(0, 255, 0, 255, {}, {}, {}, 1.0, 1);
        break;
      case kOkAdjustColor:
        e.SelectAll();
        e.ApplyAdjustColor({0, 20, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 0, 198, 0, true, 1);
        e.ApplyLevels(20, 235, 0, 255, {}, {}, {}, 1.0, 1);
        break;
      case kOkSepia:
        e.ApplySepia(30, 25, 0, 1);
        break;
      case kOkShadowHighlight:
        e.ApplyShadowHighlight(sh, 1.0, 1);
        break;
      case kOkSharpen:
        e.ApplyUnsharp(1, 1, 3.0, 0.5, 1.0);
        break;
      case kOkSoften:
        e.ApplySoftBlur(1, 0, 10.0, 0.3, 0);
        break;
      case kOkDust:
        e.ApplyDustRemoval(1, 10, 1);
        break;
      case kOkBlackWhite:
        e.SelectAll();
        e.Desaturate(1);
        break;
      case kOkAutoLevels:
        e.AutoLevel();
        break;
      case kOkAutoColor:
        e.AutoColor(prefs.AutoColorQuantityClip, prefs.AutoColorLimited, prefs.AutoColorBlackClip,
                    prefs.AutoColorWhiteClip);
        break;
      default:
        e.AutoBalance(1, prefs.AutoBalanceBlackClip, prefs.AutoBalanceWhiteClip);
        break;
    }
    e.RecreateOriginalFromOutput();
    e.AddHistoryEvent(1, "step", 2);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    state.PauseTiming();
    e.Undo(1);
    e.ClearSelection();
    state.ResumeTiming();
  }
}

void OkOpenCv(benchmark::State& state) {
  Scene& s = TheScene();
  const int c = int(state.range(0));
  Threads(state.range(1));
  cv::setNumThreads(state.range(1) ? 1 : omp_get_num_procs());
  cv::Mat out, tmp, small, blurred;
  cv::Mat lut(1, 256, CV_8UC3);
  for (int i = 0; i < 256; ++i) lut.at<cv::Vec3b>(0, i) = cv::Vec3b(uchar(i), uchar(255 - i), uchar(i / 2));
  for (auto _ : state) {
    switch (c) {
      case kOkLevels:
        cv::LUT(s.bgr, lut, out);
        break;
      case kOkAdjustColor:
      case kOkSepia:
        cv::cvtColor(s.bgr, tmp, cv::COLOR_BGR2HLS);
        cv::cvtColor(tmp, out, cv::COLOR_HLS2BGR);
        break;
      case kOkSharpen:
        // Radius 3 at scale 1.0, amount 0.5.
        cv::GaussianBlur(s.bgr, tmp, cv::Size(0, 0), 3.0);
        cv::addWeighted(s.bgr, 1.5, tmp, -0.5, 0, out);
        break;
      case kOkSoften:
        // Radius 10 on a tenth, strength 30 %.
        cv::resize(s.bgr, small, cv::Size(kW / 10, kH / 10), 0, 0, cv::INTER_AREA);
        cv::GaussianBlur(small, blurred, cv::Size(0, 0), 1.0);
        cv::resize(blurred, tmp, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
        cv::addWeighted(s.bgr, 0.7, tmp, 0.3, 0, out);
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
  for (int c = kLevels; c <= kDust10; ++c)
    for (int threads : {0, 1}) b->Args({c, 100, threads, 0});
  b->Args({kLevels, 100, 0, 1});
  b->Args({kLevels, 100, 1, 1});
  for (int c = kLevels; c <= kDust10; ++c) b->Args({c, 0, 0, 0});
  b->Args({kDust5, 400, 0, 0});
}
void OpenArgs(benchmark::internal::Benchmark* b) {
  for (int c : {kLevels, kAdjustOffset, kSepia, kShadowStrength, kSharpenAmount, kSoften, kDust1})
    for (int threads : {0, 1}) b->Args({c, threads});
}
void OkArgs(benchmark::internal::Benchmark* b) {
  for (int c = kOkLevels; c <= kOkAutoBrightness; ++c)
    for (int threads : {0, 1}) b->Args({c, threads});
}
void OpenCvArgs(benchmark::internal::Benchmark* b) {
  for (int c : {kOkLevels, kOkAdjustColor, kOkSepia, kOkSharpen, kOkSoften, kOkDust, kOkBlackWhite})
    for (int threads : {0, 1}) b->Args({c, threads});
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
BENCHMARK(OpenOurs)->Name("open/ours")->Apply(OpenArgs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OkOurs)->Name("ok/ours")->Apply(OkArgs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(OkRef)->Name("ok/ref")->Apply(OkArgs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(OkOpenCv)->Name("ok/opencv")->Apply(OpenCvArgs)->Unit(benchmark::kMillisecond)->Iterations(2);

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
  vzbench::DropScene<Scene>();
  return 0;
}
