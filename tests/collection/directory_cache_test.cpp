#include "collection/directory_cache.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "collection/path_buffer.h"
#include "fs/file_system.h"
#include "fs/posix_file_system.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::makeDirectories;
using testsupport::ScratchCollection;
using testsupport::writeFile;

// Far beyond every time stamp, so each listing is kept at once and the later
// look-ups are answered from what the cache remembers.
timespec farFuture() { return timespec{4'000'000'000, 0}; }

class DirectoryCacheTest : public ::testing::Test {
 public:
  DirectoryCacheTest() {
    writeFile(collection_.at("MUSICIANS/A/Tune.sid"), "tune");
    writeFile(collection_.at("MUSICIANS/A/Other.sid"), "other");
    settle({"", "MUSICIANS", "MUSICIANS/A"});
  }

  // A fresh cache over `below`: nothing listed is remembered.
  void cacheOver(fsys::FileSystem& below) {
    cache_.reset();
    cache_ = std::make_unique<dircache::CachingFileSystem>(below, farFuture);
  }
  dircache::CachingFileSystem& cache() { return *cache_; }

  std::string resolved(const std::string& path) {
    PathBuffer buffer;
    buffer.resolve(*cache_, path.c_str());
    return buffer.text();
  }

  // Dates the directories back, as if nobody had touched them for an hour:
  // any later change then shows in their time stamps, however coarse the
  // file system's clock.
  void settle(std::initializer_list<const char*> directories) const {
    for (const char* directory : directories) {
      fs::last_write_time(collection_.at(directory),
                          fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }

  std::string at(const std::string& relative) const { return collection_.at(relative); }

 private:
  ScratchCollection collection_;
  std::unique_ptr<dircache::CachingFileSystem> cache_ =
      std::make_unique<dircache::CachingFileSystem>(testsupport::disk(), farFuture);
};

TEST_F(DirectoryCacheTest, ChangesBySomeoneElseBetweenLookUpsAreSeen) {
  struct Case {
    const char* what;
    const char* lookUp;
    std::function<void(const DirectoryCacheTest&)> change;
    const char* expected;
  };
  const Case cases[] = {
      {"rename in letter case only", "musicians/a/tune.sid",
       [](const DirectoryCacheTest& t) {
         fs::rename(t.at("MUSICIANS/A/Tune.sid"), t.at("MUSICIANS/A/TUNE.SID"));
       },
       "../MUSICIANS/A/TUNE.SID"},
      {"removal", "musicians/a/tune.sid",
       [](const DirectoryCacheTest& t) { fs::remove(t.at("MUSICIANS/A/Tune.sid")); }, ""},
      {"addition", "musicians/a/new.sid",
       [](const DirectoryCacheTest& t) { writeFile(t.at("MUSICIANS/A/New.sid"), "new"); },
       "../MUSICIANS/A/New.sid"},
      {"directory renamed in letter case only", "MUSICIANS/A/tune.sid",
       [](const DirectoryCacheTest& t) { fs::rename(t.at("MUSICIANS/A"), t.at("MUSICIANS/a")); },
       "../MUSICIANS/a/Tune.sid"},
      {"directory replaced by another of the same name", "musicians/a/tune.sid",
       [](const DirectoryCacheTest& t) {
         fs::rename(t.at("MUSICIANS/A"), t.at("MUSICIANS/Old"));
         writeFile(t.at("MUSICIANS/A/Other.sid"), "other");
       },
       ""},
      {"directory replaced by a file", "musicians/a/other.sid",
       [](const DirectoryCacheTest& t) {
         fs::remove_all(t.at("MUSICIANS/A"));
         writeFile(t.at("MUSICIANS/A"), "a file");
       },
       ""},
      {"directory replaced by a link to another", "musicians/a/tune.sid",
       [](const DirectoryCacheTest& t) {
         writeFile(t.at("Elsewhere/TUNE.sid"), "elsewhere");
         fs::rename(t.at("MUSICIANS/A"), t.at("MUSICIANS/Old"));
         fs::create_directory_symlink(t.at("Elsewhere"), t.at("MUSICIANS/A"));
       },
       "../MUSICIANS/A/TUNE.sid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at("MUSICIANS"));
    writeFile(at("MUSICIANS/A/Tune.sid"), "tune");
    writeFile(at("MUSICIANS/A/Other.sid"), "other");
    settle({"", "MUSICIANS", "MUSICIANS/A"});
    ASSERT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/Tune.sid");
    resolved(c.lookUp);
    c.change(*this);
    EXPECT_EQ(resolved(c.lookUp), c.expected);
  }
}

// The look-ups of one path's components share the moment of the first:
// someone else's change meanwhile is seen from the next path on, or after
// any call of the tool between two look-ups, or a message written.
TEST_F(DirectoryCacheTest, TheLookUpsOfOnePathShareOneMoment) {
  if (!fsys::stampsFollowLocalClock(testsupport::disk(), "."))
    GTEST_SKIP() << "no change notification here";
  struct Case {
    const char* what;
    std::function<void()> between;
    bool seesTheChange;
  };
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"a call through the seam",
       [this] {
         fsys::FileStatus unused;
         fsys::status(cache(), at("MUSICIANS").c_str(), false, &unused);
       },
       true},
      {"a call around it", [] { fsys::noteCallAround(); }, true},
      {"a look-up of another path", [this] { resolved("documents"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(at("MUSICIANS/A/Tune.sid"), "tune");
    ASSERT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/Tune.sid");
    ASSERT_STREQ(cache().findEntry("..", "musicians"), "MUSICIANS");
    ASSERT_STREQ(cache().findEntry("../MUSICIANS", "a"), "A");
    // Someone else removes it.
    fs::remove(at("MUSICIANS/A/Tune.sid"));
    c.between();
    const char* found = cache().findEntry("../MUSICIANS/A", "tune.sid");
    EXPECT_EQ(found == nullptr, c.seesTheChange);
  }
}

// The name that a fresh listing of `directory` gives first for `wanted`.
std::string firstListed(const std::string& directory, const std::string& wanted) {
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (strcasecmp(name.c_str(), wanted.c_str()) == 0) return name;
  }
  return "";
}

TEST_F(DirectoryCacheTest, FirstMatchInListingOrderFollowsRemovalsAndAdditions) {
  for (const char* name : {"abc", "ABC", "Abc", "aBc"})
    writeFile(at(std::string("MUSICIANS/B/") + name), "x");
  settle({"MUSICIANS", "MUSICIANS/B"});
  std::string directory = at("MUSICIANS/B");
  EXPECT_EQ(resolved("musicians/b/ABC"), "../MUSICIANS/B/" + firstListed(directory, "abc"));

  // The first listed goes, another one comes: the answer is a fresh listing's
  // each time, whatever place the newcomer takes in the order. Each look-up
  // sees a settled directory, so the change after it shows in the time stamp.
  for (const char* added : {"abC", "AbC", "aBC"}) {
    fs::remove(directory + "/" + firstListed(directory, "abc"));
    settle({"MUSICIANS/B"});
    EXPECT_EQ(resolved("musicians/b/ABC"), "../MUSICIANS/B/" + firstListed(directory, "abc"));
    writeFile(directory + "/" + added, "x");
    settle({"MUSICIANS/B"});
    EXPECT_EQ(resolved("musicians/b/abc"), "../MUSICIANS/B/" + firstListed(directory, "abc"));
  }
}

TEST_F(DirectoryCacheTest, OwnChangesAreSeenAtOnce) {
  ASSERT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/Tune.sid");

  ASSERT_TRUE(fsys::removeFile(cache(), "../MUSICIANS/A/Tune.sid"));
  EXPECT_EQ(resolved("musicians/a/tune.sid"), "");

  ASSERT_TRUE(fsys::makeDirectory(cache(), "../MUSICIANS/A/Sub"));
  EXPECT_EQ(resolved("musicians/a/SUB"), "../MUSICIANS/A/Sub");
  ASSERT_TRUE(fsys::removeDirectory(cache(), "../MUSICIANS/A/Sub"));
  EXPECT_EQ(resolved("musicians/a/sub"), "");

  ASSERT_TRUE(
      fsys::renameNoReplace(cache(), "../MUSICIANS/A/Other.sid", "../MUSICIANS/A/OTHER.sid"));
  EXPECT_EQ(resolved("musicians/a/other.sid"), "../MUSICIANS/A/OTHER.sid");

  {
    fsys::File made;
    ASSERT_TRUE(made.open(cache(), "../MUSICIANS/A/Made.sid", fsys::File::Mode::kCreateNew));
  }
  EXPECT_EQ(resolved("musicians/a/made.sid"), "../MUSICIANS/A/Made.sid");

  // The tune writer renames by absolute paths, which name the same directory.
  ASSERT_TRUE(fsys::renameReplacing(cache(), at("MUSICIANS/A/Made.sid").c_str(),
                                    at("MUSICIANS/A/MADE.SID").c_str()));
  EXPECT_EQ(resolved("musicians/a/made.sid"), "../MUSICIANS/A/MADE.SID");
}

TEST_F(DirectoryCacheTest, RememberedListingsResolveAsAFreshListingDoes) {
  makeDirectories(at("MUSICIANS/A/Sub"));
  settle({"MUSICIANS/A"});
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"musicians/a/tune.sid", "../MUSICIANS/A/Tune.sid"},
      {"MUSICIANS\\a//sub/", "../MUSICIANS/A/Sub"},
      {"musicians/a/tune.sid/x", ""},
      {"musicians/./a", ""},
      {"musicians/a/../a", ""},
      {"musicians/a/tune.si", ""},
      {"musicians/a/tune.sid ", ""},
  };
  // The first round fills the cache, the second is answered from it.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) EXPECT_EQ(resolved(c.path), c.expected) << c.path;
  }
}

// The system's file system, counting the calls that ask about directories;
// with `watched` false it offers no change notification.
class CountingFileSystem : public fsys::PosixFileSystem {
 public:
  explicit CountingFileSystem(bool watched) : watched_(watched) {}
  std::unique_ptr<fsys::Listing> list(const char* path) override {
    ++calls;
    return PosixFileSystem::list(path);
  }
  std::unique_ptr<fsys::Listing> listWatched(const char* path) override {
    ++calls;
    return PosixFileSystem::listWatched(path);
  }
  bool status(const char* path, bool followLinks, fsys::FileStatus* result) override {
    ++calls;
    return PosixFileSystem::status(path, followLinks, result);
  }
  fsys::ChangeWatch* changeWatch() override {
    return watched_ ? PosixFileSystem::changeWatch() : nullptr;
  }
  int calls = 0;

 private:
  bool watched_;
};

// The test's cache works over `system` while one lives, and over the disk
// again afterwards.
class UsingFileSystem {
 public:
  UsingFileSystem(DirectoryCacheTest& test, fsys::FileSystem* system) : test_(test) {
    test_.cacheOver(*system);
  }
  ~UsingFileSystem() { test_.cacheOver(testsupport::disk()); }

 private:
  DirectoryCacheTest& test_;
};

// Kept by change reports or by time stamps, a listing answers as a fresh one
// would, also after someone else's change. (What each way asks of the file
// system is counted by the benchmark.)
TEST_F(DirectoryCacheTest, WatchedAndStampedListingsBothSeeChangesBySomeoneElse) {
  if (!fsys::stampsFollowLocalClock(testsupport::disk(), "."))
    GTEST_SKIP() << "no change notification here";
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watched" : "not watched");
    CountingFileSystem system(watched);
    UsingFileSystem using_(*this, &system);
    ASSERT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/Tune.sid");
    EXPECT_EQ(resolved("MUSICIANS/A/OTHER.SID"), "../MUSICIANS/A/Other.sid");
    fs::rename(at("MUSICIANS/A/Other.sid"), at("MUSICIANS/A/OTHER.sid"));
    EXPECT_EQ(resolved("MUSICIANS/A/other.sid"), "../MUSICIANS/A/OTHER.sid");
    fs::rename(at("MUSICIANS/A/OTHER.sid"), at("MUSICIANS/A/Other.sid"));
    settle({"MUSICIANS/A"});
  }
}

// A directory whose status can be had but which cannot be listed (no
// leave to read it) holds nothing that can be found, watched or not.
TEST_F(DirectoryCacheTest, ADirectoryThatCannotBeListedHoldsNothing) {
  class Unlistable : public CountingFileSystem {
   public:
    using CountingFileSystem::CountingFileSystem;
    std::unique_ptr<fsys::Listing> list(const char* path) override {
      if (std::string(path) == "../MUSICIANS/A") return nullptr;
      return CountingFileSystem::list(path);
    }
    std::unique_ptr<fsys::Listing> listWatched(const char* path) override {
      if (std::string(path) == "../MUSICIANS/A") return nullptr;
      return CountingFileSystem::listWatched(path);
    }
  };
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watched" : "not watched");
    Unlistable system(watched);
    UsingFileSystem using_(*this, &system);
    EXPECT_EQ(resolved("musicians/a/tune.sid"), "");
    EXPECT_EQ(resolved("musicians/a"), "../MUSICIANS/A");
  }
}

// A watched listing is patched with what is reported, and read afresh where
// a newcomer's place in the listing order decides the answer.
TEST_F(DirectoryCacheTest, ReportedChangesGiveWhatAFreshListingGives) {
  std::string directory = at("MUSICIANS/A");
  for (int i = 0; i < 200; ++i) writeFile(directory + "/Filler" + std::to_string(i), "x");
  ASSERT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/Tune.sid");
  const struct {
    const char* what;
    std::function<void()> change;
    const char* lookUp;
  } steps[] = {
      {"a new name", [&] { writeFile(directory + "/New.sid", "n"); }, "NEW.SID"},
      {"a name gone", [&] { fs::remove(directory + "/New.sid"); }, "new.sid"},
      {"a twin of a listed name", [&] { writeFile(directory + "/TUNE.sid", "t"); }, "tune.SID"},
      {"the first twin gone",
       [&] { fs::remove(directory + "/" + firstListed(directory, "tune.sid")); }, "tune.sid"},
      {"a name renamed in case",
       [&] { fs::rename(directory + "/Other.sid", directory + "/OTHER.sid"); }, "other.sid"},
      {"a file replaced by a rename",
       [&] {
         writeFile(directory + "/.temporary", "new bytes");
         fs::rename(directory + "/.temporary", directory + "/OTHER.sid");
       },
       "Other.Sid"},
      {"names that came and went, many times",
       [&] {
         for (int i = 0; i < 150; ++i) {
           writeFile(directory + "/.tmp" + std::to_string(i), "x");
           if (i % 10 == 0) resolved("musicians/a/filler1");
           fs::remove(directory + "/.tmp" + std::to_string(i));
         }
         writeFile(directory + "/Last.sid", "l");
       },
       "LAST.sid"},
      {"one of those gone", [] {}, ".TMP5"},
      {"a name listed before they came", [] {}, "filler150"},
      {"many new names at once",
       [&] {
         for (int i = 0; i < 300; ++i) writeFile(directory + "/More" + std::to_string(i), "x");
       },
       "more299"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    std::string expected = firstListed(directory, step.lookUp);
    EXPECT_EQ(resolved(std::string("musicians/a/") + step.lookUp),
              expected.empty() ? "" : "../MUSICIANS/A/" + expected);
  }
}

// A directory reached through a symbolic link leads elsewhere once the link
// is changed, which is reported to the link's directory only.
TEST_F(DirectoryCacheTest, ALinkToADirectoryIsFollowedWhereverItLeads) {
  writeFile(at("First/Tune.sid"), "first");
  writeFile(at("Second/TUNE.SID"), "second");
  fs::create_directory_symlink(at("First"), at("MUSICIANS/Link"));
  ASSERT_EQ(resolved("musicians/link/tune.sid"), "../MUSICIANS/Link/Tune.sid");
  fs::remove(at("MUSICIANS/Link"));
  fs::create_directory_symlink(at("Second"), at("MUSICIANS/Link"));
  EXPECT_EQ(resolved("musicians/link/tune.sid"), "../MUSICIANS/Link/TUNE.SID");
  // The same when the directory it leads to is replaced by another.
  fs::rename(at("Second"), at("Third"));
  writeFile(at("Second/tune.sid"), "fourth");
  EXPECT_EQ(resolved("musicians/link/tune.sid"), "../MUSICIANS/Link/tune.sid");
}

// A link put in place of a directory after it was watched and before it is
// listed: the look-up goes where the path leads then, and a later one where
// it leads later.
TEST_F(DirectoryCacheTest, ALinkPutInPlaceOfAWatchedDirectoryIsFollowed) {
  if (!fsys::stampsFollowLocalClock(testsupport::disk(), "."))
    GTEST_SKIP() << "no change notification here";
  class Swapping : public CountingFileSystem {
   public:
    explicit Swapping(const DirectoryCacheTest& test) : CountingFileSystem(true), test_(test) {}
    std::unique_ptr<fsys::Listing> listWatched(const char* path) override {
      if (std::string(path) == "../MUSICIANS/A" && !swapped_) {
        swapped_ = true;
        fs::rename(test_.at("MUSICIANS/A"), test_.at("MUSICIANS/Old"));
        fs::create_directory_symlink(test_.at("Elsewhere"), test_.at("MUSICIANS/A"));
      }
      return CountingFileSystem::listWatched(path);
    }

   private:
    const DirectoryCacheTest& test_;
    bool swapped_ = false;
  };
  writeFile(at("Elsewhere/TUNE.SID"), "elsewhere");
  Swapping system(*this);
  UsingFileSystem using_(*this, &system);
  EXPECT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/TUNE.SID");
  fs::rename(at("Elsewhere/TUNE.SID"), at("Elsewhere/Tune.Sid"));
  EXPECT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/Tune.Sid");
  fs::remove(at("MUSICIANS/A"));
  fs::rename(at("MUSICIANS/Old"), at("MUSICIANS/A"));
  EXPECT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/Tune.sid");
}

// Directories of many entries take several reads of the system; the last
// name listed is found as well as the first.
TEST_F(DirectoryCacheTest, EveryNameOfALargeDirectoryIsFound) {
  std::string directory = at("MUSICIANS/Many");
  makeDirectories(directory);
  for (int i = 0; i < 600; ++i) {
    writeFile(directory + "/" + std::string(40 + i % 200, 'x') + std::to_string(i), "");
  }
  std::vector<std::string> listed;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    listed.push_back(entry.path().filename().string());
  }
  // The first round fills the cache, the second is answered from it.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& name : listed) {
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      ASSERT_EQ(resolved("musicians/many/" + upper), "../MUSICIANS/Many/" + name);
    }
  }
}

// Names that differ only in letter case are found in every case, whatever
// bytes stand beside their letters; bytes beside the capitals ("@", "[",
// "`", "{") and those above ASCII are no letters.
TEST_F(DirectoryCacheTest, EveryLetterIsFoundInTheOtherCase) {
  std::string directory = at("MUSICIANS/Letters");
  makeDirectories(directory);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz@[`{\xc3\xa9\xc3\x89-0";
  std::vector<std::string> names;
  for (size_t shift = 0; shift < letters.size(); shift += 3) {
    names.push_back(letters.substr(shift) + letters.substr(0, shift));
    writeFile(directory + "/" + names.back(), "");
  }
  for (const std::string& name : names) {
    std::string upper = name;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    EXPECT_EQ(resolved("musicians/letters/" + upper), "../MUSICIANS/Letters/" + name);
  }
  // "@" is no capital of "`", nor "[" of "{".
  EXPECT_EQ(resolved("musicians/letters/" + std::string("`") + names[0].substr(1)), "");
}

// A directory on which another file system is mounted is not taken for one
// on its parent's: there a look-up asks for its time stamps, as the mount's
// type (ramfs) is not one whose reports are trusted. Mounting takes a mount
// namespace of its own, in a child process.
TEST_F(DirectoryCacheTest, AMountPointIsKeptByWhatItsOwnFileSystemAllows) {
  if (!fsys::stampsFollowLocalClock(testsupport::disk(), "."))
    GTEST_SKIP() << "no change notification here";
  enum Outcome { kRight = 0, kCannotMount = 10, kNotFound, kWatched, kControlNotWatched };
  for (const char* name : {"Mounted", "Mounted here"}) {
    SCOPED_TRACE(name);
    std::string mountPoint = at(std::string("MUSICIANS/") + name);
    makeDirectories(mountPoint);
    cacheOver(testsupport::disk());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("zarc-test", mountPoint.c_str(), "ramfs", 0, nullptr) != 0) {
        _exit(kCannotMount);
      }
      writeFile(mountPoint + "/Tune.sid", "mounted");
      CountingFileSystem system(true);
      UsingFileSystem using_(*this, &system);
      std::string lookUp = std::string("musicians/") + name + "/TUNE.SID";
      std::string expected = std::string("../MUSICIANS/") + name + "/Tune.sid";
      if (resolved(lookUp) != expected || resolved("musicians/a/tune.sid").empty()) {
        _exit(kNotFound);
      }
      system.calls = 0;
      resolved("musicians/a/tune.sid");
      if (system.calls != 0) _exit(kControlNotWatched);
      if (resolved(lookUp) != expected) _exit(kNotFound);
      _exit(system.calls == 0 ? kWatched : kRight);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    cacheOver(testsupport::disk());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "no leave to mount here";
    EXPECT_EQ(WEXITSTATUS(status), kRight);
  }
}

TEST(MountTable, NamesEachMountPointWithItsEscapesUndone) {
  const struct {
    const char* what;
    const char* table;
    std::vector<std::string> points;
  } cases[] = {
      {"lines of the system's form",
       "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
       "36 22 0:32 / /dev/shm rw,nosuid,nodev shared:5 - tmpfs tmpfs rw\n"
       "40 22 8:1 /srv/data /home/data rw - ext4 /dev/sda1 rw\n",
       {"/", "/dev/shm", "/home/data"}},
      {"no optional fields, no closing newline", "5 1 0:5 / /proc rw - proc proc rw", {"/proc"}},
      {"escaped space, tab, newline and backslash",
       "50 22 0:40 / /mnt/My\\040Tunes rw - vfat /dev/sdb1 rw\n"
       "51 22 0:41 / /mnt/a\\011b\\012c\\134d rw - tmpfs none rw\n",
       {"/mnt/My Tunes", "/mnt/a\tb\nc\\d"}},
      {"a backslash not followed by three octal digits stays",
       "52 22 0:42 / /mnt/x\\08y\\04 rw - tmpfs none rw\n",
       {"/mnt/x\\08y\\04"}},
      {"lines too short to name a mount point", "\n1 2 3 /\n1 2 3 / /ok rw\n", {"/ok"}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dircache::mountPointsIn(c.table), c.points) << c.what;
  }
  // The running system's own table names the root.
  std::ifstream own("/proc/self/mountinfo");
  std::string table((std::istreambuf_iterator<char>(own)), std::istreambuf_iterator<char>());
  if (table.empty()) GTEST_SKIP() << "no table of mounts here";
  std::vector<std::string> points = dircache::mountPointsIn(table);
  EXPECT_NE(std::find(points.begin(), points.end(), "/"), points.end());
}

// More changes than the system queues between two look-ups: the reports
// are lost, and nothing remembered is trusted.
TEST_F(DirectoryCacheTest, LostReportsLeaveNothingStale) {
  long queued = 0;
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  if (!(limit >> queued) || queued > 100'000) GTEST_SKIP() << "queue too long to fill here";
  ASSERT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/Tune.sid");
  for (long i = 0; i <= queued; ++i) writeFile(at("MUSICIANS/Many" + std::to_string(i)), "");
  fs::rename(at("MUSICIANS/A/Tune.sid"), at("MUSICIANS/A/TUNE.SID"));
  EXPECT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/TUNE.SID");
}

// The working directory moved: ".." is another directory now.
TEST_F(DirectoryCacheTest, AMovedWorkingDirectoryIsNoticed) {
  ASSERT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/Tune.sid");
  writeFile(at("Elsewhere/Musicians/A/Tune.SID"), "elsewhere");
  fs::rename(at("update"), at("Elsewhere/update"));
  EXPECT_EQ(resolved("musicians/a/tune.sid"), "../Musicians/A/Tune.SID");
}

// Local file systems are trusted one short margin after a change; anything
// else, or stamps in whole seconds whatever the file system, waits for the
// coarsest tick.
TEST(DirectoryTrustMargin, FollowsTheFileSystemAndTheGrainOfItsStamps) {
  constexpr int64_t kLocal = 50'000'000, kCoarse = 2'000'000'000;
  const struct {
    const char* what;
    long modifiedNs, changedNs;
    bool localClock;
    int64_t margin;
  } cases[] = {
      {"local, fine stamps", 123'456'789, 223'456'789, true, kLocal},
      {"local, one stamp on a whole second", 0, 223'456'789, true, kLocal},
      {"local, whole seconds only", 0, 0, true, kCoarse},
      {"not local, fine stamps", 123'456'789, 223'456'789, false, kCoarse},
      {"not local, whole seconds", 0, 0, false, kCoarse},
  };
  for (const auto& c : cases) {
    fsys::FileStatus status;
    status.isDirectory = true;
    status.modified = timespec{1'700'000'000, c.modifiedNs};
    status.changed = timespec{1'700'000'000, c.changedNs};
    EXPECT_EQ(dircache::trustMarginNs(status, c.localClock), c.margin) << c.what;
  }
  EXPECT_FALSE(fsys::stampsFollowLocalClock(testsupport::disk(), "no/such/directory"));
  EXPECT_FALSE(fsys::stampsFollowLocalClock(testsupport::disk(), ""));
}

}  // namespace
