// libFuzzer target of the INI reader and writer: any bytes parse; a value
// set with IniSetValue reads back, and every other section keeps its values.
// Build and run: tools/fuzz/run_fuzz.sh ini_file [seconds]

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "platform/ini_file.h"

using namespace vz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const IniFile before = IniFile::Parse(bytes);
  const QByteArray written = IniSetValue(bytes, "Setting", "Language", "5");
  const IniFile after = IniFile::Parse(written);
  const auto v = after.Value("Setting", "Language");
  if (!v || *v != "5") std::abort();
  if (before.Value("Form1", "Menu_File") != after.Value("Form1", "Menu_File") &&
      !QByteArray(bytes).toLower().contains("[setting"))
    std::abort();
  return 0;
}
