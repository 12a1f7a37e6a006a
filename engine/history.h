#pragma once
// The undo and redo history of one document.
//
// An event keeps, for one layer or selection, only the changed rectangle
// before and after the edit, clipped separately to each side's element,
// together with that side's offset, size, corner points, alpha presence and
// flags. Capture and restore copy one contiguous column segment per plane
// and column; a rectangle that covers a plane whole shares the plane's array
// (copy on write) instead of copying it. A whole-state event keeps two state
// folders on disk instead of pixels.
//
// THistory holds the slots and the copies taken at PrepareHistoryEvent; the
// engine (TMyFilter) runs the protocol and the moves through it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/rect.h"
#include "raster/arrays.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"

class QTemporaryDir;

namespace vz {

// One side (before or after) of an event.
struct TEventBufferSpace {
  TPixelArray Planes[4];  // R, G, B, alpha; a selection keeps its mask in Planes[0]
  TBoolArray HardMask;    // selections with a hard mask only
  bool HasSelection = false;
  bool AlphaPresent = false;
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  TRect Rect;         // the captured rectangle after clipping to the source
  TPoint Corners[4];  // Corner1..Corner4 of the source's red plane
  uint8_t Kind = 0;
  std::string StateFolder;  // whole-state events
  bool BackToStep1 = false;
};

// The retouch state that a retouch commit's event keeps on each side: the
// main selection, isSelected, whether the retouch layers are real, the two
// retouch layers and, when the prepared layer is not the output, the output.
// The layers share their planes with the live ones (copy on write).
struct TRetouchState {
  bool IsSelected = false;
  bool LayersReal = false;
  TKelSelect Selection;
  TKelLayer Detail;
  TKelLayer Base;
  bool HasOutput = false;
  TKelLayer Output;
  // The bytes of the layers' planes.
  int64_t PlaneBytes() const;
};

// The before-state of a rectangle of the prepared layer's colour planes,
// kept when an edit writes that rectangle in place instead of detaching the
// layer from BeforeLayer: BeforeLayer's colour planes then hold the edited
// bytes inside Rect (and the bytes before the edit everywhere else), these
// planes the bytes before the edit inside Rect.
struct TBeforePatch {
  TRect Rect;             // image coordinates; empty when there is none
  TPixelArray Planes[3];  // R, G, B over Rect
  bool Active() const { return !Rect.IsEmpty(); }
};

class TEvent {
 public:
  // Throws std::runtime_error("TEvent: Unsupported Layer") for a kind above 4.
  TEvent(const TRect& rect, std::string caption, uint8_t kind, int32_t code);
  ~TEvent();  // removes the event's state folders
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  TEventBufferSpace Before;
  TEventBufferSpace After;
  bool HasData = true;
  TRect Rect;
  uint8_t LayerCode = 0;
  int64_t Size = 0;  // KB
  std::string Caption;
  uint8_t Kind = 0;
  // A retouch commit's extra state (both set or both null).
  std::shared_ptr<const TRetouchState> RetouchBefore;
  std::shared_ptr<const TRetouchState> RetouchAfter;

  // Patch (optional) stands for the layer's colour bytes inside its rectangle.
  static void CaptureLayer(TEventBufferSpace& buffer, const TRect& rect, const TKelLayer& layer,
                           const TBeforePatch* patch = nullptr);
  static void CaptureSelection(TEventBufferSpace& buffer, const TRect& rect, const TKelSelect& selection);
  // Throws std::runtime_error when a whole-plane replacement would get a
  // partial capture (never expected).
  static void RestoreLayer(const TEventBufferSpace& buffer, TKelLayer& layer);
  static void RestoreSelection(const TEventBufferSpace& buffer, TKelSelect& selection);

  // The event's size in KB from its two captured rectangles.
  void ComputeSize();
};

class THistory {
 public:
  THistory(int32_t width, int32_t height);
  ~THistory();
  THistory(const THistory&) = delete;
  THistory& operator=(const THistory&) = delete;

  // Raises "Clear History while processing!!" when busy.
  void Clear();
  // Clear, then the image size swaps.
  void ResetForRotation();

  int32_t SlotCount() const { return static_cast<int32_t>(Events.size()); }
  // HistoryLimit clamped as the history uses it.
  static int32_t LimitSlots();

  // A fresh snapshot folder "<private temp>/<prefix><n>/" (made on disk);
  // raises "Cannot create " + folder on failure.
  std::string MakeSnapshotFolder(char prefix, int64_t number);
  int64_t NextSnapshotNumber() { return ++snapshotCounter_; }

  std::vector<std::unique_ptr<TEvent>> Events;  // the slots
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Mark = 0;
  int32_t Top = 0;
  TKelLayer BeforeLayer;     // shares the prepared layer's planes
  TBeforePatch BeforePatch;  // BeforeLayer's colour bytes inside its rectangle
  // Writes the patch into BeforeLayer's own planes and drops it.
  void ApplyBeforePatch();
  // Grows the patch to hold Rect (image coordinates, inside Live's colour
  // planes) as well, from Live's bytes: Live is the prepared layer, about to
  // write Rect in place, and holds the bytes before the edit outside the
  // patch.
  void GrowBeforePatch(const TKelLayer& live, const TRect& rect);
  TKelSelect BeforeSelection;  // copy of the main selection (code 0)
  int32_t PendingCode = 0;
  bool Busy = false;
  std::string BaseCaption;
  bool BeforeBackToStep1 = false;
  std::string PendingBeforeFolder;                      // whole-state prepare
  std::shared_ptr<const TRetouchState> PendingRetouch;  // MarkRetouchEvent
  int64_t PendingSnapshotNumber = 0;

 private:
  std::unique_ptr<QTemporaryDir> snapshotRoot_;
  int64_t snapshotCounter_ = 0;
};

// Errors of the history.
inline constexpr const char* kErrDoubleCall = "PrepareHistoryEvent: Double call to this function";
inline constexpr const char* kErrUnsupportedPrepare = "prepareHistoryTEvent: Unsupported Layer";
inline constexpr const char* kErrAddDifference = "AddHistoryEvent: Difference Layer try to record history";
inline constexpr const char* kErrCancelDifference = "Cancel HistoryEvent: Difference Layer try to record history";
inline constexpr const char* kErrUnsupportedAdd = "addHistoryTEvent: Unsupported Layer";
inline constexpr const char* kErrUnsupportedKind = "TEvent: Unsupported Layer";
inline constexpr const char* kErrClearBusy = "Clear History while processing!!";
inline constexpr const char* kErrLimitBusy = "setHistoryLimit: called while processing history";

}  // namespace vz
