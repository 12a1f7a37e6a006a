#pragma once
// The real window with a generated portrait open: 480 x 360, a skin-toned
// ellipse with fine noise and two dark eye blobs, the ellipse selected. Also
// a scripted face detector and the plain preview pipeline that the window's
// live preview must match bit for bit.

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "engine/face_detector.h"
#include "engine/my_filter.h"
#include "mainwindow/form1_fixture.h"
#include "mainwindow/selection_border.h"
#include "panels/retouch_math.h"
#include "platform/core/globals.h"
#include "platform/core/random.h"

namespace vz::testing {

inline constexpr int32_t kPortraitW = 480, kPortraitH = 360;
inline constexpr int32_t kFaceCx = 240, kFaceCy = 180, kFaceRx = 110, kFaceRy = 140;

struct PortraitPlanes {
  std::vector<uint8_t> r, g, b;
};

inline PortraitPlanes MakeSmallPortrait() {
  PortraitPlanes p;
  const size_t n = size_t(kPortraitW) * kPortraitH;
  p.r.resize(n), p.g.resize(n), p.b.resize(n);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-6, 6);
  const auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int y = 0; y < kPortraitH; ++y)
    for (int x = 0; x < kPortraitW; ++x) {
      const size_t i = size_t(y) * kPortraitW + x;
      const double dx = double(x - kFaceCx) / kFaceRx, dy = double(y - kFaceCy) / kFaceRy;
      const int n1 = noise(rng);
      int r, g, b;
      if (dx * dx + dy * dy <= 1.0) {
        r = 214 + n1, g = 168 + n1, b = 140 + n1;
        const double e1 = double(x - (kFaceCx - 45)) / 18, e2 = double(x - (kFaceCx + 45)) / 18;
        const double ey = double(y - (kFaceCy - 35)) / 9;
        if (e1 * e1 + ey * ey <= 1.0 || e2 * e2 + ey * ey <= 1.0) r = 40 + n1, g = 30 + n1, b = 28 + n1;
      } else {
        r = 60 + x / 8 + n1, g = 90 + y / 8 + n1, b = 120 + n1;
      }
      p.r[i] = clamp(r), p.g[i] = clamp(g), p.b[i] = clamp(b);
    }
  return p;
}

// The ellipse as the selection operations leave it: mask 255 and hard mask
// inside, active.
inline void SelectFaceEllipse(TKelSelect& sel) {
  sel.Clear();
  TBoolArray& hard = *sel.HardMask();
  for (int32_t x = 0; x < sel.Width(); ++x)
    for (int32_t y = 0; y < sel.Height(); ++y) {
      const double dx = double(x - kFaceCx) / kFaceRx, dy = double(y - kFaceCy) / kFaceRy;
      if (dx * dx + dy * dy <= 1.0) {
        sel.Mask.SetPixel(x, y, 255);
        hard[size_t(x)][y] = 1;
      }
    }
  sel.HasSelection = true;
}

// Answers every call with the faces given (Left, Right, Top, Bottom), or
// raises when Throw is set.
class ScriptedDetector final : public IFaceDetector {
 public:
  struct Face {
    int32_t L, R, T, B;
  };
  std::vector<Face> faces;
  bool fail = false;
  int calls = 0;
  int detectface(int, int, int, std::span<const std::uint8_t>, const std::string&,
                 std::span<std::int32_t> rects) override {
    ++calls;
    if (fail) throw std::runtime_error("detector failed");
    for (size_t i = 0; i < faces.size() && 4 * i + 3 < rects.size(); ++i) {
      rects[4 * i] = faces[i].L, rects[4 * i + 1] = faces[i].R;
      rects[4 * i + 2] = faces[i].T, rects[4 * i + 3] = faces[i].B;
    }
    return static_cast<int>(faces.size());
  }
};

class RetouchTest : public Form1Test {
 protected:
  // The retouch's grain comes from the process's random source: constant
  // here (installed after the start-up, which seeds the default one), so
  // that two runs of the same build give the same bytes.
  std::optional<ScopedRandomSource> constantRandom;

  void TearDown() override {
    constantRandom.reset();
    if (form) form->SetPanelEngine(nullptr);
    Form1Test::TearDown();
  }

  // Starts the window and opens the portrait with the face selected.
  void OpenPortrait() {
    constantRandom.reset();
    Start();
    constantRandom.emplace(std::make_unique<ConstantRandomSource>());
    const PortraitPlanes p = MakeSmallPortrait();
    form->filter = TMyFilter::Create(p.r.data(), p.g.data(), p.b.data(), kPortraitW, kPortraitH, nullptr);
    SelectFaceEllipse(form->filter->GetSelection());
    form->EnableWorkspace(1);
    form->faceWidth = -1;
    form->chkShowSelection2->setChecked(false);
    form->SetZoom(100, kPortraitW / 2, kPortraitH / 2);
    form->FillHistoryList();
    QCoreApplication::processEvents();
  }

  // A real press and release on a bar at x (in the bar).
  void ClickBar(TrackBar* bar, int x) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, bar->height() / 2));
    QCoreApplication::processEvents();
  }
  // The x at which the fixed-margin jump gives Position.
  static int XFor(const TrackBar* bar, int position) {
    // position = Min + Round((Max - Min) (x - 7) / (W - 18)): search the
    // first x that lands there.
    for (int x = 0; x < bar->width(); ++x) {
      const std::optional<int> t = bar->JumpTarget(x);
      if (t && *t == position) return x;
    }
    return -1;
  }
  void Click(QAbstractButton* b) {
    QTest::mouseClick(b, Qt::LeftButton);
    QCoreApplication::processEvents();
  }

  // Image1's bytes over its client rectangle.
  QImage ViewBytes() const { return form->Image1->Bitmap().copy(0, 0, form->Image1->width(), form->Image1->height()); }

  // The plain pipeline for the record the window read (stored in the
  // document): the region painted with the mask, split, a fresh engine,
  // the scaled record, the preview build, the paint.
  QImage ReferencePreview() const {
    TMyFilter& doc = *form->filter;
    const TRetouchParams read = doc.RetouchParams();
    const int32_t zoom = form->zoomPercent;
    const int32_t vw = form->Image1->width(), vh = form->Image1->height();
    int32_t w = vw, h = vh;
    TPoint origin = form->viewOrigin;
    int32_t paintZoom = zoom;
    if (zoom > 100) {
      const TRect region = retouch::ZoomedRegion(zoom, form->viewOrigin, vw, vh);
      w = int32_t(region.Width()), h = int32_t(region.Height());
      origin = TPoint{region.Left, region.Top};
      paintZoom = 100;
    }
    QImage bitmap(w, h, QImage::Format_RGB32);
    bitmap.fill(0);
    std::vector<uint8_t> mask(size_t(w) * h, 0);
    doc.PaintView(bitmap, mask, paintZoom, origin, TRect{0, 0, w, h}, false, zoom <= 100, -1, true);
    std::vector<uint8_t> r, g, b;
    SplitBitmapToPlanes(bitmap, r, g, b);
    auto fresh = TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr);
    fresh->SelectAll();
    fresh->GetSelection().LoadFromBytes(mask.data(), mask.size(), w, h);
    const retouch::PreviewScaling s = retouch::ScaleForPreview(read, zoom, form->faceWidth);
    fresh->SetRetouchParams(s.params);
    fresh->UpdateRetouchPreview(s.percent, retouch::PreviewRatio(read, form->faceWidth, doc.GetSelectionBounds()));
    QImage out = form->Image1->Bitmap().copy();
    fresh->PaintView(out, {}, zoom > 100 ? zoom : 100, TPoint{0, 0}, TRect{0, 0, vw, vh}, false,
                     form->chkNoiseFix->isChecked(), -1, false);
    // The hidden outline is erased from the document's layer after each
    // preview, as the window does (the fixture hides the outline).
    if (form->selectionBorder && !form->showSelection)
      form->selectionBorder->Erase(out, vw, vh, form->viewOrigin, doc.GetActiveLayer());
    return out.copy(0, 0, vw, vh);
  }

  // How many pixels differ, with the first one (for failure messages).
  static std::string Diff(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return "sizes differ";
    int64_t n = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (a.pixel(x, y) != b.pixel(x, y)) {
          if (n++ == 0) first = QPoint(x, y);
        }
    if (n && qEnvironmentVariableIsSet("VZ_DUMP")) {
      QImage d(a.size(), QImage::Format_RGB32);
      for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
          d.setPixel(x, y, a.pixel(x, y) != b.pixel(x, y) ? 0xFFFFFFFFu : 0xFF000000u);
      d.save("/tmp/i21_diff.png");
    }
    int minx = 1 << 30, miny = 1 << 30, maxx = -1, maxy = -1;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (a.pixel(x, y) != b.pixel(x, y))
          minx = std::min(minx, x), miny = std::min(miny, y), maxx = std::max(maxx, x), maxy = std::max(maxy, y);
    char buf[200];
    snprintf(buf, sizeof buf, " bbox %d,%d-%d,%d a %08x b %08x", minx, miny, maxx, maxy, n ? a.pixel(first) : 0,
             n ? b.pixel(first) : 0);
    return std::to_string(n) + " differ, first at " + std::to_string(first.x()) + "," + std::to_string(first.y()) + buf;
  }

  static std::vector<uint8_t> LayerBytes(const TKelLayer& l) {
    std::vector<uint8_t> out;
    for (const TChannel* c : {&l.R, &l.G, &l.B}) {
      const TPixelArray& p = c->Pixels();
      out.insert(out.end(), p.Data(), p.Data() + p.Size());
    }
    out.push_back(uint8_t(l.Width() & 0xFF));
    out.push_back(uint8_t(l.Height() & 0xFF));
    out.push_back(uint8_t(l.X() & 0xFF));
    out.push_back(uint8_t(l.Y() & 0xFF));
    return out;
  }

  // OP, SEL, isSelected, the real-layers state, LM and HP.
  struct RetouchSnapshot {
    std::vector<uint8_t> output, mask, hard, detail, base;
    bool hasSelection = false, isSelected = false, layersReal = false;
    double feather = 0;
    friend bool operator==(const RetouchSnapshot&, const RetouchSnapshot&) = default;
  };
  RetouchSnapshot Snapshot() const {
    TMyFilter& f = *form->filter;
    RetouchSnapshot s;
    s.output = LayerBytes(f.Output());
    const TPixelArray& m = f.GetSelection().Mask.Pixels();
    s.mask.assign(m.Data(), m.Data() + m.Size());
    if (const TBoolArray* hard = f.GetSelection().HardMask())
      for (int32_t x = 0; x < f.GetWidth(); ++x)
        for (int32_t y = 0; y < f.GetHeight(); ++y) s.hard.push_back((*hard)[size_t(x)][y]);
    s.detail = LayerBytes(f.Detail());
    s.base = LayerBytes(f.Base());
    s.hasSelection = f.GetSelection().HasSelection;
    s.isSelected = f.isSelected;
    s.layersReal = f.HasRetouchLayers();
    s.feather = f.GetSelection().FeatherAmount;
    return s;
  }

  QStringList HistoryCaptions() const {
    QStringList out;
    for (int i = 0; i < form->lstHistory->count(); ++i) out << form->lstHistory->item(i)->text();
    return out;
  }
};

}  // namespace vz::testing
