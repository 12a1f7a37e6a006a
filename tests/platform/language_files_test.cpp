// The language files the program ships: every key of the table in each of
// the nine files with a text in its language, nothing outside the table,
// valid UTF-8.

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <functional>
#include <set>

#include "platform/core/language_keys.h"
#include "platform/folders.h"
#include "platform/ini_file.h"

namespace vz {
namespace {

// Changes ASCII letters only, so the bytes of multi-byte characters stay intact and the locale has
// no influence.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool InRange(QChar c, char16_t lo, char16_t hi) { return c.unicode() >= lo && c.unicode() <= hi; }

TEST(LanguageFiles, EveryFileHoldsEveryKeyInItsLanguage) {
  struct File {
    const char* name;
    std::function<bool(QChar)> script;  // null: Latin script
  };
  const File files[] = {
      {"English.lng", nullptr},
      {"Thai.lng", [](QChar c) { return InRange(c, 0x0E00, 0x0E7F); }},
      {"Chinese_PRC.lng", [](QChar c) { return InRange(c, 0x4E00, 0x9FFF); }},
      {"Chinese_tradition.lng", [](QChar c) { return InRange(c, 0x4E00, 0x9FFF); }},
      {"Korean.lng", [](QChar c) { return InRange(c, 0xAC00, 0xD7AF); }},
      {"Japanese.lng", [](QChar c) { return InRange(c, 0x3040, 0x30FF) || InRange(c, 0x4E00, 0x9FFF); }},
      {"Spanish.lng", nullptr},
      {"Italian.lng", nullptr},
      {"Indo.lng", nullptr},
  };
  // Holds the names in lower case. A failed insert means that two keys differ only in case, which
  // a lookup that ignores case could not tell apart.
  std::set<std::string> table;
  for (const LangKey& k : AllLanguageKeys()) EXPECT_TRUE(table.insert(Lower(k.name)).second) << k.name;

  // Filled while English.lng is read, so that file has to stay first in the list: the others are
  // compared with it.
  std::map<std::string, std::string> english;
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    // The name is appended directly, so the folder must already end in a separator.
    QFile f(QString::fromStdString(ExeFolder()) + QString::fromLatin1(file.name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Invalid bytes decode to a replacement character, and encoding that again gives other bytes
    // than the file holds.
    EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes) << "not valid UTF-8";
    const IniFile ini = IniFile::Parse(bytes);
    const auto* section = ini.Section("Form1");
    ASSERT_NE(section, nullptr);
    // The opposite direction of the key check: a name in the file that the table lacks, such as a
    // misspelt key, is reported.
    for (const auto& [key, value] : *section)
      EXPECT_TRUE(table.count(key.toStdString())) << "unknown key " << key.constData();
    int inScript = 0, texts = 0, sameAsEnglish = 0;
    for (const LangKey& k : AllLanguageKeys()) {
      const auto v = ini.Value("Form1", k.name);
      // Has to stop the test, because the value is dereferenced below.
      ASSERT_TRUE(v.has_value()) << "missing " << k.name;
      // A text that is empty in English must be empty in all files, and it is left out of the
      // counts so that it does not shift the percentages.
      if (std::string(k.english).empty()) {
        EXPECT_TRUE(v->isEmpty()) << k.name;
        continue;
      }
      EXPECT_FALSE(v->isEmpty()) << k.name;
      ++texts;
      const QString text = QString::fromUtf8(*v);
      // One character of the script is enough, so texts that mix in Latin words or digits still
      // count.
      if (file.script && std::any_of(text.begin(), text.end(), file.script)) ++inScript;
      if (std::string(file.name) == "English.lng") {
        english[k.name] = v->toStdString();
        EXPECT_EQ(v->toStdString(), k.english) << k.name;
      } else if (english[k.name] == v->toStdString()) {
        ++sameAsEnglish;
      }
      // Short|long hints keep their bar; the product word stays.
      if (english[k.name].find('|') != std::string::npos) {
        EXPECT_TRUE(text.contains(QLatin1Char('|'))) << k.name;
      }
      if (english[k.name].find("Glimora") != std::string::npos) {
        EXPECT_TRUE(text.contains(QStringLiteral("Glimora"))) << k.name;
      }
      // Leading and trailing blanks are kept.
      if (!english[k.name].empty()) {
        EXPECT_EQ(english[k.name].front() == ' ', text.startsWith(QLatin1Char(' '))) << k.name;
        EXPECT_EQ(english[k.name].back() == ' ', text.endsWith(QLatin1Char(' '))) << k.name;
      }
    }
    if (file.script) {
      // More than 80 % must use the script: of 100 texts 81 pass and 80 do not. Multiplying both
      // sides avoids an integer division that would cut the share.
      EXPECT_GT(inScript * 100, texts * 80) << inScript << " of " << texts;
    }
    if (std::string(file.name) != "English.lng") {
      // Fewer than 20 % may equal the English text. Some have to be allowed, since short words can
      // be spelled alike in two languages.
      EXPECT_LT(sameAsEnglish * 100, texts * 20) << sameAsEnglish;
    }
  }
}

}  // namespace
}  // namespace vz
