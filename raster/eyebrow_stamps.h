#pragma once
// Several eyebrow and eyelash stamp previews drawn in one go (eyebrow_stamp.cpp).

#include <cstdint>
#include <span>

#include "raster/inclusive_rect.h"
#include "raster/kel_layer.h"

namespace vz {

// One preview, with the arguments of TKelLayer::RedrawEyebrowStamp.
struct TStampPreviewJob {
  TKelLayer* Stamp = nullptr;
  int32_t X1 = 0, Y1 = 0, X3 = 0, Y3 = 0, X2 = 0, Y2 = 0;
  uint8_t Opacity = 0;
  bool ExtendsLeft = false;
  const TKelLayer::TStampMarkers* Markers = nullptr;
  TInclusiveRect* Rect = nullptr;
};

// The previews of Jobs drawn into Target in the order given: the same pixels
// as one RedrawEyebrowStamp after the other, the columns of all of them in
// one thread team. Each job's Rect is written as RedrawEyebrowStamp writes it.
void RedrawEyebrowStamps(TKelLayer& target, std::span<const TStampPreviewJob> jobs, bool recolour, TColor colour,
                         double gamma);

}  // namespace vz
