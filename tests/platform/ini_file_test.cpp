/*
 * Checks reading and editing of ini text and the decoding of language bytes. Parsing and editing
 * work on raw bytes, so the encoding plays no part until a value is turned into a QString. Lookups
 * tell a missing key from an empty value, and edits return a new text that differs only in the
 * line concerned. Decoding tries UTF-8 first and falls back to the code page that belongs to the
 * language file's name.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <QStringEncoder>

#include "platform/language_file.h"

namespace vz {
namespace {

struct IniCase {
  const char* name;
  QByteArray file;
  const char* section;
  const char* key;
  // No value means the key was not found; an empty array means it is there with nothing after the
  // equals sign.
  std::optional<QByteArray> expected;
};

// Section and key names match without regard to case. A repeated section is not merged into the
// first, so a key that only the second one holds is not found. Blanks are trimmed before one pair
// of quotes is removed, so blanks inside the quotes survive.
TEST(IniFile, ProfileRules) {
  const IniCase cases[] = {
      {"mixed-case key", "[Form1]\nMenu_Adjustments_IWarp=Warp\n", "form1", "menu_adjustments_iwarp", "Warp"},
      {"first occurrence wins", "[Form1]\nA=one\na=two\n", "Form1", "A", "one"},
      {"first section wins", "[Form1]\nA=one\n[FORM1]\nA=two\nB=x\n", "Form1", "B", std::nullopt},
      {"quoted blanks kept", "[Form1]\nK=\" already exists\"\n", "Form1", "K", " already exists"},
      {"single quotes", "[Form1]\nK='a b '\n", "Form1", "K", "a b "},
      {"unquoted value trimmed", "[Form1]\n  K  =   text  \t\n", "Form1", "K", "text"},
      {"commas, =, | and backslash stay", "[Form1]\nK=a,b=c|d\\e\n", "Form1", "K", "a,b=c|d\\e"},
      {"comment line", "[Form1]\n;K=no\n", "Form1", "K", std::nullopt},
      {"line without =", "[Form1]\nK\nL=1\n", "Form1", "K", std::nullopt},
      {"empty value is present", "[Form1]\nK=\n", "Form1", "K", ""},
      {"no section", "K=1\n", "Form1", "K", std::nullopt},
      {"key before the section", "K=1\n[Form1]\n", "Form1", "K", std::nullopt},
      {"BOM and CR LF", "\xEF\xBB\xBF[Form1]\r\nK=v\r\n", "Form1", "K", "v"},
      {"trimmed section name", "[ Setting ]\nLanguage=7", "setting", "LANGUAGE", "7"},
      {"one pair of quotes only", "[S]\nK=\"\"x\"\"\n", "S", "K", "\"x\""},
  };
  for (const IniCase& c : cases) {
    const IniFile ini = IniFile::Parse(c.file);
    EXPECT_EQ(ini.Value(c.section, c.key), c.expected) << c.name;
  }
}

TEST(IniFile, SetValueKeepsEveryOtherLine) {
  const QByteArray file = "; my settings\r\n[Setting]\r\nTheme=dark\r\nlanguage=3\r\n\r\n[Other]\r\nLanguage=9\r\n";
  // The replaced line takes the caller's spelling of the key and keeps its CR LF ending, and the
  // key of the same name under [Other] is left alone.
  EXPECT_EQ(IniSetValue(file, "Setting", "Language", "0"),
            QByteArray("; my settings\r\n[Setting]\r\nTheme=dark\r\nLanguage=0\r\n\r\n[Other]\r\nLanguage=9\r\n"));
  // A missing key goes at the end of its section; a missing section at the end.
  EXPECT_EQ(IniSetValue("[Setting]\nTheme=dark\n\n[Other]\nX=1\n", "Setting", "Language", "5"),
            QByteArray("[Setting]\nTheme=dark\nLanguage=5\n\n[Other]\nX=1\n"));
  // The new section follows directly, with no blank line put in front of it.
  EXPECT_EQ(IniSetValue("[Other]\nX=1\n", "Setting", "Language", "5"),
            QByteArray("[Other]\nX=1\n[Setting]\nLanguage=5\n"));
  EXPECT_EQ(IniSetValue("", "Setting", "Language", "1"), QByteArray("[Setting]\nLanguage=1\n"));
}

TEST(LanguageDecoding, LegacyCodePagesAndUtf8) {
  for (const char* file : {"Thai.lng", "English.lng", "Chinese_PRC.lng", "Korean.lng", "Chinese_tradition.lng",
                           "Spanish.lng", "Japanese.lng", "Italian.lng", "Indo.lng"}) {
    QStringDecoder d(LegacyCodePage(QString::fromLatin1(file)));
    // A decoder is invalid when Qt knows no codec of that name, and the file's text could then not
    // be decoded.
    EXPECT_TRUE(d.isValid()) << file;
  }
  // 0xA1 cannot start a UTF-8 sequence, so these two bytes have to go through the Thai code page.
  EXPECT_EQ(DecodeLanguageBytes(QByteArray("\xA1\xB5"), LegacyCodePage("Thai.lng")), QStringLiteral("กต"));
  // UTF-8 wins when the bytes are valid UTF-8.
  EXPECT_EQ(DecodeLanguageBytes(QStringLiteral("กต").toUtf8(), LegacyCodePage("Thai.lng")), QStringLiteral("กต"));
  const QString chinese = QStringLiteral("打开文件");
  QStringEncoder gbk("GBK");
  const QByteArray gbkBytes = gbk.encode(chinese);
  // Stops here if the encoder could not represent the text, so a bad input is not mistaken for a
  // decoding error.
  ASSERT_FALSE(gbk.hasError());
  EXPECT_EQ(DecodeLanguageBytes(gbkBytes, LegacyCodePage("Chinese_PRC.lng")), chinese);
  const QString japanese = QStringLiteral("ファイルを開く");
  QStringEncoder sjis("Shift_JIS");
  const QByteArray sjisBytes = sjis.encode(japanese);
  ASSERT_FALSE(sjis.hasError());
  EXPECT_EQ(DecodeLanguageBytes(sjisBytes, LegacyCodePage("Japanese.lng")), japanese);
}

}  // namespace
}  // namespace vz
