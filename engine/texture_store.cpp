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
}

std::shared_ptr<const QImage> TextureStore::ScaledTexture(const std::string& path, double factor) {
  const QFileInfo info(QString::fromStdString(path));
  Key key{path, info.isFile(), info.isFile() ? info.size() : 0,
          info.isFile() ? info.lastModified().toMSecsSinceEpoch() : 0};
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
    const double w = std::max(1.0, Trunc(factor * texture_->width() + 0.5));
    const double h = std::max(1.0, Trunc(texture_->height() * factor + 0.5));
    if (!(w <= kMaxPictureSide && h <= kMaxPictureSide && w * h <= kMaxPicturePixels)) return nullptr;
    QImage tile = *texture_;
    TMyFilter::ScaleTextureBitmap(tile, factor);
    scaled_ = std::make_shared<const QImage>(std::move(tile));
    scaledFactor_ = factor;
  }
  return scaled_;
}

}  // namespace vz
