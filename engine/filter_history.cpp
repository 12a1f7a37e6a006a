// The history protocol of the engine: prepare, commit or cancel one edit,
// the memory budget, and the moves through the recorded events.

#include <QDir>
#include <QString>
#include <algorithm>
#include <stdexcept>

#include "engine/layer_codes.h"
#include "engine/my_filter.h"
#include "platform/core/globals.h"

namespace vz {
namespace {

bool IsLayerCode(int32_t code) {
  using namespace layer_code;
  return code == kOutput || code == kOriginal || code == kBackground || code == kJacket || code == kDetail ||
         code == kBase;
}

// Weight per pixel of the event rect for the memory estimate in AddHistoryEvent, which is made
// before the event's buffers exist. That caller skips the estimate for kind 4.
int64_t BudgetBytesPerPixel(uint8_t kind) {
  switch (kind) {
    case 0:
      return 3;
    case 1:
      return 2;
    case 2:
      return 6;
    default:
      return 8;
  }
}

TRect BoundingBox(const TRect& a, const TRect& b) {
  return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
               std::max(a.Bottom, b.Bottom)};
}

// The empty check matters because a QDir built from an empty path means the working directory,
// which would then be deleted with its contents.
void RemoveFolder(const std::string& folder) {
  if (!folder.empty()) QDir(QString::fromStdString(folder)).removeRecursively();
}

// Target becomes an exact copy of Source sharing its planes.
void SharePlanes(const TKelLayer& source, TKelLayer& target) {
  // Without alpha in the source a null plane is passed below, so the target's own alpha is dropped
  // first.
  if (!source.HasAlpha()) target.RemoveAlpha();
  target.AssignPlanes(source.R.Pixels(), source.G.Pixels(), source.B.Pixels(),
                      source.HasAlpha() ? &source.Alpha()->Pixels() : nullptr, source.Width(), source.Height());
  target.SetOffset(source.X(), source.Y());
  target.SetCorners(source.R.Corner1, source.R.Corner2, source.R.Corner3, source.R.Corner4);
}

// One byte per sample, multiplied in 64 bits: 1000 x 800 with alpha gives 3,200,000.
int64_t LayerPlaneBytes(const TKelLayer& layer) {
  return int64_t(layer.Width()) * layer.Height() * (layer.HasAlpha() ? 4 : 3);
}

}  // namespace

// Takes the before copy of what the code names. Only one preparation may be open, and it must end
// through AddHistoryEvent, CancelHistoryEvent or AbortHistoryEvent before the next one starts.
void TMyFilter::PrepareHistoryEvent(int32_t code) {
  THistory& h = history_;
  if (h.Busy) throw std::runtime_error(kErrDoubleCall);
  h.BeforePatch = TBeforePatch();
  if (code == layer_code::kSelection) {
    h.BeforeSelection = *mainSelection_;
  } else if (IsLayerCode(code)) {
    const TKelLayer* layer = LayerByCode(code);
    if (!layer) throw std::runtime_error(kErrUnsupportedPrepare);
    // An exact copy sharing the layer's arrays: the layer detaches on its
    // first write, so the copy keeps the state before the edit.
    TKelLayer& before = h.BeforeLayer;
    if (!layer->HasAlpha()) before.RemoveAlpha();
    before.AssignPlanes(layer->R.Pixels(), layer->G.Pixels(), layer->B.Pixels(),
                        layer->HasAlpha() ? &layer->Alpha()->Pixels() : nullptr, layer->Width(), layer->Height());
    before.SetOffset(layer->X(), layer->Y());
    before.SetCorners(layer->R.Corner1, layer->R.Corner2, layer->R.Corner3, layer->R.Corner4);
  } else if (code == layer_code::kWholeState) {
    // The number is kept so that the commit can name its 'A' folder to match this 'B' folder.
    const int64_t number = h.NextSnapshotNumber();
    const std::string folder = h.MakeSnapshotFolder('B', number);
    try {
      SaveState(folder);
    } catch (...) {
      // PendingBeforeFolder is not set yet, so no later cleanup would find a half-written folder.
      RemoveFolder(folder);
      throw;
    }
    h.PendingBeforeFolder = folder;
    h.PendingSnapshotNumber = number;
  } else {
    throw std::runtime_error(kErrUnsupportedPrepare);
  }
  // Set only after every copy has succeeded: a throw above leaves the history open for another
  // prepare.
  h.Busy = true;
  h.PendingCode = code;
  h.BeforeBackToStep1 = backToStep1_;
}

// The preparation ends without an event: the copies taken at prepare are
// released and a whole-state before folder is removed.
void TMyFilter::EndPrepareWithoutEvent() {
  // Busy and PendingCode are left alone: the callers clear Busy themselves, and CancelHistoryEvent
  // still compares PendingCode afterwards.
  THistory& h = history_;
  // After a whole-state commit the event has taken the folder and the name is empty, so nothing is
  // deleted here.
  RemoveFolder(h.PendingBeforeFolder);
  h.PendingBeforeFolder.clear();
  h.BeforeLayer = TKelLayer();
  h.BeforePatch = TBeforePatch();
  h.BeforeSelection = TKelSelect();
  h.PendingRetouch.reset();
}

// Applies the patch first, so the caller can read the layer on its own. The reference shows the
// prepared state only until EndPrepareWithoutEvent replaces BeforeLayer.
const TKelLayer& TMyFilter::PreparedBefore() {
  history_.ApplyBeforePatch();
  return history_.BeforeLayer;
}

// Planes shared with live layers or other snapshots are counted in full, so this is an upper
// figure rather than extra memory in use. The selection is not counted.
int64_t TRetouchState::PlaneBytes() const {
  return LayerPlaneBytes(Detail) + LayerPlaneBytes(Base) + (HasOutput ? LayerPlaneBytes(Output) : 0);
}

// The layers share planes instead of copying pixels, which relies on a layer detaching at its
// first write.
std::shared_ptr<const TRetouchState> TMyFilter::CaptureRetouchState(bool withOutput) const {
  auto s = std::make_shared<TRetouchState>();
  s->IsSelected = isSelected;
  s->LayersReal = retouchLayersReal_;
  s->Selection = *mainSelection_;
  SharePlanes(*detail_, s->Detail);
  SharePlanes(*base_, s->Base);
  s->HasOutput = withOutput;
  if (withOutput) SharePlanes(*output_, s->Output);
  return s;
}

// Writes into the existing selection and layer objects instead of replacing them, so pointers held
// to them stay valid.
void TMyFilter::RestoreRetouchState(const TRetouchState& state) {
  TKelSelect& sel = *mainSelection_;
  const TKelSelect& from = state.Selection;
  sel.Mask = from.Mask;
  if (const TBoolArray* hard = from.HardMask()) {
    if (!sel.HasHardMask()) sel.AllocateHardMask();
    *sel.HardMask() = *hard;
  } else {
    sel.FreeHardMask();
  }
  sel.HasSelection = from.HasSelection;
  sel.FeatherAmount = from.FeatherAmount;
  SharePlanes(state.Detail, *detail_);
  SharePlanes(state.Base, *base_);
  // A state captured without OP leaves OP alone; for an event on OP itself, the event's own
  // buffers bring it back.
  if (state.HasOutput) SharePlanes(state.Output, *output_);
  isSelected = state.IsSelected;
  retouchLayersReal_ = state.LayersReal;
  SetDisplayedLayer(displayCode_);
  SelectionRestored = true;
  AddDirtyRect(0, 0, width_, height_);
}

// Call it after the prepare and before the edit touches the retouch, since the state is captured
// at this moment as the before side. OP is left out when it is the prepared layer, because the
// event records it anyway.
void TMyFilter::MarkRetouchEvent() {
  THistory& h = history_;
  if (!h.Busy) return;
  h.PendingRetouch = CaptureRetouchState(h.PendingCode != layer_code::kOutput);
}

void TMyFilter::StashOutput() {
  // The first stash wins: later calls keep the older picture until RestoreStashedOutput takes it.
  if (stashedOutput_) return;
  auto stash = std::make_unique<TKelLayer>();
  SharePlanes(*output_, *stash);
  stashedOutput_ = std::move(stash);
}

void TMyFilter::RestoreStashedOutput() {
  if (!stashedOutput_) return;
  // Moved out before the size test, so the stash is used up even when it no longer fits.
  const std::unique_ptr<TKelLayer> stash = std::move(stashedOutput_);
  // A picture turned since (its size changed) has no use for it.
  if (stash->Width() != output_->Width() || stash->Height() != output_->Height()) return;
  SharePlanes(*stash, *output_);
  AddDirtyRect(0, 0, width_, height_);
}

// Drops the oldest undoable events, where size and the budget are in units of 1024 bytes. With a
// budget of 1000 and a size of 1200 the target is 200 * 105 / 100 = 210, so three events of 100
// go. It stops at Top even if the target is not reached.
void TMyFilter::EvictForBudget(int64_t size) {
  THistory& h = history_;
  if (size <= MemoryBudget) return;
  const int64_t excess = (size - MemoryBudget) * 105 / 100;
  int32_t j = 0;
  int64_t sum = 0;
  while (j < h.Top && sum < excess) {
    sum += h.Events[static_cast<std::size_t>(j)]->Size;
    ++j;
  }
  if (j == 0) return;
  // The list's first entry now stands for the state after the last dropped event, so it takes that
  // event's caption.
  h.BaseCaption = h.Events[static_cast<std::size_t>(j - 1)]->Caption;
  for (int32_t i = 0; i < j; ++i) h.Events[static_cast<std::size_t>(i)].reset();
  for (int32_t i = j; i < h.Mark; ++i)
    h.Events[static_cast<std::size_t>(i - j)] = std::move(h.Events[static_cast<std::size_t>(i)]);
  // Right only while Mark equals Top, which AddHistoryEvent ensures by cutting the redo tail
  // before it calls this.
  h.Top = h.Mark - j;
  h.Mark = h.Top;
}

void TMyFilter::AddHistoryEvent(int32_t code, const std::string& caption, uint8_t kind) {
  THistory& h = history_;
  h.Busy = false;
  // Whatever happens below, the preparation is over.
  struct EndGuard {
    TMyFilter* f;
    // Runs on every exit, early returns and exceptions included, so the before copies are not kept
    // past the commit.
    ~EndGuard() { f->EndPrepareWithoutEvent(); }
  } endGuard{this};

  TKelLayer* live = IsLayerCode(code) ? LayerByCode(code) : nullptr;
  // A retouch commit is recorded even when only its retouch state changed:
  // one pixel of the layer stands for the layer's part.
  if (historyRect_.IsEmpty() && h.PendingRetouch && live && code == h.PendingCode)
    historyRect_ = TRect{live->X(), live->Y(), live->X() + 1, live->Y() + 1};
  // Nothing was changed: no event is made, the code is not compared and the redo events survive.
  if (historyRect_.IsEmpty()) return;
  if (code != h.PendingCode) throw std::runtime_error(kErrAddDifference);

  // A new edit makes the undone events unreachable, so they are freed before the budget is worked
  // out.
  for (int32_t i = h.Top; i < h.Mark; ++i) h.Events[static_cast<std::size_t>(i)].reset();
  h.Mark = h.Top;

  if (kind != 4 && code != layer_code::kWholeState) {
    const int64_t area = historyRect_.Width() * historyRect_.Height();
    // For example, 1,000,000 pixels of kind 2 give 6,000,000 / 1024 = 5859 when no heap figure is
    // supplied.
    EvictForBudget((area * BudgetBytesPerPixel(kind) + (heapFigure_ ? heapFigure_() : 0)) / 1024);
  }

  bool sizeChanged = false;
  if (code == layer_code::kSelection) {
    const TKelSelect& sel = *mainSelection_;
    historyRect_ = ClampToArea(historyRect_, sel.X(), sel.Y(), sel.Width(), sel.Height());
  } else if (live) {
    const TKelLayer& before = h.BeforeLayer;
    const TRect box = BoundingBox(live->Area(), before.Area());
    sizeChanged = live->Width() != before.Width() || live->Height() != before.Height();
    // A resize cannot be undone from a part, so the rect becomes the box around both extents: 100
    // x 100 cut to 60 x 80 at the same corner records 100 x 100.
    historyRect_ = sizeChanged ? box : Intersect(historyRect_, box);
  } else if (code == layer_code::kWholeState) {
    historyRect_ = ClampToArea(historyRect_, 0, 0, width_, height_);
  }
  if (historyRect_.IsEmpty()) {
    vz::ResetRect(historyRect_);
    return;
  }

  std::unique_ptr<TEvent> ev;
  if (code == layer_code::kWholeState) {
    // The pixels live in the two state folders, so the rect is only nominal and HasData is set by
    // hand.
    ev = std::make_unique<TEvent>(TRect{0, 0, 1, 1}, caption, 4, code);
    ev->HasData = true;
  } else {
    if (live && sizeChanged && kind == 1) kind = 3;  // a kind-1 buffer cannot restore a whole layer
    ev = std::make_unique<TEvent>(historyRect_, caption, kind, code);
  }

  if (live) {
    TEvent::CaptureLayer(ev->Before, historyRect_, h.BeforeLayer, &h.BeforePatch);
    TEvent::CaptureLayer(ev->After, historyRect_, *live);
    // Both sides get the current flag, as a layer event does not record a selection change;
    // RestoreBuffer itself reads the flag only for selection events.
    ev->Before.HasSelection = mainSelection_->HasSelection;
    ev->After.HasSelection = mainSelection_->HasSelection;
  } else if (code == layer_code::kSelection) {
    TEvent::CaptureSelection(ev->Before, historyRect_, h.BeforeSelection);
    ev->Before.HasSelection = h.BeforeSelection.HasSelection;
    TEvent::CaptureSelection(ev->After, historyRect_, *mainSelection_);
    ev->After.HasSelection = mainSelection_->HasSelection;
  } else if (code == layer_code::kWholeState) {
    ev->Before.StateFolder = h.PendingBeforeFolder;
    h.PendingBeforeFolder.clear();  // the event owns it now
    ev->After.StateFolder = h.MakeSnapshotFolder('A', h.PendingSnapshotNumber);
    SaveState(ev->After.StateFolder);
  } else {
    throw std::runtime_error(kErrUnsupportedAdd);
  }
  ev->After.BackToStep1 = backToStep1_;
  ev->Before.BackToStep1 = h.BeforeBackToStep1;
  ev->ComputeSize();
  if (h.PendingRetouch && live) {
    ev->RetouchBefore = h.PendingRetouch;
    // The after state holds OP exactly when the before state does, so undo and redo restore the
    // same set of layers.
    ev->RetouchAfter = CaptureRetouchState(h.PendingRetouch->HasOutput);
    ev->Size += (ev->RetouchBefore->PlaneBytes() + ev->RetouchAfter->PlaneBytes()) / 1024;
  }

  const int32_t slotCount = h.SlotCount();
  // All slots are in use: the oldest event is dropped and the rest move down by one. With 20
  // slots, Top goes from 20 to 19 and the new event fills slot 19.
  if (h.Top == slotCount) {
    h.BaseCaption = h.Events[0]->Caption;
    h.Events[0].reset();
    for (int32_t i = 1; i < slotCount; ++i)
      h.Events[static_cast<std::size_t>(i - 1)] = std::move(h.Events[static_cast<std::size_t>(i)]);
    h.Top = slotCount - 1;
  }
  h.Events[static_cast<std::size_t>(h.Top)] = std::move(ev);
  ++h.Top;
  h.Mark = h.Top;
  vz::ResetRect(historyRect_);
}

// Ends the preparation without putting anything back; AbortHistoryEvent does the restoring. The
// codes are compared only if a changed area was recorded.
void TMyFilter::CancelHistoryEvent(int32_t code) {
  THistory& h = history_;
  h.Busy = false;
  EndPrepareWithoutEvent();
  if (historyRect_.IsEmpty()) return;
  if (code != h.PendingCode) throw std::runtime_error(kErrCancelDifference);
  vz::ResetRect(historyRect_);
}

// Restores the prepared state and then cancels. The argument is ignored in favour of PendingCode,
// so the comparison in CancelHistoryEvent cannot fail.
void TMyFilter::AbortHistoryEvent(int32_t) {
  THistory& h = history_;
  if (!h.Busy) return;
  const int32_t code = h.PendingCode;
  // Goes first so that, for an event on HP or LM, the copy taken at prepare has the last word.
  if (h.PendingRetouch) RestoreRetouchState(*h.PendingRetouch);
  if (code == layer_code::kSelection) {
    TKelSelect& sel = *mainSelection_;
    const TKelSelect& before = h.BeforeSelection;
    sel.Mask = before.Mask;
    if (const TBoolArray* hard = before.HardMask()) {
      if (!sel.HasHardMask()) sel.AllocateHardMask();
      *sel.HardMask() = *hard;
    } else {
      sel.FreeHardMask();
    }
    sel.HasSelection = before.HasSelection;
    sel.FeatherAmount = before.FeatherAmount;
  } else if (TKelLayer* live = IsLayerCode(code) ? LayerByCode(code) : nullptr) {
    const TKelLayer& before = PreparedBefore();
    if (!before.HasAlpha()) live->RemoveAlpha();
    live->AssignPlanes(before.R.Pixels(), before.G.Pixels(), before.B.Pixels(),
                       before.HasAlpha() ? &before.Alpha()->Pixels() : nullptr, before.Width(), before.Height());
    live->SetOffset(before.X(), before.Y());
    live->SetCorners(before.R.Corner1, before.R.Corner2, before.R.Corner3, before.R.Corner4);
  } else if (code == layer_code::kWholeState && !h.PendingBeforeFolder.empty()) {
    // Must come before the cancel below, which deletes this folder.
    LoadState(h.PendingBeforeFolder);
  }
  // Set after LoadState, so the value noted at prepare prevails.
  backToStep1_ = h.BeforeBackToStep1;
  // The cancel resets historyRect_, so the area is marked for repainting first.
  if (!historyRect_.IsEmpty()) AddDirtyRect(historyRect_);
  CancelHistoryEvent(code);
}

void TMyFilter::RestoreBuffer(const TEvent& event, const TEventBufferSpace& buffer) {
  const int32_t code = event.LayerCode;
  if (code == layer_code::kSelection) {
    mainSelection_->HasSelection = buffer.HasSelection;
    TEvent::RestoreSelection(buffer, *mainSelection_);
    SelectionRestored = true;
  } else if (code == layer_code::kWholeState) {
    LoadState(buffer.StateFolder);
    RetouchParamsReloaded = true;
    StateReloaded = true;
  } else {
    TKelLayer* layer = IsLayerCode(code) ? LayerByCode(code) : nullptr;
    if (!layer) throw std::runtime_error(kErrUnsupportedPrepare);
    TEvent::RestoreLayer(buffer, *layer);
  }
}

// Top counts the applied events and Mark the recorded ones. With Top 3 and Mark 5, undo restores
// the before side of slot 2 and redo the after side of slot 3. A larger n simply stops at either
// end.
void TMyFilter::MoveHistory(int32_t n, bool undo) {
  THistory& h = history_;
  vz::ResetRect(paintRect_);
  SelectionRestored = false;
  while (n > 0 && (undo ? h.Top >= 1 : h.Top < h.Mark)) {
    const TEvent& ev = *h.Events[static_cast<std::size_t>(undo ? h.Top - 1 : h.Top)];
    const TEventBufferSpace& buffer = undo ? ev.Before : ev.After;
    RestoreBuffer(ev, buffer);
    if (ev.RetouchBefore && ev.RetouchAfter) RestoreRetouchState(undo ? *ev.RetouchBefore : *ev.RetouchAfter);
    // Moved only after the restore, so a throw leaves the position at the event that failed.
    h.Top += undo ? -1 : 1;
    if (ev.HasData)
      AddDirtyRect(ev.Rect);
    else
      AddDirtyRect(0, 0, width_, height_);
    backToStep1_ = buffer.BackToStep1;
    // The margin of one pixel per side is added for each step, not once per move.
    paintRect_.Left -= 1;
    paintRect_.Top -= 1;
    paintRect_.Right += 1;
    paintRect_.Bottom += 1;
    vz::ResetRect(historyRect_);
    --n;
  }
  vz::ResetRect(pendingRect_);
}

void TMyFilter::Undo(int32_t n) { MoveHistory(n, true); }
void TMyFilter::Redo(int32_t n) { MoveHistory(n, false); }

void TMyFilter::GoToHistoryEntry(int32_t index) {
  // The index counts events from 0, and -1 is the base state. With Top 5 and index 2, d is 2, and
  // two undos leave Top at 3.
  const int32_t d = history_.Top - index - 1;
  if (d > 0)
    Undo(d);
  else if (d < 0)
    Redo(-d);
  // Makes the next UpdateRetouchPreview rebuild both retouch layers, whatever its other flags say.
  if (d != 0) Globals().RetouchRebuildAll = true;
}

HistoryListContent TMyFilter::FillHistoryList() const {
  HistoryListContent list;
  list.Captions.push_back(history_.BaseCaption);
  for (int32_t i = 0; i < history_.Mark; ++i)
    list.Captions.push_back(history_.Events[static_cast<std::size_t>(i)]->Caption);
  // The base caption is entry 0, so Top points at the last applied event; undone events stay
  // listed after it.
  list.Selected = history_.Top;
  return list;
}

void TMyFilter::setHistoryLimit(int32_t n) {
  THistory& h = history_;
  if (h.Busy) throw std::runtime_error(kErrLimitBusy);
  // The configured maximum counts as at least 1, so it cannot itself bring the limit to zero; a
  // requested n of zero or less is ignored below.
  n = std::min(n, std::max(1, Globals().UnlimitedHistoryLength));
  const int32_t slotCount = h.SlotCount();
  if (n <= 0 || n == slotCount) return;
  if (n > slotCount) {
    h.Events.resize(static_cast<std::size_t>(n));
  } else if (n < h.Top) {
    // The newest n applied events are kept and the redo tail goes. From Top 8 and Mark 9 to a
    // limit of 5, d is 3: slots 0 to 2 and 8 are freed, 3 to 7 move to 0 to 4, and Top and Mark
    // become 5.
    const int32_t d = h.Top - n;
    h.BaseCaption = h.Events[static_cast<std::size_t>(d - 1)]->Caption;
    for (int32_t i = 0; i < d; ++i) h.Events[static_cast<std::size_t>(i)].reset();
    for (int32_t i = h.Top; i < h.Mark; ++i) h.Events[static_cast<std::size_t>(i)].reset();
    for (int32_t i = 0; i < n; ++i)
      h.Events[static_cast<std::size_t>(i)] = std::move(h.Events[static_cast<std::size_t>(i + d)]);
    h.Events.resize(static_cast<std::size_t>(n));
    h.Top = n;
    h.Mark = h.Top;
  } else {
    // Every applied event still fits, so only redo events can be lost and Top stays.
    h.Events.resize(static_cast<std::size_t>(n));  // frees slotCount n and above
    h.Mark = std::min(h.Mark, n);
  }
}

}  // namespace vz
