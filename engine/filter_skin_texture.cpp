// The tiled skin texture that the retouch blends into its detail layer: the
// shipped texture (from the shared texture store) scaled to the face width by
// the box-mean and bilinear resampler below, and tiled over the layer from its
// own top-left corner with plain column copies.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/my_filter.h"
#include "engine/texture_store.h"
#include "platform/core/numbers.h"

namespace vz {

// The two formulas meet at a face width of 800, where both give 800 / 300 = 2.67. Below that the
// divisor shrinks, so a width of 400 gives 400 / (300 - 66.7) = 1.71 and not 1.33. Without a
// usable face width the selection's width stands in. An empty selection gives 0 and a NaN width
// falls through to the last branch; both end as 1.0.
double TMyFilter::TextureFactor() const {
  const double fw = retouch_.prFwidth;
  double factor;
  if (fw < 1) {
    const TRect bounds = GetSelectionBounds();
    factor = (static_cast<double>(bounds.Right) - bounds.Left) / 300;
  } else if (fw <= 800) {
    factor = fw / (300 - (800 - fw) / 6);
  } else {
    factor = fw / 300;
  }
  return std::isfinite(factor) && factor > 0 ? factor : 1.0;
}

// Replaces the bitmap by an RGB32 one of the scaled size; an empty bitmap is left as it was. The
// step p is the distance in source pixels between neighbouring output pixels, so q and c walk the
// source while j and i walk the output.
void TMyFilter::ScaleTextureBitmap(QImage& bitmap, double factor) {
  if (!std::isfinite(factor) || factor <= 0) factor = 1.0;
  QImage src = bitmap;
  if (src.format() != QImage::Format_RGB32 && src.format() != QImage::Format_ARGB32)
    src = src.convertToFormat(QImage::Format_RGB32);
  const int32_t W = src.width(), H = src.height();
  if (W < 1 || H < 1) return;
  const double p = 1.0 / factor;
  const int32_t w2 = std::max(1, TruncToInt(factor * W + 0.5));
  const int32_t h2 = std::max(1, TruncToInt(H * factor + 0.5));
  QImage out(w2, h2, QImage::Format_RGB32);
  if (out.isNull()) throw std::bad_alloc();
  auto px = [&](int32_t x, int32_t y) { return src.constScanLine(y) + 4 * static_cast<std::size_t>(x); };
  double q = 0;
  if (factor > 1) {
    for (int32_t j = 0; j < h2; ++j, q += p) {
      const double r0d = Trunc(q);
      const double fy = q - r0d;
      // The clamp keeps the summed position inside the source when it reaches or drifts past the
      // last row.
      const int32_t r0 = std::min(static_cast<int32_t>(r0d), H - 1);
      uint8_t* d = out.scanLine(j);
      double c = 0;
      for (int32_t i = 0; i < w2; ++i, c += p, d += 4) {
        const double c0d = Trunc(c);
        const double fx = c - c0d;
        const int32_t c0 = std::min(static_cast<int32_t>(c0d), W - 1);
        d[3] = 255;
        // Blending needs a right and a lower neighbour, so the last source column and row are
        // copied unblended.
        if (c0 < W - 1 && r0 < H - 1) {
          const uint8_t *a = px(c0, r0), *b = px(c0 + 1, r0), *a2 = px(c0, r0 + 1), *b2 = px(c0 + 1, r0 + 1);
          for (int k = 0; k < 3; ++k) {
            // Equal neighbours skip the weighting, which keeps flat areas free of floating-point
            // error before rounding.
            const double u = a[k] == b[k] ? a[k] : (1 - fx) * a[k] + fx * b[k];
            const double l = a2[k] == b2[k] ? a2[k] : (1 - fx) * a2[k] + fx * b2[k];
            d[k] = static_cast<uint8_t>(u == l ? Round(u) : Round(u * (1 - fy) + l * fy));
          }
        } else {
          std::memcpy(d, px(c0, r0), 3);
        }
      }
    }
  } else {
    for (int32_t j = 0; j < h2; ++j, q += p) {
      const int64_t top = std::max<int64_t>(0, static_cast<int64_t>(Trunc(q)));
      // The box is inclusive and neighbouring boxes may overlap. With p = 1.6, row 0 averages
      // source rows 0 to 1 and row 1 averages rows 1 to 2.
      const int64_t bottom = std::min<int64_t>(H - 1, static_cast<int64_t>(Round((j + 1) * p)) - 1);
      uint8_t* d = out.scanLine(j);
      double c = 0;
      for (int32_t i = 0; i < w2; ++i, c += p, d += 4) {
        const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(Trunc(c)));
        const int64_t right = std::min<int64_t>(W - 1, static_cast<int64_t>(Round(c + p)) - 1);
        d[3] = 255;
        // A box without pixels has no mean, so it becomes white and the division below is not
        // reached.
        if (left > right || top > bottom) {
          d[0] = d[1] = d[2] = 255;
          continue;
        }
        int64_t sum[3] = {0, 0, 0};
        for (int64_t y = top; y <= bottom; ++y)
          for (int64_t x = left; x <= right; ++x) {
            const uint8_t* s = px(static_cast<int32_t>(x), static_cast<int32_t>(y));
            sum[0] += s[0], sum[1] += s[1], sum[2] += s[2];
          }
        const double n = static_cast<double>((bottom - top + 1) * (right - left + 1));
        for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(Round(static_cast<double>(sum[k]) / n));
      }
    }
  }
  bitmap = std::move(out);
}

bool TMyFilter::FillSkinTexture(TKelLayer& layer) {
  TextureStore& store = TextureStore::Shared();
  // The tile's columns as plane columns, kept by the store between calls.
  const std::shared_ptr<const TextureStore::Columns> tile = store.ScaledColumns(store.Path(), TextureFactor());
  if (!tile) return false;
  const int32_t tw = tile->Width, th = tile->Height;
  const int32_t w = layer.Width(), h = layer.Height();
  const std::vector<uint8_t>* columns = tile->Planes;
  TChannel* planes[3] = {&layer.R, &layer.G, &layer.B};
  for (int k = 0; k < 3; ++k) {
    if (w < 1 || h < 1) break;
    planes[k]->MutableData();
    for (int32_t x = 0; x < w; ++x) {
      // Planes are stored column after column. For a tile 100 wide and 80 high, layer column 250
      // reads tile column 50, at offset 4000.
      const uint8_t* from = columns[k].data() + static_cast<std::size_t>(x % tw) * th;
      uint8_t* to = planes[k]->MutableColumn(x);
      // The last copy is cut at the layer's bottom: height 200 over an 80-high tile copies 80, 80
      // and 40 bytes.
      for (int32_t y = 0; y < h; y += th) std::memcpy(to + y, from, static_cast<std::size_t>(std::min(th, h - y)));
    }
  }
  layer.RemoveAlpha();
  return true;
}

}  // namespace vz
