/*
 * Exercises directory creation, file copying and the existence check against a real scratch
 * collection on disk. The working directory is the collection's `update` directory, so copyFile,
 * createDirectory and fileExists get "../X" for an entry of the main directory, while
 * makeDirectory gets paths that start at the main directory itself. Refusals are judged by the
 * return value and the exact log text, in the tables of cases also by the error count, and
 * directory listings then show that nothing was left behind. The base fixture holds the copy
 * buffer, the log and the counter; derived fixtures add a tree or another keyword.
 */
#include "collection/file_operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::entriesOf;
using testsupport::makeDirectories;
using testsupport::readFile;
using testsupport::ScratchCollection;
using testsupport::writeFile;
using Names = std::vector<std::string>;

class FileOperationsTest : public ::testing::Test {
 protected:
  // The copy buffer exists only between SetUp and TearDown. A derived fixture that overrides SetUp
  // has to call this one, as the two below do, or its tests would run without the buffer.
  void SetUp() override { allocateCopyBuffer(); }
  void TearDown() override { releaseCopyBuffer(); }

  // The log written since the last call.
  std::string takeLog() {
    std::string text = log_.str();
    // Emptying the text keeps each check to the entries of its own call; otherwise the second case
    // of a table would see the first one's entry as well.
    log_.str("");
    return text;
  }

  ScratchCollection collection_;
  std::ostringstream log_;
  int32_t errors_ = 0;
  // The keyword in force, whose label heads the entries.
  KeywordKind kind_ = keyword::kMkdir;
  // Built anew at each call, so it takes whatever keyword a derived fixture has put in kind_ by
  // then. It gets the address of errors_, so the count runs on over all calls of one test.
  ErrorLog log() { return ErrorLog{log_, kind_, 51, &errors_}; }
};

// Bytes that differ from block to block, so a piece copied twice or skipped
// shows.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  // The i / 251 term is what tells blocks apart: 16384 is a multiple of 256, so i * 131 alone
  // would repeat exactly in every block of that size. With it, byte 0 is 0, byte 16384 is 65
  // (16384 / 251) and byte 32768 is 130.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 251);
  return bytes;
}

class MakeDirectoryTest : public FileOperationsTest {
 protected:
  void SetUp() override {
    FileOperationsTest::SetUp();
    makeDirectories(collection_.at("MUSICIANS/A/Artist"));
    makeDirectories(collection_.at("Top"));
    writeFile(collection_.at("DOCUMENTS/ZARC.txt"), "release 5.1\n");
    // The link's target does not exist. The name is taken all the same, and a directory made
    // through the link would show up as "Nowhere".
    fs::create_symlink("Nowhere", collection_.at("Link"));
  }
};

TEST_F(MakeDirectoryTest, CreatesTheLastComponentAsWritten) {
  struct Case {
    const char* path;
    const char* parent;  // on disk, inside the main directory
    const char* name;
  };
  // Directories on the way are found in any case and keep their spelling on disk, while the last
  // component is created exactly as given. Separators at either end and the choice of slash or
  // backslash make no difference to the name.
  const Case cases[] = {
      {"NewDir", "", "NewDir"},
      {"/Solo\\", "", "Solo"},
      {"musicians/a/NewOne", "MUSICIANS/A", "NewOne"},
      {"Musicians\\A\\artist\\deeper", "MUSICIANS/A/Artist", "deeper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(makeDirectory(testsupport::disk(), log(), 7, c.path));
    EXPECT_TRUE(fs::is_directory(collection_.at(c.parent) + "/" + c.name));
  }
  EXPECT_EQ(takeLog(), "");
  EXPECT_EQ(errors_, 0);
  // The listing is compared in sorted order, where capitals come before small letters, so "update"
  // stands last. It also shows that no second "musicians" appeared beside the existing one.
  EXPECT_EQ(entriesOf(collection_.path()),
            (Names{"DOCUMENTS", "Link", "MUSICIANS", "NewDir", "Solo", "Top", "update"}));
}

TEST_F(MakeDirectoryTest, ExistingDirectoryInAnyCaseIsEnough) {
  for (const char* path : {"musicians", "MUSICIANS/a/ARTIST/", "Update"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(makeDirectory(testsupport::disk(), log(), 7, path));
  }
  EXPECT_EQ(takeLog(), "");
  EXPECT_EQ(errors_, 0);
  EXPECT_EQ(entriesOf(collection_.path()),
            (Names{"DOCUMENTS", "Link", "MUSICIANS", "Top", "update"}));
  // Still one entry, so "ARTIST/" was matched to "Artist" and not created as a neighbour that
  // differs only in case.
  EXPECT_EQ(entriesOf(collection_.at("MUSICIANS/A")), Names{"Artist"});
}

TEST_F(MakeDirectoryTest, FailuresAreLoggedAndCreateNothing) {
  struct Case {
    const char* path;
    const char* message;
    const char* subject;
  };
  // The subject tells how far a call got. When the parent cannot be resolved, it is the parent as
  // written, with separators evened out: "top\\mid//New" gives "top/mid". Once the parent is
  // resolved, it is the path on disk, starting with "../". So "DOCUMENTS/ZARC.txt/New" finds its
  // parent, a file, and fails only at the creation, as does "MUSICIANS/..".
  const Case cases[] = {
      {"", "Invalid argument.", ""},
      {"Top/Mid/New", "Path does not exist.", "Top/Mid"},
      {"top\\mid//New", "Path does not exist.", "top/mid"},
      {"///", "Path does not exist.", ""},
      {"documents/zarc.TXT", "Trying to create directory on top of file.", "../DOCUMENTS/ZARC.txt"},
      {"LINK", "Trying to create directory on top of file.", "../Link"},
      {"DOCUMENTS/ZARC.txt/New", "Could not create directory.", "../DOCUMENTS/ZARC.txt/New"},
      {"../Outside", "Path does not exist.", ".."},
      {"MUSICIANS/../Outside", "Path does not exist.", "MUSICIANS/.."},
      {"MUSICIANS/..", "Could not create directory.", "../MUSICIANS/.."},
  };
  int32_t expectedErrors = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(makeDirectory(testsupport::disk(), log(), 7, c.path));
    EXPECT_EQ(takeLog(), std::string("Line 7, MKDIR: ") + c.message + "\n    " + c.subject + "\n");
    // Compared after every case, so a call that counts no error or two is caught at once instead
    // of being evened out by a later one.
    EXPECT_EQ(errors_, ++expectedErrors);
  }
  EXPECT_EQ(entriesOf(collection_.path()),
            (Names{"DOCUMENTS", "Link", "MUSICIANS", "Top", "update"}));
  EXPECT_EQ(entriesOf(collection_.at("Top")), Names{});
  // This would be a neighbour of the main directory, where "../Outside" leads if ".." is followed
  // out of the collection.
  EXPECT_FALSE(fs::exists(collection_.at("../Outside")));
  EXPECT_FALSE(fs::exists(collection_.at("Nowhere")));
}

TEST_F(MakeDirectoryTest, CreateDirectoryMakesExactlyOneNewDirectory) {
  EXPECT_TRUE(createDirectory(testsupport::disk(), "../Fresh"));
  EXPECT_TRUE(fs::is_directory(collection_.at("Fresh")));
  // Unlike makeDirectory, an existing directory is a failure here: true means that this very call
  // made it. A missing parent is not created either.
  EXPECT_FALSE(createDirectory(testsupport::disk(), "../Fresh"));
  EXPECT_FALSE(createDirectory(testsupport::disk(), "../Missing/Fresh"));
  EXPECT_FALSE(createDirectory(testsupport::disk(), "../DOCUMENTS/ZARC.txt"));
  EXPECT_FALSE(createDirectory(testsupport::disk(), "../Link"));
  EXPECT_FALSE(fs::exists(collection_.at("Missing")));
}

class CopyFileTest : public FileOperationsTest {
 protected:
  void SetUp() override {
    FileOperationsTest::SetUp();
    // The entries of copyFile are expected under the label REPLACE, not the MKDIR that the base
    // fixture sets.
    kind_ = keyword::kReplace;
  }
};

TEST_F(CopyFileTest, CopiesEveryByte) {
  // The sizes lie just below, at and just above 16384 bytes, where an error at a block's edge
  // would show, and include the empty file and a copy of several blocks with a short rest (49157
  // bytes).
  const size_t sizes[] = {0, 1, 16383, 16384, 16385, 3 * 16384 + 5};
  makeDirectories(collection_.at("In"));
  makeDirectories(collection_.at("Out"));
  Names copied;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string name = std::to_string(size) + ".sid";
    writeFile(collection_.at("In/" + name), pattern(size));
    EXPECT_TRUE(copyFile(testsupport::disk(), log(), 3, ("../In/" + name).c_str(),
                         ("../Out/" + name).c_str()));
    EXPECT_EQ(readFile(collection_.at("Out/" + name)), pattern(size));
    EXPECT_EQ(readFile(collection_.at("In/" + name)), pattern(size));
    copied.push_back(name);
  }
  // The names were collected in order of size, but the listing comes sorted by name. Comparing the
  // whole listing also proves that no temporary file stayed in "Out".
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(entriesOf(collection_.at("Out")), copied);
  EXPECT_EQ(takeLog(), "");
  EXPECT_EQ(errors_, 0);
}

TEST_F(CopyFileTest, CopiesIntoTheWorkingDirectory) {
  writeFile(collection_.at("Tune.sid"), "PSID");
  // A destination without any directory part must work too; it lands in `update`, the working
  // directory.
  EXPECT_TRUE(copyFile(testsupport::disk(), log(), 0, "../Tune.sid", "Copy.sid"));
  EXPECT_EQ(readFile(collection_.at("update/Copy.sid")), "PSID");
  EXPECT_EQ(entriesOf(collection_.at("update")), Names{"Copy.sid"});
  EXPECT_EQ(takeLog(), "");
}

TEST_F(CopyFileTest, RefusalsAreLoggedAndChangeNothing) {
  writeFile(collection_.at("Source.sid"), "source");
  writeFile(collection_.at("Existing.sid"), "existing");
  makeDirectories(collection_.at("Dir"));
  fs::create_symlink("Nowhere.sid", collection_.at("Dangling"));
  fs::create_symlink("Existing.sid", collection_.at("LinkToFile"));
  // Opening a pipe for reading in the ordinary blocking way waits for a writer, and none comes
  // here. Code that did so would hang this test rather than fail it.
  ASSERT_EQ(mkfifo(collection_.at("Pipe").c_str(), 0644), 0);
  // A file where this process would put its temporary copy of Blocked.sid.
  std::string blocker = ".Blocked.sid.zarc-copy-" + std::to_string(getpid());
  writeFile(collection_.at(blocker), "not ours");
  // Taken after all the fixtures are in place, so that any later difference is the work of a
  // copyFile call.
  const Names before = entriesOf(collection_.path());

  struct Case {
    const char* source;
    const char* destination;
    const char* message;
    const char* subject;
  };
  // A destination that opens as a regular file, also through a link or when it is the source
  // itself, "already exists". A name taken by something else, such as a directory, a pipe or a
  // dangling link, "could not be opened", as does one whose directory is missing. The last path of
  // each row is the one the log must name: the source or the destination, whichever failed.
  const Case cases[] = {
      {"../Missing.sid", "../New.sid", "Could not open source file.", "../Missing.sid"},
      {"../Dir", "../New.sid", "Could not open source file.", "../Dir"},
      {"../Pipe", "../New.sid", "Could not open source file.", "../Pipe"},
      {"../Dangling", "../New.sid", "Could not open source file.", "../Dangling"},
      {"../Source.sid", "../Existing.sid", "Destination file already exists.", "../Existing.sid"},
      {"../Source.sid", "../LinkToFile", "Destination file already exists.", "../LinkToFile"},
      {"../Source.sid", "../Source.sid", "Destination file already exists.", "../Source.sid"},
      {"../Source.sid", "../Dir", "Could not open destination file.", "../Dir"},
      {"../Source.sid", "../Dangling", "Could not open destination file.", "../Dangling"},
      {"../Source.sid", "../Pipe", "Could not open destination file.", "../Pipe"},
      {"../Source.sid", "../Missing/New.sid", "Could not open destination file.",
       "../Missing/New.sid"},
      {"../Source.sid", "../Blocked.sid", "Could not open destination file.", "../Blocked.sid"},
      {"../Source.sid", "", "Could not open destination file.", ""},
      {"../Source.sid", "../Missing/", "Could not open destination file.", "../Missing/"},
  };
  int32_t expectedErrors = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " to " + c.destination);
    EXPECT_FALSE(copyFile(testsupport::disk(), log(), 33, c.source, c.destination));
    EXPECT_EQ(takeLog(),
              std::string("Line 33, REPLACE: ") + c.message + "\n    " + c.subject + "\n");
    EXPECT_EQ(errors_, ++expectedErrors);
  }
  // Same entries as before: no "New.sid", no "Blocked.sid" and no temporary file from a refused
  // copy.
  EXPECT_EQ(entriesOf(collection_.path()), before);
  EXPECT_EQ(entriesOf(collection_.at("Dir")), Names{});
  EXPECT_EQ(entriesOf(collection_.at("update")), Names{});
  EXPECT_EQ(readFile(collection_.at("Source.sid")), "source");
  EXPECT_EQ(readFile(collection_.at("Existing.sid")), "existing");
  // The temporary name was already taken, and the file there is neither overwritten nor removed in
  // the cleanup.
  EXPECT_EQ(readFile(collection_.at(blocker)), "not ours");
  EXPECT_EQ(fs::read_symlink(collection_.at("Dangling")), "Nowhere.sid");
  EXPECT_TRUE(fs::is_fifo(collection_.at("Pipe")));
}

TEST_F(CopyFileTest, LongNamesFailOnlyWhereTheFinalNameCannotBeHeld) {
  writeFile(collection_.at("Source.sid"), "source");
  // Nested directories bring the destination's path close to the path
  // buffer's capacity; its temporary name is longer still.
  std::string directory = "..";
  // Each round adds 201 bytes to the initial 2. With a capacity of 2048 the loop stops after nine
  // rounds at 1811 bytes, the first length not below 1748.
  while (directory.size() < PathBuffer::kCapacity - 300) {
    directory += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(directory.c_str(), 0777), 0);
  }
  // 255 bytes is the usual limit for one name. The final name just fits, but the same name with
  // the temporary file's prefix and suffix would not, and the copy has to succeed even so.
  std::string longest = directory + "/" + std::string(255, 'n');
  std::string nearFull =
      directory + "/" + std::string(PathBuffer::kCapacity - 2 - directory.size(), 'f');
  // One byte more than a single name may have, so here the final name itself cannot be created and
  // the copy must fail.
  std::string tooLong = directory + "/" + std::string(256, 'n');
  EXPECT_TRUE(copyFile(testsupport::disk(), log(), 1, "../Source.sid", longest.c_str()));
  EXPECT_TRUE(copyFile(testsupport::disk(), log(), 2, "../Source.sid", nearFull.c_str()));
  EXPECT_EQ(takeLog(), "");
  EXPECT_FALSE(copyFile(testsupport::disk(), log(), 3, "../Source.sid", tooLong.c_str()));
  EXPECT_EQ(takeLog(), "Line 3, REPLACE: Could not open destination file.\n    " + tooLong + "\n");
  EXPECT_EQ(readFile(longest), "source");
  // Just the two successful copies, without temporary files beside them.
  EXPECT_EQ(entriesOf(directory).size(), 2u);
}

TEST_F(CopyFileTest, FailedWriteLeavesNeitherCopyNorTemporary) {
  makeDirectories(collection_.at("Out"));
  writeFile(collection_.at("Big.sid"), pattern(3 * 16384));

  // Starts as true so that only a false returned by copyFile can satisfy the check below.
  bool copied = true;
  {
    // The limit lies between one block and two: the first 16384 bytes can be written, and the
    // failure comes in the middle of the copy, when a partial temporary file exists that has to be
    // removed. The block ends the limit's life before the results are checked.
    testsupport::FileSizeLimit limit(20000);
    ASSERT_TRUE(limit.active());
    copied = copyFile(testsupport::disk(), log(), 9, "../Big.sid", "../Out/Big.sid");
  }

  EXPECT_FALSE(copied);
  EXPECT_EQ(takeLog(), "Line 9, REPLACE: Stream error during file copy.\n    ../Out/Big.sid\n");
  EXPECT_EQ(errors_, 1);
  EXPECT_EQ(entriesOf(collection_.at("Out")), Names{});
  EXPECT_EQ(readFile(collection_.at("Big.sid")), pattern(3 * 16384));
}

TEST_F(FileOperationsTest, FileExistsOnlyForFilesOpenForReadingAndWriting) {
  writeFile(collection_.at("Tune.sid"), "PSID");
  makeDirectories(collection_.at("Dir"));
  fs::create_symlink("Tune.sid", collection_.at("Link"));
  fs::create_symlink("Nowhere.sid", collection_.at("Dangling"));
  ASSERT_EQ(mkfifo(collection_.at("Pipe").c_str(), 0644), 0);

  EXPECT_TRUE(fileExists(testsupport::disk(), "../Tune.sid"));
  EXPECT_TRUE(fileExists(testsupport::disk(), "../Link"));
  // The name has to match exactly, since fileExists does not search without regard to case as
  // makeDirectory does. This expects a file system that tells the two spellings apart.
  EXPECT_FALSE(fileExists(testsupport::disk(), "../tune.sid"));
  EXPECT_FALSE(fileExists(testsupport::disk(), "../Dir"));
  EXPECT_FALSE(fileExists(testsupport::disk(), "../Dangling"));
  EXPECT_FALSE(fileExists(testsupport::disk(), "../Pipe"));
  EXPECT_FALSE(fileExists(testsupport::disk(), "../Missing.sid"));
  EXPECT_FALSE(fileExists(testsupport::disk(), ""));
}

// Runs `check` in a child process that, when the tests run as root, first
// gives up root's power to ignore file permissions. Returns the child's exit
// status; kNoPermissionCheck when permissions cannot be made to count.
constexpr int kNoPermissionCheck = 77;

int exitStatusWithPermissionsEnforced(const std::function<int()>& check) {
  pid_t child = fork();
  if (child == 0) {
    const uid_t nobody = 65534;
    // The group goes first, because a process that has given up root's user id may no longer
    // change its group. If either call fails, root's power may remain and the check would mean
    // nothing.
    if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(kNoPermissionCheck);
    // _exit skips the exit handlers and destructors, so the child does not run the test program's
    // own ending or remove the scratch collection that the parent still uses.
    _exit(check());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  // A child killed by a signal has no exit status; -1 cannot be mistaken for one, as those are
  // never negative.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CopyFileTest, FileWithoutReadOrWritePermissionIsNeitherCopiedNorReplaced) {
  // The child may run as another user, who has to be able to pass through the parent directory and
  // create entries in the main one. Then a refusal can come only from the modes of the files
  // themselves.
  ASSERT_EQ(chmod(collection_.at("..").c_str(), 0755), 0);
  ASSERT_EQ(chmod(collection_.path().c_str(), 0777), 0);
  struct File {
    const char* name;
    mode_t mode;
  };
  const File files[] = {
      {"Mine.sid", 0666}, {"ReadOnly.sid", 0444}, {"WriteOnly.sid", 0222}, {"Private.sid", 0}};
  for (const File& file : files) {
    // Each file holds its own name, so a replaced file would give itself away. It is written
    // before its mode is set.
    writeFile(collection_.at(file.name), file.name);
    ASSERT_EQ(chmod(collection_.at(file.name).c_str(), file.mode), 0);
  }

  // Expectations that fail in the child would not reach the parent's test result, so every step
  // returns a number of its own, and the status printed by a failure tells which step it was. The
  // child works on its own copy of the fixture's memory, log included.
  int status = exitStatusWithPermissionsEnforced([this] {
    // If even a file readable by everyone cannot be read, something other than the file modes is
    // in the way, and the test is skipped.
    if (access("../ReadOnly.sid", R_OK) != 0) return kNoPermissionCheck;
    if (!fileExists(testsupport::disk(), "../Mine.sid")) return 1;
    for (const char* path : {"../ReadOnly.sid", "../WriteOnly.sid", "../Private.sid"}) {
      if (fileExists(testsupport::disk(), path)) return 2;
    }
    // The source could be read, yet it is refused: it has to be open for writing as well, as
    // fileExists demands.
    if (copyFile(testsupport::disk(), log(), 4, "../ReadOnly.sid", "../Copy.sid")) return 3;
    if (takeLog() != "Line 4, REPLACE: Could not open source file.\n    ../ReadOnly.sid\n") {
      return 4;
    }
    if (copyFile(testsupport::disk(), log(), 5, "../Mine.sid", "../ReadOnly.sid")) return 5;
    if (takeLog() != "Line 5, REPLACE: Could not open destination file.\n    ../ReadOnly.sid\n") {
      return 6;
    }
    return 0;
  });
  if (status == kNoPermissionCheck) GTEST_SKIP() << "file permissions cannot be enforced here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(entriesOf(collection_.path()),
            (Names{"Mine.sid", "Private.sid", "ReadOnly.sid", "WriteOnly.sid", "update"}));
  EXPECT_EQ(readFile(collection_.at("ReadOnly.sid")), "ReadOnly.sid");
}

}  // namespace
