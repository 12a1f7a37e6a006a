/*
 * Exercises the settings store and the folder functions against real files. Each SettingsTest case
 * gets its own temporary folder, and the configuration file in it is either written as raw text or
 * produced by the store itself, so both parsing and writing are covered. The history limit also
 * passes through the process-wide Globals(), which has to be reset around each load. The folder
 * test checks how program and user paths are built and which one a lookup returns.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>

#include "platform/core/globals.h"
#include "platform/folders.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"

namespace vz {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  QString File() const { return dir_.filePath("GlimoraVestaZide.conf"); }
  // The QFile closes when it goes out of scope, so the text is on disk before a test opens a store
  // on it.
  void WriteRaw(const char* text) {
    QFile f(File());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QTemporaryDir dir_;
};

// A missing, unparsable, zero or too large number for int32_t gives the default 20. Larger limits
// are cut to 1000, so 5000 loads as 1000, while -1 is kept as it is.
TEST_F(SettingsTest, HistoryLimitFromTheStore) {
  const struct {
    const char* stored;  // null: no value
    int32_t limit;
  } cases[] = {{nullptr, 20}, {"7", 7},       {"abc", 20},    {"-1", -1},
               {"0", 20},     {"5000", 1000}, {"1000", 1000}, {"99999999999", 20}};
  for (const auto& c : cases) {
    QFile::remove(File());
    if (c.stored) {
      WriteRaw((std::string("[Properties]\nHistoryLimit=") + c.stored + "\n").c_str());
    }
    ResetGlobals();
    // No row expects 123, so a load that leaves the global untouched fails.
    Globals().HistoryLimit = 123;
    const SettingsStore store(File());
    LoadHistoryLimit(store);
    EXPECT_EQ(Globals().HistoryLimit, c.limit) << (c.stored ? c.stored : "(missing)");
    EXPECT_EQ(Globals().UnlimitedHistoryLength, 1000);
  }
  ResetGlobals();
}

TEST_F(SettingsTest, ReadingAnEmptyStoreCreatesNothing) {
  {
    const SettingsStore store(File());
    LoadHistoryLimit(store);
    EXPECT_FALSE(store.KeyExists(keys::kProperties));
    EXPECT_FALSE(store.KeyExists(std::string(keys::kMain) + "\\Nothing\\Deeper"));
    EXPECT_FALSE(store.ValueExists(keys::kMain, "AutoUpdate"));
  }
  // Checked after the store is destroyed, so that a file written by its destructor would be
  // noticed too.
  EXPECT_FALSE(QFileInfo::exists(File()));
}

TEST_F(SettingsTest, EveryTypeRoundTripsExactly) {
  // Outer spaces, separators, quotes, a backslash, brackets and Thai letters all have to survive
  // the file format.
  const std::string tricky = "  a,b;c \\d \"q\" 'x' =[s] ภาษาไทย  ";
  const std::vector<uint8_t> blob{0, 1, 2, 255, ',', '\n'};
  {
    SettingsStore store(File());
    store.WriteInteger(keys::kMain, "Int", -123456);
    store.WriteBool(keys::kProperties, "Flag", true);
    store.WriteFloat(keys::kCMS, "Tenth", 0.1);
    store.WriteFloat(keys::kCMS, "Third", 1.0 / 3);
    store.WriteString(keys::kSepia, "Text", tricky);
    store.WriteString(keys::kSepia, "At", "@Variant(not one)");
    store.WriteBinary(keys::kWarping, "Blob", blob);
    store.WriteInteger(std::string(keys::kWarping) + "\\Deeper", "N", 5);
    store.Sync();
  }
  // A second store reads the values after the first was synced and destroyed.
  const SettingsStore store(File());
  EXPECT_EQ(store.ReadInteger(keys::kMain, "Int"), -123456);
  EXPECT_EQ(store.ReadBool(keys::kProperties, "Flag"), true);
  const double tenth = *store.ReadFloat(keys::kCMS, "Tenth");
  const double third = *store.ReadFloat(keys::kCMS, "Third");
  // Comparing the bytes shows that the stored form keeps full precision; one with too few digits
  // would read back as a neighbouring double.
  EXPECT_EQ(std::memcmp(&tenth, &static_cast<const double&>(0.1), sizeof(double)), 0);
  const double expectThird = 1.0 / 3;
  EXPECT_EQ(std::memcmp(&third, &expectThird, sizeof(double)), 0);
  EXPECT_EQ(store.ReadString(keys::kSepia, "Text"), tricky);
  EXPECT_EQ(store.ReadString(keys::kSepia, "At"), "@Variant(not one)");
  EXPECT_EQ(store.ReadBinary(keys::kWarping, "Blob"), blob);
  EXPECT_EQ(store.ReadInteger(std::string(keys::kWarping) + "\\Deeper", "N"), 5);
  // Sub-key paths compare without case; value names do not.
  EXPECT_EQ(store.ReadInteger("software\\marvane\\glimoravestazide\\WARPING\\deeper", "N"), 5);
  EXPECT_FALSE(store.ReadInteger(std::string(keys::kWarping) + "\\Deeper", "n").has_value());
  EXPECT_TRUE(store.KeyExists("SOFTWARE\\MARVANE\\GLIMORAVESTAZIDE\\sepia"));
}

TEST_F(SettingsTest, UnparsableValuesReadAsMissing) {
  // Keys under [General] are read through kMain. Unquoted commas make a list, which is neither a
  // string nor a number, and inf and nan count as missing although they are valid floating-point
  // words.
  WriteRaw("[General]\nList=a,b,c\nBoolWord=TRUE\nBoolNum=2\nBoolBad=maybe\nNotNum=12x\nInf=inf\nNan=nan\n");
  const SettingsStore store(File());
  EXPECT_FALSE(store.ReadString(keys::kMain, "List").has_value());
  EXPECT_FALSE(store.ReadInteger(keys::kMain, "List").has_value());
  EXPECT_EQ(store.ReadBool(keys::kMain, "BoolWord"), true);
  EXPECT_EQ(store.ReadBool(keys::kMain, "BoolNum"), true);
  EXPECT_FALSE(store.ReadBool(keys::kMain, "BoolBad").has_value());
  EXPECT_FALSE(store.ReadInteger(keys::kMain, "NotNum").has_value());
  EXPECT_FALSE(store.ReadFloat(keys::kMain, "Inf").has_value());
  EXPECT_FALSE(store.ReadFloat(keys::kMain, "Nan").has_value());
  EXPECT_FALSE(store.ReadBinary(keys::kMain, "NotNum").has_value());
}

TEST_F(SettingsTest, PathsOutsideTheProgramKeyThrowAndDeleteRemoves) {
  SettingsStore store(File());
  EXPECT_THROW(store.ReadInteger("Software\\Other", "X"), std::invalid_argument);
  // This path begins with the whole program key but continues its last name instead of starting a
  // sub-key, so a plain prefix comparison would wrongly accept it.
  EXPECT_THROW(store.ReadInteger("Software\\Marvane\\GlimoraVestaZideX", "X"), std::invalid_argument);
  store.WriteInteger(keys::kProperties, "X", 1);
  EXPECT_TRUE(store.ValueExists(keys::kProperties, "X"));
  store.DeleteValue(keys::kProperties, "X");
  EXPECT_FALSE(store.ValueExists(keys::kProperties, "X"));
}

TEST_F(SettingsTest, SyncReportsAFileThatCannotBeWritten) {
  QFile blocker(dir_.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where a folder is needed
  blocker.close();
  SettingsStore store(dir_.filePath("blocker/x.conf"));
  // The write itself does not throw; the failure surfaces in Sync().
  store.WriteInteger(keys::kMain, "X", 1);
  EXPECT_THROW(store.Sync(), std::runtime_error);
}

TEST(Folders, ProgramAndUserFolders) {
  const std::string exe = ExeFolder();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.back(), '/');
  EXPECT_EQ(exe.front(), '/');
  EXPECT_EQ(ProgramPath("HaarCascade/x.xml"), exe + "HaarCascade/x.xml");
  const std::string user = UserDataFolder();
  EXPECT_EQ(user.back(), '/');
  EXPECT_TRUE(QFileInfo(QString::fromStdString(user)).isDir());
  // With no such file anywhere, the lookup still returns a path, the one in the program folder.
  EXPECT_EQ(FindDataFile("no-such-file.bps"), exe + "no-such-file.bps");
  const std::string w = WritableDataPath("sub/dir/color.bps");
  EXPECT_EQ(w, user + "sub/dir/color.bps");
  {
    // QFile does not create folders, so this open succeeds only if WritableDataPath() has made
    // sub/dir.
    QFile f(QString::fromStdString(w));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  EXPECT_EQ(FindDataFile("sub/dir/color.bps"), w);
}

}  // namespace
}  // namespace vz
