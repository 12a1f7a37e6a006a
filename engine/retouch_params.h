#pragma once
// TRetouchParams: the sixteen parameters of the portrait retouch, a plain
// value copied whole into and out of the engine. The layout is fixed (and
// checked below) because the project header and the state file carry the
// fields one by one in this order; the record itself is never written as raw
// bytes.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vz {

struct TRetouchParams {
  uint32_t prCutOut = 0;
  double prPreCutOutR = 0;
  double prPostCutOutR = 0;
  double prLR = 0;
  uint32_t prOutSelection = 0;
  uint32_t prUseCutOut = 0;
  uint32_t prBWidth = 0;
  bool prUseHContrast = false;
  int32_t prHCOpacity = 0;
  int32_t prBR = 0;
  uint8_t prBThreshold = 0;
  int32_t prFwidth = 0;
  int32_t prHPType = 0;
  bool pruseHLClip = false;
  int32_t prRwidth = 0;
  int32_t prlighttype = 0;

  friend bool operator==(const TRetouchParams&, const TRetouchParams&) = default;
};

static_assert(std::is_trivially_copyable_v<TRetouchParams>);
static_assert(std::is_standard_layout_v<TRetouchParams>);
static_assert(sizeof(TRetouchParams) == 80 && alignof(TRetouchParams) == 8);
static_assert(offsetof(TRetouchParams, prCutOut) == 0);
static_assert(offsetof(TRetouchParams, prPreCutOutR) == 8);
static_assert(offsetof(TRetouchParams, prPostCutOutR) == 16);
static_assert(offsetof(TRetouchParams, prLR) == 24);
static_assert(offsetof(TRetouchParams, prOutSelection) == 32);
static_assert(offsetof(TRetouchParams, prUseCutOut) == 36);
static_assert(offsetof(TRetouchParams, prBWidth) == 40);
static_assert(offsetof(TRetouchParams, prUseHContrast) == 44);
static_assert(offsetof(TRetouchParams, prHCOpacity) == 48);
static_assert(offsetof(TRetouchParams, prBR) == 52);
static_assert(offsetof(TRetouchParams, prBThreshold) == 56);
static_assert(offsetof(TRetouchParams, prFwidth) == 60);
static_assert(offsetof(TRetouchParams, prHPType) == 64);
static_assert(offsetof(TRetouchParams, pruseHLClip) == 68);
static_assert(offsetof(TRetouchParams, prRwidth) == 72);
static_assert(offsetof(TRetouchParams, prlighttype) == 76);

}  // namespace vz
