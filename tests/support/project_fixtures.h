#pragma once
// Builders of project files (.vxf) for the tests: the tagged header, and a
// layered PSD written by Magick++ (the composite first, then the layers with
// their names and offsets), so that the project reader is checked against
// another writer.

#include <Magick++.h>

#include <QByteArray>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vz::testing {

class ProjectHeaderWriter {
 public:
  ProjectHeaderWriter& Raw(const void* p, std::size_t n) {
    bytes.append(static_cast<const char*>(p), static_cast<qsizetype>(n));
    return *this;
  }
  template <typename T>
  ProjectHeaderWriter& Le(T v) {
    unsigned char b[sizeof(T)];
    uint64_t u = 0;
    std::memcpy(&u, &v, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
    return Raw(b, sizeof(T));
  }
  // A tag with a length and a payload built by `payload`.
  ProjectHeaderWriter& Tag(uint16_t tag, const QByteArray& payload) {
    Le<uint16_t>(tag);
    Le<int32_t>(static_cast<int32_t>(payload.size()));
    bytes.append(payload);
    return *this;
  }
  ProjectHeaderWriter& TagWithLength(uint16_t tag, int32_t length, const QByteArray& payload) {
    Le<uint16_t>(tag);
    Le<int32_t>(length);
    bytes.append(payload);
    return *this;
  }
  ProjectHeaderWriter& End() { return Le<uint16_t>(0xFFFF); }
  QByteArray bytes;
};

template <typename... T>
QByteArray LePayload(T... values) {
  ProjectHeaderWriter w;
  (w.Le(values), ...);
  return w.bytes;
}

struct ProjectLayerSpec {
  std::string name;
  int width, height, left, top;
  // Pixel (x, y) of the layer: r, g, b, a.
  std::function<std::array<uint8_t, 4>(int, int)> pixel;
};

// A layered PSD: composite of w x h, then the layers; the channels are
// written with ImageMagick's default compression unless one is given.
inline QByteArray BuildPsd(int w, int h, const std::vector<ProjectLayerSpec>& layers,
                           std::optional<Magick::CompressionType> compression = std::nullopt) {
  std::vector<Magick::Image> images;
  Magick::Image composite(Magick::Geometry(static_cast<size_t>(w), static_cast<size_t>(h)),
                          Magick::Color("rgb(10,20,30)"));
  composite.depth(8);
  composite.matte(true);
  composite.type(Magick::TrueColorMatteType);
  composite.magick("PSD");
  if (compression) composite.compressType(*compression);
  images.push_back(composite);
  for (const ProjectLayerSpec& spec : layers) {
    std::vector<uint8_t> rgba(static_cast<size_t>(spec.width) * spec.height * 4);
    for (int y = 0; y < spec.height; ++y)
      for (int x = 0; x < spec.width; ++x) {
        const auto p = spec.pixel(x, y);
        std::memcpy(&rgba[(static_cast<size_t>(y) * spec.width + x) * 4], p.data(), 4);
      }
    Magick::Image layer(static_cast<size_t>(spec.width), static_cast<size_t>(spec.height), "RGBA", Magick::CharPixel,
                        rgba.data());
    layer.depth(8);
    layer.type(Magick::TrueColorMatteType);  // no grey or palette shortcut
    layer.magick("PSD");
    if (compression) layer.compressType(*compression);
    layer.label(spec.name);
    layer.page(
        Magick::Geometry(static_cast<size_t>(spec.width), static_cast<size_t>(spec.height), spec.left, spec.top));
    images.push_back(layer);
  }
  Magick::Blob blob;
  Magick::writeImages(images.begin(), images.end(), &blob, true);
  return QByteArray(static_cast<const char*>(blob.data()), static_cast<qsizetype>(blob.length()));
}

}  // namespace vz::testing
