// Template stamps, the skin texture and the quarter turn of the document
// engine, with the shipped stored images of the build's program folder.
//   StampPreviewLashes / StampPreviewBrows  RestoreEffectTarget + preview
//       (item 0; m001) on 6000 x 4000, clicks 1400 px apart at the default key
//       points, against cv::warpAffine (INTER_NEAREST) of each template as
//       CV_8UC4 into a box of the same size, turn and scale;
//   StampApplyLashes / StampApplyBrows      the final drawing after a fresh load
//       (not timed) against INTER_LINEAR;
//   StampLoadFour                           loading four template files;
//   TextureFill / TextureFillFirst          FillSkinTexture on 1500 x 2000 at
//       prFwidth 2000, cached against memcpy of the layer's bytes, and the
//       first call (decode and scale included);
//   Turn6000x4000                           Rotate90 with its peak resident
//       memory growth as a counter (run it alone for a true figure).
// Threads: VZ_THREADS or all cores.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "engine/my_filter.h"
#include "engine/stored_pictures.h"
#include "engine/texture_store.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// An unset variable means all processors. Text that is not a number, zero and negative values all
// end up as 1, because atoi gives 0 for the first and max lifts the rest.
int Threads() {
  const char* t = std::getenv("VZ_THREADS");
  return t ? std::max(1, std::atoi(t)) : omp_get_num_procs();
}
// OpenMP and OpenCV keep separate thread settings; both get the same number so that the two sides
// of a pair run on equal terms.
void SetThreads() {
  omp_set_num_threads(Threads());
  cv::setNumThreads(Threads());
}

// Builds a noisy, skin-coloured document: red 200..229, green 150..179, blue 120..149, so no
// channel wraps around. The fixed seed gives the same pixels on every run and for every benchmark
// of the same size.
std::unique_ptr<vz::TMyFilter> Doc(int w, int h) {
  const std::size_t n = std::size_t(w) * h;
  std::vector<uint8_t> r(n), g(n), b(n);
  std::mt19937 rng(5);
  for (std::size_t i = 0; i < n; ++i) {
    r[i] = uint8_t(200 + rng() % 30), g[i] = uint8_t(150 + rng() % 30), b[i] = uint8_t(120 + rng() % 30);
  }
  auto f = vz::TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr);
  f->MemoryBudget = int64_t(1) << 40;
  return f;
}

// The program folder beside the build's executable.
std::string Program(const std::string& relative) { return std::string(VZ_BENCH_PROGRAM_DIR) + relative; }
std::string Stored(const char* name) { return Program(std::string("StoredImages/eyebrows/") + name + ".vxt"); }

// Clicks (2300, 2000) and (3700, 2000): the default key points.
const vz::TPoint kP1{2300, 2000}, kP2{3700, 2000};
// Four x, y pairs followed by 180. With dx = 1400 they are (2720, 2000), (2510, 1860), (2300,
// 2000) and (2510, 2168), the last from 0.12 * 1400 = 168. The multiplication comes before the
// integer division, as 3 / 10 alone would be 0.
vz::TMyFilter::TEyeSide LashLeft() {
  const int dx = kP2.X - kP1.X, x1 = kP1.X, y1 = kP1.Y;
  return {x1 + 3 * dx / 10,
          y1,
          x1 + 3 * dx / 20,
          y1 - 2 * dx / 20,
          x1,
          y1,
          x1 + 3 * dx / 20,
          y1 + static_cast<int>(std::nearbyint(0.12 * dx)),
          180};
}
// LashLeft mirrored about x = 3000, the middle between the clicks: (3280, 2000), (3490, 1860),
// (3700, 2000) and (3490, 2168).
vz::TMyFilter::TEyeSide LashRight() {
  const int dx = kP2.X - kP1.X, x1 = kP1.X, y1 = kP1.Y;
  return {x1 + 7 * dx / 10,
          y1,
          x1 + 17 * dx / 20,
          y1 - 2 * dx / 20,
          kP2.X,
          kP2.Y,
          x1 + 17 * dx / 20,
          y1 + static_cast<int>(std::nearbyint(0.12 * dx)),
          180};
}
// Three points and 153: (2860, 2000), (2440, 1860) and (2300, 2000). The first and third are 560
// pixels apart, the chord that the brow references pass to WarpTemplates.
vz::TMyFilter::TStampSide BrowLeft() {
  const int dx = kP2.X - kP1.X, x1 = kP1.X, y1 = kP1.Y;
  return {x1 + 2 * dx / 5, y1, x1 + dx / 10, y1 - dx / 10, x1, y1, 153};
}
// Mirrors BrowLeft about x = 3000, giving (3140, 2000), (3560, 1860) and (3700, 2000).
vz::TMyFilter::TStampSide BrowRight() {
  const int dx = kP2.X - kP1.X, x1 = kP1.X, y1 = kP1.Y;
  return {x1 + 3 * dx / 5, y1, x1 + 9 * dx / 10, y1 - dx / 10, kP2.X, kP2.Y, 153};
}

void LoadLashes(vz::TMyFilter& f) {
  f.LoadEyelashStamps(Stored("EyeULeft"), Stored("EyeURight"), Stored("EyeLLeft"), Stored("EyeLRight"));
}
void LoadBrows(vz::TMyFilter& f) { f.LoadEyebrowStamps(Stored("m001l"), Stored("m001r")); }

void PreviewLashes(benchmark::State& state) {
  SetThreads();
  auto f = Doc(kW, kH);
  LoadLashes(*f);
  f->BeginEffect(1);
  vz::TRect l, r;
  for (auto _ : state) {
    // The restore comes first in each iteration so that a preview does not draw over the previous
    // one. It is part of the measured time; loading and BeginEffect are not.
    f->RestoreEffectTarget();
    f->PreviewEyelashes(LashLeft(), LashRight(), false, 0, 1.0, l, r);
  }
}
void PreviewBrows(benchmark::State& state) {
  SetThreads();
  auto f = Doc(kW, kH);
  LoadBrows(*f);
  f->BeginEffect(1);
  vz::TRect l, r;
  for (auto _ : state) {
    f->RestoreEffectTarget();
    f->PreviewEyebrows(BrowLeft(), BrowRight(), false, 0, 1.0, l, r);
  }
}
void ApplyLashes(benchmark::State& state) {
  SetThreads();
  auto f = Doc(kW, kH);
  for (auto _ : state) {
    state.PauseTiming();
    // The templates are loaded again before each drawing, and the history event is prepared here
    // too, so only ApplyEyelashes is timed.
    LoadLashes(*f);
    f->PrepareHistoryEvent(1);
    state.ResumeTiming();
    f->ApplyEyelashes(LashLeft(), LashRight(), false, 0, 1.0, 1.0);
    state.PauseTiming();
    // Pairs with PrepareHistoryEvent above, so the next iteration can prepare event 1 anew. The
    // timer is resumed afterwards because the loop expects it to be running when an iteration
    // ends.
    f->CancelHistoryEvent(1);
    state.ResumeTiming();
  }
}
void ApplyBrows(benchmark::State& state) {
  SetThreads();
  auto f = Doc(kW, kH);
  for (auto _ : state) {
    state.PauseTiming();
    // Same order as in ApplyLashes: load and prepare untimed, draw timed, cancel untimed.
    LoadBrows(*f);
    f->PrepareHistoryEvent(1);
    state.ResumeTiming();
    f->ApplyEyebrows(BrowLeft(), BrowRight(), false, 0, 1.0, 1.0);
    state.PauseTiming();
    f->CancelHistoryEvent(1);
    state.ResumeTiming();
  }
}

// cv::warpAffine of each template into a box of its scaled size, turned.
void WarpTemplates(benchmark::State& state, const std::vector<const char*>& names, double chord, int flags) {
  SetThreads();
  std::vector<cv::Mat> mats;
  std::vector<cv::Mat> transforms;
  std::vector<cv::Size> boxes;
  for (const char* n : names) {
    const QImage img = vz::LoadStoredPicture(QString::fromStdString(Stored(n))).Bitmap;
    // The inner Mat only points at the pixels of img, which is gone at the end of this pass, so
    // clone takes a copy. No row step is given: this relies on 32-bit pixels, whose rows have no
    // padding.
    mats.push_back(cv::Mat(img.height(), img.width(), CV_8UC4, const_cast<uchar*>(img.constBits())).clone());
    // With chord 420 a template 460 pixels wide gets k = 1, and one 880 wide gets 0.5. The width
    // must exceed 40, or k becomes infinite or negative.
    const double k = chord / (img.width() - 40.0);  // about the marker distance
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(img.width() / 2.f, img.height() / 2.f), 3.0, k);
    transforms.push_back(m);
    boxes.emplace_back(int(img.width() * k), int(img.height() * k));
  }
  cv::Mat out;
  for (auto _ : state)
    for (std::size_t i = 0; i < mats.size(); ++i) {
      // One iteration warps the whole list, because one timed call on the other side draws the
      // stamps of both eyes.
      cv::warpAffine(mats[i], out, transforms[i], boxes[i], flags);
      benchmark::DoNotOptimize(out.data);
    }
}
void PreviewLashesRef(benchmark::State& s) {
  // 420 is the distance between the first and third points of LashLeft, 2720 - 2300, so both sides
  // scale to a similar size.
  WarpTemplates(s, {"EyeULeft", "EyeURight", "EyeLLeft", "EyeLRight"}, 420, cv::INTER_NEAREST);
}
void PreviewBrowsRef(benchmark::State& s) { WarpTemplates(s, {"m001l", "m001r"}, 560, cv::INTER_NEAREST); }
void ApplyLashesRef(benchmark::State& s) {
  WarpTemplates(s, {"EyeULeft", "EyeURight", "EyeLLeft", "EyeLRight"}, 420, cv::INTER_LINEAR);
}
void ApplyBrowsRef(benchmark::State& s) { WarpTemplates(s, {"m001l", "m001r"}, 560, cv::INTER_LINEAR); }

void LoadFour(benchmark::State& state) {
  // The small document keeps setup short; only the loading of the files is timed.
  auto f = Doc(64, 48);
  for (auto _ : state) LoadLashes(*f);
}

void TextureFill(benchmark::State& state, bool first) {
  SetThreads();
  auto f = Doc(64, 48);
  vz::TRetouchParams p;
  p.prFwidth = 2000;
  f->SetRetouchParams(p);
  vz::TKelLayer layer(1500, 2000);
  vz::TextureStore::Shared().SetPath(Program("StoredImages/Patterns/Texture.ptx"));
  // The store is shared by the whole process, so a texture left by an earlier benchmark is dropped
  // here. The untimed fill that follows then leaves the cached case with a texture already decoded
  // and scaled.
  vz::TextureStore::Shared().Forget();
  f->FillSkinTexture(layer);
  for (auto _ : state) {
    // Drops the cached texture inside the timing, so every iteration pays for decoding and scaling
    // again.
    if (first) vz::TextureStore::Shared().Forget();
    benchmark::DoNotOptimize(f->FillSkinTexture(layer));
  }
}
void MemcpyLayer(benchmark::State& state) {
  // Three bytes per pixel make 9,000,000 bytes. Both vectors are filled on construction, so the
  // first copy does not pay for touching new memory.
  std::vector<uint8_t> a(std::size_t(1500) * 2000 * 3, 7), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
}

// On Linux ru_maxrss is in kilobytes. It is the highest value the process has reached and does not
// fall when memory is freed.
long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void Turn(benchmark::State& state) {
  auto f = Doc(kW, kH);
  // Taken after the document is built, so the peak of building it is not counted. Growth shows
  // only above that earlier peak: a turn that stays below it reports 0.
  const long before = PeakKb();
  for (auto _ : state) f->Rotate90(false);
  state.counters["peak_growth_MB"] = double(PeakKb() - before) / 1024.0;
}

}  // namespace

// Registered first, so in a full run the larger peaks of the other benchmarks do not come before
// it and hide its growth.
BENCHMARK(Turn)->Name("Turn6000x4000")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(PreviewLashes)->Name("StampPreviewLashes/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(PreviewLashesRef)->Name("StampPreviewLashes/ref")->Unit(benchmark::kMillisecond);
BENCHMARK(PreviewBrows)->Name("StampPreviewBrows/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(PreviewBrowsRef)->Name("StampPreviewBrows/ref")->Unit(benchmark::kMillisecond);
BENCHMARK(ApplyLashes)->Name("StampApplyLashes/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ApplyLashesRef)->Name("StampApplyLashes/ref")->Unit(benchmark::kMillisecond);
BENCHMARK(ApplyBrows)->Name("StampApplyBrows/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ApplyBrowsRef)->Name("StampApplyBrows/ref")->Unit(benchmark::kMillisecond);
BENCHMARK(LoadFour)->Name("StampLoadFour")->Unit(benchmark::kMillisecond);
// The explicit name replaces the one formed from "cached", so that this run pairs with
// "TextureFill/ref".
BENCHMARK_CAPTURE(TextureFill, cached, false)->Name("TextureFill/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyLayer)->Name("TextureFill/ref")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TextureFill, first, true)->Name("TextureFillFirst")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
