// The tiled skin texture that the retouch blends into its detail layer.

#include "engine/my_filter.h"

namespace vz {

// No texture is available: the layer stays as it was, and the retouch then
// builds its detail without a texture.
bool TMyFilter::FillSkinTexture(TKelLayer&) { return false; }

}  // namespace vz
