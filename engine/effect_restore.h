#pragma once
// Putting an effect's backup back over part of its target: the previews of
// the template stamps write only inside the rectangles they return, so
// copying the backup back over those rectangles equals putting the whole
// layer back, without re-sharing (and then detaching) whole planes.

#include "engine/my_filter.h"
#include "platform/core/rect.h"

namespace vz {

// The backup's bytes over Rect (image pixels, clipped to the target) copied
// into the target layer's own planes. The whole RestoreEffectTarget when the
// target is the view buffer or differs from the backup in size, offset or
// alpha; nothing without a backup.
void RestoreEffectTargetRect(TMyFilter& filter, const TRect& rect);

}  // namespace vz
