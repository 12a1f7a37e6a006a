#pragma once
// The one seam between the canvas (tool state, tool application, pixel
// information and the mouse handlers) and the document engine. It holds
// exactly the engine calls the canvas makes. The window forwards it to its
// TMyFilter (FilterCanvasEngine); tests put a recording fake in its place.

#include <QImage>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/my_filter.h"
#include "platform/core/rect.h"
#include "raster/kel_base.h"

namespace vz {

class ICanvasEngine {
 public:
  virtual ~ICanvasEngine() = default;

  // ---- the document ----
  // False while no document is open: the canvas then dispatches nothing.
  virtual bool Exists() const = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;

  // ---- history ----
  virtual void PrepareHistoryEvent(int32_t code) = 0;
  virtual void AddHistoryEvent(int32_t code, const std::string& caption, uint8_t kind) = 0;
  virtual void CancelHistoryEvent(int32_t code) = 0;
  virtual void AbortHistoryEvent(int32_t code) = 0;
  virtual bool IsHistoryBusy() const = 0;
  virtual HistoryListContent FillHistoryList() const = 0;

  // ---- view and brush state ----
  virtual int32_t GetDisplayCode() const = 0;
  virtual int32_t GetViewMode() const = 0;
  virtual void SetViewMode(int32_t mode) = 0;
  virtual void SetModified() = 0;
  virtual void ResetStrokeCoverage() = 0;
  virtual void RecreateOriginalFromOutput() = 0;
  virtual int32_t GetBrushRadius(uint8_t kind) const = 0;
  virtual void SetBrushParams(int32_t radius, int32_t hardness, int32_t opacity, TColor colour, uint8_t kind) = 0;
  virtual void SetFixedFaceWidth(int32_t width) = 0;

  // ---- brush steps (one applied point each) ----
  virtual void PaintBrushAt(int32_t x, int32_t y) = 0;
  virtual void HistoryBrushAt(int32_t x, int32_t y) = 0;
  virtual void ColorBrushAt(int32_t x, int32_t y) = 0;
  virtual void AutoColorBrushAt(int32_t x, int32_t y) = 0;
  virtual void MultiplyColorBrushAt(int32_t x, int32_t y) = 0;
  virtual void DodgeBrushAt(int32_t x, int32_t y, int32_t zone) = 0;
  virtual void BurnBrushAt(int32_t x, int32_t y, int32_t zone) = 0;
  virtual void SaturateBrushAt(int32_t x, int32_t y) = 0;
  virtual void DesaturateBrushAt(int32_t x, int32_t y) = 0;
  virtual void CloneStampAt(int32_t x, int32_t y, int32_t dx, int32_t dy) = 0;
  virtual void SelectSimilarColorAt(int32_t x, int32_t y, int32_t tolerance) = 0;
  virtual void ReprocessBrushAt(int32_t x, int32_t y) = 0;
  virtual void LineStroke(int32_t x0, int32_t y0, int32_t x1, int32_t y1) = 0;

  // ---- selection ----
  virtual void SelectBrushAt(int32_t x, int32_t y, bool shrink) = 0;
  virtual void EraseSelectionAt(int32_t x, int32_t y) = 0;
  virtual void FillSelectionAt(int32_t x, int32_t y) = 0;
  virtual void SelectAll() = 0;
  virtual void ClearSelection() = 0;
  virtual void ToggleSelection() = 0;
  virtual TRect GetSelectionBounds() const = 0;
  virtual TRect GetSelectionBrushRect(int32_t x, int32_t y, int32_t percent) const = 0;
  virtual void ClearReprocessMask() = 0;
  virtual void BeginReprocess() = 0;
  // Rebuilds the painted reprocess area at the given skin size.
  virtual void ReprocessStroke(double radius) = 0;
  // The main selection kept while the Retouch page is left, and put back.
  virtual void StoreSelection() = 0;
  virtual void RestoreSelection() = 0;
  // The main selection's mask value at an image point (bilinear, truncated).
  virtual uint8_t SelectionMaskAt(int32_t x, int32_t y) const = 0;

  // ---- picks ----
  // 3 x 3 mean, R in the low byte.
  virtual TColor PickColorAt(int32_t x, int32_t y) const = 0;

  // ---- healing, warping, effects ----
  virtual void InpaintAt(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t opacity, double texture, bool inpaint,
                         THealKind kind) = 0;
  virtual void InpaintStroke(std::span<const TPoint> points, int32_t opacity, double texture, bool inpaint) = 0;
  virtual void MoveWarpVector(int32_t prevX, int32_t prevY, int32_t x, int32_t y) = 0;
  // Target 1 is the displayed layer.
  virtual void Desaturate(int32_t target) = 0;
  virtual void BeginEffect(int32_t code) = 0;

  // ---- view painting ----
  virtual void SetCheckerboard(int32_t zoom) = 0;
  // Paints into Target and returns the rectangle of Target that changed
  // (empty when nothing was painted).
  virtual TRect PaintView(QImage& target, int32_t zoom, TPoint origin, const TRect& clientRect, bool partial,
                          bool smooth, int32_t code, bool useCMS) = 0;
  virtual void BuildViewBuffer(int32_t zoom, TPoint origin, const TRect& clientRect) = 0;
};

// Forwards every call to the window's current engine (the pointer is read
// at each call, so a new document is picked up at once).
class FilterCanvasEngine final : public ICanvasEngine {
 public:
  explicit FilterCanvasEngine(const std::shared_ptr<TMyFilter>& filter) : filter_(filter) {}

  bool Exists() const override { return filter_ != nullptr; }
  int32_t Width() const override;
  int32_t Height() const override;

  void PrepareHistoryEvent(int32_t code) override;
  void AddHistoryEvent(int32_t code, const std::string& caption, uint8_t kind) override;
  void CancelHistoryEvent(int32_t code) override;
  void AbortHistoryEvent(int32_t code) override;
  bool IsHistoryBusy() const override;
  HistoryListContent FillHistoryList() const override;

  int32_t GetDisplayCode() const override;
  int32_t GetViewMode() const override;
  void SetViewMode(int32_t mode) override;
  void SetModified() override;
  void ResetStrokeCoverage() override;
  void RecreateOriginalFromOutput() override;
  int32_t GetBrushRadius(uint8_t kind) const override;
  void SetBrushParams(int32_t radius, int32_t hardness, int32_t opacity, TColor colour, uint8_t kind) override;
  void SetFixedFaceWidth(int32_t width) override;

  void PaintBrushAt(int32_t x, int32_t y) override;
  void HistoryBrushAt(int32_t x, int32_t y) override;
  void ColorBrushAt(int32_t x, int32_t y) override;
  void AutoColorBrushAt(int32_t x, int32_t y) override;
  void MultiplyColorBrushAt(int32_t x, int32_t y) override;
  void DodgeBrushAt(int32_t x, int32_t y, int32_t zone) override;
  void BurnBrushAt(int32_t x, int32_t y, int32_t zone) override;
  void SaturateBrushAt(int32_t x, int32_t y) override;
  void DesaturateBrushAt(int32_t x, int32_t y) override;
  void CloneStampAt(int32_t x, int32_t y, int32_t dx, int32_t dy) override;
  void SelectSimilarColorAt(int32_t x, int32_t y, int32_t tolerance) override;
  void ReprocessBrushAt(int32_t x, int32_t y) override;
  void LineStroke(int32_t x0, int32_t y0, int32_t x1, int32_t y1) override;

  void SelectBrushAt(int32_t x, int32_t y, bool shrink) override;
  void EraseSelectionAt(int32_t x, int32_t y) override;
  void FillSelectionAt(int32_t x, int32_t y) override;
  void SelectAll() override;
  void ClearSelection() override;
  void ToggleSelection() override;
  TRect GetSelectionBounds() const override;
  TRect GetSelectionBrushRect(int32_t x, int32_t y, int32_t percent) const override;
  void ClearReprocessMask() override;
  void BeginReprocess() override;
  void ReprocessStroke(double radius) override;
  void StoreSelection() override;
  void RestoreSelection() override;
  uint8_t SelectionMaskAt(int32_t x, int32_t y) const override;

  TColor PickColorAt(int32_t x, int32_t y) const override;

  void InpaintAt(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t opacity, double texture, bool inpaint,
                 THealKind kind) override;
  void InpaintStroke(std::span<const TPoint> points, int32_t opacity, double texture, bool inpaint) override;
  void MoveWarpVector(int32_t prevX, int32_t prevY, int32_t x, int32_t y) override;
  void Desaturate(int32_t target) override;
  void BeginEffect(int32_t code) override;

  void SetCheckerboard(int32_t zoom) override;
  TRect PaintView(QImage& target, int32_t zoom, TPoint origin, const TRect& clientRect, bool partial, bool smooth,
                  int32_t code, bool useCMS) override;
  void BuildViewBuffer(int32_t zoom, TPoint origin, const TRect& clientRect) override;

 private:
  TMyFilter& F() const;
  const std::shared_ptr<TMyFilter>& filter_;
};

}  // namespace vz
