/*
 * Checks an output stream that writes to a file through an injected file system: the order of
 * bytes, when they reach the file, and how failures show. Most tests write to the real disk in a
 * fresh temporary directory, then read the file back by name after closing the stream. One test
 * passes a file system that wraps each file it opens, so that writes and flushes are tallied on
 * their way to the disk. Failures are looked for both in the stream's state and in what open and
 * close return.
 */
#include "fs/file_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fs/posix_file_system.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// The system's file system, counting how the files it opens are written.
class CountingWrites : public fsys::PosixFileSystem {
 public:
  std::unique_ptr<fsys::OpenFile> open(const char* path, fsys::OpenMode mode) override {
    std::unique_ptr<fsys::OpenFile> file = PosixFileSystem::open(path, mode);
    // A failed open is passed on as null rather than wrapped, so a caller sees the same failure as
    // without the counting.
    if (file == nullptr) return nullptr;
    return std::make_unique<Counted>(std::move(file), this);
  }

  int writes = 0;
  int writesThatFlush = 0;
  int flushes = 0;

 private:
  // Forwards to the file it owns, but only borrows the file system that holds the tallies, which
  // must therefore outlive every file it opened.
  class Counted : public fsys::OpenFile {
   public:
    Counted(std::unique_ptr<fsys::OpenFile> inner, CountingWrites* counts)
        : inner_(std::move(inner)), counts_(counts) {}
    bool size(uint64_t* size) override { return inner_->size(size); }
    bool seek(uint64_t offset) override { return inner_->seek(offset); }
    uint64_t read(void* buffer, uint64_t count, bool* failed) override {
      return inner_->read(buffer, count, failed);
    }
    bool write(const void* buffer, uint64_t count) override {
      // Counted before the call is forwarded, so an attempt that fails counts too.
      ++counts_->writes;
      return inner_->write(buffer, count);
    }
    bool writeAndSync(const void* buffer, uint64_t count) override {
      // Kept apart from plain writes: one call here raises neither of the other two tallies.
      ++counts_->writesThatFlush;
      return inner_->writeAndSync(buffer, count);
    }
    bool sync() override {
      ++counts_->flushes;
      return inner_->sync();
    }
    bool setPermissions(mode_t permissions) override { return inner_->setPermissions(permissions); }
    bool close() override { return inner_->close(); }

   private:
    std::unique_ptr<fsys::OpenFile> inner_;
    CountingWrites* counts_;
  };
};

class FileOutputStreamTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Built from dir_, so it must stay declared after it. This only makes a path; the file does not
  // exist until a test creates it.
  std::string name_ = dir_.at("Tune.sid");
};

TEST_F(FileOutputStreamTest, BufferedAndDirectWritesArriveInOrder) {
  std::string big(10000, 'b');
  std::string expected;
  FileOutputStream out;
  ASSERT_TRUE(out.open(testsupport::disk(), name_.c_str(), fsys::File::Mode::kCreateOrTruncate));
  out << "head ";
  out.write(big.data(), static_cast<std::streamsize>(big.size()));
  // The digits repeat every ten bytes, so a lost or swapped byte in this run breaks the
  // comparison. With both words and the block, 5 + 10000 + 5000 + 5 = 15010 bytes are expected.
  for (int i = 0; i < 5000; ++i) out.put(static_cast<char>('0' + i % 10));
  out << " tail";
  EXPECT_TRUE(out.close());

  expected = "head " + big;
  for (int i = 0; i < 5000; ++i) expected += static_cast<char>('0' + i % 10);
  expected += " tail";
  EXPECT_EQ(readFile(name_), expected);
}

// A tune goes out in one write when it is closed, however it was put into
// the stream, and is not flushed.
TEST_F(FileOutputStreamTest, StreamWrittenWholeReachesTheFileInOneWriteWhenClosed) {
  CountingWrites counts;
  std::string big(10000, 'b');
  FileOutputStream out;
  ASSERT_TRUE(out.open(counts, name_.c_str(), fsys::File::Mode::kCreateNew,
                       FileOutputStream::Writing::kWhole));
  out << "head ";
  out.write(big.data(), static_cast<std::streamsize>(big.size()));
  out << " tail";
  // Even an explicit flush must not send bytes out early in this mode: the file already exists,
  // but stays empty until close.
  out.flush();
  EXPECT_EQ(readFile(name_), "");
  EXPECT_TRUE(out.close());
  EXPECT_EQ(readFile(name_), "head " + big + " tail");
  EXPECT_EQ(counts.writes, 1);
  EXPECT_EQ(counts.writesThatFlush, 0);
  EXPECT_EQ(counts.flushes, 0);

  // The same stream is used again, and the tallies run on: one more write brings the total to 2.
  std::string second = dir_.at("Second.sid");
  ASSERT_TRUE(out.open(counts, second.c_str(), fsys::File::Mode::kCreateNew,
                       FileOutputStream::Writing::kWhole));
  out << "second";
  EXPECT_TRUE(out.close());
  EXPECT_EQ(readFile(second), "second");
  EXPECT_EQ(counts.writes, 2);
}

TEST_F(FileOutputStreamTest, TruncateEmptiesAndCreateNewRefusesAnExistingFile) {
  writeFile(name_, "old contents");
  FileOutputStream out;
  EXPECT_FALSE(out.open(testsupport::disk(), name_.c_str(), fsys::File::Mode::kCreateNew));
  EXPECT_TRUE(out.bad());
  // Close reports failure after a failed open too, so a caller that checks only close still learns
  // of it.
  EXPECT_FALSE(out.close());
  EXPECT_EQ(readFile(name_), "old contents");

  // The stream is still bad from the refused open; a successful one must clear that state, or the
  // next output would be dropped.
  ASSERT_TRUE(out.open(testsupport::disk(), name_.c_str(), fsys::File::Mode::kCreateOrTruncate));
  EXPECT_TRUE(out.good());
  out << "new";
  EXPECT_TRUE(out.close());
  EXPECT_EQ(readFile(name_), "new");
}

TEST_F(FileOutputStreamTest, FileThatCannotBeOpenedLeavesTheStreamBad) {
  FileOutputStream out;
  EXPECT_FALSE(out.open(testsupport::disk(), dir_.at("Missing/Tune.sid").c_str(),
                        fsys::File::Mode::kCreateOrTruncate));
  EXPECT_FALSE(out.isOpen());
  out << "lost";
  EXPECT_TRUE(out.bad());
  EXPECT_FALSE(out.close());
  // A directory exists but cannot be opened for writing, which is a different failure from the
  // missing parent above.
  EXPECT_FALSE(out.open(testsupport::disk(), dir_.path().c_str(), fsys::File::Mode::kReadWrite));
}

TEST_F(FileOutputStreamTest, OpeningAnotherFileKeepsEarlierBytesInTheirFile) {
  std::string second = dir_.at("Second.sid");
  FileOutputStream out;
  ASSERT_TRUE(out.open(testsupport::disk(), name_.c_str(), fsys::File::Mode::kCreateOrTruncate));
  out << "first";
  // Opened again with no close between: bytes still held for the first file must go there, not be
  // lost or land in the second.
  ASSERT_TRUE(out.open(testsupport::disk(), second.c_str(), fsys::File::Mode::kCreateOrTruncate));
  out << "second";
  EXPECT_TRUE(out.close());
  EXPECT_EQ(readFile(name_), "first");
  EXPECT_EQ(readFile(second), "second");
}

TEST_F(FileOutputStreamTest, FailedWriteMakesTheStreamBadAndCloseFail) {
  testsupport::FileSizeLimit limit(1000);
  ASSERT_TRUE(limit.active());
  FileOutputStream out;
  ASSERT_TRUE(out.open(testsupport::disk(), name_.c_str(), fsys::File::Mode::kCreateOrTruncate));
  out << std::string(3000, 'x');
  // Pushes out whatever the stream still holds, so the failure shows before close. At most 1000 of
  // the 3000 bytes fit under the limit.
  out.flush();
  EXPECT_TRUE(out.bad());
  EXPECT_FALSE(out.close());
}

}  // namespace
