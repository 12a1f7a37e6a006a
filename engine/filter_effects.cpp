// Effect operations of the document: the effect backup, the adjustments and
// effects of the panels on the view buffer (live previews) and on the
// displayed layer (applied), and the sharpen and shadow/highlight caches that
// let a preview recompute only what a slider changed.

#include <cstdint>

#include "engine/layer_codes.h"
#include "engine/my_filter.h"

namespace vz {
namespace {

// A new layer of Source's size at (X, Y) holding Source's pixels; the arrays
// are shared until the first write.
std::unique_ptr<TKelLayer> BackupOf(const TKelLayer& source, int32_t x, int32_t y) {
  auto backup = std::make_unique<TKelLayer>(0, 0, x, y);
  backup->AssignPlanes(source.R.Pixels(), source.G.Pixels(), source.B.Pixels(),
                       source.HasAlpha() ? &source.Alpha()->Pixels() : nullptr, source.Width(), source.Height());
  return backup;
}

}  // namespace

void TMyFilter::BeginEffect(int32_t target) {
  effectBackup_.reset();
  switch (target) {
    case layer_code::kOutput:
    case layer_code::kOriginal:
    case layer_code::kDetail:
    case layer_code::kBase: {
      const TKelLayer& layer = *LayerByCode(target);
      effectBackup_ = BackupOf(layer, layer.X(), layer.Y());
      EffectTarget = target;
      break;
    }
    case layer_code::kViewBuffer:
      if (viewBuffer_) effectBackup_ = BackupOf(*viewBuffer_, 0, 0);
      EffectTarget = target;
      break;
    default:
      EffectTarget = -1;
      break;
  }
}

}  // namespace vz
