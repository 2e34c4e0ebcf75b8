/*
 * Feeds line numbers to the progress display and checks the percentage shown, when a change is
 * reported and the text printed. The percentages follow line / (lines + 1), so the last counted
 * line still stays below 100.
 */
#include "driver/progress_display.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <vector>

namespace {

// The percentage shown after each of lines 1 to `lines` is read in turn.
std::vector<int> shownPerLine(int lines) {
  ProgressDisplay display = startProgress(lines);
  std::vector<int> shown;
  for (int line = 1; line <= lines; ++line) {
    advanceProgress(&display, line);
    shown.push_back(display.shownPercent);
  }
  return shown;
}

}  // namespace

TEST(ProgressDisplayTest, NineLinesFollowSinglePrecisionThresholds) {
  // Exact tenths would give 10 and 20 for the first two lines; the 9 and 19 pin the
  // single-precision rounding, so a change of number type or of the order of the arithmetic can
  // show up here.
  EXPECT_EQ(shownPerLine(9), (std::vector<int>{9, 19, 30, 40, 50, 60, 70, 80, 90}));
}

TEST(ProgressDisplayTest, NinetyNineLinesShowTheLineNumber) {
  std::vector<int> expected;
  for (int line = 1; line <= 99; ++line) expected.push_back(line);
  EXPECT_EQ(shownPerLine(99), expected);
}

TEST(ProgressDisplayTest, SingleLineShowsFiftyPercent) {
  EXPECT_EQ(shownPerLine(1), std::vector<int>{50});
}

TEST(ProgressDisplayTest, ReportsOnlyAChangeOfThePercentage) {
  ProgressDisplay display = startProgress(999);  // a step of 10 lines
  EXPECT_FALSE(advanceProgress(&display, 9));
  EXPECT_TRUE(advanceProgress(&display, 10));
  EXPECT_FALSE(advanceProgress(&display, 11));
  EXPECT_TRUE(advanceProgress(&display, 35));
  EXPECT_EQ(display.shownPercent, 3);
}

TEST(ProgressDisplayTest, StopsAtOneHundredForLinesBeyondTheCount) {
  ProgressDisplay display = startProgress(9);
  EXPECT_TRUE(advanceProgress(&display, 100000000));
  EXPECT_EQ(display.percent, 100);
  EXPECT_FALSE(advanceProgress(&display, 100000001));
}

TEST(ProgressDisplayTest, ShowsAFieldOfFourCharacters) {
  std::ostringstream captured;
  std::streambuf* standardOutput = std::cout.rdbuf(captured.rdbuf());
  ProgressDisplay display;
  for (int percent : {0, 7, 42, 100}) {
    display.percent = percent;
    showProgress(display);
  }
  // std::cout must get its own buffer back before `captured` is destroyed, or later output would
  // go through a dangling pointer.
  std::cout.rdbuf(standardOutput);
  EXPECT_EQ(captured.str(), "  0%  7% 42%100%");
}
