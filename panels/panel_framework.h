#pragma once
// What every tool panel of the colour and effect pages shares: the preview
// workspace of each kind, the pending panel ids, the live preview, and the
// opener, OK, Cancel and pending-commit protocols. Each panel supplies its
// operation, its starting values and its extras (PanelSpec); the protocols
// are written once here.
//
// Failures: every protocol leaves the window enabled, the cursor as it was
// and the history idle, whatever raises. A failure before the history step is
// committed puts the prepared layer back (and the original layer when it had
// been recreated from the output) and leaves the panel open and pending; a
// failure after the commit still runs the remaining clean-up. The exception
// then goes on to the caller's error box.

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/language_keys.h"
#include "platform/core/rect.h"

class QImage;
class QWidget;

namespace vz {

class IPanelEngine;

// The pending panel ids: only the last one and the emptiness are read.
class IPendingIds {
 public:
  virtual ~IPendingIds() = default;
  virtual void Append(int32_t id) = 0;
  // The last id; -1 when empty or when the last line is not a number.
  virtual int32_t Last() const = 0;
  virtual bool Empty() const = 0;
  virtual void Clear() = 0;
};

// The window as the panels see it.
class IPanelWindow {
 public:
  virtual ~IPanelWindow() = default;
  virtual QWidget* MainWindow() = 0;
  virtual int32_t ActivePage() const = 0;
  virtual int32_t Zoom() const = 0;
  virtual TPoint ViewOrigin() const = 0;
  // Image1's client rectangle and its bitmap.
  virtual TRect ViewClient() const = 0;
  virtual QImage& ViewBitmap() = 0;
  // Shows the view bitmap again (the whole client area).
  virtual void UpdateView() = 0;
  virtual void RedrawImage(bool partial) = 0;
  virtual void FillHistoryList() = 0;
  // ShowEffectPanel (page 2) or ShowColorLevelsPanel (page 1) with Id.
  virtual void ShowPanel(int32_t page, int32_t id) = 0;
  virtual void LeaveSelectMode() = 0;
  virtual void SelectHandTool() = 0;
  virtual void SetPreviewActive(bool active) = 0;
  virtual IPendingIds& Pending() = 0;
  // Commits the pending panel Id (the window's ApplyPendingCommand).
  virtual void ApplyPendingCommand(int32_t id) = 0;
  // A language text with its default.
  virtual std::string Caption(const LangKey& key, const char* defaultText) const = 0;
};

// The workspace kinds; Shared is only torn down (the shared Cancel of page
// 1, sepia and shadow/highlight frees the basic pair, the scaled preview and
// its backup, and the shadow/highlight caches).
enum class WorkspaceKind { Basic, Sharpen, Soften, ShadowHighlight, Shared };

struct PanelSpec {
  int32_t id = 0;
  int32_t page = 2;  // 1 the colour and light page, 2 the effect page
  WorkspaceKind kind = WorkspaceKind::Basic;
  // The operation on Target (1 the displayed layer, 5 the view buffer);
  // empty: the panel has no operation yet.
  std::function<void(int32_t target)> operation;
  // The live preview's operation on the view buffer (the engine's preview
  // variant); empty: the operation on target 5, when there is one.
  std::function<void()> previewOperation;
  // The history caption's key and default.
  const LangKey* captionKey = nullptr;
  const char* captionDefault = "";
  // Loads the panel's starting values (before its first preview).
  std::function<void()> loadStartValues;
  // Page 1's openers: run after leaving select mode, before the workspace
  // (the Adjust Color opener's select-all, the Levels histograms).
  std::function<void()> openExtras;
  // The Levels and Adjust Color OK select the hand tool; page 2 keeps the tool.
  bool okSelectsHand = false;
  // Levels and Adjust Color open without a preview.
  bool previewAtOpen = true;
  // The shadow/highlight OK: a failing operation still ends the panel (the
  // layer is put back first, then the workspace is torn down and the
  // chooser shown).
  bool cleanUpOnFailure = false;
};

class PanelFramework {
 public:
  PanelFramework(IPanelEngine& engine, IPanelWindow& window) : engine_(engine), window_(window) {}

  // Builds the workspace of Kind (False: the shadow/highlight build reported
  // no view buffer) and tears it down.
  bool BuildWorkspace(WorkspaceKind kind);
  void TearDown(WorkspaceKind kind);

  // The opener. WithSender false (a rebuild from the show-selection box)
  // does not show a page-2 panel.
  void Open(const PanelSpec& spec, bool withSender);
  // One live preview: RestoreEffectTarget, the operation on target 5, the
  // view buffer painted into the view.
  void Preview(const PanelSpec& spec);
  // The OK protocol.
  void Ok(const PanelSpec& spec);
  // The Cancel protocol; Chooser is the page whose chooser is shown.
  void Cancel(WorkspaceKind kind, int32_t chooserPage);
  // The pending commit of ApplyPendingCommand for 26, 34 and 37: Commit runs
  // the operation on target 1; After runs once the step is recorded.
  void CommitPending(const LangKey& captionKey, const char* captionDefault, const std::function<void()>& commit,
                     const std::function<void()>& after);
  // Paints the view buffer (source 5) at 100 % over the client rectangle at
  // the view origin, each negative coordinate replaced by 0.
  void PaintViewBuffer();

  IPanelEngine& Engine() { return engine_; }

 private:
  IPanelEngine& engine_;
  IPanelWindow& window_;
};

// Prepare, then commit or put back: the destructor aborts a prepared step
// that was neither committed nor cancelled. A prepare that raises leaves
// nothing to abort (another step may be the prepared one).
class PanelTransaction {
 public:
  PanelTransaction(IPanelEngine& engine, int32_t code);
  ~PanelTransaction();
  void Commit(const std::string& caption, uint8_t kind);
  void Abort();
  PanelTransaction(const PanelTransaction&) = delete;
  PanelTransaction& operator=(const PanelTransaction&) = delete;

 private:
  IPanelEngine& engine_;
  int32_t code_;
  bool open_ = true;
};

}  // namespace vz
