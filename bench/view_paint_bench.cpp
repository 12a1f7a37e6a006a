// View painting of a 6000 x 4000 document (gradient plus noise, step 1, view
// mode 1, smooth on) into a 1920 x 1080 bitmap with the view centred, at the
// zooms 13, 25, 50, 100 and 200 %, with the display transform off and on
// (image profile compatibleWithAdobeRGB1998, monitor sRGB). The peer "ref" is
// QPainter::drawImage of the same visible region from a 6000 x 4000
// Format_RGB32 copy with smooth transformation, prepared outside the timing.
// Proofing and the step-4 composition are reported for information.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <memory>
#include <random>
#include <vector>

#include "bench/helpers/test_picture.h"
#include "bench/quick.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;
constexpr int kViewW = 1920;
constexpr int kViewH = 1080;

struct Scene {
  std::unique_ptr<vz::TMyFilter> doc;
  std::unique_ptr<vz::TMyFilter> composed;  // step 4 with a background
  QImage picture;                           // the peer's source
  vz::TmyCMS cms;
  QTemporaryDir dir;
  Scene() {
    const vzbench::GradientNoisePlanes planes(kW, kH);
    picture = planes.ToImage();
    doc = vz::TMyFilter::Create(planes.r.data(), planes.g.data(), planes.b.data(), kW, kH, nullptr);
    composed = vz::TMyFilter::Create(planes.r.data(), planes.g.data(), planes.b.data(), kW, kH, nullptr);
    composed->Output().AddAlpha();
    composed->SetBackgroundImage(picture.mirrored(true, false));
    // The display transform (with a proof profile): a picture carrying
    // compatibleWithAdobeRGB1998.
    vz::TICCProfileProperties p;
    p.ProofProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    vzbench::PrepareAdobeRgbDisplay(cms, dir, p);
    vz::SetGlobalCMS(&cms);
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

vz::TPoint Centred(int zoom) {
  return vz::TPoint{static_cast<int32_t>((kViewW - int64_t(kW) * zoom / 100) / 2),
                    static_cast<int32_t>((kViewH - int64_t(kH) * zoom / 100) / 2)};
}

void Ours(benchmark::State& state, bool cms, bool composed = false) {
  Scene& s = TheScene();
  vz::TMyFilter& f = composed ? *s.composed : *s.doc;
  const int zoom = static_cast<int>(state.range(0));
  QImage target(kViewW, kViewH, QImage::Format_RGB32);
  f.ViewMode = 1;
  f.SetCheckerboard(zoom);
  for (auto _ : state) {
    f.PaintView(target, {}, zoom, Centred(zoom), vz::TRect{0, 0, kViewW, kViewH}, false, true, -1, cms);
    benchmark::DoNotOptimize(target.constBits());
  }
}

void Peer(benchmark::State& state) {
  Scene& s = TheScene();
  const int zoom = static_cast<int>(state.range(0));
  const double z = zoom / 100.0;
  const vz::TPoint o = Centred(zoom);
  // The visible part of the picture and where it lands.
  const double x0 = std::max(0.0, -o.X / z), y0 = std::max(0.0, -o.Y / z);
  const double x1 = std::min<double>(kW, (kViewW - o.X) / z), y1 = std::min<double>(kH, (kViewH - o.Y) / z);
  const QRectF source(x0, y0, x1 - x0, y1 - y0);
  const QRectF dest(o.X + x0 * z, o.Y + y0 * z, (x1 - x0) * z, (y1 - y0) * z);
  QImage target(kViewW, kViewH, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&target);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(dest, s.picture, source);
    p.end();
    benchmark::DoNotOptimize(target.constBits());
  }
}

void Off(benchmark::State& s) { Ours(s, false); }
void On(benchmark::State& s) { Ours(s, true); }
void Proof(benchmark::State& s) {
  vz::TICCProfileProperties p;
  TheScene().cms.GetProperties(p);
  p.UseProof = true;
  TheScene().cms.RebuildDisplayTransform(p);
  Ours(s, true);
  p.UseProof = false;
  TheScene().cms.RebuildDisplayTransform(p);
}
void Composition(benchmark::State& s) { Ours(s, false, true); }

}  // namespace

// The zoom percentages of a run, smallest first.
void Zooms(benchmark::internal::Benchmark* b) {
  for (int zoom : vzbench::Sizes({13, 25, 50, 100, 200})) b->Arg(zoom);
}
void StepZooms(benchmark::internal::Benchmark* b) {
  for (int zoom : vzbench::Sizes({25, 100})) b->Arg(zoom);
}

#define VZ_ZOOMS ->Apply(Zooms)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(Off)->Name("paint_off/ours") VZ_ZOOMS;
BENCHMARK(Peer)->Name("paint_off/ref") VZ_ZOOMS;
BENCHMARK(On)->Name("paint_cms/ours") VZ_ZOOMS;
BENCHMARK(Peer)->Name("paint_cms/ref") VZ_ZOOMS;
BENCHMARK(Proof)->Name("paint_proof") VZ_ZOOMS;
BENCHMARK(Composition)->Name("paint_step4")->Apply(StepZooms)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
