// Save As of a 6000 x 4000 picture (gradient plus noise) to bytes in memory:
// the program's writer (the output layer to BGR rows, libjpeg-turbo or
// libtiff at 8 bits, 300 ppi, the 7 KB sRGB profile embedded) against Qt's
// own writer of the same pixels from a prepared QImage.
//   save_jpeg/ours  EncodePicture, JPEG quality 95
//   save_jpeg/ref   QImageWriter "jpeg", quality 95
//   save_tiff/ours  EncodePicture, TIFF with LZW
//   save_tiff/ref   QImageWriter "tiff", compression 1 (LZW)
// Counters: bytes of the result, and ok (0 when the writer failed). A quick
// run (scripts/bench --quick) uses 600 x 400 and one iteration.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <memory>
#include <random>
#include <vector>

#include "bench/quick.h"
#include "engine/my_filter.h"
#include "engine/picture_writer.h"

namespace {

struct Picture {
  int w = vzbench::Quick() ? 600 : 6000;
  int h = vzbench::Quick() ? 400 : 4000;
  std::unique_ptr<vz::TMyFilter> filter;
  QImage image;
  QByteArray icc;
  Picture() {
    std::vector<uint8_t> r(size_t(w) * h), g(r.size()), b(r.size());
    image = QImage(w, h, QImage::Format_RGB32);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        const int n = int(rng() % 16);
        r[i] = uint8_t((x * 255 / w + n) & 255);
        g[i] = uint8_t((y * 255 / h + n) & 255);
        b[i] = uint8_t(((x + y) / 40 + n) & 255);
        row[x] = qRgb(r[i], g[i], b[i]);
      }
    }
    filter = vz::TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr);
    QFile f("/usr/share/color/icc/sRGB.icc");
    if (f.open(QIODevice::ReadOnly)) icc = f.readAll();
  }
};

Picture& P() {
  static Picture p;
  return p;
}

void Ours(benchmark::State& state, vz::SavedPictureKind kind) {
  Picture& p = P();
  QByteArray bytes;
  bool ok = true;
  for (auto _ : state) {
    try {
      bytes = vz::EncodePicture(p.filter->Output(), p.w, p.h, kind, 300, p.icc);
    } catch (const std::exception& e) {
      ok = false;
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(bytes.constData());
  }
  state.counters["bytes"] = double(bytes.size());
  state.counters["ok"] = ok ? 1 : 0;
}

void Ref(benchmark::State& state, const char* format) {
  Picture& p = P();
  QByteArray bytes;
  bool ok = true;
  for (auto _ : state) {
    bytes.clear();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (QByteArray(format) == "jpeg") {
      writer.setQuality(95);
    } else {
      writer.setCompression(1);
    }
    QImage copy = p.image;
    copy.setDotsPerMeterX(11811);
    copy.setDotsPerMeterY(11811);
    if (!writer.write(copy)) {
      ok = false;
      state.SkipWithError(writer.errorString().toStdString().c_str());
      break;
    }
    benchmark::DoNotOptimize(bytes.constData());
  }
  state.counters["bytes"] = double(bytes.size());
  state.counters["ok"] = ok ? 1 : 0;
}

void BM_JpegOurs(benchmark::State& state) { Ours(state, vz::SavedPictureKind::Jpeg); }
void BM_JpegRef(benchmark::State& state) { Ref(state, "jpeg"); }
void BM_TiffOurs(benchmark::State& state) { Ours(state, vz::SavedPictureKind::Tiff); }
void BM_TiffRef(benchmark::State& state) { Ref(state, "tiff"); }

BENCHMARK(BM_JpegOurs)
    ->Name("save_jpeg/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(vzbench::Count(3));
BENCHMARK(BM_JpegRef)
    ->Name("save_jpeg/ref")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(vzbench::Count(3));
BENCHMARK(BM_TiffOurs)
    ->Name("save_tiff/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(vzbench::Count(3));
BENCHMARK(BM_TiffRef)
    ->Name("save_tiff/ref")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(vzbench::Count(3));

}  // namespace

BENCHMARK_MAIN();
