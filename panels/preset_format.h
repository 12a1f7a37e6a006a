#pragma once
// The byte level of the three preset files: plain text, one value a line,
// CR LF after every line, records one after the other with no header. Each
// record is a name line followed by a fixed list of value lines (its layout).
//
// Reading works on the file's bytes, never through a locale:
// - lines end at CR LF, LF or CR; a UTF-8 byte-order mark at the start is
//   skipped; lines that are empty or hold only blanks and tabs at the very
//   end of the file are not read (they would start a record);
// - a name is its whole line, blanks included, without NUL bytes;
// - a value is the first blank-delimited token of its line (the rest of the
//   line is ignored): an integer is an optional sign and decimal digits that
//   fit in 32 bits, a real is any finite number in general notation; byte
//   fields are clamped to 0..255. Anything else, an empty line included,
//   stops the reading;
// - a record cut short by the end of the file keeps what it read; the
//   caller gives its missing members their defaults.
//
// Only the standard library is used, so that the fuzz target builds alone.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

enum class PresetField : uint8_t {
  Int,   // 32-bit integer
  Byte,  // integer clamped to 0..255
  Real,  // double, written in 23 characters of scientific notation
};

// "color.bps": multiply; red; green; blue; size; opacity.
inline constexpr std::array<PresetField, 6> kBrushPresetLayout{PresetField::Int,  PresetField::Byte, PresetField::Byte,
                                                               PresetField::Byte, PresetField::Int,  PresetField::Int};
// "sepiapreset.sps": hue; saturation; lightness.
inline constexpr std::array<PresetField, 3> kSepiaPresetLayout{PresetField::Int, PresetField::Int, PresetField::Int};
// "colorbalance.cps": 15 level values (pairs 1 to 3, the high value of pair
// 4, pairs 5 to 8); gamma; 3 shifts; brightness; contrast; 12 tone offsets;
// preserve; target red, green, blue.
inline constexpr std::array<PresetField, 37> kColorBalancePresetLayout = [] {
  std::array<PresetField, 37> a{};
  for (auto& f : a) f = PresetField::Int;
  a[15] = PresetField::Real;
  for (int i = 33; i < 37; ++i) a[static_cast<std::size_t>(i)] = PresetField::Byte;
  return a;
}();

struct PresetRawRecord {
  std::string name;            // the name line's bytes
  std::vector<double> values;  // the values read, in layout order (integers exactly)
};

struct PresetParseResult {
  std::vector<PresetRawRecord> records;  // every record read before a bad value line
  bool badValue = false;                 // reading stopped at a value line that is not a number
  int64_t badLine = 0;                   // its line number, from 1
  bool utf8 = true;                      // the bytes are valid UTF-8
};

PresetParseResult ParsePresetBytes(std::string_view bytes, std::span<const PresetField> layout);

// The token rules above; false for anything that is not a number.
bool ParsePresetInt(std::string_view token, int32_t& value);
bool ParsePresetReal(std::string_view token, double& value);

bool IsValidUtf8(std::string_view bytes);

// Name without CR, LF and NUL (a line break would shift every later record).
std::string SanitizePresetName(std::string_view name);

// Writing: each appends one line with its CR LF.
void AppendPresetName(std::string& out, std::string_view name);  // sanitised
void AppendPresetInt(std::string& out, int64_t value);
// A blank or minus sign, one digit, a point, 14 digits, "E", the exponent's
// sign and four digits: " 1.00000000000000E+0000". A value too large to read
// back once rounded to 15 digits is written as the largest that reads back;
// a value that is not finite is written as 1.
std::string FormatPresetReal(double value);
void AppendPresetReal(std::string& out, double value);

// Writes raw records (values missing at the end of a record written as 0),
// for the fuzz target and the tests.
std::string WritePresetRecords(const std::vector<PresetRawRecord>& records, std::span<const PresetField> layout);

}  // namespace vz
