// The portrait retouch on a 6000 x 4000 portrait-like picture: the full
// ApplyRetouch of the document and the preview update of a second engine on a
// 1920 x 1080 screen region (the picture halved, the view at 50 % centred on
// the face). The yardstick is cv::GaussianBlur 49 x 49, sigma 8, of the same
// pixels as one CV_8UC3 matrix (converted once, outside the timed region).
// Both sides run at the same thread count: one thread and every core.
//
// The "stage/..." cases split the full retouch into the feather, the detail
// layer, the base layer and the recomposite, with the raster routines the
// engine calls.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "engine/my_filter.h"
#include "platform/core/globals.h"
#include "platform/core/random.h"

namespace {

// Times the retouch engine, whole and in stages, beside an OpenCV blur of the same pixels.
// Register binds thread counts and cases into lambdas; when one runs, it sets the threads, fetches
// the shared Scene and loops over the engine call. The Scene is built once and keeps its two
// engines from one benchmark to the next, so the functions set up the selection, parameters or
// global flags they depend on before the calls they time.
constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;
// The ellipse covers x 2100 to 3900 and y 800 to 3200. Its width of 1800 is also the prFwidth in
// FullParams, so the two change together.
constexpr int32_t kFaceX = 3000, kFaceY = 2000, kFaceRx = 900, kFaceRy = 1200;
constexpr int32_t kRegionW = 1920, kRegionH = 1080;

// Limits before the cast, since converting an out-of-range double to uint8_t is undefined. Near
// the top of the face the red can pass 255. Fractions are cut off, not rounded.
uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Row-major planes of the portrait: a background gradient with noise, a
// skin-toned face ellipse with low-frequency shading and fine pore noise, two
// dark eye blobs and a red mouth band.
struct Picture {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> r, g, b;
};

Picture MakePortrait() {
  Picture p;
  p.w = kW;
  p.h = kH;
  const std::size_t n = std::size_t(kW) * kH;
  p.r.resize(n);
  p.g.resize(n);
  p.b.resize(n);
  // Each pixel takes one noise value in scan order, so another draw or loop order changes all the
  // pixels after it. The distribution's algorithm is left to the standard library, so the exact
  // bytes may differ between libraries.
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const std::size_t i = std::size_t(y) * kW + x;
      // Offsets are scaled by the radii, which puts the edge at distance 1: at x = 3900, y = 2000,
      // dx is 1 and dy is 0, still inside.
      const double dx = double(x - kFaceX) / kFaceRx, dy = double(y - kFaceY) / kFaceRy;
      double R, G, B;
      if (dx * dx + dy * dy <= 1.0) {
        const double shade = 18.0 * std::sin(x / 310.0) * std::cos(y / 270.0) - 25.0 * dy;
        // One value goes to all three channels, so the pores vary brightness and hardly the hue.
        const double pore = 7.0 * noise(rng);
        R = 214 + shade + pore;
        G = 168 + shade * 0.9 + pore;
        B = 140 + shade * 0.8 + pore;
        const double ex1 = double(x - (kFaceX - 330)) / 150, ex2 = double(x - (kFaceX + 330)) / 150;
        const double ey = double(y - (kFaceY - 250)) / 70;
        // Eyes and mouth overwrite the skin colour, so they must come after it. The eyes are
        // centred at (2670, 1750) and (3330, 1750); the mouth covers y 2556 to 2644.
        if (ex1 * ex1 + ey * ey <= 1.0 || ex2 * ex2 + ey * ey <= 1.0) R = 40 + pore, G = 30 + pore, B = 28 + pore;
        if (std::abs(y - (kFaceY + 600)) < 45 && std::abs(x - kFaceX) < 320) R = 190 + pore, G = 50 + pore, B = 60;
      } else {
        const double n2 = 10.0 * noise(rng);
        R = 60 + 80.0 * x / kW + n2;
        G = 90 + 60.0 * y / kH + n2;
        B = 120 + n2;
      }
      p.r[i] = Clamp(R);
      p.g[i] = Clamp(G);
      p.b[i] = Clamp(B);
    }
  return p;
}

// Copies a w x h rectangle starting at (left, top), which must lie inside p as nothing is checked.
// Channels are stored blue first, the usual OpenCV order.
cv::Mat ToMat(const Picture& p, int32_t left, int32_t top, int32_t w, int32_t h) {
  cv::Mat m(h, w, CV_8UC3);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = m.ptr<uint8_t>(y);
    for (int32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t(y + top) * p.w + (x + left);
      row[3 * x] = p.b[i];
      row[3 * x + 1] = p.g[i];
      row[3 * x + 2] = p.r[i];
    }
  }
  return m;
}

// Fills the soft mask and the hard mask with the same ellipse, cut at the edges of the selection.
// A zero radius gives 0 / 0 on its axis, which fails the comparison and selects nothing.
void SelectEllipse(vz::TKelSelect& sel, int32_t cx, int32_t cy, int32_t rx, int32_t ry) {
  sel.Clear();
  vz::TBoolArray& hard = *sel.HardMask();
  uint8_t* mask = sel.Mask.MutableData();
  const int32_t h = sel.Height();
  for (int32_t x = std::max(0, cx - rx); x <= std::min(sel.Width() - 1, cx + rx); ++x)
    for (int32_t y = std::max(0, cy - ry); y <= std::min(h - 1, cy + ry); ++y) {
      const double dx = double(x - cx) / rx, dy = double(y - cy) / ry;
      if (dx * dx + dy * dy <= 1.0) {
        // The mask is stored by columns, so the index is x * h + y, unlike the row-major Picture.
        mask[std::size_t(x) * h + y] = 255;
        hard[std::size_t(x)][y] = 1;
      }
    }
  // The masks are written directly, so the flag has to be set by hand.
  sel.HasSelection = true;
}

// Only prHPType varies between cases. Stage repeats the other values as literals (15, 8.0, 18, 14,
// 600, 1800, 4.0 and 76), so a change here must be made there too.
vz::TRetouchParams FullParams(int32_t type) {
  vz::TRetouchParams p;
  p.prFwidth = 1800;
  p.prRwidth = 600;
  p.prLR = 8.0;
  p.prBR = 18;
  p.prBThreshold = 14;
  p.prPostCutOutR = 4.0;
  p.prBWidth = 15;
  p.prUseHContrast = true;
  p.prHCOpacity = 76;
  p.prHPType = type;
  return p;
}

struct Scene {
  Picture full;
  Picture region;  // halved picture, 1920 x 1080 around the face
  cv::Mat fullMat, fullDst, regionMat, regionDst;
  std::unique_ptr<vz::TMyFilter> doc;
  vz::TKelSelect face;
  std::unique_ptr<vz::TMyFilter> preview;
  Scene() {
    full = MakePortrait();
    fullMat = ToMat(full, 0, 0, kW, kH);
    doc = vz::TMyFilter::Create(full.r.data(), full.g.data(), full.b.data(), kW, kH, nullptr);
    SelectEllipse(doc->GetSelection(), kFaceX, kFaceY, kFaceRx, kFaceRy);
    // Kept as the starting selection that FullRetouch and Stage copy from.
    face = doc->GetSelection();

    // In halved coordinates: left = 1500 - 960 = 540 and top = 1000 - 540 = 460.
    const int32_t left = kFaceX / 2 - kRegionW / 2, top = kFaceY / 2 - kRegionH / 2;
    region.w = kRegionW;
    region.h = kRegionH;
    const std::size_t n = std::size_t(kRegionW) * kRegionH;
    region.r.resize(n);
    region.g.resize(n);
    region.b.resize(n);
    for (int32_t y = 0; y < kRegionH; ++y)
      for (int32_t x = 0; x < kRegionW; ++x) {
        // The last source pixel read is 2 * (1919 + 540) + 1 = 4919 across and 2 * (1079 + 460) +
        // 1 = 3079 down, inside the full picture.
        const int32_t sx = 2 * (x + left), sy = 2 * (y + top);
        auto avg = [&](const std::vector<uint8_t>& pl) {
          const std::size_t i = std::size_t(sy) * kW + sx;
          // Adding 2 rounds to nearest: 10, 10, 11 and 11 sum to 42, and 44 / 4 gives 11 where 42
          // / 4 would give 10.
          return uint8_t((pl[i] + pl[i + 1] + pl[i + kW] + pl[i + kW + 1] + 2) / 4);
        };
        const std::size_t o = std::size_t(y) * kRegionW + x;
        region.r[o] = avg(full.r);
        region.g[o] = avg(full.g);
        region.b[o] = avg(full.b);
      }
    regionMat = ToMat(region, 0, 0, kRegionW, kRegionH);
    preview = vz::TMyFilter::Create(region.r.data(), region.g.data(), region.b.data(), kRegionW, kRegionH, nullptr);
    // The halved ellipse is 1200 high on a region of 1080, so SelectEllipse cuts 60 rows at the
    // top and about as many at the bottom.
    SelectEllipse(preview->GetSelection(), kRegionW / 2, kRegionH / 2, kFaceRx / 2, kFaceRy / 2);
    vz::TRetouchParams p = FullParams(0);
    // Lengths are halved with the picture, while prBR and prBThreshold keep their full-size
    // values. 300 / 900 is the same third as 600 / 1800, and is the ratio passed to the update.
    p.prLR = 4.0;
    p.prPostCutOutR = 2.0;
    p.prRwidth = 300;
    p.prFwidth = 900;
    p.prBWidth = 0;
    preview->SetRetouchParams(p);
    // One complete update is made here, so the cases that set a single flag or none start from an
    // engine that has already been through it.
    vz::Globals().RetouchRebuildAll = true;
    preview->UpdateRetouchPreview(50, 300.0 / 900.0);
  }
};

// Built on the first call, which the benchmarks make before their loops, so the cost stays out of
// the timings.
Scene& TheScene() {
  static Scene s;
  return s;
}

void SetThreads(int n) {
  omp_set_num_threads(n);
  cv::setNumThreads(n);
}

void FullRetouch(benchmark::State& state, int threads, int32_t type) {
  SetThreads(threads);
  Scene& s = TheScene();
  s.doc->SetRetouchParams(FullParams(type));
  // A fixed seed gives each run of the benchmark the same random sequence; it runs on from one
  // iteration to the next.
  vz::ScopedRandomSource rs(std::make_unique<vz::MtRandomSource>(1));
  for (auto _ : state) {
    // Puts the unfeathered selection and the pending rectangle back outside the timing, so each
    // ApplyRetouch starts from the same selection.
    state.PauseTiming();
    s.doc->GetSelection().CopyFrom(s.face);
    s.doc->ResetPendingRect();
    state.ResumeTiming();
    s.doc->ApplyRetouch();
    benchmark::ClobberMemory();
  }
}

void Preview(benchmark::State& state, int threads, bool detail, bool base, bool all) {
  SetThreads(threads);
  Scene& s = TheScene();
  vz::ScopedRandomSource rs(std::make_unique<vz::MtRandomSource>(1));
  for (auto _ : state) {
    // Set again before every update, so each iteration asks for the same work whatever the last
    // one left in the globals.
    vz::Globals().RetouchDetailDirty = detail;
    vz::Globals().RetouchBaseDirty = base;
    vz::Globals().RetouchRebuildAll = all;
    s.preview->UpdateRetouchPreview(50, 300.0 / 900.0);
    benchmark::ClobberMemory();
  }
}

void Blur(benchmark::State& state, int threads, bool region) {
  SetThreads(threads);
  Scene& s = TheScene();
  cv::Mat& src = region ? s.regionMat : s.fullMat;
  cv::Mat& dst = region ? s.regionDst : s.fullDst;
  for (auto _ : state) {
    // 49 = 2 * 24 + 1, so the kernel reaches three sigmas to each side.
    cv::GaussianBlur(src, dst, cv::Size(49, 49), 8, 8);
    benchmark::ClobberMemory();
  }
}

// The stages of the full retouch (type 0), with the routines the engine
// calls in the same order and on the same frames.
void Stage(benchmark::State& state, int threads, int stage) {
  SetThreads(threads);
  Scene& s = TheScene();
  vz::ScopedRandomSource rs(std::make_unique<vz::MtRandomSource>(1));
  vz::TKelSelect sel = s.face;
  sel.FeatherFrom(sel, 15);
  // Taken after the feathering, as the frames of the stages below follow the feathered selection.
  const vz::TRect b = sel.GetBounds();
  const int32_t w = int32_t(b.Width()), h = int32_t(b.Height());
  vz::TKelLayer& original = s.doc->Original();
  vz::TKelLayer hp(w, h, b.Left, b.Top);
  hp.SetSelection(&sel);
  // Working size of the base layer: a frame of 1800 x 2400 gives 600 x 800. The bounds must not be
  // empty, because both sizes depend on a division by w.
  const int32_t rw = int32_t(std::nearbyint(600.0 * w / 1800.0));
  const int32_t lh = int32_t(std::nearbyint(double(rw) * h / w));
  vz::TKelLayer lm(w, h, b.Left, b.Top);
  vz::TKelLayer out = original;
  out.SetSelection(&sel);
  // The recomposite needs a finished detail layer and a filled lm; making them here keeps their
  // cost out of its timing.
  if (stage == 3) {
    hp.HighPassRect(original, b, 8.0);
    lm.CopyFrom(original);
  }
  for (auto _ : state) {
    switch (stage) {
      case 0: {
        state.PauseTiming();
        // FeatherFrom overwrites fresh, so each pass takes an unfeathered copy, made while the
        // clock is stopped.
        vz::TKelSelect fresh = s.face;
        state.ResumeTiming();
        fresh.FeatherFrom(fresh, 15);
        break;
      }
      case 1:
        hp.HighPassRect(original, b, 8.0);
        break;
      case 2: {
        vz::TKelSelect temp(w, h, b.Left, b.Top, false);
        // The selection is shrunk along with the picture so that it matches base, which is blurred
        // at the small size and then enlarged to the frame. temp is made anew because Resize
        // changes it.
        temp.CopyFrom(sel);
        vz::TKelLayer small(rw, lh, b.Left, b.Top);
        small.ResampleFromRect(original, b);
        temp.Resize(rw, lh);
        vz::TKelLayer base(rw, lh, b.Left, b.Top);
        base.SetSelection(&temp);
        base.SelectiveBlur(small, 18, 14);
        // Comes to 4.0, the prPostCutOutR of FullParams at a working width of 600.
        base.GaussianBlur(base, 600 * 4.0 / 600);
        base.Resize(w, h);
        break;
      }
      default:
        out.BlendHighPass(hp, lm, original, vz::TChannel::TDetailBlend{.Gain = 76 / 255.0, .Opacity = 1.0}, false);
        break;
    }
    benchmark::ClobberMemory();
  }
}

void Register() {
  const int all = omp_get_num_procs();
  for (int threads : {1, all}) {
    const std::string t = "/threads:" + std::to_string(threads);
    for (int32_t type : {0, 1}) {
      const std::string pair = "full_retouch_hp" + std::to_string(type) + t;
      // The lambdas run after Register has returned, so they capture by value.
      benchmark::RegisterBenchmark((pair + "/ours").c_str(),
                                   [=](benchmark::State& st) { FullRetouch(st, threads, type); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(2);
      // Blur doesn't depend on type; it is registered for both so that each pair has its own
      // reference.
      benchmark::RegisterBenchmark((pair + "/ref").c_str(), [=](benchmark::State& st) { Blur(st, threads, false); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(2);
    }
    struct PreviewCase {
      const char* name;
      bool detail, base, all;
    };
    // Each case sets one flag at most. No iteration count is fixed here, so the library chooses
    // it, unlike the two passes of the full retouch.
    for (const PreviewCase& c :
         {PreviewCase{"preview_full", false, false, true}, PreviewCase{"preview_base_only", false, true, false},
          PreviewCase{"preview_detail_only", true, false, false},
          PreviewCase{"preview_no_flags", false, false, false}}) {
      const std::string pair = std::string(c.name) + t;
      benchmark::RegisterBenchmark((pair + "/ours").c_str(),
                                   [=](benchmark::State& st) { Preview(st, threads, c.detail, c.base, c.all); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      // All four cases are set against the same blur of the whole region, however little the
      // update has to redo.
      benchmark::RegisterBenchmark((pair + "/ref").c_str(), [=](benchmark::State& st) { Blur(st, threads, true); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    // The position is the stage number in Stage's switch, so the order must match; the last name
    // falls to the default branch.
    const char* stages[] = {"feather", "detail", "base", "recomposite"};
    for (int k = 0; k < 4; ++k)
      benchmark::RegisterBenchmark((std::string("stage_") + stages[k] + t).c_str(),
                                   [=](benchmark::State& st) { Stage(st, threads, k); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
