/*
 * Runs the life of a tool panel over two interfaces, the engine and the window: a workspace is
 * built when a panel opens, previews are drawn into its view buffer, and OK or Cancel tears it
 * down. The pending ids shared through the window decide whether an opener first commits another
 * panel, builds a workspace or reuses the one that stands. Operations on the layer run between the
 * prepare and the commit of a transaction, so that a failure can put the layer back. Clean-up runs
 * step by step, so one failing step does not keep the later ones from running.
 */
#include "panels/panel_framework.h"

#include <QCursor>
#include <QImage>
#include <QWidget>
#include <algorithm>
#include <exception>
#include <optional>

#include "panels/panel_engine.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/window_disable.h"

namespace vz {
namespace {

// Runs clean-up steps one after another; the first exception is kept and
// raised once every step has had its turn.
class CleanUp {
 public:
  template <typename F>
  void Step(F&& f) {
    try {
      f();
    } catch (...) {
      if (!first_) first_ = std::current_exception();
    }
  }
  // Has to be called for a kept exception to surface, since there is no destructor that raises it.
  // The catch blocks below leave it out on purpose: failures of their clean-up are dropped and the
  // original exception is rethrown.
  void Finish() {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::exception_ptr first_;
};

}  // namespace

// ---- transaction ----------------------------------------------------------------------
PanelTransaction::PanelTransaction(IPanelEngine& engine, int32_t code) : engine_(engine), code_(code) {
  engine_.PrepareHistoryEvent(code_);
}

PanelTransaction::~PanelTransaction() {
  try {
    Abort();
  } catch (...) {
    // Nothing may leave a destructor; the step is no longer prepared.
  }
}

void PanelTransaction::Commit(const std::string& caption, uint8_t kind) {
  // Closed before the engine call, so once AddHistoryEvent has been tried, neither Abort nor the
  // destructor will abort this step.
  open_ = false;
  engine_.AddHistoryEvent(code_, caption, kind);
}

void PanelTransaction::Abort() {
  if (!open_) return;
  // Cleared first, so an abort that raises is not tried a second time by the destructor.
  open_ = false;
  engine_.AbortHistoryEvent(code_);
}

// ---- workspaces -------------------------------------------------------------------------
bool PanelFramework::BuildWorkspace(WorkspaceKind kind) {
  IPanelEngine& e = engine_;
  const TRect client = window_.ViewClient();
  // What an earlier panel left is released before the new buffers are made; the sharpen and soften
  // cases also release their own extras first.
  e.FreeViewBuffer();
  e.FreeEffectBackup();
  switch (kind) {
    case WorkspaceKind::Sharpen:
      e.EndUnsharp();
      e.BuildViewBuffer(window_.Zoom(), window_.ViewOrigin(), client);
      e.BeginEffect(5);
      e.BeginUnsharp();
      return true;
    case WorkspaceKind::Soften:
      e.FreePreview();
      e.FreePreviewBackup();
      e.BuildViewBuffer(window_.Zoom(), window_.ViewOrigin(), client);
      e.BeginEffect(5);
      e.BuildScaledPreview();
      e.MakePreviewBackup();
      return true;
    case WorkspaceKind::ShadowHighlight:
      e.BuildViewBuffer(window_.Zoom(), window_.ViewOrigin(), client);
      e.BeginEffect(5);
      // The one kind whose build can report false; failures of the others arrive as exceptions.
      return e.BeginShadowHighlight();
    case WorkspaceKind::Basic:
    case WorkspaceKind::Shared:
      e.BuildViewBuffer(window_.Zoom(), window_.ViewOrigin(), client);
      e.BeginEffect(5);
      return true;
  }
  return true;
}

// Tries each release even when an earlier one raises, then raises the first failure. Open also
// calls it after a build that stopped halfway, so it has to cope with a workspace that is only
// partly there.
void PanelFramework::TearDown(WorkspaceKind kind) {
  IPanelEngine& e = engine_;
  CleanUp c;
  c.Step([&] { e.FreeViewBuffer(); });
  c.Step([&] { e.FreeEffectBackup(); });
  switch (kind) {
    case WorkspaceKind::Sharpen:
      c.Step([&] { e.EndUnsharp(); });
      break;
    case WorkspaceKind::Soften:
      c.Step([&] { e.FreePreview(); });
      c.Step([&] { e.FreePreviewBackup(); });
      break;
    case WorkspaceKind::ShadowHighlight:
      c.Step([&] { e.EndShadowHighlight(); });
      break;
    case WorkspaceKind::Shared:
      c.Step([&] { e.FreePreview(); });
      c.Step([&] { e.FreePreviewBackup(); });
      c.Step([&] { e.EndShadowHighlight(); });
      break;
    case WorkspaceKind::Basic:
      break;
  }
  c.Finish();
}

void PanelFramework::PaintViewBuffer() {
  // The origin is limited per coordinate: (-12, 30) is painted from (0, 30).
  const TPoint o = window_.ViewOrigin();
  engine_.PaintView(window_.ViewBitmap(), 100, TPoint{std::max(0, o.X), std::max(0, o.Y)}, window_.ViewClient(), false,
                    5, true);
  window_.UpdateView();
}

// ---- opener ---------------------------------------------------------------------------
void PanelFramework::Open(const PanelSpec& spec, bool withSender) {
  const ScreenCursorGuard cursor;
  // Engaged for page 1 only. Being a local, it also goes when the function is left early by a
  // false build or an exception.
  std::optional<WindowDisableGuard> disabled;
  if (spec.page == 1) {
    window_.LeaveSelectMode();
    disabled.emplace(window_.MainWindow());
    ScreenCursor::SetBusy();
    if (spec.openExtras) spec.openExtras();
  }
  // Three cases follow. Another panel pending: it is committed, then the workspace is built anew.
  // Nothing pending: the workspace is just built. The same panel pending: nothing is built, and
  // its id is appended once more, which does no harm because only the last id and the emptiness
  // are read.
  IPendingIds& pending = window_.Pending();
  // A failed build leaves no workspace: whatever was built goes, and the
  // page shows its chooser.
  const auto build = [&]() -> bool {
    try {
      return BuildWorkspace(spec.kind);
    } catch (...) {
      CleanUp c;
      c.Step([&] { TearDown(spec.kind); });
      pending.Clear();
      c.Step([&] { window_.ShowPanel(spec.page, 0); });
      c.Step([&] { window_.RedrawImage(false); });
      throw;
    }
  };
  if (!pending.Empty() && pending.Last() != spec.id) {
    // A failure here aborts that commit; the pending panel stays open.
    window_.ApplyPendingCommand(pending.Last());
    // A build that returns false ends the opener here: no id is appended, no panel is shown and no
    // preview runs.
    if (!build()) return;
    pending.Clear();
  } else if (pending.Empty()) {
    if (!build()) return;
  }
  pending.Append(spec.id);
  // Without a sender a page-2 panel stays hidden, yet its id is already pending and its starting
  // values and preview still run.
  if (spec.page == 2) {
    if (withSender) window_.ShowPanel(2, spec.id);
  } else {
    // The window is enabled and the cursor reset before the panel is shown, not at the end of the
    // function, so the first preview already runs with the window enabled.
    disabled.reset();
    ScreenCursor::SetDefault();
    window_.ShowPanel(1, spec.id);
  }
  if (spec.loadStartValues) spec.loadStartValues();
  if (spec.previewAtOpen) Preview(spec);
}

// ---- preview ----------------------------------------------------------------------------
void PanelFramework::Preview(const PanelSpec& spec) {
  window_.SetPreviewActive(true);
  const ScreenCursorGuard busy(QCursor(Qt::WaitCursor));
  // Comes before the operation, so that a repeated preview starts from the restored target and not
  // from the result of the preview before it.
  engine_.RestoreEffectTarget();
  // The preview variant wins over the operation on target 5. With neither, the restored buffer is
  // simply painted.
  if (spec.previewOperation) {
    spec.previewOperation();
  } else if (spec.operation) {
    spec.operation(5);
  }
  PaintViewBuffer();
}

// ---- OK ---------------------------------------------------------------------------------
void PanelFramework::Ok(const PanelSpec& spec) {
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  WindowDisableGuard disabled(window_.MainWindow());
  // Read once and kept, so prepare, commit and abort all name the same code.
  const int32_t code = engine_.DisplayCode();
  const bool offPage0 = window_.ActivePage() != 0;
  // The workspace torn down, the window enabled again, no pending command,
  // the panel's chooser back and the normal view, each step attempted.
  const auto closeWorkspace = [&](CleanUp& c) {
    c.Step([&] { TearDown(spec.kind); });
    // Release and the clearing of the ids run outside Step, between the tear-down and the chooser,
    // so a failing tear-down does not skip them.
    disabled.Release();
    window_.Pending().Clear();
    c.Step([&] { window_.ShowPanel(spec.page, 0); });
    c.Step([&] { engine_.SetViewMode(1); });
  };
  {
    // Read before the operation can change it; the catch block puts this value back.
    const bool wasModified = engine_.Modified();
    PanelTransaction step(engine_, code);
    bool recreated = false;
    try {
      if (spec.operation) spec.operation(1);
      if (offPage0) {
        // Set before the call, so a recreation that fails midway is repeated in the catch block
        // too.
        recreated = true;
        engine_.RecreateOriginalFromOutput();
      }
      // Redrawn before the commit, so a failing redraw still rolls the step back.
      window_.RedrawImage(false);
      engine_.SetModified(true);
      step.Commit(spec.captionKey ? window_.Caption(*spec.captionKey, spec.captionDefault) : spec.captionDefault, 2);
    } catch (...) {
      // The layer goes back to its state before the click; the panel stays.
      CleanUp c;
      c.Step([&] { step.Abort(); });
      c.Step([&] { engine_.SetModified(wasModified); });
      // Has to follow the abort: the original is derived from the output, which must be back in
      // its earlier state by then.
      if (recreated) c.Step([&] { engine_.RecreateOriginalFromOutput(); });
      if (spec.cleanUpOnFailure) closeWorkspace(c);
      c.Step([&] { window_.RedrawImage(false); });
      throw;
    }
  }
  // The step is recorded from here on. A failure below no longer undoes it and is raised only
  // after the other steps have run.
  CleanUp c;
  c.Step([&] { window_.FillHistoryList(); });
  closeWorkspace(c);
  c.Step([&] { window_.RedrawImage(false); });
  if (spec.okSelectsHand) c.Step([&] { window_.SelectHandTool(); });
  c.Finish();
}

// ---- Cancel -----------------------------------------------------------------------------
void PanelFramework::Cancel(WorkspaceKind kind, int32_t chooserPage) {
  IPendingIds& pending = window_.Pending();
  CleanUp c;
  if (!pending.Empty()) {
    pending.Clear();
    // Must run before the tear-down, which frees the view buffer painted here. The ids are cleared
    // beforehand, so the panel is no longer pending even if the restore raises.
    c.Step([&] {
      engine_.RestoreEffectTarget();
      PaintViewBuffer();
    });
  }
  c.Step([&] { TearDown(kind); });
  c.Step([&] { window_.ShowPanel(chooserPage, 0); });
  c.Step([&] { engine_.SetViewMode(1); });
  c.Step([&] { window_.RedrawImage(false); });
  c.Step([&] { window_.SelectHandTool(); });
  c.Finish();
}

// ---- pending commit ---------------------------------------------------------------------
void PanelFramework::CommitPending(const LangKey& captionKey, const char* captionDefault,
                                   const std::function<void()>& commit, const std::function<void()>& after) {
  const ScreenCursorGuard busy(QCursor(Qt::WaitCursor));
  const int32_t code = engine_.DisplayCode();
  {
    const bool wasModified = engine_.Modified();
    PanelTransaction step(engine_, code);
    try {
      commit();
      engine_.SetModified(true);
      window_.RedrawImage(false);
      step.Commit(window_.Caption(captionKey, captionDefault), 2);
    } catch (...) {
      CleanUp c;
      c.Step([&] { step.Abort(); });
      c.Step([&] { engine_.SetModified(wasModified); });
      c.Step([&] { window_.RedrawImage(false); });
      throw;
    }
  }
  // Outside the transaction: if this raises, the step stays recorded and the after callback is not
  // run.
  window_.FillHistoryList();
  if (after) after();
}

}  // namespace vz
