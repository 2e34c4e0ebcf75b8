#include "dryrun/dry_run_view.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "collection/directory_cache.h"
#include "collection/path_buffer.h"
#include "fs/posix_file_system.h"
#include "support/mem_file_system.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fsys::DryRunView;
using fsys::OpenMode;
using testsupport::makeDirectories;
using testsupport::readFile;
using testsupport::ScratchCollection;
using testsupport::TempDir;
using testsupport::writeFile;

// Every path below the directory with its kind, mode, size and time stamp:
// what must not move while the view works.
std::string diskState(const std::string& root) {
  std::string state;
  fsys::PosixFileSystem disk;
  std::vector<std::string> pending = {root};
  while (!pending.empty()) {
    std::string directory = pending.back();
    pending.pop_back();
    auto listing = disk.list(directory.c_str());
    bool failed = false;
    for (const char* name = listing->next(&failed); name != nullptr;
         name = listing->next(&failed)) {
      std::string entry = name;
      if (entry == "." || entry == "..") continue;
      std::string path = directory + "/" + entry;
      struct stat info;
      lstat(path.c_str(), &info);
      state += path + " " + std::to_string(info.st_mode) + " " + std::to_string(info.st_size) +
               " " + std::to_string(info.st_mtim.tv_nsec) + "\n";
      if (S_ISDIR(info.st_mode)) pending.push_back(path);
    }
  }
  return state;
}

// The changes one to a line, as the dry run writes them.
std::string shown(const std::vector<DryRunView::Change>& changes) {
  std::string lines;
  for (const DryRunView::Change& change : changes) {
    lines +=
        std::string(1, change.mark) + " " + change.path + (change.isDirectory ? "/" : "") + "\n";
  }
  return lines;
}

class DryRunViewTest : public ::testing::Test {
 protected:
  DryRunViewTest() : view(disk) {}

  std::string at(const std::string& relative) const { return root.at(relative); }

  bool write(const std::string& relative, const std::string& bytes,
             OpenMode mode = OpenMode::kCreateNew) {
    auto file = view.open(at(relative).c_str(), mode);
    return file != nullptr && file->write(bytes.data(), bytes.size()) && file->close();
  }

  std::string read(const std::string& relative) {
    auto file = view.open(at(relative).c_str(), OpenMode::kRead);
    if (file == nullptr) return "<none>";
    uint64_t size = 0;
    file->size(&size);
    std::string bytes(size, '\0');
    bool failed = false;
    bytes.resize(file->read(bytes.data(), size, &failed));
    return failed ? "<failed>" : bytes;
  }

  // The names a listing of the view gives, in its order, without dots.
  std::string listing(const std::string& relative) {
    auto names = view.list(at(relative).c_str());
    if (names == nullptr) return "<none>";
    std::string text;
    bool failed = false;
    for (const char* name = names->next(&failed); name != nullptr; name = names->next(&failed)) {
      std::string entry = name;
      if (entry != "." && entry != "..") text += entry + " ";
    }
    return text;
  }

  TempDir root;
  fsys::PosixFileSystem disk;
  DryRunView view;
};

TEST_F(DryRunViewTest, ChangesStayInTheViewWhereLaterReadsSeeThem) {
  writeFile(at("A/Old.sid"), "old tune");
  writeFile(at("A/Keep.sid"), "kept");
  std::string before = diskState(root.path());

  EXPECT_TRUE(view.makeDirectory(at("B").c_str()));
  EXPECT_TRUE(write("B/.New.sid.tmp", "new tune"));
  EXPECT_TRUE(view.renameNoReplace(at("B/.New.sid.tmp").c_str(), at("B/New.sid").c_str()));
  EXPECT_TRUE(view.removeFile(at("A/Old.sid").c_str()));

  EXPECT_EQ(read("B/New.sid"), "new tune");
  EXPECT_EQ(read("A/Old.sid"), "<none>");
  EXPECT_EQ(read("A/Keep.sid"), "kept");
  EXPECT_EQ(listing("A"), "Keep.sid ");
  EXPECT_EQ(listing("B"), "New.sid ");
  fsys::FileStatus status;
  EXPECT_TRUE(view.status(at("B").c_str(), true, &status) && status.isDirectory);
  EXPECT_FALSE(view.status(at("B/.New.sid.tmp").c_str(), false, &status));
  EXPECT_EQ(diskState(root.path()), before);
}

TEST_F(DryRunViewTest, NewNamesFollowTheDisksInTheOrderMadeAndARewriteKeepsItsPlace) {
  writeFile(at("D/one"), "1");
  writeFile(at("D/two"), "2");
  std::string diskOrder = listing("D");
  EXPECT_TRUE(write("D/zeta", "z"));
  EXPECT_TRUE(write("D/alpha", "a"));
  EXPECT_TRUE(write("D/.one.tmp", "1 again"));
  EXPECT_TRUE(view.renameReplacing(at("D/.one.tmp").c_str(), at("D/one").c_str()));
  EXPECT_EQ(listing("D"), diskOrder + "zeta alpha ");
  EXPECT_EQ(read("D/one"), "1 again");
}

TEST_F(DryRunViewTest, RefusesWhatTheSystemWouldRefuse) {
  writeFile(at("F/file"), "x");
  makeDirectories(at("Empty"));
  std::string longName(256, 'n');
  EXPECT_FALSE(write("Missing/file", "x"));
  EXPECT_FALSE(write("F/file", "x"));
  EXPECT_FALSE(write("F/" + longName, "x"));
  EXPECT_TRUE(write("F/" + longName.substr(1), "x"));
  EXPECT_FALSE(view.removeDirectory(at("F").c_str()));
  EXPECT_FALSE(view.removeFile(at("Empty").c_str()));
  EXPECT_FALSE(view.makeDirectory(at("F/file").c_str()));
  EXPECT_FALSE(view.makeDirectory(at("F/file/sub").c_str()));
  EXPECT_TRUE(write("F/other", "y"));
  EXPECT_FALSE(view.renameNoReplace(at("F/other").c_str(), at("F/file").c_str()));
  EXPECT_FALSE(view.renameReplacing(at("F/other").c_str(), at("Empty").c_str()));
  EXPECT_TRUE(view.removeDirectory(at("Empty").c_str()));
  EXPECT_FALSE(view.removeDirectory(at("Empty").c_str()));
  EXPECT_EQ(read("F/other"), "y");
}

TEST_F(DryRunViewTest, CopiesAndRewritesReadBackExactly) {
  // A copy streams the bytes it read; a tune save writes a new header before
  // the old file's tail. Both must read back byte for byte.
  std::string tune(70000, '\0');
  for (size_t i = 0; i < tune.size(); ++i) tune[i] = static_cast<char>(i * 7 + i / 251);
  writeFile(at("T/Tune.sid"), tune);
  {
    auto source = view.open(at("T/Tune.sid").c_str(), OpenMode::kRead);
    auto target = view.open(at("T/Copy.sid").c_str(), OpenMode::kCreateNew);
    std::string piece(16384, '\0');
    bool failed = false;
    for (uint64_t got; (got = source->read(piece.data(), piece.size(), &failed)) > 0;) {
      ASSERT_TRUE(target->write(piece.data(), got));
    }
  }
  EXPECT_EQ(read("T/Copy.sid"), tune);

  std::string image = read("T/Copy.sid");
  std::string rewritten = "NEWHEADER" + image.substr(124);
  {
    auto target = view.open(at("T/.Tune.sid.tmp").c_str(), OpenMode::kCreateNew);
    ASSERT_TRUE(target->write(rewritten.data(), 4000));
    ASSERT_TRUE(target->write(rewritten.data() + 4000, rewritten.size() - 4000));
  }
  ASSERT_TRUE(view.renameReplacing(at("T/.Tune.sid.tmp").c_str(), at("T/Tune.sid").c_str()));
  EXPECT_EQ(read("T/Tune.sid"), rewritten);
  std::string bytes;
  EXPECT_TRUE(view.writtenBytes(at("T/Tune.sid").c_str(), &bytes));
  EXPECT_EQ(bytes, rewritten);
  EXPECT_FALSE(view.writtenBytes(at("T/Missing.sid").c_str(), &bytes));
  EXPECT_EQ(readFile(at("T/Tune.sid")), tune);
}

TEST_F(DryRunViewTest, ChangesListEveryDifferenceOnce) {
  writeFile(at("Gone.sid"), "gone");
  writeFile(at("Same.sid"), "same");
  writeFile(at("Edited.sid"), "before");
  writeFile(at("Mode.sid"), "mode");
  makeDirectories(at("OldDir"));
  writeFile(at("Swap"), "a file that becomes a directory");
  makeDirectories(at("Skip"));

  EXPECT_TRUE(view.removeFile(at("Gone.sid").c_str()));
  EXPECT_TRUE(write("Same.sid", "same", OpenMode::kCreateOrTruncate));
  EXPECT_TRUE(write("Edited.sid", "after", OpenMode::kCreateOrTruncate));
  {
    auto file = view.open(at("Mode.sid").c_str(), OpenMode::kCreateOrTruncate);
    ASSERT_TRUE(file != nullptr && file->write("mode", 4) && file->setPermissions(0600));
  }
  EXPECT_TRUE(view.removeDirectory(at("OldDir").c_str()));
  EXPECT_TRUE(view.makeDirectory(at("NewDir").c_str()));
  EXPECT_TRUE(write("NewDir/Inside.sid", "in"));
  EXPECT_TRUE(view.removeFile(at("Swap").c_str()));
  EXPECT_TRUE(view.makeDirectory(at("Swap").c_str()));
  EXPECT_TRUE(write("Skip/record", "not listed"));
  EXPECT_TRUE(write("Temporary", "made and gone"));
  EXPECT_TRUE(view.removeFile(at("Temporary").c_str()));

  EXPECT_EQ(shown(view.changesBelow(root.path().c_str(), at("Skip").c_str())),
            "M Edited.sid\n"
            "- Gone.sid\n"
            "M Mode.sid\n"
            "+ NewDir/\n"
            "+ NewDir/Inside.sid\n"
            "- OldDir/\n"
            "- Swap\n"
            "+ Swap/\n");
}

// The system's file system, noting what it is asked about which paths;
// with `watched` false it offers no change notification.
class NotingDisk : public fsys::PosixFileSystem {
 public:
  explicit NotingDisk(bool watched = true) : watched_(watched) {}
  std::unique_ptr<fsys::Listing> list(const char* path) override {
    return noted("list", path, PosixFileSystem::list(path));
  }
  std::unique_ptr<fsys::OpenFile> open(const char* path, OpenMode mode) override {
    return noted("open", path, PosixFileSystem::open(path, mode));
  }
  bool status(const char* path, bool followLinks, fsys::FileStatus* result) override {
    return noted("status", path, PosixFileSystem::status(path, followLinks, result));
  }
  fsys::ChangeWatch* changeWatch() override {
    return watched_ ? PosixFileSystem::changeWatch() : nullptr;
  }
  std::vector<std::string> asked;

 private:
  template <typename Answer>
  Answer noted(const char* what, const char* path, Answer answer) {
    asked.push_back(std::string(what) + " " + path);
    return answer;
  }
  bool watched_;
};

// A collection whose look-ups and changes go through the directory cache
// over the view, as in a dry run: the cache keeps the view's listings by the
// reports of the view's watch.
class DryRunLookUpTest : public ::testing::Test {
 protected:
  DryRunLookUpTest() : view(disk) {
    writeFile(at("MUSICIANS/A/Tune.sid"), "tune");
    writeFile(at("MUSICIANS/A/Other.sid"), "other");
    writeFile(at("MUSICIANS/B/Keep.sid"), "keep");
  }

  std::string at(const std::string& relative) const { return collection.at(relative); }

  std::string resolved(const std::string& path) {
    PathBuffer buffer;
    buffer.resolve(cache, path.c_str());
    return buffer.text();
  }

  // What a look-up of `wanted` in the directory `relative` must give: the
  // first of the view's names, in its listing order, that matches.
  std::string freshlyListed(const std::string& relative, const std::string& wanted) {
    auto names = view.list(at(relative).c_str());
    bool failed = false;
    for (const char* name = names == nullptr ? nullptr : names->next(&failed); name != nullptr;
         name = names->next(&failed)) {
      if (strcasecmp(name, wanted.c_str()) == 0) return "../" + relative + "/" + name;
    }
    return "";
  }

  bool create(const std::string& relative) {
    fsys::File file;
    return file.open(cache, at(relative).c_str(), fsys::File::Mode::kCreateNew);
  }

  ScratchCollection collection;
  NotingDisk disk;
  DryRunView view;
  // The run's look-ups go through the cache over the view.
  dircache::CachingFileSystem cache{view};
};

TEST_F(DryRunLookUpTest, LookUpsSeeTheRunsChangesAndOthersAsAFreshListingWould) {
  if (!fsys::stampsFollowLocalClock(cache, ".")) GTEST_SKIP() << "no change notification here";
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* directory;
    const char* lookUp;
  };
  const Step steps[] = {
      {"a file made", [&] { ASSERT_TRUE(create("MUSICIANS/A/New.sid")); }, "MUSICIANS/A",
       "NEW.SID"},
      {"a file removed",
       [&] { ASSERT_TRUE(fsys::removeFile(cache, at("MUSICIANS/A/Tune.sid").c_str())); },
       "MUSICIANS/A", "tune.sid"},
      {"a file renamed in letter case",
       [&] {
         ASSERT_TRUE(fsys::renameNoReplace(cache, at("MUSICIANS/A/Other.sid").c_str(),
                                           at("MUSICIANS/A/OTHER.sid").c_str()));
       },
       "MUSICIANS/A", "other.sid"},
      {"a twin of a listed name", [&] { ASSERT_TRUE(create("MUSICIANS/A/NEW.sid")); },
       "MUSICIANS/A", "new.sid"},
      {"the first twin replaced by a temporary file between two look-ups",
       [&] {
         ASSERT_TRUE(create("MUSICIANS/A/.New.tmp"));
         ASSERT_TRUE(fsys::renameReplacing(cache, at("MUSICIANS/A/.New.tmp").c_str(),
                                           at("MUSICIANS/A/New.sid").c_str()));
       },
       "MUSICIANS/A", "NEW.sid"},
      {"the temporary file gone with it", [] {}, "MUSICIANS/A", ".new.tmp"},
      {"a file made and removed between two look-ups",
       [&] {
         ASSERT_TRUE(create("MUSICIANS/A/Brief.sid"));
         ASSERT_TRUE(fsys::removeFile(cache, at("MUSICIANS/A/Brief.sid").c_str()));
       },
       "MUSICIANS/A", "brief.sid"},
      {"a file made and another removed between two look-ups",
       [&] {
         ASSERT_TRUE(create("MUSICIANS/A/Kept.sid"));
         ASSERT_TRUE(fsys::removeFile(cache, at("MUSICIANS/A/OTHER.sid").c_str()));
       },
       "MUSICIANS/A", "kept.sid"},
      {"a directory made",
       [&] { ASSERT_TRUE(fsys::makeDirectory(cache, at("MUSICIANS/C").c_str())); }, "MUSICIANS",
       "c"},
      {"a file in the new directory", [&] { ASSERT_TRUE(create("MUSICIANS/C/In.sid")); },
       "MUSICIANS/C", "in.sid"},
      {"the new directory emptied and removed",
       [&] {
         ASSERT_TRUE(fsys::removeFile(cache, at("MUSICIANS/C/In.sid").c_str()));
         ASSERT_TRUE(fsys::removeDirectory(cache, at("MUSICIANS/C").c_str()));
       },
       "MUSICIANS", "C"},
      {"a file added on disk by someone else",
       [&] { writeFile(at("MUSICIANS/B/Disk.sid"), "disk"); }, "MUSICIANS/B", "disk.sid"},
      {"a file removed from disk by someone else", [&] { fs::remove(at("MUSICIANS/B/Keep.sid")); },
       "MUSICIANS/B", "KEEP.sid"},
      {"a directory replaced on disk by someone else",
       [&] {
         fs::rename(at("MUSICIANS/B"), at("Elsewhere"));
         writeFile(at("MUSICIANS/B/Other.sid"), "other");
       },
       "MUSICIANS/B", "other.SID"},
  };
  // The directories are listed and watched before the first change.
  ASSERT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/Tune.sid");
  ASSERT_EQ(resolved("musicians/b/keep.sid"), "../MUSICIANS/B/Keep.sid");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    std::string path = std::string(step.directory) + "/" + step.lookUp;
    EXPECT_EQ(resolved(path), freshlyListed(step.directory, step.lookUp));
  }
}

// The view watches where the disk does: where the disk has no watch, neither
// has the view, and nothing it reports could be trusted.
TEST_F(DryRunLookUpTest, TheViewWatchesOnlyWhereTheDiskDoes) {
  NotingDisk unwatched(false);
  DryRunView view(unwatched);
  EXPECT_EQ(view.changeWatch(), nullptr);
}

// What the view learned of the disk stands in for asking it only while the
// disk would have reported any change: someone else's change is seen from
// the next look-up on, also where the reports of a directory above had been
// given up.
TEST_F(DryRunLookUpTest, WhatTheDiskToldIsAskedAgainOnceItMayHaveChanged) {
  if (!fsys::stampsFollowLocalClock(cache, ".")) GTEST_SKIP() << "no change notification here";
  writeFile(at("MUSICIANS/B/Sub/File"), "a file");
  ASSERT_EQ(resolved("musicians/b/sub/file"), "../MUSICIANS/B/Sub/File");
  ASSERT_EQ(view.list(at("MUSICIANS/B/Sub/File").c_str()), nullptr);

  // Reported: the next look-up takes it in.
  fs::remove(at("MUSICIANS/B/Sub/File"));
  makeDirectories(at("MUSICIANS/B/Sub/File"));
  resolved("musicians");
  EXPECT_NE(view.list(at("MUSICIANS/B/Sub/File").c_str()), nullptr);

  // Not reported: the directories above are watched no more, as when the
  // cache gives up their listings, and one of them is replaced.
  ASSERT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/Tune.sid");
  ASSERT_EQ(view.list(at("MUSICIANS/A/Tune.sid").c_str()), nullptr);
  fsys::ChangeWatch* watch = view.changeWatch();
  watch->unwatch(watch->watch(at("MUSICIANS").c_str()));
  watch->unwatch(watch->watch(at("").c_str()));
  fs::rename(at("MUSICIANS"), at("Elsewhere"));
  makeDirectories(at("MUSICIANS/A/Tune.sid"));
  EXPECT_NE(view.list(at("MUSICIANS/A/Tune.sid").c_str()), nullptr);
}

// A link to a directory replaced by a file no longer leads into the
// directory, as after the system's own rename.
TEST_F(DryRunViewTest, ALinkReplacedByAFileLeadsNowhere) {
  writeFile(at("Real/Inside.sid"), "inside");
  fs::create_directory_symlink(at("Real"), at("Link"));
  fsys::FileStatus status;
  ASSERT_TRUE(view.status(at("Link/Inside.sid").c_str(), false, &status));
  EXPECT_TRUE(write("File", "a file"));
  ASSERT_TRUE(view.renameReplacing(at("File").c_str(), at("Link").c_str()));
  EXPECT_FALSE(view.status(at("Link/Inside.sid").c_str(), false, &status));
  EXPECT_EQ(read("Link"), "a file");
  EXPECT_EQ(read("Real/Inside.sid"), "inside");
}

// The changes are listed against the disk as it is at the end, even where
// the run asked about the same names before someone else changed them.
TEST_F(DryRunLookUpTest, ChangesAreListedAgainstTheDiskAsItIsAtTheEnd) {
  if (!fsys::stampsFollowLocalClock(cache, ".")) GTEST_SKIP() << "no change notification here";
  ASSERT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/Tune.sid");
  {
    auto file = view.open(at("MUSICIANS/A/Tune.sid").c_str(), OpenMode::kCreateOrTruncate);
    ASSERT_TRUE(file != nullptr && file->write("new", 3));
  }
  ASSERT_TRUE(view.removeFile(at("MUSICIANS/A/Other.sid").c_str()));
  fs::remove(at("MUSICIANS/A/Tune.sid"));
  fs::remove(at("MUSICIANS/A/Other.sid"));
  writeFile(at("MUSICIANS/A/Other.sid/Inside"), "now a directory");
  EXPECT_EQ(shown(view.changesBelow(at("").c_str(), "")),
            "- MUSICIANS/A/Other.sid/\n"
            "+ MUSICIANS/A/Tune.sid\n");
}

// Asked without opening the file, the answer is what the system would
// answer for the same file on disk, for the disk's files and the run's own.
TEST_F(DryRunViewTest, MayReadAndWriteAnswersAsTheSystemWould) {
  writeFile(at("Writable.sid"), "w");
  writeFile(at("ReadOnly.sid"), "r");
  chmod(at("ReadOnly.sid").c_str(), 0444);
  writeFile(at("Removed.sid"), "gone");
  EXPECT_TRUE(write("Made.sid", "m"));
  {
    auto file = view.open(at("MadeReadOnly.sid").c_str(), OpenMode::kCreateNew);
    ASSERT_TRUE(file != nullptr && file->setPermissions(0444));
  }
  ASSERT_TRUE(view.removeFile(at("Removed.sid").c_str()));
  // The superuser may write whatever the permission bits say.
  bool superuser = geteuid() == 0;
  const struct {
    const char* name;
    bool expected;
  } cases[] = {
      {"Writable.sid", true},          {"ReadOnly.sid", superuser}, {"Made.sid", true},
      {"MadeReadOnly.sid", superuser}, {"Removed.sid", false},      {"Missing", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view.mayReadAndWrite(at(c.name).c_str()), c.expected) << c.name;
    EXPECT_EQ(view.open(at(c.name).c_str(), OpenMode::kReadWrite) != nullptr, c.expected) << c.name;
  }
}

}  // namespace

// A listing of the disk the view's watches keep true answers for the names
// it lacks and tells a file from a directory as the system would; someone
// else's new name is seen from the next look-up on.
TEST_F(DryRunLookUpTest, WhatTheDiskListedAnswersForItsNames) {
  if (!fsys::stampsFollowLocalClock(cache, ".")) GTEST_SKIP() << "no change notification here";
  ASSERT_EQ(resolved("musicians/a/tune.sid"), "../MUSICIANS/A/Tune.sid");
  fsys::FileStatus status;
  EXPECT_FALSE(view.status(at("MUSICIANS/A/Missing.sid").c_str(), false, &status));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(view.list(at("MUSICIANS/A/Tune.sid").c_str()), nullptr);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_TRUE(create("MUSICIANS/A/.Tune.sid.zarc-tmp"));

  writeFile(at("MUSICIANS/A/Missing.sid"), "someone else's");
  resolved("musicians");
  EXPECT_TRUE(view.status(at("MUSICIANS/A/Missing.sid").c_str(), false, &status));
}

// A file read and then written whole under its own name counts as changed
// exactly where its bytes differ from the disk's, whether the change lies in
// the part the run read or beyond it.
TEST_F(DryRunLookUpTest, ARewriteIsComparedWithTheBytesItWasReadWith) {
  if (!fsys::stampsFollowLocalClock(cache, ".")) GTEST_SKIP() << "no change notification here";
  std::string original(1000, '\0');
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 7);
  struct Case {
    const char* name;
    size_t changedAt;  // npos: written back unchanged
  } cases[] = {{"Same.sid", std::string::npos}, {"Title.sid", 30}, {"Data.sid", 900}};
  for (const Case& c : cases) writeFile(at(std::string("MUSICIANS/B/") + c.name), original);
  ASSERT_EQ(resolved("musicians/b/keep.sid"), "../MUSICIANS/B/Keep.sid");
  for (const Case& c : cases) {
    std::string path = at(std::string("MUSICIANS/B/") + c.name);
    std::string bytes(original.size(), '\0');
    {
      auto file = view.open(path.c_str(), OpenMode::kRead);
      bool failed = false;
      ASSERT_TRUE(file != nullptr && file->read(bytes.data(), bytes.size(), &failed) == 1000);
    }
    if (c.changedAt != std::string::npos) bytes[c.changedAt] ^= 1;
    std::string temporary = path + ".zarc-tmp";
    {
      auto file = view.open(temporary.c_str(), OpenMode::kCreateNew);
      ASSERT_TRUE(file != nullptr && file->write(bytes.data(), bytes.size()));
    }
    ASSERT_TRUE(view.renameReplacing(temporary.c_str(), path.c_str()));
  }
  EXPECT_EQ(shown(view.changesBelow(at("").c_str(), "")),
            "M MUSICIANS/B/Data.sid\n"
            "M MUSICIANS/B/Title.sid\n");
}

namespace {

// A collection whose main directory lies at the root of the file system
// lists its changes like any other.
TEST(DryRunViewAtTheRoot, ListsTheChangesOfACollectionThere) {
  testsupport::MemFileSystem disk("/c/update");
  disk.put("/c/A/Tune.sid", "old");
  fsys::DryRunView view(disk);
  std::unique_ptr<fsys::OpenFile> made = view.open("../A/New.sid", fsys::OpenMode::kCreateNew);
  ASSERT_NE(made, nullptr);
  ASSERT_TRUE(made->write("new", 3) && made->close());
  ASSERT_TRUE(view.removeFile("../A/Tune.sid"));
  std::string listed;
  for (const fsys::DryRunView::Change& change : view.changesBelow("..", "")) {
    listed += std::string(1, change.mark) + " " + change.path + "\n";
  }
  EXPECT_EQ(listed, "+ A/New.sid\n- A/Tune.sid\n");
}

}  // namespace

namespace {

// The type each name of the view's listing of `path` is given.
std::string listedTypes(fsys::FileSystem& view, const std::string& path) {
  auto names = view.list(path.c_str());
  std::string text;
  bool failed = false;
  for (const char* name = names->next(&failed); name != nullptr; name = names->next(&failed)) {
    std::string entry = name;
    if (entry == "." || entry == "..") continue;
    fsys::EntryType type = names->type();
    text += entry + (type == fsys::EntryType::kDirectory ? "/ "
                     : type == fsys::EntryType::kOther   ? " "
                                                         : "? ");
  }
  return text;
}

}  // namespace

TEST_F(DryRunViewTest, ANameTheRunGaveToAnotherKindIsListedAsThatKind) {
  writeFile(at("D/Tune.sid"), "a file");
  makeDirectories(at("D/Sub"));
  writeFile(at("D/Keep.sid"), "kept");

  // A file that became a directory, and a directory that became a file, in
  // the places the disk lists them.
  ASSERT_TRUE(view.removeFile(at("D/Tune.sid").c_str()));
  ASSERT_TRUE(view.makeDirectory(at("D/Tune.sid").c_str()));
  ASSERT_TRUE(view.removeDirectory(at("D/Sub").c_str()));
  ASSERT_TRUE(write("D/Sub", "now a file"));

  std::string types = listedTypes(view, at("D"));
  EXPECT_NE(types.find("Tune.sid/ "), std::string::npos) << types;
  EXPECT_NE(types.find("Sub "), std::string::npos) << types;
  EXPECT_EQ(types.find("Sub/"), std::string::npos) << types;
  EXPECT_NE(types.find("Keep.sid "), std::string::npos) << types;
}

namespace {

// A disk that finds names without regard to letter case, as exFAT and FAT
// do: a name asked for in another spelling answers for the one listed.
class CaseBlindDisk : public fsys::PosixFileSystem {
 public:
  bool status(const char* path, bool followLinks, fsys::FileStatus* result) override {
    std::string spelled = path;
    size_t slash = spelled.rfind('/');
    auto names = list(spelled.substr(0, slash).c_str());
    bool failed = false;
    for (const char* name = names != nullptr ? names->next(&failed) : nullptr; name != nullptr;
         name = names->next(&failed)) {
      if (strcasecmp(name, spelled.c_str() + slash + 1) == 0) {
        return PosixFileSystem::status((spelled.substr(0, slash + 1) + name).c_str(), followLinks,
                                       result);
      }
    }
    errno = ENOENT;
    return false;
  }
};

}  // namespace

TEST(DryRunViewOnACaseBlindDisk, ANameRemovedDoesNotAnswerForItsNewSpelling) {
  TempDir root;
  writeFile(root.at("D/tune.sid"), "old");
  CaseBlindDisk disk;
  DryRunView view(disk);
  std::string newName = root.at("D/Tune.SID");
  fsys::FileStatus status;
  ASSERT_TRUE(view.status(newName.c_str(), false, &status)) << "the disk ignores letter case";

  ASSERT_TRUE(view.removeFile(root.at("D/tune.sid").c_str()));
  EXPECT_FALSE(view.status(newName.c_str(), false, &status));
  auto file = view.open(newName.c_str(), OpenMode::kCreateNew);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->write("new", 3) && file->close());
  auto names = view.list(root.at("D").c_str());
  std::string listed;
  bool failed = false;
  for (const char* name = names->next(&failed); name != nullptr; name = names->next(&failed)) {
    if (name[0] != '.') listed += std::string(name) + " ";
  }
  EXPECT_EQ(listed, "Tune.SID ");
}
