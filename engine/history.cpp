/*
 * Captures the pixels of layers and selections around an edit and writes them back for undo and
 * redo. An event holds a before and an after buffer, whose kind decides which planes are captured
 * and restored; a capture of a whole plane shares its pixel array, while a smaller rectangle is
 * copied. The history owns the event slots, the before-state of the running edit and a patch of
 * old colour bytes. The patch must grow before the live layer is written in place, and is then
 * either merged into the before-layer or overlaid during a capture. Planes are column-major
 * throughout, so rectangles are copied as vertical segments.
 */
#include "engine/history.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/core/globals.h"
#include "platform/core/texts.h"

namespace vz {
namespace {

TRect ClipToArea(const TRect& rect, int32_t left, int32_t top, int32_t width, int32_t height) {
  return ClampToArea(rect, left, top, width, height);
}

// Equality with the bounds is what lets capture and restore pass a pixel array along instead of
// copying bytes.
bool CoversWhole(const TRect& rect, const TChannel& plane) { return rect == plane.Bounds(); }

// Copies the column segments of Rect (image coordinates, inside the plane)
// into a new array of the rectangle's size.
TPixelArray CopyPlaneRect(const TChannel& plane, const TRect& rect) {
  const int32_t w = static_cast<int32_t>(rect.Width());
  const int32_t h = static_cast<int32_t>(rect.Height());
  TPixelArray out(w, h);
  uint8_t* dst = out.MutableData();
  const std::size_t ph = static_cast<std::size_t>(plane.Height());
  // The offset is counted from the plane's own corner. With the plane at (10, 0) and 100 high, a
  // rectangle starting at (12, 5) begins at 2 * 100 + 5 = 205. Nothing is clipped here, so the
  // caller must pass a rectangle inside the plane.
  const uint8_t* src = plane.Data() + static_cast<std::size_t>(rect.Left - plane.Left()) * ph +
                       static_cast<std::size_t>(rect.Top - plane.Top());
  for (int32_t x = 0; x < w; ++x, dst += h, src += ph) std::memcpy(dst, src, static_cast<std::size_t>(h));
  return out;
}

// The same; the whole plane is shared.
TPixelArray CapturePlane(const TChannel& plane, const TRect& rect) {
  if (CoversWhole(rect, plane)) return plane.Pixels();
  return CopyPlaneRect(plane, rect);
}

// Copies the part of From (an array over FromRect) that lies in Rect into To
// (an array over ToRect), column segment by column segment.
void CopyOverlap(const TPixelArray& from, const TRect& fromRect, uint8_t* to, const TRect& toRect, const TRect& rect) {
  // Clipping to all three rectangles keeps both the read and the write inside their arrays, so
  // callers may pass rectangles that overlap in part or not at all.
  const TRect c = Intersect(Intersect(fromRect, toRect), rect);
  if (c.IsEmpty()) return;
  const std::size_t fh = static_cast<std::size_t>(from.Height()), th = static_cast<std::size_t>(toRect.Height());
  const std::size_t len = static_cast<std::size_t>(c.Height());
  for (int32_t x = c.Left; x < c.Right; ++x)
    std::memcpy(
        to + static_cast<std::size_t>(x - toRect.Left) * th + static_cast<std::size_t>(c.Top - toRect.Top),
        from.Data() + static_cast<std::size_t>(x - fromRect.Left) * fh + static_cast<std::size_t>(c.Top - fromRect.Top),
        len);
}

// Rect of the plane as it was before the edit: the plane's bytes, the
// patch's inside the patch's rectangle (always a copy then).
TPixelArray CapturePatchedPlane(const TChannel& plane, const TRect& rect, const TPixelArray& patch,
                                const TRect& patchRect) {
  // Without overlap the plane's own bytes are already the old ones and may be shared. With overlap
  // a private copy is needed, since the patch is written into it and must not reach the live
  // plane.
  if (Intersect(rect, patchRect).IsEmpty()) return CapturePlane(plane, rect);
  TPixelArray out = CopyPlaneRect(plane, rect);
  CopyOverlap(patch, patchRect, out.MutableData(), rect, rect);
  return out;
}

// Writes a captured array back into Rect of the plane (Rect inside the plane
// and of the array's size); the whole plane adopts the array.
void RestorePlane(TChannel& plane, const TPixelArray& data, const TRect& rect) {
  // The array's size is checked as well as the rectangle, because adopting an array of another
  // size would change the plane's geometry.
  if (CoversWhole(rect, plane) && data.Width() == plane.Width() && data.Height() == plane.Height()) {
    plane.AssignPixels(data);
    return;
  }
  const int32_t w = static_cast<int32_t>(rect.Width());
  const int32_t h = static_cast<int32_t>(rect.Height());
  if (w <= 0 || h <= 0) return;
  const std::size_t ph = static_cast<std::size_t>(plane.Height());
  uint8_t* dst = plane.MutableData() + static_cast<std::size_t>(rect.Left - plane.Left()) * ph +
                 static_cast<std::size_t>(rect.Top - plane.Top());
  const uint8_t* src = data.Data();
  const std::size_t dh = static_cast<std::size_t>(data.Height());
  // Source and destination advance by different heights: the array is as high as the rectangle,
  // the plane usually higher.
  for (int32_t x = 0; x < w; ++x, dst += ph, src += dh) std::memcpy(dst, src, static_cast<std::size_t>(h));
}

}  // namespace

// ---------------------------------------------------------------- TEvent

TEvent::TEvent(const TRect& rect, std::string caption, uint8_t kind, int32_t code)
    : HasData(kind != 4), Rect(rect), LayerCode(static_cast<uint8_t>(code)), Caption(std::move(caption)), Kind(kind) {
  if (kind > 4) throw std::runtime_error(kErrUnsupportedKind);
  // Capture and restore read the kind from the buffer they are given, so both buffers must carry
  // the event's kind.
  Before.Kind = kind;
  After.Kind = kind;
}

// The event owns its snapshot folders on disk: destroying it deletes them with their contents. An
// empty name means there is no folder.
TEvent::~TEvent() {
  for (const std::string* folder : {&Before.StateFolder, &After.StateFolder})
    if (!folder->empty()) QDir(QString::fromStdString(*folder)).removeRecursively();
}

// Estimates the size in units of 1024 bytes from the captured rectangles, so both buffers must be
// filled first. Kind 2 counts three planes: 1024 x 1024 pixels before and after give 3 * 2097152 /
// 1024 = 6144. Kind 0 counts one byte per pixel plus an eighth. Integer division turns a very
// small capture into 0.
void TEvent::ComputeSize() {
  const int64_t a1 = Before.Rect.Width() * Before.Rect.Height();
  const int64_t a2 = After.Rect.Width() * After.Rect.Height();
  switch (Kind) {
    case 0:
      Size = (a1 + a2 + a1 / 8 + a2 / 8) / 1024;
      break;
    case 1:
      Size = (a1 + a2) / 1024;
      break;
    case 2:
      Size = 3 * (a1 + a2) / 1024;
      break;
    case 3:
      Size = 4 * (a1 + a2) / 1024;
      break;
    default:
      Size = 0;
      break;
  }
}

// Records the layer's full geometry beside the clipped rectangle, because RestoreLayer compares
// the sizes to tell whether the layer was resized in between. An active patch supplies the colour
// bytes from before the edit; without one the layer's present bytes are taken.
void TEvent::CaptureLayer(TEventBufferSpace& buffer, const TRect& rect, const TKelLayer& layer,
                          const TBeforePatch* patch) {
  buffer.Left = layer.X();
  buffer.Top = layer.Y();
  buffer.Width = layer.Width();
  buffer.Height = layer.Height();
  buffer.Rect = ClipToArea(rect, layer.X(), layer.Y(), layer.Width(), layer.Height());
  buffer.Corners[0] = layer.R.Corner1;
  buffer.Corners[1] = layer.R.Corner2;
  buffer.Corners[2] = layer.R.Corner3;
  buffer.Corners[3] = layer.R.Corner4;
  // Planes of an earlier capture are dropped first, so those the kind does not use stay empty.
  for (TPixelArray& p : buffer.Planes) p = TPixelArray();
  const uint8_t kind = buffer.Kind;
  if (kind == 2 || kind == 3) {
    const TChannel* colour[3] = {&layer.R, &layer.G, &layer.B};
    for (int i = 0; i < 3; ++i)
      buffer.Planes[i] = patch != nullptr && patch->Active()
                             ? CapturePatchedPlane(*colour[i], buffer.Rect, patch->Planes[i], patch->Rect)
                             : CapturePlane(*colour[i], buffer.Rect);
  }
  // A false flag lets a restore of kind 1 or 3 remove an alpha plane that the edit added.
  buffer.AlphaPresent = false;
  if ((kind == 1 || kind == 3) && layer.HasAlpha()) {
    buffer.AlphaPresent = true;
    // The patch holds colour planes, so alpha is taken straight from the layer.
    buffer.Planes[3] = CapturePlane(*layer.Alpha(), buffer.Rect);
  }
}

void TEvent::CaptureSelection(TEventBufferSpace& buffer, const TRect& rect, const TKelSelect& selection) {
  buffer.Left = selection.X();
  buffer.Top = selection.Y();
  buffer.Width = selection.Width();
  buffer.Height = selection.Height();
  const TRect area = ClipToArea(rect, selection.X(), selection.Y(), selection.Width(), selection.Height());
  // The mask plane normally covers the area exactly; clip to it as well.
  buffer.Rect = Intersect(area, selection.Mask.Bounds());
  for (TPixelArray& p : buffer.Planes) p = TPixelArray();
  // The selection's mask uses the first plane slot; RestoreSelection reads it from there.
  buffer.Planes[0] = CapturePlane(selection.Mask, buffer.Rect);
  // An empty array records that the selection had no hard mask.
  buffer.HardMask = TBoolArray();
  if (const TBoolArray* hard = selection.HardMask()) {
    const int32_t w = static_cast<int32_t>(buffer.Rect.Width());
    const int32_t h = static_cast<int32_t>(buffer.Rect.Height());
    buffer.HardMask = TBoolArray(w, h);
    // Hard-mask positions are plane coordinates; outside the hard mask reads False.
    const int32_t py0 = buffer.Rect.Top - selection.Y();
    // The rows j0 to j1 are those the hard mask really has. With py0 = -3, h = 10 and a hard mask
    // 5 high, j0 is 3 and j1 is 8, so five values are copied starting at its row 0.
    const int32_t j0 = std::clamp(-py0, 0, h);
    const int32_t j1 = std::clamp(hard->Height() - py0, j0, h);
    for (int32_t i = 0; i < w && j1 > j0; ++i) {
      const int32_t px = buffer.Rect.Left + i - selection.X();
      if (px < 0 || px >= hard->Width()) continue;
      std::memcpy(buffer.HardMask[static_cast<std::size_t>(i)] + j0, (*hard)[static_cast<std::size_t>(px)] + py0 + j0,
                  static_cast<std::size_t>(j1 - j0));
    }
  }
}

void TEvent::RestoreLayer(const TEventBufferSpace& buffer, TKelLayer& layer) {
  // The offset comes first, as the clipping below uses the layer's position and the captured
  // rectangle is in image coordinates.
  layer.SetOffset(buffer.Left, buffer.Top);
  const uint8_t kind = buffer.Kind;
  const bool colour = kind == 2 || kind == 3;
  const bool alphaKind = kind == 1 || kind == 3;
  if (colour || alphaKind) {
    // With the size unchanged, just the captured rectangle is written. A resized layer needs its
    // colour planes replaced as a whole, which a capture of kind 1 cannot supply; it then restores
    // offset and corners alone.
    if (buffer.Width == layer.Width() && buffer.Height == layer.Height()) {
      const TRect rect = ClipToArea(buffer.Rect, layer.X(), layer.Y(), layer.Width(), layer.Height());
      if (colour) {
        RestorePlane(layer.R, buffer.Planes[0], rect);
        RestorePlane(layer.G, buffer.Planes[1], rect);
        RestorePlane(layer.B, buffer.Planes[2], rect);
      }
      if (alphaKind) {
        if (buffer.AlphaPresent) {
          // The plane must exist before the captured rectangle can be written into it.
          if (!layer.HasAlpha()) layer.AddAlpha();
          RestorePlane(*layer.Alpha(), buffer.Planes[3], rect);
        } else {
          layer.RemoveAlpha();
        }
      }
    } else if (colour) {
      // The sums are formed in 64 bits, so adding offset and size cannot overflow before the cast.
      const TRect full{buffer.Left, buffer.Top, static_cast<int32_t>(int64_t(buffer.Left) + buffer.Width),
                       static_cast<int32_t>(int64_t(buffer.Top) + buffer.Height)};
      // A partial rectangle cannot fill planes of another size, so the restore stops before any
      // plane is replaced.
      if (buffer.Rect != full) throw std::runtime_error("RestoreLayer: partial capture of a resized layer");
      // Read before RemoveAlpha below, which would lose the answer.
      const bool hadAlpha = layer.HasAlpha();
      const bool withAlpha = kind == 3 && buffer.AlphaPresent;
      if (!withAlpha) layer.RemoveAlpha();
      layer.AssignPlanes(buffer.Planes[0], buffer.Planes[1], buffer.Planes[2], withAlpha ? &buffer.Planes[3] : nullptr,
                         buffer.Width, buffer.Height);
      layer.SetOffset(buffer.Left, buffer.Top);
      // Kind 2 records nothing about alpha, so a layer that had an alpha plane gets one again at
      // the restored size.
      if (kind == 2 && hadAlpha) layer.AddAlpha();
    }
  }
  layer.SetCorners(buffer.Corners[0], buffer.Corners[1], buffer.Corners[2], buffer.Corners[3]);
}

void TEvent::RestoreSelection(const TEventBufferSpace& buffer, TKelSelect& selection) {
  TRect rect = ClipToArea(buffer.Rect, selection.X(), selection.Y(), selection.Width(), selection.Height());
  rect = Intersect(rect, selection.Mask.Bounds());
  if (rect.IsEmpty() || rect != buffer.Rect) {
    // The selection no longer covers what was captured (never expected for
    // the main selection, whose size is fixed); restore the part it covers.
    if (rect.IsEmpty()) return;
  }
  // The distance from the captured corner to the restored one, used to index the buffer. A capture
  // from column 10 restored from column 14 skips its first four columns.
  const int32_t dx = rect.Left - buffer.Rect.Left;
  const int32_t dy = rect.Top - buffer.Rect.Top;
  const int32_t w = static_cast<int32_t>(rect.Width());
  const int32_t h = static_cast<int32_t>(rect.Height());
  // A full match goes through RestorePlane, which can adopt the captured array; a reduced
  // rectangle has to be copied from inside it.
  if (rect == buffer.Rect) {
    RestorePlane(selection.Mask, buffer.Planes[0], rect);
  } else {
    const std::size_t ph = static_cast<std::size_t>(selection.Mask.Height());
    const std::size_t bh = static_cast<std::size_t>(buffer.Planes[0].Height());
    uint8_t* dst = selection.Mask.MutableData();
    for (int32_t i = 0; i < w; ++i)
      std::memcpy(dst + static_cast<std::size_t>(rect.Left + i - selection.Mask.Left()) * ph +
                      static_cast<std::size_t>(rect.Top - selection.Mask.Top()),
                  buffer.Planes[0].Data() + static_cast<std::size_t>(dx + i) * bh + static_cast<std::size_t>(dy),
                  static_cast<std::size_t>(h));
  }
  TBoolArray* hard = selection.HardMask();
  if (hard && !buffer.HardMask.Empty()) {
    for (int32_t i = 0; i < w; ++i) {
      // The hard mask is indexed from the selection's corner, not in image coordinates, and
      // positions outside it are skipped.
      const int32_t px = rect.Left + i - selection.X();
      if (px < 0 || px >= hard->Width()) continue;
      for (int32_t j = 0; j < h; ++j) {
        const int32_t py = rect.Top + j - selection.Y();
        if (py < 0 || py >= hard->Height()) continue;
        (*hard)[static_cast<std::size_t>(px)][py] = buffer.HardMask[static_cast<std::size_t>(dx + i)][dy + j];
      }
    }
  }
}

// ---------------------------------------------------------------- THistory

int32_t THistory::LimitSlots() {
  // A negative limit means the unlimited length, itself at least 1. With an unlimited length of
  // 100, a limit of -1 gives 100, 0 gives 1 and 500 gives 100.
  const ProcessGlobals& g = Globals();
  const int32_t unlimited = std::max(1, g.UnlimitedHistoryLength);
  if (g.HistoryLimit < 0) return unlimited;
  return std::clamp(g.HistoryLimit, 1, unlimited);
}

THistory::THistory(int32_t width, int32_t height) : Width(width), Height(height) {
  // The slots are created empty, their number taken from the global limit at construction.
  Events.resize(static_cast<std::size_t>(LimitSlots()));
  BaseCaption = ReadLanguageText(lang::act_Open);
}

THistory::~THistory() = default;

// Refuses while an edit is running, before anything is changed. The slots are emptied but their
// number stays.
void THistory::Clear() {
  if (Busy) throw std::runtime_error(kErrClearBusy);
  for (auto& e : Events) e.reset();
  Top = 0;
  Mark = 0;
  BaseCaption = ReadLanguageText(lang::act_Open);
}

// Writes the old bytes over the before-layer's colour planes, making it whole without the patch,
// and then switches the patch off. The before-layer must hold its planes again by then, as the
// copy is clipped to their bounds.
void THistory::ApplyBeforePatch() {
  if (!BeforePatch.Active()) return;
  TChannel* colour[3] = {&BeforeLayer.R, &BeforeLayer.G, &BeforeLayer.B};
  for (int i = 0; i < 3; ++i)
    CopyOverlap(BeforePatch.Planes[i], BeforePatch.Rect, colour[i]->MutableData(), colour[i]->Bounds(),
                BeforePatch.Rect);
  BeforePatch = TBeforePatch();
}

// Must run before the live layer is written inside the rectangle, which has to lie within its
// planes. The patch stays one bounding box: columns 0 to 10 joined with 20 to 30 become 0 to 30,
// gap included.
void THistory::GrowBeforePatch(const TKelLayer& live, const TRect& rect) {
  if (rect.IsEmpty()) return;
  const TRect& old = BeforePatch.Rect;
  const TRect grown = !BeforePatch.Active() ? rect
                                            : TRect{std::min(old.Left, rect.Left), std::min(old.Top, rect.Top),
                                                    std::max(old.Right, rect.Right), std::max(old.Bottom, rect.Bottom)};
  // A rectangle inside the patch adds nothing, and its live bytes may already be overwritten.
  if (BeforePatch.Active() && grown == old) return;
  TBeforePatch next;
  next.Rect = grown;
  const TChannel* colour[3] = {&live.R, &live.G, &live.B};
  for (int i = 0; i < 3; ++i) {
    next.Planes[i] = CopyPlaneRect(*colour[i], grown);
    // The live bytes inside the old patch may be new by now, so the saved ones are laid over them.
    if (BeforePatch.Active()) CopyOverlap(BeforePatch.Planes[i], old, next.Planes[i].MutableData(), grown, old);
  }
  // Replaced last, because old refers to the rectangle inside the current patch.
  BeforePatch = std::move(next);
}

// Clear comes first because it throws while an edit is running, leaving the sizes as they were.
// The before-state is dropped since its geometry no longer matches: 4000 x 3000 becomes 3000 x
// 4000.
void THistory::ResetForRotation() {
  Clear();
  std::swap(Width, Height);
  BeforeLayer = TKelLayer();
  BeforePatch = TBeforePatch();
  BeforeSelection = TKelSelect();
}

std::string THistory::MakeSnapshotFolder(char prefix, int64_t number) {
  // The root is created at the first snapshot and reused afterwards. It is stored once it proves
  // valid, so a failed attempt can be repeated by a later call.
  if (!snapshotRoot_) {
    auto root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vestazide-history-XXXXXX"));
    if (!root->isValid())
      throw std::runtime_error("Cannot create " +
                               (QDir::tempPath() + QStringLiteral("/vestazide-history-XXXXXX/")).toStdString());
    snapshotRoot_ = std::move(root);
  }
  const QString path =
      snapshotRoot_->path() + QLatin1Char('/') + QLatin1Char(prefix) + QString::number(number) + QLatin1Char('/');
  const std::string folder = path.toStdString();
  QDir dir(path);
  // A folder left under the same prefix and number is deleted, so the caller gets an empty one.
  if (dir.exists()) dir.removeRecursively();
  if (!QDir().mkpath(path)) throw std::runtime_error("Cannot create " + folder);
  return folder;
}

}  // namespace vz
