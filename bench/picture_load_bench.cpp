// Picture loading against bare decoders on a 6000 x 4000 JPEG (quality 90)
// generated once into a temporary folder: the colour-managed loader with
// colour management off and at policy 0 against QImageReader alone (the pair
// "ref") and cv::imread alone (for information); policy 1 (the embedded
// profile converted on the thread pool) and a CMYK JPEG through a CMYK
// profile are reported too.
// <cassert> before Magick++: its headers declare the assert helper inside
// their own namespace, which hides it from later headers in debug builds.
#include <cassert>
// clang-format off
#include <Magick++.h>
// clang-format on
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <vector>

#include "engine/my_cms.h"
#include "engine/picture_decoder.h"
#include "engine/picture_limits.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Segment(uint8_t marker, const QByteArray& payload) {
  QByteArray s;
  s.append(char(0xFF)).append(char(marker));
  s.append(char((payload.size() + 2) >> 8)).append(char((payload.size() + 2) & 0xFF));
  return s + payload;
}

struct Files {
  QTemporaryDir dir;
  QString plain, adobe, cmyk;
  Files() {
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
    // The same picture with compatibleWithAdobeRGB1998.icc in one APP2 chunk.
    const QByteArray profile = ReadAll("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
    QByteArray jpeg = ReadAll(plain);
    QByteArray chunk = QByteArray("ICC_PROFILE", 12);
    chunk.append(char(1)).append(char(1)).append(profile);
    jpeg.insert(2, Segment(0xE2, chunk));
    adobe = dir.filePath("adobe.jpg");
    QFile f(adobe);
    f.open(QIODevice::WriteOnly);
    f.write(jpeg);
    f.close();
    // A CMYK JPEG of the same size.
    vz::InitPictureDecoders();
    std::vector<uint8_t> ink(size_t(kW) * kH * 4);
    for (size_t i = 0; i < ink.size(); ++i) ink[i] = uint8_t((i * 2654435761u) >> 24);
    Magick::Image m;
    m.read(kW, kH, "CMYK", Magick::CharPixel, ink.data());
    m.quality(90);
    m.magick("JPEG");
    cmyk = dir.filePath("cmyk.jpg");
    Magick::Blob blob;
    m.write(&blob);
    QFile c(cmyk);
    c.open(QIODevice::WriteOnly);
    c.write(static_cast<const char*>(blob.data()), qint64(blob.length()));
  }
};

Files& TheFiles() {
  static Files files;
  return files;
}

void LoadWith(benchmark::State& state, const QString& path, bool enabled, int policy, const QString& cmykProfile = {}) {
  vz::TmyCMS cms;
  vz::TICCProfileProperties p;
  p.RGBPolicy = policy;
  p.WorkingSpaceProfile = "/usr/share/color/icc/sRGB.icc";
  p.CMYKInputProfile = cmykProfile;
  cms.RebuildDisplayTransform(p);
  cms.SetEnabled(enabled);
  for (auto _ : state) {
    QImage img;
    if (!cms.LoadImageWithCMS(path, img)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(img.constBits());
  }
}

void QtReader(benchmark::State& state, const QString& path) {
  vz::InitPictureDecoders();  // the same allocation limit
  for (auto _ : state) {
    QImageReader reader(path);
    reader.setAutoTransform(false);
    QImage img = reader.read();
    if (img.isNull()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(img.constBits());
  }
}

void LoadOff(benchmark::State& s) { LoadWith(s, TheFiles().plain, false, 0); }
void LoadPolicy0(benchmark::State& s) { LoadWith(s, TheFiles().adobe, true, 0); }
void LoadPolicy1(benchmark::State& s) { LoadWith(s, TheFiles().adobe, true, 1); }
void LoadCmyk(benchmark::State& s) {
  LoadWith(s, TheFiles().cmyk, true, 0, "/usr/share/color/icc/ghostscript/default_cmyk.icc");
}
void QtPlain(benchmark::State& s) { QtReader(s, TheFiles().plain); }
void QtAdobe(benchmark::State& s) { QtReader(s, TheFiles().adobe); }
void OpenCv(benchmark::State& state) {
  const std::string path = TheFiles().plain.toStdString();
  for (auto _ : state) {
    cv::Mat m = cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (m.empty()) state.SkipWithError("imread failed");
    benchmark::DoNotOptimize(m.data);
  }
}

}  // namespace

BENCHMARK(LoadOff)->Name("load_cms_off/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(QtPlain)->Name("load_cms_off/ref")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadPolicy0)->Name("load_policy0/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(QtAdobe)->Name("load_policy0/ref")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadPolicy1)->Name("load_policy1/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(QtAdobe)->Name("load_policy1/ref")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpenCv)->Name("load_opencv_imread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadCmyk)->Name("load_cmyk_profile")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
