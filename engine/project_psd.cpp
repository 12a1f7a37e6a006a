// Project files: the tagged little-endian header and the reader of the
// layered PSD body (see project_reader.h).

#include <QString>
#include <algorithm>
#include <cstring>

#include "engine/le_reader.h"
#include "engine/picture_limits.h"
#include "engine/project_reader.h"

namespace vz {
namespace {

// Takes one byte and treats any nonzero value as true. When the read fails, v keeps its old value.
bool ReadBool8(LeReader& r, bool& v) {
  uint8_t b = 0;
  if (!r.Read(b)) return false;
  v = b != 0;
  return true;
}

}  // namespace

// Walks records of a 16-bit tag, a 32-bit length and a payload until the end tag. True means the
// end tag was found and pos stands just behind it; false means the data ran out first. A bad
// length throws and leaves pos untouched. Fields are stored as they are met, so p may be partly
// filled after a failure.
bool ReadProjectHeader(const QByteArray& bytes, std::size_t& pos, TMyFilterParams& p) {
  LeReader r(bytes, pos);
  TRetouchParams& rp = p.retouch;
  for (;;) {
    uint16_t tag = 0;
    if (!r.Read(tag)) break;
    // The end tag carries no length, so it must be tested before the length is read.
    if (tag == 0xFFFF) {
      pos = r.pos();
      return true;
    }
    int32_t length = 0;
    if (!r.Read(length)) break;
    if (length < 0) throw ProjectFormatError();
    const std::size_t n = static_cast<std::size_t>(length);
    bool ok = true;
    // Cases with fixed fields consume bytes by the types of their fields and do not consult n.
    // Changing a field's type therefore shifts where the next tag is read.
    switch (tag) {
      case 0:
        if (n > r.left()) throw ProjectFormatError();
        p.name = r.Take(n).toStdString();
        break;
      case 1:
        ok = r.Read(p.width) && r.Read(p.height);
        // Set only when both width and height were read.
        p.hasSize = ok;
        break;
      case 3:
        ok = r.Read(p.step) && r.Read(p.prevstep);
        break;
      case 4:
        ok = r.Read(p.fwidth) && r.Read(p.fposX) && r.Read(p.fposY);
        rp.prFwidth = p.fwidth;
        break;
      case 6:
        ok = r.Read(rp.prUseCutOut) && r.Read(rp.prCutOut) && r.Read(rp.prPreCutOutR) && r.Read(rp.prPostCutOutR);
        break;
      case 7:
        ok = r.Read(rp.prOutSelection);
        break;
      case 8:
        ok = r.Read(rp.prBWidth);
        break;
      case 9:
        ok = ReadBool8(r, rp.prUseHContrast) && r.Read(rp.prHCOpacity);
        break;
      case 10:
        ok = r.Read(rp.prBR) && r.Read(rp.prBThreshold);
        break;
      case 11:
        ok = r.Read(rp.prLR) && r.Read(rp.prHPType);
        break;
      case 12:
        ok = r.Read(rp.prRwidth);
        break;
      case 13:
        ok = ReadBool8(r, rp.pruseHLClip);
        break;
      case 14:
        ok = r.Read(rp.prlighttype);
        break;
      case 15:
        ok = r.Read(p.dpi);
        break;
      case 16:
      case 17:
      case 18: {
        if (n > r.left()) throw ProjectFormatError();
        QByteArray& stream = tag == 16 ? p.ioParams : tag == 17 ? p.profile : p.mask;
        stream = r.Take(n);
        break;
      }
      default:
        // Unknown tags are stepped over by their length, so records this reader does not know do
        // not stop it.
        if (!r.Skip(n)) throw ProjectFormatError();
        break;
    }
    // The break inside a case leaves only the switch; this one ends the loop after a short read.
    if (!ok) break;
  }
  pos = r.pos();
  return false;
}

// ---- PSD -------------------------------------------------------------------------
namespace {

// Bounds-checked big-endian cursor over memory it does not own. pos_ never exceeds size_, which
// keeps the subtraction in left() from wrapping, and every read or move that would pass the end
// throws.
class BeReader {
 public:
  BeReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t pos() const { return pos_; }
  std::size_t left() const { return size_ - pos_; }
  const uint8_t* here() const { return data_ + pos_; }
  uint64_t Unsigned(std::size_t n) {
    Need(n);
    uint64_t v = 0;
    // Most significant byte first: 01 02 becomes (1 << 8) | 2 = 258.
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | data_[pos_ + i];
    pos_ += n;
    return v;
  }
  uint8_t U8() { return static_cast<uint8_t>(Unsigned(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Unsigned(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Unsigned(4)); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  void Skip(uint64_t n) {
    Need(n);
    pos_ += static_cast<std::size_t>(n);
  }
  void Need(uint64_t n) const {
    // Compares with the bytes left instead of adding n to pos_, so a huge n cannot overflow the
    // sum.
    if (n > left()) throw ProjectFormatError();
  }
  void Seek(std::size_t p) {
    if (p > size_) throw ProjectFormatError();
    pos_ = p;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The length includes the two-byte compression code that DecodePsdChannel reads first.
struct ChannelInfo {
  int16_t id = 0;
  uint32_t length = 0;
};

// Right and bottom are exclusive: the width is right minus left.
struct LayerRecord {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<ChannelInfo> channels;
  std::string name;
};

// Unpacks one PackBits row of `width` bytes from `in` (exactly `count` bytes).
void UnpackRow(const uint8_t* in, std::size_t count, uint8_t* out, std::size_t width) {
  std::size_t i = 0, o = 0;
  while (i < count && o < width) {
    // The control byte is signed. 2 copies the next three bytes; 0xFD is -3 and repeats the next
    // byte 1 + 3 = 4 times; -128 does nothing.
    const int8_t n = static_cast<int8_t>(in[i++]);
    if (n >= 0) {
      const std::size_t len = static_cast<std::size_t>(n) + 1;
      if (len > count - i || len > width - o) throw ProjectFormatError();
      std::memcpy(out + o, in + i, len);
      i += len;
      o += len;
    } else if (n != -128) {
      const std::size_t len = static_cast<std::size_t>(1 - n);
      if (i >= count || len > width - o) throw ProjectFormatError();
      std::memset(out + o, in[i++], len);
      o += len;
    }
  }
  // A row that ends short is an error. Input left over once the row is full is ignored, and the
  // caller steps over the whole count anyway.
  if (o != width) throw ProjectFormatError();
}

// Builds each unit from two bytes, so neither alignment nor host byte order matters. Trailing NUL
// characters are dropped from the name.
std::string Utf16BeToUtf8(const uint8_t* p, std::size_t chars) {
  QString s;
  s.reserve(static_cast<qsizetype>(chars));
  for (std::size_t i = 0; i < chars; ++i) s.append(QChar(static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1])));
  while (!s.isEmpty() && s.back() == QChar(0)) s.chop(1);
  return s.toStdString();
}

}  // namespace

// Parses the structure without decoding pixels. The returned channels point into data, which must
// outlive them.
std::vector<PsdLayerRecord> ReadPsdLayerRecords(const uint8_t* data, std::size_t size) {
  BeReader r(data, size);
  if (r.U32() != 0x38425053u) throw ProjectFormatError();  // "8BPS"
  if (r.U16() != 1) throw ProjectFormatError();
  r.Skip(6);
  r.U16();  // channels of the composite
  // The height and width of the whole picture are passed over; each layer has its own rectangle.
  r.U32();
  r.U32();
  if (r.U16() != 8) throw ProjectFormatError();
  if (r.U16() != 3) throw ProjectFormatError();  // RGB
  // The length is read before Skip runs, so the skip starts behind the length field.
  r.Skip(r.U32());                               // colour mode data
  r.Skip(r.U32());                               // image resources
  const uint64_t maskInfoLength = r.U32();
  r.Need(maskInfoLength);
  std::vector<PsdLayerRecord> layers;
  if (maskInfoLength == 0) return layers;
  const uint64_t layerInfoLength = r.U32();
  r.Need(layerInfoLength);
  if (layerInfoLength == 0) return layers;
  const std::size_t layerInfoEnd = r.pos() + static_cast<std::size_t>(layerInfoLength);
  int32_t count = r.I16();
  // In PSD a negative count marks merged transparency in the first alpha channel; the number of
  // layers is its absolute value.
  if (count < 0) count = -count;
  // A record takes at least 18 bytes, a 16-byte rectangle and a channel count. Capping by the
  // bytes left prevents a large allocation for a false count: with 36 bytes left the cap is 3, so
  // a count of 500 fails the next test.
  std::vector<LayerRecord> records(static_cast<std::size_t>(std::min<int64_t>(count, r.left() / 18 + 1)));
  if (records.size() != static_cast<std::size_t>(count)) throw ProjectFormatError();
  for (LayerRecord& rec : records) {
    rec.top = r.I32();
    rec.left = r.I32();
    rec.bottom = r.I32();
    rec.right = r.I32();
    const uint16_t channels = r.U16();
    if (channels < 3 || channels > 5) throw ProjectFormatError();
    rec.channels.resize(channels);
    for (ChannelInfo& c : rec.channels) {
      c.id = r.I16();
      c.length = r.U32();
    }
    if (r.U32() != 0x3842494Du) throw ProjectFormatError();  // "8BIM"
    r.Skip(4 + 4);                                           // blend key, opacity, clipping, flags, filler
    const uint64_t extra = r.U32();
    r.Need(extra);
    const std::size_t extraEnd = r.pos() + static_cast<std::size_t>(extra);
    r.Skip(r.U32());  // layer mask data
    r.Skip(r.U32());  // blending ranges
    // For a name of 5 bytes the skip below is ((5 + 1 + 3) & ~3) - 1 = 7, which with the length
    // byte makes 8.
    const uint8_t nameLength = r.U8();
    r.Need(nameLength);
    rec.name.assign(reinterpret_cast<const char*>(r.here()), nameLength);
    // The Pascal name is padded so that it and its length byte fill a
    // multiple of four bytes.
    r.Skip(((nameLength + 1 + 3) & ~3u) - 1);
    // Twelve bytes are the signature, key and length of one tagged block. The condition also keeps
    // extraEnd - r.pos() from going negative below.
    while (r.pos() + 12 <= extraEnd) {
      const uint32_t signature = r.U32();
      if (signature != 0x3842494Du && signature != 0x38423634u) break;  // "8BIM", "8B64"
      const uint32_t key = r.U32();
      const uint64_t length = r.U32();
      if (length > extraEnd - r.pos()) throw ProjectFormatError();
      if (key == 0x6C756E69u && length >= 4) {  // "luni"
        // A reader limited to this block, so the character count cannot reach beyond it. The
        // Unicode name replaces the Pascal name.
        BeReader u(r.here(), static_cast<std::size_t>(length));
        const uint64_t chars = u.U32();
        u.Need(chars * 2);
        rec.name = Utf16BeToUtf8(u.here(), static_cast<std::size_t>(chars));
      }
      r.Skip(length);
    }
    // Puts the next record at its declared start, however much of the extra data was understood.
    r.Seek(extraEnd);
  }
  // Channel image data, layer after layer in record order.
  layers.reserve(records.size());
  for (const LayerRecord& rec : records) {
    // Computed in 64 bits because the difference of two 32-bit edges may not fit in 32: 2000000000
    // - (-2000000000) = 4000000000.
    const int64_t w = static_cast<int64_t>(rec.right) - rec.left;
    const int64_t h = static_cast<int64_t>(rec.bottom) - rec.top;
    if (w < 0 || h < 0) throw ProjectFormatError();
    // A layer of 0 by 0 is accepted without the size test.
    if ((w > 0 || h > 0) && !PictureSizeAllowed(w, h)) throw ProjectFormatError();
    PsdLayerRecord layer;
    layer.name = rec.name;
    layer.left = rec.left;
    layer.top = rec.top;
    layer.width = static_cast<int32_t>(w);
    layer.height = static_cast<int32_t>(h);
    layer.channels.reserve(rec.channels.size());
    for (const ChannelInfo& c : rec.channels) {
      r.Need(c.length);
      layer.channels.push_back(PsdChannel{c.id, r.here(), c.length});
      r.Skip(c.length);
    }
    layers.push_back(std::move(layer));
  }
  // Channel data may end before the declared end of the layer information, but not after it.
  if (r.pos() > layerInfoEnd) throw ProjectFormatError();
  return layers;
}

// Hands the plane to rows as first row, row count and pixels. The pixels may lie in a buffer that
// is reused, so the callback must copy what it needs before returning.
void DecodePsdChannel(const PsdChannel& channel, int32_t width, int32_t height, const PsdRowsSink& rows) {
  BeReader r(channel.data, channel.length);
  const uint16_t compression = r.U16();
  const uint64_t w = static_cast<uint64_t>(std::max(width, 0));
  const uint64_t h = static_cast<uint64_t>(std::max(height, 0));
  // The compression code has been read by now, so even an empty layer's channel needs its two
  // bytes.
  if (w * h == 0) return;
  if (compression == 0) {
    r.Need(w * h);
    // Raw data goes out in one call, straight from the input without a copy.
    rows(0, height, r.here());
  } else if (compression == 1) {
    // Checked before the table of row lengths is allocated. The table precedes all packed rows.
    r.Need(h * 2);
    std::vector<std::size_t> counts(static_cast<std::size_t>(h));
    for (auto& c : counts) c = r.U16();
    // Strips of rows, so that no whole decoded plane is held.
    constexpr int32_t kStrip = 256;
    std::vector<uint8_t> strip(static_cast<std::size_t>(w) * static_cast<std::size_t>(std::min(kStrip, height)));
    for (int32_t y0 = 0; y0 < height; y0 += kStrip) {
      // A height of 600 gives strips of 256, 256 and 88 rows.
      const int32_t n = std::min(kStrip, height - y0);
      for (int32_t k = 0; k < n; ++k) {
        const std::size_t c = counts[static_cast<std::size_t>(y0 + k)];
        r.Need(c);
        UnpackRow(r.here(), c, strip.data() + static_cast<std::size_t>(k) * w, static_cast<std::size_t>(w));
        r.Skip(c);
      }
      rows(y0, n, strip.data());
    }
  } else {
    throw ProjectFormatError();
  }
}

std::vector<PsdLayer> ReadPsdLayers(const uint8_t* data, std::size_t size) {
  std::vector<PsdLayer> layers;
  for (const PsdLayerRecord& rec : ReadPsdLayerRecords(data, size)) {
    PsdLayer layer;
    layer.name = rec.name;
    layer.left = rec.left;
    layer.top = rec.top;
    layer.image.Width = rec.width;
    layer.image.Height = rec.height;
    const std::size_t w = static_cast<std::size_t>(rec.width);
    const std::size_t n = w * static_cast<std::size_t>(rec.height);
    // Starts at zero, so a colour channel the layer lacks stays 0.
    layer.image.Rgb.assign(n * 3, 0);
    for (const PsdChannel& c : rec.channels) {
      // Ids 0 to 2 are the colour planes and -1 is transparency; channels with other ids are not
      // decoded.
      if (c.id >= 0 && c.id <= 2) {
        uint8_t* rgb = layer.image.Rgb.data() + c.id;
        DecodePsdChannel(c, rec.width, rec.height, [&](int32_t y0, int32_t count, const uint8_t* rows) {
          // Spreads a plane into interleaved pixels. For id 1, width 10 and y0 256 the first byte
          // written is at 256 * 10 * 3 + 1 = 7681.
          uint8_t* d = rgb + static_cast<std::size_t>(y0) * w * 3;
          for (std::size_t i = 0; i < static_cast<std::size_t>(count) * w; ++i) d[i * 3] = rows[i];
        });
      } else if (c.id == -1) {
        // Sized only when the channel exists, so a layer without transparency keeps Alpha as it
        // was constructed.
        layer.image.Alpha.assign(n, 0);
        DecodePsdChannel(c, rec.width, rec.height, [&](int32_t y0, int32_t count, const uint8_t* rows) {
          std::memcpy(layer.image.Alpha.data() + static_cast<std::size_t>(y0) * w, rows,
                      static_cast<std::size_t>(count) * w);
        });
      }
    }
    layers.push_back(std::move(layer));
  }
  return layers;
}

}  // namespace vz
