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
#include <QTimer>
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
    // The marching ants step every 200 ms and draw the selection's border
    // into Image1 (at the fit zoom the whole-picture border is in view):
    // whether a tick falls between the last change and the exactness check
    // would decide the check, and the ticks would be timed with the changes.
    form->tmrUpdateImage->stop();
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
  kCaseCount,
};

using FormStep = void (*)(vz::TForm1&);

// The opening of the adjust colour panel as the offset case uses it.
void AdjustOffsetSetUp(vz::TForm1& f) {
  QCoreApplication::processEvents();
  f.trbContrast->setPosition(51);  // 20
  Release(f.trbContrast);
  f.chkPreserve->click();
}

void DustSetUp(vz::TForm1& f, int radius) {
  f.trbRadiusDust->setPosition(radius);
  Release(f.trbRadiusDust);
}

// The shadow/highlight preview with the flags the window raises for the
// control.
void ShadowDirect(vz::TForm1& f, bool tone, bool radius) {
  vz::TForm1::TShadowHighlightFlags& flags = f.shadowHighlightFlags;
  flags.shadowChanged = true;
  flags.shadowWindowChanged = tone;
  flags.shadowRecompute = flags.highlightRecompute = radius;
  f.RunShadowHighlightPreview();
}

void SharpenDirect(vz::TForm1& f, bool rebuildBlur, double scale) {
  f.filter->PreviewUnsharp(1, rebuildBlur, f.edtRadiusUnsharp->value(), f.edtAmountUnsharp->intValue() / 100.0, scale);
}

void DustDirect(vz::TForm1& f, double scale) {
  f.filter->ApplyDustRemoval(vz::RoundToInt(f.trbRadiusDust->position() * scale), f.trbThresholdDust->position(), 5);
}

// One preview case: the page and the opener's click of its panel, what the
// case sets after the opening, its Cancel, the bar it moves between two
// positions (none: a click on the face, alternating between two points),
// and the same engine calls made directly, with the panel's current values,
// after RestoreEffectTarget.
struct PreviewCase {
  int page;
  FormStep open;
  FormStep setUp;  // none: nothing more
  FormStep cancel;
  vz::TrackBar* vz::TForm1::*bar;
  int odd, even;
  void (*direct)(vz::TForm1&, double scale);
};

void CancelLevels(vz::TForm1& f) { f.btnCancelLevelsClick(); }
void CancelSharpen(vz::TForm1& f) { f.btnCancelEffect1Click(); }
void CancelDust(vz::TForm1& f) { f.btnCancelEffect2Click(); }
void CancelSoften(vz::TForm1& f) { f.btnCancelEffect3Click(); }

const PreviewCase kPreviewCases[kCaseCount] = {
    // kLevels
    {1, [](vz::TForm1& f) { f.btnLevels->click(); }, nullptr, CancelLevels, &vz::TForm1::trbGamma, 108, 300,
     [](vz::TForm1& f, double) { f.ApplyLevelsTo(5); }},
    // kAdjustOffset
    {1, [](vz::TForm1& f) { f.btnAdjustColor->click(); }, AdjustOffsetSetUp, CancelLevels, &vz::TForm1::trbred, 51, 77,
     [](vz::TForm1& f, double) { f.ApplyAdjustColorTo(5); }},
    // kAdjustPick
    {1, [](vz::TForm1& f) { f.btnAdjustColor->click(); }, [](vz::TForm1&) { QCoreApplication::processEvents(); },
     CancelLevels, nullptr, 0, 0, [](vz::TForm1& f, double) { f.ApplyAdjustColorTo(5); }},
    // kSepia
    {2, [](vz::TForm1& f) { f.btnSepia->click(); }, nullptr, CancelLevels, &vz::TForm1::trbHue, 30, 60,
     [](vz::TForm1& f, double) { f.ApplySepiaTo(5); }},
    // kShadowStrength
    {2, [](vz::TForm1& f) { f.btnMirrorClick(f.btnMirror); }, nullptr, CancelLevels, &vz::TForm1::trbAmount, 50, 60,
     [](vz::TForm1& f, double) { ShadowDirect(f, false, false); }},
    // kShadowTone
    {2, [](vz::TForm1& f) { f.btnMirrorClick(f.btnMirror); }, nullptr, CancelLevels, &vz::TForm1::trbGraphSd, 50, 60,
     [](vz::TForm1& f, double) { ShadowDirect(f, true, false); }},
    // kShadowRadius
    {2, [](vz::TForm1& f) { f.btnMirrorClick(f.btnMirror); }, nullptr, CancelLevels, &vz::TForm1::trbRadius, 120, 140,
     [](vz::TForm1& f, double) { ShadowDirect(f, false, true); }},
    // kSharpenAmount
    {2, [](vz::TForm1& f) { f.btnUnsharp->click(); }, nullptr, CancelSharpen, &vz::TForm1::trbAmountUnsharp, 98, 150,
     [](vz::TForm1& f, double scale) { SharpenDirect(f, false, scale); }},
    // kSharpenRadius
    {2, [](vz::TForm1& f) { f.btnUnsharp->click(); }, nullptr, CancelSharpen, &vz::TForm1::trbRadiusUnsharp, 84, 100,
     [](vz::TForm1& f, double scale) { SharpenDirect(f, true, scale); }},
    // kSoften
    {2, [](vz::TForm1& f) { f.btnSoftBlur->click(); }, nullptr, CancelSoften, &vz::TForm1::trbRadiusSoft, 100, 120,
     [](vz::TForm1& f, double scale) {
       f.filter->RestorePreviewBackup();
       f.filter->PreviewSoftBlur(1, f.edtBrightnessSoft->intValue(), f.trbRadiusSoft->position() / 10.0,
                                 f.trbOpacitySoft->position() / 100.0, f.edtContrastSoft->intValue(), scale);
     }},
    // kDust1
    {2, [](vz::TForm1& f) { f.btnDust->click(); }, [](vz::TForm1& f) { DustSetUp(f, 1); }, CancelDust,
     &vz::TForm1::trbThresholdDust, 10, 20, DustDirect},
    // kDust5
    {2, [](vz::TForm1& f) { f.btnDust->click(); }, [](vz::TForm1& f) { DustSetUp(f, 5); }, CancelDust,
     &vz::TForm1::trbThresholdDust, 10, 20, DustDirect},
    // kDust10
    {2, [](vz::TForm1& f) { f.btnDust->click(); }, [](vz::TForm1& f) { DustSetUp(f, 10); }, CancelDust,
     &vz::TForm1::trbThresholdDust, 10, 20, DustDirect},
};

void OpenCase(Scene& s, int c) {
  const PreviewCase& p = kPreviewCases[c];
  s.Page(p.page);
  p.open(*s.form);
  if (p.setUp) p.setUp(*s.form);
  QCoreApplication::processEvents();
}

void CloseCase(Scene& s, int c) {
  kPreviewCases[c].cancel(*s.form);
  QCoreApplication::processEvents();
}

// One control change as the user makes it; I alternates between two values.
void Change(Scene& s, int c, int64_t i) {
  vz::TForm1& f = *s.form;
  const PreviewCase& p = kPreviewCases[c];
  const bool odd = i % 2 != 0;
  if (!p.bar) {
    ClickView(f, odd ? QPoint(700, 400) : QPoint(1200, 700));
    QCoreApplication::processEvents();
    return;
  }
  vz::TrackBar* bar = f.*p.bar;
  bar->setPosition(odd ? p.odd : p.even);
  Release(bar);
}

// The same engine calls made directly, with the panel's current values.
void Direct(Scene& s, int c, QImage& out) {
  vz::TForm1& f = *s.form;
  f.filter->RestoreEffectTarget();
  kPreviewCases[c].direct(f, f.zoomPercent / 100.0);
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
  const PreviewCase& p = kPreviewCases[state.range(0)];
  Threads(state.range(1));
  s.View(100);
  for (auto _ : state) {
    state.PauseTiming();
    s.Page(p.page);
    state.ResumeTiming();
    QElapsedTimer t;
    t.start();
    p.open(*s.form);
    QCoreApplication::processEvents();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    CloseCase(s, int(state.range(0)));
  }
}

// ---- OK on the whole layer ----------------------------------------------------------------
enum OkCaseId {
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
  kOkCount,
};

// What the engine steps without the window use: the preferences of the
// automatic commands and the shadow/highlight panel's opening values.
struct OkRefValues {
  vz::TPreferenceValues prefs = vz::frmProperties ? vz::frmProperties->Values() : vz::TPreferenceValues{};
  vz::TMyFilter::TShadowHighlightSettings sh;
  OkRefValues() {
    sh.Radius = 60;
    sh.Shadow.Points = {0, 100, 100, 200};
    sh.Shadow.Gamma = 0.2;
    sh.Shadow.Opacity = 0.5;
    sh.Highlight.Points = {55, 155, 155, 255};
    sh.Highlight.Gamma = 1.11;
  }
};

struct OpenCvScratch {
  cv::Mat out, tmp, small, blurred;
  cv::Mat lut = cv::Mat(1, 256, CV_8UC3);
  OpenCvScratch() {
    for (int i = 0; i < 256; ++i) lut.at<cv::Vec3b>(0, i) = cv::Vec3b(uchar(i), uchar(255 - i), uchar(i / 2));
  }
};

void OpenCvHls(const cv::Mat& bgr, OpenCvScratch& m) {
  cv::cvtColor(bgr, m.tmp, cv::COLOR_BGR2HLS);
  cv::cvtColor(m.tmp, m.out, cv::COLOR_HLS2BGR);
}

// One OK case: the preview case whose panel opens first (none: a command of
// the Adjust page), the OK (or the command's) handler, the engine's
// operation between the history's prepare and RecreateOriginalFromOutput,
// and the OpenCV peer (none for shadow and highlight and the automatic
// commands).
struct OkCase {
  int panel;  // -1: none
  FormStep ok;
  void (*ref)(vz::TMyFilter&, const OkRefValues&);
  void (*opencv)(const cv::Mat& bgr, OpenCvScratch&);
};

const OkCase kOkCases[kOkCount] = {
    // kOkLevels
    {kLevels, [](vz::TForm1& f) { f.btnOKLevelsClick(); },
     [](vz::TMyFilter& e, const OkRefValues&) {
       e.SelectAll();
       e.ApplyLevels(0, 255, 0, 255, {}, {}, {}, 1.0, 1);
     },
     [](const cv::Mat& bgr, OpenCvScratch& m) { cv::LUT(bgr, m.lut, m.out); }},
    // kOkAdjustColor
    {kAdjustOffset, [](vz::TForm1& f) { f.btnOkAdjustColorClick(); },
     [](vz::TMyFilter& e, const OkRefValues&) {
       e.SelectAll();
       e.ApplyAdjustColor({0, 20, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 0, 198, 0, true, 1);
       e.ApplyLevels(20, 235, 0, 255, {}, {}, {}, 1.0, 1);
     },
     OpenCvHls},
    // kOkSepia
    {kSepia, [](vz::TForm1& f) { f.btnOK_SepiaClick(); },
     [](vz::TMyFilter& e, const OkRefValues&) { e.ApplySepia(30, 25, 0, 1); }, OpenCvHls},
    // kOkShadowHighlight
    {kShadowStrength, [](vz::TForm1& f) { f.btnOK_ShadowHClick(); },
     [](vz::TMyFilter& e, const OkRefValues& v) { e.ApplyShadowHighlight(v.sh, 1.0, 1); }, nullptr},
    // kOkSharpen
    {kSharpenAmount, [](vz::TForm1& f) { f.btnOkUnsharpClick(); },
     [](vz::TMyFilter& e, const OkRefValues&) { e.ApplyUnsharp(1, 1, 3.0, 0.5, 1.0); },
     [](const cv::Mat& bgr, OpenCvScratch& m) {
       // Radius 3 at scale 1.0, amount 0.5.
       cv::GaussianBlur(bgr, m.tmp, cv::Size(0, 0), 3.0);
       cv::addWeighted(bgr, 1.5, m.tmp, -0.5, 0, m.out);
     }},
    // kOkSoften
    {kSoften, [](vz::TForm1& f) { f.btnOkSoftClick(); },
     [](vz::TMyFilter& e, const OkRefValues&) { e.ApplySoftBlur(1, 0, 10.0, 0.3, 0); },
     [](const cv::Mat& bgr, OpenCvScratch& m) {
       // Radius 10 on a tenth, strength 30 %.
       cv::resize(bgr, m.small, cv::Size(kW / 10, kH / 10), 0, 0, cv::INTER_AREA);
       cv::GaussianBlur(m.small, m.blurred, cv::Size(0, 0), 1.0);
       cv::resize(m.blurred, m.tmp, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
       cv::addWeighted(bgr, 0.7, m.tmp, 0.3, 0, m.out);
     }},
    // kOkDust
    {kDust1, [](vz::TForm1& f) { f.btnOkDustClick(); },
     [](vz::TMyFilter& e, const OkRefValues&) { e.ApplyDustRemoval(1, 10, 1); },
     [](const cv::Mat& bgr, OpenCvScratch& m) { cv::medianBlur(bgr, m.out, 3); }},
    // kOkBlackWhite
    {-1, [](vz::TForm1& f) { f.btnBlackWhiteClick(); },
     [](vz::TMyFilter& e, const OkRefValues&) {
       e.SelectAll();
       e.Desaturate(1);
     },
     [](const cv::Mat& bgr, OpenCvScratch& m) {
       cv::cvtColor(bgr, m.tmp, cv::COLOR_BGR2GRAY);
       cv::cvtColor(m.tmp, m.out, cv::COLOR_GRAY2BGR);
     }},
    // kOkAutoLevels
    {-1, [](vz::TForm1& f) { f.btnAutoLevel2_Click(); }, [](vz::TMyFilter& e, const OkRefValues&) { e.AutoLevel(); },
     nullptr},
    // kOkAutoColor
    {-1, [](vz::TForm1& f) { f.btnAutoColor_Click(); },
     [](vz::TMyFilter& e, const OkRefValues& v) {
       e.AutoColor(v.prefs.AutoColorQuantityClip, v.prefs.AutoColorLimited, v.prefs.AutoColorBlackClip,
                   v.prefs.AutoColorWhiteClip);
     },
     nullptr},
    // kOkAutoBrightness
    {-1, [](vz::TForm1& f) { f.btnAutoBright_Click(); },
     [](vz::TMyFilter& e, const OkRefValues& v) {
       e.AutoBalance(1, v.prefs.AutoBalanceBlackClip, v.prefs.AutoBalanceWhiteClip);
     },
     nullptr},
};

void OkOurs(benchmark::State& state) {
  Scene& s = TheScene();
  vz::TForm1& f = *s.form;
  const OkCase& c = kOkCases[state.range(0)];
  Threads(state.range(1));
  s.View(100);
  for (auto _ : state) {
    state.PauseTiming();
    f.filter->ClearSelection();
    if (c.panel >= 0) {
      OpenCase(s, c.panel);
    } else {
      s.Page(1);
    }
    state.ResumeTiming();
    QElapsedTimer t;
    t.start();
    c.ok(f);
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
  vz::TMyFilter& e = *s.form->filter;
  const OkCase& c = kOkCases[state.range(0)];
  Threads(state.range(1));
  const OkRefValues values;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    e.PrepareHistoryEvent(1);
    c.ref(e, values);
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
  const OkCase& c = kOkCases[state.range(0)];
  Threads(state.range(1));
  cv::setNumThreads(state.range(1) ? 1 : omp_get_num_procs());
  OpenCvScratch m;
  for (auto _ : state) {
    c.opencv(s.bgr, m);
    benchmark::DoNotOptimize(m.out.data);
  }
}

void PreviewArgs(benchmark::internal::Benchmark* b) {
  for (int c = kLevels; c < kCaseCount; ++c)
    for (int threads : {0, 1}) b->Args({c, 100, threads, 0});
  b->Args({kLevels, 100, 0, 1});
  b->Args({kLevels, 100, 1, 1});
  for (int c = kLevels; c < kCaseCount; ++c) b->Args({c, 0, 0, 0});
  b->Args({kDust5, 400, 0, 0});
}
void OpenArgs(benchmark::internal::Benchmark* b) {
  for (int c : {kLevels, kAdjustOffset, kSepia, kShadowStrength, kSharpenAmount, kSoften, kDust1})
    for (int threads : {0, 1}) b->Args({c, threads});
}
void OkArgs(benchmark::internal::Benchmark* b) {
  for (int c = kOkLevels; c < kOkCount; ++c)
    for (int threads : {0, 1}) b->Args({c, threads});
}
void OpenCvArgs(benchmark::internal::Benchmark* b) {
  for (int c = kOkLevels; c < kOkCount; ++c)
    if (kOkCases[c].opencv)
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
