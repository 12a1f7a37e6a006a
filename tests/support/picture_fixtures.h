#pragma once
// Builders of small picture files for the decoding and colour tests: a TIFF
// byte writer (either byte order, several directories, cycles), JPEG segment
// splicing (APP1 EXIF, APP2 ICC chunks), a minimal DNG, and helpers to write
// bytes to a temporary folder. Header-only so every test binary can use it.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace vz::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const QByteArray& a) { return Bytes(a.begin(), a.end()); }
inline QByteArray ToQByteArray(const Bytes& b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

inline bool WriteFileBytes(const QString& path, const Bytes& b) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(reinterpret_cast<const char*>(b.data()), static_cast<qint64>(b.size())) ==
         static_cast<qint64>(b.size());
}

inline Bytes ReadFileBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return ToBytes(f.readAll());
}

// ---- TIFF writer -----------------------------------------------------------

struct TiffField {
  uint16_t tag = 0;
  uint16_t type = 3;
  std::vector<uint32_t> values;                        // BYTE, SHORT, LONG, ASCII, UNDEFINED
  std::vector<std::pair<int32_t, int32_t>> rationals;  // RATIONAL, SRATIONAL
  bool stripOffset = false;                            // value is patched to the pixel data's offset
  uint32_t Count() const { return static_cast<uint32_t>(rationals.empty() ? values.size() : rationals.size()); }
};

inline TiffField Short(uint16_t tag, std::vector<uint32_t> v) { return {tag, 3, std::move(v), {}, false}; }
inline TiffField Long(uint16_t tag, std::vector<uint32_t> v) { return {tag, 4, std::move(v), {}, false}; }
inline TiffField Rational(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> v) {
  return {tag, 5, {}, std::move(v), false};
}
inline TiffField SRational(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> v) {
  return {tag, 10, {}, std::move(v), false};
}
inline TiffField Undefined(uint16_t tag, const Bytes& b) {
  return {tag, 7, std::vector<uint32_t>(b.begin(), b.end()), {}, false};
}
inline TiffField Byte(uint16_t tag, std::vector<uint32_t> v) { return {tag, 1, std::move(v), {}, false}; }
inline TiffField Ascii(uint16_t tag, const std::string& s) {
  std::vector<uint32_t> v(s.begin(), s.end());
  v.push_back(0);
  return {tag, 2, std::move(v), {}, false};
}
inline TiffField StripOffsets() { return {273, 4, {0}, {}, true}; }

struct TiffOptions {
  bool bigEndian = false;
  // The last directory's next offset points back to the first one.
  bool cycle = false;
};

// Header, pixel data at offset 8, then for each directory its out-of-line
// values followed by the directory itself (entries sorted by tag).
inline Bytes BuildTiff(std::vector<std::vector<TiffField>> dirs, const Bytes& pixels, TiffOptions opt = {}) {
  Bytes out;
  const bool be = opt.bigEndian;
  auto put16 = [&](Bytes& b, uint32_t v) {
    if (be) {
      b.push_back(static_cast<uint8_t>(v >> 8)), b.push_back(static_cast<uint8_t>(v));
    } else {
      b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
    }
  };
  auto put32 = [&](Bytes& b, uint32_t v) {
    if (be) {
      put16(b, v >> 16), put16(b, v & 0xFFFF);
    } else {
      put16(b, v & 0xFFFF), put16(b, v >> 16);
    }
  };
  auto set32 = [&](size_t at, uint32_t v) {
    Bytes t;
    put32(t, v);
    std::copy(t.begin(), t.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  };
  out.push_back(be ? 'M' : 'I');
  out.push_back(be ? 'M' : 'I');
  put16(out, 42);
  put32(out, 0);  // first directory, patched below
  out.insert(out.end(), pixels.begin(), pixels.end());
  if (out.size() % 2) out.push_back(0);
  std::vector<size_t> dirAt, nextAt;
  for (auto& fields : dirs) {
    std::sort(fields.begin(), fields.end(), [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
    std::vector<Bytes> encoded;
    for (const TiffField& f : fields) {
      Bytes e;
      for (uint32_t v : f.values) {
        if (f.type == 3 || f.type == 8) {
          put16(e, v);
        } else if (f.type == 4 || f.type == 9) {
          put32(e, f.stripOffset ? 8u : v);
        } else {
          e.push_back(static_cast<uint8_t>(v));
        }
      }
      for (auto [n, d] : f.rationals) put32(e, static_cast<uint32_t>(n)), put32(e, static_cast<uint32_t>(d));
      encoded.push_back(e);
    }
    std::vector<uint32_t> valueAt(fields.size(), 0);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (encoded[i].size() > 4) {
        valueAt[i] = static_cast<uint32_t>(out.size());
        out.insert(out.end(), encoded[i].begin(), encoded[i].end());
        if (out.size() % 2) out.push_back(0);
      }
    }
    dirAt.push_back(out.size());
    put16(out, static_cast<uint32_t>(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
      put16(out, fields[i].tag);
      put16(out, fields[i].type);
      put32(out, fields[i].Count());
      if (encoded[i].size() > 4) {
        put32(out, valueAt[i]);
      } else {
        Bytes field = encoded[i];
        field.resize(4, 0);
        out.insert(out.end(), field.begin(), field.end());
      }
    }
    nextAt.push_back(out.size());
    put32(out, 0);
  }
  if (!dirAt.empty()) set32(4, static_cast<uint32_t>(dirAt[0]));
  for (size_t i = 0; i + 1 < dirAt.size(); ++i) set32(nextAt[i], static_cast<uint32_t>(dirAt[i + 1]));
  if (opt.cycle && !dirAt.empty()) set32(nextAt.back(), static_cast<uint32_t>(dirAt[0]));
  return out;
}

// An 8-bit RGB (3 samples) or grey (1 sample) uncompressed TIFF of w x h
// whose pixel data are given row-major.
inline Bytes BuildRgbTiff(int w, int h, const Bytes& pixels, int samples, std::vector<TiffField> extra = {},
                          TiffOptions opt = {}) {
  std::vector<TiffField> f = {Long(256, {static_cast<uint32_t>(w)}),
                              Long(257, {static_cast<uint32_t>(h)}),
                              Short(258, std::vector<uint32_t>(static_cast<size_t>(samples), 8)),
                              Short(259, {1}),
                              Short(262, {samples == 1 ? 1u : 2u}),
                              StripOffsets(),
                              Short(277, {static_cast<uint32_t>(samples)}),
                              Long(278, {static_cast<uint32_t>(h)}),
                              Long(279, {static_cast<uint32_t>(pixels.size())}),
                              Short(284, {1})};
  for (auto& e : extra) {
    f.erase(std::remove_if(f.begin(), f.end(), [&](const TiffField& x) { return x.tag == e.tag; }), f.end());
    f.push_back(e);
  }
  return BuildTiff({f}, pixels, opt);
}

// ---- JPEG ------------------------------------------------------------------

// Head followed by Tail, written into a vector of the whole size (growing a
// short vector by insert draws false out-of-bounds warnings from GCC 12 at -O2).
inline Bytes Joined(std::initializer_list<uint8_t> head, const Bytes& tail) {
  Bytes out(head.size() + tail.size());
  std::copy(tail.begin(), tail.end(), std::copy(head.begin(), head.end(), out.begin()));
  return out;
}

inline Bytes Segment(uint8_t marker, const Bytes& payload) {
  return Joined(
      {0xFF, marker, static_cast<uint8_t>((payload.size() + 2) >> 8), static_cast<uint8_t>(payload.size() + 2)},
      payload);
}

// Inserts whole segments right after SOI.
inline Bytes SpliceAfterSoi(const Bytes& jpeg, const std::vector<Bytes>& segments) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Removes every segment with the given marker that comes before the first SOS.
inline Bytes RemoveSegments(const Bytes& jpeg, uint8_t marker) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    const size_t len = (static_cast<size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    if (pos + 2 + len > jpeg.size()) break;
    if (jpeg[pos + 1] != marker) out.insert(out.end(), jpeg.begin() + pos, jpeg.begin() + pos + 2 + len);
    pos += 2 + len;
  }
  out.insert(out.end(), jpeg.begin() + pos, jpeg.end());
  return out;
}

inline Bytes IccChunk(int sequence, int count, const Bytes& payload) {
  return Segment(0xE2, Joined({'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, static_cast<uint8_t>(sequence),
                               static_cast<uint8_t>(count)},
                              payload));
}

// The profile split into `count` nearly equal chunks, in the given order.
inline std::vector<Bytes> IccChunks(const Bytes& profile, int count, const std::vector<int>& order) {
  std::vector<Bytes> parts;
  const size_t n = profile.size();
  for (int i = 0; i < count; ++i) {
    const size_t b = n * static_cast<size_t>(i) / static_cast<size_t>(count);
    const size_t e = n * static_cast<size_t>(i + 1) / static_cast<size_t>(count);
    parts.emplace_back(profile.begin() + static_cast<std::ptrdiff_t>(b),
                       profile.begin() + static_cast<std::ptrdiff_t>(e));
  }
  std::vector<Bytes> out;
  for (int seq : order) out.push_back(IccChunk(seq, count, parts[static_cast<size_t>(seq - 1)]));
  return out;
}

// APP1 "Exif\0\0" with a TIFF structure holding the given IFD0 fields.
inline Bytes ExifSegment(std::vector<TiffField> ifd0, bool bigEndian) {
  TiffOptions opt;
  opt.bigEndian = bigEndian;
  return Segment(0xE1, Joined({'E', 'x', 'i', 'f', 0, 0}, BuildTiff({std::move(ifd0)}, {}, opt)));
}

inline Bytes EncodeImage(const QImage& img, const char* format, int quality = 95) {
  QByteArray a;
  QBuffer b(&a);
  b.open(QIODevice::WriteOnly);
  img.save(&b, format, quality);
  return ToBytes(a);
}

// A w x h picture whose left half is `left` and right half `right`, with a
// distinct top-left pixel.
inline QImage TwoHalves(int w, int h, QRgb left, QRgb right) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, x < w / 2 ? left : right);
  return img;
}

// ---- DNG -------------------------------------------------------------------

// A minimal little-endian linear DNG, 64 x 48, orientation 6: the left half
// reddish (40000, 4000, 4000), the right half bluish (4000, 4000, 40000).
inline Bytes BuildMinimalDng() {
  const int w = 64, h = 48;
  Bytes pixels;
  pixels.reserve(static_cast<size_t>(w) * h * 6);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint16_t rgb[3] = {static_cast<uint16_t>(x < w / 2 ? 40000 : 4000), 4000,
                               static_cast<uint16_t>(x < w / 2 ? 4000 : 40000)};
      for (uint16_t v : rgb) pixels.push_back(static_cast<uint8_t>(v)), pixels.push_back(static_cast<uint8_t>(v >> 8));
    }
  auto sr = [](double v) {
    return std::pair<int32_t, int32_t>(static_cast<int32_t>(std::nearbyint(v * 10000)), 10000);
  };
  std::vector<TiffField> f = {
      Long(254, {0}),
      Long(256, {static_cast<uint32_t>(w)}),
      Long(257, {static_cast<uint32_t>(h)}),
      Short(258, {16, 16, 16}),
      Short(259, {1}),
      Short(262, {34892}),
      Ascii(271, "Testmaker"),
      Ascii(272, "Linear One"),
      StripOffsets(),
      Short(274, {6}),
      Short(277, {3}),
      Long(278, {static_cast<uint32_t>(h)}),
      Long(279, {static_cast<uint32_t>(pixels.size())}),
      Short(284, {1}),
      Byte(50706, {1, 4, 0, 0}),
      Byte(50707, {1, 1, 0, 0}),
      Ascii(50708, "Testmaker Linear One"),
      Long(50717, {65535}),
      SRational(50721, {sr(3.2406), sr(-1.5372), sr(-0.4986), sr(-0.9689), sr(1.8758), sr(0.0415), sr(0.0557),
                        sr(-0.2040), sr(1.0570)}),
      Rational(50728, {{1, 1}, {1, 1}, {1, 1}}),
      Short(50778, {21}),
  };
  return BuildTiff({f}, pixels);
}

}  // namespace vz::testing
