// Face detection of the document against OpenCV's detection alone. The
// picture is astronaut.png (Debian's python3-skimage) enlarged to 4000 x 4000
// and placed at x = 1000 on a 6000 x 4000 canvas of seeded noise over a
// gradient; the document detects on a 1500 x 1000 proxy. The peer runs the
// same grey conversion, equalisation and cascade on the same proxy bytes
// (packed outside the timed region); the full-size detection is reported for
// information. Both libraries use the same thread count in each entry.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <QByteArray>
#include <QFileInfo>
#include <QImage>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <random>
#include <string>
#include <vector>

#include "engine/face_detector.h"
#include "engine/my_filter.h"
#include "engine/picture_decoder.h"
#include "platform/folders.h"

namespace {

// Both sides divided by 4 give the 1500 x 1000 proxy that Peer builds; the 4000-pixel picture
// fills the full height.
constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;

int Threads(bool all) { return all ? omp_get_num_procs() : 1; }

// OpenMP and OpenCV hold separate process-wide settings that outlast a benchmark, so each entry
// sets both before its work.
void SetThreads(int n) {
  omp_set_num_threads(n);
  cv::setNumThreads(n);
}

// The program folder's cascade (the benchmarks are built beside it, in bench/).
std::string CascadePath() {
  const std::string copy = vz::ExeFolder() + "../bin/HaarCascade/haarcascade_frontalface_alt.xml";
  if (QFileInfo::exists(QString::fromStdString(copy))) return copy;
  return "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml";
}

struct Planes {
  std::vector<uint8_t> r, g, b;
};

// Built once, on the first call, so the decoding and enlarging fall into the untimed setup of
// whichever benchmark runs first. Planes are row by row: index y * kW + x.
const Planes& Canvas() {
  static const Planes p = [] {
    Planes out;
    const size_t n = size_t(kW) * kH;
    out.r.resize(n), out.g.resize(n), out.b.resize(n);
    std::mt19937 rng(7);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const size_t i = size_t(y) * kW + x;
        // One draw feeds three channels from separate bits, each giving 0 to 63. At x = 5999 red
        // is at most 179 + 63 = 242, so the clamp to 255 does not cut in.
        const uint32_t v = rng();
        out.r[i] = uint8_t(std::min<uint32_t>(255, uint32_t(x) * 180 / kW + (v & 63)));
        out.g[i] = uint8_t(std::min<uint32_t>(255, uint32_t(y) * 180 / kH + ((v >> 8) & 63)));
        out.b[i] = uint8_t(std::min<uint32_t>(255, 90 + ((v >> 16) & 63)));
      }
    const QString name = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    QByteArray bytes;
    vz::PictureFileInfo info;
    QImage img;
    if (!vz::ReadPictureBytes(name, bytes) || !vz::InspectPicture(name, bytes, info) ||
        !vz::DecodePictureRgb(bytes, info, img)) {
      std::fprintf(stderr, "astronaut.png not found: install python3-skimage\n");
      std::exit(1);
    }
    std::vector<uint8_t> r, g, b;
    vz::SplitBitmapToPlanes(img, r, g, b);
    cv::Mat src(img.height(), img.width(), CV_8UC3);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const size_t i = size_t(y) * img.width() + x;
        // Red goes in first, unlike OpenCV's usual order. The resize treats channels
        // independently, so only the copy back has to use the same order.
        src.at<cv::Vec3b>(y, x) = cv::Vec3b(r[i], g[i], b[i]);
      }
    cv::Mat big;
    cv::resize(src, big, cv::Size(4000, 4000), 0, 0, cv::INTER_LINEAR);
    for (int32_t y = 0; y < 4000; ++y)
      for (int32_t x = 0; x < 4000; ++x) {
        const cv::Vec3b v = big.at<cv::Vec3b>(y, x);
        const size_t i = size_t(y) * kW + 1000 + x;
        out.r[i] = v[0], out.g[i] = v[1], out.b[i] = v[2];
      }
    return out;
  }();
  return p;
}

std::unique_ptr<vz::TMyFilter> Doc() {
  const Planes& p = Canvas();
  return vz::TMyFilter::Create(p.r.data(), p.g.data(), p.b.data(), kW, kH, nullptr);
}

// The Mat built over packed only borrows its memory; clone() gives the result its own pixels
// before packed is destroyed.
cv::Mat Bgr(const vz::TKelLayer& l) {
  std::vector<uint8_t> packed;
  vz::LayerRectToBGR(l, packed, l.Area());
  return cv::Mat(l.Height(), l.Width(), CV_8UC3, packed.data()).clone();
}

void Detect(cv::CascadeClassifier& c, const cv::Mat& bgr) {
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(grey, grey);
  std::vector<cv::Rect> faces;
  // The 30 x 30 minimum is in pixels of the given image: 120 canvas pixels on the proxy, but 30 at
  // full size, so the full run also searches smaller faces.
  c.detectMultiScale(grey, faces, 1.1, 3, cv::CASCADE_SCALE_IMAGE, cv::Size(30, 30));
  benchmark::DoNotOptimize(faces.data());
}

void Engine(benchmark::State& state, bool all) {
  SetThreads(Threads(all));
  // Named so that the path stays in force until the function returns, past the warm-up call and
  // the timed loop.
  vz::ScopedFaceCascadePath path(CascadePath());
  auto f = Doc();
  f->DetectFacesAndSelectSkin();  // loads the cascade before timing
  for (auto _ : state) f->DetectFacesAndSelectSkin();
  state.counters["fwidth"] = f->fwidth;
}

void Peer(benchmark::State& state, bool all, bool full) {
  SetThreads(Threads(all));
  cv::CascadeClassifier c(CascadePath());
  auto f = Doc();
  vz::TKelLayer proxy = full ? vz::TKelLayer(kW, kH) : vz::TKelLayer(1500, 1000);
  // Resampling and packing finish before the loop, leaving only Detect in the measured time.
  proxy.ResampleFromRect(f->Output(), vz::TRect{0, 0, kW, kH});
  const cv::Mat bgr = Bgr(proxy);
  for (auto _ : state) Detect(c, bgr);
}

void ColorRange(benchmark::State& state, bool all) {
  SetThreads(Threads(all));
  auto f = Doc();
  f->FixedFaceWidth = 800;
  for (auto _ : state) {
    state.PauseTiming();
    // Cleared with the clock stopped, so no pass starts from the selection left by the one before.
    f->GetSelection().Clear();
    state.ResumeTiming();
    // A 300 x 300 square around (3000, 1000), inside the pasted picture.
    f->SelectColorRange(vz::TRect{2850, 850, 3150, 1150});
  }
}

void Register() {
  for (bool all : {false, true}) {
    const std::string t = all ? "_all_threads" : "_1_thread";
    auto reg = [&](const std::string& name, auto fn) {
      // Wall time is used because the default CPU time counts the main thread and would miss work
      // done by the other threads.
      benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    reg("detect_faces_1500x1000" + t + "/ours", [all](benchmark::State& s) { Engine(s, all); });
    reg("detect_faces_1500x1000" + t + "/ref", [all](benchmark::State& s) { Peer(s, all, false); });
    // Here both sides of the pair are Peer: "ours" is the full-size detection, not the engine. The
    // lambdas copy all, since they run after Register has returned.
    reg("detect_faces_full_vs_proxy" + t + "/ours", [all](benchmark::State& s) { Peer(s, all, true); });
    reg("detect_faces_full_vs_proxy" + t + "/ref", [all](benchmark::State& s) { Peer(s, all, false); });
    reg("select_color_range_300" + t, [all](benchmark::State& s) { ColorRange(s, all); });
  }
}

// Initialising this constant runs Register before main, so the entries exist when the library
// looks for them; the comma expression supplies the 0.
const int kRegistered = (Register(), 0);

}  // namespace

BENCHMARK_MAIN();
