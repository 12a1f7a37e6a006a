#pragma once
// A bounds-checked little-endian reader over a byte array, shared by the
// project header and PSD readers. Reads never pass the end: a read that
// would returns false and leaves the position where it was.

#include <QByteArray>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vz {

class LeReader {
 public:
  LeReader(const QByteArray& bytes, std::size_t pos) : bytes_(bytes), pos_(pos) {}
  std::size_t pos() const { return pos_; }
  std::size_t left() const { return static_cast<std::size_t>(bytes_.size()) - pos_; }
  bool Get(void* out, std::size_t n) {
    if (left() < n) return false;
    std::memcpy(out, bytes_.constData() + pos_, n);
    pos_ += n;
    return true;
  }
  template <typename T>
  bool Read(T& v) {
    unsigned char b[sizeof(T)];
    if (!Get(b, sizeof(T))) return false;
    uint64_t u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) u |= static_cast<uint64_t>(b[i]) << (8 * i);
    if constexpr (std::is_same_v<T, double>) {
      std::memcpy(&v, &u, sizeof(double));
    } else {
      v = static_cast<T>(u);
    }
    return true;
  }
  bool Skip(std::size_t n) {
    if (left() < n) return false;
    pos_ += n;
    return true;
  }
  QByteArray Take(std::size_t n) {
    QByteArray out = bytes_.mid(static_cast<qsizetype>(pos_), static_cast<qsizetype>(n));
    pos_ += n;
    return out;
  }

 private:
  const QByteArray& bytes_;
  std::size_t pos_;
};

}  // namespace vz
