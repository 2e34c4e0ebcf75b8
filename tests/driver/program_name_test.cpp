/*
 * Checks that programName gives what follows the last backslash, while a forward slash stays part
 * of the name.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/startup.h"

TEST(ProgramNameTest, OnlyBackslashesSeparateTheName) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"./zarc-update", "./zarc-update"},
      {"/usr/local/bin/zarc-update", "/usr/local/bin/zarc-update"},
      {"C:\\ZarcTunes\\update\\ZARCUPD.EXE", "ZARCUPD.EXE"},
      {"dir/sub\\tool", "tool"},
      {"ends\\", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(programName(c.path)), c.expected) << c.path;
}

// EXPECT_STREQ tells null from "", so the result must be an empty string, not a null pointer.
TEST(ProgramNameTest, MissingPathGivesEmptyName) { EXPECT_STREQ(programName(nullptr), ""); }
