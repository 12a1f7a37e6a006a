#pragma once
// The face-warping workspace: opening it on a proxy of the picture, the warp
// steps of the strokes with their dirty squares, the mouth warp, Reset, OK as
// one history step on the displayed layer and Cancel, the views it draws,
// and the warp tools' sizes and opacities kept in the settings. The window
// owns the work objects; the workspace works on them through references,
// reaches the window through its window interface and the document through
// the panels' engine seam.

#include <array>
#include <cstdint>
#include <memory>

#include "panels/warp_area.h"
#include "platform/core/rect.h"

namespace vz {

class IPanelEngine;
class IWorkspaceWindow;
class SettingsStore;
class TKelLayer;
class TKelSelect;
class TKelWVector;

// The window's warp fields.
struct TWarpObjects {
  std::shared_ptr<TKelLayer>& source;      // warpSourceLayer: the proxy as opened (or reset)
  std::shared_ptr<TKelLayer>& layer;       // warpLayer: the warped proxy
  std::shared_ptr<TKelLayer>& backup;      // warpBackupLayer: the unwarped comparison
  std::shared_ptr<TKelSelect>& selection;  // warpSelection: the working copy's selection
  std::shared_ptr<TKelSelect>& mask;       // warpMask: the painted mouth mask
  std::shared_ptr<TKelWVector>& field;     // warpField
  TWarpArea& area;
  TRect& sourceRect;  // the working copy's area in the picture
  int32_t& showResult;
  bool& maskOverlay;
  std::array<int32_t, 16>& sizes;      // per tool, code - 152
  std::array<int32_t, 16>& opacities;  // per tool, code - 152
};

class WarpWorkspace {
 public:
  WarpWorkspace(IPanelEngine& engine, IWorkspaceWindow& window, const TWarpObjects& objects)
      : engine_(engine), window_(window), o_(objects) {}

  // "Face Warp": the gate, then the proxy, the comparison (made once per
  // document from the as-opened copy), the work objects swapped in together
  // and the workspace started; WithSender shows the panel. An empty working
  // copy opens nothing (the chooser comes back).
  void Open(bool withSender);
  // The workspace's start: rectangles, input state, tool values, the zoom
  // scaled to the proxy, both views drawn.
  void Begin();
  // Draws view 1 (Image1) or 2 (Image2) from warpLayer (showResult 1) or the
  // comparison (0) and repaints what was drawn.
  void Render(int32_t view, int32_t zoom, TPoint origin, const TRect& clipRect, bool partial, bool smooth,
              bool maskOverlay);
  void AddDirtyRect(const TRect& square);
  void ClearDirtyRect();
  // The brush of the layer, field and mask from the size edit and opacity
  // bar (page 2 with a workspace only).
  void UpdateBrushParams();
  // One warp step of tools 152 to 157, 160, 163 and 164 at a proxy point;
  // Iron: the iron line's two ends when it is defined.
  void ApplyStep(int32_t code, int32_t x, int32_t y, const TPoint* ironLine);
  void MouthWarp();
  void Reset();
  void Ok();
  void Cancel();
  void LoadSettings();
  void SaveSettings();
  void RotateLayers(bool counterClockwise);
  void FreeObjects();

 private:
  int64_t LongerSide() const;
  TRect Client() const;
  IPanelEngine& engine_;
  IWorkspaceWindow& window_;
  TWarpObjects o_;
};

}  // namespace vz
