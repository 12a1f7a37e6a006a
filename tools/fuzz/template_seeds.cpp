// Writes the seed corpus of the template fuzz target: a little-endian RGBA
// template of several strips and a big-endian RGB one.

#include <cstdio>
#include <string>

#include "tools/stored_images/template_writer.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string dir = argv[1];
  auto save = [&](const char* name, const std::vector<uint8_t>& b) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return false;
    std::fwrite(b.data(), 1, b.size(), f);
    return std::fclose(f) == 0;
  };
  std::vector<uint8_t> rgba(6 * 5 * 4), rgb(4 * 3 * 3);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 37);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 11);
  vz::stored::TiffWriteOptions le;
  le.rowsPerStrip = 2;
  vz::stored::TiffWriteOptions be;
  be.bigEndian = true;
  return save("rgba-le", vz::stored::WriteTiff(rgba, 6, 5, 4, le)) &&
                 save("rgb-be", vz::stored::WriteTiff(rgb, 4, 3, 3, be))
             ? 0
             : 1;
}
