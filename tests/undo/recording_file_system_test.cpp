// The undo record in process, on a file system in memory: what a run
// records is taken back whole, the journal is flushed in groups, and a file
// system without hard links keeps the old versions by renaming them.
#include "undo/recording_file_system.h"

#include <gtest/gtest.h>

#include <string>

#include "support/mem_file_system.h"
#include "undo/undo.h"

namespace {

using fsys::OpenMode;
using fsys::RecordingFileSystem;
using testsupport::MemFileSystem;

constexpr const char* kJournal = "/c/update/.zarc-undo/run-000001/journal";

// A collection in /c whose update directory is the working directory.
class RecordTest : public ::testing::Test {
 protected:
  RecordTest() : disk_("/c/update") {
    disk_.put("/c/A/Tune.sid", "old tune");
    disk_.put("/c/A/Other.sid", "other", 0600);
    disk_.put("/c/A/Gone.sid", "gone");
    disk_.putDirectory("/c/Empty");
    before_ = disk_.tree("/c");
  }

  fsys::RunClock clock() {
    return [this] { return now_; };
  }

  // Writes `bytes` to the new file `path` through `files`.
  static void write(fsys::FileSystem& files, const char* path, const std::string& bytes) {
    std::unique_ptr<fsys::OpenFile> file = files.open(path, OpenMode::kCreateNew);
    ASSERT_NE(file, nullptr) << path;
    ASSERT_TRUE(file->write(bytes.data(), bytes.size()));
    ASSERT_TRUE(file->close());
  }

  // Replaces `path` as a tune save does: a temporary file renamed over it.
  static void replace(fsys::FileSystem& files, const std::string& path, const std::string& bytes) {
    std::string directory = path.substr(0, path.rfind('/') + 1);
    std::string temporary = directory + "." + path.substr(path.rfind('/') + 1) + ".zarc-tmp";
    write(files, temporary.c_str(), bytes);
    ASSERT_TRUE(files.renameReplacing(temporary.c_str(), path.c_str())) << path;
  }

  // Every kind of change the tool makes.
  void changeEverything(RecordingFileSystem& recorder) {
    write(recorder, "../A/New.sid", "new");
    replace(recorder, "../A/Tune.sid", "new tune");
    replace(recorder, "../A/Other.sid", "new other");
    replace(recorder, "../A/Tune.sid", "newer tune");
    ASSERT_TRUE(recorder.removeFile("../A/Gone.sid"));
    ASSERT_TRUE(recorder.removeDirectory("../Empty"));
    ASSERT_TRUE(recorder.makeDirectory("../B"));
    write(recorder, "../B/Moved.sid", "moved");
  }

  int undo() {
    testing::internal::CaptureStdout();
    int status = undoLastRun(disk_, clock());
    output_ = testing::internal::GetCapturedStdout();
    return status;
  }

  MemFileSystem disk_;
  std::string before_;
  double now_ = 0;
  std::string output_;
};

TEST_F(RecordTest, RecordedRunIsTakenBackWhole) {
  {
    RecordingFileSystem recorder(disk_, clock());
    ASSERT_TRUE(recorder.begin());
    changeEverything(recorder);
    recorder.finish();
  }
  EXPECT_EQ(disk_.bytesOf("/c/A/Tune.sid"), "newer tune");
  EXPECT_EQ(undo(), 0);
  EXPECT_EQ(disk_.tree("/c"), before_);
  EXPECT_EQ(output_,
            "Took back the last recorded update run: restored 3 files and 1 directory, removed 2 "
            "files and 1 directory.\n");
}

// The undo makes the removed directory anew, which then stands for the one
// the run made.
TEST_F(RecordTest, DirectoryMadeAndRemovedByTheRunIsTakenBack) {
  {
    RecordingFileSystem recorder(disk_, clock());
    ASSERT_TRUE(recorder.begin());
    ASSERT_TRUE(recorder.makeDirectory("../D"));
    ASSERT_TRUE(recorder.removeDirectory("../D"));
    ASSERT_TRUE(recorder.makeDirectory("../D"));
    recorder.finish();
  }
  EXPECT_EQ(undo(), 0);
  EXPECT_EQ(disk_.tree("/c"), before_);
}

TEST_F(RecordTest, JournalIsFlushedAtMostOnceASecondAndAtTheEnds) {
  RecordingFileSystem recorder(disk_, clock());
  ASSERT_TRUE(recorder.begin());
  EXPECT_EQ(disk_.flushes("/journal"), 1u);
  std::string journal = disk_.bytesOf(kJournal);
  for (int i = 0; i < 50; ++i) {
    now_ += 0.1;
    std::string directory = "../D" + std::to_string(i);
    ASSERT_TRUE(recorder.makeDirectory(directory.c_str()));
    // Each line reaches the system before its change, flushed or not.
    std::string grown = disk_.bytesOf(kJournal);
    EXPECT_NE(grown.find(" mkdir " + directory + "\n", journal.size()), std::string::npos) << i;
    journal = grown;
  }
  recorder.finish();
  // Five seconds of changes: one flush at the start, about one a second,
  // and one at the end.
  EXPECT_GE(disk_.flushes("/journal"), 5u);
  EXPECT_LE(disk_.flushes("/journal"), 7u);
  // Nothing else is flushed: the record keeps every old version.
  EXPECT_EQ(disk_.flushes(), disk_.flushes("/journal"));
}

TEST_F(RecordTest, WithoutHardLinksReplacedFilesAreRenamedIntoTheRecord) {
  disk_.refuseLinks();
  {
    RecordingFileSystem recorder(disk_, clock());
    ASSERT_TRUE(recorder.begin());
    changeEverything(recorder);
    // The old versions lie in the record, each under one name.
    std::string record = disk_.tree("/c/update/.zarc-undo");
    EXPECT_NE(record.find("=old tune (420)\n"), std::string::npos) << record;
    EXPECT_NE(record.find("=other (384)\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("[links"), std::string::npos) << record;
    recorder.finish();
  }
  // The first refusal settles it for the rest of the run.
  EXPECT_EQ(disk_.linkAttempts(), 1u);
  EXPECT_EQ(undo(), 0);
  EXPECT_EQ(disk_.tree("/c"), before_);
}

// A power failure may cut the journal back to its last flush while the
// changes stay: the old versions in the record that no line names are kept
// and named, and the undo ends with a failure.
TEST_F(RecordTest, OldVersionsThatNoLineNamesAreKeptAndNamed) {
  {
    RecordingFileSystem recorder(disk_, clock());
    ASSERT_TRUE(recorder.begin());
    std::string flushed = disk_.bytesOf(kJournal);
    ASSERT_TRUE(recorder.removeFile("../A/Gone.sid"));
    replace(recorder, "../A/Tune.sid", "new tune");
    disk_.put(kJournal, flushed);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(undo(), -1);
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors,
            "an old version that the journal does not name, kept: "
            "update/.zarc-undo/run-000001/000001\n"
            "an old version that the journal does not name, kept: "
            "update/.zarc-undo/run-000001/000002\n"
            "The rest of the run was taken back; its record stays in "
            "``update/.zarc-undo/run-000001''.\n");
  EXPECT_EQ(disk_.bytesOf("/c/update/.zarc-undo/run-000001/000001"), "gone");
  EXPECT_EQ(disk_.bytesOf("/c/update/.zarc-undo/run-000001/000002"), "old tune");
}

}  // namespace
