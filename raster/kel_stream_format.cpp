/*
 * Encodes and decodes the marker streams. The writers append markers, lengths and pixels to a byte
 * vector, turning column-major planes into rows on the way; the parsers walk the same segments
 * with a Reader and fill a result struct. Reader does not check bounds, so each parsing step
 * compares Left() with what it is about to read, and pixel blocks are checked before their planes
 * are allocated. Errors leave as StreamFormatError, so a caller gets a complete result or none.
 */
#include <algorithm>
#include <cmath>
#include <istream>
#include <iterator>

#include "platform/core/numbers.h"
#include "raster/kel_stream.h"

namespace vz {
namespace {

// Rows are converted in bands so that both the interleaved rows and the
// plane columns are touched in cache-sized pieces.
constexpr int32_t kBandRows = 16;

void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>((v >> s) & 0xFF));
}
// The cast keeps the two's complement bits, so -2 is written as FE FF FF FF and Reader::I32 turns
// it back into -2.
void PutI32(std::vector<uint8_t>& out, int32_t v) { PutU32(out, static_cast<uint32_t>(v)); }
void PutMarker(std::vector<uint8_t>& out, uint8_t marker) {
  out.push_back(0xFF);
  out.push_back(marker);
}

void PutOffset(std::vector<uint8_t>& out, int32_t x, int32_t y) {
  PutMarker(out, 0xA1);
  PutU16(out, 8);
  PutI32(out, x);
  PutI32(out, y);
}

void PutImageHeader(std::vector<uint8_t>& out, int32_t width, int32_t height, uint8_t kind) {
  PutMarker(out, 0xF2);
  PutI32(out, width);
  PutI32(out, height);
  out.push_back(kind);
}

// Interleaves planes (column-major, column length `height`) into rows of
// `count` bytes per pixel at dst.
void PlanesToRows(const uint8_t* const* planes, int count, int32_t width, int32_t height, uint8_t* dst) {
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * count;
  for (int32_t y0 = 0; y0 < height; y0 += kBandRows) {
    const int32_t y1 = std::min(height, y0 + kBandRows);
    for (int32_t x = 0; x < width; ++x) {
      for (int c = 0; c < count; ++c) {
        const uint8_t* col = planes[c] + static_cast<std::size_t>(x) * h;
        // Channel c of pixel (x, y) lies at y * rowBytes + x * count + c. With width 5 and 3
        // channels, channel 1 of pixel (2, 1) is byte 15 + 6 + 1 = 22.
        uint8_t* d = dst + static_cast<std::size_t>(y0) * rowBytes + static_cast<std::size_t>(x) * count + c;
        for (int32_t y = y0; y < y1; ++y, d += rowBytes) *d = col[y];
      }
    }
  }
}

// The inverse of PlanesToRows with the same index arithmetic; the planes must already hold width x
// height bytes each.
void RowsToPlanes(const uint8_t* src, int count, int32_t width, int32_t height, uint8_t* const* planes) {
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * count;
  for (int32_t y0 = 0; y0 < height; y0 += kBandRows) {
    const int32_t y1 = std::min(height, y0 + kBandRows);
    for (int32_t x = 0; x < width; ++x) {
      for (int c = 0; c < count; ++c) {
        uint8_t* col = planes[c] + static_cast<std::size_t>(x) * h;
        const uint8_t* s = src + static_cast<std::size_t>(y0) * rowBytes + static_cast<std::size_t>(x) * count + c;
        for (int32_t y = y0; y < y1; ++y, s += rowBytes) col[y] = *s;
      }
    }
  }
}

// A cursor over bytes it does not own, which must outlive it. Callers check Left() before each
// read or skip; this keeps pos_ at or below size_, without which the unsigned subtraction in
// Left() would wrap to a huge count.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t Left() const { return size_ - pos_; }
  std::size_t Pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= size_; }
  uint8_t Byte() { return data_[pos_++]; }
  void Skip(std::size_t n) { pos_ += n; }
  const uint8_t* Here() const { return data_ + pos_; }
  uint32_t U16() {
    const uint32_t v = uint32_t(data_[pos_]) | (uint32_t(data_[pos_ + 1]) << 8);
    pos_ += 2;
    return v;
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int s = 0; s < 32; s += 8) v |= uint32_t(data_[pos_++]) << s;
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

[[noreturn]] void FailFormat() { throw StreamFormatError(kStreamFormatNotSupported); }
[[noreturn]] void FailEnd() { throw StreamFormatError(kStreamUnexpectedEnd); }

void ReadStart(Reader& r) {
  if (r.Left() < 2) FailFormat();
  const uint8_t a = r.Byte();
  const uint8_t b = r.Byte();
  if (a != 0xFF || b != 0xF0) FailFormat();
}

// The segments every reader understands. Returns true when the marker was
// handled.
bool ReadCommonSegment(Reader& r, uint8_t marker, int32_t& x, int32_t& y) {
  if (marker == 0xA0) {
    if (r.Left() < 2) FailFormat();
    const uint32_t n = r.U16();
    if (n > r.Left()) FailFormat();
    // Skipping by length keeps FF bytes inside the payload from being taken for markers.
    r.Skip(n);
    return true;
  }
  if (marker == 0xA1) {
    // 10 is the 2-byte length plus two 4-byte coordinates. The length is read past without being
    // compared, and a later A1 segment replaces the values of an earlier one.
    if (r.Left() < 10) FailFormat();
    r.U16();
    x = r.I32();
    y = r.I32();
    return true;
  }
  return false;
}

// Width and height of a pixel block that must fit in the bytes left.
void CheckBlock(const Reader& r, int32_t width, int32_t height, uint64_t bytesPerPixel, bool packedBits) {
  if (width < 1 || height < 1) FailFormat();
  const uint64_t pixels = uint64_t(width) * uint64_t(height);  // < 2^62
  // Rounds up to whole bytes: 10 pixels need (10 + 7) / 8 = 2.
  const uint64_t bytes = packedBits ? (pixels + 7) / 8 : 0;
  if (packedBits) {
    if (bytes > r.Left()) FailEnd();
  } else if (pixels > r.Left() / bytesPerPixel) {
    // Dividing the bytes left avoids a product that could overflow. With 10 bytes left at 3 per
    // pixel the limit is 3 pixels; a fourth would need 12 bytes.
    FailEnd();
  }
}

// The end marker must follow the pixels directly, so a block whose length disagrees with its
// header is normally caught here.
void ReadImageEnd(Reader& r) {
  if (r.Left() < 2) FailEnd();
  const uint8_t a = r.Byte();
  const uint8_t b = r.Byte();
  if (a != 0xFF || b != 0xF3) FailEnd();
}

// Keeps the exclusive right or bottom edge within int32_t. The sum is taken in 64 bits because
// origin 2147483647 with size 1 would overflow in 32.
bool FitsOffset(int32_t origin, int32_t size) { return int64_t(origin) + int64_t(size) <= INT32_MAX; }

}  // namespace

void WriteLayerStream(std::vector<uint8_t>& out, int32_t x, int32_t y, int32_t width, int32_t height, const TChannel& r,
                      const TChannel& g, const TChannel& b, const TChannel* alpha) {
  PutMarker(out, 0xF0);
  PutOffset(out, x, y);
  const int count = alpha ? 4 : 3;
  PutImageHeader(out, width, height, alpha ? 2 : 1);
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * count;
  const std::size_t at = out.size();
  out.resize(at + bytes);
  if (bytes > 0) {
    // The order B, G, R, A here is the byte order within a pixel; ParseLayerStream unpacks its
    // planes by the same order. The output pointer is taken after the resize, which may move the
    // vector's storage.
    const uint8_t* planes[4] = {b.Data(), g.Data(), r.Data(), alpha ? alpha->Data() : nullptr};
    PlanesToRows(planes, count, width, height, out.data() + at);
  }
  PutMarker(out, 0xF3);
  PutMarker(out, 0xF1);
}

void WriteSelectStream(std::vector<uint8_t>& out, int32_t x, int32_t y, int32_t width, int32_t height,
                       double featherAmount, const TChannel& mask, const TBoolArray* hardMask) {
  PutMarker(out, 0xF0);
  PutOffset(out, x, y);
  PutMarker(out, 0xA2);
  PutU16(out, 4);
  double f = Round(featherAmount * 100.0);
  // The negated test also catches NaN, for which each comparison is false. Both limits matter
  // because converting an out-of-range double to uint32_t is undefined. An amount of 2.5 is stored
  // as 250.
  if (!(f >= 0)) f = 0;  // NaN and negative amounts
  if (f > 4294967295.0) f = 4294967295.0;
  PutU32(out, static_cast<uint32_t>(f));

  PutImageHeader(out, width, height, 3);
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::size_t at = out.size();
  out.resize(at + pixels);
  if (pixels > 0) {
    // A plane of the selection's size is copied by position, whatever its offset. Another size
    // goes through GetPixel, where positions outside the plane give 0.
    if (mask.Width() == width && mask.Height() == height) {
      const uint8_t* planes[1] = {mask.Data()};
      PlanesToRows(planes, 1, width, height, out.data() + at);
    } else {
      uint8_t* d = out.data() + at;
      for (int32_t j = 0; j < height; ++j)
        for (int32_t i = 0; i < width; ++i)
          *d++ = mask.GetPixel(static_cast<int32_t>(int64_t(x) + i), static_cast<int32_t>(int64_t(y) + j));
    }
  }
  PutMarker(out, 0xF3);

  if (hardMask) {
    PutImageHeader(out, width, height, 4);
    at = out.size();
    // The new bytes start at zero, so the loop has to set just the True bits, and positions beyond
    // a smaller hard mask stay False.
    out.resize(at + (pixels + 7) / 8, 0);
    uint8_t* d = out.data() + at;
    const int32_t hw = std::min(width, hardMask->Width());
    const int32_t hh = std::min(height, hardMask->Height());
    for (int32_t j = 0; j < hh; ++j) {
      // The bit index is recomputed per row because hw may be less than width. For width 10, row 1
      // and column 3 it is 13: byte 1, bit 0x80 >> 5 = 0x04.
      std::size_t k = static_cast<std::size_t>(j) * static_cast<std::size_t>(width);
      for (int32_t i = 0; i < hw; ++i, ++k)
        if ((*hardMask)[static_cast<std::size_t>(i)][j]) d[k >> 3] |= static_cast<uint8_t>(0x80u >> (k & 7));
    }
    PutMarker(out, 0xF3);
  }
  PutMarker(out, 0xF1);
}

LayerStreamData ParseLayerStream(const uint8_t* data, std::size_t size, std::size_t* consumed) {
  Reader r(data, size);
  ReadStart(r);
  LayerStreamData d;
  while (!r.AtEnd()) {
    // Stray bytes between segments are passed over until the next FF.
    if (r.Byte() != 0xFF) continue;
    if (r.AtEnd()) break;
    const uint8_t marker = r.Byte();
    if (ReadCommonSegment(r, marker, d.X, d.Y)) continue;
    if (marker == 0xF1) break;
    // An unknown marker has no length that could be trusted to skip it, so the scan resumes right
    // after it.
    if (marker != 0xF2) continue;
    // Width and height take 4 bytes each and the kind takes 1.
    if (r.Left() < 9) FailEnd();
    const int32_t w = r.I32();
    const int32_t h = r.I32();
    const uint8_t kind = r.Byte();
    if (kind == 1 || kind == 2) {
      const int count = kind == 2 ? 4 : 3;
      CheckBlock(r, w, h, count, false);
      TPixelArray planes[4];
      uint8_t* ptr[4] = {};
      for (int c = 0; c < count; ++c) {
        planes[c] = TPixelArray(w, h);
        ptr[c] = planes[c].MutableData();
      }
      RowsToPlanes(r.Here(), count, w, h, ptr);
      r.Skip(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * count);
      // A second image segment replaces the first one entirely, including its alpha, which becomes
      // empty when the new kind is 1.
      d.HasImage = true;
      d.HasAlpha = kind == 2;
      d.Width = w;
      d.Height = h;
      d.B = std::move(planes[0]);
      d.G = std::move(planes[1]);
      d.R = std::move(planes[2]);
      d.A = kind == 2 ? std::move(planes[3]) : TPixelArray();
    }
    // An unknown kind reaches this point with nothing skipped, so it passes if FF F3 follows the
    // kind byte at once and fails otherwise.
    ReadImageEnd(r);
  }
  // Tested after the loop because the offset segment may come before or after the image.
  if (d.HasImage && (!FitsOffset(d.X, d.Width) || !FitsOffset(d.Y, d.Height))) FailFormat();
  if (consumed) *consumed = r.Pos();
  return d;
}

SelectStreamData ParseSelectStream(const uint8_t* data, std::size_t size, int32_t currentWidth, int32_t currentHeight,
                                   std::size_t* consumed) {
  Reader r(data, size);
  ReadStart(r);
  SelectStreamData d;
  while (!r.AtEnd()) {
    if (r.Byte() != 0xFF) continue;
    if (r.AtEnd()) break;
    const uint8_t marker = r.Byte();
    if (ReadCommonSegment(r, marker, d.X, d.Y)) continue;
    if (marker == 0xA2) {
      // 6 is the 2-byte length plus the 4-byte feather value.
      if (r.Left() < 6) FailFormat();
      r.U16();
      d.Feather = r.U32();
      continue;
    }
    if (marker == 0xF1) break;
    if (marker != 0xF2) continue;
    if (r.Left() < 9) FailEnd();
    const int32_t w = r.I32();
    const int32_t h = r.I32();
    const uint8_t kind = r.Byte();
    if (kind == 3) {
      CheckBlock(r, w, h, 1, false);
      TPixelArray mask(w, h);
      uint8_t* ptr[1] = {mask.MutableData()};
      RowsToPlanes(r.Here(), 1, w, h, ptr);
      r.Skip(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
      d.HasMask = true;
      d.Width = w;
      d.Height = h;
      d.Mask = std::move(mask);
    } else if (kind == 4) {
      CheckBlock(r, w, h, 1, true);
      // Segment order matters: a hard mask is compared with the mask read so far, or with the
      // caller's current size when none has come yet.
      const int32_t expectW = d.HasMask ? d.Width : currentWidth;
      const int32_t expectH = d.HasMask ? d.Height : currentHeight;
      if (w != expectW || h != expectH) FailFormat();
      TBoolArray hard(w, h);
      const uint8_t* s = r.Here();
      // k runs on across rows without padding, as the writer lays the bits out; the skip below
      // rounds the total up, so 3 x 3 pixels use 2 bytes.
      std::size_t k = 0;
      for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i, ++k) hard[static_cast<std::size_t>(i)][j] = (s[k >> 3] >> (7 - (k & 7))) & 1;
      r.Skip((static_cast<std::size_t>(w) * static_cast<std::size_t>(h) + 7) / 8);
      d.HasHardMask = true;
      d.HardMask = std::move(hard);
    }
    ReadImageEnd(r);
  }
  // Without a mask segment the selection keeps its current size, so the new offset is tested
  // against that.
  const int32_t w = d.HasMask ? d.Width : currentWidth;
  const int32_t h = d.HasMask ? d.Height : currentHeight;
  if (!FitsOffset(d.X, w) || !FitsOffset(d.Y, h)) FailFormat();
  if (consumed) *consumed = r.Pos();
  return d;
}

// A seekable stream is measured and read in one call. When no position is available, or nothing
// lies ahead, the buffer iterators take what remains byte by byte, without skipping whitespace.
std::vector<uint8_t> ReadRemainingBytes(std::istream& in) {
  std::vector<uint8_t> bytes;
  const std::streampos start = in.tellg();
  if (start != std::streampos(-1)) {
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(start);
    if (end != std::streampos(-1) && end > start) {
      bytes.resize(static_cast<std::size_t>(end - start));
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      // Shrinks to the count actually read, which can be less than the measured distance.
      bytes.resize(static_cast<std::size_t>(in.gcount()));
      return bytes;
    }
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return bytes;
}

}  // namespace vz
