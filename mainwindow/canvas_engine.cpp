// The canvas's engine seam forwarded to the window's TMyFilter.

#include "mainwindow/canvas_engine.h"

#include <stdexcept>

#include "platform/core/numbers.h"

namespace vz {

// The gate for calls that need an open document: it returns the filter or throws std::logic_error,
// so the forwarding methods carry no null test of their own. The pointer is tested on each call,
// so nothing about the document is remembered between calls. The method is const but the reference
// is not, which lets const queries here reach the filter's non-const members.
TMyFilter& FilterCanvasEngine::F() const {
  if (!filter_) throw std::logic_error("No document is open.");
  return *filter_;
}

// Without a document both sizes are 0 instead of an exception, so they can be asked for at any
// time. Code that divides by them must allow for that.
int32_t FilterCanvasEngine::Width() const { return filter_ ? filter_->GetWidth() : 0; }
int32_t FilterCanvasEngine::Height() const { return filter_ ? filter_->GetHeight() : 0; }

// ---- history -----------------------------------------------------------------
void FilterCanvasEngine::PrepareHistoryEvent(int32_t code) { F().PrepareHistoryEvent(code); }
// Like the other three history commands, this goes through F() and throws when no document is
// open. The code is passed on unchanged, and the order of prepare, add, cancel and abort is left
// to the caller.
void FilterCanvasEngine::AddHistoryEvent(int32_t code, const std::string& caption, uint8_t kind) {
  F().AddHistoryEvent(code, caption, kind);
}
void FilterCanvasEngine::CancelHistoryEvent(int32_t code) { F().CancelHistoryEvent(code); }
void FilterCanvasEngine::AbortHistoryEvent(int32_t code) { F().AbortHistoryEvent(code); }
// With no document the answer is false, and the short circuit keeps the null pointer from being
// followed. A caller can therefore test for a busy history without first checking for a document.
bool FilterCanvasEngine::IsHistoryBusy() const { return filter_ && filter_->IsHistoryBusy(); }
// A default-constructed content stands in when no document is open, so a list can be refreshed
// after closing without catching an exception.
HistoryListContent FilterCanvasEngine::FillHistoryList() const {
  return filter_ ? filter_->FillHistoryList() : HistoryListContent{};
}

// ---- view and brush state ----------------------------------------------------------
int32_t FilterCanvasEngine::GetDisplayCode() const { return F().GetDisplayCode(); }
int32_t FilterCanvasEngine::GetViewMode() const { return F().ViewMode; }
// The view mode is a plain field of the filter. It is stored as given, with no range test and no
// repaint started here.
void FilterCanvasEngine::SetViewMode(int32_t mode) { F().ViewMode = mode; }
// This can only raise the flag; no method of this adapter lowers it.
void FilterCanvasEngine::SetModified() { F().Modified = true; }
void FilterCanvasEngine::ResetStrokeCoverage() { F().ResetStrokeCoverage(); }
void FilterCanvasEngine::RecreateOriginalFromOutput() { F().RecreateOriginalFromOutput(); }
int32_t FilterCanvasEngine::GetBrushRadius(uint8_t kind) const { return F().GetBrushRadius(kind); }
// The arguments follow the field order of BrushCall, so a planned call can be passed across field
// by field. The first three are all int32_t, so a swapped pair would still compile.
void FilterCanvasEngine::SetBrushParams(int32_t radius, int32_t hardness, int32_t opacity, TColor colour,
                                        uint8_t kind) {
  F().SetBrushParams(radius, hardness, opacity, colour, kind);
}
void FilterCanvasEngine::SetFixedFaceWidth(int32_t width) { F().FixedFaceWidth = width; }

// ---- brush steps -------------------------------------------------------------------
void FilterCanvasEngine::PaintBrushAt(int32_t x, int32_t y) { F().PaintBrushAt(x, y); }
void FilterCanvasEngine::HistoryBrushAt(int32_t x, int32_t y) { F().HistoryBrushAt(x, y); }
void FilterCanvasEngine::ColorBrushAt(int32_t x, int32_t y) { F().ColorBrushAt(x, y); }
void FilterCanvasEngine::AutoColorBrushAt(int32_t x, int32_t y) { F().AutoColorBrushAt(x, y); }
void FilterCanvasEngine::MultiplyColorBrushAt(int32_t x, int32_t y) { F().MultiplyColorBrushAt(x, y); }
// The zone is handed on untested, here and in BurnBrushAt, so the caller must supply a value that
// the filter understands.
void FilterCanvasEngine::DodgeBrushAt(int32_t x, int32_t y, int32_t zone) { F().DodgeBrushAt(x, y, zone); }
void FilterCanvasEngine::BurnBrushAt(int32_t x, int32_t y, int32_t zone) { F().BurnBrushAt(x, y, zone); }
void FilterCanvasEngine::SaturateBrushAt(int32_t x, int32_t y) { F().SaturateBrushAt(x, y); }
void FilterCanvasEngine::DesaturateBrushAt(int32_t x, int32_t y) { F().DesaturateBrushAt(x, y); }
// The position comes first and the dx, dy pair second. All four are int32_t, so the compiler
// cannot catch an exchange.
void FilterCanvasEngine::CloneStampAt(int32_t x, int32_t y, int32_t dx, int32_t dy) { F().CloneStampAt(x, y, dx, dy); }
void FilterCanvasEngine::SelectSimilarColorAt(int32_t x, int32_t y, int32_t tolerance) {
  F().SelectSimilarColorAt(x, y, tolerance);
}
void FilterCanvasEngine::ReprocessBrushAt(int32_t x, int32_t y) { F().ReprocessBrushAt(x, y); }
void FilterCanvasEngine::LineStroke(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { F().LineStroke(x0, y0, x1, y1); }

// ---- selection ------------------------------------------------------------------------
void FilterCanvasEngine::SelectBrushAt(int32_t x, int32_t y, bool shrink) { F().SelectBrushAt(x, y, shrink); }
void FilterCanvasEngine::EraseSelectionAt(int32_t x, int32_t y) { F().EraseSelectionAt(x, y); }
void FilterCanvasEngine::FillSelectionAt(int32_t x, int32_t y) { F().FillSelectionAt(x, y); }
void FilterCanvasEngine::SelectAll() { F().SelectAll(); }
void FilterCanvasEngine::ClearSelection() { F().ClearSelection(); }
void FilterCanvasEngine::ToggleSelection() { F().ToggleSelection(); }
TRect FilterCanvasEngine::GetSelectionBounds() const { return F().GetSelectionBounds(); }
// The filter's method wants a rectangle to work with and also returns one. The local serves that
// argument, and the result goes back by value, so nothing refers to the local after the call.
TRect FilterCanvasEngine::GetSelectionBrushRect(int32_t x, int32_t y, int32_t percent) const {
  TRect rect;
  return F().GetSelectionBrushRect(x, y, percent, rect);
}
void FilterCanvasEngine::ClearReprocessMask() { F().ClearReprocessMask(); }
void FilterCanvasEngine::BeginReprocess() { F().BeginReprocess(); }
void FilterCanvasEngine::ReprocessStroke(double radius) { F().ReprocessStroke(radius); }
void FilterCanvasEngine::StoreSelection() { F().StoreSelection(); }
void FilterCanvasEngine::RestoreSelection() { F().RestoreSelection(); }
// The mask sample goes through ClampByte because a bare cast to uint8_t would wrap, turning 256
// into 0.
uint8_t FilterCanvasEngine::SelectionMaskAt(int32_t x, int32_t y) const {
  return ClampByte(F().GetSelection().Mask.SampleBilinear(x, y));
}

// ---- picks ------------------------------------------------------------------------
TColor FilterCanvasEngine::PickColorAt(int32_t x, int32_t y) const { return F().PickColorAt(x, y); }

// ---- healing, warping, effects ---------------------------------------------------------
void FilterCanvasEngine::InpaintAt(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t opacity, double texture,
                                   bool inpaint, THealKind kind) {
  // This single-point form passes an offset and a heal kind; InpaintStroke passes neither.
  F().InpaintAt(x, y, dx, dy, opacity, texture, inpaint, kind);
}
// The filter takes the points and their count separately. Both come from the same span, so they
// cannot disagree, and an empty span arrives with a count of 0. The points stay the caller's and
// must last through the call.
void FilterCanvasEngine::InpaintStroke(std::span<const TPoint> points, int32_t opacity, double texture, bool inpaint) {
  F().InpaintStroke(points, static_cast<int32_t>(points.size()), opacity, texture, inpaint);
}
// The previous position goes before the current one, and exchanging the two pairs would swap the
// ends of the vector.
void FilterCanvasEngine::MoveWarpVector(int32_t prevX, int32_t prevY, int32_t x, int32_t y) {
  F().MoveWarpVector(prevX, prevY, x, y);
}
void FilterCanvasEngine::Desaturate(int32_t target) { F().Desaturate(target); }
void FilterCanvasEngine::BeginEffect(int32_t code) { F().BeginEffect(code); }

// ---- view painting ------------------------------------------------------------------
void FilterCanvasEngine::SetCheckerboard(int32_t zoom) { F().SetCheckerboard(zoom); }

// Paints into the caller's image and returns the region the filter reports for that paint, so the
// caller need not work it out. The filter is fetched once and serves both steps; without a
// document this throws before the target is touched.
TRect FilterCanvasEngine::PaintView(QImage& target, int32_t zoom, TPoint origin, const TRect& clientRect, bool partial,
                                    bool smooth, int32_t code, bool useCMS) {
  TMyFilter& f = F();
  // The region is asked for with the same zoom, origin, client rectangle and partial flag as the
  // paint below. Keep the two calls in step, or the returned rectangle would no longer describe
  // what was painted.
  const TRect region = f.PaintRegion(zoom, origin, clientRect, partial, target.width(), target.height());
  f.PaintView(target, {}, zoom, origin, clientRect, partial, smooth, code, useCMS);
  return region;
}

// Takes the view geometry that PaintView also takes, but no target image, and throws without a
// document.
void FilterCanvasEngine::BuildViewBuffer(int32_t zoom, TPoint origin, const TRect& clientRect) {
  F().BuildViewBuffer(zoom, origin, clientRect);
}

}  // namespace vz
