/*
 * Carries the panels' calls over to the open document and adds no image processing of its own.
 * Nearly every method reaches the document through F(), which looks the pointer up afresh and
 * throws when no picture is open, so a panel must not call them without a document. IsHistoryBusy
 * is the exception and answers false instead. The object holds no state besides a reference to the
 * owner's pointer, so effects, previews, history and selection all live in the document, and calls
 * that belong together, such as a begin and its end, have to be paired by the caller.
 */
#include "panels/panel_engine.h"

#include <stdexcept>

#include "engine/my_filter.h"

namespace vz {

// The member is a reference to someone else's shared_ptr, so that pointer variable must outlive
// this object, and replacing the document there takes effect at the next call. The method can be
// const and still return a mutable document because constness of a shared_ptr does not extend to
// what it points to. The result is meant for immediate use: it holds no share of ownership, so a
// stored reference would dangle once the document is released.
TMyFilter& FilterPanelEngine::F() const {
  if (!filter_) throw std::logic_error("No picture is open.");
  return *filter_;
}

void FilterPanelEngine::FreeViewBuffer() { F().FreeViewBuffer(); }
void FilterPanelEngine::FreeEffectBackup() { F().FreeEffectBackup(); }
void FilterPanelEngine::BuildViewBuffer(int32_t zoom, TPoint origin, const TRect& clientRect) {
  F().BuildViewBuffer(zoom, origin, clientRect);
}
void FilterPanelEngine::BeginEffect(int32_t target) { F().BeginEffect(target); }
void FilterPanelEngine::RestoreEffectTarget() { F().RestoreEffectTarget(); }
void FilterPanelEngine::SetDisplayedLayer(int32_t code) { F().SetDisplayedLayer(code); }
// The document's answer is passed on unchanged, so it is up to the caller to act on a false
// result; the same holds for BeginShadowHighlight.
bool FilterPanelEngine::BeginUnsharp() { return F().BeginUnsharp(); }
void FilterPanelEngine::EndUnsharp() { F().EndUnsharp(); }
void FilterPanelEngine::BuildScaledPreview() { F().BuildScaledPreview(); }
void FilterPanelEngine::MakePreviewBackup() { F().MakePreviewBackup(); }
void FilterPanelEngine::FreePreview() { F().FreePreview(); }
void FilterPanelEngine::FreePreviewBackup() { F().FreePreviewBackup(); }
bool FilterPanelEngine::BeginShadowHighlight() { return F().BeginShadowHighlight(); }
void FilterPanelEngine::EndShadowHighlight() { F().EndShadowHighlight(); }
void FilterPanelEngine::PaintView(QImage& target, int32_t zoom, TPoint origin, const TRect& clientRect, bool smooth,
                                  int32_t code, bool useCMS) {
  // Two arguments are fixed here and cannot be chosen by a panel: the empty second one and the
  // false after the client rectangle. The others keep their meaning but not their positions, so
  // check both signatures before changing either.
  F().PaintView(target, {}, zoom, origin, clientRect, false, smooth, code, useCMS);
}
// Assigns the document's field directly and paints nothing itself; a PaintView with code -1 refers
// to this mode.
void FilterPanelEngine::SetViewMode(int32_t mode) { F().ViewMode = mode; }
int32_t FilterPanelEngine::DisplayCode() const { return F().GetDisplayCode(); }
// The history methods take the code from the caller and remember nothing about it here, so the add
// or abort that follows a prepare has to be given its code again.
void FilterPanelEngine::PrepareHistoryEvent(int32_t code) { F().PrepareHistoryEvent(code); }
void FilterPanelEngine::AddHistoryEvent(int32_t code, const std::string& caption, uint8_t kind) {
  F().AddHistoryEvent(code, caption, kind);
}
void FilterPanelEngine::AbortHistoryEvent(int32_t code) { F().AbortHistoryEvent(code); }
// Tests the pointer before using it, so the state can be polled with no picture open; going
// through F() would throw there.
bool FilterPanelEngine::IsHistoryBusy() const { return filter_ && filter_->IsHistoryBusy(); }
void FilterPanelEngine::RecreateOriginalFromOutput() { F().RecreateOriginalFromOutput(); }
bool FilterPanelEngine::Modified() const { return F().Modified; }
// Sets the flag both ways: passing false clears it, which lets a caller put back a value read
// earlier through Modified().
void FilterPanelEngine::SetModified(bool modified) { F().Modified = modified; }
void FilterPanelEngine::ApplyDustRemoval(int32_t radius, int32_t threshold, int32_t target) {
  F().ApplyDustRemoval(radius, threshold, target);
}
// Takes no target, unlike the dust removal and sharpening beside it, so a panel cannot redirect
// this operation to the view buffer by argument.
void FilterPanelEngine::ApplySoftBlur(int32_t softness, int32_t brightness, double radius, double opacity,
                                      int32_t contrast) {
  F().ApplySoftBlur(softness, brightness, radius, opacity, contrast);
}
// Threshold and target are neighbouring integers, as are radius, amount and scale among the
// doubles, so swapped arguments would compile without complaint.
void FilterPanelEngine::ApplyUnsharp(int32_t threshold, int32_t target, double radius, double amount, double scale) {
  F().ApplyUnsharp(threshold, target, radius, amount, scale);
}
// ApplyRetouch takes no arguments, so the settings travel separately through this call.
void FilterPanelEngine::SetRetouchParams(const TRetouchParams& params) { F().SetRetouchParams(params); }
void FilterPanelEngine::ApplyRetouch() { F().ApplyRetouch(); }
void FilterPanelEngine::MarkRetouchEvent() { F().MarkRetouchEvent(); }
void FilterPanelEngine::StashOutput() { F().StashOutput(); }
void FilterPanelEngine::RestoreStashedOutput() { F().RestoreStashedOutput(); }
void FilterPanelEngine::DropStashedOutput() { F().DropStashedOutput(); }
void FilterPanelEngine::RecreateOutputFromOriginal() { F().RecreateOutputFromOriginal(); }
TRect FilterPanelEngine::SelectionBounds() const { return F().GetSelectionBounds(); }
void FilterPanelEngine::RestorePreviewBackup() { F().RestorePreviewBackup(); }
void FilterPanelEngine::ApplyLevels(uint8_t inLow, uint8_t inHigh, uint8_t outLow, uint8_t outHigh,
                                    const TKelLayer::TLevelsSetting& red, const TKelLayer::TLevelsSetting& green,
                                    const TKelLayer::TLevelsSetting& blue, double gamma, int32_t target) {
  F().ApplyLevels(inLow, inHigh, outLow, outHigh, red, green, blue, gamma, target);
}
void FilterPanelEngine::ApplyAdjustColor(const std::array<int32_t, 4>& red, const std::array<int32_t, 4>& green,
                                         const std::array<int32_t, 4>& blue, int32_t redShift, int32_t greenShift,
                                         int32_t blueShift, int32_t tone, int32_t brightness, bool preserve,
                                         int32_t target) {
  F().ApplyAdjustColor(red, green, blue, redShift, greenShift, blueShift, tone, brightness, preserve, target);
}
void FilterPanelEngine::ApplySepia(int32_t hue, int32_t saturation, int32_t lightness, int32_t target) {
  F().ApplySepia(hue, saturation, lightness, target);
}
void FilterPanelEngine::PreviewSoftBlur(int32_t softness, int32_t brightness, double radius, double opacity,
                                        int32_t contrast, double scale) {
  F().PreviewSoftBlur(softness, brightness, radius, opacity, contrast, scale);
}
// Here the second argument is the rebuild flag, where ApplyUnsharp has its target. An integer
// target passed by mistake would convert silently to bool, and 1 and 5 would both become true.
void FilterPanelEngine::PreviewUnsharp(int32_t threshold, bool rebuild, double radius, double amount, double scale) {
  F().PreviewUnsharp(threshold, rebuild, radius, amount, scale);
}
void FilterPanelEngine::ApplyShadowHighlight(const TShadowHighlightSettings& settings, double scale, int32_t target) {
  F().ApplyShadowHighlight(settings, scale, target);
}
void FilterPanelEngine::PreviewShadowHighlight(const TShadowHighlightSettings& settings, double scale,
                                               bool zone1Changed, bool zone1Full, bool zone1Reblend, bool zone2Full,
                                               bool zone2Reblend) {
  F().PreviewShadowHighlight(settings, scale, zone1Changed, zone1Full, zone1Reblend, zone2Full, zone2Reblend);
}
// The results come back through the three histogram references, which the caller must provide;
// nothing is returned or cached here.
void FilterPanelEngine::ComputeHistograms(TKelLayer::THistogram& r, TKelLayer::THistogram& g, TKelLayer::THistogram& b,
                                          int32_t code) {
  F().ComputeHistograms(r, g, b, code);
}
void FilterPanelEngine::SelectAll() { F().SelectAll(); }
// With no document this throws rather than reporting a width of 0, so a caller checks Exists()
// first; the height behaves alike.
int32_t FilterPanelEngine::PictureWidth() const { return F().GetWidth(); }
int32_t FilterPanelEngine::PictureHeight() const { return F().GetHeight(); }
TMyFilter::TWarpWorkingCopy FilterPanelEngine::BeginImageWarping(int32_t percent) {
  return F().BeginImageWarping(percent);
}
void FilterPanelEngine::ApplyWarp(const TKelWVector& field, const TRect& rect, int32_t offsetX, int32_t offsetY,
                                  double scale, bool cubic) {
  F().ApplyWarp(field, rect, offsetX, offsetY, scale, cubic);
}
int32_t FilterPanelEngine::SelectRedEyeAt(int32_t x, int32_t y, double minValue, double minSaturation) {
  return F().SelectRedEyeAt(x, y, minValue, minSaturation);
}
int32_t FilterPanelEngine::GrowSelectionInRect(const TRect& rect, int32_t count) {
  return F().GrowSelectionInRect(rect, count);
}
void FilterPanelEngine::ApplyRedEye(int32_t darken, double minValue, int32_t target) {
  F().ApplyRedEye(darken, minValue, target);
}
void FilterPanelEngine::ClearSelection() { F().ClearSelection(); }
// This and SetSelectionActive act on the selection object itself, whereas ClearSelection goes
// through a method of the document.
void FilterPanelEngine::FeatherSelection(double amount) { F().GetSelection().Feather(amount); }
void FilterPanelEngine::SetSelectionActive(bool active) { F().GetSelection().SetHasSelection(active); }

}  // namespace vz
