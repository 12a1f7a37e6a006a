// Opening a 6000 x 4000 JPEG (quality 90, gradient and noise) in the real
// main window, from LoadImage to its return: decoding, parameters, planes,
// the document, the budget, the workspace, the fit and the first paint of
// Image1. The window runs on the offscreen platform with a 1920 x 1080
// screen, its settings prepared like a second start; CloseImage runs between
// iterations outside the timing. A quick run (scripts/bench --quick) opens
// each once.
//   open/ours        LoadImage, colour management off
//   open/ref         QImageReader::read of the same file (no orientation)
//   open_cv/ref      cv::imread (IMREAD_COLOR | IMREAD_IGNORE_ORIENTATION)
//   open_cms/info    LoadImage, colour management on (policy 0, sRGB monitor)
//   open_turned/info LoadImage of the same picture with orientation 6
//   stage_*/info     decode (into a bitmap), split (the bitmap into the
//                    planes), rows (decoded into the planes strip by strip,
//                    what the open does in place of the two), engine (the
//                    document from the planes) and paint
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <random>

#include "app/startup.h"
#include "bench/helpers/window_bench_main.h"
#include "bench/helpers/window_scene.h"
#include "bench/quick.h"
#include "dialogs/cms_first_time.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "engine/picture_decoder.h"
#include "engine/picture_limits.h"
#include "mainwindow/form1.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/widgets/image_view.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;

struct Fixture {
  QTemporaryDir dir;
  QString plain, turned;
  std::unique_ptr<vz::SettingsStore> store;
  std::unique_ptr<vz::TForm1> form;
  Fixture() {
    QImage img(kW, kH, QImage::Format_RGB32);
    std::mt19937 rng(7);
    for (int y = 0; y < kH; ++y) {
      auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < kW; ++x) {
        const int n = int(rng() % 16);
        row[x] = qRgb((x * 255 / kW + n) & 255, (y * 255 / kH + n) & 255, ((x + y) / 40 + n) & 255);
      }
    }
    plain = dir.filePath("plain.jpg");
    img.save(plain, "JPEG", 90);
    // The same bytes with an EXIF orientation of 6 right after SOI.
    QFile in(plain);
    in.open(QIODevice::ReadOnly);
    QByteArray jpeg = in.readAll();
    const QByteArray exif = QByteArray::fromHex(
        "FFE10022457869660000"
        "49492A0008000000"
        "0100"
        "120103000100000006000000"
        "00000000");
    jpeg.insert(2, exif);
    turned = dir.filePath("turned.jpg");
    QFile out(turned);
    out.open(QIODevice::WriteOnly);
    out.write(jpeg);
    out.close();

    store = std::make_unique<vz::SettingsStore>(dir.filePath("GlimoraVestaZide.conf"));
    store->WriteBool(vz::keys::kCMS, vz::keys::kEnableCMS, false);
    store->Sync();
    form = vzbench::StartSettledWindow(*store);
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void OpenLoop(benchmark::State& state, const QString& path, bool cms) {
  vz::GlobalCMS().SetEnabled(cms);
  for (auto _ : state) {
    F().form->LoadImage(path);
    if (!F().form->filter) state.SkipWithError("not opened");
    state.PauseTiming();
    F().form->CloseImage();
    state.ResumeTiming();
  }
  vz::GlobalCMS().SetEnabled(false);
}

void BM_OpenOurs(benchmark::State& state) { OpenLoop(state, F().plain, false); }
void BM_OpenCms(benchmark::State& state) {
  vz::TICCProfileProperties p;
  vz::GlobalCMS().GetProperties(p);
  p.WorkingSpaceProfile = p.MonitorProfile = p.RGBInputProfile = "/usr/share/color/icc/sRGB.icc";
  p.RGBPolicy = 0;
  vz::GlobalCMS().SetEnabled(true);
  vz::GlobalCMS().RebuildDisplayTransform(p);
  OpenLoop(state, F().plain, true);
}
void BM_OpenTurned(benchmark::State& state) { OpenLoop(state, F().turned, false); }

void BM_QtReader(benchmark::State& state) {
  vz::InitPictureDecoders();
  for (auto _ : state) {
    QImageReader r(F().plain);
    r.setAutoTransform(false);
    QImage img = r.read();
    benchmark::DoNotOptimize(img.bits());
  }
}

void BM_OpenCv(benchmark::State& state) {
  const std::string path = F().plain.toStdString();
  for (auto _ : state) {
    cv::Mat m = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    benchmark::DoNotOptimize(m.data);
  }
}

void BM_StageDecode(benchmark::State& state) {
  for (auto _ : state) {
    QImage bitmap;
    vz::GlobalCMS().LoadImageWithCMS(F().plain, bitmap);
    benchmark::DoNotOptimize(bitmap.bits());
  }
}

void BM_StageRows(benchmark::State& state) {
  for (auto _ : state) {
    vz::TOriginalRows rows(0);
    vz::GlobalCMS().LoadImageWithCMS(F().plain, rows);
    benchmark::DoNotOptimize(rows.Take().get());
  }
}

void BM_StageSplit(benchmark::State& state) {
  QImage bitmap;
  vz::GlobalCMS().LoadImageWithCMS(F().plain, bitmap);
  for (auto _ : state) {
    std::unique_ptr<vz::TKelLayer> layer = vz::LayerFromBitmap(bitmap, 0);
    benchmark::DoNotOptimize(layer->R.Data());
  }
}

void BM_StageEngine(benchmark::State& state) {
  QImage bitmap;
  vz::GlobalCMS().LoadImageWithCMS(F().plain, bitmap);
  const std::unique_ptr<vz::TKelLayer> layer = vz::LayerFromBitmap(bitmap, 0);
  bitmap = QImage();
  for (auto _ : state) {
    // A copy of the layer shares its planes: only the document is built.
    auto f = vz::TMyFilter::Create(std::make_unique<vz::TKelLayer>(*layer), nullptr);
    benchmark::DoNotOptimize(f.get());
  }
}

void BM_StagePaint(benchmark::State& state) {
  F().form->LoadImage(F().plain);
  for (auto _ : state) F().form->RedrawImage(false);
  F().form->CloseImage();
}

BENCHMARK(BM_OpenOurs)->Name("open/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vzbench::Count(5));
BENCHMARK(BM_QtReader)->Name("open/ref")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vzbench::Count(5));
BENCHMARK(BM_OpenCv)->Name("open_cv/ref")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vzbench::Count(5));
BENCHMARK(BM_OpenCms)
    ->Name("open_cms/info")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(vzbench::Count(5));
BENCHMARK(BM_OpenTurned)
    ->Name("open_turned/info")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(vzbench::Count(5));
BENCHMARK(BM_StageDecode)
    ->Name("stage_decode/info")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(vzbench::Count(5));
BENCHMARK(BM_StageSplit)
    ->Name("stage_split/info")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(vzbench::Count(5));
BENCHMARK(BM_StageRows)
    ->Name("stage_rows/info")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(vzbench::Count(5));
BENCHMARK(BM_StageEngine)
    ->Name("stage_engine/info")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(vzbench::Count(5));
BENCHMARK(BM_StagePaint)
    ->Name("stage_paint/info")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(vzbench::Count(5));

}  // namespace

int main(int argc, char** argv) {
  return vzbench::RunWindowBenchmarks(argc, argv, [] { F().form.reset(); });
}
