// The eyebrow and eyelash templates of the document: held in the four stamp
// layers, previewed and drawn for good into the displayed layer.
//
// The stamp routines return inclusive rectangles (TInclusiveRect); the
// engine's dirty and preview rectangles are exclusive, so every one passes
// through ToExclusive(), and a stamp that draws nothing adds nothing.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/my_filter.h"
#include "engine/picture_limits.h"
#include "engine/stored_pictures.h"
#include "platform/core/numbers.h"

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

TKelLayer* TMyFilter::StampLayer(int32_t index) {
  return index >= 1 && index <= 4 ? stampLayers_[static_cast<std::size_t>(index - 1)].get() : nullptr;
}

TInclusiveRect TMyFilter::DrawStamp(int32_t index, const TStampSide& side, bool extendsLeft, bool recolour,
                                    TColor colour, double gamma, double sharpenRadius, bool preview) {
  TInclusiveRect rect = kNoStamp;
  TKelLayer* stamp = StampLayer(index);
  if (!stamp) return rect;
  if (preview)
    displayed_->RedrawEyebrowStamp(*stamp, side.X1, side.Y1, side.X3, side.Y3, side.X2, side.Y2, side.Opacity, rect,
                                   extendsLeft, recolour, colour, gamma);
  else
    displayed_->DrawEyebrowStamp(*stamp, side.X1, side.Y1, side.X3, side.Y3, side.X2, side.Y2, side.Opacity, rect,
                                 extendsLeft, recolour, colour, gamma, sharpenRadius);
  if (!rect.IsEmpty()) {
    AddDirtyRect(rect.ToExclusive());
    if (preview && stampPreviewRects_ != nullptr) stampPreviewRects_->push_back(rect.ToExclusive());
  }
  return rect;
}

namespace {

TMyFilter::TStampSide Upper(const TMyFilter::TEyeSide& e) {
  return {e.X1, e.Y1, e.UpperX3, e.UpperY3, e.X2, e.Y2, e.Opacity};
}
TMyFilter::TStampSide Lower(const TMyFilter::TEyeSide& e) {
  return {e.X1, e.Y1, e.LowerX3, e.LowerY3, e.X2, e.Y2, e.Opacity};
}

}  // namespace

void TMyFilter::ApplyEyebrows(const TStampSide& left, const TStampSide& right, bool recolour, TColor colour,
                              double gamma, double sharpenRadius) {
  DrawStamp(1, left, true, recolour, colour, gamma, sharpenRadius, false);
  DrawStamp(2, right, false, recolour, colour, gamma, sharpenRadius, false);
}

void TMyFilter::ApplyEyelashes(const TEyeSide& left, const TEyeSide& right, bool recolour, TColor colour, double gamma,
                               double sharpenRadius) {
  DrawStamp(1, Upper(left), true, recolour, colour, gamma, sharpenRadius, false);
  DrawStamp(2, Upper(right), false, recolour, colour, gamma, sharpenRadius, false);
  DrawStamp(3, Lower(left), true, recolour, colour, gamma, sharpenRadius, false);
  DrawStamp(4, Lower(right), false, recolour, colour, gamma, sharpenRadius, false);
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

}  // namespace

void TMyFilter::PreviewEyebrows(const TStampSide& left, const TStampSide& right, bool recolour, TColor colour,
                                double gamma, TRect& leftRect, TRect& rightRect) {
  std::optional<std::vector<TRect>> changed = StartStampPreview();
  {
    const CollectRects collect(stampPreviewRects_, changed);
    leftRect = Exclusive(DrawStamp(1, left, true, recolour, colour, gamma, 0, true));
    rightRect = Exclusive(DrawStamp(2, right, false, recolour, colour, gamma, 0, true));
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
    const TInclusiveRect upperLeft = DrawStamp(1, Upper(left), true, recolour, colour, gamma, 0, true);
    const TInclusiveRect lowerLeft = DrawStamp(3, Lower(left), true, recolour, colour, gamma, 0, true);
    // The paint rectangle as the two left stamps widened it.
    leftRect = upperLeft.IsEmpty() && lowerLeft.IsEmpty() ? TRect{} : paintRect_;
    rightRect = Exclusive(DrawStamp(2, Upper(right), false, recolour, colour, gamma, 0, true));
    rightRect = Union(rightRect, Exclusive(DrawStamp(4, Lower(right), false, recolour, colour, gamma, 0, true)));
  }
  EndStampPreview(std::move(changed));
  ResetRect(historyRect_);
  ResetRect(pendingRect_);
}

}  // namespace vz
