// Face detection and automatic skin selection of the document.
//
// The displayed layer is reduced to a proxy whose shorter side is at most
// 1000 pixels; the face detector (face_detector.h) finds face rectangles on
// it, the skin-chroma routines of the layer select the skin of each face into
// a working selection of the proxy's size, the rows of each face are filled
// between their outermost skin pixels (leaving boxes around the eyes and the
// mouth), the eyes and the mouth are cut out as ellipses, and the cleaned
// selection is enlarged into the main selection. The detector's answer is
// not trusted: its count is clamped to the room given and every rectangle is
// normalised, with all face arithmetic in 64 bits.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include "engine/effect_errors.h"
#include "engine/face_detector.h"
#include "engine/my_filter.h"
#include "platform/core/numbers.h"
#include "platform/core/progress.h"

namespace vz {
namespace {

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

TRect RectOf(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return TRect{Clamp32(left), Clamp32(top), Clamp32(right), Clamp32(bottom)};
}

// Trunc(f x v) for the fractions of a face's size (v >= 0).
int64_t Part(double f, int64_t v) { return static_cast<int64_t>(std::trunc(f * static_cast<double>(v))); }

struct FaceBox {
  int64_t L, R, T, B;
};

// Runs the detector's two-call protocol on the packed proxy; the faces come
// back normalised (Left <= Right, Top <= Bottom), at most the room given.
std::vector<FaceBox> Detect(int32_t pw, int32_t ph, std::span<const uint8_t> pixels) {
  IFaceDetector& detector = FaceDetector();
  const std::string path = FaceCascadePath();
  std::vector<int32_t> rects(400, 0);
  int n = detector.detectface(pw, ph, 24, pixels, path, rects);
  if (n < 0) throw std::runtime_error(kErrFaceDetectionFailed);
  if (int64_t(n) * 4 > int64_t(rects.size())) {
    rects.assign(static_cast<std::size_t>(n) * 4, 0);
    n = detector.detectface(pw, ph, 24, pixels, path, rects);
    if (n < 0) throw std::runtime_error(kErrFaceDetectionFailed);
  }
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), rects.size() / 4);
  std::vector<FaceBox> faces(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int64_t l = rects[4 * i], r = rects[4 * i + 1], t = rects[4 * i + 2], b = rects[4 * i + 3];
    faces[i] = FaceBox{std::min(l, r), std::max(l, r), std::min(t, b), std::max(t, b)};
  }
  return faces;
}

// Fills the rows of a face between their first and last selected pixels,
// leaving boxes around both eyes and the mouth (strict bounds). Only the
// proxy's pixels are read and written.
void FillFaceRows(TChannel& mask, int32_t pw, int32_t ph, const FaceBox& f, const TPoint& e1, const TPoint& e2,
                  const TPoint& m) {
  const int64_t w = f.R - f.L;
  const int64_t a = w / 8 + 1, b = w / 20 + 1;
  auto inBox = [](int64_t x, int64_t y, const TPoint& c, int64_t ax, int64_t by) {
    return std::abs(x - c.X) < ax && std::abs(y - c.Y) < by;
  };
  const int64_t y0 = std::max<int64_t>(f.T, 0), y1 = std::min<int64_t>(f.B, ph);
  const int64_t xlo = std::max<int64_t>(f.L, 0), xhi = std::min<int64_t>(f.R, pw);
  for (int64_t y = y0; y < y1; ++y) {
    const int32_t iy = static_cast<int32_t>(y);
    int64_t first = f.R;
    for (int64_t x = xlo; x < xhi; ++x)
      if (mask.GetPixel(static_cast<int32_t>(x), iy) != 0) {
        first = x;
        break;
      }
    int64_t last = f.L;
    for (int64_t x = std::min<int64_t>(f.R - 1, pw - 1); x >= std::max<int64_t>(f.L + 1, 0); --x)
      if (mask.GetPixel(static_cast<int32_t>(x), iy) != 0) {
        last = x;
        break;
      }
    if (first >= last) continue;
    for (int64_t x = std::max<int64_t>(first, 0); x <= std::min<int64_t>(last, pw - 1); ++x) {
      if (inBox(x, y, e1, a, b) || inBox(x, y, e2, a, b) || inBox(x, y, m, 2 * a, 2 * b)) continue;
      mask.SetPixel(static_cast<int32_t>(x), iy, 255);
    }
  }
}

}  // namespace

void TMyFilter::DetectFacesAndSelectSkin() { DetectFacesAndSelect(false); }

void TMyFilter::DetectFacesInSelection() { DetectFacesAndSelect(true); }

void TMyFilter::DetectFacesAndSelect(bool inSelection) {
  IProgress& progress = Progress();
  const int32_t W = width_, H = height_;
  int32_t pw = W, ph = H;
  if (W < H && W > 1000) {
    pw = 1000;
    ph = TruncToInt(1000.0 / W * H);
  } else if (W >= H && H > 1000) {
    ph = 1000;
    pw = TruncToInt(1000.0 / H * W);
  }
  TKelLayer proxy(pw, ph);
  proxy.ResampleFromRect(*displayed_, TRect{0, 0, W, H});

  std::vector<FaceBox> faces;
  {
    std::vector<uint8_t> pixels;
    LayerRectToBGR(proxy, pixels, proxy.Area());
    progress.Step(1);
    faces = Detect(pw, ph, pixels);
  }  // the pixel buffer is released here, also when the detector throws
  progress.Step(1);

  TKelSelect work;
  if (inSelection) {
    work = TKelSelect(W, H, false);
    work.CopyFrom(*mainSelection_);
    work.Resize(pw, ph);
  } else {
    work = TKelSelect(pw, ph, false);
    work.Clear();
  }
  proxy.SetSelection(&work);

  const std::size_t n = faces.size();
  std::vector<int32_t> cbList(n, 0), crList(n, 0);
  if (inSelection) {
    faceEye1_.clear();
    faceEye2_.clear();
    faceMouth_.clear();
  }
  int64_t widest = 0;
  bool haveCentre = false;
  int64_t centreX = 0, centreY = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const FaceBox& f = faces[i];
    const int64_t w = f.R - f.L, h = f.B - f.T;
    const int64_t searchTop = f.T - Part(0.25, h), searchBottom = f.B + Part(0.5, h);
    const TRect search = RectOf(f.L, searchTop, f.R, searchBottom);
    if (inSelection) {
      proxy.SelectSkinTone(search, true, cbList[i], crList[i]);
    } else {
      int32_t cb = 0, cr = 0;  // a fresh centre for every face
      const int64_t s = proxy.SelectSkinTone(search, true, cb, cr);
      if (!(s > w * (searchBottom - searchTop) / 4)) continue;
    }
    if (w > widest) {
      widest = w;
      centreX = (f.L + f.R) / 2;
      centreY = (f.T + f.B) / 2;
      haveCentre = true;
    }

    TPoint e1{-1000, -1000}, e2{-1000, -1000}, m{-1000, -1000};
    const int64_t side = Part(0.15, w);
    proxy.FindEyes(RectOf(f.L + side, f.T + Part(0.25, h), f.R - side, f.T + Part(0.5, h)), e1, e2);
    proxy.FindMouth(RectOf(f.L + side, f.T + Part(0.6, h), f.R - side, f.B), e1, e2, m);
    FillFaceRows(work.Mask, pw, ph, f, e1, e2, m);

    const int32_t e = Clamp32(w / 12 + 1), ey = e / 3 + 1;
    if (inSelection) {
      faceEye1_.push_back(TFaceFeature{e1.X, e1.Y, e, ey});
      faceEye2_.push_back(TFaceFeature{e2.X, e2.Y, e, ey});
      faceMouth_.push_back(TFaceFeature{m.X, m.Y, e, ey});
    } else {
      work.Mask.FillEllipse(e1.X, e1.Y, e, ey, 0);
      work.Mask.FillEllipse(e2.X, e2.Y, e, ey, 0);
      work.Mask.FillEllipse(m.X, m.Y, Clamp32(2 * int64_t(e)), Clamp32(2 * int64_t(ey)), 0);
    }
  }

  if (inSelection && n > 0) {
    std::size_t chosen = 0;
    bool estimate = false;
    if (n >= 2) {
      bool matched = false;
      for (std::size_t i = 0; i < n && !matched; ++i)
        for (std::size_t j = i + 1; j < n && !matched; ++j)
          if (std::abs(int64_t(cbList[i]) - cbList[j]) < 3 && std::abs(int64_t(crList[i]) - crList[j]) < 3) {
            chosen = i;
            matched = true;
          }
      estimate = !matched;
    }
    proxy.SelectSkinTone(TRect{0, 0, pw, ph}, estimate, cbList[chosen], crList[chosen]);
    for (std::size_t i = 0; i < n; ++i) {
      const TFaceFeature& a = faceEye1_[i];
      const TFaceFeature& b = faceEye2_[i];
      const TFaceFeature& m = faceMouth_[i];
      work.Mask.FillEllipse(a.X, a.Y, a.RadiusX, a.RadiusY, 0);
      work.Mask.FillEllipse(b.X, b.Y, b.RadiusX, b.RadiusY, 0);
      work.Mask.FillEllipse(m.X, m.Y, Clamp32(2 * int64_t(m.RadiusX)), Clamp32(2 * int64_t(m.RadiusY)), 0);
    }
  }
  progress.Step(1);

  proxy.SetSelection(nullptr);
  proxy = TKelLayer();
  work.MajorityFilter(2);
  TKelSelect& sel = *mainSelection_;
  sel.Mask.ResampleFromRect(work.Mask, TRect{0, 0, pw, ph});
  sel.HasSelection = true;
  sel.HardMaskFromChannel(sel.Mask, 127);

  fwidth = RoundToInt(static_cast<double>(W) * static_cast<double>(widest) * 0.8 / pw);
  if (haveCentre) {
    fpos = TPoint{RoundToInt(static_cast<double>(centreX) * W / pw), RoundToInt(static_cast<double>(centreY) * W / pw)};
  }
  retouch_.prFwidth = fwidth;
  AddDirtyRect(0, 0, W, H);
  vz::ResetRect(pendingRect_);
  progress.Step(1);
}

void TMyFilter::SelectColorRange(const TRect& rect) {
  const int32_t W = width_, H = height_;
  const TRect r{std::min(rect.Left, rect.Right), std::min(rect.Top, rect.Bottom), std::max(rect.Left, rect.Right),
                std::max(rect.Top, rect.Bottom)};
  TKelLayer work(W, H);
  const TKelLayer& shown = *displayed_;
  if (shown.X() == 0 && shown.Y() == 0 && shown.Width() == W && shown.Height() == H)
    work.AssignPlanes(shown.R.Pixels(), shown.G.Pixels(), shown.B.Pixels(), nullptr, W, H);  // read only: shared
  else
    work.CopyFrom(shown);
  TKelSelect ws(W, H, false);
  ws.CopyFrom(*mainSelection_);
  work.SetSelection(&ws);
  int32_t cb = 0, cr = 0;
  work.SelectRect(r);
  work.SelectSkinTone(r, true, cb, cr);
  if (cb == 0 && cr == 0) {
    // No skin-chroma estimate in the square: nothing is selected and the
    // caller reports that no face area was found.
    fwidth = 0;
    retouch_.prFwidth = 0;
    return;
  }
  ws.Clear();
  work.SelectSkinToneWide(TRect{0, 0, W, H}, false, cb, cr);
  work.SetSelection(nullptr);
  work = TKelLayer();
  ws.MajorityFilter(2);
  TKelSelect& sel = *mainSelection_;
  sel.Mask.ResampleFromRect(ws.Mask, TRect{0, 0, W, H});
  sel.HasSelection = true;
  sel.HardMaskFromChannel(sel.Mask, 127);
  fwidth = FixedFaceWidth >= 1 ? RoundToInt(0.8 * FixedFaceWidth) : 0;
  retouch_.prFwidth = fwidth;
  AddDirtyRect(0, 0, W, H);
  vz::ResetRect(pendingRect_);
}

}  // namespace vz
