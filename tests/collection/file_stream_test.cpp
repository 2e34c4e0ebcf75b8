/*
 * Checks the output stream that writes to a file through a buffer: the order of the bytes, when
 * they reach the file, the modes of opening, and how a failure shows in the stream's state. The
 * tests write through the stream and then read the file back independently. The result of close
 * matters most, because a write that was only buffered may fail as late as that.
 */
#include "collection/file_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

class FileOutputStreamTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string name_ = dir_.at("Tune.sid");
};

TEST_F(FileOutputStreamTest, BufferedAndDirectWritesArriveInOrder) {
  std::string big(10000, 'b');
  std::string expected;
  FileOutputStream out;
  ASSERT_TRUE(out.open(name_.c_str(), fsys::File::Mode::kCreateOrTruncate));
  out << "head ";
  out.write(big.data(), static_cast<std::streamsize>(big.size()));
  // Small pieces before and after one large write: bytes still waiting in the buffer have to reach
  // the file before the large block does, or "head " would end up behind it.
  for (int i = 0; i < 5000; ++i) out.put(static_cast<char>('0' + i % 10));
  out << " tail";
  EXPECT_TRUE(out.close());

  expected = "head " + big;
  for (int i = 0; i < 5000; ++i) expected += static_cast<char>('0' + i % 10);
  expected += " tail";
  EXPECT_EQ(readFile(name_), expected);
}

TEST_F(FileOutputStreamTest, FlushToDeviceMakesTheBytesVisible) {
  FileOutputStream out;
  ASSERT_TRUE(out.open(name_.c_str(), fsys::File::Mode::kCreateOrTruncate));
  out << "PSID";
  EXPECT_TRUE(out.flushToDevice());
  // Read while the stream is still open, so the bytes cannot owe their arrival to close.
  EXPECT_EQ(readFile(name_), "PSID");
  EXPECT_TRUE(out.close());
}

TEST_F(FileOutputStreamTest, TruncateEmptiesAndCreateNewRefusesAnExistingFile) {
  writeFile(name_, "old contents");
  FileOutputStream out;
  EXPECT_FALSE(out.open(name_.c_str(), fsys::File::Mode::kCreateNew));
  EXPECT_TRUE(out.bad());
  EXPECT_FALSE(out.close());
  EXPECT_EQ(readFile(name_), "old contents");

  // The same stream object is used again after a failed open; a successful one has to clear the
  // bad state, or the next write would be dropped.
  ASSERT_TRUE(out.open(name_.c_str(), fsys::File::Mode::kCreateOrTruncate));
  EXPECT_TRUE(out.good());
  out << "new";
  EXPECT_TRUE(out.close());
  EXPECT_EQ(readFile(name_), "new");
}

TEST_F(FileOutputStreamTest, FileThatCannotBeOpenedLeavesTheStreamBad) {
  FileOutputStream out;
  EXPECT_FALSE(out.open(dir_.at("Missing/Tune.sid").c_str(), fsys::File::Mode::kCreateOrTruncate));
  EXPECT_FALSE(out.isOpen());
  out << "lost";
  EXPECT_TRUE(out.bad());
  EXPECT_FALSE(out.close());
  EXPECT_FALSE(out.open(dir_.path().c_str(), fsys::File::Mode::kReadWrite));
}

TEST_F(FileOutputStreamTest, OpeningAnotherFileKeepsEarlierBytesInTheirFile) {
  std::string second = dir_.at("Second.sid");
  FileOutputStream out;
  ASSERT_TRUE(out.open(name_.c_str(), fsys::File::Mode::kCreateOrTruncate));
  out << "first";
  // No close comes before this second open, so opening has to write out the bytes still buffered
  // for the first file; else "first" would be lost or land in the second.
  ASSERT_TRUE(out.open(second.c_str(), fsys::File::Mode::kCreateOrTruncate));
  out << "second";
  EXPECT_TRUE(out.close());
  EXPECT_EQ(readFile(name_), "first");
  EXPECT_EQ(readFile(second), "second");
}

TEST_F(FileOutputStreamTest, FailedWriteMakesTheStreamBadAndCloseFail) {
  testsupport::FileSizeLimit limit(1000);
  ASSERT_TRUE(limit.active());
  FileOutputStream out;
  ASSERT_TRUE(out.open(name_.c_str(), fsys::File::Mode::kCreateOrTruncate));
  // Three times the limit of 1000 bytes. The flush forces the bytes out, so the failure must show
  // in the stream before close, and close must still report it.
  out << std::string(3000, 'x');
  out.flush();
  EXPECT_TRUE(out.bad());
  EXPECT_FALSE(out.close());
}

}  // namespace
