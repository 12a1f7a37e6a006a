/*
 * Lets a test watch and steer what a caller asks of an ICanvasEngine. Operations that change
 * something go through Log, mostly by way of Fwd: the line is stored first, the scripted throw may
 * fire next, and the inner engine runs last. Const queries take another path and leave no line;
 * where a scripted value is offered and set it wins, then the inner engine answers, then a
 * default. With no inner engine, the history calls share preparedCode_ so that the busy state
 * still follows a prepare and its add, cancel or abort.
 */
#pragma once
// A canvas engine that records every call with its arguments as one text
// line ("PaintBrushAt(3,4)") and then either forwards it to an inner engine
// (a real document through FilterCanvasEngine) or answers from a script:
// a busy history, empty selection bounds, a fixed radius, or an exception
// thrown by the n-th call of a named operation.

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mainwindow/canvas_engine.h"

namespace vz::testing {

class RecordingCanvasEngine final : public ICanvasEngine {
 public:
  // The inner engine is borrowed, not owned, and must outlive this object. Null is valid: calls
  // are then only recorded and queries give their defaults, such as a 100 x 100 canvas.
  explicit RecordingCanvasEngine(ICanvasEngine* inner = nullptr) : inner_(inner) {}

  // ---- script ----
  std::vector<std::string> calls;
  // False hides even an existing inner document; true still leaves the answer to the inner engine
  // when there is one.
  bool exists = true;
  // Once set, the value wins over both the inner engine and the prepared state, until it is reset
  // to nullopt.
  std::optional<bool> busy;
  // Setting an empty TRect differs from leaving this unset: it reports empty bounds even when the
  // inner engine has a selection.
  std::optional<TRect> selectionBounds;
  std::optional<int32_t> radius;
  std::optional<int32_t> displayCode;
  std::optional<TColor> pickColour;
  // Throws the given text from the n-th call (1-based) of the named operation.
  void ThrowAt(const std::string& name, int n, const std::string& text = "scripted failure") {
    // Counting begins here, as Log only counts calls whose name equals throwName_. With n = 2 the
    // first matching call passes, the second throws and the third passes again. Only operations
    // that reach Log can throw, so a const query named here has no effect.
    throwName_ = name;
    throwAt_ = n;
    throwText_ = text;
  }
  // The recorded calls of one operation (by name, without arguments).
  std::vector<std::string> CallsOf(const std::string& name) const {
    std::vector<std::string> out;
    // The bracket is part of the prefix so that a name matches whole: "Desaturate" finds
    // "Desaturate(1)" but not "DesaturateBrushAt(3,4)".
    for (const std::string& c : calls)
      if (c.rfind(name + "(", 0) == 0) out.push_back(c);
    return out;
  }
  // True for a recorded call that only reads or paints the view.
  static bool IsQuery(const std::string& call) {
    // An operation missing from this table counts as an action, so a new view-only call that is
    // logged has to be added here or it will show up in the sequences from Actions.
    static const char* const kQueries[] = {
        "Exists",         "Width",           "Height",         "IsHistoryBusy",      "FillHistoryList",
        "GetDisplayCode", "GetViewMode",     "GetBrushRadius", "GetSelectionBounds", "SelectionMaskAt",
        "PickColorAt",    "SetCheckerboard", "PaintView",      "SetBrushParams"};
    for (const char* q : kQueries)
      if (call.rfind(std::string(q) + "(", 0) == 0) return true;
    return false;
  }
  // Calls except the read-only queries, for comparing call sequences.
  std::vector<std::string> Actions() const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (!IsQuery(c)) out.push_back(c);
    return out;
  }
  // Empties the record only. The scripted answers, the armed throw with its count and the prepared
  // history state all carry on.
  void Clear() { calls.clear(); }

  // ---- the seam ----
  bool Exists() const override { return exists && (!inner_ || inner_->Exists()); }
  int32_t Width() const override { return inner_ ? inner_->Width() : 100; }
  int32_t Height() const override { return inner_ ? inner_->Height() : 100; }

  void PrepareHistoryEvent(int32_t code) override {
    Log("PrepareHistoryEvent", A(code));
    if (inner_) inner_->PrepareHistoryEvent(code);
    // Set last, so a throw from Log or from the inner engine leaves the previous state in place
    // and a failed prepare does not make the history busy.
    preparedCode_ = code;
  }
  void AddHistoryEvent(int32_t code, const std::string& caption, uint8_t kind) override {
    Log("AddHistoryEvent", A(code) + "," + caption + "," + A(kind));
    if (inner_) inner_->AddHistoryEvent(code, caption, kind);
    // Any add, cancel or abort ends the busy state, whatever its code; the codes are not compared.
    // If the call throws earlier, the state stays busy.
    preparedCode_.reset();
  }
  void CancelHistoryEvent(int32_t code) override {
    Log("CancelHistoryEvent", A(code));
    if (inner_) inner_->CancelHistoryEvent(code);
    preparedCode_.reset();
  }
  void AbortHistoryEvent(int32_t code) override {
    Log("AbortHistoryEvent", A(code));
    if (inner_) inner_->AbortHistoryEvent(code);
    preparedCode_.reset();
  }
  bool IsHistoryBusy() const override {
    if (busy) return *busy;
    // Without an inner engine, busy means that a prepare has not yet been closed.
    return inner_ ? inner_->IsHistoryBusy() : preparedCode_.has_value();
  }
  HistoryListContent FillHistoryList() const override {
    return inner_ ? inner_->FillHistoryList() : HistoryListContent{{"Open"}, 0};
  }

  int32_t GetDisplayCode() const override {
    if (displayCode) return *displayCode;
    return inner_ ? inner_->GetDisplayCode() : 1;
  }
  int32_t GetViewMode() const override { return inner_ ? inner_->GetViewMode() : viewMode_; }
  void SetViewMode(int32_t mode) override {
    Log("SetViewMode", A(mode));
    // Kept even when forwarding, but GetViewMode reads it only when there is no inner engine.
    viewMode_ = mode;
    if (inner_) inner_->SetViewMode(mode);
  }
  void SetModified() override {
    Fwd("SetModified", "", [&] { inner_->SetModified(); });
  }
  void ResetStrokeCoverage() override {
    Fwd("ResetStrokeCoverage", "", [&] { inner_->ResetStrokeCoverage(); });
  }
  void RecreateOriginalFromOutput() override {
    Fwd("RecreateOriginalFromOutput", "", [&] { inner_->RecreateOriginalFromOutput(); });
  }
  int32_t GetBrushRadius(uint8_t kind) const override {
    // The scripted radius applies to every brush kind.
    if (radius) return *radius;
    return inner_ ? inner_->GetBrushRadius(kind) : 10;
  }
  void SetBrushParams(int32_t r, int32_t h, int32_t o, TColor c, uint8_t k) override {
    Fwd("SetBrushParams", A(r) + "," + A(h) + "," + A(o) + "," + A(c) + "," + A(k),
        [&] { inner_->SetBrushParams(r, h, o, c, k); });
  }
  void SetFixedFaceWidth(int32_t w) override {
    Fwd("SetFixedFaceWidth", A(w), [&] { inner_->SetFixedFaceWidth(w); });
  }

  void PaintBrushAt(int32_t x, int32_t y) override {
    Fwd("PaintBrushAt", P(x, y), [&] { inner_->PaintBrushAt(x, y); });
  }
  void HistoryBrushAt(int32_t x, int32_t y) override {
    Fwd("HistoryBrushAt", P(x, y), [&] { inner_->HistoryBrushAt(x, y); });
  }
  void ColorBrushAt(int32_t x, int32_t y) override {
    Fwd("ColorBrushAt", P(x, y), [&] { inner_->ColorBrushAt(x, y); });
  }
  void AutoColorBrushAt(int32_t x, int32_t y) override {
    Fwd("AutoColorBrushAt", P(x, y), [&] { inner_->AutoColorBrushAt(x, y); });
  }
  void MultiplyColorBrushAt(int32_t x, int32_t y) override {
    Fwd("MultiplyColorBrushAt", P(x, y), [&] { inner_->MultiplyColorBrushAt(x, y); });
  }
  void DodgeBrushAt(int32_t x, int32_t y, int32_t z) override {
    Fwd("DodgeBrushAt", P(x, y) + "," + A(z), [&] { inner_->DodgeBrushAt(x, y, z); });
  }
  void BurnBrushAt(int32_t x, int32_t y, int32_t z) override {
    Fwd("BurnBrushAt", P(x, y) + "," + A(z), [&] { inner_->BurnBrushAt(x, y, z); });
  }
  void SaturateBrushAt(int32_t x, int32_t y) override {
    Fwd("SaturateBrushAt", P(x, y), [&] { inner_->SaturateBrushAt(x, y); });
  }
  void DesaturateBrushAt(int32_t x, int32_t y) override {
    Fwd("DesaturateBrushAt", P(x, y), [&] { inner_->DesaturateBrushAt(x, y); });
  }
  void CloneStampAt(int32_t x, int32_t y, int32_t dx, int32_t dy) override {
    Fwd("CloneStampAt", P(x, y) + "," + P(dx, dy), [&] { inner_->CloneStampAt(x, y, dx, dy); });
  }
  void SelectSimilarColorAt(int32_t x, int32_t y, int32_t t) override {
    Fwd("SelectSimilarColorAt", P(x, y) + "," + A(t), [&] { inner_->SelectSimilarColorAt(x, y, t); });
  }
  void ReprocessBrushAt(int32_t x, int32_t y) override {
    Fwd("ReprocessBrushAt", P(x, y), [&] { inner_->ReprocessBrushAt(x, y); });
  }
  void LineStroke(int32_t x0, int32_t y0, int32_t x1, int32_t y1) override {
    Fwd("LineStroke", P(x0, y0) + "," + P(x1, y1), [&] { inner_->LineStroke(x0, y0, x1, y1); });
  }

  void SelectBrushAt(int32_t x, int32_t y, bool shrink) override {
    Fwd("SelectBrushAt", P(x, y) + "," + A(shrink ? 1 : 0), [&] { inner_->SelectBrushAt(x, y, shrink); });
  }
  void EraseSelectionAt(int32_t x, int32_t y) override {
    Fwd("EraseSelectionAt", P(x, y), [&] { inner_->EraseSelectionAt(x, y); });
  }
  void FillSelectionAt(int32_t x, int32_t y) override {
    Fwd("FillSelectionAt", P(x, y), [&] { inner_->FillSelectionAt(x, y); });
  }
  void SelectAll() override {
    Fwd("SelectAll", "", [&] { inner_->SelectAll(); });
  }
  void ClearSelection() override {
    Fwd("ClearSelection", "", [&] { inner_->ClearSelection(); });
  }
  void ToggleSelection() override {
    Fwd("ToggleSelection", "", [&] { inner_->ToggleSelection(); });
  }
  TRect GetSelectionBounds() const override {
    if (selectionBounds) return *selectionBounds;
    return inner_ ? inner_->GetSelectionBounds() : TRect{};
  }
  TRect GetSelectionBrushRect(int32_t x, int32_t y, int32_t percent) const override {
    // The stand-alone rectangle ignores percent: the point (20,30) gives 15,25,25,35.
    return inner_ ? inner_->GetSelectionBrushRect(x, y, percent) : TRect{x - 5, y - 5, x + 5, y + 5};
  }
  void ClearReprocessMask() override {
    Fwd("ClearReprocessMask", "", [&] { inner_->ClearReprocessMask(); });
  }
  void BeginReprocess() override {
    Fwd("BeginReprocess", "", [&] { inner_->BeginReprocess(); });
  }
  // Recorded only: the document under the tests has no retouch to rebuild.
  void ReprocessStroke(double radius) override { Log("ReprocessStroke", D(radius)); }
  void StoreSelection() override {
    Fwd("StoreSelection", "", [&] { inner_->StoreSelection(); });
  }
  void RestoreSelection() override {
    Fwd("RestoreSelection", "", [&] { inner_->RestoreSelection(); });
  }
  uint8_t SelectionMaskAt(int32_t x, int32_t y) const override { return inner_ ? inner_->SelectionMaskAt(x, y) : 0; }
  TColor PickColorAt(int32_t x, int32_t y) const override {
    if (pickColour) return *pickColour;
    return inner_ ? inner_->PickColorAt(x, y) : 0;
  }

  void InpaintAt(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t o, double t, bool inpaint,
                 THealKind kind) override {
    // Flags are written as 1 or 0 and the kind as a word, for example
    // "InpaintAt(3,4,1,0,80,0.5,1,blemish)". Tests compare this text, so the order and format of
    // the arguments matter.
    Fwd("InpaintAt",
        P(x, y) + "," + P(dx, dy) + "," + A(o) + "," + D(t) + "," + A(inpaint ? 1 : 0) + "," +
            (kind == THealKind::Blemish ? "blemish" : "repair"),
        [&] { inner_->InpaintAt(x, y, dx, dy, o, t, inpaint, kind); });
  }
  void InpaintStroke(std::span<const TPoint> points, int32_t o, double t, bool inpaint) override {
    std::string pts;
    // Points are parted by spaces, since commas already part x from y: (1,2) and (3,4) become
    // "[1,2 3,4]". An empty span gives "[]".
    for (const TPoint& p : points) {
      if (!pts.empty()) pts += ' ';
      pts += P(p.X, p.Y);
    }
    Fwd("InpaintStroke", "[" + pts + "]," + A(o) + "," + D(t) + "," + A(inpaint ? 1 : 0),
        [&] { inner_->InpaintStroke(points, o, t, inpaint); });
  }
  void MoveWarpVector(int32_t px, int32_t py, int32_t x, int32_t y) override {
    Fwd("MoveWarpVector", P(px, py) + "," + P(x, y), [&] { inner_->MoveWarpVector(px, py, x, y); });
  }
  void Desaturate(int32_t target) override {
    Fwd("Desaturate", A(target), [&] { inner_->Desaturate(target); });
  }
  void BeginEffect(int32_t code) override {
    Fwd("BeginEffect", A(code), [&] { inner_->BeginEffect(code); });
  }

  void SetCheckerboard(int32_t zoom) override {
    Log("SetCheckerboard", A(zoom));
    if (inner_) inner_->SetCheckerboard(zoom);
  }
  TRect PaintView(QImage& target, int32_t zoom, TPoint origin, const TRect& client, bool partial, bool smooth,
                  int32_t code, bool useCMS) override {
    // Only partial or full is recorded; zoom, origin and the other arguments are left out. Without
    // an inner engine the target image stays untouched.
    Log("PaintView", std::string(partial ? "partial" : "full"));
    return inner_ ? inner_->PaintView(target, zoom, origin, client, partial, smooth, code, useCMS) : TRect{};
  }
  void BuildViewBuffer(int32_t zoom, TPoint origin, const TRect& client) override {
    // The line holds the zoom alone, so calls that differ only in origin or client rectangle look
    // the same.
    Fwd("BuildViewBuffer", A(zoom), [&] { inner_->BuildViewBuffer(zoom, origin, client); });
  }

 private:
  static std::string A(int64_t v) { return std::to_string(v); }
  // Ten significant digits hide rounding noise: 0.1 + 0.2 is written as "0.3", and 12.0 as "12".
  static std::string D(double v) { return QString::number(v, 'g', 10).toStdString(); }
  static std::string P(int32_t x, int32_t y) { return A(x) + "," + A(y); }
  void Log(const std::string& name, const std::string& args) {
    // Stored before the throw check, so the failing call is the last line in the record.
    calls.push_back(name + "(" + args + ")");
    // The count rises only on a name match, and equality makes the throw happen once.
    if (name == throwName_ && ++throwCount_ == throwAt_) throw std::runtime_error(throwText_);
  }
  template <typename F>
  void Fwd(const std::string& name, const std::string& args, F&& forward) {
    // Logging first means that a scripted throw keeps the call from reaching the inner engine.
    Log(name, args);
    // The callbacks dereference inner_ unchecked and rely on this test.
    if (inner_) forward();
  }

  ICanvasEngine* inner_;
  // Only whether it holds a value is read, not the code itself.
  std::optional<int32_t> preparedCode_;
  int32_t viewMode_ = 1;
  std::string throwName_;
  int throwAt_ = 0;
  int throwCount_ = 0;
  std::string throwText_;
};

}  // namespace vz::testing
