/*
 * Checks how a font name or path becomes a font file, and which source decides the preferred
 * family. Each test starts without VELMORA_FONT and with an engine reset onto a temporary profile,
 * so neither the user's environment nor saved settings affect the result. The default-family tests
 * need real fonts installed on the machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/backend/sdl/FontLocator.h"
#include "engine/core/Engine.h"
#include "engine/platform/Settings.h"
#include "support/TempDir.h"

namespace engine {
namespace {

class FontLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied at once, since the pointer from getenv may not survive the unsetenv below. An empty
    // savedEnv_ means there is nothing to put back.
    if (const char* env = std::getenv("VELMORA_FONT")) savedEnv_ = env;
    unsetenv("VELMORA_FONT");
    Options options;
    options.profileDir = profile_.path();
    resetEngine(options);
  }
  void TearDown() override {
    if (savedEnv_.empty()) {
      unsetenv("VELMORA_FONT");
    } else {
      setenv("VELMORA_FONT", savedEnv_.c_str(), 1);
    }
    resetEngine();
    FontLocator::release();
  }

  velmora::test::TempDir profile_;
  std::string savedEnv_;
};

TEST_F(FontLocatorTest, TheDefaultFamilyHasARegularAndABoldFile) {
  std::string regular, bold, error;
  // Starts at the opposite of the expected result, so the check proves that locate wrote it.
  bool substituted = true;
  ASSERT_TRUE(
      FontLocator::locate(FontLocator::kDefaultFamily, false, &regular, &error, &substituted))
      << error;
  ASSERT_TRUE(FontLocator::locate(FontLocator::kDefaultFamily, true, &bold, &error)) << error;
  EXPECT_FALSE(substituted);
  EXPECT_TRUE(std::filesystem::is_regular_file(regular)) << regular;
  EXPECT_TRUE(std::filesystem::is_regular_file(bold)) << bold;
  EXPECT_NE(regular, bold) << "the bold face should be its own file";
}

TEST_F(FontLocatorTest, AFamilyThatIsNotInstalledIsReportedAsSubstituted) {
  std::string file, error;
  bool substituted = false;
  ASSERT_TRUE(FontLocator::locate("No Such Family Velmora", false, &file, &error, &substituted))
      << error;
  EXPECT_TRUE(substituted);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST_F(FontLocatorTest, APathIsTakenAsItIsAndAMissingOneIsNamedInTheReason) {
  std::string regular, error;
  ASSERT_TRUE(FontLocator::locate(FontLocator::kDefaultFamily, false, &regular, &error)) << error;
  std::string file;
  // Asks for bold with the path of the regular file: a path wins over the requested weight.
  ASSERT_TRUE(FontLocator::locate(regular, true, &file, &error)) << error;
  EXPECT_EQ(file, regular);

  const std::string missing = (profile_ / "fonts/Missing.ttf").string();
  EXPECT_FALSE(FontLocator::locate(missing, false, &file, &error));
  EXPECT_NE(error.find(missing), std::string::npos) << error;
}

TEST_F(FontLocatorTest, TheEnvironmentOverridesTheSettingWhichOverridesTheDefault) {
  EXPECT_EQ(FontLocator::preferredFamily(), FontLocator::kDefaultFamily);
  settings().setString("font", "Liberation Serif");
  EXPECT_EQ(FontLocator::preferredFamily(), "Liberation Serif");
  setenv("VELMORA_FONT", "Noto Sans", 1);
  EXPECT_EQ(FontLocator::preferredFamily(), "Noto Sans");
  // Set but empty is not the same as unset for getenv, yet the choice falls back to the setting
  // made above.
  setenv("VELMORA_FONT", "", 1);
  EXPECT_EQ(FontLocator::preferredFamily(), "Liberation Serif")
      << "an empty variable names nothing";
}

}  // namespace
}  // namespace engine
