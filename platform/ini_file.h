#pragma once
// A small INI reader and writer over raw bytes with the Windows profile
// rules, for the language files and "config.ini" (QSettings splits values at
// commas and interprets escapes, so it cannot read them faithfully):
// - section and key names are trimmed and compared without case (ASCII);
// - the first occurrence of a section or key wins;
// - a value is trimmed, then one pair of surrounding double or single quotes
//   is removed; commas, "=", "|" and backslashes stay in the value;
// - a line starting with ";" is a comment, a line without "=" is ignored;
// - CR LF or LF ends a line; a UTF-8 byte-order mark is skipped.
// Values stay bytes: the caller decodes them.

#include <QByteArray>
#include <map>
#include <optional>
#include <string>

namespace vz {

class IniFile {
 public:
  IniFile() = default;
  static IniFile Parse(const QByteArray& bytes);
  // Reads a whole file; an unreadable or missing file gives an empty one.
  static IniFile Load(const QString& path);

  // The value, "" for a key present with an empty value, nothing when the
  // section or key is missing.
  std::optional<QByteArray> Value(const QByteArray& section, const QByteArray& key) const;
  // Every key of a section (lower-case names) with its value.
  const std::map<QByteArray, QByteArray>* Section(const QByteArray& section) const;

 private:
  std::map<QByteArray, std::map<QByteArray, QByteArray>> sections_;
};

// `bytes` with key = value in section: the key's first line in the section
// is replaced, or a line is added at the end of the section, or the section
// is appended. Every other line stays as it was.
QByteArray IniSetValue(const QByteArray& bytes, const QByteArray& section, const QByteArray& key,
                       const QByteArray& value);

}  // namespace vz
