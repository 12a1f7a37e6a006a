#pragma once
// The main window as the panels see it, and lstTool as the pending panel
// ids (private to the window's files).

#include <QImage>
#include <QListWidget>
#include <QListWidgetItem>
#include <QTabWidget>

#include "mainwindow/form1.h"
#include "panels/panel_framework.h"
#include "panels/workspace_window.h"
#include "platform/core/texts.h"
#include "platform/widgets/image_view.h"

namespace vz {

// ---- the window as the panels see it -----------------------------------------------------
class TForm1::PendingList final : public IPendingIds {
 public:
  explicit PendingList(QListWidget* list) : list_(list) {}
  void Append(int32_t id) override { list_->addItem(QString::number(id)); }
  int32_t Last() const override {
    if (list_->count() == 0) return -1;
    bool ok = false;
    const int32_t id = list_->item(list_->count() - 1)->text().trimmed().toInt(&ok);
    return ok ? id : -1;
  }
  bool Empty() const override { return list_->count() == 0; }
  void Clear() override { list_->clear(); }

 private:
  QListWidget* list_;
};

class TForm1::PanelWindow final : public IWorkspaceWindow {
 public:
  explicit PanelWindow(TForm1& form) : f_(form), pending_(form.lstTool) {}
  QWidget* MainWindow() override { return &f_; }
  int32_t ActivePage() const override { return f_.PageControl1->currentIndex(); }
  int32_t Zoom() const override { return f_.zoomPercent; }
  TPoint ViewOrigin() const override { return f_.viewOrigin; }
  TRect ViewClient() const override { return TRect{0, 0, f_.Image1->width(), f_.Image1->height()}; }
  QImage& ViewBitmap() override { return f_.Image1->Bitmap(); }
  void UpdateView() override { f_.Image1->update(); }
  void RedrawImage(bool partial) override { f_.RedrawImage(partial); }
  void FillHistoryList() override { f_.FillHistoryList(); }
  void ShowPanel(int32_t page, int32_t id) override {
    if (page == 1) f_.ShowColorLevelsPanel(id);
    if (page == 2) f_.ShowEffectPanel(id);
  }
  // Select mode left, and a feather still pending applied as well: the
  // workspace is built from the selection that the tools and OK then use
  // (the eyedroppers' tool switch would otherwise feather it between the
  // preview and OK).
  void LeaveSelectMode() override {
    f_.LeaveSelectMode();
    f_.SetSelectMode(false);
  }
  void SelectHandTool() override { f_.actHandExecute(); }
  void SetPreviewActive(bool active) override { f_.previewActive = active; }
  IPendingIds& Pending() override { return pending_; }
  void ApplyPendingCommand(int32_t id) override { f_.ApplyPendingCommand(id); }
  std::string Caption(const LangKey& key, const char* defaultText) const override {
    return LanguageText(key, defaultText);
  }
  // The warping workspace's and the red-eye panel's steps (form1_warp_panel.cpp).
  bool LeaveModalTools(bool apply, bool ask) override;
  void SetFreeTransformMode(bool on) override;
  void SetToolbarMode(int32_t mode) override;
  void CloseFloatingTools() override;
  void ClearLog() override;
  void AppendLog(const std::string& line) override;
  void SetZoomPercent(int32_t zoom) override;
  void SetZoom(int32_t zoom, int32_t x, int32_t y) override;
  void SetViewOrigin(TPoint origin) override;
  void ScrollWarpImageTo(int32_t& x, int32_t& y) override;
  void ScrollImageTo(int32_t& x, int32_t& y) override;
  QImage* ViewBitmapOf(int32_t view) override;
  void UpdateViewRect(int32_t view, const TRect& rect) override;
  void RedrawSecondView() override;
  void RefreshPanelPreview(bool redraw) override;
  bool PreviewActive() const override;
  bool WarpPanelShown() const override;
  void StartWarpInput() override;
  void SelectWarpPushTool() override;
  int32_t WarpBrushSize() const override;
  int32_t WarpBrushOpacity() const override;
  void FillProgress() override;
  SettingsStore& Settings() override;
  void RebuildSelectionOutline() override;
  void ShowSelectionOutline(bool show) override;
  TRedEyeControls RedEyeControls() const override;
  void EnableRotateButtons() override;

 private:
  TForm1& f_;
  PendingList pending_;
};

}  // namespace vz
