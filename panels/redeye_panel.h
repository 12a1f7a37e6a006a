#pragma once
// The red-eye panel: the marks that the "Click at red eye" tool records, the
// measure of the red pupils around them, the preview on the view buffer, and
// OK (one history step) and Cancel. The window owns the marks; the panel
// works on them through references, reaches the window through its window
// interface and the document through the panels' engine seam.

#include <cstdint>
#include <vector>

#include "panels/redeye_math.h"

namespace vz {

class IPanelEngine;
class IWorkspaceWindow;

// The window's red-eye fields.
struct TRedEyeState {
  std::vector<TRedEyeMark>& marks;
  int32_t& markCount;
  // The largest measure below 20000 of the last measuring (0 without marks).
  int32_t& measure;
};

class RedEyePanel {
 public:
  RedEyePanel(IPanelEngine& engine, IWorkspaceWindow& window, const TRedEyeState& state)
      : engine_(engine), window_(window), s_(state) {}

  // The opener: commits another pending panel, rebuilds the view buffer and
  // its backup; WithSender shows the panel, else the marks preview again.
  void Open(bool withSender);
  // The marks' screen points for a new zoom factor.
  void ScaleMarks(double factor);
  // Selects the red pupils around every mark and grows them by Expand over
  // the image area that the view shows.
  void Measure();
  // Restore, (clear and measure), outline, feather, view buffer, red-eye on
  // the view buffer, paint: the output is never touched.
  void Preview(bool remeasure);
  void Ok();
  void Cancel();
  void ClearMarks();

 private:
  void RebuildViewBuffer();
  void PaintViewBuffer();
  IPanelEngine& engine_;
  IWorkspaceWindow& window_;
  TRedEyeState s_;
};

}  // namespace vz
