// Warp rendering against cv::remap and inpainting against cv::inpaint, on
// seeded noise over gradients. The warp pairs: a same-size field (bilinear,
// cubic), the same with the workspace's selection on layer and field, and a
// reduced field rendered at full size. Every entry of a run uses the same thread
// count (VZ_THREADS or all cores; cv::setNumThreads follows it). Pairs for
// scripts/bench are named "<pair>/ours" and "<pair>/ref".
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <random>

#include "raster/inpaint.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/warp_field.h"

namespace {

// Unset means all cores. Text without a leading number becomes 0 in atoi and is then raised to 1
// thread.
int Threads() {
  const char* t = std::getenv("VZ_THREADS");
  return t ? std::max(1, std::atoi(t)) : omp_get_num_procs();
}

void SetThreads() {
  omp_set_num_threads(Threads());
  cv::setNumThreads(Threads());
}

// Fills the layer column by column (x * h + y). The maxima are 238, 238 and 248, so no byte wraps.
// One generator serves the three channels in turn with x outermost, so the noise at a given pixel
// depends on the height as well as on the seed.
vz::TKelLayer Picture(int w, int h) {
  vz::TKelLayer l(w, h);
  std::mt19937 rng(77);
  uint8_t* p[3] = {l.R.MutableData(), l.G.MutableData(), l.B.MutableData()};
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      const std::size_t k = std::size_t(x) * h + y;
      p[0][k] = static_cast<uint8_t>((x / 8 + y / 16) % 200 + rng() % 40);
      p[1][k] = static_cast<uint8_t>((x / 5 + y / 9) % 180 + rng() % 60);
      p[2][k] = static_cast<uint8_t>((x + y) / 40 % 220 + rng() % 30);
    }
  return l;
}

// Turns the layer's columns into OpenCV's interleaved rows, in B, G, R order.
cv::Mat ToMat(const vz::TKelLayer& l) {
  cv::Mat m(l.Height(), l.Width(), CV_8UC3);
  for (int y = 0; y < l.Height(); ++y) {
    uint8_t* row = m.ptr<uint8_t>(y);
    for (int x = 0; x < l.Width(); ++x) {
      row[3 * x] = l.B.Column(x)[y];
      row[3 * x + 1] = l.G.Column(x)[y];
      row[3 * x + 2] = l.R.Column(x)[y];
    }
  }
  return m;
}

constexpr int kWarp = 2000;

// Displacements of at most 6.37 pixels, stored as [x][y] at the picture's own size, hence scale
// 1.0 in the render calls. The object is shared by several benchmarks and can be modified, so
// whoever attaches something to it has to detach it again.
vz::TKelWVector& Field() {
  static vz::TKelWVector f = [] {
    vz::TKelWVector v(kWarp, kWarp);
    for (int x = 0; x < kWarp; ++x)
      for (int y = 0; y < kWarp; ++y) {
        v.Field().X[x][y] = static_cast<float>(6.0 * std::sin(2 * std::numbers::pi * y / 300.0) + 0.37);
        v.Field().Y[x][y] = static_cast<float>(6.0 * std::cos(2 * std::numbers::pi * x / 250.0) - 0.21);
      }
    return v;
  }();
  return f;
}

void RenderWarp(benchmark::State& state, int mode) {
  SetThreads();
  const vz::TKelLayer src = Picture(kWarp, kWarp);
  vz::TKelLayer dst(kWarp, kWarp);
  for (auto _ : state) dst.RenderWarp(Field(), src, dst.Area(), 0, 0, 1.0, mode);
}

// The path of the face-warping workspace: the working copy carries an
// all-selected hard selection, and the field the same selection.
void RenderWarpSelected(benchmark::State& state) {
  SetThreads();
  const vz::TKelLayer src = Picture(kWarp, kWarp);
  vz::TKelLayer dst(kWarp, kWarp);
  vz::TKelSelect sel(kWarp, kWarp, true);
  // The mask bytes are written directly, so HasSelection is set by hand on the next line.
  std::memset(sel.Mask.MutableData(), 255, std::size_t(kWarp) * kWarp);
  sel.HasSelection = true;
  dst.SetSelection(&sel);
  vz::TKelWVector& f = Field();
  f.SetSelection(&sel);
  for (auto _ : state) dst.RenderWarp(f, src, dst.Area(), 0, 0, 1.0, 1);
  // The field outlives this function while sel does not. Without the detach, later benchmarks
  // would run with a selection that no longer exists.
  f.SetSelection(nullptr);
}

// A field at 40 % of the picture rendered at full size, as the warp's OK does.
constexpr double kReduced = 0.4;
vz::TKelWVector& ReducedField() {
  static vz::TKelWVector f = [] {
    // 2000 * 0.4 = 800 field pixels a side.
    const int n = static_cast<int>(kWarp * kReduced);
    vz::TKelWVector v(n, n);
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y) {
        // The same wave as in Field(), measured in reduced pixels: a period of 120 is 300 picture
        // pixels, 100 is 250, and the amplitude shrinks by the same 0.4.
        v.Field().X[x][y] = static_cast<float>(kReduced * (6.0 * std::sin(2 * std::numbers::pi * y / 120.0) + 0.37));
        v.Field().Y[x][y] = static_cast<float>(kReduced * (6.0 * std::cos(2 * std::numbers::pi * x / 100.0) - 0.21));
      }
    return v;
  }();
  return f;
}

void RenderWarpReduced(benchmark::State& state) {
  SetThreads();
  const vz::TKelLayer src = Picture(kWarp, kWarp);
  vz::TKelLayer dst(kWarp, kWarp);
  for (auto _ : state) dst.RenderWarp(ReducedField(), src, dst.Area(), 0, 0, kReduced, 1);
}

// cv::remap with full-size maps that carry the reduced field's displacement.
void RemapReduced(benchmark::State& state) {
  SetThreads();
  const cv::Mat src = ToMat(Picture(kWarp, kWarp));
  const vz::TKelWVector& f = ReducedField();
  cv::Mat mx(kWarp, kWarp, CV_32FC1), my(kWarp, kWarp, CV_32FC1), dst;
  for (int y = 0; y < kWarp; ++y)
    for (int x = 0; x < kWarp; ++x) {
      // The field is sampled at the reduced position and the result is divided by 0.4 to return to
      // picture pixels. For x = 1000 the sample is taken at 400, and a stored 2.548 becomes 6.37.
      mx.at<float>(y, x) = static_cast<float>(x + f.SampleDx(kReduced * x, kReduced * y) / kReduced);
      my.at<float>(y, x) = static_cast<float>(y + f.SampleDy(kReduced * x, kReduced * y) / kReduced);
    }
  for (auto _ : state) cv::remap(src, dst, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}

// Peer of RenderWarp: the maps are the pixel's position plus the shared field's displacement, so
// both sides move the picture by the same amounts. Note the index order, [x][y] in the field and
// (y, x) in the maps. The maps are built before the loop and stay out of the time.
void Remap(benchmark::State& state, int interpolation) {
  SetThreads();
  const cv::Mat src = ToMat(Picture(kWarp, kWarp));
  cv::Mat mx(kWarp, kWarp, CV_32FC1), my(kWarp, kWarp, CV_32FC1), dst;
  for (int y = 0; y < kWarp; ++y)
    for (int x = 0; x < kWarp; ++x) {
      mx.at<float>(y, x) = static_cast<float>(x + double(Field().Field().X[x][y]));
      my.at<float>(y, x) = static_cast<float>(y + double(Field().Field().Y[x][y]));
    }
  for (auto _ : state) cv::remap(src, dst, mx, my, interpolation, cv::BORDER_REPLICATE);
}

void BrushAt200(benchmark::State& state) {
  SetThreads();
  vz::TKelWVector f(kWarp, kWarp);
  f.SetHardness(0);
  f.SetRadius(200);
  f.SetOpacity(255);
  int i = 0;
  for (auto _ : state) {
    // The start moves through 1000 to 1006 and the end through 1003 to 1009, so successive strokes
    // differ slightly. With a radius of 200 they stay well inside the 2000-pixel field. The field
    // is not reset between iterations.
    f.BrushAt(1000 + i % 7, 1000, 1003 + i % 7, 1001, 0);
    ++i;
  }
}

constexpr int kPicW = 6000, kPicH = 4000;

// Selects the pixels whose squared distance from the centre is at most 10000, a disc 201 pixels
// across. Width and height must be at least 201, since the loops do not clip: at 200 the centre is
// 100 and x would reach 200, one past the last column.
vz::TKelSelect Disc(int w, int h) {
  vz::TKelSelect s(w, h, false);
  const int cx = w / 2, cy = h / 2;
  for (int x = cx - 100; x <= cx + 100; ++x)
    for (int y = cy - 100; y <= cy + 100; ++y)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 100 * 100) s.Mask.SetPixel(x, y, 255);
  s.HasSelection = true;
  return s;
}

// cv::inpaint fills the pixels whose mask byte is not zero, so the selection's 255 can be copied
// as it is, only turned from columns to rows.
cv::Mat MaskMat(const vz::TKelSelect& s) {
  cv::Mat m(s.Height(), s.Width(), CV_8UC1);
  for (int y = 0; y < s.Height(); ++y)
    for (int x = 0; x < s.Width(); ++x) m.at<uint8_t>(y, x) = s.Mask.Column(x)[y];
  return m;
}

void InpaintFill(benchmark::State& state) {
  SetThreads();
  const vz::TKelLayer src = Picture(kPicW, kPicH);
  const vz::TKelSelect sel = Disc(kPicW, kPicH);
  vz::TKelLayer dst = src;
  for (auto _ : state) {
    // Built anew in each iteration, so the cost of setting up for a 6000 x 4000 picture is part of
    // the measured time.
    vz::TInpaint ip(kPicW, kPicH);
    ip.Fill(src, dst, sel, 0, 0, 1, 1.0);
  }
}

void CvInpaintPicture(benchmark::State& state) {
  SetThreads();
  const cv::Mat src = ToMat(Picture(kPicW, kPicH));
  const cv::Mat mask = MaskMat(Disc(kPicW, kPicH));
  cv::Mat dst;
  for (auto _ : state) cv::inpaint(src, mask, dst, 3, cv::INPAINT_TELEA);
}

void CvInpaintCrop(benchmark::State& state) {
  SetThreads();
  // 261 = 2 * 130 + 1, which puts the disc's centre at (130, 130) of the crop and leaves a
  // 30-pixel margin around its radius of 100. Comparing this entry with the full-picture one shows
  // what the picture's size costs cv::inpaint.
  const cv::Rect crop(kPicW / 2 - 130, kPicH / 2 - 130, 261, 261);
  // The clone holds only the crop. A plain sub-matrix would share, and keep alive, the whole
  // 72,000,000-byte picture.
  const cv::Mat src = ToMat(Picture(kPicW, kPicH))(crop).clone();
  const cv::Mat mask = MaskMat(Disc(kPicW, kPicH))(crop).clone();
  cv::Mat dst;
  for (auto _ : state) cv::inpaint(src, mask, dst, 3, cv::INPAINT_TELEA);
}

// Mode 1 is set against INTER_LINEAR and mode 2 against INTER_CUBIC. A new mode needs its matching
// interpolation, or the pair compares different work.
void WarpBilinear(benchmark::State& s) { RenderWarp(s, 1); }
void RemapLinear(benchmark::State& s) { Remap(s, cv::INTER_LINEAR); }
void WarpCubic(benchmark::State& s) { RenderWarp(s, 2); }
void RemapCubic(benchmark::State& s) { Remap(s, cv::INTER_CUBIC); }

}  // namespace

BENCHMARK(WarpBilinear)->Name("warp_bilinear/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(RemapLinear)->Name("warp_bilinear/ref")->Unit(benchmark::kMillisecond);
BENCHMARK(WarpCubic)->Name("warp_cubic/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(RemapCubic)->Name("warp_cubic/ref")->Unit(benchmark::kMillisecond);
BENCHMARK(RenderWarpSelected)->Name("warp_selection_bilinear/ours")->Unit(benchmark::kMillisecond);
// The selection covers the whole picture, so the plain linear remap registered above serves as the
// peer here too.
BENCHMARK(RemapLinear)->Name("warp_selection_bilinear/ref")->Unit(benchmark::kMillisecond);
BENCHMARK(RenderWarpReduced)->Name("warp_reduced_bilinear/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(RemapReduced)->Name("warp_reduced_bilinear/ref")->Unit(benchmark::kMillisecond);
// No ours or ref suffix, as this entry has no peer.
BENCHMARK(BrushAt200)->Name("warp_brush_r200")->Unit(benchmark::kMillisecond);
BENCHMARK(InpaintFill)->Name("inpaint_picture/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(CvInpaintPicture)->Name("inpaint_picture/ref")->Unit(benchmark::kMillisecond);
BENCHMARK(CvInpaintCrop)->Name("inpaint_crop_cv")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
