/*
 * Pins down how TextFile cuts a file into lines and what it reports about each. The tests write
 * real files, read them through readLine until isEof, and compare numbers and texts with lists
 * made by hand or built beside the bytes. Many sizes are chosen around the block of 2048 bytes,
 * where a line, a terminator or a failing read can fall on the edge. The later tests follow the
 * clean line and the cursor that matchKeyword moves along it.
 */
#include "script/text_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/failing_reads.h"
#include "support/temp_dir.h"

namespace {

using testsupport::FailingReads;
using testsupport::TempDir;
using testsupport::writeFile;

using Lines = std::vector<std::pair<int64_t, std::string>>;

// Gives each test a directory of its own and numbers the files in it, so that a test can write
// several without one replacing another.
class TextFileTest : public ::testing::Test {
 protected:
  // Writes `bytes` to a fresh file and returns its name.
  std::string file(const std::string& bytes) {
    std::string name = dir_.at("file" + std::to_string(++files_) + ".txt");
    writeFile(name, bytes);
    return name;
  }

  // Every line the reading loop sees, with its number. A line's length must
  // agree with its text, and the reader must be at its end afterwards.
  static Lines readAll(TextFile& reader) {
    Lines lines;
    // As long as isEof is false, readLine has to succeed; a failure ends the loop, which could
    // otherwise go on forever.
    while (!reader.isEof()) {
      if (!reader.readLine()) {
        ADD_FAILURE() << "readLine failed before the end, after " << lines.size() << " lines";
        break;
      }
      EXPECT_EQ(static_cast<size_t>(reader.getLineLength()), std::strlen(reader.getLine()));
      lines.emplace_back(reader.getLineNumber(), reader.getLine());
    }
    EXPECT_FALSE(reader.readLine());
    return lines;
  }

  Lines readAll(const std::string& bytes) {
    TextFile reader;
    EXPECT_TRUE(reader.open(testsupport::disk(), file(bytes).c_str()));
    return readAll(reader);
  }

  TempDir dir_;
  int files_ = 0;
};

TEST_F(TextFileTest, LfCrAndCrLfEachEndOneLine) {
  struct Case {
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"A\nB", {{1, "A"}, {2, "B"}}},
      {"A\nB\n", {{1, "A"}, {2, "B"}}},
      {"A\rB\r", {{1, "A"}, {2, "B"}}},
      {"A\r\nB\r\n", {{1, "A"}, {2, "B"}}},
      {"A\n\rB", {{1, "A"}, {2, ""}, {3, "B"}}},
      {"A\r\rB", {{1, "A"}, {2, ""}, {3, "B"}}},
      {"A\r\r\nB", {{1, "A"}, {2, ""}, {3, "B"}}},
      {"A\n\nB", {{1, "A"}, {2, ""}, {3, "B"}}},
      {"\n", {{1, ""}}},
      {"\r\n\r\n", {{1, ""}, {2, ""}}},
      {" A \t\n", {{1, " A \t"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(readAll(c.bytes), c.lines);
  }
}

TEST_F(TextFileTest, EmptyFileOpensAndEndsAtOnce) {
  TextFile reader(testsupport::disk(), file("").c_str());
  // The end shows before the first read, so a loop that asks isEof first never enters its body.
  EXPECT_TRUE(reader.isEof());
  EXPECT_FALSE(reader.readLine());
}

TEST_F(TextFileTest, MissingFileLeavesTheReaderEmpty) {
  std::string missing = dir_.at("missing.txt");
  TextFile named(testsupport::disk(), missing.c_str());
  EXPECT_TRUE(named.isEof());
  EXPECT_FALSE(named.readLine());

  // A reader that was never opened and one whose open failed behave alike: at the end, with
  // nothing to read. A null name is a failed open too.
  TextFile reader;
  EXPECT_TRUE(reader.isEof());
  EXPECT_FALSE(reader.readLine());
  EXPECT_FALSE(reader.open(testsupport::disk(), missing.c_str()));
  EXPECT_FALSE(reader.open(testsupport::disk(), nullptr));
  EXPECT_TRUE(reader.isEof());
  EXPECT_FALSE(reader.readLine());
}

TEST_F(TextFileTest, DirectoryDoesNotOpen) {
  TextFile reader(testsupport::disk(), dir_.path().c_str());
  EXPECT_TRUE(reader.isEof());
  EXPECT_FALSE(reader.readLine());
}

TEST_F(TextFileTest, AfterTheEndTheLineIsEmptyAndNumberedZero) {
  TextFile reader(testsupport::disk(), file("First\n;Second").c_str());
  ASSERT_TRUE(reader.readLine());
  ASSERT_TRUE(reader.readLine());
  // The end is reached as soon as the last line is delivered, yet that line can still be examined;
  // only the next readLine clears it.
  EXPECT_TRUE(reader.isComment());
  EXPECT_TRUE(reader.isEof());

  // Two attempts, because reading past the end again must not bring back a line or start counting.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(reader.readLine());
    EXPECT_STREQ(reader.getLine(), "");
    EXPECT_EQ(reader.getLineLength(), 0);
    EXPECT_EQ(reader.getLineNumber(), 0);
    EXPECT_TRUE(reader.isBlank());
    EXPECT_FALSE(reader.isComment());
    EXPECT_STREQ(reader.getCleanLine(), "");
  }
}

TEST_F(TextFileTest, LongLinesArriveInPiecesOfOneBlock) {
  const std::string block(TextFile::kBufferSize, 'x');
  struct Case {
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {std::string(2047, 'x') + "\nB", {{1, std::string(2047, 'x')}, {2, "B"}}},
      {block, {{1, block}}},
      {block + "\nB", {{1, block}, {2, ""}, {3, "B"}}},
      {block + "yz\r\nB", {{1, block}, {2, "yz"}, {3, "B"}}},
      {block + block + "y", {{1, block}, {2, block}, {3, "y"}}},
      {"A\n" + block + "\n", {{1, "A"}, {2, block}, {3, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("file of " + std::to_string(c.bytes.size()) + " bytes");
    EXPECT_EQ(readAll(c.bytes), c.lines);
  }
}

TEST_F(TextFileTest, CrLfPairSplitAcrossBlocksEndsTwoLines) {
  // With 2047 bytes before it, the CR is the last byte of the block and the LF the first of the
  // next, where it ends an empty line. One byte less and the pair fits the block.
  const std::string head(TextFile::kBufferSize - 1, 'a');
  EXPECT_EQ(readAll(head + "\r\nB"), (Lines{{1, head}, {2, ""}, {3, "B"}}));
  // A CR LF pair inside one block stays one terminator.
  EXPECT_EQ(readAll(head.substr(1) + "\r\nB"), (Lines{{1, head.substr(1)}, {2, "B"}}));
  // A CR as the file's last byte ends the last line and nothing follows.
  EXPECT_EQ(readAll(head + "\r"), (Lines{{1, head}}));
}

TEST_F(TextFileTest, TerminatorBehindTheFirstBlockIsFoundAfterMovingTheRest) {
  // Line 2 starts near the end of the first block, so its terminator arrives
  // with the bytes that top the buffer up.
  const std::string first(2000, 'a');
  const std::string second(100, 'b');
  EXPECT_EQ(readAll(first + "\n" + second + "\r\n" + "C"),
            (Lines{{1, first}, {2, second}, {3, "C"}}));
}

TEST_F(TextFileTest, FileThatShrinksWhileReadEndsWithoutStaleBytes) {
  // Twenty lines of 100 bytes fill the first block but for 48 bytes of line 21.
  std::string bytes;
  Lines written;
  for (int n = 1; n <= 30; ++n) {
    std::string line = "Line " + std::to_string(n) + " ";
    // With its LF each line is 100 bytes long. The filler letter changes from line to line, so
    // bytes left over from another line would show.
    line.resize(99, static_cast<char>('a' + n % 26));
    written.emplace_back(n, line);
    bytes += line + "\n";
  }
  struct Case {
    off_t size;  // after the first line was read
    Lines lines;
  };
  Lines twenty(written.begin(), written.begin() + 20);
  Lines cutInLine21 = twenty;
  cutInLine21.emplace_back(21, written[20].second.substr(0, 48));
  Lines toLine21(written.begin(), written.begin() + 21);
  const Case cases[] = {{2048, cutInLine21}, {2100, toLine21}, {500, cutInLine21}};
  for (const Case& c : cases) {
    SCOPED_TRACE("cut to " + std::to_string(c.size) + " bytes");
    std::string name = file(bytes);
    TextFile reader(testsupport::disk(), name.c_str());
    ASSERT_TRUE(reader.readLine());
    ASSERT_EQ(truncate(name.c_str(), c.size), 0);

    Lines seen{{reader.getLineNumber(), reader.getLine()}};
    Lines rest = readAll(reader);
    seen.insert(seen.end(), rest.begin(), rest.end());
    EXPECT_EQ(seen, c.lines);
  }
}

// Lines of 100 bytes, LF included, numbered from 1.
std::string hundredByteLines(int count, Lines* lines) {
  std::string bytes;
  for (int n = 1; n <= count; ++n) {
    std::string line = "Line " + std::to_string(n) + " ";
    line.resize(99, static_cast<char>('a' + n % 26));
    lines->emplace_back(n, line);
    bytes += line + "\n";
  }
  return bytes;
}

TEST_F(TextFileTest, ReadFailureEndsTheReaderWhereItStruck) {
  Lines written;
  const std::string name = file(hundredByteLines(1000, &written));
  struct Case {
    uint64_t failAt;
    int lines;  // delivered before the reader ends
    bool error;
  };
  // The reader keeps one block ahead of the line it delivers: a line is
  // delivered when the block behind its start could be read.
  const Case cases[] = {
      {0, 0, true},          {1000, 0, true},
      {2048, 1, true},       {2148, 2, true},
      {50000, 480, true},    {67584, 656, true},
      {67585, 656, true},    {99999, 980, true},
      {100000, 1000, false}, {FailingReads::kNever, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("failure at byte " + std::to_string(c.failAt));
    FailingReads disk(c.failAt);
    TextFile reader(disk, name.c_str());
    Lines seen;
    // Stops quietly when readLine fails, where readAll would report it: here an early end is what
    // is expected.
    while (!reader.isEof() && reader.readLine()) {
      seen.emplace_back(reader.getLineNumber(), reader.getLine());
    }
    EXPECT_EQ(seen, Lines(written.begin(), written.begin() + c.lines));
    // Only this flag tells a failed read from the true end of the file; the checks below hold for
    // both.
    EXPECT_EQ(reader.hasReadError(), c.error);
    EXPECT_TRUE(reader.isEof());
    EXPECT_FALSE(reader.readLine());
    EXPECT_EQ(reader.getLineNumber(), 0);
    EXPECT_STREQ(reader.getLine(), "");
  }
}

TEST_F(TextFileTest, LinesOfALongFileArriveWholeAcrossEveryRead) {
  // Lines of many lengths, over-long ones too, with every kind of terminator,
  // and CR LF pairs astride many multiples of the block size, where reads of
  // the file may end. Over-long lines end with LF, so that each arrives as its
  // pieces of one block and the rest.
  std::string bytes;
  Lines expected;
  // A fixed seed gives the same file on every run, so a failure can be repeated.
  uint32_t seed = 7;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    // Leaves out the low eight bits, which repeat after short periods in a generator of this kind.
    return (seed >> 8) % range;
  };
  const char* const terminators[] = {"\n", "\r", "\r\n"};
  const size_t block = TextFile::kBufferSize;
  while (bytes.size() < 300000) {
    // The length after which a CR falls on the last byte of a block of the file. At 2000 bytes it
    // is 47: the line fills bytes 2000 to 2046, the CR is byte 2047 and the LF byte 2048.
    size_t untilMark = block - 1 - bytes.size() % block;
    // About one line in twenty has 1998 to 8141 bytes, the others have 0 to 119.
    size_t length = next(20) == 0 ? block - 50 + next(3 * block) : next(120);
    const char* terminator = length >= block - 50 ? "\n" : terminators[next(3)];
    // A short line that would cross the mark is cut to end there with CR LF. The pair still counts
    // as one terminator: line and pair together are shorter than a block, unlike the line of 2047
    // bytes in the split test above.
    if (length < block - 50 && length > untilMark) {
      length = untilMark;
      terminator = "\r\n";
    }
    // An empty line ended by LF alone would make one CR LF with a CR before it.
    if (length == 0) terminator = "\r\n";
    std::string line(length, static_cast<char>('a' + next(26)));
    bytes += line + terminator;
    // A line of 5000 bytes is expected as two pieces of 2048 and a rest of 904. One of 4096 gives
    // two pieces and an empty rest, ended by its LF; a short line skips this loop and is all rest.
    for (size_t at = 0; at + block <= length; at += block) {
      expected.emplace_back(expected.size() + 1, line.substr(at, block));
    }
    expected.emplace_back(expected.size() + 1, line.substr(length - length % block));
  }
  EXPECT_EQ(readAll(bytes), expected);
}

TEST_F(TextFileTest, LongFileIsReadWhole) {
  Lines written;
  const std::string name = file(hundredByteLines(3000, &written));
  TextFile reader(testsupport::disk(), name.c_str());
  EXPECT_EQ(readAll(reader), written);
}

TEST_F(TextFileTest, FileEmptiedBeforeTheFirstLineEndsAtOnce) {
  std::string name = file("A\nB\nC\n");
  TextFile reader(testsupport::disk(), name.c_str());
  // The file had three lines when it was opened. None of them may appear, so what counts is the
  // content at the first readLine.
  ASSERT_EQ(truncate(name.c_str(), 0), 0);
  EXPECT_FALSE(reader.readLine());
  EXPECT_STREQ(reader.getLine(), "");
  EXPECT_TRUE(reader.isEof());
}

TEST_F(TextFileTest, OpeningAnotherFileStartsAtItsFirstLine) {
  TextFile reader(testsupport::disk(), file("One\nTwo\nThree\n").c_str());
  ASSERT_TRUE(reader.readLine());
  // Leaves the cursor in the middle of "One", with two more lines unread; none of this may carry
  // over into the next file.
  ASSERT_TRUE(reader.matchKeyword("on", true));
  ASSERT_TRUE(reader.open(testsupport::disk(), file("Alpha\r\nBeta").c_str()));
  EXPECT_EQ(reader.getLineNumber(), 0);
  EXPECT_FALSE(reader.isEof());
  EXPECT_EQ(readAll(reader), (Lines{{1, "Alpha"}, {2, "Beta"}}));
}

TEST_F(TextFileTest, CleanLineDropsEveryWhiteSpaceByte) {
  struct Case {
    const char* line;
    const char* clean;
    bool blank;
    bool comment;
  };
  // The first byte of the clean line decides about a comment, so " ; note" is one and "A ; B" is
  // not. A line of white space alone is blank, just like an empty one.
  const Case cases[] = {
      {"TITLE", "TITLE", false, false},
      {"  A B\tC\vD\fE ", "ABCDE", false, false},
      {" \t \t", "", true, false},
      {"", "", true, false},
      {" ; note", ";note", false, true},
      {"\t# note", "#note", false, true},
      {"#PreviousVersion: 5.1", "#PreviousVersion:5.1", false, true},
      {"A ; B", "A;B", false, false},
      // Bytes from 128 up are never white space.
      {"\xa0x\xe9 y", "\xa0x\xe9y", false, false},
  };
  std::string bytes;
  for (const Case& c : cases) bytes += std::string(c.line) + "\n";
  TextFile reader(testsupport::disk(), file(bytes).c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    ASSERT_TRUE(reader.readLine());
    EXPECT_STREQ(reader.getLine(), c.line);
    EXPECT_STREQ(reader.getCleanLine(), c.clean);
    EXPECT_STREQ(reader.getCursor(), c.clean);
    EXPECT_EQ(reader.isBlank(), c.blank);
    EXPECT_EQ(reader.isComment(), c.comment);
  }
}

TEST_F(TextFileTest, MatchKeywordAdvancesTheCursorPastTheMatch) {
  TextFile reader(testsupport::disk(),
                  file("Release 5.1\n#PreviousVersion: 5.0\nrelease\nNext\n").c_str());
  ASSERT_TRUE(reader.readLine());
  // Matching ignores case and moves only the cursor; the clean line stays whole.
  EXPECT_TRUE(reader.matchKeyword("release", true));
  EXPECT_STREQ(reader.getCursor(), "5.1");
  EXPECT_STREQ(reader.getCleanLine(), "Release5.1");

  ASSERT_TRUE(reader.readLine());
  // Two matches in a row take a line apart: the first passes the "#", the second starts behind it
  // and leaves the value.
  EXPECT_TRUE(reader.matchKeyword("#", true));
  EXPECT_TRUE(reader.matchKeyword("PREVIOUSVERSION:", true));
  EXPECT_STREQ(reader.getCursor(), "5.0");

  ASSERT_TRUE(reader.readLine());
  EXPECT_TRUE(reader.matchKeyword("RELEASE", true));
  EXPECT_STREQ(reader.getCursor(), "");
  // With the cursor at the end of the line no text matches any more, except the empty one, which
  // matches anywhere.
  EXPECT_FALSE(reader.matchKeyword("x", true));
  EXPECT_TRUE(reader.matchKeyword("", true));

  // The next line starts with a fresh cursor.
  ASSERT_TRUE(reader.readLine());
  EXPECT_STREQ(reader.getCursor(), "Next");
}

TEST_F(TextFileTest, MatchKeywordComparesAPrefixAtTheCursor) {
  struct Case {
    const char* keyword;
    bool matches;
  };
  // The clean line is "Released1998".
  const Case cases[] = {
      {"release", true},  {"RELEASED1998", true},   {"Released19989", false},
      {"eleased", false}, {"Released 1998", false}, {"", true},
      {"releasf", false},
  };
  TextFile reader(testsupport::disk(), file("Released 1998\n").c_str());
  ASSERT_TRUE(reader.readLine());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(reader.matchKeyword(c.keyword, false), c.matches);
    // Asked again, because a match without advance must leave the cursor where a second one
    // succeeds as well.
    EXPECT_EQ(reader.matchKeyword(c.keyword, false), c.matches);
    EXPECT_STREQ(reader.getCursor(), "Released1998");
  }
  // A failed match with advance leaves the cursor too.
  EXPECT_FALSE(reader.matchKeyword("releasf", true));
  EXPECT_STREQ(reader.getCursor(), "Released1998");
}

TEST_F(TextFileTest, MatchKeywordFoldsOnlyAsciiLetters) {
  TextFile reader(testsupport::disk(), file("\xc4rger_1\n").c_str());
  ASSERT_TRUE(reader.readLine());
  // 0xC4 and 0xE4 are the two cases of one letter in Latin-1, yet they have to stay different; in
  // the last check only the letters "rger" are folded.
  EXPECT_FALSE(reader.matchKeyword("\xe4RGER", false));
  EXPECT_FALSE(reader.matchKeyword("\xc4rger-", false));
  EXPECT_TRUE(reader.matchKeyword("\xc4RGER_", false));
}

}  // namespace
