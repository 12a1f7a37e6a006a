// One brush stroke on the real main window (offscreen, a 1920 x 1080 screen)
// over a 6000 x 4000 picture (gradient plus noise) at 100 % around its
// centre: a press, 100 moves 6 image pixels apart along a diagonal (each
// passes the brush's spacing of 5) and the release, every event sent to
// Image1 and followed by processEvents() so that the repaint of the changed
// rectangles and of the circle cursor is inside the timing. Brush size 100
// (radius 50), opacity 255, hardness 0, seeded random source.
//   stroke_move/ours   the window: time per move (the moves' total / 100)
//   stroke_move/ref    the engine alone: PaintBrushAt and a partial PaintView
//                      of the paint rectangle into a 1920 x 1080 bitmap per
//                      point, per point
// Counters: press_ms and release_ms of the window, the engine alone's
// prepare and commit, and "identical" (1 when the layer after a window
// stroke equals the engine-alone stroke's with the same seed, checked once). The second argument turns the display
// transform on (compatibleWithAdobeRGB1998 picture to sRGB). Zoom 25 % and 200 % and the colour brush (code 20) are
// reported without targets.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "app/startup.h"
#include "bench/helpers/window_scene.h"
#include "dialogs/cms_first_time.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "platform/core/random.h"
#include "platform/settings_store.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;
constexpr int kMoves = 100;
constexpr int kStep = 6;

struct Scene {
  QTemporaryDir dir;
  std::unique_ptr<vz::SettingsStore> store;
  std::unique_ptr<vz::TForm1> form;
  std::shared_ptr<vz::TMyFilter> alone;
  vz::TmyCMS cms;
  bool identical = false;

  Scene() {
    const vzbench::GradientNoisePlanes planes(kW, kH);
    store = std::make_unique<vz::SettingsStore>(dir.filePath("GlimoraVestaZide.conf"));
    form = vzbench::StartSettledWindow(*store);
    form->filter = vz::TMyFilter::Create(planes.r.data(), planes.g.data(), planes.b.data(), kW, kH, nullptr);
    alone = vz::TMyFilter::Create(planes.r.data(), planes.g.data(), planes.b.data(), kW, kH, nullptr);
    form->EnableWorkspace(1);
    // Let the maximised window settle before the view is laid out.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    form->SetZoom(100, kW / 2, kH / 2);
    vzbench::PrepareAdobeRgbDisplay(cms, dir);
    identical = CheckIdentical();
  }

  void Brush(int code) {
    if (code == 20) {
      form->actColorBrushExecute();
    } else {
      form->actBrushExecute();
    }
    form->edtBrushSize->setValue(100);
    form->trbBrushOpacity->setPosition(255);
    form->UpdateBrushParams();
  }
  void SetAloneBrush() {
    alone->SetBrushParams(form->edtSelBrushSize->intValue() / 2, 255, 0, 0, 0);
    alone->SetBrushParams(50, 0, 255, 0xFFFFFF, 1);
    alone->SetBrushParams(50, 255, 0, 0, 3);
  }

  // Up and left of the view centre, so that the diagonal stays in the view;
  // taken once, so that both strokes start at the same point.
  QPoint start;
  QPoint Start() {
    if (start.isNull())
      start = QPoint(form->Image1->width() / 2 - kMoves * kStep / 2, form->Image1->height() / 2 - kMoves * kStep / 2);
    return start;
  }
  void Send(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(p), form->Image1->mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(form->Image1, &e);
  }

  // One window stroke; the press, moves and release times in seconds.
  void WindowStroke(double& press, double& moves, double& release) {
    const int zoom = form->zoomPercent;
    QPoint p = Start();
    QElapsedTimer t;
    t.start();
    Send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    press = t.nsecsElapsed() / 1e9;
    t.restart();
    for (int i = 0; i < kMoves; ++i) {
      p += QPoint(kStep * zoom / 100, kStep * zoom / 100);
      Send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
      QCoreApplication::processEvents();
    }
    moves = t.nsecsElapsed() / 1e9;
    t.restart();
    Send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents();
    release = t.nsecsElapsed() / 1e9;
  }

  // The same stroke's image points straight on the engine.
  void EngineStroke(bool useCms, double& prepare, double& points, double& commit) {
    const int zoom = form->zoomPercent;
    const vz::TPoint origin = form->viewOrigin;
    QImage target(1920, 1080, QImage::Format_RGB32);
    const vz::TRect client{0, 0, 1920, 1080};
    QPoint p = Start();
    QElapsedTimer t;
    t.start();
    alone->PrepareHistoryEvent(1);
    prepare = t.nsecsElapsed() / 1e9;
    t.restart();
    for (int i = 0; i <= kMoves; ++i) {
      const vz::TPoint ip = vz::ImagePointOf(p.x(), p.y(), origin, zoom);
      alone->PaintBrushAt(ip.X, ip.Y);
      alone->PaintView(target, {}, zoom, origin, client, true, false, -1, useCms);
      p += QPoint(kStep * zoom / 100, kStep * zoom / 100);
    }
    points = t.nsecsElapsed() / 1e9;
    t.restart();
    alone->ResetStrokeCoverage();
    alone->AddHistoryEvent(1, "Brush Tool", 2);
    commit = t.nsecsElapsed() / 1e9;
  }

  static std::vector<uint8_t> Bytes(vz::TKelLayer& layer) {
    std::vector<uint8_t> out;
    for (const vz::TChannel* c : {&layer.R, &layer.G, &layer.B})
      out.insert(out.end(), c->Data(), c->Data() + size_t(c->Width()) * size_t(c->Height()));
    return out;
  }

  // The layer after a window stroke equals the engine-alone stroke's with
  // the same seed (the window's brush was at size 200 before, as the
  // engine's is made to be).
  bool CheckIdentical() {
    form->actBrushExecute();
    alone->SetBrushParams(form->edtSelBrushSize->intValue() / 2, 255, 0, 0, 0);
    alone->SetBrushParams(100, 0, 64, 0xFFFFFF, 1);
    vz::SeedRandom(3);
    form->edtBrushSize->setValue(100);
    form->trbBrushOpacity->setPosition(255);
    form->UpdateBrushParams();
    vz::SeedRandom(3);
    SetAloneBrush();
    // Each stroke draws its dabs' jitter from the same point of the stream.
    double a, b, c;
    vz::SeedRandom(4);
    WindowStroke(a, b, c);
    vz::SeedRandom(4);
    EngineStroke(false, a, b, c);
    const bool same = Bytes(form->filter->Output()) == Bytes(alone->Output());
    form->filter->Undo(1);
    alone->Undo(1);
    return same;
  }
};

Scene& TheScene() { return vzbench::TheScene<Scene>(); }

void UseCms(Scene& s, bool on) { vz::SetGlobalCMS(on ? &s.cms : nullptr); }

void Ours(benchmark::State& state) {
  Scene& s = TheScene();
  const bool cms = state.range(0) != 0;
  const int zoom = static_cast<int>(state.range(1));
  const int code = static_cast<int>(state.range(2));
  UseCms(s, cms);
  s.form->SetZoom(zoom, kW / 2 * zoom / 100, kH / 2 * zoom / 100);
  s.Brush(code);
  double pressSum = 0, releaseSum = 0;
  for (auto _ : state) {
    vz::SeedRandom(5);
    double press, moves, release;
    s.WindowStroke(press, moves, release);
    state.SetIterationTime(moves / kMoves);
    pressSum += press;
    releaseSum += release;
    s.form->filter->Undo(1);
  }
  state.counters["identical"] = s.identical ? 1 : 0;
  state.counters["press_ms"] = pressSum * 1e3 / std::max<int64_t>(1, state.iterations());
  state.counters["release_ms"] = releaseSum * 1e3 / std::max<int64_t>(1, state.iterations());
  UseCms(s, false);
}

void Ref(benchmark::State& state) {
  Scene& s = TheScene();
  const bool cms = state.range(0) != 0;
  const int zoom = static_cast<int>(state.range(1));
  UseCms(s, cms);
  s.form->SetZoom(zoom, kW / 2 * zoom / 100, kH / 2 * zoom / 100);
  s.SetAloneBrush();
  double prepareSum = 0, commitSum = 0;
  for (auto _ : state) {
    vz::SeedRandom(5);
    double prepare, points, commit;
    s.EngineStroke(cms, prepare, points, commit);
    state.SetIterationTime(points / (kMoves + 1));
    prepareSum += prepare;
    commitSum += commit;
    s.alone->Undo(1);
  }
  state.counters["prepare_ms"] = prepareSum * 1e3 / std::max<int64_t>(1, state.iterations());
  state.counters["commit_ms"] = commitSum * 1e3 / std::max<int64_t>(1, state.iterations());
  UseCms(s, false);
}

}  // namespace

// Arguments: display transform (0 off, 1 on), zoom, tool code.
BENCHMARK(Ours)
    ->Name("stroke_move/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Args({0, 100, 2})
    ->Args({1, 100, 2})
    ->Args({0, 25, 2})
    ->Args({0, 200, 2})
    ->Args({0, 100, 20})
    ->Iterations(5);
BENCHMARK(Ref)
    ->Name("stroke_move/ref")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Args({0, 100})
    ->Args({1, 100})
    ->Args({0, 25})
    ->Args({0, 200})
    ->Iterations(5);

int main(int argc, char** argv) {
  // A 1920 x 1080 offscreen screen unless the caller chose a platform.
  QTemporaryDir config;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    const QString path = config.filePath("screen.json");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
      f.write(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,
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
  // The window goes before the application object.
  vzbench::DropScene<Scene>();
  return 0;
}
