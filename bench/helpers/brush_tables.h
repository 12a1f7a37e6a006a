// Brush tables compared field by field and array by array: the brush
// benchmarks check that a change made through the window leaves the same
// tables as the direct calls.
#pragma once

#include <cstddef>
#include <cstring>

#include "raster/kel_base.h"

namespace vzbench {

template <typename T>
bool SameArray(const vz::Array2D<T>& a, const vz::Array2D<T>& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         std::memcmp(a.Data(), b.Data(), sizeof(T) * std::size_t(a.Width()) * std::size_t(a.Height())) == 0;
}

inline bool SameTables(const vz::TBrushTables& a, const vz::TBrushTables& b) {
  return a.Radius == b.Radius && a.Diameter == b.Diameter && a.Limit == b.Limit && a.FullLimit == b.FullLimit &&
         SameArray(a.DistanceTable, b.DistanceTable) && SameArray(a.SoftMask, b.SoftMask) &&
         SameArray(a.Weights, b.Weights) && a.DiskFirst == b.DiskFirst && a.DiskLast == b.DiskLast &&
         a.FullFirst == b.FullFirst && a.FullLast == b.FullLast;
}

}  // namespace vzbench
