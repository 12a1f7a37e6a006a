/*
 * Parses INI bytes into nested maps with lower-case names, and rewrites one value in the raw
 * bytes. Parse and IniSetValue share Lines, Trim, Lower and SectionName, so both recognise the
 * same sections and keys. The writer edits lines instead of the parsed map, because the map no
 * longer holds comments, order or letter case. Load feeds Parse, and Value searches through
 * Section.
 */
#include "platform/ini_file.h"

#include <QFile>
#include <vector>

namespace vz {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArray Trim(const QByteArray& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.mid(b, e - b);
}

// Changes only A to Z, whatever the locale, so stored and searched names must both pass through
// here to match.
QByteArray Lower(const QByteArray& s) {
  QByteArray out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The lines of the file without their ends; the byte-order mark removed.
std::vector<QByteArray> Lines(const QByteArray& bytes) {
  QByteArray text = bytes;
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
  std::vector<QByteArray> lines;
  qsizetype start = 0;
  // With <= a text that ends in a line feed gives one more empty line: "a" plus a line feed gives
  // "a" and "". The check after the loop drops that extra one, yet keeps real blank lines.
  while (start <= text.size()) {
    qsizetype end = text.indexOf('\n', start);
    if (end < 0) end = text.size();
    QByteArray line = text.mid(start, end - start);
    if (line.endsWith('\r')) line.chop(1);
    lines.push_back(line);
    start = end + 1;
  }
  if (!lines.empty() && lines.back().isEmpty() && (text.isEmpty() || text.endsWith('\n'))) lines.pop_back();
  return lines;
}

// The trimmed section name of a "[name]" line.
std::optional<QByteArray> SectionName(const QByteArray& trimmed) {
  if (!trimmed.startsWith('[')) return std::nullopt;
  qsizetype close = trimmed.indexOf(']');
  // Without "]" the name runs to the end of the line: "[abc" has close = 4 and gives "abc".
  if (close < 0) close = trimmed.size();
  return Trim(trimmed.mid(1, close - 1));
}

QByteArray Unquote(QByteArray v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.mid(1, v.size() - 2);
  return v;
}

}  // namespace

IniFile IniFile::Parse(const QByteArray& bytes) {
  IniFile ini;
  std::map<QByteArray, QByteArray>* current = nullptr;
  bool currentIsNew = false;
  for (const QByteArray& raw : Lines(bytes)) {
    const QByteArray line = Trim(raw);
    if (line.isEmpty() || line.startsWith(';')) continue;
    if (auto name = SectionName(line)) {
      const QByteArray lower = Lower(*name);
      // A repeated section adds nothing: the first occurrence wins.
      currentIsNew = ini.sections_.find(lower) == ini.sections_.end();
      // std::map keeps its elements in place, so the pointer stays valid while other sections are
      // added.
      current = currentIsNew ? &ini.sections_[lower] : nullptr;
      continue;
    }
    // Skips keys before the first section and those under a repeated one.
    if (current == nullptr || !currentIsNew) continue;
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) continue;
    const QByteArray key = Lower(Trim(line.left(eq)));
    if (key.isEmpty()) continue;
    // try_emplace keeps the first value of a repeated key. The cut is at the first "=", so "Key =
    // 'a=b'" is stored under "key" with the value a=b.
    current->try_emplace(key, Unquote(Trim(line.mid(eq + 1))));
  }
  return ini;
}

IniFile IniFile::Load(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return Parse(f.readAll());
}

std::optional<QByteArray> IniFile::Value(const QByteArray& section, const QByteArray& key) const {
  const auto* s = Section(section);
  if (s == nullptr) return std::nullopt;
  const auto it = s->find(Lower(Trim(key)));
  if (it == s->end()) return std::nullopt;
  return it->second;
}

// The pointer leads into this object's map, so it must not outlive the IniFile.
const std::map<QByteArray, QByteArray>* IniFile::Section(const QByteArray& section) const {
  const auto it = sections_.find(Lower(Trim(section)));
  return it == sections_.end() ? nullptr : &it->second;
}

QByteArray IniSetValue(const QByteArray& bytes, const QByteArray& section, const QByteArray& key,
                       const QByteArray& value) {
  const QByteArray eol = bytes.contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
  const bool bom = bytes.startsWith("\xEF\xBB\xBF");
  std::vector<QByteArray> lines = Lines(bytes);
  const QByteArray wantSection = Lower(Trim(section));
  const QByteArray wantKey = Lower(Trim(key));
  const QByteArray newLine = key + "=" + value;

  bool inSection = false;
  bool sectionSeen = false;
  std::optional<std::size_t> lastInSection;  // last non-empty line of the section
  std::optional<std::size_t> sectionLine;
  bool done = false;
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    const QByteArray line = Trim(lines[i]);
    if (auto name = SectionName(line)) {
      if (inSection) break;  // the first occurrence of the section ended
      inSection = !sectionSeen && Lower(*name) == wantSection;
      if (inSection) {
        sectionSeen = true;
        sectionLine = i;
      }
      continue;
    }
    if (!inSection) continue;
    // Comments count as content here, so a new key lands below them; blank lines do not.
    if (!line.isEmpty()) lastInSection = i;
    if (line.startsWith(';')) continue;
    const qsizetype eq = line.indexOf('=');
    if (eq >= 0 && Lower(Trim(line.left(eq))) == wantKey) {
      lines[i] = newLine;
      done = true;
    }
  }
  if (!done) {
    if (sectionLine) {
      // For the lines "[A]", "x=1", "", "[B]" a new key of A gets at = 1 + 1 = 2, ahead of the
      // blank line that separates the sections.
      const std::size_t at = (lastInSection ? *lastInSection : *sectionLine) + 1;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), newLine);
    } else {
      lines.push_back("[" + section + "]");
      lines.push_back(newLine);
    }
  }
  QByteArray out;
  if (bom) out += "\xEF\xBB\xBF";
  for (const QByteArray& l : lines) out += l + eol;
  return out;
}

}  // namespace vz
