#pragma once
// The skin texture of the textured retouch, shared by every engine of the
// process (the document and the retouch tab's preview engine). It keeps the
// decoded texture, or the failure to read it, keyed by the file's path, size
// and modification time, and the last scaled tile keyed by its exact factor.
// A missing or unreadable file is reported once per change of that key
// through the engine's message target ("Texture file, Texture.ptx, does not
// exist" or "File format is not supported"). The scaled tile is also kept as
// column-major R, G and B planes, the layout the fill copies from. Main
// thread only.

#include <QImage>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vz {

inline constexpr const char* kErrTextureMissing = "Texture file, Texture.ptx, does not exist";

class TextureStore {
 public:
  static TextureStore& Shared();

  // The texture file: the program folder's "StoredImages/Patterns/Texture.ptx"
  // unless a test points the store elsewhere.
  const std::string& Path();
  void SetPath(const std::string& path) { path_ = path; }

  // The texture at Path scaled by Factor (TMyFilter::ScaleTextureBitmap),
  // Format_RGB32; null when the file is missing or unreadable, or when the
  // scaled tile would pass the picture cap.
  std::shared_ptr<const QImage> ScaledTexture(const std::string& path, double factor);
  // The same tile as three column-major planes (R, G, B; Width columns of
  // Height bytes), built once per scaled tile; null exactly when
  // ScaledTexture is.
  struct Columns {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Planes[3];
  };
  std::shared_ptr<const Columns> ScaledColumns(const std::string& path, double factor);
  // Forgets everything, so the next call reads and reports again (tests).
  void Forget();

 private:
  struct Key {
    std::string path;
    bool exists = false;
    int64_t size = 0;
    int64_t modified = 0;
    bool operator==(const Key&) const = default;
  };
  std::string path_;
  std::optional<Key> key_;
  std::shared_ptr<const QImage> texture_;
  double scaledFactor_ = 0;
  std::shared_ptr<const QImage> scaled_;
  std::shared_ptr<const QImage> columnsOf_;  // the tile columns_ was built from
  std::shared_ptr<const Columns> columns_;
};

}  // namespace vz
