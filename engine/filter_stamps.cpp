// The eyebrow and eyelash templates of the document: held in the four stamp
// layers, previewed and drawn for good into the displayed layer.
//
// The stamp routines return inclusive rectangles (TInclusiveRect); the
// engine's dirty and preview rectangles are exclusive, so every one passes
// through ToExclusive(), and a stamp that draws nothing adds nothing.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "engine/my_filter.h"
#include "engine/picture_limits.h"
#include "engine/stored_pictures.h"
#include "platform/core/numbers.h"
#include "raster/eyebrow_stamps.h"

namespace vz {
namespace {

// The rectangle the stamp routines leave untouched when they draw nothing.
constexpr TInclusiveRect kNoStamp{0, 0, -1, -1};

TRect Union(const TRect& a, const TRect& b) {
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
               std::max(a.Bottom, b.Bottom)};
}

TRect Exclusive(const TInclusiveRect& r) { return r.IsEmpty() ? TRect{} : r.ToExclusive(); }

// All three markers present, red and green in different columns.
bool TemplateMarkersUsable(const QImage& img) {
  static const QRgb kMarkers[3] = {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 255), qRgba(0, 0, 255, 255)};
  int32_t found[3] = {-1, -1, -1};
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x)
      for (int k = 0; k < 3; ++k)
        if (row[x] == kMarkers[k]) found[k] = std::max(found[k], x);  // the last in x-outer order
  }
  return found[0] >= 0 && found[1] >= 0 && found[2] >= 0 && found[0] != found[1];
}

}  // namespace

// ---- Template stamps -----------------------------------------------------------

void TMyFilter::LoadStamp(int32_t index, const std::string& file) {
  stampLayers_[static_cast<std::size_t>(index)].reset();
  const StoredPicture picture = LoadStoredPicture(QString::fromStdString(file));
  if (!PictureSizeAllowed(picture.Bitmap.width(), picture.Bitmap.height()) || !TemplateMarkersUsable(picture.Bitmap))
    throw std::runtime_error("Invalid template file: \"" + file + "\"");
  auto layer = std::make_unique<TKelLayer>();
  layer->LoadFromBitmap(picture.Rows());
  stampLayers_[static_cast<std::size_t>(index)] = std::move(layer);
}

void TMyFilter::LoadEyebrowStamps(const std::string& leftFile, const std::string& rightFile) {
  LoadStamp(0, leftFile);
  LoadStamp(1, rightFile);
}

void TMyFilter::LoadEyelashStamps(const std::string& upperLeftFile, const std::string& upperRightFile,
                                  const std::string& lowerLeftFile, const std::string& lowerRightFile) {
  LoadStamp(0, upperLeftFile);
  LoadStamp(1, upperRightFile);
  LoadStamp(2, lowerLeftFile);
  LoadStamp(3, lowerRightFile);
}

void TMyFilter::FreeStampLayers() {
  for (auto& s : stampLayers_) s.reset();
}

const TKelLayer::TStampMarkers& TMyFilter::StampMarkers(int32_t index, const TKelLayer& stamp) {
  TStampMarkerCache key;
  const TChannel* planes[4] = {&stamp.R, &stamp.G, &stamp.B, stamp.Alpha()};
  for (std::size_t i = 0; i < 4; ++i)
    if (planes[i] != nullptr) {
      key.data[i] = planes[i]->Data();
      key.stamps[i] = planes[i]->Pixels().WriteStamp();
    }
  std::optional<TStampMarkerCache>& cached = stampMarkers_[static_cast<std::size_t>(index - 1)];
  if (!cached || cached->data != key.data || cached->stamps != key.stamps) {
    key.markers = TKelLayer::FindStampMarkers(stamp);
    cached = key;
  }
  return cached->markers;
}

TKelLayer* TMyFilter::StampLayer(int32_t index) {
  return index >= 1 && index <= 4 ? stampLayers_[static_cast<std::size_t>(index - 1)].get() : nullptr;
}

TInclusiveRect TMyFilter::DrawStamp(int32_t index, const TStampSide& side, bool extendsLeft, bool recolour,
                                    TColor colour, double gamma, double sharpenRadius, bool preview,
                                    const std::function<void(const TInclusiveRect&)>* beforeWrite) {
  TInclusiveRect rect = kNoStamp;
  TKelLayer* stamp = StampLayer(index);
  if (!stamp) return rect;
  if (preview)
    displayed_->RedrawEyebrowStamp(*stamp, side.X1, side.Y1, side.X3, side.Y3, side.X2, side.Y2, side.Opacity, rect,
                                   extendsLeft, recolour, colour, gamma, &StampMarkers(index, *stamp));
  else
    displayed_->DrawEyebrowStamp(*stamp, side.X1, side.Y1, side.X3, side.Y3, side.X2, side.Y2, side.Opacity, rect,
                                 extendsLeft, recolour, colour, gamma, sharpenRadius, beforeWrite);
  if (!rect.IsEmpty()) {
    AddDirtyRect(rect.ToExclusive());
    if (preview && stampPreviewRects_ != nullptr) stampPreviewRects_->push_back(rect.ToExclusive());
  }
  return rect;
}

namespace {

// Lets the final drawing of stamps write the prepared layer in place when
// the history's before-copy alone shares its colour planes, instead of
// copying the whole planes at the first write: before a stamp writes, the
// before-state of its rectangle joins the history's patch, and the
// before-copy lets go of the planes while the stamps draw. At the end it
// shares them again, so any later write detaches as before. Otherwise (the
// layer is not the prepared one, or other holders share its planes) the
// drawing detaches as always. Undo and redo get the same bytes either way.
class InPlaceStamps {
 public:
  InPlaceStamps(THistory& history, const TKelLayer* prepared, TKelLayer& live)
      : history_(history), live_(live), refused_(!history.Busy || prepared != &live) {
    hook_ = [this](const TInclusiveRect& r) { BeforeWrite(r); };
  }
  ~InPlaceStamps() {
    if (!released_) return;
    TChannel* before[3] = {&history_.BeforeLayer.R, &history_.BeforeLayer.G, &history_.BeforeLayer.B};
    const TChannel* live[3] = {&live_.R, &live_.G, &live_.B};
    for (int i = 0; i < 3; ++i) before[i]->AssignPixels(live[i]->Pixels());
  }
  InPlaceStamps(const InPlaceStamps&) = delete;
  InPlaceStamps& operator=(const InPlaceStamps&) = delete;
  const std::function<void(const TInclusiveRect&)>* Hook() const { return &hook_; }

 private:
  void BeforeWrite(const TInclusiveRect& r) {
    if (refused_ || r.IsEmpty()) return;
    TChannel* before[3] = {&history_.BeforeLayer.R, &history_.BeforeLayer.G, &history_.BeforeLayer.B};
    const TChannel* live[3] = {&live_.R, &live_.G, &live_.B};
    if (!released_)
      for (int i = 0; i < 3; ++i)
        if (!live[i]->SameGeometry(*before[i]) || !live[i]->SameGeometry(live_.R) ||
            !live[i]->Pixels().SharedOnlyWith(before[i]->Pixels())) {
          refused_ = true;
          return;
        }
    history_.GrowBeforePatch(live_, Intersect(r.ToExclusive(), live_.R.Bounds()));
    if (!released_) {
      for (TChannel* b : before) b->AssignPixels(TPixelArray());
      released_ = true;
    }
  }

  THistory& history_;
  TKelLayer& live_;
  bool refused_;
  bool released_ = false;
  std::function<void(const TInclusiveRect&)> hook_;
};

TMyFilter::TStampSide Upper(const TMyFilter::TEyeSide& e) {
  return {e.X1, e.Y1, e.UpperX3, e.UpperY3, e.X2, e.Y2, e.Opacity};
}
TMyFilter::TStampSide Lower(const TMyFilter::TEyeSide& e) {
  return {e.X1, e.Y1, e.LowerX3, e.LowerY3, e.X2, e.Y2, e.Opacity};
}

}  // namespace

void TMyFilter::ApplyEyebrows(const TStampSide& left, const TStampSide& right, bool recolour, TColor colour,
                              double gamma, double sharpenRadius) {
  const InPlaceStamps inPlace(history_, history_.Busy ? LayerByCode(history_.PendingCode) : nullptr, *displayed_);
  DrawStamp(1, left, true, recolour, colour, gamma, sharpenRadius, false, inPlace.Hook());
  DrawStamp(2, right, false, recolour, colour, gamma, sharpenRadius, false, inPlace.Hook());
}

void TMyFilter::ApplyEyelashes(const TEyeSide& left, const TEyeSide& right, bool recolour, TColor colour, double gamma,
                               double sharpenRadius) {
  const InPlaceStamps inPlace(history_, history_.Busy ? LayerByCode(history_.PendingCode) : nullptr, *displayed_);
  DrawStamp(1, Upper(left), true, recolour, colour, gamma, sharpenRadius, false, inPlace.Hook());
  DrawStamp(2, Upper(right), false, recolour, colour, gamma, sharpenRadius, false, inPlace.Hook());
  DrawStamp(3, Lower(left), true, recolour, colour, gamma, sharpenRadius, false, inPlace.Hook());
  DrawStamp(4, Lower(right), false, recolour, colour, gamma, sharpenRadius, false, inPlace.Hook());
}

namespace {

// Points the engine's collector of stamp-preview rectangles at Rects (when
// known) for the scope.
class CollectRects {
 public:
  CollectRects(std::vector<TRect>*& slot, std::optional<std::vector<TRect>>& rects) : slot_(slot) {
    slot_ = rects ? &*rects : nullptr;
  }
  ~CollectRects() { slot_ = nullptr; }
  CollectRects(const CollectRects&) = delete;
  CollectRects& operator=(const CollectRects&) = delete;

 private:
  std::vector<TRect>*& slot_;
};

// One preview of a stamp: the stamp layer's index, its side, and where its
// rectangle goes.
struct TStampPreviewItem {
  int32_t Index;
  TMyFilter::TStampSide Side;
  bool ExtendsLeft;
  TInclusiveRect* Rect;
};

// Draws the previews of the stamps that are loaded, in the order given, the
// columns of all of them in one thread team.
template <typename Markers, typename Layer>
void DrawPreviews(TKelLayer& target, std::span<const TStampPreviewItem> items, Markers&& markers, Layer&& layer,
                  bool recolour, TColor colour, double gamma) {
  std::vector<TStampPreviewJob> jobs;
  for (const TStampPreviewItem& it : items) {
    TKelLayer* stamp = layer(it.Index);
    if (stamp == nullptr) continue;
    TStampPreviewJob j;
    j.Stamp = stamp;
    j.X1 = it.Side.X1;
    j.Y1 = it.Side.Y1;
    j.X3 = it.Side.X3;
    j.Y3 = it.Side.Y3;
    j.X2 = it.Side.X2;
    j.Y2 = it.Side.Y2;
    j.Opacity = it.Side.Opacity;
    j.ExtendsLeft = it.ExtendsLeft;
    j.Markers = markers(it.Index, *stamp);
    j.Rect = it.Rect;
    jobs.push_back(j);
  }
  RedrawEyebrowStamps(target, jobs, recolour, colour, gamma);
}

}  // namespace

void TMyFilter::PreviewEyebrows(const TStampSide& left, const TStampSide& right, bool recolour, TColor colour,
                                double gamma, TRect& leftRect, TRect& rightRect) {
  std::optional<std::vector<TRect>> changed = StartStampPreview();
  {
    const CollectRects collect(stampPreviewRects_, changed);
    const auto NotePreviewRect = [&](const TInclusiveRect& r) {
      if (r.IsEmpty()) return;
      AddDirtyRect(r.ToExclusive());
      if (stampPreviewRects_ != nullptr) stampPreviewRects_->push_back(r.ToExclusive());
    };
    std::array<TInclusiveRect, 2> rects{kNoStamp, kNoStamp};
    const TStampPreviewItem items[2] = {{1, left, true, &rects[0]}, {2, right, false, &rects[1]}};
    DrawPreviews(
        *displayed_, items, [&](int32_t index, const TKelLayer& stamp) { return &StampMarkers(index, stamp); },
        [&](int32_t index) { return StampLayer(index); }, recolour, colour, gamma);
    for (const TInclusiveRect& r : rects) NotePreviewRect(r);
    leftRect = Exclusive(rects[0]);
    rightRect = Exclusive(rects[1]);
  }
  EndStampPreview(std::move(changed));
  ResetRect(historyRect_);
  ResetRect(pendingRect_);
}

void TMyFilter::PreviewEyelashes(const TEyeSide& left, const TEyeSide& right, bool recolour, TColor colour,
                                 double gamma, TRect& leftRect, TRect& rightRect) {
  std::optional<std::vector<TRect>> changed = StartStampPreview();
  {
    const CollectRects collect(stampPreviewRects_, changed);
    const auto NotePreviewRect = [&](const TInclusiveRect& r) {
      if (r.IsEmpty()) return;
      AddDirtyRect(r.ToExclusive());
      if (stampPreviewRects_ != nullptr) stampPreviewRects_->push_back(r.ToExclusive());
    };
    std::array<TInclusiveRect, 4> rects{kNoStamp, kNoStamp, kNoStamp, kNoStamp};
    const TStampPreviewItem items[4] = {{1, Upper(left), true, &rects[0]},
                                        {3, Lower(left), true, &rects[1]},
                                        {2, Upper(right), false, &rects[2]},
                                        {4, Lower(right), false, &rects[3]}};
    DrawPreviews(
        *displayed_, items, [&](int32_t index, const TKelLayer& stamp) { return &StampMarkers(index, stamp); },
        [&](int32_t index) { return StampLayer(index); }, recolour, colour, gamma);
    NotePreviewRect(rects[0]);
    NotePreviewRect(rects[1]);
    // The paint rectangle as the two left stamps widened it.
    leftRect = rects[0].IsEmpty() && rects[1].IsEmpty() ? TRect{} : paintRect_;
    NotePreviewRect(rects[2]);
    NotePreviewRect(rects[3]);
    rightRect = Union(Exclusive(rects[2]), Exclusive(rects[3]));
  }
  EndStampPreview(std::move(changed));
  ResetRect(historyRect_);
  ResetRect(pendingRect_);
}

}  // namespace vz
