// The byte level of the preset files: tokens, the real notation, the
// reader's line and record rules, and write-then-read of raw records.

#include "panels/preset_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace vz::testing {
namespace {

// A string of every byte of a literal, NUL bytes included.
template <std::size_t N>
std::string Bytes(const char (&s)[N]) {
  // N counts the literal's closing zero byte, so N - 1 drops it. Passing the length keeps embedded
  // NULs, where the plain const char* constructor would stop at the first one.
  return std::string(s, N - 1);
}

// The whole token has to be a decimal integer that fits 32 bits: one optional sign and leading
// zeros pass, while a bare sign, a fraction, an exponent or trailing letters fail. Out-of-range
// input is refused, not clamped, so 2147483647 passes and 2147483648 does not.
TEST(PresetFormat, IntegerTokens) {
  struct Row {
    const char* token;
    bool ok;
    int32_t value;
  };
  const Row rows[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-37", true, -37},
      {"+5", true, 5},
      {"007", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, std::numeric_limits<int32_t>::min()},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"+-1", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"12abc", false, 0},
      {"nan", false, 0},
  };
  for (const Row& r : rows) {
    int32_t v = 0;
    EXPECT_EQ(ParsePresetInt(r.token, v), r.ok) << r.token;
    if (r.ok) {
      EXPECT_EQ(v, r.value) << r.token;
    }
  }
}

// Four-digit exponents must parse because FormatPresetReal writes them. A number too big for a
// double, such as 1e400, is a failure and does not become infinity.
TEST(PresetFormat, RealTokens) {
  struct Row {
    const char* token;
    bool ok;
    double value;
  };
  const Row rows[] = {
      {"1", true, 1.0},
      {"1.5", true, 1.5},
      {"1e0", true, 1.0},
      {"+2", true, 2.0},
      {"-2.50000000000000E-0001", true, -0.25},
      {"1.00000000000000E+0000", true, 1.0},
      {".5", true, 0.5},
      {"nan", false, 0},
      {"NaN", false, 0},
      {"inf", false, 0},
      {"-infinity", false, 0},
      {"1e400", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"++1", false, 0},
      {"1.0x", false, 0},
      {"0x1p3", false, 0},
  };
  for (const Row& r : rows) {
    double v = 0;
    EXPECT_EQ(ParsePresetReal(r.token, v), r.ok) << r.token;
    if (r.ok) {
      EXPECT_EQ(v, r.value) << r.token;
    }
  }
}

TEST(PresetFormat, RealsAreWrittenIn23CharactersAndReadBack) {
  struct Row {
    double value;
    const char* text;
  };
  // The 23 characters are a sign column (blank for positives), one digit, the point, 14 decimals,
  // E, the exponent sign and four exponent digits. NaN and infinity come out as 1. DBL_MAX is
  // about 1.7976931348623157E+308; rounding it to 15 digits would give ...232, which is past the
  // double range, so the text has to end in ...231 to be readable again.
  const Row rows[] = {
      {1.0, " 1.00000000000000E+0000"},      {-0.25, "-2.50000000000000E-0001"},
      {0.0, " 0.00000000000000E+0000"},      {123456.789, " 1.23456789000000E+0005"},
      {-1e-300, "-1.00000000000000E-0300"},  {DBL_MAX, " 1.79769313486231E+0308"},
      {-DBL_MAX, "-1.79769313486231E+0308"}, {std::nan(""), " 1.00000000000000E+0000"},
      {INFINITY, " 1.00000000000000E+0000"},
  };
  for (const Row& r : rows) {
    const std::string text = FormatPresetReal(r.value);
    EXPECT_EQ(text, r.text) << r.value;
    EXPECT_EQ(text.size(), 23u);
    double back = 0;
    std::string_view token(text);
    // The parser is handed a bare token, so the blank sign column comes off first.
    if (token[0] == ' ') token.remove_prefix(1);
    // Only success is checked, since 15 significant digits do not restore every double exactly.
    EXPECT_TRUE(ParsePresetReal(token, back)) << text;
  }
}

TEST(PresetFormat, Utf8Validation) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("\xE0\xB8\x81\xE0\xB8\x95"));  // Thai
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80"));          // U+1F600
  // A1 is a continuation byte and cannot start a sequence.
  EXPECT_FALSE(IsValidUtf8("\xA1\xB5"));                 // windows-874
  // C0 AF would decode to 2F, a slash, which has a one-byte form.
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));                 // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));             // surrogate
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));         // past U+10FFFF
  EXPECT_FALSE(IsValidUtf8("\xE0\xB8"));                 // cut short
}

// Records of the sepia layout: name and up to three values.
std::vector<PresetRawRecord> Sepia(std::string_view bytes, bool* bad = nullptr, int64_t* badLine = nullptr) {
  PresetParseResult r = ParsePresetBytes(bytes, kSepiaPresetLayout);
  // Both out pointers are optional. The returned records alone do not show whether the read
  // stopped early.
  if (bad) *bad = r.badValue;
  if (badLine) *badLine = r.badLine;
  return r.records;
}

TEST(PresetFormat, ReaderLineAndRecordRules) {
  struct Row {
    const char* what;
    std::string bytes;
    std::vector<PresetRawRecord> expected;
  };
  // Position decides what a line is: a name, then three values, then the next name. That is why an
  // empty first line is an empty name, while empty or blank lines at the end of the file are
  // dropped and do not start a record. A file that ends inside a record gives a shorter value
  // list, not an error.
  const std::vector<Row> rows = {
      {"empty file", "", {}},
      {"only a byte-order mark", "\xEF\xBB\xBF", {}},
      {"CR LF", "a b\r\n1\r\n2\r\n3\r\n", {{"a b", {1, 2, 3}}}},
      {"LF only", "a\n1\n2\n3\nb\n4\n5\n6\n", {{"a", {1, 2, 3}}, {"b", {4, 5, 6}}}},
      {"CR only", "a\r1\r2\r3\rb\r4\r5\r6\r", {{"a", {1, 2, 3}}, {"b", {4, 5, 6}}}},
      {"no final line end", "a\r\n1\r\n2\r\n3", {{"a", {1, 2, 3}}}},
      {"last record cut short", "sepia1\r\n30\r\n25\r\n", {{"sepia1", {30, 25}}}},
      {"only a name", "x", {{"x", {}}}},
      {"trailing empty lines", "a\r\n1\r\n2\r\n3\r\n\r\n\r\n\n", {{"a", {1, 2, 3}}}},
      {"trailing blank lines", "a\r\n1\r\n2\r\n3\r\n  \r\n\t\r\n", {{"a", {1, 2, 3}}}},
      {"trailing empty line inside a record", "a\r\n1\r\n2\r\n\r\n", {{"a", {1, 2}}}},
      {"byte-order mark skipped", "\xEF\xBB\xBFn\r\n1\r\n2\r\n3\r\n", {{"n", {1, 2, 3}}}},
      {"blanks kept in names", "  two  words \r\n1\r\n2\r\n3\r\n", {{"  two  words ", {1, 2, 3}}}},
      {"empty name", "\r\n1\r\n2\r\n3\r\n", {{"", {1, 2, 3}}}},
      {"NUL removed from names", Bytes("a\0b\r\n1\r\n2\r\n3\r\n"), {{"ab", {1, 2, 3}}}},
      {"first token, rest ignored", "n\r\n  -5\t\r\n30 degrees\r\n\t7 x y\r\n", {{"n", {-5, 30, 7}}}},
      {"values of mixed endings", "n\r1\n2\r\n3", {{"n", {1, 2, 3}}}},
  };
  for (const Row& row : rows) {
    // Starts true so the check below proves the reader reported false.
    bool bad = true;
    const auto got = Sepia(row.bytes, &bad);
    EXPECT_FALSE(bad) << row.what;
    // Must be an ASSERT: the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), row.expected.size()) << row.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, row.expected[i].name) << row.what;
      EXPECT_EQ(got[i].values, row.expected[i].values) << row.what;
    }
  }
}

TEST(PresetFormat, ABadValueLineStopsTheReadAndDropsItsRecord) {
  struct Row {
    const char* what;
    std::string bytes;
    std::size_t records;
    int64_t badLine;
  };
  const std::vector<Row> rows = {
      {"letters", "a\r\n1\r\n2\r\n3\r\nb\r\n4\r\nfive\r\n6\r\n", 1, 7},
      {"empty value line", "a\r\n1\r\n\r\n3\r\n", 0, 3},
      {"2^31", "a\r\n2147483648\r\n2\r\n3\r\n", 0, 2},
      {"NUL in a value", Bytes("a\r\n1\0\r\n2\r\n3\r\n"), 0, 2},
      {"a real for an integer", "a\r\n1.5\r\n2\r\n3\r\n", 0, 2},
  };
  for (const Row& row : rows) {
    bool bad = false;
    int64_t line = 0;
    const auto got = Sepia(row.bytes, &bad, &line);
    EXPECT_TRUE(bad) << row.what;
    EXPECT_EQ(got.size(), row.records) << row.what;
    EXPECT_EQ(line, row.badLine) << row.what;
  }
}

TEST(PresetFormat, ByteFieldsAreClampedAndRealsChecked) {
  // color.bps: multiply, red, green, blue, size, opacity.
  const auto brush = ParsePresetBytes("c\r\n7\r\n300\r\n-4\r\n255\r\n-10\r\n99999\r\n", kBrushPresetLayout);
  ASSERT_EQ(brush.records.size(), 1u);
  // Only the three colour fields are clamped to 0..255, so 300 becomes 255 and -4 becomes 0. The
  // other values pass through, even -10 and 99999.
  EXPECT_EQ(brush.records[0].values, (std::vector<double>{7, 255, 0, 255, -10, 99999}));

  std::string cps = "p\r\n";
  for (int i = 0; i < 15; ++i) cps += "1\r\n";
  const std::string head = cps;
  cps += "1e400\r\n";
  const auto overflow = ParsePresetBytes(cps, kColorBalancePresetLayout);
  EXPECT_TRUE(overflow.badValue);
  EXPECT_EQ(overflow.badLine, 17);
  const auto nan = ParsePresetBytes(head + "nan\r\n", kColorBalancePresetLayout);
  EXPECT_TRUE(nan.badValue);
  // The control case: the same layout with a plain 1 in last place reads in full.
  const auto plain = ParsePresetBytes(head + "1\r\n", kColorBalancePresetLayout);
  EXPECT_FALSE(plain.badValue);
  ASSERT_EQ(plain.records.size(), 1u);
  EXPECT_EQ(plain.records[0].values.size(), 16u);
}

TEST(PresetFormat, WritingSanitisesNamesAndReadsBack) {
  std::vector<PresetRawRecord> records = {
      {"line\r\nbreak\0", {-1, 2, 3}},
      {"", {0, 0, 0}},
      {"\xE0\xB8\x81\xE0\xB8\x95", {2147483647, -2147483648.0, 5}},
  };
  // The \0 in the literal above never reaches the string, as construction from a const char* stops
  // there, so the NUL is added by hand.
  records[0].name.push_back('\0');
  const std::string bytes = WritePresetRecords(records, kSepiaPresetLayout);
  // 11 bytes of name line, then 4, 3 and 3 for the values make 21; the last two are the line end
  // of the second record's empty name.
  EXPECT_EQ(bytes.substr(0, 23), "linebreak\r\n-1\r\n2\r\n3\r\n\r\n");
  const auto back = ParsePresetBytes(bytes, kSepiaPresetLayout);
  ASSERT_FALSE(back.badValue);
  ASSERT_EQ(back.records.size(), 3u);
  EXPECT_EQ(back.records[0].name, "linebreak");
  EXPECT_EQ(back.records[1].name, "");
  EXPECT_EQ(back.records[2].name, records[2].name);
  // Both 32-bit limits are exact in a double, so plain equality holds.
  EXPECT_EQ(back.records[2].values, records[2].values);
  EXPECT_EQ(SanitizePresetName(Bytes("a\rb\nc\0d")), "abcd");
}

}  // namespace
}  // namespace vz::testing
