/*
 * Fixes the exact text logError writes to a stream, the counter it raises, and the label
 * keywordLabel picks from kind and release. Most entries go to a string stream for comparison,
 * while one test writes to a real file to see when the bytes arrive.
 */
#include "collection/error_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fs/file_stream.h"
#include "support/temp_dir.h"

namespace {

class ErrorLogTest : public ::testing::Test {
 protected:
  // The log of release 5.1 with entries of the given kind.
  ErrorLog logOf(std::ostream& stream, KeywordKind kind, Version release = 51) {
    // The log carries a pointer to the fixture's counter, so separate logs made by this helper add
    // to the same count.
    return ErrorLog{stream, kind, release, &errors_};
  }

  std::ostringstream log_;
  int32_t errors_ = 0;
};

TEST_F(ErrorLogTest, EntryIsTwoLinesAndCounted) {
  // Starting at 4 shows that the entry adds to the count rather than setting it to 1.
  errors_ = 4;
  logError(logOf(log_, keyword::kDelete), "MUSICIANS/X/Tune.sid", "File or directory not found.",
           12);
  EXPECT_EQ(log_.str(),
            "Line 12, DELETE: File or directory not found.\n"
            "    MUSICIANS/X/Tune.sid\n");
  EXPECT_EQ(errors_, 5);

  // An empty path still gets its second line, made of the four spaces alone, and line number 0 is
  // printed like any other.
  logError(logOf(log_, keyword::kMkdir), "", "Could not create directory.", 0);
  EXPECT_EQ(log_.str(),
            "Line 12, DELETE: File or directory not found.\n"
            "    MUSICIANS/X/Tune.sid\n"
            "Line 0, MKDIR: Could not create directory.\n"
            "    \n");
  EXPECT_EQ(errors_, 6);
}

TEST_F(ErrorLogTest, EveryKindHasItsLabel) {
  struct Case {
    KeywordKind kind;
    const char* label;
  };
  // Kinds without a label give UNKNOWN both in the middle of the range, at 3 and 4, and past its
  // end, from 18 up to the largest 32-bit value.
  const Case cases[] = {
      {0, "TITLE: "},
      {1, "AUTHOR: "},
      {2, "RELEASED: "},
      {3, "UNKNOWN: "},
      {4, "UNKNOWN: "},
      {5, "CREDITS: "},
      {6, "DELETE: "},
      {7, "MOVE: "},
      {8, "REPLACE: "},
      {9, "MKDIR: "},
      {10, "FIXLOAD: "},
      {11, "INITPLAY: "},
      {12, "MUSPLAYER: "},
      {13, "PLAYSID: "},
      {14, "CLOCK: "},
      {15, "SIDMODEL: "},
      {16, "FREEPAGES: "},
      {17, "FLAGS: "},
      {18, "UNKNOWN: "},
      {19, "UNKNOWN: "},
      {20, "UNKNOWN: "},
      {1000, "UNKNOWN: "},
      {0xFFFFFFFFu, "UNKNOWN: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_STREQ(keywordLabel(c.kind, 51), c.label);
  }
}

TEST_F(ErrorLogTest, ReleasedIsCalledCopyrightBeforeRelease51) {
  struct Case {
    Version release;
    const char* firstLine;
  };
  // 50 and 51 stand on either side of the change of label; 0 and 100 show that it holds further
  // out.
  const Case cases[] = {
      {0, "Line 3, COPYRIGHT: Could not save sidtune file."},
      {50, "Line 3, COPYRIGHT: Could not save sidtune file."},
      {51, "Line 3, RELEASED: Could not save sidtune file."},
      {100, "Line 3, RELEASED: Could not save sidtune file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    // A new stream for each case keeps earlier entries out of the comparison.
    std::ostringstream log;
    logError(logOf(log, keyword::kReleased, c.release), "../A/Tune.sid",
             "Could not save sidtune file.", 3);
    EXPECT_EQ(log.str(), std::string(c.firstLine) + "\n    ../A/Tune.sid\n");
  }
}

TEST_F(ErrorLogTest, EntryReachesTheFileBeforeTheLogIsClosed) {
  testsupport::TempDir dir;
  std::string name = dir.at("Errors07.zrc");
  FileOutputStream log;
  ASSERT_TRUE(log.open(testsupport::disk(), name.c_str(), fsys::File::Mode::kCreateOrTruncate));
  logError(logOf(log, keyword::kTitle), "../Tune.sid", "Could not load sidtune file.", 7);
  // The file is read while the log is still open, so the entry must not be waiting in a buffer
  // until close.
  EXPECT_EQ(testsupport::readFile(name),
            "Line 7, TITLE: Could not load sidtune file.\n    ../Tune.sid\n");
  EXPECT_TRUE(log.close());
}

TEST_F(ErrorLogTest, FailedStreamStillCountsTheEntry) {
  // A stream with badbit set takes no output, yet the error must be counted, so the count cannot
  // depend on the write succeeding.
  log_.setstate(std::ios::badbit);
  logError(logOf(log_, keyword::kMkdir), "x", "Invalid argument.", 1);
  EXPECT_EQ(log_.str(), "");
  EXPECT_EQ(errors_, 1);
}

}  // namespace
