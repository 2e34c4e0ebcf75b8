#include "collection/directory_cache.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "collection/file_system.h"
#include "collection/path_buffer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::makeDirectories;
using testsupport::ScratchCollection;
using testsupport::writeFile;

// Far beyond every time stamp, so each listing is kept at once and the later
// look-ups are answered from what the cache remembers.
timespec farFuture() { return timespec{4'000'000'000, 0}; }

std::string resolved(const std::string& path) {
  PathBuffer buffer;
  buffer.resolve(path.c_str());
  return buffer.text();
}

class DirectoryCacheTest : public ::testing::Test {
 public:
  DirectoryCacheTest() : previousClock_(dircache::setClock(farFuture)) {
    writeFile(collection_.at("MUSICIANS/A/Tune.sid"), "tune");
    writeFile(collection_.at("MUSICIANS/A/Other.sid"), "other");
    settle({"", "MUSICIANS", "MUSICIANS/A"});
  }
  ~DirectoryCacheTest() override { dircache::setClock(previousClock_); }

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
  dircache::Clock previousClock_;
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

  ASSERT_TRUE(fsys::removeFile("../MUSICIANS/A/Tune.sid"));
  EXPECT_EQ(resolved("musicians/a/tune.sid"), "");

  ASSERT_TRUE(fsys::makeDirectory("../MUSICIANS/A/Sub"));
  EXPECT_EQ(resolved("musicians/a/SUB"), "../MUSICIANS/A/Sub");
  ASSERT_TRUE(fsys::removeDirectory("../MUSICIANS/A/Sub"));
  EXPECT_EQ(resolved("musicians/a/sub"), "");

  ASSERT_TRUE(fsys::renameNoReplace("../MUSICIANS/A/Other.sid", "../MUSICIANS/A/OTHER.sid"));
  EXPECT_EQ(resolved("musicians/a/other.sid"), "../MUSICIANS/A/OTHER.sid");

  {
    fsys::File made;
    ASSERT_TRUE(made.open("../MUSICIANS/A/Made.sid", fsys::File::Mode::kCreateNew));
  }
  EXPECT_EQ(resolved("musicians/a/made.sid"), "../MUSICIANS/A/Made.sid");

  // The tune writer renames by absolute paths, which name the same directory.
  ASSERT_TRUE(fsys::renameReplacing(at("MUSICIANS/A/Made.sid").c_str(),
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
  EXPECT_FALSE(fsys::stampsFollowLocalClock("no/such/directory"));
  EXPECT_FALSE(fsys::stampsFollowLocalClock(""));
}

}  // namespace
