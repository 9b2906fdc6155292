/*
 * Checks a typed key-value store kept in a JSON file, with a new temporary folder for each test.
 * Values set through one instance are read through another on the same path, so a match covers
 * writing, parsing and recovering the type. Other tests put hand-written text on disk before
 * building the store, to see what it accepts, what it skips and whether it can still write
 * afterwards. Reads take a fallback, which stands in for a missing key or an unsuitable type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/platform/Settings.h"
#include "support/TempDir.h"

namespace {

using velmora::test::readFile;
using velmora::test::TempDir;

class SettingsTest : public ::testing::Test {
 protected:
  TempDir dir{"velmora-settings"};
  std::filesystem::path file = dir / "settings.json";

  // Lists the names in the folder other than the settings file itself; an empty list means that no
  // write left anything behind.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path() != file) names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(SettingsTest, ValuesKeepTheirTypeAcrossARestart) {
  {
    engine::Settings settings(file);
    settings.setString("nickname", "ana \"the\" \\ best \xC3\xA9");
    // The explicit length keeps the zero byte; without it the string would be just "a".
    settings.setString("withNul", std::string("a\0b", 3));
    settings.setInteger("myTimerLimit", 12);
    settings.setFloat("delayLoadOpponentList", 3.0f);
    // 0.1 has no exact binary form, so the file needs enough digits to give back the identical
    // float; the comparison below is exact.
    settings.setFloat("delay4MyTimer", 0.1f);
    settings.setInteger("gone", 1);
    // Set and then removed, so that the reopened store shows whether the removal was written too.
    settings.remove("gone");
  }
  engine::Settings reopened(file);
  EXPECT_EQ(reopened.getString("nickname"), "ana \"the\" \\ best \xC3\xA9");
  EXPECT_EQ(reopened.getString("withNul"), std::string("a\0b", 3));
  EXPECT_EQ(reopened.getInteger("myTimerLimit"), 12);
  EXPECT_EQ(reopened.getFloat("delayLoadOpponentList"), 3.0f);
  EXPECT_EQ(reopened.getFloat("delay4MyTimer"), 0.1f);
  EXPECT_FALSE(reopened.has("gone"));
  // A whole float stays a float in the file, so it does not come back as an integer.
  EXPECT_NE(readFile(file).find("\"delayLoadOpponentList\":3.0"), std::string::npos);
  EXPECT_TRUE(strayFiles().empty()) << "a temporary file was left behind";
}

TEST_F(SettingsTest, ReadsAcrossTypesAndFallbacks) {
  engine::Settings settings(file);
  settings.setInteger("int", 7);
  settings.setFloat("float", 2.9f);
  settings.setFloat("negative", -2.9f);
  // 1e20 is too large even for a 64-bit integer, whose limit is about 9.2e18, so it cannot be
  // converted.
  settings.setFloat("huge", 1e20f);
  settings.setString("text", "5");

  EXPECT_EQ(settings.getFloat("int", -1), 7.0f);
  EXPECT_EQ(settings.getInteger("float", -1), 2);  // truncated toward zero
  EXPECT_EQ(settings.getInteger("negative", -1), -2);
  EXPECT_EQ(settings.getInteger("huge", -1), -1);  // out of range: the fallback
  EXPECT_EQ(settings.getInteger("text", -1), -1);  // text is never a number
  EXPECT_EQ(settings.getFloat("text", -1), -1.0f);
  // Nor does a number turn into text: the fallback comes back.
  EXPECT_EQ(settings.getString("int", "none"), "none");
  EXPECT_EQ(settings.getFloat("missing", 2.0f), 2.0f);
  EXPECT_EQ(settings.getInteger("missing", 15), 15);
  EXPECT_EQ(settings.getString("missing", "x"), "x");
}

TEST_F(SettingsTest, NonFiniteFloatKeepsTheEarlierValue) {
  engine::Settings settings(file);
  settings.setFloat("delay", 1.5f);
  settings.setFloat("delay", std::numeric_limits<float>::infinity());
  // JSON has no notation for infinity or NaN. Both calls are ignored, and the second instance
  // below shows that the file kept 1.5 as well.
  settings.setFloat("delay", std::nanf(""));
  EXPECT_EQ(settings.getFloat("delay"), 1.5f);
  EXPECT_EQ(engine::Settings(file).getFloat("delay"), 1.5f);
}

TEST_F(SettingsTest, DamagedFileGivesACleanEmptyStoreThatCanBeWrittenAgain) {
  struct Case {
    const char* name;
    // A std::string and not a C string, because the binary case begins with a zero byte.
    std::string text;
  };
  const Case cases[] = {
      {"cut short", R"({"nickname":"ana","myTimerLimit":1)"},
      {"empty", ""},
      {"not an object", R"(["nickname","ana"])"},
      {"binary", std::string("\x00\xFF\x01{", 4)},
      {"nested a million levels deep", R"({"nickname":)" + std::string(1'000'000, '[')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("settings.json", c.text);
    engine::Settings settings(file);
    // In the case that is cut short the nickname is complete before the cut, yet it must not be
    // salvaged: a damaged file gives no values at all.
    EXPECT_FALSE(settings.has("nickname"));
    EXPECT_EQ(settings.getInteger("myTimerLimit", 10), 10);
    settings.setString("nickname", "bo");
    // The first instance is still alive here, so the value has to be on disk once the setter
    // returns, not only after destruction.
    EXPECT_EQ(engine::Settings(file).getString("nickname"), "bo");
  }
}

TEST_F(SettingsTest, MembersOfOtherTypesAreSkipped) {
  // 12345678901 does not fit a 32-bit integer, whose largest value is 2147483647, so it is skipped
  // like the list, the flag and the null.
  dir.write("settings.json",
            R"({"ok":"yes","list":[1],"flag":true,"big":12345678901,"none":null,"n":4})");
  engine::Settings settings(file);
  EXPECT_EQ(settings.getString("ok"), "yes");
  EXPECT_EQ(settings.getInteger("n"), 4);
  for (const char* key : {"list", "flag", "big", "none"}) EXPECT_FALSE(settings.has(key)) << key;
}

TEST_F(SettingsTest, NumberBeyondAFloatIsSkippedAndTheOtherValuesSurviveTheNextWrite) {
  // Both delays are valid JSON numbers, but a float ends at about 3.4e38, so 7e42 and -1e39 cannot
  // be held.
  dir.write("settings.json",
            R"({"nickname":"ana","delay4MyTimer":7e42,"delay4OpponentTimer":-1e39,"n":2.5})");
  engine::Settings settings(file);
  EXPECT_FALSE(settings.has("delay4MyTimer"));
  EXPECT_FALSE(settings.has("delay4OpponentTimer"));
  // Causes a new write after the skipping; the nickname and n must come through it.
  settings.setInteger("myTimerLimit", 12);
  engine::Settings reopened(file);
  EXPECT_EQ(reopened.getString("nickname"), "ana");
  EXPECT_EQ(reopened.getFloat("n"), 2.5f);
  EXPECT_EQ(reopened.getInteger("myTimerLimit"), 12);
}

TEST_F(SettingsTest, LeftoverTemporaryFileFromAnInterruptedWriteIsIgnored) {
  {
    engine::Settings settings(file);
    settings.setString("nickname", "ana");
    settings.setFloat("delay4MyTimer", 1.0f);
  }
  // A write that died before its rename leaves a half-written temporary file next to the
  // good one.
  dir.write("settings.json.tmp.AbC123", R"({"nickname":"torn)");
  engine::Settings settings(file);
  EXPECT_EQ(settings.getString("nickname"), "ana");
  EXPECT_EQ(settings.getFloat("delay4MyTimer"), 1.0f);
  // The leftover must not get in the way of a later write either.
  settings.setString("nickname", "bo");
  EXPECT_EQ(engine::Settings(file).getString("nickname"), "bo");
}

TEST_F(SettingsTest, MissingFolderIsCreatedOnFirstWrite) {
  std::filesystem::path nested = dir / "profile/velmora/settings.json";
  // Two folder levels are missing. Opening such a path gives an empty store, and the first write
  // creates both.
  engine::Settings settings(nested);
  EXPECT_FALSE(settings.has("x"));
  settings.setInteger("x", 1);
  EXPECT_EQ(engine::Settings(nested).getInteger("x"), 1);
}

}  // namespace
