#pragma once
// The engine seam of the panels: exactly the document calls that showing,
// previewing, committing and discarding a panel make. FilterPanelEngine
// forwards to the window's document; tests put a recording engine in its
// place.

#include <QImage>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/my_filter.h"
#include "engine/retouch_params.h"
#include "platform/core/rect.h"
#include "raster/kel_layer.h"

namespace vz {

using TShadowHighlightSettings = TMyFilter::TShadowHighlightSettings;

class IPanelEngine {
 public:
  virtual ~IPanelEngine() = default;
  virtual bool Exists() const = 0;

  // The view buffer and its effect backup.
  virtual void FreeViewBuffer() = 0;
  virtual void FreeEffectBackup() = 0;
  virtual void BuildViewBuffer(int32_t zoom, TPoint origin, const TRect& clientRect) = 0;
  virtual void BeginEffect(int32_t target) = 0;
  virtual void RestoreEffectTarget() = 0;
  virtual void SetDisplayedLayer(int32_t code) = 0;
  // The work data of the sharpen, soften and shadow/highlight workspaces.
  virtual bool BeginUnsharp() = 0;
  virtual void EndUnsharp() = 0;
  virtual void BuildScaledPreview() = 0;
  virtual void MakePreviewBackup() = 0;
  virtual void FreePreview() = 0;
  virtual void FreePreviewBackup() = 0;
  virtual bool BeginShadowHighlight() = 0;
  virtual void EndShadowHighlight() = 0;

  // Paints source Code (-1: the view mode) whole over ClientRect of Target.
  virtual void PaintView(QImage& target, int32_t zoom, TPoint origin, const TRect& clientRect, bool smooth,
                         int32_t code, bool useCMS) = 0;
  virtual void SetViewMode(int32_t mode) = 0;

  // History and document state.
  virtual int32_t DisplayCode() const = 0;
  virtual void PrepareHistoryEvent(int32_t code) = 0;
  virtual void AddHistoryEvent(int32_t code, const std::string& caption, uint8_t kind) = 0;
  virtual void AbortHistoryEvent(int32_t code) = 0;
  virtual bool IsHistoryBusy() const = 0;
  virtual void RecreateOriginalFromOutput() = 0;
  virtual bool Modified() const = 0;
  virtual void SetModified(bool modified) = 0;

  // The committed operations of the pending panels.
  virtual void ApplyDustRemoval(int32_t radius, int32_t threshold, int32_t target) = 0;
  virtual void ApplySoftBlur(int32_t softness, int32_t brightness, double radius, double opacity, int32_t contrast) = 0;
  virtual void ApplyUnsharp(int32_t threshold, int32_t target, double radius, double amount, double scale) = 0;
  virtual void SetRetouchParams(const TRetouchParams& params) = 0;
  virtual void ApplyRetouch() = 0;
  // The prepared step keeps the retouch state too (a retouch commit).
  virtual void MarkRetouchEvent() = 0;
  // The output kept aside while a retouch preview replaces it.
  virtual void StashOutput() = 0;
  virtual void RestoreStashedOutput() = 0;
  virtual void DropStashedOutput() = 0;
  virtual void RecreateOutputFromOriginal() = 0;
  // The main selection's bounds.
  virtual TRect SelectionBounds() const = 0;

  // The tone and effect panels' operations (target 1 the displayed layer,
  // 5 the view buffer) and their preview variants.
  virtual void RestorePreviewBackup() = 0;
  virtual void ApplyLevels(uint8_t inLow, uint8_t inHigh, uint8_t outLow, uint8_t outHigh,
                           const TKelLayer::TLevelsSetting& red, const TKelLayer::TLevelsSetting& green,
                           const TKelLayer::TLevelsSetting& blue, double gamma, int32_t target) = 0;
  virtual void ApplyAdjustColor(const std::array<int32_t, 4>& red, const std::array<int32_t, 4>& green,
                                const std::array<int32_t, 4>& blue, int32_t redShift, int32_t greenShift,
                                int32_t blueShift, int32_t tone, int32_t brightness, bool preserve, int32_t target) = 0;
  virtual void ApplySepia(int32_t hue, int32_t saturation, int32_t lightness, int32_t target) = 0;
  virtual void PreviewSoftBlur(int32_t softness, int32_t brightness, double radius, double opacity, int32_t contrast,
                               double scale) = 0;
  virtual void PreviewUnsharp(int32_t threshold, bool rebuild, double radius, double amount, double scale) = 0;
  virtual void ApplyShadowHighlight(const TShadowHighlightSettings& settings, double scale, int32_t target) = 0;
  virtual void PreviewShadowHighlight(const TShadowHighlightSettings& settings, double scale, bool zone1Changed,
                                      bool zone1Full, bool zone1Reblend, bool zone2Full, bool zone2Reblend) = 0;
  // Histograms of the layer of Code (only selected pixels while the
  // selection is active); SelectAll outside the history.
  virtual void ComputeHistograms(TKelLayer::THistogram& r, TKelLayer::THistogram& g, TKelLayer::THistogram& b,
                                 int32_t code) = 0;
  virtual void SelectAll() = 0;

  // The warping workspace and the red-eye panel.
  virtual int32_t PictureWidth() const = 0;
  virtual int32_t PictureHeight() const = 0;
  // The working copy of the displayed layer at Percent (layer, selection,
  // area); empty when the layer lies wholly outside the picture.
  virtual TMyFilter::TWarpWorkingCopy BeginImageWarping(int32_t percent) = 0;
  virtual void ApplyWarp(const TKelWVector& field, const TRect& rect, int32_t offsetX, int32_t offsetY, double scale,
                         bool cubic) = 0;
  virtual int32_t SelectRedEyeAt(int32_t x, int32_t y, double minValue, double minSaturation) = 0;
  virtual int32_t GrowSelectionInRect(const TRect& rect, int32_t count) = 0;
  virtual void ApplyRedEye(int32_t darken, double minValue, int32_t target) = 0;
  virtual void ClearSelection() = 0;
  virtual void FeatherSelection(double amount) = 0;
  // The main selection's has-selection flag (its mask stays).
  virtual void SetSelectionActive(bool active) = 0;
};

// The seam over a document; the document may be replaced or closed between
// calls (the pointer is read at each call).
class FilterPanelEngine final : public IPanelEngine {
 public:
  explicit FilterPanelEngine(const std::shared_ptr<TMyFilter>& filter) : filter_(filter) {}
  bool Exists() const override { return static_cast<bool>(filter_); }
  void FreeViewBuffer() override;
  void FreeEffectBackup() override;
  void BuildViewBuffer(int32_t zoom, TPoint origin, const TRect& clientRect) override;
  void BeginEffect(int32_t target) override;
  void RestoreEffectTarget() override;
  void SetDisplayedLayer(int32_t code) override;
  bool BeginUnsharp() override;
  void EndUnsharp() override;
  void BuildScaledPreview() override;
  void MakePreviewBackup() override;
  void FreePreview() override;
  void FreePreviewBackup() override;
  bool BeginShadowHighlight() override;
  void EndShadowHighlight() override;
  void PaintView(QImage& target, int32_t zoom, TPoint origin, const TRect& clientRect, bool smooth, int32_t code,
                 bool useCMS) override;
  void SetViewMode(int32_t mode) override;
  int32_t DisplayCode() const override;
  void PrepareHistoryEvent(int32_t code) override;
  void AddHistoryEvent(int32_t code, const std::string& caption, uint8_t kind) override;
  void AbortHistoryEvent(int32_t code) override;
  bool IsHistoryBusy() const override;
  void RecreateOriginalFromOutput() override;
  bool Modified() const override;
  void SetModified(bool modified) override;
  void ApplyDustRemoval(int32_t radius, int32_t threshold, int32_t target) override;
  void ApplySoftBlur(int32_t softness, int32_t brightness, double radius, double opacity, int32_t contrast) override;
  void ApplyUnsharp(int32_t threshold, int32_t target, double radius, double amount, double scale) override;
  void SetRetouchParams(const TRetouchParams& params) override;
  void ApplyRetouch() override;
  void MarkRetouchEvent() override;
  void StashOutput() override;
  void RestoreStashedOutput() override;
  void DropStashedOutput() override;
  void RecreateOutputFromOriginal() override;
  TRect SelectionBounds() const override;
  void RestorePreviewBackup() override;
  void ApplyLevels(uint8_t inLow, uint8_t inHigh, uint8_t outLow, uint8_t outHigh, const TKelLayer::TLevelsSetting& red,
                   const TKelLayer::TLevelsSetting& green, const TKelLayer::TLevelsSetting& blue, double gamma,
                   int32_t target) override;
  void ApplyAdjustColor(const std::array<int32_t, 4>& red, const std::array<int32_t, 4>& green,
                        const std::array<int32_t, 4>& blue, int32_t redShift, int32_t greenShift, int32_t blueShift,
                        int32_t tone, int32_t brightness, bool preserve, int32_t target) override;
  void ApplySepia(int32_t hue, int32_t saturation, int32_t lightness, int32_t target) override;
  void PreviewSoftBlur(int32_t softness, int32_t brightness, double radius, double opacity, int32_t contrast,
                       double scale) override;
  void PreviewUnsharp(int32_t threshold, bool rebuild, double radius, double amount, double scale) override;
  void ApplyShadowHighlight(const TShadowHighlightSettings& settings, double scale, int32_t target) override;
  void PreviewShadowHighlight(const TShadowHighlightSettings& settings, double scale, bool zone1Changed, bool zone1Full,
                              bool zone1Reblend, bool zone2Full, bool zone2Reblend) override;
  void ComputeHistograms(TKelLayer::THistogram& r, TKelLayer::THistogram& g, TKelLayer::THistogram& b,
                         int32_t code) override;
  void SelectAll() override;
  int32_t PictureWidth() const override;
  int32_t PictureHeight() const override;
  TMyFilter::TWarpWorkingCopy BeginImageWarping(int32_t percent) override;
  void ApplyWarp(const TKelWVector& field, const TRect& rect, int32_t offsetX, int32_t offsetY, double scale,
                 bool cubic) override;
  int32_t SelectRedEyeAt(int32_t x, int32_t y, double minValue, double minSaturation) override;
  int32_t GrowSelectionInRect(const TRect& rect, int32_t count) override;
  void ApplyRedEye(int32_t darken, double minValue, int32_t target) override;
  void ClearSelection() override;
  void FeatherSelection(double amount) override;
  void SetSelectionActive(bool active) override;

 private:
  TMyFilter& F() const;
  const std::shared_ptr<TMyFilter>& filter_;
};

}  // namespace vz
