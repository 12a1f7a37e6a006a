/*
 * Copies an effect's backup back over one rectangle of its target layer, falling back to a full
 * restore when the two layers do not match in geometry.
 */
#include "engine/effect_restore.h"

#include <algorithm>
#include <cstring>

#include "engine/layer_codes.h"

namespace vz {

void RestoreEffectTargetRect(TMyFilter& filter, const TRect& rect) {
  const TKelLayer* backup = filter.EffectBackup();
  if (!backup) return;
  TKelLayer* target = filter.LayerByCode(filter.EffectTarget);
  const bool sameGeometry = target && target->X() == backup->X() && target->Y() == backup->Y() &&
                            target->Width() == backup->Width() && target->Height() == backup->Height() &&
                            target->HasAlpha() == backup->HasAlpha();
  if (!target || filter.EffectTarget == layer_code::kViewBuffer || !sameGeometry) {
    filter.RestoreEffectTarget();
    return;
  }
  // Clips in 64 bits, because offset plus width can pass the 32-bit range, then shifts to plane
  // positions: Left 0 and Right 50 on a wide target at X 10 give x0 = 0 and x1 = 40.
  const int64_t left = std::max<int64_t>(rect.Left, target->X());
  const int64_t top = std::max<int64_t>(rect.Top, target->Y());
  const int64_t right = std::min<int64_t>(rect.Right, int64_t(target->X()) + target->Width());
  const int64_t bottom = std::min<int64_t>(rect.Bottom, int64_t(target->Y()) + target->Height());
  if (left >= right || top >= bottom) return;
  const int32_t x0 = static_cast<int32_t>(left - target->X()), x1 = static_cast<int32_t>(right - target->X());
  const int32_t y0 = static_cast<int32_t>(top - target->Y());
  const size_t rows = static_cast<size_t>(bottom - top);
  const auto copy = [&](TChannel& dst, const TChannel& from) {
    // A plane still shared with the backup holds the backup's bytes already.
    if (dst.Pixels().SharesWith(from.Pixels())) return;
    // Planes are stored by column, so the bytes from y0 down are contiguous and one memcpy serves
    // each column.
    for (int32_t x = x0; x < x1; ++x) std::memcpy(dst.MutableColumn(x) + y0, from.Column(x) + y0, rows);
  };
  copy(target->R, backup->R);
  copy(target->G, backup->G);
  copy(target->B, backup->B);
  if (target->HasAlpha()) copy(*target->Alpha(), *backup->Alpha());
}

}  // namespace vz
