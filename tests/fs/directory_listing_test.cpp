#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fs/file_system.h"
#include "fs/posix_file_system.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::makeDirectories;
using testsupport::TempDir;
using testsupport::writeFile;

// Every name a listing gives, in its order; *failed when it cannot be had
// or breaks off.
std::vector<std::string> namesOf(std::unique_ptr<fsys::Listing> listing, bool* failed) {
  std::vector<std::string> names;
  if (listing == nullptr) {
    *failed = true;
    return names;
  }
  for (const char* name = listing->next(failed); name != nullptr; name = listing->next(failed)) {
    names.push_back(name);
  }
  return names;
}

// Fills `directory` with `count` empty files, the i-th named in `length(i)`
// bytes (or as many as its number takes).
void fill(const std::string& directory, int count, size_t (*length)(int)) {
  makeDirectories(directory);
  for (int i = 0; i < count; ++i) {
    std::string name = std::to_string(i);
    if (name.size() < length(i)) name.append(length(i) - name.size(), 'n');
    writeFile(directory + "/" + name, "");
  }
}

// Listing a directory the caller watches leaves out the read that only
// confirms the end: what it gives is what a listing to that read gives, for
// directories that take one read or many, with reads filled to within less
// than one of the longest entries or ending with room to spare.
TEST(WatchedListing, GivesWhatAListingReadToTheEndGives) {
  TempDir temp;
  if (!fsys::stampsFollowLocalClock(testsupport::disk(), temp.path().c_str())) {
    GTEST_SKIP() << "the temporary directory is on a file system whose reads are not known here";
  }
  const struct {
    const char* what;
    int count;
    size_t (*length)(int);
  } cases[] = {
      {"empty", 0, [](int) { return size_t{1}; }},
      {"a few short names", 5, [](int) { return size_t{8}; }},
      {"names of the longest length only", 400, [](int) { return fsys::kLongestName; }},
      {"names of every length", 1500,
       [](int i) { return size_t{1} + static_cast<size_t>(i) % 255; }},
  };
  fsys::PosixFileSystem system;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string directory = temp.at(c.what);
    fill(directory, c.count, c.length);
    bool readToTheEndFailed = false, watchedFailed = false;
    std::vector<std::string> readToTheEnd =
        namesOf(system.list(directory.c_str()), &readToTheEndFailed);
    std::vector<std::string> watched =
        namesOf(system.listWatched(directory.c_str()), &watchedFailed);
    EXPECT_FALSE(readToTheEndFailed);
    EXPECT_FALSE(watchedFailed);
    EXPECT_EQ(watched.size(), static_cast<size_t>(c.count) + 2);
    EXPECT_EQ(watched, readToTheEnd);
  }
}

// A symbolic link to a directory is not what a watch of it watches: both
// the watch and the listing meant for the watched directory refuse it.
TEST(WatchedListing, RefusesASymbolicLinkThatAListingFollows) {
  TempDir temp;
  makeDirectories(temp.at("Real"));
  fs::create_directory_symlink(temp.at("Real"), temp.at("Link"));
  std::string link = temp.at("Link");
  fsys::PosixFileSystem system;
  EXPECT_NE(system.list(link.c_str()), nullptr);
  errno = 0;
  EXPECT_EQ(system.listWatched(link.c_str()), nullptr);
  EXPECT_TRUE(errno == ENOTDIR || errno == ELOOP) << errno;
  fsys::InotifyWatch watch;
  EXPECT_LT(watch.watch(link.c_str()), 0);
  EXPECT_GE(watch.watch(temp.at("Real").c_str()), 0);
}

// Stopped and continued while it reads a directory, a process gets a read
// cut short with room to spare: the listing goes on all the same.
TEST(WatchedListing, IsCompleteWhenTheProcessIsStoppedWhileReading) {
  TempDir temp;
  if (!fsys::stampsFollowLocalClock(testsupport::disk(), temp.path().c_str())) {
    GTEST_SKIP() << "the temporary directory is on a file system whose reads are not known here";
  }
  constexpr int kCount = 3000;
  std::string directory = temp.at("Many");
  fill(directory, kCount, [](int) { return size_t{40}; });
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fsys::PosixFileSystem system;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    do {
      bool failed = false;
      size_t listed = namesOf(system.listWatched(directory.c_str()), &failed).size();
      if (failed || listed != kCount + 2) _exit(1);
    } while (std::chrono::steady_clock::now() < end);
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGSTOP);
    usleep(150);
    kill(child, SIGCONT);
    usleep(250);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a listing came out incomplete";
}

// A file opened to be read tells what its name is, as a look at the name
// without following a link would, and a link still opens: its status is
// then not known from the open.
TEST(PosixOpenTest, FileOpenedForReadingTellsTheStatusOfItsName) {
  TempDir dir;
  writeFile(dir.at("Tune.sid"), "PSID");
  fs::permissions(dir.at("Tune.sid"), fs::perms(0640));
  fs::create_symlink("Tune.sid", dir.at("Link.sid"));
  fsys::PosixFileSystem system;

  std::unique_ptr<fsys::OpenFile> file =
      system.open(dir.at("Tune.sid").c_str(), fsys::OpenMode::kRead);
  ASSERT_NE(file, nullptr);
  fsys::FileStatus atOpen, named;
  ASSERT_TRUE(file->statusAtOpen(&atOpen));
  ASSERT_TRUE(system.status(dir.at("Tune.sid").c_str(), false, &named));
  EXPECT_TRUE(atOpen.isRegular);
  EXPECT_FALSE(atOpen.isSymbolicLink);
  EXPECT_EQ(atOpen.permissions, 0640u);
  EXPECT_EQ(atOpen.inode, named.inode);
  EXPECT_EQ(atOpen.size, 4u);

  std::unique_ptr<fsys::OpenFile> link =
      system.open(dir.at("Link.sid").c_str(), fsys::OpenMode::kRead);
  ASSERT_NE(link, nullptr);
  char bytes[4] = {};
  bool failed = false;
  EXPECT_EQ(link->read(bytes, sizeof bytes, &failed), 4u);
  EXPECT_FALSE(link->statusAtOpen(&atOpen));
}

// A file opened to be read and perhaps rewritten is read in any case; the
// open tells whether it may be written, as an access check would.
TEST(PosixOpenTest, FileOpenedAskingForWriteTellsWhetherItMayBeWritten) {
  TempDir dir;
  writeFile(dir.at("Open.sid"), "PSID");
  writeFile(dir.at("Locked.sid"), "RSID");
  fs::permissions(dir.at("Locked.sid"), fs::perms(0444));
  fsys::PosixFileSystem system;
  using Leave = fsys::OpenFile::WriteLeave;

  auto leaveOf = [&](const char* name, fsys::OpenMode mode) {
    std::unique_ptr<fsys::OpenFile> file = system.open(dir.at(name).c_str(), mode);
    if (file == nullptr) return std::string("not opened");
    char bytes[4] = {};
    bool failed = false;
    fsys::FileStatus atOpen;
    if (file->read(bytes, sizeof bytes, &failed) != 4 || !file->statusAtOpen(&atOpen)) {
      return std::string("not read");
    }
    switch (file->writeLeave()) {
      case Leave::kGranted:
        return std::string("granted");
      case Leave::kRefused:
        return std::string("refused");
      default:
        return std::string("unknown");
    }
  };
  EXPECT_EQ(leaveOf("Open.sid", fsys::OpenMode::kReadAskingWrite), "granted");
  EXPECT_EQ(leaveOf("Open.sid", fsys::OpenMode::kRead), "unknown");
  // Permissions bind only an unprivileged process (the tune save tests drop
  // root's rights for this).
  if (geteuid() != 0) {
    EXPECT_EQ(leaveOf("Locked.sid", fsys::OpenMode::kReadAskingWrite), "refused");
  }
  EXPECT_EQ(leaveOf("Missing.sid", fsys::OpenMode::kReadAskingWrite), "not opened");
}

// A watch given back keeps its number while few wait, and its directory's
// reports still arrive, harmlessly; the oldest are removed beyond the bound.
TEST(InotifyWatchTest, WatchesGivenBackAreRemovedOnlyBeyondTheBound) {
  fsys::PosixFileSystem system;
  if (!system.stampsFollowLocalClock(".")) GTEST_SKIP() << "no change notification here";
  TempDir dir;
  const size_t count = fsys::InotifyWatch::kIdleWatches + 1;
  std::vector<std::string> directories;
  for (size_t i = 0; i < count; ++i) {
    directories.push_back(dir.at("d" + std::to_string(i)));
    fs::create_directory(directories.back());
  }
  fsys::InotifyWatch watch;
  std::vector<int> numbers;
  for (const std::string& directory : directories) {
    numbers.push_back(watch.watch(directory.c_str()));
    if (numbers.back() < 0) GTEST_SKIP() << "the system allows too few watches here";
  }
  for (int number : numbers) watch.unwatch(number);

  EXPECT_NE(watch.watch(directories.front().c_str()), numbers.front());
  ASSERT_EQ(watch.watch(directories.back().c_str()), numbers.back());
  writeFile(directories.back() + "/New.sid", "PSID");
  struct Seen {
    int watch;
    std::vector<std::string> added;
  } seen{numbers.back(), {}};
  watch.collect(
      [](const fsys::ChangeReport& report, void* context) {
        auto* seen = static_cast<Seen*>(context);
        if (report.watch == seen->watch && report.change == fsys::Change::kEntryAdded) {
          seen->added.push_back(report.name);
        }
      },
      &seen);
  EXPECT_EQ(seen.added, std::vector<std::string>{"New.sid"});
}

}  // namespace
