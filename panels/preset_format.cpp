/*
 * Reads and writes presets as plain text: a name line, then one line for each field of a layout
 * given by the caller. Reading skips a byte order mark, drops the empty tail, and takes the first
 * token of a value line through the integer or real parser, stopping at the first bad value.
 * Writing uses the same layout with CR LF endings, so reader and writer must be given the same
 * one. Whether the bytes are valid UTF-8 is only reported; it does not stop the parse.
 */
#include "panels/preset_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vz {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The end of the text that is read: just after the last line that holds
// something other than blanks and tabs (its own trailing blanks kept).
std::size_t ContentEnd(std::string_view s) {
  // Steps back over the blank tail, then forward again to the end of the last line that counts.
  // For "A", "5 " and two empty lines the end falls after the blank behind the 5. A text of blanks
  // alone gives 0 and so no records.
  std::size_t k = s.size();
  while (k > 0 && (IsBlank(s[k - 1]) || IsLineEnd(s[k - 1]))) --k;
  if (k == 0) return 0;
  while (k < s.size() && !IsLineEnd(s[k])) ++k;
  return k;
}

// Hands out lines up to the end position but looks for line endings in the whole text, because
// that end lies before the last line's own ending. The position may therefore pass the end, which
// is why AtEnd compares with >=. Ask AtEnd before Next: at the end, Next would still return an
// empty line and count it.
class LineReader {
 public:
  LineReader(std::string_view s, std::size_t begin, std::size_t end) : s_(s), pos_(begin), end_(end) {}
  bool AtEnd() const { return pos_ >= end_; }
  int64_t LineNumber() const { return line_; }
  // The next line without its ending; moves past CR LF, LF or CR.
  std::string_view Next() {
    const std::size_t start = pos_;
    while (pos_ < end_ && !IsLineEnd(s_[pos_])) ++pos_;
    const std::string_view line = s_.substr(start, pos_ - start);
    if (pos_ < s_.size() && s_[pos_] == '\r') {
      ++pos_;
      // CR LF is taken as one ending; otherwise an empty line would appear between two lines.
      if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
    } else if (pos_ < s_.size() && s_[pos_] == '\n') {
      ++pos_;
    }
    ++line_;
    return line;
  }

 private:
  std::string_view s_;
  std::size_t pos_;
  std::size_t end_;
  int64_t line_ = 0;
};

// What follows the first token is ignored: "12 abc" yields "12". A blank line yields an empty
// token, which both parsers refuse.
std::string_view FirstToken(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  std::size_t j = i;
  while (j < line.size() && !IsBlank(line[j])) ++j;
  return line.substr(i, j - i);
}

}  // namespace

bool ParsePresetInt(std::string_view t, int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
    // Stops long digit strings before the 64-bit value can overflow. Exactly 2147483648 passes, as
    // -2147483648 needs it; without the minus sign the range check below refuses it.
    if (v > int64_t{1} << 31) return false;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool ParsePresetReal(std::string_view t, double& value) {
  // from_chars takes no leading '+'.
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    // A second sign is refused here, as "+-5" would otherwise be read as -5.
    if (t.empty() || t[0] == '+' || t[0] == '-') return false;
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // The whole token must be used up, so "1.5x" and "1,5" fail. from_chars also accepts "inf" and
  // "nan", hence the check for a finite value. The caller's value is left alone on failure.
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len = 0;
    uint32_t cp = 0;
    // Starts at C2 because C0 and C1 could only begin overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Compares the bytes that remain, so a sequence cut off at the end is refused before its
    // missing bytes are read.
    if (n - i < static_cast<std::size_t>(len)) return false;
    for (int k = 1; k < len; ++k) {
      const auto cc = static_cast<uint8_t>(s[i + static_cast<std::size_t>(k)]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x02 through 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, values above 10FFFF and surrogates: E0 80 80 decodes to 0, and ED A0
    // 80 to D800.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

PresetParseResult ParsePresetBytes(std::string_view bytes, std::span<const PresetField> layout) {
  PresetParseResult result;
  result.utf8 = IsValidUtf8(bytes);
  const std::size_t begin = bytes.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
  const std::size_t end = ContentEnd(bytes.substr(begin)) + begin;
  LineReader reader(bytes, begin, end);
  while (!reader.AtEnd()) {
    PresetRawRecord record;
    const std::string_view nameLine = reader.Next();
    record.name.reserve(nameLine.size());
    for (char c : nameLine)
      if (c != '\0') record.name.push_back(c);
    record.values.reserve(layout.size());
    for (const PresetField field : layout) {
      // Text that ends within a record is no error: the record is kept with fewer values than the
      // layout has fields.
      if (reader.AtEnd()) break;
      const std::string_view token = FirstToken(reader.Next());
      double v = 0;
      bool ok = false;
      if (field == PresetField::Real) {
        ok = ParsePresetReal(token, v);
      } else {
        int32_t i = 0;
        ok = ParsePresetInt(token, i);
        // Byte fields are limited, not refused: 300 becomes 255 and -5 becomes 0. A number outside
        // 32 bits has already failed in the parser.
        if (field == PresetField::Byte) i = i < 0 ? 0 : (i > 255 ? 255 : i);
        v = i;
      }
      if (!ok) {
        result.badValue = true;
        // Next has already counted the line, so the number is 1-based. Records completed before it
        // stay in the result; the one in progress is dropped.
        result.badLine = reader.LineNumber();
        return result;
      }
      record.values.push_back(v);
    }
    result.records.push_back(std::move(record));
  }
  return result;
}

std::string SanitizePresetName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name)
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  return out;
}

void AppendPresetName(std::string& out, std::string_view name) {
  // The length 3 is given explicitly, since the search set contains a NUL at which a plain literal
  // would end. Line breaks have to go because they would shift the lines of all fields that
  // follow.
  if (name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos)
    out.append(name);
  else
    out += SanitizePresetName(name);
  out += "\r\n";
}

void AppendPresetInt(std::string& out, int64_t value) {
  char buf[24];
  // The longest value, the 64-bit minimum, takes 20 characters, which leaves room in the buffer
  // for CR LF.
  char* end = std::to_chars(buf, buf + 20, value).ptr;
  *end++ = '\r';
  *end++ = '\n';
  out.append(buf, end);
}

std::string FormatPresetReal(double value) {
  // The largest magnitude whose 15-digit form still reads back as finite.
  constexpr double kLargest = 1.79769313486231e308;
  if (!std::isfinite(value)) value = 1.0;
  // The largest double would round up to 1.79769313486232e308 at 15 digits, which is out of range
  // when read back.
  if (value > kLargest) value = kLargest;
  if (value < -kLargest) value = -kLargest;
  char buf[48];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = text.find('e');
  const std::string_view mantissa = text.substr(0, e);
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  std::string out;
  out.reserve(23);
  // A blank stands in for the plus sign, which makes the text 23 characters long: 1.5 becomes "
  // 1.50000000000000E+0000". FirstToken skips the blank on reading; ParsePresetReal by itself
  // would refuse it.
  if (mantissa[0] != '-') out += ' ';
  out += mantissa;
  out += 'E';
  out += exponent < 0 ? '-' : '+';
  const int a = exponent < 0 ? -exponent : exponent;
  out += static_cast<char>('0' + a / 1000);
  out += static_cast<char>('0' + a / 100 % 10);
  out += static_cast<char>('0' + a / 10 % 10);
  out += static_cast<char>('0' + a % 10);
  return out;
}

void AppendPresetReal(std::string& out, double value) {
  out += FormatPresetReal(value);
  out += "\r\n";
}

std::string WritePresetRecords(const std::vector<PresetRawRecord>& records, std::span<const PresetField> layout) {
  std::string out;
  for (const PresetRawRecord& r : records) {
    AppendPresetName(out, r.name);
    for (std::size_t i = 0; i < layout.size(); ++i) {
      // The layout sets the number of lines: missing values are written as 0 and surplus ones
      // ignored, so a record that was read short comes out complete.
      const double v = i < r.values.size() ? r.values[i] : 0.0;
      if (layout[i] == PresetField::Real)
        AppendPresetReal(out, v);
      else
        AppendPresetInt(out, static_cast<int64_t>(v));
    }
  }
  return out;
}

}  // namespace vz
