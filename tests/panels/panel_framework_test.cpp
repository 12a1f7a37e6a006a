// The panel protocols through a recording engine and a recording window:
// the order of the engine calls, the pending ids, and what every kind of
// failure leaves behind (with a real document under the recording engine).

#include "panels/panel_framework.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/my_filter.h"
#include "panels/panel_engine.h"
#include "panels/redeye_panel.h"
#include "panels/warp_workspace.h"
#include "panels/workspace_window.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/screen_cursor.h"
#include "raster/warp_field.h"
#include "support/recording_message_boxes.h"

namespace vz::testing {
namespace {

using Log = std::vector<std::string>;

// Records every call by name in a shared log, forwards to a real document
// when one is given, and raises at the n-th call of a chosen name.
class RecordingEngine final : public IPanelEngine {
 public:
  // The engine keeps a reference to the log and a bare pointer to the document, so both must
  // outlive it. With no document the calls are only logged, which is enough for the tests that
  // compare call order.
  RecordingEngine(Log& log, TMyFilter* inner = nullptr) : log_(log), inner_(inner) {}
  // Compared with the full logged name and with the part before the bracket: "ApplyRedEye" matches
  // a call with any target, "ApplyRedEye(1)" only the one with target 1. Empty switches the
  // failure off.
  std::string throwAt;
  // Counted down by each matching call, and the call that brings it to 0 raises. Later matches go
  // to -1 and below, so a failure fires once until a test sets the count again.
  int throwOn = 1;
  // What BeginShadowHighlight answers. The protocol test sets it to false to play the case without
  // a view buffer.
  bool shadowHighlightAnswer = true;

  bool Exists() const override { return true; }
  void FreeViewBuffer() override {
    Rec("FreeViewBuffer", [&](TMyFilter& f) { f.FreeViewBuffer(); });
  }
  void FreeEffectBackup() override {
    Rec("FreeEffectBackup", [&](TMyFilter& f) { f.FreeEffectBackup(); });
  }
  void BuildViewBuffer(int32_t zoom, TPoint origin, const TRect& client) override {
    Rec("BuildViewBuffer", [&](TMyFilter& f) { f.BuildViewBuffer(zoom, origin, client); });
  }
  void BeginEffect(int32_t target) override {
    Rec("BeginEffect(" + std::to_string(target) + ")", [&](TMyFilter& f) { f.BeginEffect(target); });
  }
  void RestoreEffectTarget() override {
    Rec("RestoreEffectTarget", [&](TMyFilter& f) { f.RestoreEffectTarget(); });
  }
  void SetDisplayedLayer(int32_t code) override {
    Rec("SetDisplayedLayer(" + std::to_string(code) + ")", [&](TMyFilter& f) { f.SetDisplayedLayer(code); });
  }
  // Answers true with or without a document, so a failing start of sharpening can only be played
  // through throwAt.
  bool BeginUnsharp() override {
    Rec("BeginUnsharp", [&](TMyFilter& f) { f.BeginUnsharp(); });
    return true;
  }
  void EndUnsharp() override {
    Rec("EndUnsharp", [&](TMyFilter& f) { f.EndUnsharp(); });
  }
  void BuildScaledPreview() override {
    Rec("BuildScaledPreview", [&](TMyFilter& f) { f.BuildScaledPreview(); });
  }
  void MakePreviewBackup() override {
    Rec("MakePreviewBackup", [&](TMyFilter& f) { f.MakePreviewBackup(); });
  }
  void FreePreview() override {
    Rec("FreePreview", [&](TMyFilter& f) { f.FreePreview(); });
  }
  void FreePreviewBackup() override {
    Rec("FreePreviewBackup", [&](TMyFilter& f) { f.FreePreviewBackup(); });
  }
  // The lambda is empty on purpose: even with a real document nothing is forwarded and the answer
  // comes from the flag. EndShadowHighlight, by contrast, does reach the document.
  bool BeginShadowHighlight() override {
    Rec("BeginShadowHighlight", [&](TMyFilter&) {});
    return shadowHighlightAnswer;
  }
  void EndShadowHighlight() override {
    Rec("EndShadowHighlight", [&](TMyFilter& f) { f.EndShadowHighlight(); });
  }
  // The name carries the layer code and the origin, so a test can tell which layer was painted and
  // whether the origin was clamped. Zoom, client and the flags are left out of the log, and a
  // change in them goes unnoticed here.
  void PaintView(QImage& target, int32_t zoom, TPoint origin, const TRect& client, bool smooth, int32_t code,
                 bool useCMS) override {
    Rec("PaintView(" + std::to_string(code) + "," + std::to_string(origin.X) + "," + std::to_string(origin.Y) + ")",
        [&](TMyFilter& f) { f.PaintView(target, {}, zoom, origin, client, false, smooth, code, useCMS); });
  }
  // The document has no call for this in use here; the mode is written straight to its field.
  void SetViewMode(int32_t mode) override {
    Rec("SetViewMode(" + std::to_string(mode) + ")", [&](TMyFilter& f) { f.ViewMode = mode; });
  }
  // The const queries skip Rec: they leave no trace in the log and cannot be made to raise, so
  // expected logs hold only actions. Without a document the code is a fixed 1.
  int32_t DisplayCode() const override { return inner_ ? inner_->GetDisplayCode() : 1; }
  void PrepareHistoryEvent(int32_t code) override {
    Rec("Prepare(" + std::to_string(code) + ")", [&](TMyFilter& f) { f.PrepareHistoryEvent(code); });
  }
  void AddHistoryEvent(int32_t code, const std::string& caption, uint8_t kind) override {
    Rec("Add(" + std::to_string(code) + "," + caption + "," + std::to_string(kind) + ")",
        [&](TMyFilter& f) { f.AddHistoryEvent(code, caption, kind); });
  }
  void AbortHistoryEvent(int32_t code) override {
    Rec("Abort(" + std::to_string(code) + ")", [&](TMyFilter& f) { f.AbortHistoryEvent(code); });
  }
  // Without a document the history counts as idle, so the order-only tests cannot run into a busy
  // history.
  bool IsHistoryBusy() const override { return inner_ && inner_->IsHistoryBusy(); }
  void RecreateOriginalFromOutput() override {
    Rec("RecreateOriginalFromOutput", [&](TMyFilter& f) { f.RecreateOriginalFromOutput(); });
  }
  // The flag lives in this class and is neither logged nor passed on, so the document's own state
  // does not follow it.
  bool Modified() const override { return modified_; }
  void SetModified(bool m) override { modified_ = m; }
  void ApplyDustRemoval(int32_t radius, int32_t threshold, int32_t target) override {
    Rec("ApplyDustRemoval(" + std::to_string(radius) + "," + std::to_string(threshold) + "," + std::to_string(target) +
            ")",
        [&](TMyFilter& f) { f.ApplyDustRemoval(radius, threshold, target); });
  }
  void ApplySoftBlur(int32_t s, int32_t b, double r, double o, int32_t c) override {
    Rec("ApplySoftBlur", [&](TMyFilter& f) { f.ApplySoftBlur(s, b, r, o, c); });
  }
  void ApplyUnsharp(int32_t t, int32_t target, double r, double a, double s) override {
    Rec("ApplyUnsharp", [&](TMyFilter& f) { f.ApplyUnsharp(t, target, r, a, s); });
  }
  void SetRetouchParams(const TRetouchParams& p) override {
    Rec("SetRetouchParams", [&](TMyFilter& f) { f.SetRetouchParams(p); });
  }
  void ApplyRetouch() override {
    Rec("ApplyRetouch", [&](TMyFilter& f) { f.ApplyRetouch(); });
  }
  void MarkRetouchEvent() override {
    Rec("MarkRetouchEvent", [&](TMyFilter& f) { f.MarkRetouchEvent(); });
  }
  void StashOutput() override {
    Rec("StashOutput", [&](TMyFilter& f) { f.StashOutput(); });
  }
  void RestoreStashedOutput() override {
    Rec("RestoreStashedOutput", [&](TMyFilter& f) { f.RestoreStashedOutput(); });
  }
  void DropStashedOutput() override {
    Rec("DropStashedOutput", [&](TMyFilter& f) { f.DropStashedOutput(); });
  }
  void RecreateOutputFromOriginal() override {
    Rec("RecreateOutputFromOriginal", [&](TMyFilter& f) { f.RecreateOutputFromOriginal(); });
  }
  TRect SelectionBounds() const override { return inner_ ? inner_->GetSelectionBounds() : TRect{}; }
  void RestorePreviewBackup() override {
    Rec("RestorePreviewBackup", [&](TMyFilter& f) { f.RestorePreviewBackup(); });
  }
  void ApplyLevels(uint8_t il, uint8_t ih, uint8_t ol, uint8_t oh, const TKelLayer::TLevelsSetting& r,
                   const TKelLayer::TLevelsSetting& g, const TKelLayer::TLevelsSetting& b, double gamma,
                   int32_t target) override {
    Rec("ApplyLevels", [&](TMyFilter& f) { f.ApplyLevels(il, ih, ol, oh, r, g, b, gamma, target); });
  }
  void ApplyAdjustColor(const std::array<int32_t, 4>& r, const std::array<int32_t, 4>& g,
                        const std::array<int32_t, 4>& b, int32_t rs, int32_t gs, int32_t bs, int32_t tone,
                        int32_t brightness, bool preserve, int32_t target) override {
    Rec("ApplyAdjustColor",
        [&](TMyFilter& f) { f.ApplyAdjustColor(r, g, b, rs, gs, bs, tone, brightness, preserve, target); });
  }
  void ApplySepia(int32_t h, int32_t s, int32_t l, int32_t target) override {
    Rec("ApplySepia", [&](TMyFilter& f) { f.ApplySepia(h, s, l, target); });
  }
  void PreviewSoftBlur(int32_t s, int32_t b, double r, double o, int32_t c, double scale) override {
    Rec("PreviewSoftBlur", [&](TMyFilter& f) { f.PreviewSoftBlur(s, b, r, o, c, scale); });
  }
  void PreviewUnsharp(int32_t t, bool rebuild, double r, double a, double scale) override {
    Rec("PreviewUnsharp", [&](TMyFilter& f) { f.PreviewUnsharp(t, rebuild, r, a, scale); });
  }
  void ApplyShadowHighlight(const TShadowHighlightSettings& st, double scale, int32_t target) override {
    Rec("ApplyShadowHighlight", [&](TMyFilter& f) { f.ApplyShadowHighlight(st, scale, target); });
  }
  void PreviewShadowHighlight(const TShadowHighlightSettings& st, double scale, bool a, bool b, bool c, bool d,
                              bool e) override {
    Rec("PreviewShadowHighlight", [&](TMyFilter& f) { f.PreviewShadowHighlight(st, scale, a, b, c, d, e); });
  }
  void ComputeHistograms(TKelLayer::THistogram& r, TKelLayer::THistogram& g, TKelLayer::THistogram& b,
                         int32_t code) override {
    Rec("ComputeHistograms", [&](TMyFilter& f) { f.ComputeHistograms(r, g, b, code); });
  }
  void SelectAll() override {
    Rec("SelectAll", [&](TMyFilter& f) { f.SelectAll(); });
  }
  int32_t PictureWidth() const override { return inner_ ? inner_->GetWidth() : 0; }
  int32_t PictureHeight() const override { return inner_ ? inner_->GetHeight() : 0; }
  // The copy is filled inside the forwarded lambda. Without a document the caller gets a
  // default-constructed one, and when Rec raises nothing is returned at all.
  TMyFilter::TWarpWorkingCopy BeginImageWarping(int32_t percent) override {
    TMyFilter::TWarpWorkingCopy copy;
    Rec("BeginImageWarping(" + std::to_string(percent) + ")",
        [&](TMyFilter& f) { copy = f.BeginImageWarping(percent); });
    return copy;
  }
  void ApplyWarp(const TKelWVector& field, const TRect& rect, int32_t x, int32_t y, double scale, bool cubic) override {
    Rec("ApplyWarp", [&](TMyFilter& f) { f.ApplyWarp(field, rect, x, y, scale, cubic); });
  }
  // The result stays 0 when there is no document to ask; GrowSelectionInRect works the same way.
  int32_t SelectRedEyeAt(int32_t x, int32_t y, double a, double b) override {
    int32_t r = 0;
    Rec("SelectRedEyeAt", [&](TMyFilter& f) { r = f.SelectRedEyeAt(x, y, a, b); });
    return r;
  }
  int32_t GrowSelectionInRect(const TRect& rect, int32_t count) override {
    int32_t r = 0;
    Rec("GrowSelectionInRect", [&](TMyFilter& f) { r = f.GrowSelectionInRect(rect, count); });
    return r;
  }
  void ApplyRedEye(int32_t darken, double a, int32_t target) override {
    Rec("ApplyRedEye(" + std::to_string(target) + ")", [&](TMyFilter& f) { f.ApplyRedEye(darken, a, target); });
  }
  void ClearSelection() override {
    Rec("ClearSelection", [&](TMyFilter& f) { f.ClearSelection(); });
  }
  // Feathering and the active flag go to the document's selection object, not to the document
  // itself.
  void FeatherSelection(double amount) override {
    Rec("FeatherSelection", [&](TMyFilter& f) { f.GetSelection().Feather(amount); });
  }
  void SetSelectionActive(bool active) override {
    Rec("SetSelectionActive", [&](TMyFilter& f) { f.GetSelection().SetHasSelection(active); });
  }

 private:
  // Common path of the logged calls: log, then perhaps raise, then forward. Because the raise
  // comes before the forward, a failing call shows up in the log but has not touched the document,
  // so a change found afterwards came from the other calls.
  template <typename F>
  void Rec(const std::string& name, F&& forward) {
    log_.push_back(name);
    // For a name without a bracket find gives npos and substr returns the whole name, so
    // "FreePreview" is its own base.
    const std::string base = name.substr(0, name.find('('));
    // The countdown stands last in the condition so that only matching calls use it up; calls of
    // other names leave throwOn alone.
    if (!throwAt.empty() && (throwAt == name || throwAt == base) && --throwOn == 0)
      throw std::runtime_error("failed in " + name);
    if (inner_) forward(*inner_);
  }
  Log& log_;
  TMyFilter* inner_;
  bool modified_ = false;
};

// The pending list as a plain vector. Duplicates are kept: opening panel 34 twice leaves {34, 34},
// which the protocol test checks.
class VectorIds final : public IPendingIds {
 public:
  void Append(int32_t id) override { ids.push_back(id); }
  // An empty list answers -1, which is none of the panel ids used here, instead of reading back()
  // of an empty vector.
  int32_t Last() const override { return ids.empty() ? -1 : ids.back(); }
  bool Empty() const override { return ids.empty(); }
  void Clear() override { ids.clear(); }
  std::vector<int32_t> ids;
};

// Stands in for the main window. Its state is public so that tests can set page, zoom and origin
// beforehand and read the results afterwards. It holds a real QWidget, so a QApplication must
// exist before it is built.
class RecordingWindow final : public IPanelWindow {
 public:
  // The bitmap has the same 120 by 90 size as the rectangle from ViewClient; change the two
  // together.
  explicit RecordingWindow(Log& log) : bitmap(120, 90, QImage::Format_RGB32), log_(log) {}
  QWidget* MainWindow() override { return &widget; }
  int32_t ActivePage() const override { return page; }
  int32_t Zoom() const override { return zoom; }
  TPoint ViewOrigin() const override { return origin; }
  TRect ViewClient() const override { return TRect{0, 0, 120, 90}; }
  QImage& ViewBitmap() override { return bitmap; }
  void UpdateView() override {}
  // Logged before the possible failure, so a failed redraw still appears in the log. The count
  // stops at 0: a value of 1 fails the next redraw and leaves the later ones working.
  void RedrawImage(bool) override {
    log_.push_back("RedrawImage");
    if (throwRedraw > 0 && --throwRedraw == 0) throw std::runtime_error("redraw failed");
  }
  void FillHistoryList() override { log_.push_back("FillHistoryList"); }
  void ShowPanel(int32_t p, int32_t id) override {
    log_.push_back("ShowPanel(" + std::to_string(p) + "," + std::to_string(id) + ")");
  }
  void LeaveSelectMode() override { log_.push_back("LeaveSelectMode"); }
  void SelectHandTool() override { log_.push_back("SelectHandTool"); }
  void SetPreviewActive(bool a) override { previewActive = a; }
  IPendingIds& Pending() override { return pending; }
  // Logs the id, then runs the test's handler if one is set. Without a handler, or for an id it
  // does not know, the command passes without a commit.
  void ApplyPendingCommand(int32_t id) override {
    log_.push_back("ApplyPendingCommand(" + std::to_string(id) + ")");
    if (applyPending) applyPending(id);
  }
  // Returns the default text whatever the key, so the captions in the expected logs do not depend
  // on a language file.
  std::string Caption(const LangKey&, const char* d) const override { return d; }

  // Tests look at its enabled state to see that a failed action has not left the window locked.
  QWidget widget;
  int32_t page = 2;
  int32_t zoom = 100;
  TPoint origin{0, 0};
  QImage bitmap;
  bool previewActive = false;
  int throwRedraw = 0;
  VectorIds pending;
  std::function<void(int32_t)> applyPending;

 private:
  Log& log_;
};

std::unique_ptr<TMyFilter> Picture() {
  const int w = 60, h = 40;
  std::vector<uint8_t> r(size_t(w) * h), g(r.size()), b(r.size());
  // The casts wrap at 256 and the factors differ, so the three channels hold different patterns:
  // pixel 100 gets 188 (700 - 512), 44 (300 - 256) and 100. A mixed-up channel or a moved pixel
  // then changes the bytes.
  for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(i * 7), g[i] = uint8_t(i * 3), b[i] = uint8_t(i);
  return TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr);
}

// Joins the R, G and B planes in that order into one vector, so a single comparison covers the
// whole layer. The result is a copy and stays as a snapshot while the layer changes.
std::vector<uint8_t> Bytes(const TKelLayer& l) {
  std::vector<uint8_t> out;
  for (const TChannel* c : {&l.R, &l.G, &l.B})
    out.insert(out.end(), c->Pixels().Data(), c->Pixels().Data() + c->Pixels().Size());
  return out;
}

class PanelFrameworkTest : public ::testing::Test {
 protected:
  // Must be declared before the window, which is handed a reference to it.
  Log log;
  RecordingWindow window{log};

  // The specs as the window gives them: dust 26 (basic), soften 34,
  // sharpen 37, shadow/highlight 38, sepia 39 (no operation), levels 11.
  static PanelSpec Spec(int id, IPanelEngine& e) {
    PanelSpec s;
    s.id = id;
    s.captionDefault = id == 26 ? "Dust Removal" : id == 37 ? "Sharpen" : id == 34 ? "Soften Filter" : "Step";
    // The operation holds the engine by reference, so a spec must not outlive its engine. The
    // target comes from the framework: the expected logs show 5 for a preview and 1 for a commit.
    if (id == 26) s.operation = [&e](int32_t t) { e.ApplyDustRemoval(3, 10, t); };
    if (id == 34) s.kind = WorkspaceKind::Soften;
    if (id == 37) s.kind = WorkspaceKind::Sharpen;
    if (id == 38) s.kind = WorkspaceKind::ShadowHighlight;
    // The comma puts both assignments under the condition; a semicolon in its place would give
    // every spec the hand tool.
    if (id == 11) s.page = 1, s.okSelectsHand = true;
    return s;
  }
  // The window's pending commit: 26, 34 and 37 are committed.
  void CommitLikeTheWindow(PanelFramework& f, IPanelEngine& e) {
    // The handler stays in the window and refers to this framework and engine. A test that builds
    // new ones must call this again before a pending commit runs, as the failure test does for
    // each row.
    window.applyPending = [&](int32_t id) {
      if (id == 26) f.CommitPending(lang::Act_Dust, "Dust Removal", [&] { e.ApplyDustRemoval(3, 10, 1); }, {});
      // The second function closes the workspace of that panel and runs after the step is in the
      // history: the log expects Add, then FillHistoryList, then EndUnsharp. Dust has nothing to
      // close and passes an empty one.
      if (id == 37)
        f.CommitPending(
            lang::act_Unsharp, "Sharpen", [&] { e.ApplyUnsharp(1, 1, 1.0, 0.5, 1.0); }, [&] { e.EndUnsharp(); });
      if (id == 34)
        f.CommitPending(
            lang::act_SoftBlur, "Soften Filter", [&] { e.ApplySoftBlur(1, 0, 1, 1, 0); }, [&] { e.FreePreview(); });
    };
  }
};

// Runs a table of steps on one framework and one window and compares the whole call log and the
// pending ids after each. The steps build on each other: each starts with the workspace and
// pending ids left by the one before, so their order matters and a new step can change what later
// ones should expect.
TEST_F(PanelFrameworkTest, OpeningCommittingAndDiscardingFollowTheProtocol) {
  // No document here: the test is about call order alone.
  RecordingEngine e(log);
  PanelFramework f(e, window);
  CommitLikeTheWindow(f, e);
  struct Step {
    const char* name;
    std::function<void()> run;
    Log expected;
    std::vector<int32_t> pending;
  };
  // Layer code 5 appears while a panel previews and code 1 when its result is committed. Opening
  // soften over sharpen shows both: the commit prepares and adds on 1, closes the sharpen
  // workspace, and only then does the new one begin its effect on 5.
  const std::vector<Step> steps = {
      {"open sharpen",
       [&] { f.Open(Spec(37, e), true); },
       {"FreeViewBuffer", "FreeEffectBackup", "EndUnsharp", "BuildViewBuffer", "BeginEffect(5)", "BeginUnsharp",
        "ShowPanel(2,37)", "RestoreEffectTarget", "PaintView(5,0,0)"},
       {37}},
      {"then soften: the sharpen is committed first",
       [&] { f.Open(Spec(34, e), true); },
       {"ApplyPendingCommand(37)", "Prepare(1)", "ApplyUnsharp", "RedrawImage", "Add(1,Sharpen,2)", "FillHistoryList",
        "EndUnsharp", "FreeViewBuffer", "FreeEffectBackup", "FreePreview", "FreePreviewBackup", "BuildViewBuffer",
        "BeginEffect(5)", "BuildScaledPreview", "MakePreviewBackup", "ShowPanel(2,34)", "RestoreEffectTarget",
        "PaintView(5,0,0)"},
       {34}},
      {"reopening keeps the workspace",
       [&] { f.Open(Spec(34, e), true); },
       {"ShowPanel(2,34)", "RestoreEffectTarget", "PaintView(5,0,0)"},
       {34, 34}},
      {"sepia, then dust: no step for sepia",
       [&] {
         // Sepia is opened first and its calls are dropped from the log, so the list below covers
         // the dust opening only. Its id 39 has no branch in the commit handler: it leaves the
         // pending list without a Prepare or Add.
         f.Open(Spec(39, e), false);
         log.clear();
         f.Open(Spec(26, e), true);
       },
       {"ApplyPendingCommand(39)", "FreeViewBuffer", "FreeEffectBackup", "BuildViewBuffer", "BeginEffect(5)",
        "ShowPanel(2,26)", "RestoreEffectTarget", "ApplyDustRemoval(3,10,5)", "PaintView(5,0,0)"},
       {26}},
      {"OK on page 2",
       [&] { f.Ok(Spec(26, e)); },
       {"Prepare(1)", "ApplyDustRemoval(3,10,1)", "RecreateOriginalFromOutput", "RedrawImage", "Add(1,Dust Removal,2)",
        "FillHistoryList", "FreeViewBuffer", "FreeEffectBackup", "ShowPanel(2,0)", "SetViewMode(1)", "RedrawImage"},
       {}},
      {"OK on page 0 keeps OR",
       [&] {
         // On page 0 the expected log lacks RecreateOriginalFromOutput, unlike on page 2. The page
         // is put back because the following steps count on it.
         window.page = 0;
         f.Ok(Spec(26, e));
         window.page = 2;
       },
       {"Prepare(1)", "ApplyDustRemoval(3,10,1)", "RedrawImage", "Add(1,Dust Removal,2)", "FillHistoryList",
        "FreeViewBuffer", "FreeEffectBackup", "ShowPanel(2,0)", "SetViewMode(1)", "RedrawImage"},
       {}},
      {"levels OK selects the hand tool",
       [&] {
         // The panel has no operation, yet OK still records a step with the default caption
         // "Step". SelectHandTool at the end comes from okSelectsHand in its spec.
         window.page = 1;
         f.Ok(Spec(11, e));
         window.page = 2;
       },
       {"Prepare(1)", "RecreateOriginalFromOutput", "RedrawImage", "Add(1,Step,2)", "FillHistoryList", "FreeViewBuffer",
        "FreeEffectBackup", "ShowPanel(1,0)", "SetViewMode(1)", "RedrawImage", "SelectHandTool"},
       {}},
      {"Cancel with nothing pending",
       [&] { f.Cancel(WorkspaceKind::Sharpen, 2); },
       {"FreeViewBuffer", "FreeEffectBackup", "EndUnsharp", "ShowPanel(2,0)", "SetViewMode(1)", "RedrawImage",
        "SelectHandTool"},
       {}},
      {"Cancel with a pending panel",
       [&] {
         // The list is filled by hand since the step before left it empty. With something pending,
         // Cancel first restores the effect target and repaints, and only then frees the buffers;
         // the step before shows that it skips this when nothing is pending.
         window.pending.ids = {37};
         f.Cancel(WorkspaceKind::Shared, 1);
       },
       {"RestoreEffectTarget", "PaintView(5,0,0)", "FreeViewBuffer", "FreeEffectBackup", "FreePreview",
        "FreePreviewBackup", "EndShadowHighlight", "ShowPanel(1,0)", "SetViewMode(1)", "RedrawImage", "SelectHandTool"},
       {}},
      {"shadow and highlight without a view buffer",
       [&] {
         // A false answer stops the opening right after BeginShadowHighlight: no panel is shown,
         // nothing is painted and no id becomes pending. The flag is set back for the steps after
         // it.
         e.shadowHighlightAnswer = false;
         f.Open(Spec(38, e), true);
         e.shadowHighlightAnswer = true;
       },
       {"FreeViewBuffer", "FreeEffectBackup", "BuildViewBuffer", "BeginEffect(5)", "BeginShadowHighlight"},
       {}},
      {"the show-selection box rebuilds without showing",
       [&] { f.Open(Spec(26, e), false); },
       {"FreeViewBuffer", "FreeEffectBackup", "BuildViewBuffer", "BeginEffect(5)", "RestoreEffectTarget",
        "ApplyDustRemoval(3,10,5)", "PaintView(5,0,0)"},
       {26}},
  };
  // The log is emptied before each step, so an expected list holds the calls of that step alone,
  // while the framework and the window carry on.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    log.clear();
    s.run();
    EXPECT_EQ(log, s.expected);
    EXPECT_EQ(window.pending.ids, s.pending);
  }
}

TEST_F(PanelFrameworkTest, PreviewsPaintTheViewBufferAtTheClampedOrigin) {
  RecordingEngine e(log);
  PanelFramework f(e, window);
  // One coordinate lies outside and one inside: -40 has to become 0 and 25 has to stay, which
  // gives PaintView(5,0,25).
  window.origin = {-40, 25};
  // Set explicitly so that the check at the end can only pass if Preview turned it on.
  window.previewActive = false;
  f.Preview(Spec(26, e));
  EXPECT_EQ(log, (Log{"RestoreEffectTarget", "ApplyDustRemoval(3,10,5)", "PaintView(5,0,25)"}));
  EXPECT_TRUE(window.previewActive);
}

// Each failure: the window enabled, no cursor left, the history idle, the
// layer as before (OR equal to OP off page 0), one error, and the next OK
// commits.
TEST_F(PanelFrameworkTest, FailuresLeaveAUsableWindowAndAnUntouchedLayer) {
  struct Row {
    const char* name;
    std::string throwAt;
    // Counts redraws as in RecordingWindow: 0 leaves them alone, 1 fails the next one. Each row
    // uses either this or throwAt, so exactly one failure is played.
    int throwRedraw;
    std::function<void(PanelFramework&, IPanelEngine&)> run;
    std::vector<int32_t> pendingBefore;
    std::vector<int32_t> pendingAfter;
    bool panelShownAfter;  // the chooser shown after the failure
  };
  // A failure before the commit is complete keeps {26} pending, so the user can try again; this
  // includes the opener of 37, which gets no further than the commit of 26. In the fourth row 39
  // needs no commit, so the old panel is already gone when BeginUnsharp fails: nothing is pending
  // and the chooser is shown. Cancel also ends at the chooser, even though it failed.
  const std::vector<Row> rows = {
      {"the operation in OK",
       "ApplyDustRemoval",
       0,
       [&](PanelFramework& f, IPanelEngine& e) { f.Ok(Spec(26, e)); },
       {26},
       {26},
       false},
      {"the redraw after RecreateOriginalFromOutput",
       "",
       1,
       [&](PanelFramework& f, IPanelEngine& e) { f.Ok(Spec(26, e)); },
       {26},
       {26},
       false},
      {"the pending commit inside an opener",
       "ApplyDustRemoval",
       0,
       [&](PanelFramework& f, IPanelEngine& e) { f.Open(Spec(37, e), true); },
       {26},
       {26},
       false},
      {"the workspace build after it",
       "BeginUnsharp",
       0,
       [&](PanelFramework& f, IPanelEngine& e) { f.Open(Spec(37, e), true); },
       {39},
       {},
       true},
      {"Cancel",
       "RestoreEffectTarget",
       0,
       [&](PanelFramework& f, IPanelEngine&) { f.Cancel(WorkspaceKind::Basic, 2); },
       {26},
       {},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // New for each row, so the error count starts at zero; the document and engine below are new
    // as well, while the window and log are shared.
    RecordingMessageBoxes boxes;
    std::unique_ptr<TMyFilter> doc = Picture();
    RecordingEngine e(log, doc.get());
    PanelFramework f(e, window);
    CommitLikeTheWindow(f, e);
    window.page = 2;
    window.pending.ids = row.pendingBefore;
    // Builds the workspace without going through Open, which would itself change the pending ids
    // the row has just set.
    f.BuildWorkspace(WorkspaceKind::Basic);
    const std::vector<uint8_t> before = Bytes(doc->Output());
    const int32_t historyTop = doc->History().Top;
    // Armed only after the workspace is built, so that the setup calls cannot use up the failure
    // meant for the row's action.
    e.throwAt = row.throwAt;
    e.throwOn = 1;
    window.throwRedraw = row.throwRedraw;
    log.clear();
    // The exception must end in Guarded and become one message; if it escaped, the test would stop
    // here.
    Guarded([&] { row.run(f, e); });
    // Lets events queued during the action be handled before the state is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.errors.size(), 1);
    EXPECT_TRUE(window.widget.isEnabled());
    EXPECT_FALSE(ScreenCursor::Current().has_value());
    EXPECT_FALSE(doc->IsHistoryBusy());
    EXPECT_EQ(Bytes(doc->Output()), before);
    // Matters most for the failed redraw: by then the original has been rebuilt from the changed
    // output, so undoing the output alone would leave the two layers different.
    EXPECT_EQ(Bytes(doc->Original()), Bytes(doc->Output()));
    EXPECT_EQ(doc->History().Top, historyTop);
    EXPECT_EQ(window.pending.ids, row.pendingAfter);
    // Panel id 0 is the chooser, here on page 2. Looking for this one entry keeps the check
    // independent of the other calls in the log.
    const bool chooser = std::find(log.begin(), log.end(), "ShowPanel(2,0)") != log.end();
    EXPECT_EQ(chooser, row.panelShownAfter);
    // The next OK commits.
    e.throwAt.clear();
    window.throwRedraw = 0;
    // The rows end with either {26} or an empty list, and some have torn the workspace down. Both
    // are set up again so that each row tries the same OK.
    window.pending.ids = {26};
    f.BuildWorkspace(WorkspaceKind::Basic);
    doc->Output().R.SetPixel(1, 1, 0);  // a visible change for the dust step to record against
    f.Ok(Spec(26, e));
    EXPECT_FALSE(doc->IsHistoryBusy());
    EXPECT_TRUE(window.pending.ids.empty());
  }
}

// The history is already busy with a step that OK did not prepare. Its own prepare then raises,
// and the cleanup must not abort the foreign step, which would throw away another action's work.
TEST_F(PanelFrameworkTest, ARealDoubleCallAbortsNothing) {
  RecordingMessageBoxes boxes;
  std::unique_ptr<TMyFilter> doc = Picture();
  RecordingEngine e(log, doc.get());
  PanelFramework f(e, window);
  window.pending.ids = {26};
  doc->PrepareHistoryEvent(1);  // another step is prepared
  // Gives the foreign step a real change with its rectangle marked, so that losing it would be
  // visible in the pixel checked below.
  doc->Output().R.SetPixel(2, 2, 1);
  doc->AddDirtyRect(2, 2, 3, 3);
  Guarded([&] { f.Ok(Spec(26, e)); });
  QCoreApplication::processEvents();
  // An assert, because the next line reads the first entry and an empty list must stop the test
  // here.
  ASSERT_EQ(boxes.errors.size(), 1);
  EXPECT_EQ(boxes.errors[0], QStringLiteral("PrepareHistoryEvent: Double call to this function"));
  EXPECT_TRUE(doc->IsHistoryBusy());  // the other step is still prepared
  EXPECT_EQ(std::count(log.begin(), log.end(), "Abort(1)"), 0);
  EXPECT_EQ(doc->Output().R.GetPixel(2, 2), 1);
  EXPECT_TRUE(window.widget.isEnabled());
  // Finishing the foreign step shows that it was not only still marked busy but could still be
  // recorded.
  doc->AddHistoryEvent(1, "other", 2);
  EXPECT_EQ(doc->History().Top, 1);
}

// ---- the warping workspace and the red-eye panel without a window -------------------------------

// The workspace's window: the recording window for the panels' part, the
// workspace's own steps logged by name.
class RecordingWorkspaceWindow final : public IWorkspaceWindow {
 public:
  // Both windows write to the same log, so the order of calls is kept across them. Nothing is
  // owned here: window, log and store must outlive this object.
  RecordingWorkspaceWindow(RecordingWindow& w, Log& log, SettingsStore& store) : w_(w), log_(log), store_(store) {}
  QWidget* MainWindow() override { return w_.MainWindow(); }
  int32_t ActivePage() const override { return w_.ActivePage(); }
  int32_t Zoom() const override { return w_.Zoom(); }
  TPoint ViewOrigin() const override { return w_.ViewOrigin(); }
  TRect ViewClient() const override { return w_.ViewClient(); }
  QImage& ViewBitmap() override { return w_.ViewBitmap(); }
  void UpdateView() override {}
  void RedrawImage(bool partial) override { w_.RedrawImage(partial); }
  void FillHistoryList() override { w_.FillHistoryList(); }
  void ShowPanel(int32_t page, int32_t id) override { w_.ShowPanel(page, id); }
  void LeaveSelectMode() override { w_.LeaveSelectMode(); }
  void SelectHandTool() override { w_.SelectHandTool(); }
  void SetPreviewActive(bool active) override { w_.SetPreviewActive(active); }
  IPendingIds& Pending() override { return w_.Pending(); }
  void ApplyPendingCommand(int32_t id) override { w_.ApplyPendingCommand(id); }
  std::string Caption(const LangKey& key, const char* d) const override { return w_.Caption(key, d); }
  // Answering true lets the panels go on, as if no other tool were in the way.
  bool LeaveModalTools(bool, bool) override { return true; }
  void SetFreeTransformMode(bool) override {}
  void SetToolbarMode(int32_t mode) override { log_.push_back("SetToolbarMode(" + std::to_string(mode) + ")"); }
  void CloseFloatingTools() override {}
  void ClearLog() override {}
  void AppendLog(const std::string&) override {}
  // Zoom and origin are stored in the wrapped recording window, so that Zoom and ViewOrigin return
  // what a panel has just set. The position arguments of SetZoom are ignored.
  void SetZoomPercent(int32_t zoom) override { w_.zoom = zoom; }
  void SetZoom(int32_t zoom, int32_t, int32_t) override { w_.zoom = zoom; }
  void SetViewOrigin(TPoint origin) override { w_.origin = origin; }
  void ScrollWarpImageTo(int32_t&, int32_t&) override {}
  void ScrollImageTo(int32_t&, int32_t&) override {}
  // Only view 1 has a bitmap; for the others the caller gets null.
  QImage* ViewBitmapOf(int32_t view) override { return view == 1 ? &w_.bitmap : nullptr; }
  void UpdateViewRect(int32_t, const TRect&) override {}
  void RedrawSecondView() override {}
  void RefreshPanelPreview(bool) override {}
  bool PreviewActive() const override { return w_.previewActive; }
  bool WarpPanelShown() const override { return true; }
  void StartWarpInput() override {}
  void SelectWarpPushTool() override { log_.push_back("SelectWarpPushTool"); }
  // The warp test expects a field radius of 10, half this size; change the two together.
  int32_t WarpBrushSize() const override { return 20; }
  int32_t WarpBrushOpacity() const override { return 255; }
  void FillProgress() override {}
  SettingsStore& Settings() override { return store_; }
  void RebuildSelectionOutline() override {}
  void ShowSelectionOutline(bool) override {}
  TRedEyeControls RedEyeControls() const override { return {}; }
  void EnableRotateButtons() override { log_.push_back("EnableRotateButtons"); }

 private:
  RecordingWindow& w_;
  Log& log_;
  SettingsStore& store_;
};

class WorkspacePanelsTest : public PanelFrameworkTest {
 protected:
  QTemporaryDir dir;
  // The store's path is made from dir, so dir has to be declared first; the workspace window in
  // turn needs the finished store. The settings go to a temporary folder that is removed with the
  // fixture.
  SettingsStore store{dir.filePath(QStringLiteral("settings.conf"))};
  RecordingWorkspaceWindow workspaceWindow{window, log, store};
  std::shared_ptr<TKelLayer> source, layer, backup;
  std::shared_ptr<TKelSelect> selection, mask;
  std::shared_ptr<TKelWVector> field;
  TWarpArea area;
  TRect sourceRect;
  int32_t showResult = 0;
  bool maskOverlay = false;
  std::array<int32_t, 16> sizes{}, opacities{};
  // Ties the workspace to the fixture's own members: after Open the test reads layer, field and
  // area directly. The list has to follow the member order of TWarpObjects.
  TWarpObjects Objects() {
    return TWarpObjects{source, layer,      backup,     selection,   mask,  field,
                        area,   sourceRect, showResult, maskOverlay, sizes, opacities};
  }
};

// Open, a shrink step, OK as one step on the displayed layer; a failing
// ApplyWarp aborts that step and leaves the window usable and the picture
// as it was, and the next OK commits.
TEST_F(WorkspacePanelsTest, WarpOkIsOneStepAndAFailingWarpLeavesTheWindowUsable) {
  // The failing pass comes first, on the same fixture members. The passing one then also shows
  // that what a failed OK leaves behind does not spoil the next warp.
  for (const bool fail : {true, false}) {
    SCOPED_TRACE(fail);
    RecordingMessageBoxes boxes;
    std::unique_ptr<TMyFilter> doc = Picture();
    RecordingEngine e(log, doc.get());
    WarpWorkspace w(e, workspaceWindow, Objects());
    window.page = 2;
    window.zoom = 100;
    // The failing pass ends with {152} still pending; without this the second Open would start
    // with an old id.
    window.pending.ids.clear();
    w.Open(true);
    ASSERT_TRUE(layer);
    // The working layer is as wide as the 60 pixel picture.
    EXPECT_EQ(layer->Width(), 60);
    EXPECT_EQ(window.pending.ids, std::vector<int32_t>{152});
    EXPECT_EQ(field->GetRadius(), 10);
    // Applied at (30, 20), the middle of the 60 by 40 picture, so the brush lies well inside. The
    // assert after it makes sure the step changed something before OK is tested.
    w.ApplyStep(153, 30, 20, nullptr);
    ASSERT_FALSE(area.changed.IsEmpty());
    // Taken after the step but before OK: the step has only changed the warp field, and this is
    // also the state Undo must bring back.
    const std::vector<uint8_t> before = Bytes(doc->Output());
    const int32_t top = doc->History().Top;
    e.throwAt = fail ? "ApplyWarp" : "";
    e.throwOn = 1;
    log.clear();
    Guarded([&] { w.Ok(); });
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.widget.isEnabled());
    EXPECT_FALSE(ScreenCursor::Current().has_value());
    EXPECT_FALSE(doc->IsHistoryBusy());
    if (fail) {
      EXPECT_EQ(boxes.errors.size(), 1);
      EXPECT_EQ(std::count(log.begin(), log.end(), "Abort(1)"), 1);
      EXPECT_EQ(Bytes(doc->Output()), before);
      EXPECT_EQ(doc->History().Top, top);
      EXPECT_EQ(window.pending.ids, std::vector<int32_t>{152});  // the workspace stays open
      continue;
    }
    EXPECT_TRUE(boxes.errors.empty());
    EXPECT_EQ(std::count(log.begin(), log.end(), "Add(1,Glimora Warping,2)"), 1);
    EXPECT_NE(Bytes(doc->Output()), before);
    EXPECT_TRUE(window.pending.ids.empty());
    EXPECT_EQ(std::count(log.begin(), log.end(), "SetToolbarMode(0)"), 1);
    // The tool values were saved.
    EXPECT_EQ(store.ReadInteger(keys::kWarping, keys::kBrushSizePrefix + std::string("1")).value_or(-1), sizes[1]);
    // Undoing a single step must give back the exact bytes; had OK recorded two, one undo would
    // not be enough.
    doc->Undo(1);
    EXPECT_EQ(Bytes(doc->Output()), before);
  }
}

// The red-eye preview never touches the output; a failing ApplyRedEye in OK
// aborts its step and leaves the window usable.
TEST_F(WorkspacePanelsTest, RedEyePreviewKeepsTheOutputAndAFailingOkAborts) {
  RecordingMessageBoxes boxes;
  std::unique_ptr<TMyFilter> doc = Picture();
  RecordingEngine e(log, doc.get());
  std::vector<TRedEyeMark> marks{{TRect{}, TPoint{30, 20}, TPoint{}}};
  // The count must agree with the number of marks. The panel works on these locals themselves,
  // which is why the test can see them emptied after Cancel.
  int32_t count = 1, measure = 0;
  RedEyePanel p(e, workspaceWindow, TRedEyeState{marks, count, measure});
  window.page = 2;
  p.Open(true);
  EXPECT_EQ(window.pending.ids, std::vector<int32_t>{48});
  const std::vector<uint8_t> before = Bytes(doc->Output());
  p.Preview(true);
  EXPECT_EQ(Bytes(doc->Output()), before);
  EXPECT_EQ(marks[0].image, (TPoint{30, 20}));
  // The full name with target 1 picks the commit on the output layer; a preview on another target
  // would not set it off.
  e.throwAt = "ApplyRedEye(1)";
  log.clear();
  Guarded([&] { p.Ok(); });
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes.errors.size(), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Abort(1)"), 1);
  EXPECT_TRUE(window.widget.isEnabled());
  EXPECT_FALSE(ScreenCursor::Current().has_value());
  EXPECT_FALSE(doc->IsHistoryBusy());
  EXPECT_EQ(Bytes(doc->Output()), before);
  // The failed OK left the panel open, so Cancel has to close it. The failure name is still set
  // but its count is used up, so a further match would not raise.
  p.Cancel();
  EXPECT_TRUE(marks.empty());
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(window.pending.ids.empty());
}

}  // namespace
}  // namespace vz::testing
