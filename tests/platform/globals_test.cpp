/*
 * Checks the small platform helpers against literal tables: text splitting, language selection,
 * version texts, progress reporting and random draws. Language settings, progress targets and the
 * current random source are state shared by the whole program. The tests therefore set that state
 * before using it, through a reset, a null target or a scoped object that installs its own. Random
 * tests compare two runs with one seed instead of relying on particular drawn values.
 */
#include "platform/core/globals.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/core/progress.h"
#include "platform/core/random.h"
#include "platform/core/strings.h"
#include "support/progress_counter.h"

namespace vz {

// A text with n separators gives n + 1 pieces, so an empty text still gives one empty piece. An
// empty separator leaves the text whole.
TEST(SplitString, KeepsEmptyPieces) {
  const struct {
    const char* text;
    const char* sep;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", ",", {""}},       {"a,,b", ",", {"a", "", "b"}}, {"a,", ",", {"a", ""}},           {",", ",", {"", ""}},
      {"one", ",", {"one"}}, {"a,b", "", {"a,b"}},          {"a::b::", "::", {"a", "b", ""}},
  };
  for (const auto& c : cases) {
    // Starts with an old entry to show that the call replaces the list and does not append to it.
    std::vector<std::string> list{"stale"};
    SplitString(list, c.text, c.sep);
    EXPECT_EQ(list, c.pieces) << '"' << c.text << '"';
  }
}

TEST(Globals, SelectLanguageFileFollowsTheTableAndIgnoresOtherIndices) {
  ResetGlobals();
  const struct {
    int32_t index;
    const char* file;
    int32_t charset;
  } rows[] = {{0, "Thai.lng", 222},
              {1, "English.lng", 1},
              {2, "Chinese_PRC.lng", 134},
              {3, "Korean.lng", 129},
              {4, "Chinese_tradition.lng", 136},
              {5, "Spanish.lng", 222},
              {6, "Japanese.lng", 128},
              {7, "Italian.lng", 1},
              {8, "Indo.lng", 222}};
  for (const auto& r : rows) {
    Globals().LanguageIndex = r.index;
    SelectLanguageFile();
    EXPECT_EQ(Globals().LanguageFile, r.file);
    EXPECT_EQ(Globals().LanguageCharset, r.charset);
  }
  // Relies on the last row above having selected Indo.lng: an index outside 0 to 8 leaves that
  // file and charset in place.
  for (int32_t bad : {9, -1}) {
    Globals().LanguageIndex = bad;
    SelectLanguageFile();
    EXPECT_EQ(Globals().LanguageFile, "Indo.lng");
    EXPECT_EQ(Globals().LanguageCharset, 222);
  }
  ResetGlobals();
  EXPECT_EQ(Globals().HistoryLimit, 20);
  EXPECT_EQ(Globals().LanguageFile, "");
}

TEST(Globals, MajorMinorVersionKeepsTheTextBetweenTheDots) {
  EXPECT_EQ(MajorMinorVersion("0.1.0.0"), "0.1");
  EXPECT_EQ(MajorMinorVersion("1.05.0.0"), "1.05");
  // Without a second dot the text is kept to its end.
  EXPECT_EQ(MajorMinorVersion("12.3"), "12.3");
}

TEST(Progress, AccessorsWithoutTargetsDoNothing) {
  // With no targets set, the accessors must still return something that can be called.
  SetProgressTargets(nullptr, nullptr);
  Progress().SetTotal(10);
  Progress().Step();
  Log().AddLine("nothing listens");
  DebugText().SetText("x");

  {
    testing::ScopedProgress progress;
    Progress().SetTotal(5);
    Progress().Step();
    Progress().Step(3);
    EXPECT_EQ(progress.bar.total, 5);
    // A step without an argument counts 1, so the total is 1 + 3 = 4, not the number of calls.
    EXPECT_EQ(progress.bar.count, 4);
  }
}

TEST(Random, ConstantSourceCentresEveryDraw) {
  ScopedRandomSource scope(std::make_unique<ConstantRandomSource>());
  EXPECT_EQ(RandomUniform01(), 0.5);
  // 0.5 x 7 = 3.5, cut to 3. A range of 0 has no values to draw from and gives 0.
  EXPECT_EQ(RandomInt(7), 3);
  EXPECT_EQ(RandomInt(0), 0);
  EXPECT_EQ(Random().KeyedUniform01(1, 2, 3), 0.5);
}

TEST(Random, SeededSourceIsRepeatableAndInRange) {
  std::vector<double> first, second;
  std::vector<int32_t> ints;
  for (int pass = 0; pass < 2; ++pass) {
    // A new source with the same seed in each pass restarts the sequence, so both passes must
    // agree exactly.
    ScopedRandomSource scope(std::make_unique<MtRandomSource>(42));
    auto& out = pass == 0 ? first : second;
    for (int i = 0; i < 1000; ++i) out.push_back(RandomUniform01());
    // Drawn after the doubles and in the first pass only, so the doubles of the two passes stay
    // comparable.
    if (pass == 0)
      for (int i = 0; i < 1000; ++i) ints.push_back(RandomInt(10));
  }
  EXPECT_EQ(first, second);
  for (double u : first) {
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
  int counts[10] = {};
  for (int32_t v : ints) {
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 10);
    ++counts[v];
  }
  // About 100 hits per value are expected, so 50 is a wide margin, and the fixed seed makes the
  // outcome the same on each run.
  for (int c : counts) EXPECT_GT(c, 50);  // every value drawn, none wildly favoured
  EXPECT_EQ(RandomInt(-3), 0);
}

TEST(Random, BulkAndKeyedDrawsAreFixedForASeed) {
  MtRandomSource a(7), b(7);
  std::vector<double> bulk(64);
  a.FillUniform01(bulk.data(), bulk.size());
  // A bulk fill must give the same numbers in the same order as single draws, so callers can
  // switch between them without changing results.
  for (double v : bulk) EXPECT_EQ(v, b.Uniform01());
  EXPECT_EQ(a.KeyedUniform01(1, 2, 3), b.KeyedUniform01(1, 2, 3));
  // The order of the keys matters, not just their set; the last check shows that the seed matters
  // too.
  EXPECT_NE(a.KeyedUniform01(1, 2, 3), a.KeyedUniform01(1, 3, 2));
  EXPECT_EQ(a.KeyedUniformInt(100, 5, 6, 7), b.KeyedUniformInt(100, 5, 6, 7));
  MtRandomSource c(8);
  EXPECT_NE(a.KeyedUniform01(1, 2, 3), c.KeyedUniform01(1, 2, 3));
}

}  // namespace vz

namespace vz {
namespace {

TEST(VersionCode, FourNumericPartsPaddedToTwo) {
  const std::pair<const char*, int64_t> rows[] = {
      {"1.2.3.4", 1020304},      {"0.1.0.0", 10000}, {"2.5.0.17", 2050017}, {"1.05.0.0", 1050000},
      {"10.20.30.40", 10203040}, {"1.2.3", -1},      {"1.2.3.4.5", -1},     {"", -1},
      {"1.x.3.4", -1},           {"1..3.4", -1},     {"-1.2.3.4", -1},      {"1.2.3.4 ", -1},
  };
  for (const auto& [text, code] : rows) EXPECT_EQ(versionCodeFromFileVersion(text), code) << text;
}

}  // namespace
}  // namespace vz
