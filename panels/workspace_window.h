#pragma once
// The window as the warping workspace and the red-eye panel see it: the
// panels' window interface plus the window steps these two panels take (the
// modal-tools gate, the tool bar mode, the zoom and scroll of the views,
// the warp tools' input state, the selection outline and the red-eye
// controls).

#include <QImage>
#include <cstdint>
#include <string>

#include "panels/panel_framework.h"
#include "platform/core/rect.h"

namespace vz {

class SettingsStore;

// The red-eye panel's control values as the window shows them.
struct TRedEyeControls {
  int32_t sizeEdit = 50;       // edtSelectionSize
  int32_t expandEdit = 0;      // edtExpand
  int32_t darkness = 25;       // trbDarkness
  int32_t valueBar = 34;       // RzTrackBar1 (a = position / 100)
  bool showSelection = false;  // chkShowSelection3
  bool findRedEye = false;     // chkFindRedEye
};

class IWorkspaceWindow : public IPanelWindow {
 public:
  // False: the user cancelled the gate (the command stops).
  virtual bool LeaveModalTools(bool apply, bool ask) = 0;
  virtual void SetFreeTransformMode(bool on) = 0;
  virtual void SetToolbarMode(int32_t mode) = 0;
  // Stops the original-levels preview and closes the brush options window.
  virtual void CloseFloatingTools() = 0;
  // The log memo (Memo1).
  virtual void ClearLog() = 0;
  virtual void AppendLog(const std::string& line) = 0;
  // The zoom value alone (no redraw), SetZoom about an image point, the origin.
  virtual void SetZoomPercent(int32_t zoom) = 0;
  virtual void SetZoom(int32_t zoom, int32_t x, int32_t y) = 0;
  virtual void SetViewOrigin(TPoint origin) = 0;
  virtual void ScrollWarpImageTo(int32_t& x, int32_t& y) = 0;
  virtual void ScrollImageTo(int32_t& x, int32_t& y) = 0;
  // The bitmap of view 1 (Image1) or 2 (Image2; null without one), and a
  // repaint of a rectangle of it.
  virtual QImage* ViewBitmapOf(int32_t view) = 0;
  virtual void UpdateViewRect(int32_t view, const TRect& rect) = 0;
  virtual void RedrawSecondView() = 0;
  virtual void RefreshPanelPreview(bool redraw) = 0;
  virtual bool PreviewActive() const = 0;
  virtual bool WarpPanelShown() const = 0;
  // Resets the warp tools' input (UI timer started, iron line, hand drag,
  // held mouse, pending tool change) and selects the push tool.
  virtual void StartWarpInput() = 0;
  virtual void SelectWarpPushTool() = 0;
  // The warp brush's size edit and opacity bar.
  virtual int32_t WarpBrushSize() const = 0;
  virtual int32_t WarpBrushOpacity() const = 0;
  virtual void FillProgress() = 0;
  virtual SettingsStore& Settings() = 0;
  // The selection outline rebuilt for the main selection, and shown or
  // hidden (select mode left).
  virtual void RebuildSelectionOutline() = 0;
  virtual void ShowSelectionOutline(bool show) = 0;
  virtual TRedEyeControls RedEyeControls() const = 0;
  virtual void EnableRotateButtons() = 0;
};

}  // namespace vz
