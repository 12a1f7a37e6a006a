// Dragging a handle of a placed eyebrow or eyelash template on the real main
// window (offscreen, one 1920 x 1080 screen) over a deterministic 6000 x 4000
// picture opened through LoadImage, the template placed from clicks 1400 px
// apart. One iteration is one drag step: a press on handle B through
// VxShape1, three moves of 6 image pixels (each followed by processEvents())
// and the release, which re-renders the preview (followed by
// processEvents()); the next step drags B back.
//   eb_move/ours      the window: time per move
//   eb_release/ours   the window: the release
//   eb_release/ref    the engine alone: RestoreEffectTargetRect of the
//                     previous rectangles, the preview, and the partial
//                     PaintViews of the old and new rectangles into a
//                     1920 x 1080 bitmap
//   eb_full/ref       the same with the whole RestoreEffectTarget
// Counters: target_ratio (time / 16 ms), paint_share (the PaintViews' share
// of the engine-alone time) and identical (1 when the layer after a scripted
// sequence of steps equals the same sequence with the whole restore; checked
// once per case).
// Arguments: item (8: the m001 eyebrows, 0: eyelashes), zoom (100, or 0 for
// the fit zoom), display transform (0 off, 1 on).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <memory>
#include <random>
#include <vector>

#include "app/startup.h"
#include "bench/helpers/window_bench_main.h"
#include "bench/helpers/window_scene.h"
#include "dialogs/cms_first_time.h"
#include "engine/effect_restore.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "mainwindow/eb_template.h"
#include "mainwindow/form1.h"
#include "platform/settings_store.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/track_bar.h"
#include "platform/widgets/vx_shape.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;
constexpr int kStep = 6;
const vz::TPoint kClick1{2300, 2000}, kClick2{3700, 2000};

std::vector<uint8_t> Bytes(vz::TKelLayer& layer) {
  std::vector<uint8_t> out;
  for (const vz::TChannel* c : {&layer.R, &layer.G, &layer.B})
    out.insert(out.end(), c->Data(), c->Data() + size_t(c->Width()) * size_t(c->Height()));
  return out;
}

struct Scene {
  QTemporaryDir dir;
  std::unique_ptr<vz::SettingsStore> store;
  std::unique_ptr<vz::TForm1> form;
  vz::TmyCMS cms;
  int direction = 1;

  Scene() {
    QImage picture(kW, kH, QImage::Format_RGB32);
    std::mt19937 rng(11);
    for (int y = 0; y < kH; ++y) {
      auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
      for (int x = 0; x < kW; ++x) {
        const int n = int(rng() % 24);
        row[x] = qRgb(150 + (x * 60 / kW + n) % 80, 110 + (y * 60 / kH + n) % 60, 90 + n);
      }
    }
    const QString path = dir.filePath("picture.bmp");
    picture.save(path, "BMP");
    store = std::make_unique<vz::SettingsStore>(dir.filePath("GlimoraVestaZide.conf"));
    vz::TForm1::SetTemplateFolderForTest(QStringLiteral(VZ_BENCH_PROGRAM_DIR "StoredImages/eyebrows"));
    form = vzbench::StartSettledWindow(*store);
    form->LoadImage(path);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    vzbench::PrepareAdobeRgbDisplay(cms, dir);
  }

  // The template of Item placed as the second click places it.
  void Place(int item) {
    if (form->ebAddingMode) form->LeaveModalTools(false, false);
    form->cmbEBselect->setCurrentIndex(item);
    form->actAddEBExecute();
    form->toolPoints.clickPoint1 = kClick1;
    form->toolPoints.clickPoint2 = kClick2;
    form->PlaceEBTemplate();
    form->filter->BeginEffect(form->filter->GetDisplayCode());
    form->cmbEBselectChange();
    QCoreApplication::processEvents();
  }
  void View(int zoom) {
    if (zoom == 0) {
      form->FitToView();
    } else {
      form->SetZoom(zoom, (kClick1.X + kClick2.X) / 2 * zoom / 100, (kClick1.Y + kClick2.Y) / 2 * zoom / 100);
    }
    QCoreApplication::processEvents();
  }
  QPoint ScreenOf(vz::TPoint p) const {
    return QPoint(form->zoomPercent * p.X / 100 + form->viewOrigin.X,
                  form->zoomPercent * p.Y / 100 + form->viewOrigin.Y);
  }
  void Send(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(p), form->VxShape1->mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(form->VxShape1, &e);
  }
  // One drag step of handle B; the three moves' and the release's seconds.
  void Step(double& moves, double& release) {
    const vz::TPoint b = form->toolPoints.ebCurve1.points[1];
    QElapsedTimer t;
    Send(QEvent::MouseButtonPress, ScreenOf(b), Qt::LeftButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    QPoint p;
    t.start();
    for (int i = 1; i <= 3; ++i) {
      p = ScreenOf({b.X + direction * kStep * i, b.Y - direction * kStep * i});
      Send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
      QCoreApplication::processEvents();
    }
    moves = t.nsecsElapsed() / 1e9;
    t.restart();
    Send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents();
    release = t.nsecsElapsed() / 1e9;
    direction = -direction;
  }
  // The release's work on the engine alone: restore, preview, partial paints
  // of the old and new rectangles; the seconds and the paints' share.
  void EngineStep(bool full, bool useCms, double& total, double& paint) {
    vz::TMyFilter& f = *form->filter;
    vz::TToolPoints& tp = form->toolPoints;
    QImage target(1920, 1080, QImage::Format_RGB32);
    const vz::TRect client{0, 0, 1920, 1080};
    auto& b = tp.ebCurve1.points[1];
    b = {b.X + direction * kStep * 3, b.Y - direction * kStep * 3};
    direction = -direction;
    const auto& a = tp.ebCurve1.points;
    const auto& e = tp.ebCurve2.points;
    const uint8_t l = uint8_t(form->trbLeftEB->position()), r = uint8_t(form->trbRightEB->position());
    QElapsedTimer t, pt;
    paint = 0;
    t.start();
    const vz::TRect oldLeft = tp.leftTemplateRect, oldRight = tp.rightTemplateRect;
    if (full) {
      f.RestoreEffectTarget();
    } else {
      vz::RestoreEffectTargetRect(f, oldLeft);
      vz::RestoreEffectTargetRect(f, oldRight);
    }
    pt.start();
    f.SetPaintRect(oldLeft);
    f.PaintView(target, {}, form->zoomPercent, form->viewOrigin, client, true, false, -1, useCms);
    paint += pt.nsecsElapsed() / 1e9;
    if (tp.ebCurve1.kind == 1) {
      f.PreviewEyelashes({a[0].X, a[0].Y, a[1].X, a[1].Y, a[2].X, a[2].Y, a[3].X, a[3].Y, l},
                         {e[0].X, e[0].Y, e[1].X, e[1].Y, e[2].X, e[2].Y, e[3].X, e[3].Y, r}, false, 0, 1.0,
                         tp.leftTemplateRect, tp.rightTemplateRect);
    } else {
      f.PreviewEyebrows({a[0].X, a[0].Y, a[1].X, a[1].Y, a[2].X, a[2].Y, l},
                        {e[0].X, e[0].Y, e[1].X, e[1].Y, e[2].X, e[2].Y, r}, false, 0, 1.0, tp.leftTemplateRect,
                        tp.rightTemplateRect);
    }
    pt.restart();
    f.PaintView(target, {}, form->zoomPercent, form->viewOrigin, client, true, false, -1, useCms);
    paint += pt.nsecsElapsed() / 1e9;
    total = t.nsecsElapsed() / 1e9;
  }
  // The layer after a scripted sequence equals the same with the whole restore.
  bool Identical(int item) {
    std::vector<uint8_t> results[2];
    for (const bool full : {true, false}) {
      form->useFullEffectRestore = full;
      Place(item);
      direction = 1;
      double m, r;
      for (int i = 0; i < 3; ++i) Step(m, r);
      form->trbLeftEB->setPosition(120);
      form->trbLeftEBMouseUp();
      results[full ? 0 : 1] = Bytes(form->filter->Output());
      form->LeaveModalTools(false, false);
    }
    form->useFullEffectRestore = false;
    return results[0] == results[1];
  }
};

Scene& TheScene() { return vzbench::TheScene<Scene>(); }

void UseCms(Scene& s, bool on) { vz::SetGlobalCMS(on ? &s.cms : nullptr); }

void Setup(Scene& s, benchmark::State& state) {
  UseCms(s, state.range(2) != 0);
  s.Place(static_cast<int>(state.range(0)));
  s.View(static_cast<int>(state.range(1)));
  s.direction = 1;
}

void Window(benchmark::State& state, bool release) {
  Scene& s = TheScene();
  const bool identical = s.Identical(static_cast<int>(state.range(0)));
  Setup(s, state);
  double sum = 0;
  for (auto _ : state) {
    double moves, rel;
    s.Step(moves, rel);
    const double t = release ? rel : moves / 3;
    state.SetIterationTime(t);
    sum += t;
  }
  state.counters["target_ratio"] = sum / std::max<int64_t>(1, state.iterations()) / 0.016;
  state.counters["identical"] = identical ? 1 : 0;
  state.counters["zoom"] = s.form->zoomPercent;
  s.form->LeaveModalTools(false, false);
  UseCms(s, false);
}

void Move(benchmark::State& state) { Window(state, false); }
void Release(benchmark::State& state) { Window(state, true); }

void Engine(benchmark::State& state, bool full) {
  Scene& s = TheScene();
  Setup(s, state);
  double sum = 0, paintSum = 0;
  for (auto _ : state) {
    double total, paint;
    s.EngineStep(full, state.range(2) != 0, total, paint);
    state.SetIterationTime(total);
    sum += total;
    paintSum += paint;
  }
  state.counters["paint_share"] = sum > 0 ? paintSum / sum : 0;
  state.counters["target_ratio"] = sum / std::max<int64_t>(1, state.iterations()) / 0.016;
  s.form->LeaveModalTools(false, false);
  UseCms(s, false);
}

void EngineRect(benchmark::State& state) { Engine(state, false); }
void EngineFull(benchmark::State& state) { Engine(state, true); }

void Cases(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
  for (const int item : {8, 0})
    for (const int zoom : {100, 0})
      for (const int cms : {0, 1}) b->Args({item, zoom, cms});
}

}  // namespace

BENCHMARK(Move)->Name("eb_move/ours")->Apply(Cases);
BENCHMARK(Release)->Name("eb_release/ours")->Apply(Cases);
BENCHMARK(EngineRect)->Name("eb_release/ref")->Apply(Cases);
BENCHMARK(EngineFull)->Name("eb_full/ref")->Apply(Cases);

int main(int argc, char** argv) {
  return vzbench::RunWindowBenchmarks(argc, argv, [] { vzbench::DropScene<Scene>(); });
}
