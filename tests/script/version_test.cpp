/*
 * A version is held as ten times the major number plus one digit of minor, so "5.1" is 51 and
 * releases compare as plain integers. Further digits are dropped, and text that does not start
 * with a number gives 0.
 */
#include "script/version.h"

#include <gtest/gtest.h>

#include <string>

TEST(VersionTest, ParseReadsMajorAndOneDigitOfMinor) {
  const struct {
    const char* text;
    Version expected;
  } cases[] = {
      {"5.1", 51}, {"5", 50}, {"5.12", 51}, {"", 0}, {"10.0", 100}, {"2.3 beta", 23}, {"x5.1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseVersion(c.text), c.expected) << c.text;
}

TEST(VersionTest, FormatWritesMajorDotMinor) {
  const struct {
    Version version;
    const char* expected;
  } cases[] = {{51, "5.1"}, {100, "10.0"}, {0, "0.0"}, {23, "2.3"}};
  for (const auto& c : cases) {
    char buffer[16];
    formatVersion(c.version, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), c.expected);
  }
}

TEST(VersionTest, Compare3IsUnsignedThreeWay) {
  EXPECT_EQ(compare3(50, 51), -1);
  EXPECT_EQ(compare3(51, 51), 0);
  EXPECT_EQ(compare3(52, 51), 1);
  // A signed comparison would take 0xFFFFFFFF for -1 and turn this result around.
  EXPECT_EQ(compare3(0xFFFFFFFFu, 0), 1);
  EXPECT_EQ(compare3(0, 0x80000000u), -1);
}
