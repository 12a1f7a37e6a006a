#pragma once
// The arithmetic of the main window's views without a window: the clamp of
// the view origin, the strips a scroll exposes, the shift of the pixels
// already shown, the fit zoom of a new picture and the zoom combo's text.

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/core/rect.h"

namespace vz {

// One axis of the origin clamp: a picture `shown` pixels long in a view
// `view` pixels long is centred when it is shorter ((view - shown) div 2);
// otherwise the origin is at most 0 and the picture never ends before the
// view does.
int32_t ClampViewAxis(int32_t origin, int64_t shown, int32_t view);

// The clamp of both axes for a picture of imageW x imageH at `zoom` percent
// (the shown size is size x zoom div 100 in 64 bits).
TPoint ClampViewOrigin(TPoint requested, int32_t imageW, int32_t imageH, int32_t zoom, int32_t viewW, int32_t viewH);

// The strips a move of the shown pixels by (dx, dy) exposes in a client of
// clientW x clientH: `rows` (A) spans the whole width, `columns` (B) the
// whole height; either may be empty. A is painted before B.
struct ExposedStrips {
  TRect rows;
  TRect columns;
};
ExposedStrips StripsForScroll(int32_t dx, int32_t dy, int32_t clientW, int32_t clientH);

// Moves the client's pixels of a 32-bit bitmap by (dx, dy): one memmove per
// row of (clientW - |dx|) pixels, rows bottom-up for dy > 0 and top-down
// otherwise. Nothing moves when |dx| >= clientW or |dy| >= clientH (the
// strips then cover the whole client) or when the client is empty. The
// client is clipped to the bitmap; pixels outside it are never written.
void ShiftViewPixels(QImage& bitmap, int32_t clientW, int32_t clientH, int32_t dx, int32_t dy);

// A scroll of a view of clientW x clientH showing a picture of imageW x
// imageH at `zoom` from `origin` to `requested`: the origin is clamped, the
// shown pixels move, and strip A then strip B are painted through
// paint(strip, new origin). Returns the new origin.
TPoint ScrollView(QImage& bitmap, int32_t clientW, int32_t clientH, TPoint origin, TPoint requested, int32_t imageW,
                  int32_t imageH, int32_t zoom, const std::function<void(const TRect&, TPoint)>& paint);

// The zoom that fits a picture into a view: f = the smaller of the two
// ratios x 0.985, at most 1; Round(f x 100) half to even, at least 1.
int32_t FitZoom(int32_t imageW, int32_t imageH, int32_t viewW, int32_t viewH);

// The zoom combo's text: trimmed, "%" appended when missing. The number is
// the text before its last character; nullopt when that is not an integer
// (an overflow counts as not a number). The value is not clamped.
QString NormalizedZoomText(const QString& text);
std::optional<int32_t> ParseZoomText(const QString& text);

// The image point (truncated toward zero) under the view centre.
TPoint ImagePointAtViewCentre(TPoint origin, int32_t zoom, int32_t viewW, int32_t viewH);

}  // namespace vz
