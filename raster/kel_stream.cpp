/*
 * Saves layers and selections as marker streams and loads them back into existing objects. Saving
 * hands the element's fields to the stream writers, which append to a byte vector; the ostream
 * overloads fill such a vector first and write it in one piece. Loading parses the bytes into a
 * temporary struct and then applies it, so a parse error is thrown before the element changes.
 */
#include "raster/kel_stream.h"

#include <istream>
#include <ostream>

#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace vz {
namespace {

// The selection's size lives in TKelBase's protected fields; a stream read
// that changes the size sets them through this accessor.
struct SelectSizeAccess : TKelSelect {
  static void Set(TKelSelect& s, int32_t width, int32_t height) {
    // Naming the protected member through the derived struct makes the access legal; the pointer
    // still has TKelBase's member type, so it can be called on a plain TKelSelect.
    void (TKelBase::*setter)(int32_t, int32_t) = &SelectSizeAccess::SetSizeFields;
    (s.*setter)(width, height);
  }
};

// Corners go down the left edge, then the right: a 4 x 3 plane gets (0, 0), (0, 3), (4, 0), (4,
// 3).
void ResetCorners(TChannel& c, int32_t w, int32_t h) {
  c.Corner1 = TPoint{0, 0};
  c.Corner2 = TPoint{0, h};
  c.Corner3 = TPoint{w, 0};
  c.Corner4 = TPoint{w, h};
}

void WriteBytes(std::ostream& out, const std::vector<uint8_t>& bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void SaveToStream(const TKelLayer& layer, std::vector<uint8_t>& out) {
  WriteLayerStream(out, layer.X(), layer.Y(), layer.Width(), layer.Height(), layer.R, layer.G, layer.B, layer.Alpha());
}

void SaveToStream(const TKelSelect& selection, std::vector<uint8_t>& out) {
  WriteSelectStream(out, selection.X(), selection.Y(), selection.Width(), selection.Height(), selection.FeatherAmount,
                    selection.Mask, selection.HardMask());
}

void SaveToStream(const TKelLayer& layer, std::ostream& out) {
  std::vector<uint8_t> bytes;
  SaveToStream(layer, bytes);
  WriteBytes(out, bytes);
}

void SaveToStream(const TKelSelect& selection, std::ostream& out) {
  std::vector<uint8_t> bytes;
  SaveToStream(selection, bytes);
  WriteBytes(out, bytes);
}

void ApplyLayerStream(TKelLayer& layer, LayerStreamData&& d) {
  if (d.HasImage) {
    // Compared before AssignPlanes, which gives the layer its new size.
    const bool resized = d.Width != layer.Width() || d.Height != layer.Height();
    if (!d.HasAlpha) layer.RemoveAlpha();
    layer.AssignPlanes(d.R, d.G, d.B, d.HasAlpha ? &d.A : nullptr, d.Width, d.Height);
    if (resized) {
      ResetCorners(layer.R, d.Width, d.Height);
      ResetCorners(layer.G, d.Width, d.Height);
      ResetCorners(layer.B, d.Width, d.Height);
      if (TChannel* a = layer.Alpha()) ResetCorners(*a, d.Width, d.Height);
    }
  }
  layer.SetOffset(d.X, d.Y);
}

void ApplySelectStream(TKelSelect& selection, SelectStreamData&& d) {
  if (d.HasMask) {
    TChannel mask;
    mask.AssignPixels(d.Mask);
    ResetCorners(mask, d.Width, d.Height);
    selection.Mask = std::move(mask);
    SelectSizeAccess::Set(selection, d.Width, d.Height);
  }
  if (d.HasHardMask) {
    // HardMask() is null while there is no hard mask, so one must exist before the parsed array
    // can be moved into it.
    selection.AllocateHardMask();
    *selection.HardMask() = std::move(d.HardMask);
  }
  selection.TKelBase::SetOffset(d.X, d.Y);
  // The plane carries its own offset, which must match the selection's for image coordinates to
  // reach the right pixels.
  selection.Mask.SetOffset(d.X, d.Y);
  selection.FeatherAmount = d.Feather / 100.0;
}

void LoadFromStream(TKelLayer& layer, const uint8_t* data, std::size_t size) {
  ApplyLayerStream(layer, ParseLayerStream(data, size));
}

void LoadFromStream(TKelSelect& selection, const uint8_t* data, std::size_t size) {
  ApplySelectStream(selection, ParseSelectStream(data, size, selection.Width(), selection.Height()));
}

void LoadFromStream(TKelLayer& layer, std::istream& in) {
  const std::streampos start = in.tellg();
  const std::vector<uint8_t> bytes = ReadRemainingBytes(in);
  std::size_t used = 0;
  LayerStreamData d = ParseLayerStream(bytes.data(), bytes.size(), &used);
  // Reading to the end can leave state flags set, and seekg fails while failbit is on. With start
  // 100 and 60 bytes used the position becomes 160.
  in.clear();
  if (start != std::streampos(-1)) in.seekg(start + static_cast<std::streamoff>(used));
  ApplyLayerStream(layer, std::move(d));
}

void LoadFromStream(TKelSelect& selection, std::istream& in) {
  const std::streampos start = in.tellg();
  const std::vector<uint8_t> bytes = ReadRemainingBytes(in);
  std::size_t used = 0;
  SelectStreamData d = ParseSelectStream(bytes.data(), bytes.size(), selection.Width(), selection.Height(), &used);
  in.clear();
  if (start != std::streampos(-1)) in.seekg(start + static_cast<std::streamoff>(used));
  ApplySelectStream(selection, std::move(d));
}

}  // namespace vz
