// The preset lists and their files: exact bytes written, what reading keeps,
// hostile files, the backup of a broken file, failed saves and the per-user
// and program folders.

#include "panels/preset_lists.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <map>

#include "panels/preset_format.h"
#include "platform/core/globals.h"
#include "platform/core/texts.h"

namespace vz::testing {
namespace {

// A file that cannot be opened gives the marker "<missing>" instead of an empty string, so a
// comparison tells a missing file from an empty one. The explicit size keeps NUL bytes in the
// result.
std::string ReadBytes(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  const QByteArray b = f.readAll();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// Creates the parent folders first, so a test can write into a folder that does not exist yet.
// Opening with WriteOnly cuts an old file to nothing. No Text flag is set, so line ends reach the
// disk as given. A failed ASSERT_TRUE leaves only this helper; the calling test runs on.
void WriteBytes(const std::string& path, const std::string& bytes) {
  QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

bool Exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

// Text source for the names of new presets. The map is public, so a test can change the texts
// while the object is registered; an unknown key gives an empty string.
class FakeTexts final : public ITextLookup {
 public:
  std::string Text(const std::string& key) const override {
    const auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  }
  std::map<std::string, std::string> texts;
};

// Each test has its own per-user and program folders.
class PresetFiles : public ::testing::Test {
 protected:
  // Both paths end in a slash because the tests append file names to them directly. Only the
  // program folder is created here; a test that saves before writing any file also relies on Save
  // to create the per-user folder.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    user = dir_.path().toStdString() + "/user/";
    program = dir_.path().toStdString() + "/program/";
    QDir().mkpath(QString::fromStdString(program));
    SetPresetFolders(PresetFolders{user, program});
  }
  // The folders, the text lookup and the globals outlive a single test. The lookup can point at a
  // FakeTexts local to the test body, which is already destroyed here, so it has to be cleared
  // before another test adds a preset.
  void TearDown() override {
    SetPresetFolders(std::nullopt);
    SetTextLookup(nullptr);
    ResetGlobals();
  }
  std::string Root() const { return dir_.path().toStdString() + "/"; }

  QTemporaryDir dir_;
  std::string user;
  std::string program;
};

const std::string kThai = "\xE0\xB8\x81\xE0\xB8\x95\xE0\xB8\xB4";  // "กติ"

TEST_F(PresetFiles, BrushPresetsAreWrittenByteForByteAndReadBack) {
  TBrushOptionPresetList list;
  EXPECT_EQ(list.Add().name, "color1");
  EXPECT_EQ(list.Add().name, "color2");
  list.Add();
  // The references into the list are taken after the last Add, since adding an element may move
  // the ones already there.
  TBrushOptionPreset& a = list.items[0];
  a.name = "two words ";
  a.multiply = 1;
  // The sixth number, 77, is the hardness. The expected bytes below therefore hold seven lines for
  // this record: the name, multiply and five brush numbers ending in 14.
  a.brush = {246, 201, 178, 150, 14, 77};
  TBrushOptionPreset& b = list.items[1];
  EXPECT_EQ(b.brush, (TBrushSlot{0, 0, 0, 150, 255, 0}));
  b.name = kThai;
  b.brush.size = -3;
  // An empty name is still written as a line of its own, so the third record starts with a bare
  // line end and its six numbers keep their places.
  list.items[2].name = "";
  ASSERT_EQ(list.Save(), "");
  EXPECT_EQ(ReadBytes(user + "color.bps"), "two words \r\n1\r\n246\r\n201\r\n178\r\n150\r\n14\r\n" + kThai +
                                               "\r\n0\r\n0\r\n0\r\n0\r\n-3\r\n255\r\n"
                                               "\r\n0\r\n0\r\n0\r\n0\r\n150\r\n255\r\n");
  TBrushOptionPresetList back;
  const PresetLoadResult r = back.Load();
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(back.Count(), 3);
  // Hardness is never stored: it comes back 0.
  a.brush.hardness = 0;
  EXPECT_EQ(back.items[0], list.items[0]);
  EXPECT_EQ(back.items[1], list.items[1]);
  EXPECT_EQ(back.items[2], list.items[2]);
}

TEST_F(PresetFiles, SepiaPresetsAreWrittenByteForByteAndReadBack) {
  TSepiaPresetList list;
  EXPECT_EQ(list.Add().name, "sepia1");
  list.items[0] = {"  warm  ", -180, 100, -50};
  // The new preset is called "sepia2" although the first one no longer bears the name "sepia1":
  // renaming does not disturb the numbering.
  list.Add();
  ASSERT_EQ(list.Save(), "");
  EXPECT_EQ(ReadBytes(user + "sepiapreset.sps"), "  warm  \r\n-180\r\n100\r\n-50\r\nsepia2\r\n0\r\n0\r\n0\r\n");
  TSepiaPresetList back;
  EXPECT_EQ(back.Load().error, "");
  EXPECT_EQ(back.items, list.items);
}

TEST_F(PresetFiles, ColourBalancePresetsKeepEveryStoredMember) {
  FakeTexts texts;
  texts.texts["NewPreset_text"] = "New Preset";
  // The list gets a pointer, not a copy of the texts, so clearing the map below already affects
  // the next Add. The first preset keeps "New Preset", as its name was fetched when it was added.
  SetTextLookup(&texts);
  TColorandLevelPresetList list;
  list.Add();
  texts.texts.clear();
  EXPECT_EQ(list.Add().name, "");  // a missing key gives an empty name
  TColorandLevelPreset& p = list.items[0];
  EXPECT_EQ(p.name, "New Preset");
  EXPECT_EQ(p.levels[3], (TLevelPair{0, 255}));
  EXPECT_EQ(p.gamma, 1.0);
  EXPECT_EQ(p.targetR, 255);
  // Every level gets a different number, so a swapped or shifted line shows up: pair 1 is 1 and
  // 200, pair 4 is 4 and 203, pair 8 is 8 and 207.
  for (int i = 0; i < 8; ++i) p.levels[static_cast<std::size_t>(i)] = {i + 1, 200 + i};
  // A quarter has an exact binary form, so the value read back from the decimal text can be
  // compared with plain equality.
  p.gamma = -0.25;
  p.shiftR = -3;
  p.shiftG = 4;
  p.shiftB = -128;
  p.brightness = 40;
  p.contrast = -37;
  for (int i = 0; i < 12; ++i) p.tones[static_cast<std::size_t>(i)] = i % 2 ? -i : i;
  p.preserve = 1;
  p.targetR = 12;
  p.targetG = 0;
  p.targetB = 255;
  ASSERT_EQ(list.Save(), "");

  const std::string bytes = ReadBytes(user + "colorbalance.cps");
  std::vector<std::string> lines;
  // Splits at CR LF and demands one after the last line too; a final line without it stops the
  // test here.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  // Two records of 38 lines: the name, 15 level numbers (8 pairs less one low), gamma, 3 shifts,
  // brightness, contrast, 12 tones, preserve and 3 target colours. The second record thus starts
  // at index 38 and its gamma is at 38 + 16 = 54.
  ASSERT_EQ(lines.size(), 76u);
  EXPECT_EQ(lines[0], "New Preset");
  EXPECT_EQ(lines[1], "1");    // pair 1 low
  EXPECT_EQ(lines[6], "202");  // pair 3 high
  EXPECT_EQ(lines[7], "203");  // pair 4 high; its low is not written
  EXPECT_EQ(lines[8], "5");    // pair 5 low
  EXPECT_EQ(lines[15], "207");
  EXPECT_EQ(lines[16], "-2.50000000000000E-0001");
  EXPECT_EQ(lines[19], "-128");
  EXPECT_EQ(lines[20], "40");
  EXPECT_EQ(lines[21], "-37");
  // The tones start at index 22, so this is tones[1], which was set to -1.
  EXPECT_EQ(lines[23], "-1");
  EXPECT_EQ(lines[34], "1");
  EXPECT_EQ(lines[35], "12");
  EXPECT_EQ(lines[37], "255");
  EXPECT_EQ(lines[38], "");
  // A positive number has a blank where the minus sign of a negative one stands, so both forms
  // have the same width.
  EXPECT_EQ(lines[54], " 1.00000000000000E+0000");

  TColorandLevelPresetList back;
  ASSERT_EQ(back.Load().error, "");
  ASSERT_EQ(back.Count(), 2);
  TColorandLevelPreset expected = list.items[0];
  // The low of pair 4 was 4 in memory but has no line in the file, so it comes back as 0. The
  // second preset needs no such change because its low was 0 from the start.
  expected.levels[3].low = 0;
  EXPECT_EQ(back.items[0], expected);
  EXPECT_EQ(back.items[1], list.items[1]);
}

TEST_F(PresetFiles, ReadingEdgeCases) {
  TSepiaPresetList list;
  list.Add();
  // A missing file leaves the list as it was.
  PresetLoadResult r = list.Load();
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(list.Count(), 1);

  struct Row {
    const char* what;
    std::string bytes;
    std::vector<TSepiaPreset> expected;
  };
  // Numbers missing at the end of the file count as 0 and are no error. Empty lines at the very
  // end make no further records, although an empty line followed by numbers is a preset with an
  // empty name.
  const std::vector<Row> rows = {
      {"empty file", "", {}},
      {"truncated last record", "sepia1\r\n30\r\n25\r\n", {{"sepia1", 30, 25, 0}}},
      {"only a name", "alone", {{"alone", 0, 0, 0}}},
      {"LF only", "a\n1\n2\n3\nb\n4\n5\n6\n", {{"a", 1, 2, 3}, {"b", 4, 5, 6}}},
      {"CR only", "a\r1\r2\r3\rb\r4\r5\r6\r", {{"a", 1, 2, 3}, {"b", 4, 5, 6}}},
      {"trailing empty lines", "a\r\n1\r\n2\r\n3\r\n\r\n\r\n", {{"a", 1, 2, 3}}},
      {"name with blanks", " a b \r\n1\r\n2\r\n3\r\n", {{" a b ", 1, 2, 3}}},
  };
  for (const Row& row : rows) {
    WriteBytes(user + "sepiapreset.sps", row.bytes);
    // The old entry must be gone after each load: a file that exists replaces the list, even with
    // nothing when it is empty, whereas a missing file leaves it alone.
    list.items = {TSepiaPreset{"old", 1, 1, 1}};
    r = list.Load();
    EXPECT_TRUE(r.found) << row.what;
    EXPECT_EQ(r.error, "") << row.what;
    EXPECT_EQ(list.items, row.expected) << row.what;
  }
}

TEST_F(PresetFiles, NamesOfAFileThatIsNotUtf8AreReadInTheLanguagesCodePage) {
  // The index alone is not enough; SelectLanguageFile is called after each change of it, before
  // the file is read.
  Globals().LanguageIndex = 0;  // Thai
  SelectLanguageFile();
  // 0xA1 and 0xB5 are continuation bytes in UTF-8 and cannot start a character, so the text is not
  // valid UTF-8 and is read as Thai, one byte per letter.
  WriteBytes(user + "sepiapreset.sps", "\xA1\xB5\r\n1\r\n2\r\n3\r\n");
  TSepiaPresetList list;
  ASSERT_EQ(list.Load().error, "");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.items[0].name, "\xE0\xB8\x81\xE0\xB8\x95");  // "กต"

  Globals().LanguageIndex = 2;  // Chinese (PRC)
  SelectLanguageFile();
  QStringEncoder gbk("GBK");
  // GBK is not among the encodings built into Qt itself, so whether this encoder exists depends on
  // how Qt was built.
  ASSERT_TRUE(gbk.isValid());
  const QByteArray name = gbk.encode(QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87"));  // "中文"
  WriteBytes(user + "sepiapreset.sps", name.toStdString() + "\r\n1\r\n2\r\n3\r\n");
  ASSERT_EQ(list.Load().error, "");
  EXPECT_EQ(list.items[0].name, "\xE4\xB8\xAD\xE6\x96\x87");
}

TEST_F(PresetFiles, HostileFilesLoadOrFailWithTheMessageAndLeaveAValidList) {
  struct Row {
    const char* what;
    std::string bytes;
    std::size_t records;
    const char* firstLine;  // of the message; "" when it loads
  };
  // 3 MiB of name, which is still accepted; the 5 MiB file of the next test is not.
  std::string longName(3 << 20, 'n');
  const std::string nuls("\0\0\0\r\n1\r\n2\r\n3\r\n", 14);
  // A bad number drops its own record and keeps those before it: 2147483648 is one more than a
  // signed 32-bit integer holds, so "b" is lost and "a" stays.
  const std::vector<Row> rows = {
      {"megabytes of name", longName + "\r\n1\r\n2\r\n3\r\n", 1, ""},
      {"2^31", "a\r\n1\r\n2\r\n3\r\nb\r\n2147483648\r\n", 1, "Invalid numeric format"},
      {"nan", "a\r\nnan\r\n", 0, "Invalid numeric format"},
      {"1e400", "a\r\n1e400\r\n", 0, "Invalid numeric format"},
      {"NUL bytes", nuls, 1, ""},
      {"binary", std::string("\xFF\xFE\x00\x01\x02", 5), 1, ""},
  };
  for (const Row& row : rows) {
    WriteBytes(user + "sepiapreset.sps", row.bytes);
    TSepiaPresetList list;
    const PresetLoadResult r = list.Load();
    EXPECT_EQ(list.items.size(), row.records) << row.what;
    EXPECT_EQ(r.error.substr(0, r.error.find('\n')), row.firstLine) << row.what;
    // Names are stored one per line, so a CR or LF inside one would shift all following lines at
    // the next save. The length 3 makes the NUL part of the searched set.
    for (const TSepiaPreset& p : list.items)
      EXPECT_EQ(p.name.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << row.what;
  }
}

TEST_F(PresetFiles, AFileOverTheCapIsNotReadButBackedUp) {
  std::string big = "a\r\n1\r\n2\r\n3\r\n";
  // The file begins with a complete record, yet nothing of it is loaded: the list keeps the preset
  // it had. A bad number, in contrast, leaves the records read before it.
  big.resize(5 << 20, 'x');
  WriteBytes(user + "sepiapreset.sps", big);
  TSepiaPresetList list;
  list.Add();
  const PresetLoadResult r = list.Load();
  EXPECT_TRUE(r.found);
  // The message has three lines: the reason, the file that was read and the place of its backup.
  EXPECT_EQ(r.error, "File too large\n" + user + "sepiapreset.sps\n" + user + "sepiapreset.sps.bak");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.items[0].name, "sepia1");
  EXPECT_EQ(ReadBytes(user + "sepiapreset.sps.bak"), big);
}

TEST_F(PresetFiles, NoPresetIsLostBehindABadLine) {
  const std::string broken =
      "one\r\n1\r\n1\r\n1\r\ntwo\r\n2\r\n2\r\n2\r\nthree\r\n3\r\nbad\r\n3\r\nfour\r\n4\r\n4\r\n4\r\nfive\r\n5\r\n5\r\n5"
      "\r\n";
  const std::string file = user + "sepiapreset.sps";
  const std::string backup = file + ".bak";
  WriteBytes(file, broken);
  TSepiaPresetList list;
  PresetLoadResult r = list.Load();
  EXPECT_EQ(r.error, "Invalid numeric format\n" + file + "\n" + backup);
  // Reading stops at "bad". "three" goes with it, and "four" and "five" are not reached although
  // they are well formed, so after the next save only the backup still holds them.
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.items[1].name, "two");
  EXPECT_EQ(ReadBytes(backup), broken);

  // The next save rewrites the file from the shorter list; the backup stays.
  list.Add().name = "new";
  ASSERT_EQ(list.Save(), "");
  EXPECT_EQ(ReadBytes(file), "one\r\n1\r\n1\r\n1\r\ntwo\r\n2\r\n2\r\n2\r\nnew\r\n0\r\n0\r\n0\r\n");
  EXPECT_EQ(ReadBytes(backup), broken);

  // Loading the same broken bytes again makes no second copy.
  WriteBytes(file, broken);
  r = list.Load();
  EXPECT_EQ(r.error, "Invalid numeric format\n" + file + "\n" + backup);
  EXPECT_FALSE(Exists(backup + "2"));

  // Other broken bytes go to the first free name.
  const std::string other = "x\r\ny\r\n";
  WriteBytes(file, other);
  r = list.Load();
  EXPECT_EQ(r.error, "Invalid numeric format\n" + file + "\n" + backup + "2");
  EXPECT_EQ(ReadBytes(backup + "2"), other);
  EXPECT_EQ(ReadBytes(backup), broken);
  // The first backup has other contents, so the search goes on to the second, finds the same bytes
  // there and reuses that name.
  r = list.Load();
  EXPECT_EQ(r.error, "Invalid numeric format\n" + file + "\n" + backup + "2");
  EXPECT_FALSE(Exists(backup + "3"));
}

TEST_F(PresetFiles, ABackupThatCannotBeWrittenIsReported) {
  // The per-user folder lies under a regular file; the broken file is read
  // from the program folder.
  WriteBytes(Root() + "plain", "x");
  SetPresetFolders(PresetFolders{Root() + "plain/user/", program});
  WriteBytes(program + "color.bps", "c\r\nnope\r\n");
  TBrushOptionPresetList list;
  const PresetLoadResult r = list.Load();
  // When the backup fails, the third line carries the system's reason and the intended path
  // instead of the backup's name.
  EXPECT_EQ(r.error, "Invalid numeric format\n" + program + "color.bps\nNot a directory: " + Root() +
                         "plain/user/color.bps.bak");
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(PresetFiles, AFailedSaveReportsTheSystemTextAndKeepsTheOldFile) {
  WriteBytes(Root() + "plain", "x");
  TSepiaPresetList list;
  list.Add();
  const std::string target = Root() + "plain/sepiapreset.sps";
  // SaveToFile takes the full path and does not use the preset folders. The reason is the POSIX
  // text for a path that leads through a regular file.
  EXPECT_EQ(list.SaveToFile(target), "Not a directory\n" + target);

  // A file that is a folder cannot be replaced; the folder stays.
  QDir().mkpath(QString::fromStdString(user + "sepiapreset.sps"));
  const std::string error = list.Save();
  EXPECT_NE(error, "");
  // Only the part after the first line break is compared, which leaves the system's wording for
  // this failure open.
  EXPECT_EQ(error.substr(error.find('\n') + 1), user + "sepiapreset.sps");
  EXPECT_TRUE(QFileInfo(QString::fromStdString(user + "sepiapreset.sps")).isDir());
}

TEST_F(PresetFiles, ProgramFolderIsReadWhenThePerUserCopyIsMissingAndNeverWritten) {
  const std::string shipped = "shipped\r\n1\r\n2\r\n3\r\n";
  WriteBytes(program + "sepiapreset.sps", shipped);
  TSepiaPresetList list;
  ASSERT_EQ(list.Load().error, "");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.items[0].name, "shipped");
  list.Add().name = "mine";
  // The save puts the whole list, the shipped preset included, into the per-user folder, so
  // nothing is lost when that copy takes precedence.
  ASSERT_EQ(list.Save(), "");
  EXPECT_EQ(ReadBytes(program + "sepiapreset.sps"), shipped);
  EXPECT_EQ(ReadBytes(user + "sepiapreset.sps"), shipped + "mine\r\n0\r\n0\r\n0\r\n");
  // From now on the per-user copy is read.
  TSepiaPresetList again;
  ASSERT_EQ(again.Load().error, "");
  EXPECT_EQ(again.Count(), 2);

  // A broken file in the program folder is backed up in the per-user folder.
  SetPresetFolders(PresetFolders{Root() + "other/", program});
  WriteBytes(program + "colorbalance.cps", "p\r\nzz\r\n");
  TColorandLevelPresetList colours;
  EXPECT_EQ(colours.Load().error,
            "Invalid numeric format\n" + program + "colorbalance.cps\n" + Root() + "other/colorbalance.cps.bak");
  EXPECT_EQ(ReadBytes(Root() + "other/colorbalance.cps.bak"), "p\r\nzz\r\n");
}

TEST_F(PresetFiles, DeleteOutsideTheListChangesNothing) {
  TSepiaPresetList list;
  list.Add();
  list.Add();
  list.Add();
  // Valid positions run from 0 to Count() - 1, so with three presets 3 is the first one past the
  // end.
  list.Delete(3);
  list.Delete(-1);
  EXPECT_EQ(list.Count(), 3);
  list.Delete(1);
  ASSERT_EQ(list.Count(), 2);
  // Removing the middle preset moves the third one down from position 2 to 1; it keeps its name.
  EXPECT_EQ(list.items[1].name, "sepia3");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(PresetFiles, ComboFills) {
  TSepiaPresetList sepia;
  sepia.Add();
  sepia.Add();
  QComboBox combo;
  combo.addItem(QStringLiteral("stale"));
  combo.setCurrentIndex(0);
  sepia.FillComboBox(&combo);
  ASSERT_EQ(combo.count(), 2);
  EXPECT_EQ(combo.itemText(1), QStringLiteral("sepia2"));
  // Qt selects the first item added to an empty combo box by itself, so -1 shows that the fill
  // clears the selection afterwards.
  EXPECT_EQ(combo.currentIndex(), -1);

  TColorandLevelPresetList colours;
  colours.Add().name = kThai;
  colours.FillComboBox(&combo);
  ASSERT_EQ(combo.count(), 1);
  EXPECT_EQ(combo.itemText(0).toStdString(), kThai);
  EXPECT_EQ(combo.currentIndex(), -1);

  // The brush combo keeps its four built-in items.
  QComboBox brush;
  for (const char* t : {"Skin Color", "Hair Color", "Eyes, Eyebrows, Teeth", "Lip Color", "old1", "old2"})
    brush.addItem(QString::fromLatin1(t));
  TBrushOptionPresetList presets;
  presets.Add();
  brush.setCurrentIndex(2);
  // The 4 is the number of leading items to keep. "old1" and "old2" go, one preset comes in, which
  // makes 4 + 1 = 5, and the selection at 2 survives because it lies among the kept items.
  presets.FillComboBox(&brush, 4);
  ASSERT_EQ(brush.count(), 5);
  EXPECT_EQ(brush.itemText(3), QStringLiteral("Lip Color"));
  EXPECT_EQ(brush.itemText(4), QStringLiteral("color1"));
  EXPECT_EQ(brush.currentIndex(), 2);
  // Now a preset is selected. The refill puts an item with the same name in the same place, but
  // the selection is still dropped.
  brush.setCurrentIndex(4);
  presets.FillComboBox(&brush, 4);
  EXPECT_EQ(brush.count(), 5);
  EXPECT_EQ(brush.currentIndex(), -1);
}

}  // namespace
}  // namespace vz::testing
