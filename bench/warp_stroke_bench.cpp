// One warp stroke on the real main window (offscreen, a 1920 x 1080 screen)
// with the warping workspace open over a 6000 x 4000 picture (gradient plus
// noise) fitted to the view: 27 %, a 1620 x 1080 proxy, the rescaled zoom.
// A press, 100 moves along a diagonal (each passing the spacing test) and
// the release, every event sent to Image1 and followed by processEvents(),
// so that the partial repaint and the cursor move are timed.
//   warp_move/ours     the window: time per move (the moves' total / 100)
//   warp_move/ref      the window-free chain per move: the field step,
//                      RenderWarp bilinear over the square and the
//                      renderer's partial draw into a 1920 x 1080 QImage
// Arguments: display transform (0 off, 1 on), tool code, brush size.
// Counters: press_ms, release_ms, and for the chain each stage's share.
//   warp_square_bilinear/ours  RenderWarp bilinear over a 401 x 401 square
//                              of the 1620 x 1080 proxy as the workspace
//                              calls it (restricted field, selection attached)
//   warp_square_bilinear/ref   cv::remap INTER_LINEAR, BORDER_REPLICATE of
//                              the same square from the same displacement
//   warp_square_bilinear/lanes RenderWarp on the same square without the
//                              selection and restriction (its vector path)
// Argument: threads (0: all cores). The thread count is reported.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <memory>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "app/startup.h"
#include "bench/helpers/window_scene.h"
#include "dialogs/cms_first_time.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "panels/warp_view.h"
#include "platform/core/random.h"
#include "platform/settings_store.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/warp_field.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;
// Points() returns one point more than this: the first is the press, the rest are the moves. It is
// also the divisor for the time per move.
constexpr int kMoves = 100;

// Members are destroyed in reverse order, so the window goes before the settings store it was
// given, and both go before the directory that holds their files.
struct Scene {
  QTemporaryDir dir;
  std::unique_ptr<vz::SettingsStore> store;
  std::unique_ptr<vz::TForm1> form;
  vz::TmyCMS cms;
  // Set once by CheckIdentical() and reported as a counter with the window's timings.
  bool identical = false;

  // The order matters: the picture is loaded and its events handled before the fit, and the
  // workspace is opened on the fitted view. CheckIdentical() comes last because it draws a stroke
  // and so needs the open workspace.
  Scene() {
    store = std::make_unique<vz::SettingsStore>(dir.filePath("GlimoraVestaZide.conf"));
    form = vzbench::StartSettledWindow(*store);
    {
      const QString path = dir.filePath("picture.bmp");
      vzbench::GradientNoisePlanes(kW, kH).ToImage().save(path, "BMP");
      form->LoadImage(path);
    }
    // At most 20 rounds of about 10 ms each, so loading can finish its queued work without an
    // open-ended wait.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    form->FitToView();
    form->PageControl1->setCurrentIndex(2);
    form->btnImageWarpingClick(form->btnImageWarping);
    QCoreApplication::processEvents();
    vzbench::PrepareAdobeRgbDisplay(cms, dir);
    identical = CheckIdentical();
  }

  // 153 and 163 have their own cases. Any other code, 152 among them, selects the move tool.
  void Tool(int code, int size) {
    switch (code) {
      case 153:
        form->actShrinkExecute();
        break;
      case 163:
        form->btnMSelectClick();
        break;
      default:
        form->actMove_iWarpExecute();
        break;
    }
    form->trbBrushSize_iwarp->setPosition(size);
  }

  // The stroke's screen points: diagonal steps long enough for every move to
  // pass the tool's spacing test (0.5 r for the push, 0.1 r for the others),
  // bouncing inside the view's middle.
  std::vector<QPoint> Points(int code, int size) const {
    // size / 2 is an integer division, so size 25 gives radius 12, the same radius MakeChain uses.
    const double spacing = (code == 152 ? 0.5 : 0.1) * (size / 2);
    const int zoom = form->zoomPercent;
    // The per-axis step in image pixels is converted to screen pixels, with spare pixels against
    // rounding. Code 152 with size 100 at a zoom of 100: spacing 25, 25 / 1.414 + 1 = 18.7,
    // rounded up to 19, plus 1 is 20. The diagonal is then 28.3 pixels, above the 25 required.
    const int step = static_cast<int>(std::ceil((spacing / std::sqrt(2.0) + 1.0) * zoom / 100.0)) + 1;
    const int w = form->Image1->width(), h = form->Image1->height();
    const QRect box(w / 4, h / 4, w / 2, h / 2);
    std::vector<QPoint> points{box.center()};
    int sx = step, sy = step;
    for (int i = 0; i < kMoves; ++i) {
      QPoint p = points.back() + QPoint(sx, sy);
      if (p.x() < box.left() || p.x() > box.right()) {
        // With the sign already turned, adding twice the step undoes the move and takes one the
        // other way. Going from 95 by 20 against an edge at 100 gives 115, then 115 - 40 = 75. The
        // box must be wider than a step for this to land inside.
        sx = -sx;
        p.rx() += 2 * sx;
      }
      if (p.y() < box.top() || p.y() > box.bottom()) {
        sy = -sy;
        p.ry() += 2 * sy;
      }
      points.push_back(p);
    }
    return points;
  }
  // sendEvent runs the handler before it returns, so the event can live on the stack. Following
  // Qt's convention, a move carries no button but the held ones, and a release names its button
  // while leaving it out of the held ones.
  void Send(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(p), form->Image1->mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(form->Image1, &e);
  }
  // Returns seconds, with moves as the total of all kMoves moves. The points must number at least
  // kMoves + 1.
  void WindowStroke(const std::vector<QPoint>& points, double& press, double& moves, double& release) {
    QElapsedTimer t;
    t.start();
    Send(QEvent::MouseButtonPress, points[0], Qt::LeftButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    press = t.nsecsElapsed() / 1e9;
    t.restart();
    for (int i = 1; i <= kMoves; ++i) {
      Send(QEvent::MouseMove, points[size_t(i)], Qt::NoButton, Qt::LeftButton);
      // Handling events after each move delivers its repaint within the timing. Without this, Qt
      // could merge the repaints of several moves into one and the time per move would come out
      // too small.
      QCoreApplication::processEvents();
    }
    moves = t.nsecsElapsed() / 1e9;
    t.restart();
    Send(QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents();
    release = t.nsecsElapsed() / 1e9;
    // Outside the three timed spans. A timer left running could add work to whatever is measured
    // next.
    form->tmrrepeatCommand->stop();
  }

  // The same applications as direct calls on copies of the work objects.
  struct Chain {
    // The layer and the field are given this object's address. Being declared first, it is
    // destroyed after them.
    std::unique_ptr<vz::TKelSelect> selection;
    std::unique_ptr<vz::TKelLayer> source, layer;
    std::unique_ptr<vz::TKelWVector> field;
    std::unique_ptr<vz::TKelSelect> mask;
    vz::TWarpArea area;
    bool previewActive = true;
    // The size matches the target and client rectangle written out in ChainStroke; the three have
    // to change together.
    QImage target{1920, 1080, QImage::Format_RGB32};
  };
  // Builds the work objects for one stroke. Both layers are copied from the window's source layer
  // and not from warpLayer, so the chain starts from the unwarped picture whatever the window has
  // drawn. The opacity comes from the window's track bar, so a check against the window uses the
  // same strength.
  std::unique_ptr<Chain> MakeChain(int size) {
    auto c = std::make_unique<Chain>();
    const int w = form->warpLayer->Width(), h = form->warpLayer->Height();
    c->selection = std::make_unique<vz::TKelSelect>(w, h, true);
    c->selection->SelectAll();
    c->source = std::make_unique<vz::TKelLayer>(w, h);
    c->source->CopyFrom(*form->warpSourceLayer);
    c->layer = std::make_unique<vz::TKelLayer>(w, h);
    c->layer->CopyFrom(*form->warpSourceLayer);
    c->layer->SetSelection(c->selection.get());
    c->field = std::make_unique<vz::TKelWVector>(w, h);
    c->field->SetSelection(c->selection.get());
    c->mask = std::make_unique<vz::TKelSelect>(w, h, false);
    const int r = size / 2, o = form->trbBrushOpacity_iwarp->position();
    c->layer->SetHardness(0);
    c->layer->SetRadius(r);
    c->layer->SetOpacity(o);
    c->field->SetHardness(0);
    c->field->SetRadius(r);
    c->field->SetOpacity(o);
    c->mask->SetHardness(1);
    c->mask->SetRadius(r);
    // The last rectangle begins inverted, with left and top at the far edge and right and bottom
    // at 0. It holds no pixel, and in a union by minimum and maximum the first real rectangle
    // would replace it entirely.
    c->area = vz::TWarpArea{w, h, {}, {}, {w, h, 0, 0}};
    return c;
  }
  // One chain stroke; the seconds of the field step, the render and the draw.
  void ChainStroke(Chain& c, const std::vector<QPoint>& points, int code, bool useCms, double& step, double& render,
                   double& draw) {
    // Zoom and origin are read from the window, so the same screen points fall on the same image
    // points as in WindowStroke.
    const int zoom = form->zoomPercent;
    const vz::TPoint origin = form->viewOrigin;
    vz::TWarpDisplayTransform transform;
    // Converts in place, with one buffer as source and destination. With the transform off, the
    // object stays as default-constructed.
    if (useCms) transform = [this](uint8_t* p, int32_t n) { cms.TransformForDisplay(p, p, n); };
    // Refers to the chain's own channels, so it is filled once and sees every later change to the
    // pixels. Only redraw has to be refreshed for each move.
    vz::TWarpViewSource src{&c.layer->R,  &c.layer->G,   &c.layer->B, &c.mask->Mask, &c.selection->Mask, true,
                            c.area.width, c.area.height, {}};
    const vz::TWarpViewTarget target{c.target.bits(), c.target.bytesPerLine(), 1920, 1080};
    // The press only supplies the starting point. The chain applies nothing for it, as its times
    // cover the moves alone.
    vz::TPoint last = vz::ImagePointOf(points[0].x(), points[0].y(), origin, zoom);
    QElapsedTimer t;
    step = render = draw = 0;
    for (int i = 1; i <= kMoves; ++i) {
      const QPoint p = points[size_t(i)];
      const vz::TPoint ip = vz::ImagePointOf(p.x(), p.y(), origin, zoom);
      const int r = c.layer->GetRadius();
      t.start();
      // Must precede the render, which takes its rectangle from area.update. The square reaches
      // one radius to each side of the point: at radius 50, the point (300, 200) gives 250, 150 to
      // 350, 250.
      vz::AddWarpDirtyRect(c.area, c.previewActive, {ip.X - r, ip.Y - r, ip.X + r, ip.Y + r});
      // 152 works along the path from the previous point to this one, while 153 acts in place and
      // passes the same point twice. 163 paints the mask and leaves the field alone, which is why
      // the render below is skipped for it.
      if (code == 152) c.field->BrushAt(last.X, last.Y, ip.X, ip.Y, 0);
      if (code == 153) c.field->BrushAt(ip.X, ip.Y, ip.X, ip.Y, 1);
      if (code == 163) c.mask->BrushAt(ip.X, ip.Y);
      step += t.nsecsElapsed() / 1e9;
      t.restart();
      if (code != 163) c.layer->RenderWarp(*c.field, *c.source, c.area.update, 0, 0, 1.0, 1);
      render += t.nsecsElapsed() / 1e9;
      t.restart();
      // Cleared after the render so that the next move renders its own square and not the union of
      // all earlier ones.
      vz::ResetRect(c.area.update);
      src.redraw = c.area.redraw;
      vz::RenderWarpViewInto(src, target, zoom, origin, {0, 0, 1920, 1080}, true, true, code == 163, transform);
      draw += t.nsecsElapsed() / 1e9;
      last = ip;
    }
  }

  // Draws the same stroke through the window and through the chain and compares the red channel,
  // stopping at the first column that differs. This shows whether the chain does the window's
  // work, without which the two timings could not be set side by side. The times are discarded.
  bool CheckIdentical() {
    // Replaces the random source until the function returns, so the brush masks of both strokes
    // come from the same constant values.
    const vz::ScopedRandomSource constant(std::make_unique<vz::ConstantRandomSource>());
    // Sizes that rebuild the window's brush masks from the constant source.
    Tool(152, 98);
    Tool(152, 100);
    auto chain = MakeChain(100);
    const std::vector<QPoint> points = Points(152, 100);
    double a, b, c;
    WindowStroke(points, a, b, c);
    ChainStroke(*chain, points, 152, false, a, b, c);
    bool same = true;
    for (int x = 0; x < chain->layer->Width() && same; ++x)
      same = std::equal(chain->layer->R.Column(x), chain->layer->R.Column(x) + chain->layer->Height(),
                        form->warpLayer->R.Column(x));
    // Leaves the workspace unwarped for the first benchmark.
    form->BtnResetClick();
    return same;
  }
};

Scene& TheScene() { return vzbench::TheScene<Scene>(); }

// Switches the display transform for the window through the global pointer. The chain does not
// depend on it: ChainStroke calls the scene's own object.
void UseCms(Scene& s, bool on) { vz::SetGlobalCMS(on ? &s.cms : nullptr); }

void Ours(benchmark::State& state) {
  Scene& s = TheScene();
  const bool cms = state.range(0) != 0;
  UseCms(s, cms);
  const int code = static_cast<int>(state.range(1)), size = static_cast<int>(state.range(2));
  s.Tool(code, size);
  const std::vector<QPoint> points = s.Points(code, size);
  double pressSum = 0, releaseSum = 0;
  for (auto _ : state) {
    double press, moves, release;
    s.WindowStroke(points, press, moves, release);
    // The manual time is that of one move; press and release are reported only as counters.
    state.SetIterationTime(moves / kMoves);
    pressSum += press;
    releaseSum += release;
    state.PauseTiming();
    // Each stroke starts from the unwarped proxy, so that iterations do not build on each other.
    s.form->BtnResetClick();
    state.ResumeTiming();
  }
  // At least 1, so the averages below never divide by zero.
  const double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["press_ms"] = pressSum * 1e3 / n;
  state.counters["release_ms"] = releaseSum * 1e3 / n;
  state.counters["identical"] = s.identical ? 1 : 0;
  state.counters["zoom"] = s.form->zoomPercent;
  // The scene is shared, so the transform is switched off again for the benchmarks that follow.
  UseCms(s, false);
}

void Ref(benchmark::State& state) {
  Scene& s = TheScene();
  const bool cms = state.range(0) != 0;
  const int code = static_cast<int>(state.range(1));
  const int size = static_cast<int>(state.range(2));
  const std::vector<QPoint> points = s.Points(code, size);
  double stepSum = 0, renderSum = 0, drawSum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh chain per iteration takes the place of the window's reset.
    auto chain = s.MakeChain(size);
    state.ResumeTiming();
    double step, render, draw;
    s.ChainStroke(*chain, points, code, cms, step, render, draw);
    state.SetIterationTime((step + render + draw) / kMoves);
    stepSum += step;
    renderSum += render;
    drawSum += draw;
  }
  // The shares add up to 1, and the small floor avoids a division by zero. For code 163 the render
  // share is close to 0, since that stage is skipped.
  const double total = std::max(1e-12, stepSum + renderSum + drawSum);
  state.counters["step_share"] = stepSum / total;
  state.counters["render_share"] = renderSum / total;
  state.counters["draw_share"] = drawSum / total;
}

// ---- the square pair ----------------------------------------------------------------------
struct Square {
  static constexpr int kPW = 1620, kPH = 1080, kS = 401;
  vz::TKelSelect selection{kPW, kPH, true};
  vz::TKelLayer source{kPW, kPH}, layer{kPW, kPH};
  vz::TKelWVector field{kPW, kPH};
  cv::Mat src, mapX, mapY, dst;
  // Spans 600 to 1001 and 340 to 741, far enough from the proxy's edges that displacements of at
  // most 6.37 pixels never reach outside it. The border rule therefore plays no part in the pair.
  vz::TRect rect{600, 340, 600 + kS, 340 + kS};
  Square() {
    selection.SelectAll();
    std::mt19937 rng(5);
    for (vz::TChannel* c : {&source.R, &source.G, &source.B}) {
      uint8_t* d = c->MutableData();
      // Pure noise from a fixed seed, keeping the low 8 bits of each number.
      for (size_t i = 0; i < size_t(kPW) * kPH; ++i) d[i] = uint8_t(rng());
    }
    layer.CopyFrom(source);
    vz::TVectorArray& f = field.Field();
    for (int x = 0; x < kPW; ++x)
      for (int y = 0; y < kPH; ++y) {
        f.X[x][y] = float(6 * std::sin(2 * std::numbers::pi * y / 300.0) + 0.37);
        f.Y[x][y] = float(6 * std::cos(2 * std::numbers::pi * x / 250.0) - 0.21);
      }
    // The remap source is the whole proxy and not just the square, because pixels near the
    // square's edge are fetched from beyond it.
    src = cv::Mat(kPH, kPW, CV_8UC3);
    for (int y = 0; y < kPH; ++y)
      for (int x = 0; x < kPW; ++x)
        src.at<cv::Vec3b>(y, x) = cv::Vec3b(source.B.GetPixel(x, y), source.G.GetPixel(x, y), source.R.GetPixel(x, y));
    mapX = cv::Mat(kS, kS, CV_32FC1);
    mapY = cv::Mat(kS, kS, CV_32FC1);
    for (int y = 0; y < kS; ++y)
      for (int x = 0; x < kS; ++x) {
        // The maps have the square's size but hold positions in the whole proxy. Entry (0, 0)
        // belongs to pixel (600, 340), where the displacement is about (4.83, -5.06), so it reads
        // from (604.83, 334.94).
        const int px = rect.Left + x, py = rect.Top + y;
        mapX.at<float>(y, x) = float(px + f.X[px][py]);
        mapY.at<float>(y, x) = float(py + f.Y[px][py]);
      }
  }
};

Square& TheSquare() {
  static Square square;
  return square;
}

int Threads(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
}

void SquareOurs(benchmark::State& state) {
  Square& q = TheSquare();
  const int threads = Threads(state);
  omp_set_num_threads(threads);
  // Attached on each run, so the result does not depend on which square benchmark ran before.
  q.layer.SetSelection(&q.selection);
  q.field.SetSelection(&q.selection);
  for (auto _ : state) q.layer.RenderWarp(q.field, q.source, q.rect, 0, 0, 1.0, 1);
  state.counters["threads"] = threads;
}

void SquareLanes(benchmark::State& state) {
  Square& q = TheSquare();
  const int threads = Threads(state);
  omp_set_num_threads(threads);
  q.layer.SetSelection(nullptr);
  q.field.SetSelection(nullptr);
  for (auto _ : state) q.layer.RenderWarp(q.field, q.source, q.rect, 0, 0, 1.0, 1);
  // Puts the selection back, leaving the shared square as its constructor's users expect it.
  q.layer.SetSelection(&q.selection);
  q.field.SetSelection(&q.selection);
  state.counters["threads"] = threads;
}

void SquareRef(benchmark::State& state) {
  Square& q = TheSquare();
  const int threads = Threads(state);
  cv::setNumThreads(threads);
  for (auto _ : state) cv::remap(q.src, q.dst, q.mapX, q.mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  state.counters["threads"] = threads;
}

}  // namespace

// Arguments: display transform, tool code, brush size.
BENCHMARK(Ours)
    ->Name("warp_move/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Args({0, 152, 100})
    ->Args({0, 152, 400})
    ->Args({0, 153, 400})
    ->Args({0, 163, 25})
    ->Args({1, 152, 100})
    ->Args({1, 152, 400})
    ->Args({1, 153, 400})
    ->Args({1, 163, 25})
    ->Iterations(3);
// The argument sets repeat those of warp_move/ours one for one; a set added to one list needs its
// twin in the other to form a pair.
BENCHMARK(Ref)
    ->Name("warp_move/ref")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Args({0, 152, 100})
    ->Args({0, 152, 400})
    ->Args({0, 153, 400})
    ->Args({0, 163, 25})
    ->Args({1, 152, 100})
    ->Args({1, 152, 400})
    ->Args({1, 153, 400})
    ->Args({1, 163, 25})
    ->Iterations(3);
BENCHMARK(SquareOurs)->Name("warp_square_bilinear/ours")->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0);
BENCHMARK(SquareRef)->Name("warp_square_bilinear/ref")->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0);
BENCHMARK(SquareLanes)->Name("warp_square_bilinear/lanes")->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0);

int main(int argc, char** argv) {
  // Declared before the application object and so removed after it, which keeps the screen file in
  // place while Qt runs.
  QTemporaryDir config;
  // A platform chosen by the caller is respected. Otherwise the variable has to be set before
  // QApplication is constructed, because the constructor loads the platform plugin.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    const QString path = config.filePath("screen.json");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
      f.write(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    // Closing flushes the text to disk before the plugin reads it.
    f.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toLocal8Bit());
  }
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Marvane");
  QCoreApplication::setApplicationName("GlimoraVestaZide");
  // Comes after QApplication, which has by then taken its own options out of argv, so they are not
  // reported as unrecognized.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // The window goes before the application object.
  vzbench::DropScene<Scene>();
  benchmark::Shutdown();
  return 0;
}
