/*
 * Loads the skin texture on demand and hands out scaled versions of it through three cached
 * stages: the decoded texture, one scaled tile and that tile's colour planes. ScaledColumns asks
 * ScaledTexture for the tile first, so the file check runs on each request and a changed file
 * renews the later stages. Results are shared pointers to const data, so a caller may keep one
 * after the store has moved on.
 */
#include "engine/texture_store.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

#include "engine/my_filter.h"
#include "engine/picture_limits.h"
#include "engine/stored_pictures.h"
#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "platform/folders.h"

namespace vz {

TextureStore& TextureStore::Shared() {
  static TextureStore store;
  return store;
}

const std::string& TextureStore::Path() {
  if (path_.empty()) path_ = ProgramPath("StoredImages/Patterns/Texture.ptx");
  return path_;
}

void TextureStore::Forget() {
  key_.reset();
  texture_.reset();
  scaled_.reset();
  scaledFactor_ = 0;
  columnsOf_.reset();
  columns_.reset();
}

std::shared_ptr<const QImage> TextureStore::ScaledTexture(const std::string& path, double factor) {
  const QFileInfo info(QString::fromStdString(path));
  Key key{path, info.isFile(), info.isFile() ? info.size() : 0,
          info.isFile() ? info.lastModified().toMSecsSinceEpoch() : 0};
  // The key is stored before loading, so a failure is remembered too: while the file stays the
  // same, later calls return null without another message.
  if (!key_ || !(*key_ == key)) {
    key_ = key;
    texture_.reset();
    scaled_.reset();
    if (!key.exists) {
      EngineMessage(kErrTextureMissing);
    } else {
      try {
        StoredPicture picture = LoadStoredPicture(QString::fromStdString(path));
        texture_ = std::make_shared<const QImage>(std::move(picture.Bitmap));
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception&) {
        EngineMessage(kErrFormatNotSupported);
      }
    }
  }
  if (!texture_) return nullptr;
  if (!scaled_ || scaledFactor_ != factor) {
    // The tile's size is worked out first so that one over the cap is refused before scaling. A
    // width of 101 at factor 0.5 gives Trunc(51.0) = 51, and no side falls below 1.
    const double w = std::max(1.0, Trunc(factor * texture_->width() + 0.5));
    const double h = std::max(1.0, Trunc(texture_->height() * factor + 0.5));
    if (!(w <= kMaxPictureSide && h <= kMaxPictureSide && w * h <= kMaxPicturePixels)) return nullptr;
    // QImage shares its pixels until one copy is written, so texture_ keeps the unscaled picture
    // for the next factor.
    QImage tile = *texture_;
    TMyFilter::ScaleTextureBitmap(tile, factor);
    scaled_ = std::make_shared<const QImage>(std::move(tile));
    scaledFactor_ = factor;
  }
  return scaled_;
}

std::shared_ptr<const TextureStore::Columns> TextureStore::ScaledColumns(const std::string& path, double factor) {
  const std::shared_ptr<const QImage> tile = ScaledTexture(path, factor);
  if (!tile) return nullptr;
  // Comparing pointers is enough: columnsOf_ keeps its tile alive, so a new tile cannot reuse that
  // address.
  if (columns_ && columnsOf_ == tile) return columns_;
  auto c = std::make_shared<Columns>();
  const int32_t tw = tile->width(), th = tile->height();
  c->Width = tw;
  c->Height = th;
  for (std::vector<uint8_t>& plane : c->Planes)
    plane.resize(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th));
  // Format_RGB32 keeps B, G, R at bytes 0, 1, 2.
  for (int32_t y = 0; y < th; ++y) {
    const uint8_t* s = tile->constScanLine(y);
    // Pixel (x, y) goes to index x * th + y: with a height of 4, pixel (2, 1) lands at 9. Reading
    // s[2 - k] turns B, G, R into R, G, B.
    for (int32_t x = 0; x < tw; ++x, s += 4)
      for (int k = 0; k < 3; ++k) c->Planes[k][static_cast<std::size_t>(x) * th + y] = s[2 - k];
  }
  columnsOf_ = tile;
  columns_ = std::move(c);
  return columns_;
}

}  // namespace vz
